// The gradient sibling: hand-worked ramps of every code, the mix over what
// is there, the context's clip, and its refusals.
#include <algorithm>
#include <cmath>
#include <functional>

#include "qx/display.h"
#include "qx/gradient.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;

COLORREF rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

class GradientTest : public qx::test::LeakCheckedTest {
protected:
    void SetUp() override {
        module_ = KrnLoadLibrary(QX_GRADIENT_MODULE_NAME);
        ASSERT_NE(module_, nullptr) << "gradient sibling beside the core library";
        fill_ = reinterpret_cast<QxGradientFillRectFn>(KrnGetProcAddress(module_, QX_GRADIENT_FILL_RECT_NAME));
        ASSERT_NE(fill_, nullptr);
        // The module handle is taken before the leak count starts.
        LeakCheckedTest::SetUp();
    }
    void TearDown() override {
        LeakCheckedTest::TearDown();
        KrnFreeLibrary(module_);
    }

    // Paints `code` over the whole of a fresh bitmap and returns its pixels.
    std::vector<COLORREF> paint(int32_t w, int32_t h, int32_t code, COLORREF c1, COLORREF c2,
                                int32_t bits = 24) {
        Bitmap b(w, h, bits, bits == 8 ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR);
        HDC dc = KrnCreateDC(b.get());
        RECT r{0, 0, w, h};
        EXPECT_EQ(fill_(dc, &r, code, c1, c2, 255), 1);
        KrnDeleteDC(dc);
        return pixels(b);
    }
    static std::vector<COLORREF> pixels(const Bitmap& b) {
        std::vector<COLORREF> all;
        for (int32_t y = 0; y < b.get()->Height; ++y)
            for (int32_t x = 0; x < b.get()->Width; ++x) all.push_back(KrnGetPixelColor(b.get(), y, x));
        return all;
    }

    HMODULE module_ = nullptr;
    QxGradientFillRectFn fill_ = nullptr;
};

// Ramps worked by hand from (c1 (n - k) + c2 k + n / 2) / n.
TEST_F(GradientTest, StraightRampsRunBetweenTheTwoColoursAtEveryStep) {
    const COLORREF a = rgb(0, 10, 200), z = rgb(200, 10, 0);
    // Five columns: n = 4, red 0, 50, 100, 150, 200 and blue the reverse.
    const std::vector<COLORREF> five{rgb(0, 10, 200), rgb(50, 10, 150), rgb(100, 10, 100), rgb(150, 10, 50),
                                     rgb(200, 10, 0)};
    EXPECT_EQ(paint(5, 1, QX_GRADIENT_LEFT_TO_RIGHT, a, z), five);
    EXPECT_EQ(paint(5, 1, QX_GRADIENT_RIGHT_TO_LEFT, z, a), five);
    EXPECT_EQ(paint(1, 5, QX_GRADIENT_TOP_TO_BOTTOM, a, z), five);
    EXPECT_EQ(paint(1, 5, QX_GRADIENT_BOTTOM_TO_TOP, z, a), five);
    // Three steps of 0..255: 85, 170 exactly; 0..100 over n = 3 rounds 33.3 -> 33, 66.7 -> 67.
    EXPECT_EQ(paint(4, 1, QX_GRADIENT_LEFT_TO_RIGHT, rgb(0, 0, 0), rgb(255, 100, 0)),
              (std::vector<COLORREF>{rgb(0, 0, 0), rgb(85, 33, 0), rgb(170, 67, 0), rgb(255, 100, 0)}));
    // Every row of a columns ramp is the same; one column gets colour 1.
    const auto tall = paint(3, 4, QX_GRADIENT_LEFT_TO_RIGHT, a, z);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::vector<COLORREF>(tall.begin() + 3 * y, tall.begin() + 3 * y + 3),
                  (std::vector<COLORREF>{a, rgb(100, 10, 100), z}));
    EXPECT_EQ(paint(1, 3, QX_GRADIENT_LEFT_TO_RIGHT, a, z), (std::vector<COLORREF>{a, a, a}));
}

