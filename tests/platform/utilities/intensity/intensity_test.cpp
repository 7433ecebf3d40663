// The intensity change: both formulas on every sample size, confinement to
// the region, and the refusals.
#include <vector>

#include "qx/utilities.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;

class IntensityTest : public qx::test::LeakCheckedTest {};

// The formula runs on each sample by itself, so the order of the channels does not affect the
// expected bytes. Four 24-bit pixels take 12 bytes, which fills the stored row without padding,
// and the rows compared hold samples only.
TEST_F(IntensityTest, LightensTowardWhiteAndDarkensTowardBlackByTheAmount) {
    Bitmap b(4, 1, 24);
    // B, G, R bytes of four pixels.
    b.set_row(0, {0, 100, 255, 10, 20, 30, 200, 201, 202, 1, 2, 3});
    ASSERT_EQ(UtlChangeIntensity(b.get(), 500), 1);
    // s + (255 - s) x 500 / 1000, truncated: 0 -> 127, 100 -> 177, 255 -> 255, 10 -> 132, 201 -> 228.
    EXPECT_EQ(b.row(0), (std::vector<uint8_t>{127, 177, 255, 132, 137, 142, 227, 228, 228, 128, 128, 129}));
    Bitmap d(4, 1, 24);
    d.set_row(0, {0, 100, 255, 10, 20, 30, 200, 201, 202, 1, 2, 3});
    // The amount taken away is what gets truncated, so small samples can stay put: 1 loses 0.55,
    // cut to 0, and remains 1, while 3 loses 1.65, cut to 1, and becomes 2.
    ASSERT_EQ(UtlChangeIntensity(d.get(), -550), 1);
    // s - s x 550 / 1000 toward zero: 100 -> 45, 255 -> 115 (255 - 140.25), 201 -> 91 (201 - 110.55).
    EXPECT_EQ(d.row(0), (std::vector<uint8_t>{0, 45, 115, 5, 9, 14, 90, 91, 91, 1, 1, 2}));
    // The two ends of the range run in sequence on the same picture: -1000 takes each sample down
    // to 0, and 1000 then has to lift those zeros the whole way to 255.
    ASSERT_EQ(UtlChangeIntensity(d.get(), -1000), 1);
    EXPECT_EQ(d.row(0), std::vector<uint8_t>(12, 0));
    ASSERT_EQ(UtlChangeIntensity(d.get(), 1000), 1);
    EXPECT_EQ(d.row(0), std::vector<uint8_t>(12, 255));
}

TEST_F(IntensityTest, SixteenBitSamplesUseTheirOwnMaximum) {
    Bitmap b(2, 1, 16, COLOR_ORDER_GRAY);
    b.set_row(0, {0x00, 0x00, 0xE8, 0x03});  // 0 and 1000
    ASSERT_EQ(UtlChangeIntensity(b.get(), 100), 1);
    // 0 + 65535 x 100 / 1000 = 6553; 1000 + 64535 / 10 = 7453.
    EXPECT_EQ(b.row(0), (std::vector<uint8_t>{0x99, 0x19, 0x1D, 0x1D}));
    // This starts from the results of the first call, 6553 and 7453, not from 0 and 1000, so the
    // two calls cannot be swapped. Samples are stored low byte first: 3277 = 0x0CCD reads CD 0C.
    ASSERT_EQ(UtlChangeIntensity(b.get(), -500), 1);
    // 6553 - 3276 = 3277; 7453 - 3726 = 3727.
    EXPECT_EQ(b.row(0), (std::vector<uint8_t>{0xCD, 0x0C, 0x8F, 0x0E}));
}

