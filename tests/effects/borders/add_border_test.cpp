// Borders: entry checks in order, where the picture and the border land,
// tiles, edge rings and shadow bands against hand-worked values, gradients
// through the sibling, regions, orientations, progress and failures.
#include <set>

#include "borders_test_support.h"
#include "pixel_limit_setting.h"
#include "qx/gradient.h"

namespace {

using qx::test::Bitmap;
using qx::test::ProgressRecorder;
using namespace qx::test::borders;

class AddBorderTest : public qx::test::LeakCheckedTest {};

TEST_F(AddBorderTest, EntryChecksComeInTheirOrder) {
    Bitmap b(8, 8, 24);
    BorderOptions o = solid_border(1, 1, 1, 1, BORDER_INSIDE, 0);
    EXPECT_EQ(Qx_AddBorder(nullptr, &o), FX_ERR_NULL_ARGUMENT);
    b->StructSize = 167;
    EXPECT_EQ(Qx_AddBorder(b.get(), nullptr), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    Bitmap gray32(4, 4, 32, COLOR_ORDER_GRAY);
    EXPECT_EQ(Qx_AddBorder(gray32.get(), nullptr), FX_ERR_GRAY32_NOT_SUPPORTED) << "before the options";
    EXPECT_EQ(Qx_AddBorder(b.get(), nullptr), FX_ERR_NULL_ARGUMENT);
    b->Flags |= BITMAP_SIGNED;
    BorderOptions small = o;
    small.StructSize = QX_BORDER_OPTIONS_STRUCT_SIZE - 1;
    EXPECT_EQ(Qx_AddBorder(b.get(), &small), FX_ERR_STRUCT_SIZE) << "options size before the signed test";
    EXPECT_EQ(Qx_AddBorder(b.get(), &o), FX_ERR_SIGNED_NOT_SUPPORTED);
    b->Flags &= ~BITMAP_SIGNED;

    BorderOptions negative = o;
    negative.BottomWidth = -1;
    EXPECT_EQ(Qx_AddBorder(b.get(), &negative), FX_ERR_INVALID_PARAMETER);
    BorderOptions huge = solid_border(INT32_MAX - 4, 0, 0, 0, BORDER_OUTSIDE, 0);
    EXPECT_EQ(Qx_AddBorder(b.get(), &huge), FX_ERR_INVALID_PARAMETER);
    BorderOptions noPattern = o;
    noPattern.Style = BORDER_STYLE_PATTERN;
    EXPECT_EQ(Qx_AddBorder(b.get(), &noPattern), FX_ERR_NULL_ARGUMENT);
    Bitmap signedPattern(2, 2, 24);
    signedPattern->Flags |= BITMAP_SIGNED;
    noPattern.PatternBitmap = signedPattern.get();
    EXPECT_EQ(Qx_AddBorder(b.get(), &noPattern), FX_ERR_SIGNED_NOT_SUPPORTED);
    signedPattern->Flags &= ~BITMAP_SIGNED;

    for (int32_t a : {1001, -1001, INT32_MIN}) {
        BorderOptions strong = o;
        strong.EffectIntensity = a;  // refused whatever the edge effect
        EXPECT_EQ(Qx_AddBorder(b.get(), &strong), FX_ERR_OUT_OF_RANGE) << a;
    }
    const auto before = b.pixels();
    b->Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_AddBorder(b.get(), &o), FX_ERR_NO_BITMAP);
    b->Flags |= BITMAP_ALLOCATED;
    EXPECT_EQ(b.pixels(), before) << "refusals touch nothing";
    BorderOptions limit = o;
    limit.EffectIntensity = -1000;
    EXPECT_EQ(Qx_AddBorder(b.get(), &limit), 1);
}

TEST_F(AddBorderTest, OutsideBorderEnlargesTheBitmapAroundThePicture) {
    Bitmap b(100, 100, 24);
    b.randomize(7);
    Bitmap original = b.clone();
    BorderOptions o = solid_border(10, 20, 30, 40, BORDER_OUTSIDE, rgb(1, 2, 3));
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    ASSERT_EQ(b->Width, 140);
    ASSERT_EQ(b->Height, 160);
    for (int32_t y = 0; y < 160; ++y)
        for (int32_t x = 0; x < 140; ++x) {
            const bool picture = x >= 10 && x < 110 && y >= 20 && y < 120;
            const COLORREF expected = picture ? pixel(original, x - 10, y - 20) : rgb(1, 2, 3);
            ASSERT_EQ(pixel(b, x, y), expected) << x << "," << y;
        }
    EXPECT_GT(KrnBitmapChangedCount(b.get()), 0);
}

TEST_F(AddBorderTest, InsideBorderChangesOnlyTheOuterPixels) {
    Bitmap b(30, 20, 8, COLOR_ORDER_GRAY);
    b.randomize(3);
    Bitmap original = b.clone();
    BorderOptions o = solid_border(1, 2, 3, 4, BORDER_INSIDE, rgb(255, 255, 255));
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    ASSERT_EQ(b->Width, 30);
    ASSERT_EQ(b->Height, 20);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            const bool inner = x >= 1 && x < 27 && y >= 2 && y < 16;
            ASSERT_EQ(pixel(b, x, y), inner ? pixel(original, x, y) : rgb(255, 255, 255)) << x << "," << y;
        }
    // Widths that cover the picture leave nothing of it.
    BorderOptions all = solid_border(20, 0, 20, 0, BORDER_INSIDE, rgb(0, 0, 0));
    ASSERT_EQ(Qx_AddBorder(b.get(), &all), 1);
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(pixel(b, x, 10), 0u);
}

