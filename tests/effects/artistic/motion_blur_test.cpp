#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "artistic_test_support.h"
#include "band_equivalence.h"

namespace {

using namespace qx::test;
using namespace qx::test::artistic;

class MotionBlurTest : public ThreadCountTest {};

using Offsets = std::vector<std::pair<int32_t, int32_t>>;  // (dx, dy), dy downward

// Truncated mean over the offsets, positions clamped into the picture, only
// inside `rect`.
Samples reference_blur(const Samples& in, const Offsets& offsets, RECT rect) {
    Samples out = in;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (auto [dx, dy] : offsets)
                    sum += in.at(std::clamp(x + dx, 0, in.width - 1), std::clamp(y + dy, 0, in.height - 1), c);
                out.at(x, y, c) = sum / static_cast<int64_t>(offsets.size());
            }
    return out;
}

Offsets line(int32_t from, int32_t to, bool vertical) {
    Offsets o;
    for (int32_t i = from; i <= to; ++i) o.push_back(vertical ? std::make_pair(0, i) : std::make_pair(i, 0));
    return o;
}

// The kernel from its definition: a K x K grid, the centre and the rounded
// steps along the angle (both ways when two-sided), each cell once.
Offsets kernel_of(int32_t length, int32_t angle, bool oneSided) {
    const int32_t k = oneSided ? 2 * length : length;
    const int32_t n = k / 2;
    std::vector<std::vector<bool>> grid(k, std::vector<bool>(k, false));
    grid[n][n] = true;
    const double t = angle * 3.1415926535 / 18000;
    double c = std::cos(t), s = std::sin(t);
    if (std::fabs(c) < 0.00001) c = 0;
    if (std::fabs(s) < 0.00001) s = 0;
    const int32_t sx = c < 0 ? -1 : 1, sy = s < 0 ? -1 : 1;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t dx = sx * static_cast<int32_t>(std::fabs(i * c) + 0.50001);
        const int32_t d = static_cast<int32_t>(std::fabs(i * s) + 0.50001);
        auto set = [&](int32_t r, int32_t col) {
            if (r >= 0 && r < k && col >= 0 && col < k) grid[r][col] = true;
        };
        set(n - sy * d, n + dx);
        if (!oneSided) set(n + sy * d, n - dx);
    }
    Offsets o;
    for (int32_t r = 0; r < k; ++r)
        for (int32_t col = 0; col < k; ++col)
            if (grid[r][col]) o.emplace_back(col - n, r - n);
    return o;
}

RECT whole(const Samples& s) { return RECT{0, 0, s.width, s.height}; }

TEST_F(MotionBlurTest, LengthThreeAveragesWithBothNeighbours) {
    Bitmap b = make_bitmap(4, 1, 8, {0, 30, 60, 90});
    ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), 3, 0, 0), FX_SUCCESS);
    // (0+0+30)/3, (0+30+60)/3, (30+60+90)/3, (60+90+90)/3
    EXPECT_EQ(read_samples(b).v, (std::vector<int64_t>{10, 30, 60, 80}));
}

TEST_F(MotionBlurTest, FastPathWindows) {
    struct Case {
        int32_t angle, length, oneSided;
        Offsets window;
    };
    const Case cases[] = {
        {0, 4, 0, line(-1, 2, false)},      // the extra sample on the right
        {0, 5, 0, line(-2, 2, false)},
        {36000, 4, 0, line(-1, 2, false)},  // same as 0
        {-36000, 4, 1, line(0, 4, false)},
        {0, 4, 1, line(0, 4, false)},       // x .. x + 4
        {18000, 4, 1, line(-4, 0, false)},  // x - 4 .. x
        {-18000, 3, 0, line(-1, 1, false)},
        // Vertical blurs run along stored rows of the transposed picture, whose
        // columns count picture rows downward.
        {9000, 3, 1, line(0, 3, true)},
        {-27000, 4, 0, line(-1, 2, true)},
        {27000, 3, 1, line(-3, 0, true)},
        {-9000, 5, 1, line(-5, 0, true)},
    };
    for (int32_t bits : {8, 48})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << " bits, angle " << c.angle << " length " << c.length
                                            << (c.oneSided ? " one-sided" : ""));
            Bitmap b = random_bitmap(11, 9, bits, static_cast<uint32_t>(c.angle + c.length + bits));
            const Samples expected = reference_blur(read_samples(b), c.window, whole(read_samples(b)));
            const int32_t changes = KrnBitmapChangedCount(b.get());
            ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), c.length, c.angle, c.oneSided), FX_SUCCESS);
            EXPECT_EQ(read_samples(b), expected);
            EXPECT_EQ(b->Orientation, 1);
            EXPECT_GT(KrnBitmapChangedCount(b.get()), changes);
        }
}

