// Statistical and direction edge detection: the step case by hand, plain
// references of the side sums (four directions; offset tables from the
// angle), thresholds per depth, regions, entry checks, failures.
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "edges_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::edges;

// Checks the two statistical edge detectors against slow, direct references. A reference reads the
// bitmap before the call, sums d samples on either side of each one and paints edge or background
// colour where the averaged difference is above the threshold or not; the detector then runs on
// the same bitmap and the two grids must be equal. Since the detectors work in place, the
// reference has to be taken first. The four-direction detector compares 12-bit thresholds as
// given, the one-direction detector multiplies them by 16, and the references keep that
// difference.
constexpr COLORREF kEdge = 0x00C08040;        // B 0xC0, G 0x80, R 0x40
constexpr COLORREF kBackground = 0x00102030;  // B 0x10, G 0x20, R 0x30

// The colour's samples in the row engine's format, stored (12-bit: / 16 rounded).
std::vector<int32_t> colour_samples(COLORREF colour, int32_t bits) {
    // A COLORREF holds red in its lowest byte and blue in the third, while the samples are
    // returned in stored order, blue first.
    const int32_t b = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, r = colour & 0xFF;
    if (channels_of(bits) == 3) {
        const int32_t scale = bits == 48 ? 257 : 1;
        return {b * scale, g * scale, r * scale};
    }
    // Weights of 5, 2 and 1 eighths with 4 added for rounding: kEdge gives (640 + 128 + 192 + 4) /
    // 8 = 120 and kBackground gives 276 / 8 = 34.
    const int32_t gray = (5 * g + 2 * r + b + 4) / 8;
    if (bits == 16) return {gray * 257};
    // Goes through 16 bits: 120 * 257 = 30840, plus 8 and shifted by 4 is 1928. White would come
    // to 4096, hence the limit.
    if (bits == 12) return {std::min((gray * 257 + 8) >> 4, 4095)};
    return {gray};
}

// Side sums over i = 1..d at (x + dx i, y + dy i) against (x - dx i, y - dy i).
bool differs(const Grid& g, int32_t x, int32_t y, int32_t c, int32_t d, int32_t dx, int32_t dy, int64_t t) {
    // 64 bits, because the sums grow with d times the largest sample.
    int64_t s1 = 0, s2 = 0;
    for (int32_t i = 1; i <= d; ++i) {
        // Steps past the edge repeat the edge sample, so both sides always add d samples.
        s1 += g.clamped(x + dx * i, y + dy * i, c);
        s2 += g.clamped(x - dx * i, y - dy * i, c);
    }
    // The division drops the fraction before the comparison: a difference of 201 over d = 2 is
    // 100, which is not above a threshold of 100.
    return std::llabs((s1 - s2) / d) > t;
}

// Builds the expected picture from a test that decides for one sample whether it is an edge. Each
// plane is decided by itself, so a colour pixel can take blue from one colour and red from the
// other.
Grid paint(const Bitmap& bmp, const std::function<bool(const Grid&, int32_t, int32_t, int32_t)>& edge) {
    const BitmapDescriptor* d = bmp.get();
    const Grid stored = read_grid(bmp);
    Grid engine = stored;
    // The test sees engine values, while the colours and the output are in stored units; only
    // 12-bit pictures tell the two apart.
    for (auto& v : engine.v) v = engine_value(d->BitsPerPixel, v);
    const auto e = colour_samples(kEdge, d->BitsPerPixel), b = colour_samples(kBackground, d->BitsPerPixel);
    const RECT rc = bounds_of(d);
    const PixelSet region = region_pixels(d);
    // The output is a separate grid, so every decision reads original samples, also beside pixels
    // already painted. Pixels outside the region keep their stored values.
    Grid out = stored;
    for (int32_t y = rc.top; y < rc.bottom; ++y)
        for (int32_t x = rc.left; x < rc.right; ++x)
            if (region.contains(x, y))
                for (int32_t c = 0; c < out.channels; ++c)
                    out.at(x, y, c) = edge(engine, x, y, c) ? e[static_cast<size_t>(c)] : b[static_cast<size_t>(c)];
    return out;
}