TEST_F(AddBorderTest, PatternIsTiledFromTheTopLeftAndCutAtTheEdges) {
    Bitmap pattern(30, 20, 24);
    pattern.randomize(11);
    Bitmap b(100, 50, 24);
    BorderOptions o = solid_border(0, 0, 0, 0, 2, 0);  // no place for the picture: the style covers it all
    o.Style = BORDER_STYLE_PATTERN;
    o.PatternBitmap = pattern.get();
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(pixel(b, x, y), pixel(pattern, x % 30, y % 20)) << x << "," << y;

    // A pattern with a region is tiled from its region's bounding rectangle.
    RECT part{5, 4, 9, 7};
    ASSERT_EQ(DisSetRegionEllipse(pattern.get(), nullptr, &part, DIS_REGION_SET), 1);
    Bitmap c(10, 7, 24);
    ASSERT_EQ(Qx_AddBorder(c.get(), &o), 1);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(pixel(c, x, y), pixel(pattern, 5 + x % 4, 4 + y % 3)) << x << "," << y;
    EXPECT_EQ(DisHasRegion(pattern.get()), 1) << "the caller's pattern keeps its region";
}

// The pattern laid one tile at a time, as it first was.
void tile_one_by_one(Bitmap& b, Bitmap& pattern) {
    const int32_t pw = pattern->Width, ph = pattern->Height;
    for (int32_t i = 0; i <= b->Width / pw; ++i)
        for (int32_t j = 0; j <= b->Height / ph; ++j)
            ASSERT_EQ(UtlCombineBitmap(b.get(), i * pw, j * ph, pw, ph, pattern.get(), 0, 0, UTL_COMBINE_COPY), 1);
}

TEST_F(AddBorderTest, TilingByDoublingEqualsTileByTile) {
    struct Case {
        int32_t bits, order, patternBits, patternOrder, w, h, pw, ph;
    };
    const Case cases[] = {
        {24, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR, 101, 53, 3, 2},
        {24, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR, 20, 9, 30, 20},  // one tile, cut
        {8, COLOR_ORDER_GRAY, 24, COLOR_ORDER_BGR, 67, 41, 7, 5},
        {16, COLOR_ORDER_GRAY, 8, COLOR_ORDER_GRAY, 33, 70, 4, 9},
        {1, COLOR_ORDER_GRAY, 24, COLOR_ORDER_BGR, 45, 17, 5, 3},
        {48, COLOR_ORDER_BGR, 16, COLOR_ORDER_GRAY, 29, 31, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.w << "x" << c.h << ", pattern " << c.patternBits
                                        << " bits " << c.pw << "x" << c.ph);
        Bitmap pattern(c.pw, c.ph, c.patternBits, c.patternOrder);
        pattern.randomize(static_cast<uint32_t>(c.w));
        Bitmap b(c.w, c.h, c.bits, c.order);
        b.randomize(3);
        Bitmap expected = b.clone();
        tile_one_by_one(expected, pattern);
        BorderOptions o = solid_border(0, 0, 0, 0, 2, 0);  // no place for the picture: the style covers it all
        o.Style = BORDER_STYLE_PATTERN;
        o.PatternBitmap = pattern.get();
        ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
        EXPECT_EQ(b.pixels(), expected.pixels());
    }
}

