// Smooth edges: the rule against a blurred copy made by the toolkit's blur,
// its hand-computed cases, storage orders, regions, entry checks, failures.
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "edges_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::edges;

// v' for sample v and blurred b, in engine units.
int32_t rule(int32_t v, int32_t b, uint32_t amount, uint32_t threshold, int32_t top) {
    const double g = amount / 100.0;
    const int32_t o = v - b;
    // A difference equal to the threshold still counts as no change. An o of 0 always ends here,
    // so the sign below is only taken of real differences.
    if (std::fabs(o * g) <= threshold) return v;
    // Moves v towards the blur by o * g and then by the threshold in the same direction: 200
    // against 100 at amount 50 and threshold 10 gives 200 - 50 - 10 + 0.5 = 140.5, cut to 140. The
    // cast is needed because the unsigned threshold times -1 would wrap round.
    const double w = v - o * g - static_cast<double>(threshold) * (o > 0 ? 1 : -1) + 0.5;
    // Limited while still a double, so a value past either end becomes 0 or top. With the 0.5
    // already added, cutting the fraction rounds to nearest.
    return static_cast<int32_t>(std::trunc(std::clamp(w, 0.0, static_cast<double>(top))));
}

TEST(SmoothEdgesRule, HandComputedCases) {
    // amount 100: 200 against 100 becomes 100, 90 with threshold 10, and stays with 100.
    EXPECT_EQ(rule(200, 100, 100, 0, 255), 100);
    // The threshold comes off on top of the full step, so the result passes the blurred 100 by 10.
    EXPECT_EQ(rule(200, 100, 100, 10, 255), 90);
    // The difference of 100 equals the threshold and does not exceed it.
    EXPECT_EQ(rule(200, 100, 100, 100, 255), 200);
    EXPECT_EQ(rule(200, 100, 50, 10, 255), 140);
    // Darker than its blur, so both parts are added: 10 + 190 + 5.
    EXPECT_EQ(rule(10, 200, 100, 5, 255), 205);
    EXPECT_EQ(rule(5, 250, 100, 200, 255), 255);  // limited
}

// The blurred copy the effect compares with: the toolkit's blur of a top-down copy.
Grid blurred(const Bitmap& bmp) {
    Bitmap copy = bmp.clone();
    // The blur gets the picture without its region; expected_smooth applies the region afterwards,
    // when it picks the pixels to replace. The caller's bitmap keeps its own.
    if (DisHasRegion(copy.get())) DisFreeRegion(copy.get());
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
    EXPECT_EQ(UtlBlur(copy.get(), 1, 1, 2), FX_SUCCESS);
    return read_grid(copy);
}

Grid expected_smooth(const Bitmap& bmp, uint32_t amount, uint32_t threshold) {
    const BitmapDescriptor* d = bmp.get();
    const int32_t bits = d->BitsPerPixel;
    const Grid stored = read_grid(bmp);
    const Grid b = blurred(bmp);
    const RECT rc = bounds_of(d);
    const PixelSet region = region_pixels(d);
    // The limit is in engine units, so 12-bit samples share the 16-bit one.
    const int32_t top = bits == 8 || bits == 24 ? 255 : 65535;
    // Starts from the stored samples, so pixels outside the region are expected unchanged. The
    // blur and the originals are read from grids of their own, which keeps results out of later
    // comparisons.
    Grid out = stored;
    for (int32_t y = rc.top; y < rc.bottom; ++y)
        for (int32_t x = rc.left; x < rc.right; ++x)
            if (region.contains(x, y))
                for (int32_t c = 0; c < out.channels; ++c) {
                    const int32_t v = rule(engine_value(bits, stored.at(x, y, c)), engine_value(bits, b.at(x, y, c)),
                                           amount, threshold, top);
                    // Back from engine units with rounding: 100 becomes 108 >> 4 = 6. An engine
                    // value of 65535 would round up to 4096, hence the limit of 4095.
                    out.at(x, y, c) = bits == 12 ? std::min((v + 8) >> 4, 4095) : v;
                }
    return out;
}

