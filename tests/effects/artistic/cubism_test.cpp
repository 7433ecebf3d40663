#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "artistic_test_support.h"

namespace {

using namespace qx::test;
using namespace qx::test::artistic;

class CubismTest : public LeakCheckedTest {};

struct CubeParams {
    uint32_t space, length;
    int32_t brightness, angle;
    COLORREF color;
    uint32_t flags;
};

struct Cube {
    POINT q[4];
    int32_t cx, cy;
    double f, ux, uy;
};

// The grid shuffled and every cube placed, drawing from the generator in the
// effect's order; the cubes in the order they are painted.
std::vector<Cube> place_cubes(int32_t w, int32_t h, const CubeParams& c) {
    const int64_t a = c.space, b = c.length;
    const int64_t cols = (w + a - 1) / a + 1, rows = (h + a - 1) / a + 1, n = cols * rows;
    std::vector<int64_t> grid(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) grid[k] = k;
    for (int64_t s = 0; s < 4 * n; ++s) {
        const int64_t i = KrnRand() % n;
        const int64_t j = KrnRand() % n;
        std::swap(grid[i], grid[j]);
    }
    std::vector<Cube> cubes(static_cast<size_t>(n));
    const double pi = 3.1415926535;
    auto cx = [&](double v) { return static_cast<int32_t>(std::min<double>(std::max<double>(v, 0), w - 1)); };
    auto cy = [&](double v) { return static_cast<int32_t>(std::min<double>(std::max<double>(v, 0), h - 1)); };
    for (int64_t k = 0; k < n; ++k) {
        Cube& q = cubes[k];
        const double e1 = (KrnRand() % 1000) / 999.0;
        const double th = (c.flags & CUBISM_FIXED_ANGLE) ? c.angle * pi / 18000.0 : e1 * 2 * pi;
        q.cx = cx(double(grid[k] % cols) * a + a * 0.25 - e1 * a * 0.5);
        const double e2 = (KrnRand() % 1000) / 999.0;
        q.cy = cy(double(grid[k] / cols) * a + a * 0.25 - e2 * a * 0.5);
        const double e3 = (KrnRand() % 1000) / 999.0;
        const int32_t wd = static_cast<int32_t>(e3 * b * 0.25 + b - b * 0.125);
        int32_t ht = wd;
        if (c.flags & CUBISM_RECTANGLES) ht = static_cast<int32_t>((KrnRand() % 1000) / 999.0 * b * 0.25 + b - b * 0.125);
        const double hw = wd / 2, hh = ht / 2, s = std::sin(th), co = std::cos(th);
        q.q[0] = {cx(q.cx - hw * co + hh * s), cy(q.cy - hw * s - hh * co)};
        q.q[1] = {cx(q.cx + hw * co + hh * s), cy(q.cy + hw * s - hh * co)};
        q.q[2] = {cx(q.cx + hw * co - hh * s), cy(q.cy + hw * s + hh * co)};
        q.q[3] = {cx(q.cx - hw * co - hh * s), cy(q.cy - hw * s + hh * co)};
        const double dx = q.q[1].x - q.q[0].x, dy = q.q[1].y - q.q[0].y, len = std::hypot(dx, dy);
        q.f = len == 0 ? 0 : 1 / len;
        q.ux = dx * q.f;
        q.uy = dy * q.f;
    }
    return cubes;
}

// How one sample is painted: the background of --color, the cube's shade
// across it and the blend of the shaded colour by the soft mask.
struct Painter {
    int32_t channels;
    bool wide;
    const CubeParams& c;
    int64_t full = wide ? 65535 : 255;
    int64_t offset = (full * c.brightness + 500) / 1000;