// The threshold is passed on unscaled at every depth, so at 12 bits a threshold of 4000 is a step
// of 250 in stored values. One direction over the threshold is enough.
Grid expected_statistical(const Bitmap& bmp, int32_t d, uint32_t threshold) {
    return paint(bmp, [&](const Grid& g, int32_t x, int32_t y, int32_t c) {
        // horizontal, vertical, rising (x + i, y - i), falling (x + i, y + i)
        return differs(g, x, y, c, d, 1, 0, threshold) || differs(g, x, y, c, d, 0, 1, threshold) ||
               differs(g, x, y, c, d, 1, -1, threshold) || differs(g, x, y, c, d, 1, 1, threshold);
    });
}

// Offsets from the angle: first side (floor(cos a i), ceil(-sin a i)) and
// opposite side (ceil(-cos a i), floor(sin a i)) as (column, row) offsets.
Grid expected_direction(const Bitmap& bmp, int32_t d, uint32_t threshold, int32_t angle) {
    // Here a 12-bit threshold is in stored units and is brought to the engine's range.
    const int64_t t = bmp.get()->BitsPerPixel == 12 ? int64_t{threshold} * 16 : threshold;
    // A line and its opposite direction are the same up to swapped sides, so a negative angle
    // moves up by half a turn: -9000 becomes 9000, -17000 becomes 1000.
    if (angle < 0) angle += 18000;
    // Angles are in hundredths of a degree. The constant is a little below pi, so at 9000 the
    // cosine is a tiny positive number, and its floor and negated ceiling both give column offset
    // 0.
    const double a = angle * 3.1415926535 / 18000;
    // h is added before rounding and taken off after it, so the rounding applies to the sum as a
    // double can hold it. With d + 1 the sum stays positive, as the sine part is at most d.
    const int32_t h = d + 1;
    return paint(bmp, [&](const Grid& g, int32_t x, int32_t y, int32_t c) {
        int64_t s1 = 0, s2 = 0;
        for (int32_t i = 1; i <= d; ++i) {
            // Column offsets and the row offsets below are rounded towards the centre while the
            // cosine is positive. At 4500 both sides take the pixel itself for i = 1 (0.707 gives
            // 0); for i = 2 (1.414) they take (1, -1) and (-1, 1).
            const int32_t fx = static_cast<int32_t>(std::floor(std::cos(a) * i));
            const int32_t fy = static_cast<int32_t>(std::ceil(h - std::sin(a) * i)) - h;
            const int32_t ox = static_cast<int32_t>(std::ceil(-std::cos(a) * i));
            const int32_t oy = static_cast<int32_t>(std::floor(h + std::sin(a) * i)) - h;
            s1 += g.clamped(x + fx, y + fy, c);
            s2 += g.clamped(x + ox, y + oy, c);
        }
        // The absolute value makes the order of the sides irrelevant, which is why 0 and 18000
        // mark the same samples.
        return std::llabs((s1 - s2) / d) > t;
    });
}

class StatisticalEdgesTest : public LeakCheckedTest {};

TEST_F(StatisticalEdgesTest, StepOfTwoHundredWithDimensionTwo) {
    // Columns 0..3 at 0, 4..7 at 200. Direction 0 at x = 3 and 4 compares
    // 400 with 0 (200 after / 2), at x = 2 and 5 200 with 0 (100): threshold
    // 99 marks four columns, 100 only the two next to the step.
    for (auto [threshold, marked] : {std::pair{99u, std::string("..EEEE..")}, std::pair{100u, std::string("...EE...")}}) {
        // All rows are alike, so the vertical sums cancel and both diagonals repeat the horizontal
        // result.
        Bitmap bmp = make_bitmap(kGray8, 8, 5, [](int32_t x, int32_t, int32_t) { return x >= 4 ? 200 : 0; });
        ASSERT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), 2, threshold, 0xFFFFFF, 0), FX_SUCCESS);
        const Grid g = read_grid(bmp);
        for (int32_t y = 0; y < 5; ++y) {
            std::string row;
            // A sample that is neither edge nor background shows up as a question mark and fails
            // the comparison.
            for (int32_t x = 0; x < 8; ++x) row += g.at(x, y) == 255 ? 'E' : g.at(x, y) == 0 ? '.' : '?';
            EXPECT_EQ(row, marked) << "row " << y << " threshold " << threshold;
        }
    }
}

