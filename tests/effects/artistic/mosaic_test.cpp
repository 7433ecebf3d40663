/*
 * Checks Qx_MosaicBitmap, which replaces each square tile by the truncated mean of its samples,
 * channel by channel. A small picture worked by hand pins the arithmetic, and reference_mosaic
 * then supplies the expected samples for random pictures. The effect works in place, so those
 * tests read the samples and build the expected result before they call it. Later tests cover the
 * side from which bands are counted, the order of the entry checks, failed allocations and stops
 * from the progress callback.
 */
#include <vector>

#include "artistic_test_support.h"

namespace {

using namespace qx::test;
using namespace qx::test::artistic;

class MosaicTest : public LeakCheckedTest {};

// Tiles of s x s from stored column 0; bands from the first stored row, or
// from the last one when `fromBottom`.
Samples reference_mosaic(const Samples& in, int32_t s, bool fromBottom) {
    Samples out = in;
    for (int32_t b0 = 0; b0 < in.height; b0 += s)
        for (int32_t t0 = 0; t0 < in.width; t0 += s)
            for (int32_t c = 0; c < in.channels; ++c) {
                // 64-bit sums and a count of the pixels really visited: tiles cut off by the right
                // edge or the last band are divided by their own size. In a 13 x 9 picture with s
                // = 7 the last tile is 6 x 2 and is divided by 12.
                int64_t sum = 0, count = 0;
                // With fromBottom the band is mirrored on reading and on writing alike. For 5 rows
                // and s = 2 the bands are rows {4,3}, {2,1} and {0}, so the short band falls on
                // stored row 0.
                for (int32_t r = b0; r < std::min(b0 + s, in.height); ++r)
                    for (int32_t x = t0; x < std::min(t0 + s, in.width); ++x, ++count)
                        sum += in.at(x, fromBottom ? in.height - 1 - r : r, c);
                for (int32_t r = b0; r < std::min(b0 + s, in.height); ++r)
                    for (int32_t x = t0; x < std::min(t0 + s, in.width); ++x)
                        out.at(x, fromBottom ? in.height - 1 - r : r, c) = sum / count;
            }
    return out;
}

TEST_F(MosaicTest, FiveByThreeWithTilesOfTwo) {
    // Tiles: columns {0,1} {2,3} {4}; bands: rows {0,1} {2}.
    Bitmap b = make_bitmap(5, 3, 8,
                           {1, 2, 10, 20, 7,   //
                            2, 2, 30, 41, 9,   //
                            5, 6, 100, 0, 250});
    ASSERT_EQ(Qx_MosaicBitmap(b.get(), 2), FX_SUCCESS);
    // 1+2+2+2 = 7 / 4 -> 1 (truncated); 10+20+30+41 = 101 / 4 -> 25; 7+9 = 16 / 2 -> 8;
    // 5+6 -> 5; 100+0 -> 50; the single pixel 250 keeps its value.
    const std::vector<int64_t> expected = {1, 1, 25, 25, 8, 1, 1, 25, 25, 8, 5, 5, 50, 50, 250};
    EXPECT_EQ(read_samples(b).v, expected);
}

TEST_F(MosaicTest, MatchesReferenceForEveryDepth) {
    // On 13 x 9 pixels, 2 and 7 leave cut tiles on both axes, 3 only on the right, and 40 makes
    // the whole picture one tile.
    for (int32_t bits : {8, 16, 24, 48})
        for (int32_t s : {1, 2, 3, 7, 40}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, tile " << s);
            Bitmap b = random_bitmap(13, 9, bits, static_cast<uint32_t>(bits * 100 + s));
            const Samples expected = reference_mosaic(read_samples(b), s, false);
            ASSERT_EQ(Qx_MosaicBitmap(b.get(), s), FX_SUCCESS);
            EXPECT_EQ(read_samples(b), expected);
        }
}

TEST_F(MosaicTest, TileOfOneKeepsEverySampleAndHugeTileGivesOneColour) {
    Bitmap b = random_bitmap(6, 4, 24, 5);
    const auto before = b.pixels();
    ASSERT_EQ(Qx_MosaicBitmap(b.get(), 1), FX_SUCCESS);
    EXPECT_EQ(b.pixels(), before);

    const Samples in = read_samples(b);
    // The largest int32_t: added to any tile origin above 0 it would overflow. One tile covers
    // everything, so each channel becomes its mean over 6 * 4 = 24 pixels.
    ASSERT_EQ(Qx_MosaicBitmap(b.get(), 0x7FFFFFFF), FX_SUCCESS);
    const Samples out = read_samples(b);
    for (int32_t c = 0; c < 3; ++c) {
        int64_t sum = 0;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) sum += in.at(x, y, c);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(out.at(x, y, c), sum / 24);
    }
}

