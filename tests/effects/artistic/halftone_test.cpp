// Colour halftone: a reference written from the description of the screen
// (levels, dot radii, masks, the rotated grid, stamping), checked first
// against hand-computed radii and mask values, then compared with the
// effect pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "../edges/edges_test_support.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::ProgressRecorder;
using namespace qx::test::edges;

// Gives the dot radius for a darkness level, from 0 at level 0 up to a at the top level. Up to the
// middle the radius is e * sqrt(level), so the dot's area grows evenly; above it the shortfall
// from a shrinks with sqrt(255 - level). The factor f is solved so that both branches meet at
// level 128. For a = 5, e is 0.25 and f about 0.385: level 64 gives 0.25 * 8 = 2, and level 148
// gives (10 - 0.385 * sqrt(107)) / 2, just over 3.
int radius_ref(int level, bool wide, int a) {
    const double e = a / 20.0;
    const double f = (2.0 * a - std::sqrt(128.0) * 2.0 * e) / std::sqrt(127.0);
    // The cast truncates rather than rounds: for a = 5, level 147 comes to about 2.997 and still
    // yields 2.
    if (!wide) return static_cast<int>(level <= 128 ? e * std::sqrt(level) : (2.0 * a - f * std::sqrt(255.0 - level)) * 0.5);
    // Dividing by 257 puts a 16-bit level on the 8-bit scale, since 65535 / 257 is exactly 255, so
    // one curve serves both depths.
    return static_cast<int>(level <= 32768 ? std::sqrt(level / 257.0) * e
                                           : (2.0 * a - std::sqrt(255.0 - level / 257.0) * f) * 0.5);
}

// mask[(y + r)(2r + 1) + x + r]
std::vector<int> mask_ref(int r, int full) {
    // r must be at least 1, because the rim loop below starts at k = 1 and takes the root of r * r
    // - k * k; halftone_ref drops zero radii before it asks for a mask.
    const int side = 2 * r + 1;
    std::vector<int> m(static_cast<size_t>(side * side), 0);
    auto at = [&](int x, int y) -> int& { return m[static_cast<size_t>((y + r) * side + x + r)]; };
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x)
            if (x * x + y * y <= r * r) at(x, y) = full;
    // Softens the rim. At row k the circle ends at xk, and the cell just past that point takes the
    // fraction of xk as its coverage. For r = 4 and full = 255, k = 1 gives xk = 3.873 and
    // coverage 222 at (4, 1); k = 2 gives 3.464 and 118 at (4, 2). The loop can end once xk is no
    // longer above k, because the eight mirrored cells have then gone round the whole circle.
    for (int k = 1;; ++k) {
        const double xk = std::sqrt(static_cast<double>(r * r - k * k));
        const bool more = xk > k;
        if (!more && xk == k) {
            at(k, k) = at(-k, k) = at(k, -k) = at(-k, -k) = full;
            break;
        }
        const int w = static_cast<int>(xk);
        const int g = static_cast<int>((xk - w) * full);
        // For k >= 1 the root is below r, so w + 1 is at most r and these cells stay inside the
        // mask.
        const int cells[8][2] = {{w + 1, k}, {-(w + 1), k}, {w + 1, -k}, {-(w + 1), -k},
                                 {k, w + 1}, {-k, w + 1},   {k, -(w + 1)}, {-k, -(w + 1)}};
        // Where w + 1 equals k the eight entries name only four cells, each twice, so coverage is
        // added and capped. For r = 4, k = 3 gives xk = 2.646 and g = 164; cell (3, 3) collects
        // 328 and is held at 255.
        for (const auto& c : cells) at(c[0], c[1]) = std::min(at(c[0], c[1]) + g, full);
        if (!more) break;
    }
    return m;
}

