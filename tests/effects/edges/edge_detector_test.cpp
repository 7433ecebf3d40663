// Edge detector: hand-computed maps of steps, a diagonal and a single bright
// pixel; every type against a plain reference of the formulas; merged types
// as the larger of the single maps; depths, regions, entry checks, failures.
#include <memory>
#include <random>
#include <vector>

#include "edges_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::edges;

// The high byte is the family and the low byte the member: three types each in families 1 and 2,
// six in family 3 and eight in family 4.
constexpr uint32_t kAllTypes[] = {0x101, 0x102, 0x103, 0x201, 0x202, 0x203, 0x301, 0x302, 0x303, 0x304,
                                  0x305, 0x306, 0x401, 0x402, 0x403, 0x404, 0x405, 0x406, 0x407, 0x408};

// Each row holds the divisor first, then nine weights from top left to bottom right. The weights
// of each mask add up to 0, so a flat area gives 0. Rows 0 to 5 serve family 3 and rows 6 to 13
// family 4.
const int32_t kMasks[14][10] = {
    {4, 0, -1, 0, -1, 4, -1, 0, -1, 0},    {4, -1, -1, -1, -1, 8, -1, -1, -1, -1},
    {4, 1, -2, 1, -2, 4, -2, 1, -2, 1},    {4, -1, 0, -1, 0, 4, 0, -1, 0, -1},
    {2, 0, -1, 0, 0, 2, 0, 0, -1, 0},      {2, 0, 0, 0, -1, 2, -1, 0, 0, 0},
    {5, 1, 1, 1, 1, -2, 1, -1, -1, -1},    {5, 1, 1, 1, -1, -2, 1, -1, -1, 1},
    {5, -1, 1, 1, -1, -2, 1, -1, 1, 1},    {5, -1, -1, 1, -1, -2, 1, 1, 1, 1},
    {5, -1, -1, -1, 1, -2, 1, 1, 1, 1},    {5, 1, -1, -1, 1, -2, -1, 1, 1, 1},
    {5, 1, 1, -1, 1, -2, -1, 1, 1, -1},    {5, 1, 1, 1, 1, -2, -1, 1, -1, -1},
};

// The map of a type on engine-unit samples, for pixels inside rc (others
// keep their value); 1 marks an edge sample.
Grid reference_map(const Grid& g, uint32_t type, int64_t t, RECT rc) {
    // Samples outside rc stay 0 in the map. That does no harm, because stored_result reads the map
    // only inside rc.
    Grid m(g.width, g.height, g.channels, 0);
    // For example, 0x304 splits into family 3 and member 4.
    const uint32_t family = type >> 8, member = type & 0xFF;
    for (int32_t y = rc.top; y < rc.bottom; ++y)
        for (int32_t x = rc.left; x < rc.right; ++x)
            for (int32_t c = 0; c < g.channels; ++c) {
                // Coordinates are clamped to the picture and not to rc, so a border pixel stands
                // in for its missing neighbours, while pixels just outside rc still count as
                // neighbours.
                auto p = [&](int32_t dx, int32_t dy) { return int64_t{g.clamped(x + dx, y + dy, c)}; };
                bool edge = false;
                if (family <= 2) {
                    // The centre weight s is 2 for Sobel and 1 for Prewitt. The divisor is the sum
                    // of the weights on one side, 2 + 1 + 1 = 4 or 1 + 1 + 1 = 3, so a full step
                    // comes out as the full sample value.
                    const int64_t s = family == 1 ? 2 : 1, d = family == 1 ? 4 : 3;
                    // across rows: below - above; across columns: right - left
                    const int64_t rows = (p(0, 1) - p(0, -1)) * s + p(-1, 1) + p(1, 1) - p(-1, -1) - p(1, -1);
                    const int64_t cols = (p(1, 0) - p(-1, 0)) * s + p(1, -1) + p(1, 1) - p(-1, -1) - p(-1, 1);
                    // The sign is dropped before the division, so rising and falling steps count
                    // alike. The division truncates and the comparison is strict: 1020 / 4 = 255
                    // is an edge at threshold 254 but not at 255.
                    const bool byRows = std::llabs(rows) / d > t, byCols = std::llabs(cols) / d > t;
                    // Member 3 marks a sample when either direction passes by itself; the two
                    // gradients are not added.
                    edge = member == 1 ? byCols : member == 2 ? byRows : (byRows || byCols);
                } else {
                    // Maps 0x301..0x306 to mask rows 0..5 and 0x401..0x408 to rows 6..13.
                    const int32_t mask = family == 3 ? static_cast<int32_t>(member) - 1 : static_cast<int32_t>(member) + 5;
                    int64_t sum = 0;
                    // i runs over the rows and j over the columns of the mask, and the 1 in the
                    // index steps over the divisor.
                    for (int32_t i = 0; i < 3; ++i)
                        for (int32_t j = 0; j < 3; ++j) sum += kMasks[mask][1 + i * 3 + j] * p(j - 1, i - 1);
                    // Unlike the gradients above, the sign is kept here. A negative response never
                    // passes a threshold of 0 or more: -2 x 255 / 5 = -102 marks nothing.
                    edge = sum / kMasks[mask][0] > t;
                }
                // Each channel is decided by itself, so a colour pixel can be an edge in one
                // channel and not in another.
                m.at(x, y, c) = edge;
            }
    return m;
}

