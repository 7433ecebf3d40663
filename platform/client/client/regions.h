// Region handles of the display library, and the caller's region kept
// aside while a client uses the bitmap's region for its own work.
#pragma once

#include <cstdint>

#include "qx/display.h"

namespace qx::client {

// A region handle, released on every path.
class RegionHandle {
public:
    RegionHandle() = default;
    RegionHandle(const RegionHandle&) = delete;
    RegionHandle& operator=(const RegionHandle&) = delete;
    ~RegionHandle() { reset(); }
    // Where a call that makes a handle puts it (the previous one is released).
    HRGN* out() {
        reset();
        return &handle_;
    }
    HRGN get() const { return handle_; }
    // Replaces the handle by a copy of the bitmap's region; on failure the
    // handle stays empty.
    int32_t copy_from(const BitmapDescriptor* bitmap) {
        const int32_t r = DisGetRegionHandle(bitmap, nullptr, out());
        if (r != FX_SUCCESS) reset();
        return r;
    }
    void reset() {
        if (handle_ == nullptr) return;
        KrnReleaseResource(3, handle_, __LINE__, "platform/client/regions");
        KrnDeleteObject(handle_, __LINE__, "platform/client/regions");
        handle_ = nullptr;
    }

private:
    HRGN handle_ = nullptr;
};

// The caller's region (or its absence), kept while the client changes the
// bitmap's region, and put back exactly.
//
// Nothing is owed back until the region was kept: a failure to keep it
// leaves the bitmap as the caller gave it. Putting it back needs memory;
// finish() hands a failed put-back to the caller when the work itself
// succeeded, and the handle stays until a put-back succeeds (the
// destructor tries once more), so the caller's region is never dropped
// without a failure being reported.
class RegionSetAside {
public:
    explicit RegionSetAside(BitmapDescriptor* bitmap) : bitmap_(bitmap) {}
    RegionSetAside(const RegionSetAside&) = delete;
    RegionSetAside& operator=(const RegionSetAside&) = delete;
    ~RegionSetAside() { put_back(); }

    // Keeps a copy of the region and leaves the bitmap without one.
    int32_t set_aside() {
        if (const int32_t r = keep(); r != FX_SUCCESS) return r;
        changing();
        if (had_) DisFreeRegion(bitmap_);
        return FX_SUCCESS;
    }
    // Keeps a copy of the region and leaves the bitmap's own in place; the
    // client says changing() before it first changes the bitmap's region.
    int32_t keep() {
        had_ = DisHasRegion(bitmap_) != 0;
        if (!had_) return FX_SUCCESS;
        return kept_.copy_from(bitmap_);
    }
    void changing() { owed_ = true; }
    // The bitmap's region is now the client's result: nothing is owed back.
    void settled() {
        owed_ = false;
        kept_.reset();
    }
    bool had_region() const { return had_; }
    HRGN kept() const { return kept_.get(); }

    // Gives the bitmap the kept region again (or none), moved by `rows`
    // and `columns` when asked; 1 or the failure of the put-back.
    int32_t put_back(int32_t rows = 0, int32_t columns = 0) {
        if (!owed_) return FX_SUCCESS;
        if (!had_) {
            DisFreeRegion(bitmap_);
            owed_ = false;
            return FX_SUCCESS;
        }
        int32_t r = DisSetRegionHandle(bitmap_, nullptr, kept_.get(), DIS_REGION_SET);
        if (r == FX_SUCCESS && (rows != 0 || columns != 0)) r = DisOffsetRegion(bitmap_, rows, columns);
        if (r != FX_SUCCESS) return r < 0 ? r : FX_ERR_NO_MEMORY;
        owed_ = false;
        kept_.reset();
        return FX_SUCCESS;
    }
    // Puts the region back; the client's result, or the put-back's failure
    // when the client had succeeded. After a failed client a failed
    // put-back is tried once more, so that a passing shortage does not also
    // cost the caller's region.
    int32_t finish(int32_t result, int32_t rows = 0, int32_t columns = 0) {
        int32_t r = put_back(rows, columns);
        if (r != FX_SUCCESS && result != FX_SUCCESS) r = put_back(rows, columns);
        return result == FX_SUCCESS && r != FX_SUCCESS ? r : result;
    }

private:
    BitmapDescriptor* bitmap_;
    RegionHandle kept_;
    bool had_ = false;
    bool owed_ = false;
};

}  // namespace qx::client
