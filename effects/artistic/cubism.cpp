// Cubism: the work rectangle repainted as shaded, soft-edged cubes on a
// jittered grid, painted in a shuffled order. Rows are read once, painted in
// memory and written back once. A cube's soft edge is what the toolkit's
// 3 x 3 mean makes of the cube's polygon drawn white on black; it is read
// from the number of white samples around each pixel of the cube's box,
// with the outcome of each number measured once per call.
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
using qx::fx::by_sample_type;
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

// A cube's soft edge comes from a mask drawn black with the cube's polygon
// white, smoothed by the toolkit's 3 x 3 mean (edges repeated), turned into
// the region of its pixels that are not black and read for the coverage.
// Before the mean a mask pixel is black or white, so what the smoothed mask
// holds at a pixel is a function of one number: how many of the nine
// samples of its window (an edge pixel counted again for each repeat) are
// white. The ten outcomes are measured once per call with those same
// toolkit operations on a mask of the picture's format, and every cube then
// reads its soft edge from the counts alone: no mask, region or pixel query
// per cube.
struct SoftEdge {
    bool inside[10];      // not black: part of the cube's soft region
    int32_t coverage[10];  // the blend's a
};

constexpr int32_t kProbeWidth = 30, kProbeHeight = 5;

// The probe: ten 3 x 3 blocks side by side between a black row above and
// below; block j has its first j pixels (in reading order) white, so the
// window of its centre, (3 j + 1, 2), holds j white samples.
template <class T>
int32_t measure_soft_edge(BitmapDescriptor* bitmap, TrackedDescriptor& mask, int32_t p, SoftEdge& soft) {
    SilencedProgress silenced;
    BitmapDescriptor* m = mask.get();
    if (const int32_t r = KrnCopyBitmapRect(m, bitmap, QX_BITMAP_STRUCT_SIZE, 0, 0, 1, 1); r != FX_SUCCESS) return r;
    if (const int32_t r = KrnResizeBitmap(m, kProbeWidth, kProbeHeight, KRN_RESIZE_NEAREST); r != FX_SUCCESS) return r;
    DisFreeRegion(m);
    if (const int32_t r = KrnFillBitmap(m, 0); r != FX_SUCCESS) return r;
    for (int32_t j = 1; j < 10; ++j) {
        const int32_t whole = j / 3, rest = j % 3;
        const RECT rows{3 * j, 1, 3 * j + 3, 1 + whole};
        const RECT part{3 * j, 1 + whole, 3 * j + rest, 2 + whole};
        if (whole > 0)
            if (const int32_t r = DisSetRegionRect(m, nullptr, &rows, DIS_REGION_OR); r != FX_SUCCESS) return r;
        if (rest > 0)
            if (const int32_t r = DisSetRegionRect(m, nullptr, &part, DIS_REGION_OR); r != FX_SUCCESS) return r;
    }
    if (const int32_t r = KrnFillBitmap(m, 0xFFFFFF); r != FX_SUCCESS) return r;
    DisFreeRegion(m);
    if (const int32_t r = UtlAverageFilter(m, 3); r != FX_SUCCESS && r < 0) return r;
    if (const int32_t r = DisSetRegionColor(m, 0, DIS_REGION_SET_NOT); r != FX_SUCCESS) return r;
    // Every pixel black leaves no region, which here means no soft pixel.
    const bool any = DisHasRegion(m) != 0;
    for (int32_t j = 0; j < 10; ++j) {
        soft.inside[j] = any && DisIsPixelInRegion(m, 2, 3 * j + 1) != 0;
        soft.coverage[j] = Blend<T>::coverage(KrnGetPixelColor(m, 2, 3 * j + 1), p);
    }
    mask.release_pixels();
    return FX_SUCCESS;
}

// A polygon edge as the region library rasterises it: scanline y (a row of
// pixel corners) is crossed at the smallest integer x at or right of the
// exact crossing; horizontal edges and each edge's lower end are left out.
struct Edge {
    int64_t yTop, yBottom, xTop, dx, dy;
    int64_t key(int64_t y) const {
        const uint64_t n = static_cast<uint64_t>(y - yTop) * static_cast<uint64_t>(dx < 0 ? -dx : dx);
        const uint64_t d = static_cast<uint64_t>(dy);
        if (dx >= 0) return xTop + static_cast<int64_t>(n / d + (n % d != 0 ? 1 : 0));
        return xTop - static_cast<int64_t>(n / d);
    }
};