// The stored picture a map gives: the largest stored value or 0 inside rc
// and the region, the original elsewhere.
Grid stored_result(const Grid& original, const Grid& map, int32_t bits, RECT rc, const PixelSet& region) {
    // Starting from the original keeps every pixel that fails the rc or region test. The map's 1
    // becomes the stored maximum of the depth, for example 4095 for 12 bits.
    Grid out = original;
    for (int32_t y = rc.top; y < rc.bottom; ++y)
        for (int32_t x = rc.left; x < rc.right; ++x)
            if (region.contains(x, y))
                for (int32_t c = 0; c < out.channels; ++c) out.at(x, y, c) = map.at(x, y, c) ? max_stored(bits) : 0;
    return out;
}

// Must be called before the detector runs on the bitmap, since it reads the current pixels, bounds
// and region from it.
Grid expected_map(const Bitmap& bmp, uint32_t threshold, uint32_t type) {
    const BitmapDescriptor* d = bmp.get();
    const Grid stored = read_grid(bmp);
    // The formulas work on engine units, but untouched pixels must come back in stored units, so
    // both grids are kept.
    Grid engine = stored;
    for (auto& v : engine.v) v = engine_value(d->BitsPerPixel, v);
    // A 12-bit threshold is scaled like the samples: 4094 becomes 65504, which lies below the
    // scaled maximum of 65520.
    const int64_t t = d->BitsPerPixel == 12 ? int64_t{threshold} * 16 : threshold;
    const RECT rc = bounds_of(d);
    return stored_result(stored, reference_map(engine, type, t, rc), d->BitsPerPixel, rc, region_pixels(d));
}

// "Xs" for marked pixels, "." for 0, row by row, of a gray map.
std::vector<std::string> picture(const Grid& g) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < g.height; ++y) {
        std::string r;
        // A value other than 0 and 255 becomes a question mark, so a sample the detector left
        // unchanged makes the comparison fail instead of passing as an edge.
        for (int32_t x = 0; x < g.width; ++x) r += g.at(x, y) == 0 ? '.' : g.at(x, y) == 255 ? 'X' : '?';
        rows.push_back(r);
    }
    return rows;
}

Bitmap vertical_step(Format f = kGray8) {
    // Columns 0 to 2 are dark and columns 3 to 5 hold the largest value, so the step lies between
    // x = 2 and x = 3.
    return make_bitmap(f, 6, 4, [f](int32_t x, int32_t, int32_t) { return x >= 3 ? max_stored(f.bits) : 0; });
}

class EdgeDetectorTest : public LeakCheckedTest {};

// ---- hand-computed maps ---------------------------------------------------------------

TEST_F(EdgeDetectorTest, VerticalStepMarksTheTwoColumnsBesideIt) {
    // Across columns at x = 2 and 3: G = 255 x 2 + 255 + 255 = 1020 (Sobel,
    // / 4 = 255) or 255 + 255 + 255 = 765 (Prewitt, / 3 = 255).
    const std::vector<std::string> two_columns(4, "..XX..");
    // The types working across rows mark nothing even at threshold 0: the rows are equal, the
    // difference is 0, and 0 is not greater than 0.
    const std::vector<std::string> nothing(4, "......");
    // The cases hold references to the two vectors above, which therefore have to outlive the
    // array.
    struct Case {
        uint32_t type, threshold;
        const std::vector<std::string>& expected;
    } cases[] = {
        {EDGE_SOBEL_VERTICAL, 254, two_columns},   {EDGE_SOBEL_VERTICAL, 255, nothing},
        {EDGE_SOBEL_HORIZONTAL, 0, nothing},       {EDGE_PREWITT_VERTICAL, 254, two_columns},
        {EDGE_PREWITT_VERTICAL, 255, nothing},     {EDGE_PREWITT_HORIZONTAL, 0, nothing},
        {EDGE_SOBEL_ALL, 254, two_columns},        {EDGE_PREWITT_ALL, 254, two_columns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type << " t " << std::dec << c.threshold);
        // The detector overwrites its input, so each case needs a fresh step.
        Bitmap bmp = vertical_step();
        ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), c.threshold, c.type), FX_SUCCESS);
        EXPECT_EQ(picture(read_grid(bmp)), c.expected);
    }
}