TEST_F(StatisticalEdgesTest, UniformPictureBecomesBackground) {
    // Each plane is level at 7, 37 or 67, so the sides are equal and the difference of 0 is not
    // above the threshold of 0.
    Bitmap bmp = make_bitmap(kBgr24, 6, 5, [](int32_t, int32_t, int32_t c) { return 30 * c + 7; });
    ASSERT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), 3, 0, kEdge, kBackground), FX_SUCCESS);
    Grid expected(6, 5, 3);
    // 30 pixels of three samples each, blue first.
    for (int32_t i = 0; i < 30; ++i) {
        expected.v[static_cast<size_t>(3 * i)] = 0x10;
        expected.v[static_cast<size_t>(3 * i + 1)] = 0x20;
        expected.v[static_cast<size_t>(3 * i + 2)] = 0x30;
    }
    EXPECT_EQ(read_grid(bmp), expected);
}

struct Case {
    Format format;
    int32_t d;
};

class StatisticalReference : public LeakCheckedTest, public ::testing::WithParamInterface<Case> {};

TEST_P(StatisticalReference, FourDirections) {
    const auto [format, d] = GetParam();
    // 12-bit thresholds are compared with the 16-bit samples as they are.
    const uint32_t threshold = format.bits == 12 ? 4000u : static_cast<uint32_t>(max_stored(format.bits) / 5);
    // The seed is d, so each dimension gets a picture of its own for the format.
    Bitmap bmp = make_bitmap(format, blocky_grid(format, 12, 9, static_cast<uint32_t>(d)));
    const Grid expected = expected_statistical(bmp, d, threshold);
    ASSERT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), d, threshold, kEdge, kBackground), FX_SUCCESS);
    EXPECT_EQ(read_grid(bmp), expected);
}

TEST_P(StatisticalReference, OneDirection) {
    const auto [format, d] = GetParam();
    // Unlike the test above, 12 bits needs no special value: 4095 / 5 = 819, which the detector
    // and the reference both scale to 13104.
    const uint32_t threshold = static_cast<uint32_t>(max_stored(format.bits) / 5);
    // Covers both axes, both diagonals, oblique lines and the negative angles that fold back by
    // 18000.
    for (int32_t angle : {0, 3000, 4500, 9000, -9000, 13500, -4500, 18000, -17000}) {
        SCOPED_TRACE(angle);
        // d + angle may be negative; the conversion to unsigned wraps in a defined way, so the
        // seed is the same on each run.
        Bitmap bmp = make_bitmap(format, blocky_grid(format, 12, 9, static_cast<uint32_t>(d + angle)));
        const Grid expected = expected_direction(bmp, d, threshold, angle);
        ASSERT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), d, threshold, angle, kEdge, kBackground), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), expected);
    }
}

std::vector<Case> cases() {
    std::vector<Case> c;
    for (Format f : {kGray8, kGray12, kGray16, kBgr24, kBgr48})
        for (int32_t d : {1, 2, 4}) c.push_back({f, d});
    // Measured against the 12 x 9 pictures of the tests above.
    c.push_back({kGray8, 10});  // taller than the picture, not wider
    c.push_back({kGray8, 15});  // wider than the picture
    c.push_back({kBgr24, 40});
    return c;
}
INSTANTIATE_TEST_SUITE_P(Depths, StatisticalReference, ::testing::ValuesIn(cases()), [](const auto& info) {
    // Format and dimension together make each name unique, which the test framework requires, and
    // they use only letters, digits and underscores.
    return std::string(info.param.format.name) + "_d" + std::to_string(info.param.d);
});

TEST_F(StatisticalEdgesTest, AnglesOfTheSameLineAgree) {
    const Grid g = blocky_grid(kGray8, 10, 10, 5);
    auto run = [&](int32_t angle) {
        Bitmap bmp = make_bitmap(kGray8, g);
        // EXPECT, as the lambda returns a grid and ASSERT would need one that returns nothing.
        EXPECT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 2, 40, angle, 0xFFFFFF, 0), FX_SUCCESS);
        return read_grid(bmp);
    };
    EXPECT_EQ(run(-9000), run(9000));
    EXPECT_EQ(run(-4500), run(13500));
    // Angle 0 is the horizontal direction of the four-direction detector.
    Bitmap horizontal = make_bitmap(kGray8, g);
    // The reference leaves out the other three directions. At 8 bits the threshold needs no
    // scaling, so 40 means the same to both.
    const Grid only_horizontal = paint(horizontal, [](const Grid& s, int32_t x, int32_t y, int32_t c) {
        return differs(s, x, y, c, 2, 1, 0, 40);
    });
    Bitmap colours = make_bitmap(kGray8, g);
    ASSERT_EQ(Qx_DirectionEdgeStatisticalBitmap(colours.get(), 2, 40, 0, kEdge, kBackground), FX_SUCCESS);
    EXPECT_EQ(read_grid(colours), only_horizontal);
}