// The whole effect on a grid of samples; `area` is the work rectangle.
Grid halftone_ref(const Grid& src, RECT area, int a, int full, const int angles[4]) {
    const int p = src.channels;
    Grid out = src;
    const int W = area.right - area.left, H = area.bottom - area.top;
    // Whitening covers the full width of the picture, while the dots are later clipped to the
    // area's columns, so pixels beside the area in these rows end as full.
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = 0; x < src.width; ++x)
            for (int c = 0; c < p; ++c) out.at(x, y, c) = full;
    // A mask depends only on r and full, so one per radius is shared by all grid points and
    // passes.
    std::map<int, std::vector<int>> masks;
    // J is the truncated diagonal of the area and P = a * J / D the distance between dot centres.
    // N points take the grid from -(a + J) to about a + J on both axes, on either side of the
    // origin it is turned about. For 23 x 17 and a = 5: J = 28, P = 28 / 4.6 = 6.09 and N =
    // ceil(66 / 6.09 + 1) = 12.
    const double J = std::trunc(std::sqrt(double(W) * W + double(H) * H));
    const double D = std::max(W, H);
    const double P = J / (D / a);
    const int N = static_cast<int>(std::ceil((a + J) * 2 / P + 1));
    auto one_pass = [&](int angle, int s) {
        // Angles are in hundredths of a degree, 18000 being half a turn.
        const double th = angle * 3.1415926535 / 18000;
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                // Coordinates are truncated here and again after the rotation. Dropping or merging
                // either step would move some centres by a pixel and break the exact comparison.
                const double gx = std::trunc(P * i) - (a + J), gy = std::trunc(P * j) - (a + J);
                const long long t = static_cast<long long>(std::cos(th) * gx - std::sin(th) * gy);
                const long long u = static_cast<long long>(std::cos(th) * gy + std::sin(th) * gx);
                // t and u count from a point a pixels left of and above the area, so the range 0
                // to W + 2a also keeps centres lying up to a outside, whose dots can still reach
                // in. Truncation goes toward zero, so a t of -0.6 passes as 0.
                if (t < 0 || t > W + 2 * a || u < 0 || u > H + 2 * a) continue;
                const int cy = static_cast<int>(u) - a, cx = static_cast<int>(t) + area.left - a;
                // The level is the distance of the sample from white. A centre outside the area
                // reads the nearest pixel of the area, never the picture beyond it.
                const int level =
                    full - src.at(std::clamp(cx, area.left, area.right - 1), area.top + std::clamp(cy, 0, H - 1), s);
                const int r = radius_ref(level, full == 65535, a);
                if (r == 0) continue;
                if (!masks.count(r)) masks[r] = mask_ref(r, full);
                const auto& m = masks[r];
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int g = m[static_cast<size_t>((dy + r) * (2 * r + 1) + dx + r)];
                        const int row = cy + dy, col = cx + dx;
                        if (g == 0 || row < 0 || row >= H || col < area.left || col >= area.right) continue;
                        int& o = out.at(col, area.top + row, s);
                        // A single channel clears the coverage bits, so stamping order does not
                        // matter: coverage 222 leaves 33, and a second dot of 118 leaves 33 & 137
                        // = 1. With more channels the first dot to mark a pixel keeps it, as the
                        // value is then below full, so there the j, i order decides the result.
                        if (p == 1)
                            o &= ~g & full;
                        else if (o == full)
                            o = full - g;
                    }
            }
    };
    // A lone channel uses the fourth angle; otherwise channels 0, 1 and 2 take the third, second
    // and first, the reverse of the order in which run() passes them.
    if (p == 1) {
        one_pass(angles[3], 0);
    } else {
        one_pass(angles[2], 0);
        one_pass(angles[1], 1);
        one_pass(angles[0], 2);
    }
    return out;
}

// The seed alone fixes the picture, as std::mt19937 gives the same sequence everywhere. The
// remainder by max_stored + 1 lets the full sample value occur too.
Grid random_grid(Format f, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    Grid g(w, h, channels_of(f.bits));
    for (auto& v : g.v) v = static_cast<int32_t>(gen() % static_cast<uint32_t>(max_stored(f.bits) + 1));
    return g;
}

int32_t run(Bitmap& b, uint32_t a, const int angles[4]) {
    return Qx_ColorHalfToneBitmap(b.get(), a, angles[0], angles[1], angles[2], angles[3]);
}

class HalftoneTest : public LeakCheckedTest {};