    std::array<int64_t, 3> background() const {
        const int64_t bb = (c.color >> 16) & 0xFF, gg = (c.color >> 8) & 0xFF, rr = c.color & 0xFF;
        std::array<int64_t, 3> bg = {bb, gg, rr};
        if (channels == 1) bg[0] = bg[1] = bg[2] = (5 * gg + 2 * rr + bb + 4) / 8;
        if (wide) {
            for (auto& v : bg) v *= 257;
            if (channels == 1 && (c.color & KRN_COLOR_GRAY16)) bg[0] = bg[1] = bg[2] = c.color & 0xFFFF;
        }
        return bg;
    }
    int64_t lut(int64_t j) const {
        const int64_t v = std::clamp<int64_t>(offset + j, 0, full);
        return v > 255 ? v + 1 : v;
    }
    int64_t shade(const Cube& q, int32_t x, int32_t y) const {
        if (q.f == 0) return full;
        const double t = q.f * ((y - q.q[0].y) * q.uy + (x - q.q[0].x) * q.ux);
        return t < 0.2 ? (wide ? 13107 : 51) : t > 1 ? full : static_cast<int64_t>(t * full);
    }
    // Sample v under the cube of this colour, shade and mask pixel m.
    int64_t paint(int64_t v, int64_t colour, int64_t sh, COLORREF m) const {
        auto mul = [](int64_t i, int64_t j) { return i * j / 255; };
        if (!wide) {
            const int64_t cov = (m >> 16) & 0xFF;
            const int64_t t1 = std::min<int64_t>(255, mul(colour, sh) + mul(v, 255 - sh));
            return std::min<int64_t>(255, mul(lut(t1), cov) + mul(v, 255 - cov));
        }
        const int64_t cov = channels == 1 ? (m & 0xFFFF) : 257 * ((m >> 16) & 0xFF);
        const int64_t t1 = std::min<int64_t>(65535, (colour * sh + v * (65535 - sh)) / 65535);
        return std::min<int64_t>(65535, (v * (65535 - cov) + lut(t1) * cov) / 65535);
    }
};

// The cube's polygon drawn white on the black mask and smoothed; false when
// the polygon holds no pixel, which covers nothing.
bool draw_soft_mask(Bitmap& mask, const Cube& q) {
    EXPECT_EQ(DisSetRegionPolygon(mask.get(), nullptr, q.q, 4, 0, 1), 1);
    if (!DisHasRegion(mask.get())) return false;
    EXPECT_EQ(KrnFillBitmap(mask.get(), 0xFFFFFF), 1);
    DisFreeRegion(mask.get());
    EXPECT_EQ(UtlAverageFilter(mask.get(), 3), 1);
    return true;
}

// The effect written out plainly for a bitmap without a region in
// orientation 1: the same draws in the same order, and for every cube the
// whole mask drawn, smoothed and scanned with the toolkit's own operations.
Samples reference_cubism(const Bitmap& in, const CubeParams& c) {
    const Samples src = read_samples(in);
    Samples out = src;
    const int32_t w = src.width, h = src.height, p = src.channels;
    const Painter paint{p, src.bits == 16, c};
    const std::vector<Cube> cubes = place_cubes(w, h, c);
    const std::array<int64_t, 3> bg = paint.background();
    if (c.flags & CUBISM_OVER_COLOR)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t i = 0; i < p; ++i) out.at(x, y, i) = bg[i];

    Bitmap mask = in.clone();
    EXPECT_EQ(KrnFillBitmap(mask.get(), 0), 1);
    for (const Cube& q : cubes) {
        if (!draw_soft_mask(mask, q)) continue;
        int64_t colour[3];
        for (int32_t i = 0; i < 3; ++i) colour[i] = src.at(q.cx, q.cy, p == 1 ? 0 : i);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const COLORREF m = KrnGetPixelColor(mask.get(), y, x);
                if (m == 0) continue;  // black: outside the cube's soft region
                const int64_t sh = paint.shade(q, x, y);
                for (int32_t i = 0; i < p; ++i) {
                    int64_t& v = out.at(x, y, i);
                    v = paint.paint(v, colour[i], sh, m);
                }
            }
        EXPECT_EQ(KrnFillBitmap(mask.get(), 0), 1);
    }
    return out;
}

// The generator's value after `skip` draws from seed 1.
int32_t draw_after(int64_t skip) {
    KrnSeedRand(1);
    for (int64_t i = 0; i < skip; ++i) KrnRand();
    return KrnRand();
}

