// User filter: exact references, entry checks, regions, failures and stops.
#include "convolution_test_support.h"

namespace {

using namespace qx::test::convolution;
using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::Samples;

// ==================================================================================
// User filter
// ==================================================================================

struct FilterRecord {
    // The record as a run of 32-bit words: 0 structure size, 1 width, 2 height, 3 and 4 the anchor
    // column and row, 5 divisor, 6 bias, 7 type, and from 8 on the coefficients row by row. The
    // references read it by these indexes, and the entry checks damage single words by them.
    std::vector<int32_t> words;
    FilterRecord(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t divisor, int32_t bias, int32_t type,
                 std::vector<int32_t> matrix) {
        words = {QX_USER_FILTER_STRUCT_SIZE, w, h, cx, cy, divisor, bias, type};
        words.insert(words.end(), matrix.begin(), matrix.end());
        // Keeps room for one coefficient even when the matrix is empty, so the record is never
        // shorter than nine words.
        if (words.size() < 9) words.resize(9, 0);
    }
    // The pointer leads into the vector's own storage: it holds only while the record lives and
    // its words are not resized. Copying a record copies the words, so a changed copy leaves its
    // source alone.
    UserFilter* get() { return reinterpret_cast<UserFilter*>(words.data()); }
};

// Type 0 over the picture: brute force.
Samples reference_user_sum(const Samples& in, const FilterRecord& f) {
    const int32_t w = f.words[1], h = f.words[2], cx = f.words[3], cy = f.words[4], div = f.words[5],
                  bias = f.words[6];
    // The copy brings over size, depth and channels. The sums read from the untouched input, so a
    // result already written never feeds a later pixel.
    Samples out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // 64 bits are needed: a coefficient of 2^24 over a 16-bit sample of 65535 is
                // already about 1.1 * 10^12.
                int64_t sum = 0;
                for (int32_t i = 0; i < h; ++i)
                    for (int32_t j = 0; j < w; ++j)
                        sum += int64_t{f.words[8 + i * w + j]} *
                               in.at(std::clamp(x - cx + j, 0, in.width - 1), std::clamp(y - cy + i, 0, in.height - 1),
                                     c);
                // The two depths truncate at different points. With sum 5, divisor -3 and bias 17,
                // the 8-bit rule truncates the quotient first, 17 + (-1) = 16, while the deeper
                // one truncates after the bias, 17 - 1.67 = 15.33, giving 15. Clamping before the
                // cast keeps the double in the range of the integer.
                if (in.bits == 8)
                    out.at(x, y, c) = std::clamp<int64_t>(bias + sum / div, 0, 255);
                else
                    out.at(x, y, c) = static_cast<int64_t>(std::clamp(bias + static_cast<double>(sum) / div, 0.0, 65535.0));
            }
    return out;
}

class UserFilterTest : public LeakCheckedTest {};

TEST_F(UserFilterTest, WeightedSumMatchesBruteForceForAnyAnchor) {
    // One generator with a fixed seed serves all the cases in turn, so adding or reordering a case
    // changes the matrices of those after it. Nothing depends on particular numbers, since the
    // expected picture is computed from the same matrix.
    std::mt19937 gen(3);
    std::uniform_int_distribution<int32_t> coef(-9, 9);
    for (const Format& f : kFormats)
        for (auto [w, h] : {std::pair{3, 3}, {4, 2}, {1, 5}, {6, 1}})
            for (auto [cx, cy] : {std::pair{0, 0}, {w - 1, h - 1}, {w / 2, h / 2}}) {
                SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h << " anchor " << cx << "," << cy);
                std::vector<int32_t> m(static_cast<size_t>(w) * h);
                for (auto& v : m) v = coef(gen);
                // The divisor of -3 with coefficients of both signs gives quotients on both sides
                // of zero, where truncation and rounding down part ways.
                FilterRecord rec(w, h, cx, cy, -3, 17, USER_FILTER_SUM, m);
                Bitmap bmp = random_bitmap(f, 11, 9, w * 10 + h + cx);
                // The filter works in place, so the reference has to be computed before the call.
                const Samples expected = reference_user_sum(read_samples(bmp), rec);
                ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
                EXPECT_EQ(read_samples(bmp), expected);
            }
}