TEST(HalftoneReference, RadiiAndMaskMatchTheWorkedValues) {
    // Largest radius 5: the level ranges of each 8-bit radius.
    const int firstLevel[] = {0, 16, 64, 148, 229, 255};
    // Each range ends one below the next entry, so radius 2 must hold from 64 to 147, across the
    // change of branch at 128, and radius 5 for 255 alone.
    for (int r = 0; r <= 5; ++r) {
        const int last = r == 5 ? 255 : firstLevel[r + 1] - 1;
        for (int level = firstLevel[r]; level <= last; ++level) ASSERT_EQ(radius_ref(level, false, 5), r) << level;
    }
    EXPECT_EQ(radius_ref(65535, true, 5), 5);
    EXPECT_EQ(radius_ref(0, true, 5), 0);
    // The 8-bit mask of radius 4.
    const auto m = mask_ref(4, 255);
    auto at = [&](int x, int y) { return m[static_cast<size_t>((y + 4) * 9 + x + 4)]; };
    for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x) {
            const int ax = std::abs(x), ay = std::abs(y);
            // The rim values override the plain disc: (3, 3) lies outside it, 18 being above 16,
            // yet ends full because its coverage is added twice.
            int want = x * x + y * y <= 16 ? 255 : 0;
            if ((ax == 4 && ay == 1) || (ax == 1 && ay == 4)) want = 222;
            if ((ax == 4 && ay == 2) || (ax == 2 && ay == 4)) want = 118;
            if (ax == 3 && ay == 3) want = 255;
            EXPECT_EQ(at(x, y), want) << x << "," << y;
        }
}