TEST_F(CubismTest, MatchesThePlainReference) {
    struct Case {
        int32_t bits, w, h;
        CubeParams c;
    };
    const Case cases[] = {
        {8, 23, 17, {4, 6, 0, 0, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_FIXED_ANGLE}},
        {8, 20, 15, {5, 9, 1000, 0, 0x204080, CUBISM_OVER_COLOR | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE}},
        {24, 21, 16, {3, 5, -1000, 4500, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE}},
        {24, 18, 22, {6, 8, 333, -12000, 0x10E0F0, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE}},
        {16, 19, 14, {4, 7, -250, 3000, KRN_COLOR_GRAY16 | 0x9876, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE}},
        {48, 17, 15, {4, 6, 500, 0, 0x336699, CUBISM_OVER_IMAGE | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE}},
        {8, 12, 10, {2, 1, 0, 0, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE}},  // tiny cubes: P1 = P0
        // Sides 2 and 3 mix cubes that hold no pixel with cubes that do.
        {24, 30, 20, {2, 2, 100, 0, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE}},
        {16, 25, 19, {2, 3, -100, 0, 0x445566, CUBISM_OVER_COLOR | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE}},
        // Many cubes, larger than their step, reaching every edge of the picture.
        {24, 61, 47, {5, 14, 200, 0, 0, CUBISM_OVER_IMAGE | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE}},
        {8, 52, 40, {7, 20, -300, 9000, 0x808080, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE}},
        {48, 41, 33, {6, 12, 0, 0, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.bits << " bits " << t.w << "x" << t.h << " space " << t.c.space);
        Bitmap b = random_bitmap(t.w, t.h, t.bits, static_cast<uint32_t>(t.w * t.bits));
        KrnSeedRand(1);
        const Samples expected = reference_cubism(b, t.c);
        KrnSeedRand(1);
        ASSERT_EQ(Qx_CubismBitmap(b.get(), t.c.space, t.c.length, t.c.brightness, t.c.angle, t.c.color, t.c.flags),
                  FX_SUCCESS);
        EXPECT_EQ(read_samples(b), expected);
    }
}

// Rows as the row engine gives them (8- or 16-bit samples, one or three
// channels), for pictures of any stored format.
struct EngineRows {
    int32_t bits = 0, channels = 0;
    std::vector<std::vector<uint8_t>> rows;
    int64_t get(int32_t x, int32_t y, int32_t i) const {
        const uint8_t* r = rows[static_cast<size_t>(y)].data();
        const size_t at = static_cast<size_t>(x) * channels + i;
        return bits == 16 ? int64_t{r[2 * at]} | (int64_t{r[2 * at + 1]} << 8) : int64_t{r[at]};
    }
    void set(int32_t x, int32_t y, int32_t i, int64_t v) {
        uint8_t* r = rows[static_cast<size_t>(y)].data();
        const size_t at = static_cast<size_t>(x) * channels + i;
        if (bits == 16) {
            r[2 * at] = static_cast<uint8_t>(v & 0xFF);
            r[2 * at + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            r[at] = static_cast<uint8_t>(v);
        }
    }
};

EngineRows engine_rows(Bitmap& b) {
    EngineRows out;
    HROWENGINE e = nullptr;
    EXPECT_EQ(UtlRowOpen(b.get(), &e, 2), FX_SUCCESS);
    out.bits = UtlRowSampleBits(e);
    out.channels = UtlRowChannels(e);
    for (int32_t y = 0; y < b->Height; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(UtlRowBytes(e)) + 8 * out.channels);
        EXPECT_EQ(UtlRowRead(e, row.data(), y, 0, 0), FX_SUCCESS);
        out.rows.push_back(std::move(row));
    }
    UtlRowFree(e);
    return out;
}

void write_engine_rows(Bitmap& b, const EngineRows& rows) {
    HROWENGINE e = nullptr;
    EXPECT_EQ(UtlRowOpen(b.get(), &e, 2), FX_SUCCESS);
    for (int32_t y = 0; y < b->Height; ++y) EXPECT_EQ(UtlRowWrite(e, rows.rows[y].data(), y, 0, 0), FX_SUCCESS);
    UtlRowFree(e);
}

// The effect written out plainly for any stored format (no region,
// orientation 1): every cube drawn on a mask of the whole picture, smoothed,
// turned into the region of its pixels that are not black and read pixel by
// pixel, all with the toolkit's own operations, as the steps of the effect
// name them.
Bitmap reference_any_format(Bitmap& in, const CubeParams& c) {
    EngineRows src = engine_rows(in);
    EngineRows out = src;
    const int32_t w = in->Width, h = in->Height, p = src.channels;
    const Painter paint{p, src.bits == 16, c};
    const std::vector<Cube> cubes = place_cubes(w, h, c);
    if (c.flags & CUBISM_OVER_COLOR) {
        const std::array<int64_t, 3> bg = paint.background();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t i = 0; i < p; ++i) out.set(x, y, i, bg[i]);
    }
    Bitmap mask = in.clone();
    EXPECT_EQ(KrnFillBitmap(mask.get(), 0), 1);
    for (const Cube& q : cubes) {
        if (!draw_soft_mask(mask, q)) continue;
        EXPECT_EQ(DisSetRegionColor(mask.get(), 0, DIS_REGION_SET_NOT), 1);
        const bool any = DisHasRegion(mask.get()) != 0;
        int64_t colour[3];
        for (int32_t i = 0; i < 3; ++i) colour[i] = src.get(q.cx, q.cy, p == 1 ? 0 : i);
        for (int32_t y = 0; y < h && any; ++y)
            for (int32_t x = 0; x < w; ++x) {
                if (!DisIsPixelInRegion(mask.get(), y, x)) continue;
                const COLORREF m = KrnGetPixelColor(mask.get(), y, x);
                const int64_t sh = paint.shade(q, x, y);
                for (int32_t i = 0; i < p; ++i) out.set(x, y, i, paint.paint(out.get(x, y, i), colour[i], sh, m));
            }
        DisFreeRegion(mask.get());
        EXPECT_EQ(KrnFillBitmap(mask.get(), 0), 1);
    }
    Bitmap result = in.clone();
    write_engine_rows(result, out);
    return result;
}

