/*
 * Checks the emboss and sharpen exports against 3 x 3 kernels worked out by hand. Most tests fill
 * a bitmap from a fixed seed, run the export in place and compare the samples with
 * reference_correlate, or the bytes with a copy taken earlier. Since the exports overwrite their
 * input, the reference has to be computed before the call. The remaining tests fix the parameter
 * limits, the order of the entry checks, the do-nothing case of sharpness 0 and the behaviour when
 * allocations fail.
 */
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"
#include "reference_filter.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::reference_correlate;

class EmbossSharpenTest : public LeakCheckedTest {};

Bitmap random_bgr(uint32_t seed, int32_t w = 11, int32_t h = 8) {
    Bitmap b(w, h, 24, COLOR_ORDER_BGR);
    b.randomize(seed);
    return b;
}

// Divisor and coefficient from the depth, computed by hand from
// divisor = (8250 - 16 d) / 500 + 1 (d <= 500), k = ((d - 500) 16 + 250) / 500 + 1 (d > 500).
struct DepthCase {
    uint32_t depth;
    int32_t divisor, k;
};

class EmbossDepth : public LeakCheckedTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(EmbossDepth, ScalesKernelAndDivisor) {
    const DepthCase c = GetParam();
    for (uint32_t direction = 0; direction < 8; ++direction) {
        // The direction doubles as the seed, so each direction gets its own picture. The clone
        // must be taken before either filter runs, so that both start from the same pixels.
        Bitmap bmp = random_bgr(direction);
        // The emboss matrix for a direction is k times the built-in emboss filter of that index.
        Bitmap builtin = bmp.clone();
        ASSERT_EQ(Qx_SpatialFilterBitmap(builtin.get(), QX_BUILTIN_FILTER(direction)), FX_SUCCESS);
        std::vector<int32_t> matrix(9, 0);
        for (int32_t i = 0; i < 9; ++i) {
            // +k where the light comes from, -k opposite (row-major positions).
            static const int32_t lit[8] = {1, 2, 5, 8, 7, 6, 3, 0};
            // Both tables walk clockwise around the kernel from the top or bottom centre. The two
            // positions for a direction sum to 8, which makes them opposite each other: direction
            // 1 has +k at 2 (top right) and -k at 6 (bottom left).
            static const int32_t shadow[8] = {7, 6, 3, 0, 1, 2, 5, 8};
            matrix[i] = i == lit[direction] ? c.k : i == shadow[direction] ? -c.k : 0;
        }
        const auto expected = reference_correlate(read_samples(bmp), matrix, 3, c.divisor, 128);
        ASSERT_EQ(Qx_EmbossBitmap(bmp.get(), direction, c.depth), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), expected) << "direction " << direction;
        // Here k and the divisor are both 1, so the emboss has to equal the built-in filter byte
        // for byte.
        if (c.depth == 500) {
            EXPECT_EQ(bmp.pixels(), builtin.pixels());
        }
    }
}

// 500 and 501 straddle the switch between the two formulas, which meet at divisor 1 and k 1.
// Integer division truncates: depth 250 gives 4250 / 500 = 8, plus 1 is 9, and depth 750 gives the
// same 9 for k.
INSTANTIATE_TEST_SUITE_P(Table, EmbossDepth,
                         ::testing::Values(DepthCase{0, 17, 1}, DepthCase{250, 9, 1}, DepthCase{500, 1, 1},
                                           DepthCase{501, 1, 1}, DepthCase{750, 1, 9}, DepthCase{1000, 1, 17}));

