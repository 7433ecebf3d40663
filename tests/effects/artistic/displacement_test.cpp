// Displacement map: a per-pixel reference (the map pixel under each output
// pixel, its shift, fractions and bilinear weights computed directly as
// products of distances), hand-worked edge cases, and the map's handling
// (tiling, resizing, its orientation and its checks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../edges/edges_test_support.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::ProgressRecorder;
using namespace qx::test::edges;

// Fraction of a shift given in hundredths of a pixel, as an index from 0 to 99. Adding the whole
// part's size plus 10 keeps u positive, so a negative shift yields the distance above the next
// lower whole pixel: -50 gives u = 9.5 and index 50. The arithmetic stays in doubles on purpose,
// because the truncation is part of the expected result: 29 gives 28 and -30 gives 69. Rounding
// here would break the reference.
int frac_ref(int s) {
    const double t = s / 100.0;
    const double u = t + (std::abs(static_cast<int>(t)) + 10);
    return static_cast<int>(100 * (u - static_cast<int>(u)));
}

// The fill pixel as the toolkit turns a colour into samples.
std::vector<int> fill_ref(COLORREF c, int channels, bool wide) {
    // COLORREF holds red in the low byte, then green, then blue, while the samples are returned in
    // B, G, R order.
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    // Gray is a rounded weighted mean with weights 5, 2 and 1 over 8. For 0x00336699, r = 153, g =
    // 102 and b = 51, so (510 + 306 + 51 + 4) / 8 = 108.
    std::vector<int> v = channels == 1 ? std::vector<int>{(5 * g + 2 * r + b + 4) / 8} : std::vector<int>{b, g, r};
    // Multiplying by 257 maps 0..255 exactly onto 0..65535.
    for (int& x : v) x = wide ? x * 257 : x;
    return v;
}

// map: B, G, R grid of the map (8-bit), area its rectangle; work the bitmap's.
Grid displace_ref(const Grid& src, const Grid& map, RECT work, RECT area, int hf, int vf, COLORREF fill, int mode,
                  bool wide) {
    // Starting from a copy leaves pixels outside work unchanged. Samples are read from src and
    // never from out, so the order in which pixels are visited has no effect.
    Grid out = src;
    const int W = src.width, H = src.height, p = src.channels;
    // Shifts scale with the size of the work rectangle, not of the whole bitmap; 64-bit values
    // keep the products below from overflowing.
    const long long Wa = work.right - work.left, Ha = work.bottom - work.top;
    const int Wm = area.right - area.left, Hm = area.bottom - area.top;
    // Nc is a little more than the largest upward shift in pixels, Ha * vf / 200, so adding it to
    // a vertical shift gives a value that is never negative.
    const int N = static_cast<int>(Ha * vf / 100 + 3), Nc = N / 2;
    const auto fillv = fill_ref(fill, p, wide);
    for (int y = work.top; y < work.bottom; ++y)
        for (int x = work.left; x < work.right; ++x) {
            // The map tiles from the top left corner of work, and area may start anywhere in the
            // map, so the remainder is taken before area's offset is added.
            const int mx = area.left + (x - work.left) % Wm, my = area.top + (y - work.top) % Hm;
            // Red drives the horizontal shift and green the vertical one; blue is not used.
            const int red = map.at(mx, my, 2), green = map.at(mx, my, 1);
            // Shifts are in hundredths of a pixel, and 128 means none. Red 255 over a width of 100
            // at factor 100 gives 127 * 100 * 100 / 256 = 4960, or 49.6 pixels; red 0 gives -5000.
            const int dx = static_cast<int>((red - 128) * Wa * hf * 0.00390625);
            const int dy = static_cast<int>((green - 128) * Ha * vf * 0.00390625);
            const int fx = frac_ref(dx), fy = frac_ref(dy);
            // The sum is truncated toward zero, so a position between -1 and 0 becomes column 0
            // and still counts as inside. With x = 0 and dx = -30, sx is 0 while fx is 69.
            const int sx = static_cast<int>(dx / 100.0 + x);
            // Here the truncation acts on a non-negative number and therefore rounds down, unlike
            // the horizontal case: with y = 0 and dy = -30, sy becomes -1, which is outside.
            const int wy = static_cast<int>(Nc + dy / 100.0);
            const int sy = y + wy - Nc;
            // Positions equal to W or H still count as inside, one step past the last column or
            // row; the clamps below keep the reads within the bitmap.
            const bool inside = sx >= 0 && sx <= W && sy >= 0 && sy <= H;
            for (int c = 0; c < p; ++c) {
                int v = 0;
                if (inside || mode == 1) {
                    // Pixels beyond the last column repeat it.
                    const int x0 = std::clamp(sx, 0, W - 1), x1 = std::min(x0 + 1, W - 1);
                    // Both rows are clamped from sy itself, so far above the image they are both
                    // row 0. Columns differ: x1 follows the clamped x0, so far to the left columns
                    // 0 and 1 are still blended by fx.
                    const int top = std::clamp(sy, 0, H - 1), bottom = std::clamp(sy + 1, 0, H - 1);
                    const long long sum = 1LL * (100 - fx) * (100 - fy) * src.at(x0, top, c) +
                                          1LL * fx * (100 - fy) * src.at(x1, top, c) +
                                          1LL * (100 - fx) * fy * src.at(x0, bottom, c) +
                                          1LL * fx * fy * src.at(x1, bottom, c);
                    // The four weights add up to 10000. Dividing by 9990 in 8 bits raises a result
                    // by about a thousandth, which leaves a flat area unchanged: 255 * 10000 /
                    // 9990 truncates to 255. With 16-bit samples the same divisor would push large
                    // values up, so the exact 10000 is used.
                    v = static_cast<int>(sum / (wide ? 10000 : 9990));
                } else if (mode == 0) {
                    v = fillv[static_cast<size_t>(c)];
                } else {
                    // Modes 2 and 3 both end here and keep the pixel's own value.
                    v = src.at(x, y, c);
                }
                out.at(x, y, c) = v;
            }
        }
    return out;
}