TEST_F(CubismTest, MatchesTheWholeMaskReferenceInEveryStoredFormat) {
    // The soft edge of every cube is read from the count of white samples
    // around each pixel, with the outcome of each count measured once on the
    // picture's format: palettes (with and without a pure black, of grays
    // and of colours), 12- and 16-bit gray, 5-5-5, both colour orders, the
    // unused byte of 32 bits and the alpha word of 64 bits.
    std::vector<COLORREF> colours(256), grays(256);
    std::mt19937 gen(5);
    for (COLORREF& v : colours) v = gen() & 0xFFFFFF;
    for (int32_t i = 0; i < 256; ++i) grays[i] = static_cast<COLORREF>(0x010101 * (255 - i));  // descending
    const COLORREF twoTone[2] = {0x3050A0, 0xE0C080}, blackWhite[2] = {0, 0xFFFFFF};
    struct Case {
        int32_t bits, order;
        const COLORREF* palette;
        CubeParams c;
    };
    const uint32_t over = CUBISM_OVER_IMAGE | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE;
    const uint32_t colour = CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE;
    const Case cases[] = {
        {1, COLOR_ORDER_BGR, blackWhite, {3, 6, 0, 0, 0, over}},
        {1, COLOR_ORDER_BGR, twoTone, {3, 7, 200, 0, 0, over}},
        {4, COLOR_ORDER_BGR, colours.data(), {4, 8, -200, 3000, 0x808080, colour}},
        {8, COLOR_ORDER_BGR, colours.data(), {3, 6, 100, 0, 0, over}},
        {8, COLOR_ORDER_BGR, grays.data(), {4, 9, 0, 1500, 0x102030, colour}},
        {8, COLOR_ORDER_GRAY, nullptr, {3, 5, 300, 0, 0, over}},
        {12, COLOR_ORDER_GRAY, nullptr, {3, 6, -100, 0, 0, over}},
        {16, COLOR_ORDER_GRAY, nullptr, {4, 7, 50, 0, KRN_COLOR_GRAY16 | 0x1234, colour}},
        {16, COLOR_ORDER_BGR, nullptr, {3, 6, 0, 0, 0, over}},
        {24, COLOR_ORDER_RGB, nullptr, {3, 6, 400, 0, 0, over}},
        {24, COLOR_ORDER_BGR, nullptr, {2, 5, 0, 4500, 0x336699, colour}},
        {32, COLOR_ORDER_BGR, nullptr, {3, 6, -400, 0, 0, over}},
        {48, COLOR_ORDER_RGB, nullptr, {4, 8, 0, 0, 0x445566, colour}},
        {64, COLOR_ORDER_BGR, nullptr, {3, 6, 250, 0, 0, over}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.bits << " bits, order " << t.order << (t.palette ? ", palette" : ""));
        Bitmap b(23, 17, t.bits, t.order, 1, t.palette);
        b.randomize(static_cast<uint32_t>(t.bits * 7 + t.order));
        KrnSeedRand(1);
        Bitmap expected = reference_any_format(b, t.c);
        KrnSeedRand(1);
        ASSERT_EQ(Qx_CubismBitmap(b.get(), t.c.space, t.c.length, t.c.brightness, t.c.angle, t.c.color, t.c.flags),
                  FX_SUCCESS);
        EXPECT_EQ(b.pixels(), expected.pixels());
    }
}