TEST_F(EdgeDetectorTest, HorizontalStepMarksTheTwoRowsBesideIt) {
    // Rows 0..1 dark, 2..4 bright: rows 1 and 2 see the step.
    for (uint32_t type : {EDGE_SOBEL_HORIZONTAL, EDGE_PREWITT_HORIZONTAL, EDGE_SOBEL_ALL}) {
        // Row 1 has dark rows above and bright ones below, and so has row 2 as seen from its
        // neighbours: (2 + 1 + 1) x 255 / 4 = 255, just over 254. Row 3 already has bright rows on
        // both sides and gives 0.
        Bitmap bmp = make_bitmap(kGray8, 4, 5, [](int32_t, int32_t y, int32_t) { return y >= 2 ? 255 : 0; });
        ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), 254, type), FX_SUCCESS);
        EXPECT_EQ(picture(read_grid(bmp)), (std::vector<std::string>{"....", "XXXX", "XXXX", "....", "...."}));
    }
    // The gradient across columns sees no change along a row, so even threshold 0 leaves the
    // picture empty.
    Bitmap bmp = make_bitmap(kGray8, 4, 5, [](int32_t, int32_t y, int32_t) { return y >= 2 ? 255 : 0; });
    ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), 0, EDGE_SOBEL_VERTICAL), FX_SUCCESS);
    EXPECT_EQ(picture(read_grid(bmp)), std::vector<std::string>(5, "...."));
}

TEST_F(EdgeDetectorTest, DiagonalEdge) {
    // 255 where x > y on 5x5. Sobel across columns,
    //   G = 2 (p(x+1, y) - p(x-1, y)) + p(x+1, y-1) + p(x+1, y+1) - p(x-1, y-1) - p(x-1, y+1)
    // with clamped coordinates, gives |G| / 4 of
    //   191 255  63   0   0
    //    63 191 191  63   0
    //     0  63 191 191  63
    //     0   0  63 191 127
    //     0   0   0  63  63
    // (for example (0, 0): 2 x 255 + p(1, 0) = 765; (1, 0): 2 x 255 + 255 + 255 = 1020).
    auto diagonal = [] { return make_bitmap(kGray8, 5, 5, [](int32_t x, int32_t y, int32_t) { return x > y ? 255 : 0; }); };
    // At 150 the values 191 and 255 are marked, while 127 and 63 are not.
    Bitmap high = diagonal();
    ASSERT_EQ(Qx_EdgeDetectorBitmap(high.get(), 150, EDGE_SOBEL_VERTICAL), FX_SUCCESS);
    EXPECT_EQ(picture(read_grid(high)), (std::vector<std::string>{"XX...", ".XX..", "..XX.", "...X.", "....."}));
    // At 100 the 127 at (4, 3) joins them. There the right neighbour is clamped to the pixel
    // itself: (2 x 255 + 255 - 255) / 4 = 127.
    Bitmap low = diagonal();
    ASSERT_EQ(Qx_EdgeDetectorBitmap(low.get(), 100, EDGE_SOBEL_VERTICAL), FX_SUCCESS);
    EXPECT_EQ(picture(read_grid(low)), (std::vector<std::string>{"XX...", ".XX..", "..XX.", "...XX", "....."}));
}

TEST_F(EdgeDetectorTest, SingleBrightPixel) {
    // 255 at (3, 3) of a 7x7 dark picture.
    auto bright = [] {
        return make_bitmap(kGray8, 7, 7, [](int32_t x, int32_t y, int32_t) { return x == 3 && y == 3 ? 255 : 0; });
    };
    // Here the expected rows are held by value, because nearly every case has its own map. In the
    // Sobel cases column 3 stays empty: its left and right neighbours are equally dark, so the
    // bright pixel does not see itself.
    struct Case {
        uint32_t type, threshold;
        std::vector<std::string> expected;
    } cases[] = {
        // Sobel across columns: (2,3) and (4,3) see 2 x 255 / 4 = 127; the four
        // diagonal neighbours see 255 / 4 = 63.
        {EDGE_SOBEL_VERTICAL, 100, {".......", ".......", ".......", "..X.X..", ".......", ".......", "......."}},
        {EDGE_SOBEL_VERTICAL, 50, {".......", ".......", "..X.X..", "..X.X..", "..X.X..", ".......", "......."}},
        // Laplace 1 (divisor 4): 4 x 255 / 4 = 255 at the pixel, negative around it.
        {EDGE_LAPLACE_1, 254, {".......", ".......", ".......", "...X...", ".......", ".......", "......."}},
        // Gradient north: the pixel enters the row above of (2..4, 4) and the
        // own row of (2, 3), (4, 3) with weight 1: 255 / 5 = 51; the pixel itself
        // (-2) and the row above it (-1) respond negatively.
        {EDGE_GRADIENT_N, 50, {".......", ".......", ".......", "..X.X..", "..XXX..", ".......", "......."}},
        {EDGE_GRADIENT_N, 51, std::vector<std::string>(7, ".......")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type << " t " << std::dec << c.threshold);
        Bitmap bmp = bright();
        ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), c.threshold, c.type), FX_SUCCESS);
        EXPECT_EQ(picture(read_grid(bmp)), c.expected);
    }
}