// The pixels of the cube's polygon (alternate filling) row by row within the
// box, each row at most two runs [x0, x1) in box columns (four crossings).
// Returns whether the polygon holds any pixel.
bool rasterise(const POINT* corner, const RECT& box, int32_t* runs) {
    Edge edges[4];
    int32_t count = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const POINT a = corner[i], b = corner[(i + 1) % 4];
        if (a.y == b.y) continue;
        const POINT t = a.y < b.y ? a : b, u = a.y < b.y ? b : a;
        edges[count++] = {t.y, u.y, t.x, int64_t{u.x} - t.x, int64_t{u.y} - t.y};
    }
    const int32_t height = box.bottom - box.top, width = box.right - box.left;
    bool any = false;
    for (int32_t r = 0; r < height; ++r) {
        int32_t* run = runs + 4 * r;
        run[0] = run[1] = run[2] = run[3] = 0;
        const int64_t y = int64_t{box.top} + r;
        int64_t cross[4];
        int32_t n = 0;
        for (int32_t e = 0; e < count; ++e)
            if (edges[e].yTop <= y && y < edges[e].yBottom) cross[n++] = edges[e].key(y);
        for (int32_t i = 1; i < n; ++i)  // at most four: an insertion sort
            for (int32_t j = i; j > 0 && cross[j - 1] > cross[j]; --j) std::swap(cross[j - 1], cross[j]);
        // Odd numbers of crossings at or left of x are inside; a closed
        // polygon crosses every scanline an even number of times.
        int32_t out = 0;
        for (int32_t i = 0; i + 1 < n; i += 2) {
            const int64_t x0 = std::max<int64_t>(cross[i] - box.left, 0);
            const int64_t x1 = std::min<int64_t>(cross[i + 1] - box.left, width);
            if (x0 >= x1) continue;
            if (out == 2 && run[1] >= x0) {
                run[1] = static_cast<int32_t>(std::max<int64_t>(run[1], x1));  // touching runs are one
                continue;
            }
            run[out++] = static_cast<int32_t>(x0);
            run[out++] = static_cast<int32_t>(x1);
            any = true;
        }
    }
    return any;
}

// Per-call scratch of the painting: the polygon's runs of every box row and
// three rows of horizontal sums of white samples.
struct Scratch {
    int32_t* runs;  // 4 per row of the tallest box
    uint8_t* sums;  // 3 rows of the widest box
    int32_t stride;
};

// Row r of the box as the number of white samples in each pixel's three
// columns, edges repeated: white(x - 1) + white(x) + white(x + 1).
void horizontal_sums(const int32_t* run, int32_t width, uint8_t* out) {
    std::fill(out, out + width, uint8_t{0});
    for (int32_t s = 0; s < 4 && run[s] < run[s + 1]; s += 2)
        for (int32_t x = run[s]; x < run[s + 1]; ++x) {
            out[x] = static_cast<uint8_t>(out[x] + 1);
            out[x == 0 ? 0 : x - 1] = static_cast<uint8_t>(out[x == 0 ? 0 : x - 1] + 1);
            out[x + 1 == width ? x : x + 1] = static_cast<uint8_t>(out[x + 1 == width ? x : x + 1] + 1);
        }
}

// The cube's box: the corners' bounding box inflated by 2, cut to the
// picture. The smoothing reaches one pixel past the corners, so the mask is
// black beyond it and on the box's border, and a box edge on the picture's
// edge repeats the same samples a whole-picture mask would. A cube thus
// costs its own area, not the picture's.
RECT box_of(const Cube& c, int32_t width, int32_t height) {
    RECT box{c.corner[0].x, c.corner[0].y, c.corner[0].x + 1, c.corner[0].y + 1};
    for (const POINT& q : c.corner) {
        box.left = std::min(box.left, q.x);
        box.top = std::min(box.top, q.y);
        box.right = std::max(box.right, q.x + 1);
        box.bottom = std::max(box.bottom, q.y + 1);
    }
    return {std::max(box.left - 2, 0), std::max(box.top - 2, 0), std::min(box.right + 2, width),
            std::min(box.bottom + 2, height)};
}

