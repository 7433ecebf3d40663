// High-pass filter: exact references, entry checks, regions, failures and stops.
#include "convolution_test_support.h"

namespace {

using namespace qx::test::convolution;
using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::Samples;

// ==================================================================================
// High-pass
// ==================================================================================

Samples reference_high_pass(const Samples& in, int32_t r, int64_t opacity) {
    // Works by brute force, (2r + 1)^2 reads for each sample, so keep pictures small when r is
    // large. It reads `in` and writes `out`, so no window sees a finished result. For 8 bits with
    // o = 200, mean b = 100 and opacity 37: h = (100 + 255) / 2 = 177, and (177 x 37 + 200 x 63) /
    // 100 = 191.
    Samples out = in;
    const int64_t d = 2 * int64_t{r} + 1, maxv = max_of(in);
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                // Coordinates outside the picture take the nearest edge sample, so the divisor is
                // the full window everywhere. At x = 0 with r = 2, columns -2, -1 and 0 all read
                // column 0.
                for (int32_t i = -r; i <= r; ++i)
                    for (int32_t j = -r; j <= r; ++j)
                        sum += in.at(std::clamp(x + j, 0, in.width - 1), std::clamp(y + i, 0, in.height - 1), c);
                const int64_t b = std::min(sum / (d * d), maxv);
                const int64_t o = in.at(x, y, c);
                // o - b lies between -maxv and maxv, so adding maxv before halving keeps h within
                // 0 to maxv without a clamp.
                const int64_t h = (o - b + maxv) / 2;
                out.at(x, y, c) = (h * opacity + o * (100 - opacity)) / 100;
            }
    return out;
}

class HighPass : public LeakCheckedTest {};

TEST_F(HighPass, MatchesTheBoxMeanFormula) {
    for (const Format& f : kFormats)
        for (int32_t r : {1, 2, 7})
            for (uint32_t opacity : {0u, 37u, 100u}) {
                SCOPED_TRACE(testing::Message() << f.name << " r=" << r << " opacity=" << opacity);
                // Radius 7 makes a window of 15 rows over a picture of 13, so each window runs
                // past the top or the bottom edge.
                Bitmap bmp = random_bitmap(f, 19, 13, r * 7 + opacity);
                const Samples expected = reference_high_pass(read_samples(bmp), r, opacity);
                ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), r, opacity), FX_SUCCESS);
                EXPECT_EQ(read_samples(bmp), expected);
            }
}

TEST_F(HighPass, FlatPicturesBecomeMidGrayAndOpacityZeroChangesNothing) {
    // On a flat picture the mean equals the sample, so h is maxv / 2 whatever the value: 255 / 2 =
    // 127 and 65535 / 2 = 32767, both truncated.
    Bitmap g8 = flat_bitmap(kGray8, 6, 5, 77), g16 = flat_bitmap(kBgr48, 6, 5, 40000);
    ASSERT_EQ(Qx_HighPassFilterBitmap(g8.get(), 3, 100), FX_SUCCESS);
    ASSERT_EQ(Qx_HighPassFilterBitmap(g16.get(), 3, 100), FX_SUCCESS);
    EXPECT_EQ(read_samples(g8), read_samples(flat_bitmap(kGray8, 6, 5, 127)));
    EXPECT_EQ(read_samples(g16), read_samples(flat_bitmap(kBgr48, 6, 5, 32767)));
    Bitmap bmp = random_bitmap(kBgr24, 9, 8, 3);
    const auto before = bmp.pixels();
    ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 2, 0), FX_SUCCESS);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(HighPass, LargeRadiusOn16BitSamplesDoesNotWrapTheSums) {
    // D^2 x 65535 passes 2^32 from radius 128 on; a 32-bit sum would wrap.
    Bitmap bmp = random_bitmap(kGray16, 7, 6, 9);
    // Radius 200 sums 401 x 401 = 160801 samples, so an average of 26710 is enough to pass 2^32.
    const Samples expected = reference_high_pass(read_samples(bmp), 200, 100);
    ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 200, 100), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(HighPass, OnlyRegionPixelsChangeButTheBlurReadsAroundThem) {
    Bitmap bmp = random_bitmap(kBgr24, 16, 12, 4);
    const RECT rect{3, 2, 13, 10};
    // The region has to be in place before both the filter and inside_region, which asks the
    // bitmap about each pixel.
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    const Samples original = read_samples(bmp);
    // The reference is computed over the whole picture and masked afterwards, so pixels at the rim
    // of the ellipse still average neighbours outside it.
    const Samples expected = inside_region(bmp, original, reference_high_pass(original, 2, 60));
    ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 2, 60), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(HighPass, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 1);
    const auto before = bmp.pixels();
    // Radius 0 and opacity 101 are both invalid, so any other code shows that its check comes
    // before the parameter checks.
    auto call = [](BitmapDescriptor* d) { return Qx_HighPassFilterBitmap(d, 0, 101); };
    EXPECT_EQ(call(nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call), FX_ERR_GRAY32_NOT_SUPPORTED);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call), FX_ERR_SIGNED_NOT_SUPPORTED);
    // Every pair breaks one limit only. INT32_MIN with opacity 0 also shows that the radius is
    // checked even when the blend would change nothing.
    for (auto [radius, opacity] : {std::pair{0, 50u}, {-1, 50u}, {INT32_MIN, 0u}, {1, 101u}, {1, 0xFFFFFFFFu},
                                   {(1 << 20) + 1, 10u}})
        EXPECT_EQ(Qx_HighPassFilterBitmap(bmp.get(), radius, opacity), FX_ERR_INVALID_PARAMETER) << radius;
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(HighPass, FailuresAndStopsReleaseEverything) {
    Bitmap bmp = random_bitmap(kBgr48, 8, 7, 2);
    qx::test::sweep_allocation_failures([&] { return Qx_HighPassFilterBitmap(bmp.get(), 2, 50); }, FX_ERR_NO_MEMORY);
    qx::test::ProgressRecorder progress;
    // Installed after the sweep, so that stopping does not interfere with it. The call has to
    // return the stop value itself, here 0.
    progress.stop_at = 2;
    progress.stop_value = 0;
    progress.install();
    EXPECT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 2, 50), 0);
}

}  // namespace