// Each limit is passed by one. 0xFFFFFFFF would read as -1 if the direction were handled as
// signed, and so slip under a check of the upper limit alone.
TEST_F(EmbossSharpenTest, ParameterRanges) {
    Bitmap bmp = random_bgr(1);
    const auto before = bmp.pixels();
    EXPECT_EQ(Qx_EmbossBitmap(bmp.get(), 8, 500), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_EmbossBitmap(bmp.get(), 0, 1001), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_EmbossBitmap(bmp.get(), 0xFFFFFFFFu, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_SharpenBitmap(bmp.get(), -1001), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_SharpenBitmap(bmp.get(), 1001), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(EmbossSharpenTest, EntryChecksComeFirst) {
    EXPECT_EQ(Qx_EmbossBitmap(nullptr, 0, 0), FX_ERR_NO_BITMAP);
    EXPECT_EQ(Qx_SharpenBitmap(nullptr, 10), FX_ERR_NO_BITMAP);
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    EXPECT_EQ(Qx_SharpenBitmap(&unallocated, 0), FX_ERR_NO_BITMAP);  // before "sharpness 0 changes nothing"
    EXPECT_EQ(Qx_EmbossBitmap(&unallocated, 0, 0), FX_ERR_NO_BITMAP);

    Bitmap bmp = random_bgr(2);
    // Direction 9 and depth 5000 are both out of range as well, so the signed error shows which
    // check runs first. The copy is taken afresh below, or the signed flag would still be set in
    // the struct size check.
    BitmapDescriptor spoiled = *bmp.get();
    spoiled.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_EmbossBitmap(&spoiled, 9, 5000), FX_ERR_SIGNED_NOT_SUPPORTED);  // bitmap checks first
    spoiled = *bmp.get();
    spoiled.StructSize = 167;
    EXPECT_EQ(Qx_SharpenBitmap(&spoiled, 5), FX_ERR_STRUCT_SIZE);
}

TEST_F(EmbossSharpenTest, SharpnessZeroTouchesNothing) {
    Bitmap bmp = random_bgr(3);
    const auto before = bmp.pixels();
    // The counters are read after the bitmap exists, because creating it may move them.
    const int32_t changes = KrnBitmapChangedCount(bmp.get());
    const int64_t allocations = KrnAllocationCount();
    qx::test::ProgressRecorder recorder;
    recorder.install();
    // EXPECT rather than ASSERT, so that a failure still reaches remove() and the recorder does
    // not stay installed.
    EXPECT_EQ(Qx_SharpenBitmap(bmp.get(), 0), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    EXPECT_EQ(bmp.pixels(), before);
    EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), changes);
    EXPECT_EQ(KrnAllocationCount(), allocations);
    EXPECT_TRUE(recorder.percents.empty());
}

TEST_F(EmbossSharpenTest, SharpenMatchesItsKernel) {
    // (sharpness, centre weight, divisor) from w = ((s + 1000) 71) / 999 + 1 and w = ((1000 - s) 71) / 999 + 9.
    struct Case {
        int32_t sharpness, centre, neighbour, divisor;
    };
    // The divisor is the sum of the weights, centre + 8 x neighbour. For -500, 500 x 71 / 999
    // truncates to 35, so the centre is 36 and the divisor 36 + 8 = 44.
    for (Case c : {Case{-1000, 1, 1, 9}, Case{-1, 72, 1, 80}, Case{-500, 36, 1, 44}, Case{1, 80, -1, 72},
                   Case{500, 44, -1, 36}, Case{1000, 9, -1, 1}}) {
        SCOPED_TRACE(c.sharpness);
        for (int32_t bits : {24, 48}) {
            Bitmap bmp(9, 7, bits, COLOR_ORDER_BGR);
            bmp.randomize(c.sharpness + bits);
            std::vector<int32_t> matrix(9, c.neighbour);
            matrix[4] = c.centre;
            const auto expected = reference_correlate(read_samples(bmp), matrix, 3, c.divisor, 0);
            ASSERT_EQ(Qx_SharpenBitmap(bmp.get(), c.sharpness), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
    }
}

TEST_F(EmbossSharpenTest, UniformPictureIsUnchangedBySharpen) {
    for (int32_t sharpness : {-1000, -1, 1, 1000}) {
        Bitmap bmp(6, 5, 8, COLOR_ORDER_GRAY);
        // Eight bytes for six gray pixels: the last two lie beyond the picture.
        for (int32_t y = 0; y < 5; ++y) bmp.set_row(y, std::vector<uint8_t>(8, 201));
        const auto before = bmp.pixels();
        // With weights that sum to the divisor, a flat 201 comes back exactly: at 1000 it is 9 x
        // 201 - 8 x 201 = 201, divided by 1.
        ASSERT_EQ(Qx_SharpenBitmap(bmp.get(), sharpness), FX_SUCCESS);
        EXPECT_EQ(bmp.pixels(), before) << sharpness;
    }
}

TEST_F(EmbossSharpenTest, AllocationFailuresReleaseEverything) {
    Bitmap bmp = random_bgr(4);
    qx::test::sweep_allocation_failures([&] { return Qx_EmbossBitmap(bmp.get(), 3, 700); }, FX_ERR_NO_MEMORY);
    // The sharpness must not be 0 here, as that call allocates nothing and would leave no failure
    // to provoke.
    qx::test::sweep_allocation_failures([&] { return Qx_SharpenBitmap(bmp.get(), -300); }, FX_ERR_NO_MEMORY);
}

}  // namespace