TEST_F(CubismTest, CubesThatHoldNoPixelPaintNothing) {
    // Side 1: every cube is a point, whose polygon holds no pixel. Such a
    // cube once whitened its whole mask and repainted the work area.
    Bitmap b = random_bitmap(12, 10, 24, 8);
    const auto before = b.pixels();
    KrnSeedRand(3);
    ASSERT_EQ(Qx_CubismBitmap(b.get(), 2, 1, 0, 0, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE),
              FX_SUCCESS);
    EXPECT_EQ(b.pixels(), before);
    Bitmap c = random_bitmap(12, 10, 8, 8);
    ASSERT_EQ(Qx_CubismBitmap(c.get(), 3, 1, 0, 0, 0x00404040, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE),
              FX_SUCCESS);
    for (int64_t v : read_samples(c).v) ASSERT_EQ(v, 0x40) << "only the background";
}

TEST_F(CubismTest, DrawsEightPerCubeForTheShuffleAndThreeOrFourPerCube) {
    // 100 x 80 with space 10: (100 + 9) / 10 + 1 = 11 columns, (80 + 9) / 10 + 1 = 9 rows, 99 cubes.
    for (uint32_t shape : {CUBISM_SQUARES, CUBISM_RECTANGLES}) {
        Bitmap b = random_bitmap(100, 80, 8, 4);
        const int64_t draws = 8 * 99 + (shape == CUBISM_SQUARES ? 3 : 4) * 99;
        const int32_t expected = draw_after(draws);
        KrnSeedRand(1);
        ASSERT_EQ(Qx_CubismBitmap(b.get(), 10, 12, 0, 0, 0, CUBISM_OVER_IMAGE | shape | CUBISM_RANDOM_ANGLE),
                  FX_SUCCESS);
        EXPECT_EQ(KrnRand(), expected) << shape;
    }
}

TEST_F(CubismTest, ProgressClimbsOneByOne) {
    Bitmap b = random_bitmap(100, 80, 24, 5);
    ProgressRecorder recorder;
    recorder.install();
    KrnSeedRand(1);
    ASSERT_EQ(Qx_CubismBitmap(b.get(), 10, 12, 0, 0, 0, CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE),
              FX_SUCCESS);
    ProgressRecorder::remove();
    std::vector<int32_t> expected = {1, 2, 3, 4, 5, 6, 7};
    for (int32_t v = 10; v <= 100; ++v) expected.push_back(v);
    EXPECT_EQ(recorder.percents, expected);
}

