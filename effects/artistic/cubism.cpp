// Cubism: the work rectangle repainted as shaded, soft-edged cubes on a
// jittered grid, painted in a shuffled order. Rows are read once, painted in
// memory and written back once; each cube's soft coverage comes from a mask
// bitmap of the cube's box on which the cube is drawn white and smoothed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/cubism";
constexpr double kPi = 3.1415926535;

using qx::fx::RestoredOrientation;
using qx::fx::RegionHandle;
using qx::fx::RegionSetAside;
using qx::fx::RowEngine;
using qx::fx::work_rect;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::TrackedDescriptor;

struct Cube {
    POINT corner[4];
    int32_t grid;
    int32_t cx, cy;
    int32_t width, height;
    uint32_t halfWidth, halfHeight;
    double angle;
    double inverseEdge;
    double ux, uy;
};

int32_t draw() { return KrnRand(); }
double fraction() { return (draw() % 1000) / 999.0; }

// Doubles are clamped before they become integers.
int32_t to_int(double v) {
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Lays the cubes out; every KrnRand draw of the effect happens here, in order.
void lay_out(Cube* cubes, int64_t n, int64_t cols, const RECT& area, uint32_t space, uint32_t length,
             int32_t angle, bool fixedAngle, bool rectangles) {
    for (int64_t k = 0; k < n; ++k) cubes[k].grid = static_cast<int32_t>(k);
    for (int64_t s = 0; s < 4 * n; ++s) {
        const int64_t i = draw() % n;
        const int64_t j = draw() % n;
        std::swap(cubes[i].grid, cubes[j].grid);
    }
    const double a = space;
    const double b = length;
    const double theta0 = angle * kPi / 18000.0;
    const double sin0 = std::sin(theta0), cos0 = std::cos(theta0);
    auto clamp_x = [&](double v) {
        const double m = area.left > v ? area.left : v;
        return to_int(m > area.right - 1 ? area.right - 1 : m);
    };
    auto clamp_y = [&](double v) {
        const double m = area.top > v ? area.top : v;
        return to_int(m > area.bottom - 1 ? area.bottom - 1 : m);
    };
    for (int64_t k = 0; k < n; ++k) {
        Cube& c = cubes[k];
        const int64_t g = c.grid;
        const double e1 = fraction();
        double sn = sin0, cs = cos0;
        c.angle = theta0;
        if (!fixedAngle) {
            c.angle = e1 * 2 * kPi;
            sn = std::sin(c.angle);
            cs = std::cos(c.angle);
        }
        c.cx = clamp_x(static_cast<double>(g % cols) * a + area.left + a * 0.25 - e1 * a * 0.5);
        const double e2 = fraction();
        c.cy = clamp_y(static_cast<double>(g / cols) * a + area.top + a * 0.25 - e2 * a * 0.5);
        const double e3 = fraction();
        c.width = to_int(e3 * b * 0.25 + b - b * 0.125);
        if (rectangles) {
            const double e4 = fraction();
            c.height = to_int(e4 * b * 0.25 + b - b * 0.125);
        } else {
            c.height = c.width;
        }
        c.halfWidth = static_cast<uint32_t>(c.width) >> 1;
        c.halfHeight = static_cast<uint32_t>(c.height) >> 1;
        const double hw = c.halfWidth, hh = c.halfHeight, x = c.cx, y = c.cy;
        c.corner[0] = {clamp_x(x - hw * cs + hh * sn), clamp_y(y - hw * sn - hh * cs)};
        c.corner[1] = {clamp_x(x + hw * cs + hh * sn), clamp_y(y + hw * sn - hh * cs)};
        c.corner[2] = {clamp_x(x + hw * cs - hh * sn), clamp_y(y + hw * sn + hh * cs)};
        c.corner[3] = {clamp_x(x - hw * cs - hh * sn), clamp_y(y - hw * sn + hh * cs)};
        const double dx = static_cast<double>(c.corner[1].x) - c.corner[0].x;
        const double dy = static_cast<double>(c.corner[1].y) - c.corner[0].y;
        const double len = std::sqrt(dx * dx + dy * dy);
        c.inverseEdge = 0;
        c.ux = c.uy = 0;
        if (len != 0) {
            c.inverseEdge = 1 / len;
            c.ux = dx * c.inverseEdge;
            c.uy = dy * c.inverseEdge;
        }
    }
}

struct Tables {
    const int32_t* multiply;  // 256 x 256, 8-bit samples only
    const int32_t* brightness;
};

template <class T>
struct Blend;

template <>
struct Blend<uint8_t> {
    static constexpr int32_t kFull = 255, kDark = 51;
    static int32_t coverage(COLORREF mask, int32_t) { return static_cast<int32_t>((mask >> 16) & 0xFF); }
    static uint8_t apply(const Tables& t, int32_t v, int32_t ci, int32_t sh, int32_t a) {
        const int32_t* m = t.multiply;
        const int32_t t1 = std::min(255, m[ci * 256 + sh] + m[v * 256 + 255 - sh]);
        return static_cast<uint8_t>(std::min(255, m[t.brightness[t1] * 256 + a] + m[v * 256 + 255 - a]));
    }
};

template <>
struct Blend<uint16_t> {
    static constexpr int32_t kFull = 65535, kDark = 13107;
    static int32_t coverage(COLORREF mask, int32_t p) {
        return p == 1 ? static_cast<int32_t>(mask & 0xFFFF) : 257 * static_cast<int32_t>((mask >> 16) & 0xFF);
    }
    static uint16_t apply(const Tables& t, int32_t v, int32_t ci, int32_t sh, int32_t a) {
        const uint64_t V = static_cast<uint64_t>(v);
        const uint64_t t1 = std::min<uint64_t>(65535, (uint64_t(ci) * sh + V * (65535 - sh)) / 65535);
        const uint64_t lut = static_cast<uint64_t>(t.brightness[t1]);
        return static_cast<uint16_t>(std::min<uint64_t>(65535, (V * (65535 - a) + lut * a) / 65535));
    }
};

template <class T>
int32_t shade(const Cube& c, int32_t row, int32_t x) {
    if (c.inverseEdge == 0) return Blend<T>::kFull;
    const double t = c.inverseEdge * ((static_cast<double>(row) - c.corner[0].y) * c.uy +
                                      (static_cast<double>(x) - c.corner[0].x) * c.ux);
    if (t < 0.2) return Blend<T>::kDark;
    if (t > 1) return Blend<T>::kFull;
    return static_cast<int32_t>(t * Blend<T>::kFull);
}

struct Rows {
    uint8_t* source;
    uint8_t* output;
    int64_t bytes;  // per row
    int32_t count;  // H
};

// Progress of painting and writing: one step each time the share grows.
struct Progress {
    void* tracker;
    int32_t counter;
    int64_t last = 0;
    int32_t after(int64_t i, int64_t span, int64_t total) {
        const int64_t q = span * i / total;
        if (i > 0 && q != last) {
            last = q;
            return UtlProgressStep(tracker, ++counter);
        }
        return FX_SUCCESS;
    }
};

// Draws one cube on a mask of the picture's format that covers only the
// cube's box, makes its soft region the bitmap's region and blends the cube
// into the output rows under it. The box is the corners' bounding box
// inflated by 2, cut to the picture: the smoothing reaches one pixel past
// the corners, so the mask is black beyond it and on the box's border, and
// a box edge on the picture's edge repeats the same pixels a whole-picture
// mask would. A cube thus costs its own area, not the picture's.
template <class T>
int32_t paint(BitmapDescriptor* bitmap, TrackedDescriptor& mask, const Cube& c, const RECT& area, const Rows& rows, int32_t p,
              const Tables& tables, int32_t* segments) {
    SilencedProgress silenced;
    RECT box{c.corner[0].x, c.corner[0].y, c.corner[0].x + 1, c.corner[0].y + 1};
    for (const POINT& q : c.corner) {
        box.left = std::min(box.left, q.x);
        box.top = std::min(box.top, q.y);
        box.right = std::max(box.right, q.x + 1);
        box.bottom = std::max(box.bottom, q.y + 1);
    }
    InflateRect(&box, 2, 2);
    box = {std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, bitmap->Width),
           std::min(box.bottom, bitmap->Height)};
    BitmapDescriptor* m = mask.get();
    if (const int32_t r = KrnCopyBitmapRect(m, bitmap, QX_BITMAP_STRUCT_SIZE, box.left, box.top,
                                            box.right - box.left, box.bottom - box.top);
        r != FX_SUCCESS)
        return r;
    DisFreeRegion(m);
    if (const int32_t r = KrnFillBitmap(m, 0); r != FX_SUCCESS) return r;
    POINT local[4];
    for (int32_t i = 0; i < 4; ++i) local[i] = {c.corner[i].x - box.left, c.corner[i].y - box.top};
    if (const int32_t r = DisSetRegionPolygon(m, nullptr, local, 4, 0, DIS_REGION_SET); r != FX_SUCCESS) return r;
    // A polygon that holds no pixel (a cube of side 0 or 1, or a sliver)
    // leaves the mask without a region, and a fill would then whiten all of
    // it: such a cube would repaint the whole work area at full coverage.
    // It covers nothing, so it paints nothing.
    if (!DisHasRegion(m)) {
        mask.release_pixels();
        return FX_SUCCESS;
    }
    if (const int32_t r = KrnFillBitmap(m, 0xFFFFFF); r != FX_SUCCESS) return r;
    DisFreeRegion(m);
    if (const int32_t r = UtlAverageFilter(m, 3); r != FX_SUCCESS && r < 0) return r;
    if (const int32_t r = DisSetRegionColor(m, 0, DIS_REGION_SET_NOT); r != FX_SUCCESS) return r;
    const RECT localArea{area.left - box.left, area.top - box.top, area.right - box.left, area.bottom - box.top};
    if (const int32_t r = DisSetRegionRect(m, nullptr, &localArea, DIS_REGION_AND); r != FX_SUCCESS) return r;
    {
        RegionHandle cubeRegion;
        if (const int32_t r = DisGetRegionHandle(m, nullptr, cubeRegion.out()); r != FX_SUCCESS) return r;
        const DisRegionTransform place{1, 1, 1, 1, 1, box.left, box.top};
        if (const int32_t r = DisSetRegionHandle(bitmap, &place, cubeRegion.get(), DIS_REGION_SET); r != FX_SUCCESS)
            return r;
    }
    // A cube that covers no pixel leaves the bitmap without a region; there
    // is nothing to blend then (its coverage would be 0 everywhere).
    if (DisHasRegion(bitmap)) {
        RECT cubeRect{};
        if (const int32_t r = DisGetRegionBounds(bitmap, nullptr, &cubeRect); r != FX_SUCCESS) return r;
        const T* centre = reinterpret_cast<const T*>(rows.source + int64_t{c.cy - area.top} * rows.bytes) +
                          int64_t{c.cx} * p;
        int32_t colour[3];
        for (int32_t i = 0; i < 3; ++i) colour[i] = p == 1 ? centre[0] : centre[i];
        for (int32_t k = cubeRect.top; k < cubeRect.bottom; ++k) {
            int32_t count = 0;
            if (const int32_t r = DisGetRowSegments(bitmap, k, segments, &count); r != FX_SUCCESS) return r;
            const int32_t j = std::clamp(k - area.top, 0, rows.count - 1);
            T* out = reinterpret_cast<T*>(rows.output + int64_t{j} * rows.bytes);
            for (int32_t s = 0; s + 1 < count; s += 2)
                for (int32_t x = segments[s]; x < segments[s + 1]; ++x) {
                    const int32_t a = Blend<T>::coverage(KrnGetPixelColor(m, k - box.top, x - box.left), p);
                    const int32_t sh = shade<T>(c, k, x);
                    T* px = out + int64_t{x} * p;
                    for (int32_t i = 0; i < p; ++i) px[i] = Blend<T>::apply(tables, px[i], colour[i], sh, a);
                }
        }
    }
    DisFreeRegion(bitmap);
    mask.release_pixels();
    return FX_SUCCESS;
}