// Blends one cube into the output rows under its soft region: the pixels of
// the box whose window count the soft edge marks inside, within the work
// area, each with the coverage of its count.
template <class T>
void paint(const Cube& c, const RECT& area, int32_t width, int32_t height, const Rows& rows, int32_t p,
           const Tables& tables, const SoftEdge& soft, const Scratch& scratch) {
    const RECT box = box_of(c, width, height);
    // A polygon that holds no pixel leaves the mask without a region, and a
    // fill would then whiten all of it: such a cube would repaint the whole
    // work area at full coverage. It covers nothing, so it paints nothing.
    if (!rasterise(c.corner, box, scratch.runs)) return;
    const T* centre =
        reinterpret_cast<const T*>(rows.source + int64_t{c.cy - area.top} * rows.bytes) + int64_t{c.cx} * p;
    int32_t colour[3];
    for (int32_t i = 0; i < 3; ++i) colour[i] = p == 1 ? centre[0] : centre[i];
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    uint8_t* ring[3] = {scratch.sums, scratch.sums + scratch.stride, scratch.sums + 2 * int64_t{scratch.stride}};
    int32_t held[3] = {-1, -1, -1};  // the box row each ring slot holds
    auto sums_of = [&](int32_t r) -> const uint8_t* {
        r = std::clamp(r, 0, bh - 1);
        uint8_t* slot = ring[r % 3];
        if (held[r % 3] != r) {
            horizontal_sums(scratch.runs + 4 * r, bw, slot);
            held[r % 3] = r;
        }
        return slot;
    };
    auto blend = [&](T* px, int32_t k, int32_t x, int32_t count) {
        const int32_t a = soft.coverage[count];
        const int32_t sh = shade<T>(c, k, x);
        for (int32_t s = 0; s < p; ++s) px[s] = Blend<T>::apply(tables, px[s], colour[s], sh, a);
    };
    // The box holds the soft region because a window of nine black samples
    // stays black in every format the toolkit has; should one not, the soft
    // region of the whole-picture mask would be the whole work area.
    const RECT span = soft.inside[0] ? area : box;
    const int32_t x0 = std::max(span.left, area.left), x1 = std::min(span.right, area.right);
    const int32_t y0 = std::max(span.top, area.top), y1 = std::min(span.bottom, area.bottom);
    for (int32_t k = y0; k < y1; ++k) {
        T* out = reinterpret_cast<T*>(rows.output + int64_t{k - area.top} * rows.bytes);
        const int32_t r = k - box.top;
        if (r < 0 || r >= bh) {
            for (int32_t x = x0; x < x1; ++x) blend(out + int64_t{x} * p, k, x, 0);
            continue;
        }
        const uint8_t* above = sums_of(r - 1);
        const uint8_t* here = sums_of(r);
        const uint8_t* below = sums_of(r + 1);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t i = x - box.left;
            const int32_t count = i >= 0 && i < bw ? above[i] + here[i] + below[i] : 0;
            if (soft.inside[count]) blend(out + int64_t{x} * p, k, x, count);
        }
    }
}

struct Params {
    uint32_t space, length;
    int32_t brightness, angle;
    COLORREF color;
    bool overColor, rectangles, fixedAngle;
};