TEST_F(MotionBlurTest, WorkedKernelsOnAnImpulse) {
    // angle 4500, L = 5, two-sided: cells (1,-1), (0,0), (-1,1); L = 4 one-sided:
    // (0,0), (1,-1), (2,-2), (3,-3). An impulse spreads to the mirrored offsets.
    struct Case {
        int32_t length, oneSided;
        Offsets spread;  // where the impulse lands, relative to it
    };
    for (const Case& c : {Case{5, 0, {{-1, 1}, {0, 0}, {1, -1}}}, Case{4, 1, {{0, 0}, {-1, 1}, {-2, 2}, {-3, 3}}}}) {
        const int64_t cells = static_cast<int64_t>(c.spread.size());
        std::vector<int64_t> v(81, 0);
        v[4 * 9 + 4] = 1000 * cells;
        Bitmap b = make_bitmap(9, 9, 16, v);
        ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), c.length, 4500, c.oneSided), FX_SUCCESS);
        std::vector<int64_t> expected(81, 0);
        for (auto [dx, dy] : c.spread) expected[static_cast<size_t>((4 + dy) * 9 + 4 + dx)] = 1000;
        EXPECT_EQ(read_samples(b).v, expected) << c.length;
    }
}

TEST_F(MotionBlurTest, GeneralPathMatchesTheKernelDefinition) {
    for (int32_t angle : {100, 4500, -4500, 3000, 8999, 9001, 13500, 20000, -30000, 35999})
        for (int32_t length : {3, 4, 7})
            for (int32_t oneSided : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "angle " << angle << " length " << length << " one-sided "
                                                << oneSided);
                Bitmap b = random_bitmap(10, 8, 24, static_cast<uint32_t>(angle * 7 + length + oneSided));
                const Samples expected =
                    reference_blur(read_samples(b), kernel_of(length, angle, oneSided != 0), whole(read_samples(b)));
                ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), length, angle, oneSided), FX_SUCCESS);
                EXPECT_EQ(read_samples(b), expected);
            }
    // One degree: L = 5 is the horizontal window of angle 0; L = 4 sits one column further left.
    EXPECT_EQ(kernel_of(5, 100, false), line(-2, 2, false));
    EXPECT_EQ(kernel_of(4, 100, false), line(-2, 1, false));
    Bitmap a = random_bitmap(9, 6, 8, 1);
    Bitmap z = a.clone();
    ASSERT_EQ(Qx_MotionBlurBitmap(a.get(), 5, 100, 0), FX_SUCCESS);
    ASSERT_EQ(Qx_MotionBlurBitmap(z.get(), 5, 0, 0), FX_SUCCESS);
    EXPECT_EQ(a.pixels(), z.pixels());
}

