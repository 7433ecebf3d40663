// Direction edge detection: the statistical edge test along one line at a
// caller-given angle; the sides' samples come from two offset tables.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "edges/side_sums.h"
#include "qx/effects.h"

namespace {

// Paints each tested sample with an edge or background colour, depending on whether the sums over
// two opposite arms of a line through it differ enough. The exported call hands over to detect,
// which validates the arguments, opens the row engine and picks the sample type. run then turns
// the angle into two tables of offsets and gives paint_rows a test that reads them. The tables are
// built once per call and only read while painting.
constexpr const char* kModule = "effects/edges/direction_edges";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

template <class T>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, int32_t d, uint32_t threshold, int32_t angle,
            COLORREF edgeColor, COLORREF backgroundColor) {
    using qx::fx::edges::Run;
    const int64_t p = engine.channels();
    const qx::fx::edges::Reach reach = qx::fx::edges::reach_of(bitmap, d);
    // A direction and its opposite are the same line.
    if (angle < 0) angle += 18000;
    // Angles are in hundredths of a degree, so 18000 is half a turn.
    const double a = angle * 3.1415926535 / 18000;
    const double c = std::cos(a), s = std::sin(a);
    // Window rows are taken about the centre row h of a ring of 2 d + 3
    // rows, as offsets from it; positions past the picture are merged
    // into runs, so the tables are bounded by the picture, not by d.
    const int64_t h = (2 * int64_t{d} + 3) / 2;
    const double hd = static_cast<double>(h);
    // Merging never yields more runs than the d steps of an arm, so the smaller bound is enough.
    const int64_t capacity = std::min<int64_t>(qx::fx::edges::run_capacity(reach), d);
    TrackedBlock<Run> first(kModule, __LINE__), opposite(kModule, __LINE__);
    if (!first.allocate(capacity) || !opposite.allocate(capacity)) return FX_ERR_NO_MEMORY;
    // Each step i gives a (row, column) offset, with rows counted upwards for a positive sine. At
    // 4500, step 1 rounds to (0, 0), step 2 to (-1, 1) and step 3 to (-2, 2).
    const int64_t nFirst = qx::fx::edges::build_runs(first.get(), d, reach, p, [&](int64_t i) {
        const double di = static_cast<double>(i);
        return std::pair<int64_t, int64_t>{static_cast<int64_t>(std::ceil(hd - s * di)) - h,
                                           static_cast<int64_t>(std::floor(c * di))};
    });
    // Floor and ceil swap places here so that this arm mirrors the first through the centre: at
    // 4500, step 2 gives (1, -1).
    const int64_t nOpposite = qx::fx::edges::build_runs(opposite.get(), d, reach, p, [&](int64_t i) {
        const double di = static_cast<double>(i);
        return std::pair<int64_t, int64_t>{static_cast<int64_t>(std::floor(hd + s * di)) - h,
                                           static_cast<int64_t>(std::ceil(-c * di))};
    });
    const Run* f = first.get();
    const Run* o = opposite.get();
    auto is_edge = [&](const T* const* rows, int64_t position) {
        const int64_t s1 = qx::fx::edges::side_sum(rows, position, f, nFirst);
        const int64_t s2 = qx::fx::edges::side_sum(rows, position, o, nOpposite);
        return qx::fx::edges::sides_differ(s1, s2, d, threshold);
    };
    return qx::fx::edges::paint_rows<T>(engine, bitmap, reach, edgeColor, backgroundColor, kModule, is_edge);
}

int32_t detect(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold, int32_t angle, COLORREF edgeColor,
               COLORREF backgroundColor) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP);
    if (checked != FX_SUCCESS) return checked;
    // This must follow the bitmap checks, because the level count is taken from the bitmap.
    if (dimension < 1 || threshold >= static_cast<uint32_t>(UtlLevelCount(bitmap)) || angle < -18000 ||
        angle > 18000)
        return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    // Scaling comes after the range check, which applies to the caller's unscaled value; 100
    // becomes 1600.
    if (bitmap->BitsPerPixel == 12) threshold *= 16;
    if (engine.sample_bits() != 8 && engine.sample_bits() != 16) return FX_ERR_INVALID_PARAMETER;
    // Only the type of s matters; its value is unused.
    r = qx::fx::by_sample_type(engine.sample_bits(), [&](auto s) {
        return run<decltype(s)>(engine, bitmap, dimension, threshold, angle, edgeColor, backgroundColor);
    });
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t Qx_DirectionEdgeStatisticalBitmap(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold,
                                                 int32_t angle, COLORREF edgeColor, COLORREF backgroundColor) {
    return qx::fx::c_boundary(
        [&] { return detect(bitmap, dimension, threshold, angle, edgeColor, backgroundColor); });
}
