// Anti-alias: hand-computed single-pixel cases, an independent reference
// (edge map by plain correlation, then the neighbourhoods of the edge
// samples taken from the smoothed image), regions, orientation, entry
// checks, allocation failures and progress stops.
#include <cstring>
#include <memory>
#include <vector>

#include "edges_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::edges;

// The row index is the filter number given to Qx_AntiAliasBitmap, and the nine weights run row by
// row from the top left. The weights of each row add up to 0, so a flat area answers 0 whatever
// the divisor; for row 0 that is 4 - 4 x 1. Keep that balance when a weight changes.
const int32_t kMasks[14][10] = {
    // divisor, then the nine weights
    {4, 0, -1, 0, -1, 4, -1, 0, -1, 0},    {4, -1, -1, -1, -1, 8, -1, -1, -1, -1},
    {4, 1, -2, 1, -2, 4, -2, 1, -2, 1},    {4, -1, 0, -1, 0, 4, 0, -1, 0, -1},
    {2, 0, -1, 0, 0, 2, 0, 0, -1, 0},      {2, 0, 0, 0, -1, 2, -1, 0, 0, 0},
    {5, 1, 1, 1, 1, -2, 1, -1, -1, -1},    {5, 1, 1, 1, -1, -2, 1, -1, -1, 1},
    {5, -1, 1, 1, -1, -2, 1, -1, 1, 1},    {5, -1, -1, 1, -1, -2, 1, 1, 1, 1},
    {5, -1, -1, -1, 1, -2, 1, 1, 1, 1},    {5, 1, -1, -1, 1, -2, -1, 1, 1, 1},
    {5, 1, 1, -1, 1, -2, -1, 1, 1, -1},    {5, 1, 1, 1, 1, -2, -1, 1, -1, -1},
};

// Grid in the row engine's units.
Grid to_engine(const Grid& g, int32_t bits) {
    // Starting from a copy carries over the size and channel count. The stored grid must stay as
    // it is, because expected_anti_alias still takes the unchanged pixels from it.
    Grid e = g;
    for (auto& v : e.v) v = engine_value(bits, v);
    return e;
}

// 1 where the mask response (replicated edges, truncated quotient) is
// strictly above the threshold, for pixels inside rc.
Grid reference_edges(const Grid& g, int32_t mask, int64_t threshold, RECT rc) {
    // Starts at 0, so pixels outside rc count as no edge. The rectangle limits only the centres
    // that are tested; their neighbours are read from the whole grid, beyond rc too.
    Grid e(g.width, g.height, g.channels, 0);
    for (int32_t y = rc.top; y < rc.bottom; ++y)
        for (int32_t x = rc.left; x < rc.right; ++x)
            for (int32_t c = 0; c < g.channels; ++c) {
                int32_t sum = 0;
                for (int32_t i = 0; i < 3; ++i)
                    for (int32_t j = 0; j < 3; ++j) sum += kMasks[mask][1 + i * 3 + j] * g.clamped(x - 1 + j, y - 1 + i, c);
                // The quotient is cut toward zero before the comparison. With divisor 4 and
                // threshold 100, a sum of 403 gives 100 and is no edge, while 404 gives 101 and is
                // one.
                e.at(x, y, c) = sum / kMasks[mask][0] > threshold;
            }
    return e;
}

// Means of the 3x3 blocks, edges replicated, truncated.
Grid reference_block_means(const Grid& g) {
    // The copy only supplies the shape, as each sample is overwritten. The sums read g and not m,
    // otherwise later blocks would take in means that were already written.
    Grid m = g;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            for (int32_t c = 0; c < g.channels; ++c) {
                int32_t sum = 0;
                for (int32_t i = -1; i <= 1; ++i)
                    for (int32_t j = -1; j <= 1; ++j) sum += g.clamped(x + j, y + i, c);
                m.at(x, y, c) = sum / 9;
            }
    return m;
}

