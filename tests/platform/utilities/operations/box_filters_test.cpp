#include <algorithm>
#include <cmath>
#include <vector>

#include "qx/utilities.h"
#include "samples.h"

namespace {

using namespace qx::test;

class BoxFilters : public LeakCheckedTest {};

// ---- the average filter against a brute-force box mean -------------------------

TEST_F(BoxFilters, AverageMatchesBruteForceForEveryFormatAndSize) {
    // Radii 1, 2, 10 and 50 as dimensions 3, 5, 21, 101; even sides put the
    // extra row and column after the centre.
    for (const Format& f : kFormats)
        for (int32_t n : {1, 2, 3, 4, 5, 21, 101}) {
            SCOPED_TRACE(testing::Message() << f.name << " n=" << n);
            Bitmap bmp = random_bitmap(f, 23, 17, 40 + n);
            const Samples expected = reference_box(read_samples(bmp), n, false);
            ASSERT_EQ(UtlAverageFilter(bmp.get(), n), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

TEST_F(BoxFilters, AverageOnDegenerateShapes) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {2, 3}})
        for (int32_t n : {2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " n=" << n);
            Bitmap bmp = random_bitmap(kBgr24, w, h, 7);
            const Samples expected = reference_box(read_samples(bmp), n, false);
            ASSERT_EQ(UtlAverageFilter(bmp.get(), n), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

TEST_F(BoxFilters, AverageHandComputedCases) {
    // A single bright pixel of 90 in a 5x5 field of 0: the 3x3 mean spreads
    // floor(90 / 9) = 10 over its 3x3 neighbourhood.
    Bitmap bmp(5, 5, 8, COLOR_ORDER_GRAY);
    Samples s = read_samples(bmp);
    s.at(2, 2, 0) = 90;
    write_samples(bmp, s);
    ASSERT_EQ(UtlAverageFilter(bmp.get(), 3), FX_SUCCESS);
    const Samples out = read_samples(bmp);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(out.at(x, y, 0), (std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1) ? 10 : 0) << x << "," << y;

    // A step 0 | 255 between columns 1 and 2 of a 4-wide row, n = 2 (window
    // x .. x + 1): 0, 127, 255, 255 (floor(255 / 2) = 127, the edge repeats).
    Bitmap step(4, 2, 8, COLOR_ORDER_GRAY);
    Samples t = read_samples(step);
    for (int32_t y = 0; y < 2; ++y) t.at(2, y, 0) = t.at(3, y, 0) = 255;
    write_samples(step, t);
    ASSERT_EQ(UtlAverageFilter(step.get(), 2), FX_SUCCESS);
    const Samples o = read_samples(step);
    EXPECT_EQ(o.at(0, 0, 0), 0);
    EXPECT_EQ(o.at(1, 0, 0), 127);
    EXPECT_EQ(o.at(2, 1, 0), 255);
    EXPECT_EQ(o.at(3, 1, 0), 255);
}

TEST_F(BoxFilters, LargeWindowsOn16BitSamplesDoNotWrap) {
    // A flat 65535 field stays flat whatever the window: sums of 65535 x n^2
    // pass 2^32 from n = 257 on.
    Bitmap bmp(6, 5, 16, COLOR_ORDER_GRAY);
    Samples s = read_samples(bmp);
    for (auto& v : s.v) v = 65535;
    write_samples(bmp, s);
    ASSERT_EQ(UtlAverageFilter(bmp.get(), 300), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), s);
    ASSERT_EQ(UtlAverageFilter(bmp.get(), 65535), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), s);
}

TEST_F(BoxFilters, AverageChangesOnlyTheRegionButReadsAroundIt) {
    Bitmap bmp = random_bitmap(kBgr24, 20, 15, 3);
    set_region_ellipse(bmp, 3, 2, 16, 13);
    const Samples original = read_samples(bmp);
    const Samples expected = inside_region(bmp, original, reference_box(original, 5, false));
    ASSERT_EQ(UtlAverageFilter(bmp.get(), 5), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
    EXPECT_EQ(DisHasRegion(bmp.get()), 1);
}

TEST_F(BoxFilters, AverageOfBrightPicturesAtTheQuotientLimits) {
    // Samples within 7 of the top keep the window sums near n^2 x max, where
    // a quotient taken by reciprocal or in floating point would first go
    // wrong: 8-bit sides 255 and 256 and 16-bit sides 31, 33, 200 and 300
    // cover each way of dividing, up to 64-bit sums.
    const std::vector<std::pair<Format, std::vector<int32_t>>> cases = {
        {kGray8, {16, 255, 256, 300}}, {kBgr24, {255, 256}}, {kGray16, {3, 5, 31, 33, 127, 200, 300}}, {kBgr48, {200}}};
    for (const auto& [f, sides] : cases)
        for (int32_t n : sides) {
            SCOPED_TRACE(testing::Message() << f.name << " n=" << n);
            const int64_t top = f.bits == 16 || f.bits == 48 ? 65535 : 255;
            for (bool flat : {false, true}) {
                // Flat: every window holding the one lowered sample sums to
                // n^2 x top - 1, whose quotient top - 1/n^2 must floor to top - 1.
                Bitmap bmp = random_bitmap(f, 13, 9, 500 + n);
                Samples s = read_samples(bmp);
                for (auto& v : s.v) v = flat ? top : top - (v & 7);
                if (flat) s.at(6, 4, 0) = top - 1;
                write_samples(bmp, s);
                const Samples expected = reference_box(s, n, false);
                ASSERT_EQ(UtlAverageFilter(bmp.get(), n), FX_SUCCESS);
                EXPECT_EQ(read_samples(bmp), expected) << (flat ? "flat" : "bright");
                if (flat && n <= 9) {
                    EXPECT_EQ(read_samples(bmp).at(6, 4, 0), top - 1);
                }
            }
        }
}

// Windows up to 16 columns wide add their column sums directly, wider ones
// take prefix sums: every side on both sides of that limit, on random and on
// bright pictures (16-bit sides 15 and 16 divide in single precision and by
// a 64-bit product), and the Gaussian's radii 7 and 8 around it.
TEST_F(BoxFilters, SidesAroundTheDirectSumLimitMatchBruteForce) {
    for (const Format& f : kFormats) {
        const int64_t top = f.bits == 16 || f.bits == 48 ? 65535 : 255;
        for (int32_t n = 1; n <= 18; ++n)
            for (bool bright : {false, true}) {
                SCOPED_TRACE(testing::Message() << f.name << " n=" << n << (bright ? " bright" : ""));
                Bitmap bmp = random_bitmap(f, 40, 9, 700 + n);
                Samples s = read_samples(bmp);
                if (bright) {
                    for (auto& v : s.v) v = top - (v & 3);
                    write_samples(bmp, s);
                }
                const Samples expected = reference_box(s, n, false);
                ASSERT_EQ(UtlAverageFilter(bmp.get(), n), FX_SUCCESS);
                ASSERT_EQ(read_samples(bmp), expected);
            }
        for (int32_t r : {3, 7, 8}) {
            SCOPED_TRACE(testing::Message() << f.name << " r=" << r);
            Bitmap bmp = random_bitmap(f, 37, 11, 900 + r);
            Samples s = read_samples(bmp);
            Samples expected = s;
            for (int pass = 0; pass < 3; ++pass) expected = reference_box(expected, 2 * r + 1, true);
            ASSERT_EQ(UtlGaussianFilter(bmp.get(), r), FX_SUCCESS);
            ASSERT_EQ(read_samples(bmp), expected);
        }
    }
}

// The box mean in its plain separable form: each sample's row sum over
// the window's columns, then the sum of those over its rows, the edges
// repeated, and the quotient taken once. Sums are exact, so the order of
// the additions does not matter.
Samples separable_box(const Samples& in, int32_t n, bool round) {
    const int32_t a = (n - 1) / 2, b = n / 2;
    const int64_t d = int64_t{n} * n;
    Samples rows = in, out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t j = -a; j <= b; ++j) sum += in.at(std::clamp(x + j, 0, in.width - 1), y, c);
                rows.at(x, y, c) = sum;
            }
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t i = -a; i <= b; ++i) sum += rows.at(x, std::clamp(y + i, 0, in.height - 1), c);
                out.at(x, y, c) = (sum + (round ? d / 2 : 0)) / d;
            }
    return out;
}

