// Private to libqxkrn: the pixel storage (bitmap.cpp), the row helpers
// (pixels.cpp) and, through memory.h and registry.h, the tracked memory and
// the object registry they stand on.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core_access.h"
#include "memory.h"
#include "pixel_format.h"
#include "qx/core.h"
#include "region/region.h"
#include "registry.h"

namespace qx::core {

// ---- pixel storage (bitmap.cpp) ------------------------------------------------

class Storage final : public Object {
public:
    Storage() : Object(ObjectType::Storage) {}
    PixelBuffer pixels;
    // The block a quarter turn in place left behind, kept for the turn back
    // when the caller asked (KRN_ORIENTATION_KEEP_WAY_BACK).
    PixelBuffer way_back;
    int32_t width = 0, height = 0, bits = 0, bytes_per_line = 0;
    std::vector<COLORREF> palette;  // 2^bits entries for 1-, 4- and 8-bit storages
    std::shared_ptr<const region::Region> region;
    std::atomic<int32_t> changed{0};
    // Moves when pixels, palette or region are replaced, or on release (see StorageLease).
    std::atomic<uint32_t> revision{0};
    void revise() { revision.fetch_add(1, std::memory_order_acq_rel); }
    int32_t memory_kind = MEMORY_DEFAULT;
    bool listed = false;  // owned by a bitmap list

    uint8_t* row(int32_t y) const { return pixels.data() + static_cast<int64_t>(y) * bytes_per_line; }
};

// The storage behind an allocated descriptor whose geometry matches; null
// otherwise.
std::shared_ptr<Storage> storage_of(const BitmapDescriptor* bitmap);
// KRN_ERR_BAD_STORAGE-style check: FX_SUCCESS, FX_ERR_NULL_ARGUMENT,
// FX_ERR_STRUCT_SIZE, FX_ERR_NO_BITMAP (not allocated) or KRN_ERR_BAD_STORAGE.
int32_t check_bitmap(const BitmapDescriptor* bitmap, std::shared_ptr<Storage>* out);

// A new storage of that geometry (zeroed pixels, gray-ramp palette for the
// palette depths), registered and counted as a Bitmap. 0 on failure.
struct NewStorage {
    uint32_t id = 0;
    std::shared_ptr<Storage> storage;
    int32_t result = FX_SUCCESS;
};
NewStorage create_storage(int32_t width, int32_t height, int32_t bits, int32_t memoryKind);
// A new storage holding a copy of the pixels, palette and region.
NewStorage duplicate_of(const Storage& source);
void release_storage(uint32_t id);

std::vector<COLORREF> gray_ramp(int32_t entries);
int32_t gray_kind_of(int32_t bits, int32_t colorOrder, const std::vector<COLORREF>& palette);
pixel::Layout layout_of(const BitmapDescriptor* bitmap);

// Writes the descriptor fields that describe a storage (id, geometry, flags).
void describe(BitmapDescriptor* bitmap, uint32_t id, const Storage& storage);

// Low byte of Orientation, or 0 when it is not 1..8.
inline int32_t orientation_value(int32_t o) {
    const int32_t v = o & 0xFF;
    return v >= 1 && v <= 8 ? v : 0;
}

// Replaces the pixels of a storage in place (same id), e.g. after a resize or
// a change of orientation.
// The block a kept way back (Storage::way_back) needs once the storage is
// width x height pixels of `bits` bits: a bitmap reshaped while it is turned
// for a guard's work can still turn back without memory. An empty buffer
// when no way back is kept; false when the block cannot be had.
bool renew_way_back(const Storage& storage, int32_t width, int32_t height, int32_t bits, PixelBuffer* out);
void replace_pixels(Storage& storage, PixelBuffer pixels, int32_t width, int32_t height, int32_t bits,
                    int32_t bytesPerLine);

// ---- rows and fills (pixels.cpp) ----------------------------------------------

// Copies pixels [x0, x1) of one stored row into another of the same format.
void copy_span(int32_t bits, const uint8_t* in, uint8_t* out, int32_t x0, int32_t x1);
// The storage holds gray levels (a gray format or a palette of grays).
bool gray_target(const Storage& s, const pixel::Layout& layout, int32_t colorOrder);
// One stored row holding the fill of `colour` in every pixel.
std::vector<uint8_t> fill_row(const Storage& s, const pixel::Layout& layout, int32_t colorOrder, COLORREF colour);
// The same for the first `width` pixels only (the row's bytes up to its padding).
std::vector<uint8_t> fill_pixels(const Storage& s, const pixel::Layout& layout, int32_t colorOrder, COLORREF colour,
                                 int32_t width);

}  // namespace qx::core