// Neighbourhood of an edge sample at (x, y): columns x-h..x+h, rows
// y-h..y-h+n-1, cut at the picture; only pixels of `region` change.
Grid reference_result(const Grid& original, const Grid& smoothed, const Grid& edges, int32_t n,
                      const PixelSet& region) {
    // Neighbourhoods of nearby edges overlap, but each write takes the smoothed value of the
    // target pixel itself. Writing a pixel twice therefore gives the same value, and the order of
    // the edges does not matter.
    Grid out = original;
    // For n 3, h is 1 and the block spans -1..1 both ways. For n 4, h is 2: the columns x-2..x+2
    // are five wide, while the rows y-2..y+1 are four high.
    const int32_t h = n / 2;
    for (int32_t y = 0; y < edges.height; ++y)
        for (int32_t x = 0; x < edges.width; ++x)
            for (int32_t c = 0; c < edges.channels; ++c) {
                // Channels are handled apart: an edge in one channel replaces only the samples of
                // that channel around it.
                if (!edges.at(x, y, c)) continue;
                for (int32_t yy = y - h; yy <= y - h + n - 1; ++yy)
                    for (int32_t xx = x - h; xx <= x + h; ++xx)
                        if (yy >= 0 && yy < edges.height && xx >= 0 && xx < edges.width && region.contains(xx, yy))
                            out.at(xx, yy, c) = smoothed.at(xx, yy, c);
            }
    return out;
}

// The smoothed image the general path uses: the toolkit's average filter on
// a region-free copy (stored values).
Grid average_filtered(const Bitmap& bmp, int32_t n) {
    // The average filter writes into its argument, so it gets a clone and the caller's bitmap
    // keeps its first state. The region is dropped before filtering so that it cannot limit which
    // pixels are averaged.
    Bitmap copy = bmp.clone();
    if (DisHasRegion(copy.get())) DisFreeRegion(copy.get());
    EXPECT_EQ(UtlAverageFilter(copy.get(), n), FX_SUCCESS);
    return read_grid(copy);
}

// The expected stored result of Qx_AntiAliasBitmap on a top-down bitmap.
Grid expected_anti_alias(const Bitmap& bmp, uint32_t threshold, int32_t n, int32_t mask) {
    // Call this before the function under test, which changes the bitmap in place. A region must
    // already be set by then, because the edge test takes its bounds and the final copy takes its
    // exact pixels.
    const BitmapDescriptor* d = bmp.get();
    const Grid stored = read_grid(bmp);
    const Grid engine = to_engine(stored, d->BitsPerPixel);
    // A 12-bit threshold moves to the units of the engine samples, so 682 becomes 10912. Widening
    // before the product keeps large thresholds from wrapping in 32 bits.
    const int64_t t = d->BitsPerPixel == 12 ? int64_t{threshold} * 16 : threshold;
    const Grid edges = reference_edges(engine, mask, t, bounds_of(d));
    Grid smoothed;
    // Side 3 averages engine samples, the other sides average stored ones. For 12 bits the side 3
    // means are brought back with rounding: 1000 gives (1000 + 8) >> 4 = 63. A mean of 65528 or
    // more would give 4096, hence the limit of 4095.
    if (n == 3) {
        smoothed = reference_block_means(engine);
        if (d->BitsPerPixel == 12)
            for (auto& v : smoothed.v) v = std::min((v + 8) >> 4, 4095);
    } else {
        smoothed = average_filtered(bmp, n);
    }
    // Both pictures are in stored units here; only the edge map was made from engine samples.
    return reference_result(stored, smoothed, edges, n, region_pixels(d));
}

class AntiAliasTest : public LeakCheckedTest {};

// ---- hand-computed cases ------------------------------------------------------------

// 7x7 ground of 10 with a pixel of 100 at (3, 3). Mask 1 (divisor 4) gives
// (8 x 100 - 8 x 10) / 4 = 180 at the pixel and (80 - 170) / 4 = -22 at
// its neighbours, so with threshold 100 only the bright pixel is an edge.
Bitmap bright_pixel() {
    return make_bitmap(kGray8, 7, 7, [](int32_t x, int32_t y, int32_t) { return x == 3 && y == 3 ? 100 : 10; });
}