TEST_F(EdgeDetectorTest, UniformPictureBecomesZeroForEveryTypeAndThreshold) {
    for (uint32_t type : kAllTypes)
        for (uint32_t threshold : {0u, 17u, 255u}) {
            // The channels hold 90, 130 and 170. Their differing levels must not show up as edges,
            // since neighbours are compared within one channel only.
            Bitmap bmp = make_bitmap(kBgr24, 5, 4, [](int32_t, int32_t, int32_t c) { return 90 + 40 * c; });
            ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), threshold, type), FX_SUCCESS) << std::hex << type;
            // The flat picture must be replaced by zeros, not left as it was: a pixel that is no
            // edge is written as 0.
            EXPECT_EQ(read_grid(bmp), Grid(5, 4, 3, 0)) << std::hex << type;
        }
}

TEST_F(EdgeDetectorTest, DeeperSamplesUseTheirLargestValue) {
    // The step of 65535 gives 4 x 65535 / 4 = 65535, one above the threshold. Column 1 has only
    // dark neighbours and gives 0.
    Bitmap gray16 = vertical_step(kGray16);
    ASSERT_EQ(Qx_EdgeDetectorBitmap(gray16.get(), 65534, EDGE_SOBEL_VERTICAL), FX_SUCCESS);
    EXPECT_EQ(read_grid(gray16).at(2, 1), 65535);
    EXPECT_EQ(read_grid(gray16).at(1, 1), 0);
    // 12-bit: the step 0 -> 4095 is 65520 on the engine's scale; thresholds are
    // given in 12-bit units and scaled by 16 (4094 -> 65504 marks, 4095 -> 65520 does not).
    Bitmap marked = vertical_step(kGray12);
    ASSERT_EQ(Qx_EdgeDetectorBitmap(marked.get(), 4094, EDGE_PREWITT_VERTICAL), FX_SUCCESS);
    EXPECT_EQ(read_grid(marked).at(3, 0), 4095);
    Bitmap unmarked = vertical_step(kGray12);
    ASSERT_EQ(Qx_EdgeDetectorBitmap(unmarked.get(), 4095, EDGE_PREWITT_VERTICAL), FX_SUCCESS);
    EXPECT_EQ(read_grid(unmarked).at(3, 0), 0);
    // 4096 lies just above the largest 12-bit sample, 4095, and is refused instead of giving an
    // empty map.
    Bitmap refused = vertical_step(kGray12);
    EXPECT_EQ(Qx_EdgeDetectorBitmap(refused.get(), 4096, EDGE_PREWITT_VERTICAL), FX_ERR_OUT_OF_RANGE);
}

// ---- every type against the reference ---------------------------------------------------

struct ReferenceCase {
    Format format;
    uint32_t type;
};

class EdgeDetectorReference : public LeakCheckedTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(EdgeDetectorReference, MatchesFormulas) {
    const auto [format, type] = GetParam();
    // One eighth of the range, in stored units: 31 for 8 bits, 511 for 12 bits and 8191 for 16
    // bits.
    const uint32_t threshold = static_cast<uint32_t>(max_stored(format.bits) / 8);
    Bitmap bmp = make_bitmap(format, blocky_grid(format, 11, 8, type));
    // The expectation has to be taken before the call, which turns the same bitmap into the map.
    const Grid expected = expected_map(bmp, threshold, type);
    ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), threshold, type), FX_SUCCESS);
    EXPECT_EQ(read_grid(bmp), expected);
}

std::vector<ReferenceCase> reference_cases() {
    std::vector<ReferenceCase> cases;
    // Five formats times twenty types make 100 cases.
    for (Format f : {kGray8, kGray16, kGray12, kBgr24, kBgr48})
        for (uint32_t type : kAllTypes) cases.push_back({f, type});
    return cases;
}
// The type appears in decimal in the test name, so 0x101 shows as 257. Format and type together
// keep the names distinct, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Types, EdgeDetectorReference, ::testing::ValuesIn(reference_cases()), [](const auto& info) {
    return std::string(info.param.format.name) + "_" + std::to_string(info.param.type);
});