TEST_F(GradientTest, BarsHaveColourOneAtBothSidesAndColourTwoInTheMiddle) {
    const COLORREF a = rgb(0, 0, 0), z = rgb(200, 100, 40);
    const COLORREF half = rgb(100, 50, 20);
    EXPECT_EQ(paint(5, 1, QX_GRADIENT_HORIZONTAL_BAR, a, z), (std::vector<COLORREF>{a, half, z, half, a}));
    EXPECT_EQ(paint(4, 1, QX_GRADIENT_HORIZONTAL_BAR, a, z), (std::vector<COLORREF>{a, z, z, a}));
    EXPECT_EQ(paint(1, 5, QX_GRADIENT_VERTICAL_BAR, a, z), (std::vector<COLORREF>{a, half, z, half, a}));
    EXPECT_EQ(paint(1, 2, QX_GRADIENT_VERTICAL_BAR, a, z), (std::vector<COLORREF>{a, a}));
    // The vertical bar is constant along each row.
    const auto rows = paint(2, 3, QX_GRADIENT_VERTICAL_BAR, a, z);
    EXPECT_EQ(rows, (std::vector<COLORREF>{a, a, z, z, a, a}));
}

TEST_F(GradientTest, RadialRingsGrowFromTheTopLeftPixel) {
    // 3 x 3: n = round(sqrt 8) = 3; steps 0 1 2 / 1 1 2 / 2 2 3.
    const COLORREF a = rgb(0, 0, 0), z = rgb(90, 30, 3);
    auto at = [&](int k) { return rgb(30 * k, 10 * k, static_cast<uint32_t>((3 * k + 1) / 3)); };
    EXPECT_EQ(paint(3, 3, QX_GRADIENT_RADIAL_CORNER, a, z),
              (std::vector<COLORREF>{at(0), at(1), at(2), at(1), at(1), at(2), at(2), at(2), at(3)}));
    EXPECT_EQ(at(3), z);
    // A single pixel is colour 1.
    EXPECT_EQ(paint(1, 1, QX_GRADIENT_RADIAL_CORNER, z, a), (std::vector<COLORREF>{z}));
}

TEST_F(GradientTest, GrayBitmapsGetTheLevelAFillOfTheSameColourStores) {
    const auto gray = paint(5, 1, QX_GRADIENT_LEFT_TO_RIGHT, rgb(0, 0, 0), rgb(200, 120, 40), 8);
    const auto colour = paint(5, 1, QX_GRADIENT_LEFT_TO_RIGHT, rgb(0, 0, 0), rgb(200, 120, 40), 24);
    for (size_t i = 0; i < 5; ++i) {
        Bitmap one(1, 1, 8, COLOR_ORDER_GRAY);
        KrnFillBitmap(one.get(), colour[i]);
        EXPECT_EQ(gray[i], KrnGetPixelColor(one.get(), 0, 0)) << i;
    }
}

TEST_F(GradientTest, OpacityMixesOverWhatIsThere) {
    Bitmap b(3, 2, 24);
    KrnFillBitmap(b.get(), rgb(100, 200, 0));
    HDC dc = KrnCreateDC(b.get());
    RECT r{0, 0, 3, 1};
    ASSERT_EQ(fill_(dc, &r, QX_GRADIENT_LEFT_TO_RIGHT, rgb(0, 0, 0), rgb(254, 254, 254), 51), 1);
    // Gradient 0, 127, 254 at 51/255 over (100, 200, 0):
    // (g 51 + u 204 + 127) / 255.
    auto mix = [](uint32_t g, uint32_t u) { return (g * 51 + u * 204 + 127) / 255; };
    EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 0), rgb(mix(0, 100), mix(0, 200), mix(0, 0)));
    EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 1), rgb(mix(127, 100), mix(127, 200), mix(127, 0)));
    EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 2), rgb(mix(254, 100), mix(254, 200), mix(254, 0)));
    EXPECT_EQ(rgb(mix(0, 100), mix(0, 200), 0), rgb(80, 160, 0));
    EXPECT_EQ(KrnGetPixelColor(b.get(), 1, 0), rgb(100, 200, 0)) << "outside the rectangle";
    const auto before = pixels(b);
    RECT all{0, 0, 3, 2};
    EXPECT_EQ(fill_(dc, &all, QX_GRADIENT_RADIAL_CORNER, rgb(1, 2, 3), rgb(4, 5, 6), 0), 1);
    EXPECT_EQ(pixels(b), before) << "opacity 0 paints nothing";
    KrnDeleteDC(dc);
}

