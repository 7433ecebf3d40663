#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "artistic_test_support.h"

namespace {

using namespace qx::test;
using namespace qx::test::artistic;

class OilifyTest : public LeakCheckedTest {};

// The filter in its first, plain form: histograms rebuilt for every row and
// slid one sample at a time, a full scan whenever the mode leaves. 16-bit
// samples are counted by their high byte and the mean of the winning bin's
// samples is written.
Samples plain_oilify(const Samples& in, int32_t n) {
    Samples out = in;
    const int32_t f = (n - 1) / 2, e = n / 2 + 1;
    const int32_t w = in.width, h = in.height;
    const bool deep = in.bits == 16;
    auto bin = [&](int64_t v) { return static_cast<int32_t>(deep ? v >> 8 : v); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t c = 0; c < in.channels; ++c) {
            std::array<uint64_t, 256> count{}, sum{};
            int32_t mode = 0;
            auto sample = [&](int64_t x, int64_t yy) {
                return in.at(static_cast<int32_t>(std::clamp<int64_t>(x, 0, w - 1)),
                             static_cast<int32_t>(std::clamp<int64_t>(yy, 0, h - 1)), c);
            };
            auto add = [&](int64_t v, bool test) {
                const int32_t b = bin(v);
                ++count[b];
                sum[b] += static_cast<uint64_t>(v);
                if (test && b != mode && count[b] > count[mode]) mode = b;
            };
            auto result = [&] { return deep ? static_cast<int64_t>(sum[mode] / count[mode]) : mode; };
            for (int64_t yy = y - f; yy <= y + e - 1; ++yy)
                for (int64_t x = -f; x <= e - 1; ++x) add(sample(x, yy), true);
            out.at(0, y, c) = result();
            for (int32_t x = 1; x < w; ++x) {
                for (int64_t yy = y - f; yy <= y + e - 1; ++yy) {
                    const int64_t vOut = sample(x - f - 1, yy), vIn = sample(int64_t{x} + e - 1, yy);
                    const bool wasMode = bin(vOut) == mode;
                    --count[bin(vOut)];
                    sum[bin(vOut)] -= static_cast<uint64_t>(vOut);
                    add(vIn, !wasMode);
                    if (wasMode) mode = static_cast<int32_t>(std::max_element(count.begin(), count.end()) - count.begin());
                }
                out.at(x, y, c) = result();
            }
        }
    return out;
}

// A bitmap of few distinct values, so that modes and ties are frequent.
Bitmap few_values(int32_t w, int32_t h, int32_t bits, uint32_t seed, int32_t distinct) {
    std::mt19937 gen(seed);
    const int32_t ch = bits == 24 ? 3 : 1;
    std::vector<int64_t> v(static_cast<size_t>(w) * h * ch);
    for (auto& s : v) s = 60 * static_cast<int64_t>(gen() % static_cast<uint32_t>(distinct)) + 3;
    return make_bitmap(w, h, bits, v);
}

TEST_F(OilifyTest, TiesGoToTheValueThatReachedTheCountFirst) {
    // Dimension 2: the neighbourhood of (x, y) is rows y, y+1 and columns x, x+1,
    // added row by row, left to right.
    struct Case {
        std::vector<int64_t> in, out;
    };
    const Case cases[] = {
        // (0,0): 10, 20, 20, 10: 20 reaches two first. (1,0): 10 leaves, 20 enters (20: 3), then
        // 20 leaves as the mode and 10 enters: the rescan of {10: 2, 20: 2} takes the smaller, 10.
        // Row 1 sees row 1 twice: 20, 10, 20, 10 gives 20; column 1 ends on 10.
        {{10, 20, 20, 10}, {20, 10, 20, 10}},
        // 10, 20, 10, 20: 10 reaches two first; column 1 sees only 20.
        {{10, 20, 10, 20}, {10, 20, 10, 20}},
        // All four once: the first added (top-left) stays. Column 1: 40 leaves as the mode,
        // the rescan picks 30 (count 2); 10 then reaches 2 as well and does not take over.
        {{40, 30, 20, 10}, {40, 30, 20, 10}},
    };
    for (const Case& c : cases) {
        Bitmap b = make_bitmap(2, 2, 8, c.in);
        ASSERT_EQ(Qx_OilifyBitmap(b.get(), 2), FX_SUCCESS);
        EXPECT_EQ(read_samples(b).v, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST_F(OilifyTest, EveryOutputIsAMostFrequentValueOfItsNeighbourhood) {
    struct Shape {
        int32_t w, h;
    };
    for (int32_t bits : {8, 24})
        for (Shape s : {Shape{9, 7}, Shape{1, 6}, Shape{7, 1}, Shape{1, 1}})
            for (int32_t n : {2, 3, 4, 5, 9}) {  // 9: taller and wider than every shape
                SCOPED_TRACE(testing::Message() << bits << " bits " << s.w << "x" << s.h << " n " << n);
                Bitmap b = few_values(s.w, s.h, bits, static_cast<uint32_t>(n * 31 + s.w), 4);
                const Samples in = read_samples(b);
                ASSERT_EQ(Qx_OilifyBitmap(b.get(), n), FX_SUCCESS);
                const Samples out = read_samples(b);
                const int32_t f = (n - 1) / 2, e = n / 2 + 1;
                for (int32_t y = 0; y < s.h; ++y)
                    for (int32_t x = 0; x < s.w; ++x)
                        for (int32_t c = 0; c < in.channels; ++c) {
                            std::array<int32_t, 256> count{};
                            for (int32_t yy = y - f; yy <= y + e - 1; ++yy)
                                for (int32_t xx = x - f; xx <= x + e - 1; ++xx)
                                    ++count[static_cast<size_t>(
                                        in.at(std::clamp(xx, 0, s.w - 1), std::clamp(yy, 0, s.h - 1), c))];
                            const int32_t best = *std::max_element(count.begin(), count.end());
                            ASSERT_EQ(count[static_cast<size_t>(out.at(x, y, c))], best)
                                << "pixel " << x << "," << y << " channel " << c;
                        }
            }
}

TEST_F(OilifyTest, ChannelsTakeTheirOwnModes) {
    // Dimension 3 on a 3 x 1 colour row: every pixel sees its two neighbours
    // with the edge pixel repeated, so the channels settle independently.
    Bitmap b = make_bitmap(3, 1, 24, {1, 9, 5, 2, 9, 6, 2, 8, 5});
    ASSERT_EQ(Qx_OilifyBitmap(b.get(), 3), FX_SUCCESS);
    // Pixel 0 sees columns 0, 0, 1: blue 1, 1, 2 -> 1; green 9, 9, 9 -> 9; red 5, 5, 6 -> 5.
    // Pixel 1 sees 0, 1, 2: blue 1, 2, 2 -> 2; green 9, 9, 8 -> 9; red 5, 6, 5 -> 5.
    // Pixel 2 sees 1, 2, 2: blue 2, 2, 2; green 9, 8, 8 -> 8; red 6, 5, 5 -> 5.
    const std::vector<int64_t> expected = {1, 9, 5, 2, 9, 5, 2, 8, 5};
    EXPECT_EQ(read_samples(b).v, expected);
}

TEST_F(OilifyTest, DimensionOneKeepsEverySample) {
    Bitmap b = random_bitmap(8, 5, 24, 2);
    const auto before = b.pixels();
    ASSERT_EQ(Qx_OilifyBitmap(b.get(), 1), FX_SUCCESS);
    EXPECT_EQ(b.pixels(), before);
}

TEST_F(OilifyTest, EqualsThePlainFilterAtEveryDepth) {
    struct Shape {
        int32_t w, h;
    };
    // 4 distinct values make ties and rescans common; 256 make most samples unique.
    for (int32_t bits : {8, 24, 16, 48})
        for (Shape s : {Shape{23, 17}, Shape{1, 9}, Shape{9, 1}, Shape{2, 3}})
            for (int32_t distinct : {4, 256})
                for (int32_t n : {1, 2, 3, 4, 5, 8, 30}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits " << s.w << "x" << s.h << " n " << n
                                                    << " distinct " << distinct);
                    const bool deep = bits == 16 || bits == 48;
                    std::mt19937 gen(static_cast<uint32_t>(bits * 1000 + n * 31 + s.w * 7 + distinct));
                    const int32_t ch = bits == 24 || bits == 48 ? 3 : 1;
                    std::vector<int64_t> v(static_cast<size_t>(s.w) * s.h * ch);
                    for (auto& x : v) {
                        const int64_t level = gen() % static_cast<uint32_t>(distinct);
                        // 16-bit: bins of the high byte with varied low bytes inside them.
                        x = deep ? (distinct == 4 ? 60 * level + 3 : level) * 256 + gen() % 256
                                 : (distinct == 4 ? 60 * level + 3 : level);
                    }
                    for (int32_t orientation : {1, 4}) {
                        Bitmap b = make_bitmap(s.w, s.h, bits, v, orientation);
                        const Samples expected = plain_oilify(read_samples(b), n);
                        ASSERT_EQ(Qx_OilifyBitmap(b.get(), n), FX_SUCCESS);
                        ASSERT_EQ(read_samples(b).v, expected.v) << "orientation " << orientation;
                    }
                }
}

TEST_F(OilifyTest, SixteenBitSamplesKeepTheirLevels) {
    // The hand-worked 2 x 2 case, dimension 2. (0,0) sees all four: bin 0x10 holds three, mean 0x1020.
    // (1,0) sees column 1 twice: 0x1020, 0x1020, 0x1030, 0x1030 -> 0x1028. (0,1) sees row 1 twice:
    // bins 0x20 and 0x10 tie at two, 0x20 got there first. (1,1): 0x2000 leaves as the mode, the
    // rescan finds bin 0x10, and only 0x1030 is left.
    Bitmap b = make_bitmap(2, 2, 16, {0x1010, 0x1020, 0x2000, 0x1030});
    ASSERT_EQ(Qx_OilifyBitmap(b.get(), 2), FX_SUCCESS);
    EXPECT_EQ(read_samples(b).v, (std::vector<int64_t>{0x1020, 0x1028, 0x2000, 0x1030}));

    // Dimension 1 changes nothing; a flat picture keeps its level.
    for (int32_t bits : {16, 48}) {
        Bitmap r = random_bitmap(31, 9, bits, 11);
        const auto before = r.pixels();
        ASSERT_EQ(Qx_OilifyBitmap(r.get(), 1), FX_SUCCESS);
        EXPECT_EQ(r.pixels(), before) << bits;
        const int32_t ch = bits == 48 ? 3 : 1;
        Bitmap flat = make_bitmap(12, 7, bits, std::vector<int64_t>(static_cast<size_t>(12 * 7 * ch), 40000));
        ASSERT_EQ(Qx_OilifyBitmap(flat.get(), 5), FX_SUCCESS);
        for (int64_t s : read_samples(flat).v) ASSERT_EQ(s, 40000) << bits;
    }
    // 12-bit gray goes through 16-bit samples: dimension 1 keeps it too.
    Bitmap twelve(9, 4, 12, COLOR_ORDER_GRAY);
    twelve.randomize(5);
    const auto before = twelve.pixels();
    ASSERT_EQ(Qx_OilifyBitmap(twelve.get(), 1), FX_SUCCESS);
    EXPECT_EQ(twelve.pixels(), before);
}

TEST_F(OilifyTest, SidesFarBeyondThePictureEqualThePlainFilter) {
    // The neighbourhood's repeated edge columns are counted in runs; sides
    // from 65 on rescan the counts instead of keeping sets per count.
    for (int32_t bits : {24, 16})
        for (int32_t n : {64, 65, 301}) {
            Bitmap b = random_bitmap(40, 3, bits, 9);
            const Samples expected = plain_oilify(read_samples(b), n);
            ASSERT_EQ(Qx_OilifyBitmap(b.get(), n), FX_SUCCESS);
            EXPECT_EQ(read_samples(b).v, expected.v) << bits << " bits, side " << n;
        }
}

TEST_F(OilifyTest, EntryChecksInOrder) {
    Bitmap b = random_bitmap(4, 4, 24, 1);
    auto defects = standard_defects();
    defects.push_back({"dimension 0", [](BitmapDescriptor&) {}, FX_ERR_INVALID_PARAMETER});
    expect_entry_checks(b, [](BitmapDescriptor* d) { return Qx_OilifyBitmap(d, 0); }, FX_ERR_NULL_ARGUMENT, defects);
    EXPECT_EQ(Qx_OilifyBitmap(b.get(), -3), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_OilifyBitmap(b.get(), QX_OILIFY_MAX_DIMENSION + 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_OilifyBitmap(b.get(), INT32_MAX), FX_ERR_INVALID_PARAMETER);
    Bitmap tiny = random_bitmap(1, 2, 8, 5);  // the largest side, on a picture it dwarfs
    EXPECT_EQ(Qx_OilifyBitmap(tiny.get(), QX_OILIFY_MAX_DIMENSION), FX_SUCCESS);
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    EXPECT_LT(Qx_OilifyBitmap(&unallocated, 3), 0) << "the row engine refuses an unallocated bitmap";
}

TEST_F(OilifyTest, AllocationFailuresAndProgressStops) {
    Bitmap b = random_bitmap(7, 6, 24, 3);
    sweep_allocation_failures([&] { return Qx_OilifyBitmap(b.get(), 3); }, FX_ERR_NO_MEMORY);
    for (int32_t stopAt : {1, 3}) {
        Bitmap c = random_bitmap(7, 6, 8, 4);
        ProgressRecorder recorder;
        recorder.stop_at = stopAt;
        recorder.stop_value = -7;
        recorder.install();
        EXPECT_EQ(Qx_OilifyBitmap(c.get(), 3), -7) << "stop at call " << stopAt;
        ProgressRecorder::remove();
    }
}

}  // namespace
