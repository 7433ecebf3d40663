// Unsharp mask: exact references, entry checks, regions, failures and stops.
#include "convolution_test_support.h"
#include "sharpen_rule.h"

namespace {

using namespace qx::test::convolution;
using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::Samples;

// ==================================================================================
// Unsharp mask
// ==================================================================================

int64_t sharpen(int64_t s, int64_t b, int64_t amount, int64_t threshold, int64_t maxv) {
    const int64_t d = s - b;
    const double dg = static_cast<double>(d) * (amount / 100.0);
    if (!(std::fabs(dg) > static_cast<double>(threshold))) return s;
    const int64_t sign = (d > 0) - (d < 0);
    const double v = dg + static_cast<double>(s) - static_cast<double>(sign * threshold) + 0.5;
    if (v <= 0) return 0;
    if (v >= static_cast<double>(maxv)) return maxv;
    return static_cast<int64_t>(v);
}

// The expected result from the blurred copy the utilities library makes.
Samples reference_unsharp(Bitmap& bmp, int32_t amount, int32_t radius, int32_t threshold) {
    Bitmap blurred = bmp.clone();
    EXPECT_EQ(UtlBlur(blurred.get(), radius, 1, 2), FX_SUCCESS);
    const Samples s = read_samples(bmp), b = read_samples(blurred);
    Samples out = s;
    for (size_t i = 0; i < s.v.size(); ++i) out.v[i] = sharpen(s.v[i], b.v[i], amount, threshold, max_of(s));
    return out;
}

class UnsharpMask : public LeakCheckedTest {};

TEST_F(UnsharpMask, TheSampleRuleOnHandPickedDifferences) {
    // The rule itself, on the numbers worked by hand: 120 over a blur of
    // 100 with amount 100 gives 140, 130 and 120 for thresholds 0, 10, 20;
    // d = -30, amount 50, threshold 5 gives s - 10.
    EXPECT_EQ(sharpen(120, 100, 100, 0, 255), 140);
    EXPECT_EQ(sharpen(120, 100, 100, 10, 255), 130);
    EXPECT_EQ(sharpen(120, 100, 100, 20, 255), 120);
    EXPECT_EQ(sharpen(100, 130, 50, 5, 255), 90);
    // A bright pixel on a flat field through the export: the blur of the
    // copy decides b, the rule the rest.
    for (int32_t threshold : {0, 10, 20, 40}) {
        Bitmap bmp = flat_bitmap(kGray8, 9, 9, 100);
        Samples s = read_samples(bmp);
        s.at(4, 4, 0) = 160;
        write_samples(bmp, s);
        const Samples expected = reference_unsharp(bmp, 100, 1, threshold);
        ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, threshold, 1), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), expected) << threshold;
    }
}

// The integer form of the rule for 8-bit samples is exact wherever 4 or 25
// divides the amount: on every (sample, blurred) pair, for every such amount
// up to 400 and for those at the edges of its steps (the amount's hundreds
// reaching 5, where differences start to saturate early, and 1024, where
// they stop growing), up to the largest amount.
TEST(UnsharpSampleRule, IntegerFormGivesTheDoubleRuleOnEveryPair) {
    std::vector<int64_t> amounts;
    for (int64_t a = 0; a <= 400; ++a)
        if (a % 4 == 0 || a % 25 == 0) amounts.push_back(a);
    for (int64_t a : {500, 504, 525, 600, 1000, 2500, 10000, 25500, 51100, 102400, 102500, 1000000, 2147483600,
                      2147483644})
        amounts.push_back(a);
    const int32_t thresholds[] = {0, 1, 3, 10, 64, 255};
    for (size_t k = 0; k < amounts.size(); ++k) {
        const int64_t amount = amounts[k];
        const int64_t threshold = thresholds[k % std::size(thresholds)];
        const qx::fx::sharpen::Rule rule{static_cast<double>(amount) / 100.0, threshold, 255.0};
        const auto fixed = qx::fx::sharpen::FixedRule::of(amount, rule);
        int64_t wrong = 0;
        for (int32_t s = 0; s < 256; ++s)
            for (int32_t b = 0; b < 256; ++b)
                wrong += fixed(static_cast<uint8_t>(s), static_cast<uint8_t>(b)) != sharpen(s, b, amount, threshold, 255);
        EXPECT_EQ(wrong, 0) << "amount " << amount << " threshold " << threshold;
    }
}