TEST_F(MotionBlurTest, EveryPathEqualsThePlainMeanAtEveryDepth) {
    // Windows narrower and wider than the picture (the padded prefix rows and
    // the edge products), kernels of few and many cells, sums in 16, 32 and
    // 64 bits, on every depth and in a region's bounding rectangle.
    struct Case {
        int32_t angle, length, oneSided;
    };
    const Case cases[] = {{0, 3, 0},      {0, 15, 0},     {0, 16, 1},    {18000, 15, 1}, {9000, 15, 0},
                          {-9000, 7, 1},  {0, 40, 0},     {4500, 15, 0}, {4500, 16, 1},  {3000, 15, 0},
                          {-13500, 9, 1}, {20000, 40, 0}, {100, 300, 0}, {8999, 129, 1}, {0, 70000, 0},
                          {4500, 600, 0}};
    for (int32_t bits : {8, 24, 16, 48})
        for (const Case& c : cases)
            for (bool region : {false, true}) {
                // Sums past 32 bits take 16-bit samples and a window of 65538 or more.
                if (c.length == 70000 && (bits != 16 || region)) continue;
                SCOPED_TRACE(testing::Message() << bits << " bits, angle " << c.angle << " length " << c.length
                                                << (c.oneSided ? " one-sided" : "") << (region ? " region" : ""));
                Bitmap b = random_bitmap(23, 13, bits, static_cast<uint32_t>(c.angle + c.length * 3 + bits));
                RECT rect{0, 0, 23, 13};
                if (region) {
                    rect = RECT{3, 2, 19, 11};
                    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &rect, DIS_REGION_SET), 1);
                }
                // The fast paths' windows (forward, backward, two-sided), else the kernel.
                const bool vertical = c.angle == 9000 || c.angle == -9000;
                const bool forward = c.angle == 0 || c.angle == 9000, backward = c.angle == 18000 || c.angle == -9000;
                // The kernel's grid has length^2 cells: build it only where the effect uses it.
                const Offsets window = !(forward || backward) ? kernel_of(c.length, c.angle, c.oneSided != 0)
                                       : !c.oneSided          ? line(-(c.length - 1) / 2, c.length / 2, vertical)
                                       : forward              ? line(0, c.length, vertical)
                                                              : line(-c.length, 0, vertical);
                const Samples expected = reference_blur(read_samples(b), window, rect);
                ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), static_cast<uint32_t>(c.length), c.angle, c.oneSided), FX_SUCCESS);
                ASSERT_EQ(read_samples(b), expected);
            }
}

TEST_F(MotionBlurTest, RegionLimitsWritesToItsBoundingRectangle) {
    for (int32_t angle : {0, 9000, 4500}) {
        Bitmap b = random_bitmap(12, 10, 24, static_cast<uint32_t>(angle + 3));
        const Samples in = read_samples(b);
        const RECT r{3, 2, 8, 7};
        ASSERT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
        RECT bounds{};
        ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &bounds), FX_SUCCESS);
        const Offsets k = angle == 0 ? line(-2, 2, false) : angle == 9000 ? line(-2, 2, true) : kernel_of(5, angle, false);
        Samples expected = reference_blur(in, k, bounds);
        // Only the region's own pixels are written.
        for (int32_t y = 0; y < in.height; ++y)
            for (int32_t x = 0; x < in.width; ++x)
                if (!DisIsPixelInRegion(b.get(), y, x))
                    for (int32_t c = 0; c < 3; ++c) expected.at(x, y, c) = in.at(x, y, c);
        ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), 5, angle, 0), FX_SUCCESS);
        EXPECT_EQ(read_samples(b), expected) << angle;
        EXPECT_TRUE(DisHasRegion(b.get()));
    }
}

