#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "artistic_a_support.h"

namespace {

using namespace qx::test;
using namespace qx::test::artistic;

class OilifyTest : public LeakCheckedTest {};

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
