// Private to libqxkrn: the object registry, the pixel storage and the small
// helpers the core's source files share.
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
#include "pixel_format.h"
#include "qx/core.h"
#include "region/region.h"

namespace qx::core {

// ---- allocation accounting (memory.cpp) -------------------------------------

// Ticks the calling thread's fail-N countdown and allocation count without
// counting an object in; false when this allocation is to fail.
bool tick_allocation();
// A thread's fail-N countdown and allocation count.
struct AllocationAccount {
    std::atomic<int64_t> countdown{0};
    std::atomic<int64_t> allocations{0};
};
// The account the calling thread ticks, and a switch of it (a worker takes
// the account of the thread whose call it works for); the previous one is
// returned.
AllocationAccount* current_account();
AllocationAccount* use_account(AllocationAccount* account);
// Adjusts the outstanding count of a kind without ticking.
void adjust_count(Kind kind, int delta);
// The largest block the platform can address (2^31 on 32-bit targets).
int64_t max_block_bytes();
// The largest pixel storage of one bitmap (see KrnCreateBitmap): 2^31
// bytes on 32-bit targets, 2^32 on 64-bit ones.
int64_t max_pixel_bytes();

// A pixel buffer: plain malloc'd bytes, freed on destruction.
// Gives back a pixel block that PixelBuffer::allocate made (memory.cpp).
void release_pixels(uint8_t* data, int64_t capacity);

class PixelBuffer {
public:
    PixelBuffer() = default;
    // Allocates `bytes` zeroed bytes; empty() afterwards when it failed.
    // counted: goes through the fail-N switch (the buffer is part of a
    // tracked storage, so it is not counted as an object of its own).
    static PixelBuffer allocate(int64_t bytes, bool counted = true);
    PixelBuffer(PixelBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    PixelBuffer& operator=(PixelBuffer&& o) noexcept {
        if (this != &o) {
            release_pixels(data_, capacity_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            capacity_ = std::exchange(o.capacity_, 0);
        }
        return *this;
    }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer() { release_pixels(data_, capacity_); }
    uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;  // bytes the block holds, at least size_
};

// ---- the registry (registry.cpp) ----------------------------------------------

// Types of registry objects. Drawing objects come with the device-context
// code; KrnDeleteObject releases the types whose deletable() says so.
enum class ObjectType {
    Storage,
    Region,
    List,
    File,
    Find,
    Module,
    GlobalHandle,
    Pen,
    Brush,
    Palette,
    DeviceContext,
    MemoryDC,
    CompatibleBitmap,
};

class Object {
public:
    explicit Object(ObjectType type) : type_(type) {}
    virtual ~Object() = default;
    ObjectType type() const { return type_; }
    // KrnDeleteObject may release it.
    virtual bool deletable() const { return false; }
    // Stock objects are never released.
    virtual bool stock() const { return false; }
    Kind counted_as = Kind::Handle;
    bool counted = true;  // still part of the outstanding counts

private:
    ObjectType type_;
};

// Adds an object, counted as `kind`, after the fail-N switch allowed it.
// Returns its id, 0 when the switch or the id space refuses.
uint32_t registry_add(std::shared_ptr<Object> object, Kind kind);
std::shared_ptr<Object> registry_find(uint32_t id);
// Removes the object and counts it out; null when the id is not live.
std::shared_ptr<Object> registry_remove(uint32_t id);
// Stops counting the object as outstanding (it stays live).
void registry_untrack(Object& object);

template <class T>
std::shared_ptr<T> registry_get(uint32_t id, ObjectType type) {
    auto object = registry_find(id);
    if (!object || object->type() != type) return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Creates a T (constructed from args) and registers it; the fail-N switch
// is consulted before anything is allocated. 0 on failure; bad_alloc leaks
// nothing.
template <class T, class... Args>
uint32_t registry_create(Kind kind, Args&&... args) {
    if (!tick_allocation()) return 0;
    std::shared_ptr<T> object = std::make_shared<T>(std::forward<Args>(args)...);
    return registry_add_ticked(std::move(object), kind);
}
// registry_add without the tick (the caller ticked already).
uint32_t registry_add_ticked(std::shared_ptr<Object> object, Kind kind);

template <class H>
H to_handle(uint32_t id) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(id));
}
inline uint32_t handle_id(const void* handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return v > 0xFFFFFFFEu ? 0 : static_cast<uint32_t>(v);
}

class RegionObject final : public Object {
public:
    explicit RegionObject(region::Region r) : Object(ObjectType::Region), region(std::move(r)) {}
    bool deletable() const override { return true; }
    region::Region region;
};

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

// Runs f and turns exceptions into result codes.
template <class F>
int32_t guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return FX_ERR_NO_MEMORY;
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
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