// Several cases carry more than one defect, so the expected code shows which check comes first:
// the first one also has an unsupported depth and the signed flag, but must report its size.
TEST_F(HalftoneTest, EntryChecksInOrder) {
    Bitmap ok(6, 5, 8, COLOR_ORDER_GRAY);
    const int angles[4] = {0, 0, 0, 0};
    EXPECT_EQ(Qx_ColorHalfToneBitmap(nullptr, 2, 0, 0, 0, 0), FX_ERR_NULL_ARGUMENT);
    struct Case {
        const char* what;
        int32_t structSize, bits, order;
        uint32_t flags, radius;
        int32_t expected;
    };
    const Case cases[] = {
        {"size before the rest", 167, 32, COLOR_ORDER_GRAY, BITMAP_SIGNED, 2, FX_ERR_STRUCT_SIZE},
        {"gray32 before signed", 168, 32, COLOR_ORDER_GRAY, BITMAP_SIGNED, 2, FX_ERR_GRAY32_NOT_SUPPORTED},
        {"signed before the radius", 168, 8, COLOR_ORDER_GRAY, BITMAP_SIGNED, 2, FX_ERR_SIGNED_NOT_SUPPORTED},
        {"radius 4", 168, 8, COLOR_ORDER_GRAY, 0, 4, FX_ERR_INVALID_PARAMETER},
        {"radius 0", 168, 8, COLOR_ORDER_GRAY, 0, 0, FX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        BitmapDescriptor d = *ok.get();
        d.StructSize = c.structSize;
        d.BitsPerPixel = c.bits;
        d.ColorOrder = c.order;
        d.Flags |= c.flags;
        EXPECT_EQ(Qx_ColorHalfToneBitmap(&d, c.radius, 0, 0, 0, 0), c.expected) << c.what;
    }
    EXPECT_EQ(KrnBitmapChangedCount(ok.get()), 0);
    // Radius 5 is accepted where 4 was refused above, which pins the lower limit.
    EXPECT_EQ(run(ok, 5, angles), FX_SUCCESS);
    EXPECT_EQ(KrnBitmapChangedCount(ok.get()), 1);
}

TEST_F(HalftoneTest, MatchesTheReference) {
    struct Case {
        Format f;
        int w, h;
        uint32_t a;
        int angles[4];
    };
    // The gray cases depend on the fourth angle only. Negative angles and 123456, more than three
    // full turns, must work as they do in the reference, which hands them to sin and cos
    // unreduced.
    const Case cases[] = {
        {kGray8, 23, 17, 5, {0, 0, 0, 4500}},
        {kGray8, 12, 30, 7, {0, 0, 0, -3000}},
        {kBgr24, 21, 19, 5, {10500, 7500, 9000, 4500}},
        {kBgr24, 16, 16, 9, {-1500, 123456, 0, 0}},
        {kGray16, 18, 14, 6, {0, 0, 0, 2250}},
        {kBgr48, 15, 13, 5, {1500, 7500, 0, 0}},
    };
    uint32_t seed = 3;
    for (const Case& c : cases) {
        const Grid src = random_grid(c.f, c.w, c.h, seed++);
        Bitmap bmp = make_bitmap(c.f, src);
        ASSERT_EQ(run(bmp, c.a, c.angles), FX_SUCCESS) << c.f.name;
        const int full = c.f.bits == 16 || c.f.bits == 48 ? 65535 : 255;
        EXPECT_EQ(read_grid(bmp), halftone_ref(src, RECT{0, 0, c.w, c.h}, static_cast<int>(c.a), full, c.angles))
            << c.f.name << " " << c.w << "x" << c.h;
    }
}

// Pictures of many bands of rows (the work is cut into bands of 64 rows or
// more), on every depth, in several stored orientations, on one thread and
// on several: every band must take the dots of the whole grid in its order.
// Angle 0 has level grid rows, which fall in one band whole.
TEST_F(HalftoneTest, TallPicturesMatchTheReferenceOnOneThreadAndOnSeveral) {
    struct Case {
        Format f;
        int w, h;
        uint32_t a;
        int angles[4];
        int32_t orientation;
    };
    const Case cases[] = {
        {kGray8, 37, 211, 5, {0, 0, 0, 4500}, ORIENTATION_TOP_LEFT},
        {kGray8, 150, 70, 6, {0, 0, 0, 0}, ORIENTATION_BOTTOM_LEFT},
        {kBgr24, 41, 190, 5, {10800, 16200, 9000, 4500}, ORIENTATION_TOP_LEFT},
        {kBgr24, 29, 160, 5, {0, 18000, -9000, 0}, ORIENTATION_RIGHT_TOP},
        {kBgr24, 33, 300, 17, {1500, 7500, 33, 0}, ORIENTATION_BOTTOM_RIGHT},
        {kGray16, 26, 170, 6, {0, 0, 0, 2250}, ORIENTATION_TOP_LEFT},
        {kBgr48, 31, 140, 5, {1500, 7500, 0, 0}, ORIENTATION_LEFT_BOTTOM},
    };
    const int32_t threadsBefore = KrnGetThreadCount();
    uint32_t seed = 40;
    for (const Case& c : cases)
        for (int32_t threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.f.name << " " << c.w << "x" << c.h << " orientation "
                                            << c.orientation << " threads " << threads);
            Bitmap bmp = make_bitmap(c.f, random_grid(c.f, c.w, c.h, seed++));
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), QX_BITMAP_STRUCT_SIZE, c.orientation, 0), FX_SUCCESS);
            // The screens lie on the rows as stored.
            const Grid src = read_grid(bmp);
            KrnSetThreadCount(threads);
            const int32_t r = run(bmp, c.a, c.angles);
            // The thread count is put back before the ASSERT below, which leaves the function on
            // failure and would otherwise carry the changed setting into later tests.
            KrnSetThreadCount(threadsBefore);
            ASSERT_EQ(r, FX_SUCCESS);
            // The area comes from src rather than from c.w and c.h, because an orientation such as
            // RIGHT_TOP swaps width and height.
            const int full = c.f.bits == 16 || c.f.bits == 48 ? 65535 : 255;
            EXPECT_EQ(read_grid(bmp),
                      halftone_ref(src, RECT{0, 0, src.width, src.height}, static_cast<int>(c.a), full, c.angles));
        }
}

