// Tone curves from control points: straight segments or a Catmull-Rom
// spline with doubled end points, in thousandths or as a clamped lookup
// table. The single-precision roundings of Y and t are part of the values
// callers have stored, so they are kept exactly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/lookup/curves";
// More points than any table can have distinct x values for.
constexpr int32_t kMaxPoints = 1 << 24;
// |y| x 1000 must fit in an int32.
constexpr int64_t kMaxCurveY = 2147483;

using qx::fx::TrackedBlock;

void sort_by_x(POINT* p, int32_t n) {
    std::stable_sort(p, p + n, [](const POINT& a, const POINT& b) { return a.x < b.x; });
}

// Calls put(x, value) for every entry of the spline through q[1 .. count]
// (q[0] and q[count + 1] are the doubled ends).
template <class Put>
void spline(const POINT* q, int32_t count, Put put) {
    for (int32_t k = 0; k + 2 <= count; ++k) {
        const double y0 = static_cast<float>(q[k].y);
        const double y1 = static_cast<float>(q[k + 1].y);
        const double y2 = static_cast<float>(q[k + 2].y);
        const double y3 = static_cast<float>(q[k + 3].y);
        const int64_t x0 = q[k + 1].x;
        const int64_t n = int64_t{q[k + 2].x} - x0;
        if (n == 0) {
            // An empty segment: its entry ends with the second point's y.
            put(x0, y2 * 1.0);
            continue;
        }
        const double k3 = ((3 * y1 - y0) - 3 * y2) + y3;
        const double k2 = ((2 * y0 - 5 * y1) + 4 * y2) - y3;
        const double k1 = y2 - y0;
        const double k0 = 2 * y1;
        for (int64_t j = 0; j <= n; ++j) {
            const double t = static_cast<float>(static_cast<double>(j) / static_cast<double>(n));
            const double s = (((k3 * t) * t) * t + (k2 * t) * t) + k1 * t + k0;
            put(x0 + j, s * 0.5);
        }
    }
}

int32_t curve_points(int32_t* curve, const POINT* points, int32_t count, int32_t* filled, int32_t linear) {
    if (curve == nullptr || points == nullptr) return FX_ERR_INVALID_PARAMETER;
    if (count < 2 || count > kMaxPoints) return FX_ERR_INVALID_PARAMETER;
    for (int32_t i = 0; i < count; ++i)
        if (points[i].x < 0) return FX_ERR_INVALID_PARAMETER;
    for (int32_t i = 0; i < count; ++i)
        if (std::llabs(int64_t{points[i].y}) > kMaxCurveY) return FX_ERR_INVALID_PARAMETER;

    TrackedBlock<POINT> copy(kModule, __LINE__);
    if (!copy.allocate(linear != 0 ? count : int64_t{count} + 2)) return FX_ERR_NO_MEMORY;
    POINT* sorted = linear != 0 ? copy.get() : copy.get() + 1;
    std::copy(points, points + count, sorted);
    sort_by_x(sorted, count);
    auto thousandths = [](double v) { return static_cast<int32_t>(std::clamp(v * 1000.0, -2147483648.0, 2147483647.0)); };
    if (linear != 0) {
        for (int32_t k = 0; k + 1 < count; ++k) {
            const POINT a = sorted[k], b = sorted[k + 1];
            const int64_t n = int64_t{b.x} - a.x;
            if (n == 0) {
                curve[a.x] = thousandths(b.y);
                continue;
            }
            const double slope = (static_cast<double>(b.y) - a.y) / static_cast<double>(n);
            for (int64_t x = a.x; x <= b.x; ++x)
                curve[x] = thousandths(a.y + slope * static_cast<double>(x - a.x));
        }
    } else {
        copy[0] = sorted[0];
        copy[int64_t{count} + 1] = sorted[count - 1];
        spline(copy.get(), count, [&](int64_t x, double v) { curve[x] = thousandths(v); });
    }
    if (filled != nullptr) *filled = sorted[count - 1].x - sorted[0].x + 1;
    return FX_SUCCESS;
}

int32_t user_lut(int32_t* lut, int32_t lutSize, const POINT* points, int32_t count, int32_t* filled) {
    if (lut == nullptr || points == nullptr) return FX_ERR_INVALID_PARAMETER;
    if (lutSize != 256 && lutSize != 65536 && lutSize != 4096) return FX_ERR_INVALID_PARAMETER;
    // Fewer than two points make no segment: nothing is written and the
    // points are not read.
    if (count == 0 || count == 1) {
        if (filled != nullptr) *filled = 1;
        return FX_SUCCESS;
    }
    if (count < 0 || count > kMaxPoints) return FX_ERR_INVALID_PARAMETER;
    for (int32_t i = 0; i < count; ++i)
        if (points[i].x < 0 || points[i].x >= lutSize) return FX_ERR_INVALID_PARAMETER;

    TrackedBlock<POINT> copy(kModule, __LINE__);
    if (!copy.allocate(int64_t{count} + 2)) return FX_ERR_NO_MEMORY;
    POINT* sorted = copy.get() + 1;
    std::copy(points, points + count, sorted);
    sort_by_x(sorted, count);
    copy[0] = sorted[0];
    copy[int64_t{count} + 1] = sorted[count - 1];
    const double top = lutSize - 1;
    spline(copy.get(), count,
           [&](int64_t x, double v) { lut[x] = static_cast<int32_t>(std::clamp(v, 0.0, top)); });
    if (filled != nullptr) *filled = sorted[count - 1].x - sorted[0].x + 1;
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_GetCurvePoints(int32_t* curve, const POINT* points, int32_t count, int32_t* filled,
                                 int32_t linear) {
    return qx::fx::c_boundary([&] { return curve_points(curve, points, count, filled, linear); });
}

QX_API int32_t Qx_GetUserLookUpTable(int32_t* lut, int32_t lutSize, const POINT* points, int32_t count,
                                     int32_t* filled) {
    return qx::fx::c_boundary([&] { return user_lut(lut, lutSize, points, count, filled); });
}