struct Params {
    uint32_t space, length;
    int32_t brightness, angle;
    COLORREF color;
    bool overColor, rectangles, fixedAngle;
};

int32_t driver(BitmapDescriptor* bitmap, const Params& prm) {
    TrackedDescriptor mask(kModule, __LINE__);
    if (!mask.allocate()) return FX_ERR_NO_MEMORY;
    TrackedBlock<int32_t> segments(kModule, __LINE__);
    // Two integers per run and at most (Width + 1) / 2 runs on a row.
    if (!segments.allocate(int64_t{bitmap->Width} + 2)) return FX_ERR_NO_MEMORY;
    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate_bytes(UTL_PROGRESS_TRACKER_SIZE)) {
        UtlEarlyExit();
        return FX_ERR_NO_MEMORY;
    }
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t bits = engine.sample_bits();
    const int32_t p = engine.channels();
    if (p < 1 || p > 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three
    const int64_t bufferBytes = int64_t{engine.row_bytes()} + 4 * p;
    void* t = tracker.get();
    if (const int32_t r = UtlProgressInit(t); r != FX_SUCCESS) return r;

    TrackedBlock<int32_t> multiply(kModule, __LINE__);
    if (bits == 8) {
        if (!multiply.allocate(256 * 256)) return FX_ERR_NO_MEMORY;
        for (int32_t i = 0; i < 256; ++i) {
            int32_t sum = 0;
            for (int32_t j = 0; j < 256; ++j, sum += i) multiply[i * 256 + j] = sum / 255;
        }
        if (const int32_t r = UtlProgressStep(t, 1); r != FX_SUCCESS) return r;
    }
    if (const int32_t r = UtlProgressStep(t, 2); r != FX_SUCCESS) return r;

    // While the cubes are painted the bitmap's region is each cube's in turn.
    RegionSetAside callerRegion(bitmap);
    bool hasRegion = false;
    RECT area{};
    {
        SilencedProgress silenced;
        area = work_rect(bitmap, &hasRegion);
        if (hasRegion) {
            if (const int32_t r = callerRegion.keep(); r != FX_SUCCESS) return r;
        }
    }
    if (area.right <= area.left || area.bottom <= area.top) return FX_ERR_EMPTY_REGION;

    const uint32_t a = prm.space;
    const int64_t cols = (int64_t{area.right - area.left} + a - 1) / a + 1;
    const int64_t gridRows = (int64_t{area.bottom - area.top} + a - 1) / a + 1;
    const int64_t n = cols * gridRows;
    TrackedBlock<Cube> cubes(kModule, __LINE__);
    if (n > std::numeric_limits<int32_t>::max() || !cubes.allocate(n, true)) return FX_ERR_NO_MEMORY;
    lay_out(cubes.get(), n, cols, area, prm.space, prm.length, prm.angle, prm.fixedAngle, prm.rectangles);

    if (const int32_t r = UtlProgressStep(t, 3); r != FX_SUCCESS) return r;
    int32_t background[3];
    {
        const int32_t bb = (prm.color >> 16) & 0xFF, gg = (prm.color >> 8) & 0xFF, rr = prm.color & 0xFF;
        if (p == 1) {
            const int32_t gray = (5 * gg + 2 * rr + bb + 4) / 8;
            background[0] = background[1] = background[2] = gray;
        } else {
            background[0] = bb;
            background[1] = gg;
            background[2] = rr;
        }
        if (bits == 16) {
            for (int32_t& v : background) v *= 257;
            if (p == 1 && (prm.color & KRN_COLOR_GRAY16))
                background[0] = background[1] = background[2] = static_cast<int32_t>(prm.color & 0xFFFF);
        }
    }
    const int32_t levels = bits == 16 ? 65536 : 256;
    TrackedBlock<int32_t> brightness(kModule, __LINE__);
    if (!brightness.allocate(levels)) return FX_ERR_NO_MEMORY;
    {
        const int32_t m = levels - 1;
        const int32_t offset = static_cast<int32_t>((int64_t{m} * prm.brightness + 500) / 1000);
        for (int32_t j = 0; j < levels; ++j) {
            const int32_t v = std::clamp(offset + j, 0, m);
            brightness[j] = v > 255 ? v + 1 : v;
        }
    }
    if (const int32_t r = UtlProgressStep(t, 4); r != FX_SUCCESS) return r;

    const int32_t h = area.bottom - area.top;
    TrackedBlock<uint8_t> source(kModule, __LINE__), output(kModule, __LINE__);
    if (bufferBytes > std::numeric_limits<int64_t>::max() / h || !source.allocate(h * bufferBytes, true))
        return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(t, 5); r != FX_SUCCESS) return r;
    if (!output.allocate(h * bufferBytes, true)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(t, 6); r != FX_SUCCESS) return r;
    for (int32_t y = area.top; y < area.bottom; ++y)
        if (UtlRowRead(engine.get(), source.get() + int64_t{y - area.top} * bufferBytes, y, 0, 0) != FX_SUCCESS)
            return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(t, 7); r != FX_SUCCESS) return r;

    if (!prm.overColor) {
        KrnMemCopy(output.get(), source.get(), h * bufferBytes);
    } else {
        for (int32_t j = 0; j < h; ++j) {
            uint8_t* row = output.get() + int64_t{j} * bufferBytes;
            for (int32_t x = area.left; x < area.right; ++x)
                for (int32_t i = 0; i < p; ++i) {
                    if (bits == 16) reinterpret_cast<uint16_t*>(row)[int64_t{x} * p + i] = uint16_t(background[i]);
                    else row[int64_t{x} * p + i] = uint8_t(background[i]);
                }
        }
    }
    if (const int32_t r = UtlProgressStep(t, 10); r != FX_SUCCESS) return r;

    const Rows rows{source.get(), output.get(), bufferBytes, h};
    const Tables tables{multiply.get(), brightness.get()};
    callerRegion.changing();
    DisFreeRegion(bitmap);
    Progress painting{t, 10};
    for (int64_t k = 0; k < n; ++k) {
        const int32_t r = bits == 16 ? paint<uint16_t>(bitmap, mask, cubes[k], area, rows, p, tables, segments.get())
                                     : paint<uint8_t>(bitmap, mask, cubes[k], area, rows, p, tables, segments.get());
        if (r != FX_SUCCESS) return r;
        if (const int32_t s = painting.after(k, 87, n - 1); s != FX_SUCCESS) return s;
    }
    mask.release_pixels();
    if (const int32_t r = callerRegion.put_back(); r != FX_SUCCESS) return r;

    Progress writing{t, 97};
    for (int32_t y = area.top; y < area.bottom; ++y) {
        {
            SilencedProgress silenced;
            if (UtlRowWrite(engine.get(), output.get() + int64_t{y - area.top} * bufferBytes, y, 0, 0) != FX_SUCCESS)
                return FX_ERR_NO_MEMORY;
        }
        if (const int32_t s = writing.after(y - area.top, 3, h - 1); s != FX_SUCCESS) return s;
    }
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