// Where the rounding of the double rule depends on the sample itself (an
// exact value of a whole number, reached from either side), the integer
// form differs from it: the call must find that and keep the table.
TEST(UnsharpSampleRule, IntegerFormDiffersWhereTheDoubleRuleRoundsBothWays) {
    const qx::fx::sharpen::Rule rule{7 / 100.0, 0, 255.0};
    const auto fixed = qx::fx::sharpen::FixedRule::of(7, rule);
    int64_t wrong = 0;
    for (int32_t s = 0; s < 256; ++s)
        for (int32_t b = 0; b < 256; ++b)
            wrong += fixed(static_cast<uint8_t>(s), static_cast<uint8_t>(b)) != sharpen(s, b, 7, 0, 255);
    EXPECT_GT(wrong, 0);
}

TEST_F(UnsharpMask, MatchesTheRuleOverABlurredCopy) {
    for (const Format& f : kFormats)
        for (auto [amount, radius, threshold] :
             {std::tuple{100, 1, 0}, {250, 2, 5}, {37, 3, 1}, {100000, 1, 200}, {1, 2, 0}, {3000, 4, 60}}) {
            SCOPED_TRACE(testing::Message() << f.name << " amount " << amount << " radius " << radius);
            Bitmap bmp = random_bitmap(f, 13, 10, amount + radius);
            const Samples expected = reference_unsharp(bmp, amount, radius, threshold);
            ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), amount, radius, threshold, 1), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

// 8-bit rows take the rule in 16-bit integers, or its steps in single
// precision, when they give every entry of the rule's table, and the table
// otherwise: amounts 7 and 14 are among those where both differ on a few
// (sample, blurred) pairs, 54 with threshold 100 one where only single
// precision gives them all, 9, 15, 29, 150 and 1000 where the integers do;
// 600, 51100 and 250000 saturate most differences. A large picture of noise
// meets those pairs.
TEST_F(UnsharpMask, EightBitRowsMatchTheRuleWhereFasterFormsWouldDiffer) {
    for (const Format& f : {kGray8, kBgr24})
        for (auto [amount, threshold] : {std::pair{7, 0}, {9, 3}, {14, 0}, {15, 10}, {29, 0}, {150, 0}, {1000, 40},
                                         {54, 100}, {600, 255}, {51100, 7}, {250000, 0}}) {
            SCOPED_TRACE(testing::Message() << f.name << " amount " << amount << " threshold " << threshold);
            Bitmap bmp = random_bitmap(f, 512, 256, amount);
            const Samples expected = reference_unsharp(bmp, amount, 1, threshold);
            ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), amount, 1, threshold, 1), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

TEST_F(UnsharpMask, HugeAmountsSaturateInsteadOfOverflowing) {
    Bitmap bmp = flat_bitmap(kGray8, 7, 7, 50);
    Samples s = read_samples(bmp);
    s.at(3, 3, 0) = 200;  // brighter than its blur: goes to white
    s.at(1, 1, 0) = 0;    // darker: goes to black
    write_samples(bmp, s);
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 10000000, 1, 0, 1), FX_SUCCESS);
    const Samples out = read_samples(bmp);
    EXPECT_EQ(out.at(3, 3, 0), 255);
    EXPECT_EQ(out.at(1, 1, 0), 0);
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), INT32_MAX, 1, 0, 1), FX_SUCCESS);
}