TEST_F(AntiAliasTest, BrightPixelThreeByThreeTakesBlockMeans) {
    Bitmap bmp = bright_pixel();
    ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 100, 3, 1), FX_SUCCESS);
    // Every block around the 3x3 square holds the bright pixel: (100 + 8 x 10) / 9 = 20.
    const Grid g = read_grid(bmp);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(g.at(x, y), std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 20 : 10) << x << "," << y;
}

TEST_F(AntiAliasTest, BrightPixelOddAndEvenNeighbourhoods) {
    {
        // n 5: rows and columns 1..5; every 5x5 mean there holds the pixel: 340 / 25 = 13.
        Bitmap bmp = bright_pixel();
        // The sum is 100 + 24 x 10 = 340, and 340 / 25 is 13.6, so expecting 13 also pins
        // truncation instead of rounding.
        ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 100, 5, 1), FX_SUCCESS);
        const Grid g = read_grid(bmp);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 7; ++x)
                EXPECT_EQ(g.at(x, y), x >= 1 && x <= 5 && y >= 1 && y <= 5 ? 13 : 10) << x << "," << y;
    }
    {
        // n 4: columns 1..5 and rows 1..4 (one more row above than below). A
        // 4x4 mean (rows y-1..y+2) holds the pixel for x, y in 1..4:
        // 250 / 16 = 15; column 5 gets its own mean 160 / 16 = 10.
        Bitmap bmp = bright_pixel();
        // The sum is 100 + 15 x 10 = 250, and 250 / 16 is 15.6, cut to 15. Row 5 lies outside the
        // neighbourhood because it ends at 3 + 1.
        ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 100, 4, 1), FX_SUCCESS);
        const Grid g = read_grid(bmp);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 7; ++x)
                EXPECT_EQ(g.at(x, y), x >= 1 && x <= 4 && y >= 1 && y <= 4 ? 15 : 10) << x << "," << y;
    }
}

TEST_F(AntiAliasTest, ColumnOneSeesColumnZeroAsItsLeftNeighbour) {
    // Row of 0 0 90 0 ...: mask 5 (-1 2 -1 along the row, divisor 2) at
    // column 1 is (0 + 0 - 90) / 2 < 0, at column 2 (180) / 2 = 90 and at
    // column 0 (using itself as left neighbour) 0. With threshold 80 only
    // column 2 is an edge: columns 1..3 of that row change.
    Bitmap bmp = make_bitmap(kGray8, 6, 1, [](int32_t x, int32_t, int32_t) { return x == 2 ? 90 : 0; });
    // Mask 5 has weights in its middle row only, so the replicated rows do not affect which pixel
    // is an edge. They enter the means alone: 90 x 3 / 9 = 30.
    ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 80, 3, 5), FX_SUCCESS);
    // One row: the blocks repeat it, so means are (sum of 3 columns x 3) / 9.
    EXPECT_EQ(read_grid(bmp).v, (std::vector<int32_t>{0, 30, 30, 30, 0, 0}));
}

TEST_F(AntiAliasTest, UniformPictureNeverChanges) {
    for (int32_t mask = 0; mask < 14; ++mask) {
        Bitmap bmp = make_bitmap(kBgr24, 5, 4, [](int32_t, int32_t, int32_t c) { return 40 + c * 50; });
        const auto before = bmp.pixels();
        // Two things keep the picture as it is: a response of 0 is not strictly above threshold 0,
        // and a mean of equal samples is that same value. Side 4 then runs on the same bitmap to
        // cover the other smoothing.
        ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 0, 3, static_cast<uint32_t>(mask)), FX_SUCCESS);
        ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 0, 4, static_cast<uint32_t>(mask)), FX_SUCCESS);
        EXPECT_EQ(bmp.pixels(), before) << mask;
    }
}

// ---- against the reference -------------------------------------------------------------

