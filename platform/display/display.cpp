// The region attached to a bitmap. The region itself lives in the core's
// storage (core_access.h); this library computes the new region for each
// call and hands it back, clipped, through set_bitmap_region.
//
// Conventions kept by every function here:
// - Coordinates are stored coordinates (x = column of the stored row, y = row).
// - "No region" combines as the empty set: mode 4 onto no region gives the
//   shape, mode 0 gives nothing (and so still no region).
// - The transform maps shape coordinates onto the bitmap: turn, scale, move.
//   The turn treats the shape as a picture of the bitmap's picture size and
//   re-stores it in transform->Orientation (1 leaves it as it is, 0 counts
//   as 1). The scale is nearest neighbour: bitmap pixel (x, y) takes the
//   turned shape's pixel (floor(x * XScaleDen / XScaleNum), floor(y *
//   YScaleDen / YScaleNum)); a 0/0 pair counts as 1/1, any other non-positive
//   value is refused. The offsets are added last. The reading functions map
//   the other way (offsets taken off, scale inverted, turned back), so a
//   region read and set again through the same unit-scale transform comes
//   back exactly.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core_access.h"
#include "qx/display.h"
#include "region/region.h"

namespace {

using qx::core::guarded;
using qx::region::FillRule;
using qx::region::Region;
using qx::region::Span;

// Shapes are built only within the part of shape space that can reach the
// bitmap; a transform that makes that part taller or wider than this (a
// scale of a huge shape down to a few pixels) is refused rather than
// scan-converted row by row.
constexpr int64_t kMaxShapeExtent = int64_t{1} << 22;

struct Target {
    qx::core::StorageView view;
    int32_t orientation = 1;  // of the bitmap
};

int32_t open_bitmap(const BitmapDescriptor* bitmap, Target& target) {
    if (!bitmap) return FX_ERR_NULL_ARGUMENT;
    if (!qx::core::storage_view(bitmap, &target.view)) return FX_ERR_NO_BITMAP;
    const int32_t o = bitmap->Orientation & 0xFF;
    target.orientation = o >= 1 && o <= 8 ? o : 1;
    return FX_SUCCESS;
}

Region whole(const Target& t) { return Region::rect(0, 0, t.view.width, t.view.height); }

// The transform with its defaults filled in.
struct Transform {
    int32_t orientation = 1;
    int32_t xnum = 1, xden = 1, ynum = 1, yden = 1;
    int32_t dx = 0, dy = 0;
    bool identity() const {
        return orientation == 1 && xnum == xden && ynum == yden && dx == 0 && dy == 0;
    }
};

int32_t read_transform(const DisRegionTransform* in, Transform& out) {
    out = Transform{};
    if (!in) return FX_SUCCESS;
    out.orientation = in->Orientation == 0 ? 1 : in->Orientation;
    if (out.orientation < 1 || out.orientation > 8) return FX_ERR_INVALID_PARAMETER;
    auto ratio = [](int32_t num, int32_t den, int32_t& n, int32_t& d) {
        if (num == 0 && den == 0) return true;
        if (num <= 0 || den <= 0) return false;
        n = num, d = den;
        return true;
    };
    if (!ratio(in->XScaleNum, in->XScaleDen, out.xnum, out.xden) ||
        !ratio(in->YScaleNum, in->YScaleDen, out.ynum, out.yden))
        return FX_ERR_INVALID_PARAMETER;
    out.dx = in->XOffset;
    out.dy = in->YOffset;
    return FX_SUCCESS;
}

// Picture size of the bitmap, and the storage size of that picture in `o`.
void picture_size(const Target& t, int32_t& pw, int32_t& ph) {
    const bool transposed = t.orientation >= 5;
    pw = transposed ? t.view.height : t.view.width;
    ph = transposed ? t.view.width : t.view.height;
}

Region offset_by(const Region& r, int64_t dx, int64_t dy) {
    // Offsets of -INT32_MIN arrive here; two steps keep them in range.
    auto part = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    Region out = r.offset(part(dx), part(dy));
    const int64_t rx = dx - part(dx), ry = dy - part(dy);
    if (rx != 0 || ry != 0) out = out.offset(part(rx), part(ry));
    return out;
}

// Shape coordinates -> stored coordinates of the bitmap.
Region forward(const Region& shape, const Transform& tf, const Target& t) {
    if (tf.identity()) return shape;
    int32_t pw, ph;
    picture_size(t, pw, ph);
    Region r = shape.reoriented(1, tf.orientation, pw, ph);
    r = r.scaled_by(tf.xnum, tf.xden, tf.ynum, tf.yden);
    return offset_by(r, tf.dx, tf.dy);
}

// Stored coordinates of the bitmap -> shape coordinates.
Region backward(const Region& stored, const Transform& tf, const Target& t) {
    if (tf.identity()) return stored;
    int32_t pw, ph;
    picture_size(t, pw, ph);
    Region r = offset_by(stored, -int64_t{tf.dx}, -int64_t{tf.dy});
    r = r.scaled_by(tf.xden, tf.xnum, tf.yden, tf.ynum);
    const bool transposed = tf.orientation >= 5;
    return r.reoriented(tf.orientation, 1, transposed ? ph : pw, transposed ? pw : ph);
}

// The rectangle of shape space whose pixels can land on the bitmap, one
// pixel wider on each side than strictly needed.
bool shape_clip(const Transform& tf, const Target& t, RECT& clip) {
    const RECT b = backward(whole(t), tf, t).bounds();
    const int64_t l = int64_t{b.left} - 1, tp = int64_t{b.top} - 1, r = int64_t{b.right} + 1,
                  bt = int64_t{b.bottom} + 1;
    if (r - l > kMaxShapeExtent || bt - tp > kMaxShapeExtent) return false;
    auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    clip = {c(l), c(tp), c(r), c(bt)};
    return true;
}

bool valid_mode(int32_t mode) { return mode >= DIS_REGION_AND && mode <= DIS_REGION_SET_NOT; }

// Combines a shape (already in stored coordinates) into the bitmap's region.
int32_t combine_into(const BitmapDescriptor* bitmap, const Target& t, const Region& shape, int32_t mode) {
    const std::shared_ptr<const Region> current_ptr = qx::core::bitmap_region(bitmap);
    static const Region none;
    const Region& current = current_ptr ? *current_ptr : none;
    const Region frame = whole(t);
    const Region clipped = shape.intersect(frame);
    Region result;
    switch (mode) {
        case DIS_REGION_AND: result = current.intersect(clipped); break;
        case DIS_REGION_SET: result = clipped; break;
        case DIS_REGION_SHAPE_MINUS: result = clipped.subtract(current); break;
        case DIS_REGION_MINUS_SHAPE: result = current.subtract(clipped); break;
        case DIS_REGION_OR: result = current.unite(clipped); break;
        case DIS_REGION_XOR: result = current.exclusive_or(clipped); break;
        case DIS_REGION_SET_NOT: result = frame.subtract(clipped); break;
        default: return FX_ERR_INVALID_PARAMETER;
    }
    if (result.empty()) {
        qx::core::clear_bitmap_region(bitmap);
        return FX_SUCCESS;
    }
    return qx::core::set_bitmap_region(bitmap, std::move(result)) ? FX_SUCCESS : FX_ERR_NO_BITMAP;
}

// The region in reading coordinates: the bitmap's region, or the whole
// bitmap when it has none (for the bounds).
int32_t bounds_of(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, RECT* rect) {
    return guarded([&] {
        if (!rect) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        Transform tf;
        if (const int32_t r = read_transform(transform, tf); r != FX_SUCCESS) return r;
        const auto region = qx::core::bitmap_region(bitmap);
        *rect = backward(region ? *region : whole(t), tf, t).bounds();
        return FX_SUCCESS;
    });
}

// Seed-window test of the magic wand on KrnGetPixelColor values.
struct Window {
    bool gray16 = false;
    int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool accepts(COLORREF c) const {
        if (gray16) {
            const int32_t v = static_cast<int32_t>(c & 0xFFFFu);
            return v >= lo[0] && v <= hi[0];
        }
        for (int k = 0; k < 3; ++k) {
            const int32_t v = static_cast<int32_t>((c >> (8 * k)) & 0xFFu);
            if (v < lo[k] || v > hi[k]) return false;
        }
        return true;
    }
};

Region magic_wand(const BitmapDescriptor* bitmap, const Target& t, int32_t sx, int32_t sy, const Window& w) {
    const int32_t width = t.view.width, height = t.view.height;
    // 0 not looked at, 1 inside, 2 outside
    std::vector<uint8_t> state(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    auto at = [&](int32_t x, int32_t y) -> uint8_t& {
        return state[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    auto open = [&](int32_t x, int32_t y) {
        uint8_t& s = at(x, y);
        if (s == 0) s = w.accepts(KrnGetPixelColor(bitmap, y, x)) ? 3 : 2;  // 3: accepted, not yet filled
        return s == 3;
    };
    int32_t top = sy, bottom = sy;
    std::vector<std::pair<int32_t, int32_t>> seeds{{sx, sy}};
    while (!seeds.empty()) {
        const auto [x, y] = seeds.back();
        seeds.pop_back();
        if (!open(x, y)) continue;
        int32_t l = x, r = x;
        while (l > 0 && open(l - 1, y)) --l;
        while (r + 1 < width && open(r + 1, y)) ++r;
        for (int32_t i = l; i <= r; ++i) at(i, y) = 1;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (const int32_t ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= height) continue;
            bool in_run = false;
            for (int32_t i = l; i <= r; ++i) {
                const bool o = open(i, ny);
                if (o && !in_run) seeds.emplace_back(i, ny);
                in_run = o;
            }
        }
    }
    qx::region::Builder builder;
    std::vector<Span> spans;
    for (int32_t y = top; y <= bottom; ++y) {
        spans.clear();
        for (int32_t x = 0; x < width;) {
            if (at(x, y) != 1) {
                ++x;
                continue;
            }
            const int32_t s = x;
            while (x < width && at(x, y) == 1) ++x;
            spans.push_back({s, x});
        }
        builder.add_row(y, spans);
    }
    return builder.finish();
}

}  // namespace

QX_API int32_t DisHasRegion(const BitmapDescriptor* bitmap) {
    try {
        Target t;
        if (open_bitmap(bitmap, t) != FX_SUCCESS) return 0;
        return qx::core::bitmap_region(bitmap) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QX_API int32_t DisGetRegionBounds(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, RECT* rect) {
    return bounds_of(bitmap, transform, rect);
}

QX_API int32_t DisGetBoundsRect(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, RECT* rect) {
    return bounds_of(bitmap, transform, rect);
}

QX_API int32_t DisGetRegionHandle(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, HRGN* region) {
    return guarded([&] {
        if (!region) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        Transform tf;
        if (const int32_t r = read_transform(transform, tf); r != FX_SUCCESS) return r;
        const auto current = qx::core::bitmap_region(bitmap);
        HRGN h = qx::core::register_region(current ? backward(*current, tf, t) : Region());
        if (!h) return FX_ERR_NO_MEMORY;
        *region = h;
        return FX_SUCCESS;
    });
}

QX_API int32_t DisSetRegionHandle(BitmapDescriptor* bitmap, const DisRegionTransform* transform, HRGN region,
                                  int32_t mode) {
    return guarded([&] {
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        Transform tf;
        if (const int32_t r = read_transform(transform, tf); r != FX_SUCCESS) return r;
        if (!valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        const Region* shape = qx::core::region_of(region);
        if (!shape) return FX_ERR_INVALID_PARAMETER;
        return combine_into(bitmap, t, forward(*shape, tf, t), mode);
    });
}

QX_API int32_t DisSetRegionRect(BitmapDescriptor* bitmap, const DisRegionTransform* transform, const RECT* rect,
                                int32_t mode) {
    return guarded([&] {
        if (!rect) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        Transform tf;
        if (const int32_t r = read_transform(transform, tf); r != FX_SUCCESS) return r;
        if (!valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        return combine_into(bitmap, t, forward(Region::rect(*rect), tf, t), mode);
    });
}

QX_API int32_t DisSetRegionEllipse(BitmapDescriptor* bitmap, const DisRegionTransform* transform, const RECT* rect,
                                   int32_t mode) {
    return guarded([&] {
        if (!rect) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        Transform tf;
        if (const int32_t r = read_transform(transform, tf); r != FX_SUCCESS) return r;
        if (!valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        RECT clip;
        if (!shape_clip(tf, t, clip)) return FX_ERR_INVALID_PARAMETER;
        const Region shape = Region::ellipse(rect->left, rect->top, rect->right, rect->bottom, clip);
        return combine_into(bitmap, t, forward(shape, tf, t), mode);
    });
}

QX_API int32_t DisSetRegionPolygon(BitmapDescriptor* bitmap, const DisRegionTransform* transform,
                                   const POINT* points, int32_t count, int32_t fillMode, int32_t mode) {
    return guarded([&] {
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        if (count < 0) return FX_ERR_INVALID_PARAMETER;
        if (!points && count > 0) return FX_ERR_NULL_ARGUMENT;
        if (fillMode < 0 || fillMode > WINDING) return FX_ERR_INVALID_PARAMETER;
        Transform tf;
        if (const int32_t r = read_transform(transform, tf); r != FX_SUCCESS) return r;
        if (!valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        RECT clip;
        if (!shape_clip(tf, t, clip)) return FX_ERR_INVALID_PARAMETER;
        const FillRule rule = fillMode == WINDING ? FillRule::Winding : FillRule::Alternate;
        const Region shape =
            count == 0 ? Region() : Region::polygon(std::span<const POINT>(points, static_cast<size_t>(count)), rule, clip);
        return combine_into(bitmap, t, forward(shape, tf, t), mode);
    });
}

QX_API int32_t DisSetRegionColor(BitmapDescriptor* bitmap, COLORREF colour, int32_t mode) {
    return guarded([&] {
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        if (!valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        Region shape;
        if (!qx::core::colour_region(bitmap, colour, &shape)) return FX_ERR_NO_MEMORY;
        return combine_into(bitmap, t, shape, mode);
    });
}

QX_API int32_t DisSetRegionMagicWand(BitmapDescriptor* bitmap, int32_t x, int32_t y, COLORREF lower,
                                     COLORREF upper, int32_t mode) {
    return guarded([&] {
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        if (!valid_mode(mode)) return FX_ERR_INVALID_PARAMETER;
        if (x < 0 || y < 0 || x >= t.view.width || y >= t.view.height) return FX_ERR_INVALID_PARAMETER;
        const COLORREF seed = KrnGetPixelColor(bitmap, y, x);
        Window w;
        w.gray16 = t.view.bits_per_pixel == 12 || (t.view.bits_per_pixel == 16 && t.view.color_order == COLOR_ORDER_GRAY);
        if (w.gray16) {
            // One 16-bit level: the red tolerances, scaled to 16 bits.
            const int32_t v = static_cast<int32_t>(seed & 0xFFFFu);
            w.lo[0] = std::max(0, v - static_cast<int32_t>(lower & 0xFFu) * 257);
            w.hi[0] = std::min(65535, v + static_cast<int32_t>(upper & 0xFFu) * 257);
        } else {
            for (int k = 0; k < 3; ++k) {
                const int32_t v = static_cast<int32_t>((seed >> (8 * k)) & 0xFFu);
                w.lo[k] = std::max(0, v - static_cast<int32_t>((lower >> (8 * k)) & 0xFFu));
                w.hi[k] = std::min(255, v + static_cast<int32_t>((upper >> (8 * k)) & 0xFFu));
            }
        }
        return combine_into(bitmap, t, magic_wand(bitmap, t, x, y, w), mode);
    });
}

QX_API int32_t DisFreeRegion(BitmapDescriptor* bitmap) {
    return guarded([&] {
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        qx::core::clear_bitmap_region(bitmap);
        return FX_SUCCESS;
    });
}

QX_API int32_t DisOffsetRegion(BitmapDescriptor* bitmap, int32_t rowOffset, int32_t columnOffset) {
    return guarded([&] {
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        const auto current = qx::core::bitmap_region(bitmap);
        if (!current) return FX_SUCCESS;
        return combine_into(bitmap, t, current->offset(columnOffset, rowOffset), DIS_REGION_SET);
    });
}

QX_API int32_t DisGetRowSegments(const BitmapDescriptor* bitmap, int32_t row, int32_t* buffer, int32_t* count) {
    return guarded([&] {
        if (!buffer || !count) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        *count = 0;
        if (row < 0 || row >= t.view.height) return FX_SUCCESS;
        const auto current = qx::core::bitmap_region(bitmap);
        if (!current) {
            buffer[0] = 0;
            buffer[1] = t.view.width;
            *count = 2;
            return FX_SUCCESS;
        }
        int32_t n = 0;
        for (const Span& s : current->row(row)) {
            buffer[n++] = s.x0;
            buffer[n++] = s.x1;
        }
        *count = n;
        return FX_SUCCESS;
    });
}

QX_API int32_t DisMaxRowSegments(const BitmapDescriptor* bitmap, int32_t* count) {
    return guarded([&] {
        if (!count) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        const auto current = qx::core::bitmap_region(bitmap);
        // Never below one pair, so a buffer sized from it can always hold a whole-row run.
        *count = std::max<int32_t>(2, current ? 2 * current->max_row_runs() : 2);
        return FX_SUCCESS;
    });
}

QX_API int32_t DisIsPixelInRegion(const BitmapDescriptor* bitmap, int32_t row, int32_t column) {
    try {
        Target t;
        if (open_bitmap(bitmap, t) != FX_SUCCESS) return 0;
        if (row < 0 || column < 0 || row >= t.view.height || column >= t.view.width) return 0;
        const auto current = qx::core::bitmap_region(bitmap);
        return !current || current->contains(column, row) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QX_API int32_t DisCountRegionPixels(const BitmapDescriptor* bitmap, int64_t* count) {
    return guarded([&] {
        if (!count) return FX_ERR_NULL_ARGUMENT;
        Target t;
        if (const int32_t r = open_bitmap(bitmap, t); r != FX_SUCCESS) return r;
        const auto current = qx::core::bitmap_region(bitmap);
        *count = current ? current->area() : 0;
        return FX_SUCCESS;
    });
}

// The palette objects are the core's, as its device contexts are.
QX_API HPALETTE DisCreatePalette(HDC hdc, const BitmapDescriptor* bitmap) {
    return qx::core::create_palette(hdc, bitmap);
}
