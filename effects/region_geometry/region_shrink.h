// The one-step shrink that the contour and the perimeter measure the
// boundary with. Unlike the export, it tells when the shrink removed the
// whole region (the export then keeps the initial region, which would make
// the boundary of every thin region empty), and it peels even on a 1 x 1
// bitmap, where the export's limit of the steps leaves nothing to peel.
#pragma once

#include <cstdint>

#include "common/guards.h"
#include "qx/effects.h"

namespace qx::fx {

// Shrinks the bitmap's region by one step. On success *vanished says whether
// the step removed every pixel; the bitmap then keeps its initial region.
int32_t shrink_region_once(BitmapDescriptor* bitmap, bool* vanished);

}  // namespace qx::fx
