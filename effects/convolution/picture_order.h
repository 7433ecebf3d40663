// Re-stores a bitmap top down for an effect that works in picture order and
// puts the caller's order back on every path. Unlike a plain guard it lets
// the effect learn whether putting the order back worked: a failure there
// (the re-store needs memory) must reach the caller, not be swallowed.
#pragma once

#include <cstdint>

#include "qx/core.h"

namespace qx::fx {

class PictureOrder {
public:
    explicit PictureOrder(BitmapDescriptor* bitmap) : bitmap_(bitmap), saved_(bitmap->Orientation) {}
    PictureOrder(const PictureOrder&) = delete;
    PictureOrder& operator=(const PictureOrder&) = delete;
    ~PictureOrder() { restore(); }

    // Brings the bitmap to orientation 1 when it is stored otherwise.
    int32_t begin() {
        if (saved_ == ORIENTATION_TOP_LEFT) return FX_SUCCESS;
        const int32_t r = KrnChangeOrientation(nullptr, bitmap_, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 0);
        changed_ = r == FX_SUCCESS;
        return r;
    }
    // Puts the saved order back; the effect's result, or the restore's
    // failure when the effect had succeeded.
    int32_t finish(int32_t result) {
        const int32_t r = restore();
        return result == FX_SUCCESS && r != FX_SUCCESS ? r : result;
    }

private:
    int32_t restore() {
        if (!changed_) return FX_SUCCESS;
        changed_ = false;
        return KrnChangeOrientation(nullptr, bitmap_, QX_BITMAP_STRUCT_SIZE, saved_, 0);
    }
    BitmapDescriptor* bitmap_;
    int32_t saved_;
    bool changed_ = false;
};

}  // namespace qx::fx
