// Emboss and sharpen: thin front ends that build a 3x3 kernel from their
// parameters and run it through the spatial filter.
#include <cstdint>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

// Both effects reduce to nine integer weights, a divisor and a bias. The bitmap is checked first,
// then the parameters, and only then is the kernel built and handed to the shared filter call,
// whose result code goes back to the caller unchanged.
constexpr const char* kModule = "effects/convolution/emboss_sharpen";

using qx::fx::TrackedBlock;

// Entry checks shared by both: null and unallocated bitmaps are -2.
int32_t check_bitmap(const BitmapDescriptor* bitmap) {
    return qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP, qx::fx::AllocatedTest::AfterNull);
}

// Both callers pass a divisor of at least 1. The block is sized in bytes because the record
// carries its matrix.
int32_t run_kernel(BitmapDescriptor* bitmap, int32_t divisor, int32_t bias, const int32_t (&matrix)[9]) {
    TrackedBlock<SpatialFilter> record(kModule, __LINE__);
    if (!record.allocate_bytes(QX_SPATIAL_FILTER_BYTES(3))) return FX_ERR_NO_MEMORY;
    record->StructSize = QX_SPATIAL_FILTER_STRUCT_SIZE;
    record->Divisor = divisor;
    record->Bias = bias;
    record->Dimension = 3;
    for (int32_t i = 0; i < 9; ++i) record->Matrix[i] = matrix[i];
    return Qx_SpatialFilterBitmap(bitmap, record.get());
}

int32_t emboss(BitmapDescriptor* bitmap, uint32_t direction, uint32_t depth) {
    const int32_t checked = check_bitmap(bitmap);
    if (checked != FX_SUCCESS) return checked;
    // Direction indexes the two eight-entry tables below, so it must be refused before they are
    // read.
    if (direction > 7 || depth > 1000) return FX_ERR_INVALID_PARAMETER;

    const int32_t d = static_cast<int32_t>(depth);
    // Strength rises by shrinking the divisor up to 500, then by growing k: depth 0 gives 1/17,
    // 100 gives 1/14, 500 gives 1/1 and 1000 gives 17/1.
    const int32_t divisor = d <= 500 ? (8250 - 16 * d) / 500 + 1 : 1;
    const int32_t k = d <= 500 ? 1 : ((d - 500) * 16 + 250) / 500 + 1;
    // Matrix positions (row-major) of +k and -k for each direction, from north clockwise.
    static constexpr int32_t kLit[8] = {1, 2, 5, 8, 7, 6, 3, 0};
    // Each entry is 8 minus its kLit partner, the cell opposite through the centre, so the weights
    // cancel on flat areas.
    static constexpr int32_t kShadow[8] = {7, 6, 3, 0, 1, 2, 5, 8};
    int32_t matrix[9] = {};
    matrix[kLit[direction]] = k;
    matrix[kShadow[direction]] = -k;
    return run_kernel(bitmap, divisor, 128, matrix);
}

int32_t sharpen(BitmapDescriptor* bitmap, int32_t sharpness) {
    const int32_t checked = check_bitmap(bitmap);
    if (checked != FX_SUCCESS) return checked;
    // Tested after the bitmap, so a bad bitmap still reports its error at zero sharpness.
    if (sharpness == 0) return FX_SUCCESS;
    if (sharpness < -1000 || sharpness > 1000) return FX_ERR_INVALID_PARAMETER;

    int32_t matrix[9];
    int32_t divisor = 0;
    if (sharpness < 0) {  // a weighted mean: softens
        const int32_t w = ((sharpness + 1000) * 71) / 999 + 1;
        for (int32_t& m : matrix) m = 1;
        matrix[4] = w;
        // The divisor is the sum of the weights, which keeps flat areas level: -1000 gives 1 and
        // 9, -1 gives 72 and 80.
        divisor = w + 8;
    } else {
        const int32_t w = ((1000 - sharpness) * 71) / 999 + 9;
        for (int32_t& m : matrix) m = -1;
        matrix[4] = w;
        // Again the sum of the weights, never below 1: sharpness 1 gives 80 and 72, 1000 gives 9
        // and 1.
        divisor = w - 8;
    }
    return run_kernel(bitmap, divisor, 0, matrix);
}

}  // namespace

QX_API int32_t Qx_EmbossBitmap(BitmapDescriptor* bitmap, uint32_t direction, uint32_t depth) {
    return qx::fx::c_boundary([&] { return emboss(bitmap, direction, depth); });
}

QX_API int32_t Qx_SharpenBitmap(BitmapDescriptor* bitmap, int32_t sharpness) {
    return qx::fx::c_boundary([&] { return sharpen(bitmap, sharpness); });
}