class SmoothEdgesTest : public LeakCheckedTest {};

TEST_F(SmoothEdgesTest, MatchesTheRuleAtEveryDepth) {
    for (Format f : {kGray8, kGray12, kGray16, kBgr24, kBgr48}) {
        for (auto [amount, threshold] : {std::pair{100u, 0u}, std::pair{100u, 10u}, std::pair{50u, 3u}, std::pair{37u, 1u}}) {
            SCOPED_TRACE(::testing::Message() << f.name << " " << amount << "/" << threshold);
            Bitmap bmp = make_bitmap(f, blocky_grid(f, 12, 9, amount + threshold));
            const Grid expected = expected_smooth(bmp, amount, threshold);
            // Makes sure that the setting moves at least one sample; otherwise a call that did
            // nothing would pass.
            ASSERT_NE(expected, read_grid(bmp));
            ASSERT_EQ(Qx_SmoothEdgesBitmap(bmp.get(), amount, threshold), FX_SUCCESS);
            EXPECT_EQ(read_grid(bmp), expected);
        }
    }
}

// The rows are changed where they lie and only the samples the rule moves
// are worked out: on random pictures of every depth, stored in every order,
// with and without a region, on sizes below and beyond the 64 samples the
// filter takes at a time, the result is that of the rule against a blurred
// copy, sample for sample.
TEST_F(SmoothEdgesTest, RandomPicturesInEveryOrderMatchTheRuleAgainstABlurredCopy) {
    struct Setting {
        uint32_t amount, threshold;
    };
    // 54/10 and 29/0 have products o g that fall on a half in doubles but not
    // in fractions: their 8-bit rows take the table of the rule instead of
    // the integer form.
    const Setting settings[] = {{100, 0}, {60, 10}, {37, 1}, {50, 0}, {0, 0}, {100, 200}, {54, 10}, {29, 0}};
    // 67 gray samples go past 64 by 3, and 23 pixels of three planes make 69. The sizes with a
    // side of 1 have neighbours along one axis at most.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 7}, {9, 1}, {67, 5}, {23, 30}};
    uint32_t seed = 1;
    for (Format f : {kGray8, kGray12, kGray16, kBgr24, kBgr48}) {
        // 257 carries an 8-bit threshold to the 16-bit range exactly: 255 * 257 = 65535.
        const int32_t scale = f.bits == 12 ? 16 : (f.bits == 16 || f.bits == 48) ? 257 : 1;
        for (auto [w, h] : sizes) {
            for (bool region : {false, true}) {
                // Each combination of format, size and region has its own seed, so its picture
                // does not depend on how many numbers the others drew.
                std::mt19937 gen(seed++);
                // Blocks with noise beside plain noise: samples near, at and far from their blur.
                Grid grid = blocky_grid(f, w, h, gen());
                // Only the even columns of the top row are redrawn, over the full range; the odd
                // ones keep their block level.
                for (int32_t x = 0; x < w; x += 2)
                    for (int32_t c = 0; c < grid.channels; ++c)
                        grid.at(x, 0, c) = static_cast<int32_t>(gen() % static_cast<uint32_t>(max_stored(f.bits) + 1));
                Bitmap upright = make_bitmap(f, grid);
                if (region) {
                    // Reaches one column past the left edge and one row past the bottom, so even a
                    // 1 x 1 picture gets a rectangle of 2 x 2.
                    const RECT ellipse{-1, 0, w, h + 1};
                    ASSERT_EQ(DisSetRegionEllipse(upright.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
                }
                for (const Setting& s : settings) {
                    // 12-bit thresholds go in unscaled although the rule compares them in engine
                    // units, so 10 there is less than one stored step of 16. At 16 bits a
                    // threshold of 10 becomes 2570.
                    const uint32_t threshold = s.threshold * static_cast<uint32_t>(f.bits == 12 ? 1 : scale);
                    // Worked out once from the upright bitmap and used for all eight orientations,
                    // as each result is turned upright before it is compared.
                    const Grid expected = expected_smooth(upright, s.amount, threshold);
                    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
                        SCOPED_TRACE(::testing::Message() << f.name << " " << w << " x " << h << (region ? " region" : "")
                                                          << " " << s.amount << "/" << threshold << " orientation "
                                                          << orientation);
                        Bitmap b = upright.clone();
                        ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, orientation, 0), FX_SUCCESS);
                        ASSERT_EQ(Qx_SmoothEdgesBitmap(b.get(), s.amount, threshold), FX_SUCCESS);
                        // The effect must leave the rows in the order it found them, and the
                        // region in place.
                        EXPECT_EQ(b->Orientation & 0xFF, orientation);
                        EXPECT_EQ(DisHasRegion(b.get()) != 0, region);
                        ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 1, 0), FX_SUCCESS);
                        EXPECT_EQ(read_grid(b), expected);
                    }
                }
            }
        }
    }
}