struct ReferenceCase {
    Format format;
    // Index into kMasks, passed on unchanged as the filter argument.
    int32_t mask;
    // Side of the neighbourhood; the reference chooses its smoothing by whether this is 3.
    int32_t n;
};

class AntiAliasReference : public LeakCheckedTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(AntiAliasReference, MatchesEdgeMapAndNeighbourhoods) {
    const auto [format, mask, n] = GetParam();
    // A sixth of the range keeps the threshold at the same share for each depth, for example 255 /
    // 6 = 42 at 8 bits.
    const uint32_t threshold = static_cast<uint32_t>(max_stored(format.bits) / 6);
    // The seed differs for each pair of mask and side, for example 13 x 10 + 5 = 135, and stays
    // the same from run to run.
    Bitmap bmp = make_bitmap(format, blocky_grid(format, 14, 9, static_cast<uint32_t>(mask * 10 + n)));
    const Grid expected = expected_anti_alias(bmp, threshold, n, mask);
    // Without this guard, a call that did nothing would pass whenever the reference found no edge.
    ASSERT_NE(expected, read_grid(bmp)) << "the case should change something";
    ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), threshold, n, static_cast<uint32_t>(mask)), FX_SUCCESS);
    EXPECT_EQ(read_grid(bmp), expected);
}

// Gives 5 x 4 x 4 = 80 cases. Masks 0 and 1 divide by 4, masks 6 and 13 by 5; side 3 uses the
// block means and sides 2, 4 and 5 the average filter.
std::vector<ReferenceCase> reference_cases() {
    std::vector<ReferenceCase> cases;
    for (Format f : {kGray8, kGray16, kGray12, kBgr24, kBgr48})
        for (int32_t mask : {0, 1, 6, 13})
            for (int32_t n : {2, 3, 4, 5}) cases.push_back({f, mask, n});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Depths, AntiAliasReference, ::testing::ValuesIn(reference_cases()),
                         [](const auto& info) {
                             // GoogleTest needs parameter names that are unique in the suite and
                             // made of letters, digits and underscores, so all three fields go
                             // into the name.
                             return std::string(info.param.format.name) + "_mask" + std::to_string(info.param.mask) +
                                    "_n" + std::to_string(info.param.n);
                         });

// ---- regions and orientation --------------------------------------------------------------

TEST_F(AntiAliasTest, RegionLimitsTestsToItsBoundsAndWritesToItsPixels) {
    for (int32_t n : {3, 4}) {
        SCOPED_TRACE(n);
        Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 16, 12, 3));
        const RECT ellipse{3, 2, 13, 10};
        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
        // Computed after the region is set and before the call, since it reads both the region and
        // the pixels from the bitmap.
        const Grid expected = expected_anti_alias(bmp, 30, n, 1);
        const Grid before = read_grid(bmp);
        ASSERT_EQ(Qx_AntiAliasBitmap(bmp.get(), 30, n, 1), FX_SUCCESS);
        const Grid after = read_grid(bmp);
        EXPECT_EQ(after, expected);
        // This second check does not depend on the reference: pixels outside the ellipse must
        // equal what was read before the call.
        const PixelSet inside = region_pixels(bmp.get());
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (!inside.contains(x, y)) {
                    EXPECT_EQ(after.at(x, y), before.at(x, y)) << x << "," << y;
                }
        EXPECT_NE(DisHasRegion(bmp.get()), 0);
    }
}

TEST_F(AntiAliasTest, EveryStorageOrderGivesTheSamePicture) {
    for (int32_t n : {3, 4}) {
        Bitmap top_down = make_bitmap(kBgr24, blocky_grid(kBgr24, 9, 7, 8));
        Bitmap expected = top_down.clone();
        // Mask 7 is lopsided, and side 4 reaches one row further up than down. Applying either of
        // them in stored order instead of viewing order can therefore show up as a different
        // picture.
        ASSERT_EQ(Qx_AntiAliasBitmap(expected.get(), 40, n, 7), FX_SUCCESS);
        for (int32_t orientation : {2, 4, 5, 7}) {
            SCOPED_TRACE(orientation);
            Bitmap stored = top_down.clone();
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_AntiAliasBitmap(stored.get(), 40, n, 7), FX_SUCCESS);
            // The bitmap must come back in the order it was handed over. It is turned to order 1
            // only after this check, so that the raw bytes can be compared.
            EXPECT_EQ(stored->Orientation & 0xFF, orientation);
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
            EXPECT_EQ(stored.pixels(), expected.pixels());
        }
    }
}

