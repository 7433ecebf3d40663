// What the display and utilities libraries reach inside the core library.
// Exported from libqxkrn for the toolkit's own libraries only; effects never
// include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "qx/core.h"
#include "region/region.h"

namespace qx::core {

// The C boundary of the toolkit's own libraries (the core and the display
// library, below the client layer): an export runs its body here, so a throw
// (in practice std::bad_alloc from a standard container) reports the
// toolkit's memory failure instead of leaving the library.
template <class F>
int32_t guarded(F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

// Tracked object kinds for the outstanding counts and the fail-N switch.
enum class Kind { Block, Bitmap, Engine, Handle, Global };

// Counts an object of that kind in (+1) or out (-1). Count-in returns false
// when the fail-N switch makes this allocation fail.
QX_EXPORT bool track(Kind kind, int delta);

struct StorageView {
    uint8_t* pixels = nullptr;      // first stored row
    int32_t bytes_per_line = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    int32_t color_order = 0;
    const COLORREF* palette = nullptr;  // 0x00BBGGRR entries
    int32_t palette_size = 0;
    int32_t gray_kind = 0;          // KrnGrayKind
};

// The storage behind an allocated descriptor; false when the descriptor has
// none (unallocated, stale or foreign id). The view's pointers are good while
// the bitmap keeps this storage; storage_lease keeps it alive for readers on
// other threads. The gray kind scans the palette:
// per-row callers that need only the pixels pass withGrayKind false (the
// view's gray_kind is then -1).
QX_EXPORT bool storage_view(const BitmapDescriptor* bitmap, StorageView* view, bool withGrayKind = true);

// A reader's hold on the storage behind a descriptor, for checks that take
// no lock: the storage stays alive while held, and its revision moves
// whenever its pixels, palette or region are replaced or it is released. A
// view taken with the lease stays true while current() is.
struct StorageLease {
    std::shared_ptr<const void> keep;
    const std::atomic<uint32_t>* revision = nullptr;
    uint32_t seen = 0;
    uint32_t id = 0;
    // The region at the time of the lease (null without one).
    std::shared_ptr<const region::Region> region;

    // Still the storage of `bitmap`, unchanged since the lease was taken.
    bool current(const BitmapDescriptor* bitmap, const StorageView& view) const {
        return revision != nullptr && revision->load(std::memory_order_acquire) == seen &&
               (bitmap->Flags & BITMAP_ALLOCATED) != 0 && bitmap->CoreStorageId == id && bitmap->Width == view.width &&
               bitmap->Height == view.height && bitmap->BitsPerPixel == view.bits_per_pixel &&
               bitmap->BytesPerLine == view.bytes_per_line && bitmap->ColorOrder == view.color_order;
    }
};

// The view and a lease of the storage behind an allocated descriptor; false
// as storage_view.
QX_EXPORT bool storage_lease(const BitmapDescriptor* bitmap, StorageView* view, StorageLease* lease);

// Nearest palette index of a colour (0x00BBGGRR) for a palette bitmap.
QX_EXPORT int32_t nearest_palette_index(const BitmapDescriptor* bitmap, COLORREF colour);

// The bitmap's region, or null when it has none.
QX_EXPORT std::shared_ptr<const region::Region> bitmap_region(const BitmapDescriptor* bitmap);
// Replaces the region (clipped to the bitmap; empty removes it). false when
// the descriptor has no storage.
QX_EXPORT bool set_bitmap_region(const BitmapDescriptor* bitmap, region::Region region);
QX_EXPORT bool clear_bitmap_region(const BitmapDescriptor* bitmap);

// The pixels whose stored value equals what KrnFillBitmap(colour) stores.
QX_EXPORT bool colour_region(const BitmapDescriptor* bitmap, COLORREF colour, region::Region* out);

// A palette handle holding the bitmap's palette, for SelectPalette on the
// device context (DisCreatePalette); null when either is not live or the
// allocation fails.
QX_EXPORT HPALETTE create_palette(HDC hdc, const BitmapDescriptor* bitmap);

// Region handles live in the core's registry (KrnDeleteObject releases them).
QX_EXPORT HRGN register_region(region::Region region);
// Null for a handle that is not a live region. The pointer is good while
// the handle is: unlike the registry's own lookups it holds no share of the
// object, so a caller that may see the handle released on another thread
// meanwhile takes bitmap_region or a lease instead.
QX_EXPORT region::Region* region_of(HRGN handle);

}  // namespace qx::core