TEST_F(CubismTest, StopsLeaveEverythingAsItWas) {
    // A stop before the write-back leaves the bitmap as it was; later stops
    // leave the rows written so far. Region and stored order come back either way.
    const uint32_t flags = CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE;
    auto make = [] {
        Bitmap b = random_bitmap(40, 30, 8, 6);
        EXPECT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 4, 0), FX_SUCCESS);
        const RECT r{2, 3, 37, 28};
        EXPECT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
        return b;
    };
    int32_t total = 0;
    {
        Bitmap b = make();
        ProgressRecorder recorder;
        recorder.install();
        ASSERT_EQ(Qx_CubismBitmap(b.get(), 5, 8, 0, 0, 0, flags), FX_SUCCESS);
        ProgressRecorder::remove();
        total = static_cast<int32_t>(recorder.percents.size());
        // 30 rows: the write-back reports three steps (rows 10, 20 and 29).
        ASSERT_GT(total, 11);
        // The write-back counts from 97 whatever the painting reached.
        EXPECT_EQ(std::vector<int32_t>(recorder.percents.end() - 3, recorder.percents.end()),
                  (std::vector<int32_t>{98, 99, 100}));
    }
    for (int32_t stopAt : {1, 2, 8, 9, total / 2, total - 3, total - 2, total}) {
        Bitmap b = make();
        HRGN before = nullptr, after = nullptr;
        EXPECT_EQ(DisGetRegionHandle(b.get(), nullptr, &before), FX_SUCCESS);
        const auto pixels = b.pixels();
        ProgressRecorder recorder;
        recorder.stop_at = stopAt;
        recorder.stop_value = 0;
        recorder.install();
        EXPECT_EQ(Qx_CubismBitmap(b.get(), 5, 8, 0, 0, 0, flags), 0) << "stop at " << stopAt;
        ProgressRecorder::remove();
        EXPECT_EQ(static_cast<int32_t>(recorder.percents.size()), stopAt);
        if (stopAt <= total - 3) {
            EXPECT_EQ(b.pixels(), pixels) << "stop at " << stopAt;
        } else {
            EXPECT_NE(b.pixels(), pixels) << "stop at " << stopAt;
        }
        EXPECT_EQ(b->Orientation, 4);
        EXPECT_EQ(DisGetRegionHandle(b.get(), nullptr, &after), FX_SUCCESS);
        EXPECT_TRUE(EqualRgn(before, after)) << "stop at " << stopAt;
        for (HRGN h : {before, after}) {
            KrnReleaseResource(3, h, __LINE__, "test");
            KrnDeleteObject(h, __LINE__, "test");
        }
    }
}

TEST_F(CubismTest, RegionConfinesTheChange) {
    Bitmap b = random_bitmap(40, 30, 24, 7);
    const Samples in = read_samples(b);
    const RECT r{5, 4, 30, 25};
    ASSERT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
    KrnSeedRand(1);
    ASSERT_EQ(Qx_CubismBitmap(b.get(), 4, 6, 0, 0, 0xFF0000, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE),
              FX_SUCCESS);
    const Samples out = read_samples(b);
    int64_t changed = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                if (!DisIsPixelInRegion(b.get(), y, x)) {
                    EXPECT_EQ(out.at(x, y, c), in.at(x, y, c)) << x << "," << y;
                } else {
                    changed += out.at(x, y, c) != in.at(x, y, c);
                }
            }
    EXPECT_GT(changed, 0);
    RECT bounds{};
    ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &bounds), FX_SUCCESS);
    EXPECT_EQ(bounds.left, 5);
    EXPECT_EQ(bounds.right, 30);
}

TEST_F(CubismTest, StoredOrderGivesTheSamePicture) {
    Bitmap top = random_bitmap(24, 18, 24, 8);
    Bitmap expected = top.clone();
    const uint32_t flags = CUBISM_OVER_IMAGE | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE;
    KrnSeedRand(1);
    ASSERT_EQ(Qx_CubismBitmap(expected.get(), 4, 6, 100, 0, 0, flags), FX_SUCCESS);
    Bitmap stored = top.clone();
    ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 4, 0), FX_SUCCESS);
    KrnSeedRand(1);
    ASSERT_EQ(Qx_CubismBitmap(stored.get(), 4, 6, 100, 0, 0, flags), FX_SUCCESS);
    EXPECT_EQ(stored->Orientation, 4);
    ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
    EXPECT_EQ(stored.pixels(), expected.pixels());
}