// The painting with samples of type T, from the tables to the written rows.
template <class T>
int32_t paint_all(BitmapDescriptor* bitmap, const Params& prm, RowEngine& engine, TrackedDescriptor& mask,
                  const Scratch& scratch, void* t) {
    constexpr bool kWide = sizeof(T) == 2;
    const int32_t p = engine.channels();
    const int64_t bufferBytes = int64_t{engine.row_bytes()} + 4 * p;

    TrackedBlock<int32_t> multiply(kModule, __LINE__);
    if constexpr (!kWide) {
        if (!multiply.allocate(256 * 256)) return FX_ERR_NO_MEMORY;
        for (int32_t i = 0; i < 256; ++i) {
            int32_t sum = 0;
            for (int32_t j = 0; j < 256; ++j, sum += i) multiply[i * 256 + j] = sum / 255;
        }
        if (const int32_t r = UtlProgressStep(t, 1); r != FX_SUCCESS) return r;
    }
    if (const int32_t r = UtlProgressStep(t, 2); r != FX_SUCCESS) return r;

    // While the cubes are painted the bitmap keeps no region.
    RegionSetAside callerRegion(bitmap);
    bool hasRegion = false;
    RECT area{};
    SoftEdge soft{};
    {
        SilencedProgress silenced;
        if (const int32_t r = measure_soft_edge<T>(bitmap, mask, p, soft); r != FX_SUCCESS) return r;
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
    T background[3];
    {
        const int32_t bb = (prm.color >> 16) & 0xFF, gg = (prm.color >> 8) & 0xFF, rr = prm.color & 0xFF;
        int32_t slot[3] = {bb, gg, rr};
        if (p == 1) slot[0] = slot[1] = slot[2] = (5 * gg + 2 * rr + bb + 4) / 8;
        if constexpr (kWide) {
            for (int32_t& v : slot) v *= 257;
            if (p == 1 && (prm.color & KRN_COLOR_GRAY16))
                slot[0] = slot[1] = slot[2] = static_cast<int32_t>(prm.color & 0xFFFF);
        }
        for (int32_t i = 0; i < 3; ++i) background[i] = static_cast<T>(slot[i]);
    }
    constexpr int32_t levels = kWide ? 65536 : 256;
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
            T* row = reinterpret_cast<T*>(output.get() + int64_t{j} * bufferBytes);
            for (int32_t x = area.left; x < area.right; ++x)
                for (int32_t i = 0; i < p; ++i) row[int64_t{x} * p + i] = background[i];
        }
    }
    if (const int32_t r = UtlProgressStep(t, 10); r != FX_SUCCESS) return r;

    const Rows rows{source.get(), output.get(), bufferBytes, h};
    const Tables tables{multiply.get(), brightness.get()};
    callerRegion.changing();
    DisFreeRegion(bitmap);
    Progress painting{t, 10};
    for (int64_t k = 0; k < n; ++k) {
        paint<T>(cubes[k], area, bitmap->Width, bitmap->Height, rows, p, tables, soft, scratch);
        if (const int32_t s = painting.after(k, 87, n - 1); s != FX_SUCCESS) return s;
    }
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

int32_t driver(BitmapDescriptor* bitmap, const Params& prm) {
    TrackedDescriptor mask(kModule, __LINE__);
    if (!mask.allocate()) return FX_ERR_NO_MEMORY;
    // The scratch of the cubes' boxes, which never exceed the picture: four
    // run ends per row and three rows of sums.
    TrackedBlock<int32_t> runs(kModule, __LINE__);
    TrackedBlock<uint8_t> sums(kModule, __LINE__);
    if (!runs.allocate(4 * int64_t{bitmap->Height}) || !sums.allocate(3 * int64_t{bitmap->Width}))
        return FX_ERR_NO_MEMORY;
    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate_bytes(UTL_PROGRESS_TRACKER_SIZE)) {
        UtlEarlyExit();
        return FX_ERR_NO_MEMORY;
    }
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t p = engine.channels();
    if (p < 1 || p > 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three
    void* t = tracker.get();
    if (const int32_t r = UtlProgressInit(t); r != FX_SUCCESS) return r;
    const Scratch scratch{runs.get(), sums.get(), bitmap->Width};
    return by_sample_type(engine.sample_bits(), [&](auto sample) {
        return paint_all<decltype(sample)>(bitmap, prm, engine, mask, scratch, t);
    });
}

// A cube costs the pixels of its box, which the picture bounds, so the work
// is the number of cubes times their boxes: with a small step and long
// sides every cube covers the picture and the work grows with the square of
// the picture (a step of 1 and sides of 100000 on 640 x 480: 300 000 cubes
// of the whole picture, most of an hour). The bound, shared with the front
// ends that check it before the call, is qx_cubism_within_reach.
bool boxes_beyond_reach(const RECT& area, uint32_t space, uint32_t length) {
    return !qx_cubism_within_reach(int64_t{area.right} - area.left, int64_t{area.bottom} - area.top, space, length);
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

    if (boxes_beyond_reach(area, space, length)) return FX_ERR_INVALID_PARAMETER;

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