// Edge rings on a flat 8-bit picture: G = 10, A = 100.
TEST_F(AddBorderTest, EdgeRingsShadeTheBorderByTheirDistanceFromTheEdge) {
    struct Case {
        int32_t effect, direction;
        std::vector<int32_t> distances;  // value at distance 0 .. 9 from the edge
    };
    const int32_t v = 100;
    // Rings 0-1, 2-3, 4-5, 6-7, 8-9: -60, -20, +20, +60, +100.
    const std::vector<int32_t> bevel{shaded(v, -60), shaded(v, -60), shaded(v, -20), shaded(v, -20), shaded(v, 20),
                                     shaded(v, 20),  shaded(v, 60),  shaded(v, 60),  shaded(v, 100), shaded(v, 100)};
    const std::vector<int32_t> inverted{shaded(v, 60),  shaded(v, 60),  shaded(v, 20),   shaded(v, 20),
                                        shaded(v, -20), shaded(v, -20), shaded(v, -60),  shaded(v, -60),
                                        shaded(v, -100), shaded(v, -100)};
    // Nested rings k = 0..4 cover distances k .. 9 - k and add up inward.
    auto nested = [&](bool outerStrongest) {
        std::vector<int32_t> out;
        for (int32_t d = 0; d < 10; ++d) {
            int32_t s = v;
            for (int32_t k = 0; k <= 4; ++k)
                if (d >= k && d <= 9 - k) s = shaded(s, outerStrongest ? 100 - 20 * k : 20 * k);
            out.push_back(s);
        }
        return out;
    };
    const Case cases[] = {{BORDER_EDGE_BEVEL, 0, bevel}, {BORDER_EDGE_BEVEL_INVERTED, 0, inverted},
                          {BORDER_EDGE_RINGS, 1, nested(true)}, {BORDER_EDGE_RINGS, 0, nested(false)}};
    EXPECT_EQ(bevel[0], 94);
    EXPECT_EQ(bevel[9], 115);
    for (const Case& c : cases) {
        Bitmap b(40, 36, 8, COLOR_ORDER_GRAY);
        KrnFillBitmap(b.get(), rgb(v, v, v));
        BorderOptions o = solid_border(10, 12, 11, 10, BORDER_INSIDE, 0);
        o.Style = 0;  // paints nothing: only the rings change the border
        o.EdgeEffect = c.effect;
        o.EffectDirection = c.direction;
        o.EffectIntensity = 100;
        ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
        for (int32_t d = 0; d < 10; ++d) {
            const COLORREF e = rgb(c.distances[d], c.distances[d], c.distances[d]);
            EXPECT_EQ(pixel(b, d, 18), e) << "effect " << c.effect << " left, distance " << d;
            EXPECT_EQ(pixel(b, 39 - d, 18), e) << "effect " << c.effect << " right, distance " << d;
            EXPECT_EQ(pixel(b, 20, 35 - d), e) << "effect " << c.effect << " bottom, distance " << d;
        }
        EXPECT_EQ(pixel(b, 20, 18), rgb(v, v, v)) << "the picture is put back";
        EXPECT_EQ(DisHasRegion(b.get()), 0) << "no ring is left as a region";
    }
}

TEST_F(AddBorderTest, EdgeEffectWithoutWidthChangesNothing) {
    Bitmap b(12, 12, 8, COLOR_ORDER_GRAY);
    KrnFillBitmap(b.get(), rgb(80, 80, 80));
    for (int32_t effect : {BORDER_EDGE_BEVEL, BORDER_EDGE_RINGS}) {
        BorderOptions o = solid_border(0, 3, 3, 3, 2, 0);  // G = 0, nothing put back
        o.Style = 0;
        o.EdgeEffect = effect;
        o.EffectIntensity = 900;
        ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
        for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(pixel(b, x, 6), rgb(80, 80, 80)) << effect << " " << x;
    }
}

// An outside border, shadow toward the bottom-right: bands of `step` pixels
// right of the picture, darkest at its edge.
TEST_F(AddBorderTest, ShadowBandsFadeOutwardOverTheirLength) {
    struct Case {
        int32_t size, fade, stride, bands;
    };
    for (const Case c : {Case{100, 0, 2, 51}, Case{30, 0, 1, 31}, Case{100, 1, 2, 51}}) {
        Bitmap b(200, 200, 8, COLOR_ORDER_GRAY);
        BorderOptions o = solid_border(5, 5, 120, 120, BORDER_OUTSIDE, rgb(255, 255, 255));
        o.Shadow = 1;
        o.ShadowSize = c.size;
        o.ShadowDirection = BORDER_SHADOW_BOTTOM_RIGHT;
        o.ShadowFade = c.fade;
        ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
        const int32_t right = 205;  // the picture's right edge
        const int32_t y = 5 + (c.fade ? 0 : c.size / 2) + 1;  // a row the band covers
        for (int32_t j = 0; j < c.stride * c.bands; ++j) {
            const int32_t k = (j / c.stride) * c.stride;
            const int32_t value =
                c.fade ? -550 + 1100 * k / c.size : -550 + static_cast<int32_t>(550LL * k * k / (c.size * c.size));
            const int32_t s = shaded(255, value);
            ASSERT_EQ(pixel(b, right + j, y), rgb(s, s, s)) << "size " << c.size << " column " << j;
        }
        EXPECT_EQ(pixel(b, right + c.stride * c.bands, y), rgb(255, 255, 255)) << "past the last band";
        EXPECT_EQ(pixel(b, right + 1, 3), rgb(255, 255, 255)) << "above the picture's top";
    }
    EXPECT_EQ(shaded(255, -550), 115);
}