// Wide windows slide several columns at a time from a few windows summed
// first, and keep their column sums in fewer bits than their window sums
// where those fit: every depth, sides on both sides of each of those
// limits (16 | 17 columns summed directly or slid, 8-bit sums of four
// column sums of 64 | 65 rows and column sums of 257 | 258 rows in 16 bits,
// 16-bit window sums of 256 | 257 sides in 32 bits), windows wider and
// taller than the picture, pictures narrower than one slide, and bright
// pictures where the quotients are closest to the next integer.
TEST_F(BoxFilters, WideWindowsMatchThePlainSeparableSums) {
    struct Shape {
        int32_t w, h;
    };
    const Shape shapes[] = {{45, 23}, {3, 40}, {9, 5}, {1, 12}};
    for (const Format& f : kFormats) {
        const int64_t top = f.bits == 16 || f.bits == 48 ? 65535 : 255;
        for (const Shape& sh : shapes)
            for (int32_t n : {16, 17, 24, 33, 61, 64, 65, 100, 201, 256, 257, 258, 700})
                for (bool bright : {false, true}) {
                    SCOPED_TRACE(testing::Message() << f.name << " " << sh.w << "x" << sh.h << " n=" << n
                                                    << (bright ? " bright" : ""));
                    Bitmap bmp = random_bitmap(f, sh.w, sh.h, 1000 + n + sh.w);
                    Samples s = read_samples(bmp);
                    if (bright) {
                        for (auto& v : s.v) v = top - (v & 3);
                        write_samples(bmp, s);
                    }
                    ASSERT_EQ(UtlAverageFilter(bmp.get(), n), FX_SUCCESS);
                    ASSERT_EQ(read_samples(bmp), separable_box(s, n, false));
                }
        for (int32_t r : {1, 2, 8, 9, 16, 17, 30, 100})
            for (const Shape& sh : {Shape{45, 23}, Shape{7, 31}}) {
                SCOPED_TRACE(testing::Message() << f.name << " " << sh.w << "x" << sh.h << " r=" << r);
                Bitmap bmp = random_bitmap(f, sh.w, sh.h, 2000 + r + sh.w);
                Samples expected = read_samples(bmp);
                for (int pass = 0; pass < 3; ++pass) expected = separable_box(expected, 2 * r + 1, true);
                ASSERT_EQ(UtlGaussianFilter(bmp.get(), r), FX_SUCCESS);
                ASSERT_EQ(read_samples(bmp), expected);
            }
    }
}