// A fixed seed makes the grid repeatable, so a failing case can be run again with the same
// samples.
Grid random_grid(Format f, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    Grid g(w, h, channels_of(f.bits));
    for (auto& v : g.v) v = static_cast<int32_t>(gen() % static_cast<uint32_t>(max_stored(f.bits) + 1));
    return g;
}

// True for 16-bit samples, gray or colour. It selects both the fill scaling and the divisor in the
// reference.
bool wide(Format f) { return f.bits == 16 || f.bits == 48; }

class DisplaceTest : public LeakCheckedTest {};

// Pins the reference's own truncation before other tests rely on it. For 178, u is 1.78 + 11 and
// the index comes out as 77, not 78.
TEST(DisplaceReference, FractionIndicesOfTheWorkedShifts) {
    const int cases[][2] = {{50, 50}, {-50, 50}, {30, 30}, {-30, 69}, {29, 28}, {1, 0}, {178, 77}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(frac_ref(c[0]), c[1]) << c[0];
}

// Most rows carry several faults at once, and the expected code tells which check must answer
// first. A new check has to be placed so that the earlier ones still win.
TEST_F(DisplaceTest, EntryChecksInOrder) {
    Bitmap bmp(6, 5, 8, COLOR_ORDER_GRAY);
    Bitmap map(6, 5, 24, COLOR_ORDER_BGR);
    EXPECT_EQ(Qx_DisplaceMapBitmap(nullptr, nullptr, 500, 0, 0, 0xFF), FX_ERR_NULL_ARGUMENT);
    // Edits a copy of the descriptor, so the bitmap that owns the pixels keeps valid fields.
    auto with = [](const Bitmap& b, int32_t size, int32_t bits, int32_t order, uint32_t set, uint32_t clear) {
        BitmapDescriptor d = *b.get();
        d.StructSize = size;
        d.BitsPerPixel = bits;
        d.ColorOrder = order;
        d.Flags = (d.Flags | set) & ~clear;
        return d;
    };
    struct Case {
        const char* what;
        BitmapDescriptor bitmap, map;
        bool nullMap;
        uint32_t hf, vf, flags;
        int32_t expected;
    };
    const BitmapDescriptor good = *bmp.get(), goodMap = *map.get();
    const Case cases[] = {
        {"bitmap size first", with(bmp, 167, 32, 2, BITMAP_SIGNED, 0), goodMap, true, 500, 500, 0xFF, FX_ERR_STRUCT_SIZE},
        {"bitmap gray32", with(bmp, 168, 32, 2, BITMAP_SIGNED, 0), goodMap, true, 500, 500, 0xFF,
         FX_ERR_GRAY32_NOT_SUPPORTED},
        {"bitmap signed before the map", with(bmp, 168, 8, 2, BITMAP_SIGNED, 0), goodMap, true, 500, 500, 0xFF,
         FX_ERR_SIGNED_NOT_SUPPORTED},
        {"null map", good, goodMap, true, 500, 500, 0xFF, FX_ERR_NO_BITMAP},
        {"map size", good, with(map, 169, 24, 1, BITMAP_SIGNED, 0), false, 500, 500, 0xFF, FX_ERR_STRUCT_SIZE},
        {"map gray32", good, with(map, 168, 32, 2, BITMAP_SIGNED, 0), false, 500, 500, 0xFF,
         FX_ERR_GRAY32_NOT_SUPPORTED},
        {"map signed", good, with(map, 168, 24, 1, BITMAP_SIGNED, BITMAP_ALLOCATED), false, 500, 500, 0xFF,
         FX_ERR_SIGNED_NOT_SUPPORTED},
        {"map unallocated", good, with(map, 168, 24, 1, 0, BITMAP_ALLOCATED), false, 500, 500, 0xFF, FX_ERR_NO_BITMAP},
        {"vertical factor 101", good, goodMap, false, 500, 101, 0xFF, FX_ERR_INVALID_PARAMETER},
        {"horizontal factor 101", good, goodMap, false, 101, 100, 0xFF, FX_ERR_INVALID_PARAMETER},
        {"edge mode 4", good, goodMap, false, 100, 100, 4, FX_ERR_INVALID_PARAMETER},
        {"option 0x20", good, goodMap, false, 100, 100, 0x20, FX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        BitmapDescriptor b = c.bitmap, m = c.map;
        EXPECT_EQ(Qx_DisplaceMapBitmap(&b, c.nullMap ? nullptr : &m, c.hf, c.vf, 0, c.flags), c.expected) << c.what;
    }
    EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), 0);
    // Low bits 3 are a valid edge mode, whereas 4 and the option bit 0x20 are rejected in the
    // table above.
    EXPECT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 100, 100, 0, 0x13), FX_SUCCESS) << "0x13 accepted";
    EXPECT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 100, 100, 0, 0xFFFFFF01u), FX_SUCCESS)
        << "bits above 7 are ignored";
    // One change per successful call, two in total.
    EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), 2);
}

