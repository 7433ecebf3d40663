// Two measurements: the length of a region's boundary as its number of
// pixels, and Feret's diameter, the largest distance between two points of
// a list.
#include <cmath>
#include <cstdint>

#include "common/guards.h"
#include "qx/effects.h"
#include "region_geometry/region_shrink.h"

namespace {

using qx::fx::RegionHandle;
using qx::fx::RegionSetAside;

int32_t perimeter(BitmapDescriptor* bitmap, const DisRegionTransform* transform, int32_t* length) {
    if (bitmap == nullptr || !(bitmap->Flags & BITMAP_ALLOCATED)) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (length == nullptr) return FX_ERR_INVALID_PARAMETER;
    if (!DisHasRegion(bitmap)) return FX_ERR_NO_REGION;

    // The work replaces the caller's region, which goes back on every path.
    RegionSetAside initial(bitmap);
    if (const int32_t r = initial.keep(); r != FX_SUCCESS) return r;
    initial.changing();
    // The caller's progress callback sees the shrink's reports.
    bool vanished = false;
    if (const int32_t r = qx::fx::shrink_region_once(bitmap, &vanished); r != FX_SUCCESS) return r;
    // A region one step removes entirely is all boundary; it is still in place then.
    if (!vanished)
        if (const int32_t r = DisSetRegionHandle(bitmap, nullptr, initial.kept(), DIS_REGION_XOR); r != FX_SUCCESS)
            return r;
    if (transform != nullptr) {
        RegionHandle boundary;
        if (const int32_t r = DisGetRegionHandle(bitmap, nullptr, boundary.out()); r != FX_SUCCESS) return r;
        if (const int32_t r = DisSetRegionHandle(bitmap, transform, boundary.get(), DIS_REGION_SET); r != FX_SUCCESS)
            return r;
    }
    int64_t n = 0;
    if (const int32_t r = DisCountRegionPixels(bitmap, &n); r != FX_SUCCESS) return r;
    *length = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    return initial.finish(FX_SUCCESS);
}

int32_t ferets_diameter(const POINT* points, uint32_t count, int32_t* diameter, uint32_t* first, uint32_t* second) {
    if (points == nullptr || diameter == nullptr || first == nullptr || second == nullptr || count == 0)
        return FX_ERR_INVALID_PARAMETER;
    double best = 0.0;
    uint32_t bestI = 0, bestJ = 0;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        const double xi = points[i].x, yi = points[i].y;
        for (uint32_t j = i; j < count; ++j) {
            // Differences in double: extreme coordinates cannot overflow.
            const double d = std::hypot(xi - points[j].x, yi - points[j].y);
            if (d > best) {
                best = d;
                bestI = i;
                bestJ = j;
                found = true;
            }
        }
    }
    const double scaled = std::trunc(best * 1000.0);
    *diameter = scaled >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(scaled);
    if (found) {
        *first = bestI;
        *second = bestJ;
    }
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_GetRgnPerimeterLength(BitmapDescriptor* bitmap, const DisRegionTransform* transform,
                                        int32_t* length) {
    return qx::fx::c_boundary([&] { return perimeter(bitmap, transform, length); });
}

QX_API int32_t Qx_GetFeretsDiameter(const POINT* points, uint32_t count, int32_t* diameter, uint32_t* first,
                                    uint32_t* second) {
    return qx::fx::c_boundary([&] { return ferets_diameter(points, count, diameter, first, second); });
}