// The first pass reads the rows where they lie, on one thread and in bands
// on several: stored bottom-up, turned and transposed, at radii from 1 (it
// reads the very row the last pass writes next) past the direct-sum limit
// to halos of several bands, on heights that are no whole number of bands.
TEST_F(BoxFilters, GaussianInEveryStorageAndOnThreadsMatchesThePlainSeparableSums) {
    const int32_t savedThreads = KrnGetThreadCount();
    for (const Format& f : kFormats)
        for (int32_t r : {1, 2, 16, 17, 30}) {
            Bitmap upright = random_bitmap(f, 23, r == 30 ? 397 : 301, 3000 + r);
            Samples expected = read_samples(upright);
            for (int pass = 0; pass < 3; ++pass) expected = separable_box(expected, 2 * r + 1, true);
            for (int32_t orientation : {1, 3, 4, 6})
                for (int32_t threads : {1, 8}) {
                    SCOPED_TRACE(testing::Message() << f.name << " r=" << r << " orientation " << orientation << ", "
                                                    << threads << " threads");
                    KrnSetThreadCount(threads);
                    Bitmap stored, back;
                    ASSERT_EQ(KrnChangeOrientation(stored.get(), upright.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7),
                              FX_SUCCESS);
                    ASSERT_EQ(UtlGaussianFilter(stored.get(), r), FX_SUCCESS);
                    ASSERT_EQ(KrnChangeOrientation(back.get(), stored.get(), QX_BITMAP_STRUCT_SIZE, 1, 7), FX_SUCCESS);
                    EXPECT_EQ(read_samples(back), expected);
                }
        }
    KrnSetThreadCount(savedThreads);
}