TEST_F(GradientTest, OnlyPixelsInsideTheClipAndTheSurfaceChange) {
    for (int32_t opacity : {255, 200}) {
        for (int32_t code : {QX_GRADIENT_LEFT_TO_RIGHT, QX_GRADIENT_TOP_TO_BOTTOM, QX_GRADIENT_RADIAL_CORNER}) {
            Bitmap b(6, 6, 24);
            KrnFillBitmap(b.get(), rgb(7, 7, 7));
            HDC dc = KrnCreateDC(b.get());
            HRGN clip = CreateRectRgn(1, 1, 4, 3);
            ASSERT_EQ(SelectClipRgn(dc, clip), 1);
            // Reaches past the surface on every side.
            RECT r{-3, -2, 9, 8};
            EXPECT_EQ(fill_(dc, &r, code, rgb(255, 255, 255), rgb(255, 255, 255), opacity), 1);
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 6; ++x) {
                    const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
                    const COLORREF expected =
                        inside ? (opacity == 255 ? rgb(255, 255, 255) : rgb(202, 202, 202)) : rgb(7, 7, 7);  // (255 x 200 + 7 x 55 + 127) / 255
                    EXPECT_EQ(KrnGetPixelColor(b.get(), y, x), expected) << code << " " << x << "," << y;
                }
            KrnDeleteDC(dc);
            KrnReleaseResource(3, clip, __LINE__, "test");
            KrnDeleteObject(clip, __LINE__, "test");
        }
    }
}

// The colour of pixel (i, j) of a w x h rectangle, from the rules of the
// header alone, worked out pixel by pixel.
COLORREF expected_colour(int32_t code, int64_t w, int64_t h, int64_t i, int64_t j, COLORREF c1, COLORREF c2) {
    int64_t k = 0, n = 0;
    switch (code) {
        case QX_GRADIENT_LEFT_TO_RIGHT: k = i, n = w - 1; break;
        case QX_GRADIENT_RIGHT_TO_LEFT: k = w - 1 - i, n = w - 1; break;
        case QX_GRADIENT_TOP_TO_BOTTOM: k = j, n = h - 1; break;
        case QX_GRADIENT_BOTTOM_TO_TOP: k = h - 1 - j, n = h - 1; break;
        case QX_GRADIENT_HORIZONTAL_BAR: k = std::min(i, w - 1 - i), n = (w - 1) / 2; break;
        case QX_GRADIENT_VERTICAL_BAR: k = std::min(j, h - 1 - j), n = (h - 1) / 2; break;
        default:
            k = std::llround(std::sqrt(static_cast<double>(i * i + j * j)));
            n = std::llround(std::sqrt(static_cast<double>((w - 1) * (w - 1) + (h - 1) * (h - 1))));
            break;
    }
    auto channel = [&](int shift) {
        const int64_t a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
        return static_cast<COLORREF>(n == 0 ? a : (a * (n - k) + b * k + n / 2) / n) << shift;
    };
    return channel(0) | channel(8) | channel(16);
}

