// Direction edge detection: the statistical edge test along one line at a
// caller-given angle; the sides' samples come from two offset tables.
#include <cmath>
#include <cstdint>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "edges/side_sums.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/direction_edges";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// Sample i of a side: a window row and a column offset in samples.
struct Offset {
    int32_t row;
    int64_t column;
};

template <class T>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, int32_t d, uint32_t threshold, int32_t angle,
            COLORREF edgeColor, COLORREF backgroundColor) {
    const int64_t p = engine.channels();
    TrackedBlock<Offset> first(kModule, __LINE__), opposite(kModule, __LINE__);
    if (!first.allocate(int64_t{d} + 1) || !opposite.allocate(int64_t{d} + 1)) return FX_ERR_NO_MEMORY;
    // A direction and its opposite are the same line.
    if (angle < 0) angle += 18000;
    const double a = angle * 3.1415926535 / 18000;
    const double c = std::cos(a), s = std::sin(a);
    const int32_t h = static_cast<int32_t>((2 * int64_t{d} + 3) / 2);
    for (int32_t i = 0; i <= d; ++i) {
        first[i] = {static_cast<int32_t>(std::ceil(h - s * i)), p * static_cast<int64_t>(std::floor(c * i))};
        opposite[i] = {static_cast<int32_t>(std::floor(h + s * i)), p * static_cast<int64_t>(std::ceil(-c * i))};
    }
    const Offset* f = first.get();
    const Offset* o = opposite.get();
    auto is_edge = [&](const T* const* rows, int64_t position) {
        int64_t s1 = 0, s2 = 0;
        for (int32_t i = 1; i <= d; ++i) {
            s1 += rows[f[i].row][position + f[i].column];
            s2 += rows[o[i].row][position + o[i].column];
        }
        return qx::fx::edges::sides_differ(s1, s2, d, threshold);
    };
    return qx::fx::edges::paint_rows<T>(engine, bitmap, d, edgeColor, backgroundColor, kModule, is_edge);
}

int32_t detect(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold, int32_t angle, COLORREF edgeColor,
               COLORREF backgroundColor) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP);
    if (checked != FX_SUCCESS) return checked;
    if (dimension < 1 || threshold >= static_cast<uint32_t>(UtlLevelCount(bitmap)) || angle < -18000 ||
        angle > 18000)
        return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    if (bitmap->BitsPerPixel == 12) threshold *= 16;
    if (engine.sample_bits() == 16)
        r = run<uint16_t>(engine, bitmap, dimension, threshold, angle, edgeColor, backgroundColor);
    else if (engine.sample_bits() == 8)
        r = run<uint8_t>(engine, bitmap, dimension, threshold, angle, edgeColor, backgroundColor);
    else
        r = FX_ERR_INVALID_PARAMETER;
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t Qx_DirectionEdgeStatisticalBitmap(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold,
                                                 int32_t angle, COLORREF edgeColor, COLORREF backgroundColor) {
    return qx::fx::c_boundary(
        [&] { return detect(bitmap, dimension, threshold, angle, edgeColor, backgroundColor); });
}