TEST_F(AddBorderTest, InsideShadowAllAroundDarkensTheInnerEdgeOfThePicture) {
    Bitmap b(40, 40, 8, COLOR_ORDER_GRAY);
    KrnFillBitmap(b.get(), rgb(200, 200, 200));
    BorderOptions o = solid_border(4, 4, 4, 4, BORDER_INSIDE, rgb(0, 0, 0));
    o.Shadow = 1;
    o.ShadowSize = 3;  // step 1, bands at k = 0..3 inside the picture's place
    o.ShadowDirection = BORDER_SHADOW_ALL_AROUND;
    o.ShadowFade = 1;
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    const int32_t expected[] = {shaded(200, -550), shaded(200, -550 + 366), shaded(200, -550 + 733),
                                shaded(200, 550), 200};
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(pixel(b, 4 + k, 20), rgb(expected[k], expected[k], expected[k])) << k;
        EXPECT_EQ(pixel(b, 20, 35 - k), rgb(expected[k], expected[k], expected[k])) << k;
    }
    EXPECT_EQ(pixel(b, 2, 20), 0u) << "the border itself is not shaded";
}

TEST_F(AddBorderTest, GradientStripsRunFromTheFirstColourInsideToTheSecondOutside) {
    Bitmap b(30, 24, 24);
    b.randomize(5);
    Bitmap original = b.clone();
    BorderOptions o = solid_border(6, 5, 7, 8, BORDER_OUTSIDE, rgb(200, 0, 0));
    o.Style = BORDER_STYLE_GRADIENT;
    o.GradientStyle = 0;
    o.GradientColor = rgb(0, 0, 250);
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    ASSERT_EQ(b->Width, 43);
    ASSERT_EQ(b->Height, 37);
    // Top strip: colour 1 in its bottom row, colour 2 in row 0; likewise outward on every side.
    EXPECT_EQ(pixel(b, 20, 4), rgb(200, 0, 0));
    EXPECT_EQ(pixel(b, 20, 0), rgb(0, 0, 250));
    EXPECT_EQ(pixel(b, 20, 2), rgb(100, 0, 125));  // half way over n = 4
    EXPECT_EQ(pixel(b, 5, 15), rgb(200, 0, 0));
    EXPECT_EQ(pixel(b, 0, 15), rgb(0, 0, 250));
    EXPECT_EQ(pixel(b, 36, 15), rgb(200, 0, 0));
    EXPECT_EQ(pixel(b, 42, 15), rgb(0, 0, 250));
    EXPECT_EQ(pixel(b, 20, 29), rgb(200, 0, 0));
    EXPECT_EQ(pixel(b, 20, 36), rgb(0, 0, 250));
    // The corner triangles take the gradient of the strip they touch.
    EXPECT_EQ(pixel(b, 5, 0), rgb(0, 0, 250));
    EXPECT_EQ(pixel(b, 0, 4), rgb(0, 0, 250));
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(pixel(b, x + 6, y + 5), pixel(original, x, y));
}