TEST_F(UnsharpMask, AmountZeroChangesNothing) {
    Bitmap bmp = random_bitmap(kBgr24, 8, 8, 1);
    const auto before = bmp.pixels();
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 0, 2, 0, 2), FX_SUCCESS);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(UnsharpMask, ColourModeTwoSharpensTheLuminanceOnly) {
    // Gray-equal colour: the luminance is the level itself and the chroma is
    // zero, so both modes agree.
    Bitmap gray = random_bitmap(kGray8, 10, 8, 4);
    Bitmap colour(10, 8, 24, COLOR_ORDER_BGR);
    ASSERT_EQ(UtlCombineBitmap(colour.get(), 0, 0, 10, 8, gray.get(), 0, 0, UTL_COMBINE_COPY), FX_SUCCESS);
    Bitmap second = colour.clone();
    ASSERT_EQ(Qx_UnsharpMaskBitmap(colour.get(), 150, 1, 3, 1), FX_SUCCESS);
    ASSERT_EQ(Qx_UnsharpMaskBitmap(second.get(), 150, 1, 3, 2), FX_SUCCESS);
    EXPECT_EQ(colour.pixels(), second.pixels());
    // A red-only picture in mode 2: the chroma Co = R - B, Cg = G - t of each
    // pixel survives (up to the clamp), only the luminance moves.
    Bitmap red(9, 9, 24, COLOR_ORDER_BGR);
    for (int32_t y = 0; y < 9; ++y) {
        std::vector<uint8_t> row(red->BytesPerLine, 0);
        for (int32_t x = 0; x < 9; ++x) row[3 * x + 2] = static_cast<uint8_t>(x == 4 && y == 4 ? 200 : 100);
        red.set_row(y, row);
    }
    ASSERT_EQ(Qx_UnsharpMaskBitmap(red.get(), 100, 1, 0, 2), FX_SUCCESS);
    const Samples out = read_samples(red);
    EXPECT_NE(out.at(4, 4, 2), 200);
    EXPECT_EQ(out.at(0, 0, 2), 100);
}

TEST_F(UnsharpMask, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kBgr24, 5, 5, 1);
    Bitmap deep = random_bitmap(kBgr48, 5, 5, 2);
    Bitmap g16 = random_bitmap(kGray16, 5, 5, 2);
    const auto before = bmp.pixels();
    auto call = [](BitmapDescriptor* d) { return Qx_UnsharpMaskBitmap(d, -1, 0, -1, 3); };
    EXPECT_EQ(call(nullptr), FX_ERR_NO_BITMAP);
    EXPECT_EQ(on_spoilt(bmp, kUnallocated, call), FX_ERR_NO_BITMAP);
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call), FX_ERR_GRAY32_NOT_SUPPORTED);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call), FX_ERR_SIGNED_NOT_SUPPORTED);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 0, 0, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, -2, 0, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), -1, 1, 0, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, 0, 3), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, 0, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, 256, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, -1, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(deep.get(), 100, 1, 65536, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 32768, 0, 1), FX_ERR_INVALID_PARAMETER);  // from the blur
    EXPECT_EQ(bmp.pixels(), before);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(deep.get(), 100, 1, 256, 1), FX_SUCCESS);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(g16.get(), 100, 1, 65535, 1), FX_SUCCESS);
}

TEST_F(UnsharpMask, RegionOrientationProgressAndFailures) {
    Bitmap bmp = random_bitmap(kGray8, 12, 9, 5);
    const RECT rect{2, 2, 10, 7};
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    const Samples original = read_samples(bmp);
    const Samples expected = inside_region(bmp, original, reference_unsharp(bmp, 200, 1, 2));
    qx::test::ProgressRecorder progress;
    progress.install();
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 200, 1, 2, 1), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    EXPECT_EQ(read_samples(bmp), expected);
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.front(), 0);
    EXPECT_TRUE(std::find(progress.percents.begin(), progress.percents.end(), 51) != progress.percents.end());

    Bitmap turned;
    auto reset = [&] {
        turned = Bitmap();
        ASSERT_EQ(KrnChangeOrientation(turned.get(), bmp.get(), 168, ORIENTATION_BOTTOM_RIGHT, 7), FX_SUCCESS);
    };
    qx::test::sweep_allocation_failures([&] { return Qx_UnsharpMaskBitmap(turned.get(), 120, 2, 0, 1); },
                                        FX_ERR_NO_MEMORY, reset);
    EXPECT_EQ(turned->Orientation, ORIENTATION_BOTTOM_RIGHT);

    progress = {};
    progress.stop_at = 3;
    progress.stop_value = 5;
    progress.install();
    EXPECT_EQ(Qx_UnsharpMaskBitmap(turned.get(), 120, 2, 0, 1), 5);
    qx::test::ProgressRecorder::remove();
    EXPECT_EQ(turned->Orientation, ORIENTATION_BOTTOM_RIGHT);
}

}  // namespace