// Rows longer than a block of sums, sums in 16-bit groups, 32 and 64 bits,
// quotients that single precision would round up to the next integer
// ((2^20 - 1) s / 2^20 lies 2^-20 s below s), on every depth, in a stored
// order other than top-down, against the brute force.
TEST_F(UserFilterTest, WeightedSumsOfEverySizeMatchBruteForceOnLongRows) {
    struct Case {
        const char* name;
        int32_t w, h, cx, cy, divisor, bias;
        std::vector<int32_t> coefficients;  // cycled over the matrix
    };
    // In sixty_four_bit_sums the six cells hold 2^24 twice and 2^22 once, so even samples of 255
    // can sum to about 9.6 * 10^9, beyond 32 bits. In rounded_up_in_single_precision every sample
    // above 0 must come out one lower: 200 * (2^20 - 1) / 2^20 is 199.9998, which truncates to
    // 199.
    const Case cases[] = {
        {"dense_7x7", 7, 7, 2, 5, 49, 7, {1, 2, 3, -1, 0, 2, 1, -1, 1, 3}},
        {"weights_beside_128", 3, 3, 0, 2, 300, 9, {128, -129, 127, 1, -128, 129, 5, 0, 2}},
        {"sixty_four_bit_sums", 3, 2, 2, 0, (1 << 20) + 1, -5, {1 << 24, -3, 1 << 22, 5}},
        {"rounded_up_in_single_precision", 1, 1, 0, 0, 1 << 20, 0, {(1 << 20) - 1}},
        {"negative_divisor_wide", 9, 1, 8, 0, -13, 200, {4, -7, 2, 9, 1}},
    };
    for (const Case& c : cases)
        for (const Format& f : kFormats) {
            SCOPED_TRACE(testing::Message() << c.name << " " << f.name);
            std::vector<int32_t> m(static_cast<size_t>(c.w) * c.h);
            // Ten coefficients cycled over rows of seven start each row of the 7 x 7 matrix at
            // another place in the list, so no two rows are alike and a mix-up of rows shows in
            // the sums.
            for (size_t i = 0; i < m.size(); ++i) m[i] = c.coefficients[i % c.coefficients.size()];
            FilterRecord rec(c.w, c.h, c.cx, c.cy, c.divisor, c.bias, USER_FILTER_SUM, m);
            Bitmap bmp = random_bitmap(f, 1100, 7, c.w * 7 + c.h);
            const Samples expected = reference_user_sum(read_samples(bmp), rec);
            // The reference is taken before this turn and the result is read after the turn back,
            // so both are compared in the same row order. Only the filter itself meets the
            // bottom-up picture.
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, ORIENTATION_BOTTOM_LEFT, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, ORIENTATION_TOP_LEFT, 0), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

// Every 16-bit sample under kernels whose quotients are fractions of both
// signs, with biases near and beyond the clamp, on both sides of the bound
// up to which the 16-bit rule runs in single precision, against the double
// rule of the brute force. The neighbour in a second column makes sums of
// two samples too.
TEST_F(UserFilterTest, SixteenBitQuotientsOfEverySampleMatchTheDoubleRule) {
    // a weighs the pixel itself and b its right neighbour. In the last column the neighbour is the
    // pixel again, so the weight there is a + b.
    struct Case {
        int32_t a, b, divisor, bias;
    };
    // For example, -1 / 3 + 65535 turns sample 1 into 65534.67, so 65534, just under the upper
    // clamp. The biases of 2^26 and -2^26 outweigh any quotient of their rows, so those pictures
    // come out entirely 65535 and entirely 0.
    const Case cases[] = {
        {1, 0, 3, 0},          {-1, 0, 3, 65535},     {-7, 2, 5, 40000},   {3, -4, 7, -5},
        {255, 0, -256, 70000}, {250, 6, 1000, 3},     {128, 128, 1, -30},  {-255, 1, 3, 1 << 26},
        {1, 0, -1, -(1 << 26)}, {-9, -9, -11, 20},   {255, 1, 1, 0},      {3, 5, 65536, 1},
    };
    Bitmap bmp(256, 256, 16, COLOR_ORDER_GRAY);
    Samples all = read_samples(bmp);
    // 40503 is odd, so multiplying by it modulo 65536 takes each of the 65536 positions to a
    // different value: the picture holds every 16-bit sample exactly once. It also puts distant
    // values side by side, 0, 40503, 15470, for the sums of two.
    for (size_t i = 0; i < all.v.size(); ++i) all.v[i] = static_cast<int64_t>((i * 40503u) & 0xFFFFu);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << " / " << c.divisor << " + " << c.bias);
        // A fresh picture for each case, as the filter overwrites its input.
        Bitmap b(256, 256, 16, COLOR_ORDER_GRAY);
        write_samples(b, all);
        FilterRecord rec(2, 1, 0, 0, c.divisor, c.bias, USER_FILTER_SUM, {c.a, c.b});
        const Samples expected = reference_user_sum(all, rec);
        ASSERT_EQ(Qx_UserFilterBitmap(b.get(), rec.get()), FX_SUCCESS);
        EXPECT_EQ(read_samples(b), expected);
    }
}