int32_t cubism(BitmapDescriptor* bitmap, uint32_t space, uint32_t length, int32_t brightness, int32_t angle,
               COLORREF color, uint32_t flags) {
    if (const int32_t r = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT,
                                                         qx::fx::AllocatedTest::AfterFlags);
        r != FX_SUCCESS)
        return r;
    if (space == 0) return FX_ERR_INVALID_PARAMETER;
    if (static_cast<uint32_t>(brightness) + 1000u > 2000u) return FX_ERR_INVALID_PARAMETER;
    const uint32_t background = flags & 0xF00F;
    const uint32_t shape = flags & 0xF0F0;
    const uint32_t angleField = flags & 0xFF00;
    if (background != CUBISM_OVER_IMAGE && background != CUBISM_OVER_COLOR) return FX_ERR_INVALID_PARAMETER;
    if (length == 0) {
        if (background == CUBISM_OVER_COLOR) return KrnFillBitmap(bitmap, color);
        UtlEarlyExit();
        return FX_SUCCESS;
    }
    if (shape != CUBISM_SQUARES && shape != CUBISM_RECTANGLES) return FX_ERR_INVALID_PARAMETER;
    if (angleField == CUBISM_FIXED_ANGLE) {
        if (angle < -36000 || angle > 36000) return FX_ERR_INVALID_PARAMETER;
    } else if (angleField != CUBISM_RANDOM_ANGLE) {
        return FX_ERR_INVALID_PARAMETER;
    }
    bool hasRegion = false;
    const RECT area = work_rect(bitmap, &hasRegion);
    if (hasRegion && (area.left >= area.right || area.top >= area.bottom)) return FX_ERR_EMPTY_REGION;
    // Compared in 64 bits: a step of 2^31 or more is refused too.
    if (int64_t{space} >= int64_t{area.right} - area.left || int64_t{space} >= int64_t{area.bottom} - area.top)
        return FX_ERR_INVALID_PARAMETER;

    RestoredOrientation orientation(bitmap);
    int32_t result = orientation.begin();
    if (result == FX_SUCCESS)
        result = driver(bitmap, Params{space, length, brightness, angle, color, background == CUBISM_OVER_COLOR,
                                       shape == CUBISM_RECTANGLES, angleField == CUBISM_FIXED_ANGLE});
    return orientation.finish(result);
}

}  // namespace

QX_API int32_t Qx_CubismBitmap(BitmapDescriptor* bitmap, uint32_t space, uint32_t length, int32_t brightness,
                               int32_t angle, COLORREF color, uint32_t flags) {
    return qx::fx::c_boundary([&] { return cubism(bitmap, space, length, brightness, angle, color, flags); });
}