// Side sums over i = 1..d by a closed form: past m = max(width, height)
// every sample of a side is the same clamped edge sample, counted d - m times.
bool differs_far(const Grid& g, int32_t x, int32_t y, int32_t c, int64_t d, int32_t dx, int32_t dy, int64_t t) {
    // From any pixel, m steps along an axis that is being followed reach the edge or go past it.
    // With d no larger than the picture m is d, and the sum is the plain one.
    const int64_t m = std::min<int64_t>(d, std::max(g.width, g.height));
    auto sample = [&](int64_t i, int32_t sign) {
        // The position is worked out in 64 bits and limited to one past the picture before it is
        // narrowed to 32; clamped() then moves it onto the edge.
        const int64_t sx = std::clamp<int64_t>(x + sign * dx * i, -1, g.width);
        const int64_t sy = std::clamp<int64_t>(y + sign * dy * i, -1, g.height);
        return int64_t{g.clamped(static_cast<int32_t>(sx), static_cast<int32_t>(sy), c)};
    };
    // The repeated samples are added as one product: for a 2 x 34 picture with d = 65535, m is 34
    // and the last sample counts another 65501 times. Even INT32_MAX times 65535 fits in 64 bits.
    int64_t s1 = (d - m) * sample(m, 1), s2 = (d - m) * sample(m, -1);
    for (int64_t i = 1; i <= m; ++i) {
        s1 += sample(i, 1);
        s2 += sample(i, -1);
    }
    return std::llabs((s1 - s2) / d) > t;
}

// Found by the command-table fuzzer: memory and time grew with the
// dimension, not the picture (a 2 x 34 picture with dimension 65535 asked
// for tens of gigabytes, 2^30 ran for ever). Sides past the picture are
// exact sums of repeated edge samples.
TEST_F(StatisticalEdgesTest, DimensionFarBeyondThePictureIsExact) {
    struct Far {
        Format format;
        int32_t width, height;
        // The values include INT32_MAX, where d + 1 no longer fits in 32 bits. On the 1 x 1
        // picture both sides are the same sample, so the result is background whatever the
        // dimension.
        int32_t d;
    } cases[] = {{kGray8, 2, 34, 65535}, {kBgr24, 2, 34, 1 << 30}, {kGray16, 34, 2, INT32_MAX},
                 {kBgr48, 5, 7, 1000000}, {kGray12, 1, 1, INT32_MAX}};
    for (const Far& f : cases) {
        SCOPED_TRACE(std::string(f.format.name) + " d " + std::to_string(f.d));
        // 700 is on the 16-bit scale at 12 bits, as the four-direction detector compares it
        // unscaled.
        const uint32_t threshold = f.format.bits == 12 ? 700u : static_cast<uint32_t>(max_stored(f.format.bits) / 6);
        const Grid g = blocky_grid(f.format, f.width, f.height, static_cast<uint32_t>(f.width * 31 + f.height));
        Bitmap bmp = make_bitmap(f.format, g);
        const Grid expected = paint(bmp, [&](const Grid& s, int32_t x, int32_t y, int32_t c) {
            return differs_far(s, x, y, c, f.d, 1, 0, threshold) || differs_far(s, x, y, c, f.d, 0, 1, threshold) ||
                   differs_far(s, x, y, c, f.d, 1, -1, threshold) || differs_far(s, x, y, c, f.d, 1, 1, threshold);
        });
        // Paints over bmp, so the direction runs below build their bitmaps again from the grid.
        ASSERT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), f.d, threshold, kEdge, kBackground), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), expected);
        // The axis angles of the direction detector are its horizontal and vertical sides.
        const int64_t t = f.format.bits == 12 ? int64_t{threshold} * 16 : threshold;
        // At 9000 the first side runs upwards, hence the row step of -1.
        for (auto [angle, stepX, stepY] : {std::tuple{0, 1, 0}, std::tuple{9000, 0, -1}}) {
            SCOPED_TRACE(angle);
            // Plain copies: not every compiler lets a lambda capture a structured binding.
            const int32_t dx = stepX, dy = stepY;
            Bitmap direction = make_bitmap(f.format, g);
            const Grid expectedDirection = paint(direction, [&](const Grid& s, int32_t x, int32_t y, int32_t c) {
                return differs_far(s, x, y, c, f.d, dx, dy, t);
            });
            ASSERT_EQ(Qx_DirectionEdgeStatisticalBitmap(direction.get(), f.d, threshold, angle, kEdge, kBackground),
                      FX_SUCCESS);
            EXPECT_EQ(read_grid(direction), expectedDirection);
        }
    }
}