TEST_F(CubismTest, LengthZero) {
    // Over the image: nothing, even with invalid shape and angle fields. Over a colour: a plain fill.
    Bitmap b = random_bitmap(9, 7, 24, 9);
    const auto before = b.pixels();
    const int64_t allocations = KrnAllocationCount();
    const int32_t first = draw_after(0);
    KrnSeedRand(1);
    EXPECT_EQ(Qx_CubismBitmap(b.get(), 3, 0, 0, 99999, 0, CUBISM_OVER_IMAGE | 0x0C00), FX_SUCCESS);
    EXPECT_EQ(KrnRand(), first) << "no draw";
    EXPECT_EQ(KrnAllocationCount(), allocations);
    EXPECT_EQ(b.pixels(), before);
    Bitmap filled = b.clone();
    ASSERT_EQ(KrnFillBitmap(filled.get(), 0x123456), FX_SUCCESS);
    EXPECT_EQ(Qx_CubismBitmap(b.get(), 3, 0, 0, 0, 0x123456, CUBISM_OVER_COLOR | 0x00C0), FX_SUCCESS);
    EXPECT_EQ(b.pixels(), filled.pixels());
}

TEST_F(CubismTest, EntryChecksInOrder) {
    Bitmap b = random_bitmap(10, 8, 24, 1);
    const uint32_t ok = CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_FIXED_ANGLE;
    auto defects = standard_defects();
    defects.push_back({"unallocated", [](BitmapDescriptor& d) { d.Flags &= ~BITMAP_ALLOCATED; }, FX_ERR_NO_BITMAP});
    defects.push_back({"signed before unallocated",
                       [](BitmapDescriptor& d) { d.Flags = (d.Flags & ~BITMAP_ALLOCATED) | BITMAP_SIGNED; },
                       FX_ERR_SIGNED_NOT_SUPPORTED});
    defects.push_back({"space 0", [](BitmapDescriptor&) {}, FX_ERR_INVALID_PARAMETER});
    expect_entry_checks(b, [&](BitmapDescriptor* d) { return Qx_CubismBitmap(d, 0, 5, 0, 0, 0, ok); },
                        FX_ERR_NULL_ARGUMENT, defects);

    struct Case {
        uint32_t space, length;
        int32_t brightness, angle;
        uint32_t flags;
        int32_t expected;
    };
    const Case cases[] = {
        {3, 5, 1001, 0, ok, FX_ERR_INVALID_PARAMETER},
        {3, 5, -1001, 0, ok, FX_ERR_INVALID_PARAMETER},
        {3, 0, 1001, 0, ok, FX_ERR_INVALID_PARAMETER},  // brightness before length 0
        {3, 5, 0, 0, 0x1111, FX_ERR_INVALID_PARAMETER},  // 0x1000 spoils every field
        {3, 5, 0, 0, 0x0213, FX_ERR_INVALID_PARAMETER},  // background 3
        {3, 0, 0, 0, 0x0000, FX_ERR_INVALID_PARAMETER},  // background before length 0
        {3, 5, 0, 0, 0x0231, FX_ERR_INVALID_PARAMETER},  // shape 0x30
        {3, 5, 0, 0, 0x0011, FX_ERR_INVALID_PARAMETER},  // no angle field
        {3, 5, 0, 0, 0x0311, FX_ERR_INVALID_PARAMETER},
        {3, 5, 0, 36001, ok, FX_ERR_INVALID_PARAMETER},
        {3, 5, 0, -36001, ok, FX_ERR_INVALID_PARAMETER},
        {8, 5, 0, 0, ok, FX_ERR_INVALID_PARAMETER},  // space = height
        {10, 5, 0, 0, ok, FX_ERR_INVALID_PARAMETER},
        {0x80000000u, 5, 0, 0, ok, FX_ERR_INVALID_PARAMETER},
        {0xFFFFFFFFu, 5, 0, 0, ok, FX_ERR_INVALID_PARAMETER},
    };
    const auto before = b.pixels();
    for (const Case& c : cases)
        EXPECT_EQ(Qx_CubismBitmap(b.get(), c.space, c.length, c.brightness, c.angle, 0, c.flags), c.expected)
            << c.space << " " << c.length << " " << c.brightness << " " << c.angle << " " << std::hex << c.flags;
    EXPECT_EQ(b.pixels(), before);
    // Accepted: the limits, one step below the height, any angle with random angles.
    for (const Case& c : {Case{7, 5, 1000, 36000, ok, 1}, Case{7, 5, -1000, -36000, ok, 1},
                          Case{1, 3, 0, 99999, CUBISM_OVER_IMAGE | CUBISM_RECTANGLES | CUBISM_RANDOM_ANGLE, 1}})
        EXPECT_EQ(Qx_CubismBitmap(b.get(), c.space, c.length, c.brightness, c.angle, 0, c.flags), c.expected);
}