// The gradient of a border as it was drawn before its corners were cut to
// the bitmap: the four strips, then each corner on a surface of its whole
// box, copied through its triangle.
void gradient_on_whole_boxes(Bitmap& b, const BorderOptions& o) {
    HMODULE module = KrnLoadLibrary(QX_GRADIENT_MODULE_NAME);
    ASSERT_NE(module, nullptr);
    const auto fill = reinterpret_cast<QxGradientFillRectFn>(KrnGetProcAddress(module, QX_GRADIENT_FILL_RECT_NAME));
    ASSERT_NE(fill, nullptr);
    HDC hdc = KrnCreateDC(b.get());
    ASSERT_NE(hdc, nullptr);
    const int32_t W = b->Width, H = b->Height, L = o.LeftWidth, T = o.TopWidth, R = o.RightWidth, B = o.BottomWidth;
    const int column = o.GradientStyle == 1 ? 0 : o.GradientStyle == 2 ? 1 : 2;
    const struct {
        RECT rect;
        int32_t codes[3];
    } strips[] = {{{L, 0, W - R, T}, {1011, 1009, 1003}},
                  {{0, T, L, H - B}, {1009, 1011, 1001}},
                  {{L, H - B, W - R, H}, {1011, 1009, 1002}},
                  {{W - R, T, W, H - B}, {1009, 1011, 1000}}};
    for (const auto& s : strips) EXPECT_EQ(fill(hdc, &s.rect, s.codes[column], o.Color, o.GradientColor, 255), 1);
    const struct {
        RECT box;
        POINT points[3];
        int32_t codes[3];
    } corners[] = {
        {{0, 0, L, T}, {{0, 0}, {L, 0}, {L, T}}, {1011, 4001, 1003}},
        {{W - R, 0, W, T}, {{W, 0}, {W - R, 0}, {W - R, T}}, {1011, 4001, 1003}},
        {{0, H - B, L, H}, {{0, H}, {L, H}, {L, H - B}}, {1011, 4001, 1002}},
        {{W - R, H - B, W, H}, {{W, H}, {W - R, H}, {W - R, H - B}}, {1011, 4001, 1002}},
        {{0, 0, L, T}, {{0, 0}, {0, T}, {L, T}}, {1009, 4001, 1001}},
        {{0, H - B, L, H}, {{0, H}, {0, H - B}, {L, H - B}}, {1009, 4001, 1001}},
        {{W - R, 0, W, T}, {{W, 0}, {W, T}, {W - R, T}}, {1009, 4001, 1000}},
        {{W - R, H - B, W, H}, {{W, H}, {W, H - B}, {W - R, H - B}}, {1009, 4001, 1000}},
    };
    for (const auto& c : corners) {
        SaveDC(hdc);
        BeginPath(hdc);
        Polygon(hdc, c.points, 3);
        EndPath(hdc);
        SelectClipPath(hdc, RGN_COPY);
        const int32_t w = c.box.right - c.box.left, h = c.box.bottom - c.box.top;
        if (w > 0 && h > 0) {
            HDC memory = KrnCreateCompatibleDC(hdc, __LINE__, "test");
            HBITMAP surface = KrnCreateCompatibleBitmap(hdc, w, h, __LINE__, "test");
            SelectObject(memory, reinterpret_cast<HGDIOBJ>(surface));
            const RECT all{0, 0, w, h};
            EXPECT_EQ(fill(memory, &all, c.codes[column], o.Color, o.GradientColor, 255), 1);
            EXPECT_NE(BitBlt(hdc, c.box.left, c.box.top, w, h, memory, 0, 0, SRCCOPY), 0);
            KrnDeleteObject(memory, __LINE__, "test");
            KrnDeleteObject(surface, __LINE__, "test");
        }
        RestoreDC(hdc, -1);
    }
    KrnDeleteDC(hdc);
    KrnFreeLibrary(module);
}

TEST_F(AddBorderTest, InsideGradientWiderThanThePictureIsTheGradientOfTheWholeCorners) {
    // Widths that meet or cross, so the whole picture is border; corners
    // reaching past every side of it, or lying wholly off it.
    const struct {
        int32_t l, t, r, b;
    } widths[] = {{23, 2, 5, 11}, {40, 30, 0, 3}, {3, 12, 17, 0}, {0, 0, 30, 9}, {9, 7, 9, 7}, {60, 1, 1, 60}};
    for (const auto& k : widths) {
        for (int32_t style : {0, 1, 2}) {
            Bitmap b(9, 7, 24);
            b.randomize(11);
            Bitmap expected = b.clone();
            BorderOptions o = solid_border(k.l, k.t, k.r, k.b, BORDER_INSIDE, rgb(200, 30, 0));
            o.Style = BORDER_STYLE_GRADIENT;
            o.GradientStyle = style;
            o.GradientColor = rgb(10, 90, 250);
            ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
            gradient_on_whole_boxes(expected, o);
            ASSERT_EQ(b.pixels(), expected.pixels()) << k.l << "," << k.t << "," << k.r << "," << k.b << " style " << style;
        }
    }
}