TEST_F(DisplaceTest, MatchesTheReferenceInBothTableModes) {
    struct Case {
        Format f;
        int w, h, mw, mh;  // a map under half the area is precomputed, a larger one per row
        int hf, vf, mode;
    };
    // Sizes are chosen around the half-area limit: 5x4 = 20 of 143 pixels lies below it, 12x9 =
    // 108 of 120 above it, and that map also wraps for the last row. The one-column bitmap makes
    // both sampled columns the same.
    const Case cases[] = {
        {kGray8, 13, 11, 5, 4, 40, 60, 0},   {kGray8, 13, 11, 13, 11, 40, 60, 1},
        {kBgr24, 12, 10, 3, 7, 100, 100, 2}, {kBgr24, 12, 10, 12, 9, 100, 100, 0},
        {kGray16, 9, 14, 4, 5, 70, 30, 1},   {kBgr48, 10, 9, 10, 9, 25, 100, 3},
        {kBgr24, 1, 6, 1, 6, 100, 100, 1},
    };
    // Three different channel values, so swapped channels in the fill would show.
    const COLORREF fill = 0x00336699;
    uint32_t seed = 21;
    for (const Case& c : cases) {
        const Grid src = random_grid(c.f, c.w, c.h, seed++);
        const Grid mapGrid = random_grid(kBgr24, c.mw, c.mh, seed++);
        Bitmap bmp = make_bitmap(c.f, src);
        Bitmap map = make_bitmap(kBgr24, mapGrid);
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), c.hf, c.vf, fill, c.mode), FX_SUCCESS) << c.f.name;
        EXPECT_EQ(read_grid(bmp), displace_ref(src, mapGrid, RECT{0, 0, c.w, c.h}, RECT{0, 0, c.mw, c.mh}, c.hf, c.vf,
                                               fill, c.mode, wide(c.f)))
            << c.f.name << " map " << c.mw << "x" << c.mh << " mode " << c.mode;
        EXPECT_EQ(read_grid(map), mapGrid) << "the map is read, never changed";
    }
}

