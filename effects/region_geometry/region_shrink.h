// The one-step shrink that the contour and the perimeter measure the
// boundary with. Unlike the export, it tells when the shrink removed the
// whole region (the export then keeps the initial region, which would make
// the boundary of every thin region empty), and it peels even on a 1 x 1
// bitmap, where the export's limit of the steps leaves nothing to peel.
#pragma once

#include <cstdint>

#include "qx/effects.h"

namespace qx::fx {

// Shrinks the bitmap's region by one step. On success *vanished says whether
// the step removed every pixel; the bitmap then keeps its initial region.
int32_t shrink_region_once(BitmapDescriptor* bitmap, bool* vanished);

// Owns a region handle: released on every path.
class RegionHandle {
public:
    RegionHandle() = default;
    RegionHandle(const RegionHandle&) = delete;
    RegionHandle& operator=(const RegionHandle&) = delete;
    ~RegionHandle() { reset(); }
    HRGN* out() {
        reset();
        return &handle_;
    }
    HRGN get() const { return handle_; }
    void reset() {
        if (handle_ == nullptr) return;
        KrnReleaseResource(3, handle_, __LINE__, "effects/region_geometry/region_shrink");
        KrnDeleteObject(handle_, __LINE__, "effects/region_geometry/region_shrink");
        handle_ = nullptr;
    }

private:
    HRGN handle_ = nullptr;
};

// Puts a saved region back as the bitmap's region when it goes out of scope.
class RegionRestorer {
public:
    RegionRestorer(BitmapDescriptor* bitmap, const RegionHandle& saved) : bitmap_(bitmap), saved_(saved) {}
    RegionRestorer(const RegionRestorer&) = delete;
    RegionRestorer& operator=(const RegionRestorer&) = delete;
    ~RegionRestorer() {
        if (saved_.get() != nullptr) DisSetRegionHandle(bitmap_, nullptr, saved_.get(), DIS_REGION_SET);
    }

private:
    BitmapDescriptor* bitmap_;
    const RegionHandle& saved_;
};

}  // namespace qx::fx