TEST_F(UserFilterTest, HandComputedCases) {
    // S = -7, Divisor 2, Bias 10: 8-bit 10 + trunc(-3.5) = 7; 16-bit trunc(6.5) = 6.
    {
        Bitmap g8 = flat_bitmap(kGray8, 3, 3, 7), g16 = flat_bitmap(kGray16, 3, 3, 7);
        FilterRecord rec(1, 1, 0, 0, 2, 10, USER_FILTER_SUM, {-1});
        ASSERT_EQ(Qx_UserFilterBitmap(g8.get(), rec.get()), FX_SUCCESS);
        ASSERT_EQ(Qx_UserFilterBitmap(g16.get(), rec.get()), FX_SUCCESS);
        // The 8-bit result happens to equal the input level of 7; it is the 16-bit picture, going
        // from 7 to 6, that shows the filter did something.
        EXPECT_EQ(read_samples(g8), read_samples(flat_bitmap(kGray8, 3, 3, 7)));
        EXPECT_EQ(read_samples(g16), read_samples(flat_bitmap(kGray16, 3, 3, 6)));
    }
    // The identity kernel.
    {
        Bitmap bmp = random_bitmap(kBgr48, 7, 5, 1);
        const auto before = bmp.pixels();
        FilterRecord rec(1, 1, 0, 0, 1, 0, USER_FILTER_SUM, {1});
        ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
        EXPECT_EQ(bmp.pixels(), before);
    }
    // 3 x 1 with CenterX 0: the pixel and its two right neighbours, the last
    // pixel repeating at the right edge. Row 10 20 30 40 -> 60 90 110 120.
    {
        Bitmap bmp(4, 1, 8, COLOR_ORDER_GRAY);
        bmp.set_row(0, {10, 20, 30, 40});
        FilterRecord rec(3, 1, 0, 0, 1, 0, USER_FILTER_SUM, {1, 1, 1});
        ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
        // At the right edge the third pixel sums 30 + 40 + 40 and the last 40 + 40 + 40.
        EXPECT_EQ(read_samples(bmp).v, (std::vector<int64_t>{60, 90, 110, 120}));
    }
    // The maximum of all-negative coefficients never rises above its start 0.
    {
        Bitmap bmp = random_bitmap(kBgr24, 5, 4, 2);
        // With the maximum held at 0 the result is the bias alone, 0 / 1 + 33. A bias other than 0
        // tells this from a negative maximum that was clamped to black.
        FilterRecord rec(2, 2, 0, 0, 1, 33, USER_FILTER_MAXIMUM, {-1, -2, -3, -4});
        ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), read_samples(flat_bitmap(kBgr24, 5, 4, 33)));
    }
}