// Rectangles that reach past the surface by a little or by far, under a
// clip of several pieces, at full opacity and mixed: every pixel is the
// rule's colour for its place in the whole rectangle, inside the clip and
// the surface, and untouched elsewhere.
TEST_F(GradientTest, EveryPixelIsTheColourOfItsPlaceInTheWholeRectangle) {
    const int32_t codes[] = {QX_GRADIENT_LEFT_TO_RIGHT, QX_GRADIENT_RIGHT_TO_LEFT, QX_GRADIENT_TOP_TO_BOTTOM,
                             QX_GRADIENT_BOTTOM_TO_TOP, QX_GRADIENT_HORIZONTAL_BAR, QX_GRADIENT_VERTICAL_BAR,
                             QX_GRADIENT_RADIAL_CORNER};
    const RECT rects[] = {{0, 0, 13, 9}, {-4, -3, 10, 7}, {5, 2, 40, 31}, {-300, -200, 9, 11}, {-7, 4, 2000, 5}};
    const COLORREF c1 = rgb(250, 3, 90), c2 = rgb(10, 200, 140), under = rgb(40, 80, 120);
    for (const RECT& r : rects) {
        for (int32_t code : codes) {
            for (int32_t opacity : {255, 90}) {
                for (bool clipped : {false, true}) {
                    Bitmap b(13, 9, 24);
                    KrnFillBitmap(b.get(), under);
                    HDC dc = KrnCreateDC(b.get());
                    HRGN clip = CreateRectRgn(1, 0, 6, 7);
                    HRGN more = CreateRectRgn(8, 3, 12, 9);
                    CombineRgn(clip, clip, more, RGN_OR);
                    if (clipped) {
                        ASSERT_EQ(SelectClipRgn(dc, clip), 1);
                    }
                    ASSERT_EQ(fill_(dc, &r, code, c1, c2, opacity), 1);
                    const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
                    int bad = 0;
                    for (int32_t y = 0; y < 9; ++y)
                        for (int32_t x = 0; x < 13; ++x) {
                            COLORREF want = under;
                            const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom &&
                                            (!clipped || PtInRegion(clip, x, y));
                            if (in) {
                                const COLORREF g = expected_colour(code, w, h, x - r.left, y - r.top, c1, c2);
                                auto mix = [&](int shift) {
                                    const uint32_t top = (g >> shift) & 0xFF, below = (under >> shift) & 0xFF;
                                    return ((top * opacity + below * (255 - opacity) + 127) / 255) << shift;
                                };
                                want = opacity == 255 ? g : mix(0) | mix(8) | mix(16);
                            }
                            if (KrnGetPixelColor(b.get(), y, x) != want && ++bad <= 3)
                                ADD_FAILURE() << "code " << code << " opacity " << opacity << " rect " << r.left << ","
                                              << r.top << "," << r.right << "," << r.bottom << (clipped ? " clipped" : "")
                                              << ": pixel " << x << "," << y;
                        }
                    KrnDeleteDC(dc);
                    for (HRGN region : {clip, more}) {
                        KrnReleaseResource(3, region, __LINE__, "test");
                        KrnDeleteObject(region, __LINE__, "test");
                    }
                }
            }
        }
    }
}