// With amount 0 the product o * g is 0, which never exceeds a threshold, so each sample must come
// back as it was.
TEST_F(SmoothEdgesTest, AmountZeroChangesNothing) {
    Bitmap bmp = make_bitmap(kBgr24, blocky_grid(kBgr24, 8, 6, 1));
    const auto before = bmp.pixels();
    ASSERT_EQ(Qx_SmoothEdgesBitmap(bmp.get(), 0, 0), FX_SUCCESS);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(SmoothEdgesTest, EveryStorageOrderGivesTheSamePicture) {
    // The copy must hold the same picture rows as the bitmap being changed.
    Bitmap top_down = make_bitmap(kGray8, blocky_grid(kGray8, 9, 7, 4));
    // The reference here is the effect's own result on the upright picture, so this test shows
    // agreement between orders; the rule itself is checked in the tests above.
    Bitmap expected = top_down.clone();
    ASSERT_EQ(Qx_SmoothEdgesBitmap(expected.get(), 80, 5), FX_SUCCESS);
    for (int32_t orientation : {2, 3, 4, 5, 8}) {
        SCOPED_TRACE(orientation);
        Bitmap stored = top_down.clone();
        ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
        ASSERT_EQ(Qx_SmoothEdgesBitmap(stored.get(), 80, 5), FX_SUCCESS);
        EXPECT_EQ(stored->Orientation & 0xFF, orientation);
        ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
        EXPECT_EQ(stored.pixels(), expected.pixels());
    }
}

TEST_F(SmoothEdgesTest, RegionConfinesTheChange) {
    Bitmap bmp = make_bitmap(kBgr24, blocky_grid(kBgr24, 14, 10, 8));
    const RECT ellipse{1, 2, 12, 10};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
    // Taken before the call, since the effect overwrites the samples it is worked out from.
    const Grid expected = expected_smooth(bmp, 90, 4);
    ASSERT_EQ(Qx_SmoothEdgesBitmap(bmp.get(), 90, 4), FX_SUCCESS);
    EXPECT_EQ(read_grid(bmp), expected);
    EXPECT_NE(DisHasRegion(bmp.get()), 0);
}

TEST_F(SmoothEdgesTest, EntryChecksInOrder) {
    EXPECT_EQ(Qx_SmoothEdgesBitmap(nullptr, 0, 0), FX_ERR_NULL_ARGUMENT);
    Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 5, 4, 1));
    const auto before = bmp.pixels();
    // A copy of the descriptor carries the fault, so bmp stays intact and the next case starts
    // from a fresh copy.
    BitmapDescriptor d = *bmp.get();
    d.StructSize = 1;
    // 500 is out of range for both numbers, so this code can only come back if the structure is
    // checked before them. The next two cases work the same way.
    EXPECT_EQ(Qx_SmoothEdgesBitmap(&d, 500, 500), FX_ERR_STRUCT_SIZE);
    d = *bmp.get();
    d.BitsPerPixel = 32;
    EXPECT_EQ(Qx_SmoothEdgesBitmap(&d, 500, 500), FX_ERR_GRAY32_NOT_SUPPORTED);
    d = *bmp.get();
    d.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_SmoothEdgesBitmap(&d, 500, 500), FX_ERR_SIGNED_NOT_SUPPORTED);
    // 256 and 101 are each one past the largest value accepted at 8 bits.
    EXPECT_EQ(Qx_SmoothEdgesBitmap(bmp.get(), 50, 256), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_SmoothEdgesBitmap(bmp.get(), 101, 0), FX_ERR_INVALID_PARAMETER);
    d = *bmp.get();
    d.Flags &= ~BITMAP_ALLOCATED;
    // An amount out of range is reported even though the bitmap has no pixels, so the numbers are
    // checked before the allocation flag.
    EXPECT_EQ(Qx_SmoothEdgesBitmap(&d, 101, 0), FX_ERR_INVALID_PARAMETER);
    const int64_t allocations = KrnAllocationCount();
    // 100 and 255 are the upper limits and must pass, which leaves the missing pixels as the
    // reason to refuse.
    EXPECT_EQ(Qx_SmoothEdgesBitmap(&d, 100, 255), FX_ERR_NO_BITMAP);
    EXPECT_EQ(KrnAllocationCount(), allocations) << "refused before any work";
    EXPECT_EQ(bmp.pixels(), before);
    Bitmap gray16 = make_bitmap(kGray16, blocky_grid(kGray16, 5, 4, 1));
    EXPECT_EQ(Qx_SmoothEdgesBitmap(gray16.get(), 100, 65535), FX_SUCCESS);
    EXPECT_EQ(Qx_SmoothEdgesBitmap(gray16.get(), 100, 65536), FX_ERR_INVALID_PARAMETER);
    Bitmap gray12 = make_bitmap(kGray12, blocky_grid(kGray12, 5, 4, 1));
    // The 12-bit limit follows the stored range, 0 to 4095, and not the 16-bit engine range.
    EXPECT_EQ(Qx_SmoothEdgesBitmap(gray12.get(), 100, 4096), FX_ERR_INVALID_PARAMETER);
}