TEST_F(HalftoneTest, WhitePaperBlackInkAndARegion) {
    const int angles[4] = {1500, 7500, 0, 4500};
    // White: no dot anywhere.
    for (const Format& f : {kGray8, kBgr48}) {
        // Level 0 gives radius 0 at every grid point, so only the whitening is left, and that
        // equals the input.
        Grid white(20, 10, channels_of(f.bits), max_stored(f.bits));
        Bitmap bmp = make_bitmap(f, white);
        ASSERT_EQ(run(bmp, 5, angles), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), white) << f.name;
    }
    // Black gray: the largest dots overlap, most pixels end black.
    {
        // Black gives radius 5 everywhere. For 40 x 40, J is 56 and the pitch 56 / 8 = 7, less
        // than the width of a dot.
        Bitmap bmp = make_bitmap(kGray8, Grid(40, 40, 1, 0));
        ASSERT_EQ(run(bmp, 5, angles), FX_SUCCESS);
        const Grid got = read_grid(bmp);
        EXPECT_GT(std::count(got.v.begin(), got.v.end(), 0), static_cast<long>(got.v.size() * 3 / 4));
    }
    // A region: the bounds are stamped, the rest of those rows becomes white
    // outside the region only where the region allows, the other rows stay.
    {
        const Grid src = random_grid(kBgr24, 24, 18, 11);
        Bitmap bmp = make_bitmap(kBgr24, src);
        const RECT shape{3, 4, 19, 15};
        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &shape, DIS_REGION_SET), FX_SUCCESS);
        const PixelSet inside = region_pixels(bmp.get());
        // Pitch and clamping both follow the area, so the reference needs the bounds reported for
        // the region; a different rectangle would shift the whole grid.
        const RECT bounds = bounds_of(bmp.get());
        ASSERT_EQ(run(bmp, 5, angles), FX_SUCCESS);
        const Grid ref = halftone_ref(src, bounds, 5, 255, angles);
        const Grid got = read_grid(bmp);
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got.at(x, y, c), inside.contains(x, y) ? ref.at(x, y, c) : src.at(x, y, c))
                        << x << "," << y;
    }
}

TEST_F(HalftoneTest, ProgressAndStops) {
    const int angles[4] = {1500, 7500, 0, 4500};
    const Grid src = random_grid(kBgr24, 16, 12, 4);
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        ProgressRecorder rec;
        rec.install();
        ASSERT_EQ(run(bmp, 5, angles), FX_SUCCESS);
        ProgressRecorder::remove();
        // Must stay an ASSERT: the lines below read the first five entries and the last one.
        ASSERT_GE(rec.percents.size(), 10u);
        EXPECT_EQ(std::vector<int32_t>(rec.percents.begin(), rec.percents.begin() + 5),
                  (std::vector<int32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(rec.percents.back(), 100);
        for (int32_t v : {35, 65, 95}) EXPECT_NE(std::find(rec.percents.begin(), rec.percents.end(), v), rec.percents.end());
    }
    // Stops at the first report, early and well into the work; the effect must return the
    // recorder's stop_value each time.
    for (int32_t stopAt : {1, 7, 40}) {
        Bitmap bmp = make_bitmap(kBgr24, src);
        ProgressRecorder rec;
        rec.stop_at = stopAt;
        rec.stop_value = 0;
        rec.install();
        EXPECT_EQ(run(bmp, 5, angles), 0) << stopAt;
        ProgressRecorder::remove();
        EXPECT_EQ(read_grid(bmp), src) << "nothing reaches the bitmap before the write-back";
    }
}

TEST_F(HalftoneTest, AllocationFailuresLeaveNothingBehind) {
    const int angles[4] = {1500, 7500, 0, 4500};
    const Grid src = random_grid(kGray8, 14, 9, 6);
    Bitmap bmp;
    // bmp starts empty, and the second lambda rebuilds it from src so that a run need not depend
    // on what an earlier one left.
    const int64_t made = qx::test::sweep_allocation_failures([&] { return run(bmp, 6, angles); }, FX_ERR_NO_MEMORY,
                                                             [&] { bmp = make_bitmap(kGray8, src); });
    // Guards against a sweep that met hardly any allocations and so proved little.
    EXPECT_GT(made, 6);
    // A radius whose masks cannot be held is refused with -1, not a crash.
    Bitmap big = make_bitmap(kGray8, src);
    EXPECT_EQ(Qx_ColorHalfToneBitmap(big.get(), 0xFFFFFFFFu, 0, 0, 0, 0), FX_ERR_NO_MEMORY);
    // Radii whose masks fit one by one but not all together fail at once,
    // before any is built (this used to build masks for minutes).
    const int64_t before = KrnAllocationCount();
    EXPECT_EQ(Qx_ColorHalfToneBitmap(big.get(), 65535, 0, 0, 0, 0), FX_ERR_NO_MEMORY);
    EXPECT_EQ(Qx_ColorHalfToneBitmap(big.get(), 20000, 0, 0, 0, 0), FX_ERR_NO_MEMORY);
    // The limit spans both calls. In the reference's layout a mask of radius 20000 alone has 40001
    // * 40001 cells, about 1.6 billion.
    EXPECT_LT(KrnAllocationCount() - before, 20);
    EXPECT_EQ(big.pixels(), make_bitmap(kGray8, src).pixels());
}

}  // namespace