// Oblique angles far past the picture, against the plain per-sample offset tables.
TEST_F(StatisticalEdgesTest, ObliqueDirectionFarBeyondThePicture) {
    // The reference adds all 131072 steps for each sample, which stays affordable because the
    // pictures are only 4 x 3.
    const int32_t d = 1 << 17;
    // At angle 1 the row offset first changes at i = 5730, where the sine part passes 1, long
    // after the column has met the edge. Sides that nearly follow an axis therefore still change
    // their samples far outside the picture; 8999 and 17999 do the same.
    for (int32_t angle : {1, 3000, 4500, 8999, 13500, 17999, 18000}) {
        SCOPED_TRACE(angle);
        Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 4, 3, static_cast<uint32_t>(angle)));
        const Grid expected = expected_direction(bmp, d, 30, angle);
        ASSERT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), d, 30, angle, kEdge, kBackground), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), expected);
    }
}

TEST_F(StatisticalEdgesTest, ThresholdLimitsPerDepth) {
    struct Limit {
        Format format;
        uint32_t limit;
    } limits[] = {{kGray8, 256}, {kGray12, 4096}, {kGray16, 65536}, {kBgr24, 256}, {kBgr48, 65536}};
    // The limit is the number of levels, so limit - 1 is the largest threshold accepted. At 12
    // bits that is the stored range for both detectors, although only one of them scales the
    // value.
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.format.name);
        Bitmap bmp = make_bitmap(l.format, blocky_grid(l.format, 4, 3, 1));
        EXPECT_EQ(UtlLevelCount(bmp.get()), static_cast<int32_t>(l.limit));
        EXPECT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), 1, l.limit, 0, 0), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), 1, l.limit - 1, 0, 0), FX_SUCCESS);
        EXPECT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 1, l.limit, 0, 0, 0), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 1, l.limit - 1, 0, 0, 0), FX_SUCCESS);
    }
    // The direction detector scales a 12-bit threshold by 16: 4095 marks
    // nothing on a 0 -> 4095 step (65520 is not above 65520), 4094 does.
    for (auto [threshold, expected] : {std::pair{4095u, 0}, std::pair{4094u, 4095}}) {
        Bitmap step = make_bitmap(kGray12, 4, 1, [](int32_t x, int32_t, int32_t) { return x >= 2 ? 4095 : 0; });
        ASSERT_EQ(Qx_DirectionEdgeStatisticalBitmap(step.get(), 1, threshold, 0, 0xFFFFFF, 0), FX_SUCCESS);
        // At x = 1 with dimension 1 the sides are the samples at 2 and 0, so the whole step is the
        // difference. White is stored as 4095 at 12 bits.
        EXPECT_EQ(read_grid(step).at(1, 0), expected);
    }
}