// A picture stored in any of the eight orders gives the pixels of the same
// picture stored top-down: without a region and without a progress callback
// the stored rows pair up with their blurred rows as they lie, with a
// region or a callback the picture is turned to top-down for the work. A
// stop in the sharpening leaves the picture's first rows sharpened, in
// picture order, whatever the stored order (a 24 x 17 picture, so that a
// quarter turn changes the rows).
namespace {
Bitmap stored_as(const Bitmap& upright, int32_t orientation) {
    Bitmap turned;
    EXPECT_EQ(KrnChangeOrientation(turned.get(), const_cast<BitmapDescriptor*>(upright.get()), 168, orientation, 7),
              FX_SUCCESS);
    return turned;
}
Samples upright_samples(Bitmap& b) {
    Bitmap back;
    EXPECT_EQ(KrnChangeOrientation(back.get(), b.get(), 168, ORIENTATION_TOP_LEFT, 7), FX_SUCCESS);
    return read_samples(back);
}
}  // namespace

TEST_F(UnsharpMask, EveryStoredOrderGivesThePixelsOfTopDown) {
    const RECT rect{2, 3, 19, 14};
    for (const Format& f : kFormats)
        for (bool region : {false, true})
            for (bool callback : {false, true}) {
                Bitmap upright = random_bitmap(f, 24, 17, 11);
                if (region) {
                    ASSERT_EQ(DisSetRegionRect(upright.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
                }
                qx::test::ProgressRecorder progress;
                Bitmap expected = upright.clone();
                if (callback) progress.install();
                ASSERT_EQ(Qx_UnsharpMaskBitmap(expected.get(), 170, 2, 1, 1), FX_SUCCESS);
                const std::vector<int32_t> percents = progress.percents;
                for (int32_t orientation = 2; orientation <= 8; ++orientation) {
                    SCOPED_TRACE(testing::Message() << f.name << " orientation " << orientation << " region " << region
                                                    << " callback " << callback);
                    Bitmap turned = stored_as(upright, orientation);
                    progress.percents.clear();
                    ASSERT_EQ(Qx_UnsharpMaskBitmap(turned.get(), 170, 2, 1, 1), FX_SUCCESS);
                    EXPECT_EQ(turned->Orientation, orientation);
                    EXPECT_EQ(upright_samples(turned), read_samples(expected));
                    // Transposed pictures blur more stored rows, in more steps.
                    if (orientation < ORIENTATION_LEFT_TOP) {
                        EXPECT_EQ(progress.percents, percents);
                    }
                }
                qx::test::ProgressRecorder::remove();
            }
}

TEST_F(UnsharpMask, AStopInTheSharpeningLeavesTheFirstPictureRowsInEveryStoredOrder) {
    // Stops at the first report of three quarters or more: the same place
    // in the sharpening for every stored order.
    auto stopped = [](Bitmap& b) {
        qx::test::ProgressRecorder all;
        Bitmap whole = b.clone();
        all.install();
        EXPECT_EQ(Qx_UnsharpMaskBitmap(whole.get(), 130, 1, 0, 1), FX_SUCCESS);
        qx::test::ProgressRecorder::remove();
        const auto at = std::find_if(all.percents.begin(), all.percents.end(), [](int32_t p) { return p >= 75; });
        EXPECT_NE(at, all.percents.end());
        qx::test::ProgressRecorder stop;
        stop.stop_at = static_cast<int32_t>(at - all.percents.begin()) + 1;
        stop.stop_value = 9;
        stop.install();
        EXPECT_EQ(Qx_UnsharpMaskBitmap(b.get(), 130, 1, 0, 1), 9);
        qx::test::ProgressRecorder::remove();
        return whole;
    };
    for (const Format& f : {kGray8, kBgr48}) {
        const Bitmap upright = random_bitmap(f, 24, 17, 12);
        Bitmap expected = upright.clone();
        Bitmap whole = stopped(expected);
        const Samples partly = read_samples(expected);
        EXPECT_NE(partly, read_samples(const_cast<Bitmap&>(upright)));
        EXPECT_NE(partly, read_samples(whole));
        for (int32_t orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << f.name << " orientation " << orientation);
            Bitmap turned = stored_as(upright, orientation);
            stopped(turned);
            EXPECT_EQ(turned->Orientation, orientation);
            EXPECT_EQ(upright_samples(turned), partly);
        }
    }
}
