// The row engine of the utilities library, owned, and the work rectangle
// every row-by-row client confines itself to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qx/utilities.h"

namespace qx::client {

// The work rectangle: the region's bounds clipped to the bitmap, or the
// whole bitmap when it has no region (or its bounds cannot be read).
inline RECT work_rect(const BitmapDescriptor* bitmap, bool* hasRegion = nullptr) {
    RECT r{0, 0, bitmap->Width, bitmap->Height};
    const bool region = DisHasRegion(bitmap) != 0;
    if (hasRegion != nullptr) *hasRegion = region;
    if (region) {
        RECT b{};
        if (DisGetRegionBounds(bitmap, nullptr, &b) == FX_SUCCESS) r = b;
    }
    r.left = std::clamp(r.left, 0, std::max(bitmap->Width, 0));
    r.right = std::clamp(r.right, r.left, std::max(bitmap->Width, r.left));
    r.top = std::clamp(r.top, 0, std::max(bitmap->Height, 0));
    r.bottom = std::clamp(r.bottom, r.top, std::max(bitmap->Height, r.top));
    return r;
}

// Open flags for reading any bitmap in a given sample size and channel count.
inline int32_t flags_for(int32_t bits, int32_t channels) {
    if (channels == 1) return bits == 16 ? 258 : 18;
    return bits == 16 ? 66 : 35;
}

// A row engine, freed on every path.
class RowEngine {
public:
    RowEngine() = default;
    RowEngine(const RowEngine&) = delete;
    RowEngine& operator=(const RowEngine&) = delete;
    ~RowEngine() {
        if (engine_ != nullptr) UtlRowFree(engine_);
    }
    int32_t open(BitmapDescriptor* bitmap, int32_t flags) {
        HROWENGINE e = nullptr;
        const int32_t r = UtlRowOpen(bitmap, &e, flags);
        if (r == FX_SUCCESS) {
            engine_ = e;
            bitmap_ = bitmap;
        }
        return r;
    }
    HROWENGINE get() const { return engine_; }
    int32_t sample_bits() const { return UtlRowSampleBits(engine_); }
    int32_t channels() const { return UtlRowChannels(engine_); }
    int32_t row_bytes() const { return UtlRowBytes(engine_); }

    // Begins the pass confined to the bitmap's region when it has one, over
    // every row otherwise.
    int32_t begin_confined() const {
        return DisHasRegion(bitmap_) != 0 ? UtlRowBeginRegion(engine_) : UtlRowBegin(engine_);
    }
    // The same with progress reported from `first` to `last` percent.
    int32_t begin_confined(int32_t first, int32_t last) const {
        return DisHasRegion(bitmap_) != 0 ? UtlRowBeginRegionProgress(engine_, first, last)
                                          : UtlRowBeginProgress(engine_, first, last);
    }

private:
    HROWENGINE engine_ = nullptr;
    const BitmapDescriptor* bitmap_ = nullptr;
};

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

}  // namespace qx::client