TEST_F(UserFilterTest, TheMaximumStopsAtTheFirstProductAboveTheLimit) {
    // [200, 300] over (255, 255): 51000 exceeds 25500 and ends the scan, so
    // M = 51000 (not 76500); Divisor 1000 shows it: 51, not 76.
    Bitmap bmp = flat_bitmap(kGray8, 2, 1, 255);
    // The second pixel has no right neighbour and takes itself twice, so both pixels see the same
    // two products.
    FilterRecord rec(2, 1, 0, 0, 1000, 0, USER_FILTER_MAXIMUM, {200, 300});
    ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp).v, (std::vector<int64_t>{51, 51}));
    // The minimum stops at the first product of 0 or less: [2, 0, -5] on 100 gives 0.
    Bitmap m = flat_bitmap(kGray8, 3, 1, 100);
    // The bias makes the early stop visible: stopping at 0 gives 10, whereas going on to -5 * 100
    // = -500 would give -490, clamped to 0.
    FilterRecord minimum(3, 1, 0, 0, 1, 10, USER_FILTER_MINIMUM, {2, 0, -5});
    ASSERT_EQ(Qx_UserFilterBitmap(m.get(), minimum.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(m).v, (std::vector<int64_t>{10, 10, 10}));
    // Without an early stop the minimum of [3, 2] on 100 is 200 / 4 = 50.
    Bitmap p = flat_bitmap(kGray16, 2, 1, 100);
    // The anchor is the second column, so 2 weighs the pixel and 3 its left neighbour. The
    // products 300 and 200 are both above 0, so the scan runs to its end.
    FilterRecord plain(2, 1, 1, 0, 4, 0, USER_FILTER_MINIMUM, {3, 2});
    ASSERT_EQ(Qx_UserFilterBitmap(p.get(), plain.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(p).v, (std::vector<int64_t>{50, 50}));
}

// Types 1 and 2 by brute force, mimicking the scan with its early stops.
Samples reference_user_rank(const Samples& in, const FilterRecord& f) {
    const int32_t w = f.words[1], h = f.words[2], cx = f.words[3], cy = f.words[4], div = f.words[5],
                  bias = f.words[6], type = f.words[7];
    // 100 times the largest sample of the depth: 100 * 255 and 100 * 65535. It is both the limit
    // that ends a maximum and the start value of a minimum.
    const int64_t stop = in.bits == 8 ? 25500 : 6553500;
    Samples out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // The start values bound the result: a maximum is never below 0 and a minimum
                // never above the limit. If all products exceed 25500 on 8 bits, the minimum stays
                // 25500.
                int64_t best = type == 1 ? 0 : stop;
                // Both loops test done, so a stop ends the whole scan and not just its row. The
                // result therefore depends on the order of the coefficients: over samples of 255,
                // {200, 300} gives 51000 but {300, 200} gives 76500.
                for (int32_t i = 0, done = 0; i < h && !done; ++i)
                    for (int32_t j = 0; j < w && !done; ++j) {
                        const int64_t p = int64_t{f.words[8 + i * w + j]} *
                                          in.at(std::clamp(x - cx + j, 0, in.width - 1),
                                                std::clamp(y - cy + i, 0, in.height - 1), c);
                        // The product is taken in before the stop is tested, so the one that ends
                        // the scan counts: a maximum may end above the limit and a minimum below
                        // 0.
                        best = type == 1 ? std::max(best, p) : std::min(best, p);
                        done = type == 1 ? best > stop : best <= 0;
                    }
                // Unlike the sum, this rule truncates the quotient before adding the bias on
                // 16-bit samples too: 500 / -3 + 600 is -166 + 600 = 434, where a fractional
                // quotient would give 433.
                out.at(x, y, c) = std::clamp<int64_t>(bias + best / div, 0, max_of(in));
            }
    return out;
}

TEST_F(UserFilterTest, MaximumAndMinimumMatchTheScanOnRandomData) {
    std::mt19937 gen(11);
    for (const Format& f : kFormats)
        for (int32_t type : {USER_FILTER_MAXIMUM, USER_FILTER_MINIMUM})
            for (auto [lo, hi] : {std::pair{0, 3}, {1, 100}, {-50, 300}, {-3, 0}}) {
                SCOPED_TRACE(testing::Message() << f.name << " type " << type << " coefficients " << lo << ".." << hi);
                std::uniform_int_distribution<int32_t> coef(lo, hi);
                std::vector<int32_t> m(12);
                for (auto& v : m) v = coef(gen);
                FilterRecord rec(4, 3, 1, 2, 3, 5, type, m);
                Bitmap bmp = random_bitmap(f, 10, 8, lo + hi + type);
                const Samples expected = reference_user_rank(read_samples(bmp), rec);
                ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
                EXPECT_EQ(read_samples(bmp), expected);
            }
}