// Gradient borders far wider than the picture cost what the picture shows:
// the sibling paints only the part of each strip and corner that lies on
// the bitmap (bars once painted every ring of a million-pixel corner, the
// other styles every one of its million lines). The count of tracked
// allocations (a brush and a fill per painted line or ring) is the measure:
// at most one per pixel for each of the eight corners.
TEST_F(AddBorderTest, GradientBordersFarWiderThanThePictureCostWhatThePictureShows) {
    const struct {
        int32_t l, t, r, b;
    } widths[] = {{1000000, 1000000, 1000000, 1000000}, {1000000, 1000000, 0, 0}, {0, 3, 1000000, 2}};
    for (const auto& k : widths) {
        for (int32_t style : {0, 1, 2}) {
            Bitmap b(30, 20, 24);
            BorderOptions o = solid_border(k.l, k.t, k.r, k.b, BORDER_INSIDE, rgb(200, 30, 0));
            o.Style = BORDER_STYLE_GRADIENT;
            o.GradientStyle = style;
            o.GradientColor = rgb(10, 90, 250);
            const int64_t start = KrnAllocationCount();
            ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
            const int64_t made = KrnAllocationCount() - start;
            EXPECT_LE(made, 8 * 30 * 20) << k.l << "," << k.t << "," << k.r << "," << k.b << " style " << style;
        }
    }
}

// An outside border whose widths would make the bitmap larger than a made
// picture may be is refused before anything is allocated or changed; the
// depth it is drawn at counts (48-bit colour takes 6 bytes a pixel, so its
// bound is the 1 GiB of rows before the 200,000,000 pixels).
TEST_F(AddBorderTest, OutsideBordersBeyondAMadePictureAreRefusedUntouched) {
    const struct {
        int32_t bits, order, l, t, r, b;
    } cases[] = {
        {24, COLOR_ORDER_BGR, 25000000, 0, 0, 0},          // 25,000,008 x 8: 64 pixels too many
        {24, COLOR_ORDER_BGR, 0, 1000000, 1000000, 1000000},
        {48, COLOR_ORDER_BGR, 0, 0, 22369700, 0},          // 178,957,664 pixels, but 1 GiB + 4160 bytes
        {8, COLOR_ORDER_GRAY, 1000000, 1000000, 1000000, 1000000},
    };
    for (const auto& c : cases) {
        for (int32_t style : {BORDER_STYLE_SOLID, BORDER_STYLE_GRADIENT}) {
            Bitmap b(8, 8, c.bits, c.order);
            b.randomize(3);
            const auto before = b.pixels();
            BorderOptions o = solid_border(c.l, c.t, c.r, c.b, BORDER_OUTSIDE, rgb(9, 9, 9));
            o.Style = style;
            const int64_t start = KrnAllocationCount();
            EXPECT_EQ(Qx_AddBorder(b.get(), &o), QX_ERR_PICTURE_TOO_LARGE) << c.bits << " bits, " << c.l;
            EXPECT_EQ(KrnAllocationCount(), start);
            EXPECT_EQ(b->Width, 8);
            EXPECT_EQ(b->BitsPerPixel, c.bits);
            EXPECT_EQ(b.pixels(), before);
        }
    }
    // Inside, the same widths only cover the picture.
    Bitmap b(8, 8, 24);
    BorderOptions o = solid_border(25000000, 0, 0, 0, BORDER_INSIDE, rgb(9, 9, 9));
    EXPECT_EQ(Qx_AddBorder(b.get(), &o), 1);
}

// A picture beyond the default bounds, let in by a raised pixel limit (as a
// load with QXFX_MAX_PIXELS lets it in), takes an outside border of one
// pixel; with the default limit the same border is refused before anything
// is allocated. A limit just below the bordered size refuses it too.
// (1-bit, so that 200,024,449 pixels are 25 MB.)
TEST_F(AddBorderTest, ARaisedPixelLimitLetsALargerPictureTakeAnOutsideBorder) {
    Bitmap big(14143, 14143, 1, COLOR_ORDER_GRAY);
    const BorderOptions o = solid_border(1, 1, 1, 1, BORDER_OUTSIDE, rgb(255, 255, 255));
    for (int64_t limit : {int64_t{0}, int64_t{14145} * 14145 - 1}) {
        qx::test::PixelLimitSetting setting(limit, nullptr);
        const int64_t start = KrnAllocationCount();
        EXPECT_EQ(Qx_AddBorder(big.get(), &o), QX_ERR_PICTURE_TOO_LARGE) << limit;
        EXPECT_EQ(KrnAllocationCount(), start);
        EXPECT_EQ(big->Width, 14143);
    }
    if (qx::test::kSanitizedBuild) return;
    qx::test::PixelLimitSetting raised(int64_t{14145} * 14145, nullptr);
    ASSERT_EQ(Qx_AddBorder(big.get(), &o), FX_SUCCESS);
    EXPECT_EQ(big->Width, 14145);
    EXPECT_EQ(big->Height, 14145);
}