// Every sample of random pictures of each sample size, on rows whose
// samples fill whole 8-byte words and rows with a few left over, against
// the two formulas worked on the samples read before the change.
TEST_F(IntensityTest, EverySampleFollowsTheFormulaOnRandomPictures) {
    struct Kind {
        int32_t bits, order, bytesPerSample;
    };
    for (const Kind k : {Kind{8, COLOR_ORDER_GRAY, 1}, Kind{24, COLOR_ORDER_BGR, 1}, Kind{16, COLOR_ORDER_GRAY, 2},
                         Kind{48, COLOR_ORDER_BGR, 2}})
        for (int32_t width : {8, 37, 64})
            for (int32_t amount : {1000, 437, 1, -1, -618, -1000}) {
                SCOPED_TRACE(::testing::Message() << k.bits << " bits, width " << width << ", amount " << amount);
                Bitmap b(width, 5, k.bits, k.order);
                b.randomize(static_cast<uint32_t>(k.bits * 1000 + width + amount));
                const int64_t top = k.bytesPerSample == 1 ? 255 : 65535;
                // Counts samples, not bytes: 37 pixels of 24 bits give 37 x 3 = 111. Bytes after
                // the last sample keep the value read, so the comparison also demands that row
                // padding is left alone.
                const int64_t samples = int64_t{width} * (k.bits / (8 * k.bytesPerSample));
                std::vector<std::vector<uint8_t>> expected;
                for (int32_t y = 0; y < 5; ++y) {
                    std::vector<uint8_t> row = b.row(y);
                    for (int64_t i = 0; i < samples; ++i) {
                        const size_t at = static_cast<size_t>(i * k.bytesPerSample);
                        const int64_t s = k.bytesPerSample == 1 ? row[at] : row[at] | (row[at + 1] << 8);
                        // Signed 64-bit arithmetic matters here: a negative amount makes the
                        // product negative, and the division then truncates toward zero. With s =
                        // 201 and amount -618, -124218 / 1000 = -124 gives 77. The result stays
                        // within 0 .. top, so storing it in bytes loses nothing.
                        const int64_t v = amount >= 0 ? s + (top - s) * amount / 1000 : s + s * amount / 1000;
                        row[at] = static_cast<uint8_t>(v & 255);
                        if (k.bytesPerSample == 2) row[at + 1] = static_cast<uint8_t>(v >> 8);
                    }
                    expected.push_back(row);
                }
                ASSERT_EQ(UtlChangeIntensity(b.get(), amount), 1);
                for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(b.row(y), expected[static_cast<size_t>(y)]) << "row " << y;
            }
}

TEST_F(IntensityTest, OnlyPixelsInsideTheRegionChange) {
    Bitmap b(5, 3, 8, COLOR_ORDER_GRAY);
    // Five samples and three padding bytes: the stored row is 8 bytes long, and the padding must
    // still be 0 afterwards.
    for (int y = 0; y < 3; ++y) b.set_row(y, {100, 100, 100, 100, 100, 0, 0, 0});
    // A ring: the band between two rectangles.
    RECT outer{0, 0, 5, 3}, inner{1, 1, 4, 2};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &outer, DIS_REGION_SET), 1);
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &inner, DIS_REGION_XOR), 1);
    // Read after the region is set up, so that only the intensity call is measured: one step for
    // the whole picture, not one per row.
    const int before = KrnBitmapChangedCount(b.get());
    ASSERT_EQ(UtlChangeIntensity(b.get(), -500), 1);
    EXPECT_EQ(KrnBitmapChangedCount(b.get()), before + 1);
    EXPECT_EQ(b.row(0), (std::vector<uint8_t>{50, 50, 50, 50, 50, 0, 0, 0}));
    EXPECT_EQ(b.row(1), (std::vector<uint8_t>{50, 100, 100, 100, 50, 0, 0, 0}));
    EXPECT_EQ(b.row(2), (std::vector<uint8_t>{50, 50, 50, 50, 50, 0, 0, 0}));
    EXPECT_EQ(DisHasRegion(b.get()), 1) << "the region stays";
}

TEST_F(IntensityTest, RefusesBadBitmapsAndAmountsAndZeroChangesNothing) {
    Bitmap b(2, 2, 24);
    b.randomize(3);
    const auto before = b.pixels();
    EXPECT_EQ(UtlChangeIntensity(nullptr, 10), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlChangeIntensity(b.get(), 1001), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlChangeIntensity(b.get(), -1001), FX_ERR_INVALID_PARAMETER);
    // An amount of 0 succeeds but must not count as a change.
    const int changed = KrnBitmapChangedCount(b.get());
    EXPECT_EQ(UtlChangeIntensity(b.get(), 0), 1);
    EXPECT_EQ(KrnBitmapChangedCount(b.get()), changed);
    b->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(UtlChangeIntensity(b.get(), 10), FX_ERR_SIGNED_NOT_SUPPORTED);
    // Each spoiled field is restored before the next check, so that every refusal has a single
    // cause and the last call gets a valid bitmap.
    b->Flags &= ~BITMAP_SIGNED;
    b->StructSize = 167;
    EXPECT_EQ(UtlChangeIntensity(b.get(), 10), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    // Compared before the sweep, because a call with 300 that succeeds does lighten the picture.
    EXPECT_EQ(b.pixels(), before);
    qx::test::sweep_allocation_failures([&] { return UtlChangeIntensity(b.get(), 300); }, FX_ERR_NO_MEMORY);
}

}  // namespace
