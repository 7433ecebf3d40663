// Measurements and thinning of the object of a binary picture: the pixels
// whose gray level reaches a threshold.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>

#include "core_access.h"
#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/binary_objects";

using qx::utl::Block;
using qx::utl::Engine;
using qx::utl::RectWriter;

// Calls visit(x, y) for every object pixel of the work rectangle, row by row.
template <class Visit>
int32_t for_each_object_pixel(const BitmapDescriptor* bitmap, int32_t threshold, Visit visit) {
    auto* b = const_cast<BitmapDescriptor*>(bitmap);  // read only
    Engine engine;
    int32_t r = engine.open(b, 18);
    if (r != FX_SUCCESS) return r;
    bool hasRegion = false;
    const RECT rect = qx::utl::work_rect(bitmap, &hasRegion);
    const auto region = hasRegion ? qx::core::bitmap_region(bitmap) : nullptr;
    Block<uint8_t> row(kModule, __LINE__);
    if (!row.allocate(bitmap->Width)) return FX_ERR_NO_MEMORY;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if ((r = UtlRowRead(engine.get(), row.get(), y, 0, 0)) != FX_SUCCESS) return r;
        auto run = [&](int32_t x0, int32_t x1) {
            for (int32_t x = std::max(x0, rect.left); x < std::min(x1, rect.right); ++x)
                if (row[x] >= threshold) visit(x, y);
        };
        if (region) {
            for (const qx::region::Span& s : region->row(y)) run(s.x0, s.x1);
        } else {
            run(rect.left, rect.right);
        }
    }
    return FX_SUCCESS;
}

int32_t object_info(const BitmapDescriptor* bitmap, UtlObjectInfo* info, int32_t threshold) {
    int64_t area = 0, sx = 0, sy = 0;
    RECT bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t r = for_each_object_pixel(bitmap, threshold, [&](int32_t x, int32_t y) {
        ++area;
        sx += x;
        sy += y;
        bounds.left = std::min(bounds.left, x);
        bounds.top = std::min(bounds.top, y);
        bounds.right = std::max(bounds.right, x + 1);
        bounds.bottom = std::max(bounds.bottom, y + 1);
    });
    if (r != FX_SUCCESS) return r;
    UtlObjectInfo out{};
    out.StructSize = static_cast<int32_t>(sizeof(UtlObjectInfo));
    if (area > 0) {
        const double cx = static_cast<double>(sx) / static_cast<double>(area);
        const double cy = static_cast<double>(sy) / static_cast<double>(area);
        // Central moments in a second pass, so that large coordinates lose
        // no precision.
        double m20 = 0, m02 = 0, m11 = 0;
        r = for_each_object_pixel(bitmap, threshold, [&](int32_t x, int32_t y) {
            const double dx = x - cx, dy = y - cy;
            m20 += dx * dx;
            m02 += dy * dy;
            m11 += dx * dy;
        });
        if (r != FX_SUCCESS) return r;
        const double a = m20 / static_cast<double>(area), c = m02 / static_cast<double>(area),
                     b = m11 / static_cast<double>(area);
        const double root = std::sqrt(4 * b * b + (a - c) * (a - c));
        const double l1 = (a + c + root) / 2, l2 = std::max((a + c - root) / 2, 0.0);
        out.Area = area;
        out.CentroidX = cx;
        out.CentroidY = cy;
        double angle = 0.5 * std::atan2(2 * b, a - c);
        if (angle <= -std::numbers::pi / 2) angle += std::numbers::pi;
        out.Orientation = angle;
        out.MajorAxis = 4 * std::sqrt(l1);
        out.MinorAxis = 4 * std::sqrt(l2);
        out.Bounds = bounds;
    }
    *info = out;
    return FX_SUCCESS;
}

// Zhang-Suen thinning of a mask with a background frame of one pixel:
// each step removes, all at once, the pixels its test picks on the mask as
// the step found it. Whether a pixel is picked depends only on its 3 x 3
// neighbourhood, so a step need only test the pixels whose neighbourhood
// changed since that step last tested them, and pixels with no background
// neighbour, which no step picks. Each step keeps its own list of such
// pixels: at the start every object pixel on the border of the object, and
// then the object neighbours of every removed pixel. A whole pass over the
// mask per step would cost the area times the object's thickness; the
// lists cost a few visits per removed pixel.
//
// Bit 0 of a mask byte is the object; bits 1 and 2 say the pixel waits in
// the list of step 0 or 1. `lists` holds three arrays of `capacity`
// entries: one list per step and the picked pixels of the current step.
template <class Index>
void thin_listed(uint8_t* m, int64_t w, int64_t h, Index* lists, int64_t capacity) {
    constexpr uint8_t kObject = 1;
    const int64_t around[8] = {-w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
    Index* list[2] = {lists, lists + capacity};
    Index* picked = lists + 2 * capacity;
    int64_t size[2] = {0, 0};
    auto enlist = [&](int64_t i) {
        for (int step = 0; step < 2; ++step) {
            const auto bit = static_cast<uint8_t>(2 << step);
            if ((m[i] & bit) == 0) {
                m[i] = static_cast<uint8_t>(m[i] | bit);
                list[step][size[step]++] = static_cast<Index>(i);
            }
        }
    };
    for (int64_t y = 1; y + 1 < h; ++y)
        for (int64_t x = 1; x + 1 < w; ++x) {
            const int64_t i = y * w + x;
            if ((m[i] & kObject) == 0) continue;
            bool border = false;
            for (int64_t d : around) border = border || (m[i + d] & kObject) == 0;
            if (border) enlist(i);
        }
    for (bool changed = true; changed;) {
        changed = false;
        for (int step = 0; step < 2; ++step) {
            const auto bit = static_cast<uint8_t>(2 << step);
            int64_t count = 0;
            for (int64_t k = 0; k < size[step]; ++k) {
                const int64_t i = static_cast<int64_t>(list[step][k]);
                m[i] = static_cast<uint8_t>(m[i] & ~bit);
                if ((m[i] & kObject) == 0) continue;  // removed by the other step
                int p[8];
                for (int n = 0; n < 8; ++n) p[n] = m[i + around[n]] & kObject;
                int b = 0, a = 0;
                for (int n = 0; n < 8; ++n) {
                    b += p[n];
                    a += (p[n] == 0 && p[(n + 1) % 8] == 1) ? 1 : 0;
                }
                if (b < 2 || b > 6 || a != 1) continue;
                // p[0] north, p[2] east, p[4] south, p[6] west.
                const bool keep = step == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                                            : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]);
                if (!keep) picked[count++] = static_cast<Index>(i);
            }
            size[step] = 0;
            for (int64_t k = 0; k < count; ++k) m[static_cast<int64_t>(picked[k])] &= static_cast<uint8_t>(~kObject);
            for (int64_t k = 0; k < count; ++k) {
                const int64_t i = static_cast<int64_t>(picked[k]);
                for (int64_t d : around)
                    if (m[i + d] & kObject) enlist(i + d);
            }
            changed = changed || count > 0;
        }
    }
}