// A wide window inside a region: the columns the windows read start inside
// the picture on the left and reach past its right edge.
TEST_F(BoxFilters, WideWindowsInsideARegionMatchThePlainSeparableSums) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Bitmap bmp = random_bitmap(f, 90, 20, 77);
        set_region_rect(bmp, 40, 3, 86, 17);
        const Samples original = read_samples(bmp);
        Samples gauss = original;
        for (int pass = 0; pass < 3; ++pass) gauss = separable_box(gauss, 2 * 12 + 1, true);
        Bitmap box = bmp.clone();
        ASSERT_EQ(UtlGaussianFilter(bmp.get(), 12), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), inside_region(bmp, original, gauss));
        ASSERT_EQ(UtlAverageFilter(box.get(), 31), FX_SUCCESS);
        EXPECT_EQ(read_samples(box), inside_region(box, original, separable_box(original, 31, false)));
    }
}

// 8-bit windows of up to 16 columns divide with the high half of a 16-bit
// product: every window sum 0 .. 255 n^2 of every such side, against the
// integer quotient. Column j of an n-row picture sums to floor(j / n), so
// the window of the middle row that starts at column k sums to exactly k.
TEST_F(BoxFilters, EightBitQuotientsOfEveryWindowSumAreExact) {
    for (int32_t n = 1; n <= 16; ++n) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        const int32_t most = 255 * n * n;
        const int32_t width = most + n;
        Bitmap bmp(width, n, 8, COLOR_ORDER_GRAY);
        Samples s = read_samples(bmp);
        for (int32_t x = 0; x < width; ++x) {
            int32_t column = std::min(x / n, 255 * n);
            for (int32_t y = 0; y < n; ++y) {
                const int32_t v = std::min(column, 255);
                s.at(x, y, 0) = v;
                column -= v;
            }
        }
        write_samples(bmp, s);
        ASSERT_EQ(UtlAverageFilter(bmp.get(), n), FX_SUCCESS);
        const Samples out = read_samples(bmp);
        const int32_t before = (n - 1) / 2;
        for (int32_t k = 0; k <= most; ++k)
            ASSERT_EQ(out.at(k + before, before, 0), k / (n * n)) << "window sum " << k;
    }
}

// ---- the three-box Gaussian ------------------------------------------------------

Samples reference_gaussian(const Samples& in, int32_t radius) {
    Samples s = in;
    for (int pass = 0; pass < 3; ++pass) s = reference_box(s, 2 * radius + 1, true);
    return s;
}