TEST_F(MosaicTest, BottomUpBitmapsAnchorBandsAtTheLastStoredRow) {
    for (int32_t orientation : {3, 4}) {
        Bitmap b = random_bitmap(4, 5, 8, 11);
        b->Orientation = orientation;  // the stored rows stay as they are
        const Samples expected = reference_mosaic(read_samples(b), 2, true);
        ASSERT_EQ(Qx_MosaicBitmap(b.get(), 2), FX_SUCCESS);
        EXPECT_EQ(read_samples(b), expected) << orientation;
        EXPECT_EQ(b->Orientation, orientation);
        // Stored row 0 is a band of its own: it keeps its values averaged over single rows.
    }
    // The same seed gives the same samples as above, so only the orientation differs; the bands
    // are now rows {0,1}, {2,3} and {4}.
    Bitmap b = random_bitmap(4, 5, 8, 11);
    b->Orientation = 2;  // any other order walks from stored row 0
    const Samples expected = reference_mosaic(read_samples(b), 2, false);
    ASSERT_EQ(Qx_MosaicBitmap(b.get(), 2), FX_SUCCESS);
    EXPECT_EQ(read_samples(b), expected);
}

TEST_F(MosaicTest, EntryChecksInOrder) {
    Bitmap b = random_bitmap(4, 4, 24, 1);
    auto defects = standard_defects();
    // The call below passes tile 0 every time, so a descriptor defect has to be reported ahead of
    // it. This entry alters nothing in the descriptor, leaving the tile size as the only fault,
    // and therefore comes last.
    defects.push_back({"tile 0", [](BitmapDescriptor&) {}, FX_ERR_INVALID_PARAMETER});
    expect_entry_checks(b, [](BitmapDescriptor* d) { return Qx_MosaicBitmap(d, 0); }, FX_ERR_NO_BITMAP, defects);
    EXPECT_EQ(Qx_MosaicBitmap(b.get(), -1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_MosaicBitmap(b.get(), INT32_MIN), FX_ERR_INVALID_PARAMETER);
    // Set up with a size and depth but given no pixels here; only the sign of the result is
    // checked, not a particular code.
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    EXPECT_LT(Qx_MosaicBitmap(&unallocated, 2), 0) << "the row engine refuses an unallocated bitmap";
}

TEST_F(MosaicTest, AllocationFailuresAndProgressStops) {
    Bitmap b = random_bitmap(9, 7, 48, 3);
    sweep_allocation_failures([&] { return Qx_MosaicBitmap(b.get(), 3); }, FX_ERR_NO_MEMORY);

    for (int32_t stopAt : {1, 2, 5}) {
        Bitmap c = random_bitmap(9, 7, 24, 3);
        ProgressRecorder recorder;
        recorder.stop_at = stopAt;
        recorder.stop_value = 0;
        recorder.install();
        // The count is taken just before the call, so notices raised while the bitmap was being
        // made do not matter.
        const int32_t changes = KrnBitmapChangedCount(c.get());
        EXPECT_EQ(Qx_MosaicBitmap(c.get(), 2), 0) << "stop at call " << stopAt;
        ProgressRecorder::remove();
        EXPECT_EQ(KrnBitmapChangedCount(c.get()), changes) << "no change notice after a stop";
    }
    // Without a stop the same effect runs to its end, and the last report must be 100.
    ProgressRecorder recorder;
    recorder.install();
    Bitmap c = random_bitmap(9, 7, 24, 3);
    EXPECT_EQ(Qx_MosaicBitmap(c.get(), 2), FX_SUCCESS);
    ProgressRecorder::remove();
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(recorder.percents.empty());
    EXPECT_EQ(recorder.percents.back(), 100);
}

}  // namespace