TEST_F(SmoothEdgesTest, AllocationFailuresProgressAndStops) {
    std::unique_ptr<Bitmap> bmp;
    // The effect works in place, so reset supplies a newly built bitmap in orientation 4. bmp is
    // empty until reset has run, and the call below relies on that having happened.
    auto reset = [&] {
        bmp.reset();
        bmp = std::make_unique<Bitmap>(make_bitmap(kBgr24, blocky_grid(kBgr24, 8, 6, 3)));
        ASSERT_EQ(KrnChangeOrientation(nullptr, bmp->get(), 168, 4, 0), FX_SUCCESS);
    };
    EXPECT_GT(qx::test::sweep_allocation_failures([&] { return Qx_SmoothEdgesBitmap(bmp->get(), 70, 2); },
                                                  FX_ERR_NO_MEMORY, reset),
              3);
    EXPECT_EQ((*bmp)->Orientation, 4);
    bmp.reset();

    Bitmap tall = make_bitmap(kGray8, blocky_grid(kGray8, 6, 40, 3));
    qx::test::ProgressRecorder recorder;
    recorder.install();
    ASSERT_EQ(Qx_SmoothEdgesBitmap(tall.get(), 70, 2), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    // Must hold before back() is called, which needs at least one entry.
    ASSERT_FALSE(recorder.percents.empty());
    EXPECT_EQ(recorder.percents.back(), 100);
    EXPECT_TRUE(std::find(recorder.percents.begin(), recorder.percents.end(), 51) != recorder.percents.end());
    // A stop in the main pass is returned.
    const size_t main_pass = static_cast<size_t>(
        std::find(recorder.percents.begin(), recorder.percents.end(), 51) - recorder.percents.begin());
    qx::test::ProgressRecorder stopper;
    // Three reports after the first 51. The position comes from the first run, so the second must
    // report in the same sequence; it does the same work on a picture of the same size.
    stopper.stop_at = static_cast<int32_t>(main_pass) + 3;
    stopper.stop_value = 0;
    stopper.install();
    // The stop value of 0 has to come back as the result, and not an error code.
    EXPECT_EQ(Qx_SmoothEdgesBitmap(tall.get(), 70, 2), 0);
    qx::test::ProgressRecorder::remove();
}

}  // namespace