// The gradient across rows changes rows where they lie when it can: the
// first and last pixels of a row and the top and bottom rows take their
// missing neighbours from themselves as before, on pictures one and two
// pixels wide or high, on every thread count, unwatched (rows changed in
// place, in one band or several) and watched (rows written from buffers).
TEST_F(EdgeDetectorTest, AcrossRowsOnEveryShapeAndThreadCountMatchesFormulas) {
    // The thread count outlives a single detector call, so the old value is remembered here and
    // put back after the loops.
    const int32_t saved = KrnGetThreadCount();
    // One column, one row and 2 x 2 are shapes where clamped neighbours dominate; 67 x 150 has
    // many more rows to share among threads.
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 7}, {2, 2}, {3, 1}, {2, 70}, {37, 5}, {67, 150}};
    for (Format f : {kGray8, kGray16, kBgr24, kBgr48}) {
        for (const auto& [w, h] : shapes) {
            for (uint32_t type : {EDGE_SOBEL_HORIZONTAL, EDGE_PREWITT_HORIZONTAL}) {
                const uint32_t threshold = static_cast<uint32_t>(max_stored(f.bits) / 8);
                // Original and expected map are made once per type and shared by every thread
                // count and both ways of running, so those runs are all held to the same result.
                const Bitmap original = make_bitmap(f, blocky_grid(f, w, h, static_cast<uint32_t>(w * 5 + h)));
                const Grid expected = expected_map(original, threshold, type);
                for (int32_t threads : qx::test::kThreadCounts) {
                    for (bool watched : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << f.name << " " << w << "x" << h << " type " << std::hex
                                                          << type << std::dec << ", " << threads << " threads"
                                                          << (watched ? ", watched" : ""));
                        KrnSetThreadCount(threads);
                        // Each run works on a clone, so the original keeps its pixels for the next
                        // one.
                        Bitmap bmp = original.clone();
                        qx::test::ProgressRecorder recorder;
                        // The recorder is installed only for the watched runs. It gets no stop
                        // settings here, and the call has to succeed either way.
                        if (watched) recorder.install();
                        ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), threshold, type), FX_SUCCESS);
                        if (watched) qx::test::ProgressRecorder::remove();
                        EXPECT_EQ(read_grid(bmp), expected);
                    }
                }
            }
        }
    }
    KrnSetThreadCount(saved);
}

TEST_F(EdgeDetectorTest, MergedTypesAreTheLargerOfTheSingleMaps) {
    for (uint32_t family : {0x100u, 0x200u}) {
        Bitmap source = make_bitmap(kBgr24, blocky_grid(kBgr24, 10, 9, family));
        // The three runs need the same source pixels, and each run overwrites its bitmap.
        Bitmap across_columns = source.clone(), across_rows = source.clone(), merged = source.clone();
        ASSERT_EQ(Qx_EdgeDetectorBitmap(across_columns.get(), 30, family | 1), FX_SUCCESS);
        ASSERT_EQ(Qx_EdgeDetectorBitmap(across_rows.get(), 30, family | 2), FX_SUCCESS);
        ASSERT_EQ(Qx_EdgeDetectorBitmap(merged.get(), 30, family | 3), FX_SUCCESS);
        Grid expected = read_grid(across_columns);
        const Grid rows = read_grid(across_rows);
        // Without a region each sample of the single maps is 0 or 255, so the larger one is 255
        // exactly when at least one direction marks it. This is the same rule as member 3 in
        // reference_map.
        for (size_t i = 0; i < expected.v.size(); ++i) expected.v[i] = std::max(expected.v[i], rows.v[i]);
        EXPECT_EQ(read_grid(merged), expected);
    }
}

// A merged type with no progress watched is made in one pass over the rows;
// watched, it is the two passes and their merge: the same pixels.
TEST_F(EdgeDetectorTest, MergedMapInOnePassIsTheMergeOfTwoPasses) {
    struct Size {
        int32_t w, h;
    };
    // The seed starts at a fixed value and grows by one per combination, so pictures differ
    // between combinations but repeat from run to run.
    uint32_t seed = 7;
    for (Format f : {kGray8, kGray16, kGray12, kBgr24, kBgr48})
        for (uint32_t type : {EDGE_SOBEL_ALL, EDGE_PREWITT_ALL})
            for (Size size : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 2}, Size{23, 41}})
                for (uint32_t threshold : {0u, static_cast<uint32_t>(max_stored(f.bits) / 16)}) {
                    SCOPED_TRACE(testing::Message() << f.name << " type " << type << " " << size.w << "x" << size.h
                                                    << " threshold " << threshold);
                    std::mt19937 gen(seed++);
                    Grid g(size.w, size.h, channels_of(f.bits));
                    // The modulus is the maximum plus one, so the largest sample can occur as
                    // well: 256 for 8 bits gives 0 to 255.
                    for (auto& v : g.v) v = static_cast<int32_t>(gen() % static_cast<uint32_t>(max_stored(f.bits) + 1));
                    // Both bitmaps come from the same grid, so the installed recorder is the only
                    // difference between the two runs.
                    Bitmap once = make_bitmap(f, g), twice = make_bitmap(f, g);
                    ASSERT_EQ(Qx_EdgeDetectorBitmap(once.get(), threshold, type), FX_SUCCESS);
                    qx::test::ProgressRecorder watching;
                    watching.install();
                    // The result is stored first so that the recorder is removed before a failing
                    // assertion can leave the test.
                    const int32_t r = Qx_EdgeDetectorBitmap(twice.get(), threshold, type);
                    qx::test::ProgressRecorder::remove();
                    ASSERT_EQ(r, FX_SUCCESS);
                    EXPECT_EQ(read_grid(once), read_grid(twice));
                }
}