TEST_F(StatisticalEdgesTest, EntryChecksInOrder) {
    Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 5, 4, 1));
    const auto before = bmp.pixels();
    // Runs both detectors on the same arguments, so one line states that they refuse alike. The
    // angle reaches only the second one.
    auto both = [&](BitmapDescriptor* b, int32_t d, uint32_t t, int32_t angle) {
        return std::pair{Qx_EdgeDetectStatisticalBitmap(b, d, t, 0, 0), Qx_DirectionEdgeStatisticalBitmap(b, d, t, angle, 0, 0)};
    };
    using P = std::pair<int32_t, int32_t>;
    // Dimension 0 and threshold 999 are out of range as well, so the code shows that the pointer
    // is checked first; the next three cases do this for the descriptor fields.
    EXPECT_EQ(both(nullptr, 0, 999, 0), (P{-2, -2}));
    // A copy for each fault, so that the bitmap stays usable for the checks below.
    BitmapDescriptor size = *bmp.get();
    size.StructSize = 0;
    EXPECT_EQ(both(&size, 0, 999, 0), (P{-789, -789}));
    BitmapDescriptor gray32 = *bmp.get();
    gray32.BitsPerPixel = 32;
    EXPECT_EQ(both(&gray32, 0, 999, 0), (P{-1364, -1364}));
    BitmapDescriptor signedSamples = *bmp.get();
    signedSamples.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(both(&signedSamples, 0, 999, 0), (P{-1360, -1360}));
    for (int32_t d : {0, -1, INT32_MIN}) EXPECT_EQ(both(bmp.get(), d, 0, 0), (P{-13, -13})) << d;
    // One past the largest 8-bit threshold.
    EXPECT_EQ(both(bmp.get(), 1, 256, 0), (P{-13, -13}));
    EXPECT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 1, 0, 18001, 0, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 1, 0, -18001, 0, 0), FX_ERR_INVALID_PARAMETER);
    // None of the refused calls may have changed a pixel. This has to come before the last call,
    // which succeeds and paints.
    EXPECT_EQ(bmp.pixels(), before);
    // The limits of the angle are themselves allowed; 18001 either way is not.
    EXPECT_EQ(Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 1, 0, -18000, 0, 0), FX_SUCCESS);
}

TEST_F(StatisticalEdgesTest, RegionConfinesTheWrites) {
    Bitmap bmp = make_bitmap(kBgr24, blocky_grid(kBgr24, 14, 10, 3));
    const RECT ellipse{2, 1, 12, 9};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
    // Samples outside the ellipse are expected unchanged, yet they still count in the side sums of
    // pixels near its border.
    const Grid expected = expected_statistical(bmp, 2, 30);
    ASSERT_EQ(Qx_EdgeDetectStatisticalBitmap(bmp.get(), 2, 30, kEdge, kBackground), FX_SUCCESS);
    EXPECT_EQ(read_grid(bmp), expected);
    Bitmap direction = make_bitmap(kBgr24, blocky_grid(kBgr24, 14, 10, 3));
    ASSERT_EQ(DisSetRegionEllipse(direction.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
    // Uses another bitmap with the same samples, as the first has already been painted over.
    const Grid expectedDirection = expected_direction(direction, 3, 30, 6000);
    ASSERT_EQ(Qx_DirectionEdgeStatisticalBitmap(direction.get(), 3, 30, 6000, kEdge, kBackground), FX_SUCCESS);
    EXPECT_EQ(read_grid(direction), expectedDirection);
}

TEST_F(StatisticalEdgesTest, AllocationFailuresAndStops) {
    for (bool direction : {false, true}) {
        SCOPED_TRACE(direction);
        Bitmap bmp = make_bitmap(kBgr24, blocky_grid(kBgr24, 9, 7, 2));
        auto call = [&] {
            return direction ? Qx_DirectionEdgeStatisticalBitmap(bmp.get(), 2, 20, 3000, kEdge, kBackground)
                             : Qx_EdgeDetectStatisticalBitmap(bmp.get(), 2, 20, kEdge, kBackground);
        };
        EXPECT_GT(qx::test::sweep_allocation_failures(call, FX_ERR_NO_MEMORY), 3);
        Bitmap tall = make_bitmap(kGray8, blocky_grid(kGray8, 5, 30, 2));
        qx::test::ProgressRecorder recorder;
        recorder.stop_at = 3;
        // An unusual value, so the result can be told from success and from an error and must be
        // the callback's own.
        recorder.stop_value = 9;
        recorder.install();
        const int32_t changes = KrnBitmapChangedCount(tall.get());
        EXPECT_EQ(direction ? Qx_DirectionEdgeStatisticalBitmap(tall.get(), 2, 20, 0, 0, 0)
                            : Qx_EdgeDetectStatisticalBitmap(tall.get(), 2, 20, 0, 0),
                  9);
        qx::test::ProgressRecorder::remove();
        // A stopped run must not count as a change of the bitmap.
        EXPECT_EQ(KrnBitmapChangedCount(tall.get()), changes);
    }
}

}  // namespace