TEST_F(DisplaceTest, WorkedEdgeCases) {
    // A plain mid-gray map, or factors 0: nothing moves, in 8 and 16 bits.
    for (const Format& f : {kGray8, kBgr24, kGray16, kBgr48}) {
        const Grid src = random_grid(f, 9, 7, 5);
        Bitmap gray = make_bitmap(kBgr24, Grid(4, 3, 3, 128));
        Bitmap bmp = make_bitmap(f, src);
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), gray.get(), 100, 100, 0, 0), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), src) << f.name;
        Bitmap noisy = make_bitmap(kBgr24, random_grid(kBgr24, 4, 3, 6));
        // Runs on the bitmap left by the previous call, which the check above has shown to equal
        // src.
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), noisy.get(), 0, 0, 0, 0), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), src) << f.name << " factors 0";
    }
    // Red 255 over a 100-pixel-wide area, factor 100: 49.6 pixels to the
    // right, so every pixel with trunc(x + 49.6) above Width takes the fill;
    // trunc(x + 49.6) = Width still counts as inside and repeats the last
    // column.
    {
        Grid src(100, 2, 1);
        // Each pixel holds its column number, so an output value tells which columns were blended.
        for (int x = 0; x < 100; ++x) src.at(x, 0) = src.at(x, 1) = x;
        Bitmap bmp = make_bitmap(kGray8, src);
        Grid red(1, 1, 3);
        // Stored as B, G, R: green 128 gives no vertical shift, and the single pixel tiles over
        // the whole bitmap.
        red.v = {0, 128, 255};
        Bitmap map = make_bitmap(kBgr24, red);
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 100, 0, 0x00FFFFFF, DISPLACE_EDGE_COLOR), FX_SUCCESS);
        const Grid got = read_grid(bmp);
        // dx = 4960: fraction 59, so the weights are 41 and 59 hundredths.
        for (int x = 0; x < 100; ++x) {
            // Column 50 gives 99, column 51 gives 100 and is still inside, and column 52 gives 101
            // and takes the white fill.
            const int sx = static_cast<int>(x + 49.6);
            int want = 255;
            if (sx <= 100) {
                const int x0 = std::min(sx, 99), x1 = std::min(x0 + 1, 99);
                // The row fraction is 0, so its weight of 100 turns 41 and 59 into 4100 and 5900.
                // For x = 0 this is (4100 * 49 + 5900 * 50) / 9990 = 49.
                want = (4100 * x0 + 5900 * x1) / 9990;
            }
            ASSERT_EQ(got.at(x, 0), want) << x;
        }
    }
}

