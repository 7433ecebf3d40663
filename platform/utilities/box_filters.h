// The box passes of the box mean and the Gaussian, built apart for each
// depth and channel count so that their kernels compile in parallel.
#pragma once

#include <cstdint>

#include "operation_checks.h"
#include "qx/utilities.h"

namespace qx::utl::box {

struct Job {
    int32_t side;      // box side
    int32_t passes;    // 1 or 3
    bool round;        // nearest instead of floor
    bool useRegion;    // work rectangle and confined writes
    int32_t first, last;  // progress range
    HROWENGINE from = nullptr;  // rows to read, where they are not the bitmap's own
};

// The passes over an open engine of that layout (8 or 16-bit samples, gray or colour).
int32_t run_gray8(Engine& engine, BitmapDescriptor* bitmap, const Job& job);
int32_t run_colour8(Engine& engine, BitmapDescriptor* bitmap, const Job& job);
int32_t run_gray16(Engine& engine, BitmapDescriptor* bitmap, const Job& job);
int32_t run_colour16(Engine& engine, BitmapDescriptor* bitmap, const Job& job);

}  // namespace qx::utl::box