TEST_F(MotionBlurTest, NoChangeCases) {
    // Length below 3, a one-pixel-wide picture blurred sideways, a uniform picture.
    Bitmap b = random_bitmap(7, 5, 24, 9);
    const auto before = b.pixels();
    const int64_t allocations = KrnAllocationCount();
    EXPECT_EQ(Qx_MotionBlurBitmap(b.get(), 2, 4500, 0), FX_SUCCESS);
    EXPECT_EQ(Qx_MotionBlurBitmap(b.get(), 0, 99999, 0), FX_SUCCESS) << "length comes before the angle";
    EXPECT_EQ(KrnAllocationCount(), allocations);
    EXPECT_EQ(b.pixels(), before);

    Bitmap thin = random_bitmap(1, 6, 16, 2);
    const auto thinBefore = thin.pixels();
    for (int32_t angle : {0, 18000})
        for (int32_t oneSided : {0, 1}) ASSERT_EQ(Qx_MotionBlurBitmap(thin.get(), 6, angle, oneSided), FX_SUCCESS);
    EXPECT_EQ(thin.pixels(), thinBefore);

    Bitmap flat = make_bitmap(6, 5, 48, std::vector<int64_t>(90, 40000));
    for (int32_t angle : {0, 1234, 9000, -27000, 18000, -4500})
        for (uint32_t length : {3u, 4u, 10u}) ASSERT_EQ(Qx_MotionBlurBitmap(flat.get(), length, angle, 1), FX_SUCCESS);
    EXPECT_EQ(read_samples(flat).v, std::vector<int64_t>(90, 40000));
}

TEST_F(MotionBlurTest, StoredOrderIsRestoredAndThePictureIsTheSame) {
    Bitmap top = random_bitmap(8, 6, 24, 12);
    for (int32_t orientation : {4, 6}) {
        for (int32_t angle : {0, 9000, 3000}) {
            Bitmap expected = top.clone();
            ASSERT_EQ(Qx_MotionBlurBitmap(expected.get(), 4, angle, 1), FX_SUCCESS);
            Bitmap stored = top.clone();
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_MotionBlurBitmap(stored.get(), 4, angle, 1), FX_SUCCESS);
            EXPECT_EQ(stored->Orientation, orientation);
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
            EXPECT_EQ(stored.pixels(), expected.pixels()) << orientation << " " << angle;
        }
    }
}

TEST_F(MotionBlurTest, EntryChecksInOrder) {
    Bitmap b = random_bitmap(4, 4, 24, 1);
    auto defects = standard_defects();
    defects.push_back({"angle 36001", [](BitmapDescriptor&) {}, FX_ERR_INVALID_PARAMETER});
    expect_entry_checks(b, [](BitmapDescriptor* d) { return Qx_MotionBlurBitmap(d, 5, 36001, 0); },
                        FX_ERR_NULL_ARGUMENT, defects);
    for (int32_t angle : {-36001, INT32_MAX, INT32_MIN})
        EXPECT_EQ(Qx_MotionBlurBitmap(b.get(), 5, angle, 0), FX_ERR_INVALID_PARAMETER) << angle;
}

TEST_F(MotionBlurTest, AllocationFailuresAndProgressStops) {
    for (int32_t angle : {0, 9000, 4500}) {
        SCOPED_TRACE(angle);
        Bitmap b;
        // Putting the stored order back needs memory too: a failure there is
        // reported and may leave another order, so every run starts afresh.
        auto reset = [&] {
            b = random_bitmap(7, 6, 24, 3);
            ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 3, 0), FX_SUCCESS);
        };
        sweep_allocation_failures([&] { return Qx_MotionBlurBitmap(b.get(), 4, angle, 0); }, FX_ERR_NO_MEMORY, reset);
        EXPECT_EQ(b->Orientation, 3);
        for (int32_t stopAt : {1, 2, 4}) {
            ProgressRecorder recorder;
            recorder.stop_at = stopAt;
            recorder.stop_value = 0;
            recorder.install();
            EXPECT_EQ(Qx_MotionBlurBitmap(b.get(), 4, angle, 0), 0) << "stop at call " << stopAt;
            ProgressRecorder::remove();
            EXPECT_EQ(b->Orientation, 3);
        }
    }
}

