// Region handles: region values kept in the core's object registry, so they
// are counted with the other handles and KrnDeleteObject releases them.
#include <algorithm>
#include <cstdint>
#include <span>

#include "core_access.h"
#include "qx/display.h"
#include "region/region.h"

namespace {

using qx::region::FillRule;
using qx::region::Region;

// A handle made from a shape has no bitmap to clip it, so ellipses and
// polygons are built within +-2^18 on both axes: a slanted edge gives one
// band per row, and beyond that a hostile shape would cost gigabytes.
constexpr int32_t kShapeLimit = int32_t{1} << 18;
constexpr RECT kShapeClip{-kShapeLimit, -kShapeLimit, kShapeLimit, kShapeLimit};

// 0 error, 1 empty, 2 one rectangle, 3 anything else.
int32_t complexity(const Region& r) {
    if (r.empty()) return 1;
    return r.bands().size() == 1 && r.bands().front().spans.size() == 1 ? 2 : 3;
}

HRGN make(Region r) {
    try {
        return qx::core::register_region(std::move(r));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

QX_API HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    try {
        return make(Region::rect(std::min(left, right), std::min(top, bottom), std::max(left, right),
                                 std::max(top, bottom)));
    } catch (...) {
        return nullptr;
    }
}

QX_API HRGN CreateEllipticRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    try {
        return make(Region::ellipse(std::min(left, right), std::min(top, bottom), std::max(left, right),
                                    std::max(top, bottom), kShapeClip));
    } catch (...) {
        return nullptr;
    }
}

QX_API HRGN CreatePolygonRgn(const POINT* points, int32_t count, int32_t fillMode) {
    try {
        if (count < 0 || (!points && count > 0)) return nullptr;
        if (fillMode < 0 || fillMode > WINDING) return nullptr;
        const FillRule rule = fillMode == WINDING ? FillRule::Winding : FillRule::Alternate;
        if (count == 0) return make(Region());
        return make(Region::polygon(std::span<const POINT>(points, static_cast<size_t>(count)), rule, kShapeClip));
    } catch (...) {
        return nullptr;
    }
}

QX_API int32_t CombineRgn(HRGN destination, HRGN a, HRGN b, int32_t mode) {
    try {
        Region* out = qx::core::region_of(destination);
        const Region* ra = qx::core::region_of(a);
        if (!out || !ra) return 0;
        if (mode == RGN_COPY) {
            *out = *ra;
            return complexity(*out);
        }
        const Region* rb = qx::core::region_of(b);
        if (!rb) return 0;
        Region result;
        switch (mode) {
            case RGN_AND: result = ra->intersect(*rb); break;
            case RGN_OR: result = ra->unite(*rb); break;
            case RGN_XOR: result = ra->exclusive_or(*rb); break;
            case RGN_DIFF: result = ra->subtract(*rb); break;
            default: return 0;
        }
        *out = std::move(result);
        return complexity(*out);
    } catch (...) {
        return 0;  // the destination keeps its region
    }
}

QX_API int32_t OffsetRgn(HRGN region, int32_t dx, int32_t dy) {
    try {
        Region* r = qx::core::region_of(region);
        if (!r) return 0;
        r->translate(dx, dy);
        return complexity(*r);
    } catch (...) {
        return 0;
    }
}

QX_API int32_t GetRgnBox(HRGN region, RECT* rect) {
    try {
        const Region* r = qx::core::region_of(region);
        if (!r || !rect) return 0;
        *rect = r->bounds();
        return complexity(*r);
    } catch (...) {
        return 0;
    }
}

QX_API int32_t PtInRegion(HRGN region, int32_t x, int32_t y) {
    const Region* r = qx::core::region_of(region);
    return r && r->contains(x, y) ? 1 : 0;
}

QX_API int32_t EqualRgn(HRGN a, HRGN b) {
    const Region* ra = qx::core::region_of(a);
    const Region* rb = qx::core::region_of(b);
    return ra && rb && *ra == *rb ? 1 : 0;
}