TEST_F(UserFilterTest, RectanglesOfOneCoefficientMatchTheScan) {
    // One coefficient over the whole rectangle turns the maximum and minimum
    // into those of the samples; 100 is the largest an 8-bit maximum takes
    // without an early stop, 101 and 0 on either side of the plain cases.
    struct Case {
        int32_t w, h, cx, cy, coef, divisor, bias;
    };
    // The 17 x 3 rectangle is wider than any of the pictures, so its window always runs over an
    // edge. The negative divisor turns larger extremes into darker results: with 250, -3 and 600,
    // sample 0 gives 600, clamped to the largest value on 8 bits, and 255 gives 0.
    const Case cases[] = {{5, 5, 2, 2, 1, 1, 0},   {1, 1, 0, 0, 1, 1, 0},   {7, 1, 0, 0, 3, 2, -4},
                          {1, 6, 0, 5, 1, 1, 9},   {9, 4, 8, 1, 100, 7, 1}, {17, 3, 5, 2, 101, 9, 0},
                          {4, 4, 3, 0, 0, 1, 12},  {3, 2, 1, 1, 250, -3, 600}, {12, 5, 11, 4, 2, 1, 0}};
    struct Picture {
        int32_t w, h;
        RECT region;  // empty: none
    };
    // Pictures one pixel wide or high make the windows repeat edge samples in that direction, and
    // on the 1 x 1 picture each cell reads the same pixel.
    const Picture pictures[] = {{13, 9, {}}, {1, 1, {}}, {1, 7, {}}, {7, 1, {}}, {3, 2, {}}, {14, 11, {3, 2, 9, 8}},
                                {14, 11, {0, 5, 14, 6}}};
    for (const Format& f : kFormats)
        for (int32_t type : {USER_FILTER_MAXIMUM, USER_FILTER_MINIMUM})
            for (const Case& c : cases)
                for (const Picture& pic : pictures) {
                    SCOPED_TRACE(testing::Message() << f.name << " type " << type << " " << c.w << "x" << c.h << " of "
                                                    << c.coef << " on " << pic.w << "x" << pic.h);
                    FilterRecord rec(c.w, c.h, c.cx, c.cy, c.divisor, c.bias, type,
                                     std::vector<int32_t>(static_cast<size_t>(c.w) * c.h, c.coef));
                    Bitmap bmp = random_bitmap(f, pic.w, pic.h, c.w * 31 + c.h + pic.w);
                    const bool region = pic.region.right > pic.region.left;
                    if (region) {
                        // An ellipse gives the region rows of different lengths, which a rectangle
                        // would not.
                        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &pic.region, DIS_REGION_SET), FX_SUCCESS);
                    }
                    const Samples original = read_samples(bmp);
                    // The reference covers the whole picture first, so samples outside the region
                    // still count as neighbours of those inside it.
                    Samples expected = reference_user_rank(original, rec);
                    if (region) expected = inside_region(bmp, original, expected);
                    ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
                    EXPECT_EQ(read_samples(bmp), expected);
                }
}

TEST_F(UserFilterTest, WorksOnThePictureAsSeenWhateverTheStorageOrder) {
    // The same picture stored bottom-up: a vertical kernel with an anchor at
    // its top still looks downward in the picture.
    Bitmap top = random_bitmap(kGray8, 6, 5, 8);
    // Each result is s(y) + 2 s(y + 1) - s(y + 2) going down the picture. The weights are not
    // symmetric, so a filter that followed the stored rows instead would look upward and give
    // other values.
    FilterRecord rec(1, 3, 0, 0, 1, 0, USER_FILTER_SUM, {1, 2, -1});
    const Samples expected = reference_user_sum(read_samples(top), rec);
    Bitmap bottom;
    ASSERT_EQ(KrnChangeOrientation(bottom.get(), top.get(), 168, ORIENTATION_BOTTOM_LEFT, 7), FX_SUCCESS);
    ASSERT_EQ(Qx_UserFilterBitmap(bottom.get(), rec.get()), FX_SUCCESS);
    EXPECT_EQ(bottom->Orientation, ORIENTATION_BOTTOM_LEFT);
    Bitmap back;
    ASSERT_EQ(KrnChangeOrientation(back.get(), bottom.get(), 168, 1, 7), FX_SUCCESS);
    EXPECT_EQ(read_samples(back), expected);
}