// The object's pixels, counted while the mask is made, bound every list.
int32_t thin(uint8_t* m, int64_t w, int64_t h, int64_t objectPixels) {
    if (objectPixels == 0) return FX_SUCCESS;
    const bool narrow = w * h <= int64_t{UINT32_MAX};
    if (narrow) {
        Block<uint32_t> lists(kModule, __LINE__);
        if (!lists.allocate(3 * objectPixels)) return FX_ERR_NO_MEMORY;
        thin_listed(m, w, h, lists.get(), objectPixels);
    } else {
        Block<int64_t> lists(kModule, __LINE__);
        if (!lists.allocate(3 * objectPixels)) return FX_ERR_NO_MEMORY;
        thin_listed(m, w, h, lists.get(), objectPixels);
    }
    return FX_SUCCESS;
}

template <class T>
int32_t write_skeleton(Engine& engine, BitmapDescriptor* bitmap, const RECT& rect, bool hasRegion, const uint8_t* m,
                       int64_t mw) {
    const int32_t channels = engine.channels();
    Block<T> row(kModule, __LINE__);
    if (!row.allocate(static_cast<int64_t>(bitmap->Width) * channels)) return FX_ERR_NO_MEMORY;
    RectWriter writer(engine.get(), hasRegion, rect);
    int32_t r = writer.begin();
    if (r != FX_SUCCESS) return r;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if ((r = UtlRowRead(engine.get(), row.get(), y, 0, 0)) != FX_SUCCESS) return r;
        const uint8_t* mr = m + (static_cast<int64_t>(y - rect.top) + 1) * mw + 1;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const T v = (mr[x - rect.left] & 1) ? static_cast<T>(~T{0}) : T{0};
            for (int32_t c = 0; c < channels; ++c) row[static_cast<int64_t>(x) * channels + c] = v;
        }
        if ((r = writer.write(row.get(), y)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

int32_t skeleton(BitmapDescriptor* bitmap, int32_t threshold) {
    bool hasRegion = false;
    const RECT rect = qx::utl::work_rect(bitmap, &hasRegion);
    const int64_t mw = int64_t{rect.right} - rect.left + 2, mh = int64_t{rect.bottom} - rect.top + 2;
    Block<uint8_t> mask(kModule, __LINE__);
    if (!mask.allocate(mw * mh, true)) return FX_ERR_NO_MEMORY;
    int64_t objectPixels = 0;
    int32_t r = for_each_object_pixel(bitmap, threshold, [&](int32_t x, int32_t y) {
        mask[(int64_t{y} - rect.top + 1) * mw + (x - rect.left + 1)] = 1;
        ++objectPixels;
    });
    if (r != FX_SUCCESS) return r;
    if ((r = thin(mask.get(), mw, mh, objectPixels)) != FX_SUCCESS) return r;
    Engine engine;
    if ((r = engine.open(bitmap, 2)) != FX_SUCCESS) return r;
    return engine.sample_bits() == 16 ? write_skeleton<uint16_t>(engine, bitmap, rect, hasRegion, mask.get(), mw)
                               : write_skeleton<uint8_t>(engine, bitmap, rect, hasRegion, mask.get(), mw);
}

}  // namespace

QX_API int32_t UtlGetObjectInfo(const BitmapDescriptor* bitmap, UtlObjectInfo* info, int32_t threshold) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (info == nullptr) return FX_ERR_NULL_ARGUMENT;
        if (info->StructSize != static_cast<int32_t>(sizeof(UtlObjectInfo))) return FX_ERR_STRUCT_SIZE;
        if (threshold < 1 || threshold > 255) return FX_ERR_INVALID_PARAMETER;
        return object_info(bitmap, info, threshold);
    });
}

QX_API int32_t UtlSkeleton(BitmapDescriptor* bitmap, int32_t threshold) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (threshold < 0 || threshold > 255) return FX_ERR_INVALID_PARAMETER;
        const int32_t r = skeleton(bitmap, threshold);
        if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
        return r;
    });
}