// ---- regions and orientation ------------------------------------------------------------

TEST_F(EdgeDetectorTest, OnlyTheRegionBecomesAnEdgeMap) {
    // Both single directions, a merged type and a mask type are taken, so each branch of
    // reference_map is compared under a region.
    for (uint32_t type : {EDGE_SOBEL_VERTICAL, EDGE_PREWITT_HORIZONTAL, EDGE_SOBEL_ALL, EDGE_GRADIENT_SE}) {
        SCOPED_TRACE(type);
        Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 13, 10, 6));
        const RECT ellipse{2, 1, 11, 9};
        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
        ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, 1, 0), FX_SUCCESS);
        // Taken after the region is set, because expected_map reads the region from the bitmap;
        // pixels outside the ellipse are expected to keep their blocky values.
        const Grid expected = expected_map(bmp, 25, type);
        ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), 25, type), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), expected);
        // The call reads the region but must leave it on the bitmap.
        EXPECT_NE(DisHasRegion(bmp.get()), 0);
    }
}

TEST_F(EdgeDetectorTest, EveryStorageOrderGivesTheSamePicture) {
    for (uint32_t type : {EDGE_SOBEL_VERTICAL, EDGE_PREWITT_ALL, EDGE_GRADIENT_NE}) {
        Bitmap top_down = make_bitmap(kBgr24, blocky_grid(kBgr24, 9, 6, 12));
        // The reference result is computed in the order the bitmap was made in, while top_down
        // itself stays unprocessed as the source of the clones.
        Bitmap expected = top_down.clone();
        ASSERT_EQ(Qx_EdgeDetectorBitmap(expected.get(), 30, type), FX_SUCCESS);
        for (int32_t orientation : {3, 4, 6, 8}) {
            SCOPED_TRACE(orientation);
            Bitmap stored = top_down.clone();
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_EdgeDetectorBitmap(stored.get(), 30, type), FX_SUCCESS);
            // The caller's storage order has to survive the call, whatever order the work is done
            // in.
            EXPECT_EQ(stored->Orientation & 0xFF, orientation);
            // Turned back to orientation 1, since only then do the stored pixels line up with
            // those of the reference.
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
            EXPECT_EQ(stored.pixels(), expected.pixels());
        }
    }
}

// ---- entry checks ---------------------------------------------------------------------------

TEST_F(EdgeDetectorTest, TypesNotListedAreRefusedWithTheBitmapUntouched) {
    Bitmap bmp = vertical_step();
    // A changed orientation lets the test notice a refusal that comes only after the bitmap has
    // been converted.
    ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, 6, 0), FX_SUCCESS);
    const auto before = bmp.pixels();
    // Most values sit just outside the members of a family, such as 0x100 and 0x104 around
    // 0x101..0x103. 0x10101 is a valid 0x101 with one higher bit set, so the test fails if only
    // the low 16 bits are looked at.
    for (uint32_t type : {0x100u, 0x104u, 0x300u, 0x307u, 0x400u, 0x409u, 0x500u, 0u, 0x10101u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), 10, type), FX_ERR_INVALID_PARAMETER) << std::hex << type;
        EXPECT_EQ(bmp->Orientation, 6);
        EXPECT_EQ(bmp.pixels(), before);
    }
}

