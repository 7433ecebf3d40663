// One-pixel peeling of a region done on region handles. FrameRgn with a
// frame one pixel wide and high paints the pixels of a region that miss one
// of their four neighbours in it; what stays is the region's inner part,
// the pixels whose four neighbours all belong to it. Working on the regions
// themselves costs the regions' rows and runs instead of a scan of a whole
// canvas per step.
#pragma once

#include <cstdint>

#include "common/guards.h"
#include "qx/display.h"

namespace qx::fx {

// A new empty region handle in `h`; false when it cannot be made.
inline bool empty_region(RegionHandle& h) {
    *h.out() = CreateRectRgn(0, 0, 0, 0);
    return h.get() != nullptr;
}

// `inner` becomes the pixels of `shape` whose four neighbours lie in
// `shape`, using `scratch`; all three handles exist. FX_SUCCESS or -1.
inline int32_t inner_part(HRGN shape, HRGN inner, HRGN scratch) {
    if (CombineRgn(scratch, shape, nullptr, RGN_COPY) == 0) return FX_ERR_NO_MEMORY;
    // scratch moves to (+1, 0), (-1, 0), (0, +1), (0, -1) in turn.
    const int32_t moves[4][2] = {{1, 0}, {-2, 0}, {1, 1}, {0, -2}};
    for (int32_t i = 0; i < 4; ++i) {
        if (OffsetRgn(scratch, moves[i][0], moves[i][1]) == 0) return FX_ERR_NO_MEMORY;
        if (CombineRgn(inner, i == 0 ? shape : inner, scratch, RGN_AND) == 0) return FX_ERR_NO_MEMORY;
    }
    return FX_SUCCESS;
}

// True when the region holds no pixel.
inline bool region_empty(HRGN r) {
    RECT box{};
    GetRgnBox(r, &box);
    return box.right <= box.left || box.bottom <= box.top;
}

}  // namespace qx::fx