TEST_F(DisplaceTest, RegionMapRegionResizeAndOrientation) {
    const Grid src = random_grid(kBgr24, 16, 12, 31);
    const Grid mapGrid = random_grid(kBgr24, 10, 8, 32);
    // A region: only its bounds are computed, only its pixels written; the
    // map tiles from its own region's bounds.
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        Bitmap map = make_bitmap(kBgr24, mapGrid);
        // An ellipse leaves pixels inside its bounds but outside the region, which tells the two
        // apart. The map region is a 5x5 tile that starts at (2, 1).
        const RECT shape{3, 2, 14, 10}, mapShape{2, 1, 7, 6};
        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &shape, DIS_REGION_SET), FX_SUCCESS);
        ASSERT_EQ(DisSetRegionRect(map.get(), nullptr, &mapShape, DIS_REGION_SET), FX_SUCCESS);
        const PixelSet inside = region_pixels(bmp.get());
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 80, 90, 0x123456, DISPLACE_EDGE_COLOR), FX_SUCCESS);
        // The bounds set the shift scale and the tile origin, but source pixels may come from
        // anywhere in the bitmap.
        const Grid ref = displace_ref(src, mapGrid, bounds_of(bmp.get()), mapShape, 80, 90, 0x123456, 0, false);
        const Grid got = read_grid(bmp);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got.at(x, y, c), inside.contains(x, y) ? ref.at(x, y, c) : src.at(x, y, c));
    }
    // Resizing the map first is the same as displacing by the map resized
    // beforehand by the core (nearest pixel).
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        Bitmap map = make_bitmap(kBgr24, mapGrid);
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 60, 60, 0, DISPLACE_RESIZE_MAP | 1), FX_SUCCESS);
        // Cloned after the call, so this also relies on the map's pixels having been left alone.
        Bitmap resized = map.clone();
        ASSERT_EQ(KrnResizeBitmap(resized.get(), 16, 12, KRN_RESIZE_NEAREST), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), displace_ref(src, read_grid(resized), RECT{0, 0, 16, 12}, RECT{0, 0, 16, 12}, 60,
                                               60, 0, 1, false));
        EXPECT_EQ(map->Width, 10) << "the caller's map keeps its size";
    }
    // A map stored bottom-up is read in the bitmap's order and put back.
    {
        Bitmap bmp = make_bitmap(kBgr24, src);
        Bitmap map(10, 8, 24, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);
        Grid stored(10, 8, 3);
        // Rows are written in reverse, so the map seen top-down equals mapGrid and the reference
        // can use mapGrid directly.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                for (int c = 0; c < 3; ++c) stored.at(x, y, c) = mapGrid.at(x, 7 - y, c);
        write_grid(map, stored);
        ASSERT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 50, 50, 0, 2), FX_SUCCESS);
        EXPECT_EQ(map->Orientation, ORIENTATION_BOTTOM_LEFT);
        EXPECT_EQ(read_grid(map), stored);
        EXPECT_EQ(read_grid(bmp),
                  displace_ref(src, mapGrid, RECT{0, 0, 16, 12}, RECT{0, 0, 10, 8}, 50, 50, 0, 2, false));
    }
}

TEST_F(DisplaceTest, StopsFailuresAndLeaks) {
    const Grid src = random_grid(kGray8, 12, 10, 41);
    const Grid mapGrid = random_grid(kBgr24, 5, 4, 42);
    // A stop must return the callback's own value and leave the bitmap unmarked as changed, both
    // early and later in the run.
    for (int32_t stopAt : {1, 4}) {
        Bitmap bmp = make_bitmap(kGray8, src);
        Bitmap map = make_bitmap(kBgr24, mapGrid);
        ProgressRecorder rec;
        rec.stop_at = stopAt;
        rec.stop_value = 9;
        rec.install();
        EXPECT_EQ(Qx_DisplaceMapBitmap(bmp.get(), map.get(), 50, 50, 0, 0), 9);
        ProgressRecorder::remove();
        EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), 0);
    }
    // Covers plain tiling, and edge mode 1 together with option bit 0x10.
    for (uint32_t flags : {0u, 0x11u}) {
        Bitmap bmp, bottomUpMap;
        const int64_t made = qx::test::sweep_allocation_failures(
            [&] { return Qx_DisplaceMapBitmap(bmp.get(), bottomUpMap.get(), 50, 50, 0, flags); }, FX_ERR_NO_MEMORY,
            [&] {
                // Both bitmaps are built afresh in the setup step, since they start out empty. The
                // bottom-up map brings the orientation handling into the sweep.
                bmp = make_bitmap(kGray8, src);
                bottomUpMap = Bitmap(5, 4, 24, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);
                write_grid(bottomUpMap, mapGrid);
            });
        EXPECT_GT(made, 8);
        EXPECT_EQ(bottomUpMap->Orientation, ORIENTATION_BOTTOM_LEFT);
    }
}

}  // namespace