TEST_F(AddBorderTest, GradientOnGrayIsDrawnInColourAndConvertedBack) {
    for (int32_t style : {1, 2, 3}) {
        Bitmap b(20, 20, 8, COLOR_ORDER_GRAY);
        KrnFillBitmap(b.get(), rgb(128, 128, 128));
        BorderOptions o = solid_border(6, 6, 6, 6, BORDER_INSIDE, rgb(0, 0, 0));
        o.Style = BORDER_STYLE_GRADIENT;
        o.GradientStyle = style;
        o.GradientColor = rgb(255, 255, 255);
        ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1) << style;
        EXPECT_EQ(b->BitsPerPixel, 8);
        EXPECT_NE(KrnGrayKind(b.get()), 0);
        std::set<COLORREF> levels;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                if (x < 6 || x >= 14 || y < 6 || y >= 14) levels.insert(pixel(b, x, y));
        EXPECT_GT(levels.size(), 2u) << "a ramp, not a flat colour, style " << style;
        EXPECT_EQ(pixel(b, 10, 10), rgb(128, 128, 128));
    }
}

TEST_F(AddBorderTest, RegionCoversTheSamePicturePixelsAfterAnOutsideBorder) {
    for (int32_t orientation : {1, 4, 6}) {
        Bitmap b(16, 12, 24, COLOR_ORDER_BGR, orientation);
        RECT r{2, 3, 9, 7};
        ASSERT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), 1);
        Bitmap expected(b->Width, b->Height, 24, COLOR_ORDER_BGR, orientation);
        ASSERT_EQ(DisSetRegionEllipse(expected.get(), nullptr, &r, DIS_REGION_SET), 1);
        // Where the region lies in picture order, before and after.
        ASSERT_EQ(KrnChangeOrientation(nullptr, expected.get(), 168, 1, 0), 1);
        BorderOptions o = solid_border(3, 5, 1, 2, BORDER_OUTSIDE, 0);
        ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
        EXPECT_EQ(b->Orientation, orientation);
        ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 1, 0), 1);
        for (int32_t y = 0; y < b->Height; ++y)
            for (int32_t x = 0; x < b->Width; ++x) {
                const int32_t px = x - 3, py = y - 5;
                const bool inside = px >= 0 && py >= 0 && px < expected->Width && py < expected->Height &&
                                    DisIsPixelInRegion(expected.get(), py, px);
                ASSERT_EQ(DisIsPixelInRegion(b.get(), y, x) != 0, inside) << orientation << ": " << x << "," << y;
            }
    }
}

TEST_F(AddBorderTest, ProgressStepsAndAStopThatRestoresOrderAndRegion) {
    Bitmap b(10, 10, 24, COLOR_ORDER_BGR, 3);
    RECT r{1, 1, 4, 4};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    BorderOptions o = solid_border(2, 2, 2, 2, BORDER_OUTSIDE, 0);
    ProgressRecorder all;
    all.install();
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    EXPECT_EQ(all.percents, (std::vector<int32_t>{1, 2, 40, 47, 77, 79, 100}));
    ProgressRecorder::remove();

    Bitmap c(10, 10, 24, COLOR_ORDER_BGR, 3);
    ASSERT_EQ(DisSetRegionRect(c.get(), nullptr, &r, DIS_REGION_SET), 1);
    ProgressRecorder stop;
    stop.stop_at = 3;
    stop.stop_value = 0;
    stop.install();
    EXPECT_EQ(Qx_AddBorder(c.get(), &o), 0);
    ProgressRecorder::remove();
    EXPECT_EQ(c->Orientation, 3);
    EXPECT_EQ(c->Width, 14) << "the enlargement stays";
    RECT bounds{};
    ASSERT_EQ(DisGetRegionBounds(c.get(), nullptr, &bounds), 1);
    EXPECT_EQ(bounds.right - bounds.left, 3);
    EXPECT_EQ(bounds.bottom - bounds.top, 3);
}

TEST_F(AddBorderTest, AllocationFailuresReleaseEverything) {
    Bitmap pattern(3, 2, 24);
    pattern.randomize(2);
    Bitmap b;
    auto reset = [&] {
        b = Bitmap(12, 9, 24, COLOR_ORDER_BGR, 4);
        RECT r{1, 1, 5, 5};
        DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    };
    BorderOptions o = solid_border(2, 3, 2, 1, BORDER_OUTSIDE, rgb(9, 9, 9));
    o.Style = BORDER_STYLE_PATTERN;
    o.PatternBitmap = pattern.get();
    o.EdgeEffect = BORDER_EDGE_RINGS;
    o.EffectIntensity = 300;
    o.Shadow = 1;
    o.ShadowSize = 4;
    o.ShadowDirection = BORDER_SHADOW_ALL_AROUND;
    qx::test::sweep_allocation_failures([&] { return Qx_AddBorder(b.get(), &o); }, FX_ERR_NO_MEMORY, reset);
}