// A rectangle thousands of pixels wide over a surface of 7 x 5 costs what
// the surface shows: the brushes (and the working copy of a mixed fill)
// are those of the visible pixels' steps, not of every column, row or ring
// of the rectangle; and a straight ramp costs its colours, not its lines.
TEST_F(GradientTest, WorkIsBoundedByWhatTheSurfaceShows) {
    for (int32_t code : {QX_GRADIENT_LEFT_TO_RIGHT, QX_GRADIENT_VERTICAL_BAR, QX_GRADIENT_RADIAL_CORNER}) {
        for (int32_t opacity : {255, 100}) {
            for (const RECT& r : {RECT{-3000, -2000, 3000, 2000}, RECT{2, 1, 5002, 4001}}) {
                Bitmap b(7, 5, 24);
                HDC dc = KrnCreateDC(b.get());
                const int64_t start = KrnAllocationCount();
                ASSERT_EQ(fill_(dc, &r, code, 0, 0xFFFFFF, opacity), 1);
                const int64_t made = KrnAllocationCount() - start;
                // One brush and one fill per visible line or step at most,
                // and a few objects of a mixed fill's copy.
                EXPECT_LE(made, 2 * (7 * 5) + 8) << code << " opacity " << opacity << " from " << r.left;
                KrnDeleteDC(dc);
            }
        }
    }
    // A ramp of 17 colours over 3000 columns or rows: one brush and one
    // fill per colour, the pixels as the rule gives them.
    for (int32_t code : {QX_GRADIENT_LEFT_TO_RIGHT, QX_GRADIENT_BOTTOM_TO_TOP}) {
        const bool columns = code == QX_GRADIENT_LEFT_TO_RIGHT;
        Bitmap b(columns ? 3000 : 2, columns ? 2 : 3000, 24);
        HDC dc = KrnCreateDC(b.get());
        const RECT r{0, 0, b->Width, b->Height};
        const int64_t start = KrnAllocationCount();
        ASSERT_EQ(fill_(dc, &r, code, rgb(0, 5, 0), rgb(16, 5, 0), 255), 1);
        EXPECT_EQ(KrnAllocationCount() - start, 2 * 17) << code;
        for (int32_t p = 0; p < 3000; p += 7) {
            const COLORREF want = expected_colour(code, r.right, r.bottom, columns ? p : 1, columns ? 1 : p, rgb(0, 5, 0),
                                                  rgb(16, 5, 0));
            EXPECT_EQ(columns ? KrnGetPixelColor(b.get(), 1, p) : KrnGetPixelColor(b.get(), p, 1), want) << p;
        }
        KrnDeleteDC(dc);
    }
}

TEST_F(GradientTest, RefusesBadArgumentsAndPaintsNothingForAnEmptyRectangle) {
    Bitmap b(4, 4, 24);
    KrnFillBitmap(b.get(), rgb(1, 2, 3));
    HDC dc = KrnCreateDC(b.get());
    RECT r{0, 0, 4, 4};
    EXPECT_EQ(fill_(nullptr, &r, 1000, 0, 0, 255), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(fill_(dc, nullptr, 1000, 0, 0, 255), FX_ERR_NULL_ARGUMENT);
    for (int32_t code : {0, 999, 1004, 1010, 4000, 4002})
        EXPECT_EQ(fill_(dc, &r, code, 0, 0, 255), FX_ERR_INVALID_PARAMETER) << code;
    EXPECT_EQ(fill_(dc, &r, 1000, 0, 0, 256), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(fill_(dc, &r, 1000, 0, 0, -1), FX_ERR_INVALID_PARAMETER);
    const RECT empty[] = {{2, 2, 2, 4}, {3, 3, 1, 1}, {0, 4, 4, 4}};
    for (const RECT& e : empty) EXPECT_EQ(fill_(dc, &e, 4001, 0xFFFFFF, 0xFFFFFF, 255), 1);
    EXPECT_EQ(KrnGetPixelColor(b.get(), 2, 2), rgb(1, 2, 3));
    KrnDeleteDC(dc);
    // A released context is no context.
    EXPECT_EQ(fill_(dc, &r, 1000, 0, 0, 255), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 0), rgb(1, 2, 3));
}

TEST_F(GradientTest, AllocationFailuresReturnMinusOneAndLeaveNothing) {
    Bitmap b(5, 4, 24);
    HDC dc = KrnCreateDC(b.get());
    RECT r{0, 0, 5, 4};
    for (int32_t code : {QX_GRADIENT_LEFT_TO_RIGHT, QX_GRADIENT_VERTICAL_BAR, QX_GRADIENT_RADIAL_CORNER})
        for (int32_t opacity : {255, 100})
            qx::test::sweep_allocation_failures([&] { return fill_(dc, &r, code, 0, 0xFFFFFF, opacity); },
                                                FX_ERR_NO_MEMORY);
    KrnDeleteDC(dc);
}

}  // namespace