// ---- entry checks ------------------------------------------------------------------------

struct EntryCase {
    const char* name;
    int32_t bits;
    // Damages the descriptor before the call; null leaves it valid, so that only the arguments are
    // at fault.
    void (*spoil)(BitmapDescriptor*);
    uint32_t threshold;
    int32_t dimension;
    uint32_t filter;
    int32_t expected;
};

class AntiAliasEntry : public LeakCheckedTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(AntiAliasEntry, RefusesLeavingBitmapAsItWas) {
    const EntryCase c = GetParam();
    const Format f = c.bits == 12 ? kGray12 : kGray8;
    Bitmap bmp = make_bitmap(f, blocky_grid(f, 6, 5, 2));
    // Order 4 makes an early change visible: a call that turned the bitmap before refusing it
    // would leave another orientation behind.
    ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, 4, 0), FX_SUCCESS);
    const auto before = bmp.pixels();
    // Only this copy is spoiled. The bitmap keeps its own valid descriptor, which is needed to
    // read the pixels back afterwards.
    BitmapDescriptor spoiled = *bmp.get();
    if (c.spoil) c.spoil(&spoiled);
    EXPECT_EQ(Qx_AntiAliasBitmap(&spoiled, c.threshold, c.dimension, c.filter), c.expected);
    EXPECT_EQ(bmp.pixels(), before);
    EXPECT_EQ(spoiled.Orientation, 4);
}