// Pictures tall enough that the lines along a diagonal are cut into pieces of
// rows on several threads, each reading the rows around it that its
// neighbours write: every thread count gives the plain mean, on every depth,
// both diagonals, lines of one and of two sides, a bottom-up picture, a
// picture whose pieces are barely taller than what they read around them,
// lines whose 16-bit sums take a shifted high product or a multiplier past
// 16 bits, and a line long enough that its sums need more than 16 bits.
TEST_F(MotionBlurTest, DiagonalPiecesOnSeveralThreadsEqualThePlainMean) {
    struct Case {
        int32_t bits, width, height, angle, length, oneSided, orientation;
    };
    const Case cases[] = {{24, 31, 700, 4500, 15, 0, 1},    {8, 23, 601, -4500, 15, 0, 1},
                          {16, 19, 577, 13500, 9, 1, 1},    {48, 17, 650, -13500, 21, 0, 4},
                          {8, 40, 452, 4500, 15, 0, 3},     {24, 5, 5100, 22500, 301, 0, 1},
                          {16, 13, 900, -4500, 40, 1, 1},   {24, 5, 400, 31500, 7, 1, 1},
                          {8, 11, 1800, 4500, 100, 0, 1},   {24, 7, 3400, -4500, 200, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << " x " << c.height << ", angle "
                                        << c.angle << " length " << c.length << (c.oneSided ? " one-sided" : "")
                                        << " orientation " << c.orientation);
        Bitmap upright = random_bitmap(c.width, c.height, c.bits, static_cast<uint32_t>(c.height + c.angle));
        const Samples expected = reference_blur(read_samples(upright), kernel_of(c.length, c.angle, c.oneSided != 0),
                                                whole(read_samples(upright)));
        for (int32_t threads : qx::test::kThreadCounts) {
            KrnSetThreadCount(threads);
            Bitmap b = upright.clone();
            if (c.orientation != 1) {
                ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), QX_BITMAP_STRUCT_SIZE, c.orientation, 0), FX_SUCCESS);
            }
            ASSERT_EQ(Qx_MotionBlurBitmap(b.get(), static_cast<uint32_t>(c.length), c.angle, c.oneSided), FX_SUCCESS);
            EXPECT_EQ(b->Orientation, c.orientation);
            if (c.orientation != 1) {
                ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), QX_BITMAP_STRUCT_SIZE, 1, 0), FX_SUCCESS);
            }
            EXPECT_EQ(read_samples(b), expected) << threads << " threads";
        }
    }
}

// The same pieces under the checks of every effect that splits its rows:
// the progress and the stops of one thread (a watched call keeps the row
// engine's bands), and allocation failures inside the pieces on eight
// threads, which leave nothing behind.
TEST_F(MotionBlurTest, DiagonalPiecesKeepWhatOneThreadShows) {
    const qx::test::BandCase cases[] = {
        {"45 degrees, 24-bit", [] { return qx::test::band_picture(37, 520, 24, COLOR_ORDER_BGR, 41); },
         [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 15, 4500, 0); }},
        {"135 degrees one-sided, 16-bit gray bottom-up",
         [] { return qx::test::band_picture(21, 610, 16, COLOR_ORDER_GRAY, 42, 4); },
         [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 11, 13500, 1); }},
    };
    for (const qx::test::BandCase& c : cases) {
        qx::test::expect_pixels_of_one_thread(c);
        qx::test::expect_progress_of_one_thread(c);
        qx::test::expect_clean_failures_on_eight_threads(c);
    }
}

}  // namespace

namespace {

// An oblique line far longer than any picture is refused at once instead of
// building gigabytes of kernel for a one-pixel picture.
TEST(MotionBlurLimits, HugeObliqueLinesAreRefusedQuickly) {
    qx::test::Bitmap b(1, 1, 32, COLOR_ORDER_BGR);
    b.randomize(3);
    const auto before = b.pixels();
    const int64_t allocations = KrnAllocationCount();
    EXPECT_EQ(Qx_MotionBlurBitmap(b.get(), 1u << 30, 28505, 0), FX_ERR_NO_MEMORY);
    EXPECT_EQ(Qx_MotionBlurBitmap(b.get(), 0xFFFFFFFFu, 4500, 1), FX_ERR_NO_MEMORY);
    EXPECT_LT(KrnAllocationCount() - allocations, 10);
    EXPECT_EQ(b.pixels(), before);
}

}  // namespace