TEST_F(CubismTest, RefusesCubesWhoseBoxesWouldCoverThePictureThousandsOfTimes) {
    // A step of 1 with sides far longer than the picture puts a cube of the
    // whole picture on every pixel: the work would grow with the square of
    // the picture. Refused before any draw or allocation, the bitmap as it was.
    const uint32_t flags = CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE;
    Bitmap b = random_bitmap(200, 160, 24, 13);
    const auto before = b.pixels();
    const int64_t allocations = KrnAllocationCount();
    const int32_t first = draw_after(0);
    KrnSeedRand(1);
    EXPECT_EQ(Qx_CubismBitmap(b.get(), 1, 100000, 0, 0, 0, flags), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_CubismBitmap(b.get(), 2, 300, 0, 0, 0, flags), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnRand(), first) << "no draw";
    EXPECT_EQ(KrnAllocationCount(), allocations);
    EXPECT_EQ(b.pixels(), before);
    // Accepted: short sides on a step of 1 (boxes of 9 x 9), long sides on
    // a wide step, and anything on a picture small enough to be painted
    // whole by every cube.
    struct Case {
        int32_t w, h;
        uint32_t space, length;
    };
    for (const Case& c : {Case{100, 80, 1, 3}, Case{100, 80, 20, 400}, Case{60, 50, 1, 100000}}) {
        Bitmap ok = random_bitmap(c.w, c.h, 8, 14);
        EXPECT_EQ(Qx_CubismBitmap(ok.get(), c.space, c.length, 0, 0, 0, flags), FX_SUCCESS)
            << c.w << "x" << c.h << " space " << c.space << " length " << c.length;
    }
}

TEST_F(CubismTest, RowsOfManyRunsFitTheSegmentBuffer) {
    // Three columns, a region of columns 0 and 2: two runs, four integers, on
    // rows of three pixels.
    Bitmap b = random_bitmap(3, 3, 8, 12);
    const RECT left{0, 0, 1, 3}, right{2, 0, 3, 3};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &left, DIS_REGION_SET), FX_SUCCESS);
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &right, DIS_REGION_OR), FX_SUCCESS);
    const Samples in = read_samples(b);
    KrnSeedRand(1);
    ASSERT_EQ(Qx_CubismBitmap(b.get(), 1, 3, 0, 0, 0x00FFFFFF, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_FIXED_ANGLE),
              FX_SUCCESS);
    const Samples out = read_samples(b);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(out.at(1, y, 0), in.at(1, y, 0));
}

TEST_F(CubismTest, AllocationFailuresReleaseEverything) {
    Bitmap b;
    auto reset = [&] {
        b = random_bitmap(14, 11, 24, 10);
        const RECT r{1, 1, 13, 10};
        ASSERT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
        KrnSeedRand(1);
    };
    sweep_allocation_failures(
        [&] { return Qx_CubismBitmap(b.get(), 4, 6, 0, 0, 0, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE); },
        FX_ERR_NO_MEMORY, reset);
    EXPECT_TRUE(DisHasRegion(b.get()));
}

}  // namespace