// Some cases carry two faults to pin which one is reported. A signed 12-bit bitmap with threshold
// 5000 must give -1360, not -11, and threshold 4096 wins over dimension 0. Dimension 1 returns 1
// even with threshold 100000 and filter 99 on 8 bits, so it is settled before both. Filter 14 is
// the first number past the table.
INSTANTIATE_TEST_SUITE_P(
    Order, AntiAliasEntry,
    ::testing::Values(
        EntryCase{"unallocated", 8, [](BitmapDescriptor* d) { d->Flags &= ~BITMAP_ALLOCATED; }, 0, 3, 0, -2},
        EntryCase{"unallocated_before_size", 8,
                  [](BitmapDescriptor* d) {
                      d->Flags &= ~BITMAP_ALLOCATED;
                      d->StructSize = 167;
                  },
                  0, 3, 0, -2},
        EntryCase{"struct_size", 8, [](BitmapDescriptor* d) { d->StructSize = 169; }, 0, 3, 0, -789},
        EntryCase{"gray32", 8, [](BitmapDescriptor* d) { d->BitsPerPixel = 32; }, 0, 3, 0, -1364},
        EntryCase{"signed_before_threshold", 12, [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; }, 5000, 3, 0,
                  -1360},
        EntryCase{"threshold_12bit_4096", 12, nullptr, 4096, 3, 99, -11},
        EntryCase{"threshold_12bit_before_dimension", 12, nullptr, 4096, 0, 0, -11},
        EntryCase{"dimension_0", 8, nullptr, 0, 0, 0, -13},
        EntryCase{"dimension_negative", 8, nullptr, 0, -1, 0, -13},
        EntryCase{"dimension_1_whatever_filter", 8, nullptr, 100000, 1, 99, 1},
        EntryCase{"filter_14", 8, nullptr, 0, 3, 14, -13},
        EntryCase{"filter_huge", 8, nullptr, 0, 4, 0xFFFFFFFFu, -13},
        EntryCase{"threshold_8bit_256", 8, nullptr, 256, 3, 0, -11},
        EntryCase{"threshold_8bit_256_general", 8, nullptr, 256, 5, 0, -11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AntiAliasTest, NullBitmapAndLimitThresholds) {
    EXPECT_EQ(Qx_AntiAliasBitmap(nullptr, 0, 3, 0), FX_ERR_NO_BITMAP);
    Bitmap gray8 = make_bitmap(kGray8, blocky_grid(kGray8, 5, 5, 1));
    // With mask 0 the response is at most 4 x 255 / 4 = 255, so no sample can exceed this
    // threshold, yet the call must succeed.
    EXPECT_EQ(Qx_AntiAliasBitmap(gray8.get(), 255, 3, 0), FX_SUCCESS);
    // 4095 on a 12-bit bitmap is 65520 on the 16-bit samples: accepted.
    Bitmap gray12 = make_bitmap(kGray12, blocky_grid(kGray12, 5, 5, 1));
    EXPECT_EQ(Qx_AntiAliasBitmap(gray12.get(), 4095, 4, 0), FX_SUCCESS);
    Bitmap gray16 = make_bitmap(kGray16, blocky_grid(kGray16, 5, 5, 1));
    EXPECT_EQ(Qx_AntiAliasBitmap(gray16.get(), 65535, 3, 0), FX_SUCCESS);
    EXPECT_EQ(Qx_AntiAliasBitmap(gray16.get(), 65536, 3, 0), FX_ERR_OUT_OF_RANGE);
}

// ---- failures ------------------------------------------------------------------------------

TEST_F(AntiAliasTest, AllocationFailuresReleaseEverything) {
    for (int32_t n : {3, 4}) {
        for (bool region : {false, true}) {
            // The trace number joins both loops: 31 means side 3 with a region.
            SCOPED_TRACE(n * 10 + region);
            std::unique_ptr<Bitmap> bmp;
            // Builds a fresh bitmap for the sweep, so that no attempt starts from pixels an
            // earlier one changed. An ASSERT in here leaves only the lambda, not the test.
            auto reset = [&] {
                bmp.reset();
                bmp = std::make_unique<Bitmap>(make_bitmap(kBgr24, blocky_grid(kBgr24, 8, 6, 4)));
                ASSERT_EQ(KrnChangeOrientation(nullptr, bmp->get(), 168, 4, 0), FX_SUCCESS);
                if (region) {
                    const RECT r{1, 1, 6, 5};
                    ASSERT_EQ(DisSetRegionRect(bmp->get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
                }
            };
            const int64_t made = qx::test::sweep_allocation_failures(
                [&] { return Qx_AntiAliasBitmap(bmp->get(), 20, n, 1); }, FX_ERR_NO_MEMORY, reset);
            // Guards against a sweep that met hardly any allocations and so proved nothing.
            EXPECT_GT(made, 3);
            // The bitmap was put into order 4 by reset, and it must still be in that order when
            // the sweep ends.
            EXPECT_EQ((*bmp)->Orientation, 4);
            bmp.reset();
        }
    }
}

TEST_F(AntiAliasTest, StopFromProgressCallbackIsReturned) {
    for (int32_t n : {3, 5}) {
        Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 6, 30, 5));
        qx::test::ProgressRecorder recorder;
        // The fourth report asks for the stop, and 77 must come back unchanged as the result.
        // Exactly four recorded percentages then show that nothing was reported after the stop.
        recorder.stop_at = 4;
        recorder.stop_value = 77;
        recorder.install();
        EXPECT_EQ(Qx_AntiAliasBitmap(bmp.get(), 10, n, 1), 77);
        // Removed right after the call, before the recorder goes out of scope. The check above is
        // an EXPECT, so this line is reached even when it fails.
        qx::test::ProgressRecorder::remove();
        EXPECT_EQ(recorder.percents.size(), 4u);
        // The copies and the smoothing report nothing: the target engine's begin reports 0 first.
        EXPECT_EQ(recorder.percents.front(), 0);
    }
}

}  // namespace