TEST_F(UserFilterTest, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 1);
    const auto before = bmp.pixels();
    FilterRecord good(3, 3, 1, 1, 1, 0, 0, std::vector<int32_t>(9, 1));
    // The filter is null in these calls, so each spoilt bitmap carries two errors at once and must
    // report its own. Only the sound bitmap gets as far as the null argument.
    auto call = [&](BitmapDescriptor* d) { return Qx_UserFilterBitmap(d, nullptr); };
    EXPECT_EQ(call(nullptr), FX_ERR_NO_BITMAP);
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call), FX_ERR_GRAY32_NOT_SUPPORTED);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call), FX_ERR_SIGNED_NOT_SUPPORTED);
    EXPECT_EQ(call(bmp.get()), FX_ERR_NULL_ARGUMENT);
    struct Case {
        const char* name;
        int index;  // word to change
        int32_t value;
        int32_t expected;
    };
    // Each case changes one word of a valid 3 x 3 record, so the error can come from that word
    // only. An anchor of 3 is the first value past the end, as columns and rows count from 0 to 2.
    const Case cases[] = {
        {"size_32", 0, 32, FX_ERR_STRUCT_SIZE},       {"size_40", 0, 40, FX_ERR_STRUCT_SIZE},
        {"height_0", 2, 0, FX_ERR_INVALID_PARAMETER}, {"width_0", 1, 0, FX_ERR_INVALID_PARAMETER},
        {"height_negative", 2, -3, FX_ERR_INVALID_PARAMETER},
        {"width_negative", 1, -65536, FX_ERR_INVALID_PARAMETER},
        {"centre_y_at_height", 4, 3, FX_ERR_INVALID_PARAMETER},
        {"centre_x_at_width", 3, 3, FX_ERR_INVALID_PARAMETER},
        {"centre_y_negative", 4, -1, FX_ERR_INVALID_PARAMETER},
        {"centre_x_negative", 3, -2, FX_ERR_INVALID_PARAMETER},
        {"divisor_0", 5, 0, FX_ERR_INVALID_PARAMETER},   {"type_3", 7, 3, FX_ERR_INVALID_PARAMETER},
        {"type_negative", 7, -1, FX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        FilterRecord rec = good;
        rec.words[c.index] = c.value;
        EXPECT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), c.expected) << c.name;
    }
    // The bitmap is checked before the filter.
    FilterRecord badSize = good;
    badSize.words[0] = 0;
    EXPECT_EQ(on_spoilt(bmp, kSigned, [&](BitmapDescriptor* d) { return Qx_UserFilterBitmap(d, badSize.get()); }),
              FX_ERR_SIGNED_NOT_SUPPORTED);
    // None of the rejected calls may have touched a pixel.
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(UserFilterTest, RegionAndFailures) {
    Bitmap bmp = random_bitmap(kBgr24, 10, 8, 3);
    const RECT rect{2, 1, 8, 6};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    // The weights add up to the divisor, 5, so a flat area of level s becomes s + 3 unless it
    // clamps. The second row reaches one pixel below the anchor.
    FilterRecord rec(3, 2, 1, 0, 5, 3, USER_FILTER_SUM, {1, 2, 1, 0, 1, 0});
    const Samples original = read_samples(bmp);
    const Samples expected = inside_region(bmp, original, reference_user_sum(original, rec));
    ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);

    // Every failure, the re-store of the caller's order included, is
    // reported; the successful run leaves the order as it was.
    Bitmap turned;
    // Builds a new transposed copy of the picture, so an attempt does not start from what an
    // earlier one left behind. The ASSERT inside leaves only this lambda, which must return
    // nothing for it to compile.
    auto reset = [&] {
        turned = Bitmap();
        ASSERT_EQ(KrnChangeOrientation(turned.get(), bmp.get(), 168, ORIENTATION_LEFT_TOP, 7), FX_SUCCESS);
    };
    qx::test::sweep_allocation_failures([&] { return Qx_UserFilterBitmap(turned.get(), rec.get()); },
                                        FX_ERR_NO_MEMORY, reset);
    EXPECT_EQ(turned->Orientation, ORIENTATION_LEFT_TOP);
}

}  // namespace