// The sibling is loaded like any tracked object: failing that allocation is
// the sibling going missing, which fails the strips (-16) and skips a triangle.
TEST_F(AddBorderTest, MissingGradientSiblingFailsWithLibraryLoadAndRestores) {
    Bitmap b;
    auto reset = [&] {
        b = Bitmap(12, 9, 8, COLOR_ORDER_GRAY, 2);
        RECT r{1, 1, 5, 5};
        DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    };
    BorderOptions o = solid_border(2, 3, 2, 1, BORDER_INSIDE, rgb(9, 9, 9));
    o.Style = BORDER_STYLE_GRADIENT;
    reset();
    ASSERT_EQ(Qx_AddBorder(b.get(), &o), 1);
    const auto complete = b.pixels();
    std::set<int32_t> results;
    for (int32_t n = 1; n < 400; ++n) {
        reset();
        const KrnOutstanding before = qx::test::outstanding();
        KrnFailAllocation(n);
        const int32_t r = Qx_AddBorder(b.get(), &o);
        KrnFailAllocation(0);
        EXPECT_EQ(qx::test::outstanding(), before) << n;
        results.insert(r);
        EXPECT_TRUE(r == 1 || r == FX_ERR_NO_MEMORY || r == FX_ERR_LIBRARY_LOAD) << n << ": " << r;
        // Success means the whole border: no corner triangle left out, no
        // gradient drawn on a picture that stayed gray.
        if (r == 1) {
            EXPECT_EQ(b.pixels(), complete) << n;
        }
        if (r == FX_ERR_NO_MEMORY) continue;  // a conversion back or a restore may be what failed
        EXPECT_EQ(b->Orientation, 2) << n;
        EXPECT_EQ(b->BitsPerPixel, 8) << n;
        if (r == FX_ERR_LIBRARY_LOAD) {
            RECT bounds{};
            ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &bounds), 1);
            EXPECT_EQ(bounds.right - bounds.left, 4) << "region kept";
        }
    }
    EXPECT_EQ(results.count(FX_ERR_LIBRARY_LOAD), 1u);
}

// Every argument shape, every failing allocation: the call either succeeds
// or fails with the caller's region exactly as it was (a failure while the
// region is being set aside used to delete it).
TEST_F(AddBorderTest, TheCallersRegionSurvivesEveryFailure) {
    Bitmap pattern(3, 2, 24);
    pattern.randomize(5);
    struct Shape {
        int32_t location, style, edge, shadow;
    };
    const Shape shapes[] = {
        {BORDER_INSIDE, BORDER_STYLE_SOLID, 0, 0},
        {BORDER_OUTSIDE, BORDER_STYLE_SOLID, 0, 0},
        {BORDER_INSIDE, BORDER_STYLE_PATTERN, BORDER_EDGE_RINGS, 1},
        {BORDER_OUTSIDE, BORDER_STYLE_PATTERN, BORDER_EDGE_RINGS, 1},
    };
    for (const Shape& shape : shapes) {
        Bitmap b;
        std::vector<int32_t> before;
        auto reset = [&] {
            b = Bitmap(12, 9, 24);
            b.randomize(11);
            RECT r{1, 2, 6, 7};
            ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
            before = qx::test::region_snapshot(b.get());
        };
        BorderOptions o = solid_border(2, 3, 2, 1, shape.location, rgb(9, 9, 9));
        o.Style = shape.style;
        o.PatternBitmap = pattern.get();
        o.EdgeEffect = shape.edge;
        o.EffectIntensity = 300;
        o.Shadow = shape.shadow;
        o.ShadowSize = 2;
        o.ShadowDirection = BORDER_SHADOW_ALL_AROUND;
        for (int32_t n = 1; n < 2000; ++n) {
            reset();
            const int64_t start = KrnAllocationCount();
            KrnFailAllocation(n);
            const int32_t r = Qx_AddBorder(b.get(), &o);
            KrnFailAllocation(0);
            const bool failed = KrnAllocationCount() - start >= n;
            if (r != 1) {
                EXPECT_EQ(qx::test::region_snapshot(b.get()), before)
                    << "location " << shape.location << " style " << shape.style << ", allocation " << n << ": " << r;
            }
            if (!failed) break;
        }
    }
}

}  // namespace