TEST_F(EdgeDetectorTest, EntryChecksInOrder) {
    // A null bitmap gives the same code as an unallocated one here.
    EXPECT_EQ(Qx_EdgeDetectorBitmap(nullptr, 0, EDGE_SOBEL_ALL), FX_ERR_NO_BITMAP);
    Bitmap gray12 = vertical_step(kGray12);
    Bitmap gray8 = vertical_step();
    // Returns a spoiled copy of the descriptor, so the bitmap behind it stays usable for the later
    // cases. The lambdas passed in capture nothing, which lets them convert to a plain function
    // pointer.
    auto with = [](const Bitmap& b, void (*spoil)(BitmapDescriptor*)) {
        BitmapDescriptor d = *b.get();
        spoil(&d);
        return d;
    };
    // Both faults are present together with type 0, and the missing allocation must be reported
    // ahead of the wrong size.
    BitmapDescriptor unallocated = with(gray8, [](BitmapDescriptor* d) {
        d->Flags &= ~BITMAP_ALLOCATED;
        d->StructSize = 0;
    });
    EXPECT_EQ(Qx_EdgeDetectorBitmap(&unallocated, 0, 0), FX_ERR_NO_BITMAP);
    BitmapDescriptor size = with(gray8, [](BitmapDescriptor* d) { d->StructSize = 167; });
    EXPECT_EQ(Qx_EdgeDetectorBitmap(&size, 0, 0), FX_ERR_STRUCT_SIZE);
    // Type 0 is invalid as well, so this code also shows that the depth is checked before the
    // type.
    BitmapDescriptor gray32 = with(gray8, [](BitmapDescriptor* d) { d->BitsPerPixel = 32; });
    EXPECT_EQ(Qx_EdgeDetectorBitmap(&gray32, 0, 0), FX_ERR_GRAY32_NOT_SUPPORTED);
    // The threshold 5000 is above 4095 and type 0 is not listed, yet the signed flag has to be
    // reported first.
    BitmapDescriptor signed12 = with(gray12, [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; });
    EXPECT_EQ(Qx_EdgeDetectorBitmap(&signed12, 5000, 0), FX_ERR_SIGNED_NOT_SUPPORTED);
    // The 12-bit threshold comes before the type; the sample-size test after it.
    EXPECT_EQ(Qx_EdgeDetectorBitmap(gray12.get(), 4096, 0), FX_ERR_OUT_OF_RANGE);
    // 256 is too large for 8 bits, but with type 0 the type is reported. With the valid types
    // below, the same threshold gives the range error.
    EXPECT_EQ(Qx_EdgeDetectorBitmap(gray8.get(), 256, 0), FX_ERR_INVALID_PARAMETER);
    // The orientation is changed so that the loop can check that a refused threshold leaves both
    // the storage order and the pixels alone.
    ASSERT_EQ(KrnChangeOrientation(nullptr, gray8.get(), 168, 4, 0), FX_SUCCESS);
    const auto before = gray8.pixels();
    for (uint32_t type : kAllTypes) {
        EXPECT_EQ(Qx_EdgeDetectorBitmap(gray8.get(), 256, type), FX_ERR_OUT_OF_RANGE) << std::hex << type;
        EXPECT_EQ(gray8->Orientation, 4);
        EXPECT_EQ(gray8.pixels(), before);
    }
}

// ---- failures ------------------------------------------------------------------------------

TEST_F(EdgeDetectorTest, AllocationFailuresReleaseEverything) {
    // One type for each way of working: a single gradient in either direction, a merged map and a
    // mask.
    for (uint32_t type : {EDGE_SOBEL_VERTICAL, EDGE_PREWITT_HORIZONTAL, EDGE_SOBEL_ALL, EDGE_LAPLACE_2}) {
        SCOPED_TRACE(type);
        std::unique_ptr<Bitmap> bmp;
        // The old bitmap is released before the new one is made, and each new one starts in
        // orientation 8, which must still be there after the sweep.
        auto reset = [&] {
            bmp.reset();
            bmp = std::make_unique<Bitmap>(make_bitmap(kBgr24, blocky_grid(kBgr24, 7, 6, 2)));
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp->get(), 168, 8, 0), FX_SUCCESS);
        };
        const int64_t made = qx::test::sweep_allocation_failures(
            [&] { return Qx_EdgeDetectorBitmap(bmp->get(), 20, type); }, FX_ERR_NO_MEMORY, reset);
        EXPECT_GT(made, 2);
        EXPECT_EQ((*bmp)->Orientation, 8);
        // Released inside the loop, so nothing of one type is still held when the next one starts.
        bmp.reset();
    }
}

TEST_F(EdgeDetectorTest, StopFromProgressCallbackIsReturned) {
    for (uint32_t type : {EDGE_SOBEL_VERTICAL, EDGE_PREWITT_HORIZONTAL, EDGE_SOBEL_ALL, EDGE_GRADIENT_W}) {
        // Stopping at 1 and at 5 interrupts the work at two different points of progress.
        for (int32_t stop_at : {1, 5}) {
            SCOPED_TRACE(::testing::Message() << std::hex << type << " at " << stop_at);
            Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 30, 30, 5));
            qx::test::ProgressRecorder recorder;
            recorder.stop_at = stop_at;
            recorder.stop_value = -77;
            recorder.install();
            // The negative stop value must come back as it is, not turned into an error code of
            // the library.
            EXPECT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), 10, type), -77);
            qx::test::ProgressRecorder::remove();
            // A stopped call, too, must leave the bitmap in the storage order it came in.
            EXPECT_EQ(bmp->Orientation, 1);
        }
    }
}

TEST_F(EdgeDetectorTest, MergedTypesReportBothHalves) {
    Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 20, 20, 5));
    qx::test::ProgressRecorder recorder;
    recorder.install();
    ASSERT_EQ(Qx_EdgeDetectorBitmap(bmp.get(), 10, EDGE_SOBEL_ALL), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    // This has to be an assertion that ends the test, because front and back of an empty vector
    // are undefined.
    ASSERT_FALSE(recorder.percents.empty());
    EXPECT_EQ(recorder.percents.front(), 0);
    // The first pass has to report up to 50 and the second from 51, so one scale from 0 to 100
    // covers both.
    EXPECT_TRUE(std::find(recorder.percents.begin(), recorder.percents.end(), 50) != recorder.percents.end());
    EXPECT_TRUE(std::find(recorder.percents.begin(), recorder.percents.end(), 51) != recorder.percents.end());
    EXPECT_EQ(recorder.percents.back(), 100);
}

}  // namespace