TEST_F(BoxFilters, GaussianIsThreeRoundedBoxPasses) {
    for (const Format& f : kFormats)
        for (int32_t r : {1, 2, 10, 50}) {
            SCOPED_TRACE(testing::Message() << f.name << " r=" << r);
            Bitmap bmp = random_bitmap(f, 19, 14, 80 + r);
            const Samples expected = reference_gaussian(read_samples(bmp), r);
            ASSERT_EQ(UtlGaussianFilter(bmp.get(), r), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

TEST_F(BoxFilters, GaussianIsWithinItsRoundingOfTheExactThreeBoxKernel) {
    // Far from the edges the three passes are one convolution with the
    // kernel k = box * box * box (outer product of its 1-D form); each pass
    // rounds, so the result stays within 1.5 of the exact value.
    for (int32_t r : {1, 2, 10}) {
        SCOPED_TRACE(r);
        const int32_t n = 2 * r + 1, reach = 3 * r;
        std::vector<double> k1{1.0};
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<double> next(k1.size() + n - 1, 0.0);
            for (size_t i = 0; i < k1.size(); ++i)
                for (int32_t j = 0; j < n; ++j) next[i + j] += k1[i] / n;
            k1 = next;
        }
        const int32_t w = 2 * reach + 12, h = 2 * reach + 9;
        Bitmap bmp = random_bitmap(kGray8, w, h, 5 + r);
        const Samples in = read_samples(bmp);
        ASSERT_EQ(UtlGaussianFilter(bmp.get(), r), FX_SUCCESS);
        const Samples out = read_samples(bmp);
        for (int32_t y = reach; y < h - reach; ++y)
            for (int32_t x = reach; x < w - reach; ++x) {
                double exact = 0;
                for (int32_t i = -reach; i <= reach; ++i)
                    for (int32_t j = -reach; j <= reach; ++j)
                        exact += k1[i + reach] * k1[j + reach] * static_cast<double>(in.at(x + j, y + i, 0));
                EXPECT_LE(std::abs(static_cast<double>(out.at(x, y, 0)) - exact), 1.5) << x << "," << y;
            }
    }
}

TEST_F(BoxFilters, GaussianIsCloseToTheTrueGaussianOfItsDocumentedSigma) {
    // A step edge 0 | 255 through a 16-bit row: the three-box response stays
    // within 1.5% of the range from the error-function edge of a Gaussian of
    // standard deviation sqrt(r (r + 1)).
    const int32_t r = 10, w = 200;
    Bitmap bmp(w, 1, 16, COLOR_ORDER_GRAY);
    Samples s = read_samples(bmp);
    for (int32_t x = w / 2; x < w; ++x) s.at(x, 0, 0) = 65535;
    write_samples(bmp, s);
    ASSERT_EQ(UtlGaussianFilter(bmp.get(), r), FX_SUCCESS);
    const Samples out = read_samples(bmp);
    const double sigma = std::sqrt(r * (r + 1.0));
    for (int32_t x = 60; x < 140; ++x) {
        const double ideal = 65535 * 0.5 * (1 + std::erf((x - (w / 2 - 0.5)) / (sigma * std::sqrt(2.0))));
        EXPECT_NEAR(static_cast<double>(out.at(x, 0, 0)), ideal, 0.015 * 65535) << x;
    }
}

TEST_F(BoxFilters, GaussianInsideARegionUsesThePixelsAroundIt) {
    Bitmap bmp = random_bitmap(kBgr48, 30, 21, 9);
    set_region_rect(bmp, 11, 8, 19, 13);
    const Samples original = read_samples(bmp);
    const Samples expected = inside_region(bmp, original, reference_gaussian(original, 2));
    ASSERT_EQ(UtlGaussianFilter(bmp.get(), 2), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(BoxFilters, BothFiltersOnThinPicturesAndRegionsMatchTheReference) {
    // The passes keep only the rows their windows reach: pictures shorter
    // than a window, single rows and columns, and regions at the edges.
    struct Shape {
        int32_t w, h;
        RECT region;  // empty: none
    };
    const Shape shapes[] = {{1, 1, {}},          {1, 7, {}},          {7, 1, {}},          {2, 3, {}},
                            {31, 5, {}},         {5, 31, {}},         {17, 13, {0, 0, 4, 13}}, {17, 13, {12, 3, 17, 9}},
                            {17, 13, {5, 0, 9, 1}}, {1, 9, {0, 4, 1, 6}}};
    for (const Format& f : kFormats)
        for (const Shape& sh : shapes)
            for (int32_t r : {1, 2, 4}) {
                SCOPED_TRACE(testing::Message() << f.name << " " << sh.w << "x" << sh.h << " r=" << r << " region "
                                                << sh.region.left << "," << sh.region.top);
                const bool region = sh.region.right > sh.region.left;
                Bitmap g = random_bitmap(f, sh.w, sh.h, 31 * sh.w + sh.h + r);
                if (region) set_region_rect(g, sh.region.left, sh.region.top, sh.region.right, sh.region.bottom);
                Bitmap a = g.clone();
                const Samples original = read_samples(g);
                Samples gauss = reference_gaussian(original, r);
                Samples box = reference_box(original, 2 * r, false);
                if (region) {
                    gauss = inside_region(g, original, gauss);
                    box = inside_region(a, original, box);
                }
                ASSERT_EQ(UtlGaussianFilter(g.get(), r), FX_SUCCESS);
                EXPECT_EQ(read_samples(g), gauss);
                ASSERT_EQ(UtlAverageFilter(a.get(), 2 * r), FX_SUCCESS);
                EXPECT_EQ(read_samples(a), box);
            }
}

TEST_F(BoxFilters, BlurTreatsTheWholeBitmapAndKeepsTheRegion) {
    Bitmap bmp = random_bitmap(kBgr24, 17, 12, 11);
    set_region_rect(bmp, 2, 2, 6, 6);
    const Samples expected = reference_gaussian(read_samples(bmp), 3);
    for (int32_t colorType : {1, 2}) {
        Bitmap copy = bmp.clone();
        ASSERT_EQ(UtlBlur(copy.get(), 3, colorType, 2), FX_SUCCESS);
        EXPECT_EQ(read_samples(copy), expected);
        EXPECT_EQ(DisIsPixelInRegion(copy.get(), 3, 3), 1);
        EXPECT_EQ(DisIsPixelInRegion(copy.get(), 8, 8), 0);
    }
}

TEST_F(BoxFilters, BlurReportsProgressUpToHalfWay) {
    Bitmap bmp = random_bitmap(kGray8, 8, 10, 1);
    ProgressRecorder progress;
    progress.install();
    ASSERT_EQ(UtlBlur(bmp.get(), 1, 1, 2), FX_SUCCESS);
    ProgressRecorder::remove();
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.front(), 0);
    EXPECT_EQ(progress.percents.back(), 50);
}

TEST_F(BoxFilters, AProgressStopIsReturned) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        Bitmap bmp = random_bitmap(kGray8, 8, 10, 1);
        ProgressRecorder progress;
        progress.stop_at = 3;
        progress.stop_value = -77;
        progress.install();
        const int32_t r = which == 0 ? UtlAverageFilter(bmp.get(), 3)
                          : which == 1 ? UtlGaussianFilter(bmp.get(), 1)
                                       : UtlBlur(bmp.get(), 1, 1, 2);
        ProgressRecorder::remove();
        EXPECT_EQ(r, -77);
        EXPECT_EQ(progress.percents.size(), 3u);
    }
}

// ---- the blur into another bitmap --------------------------------------------------

// A bitmap of the source's size and layout, zero, with a region of its own.
Bitmap blank_like(const Bitmap& source, int32_t orientation) {
    Bitmap blank(source.get()->Width, source.get()->Height, source.get()->BitsPerPixel, source.get()->ColorOrder,
                 orientation);
    const RECT r{0, 0, 2, 2};
    EXPECT_EQ(DisSetRegionRect(blank.get(), nullptr, &r, DIS_REGION_SET), 1);
    return blank;
}

// What copying the source and blurring the copy gives, for every depth,
// stored orientation (transposed ones too) and radius, narrow and wide,
// with the source's region ignored and the source left as it was.
TEST_F(BoxFilters, BlurIntoIsTheBlurOfACopy) {
    for (const Format& f : kFormats)
        for (int32_t orientation : {1, 3, 6})
            for (int32_t r : {1, 2, 9, 30}) {
                SCOPED_TRACE(testing::Message() << f.name << " orientation " << orientation << " r=" << r);
                Bitmap upright = random_bitmap(f, 37, 29, 60 + r);
                Bitmap source;
                if (orientation == 1)
                    source = upright.clone();
                else
                    ASSERT_EQ(KrnChangeOrientation(source.get(), upright.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7),
                              FX_SUCCESS);
                set_region_rect(source, 3, 3, 9, 9);
                Bitmap expected = source.clone();
                ASSERT_EQ(UtlBlur(expected.get(), r, 1, 2), FX_SUCCESS);
                const auto before = source.pixels();
                Bitmap blurred = blank_like(source, source->Orientation);
                ASSERT_EQ(UtlBlurInto(blurred.get(), source.get(), r), FX_SUCCESS);
                EXPECT_EQ(blurred.pixels(), expected.pixels());
                EXPECT_EQ(source.pixels(), before);
            }
}

TEST_F(BoxFilters, BlurIntoChecksBothBitmapsAndTheirLayouts) {
    Bitmap source = random_bitmap(kBgr24, 9, 7, 3);
    Bitmap blurred = blank_like(source, 1);
    expect_bitmap_checks(blurred, [&](BitmapDescriptor* d) { return UtlBlurInto(d, source.get(), 1); });
    expect_bitmap_checks(source, [&](BitmapDescriptor* d) { return UtlBlurInto(blurred.get(), d, 1); });
    const auto before = blurred.pixels();
    for (int32_t r : {0, -1, 32768}) EXPECT_EQ(UtlBlurInto(blurred.get(), source.get(), r), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlBlurInto(source.get(), source.get(), 1), FX_ERR_INVALID_PARAMETER);
    Bitmap wider(10, 7, 24, COLOR_ORDER_BGR), taller(9, 8, 24, COLOR_ORDER_BGR), gray(9, 7, 8, COLOR_ORDER_GRAY),
        deep(9, 7, 48, COLOR_ORDER_BGR);
    for (Bitmap* other : {&wider, &taller, &gray, &deep}) {
        EXPECT_EQ(UtlBlurInto(other->get(), source.get(), 1), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(UtlBlurInto(blurred.get(), other->get(), 1), FX_ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(blurred.pixels(), before);
}

TEST_F(BoxFilters, BlurIntoReportsUtlBlursProgressAndStops) {
    Bitmap source = random_bitmap(kGray8, 8, 10, 1);
    ProgressRecorder copied, into;
    Bitmap copy = source.clone();
    copied.install();
    ASSERT_EQ(UtlBlur(copy.get(), 1, 1, 2), FX_SUCCESS);
    ProgressRecorder::remove();
    Bitmap blurred = blank_like(source, 1);
    into.install();
    ASSERT_EQ(UtlBlurInto(blurred.get(), source.get(), 1), FX_SUCCESS);
    ProgressRecorder::remove();
    EXPECT_EQ(into.percents, copied.percents);
    ProgressRecorder stop;
    stop.stop_at = 3;
    stop.stop_value = -77;
    stop.install();
    EXPECT_EQ(UtlBlurInto(blurred.get(), source.get(), 1), -77);
    ProgressRecorder::remove();
    EXPECT_EQ(stop.percents.size(), 3u);
}

TEST_F(BoxFilters, BlurIntoCleansUpAfterEveryAllocationFailure) {
    Bitmap source = random_bitmap(kBgr48, 9, 7, 4);
    Bitmap blurred = blank_like(source, 1);
    sweep_allocation_failures([&] { return UtlBlurInto(blurred.get(), source.get(), 2); }, FX_ERR_NO_MEMORY);
}

// ---- entry checks and failures ---------------------------------------------------

TEST_F(BoxFilters, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 2);
    expect_bitmap_checks(bmp, [](BitmapDescriptor* d) { return UtlAverageFilter(d, 3); });
    expect_bitmap_checks(bmp, [](BitmapDescriptor* d) { return UtlGaussianFilter(d, 1); });
    expect_bitmap_checks(bmp, [](BitmapDescriptor* d) { return UtlBlur(d, 1, 1, 2); });
    const auto before = bmp.pixels();
    for (int32_t n : {0, -1, 65536, INT32_MIN}) EXPECT_EQ(UtlAverageFilter(bmp.get(), n), FX_ERR_INVALID_PARAMETER);
    for (int32_t r : {0, -5, 32768}) {
        EXPECT_EQ(UtlGaussianFilter(bmp.get(), r), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(UtlBlur(bmp.get(), r, 1, 2), FX_ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(UtlBlur(bmp.get(), 1, 0, 2), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlBlur(bmp.get(), 1, 3, 2), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlBlur(bmp.get(), 1, 1, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(BoxFilters, EveryAllocationFailureIsReportedAndCleanedUp) {
    Bitmap bmp = random_bitmap(kBgr24, 9, 7, 4);
    set_region_rect(bmp, 1, 1, 5, 5);
    sweep_allocation_failures([&] { return UtlAverageFilter(bmp.get(), 3); }, FX_ERR_NO_MEMORY);
    sweep_allocation_failures([&] { return UtlGaussianFilter(bmp.get(), 2); }, FX_ERR_NO_MEMORY);
    sweep_allocation_failures([&] { return UtlBlur(bmp.get(), 2, 2, 2); }, FX_ERR_NO_MEMORY);
}

}  // namespace
