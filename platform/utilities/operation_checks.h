// Entry checks and small guards shared by the image operations of the
// utilities library (the effects library has its own; the toolkit does not
// reach up into it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

#include "qx/utilities.h"

namespace qx::utl {

// null -814, unallocated -2, StructSize -789, gray 32-bit -1364, signed -1360.
inline int32_t check_bitmap(const BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if ((bitmap->Flags & BITMAP_ALLOCATED) == 0) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == COLOR_ORDER_GRAY && bitmap->BitsPerPixel == 32) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if ((bitmap->Flags & BITMAP_SIGNED) != 0) return FX_ERR_SIGNED_NOT_SUPPORTED;
    return FX_SUCCESS;
}

template <class Body>
int32_t operation_boundary(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

// A tracked block, released on every path.
template <class T>
class Block {
public:
    Block(const char* module, int32_t line) : module_(module), line_(line) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { reset(); }
    bool allocate(int64_t count, bool zeroed = false) {
        reset();
        if (count < 0) return false;
        const int64_t n = std::max<int64_t>(count, 1);
        void* p = zeroed ? KrnAllocZeroed(n, static_cast<int64_t>(sizeof(T)), line_, module_)
                         : KrnAlloc(n, static_cast<int64_t>(sizeof(T)), line_, module_);
        ptr_ = static_cast<T*>(p);
        return ptr_ != nullptr;
    }
    void adopt(void* block) {
        reset();
        ptr_ = static_cast<T*>(block);
    }
    void reset() {
        if (ptr_ != nullptr) KrnFree(ptr_, line_, module_);
        ptr_ = nullptr;
    }
    T* get() const { return ptr_; }
    T& operator[](int64_t i) const { return ptr_[i]; }

private:
    T* ptr_ = nullptr;
    const char* module_;
    int32_t line_;
};

// A row engine, freed on every path.
class Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        if (e_ != nullptr) UtlRowFree(e_);
    }
    int32_t open(BitmapDescriptor* bitmap, int32_t flags) {
        HROWENGINE e = nullptr;
        const int32_t r = UtlRowOpen(bitmap, &e, flags);
        if (r == FX_SUCCESS) e_ = e;
        return r;
    }
    HROWENGINE get() const { return e_; }
    int32_t bits() const { return UtlRowSampleBits(e_); }
    int32_t channels() const { return UtlRowChannels(e_); }
    int32_t bytes() const { return UtlRowBytes(e_); }

private:
    HROWENGINE e_ = nullptr;
};

// The work rectangle: the region's bounds, or the whole bitmap.
inline RECT work_rect(const BitmapDescriptor* bitmap, bool* hasRegion) {
    RECT r{0, 0, bitmap->Width, bitmap->Height};
    *hasRegion = DisHasRegion(bitmap) != 0;
    if (*hasRegion) {
        RECT b{};
        if (DisGetRegionBounds(bitmap, nullptr, &b) == FX_SUCCESS) r = b;
    }
    r.left = std::clamp(r.left, 0, bitmap->Width);
    r.right = std::clamp(r.right, r.left, bitmap->Width);
    r.top = std::clamp(r.top, 0, bitmap->Height);
    r.bottom = std::clamp(r.bottom, r.top, bitmap->Height);
    return r;
}

// Open flags for reading any bitmap in a given sample size and channel count.
inline int32_t flags_for(int32_t bits, int32_t channels) {
    if (channels == 1) return bits == 16 ? 258 : 18;
    return bits == 16 ? 66 : 35;
}

// Writes the rows of a work rectangle: confined to the region when there is
// one, with progress counted over the rectangle's rows either way.
class RectWriter {
public:
    RectWriter(HROWENGINE engine, bool hasRegion, const RECT& rect) : engine_(engine), confine_(hasRegion), rect_(rect) {}
    int32_t begin(int32_t first = 0, int32_t last = 100) {
        return confine_ ? UtlRowBeginRectProgress(engine_, first, last, &rect_)
                        : UtlRowBeginProgress(engine_, first, last);
    }
    int32_t write(const void* row, int32_t y) {
        if (!confine_) return UtlRowWrite(engine_, row, y, 0, 0);
        const int32_t r = UtlRowPutAt(engine_, row, y, 0, 0);
        return r == FX_SUCCESS ? UtlRowStep(engine_) : r;
    }

private:
    HROWENGINE engine_;
    bool confine_;
    RECT rect_;
};

}  // namespace qx::utl