namespace {

// Sample (x, y) moves to (y, x), and width and height change places. Applied twice it gives the
// original again, so the same function turns the input and brings the result back.
Grid transposed(const Grid& g) {
    Grid t(g.height, g.width, g.channels);
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            for (int32_t c = 0; c < g.channels; ++c) t.at(y, x, c) = g.at(x, y, c);
    return t;
}

// The gradient across columns is computed on the rows as stored; it must
// behave as the gradient across rows of the transposed picture: the same
// pixels, the same progress reports, and after a stop from the callback
// the same partly changed picture, with and without a region.
TEST_F(EdgeDetectorTest, AcrossColumnsIsAcrossRowsOfTheTransposedPicture) {
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 9}, {9, 1}, {37, 5}, {6, 41}};
    // In each pair the type across columns comes first, then the type across rows that runs on the
    // turned picture.
    const std::pair<uint32_t, uint32_t> types[] = {{EDGE_SOBEL_VERTICAL, EDGE_SOBEL_HORIZONTAL},
                                                   {EDGE_PREWITT_VERTICAL, EDGE_PREWITT_HORIZONTAL}};
    for (Format f : {kGray8, kGray16, kBgr24}) {
        for (const auto& [w, h] : shapes) {
            for (const auto& [columns, rows] : types) {
                for (bool region : {false, true}) {
                    for (int32_t stopAt : {0, 1, 2, 4}) {
                        SCOPED_TRACE(::testing::Message() << f.name << " " << w << "x" << h << " type " << std::hex
                                                          << columns << " region " << region << " stop " << stopAt);
                        const Grid picture = blocky_grid(f, w, h, static_cast<uint32_t>(w * 7 + h));
                        Bitmap bmp = make_bitmap(f, picture);
                        // Left neighbours in the picture become upper neighbours here, so the row
                        // type meets the same samples as the column type does on bmp.
                        Bitmap turned = make_bitmap(f, transposed(picture));
                        if (region) {
                            // The two rectangles together form a region that need not be a
                            // rectangle. For 37 x 5, a covers x 9..27 and y 1..4, and b covers x
                            // 0..18 and y 0..2.
                            const RECT a{w / 4, h / 3, w - w / 4, h}, b{0, 0, (w + 1) / 2, (h + 1) / 2};
                            // The same rectangles with left and top, and right and bottom,
                            // exchanged, so both pictures select corresponding pixels.
                            const RECT at{a.top, a.left, a.bottom, a.right}, bt{b.top, b.left, b.bottom, b.right};
                            ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &a, DIS_REGION_SET), FX_SUCCESS);
                            ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &b, DIS_REGION_OR), FX_SUCCESS);
                            ASSERT_EQ(DisSetRegionRect(turned.get(), nullptr, &at, DIS_REGION_SET), FX_SUCCESS);
                            ASSERT_EQ(DisSetRegionRect(turned.get(), nullptr, &bt, DIS_REGION_OR), FX_SUCCESS);
                        }
                        // The 16-bit format needs a larger threshold, because its samples span a
                        // wider range than those of the 8-bit channels.
                        const uint32_t threshold = f.bits == 16 ? 2000 : 12;
                        // Each run has its own recorder with the same stop settings, and the first
                        // is removed before the second is installed, so the reports do not mix.
                        qx::test::ProgressRecorder expectedProgress;
                        expectedProgress.stop_at = stopAt;
                        expectedProgress.stop_value = -55;
                        expectedProgress.install();
                        const int32_t expectedCode = Qx_EdgeDetectorBitmap(turned.get(), threshold, rows);
                        qx::test::ProgressRecorder::remove();
                        qx::test::ProgressRecorder progress;
                        progress.stop_at = stopAt;
                        progress.stop_value = -55;
                        progress.install();
                        const int32_t code = Qx_EdgeDetectorBitmap(bmp.get(), threshold, columns);
                        qx::test::ProgressRecorder::remove();
                        // The codes are compared with each other and not with a constant, so the
                        // check holds for completed and stopped runs alike.
                        EXPECT_EQ(code, expectedCode);
                        EXPECT_EQ(progress.percents, expectedProgress.percents);
                        // After a stop this compares half-finished pictures, so the columns must
                        // be changed in the same order and in the same portions as the rows of the
                        // turned picture.
                        EXPECT_EQ(read_grid(bmp), transposed(read_grid(turned)));
                    }
                }
            }
        }
    }
}

}  // namespace
