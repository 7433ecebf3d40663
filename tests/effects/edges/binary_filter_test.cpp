// Binary filter: gray and colour samples against a plain morphology
// reference, 1-bit bitmaps in both palette orders against the same
// reference on unpacked bits and against their 8-bit twin, the erosion /
// dilation duality, constant results, regions, storage orders, entry
// checks, failures and progress stops.
#include <memory>
#include <vector>

#include "edges_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::edges;

// Marks a matrix position that takes no part. The short name keeps the matrices below readable as
// pictures of their elements.
constexpr int32_t X = BINARY_FILTER_NOT_PART;

// A caller-owned BinaryFilter record of any size.
struct Record {
    // Holds the record as plain 32-bit words: structure size, maximum flag, side n, then the
    // matrix row by row. A vector allows any n, and also records whose size or side is wrong on
    // purpose.
    std::vector<int32_t> words;
    Record(int32_t useMaximum, int32_t n, std::vector<int32_t> matrix, int32_t structSize = 16) {
        words = {structSize, useMaximum, n};
        words.insert(words.end(), matrix.begin(), matrix.end());
        // Pads to four words, which are the 16 bytes of the default structSize, so that a record
        // with an empty matrix still has its first matrix word.
        if (words.size() < 4) words.resize(4, 0);
    }
    // The pointer leads into words, so the Record must outlive its use. A temporary Record inside
    // a call is fine, as it lives until the end of the full expression.
    const BinaryFilter* get() const { return reinterpret_cast<const BinaryFilter*>(words.data()); }
    int32_t n() const { return words[2]; }
    bool maximum() const { return words[1] != 0; }
    std::vector<int32_t> matrix() const { return {words.begin() + 3, words.end()}; }
};

// Square, row, column and cross, each with offset 0 where it takes part.
const std::vector<int32_t> kBuiltinMatrix[4] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0}, {X, X, X, 0, 0, 0, X, X, X}, {X, 0, X, X, 0, X, X, 0, X}, {0, X, 0, X, 0, X, 0, X, 0}};

// Indices 0 to 3 are the maximum filters and 4 to 7 the minimum filters over the same four shapes:
// index 6 is the minimum over matrix 2, the column.
Record builtin(int32_t index) { return Record(index < 4 ? 1 : 0, 3, kBuiltinMatrix[index % 4]); }

// Plain morphology on stored samples: placement (n-1)/2, edges replicated,
// offsets v (x 257 for 16-bit samples) added and limited, 256 skipped.
Grid reference_morphology(const Grid& g, const Record& rec, int32_t maxValue) {
    Grid out = g;
    // For even sides the element reaches further right and down: n 4 gives a = 1 and covers -1..2.
    // Odd sides are centred, so n 5 gives a = 2 and covers -2..2.
    const int32_t n = rec.n(), a = (n - 1) / 2;
    const auto m = rec.matrix();
    // Offsets are given in 8-bit steps. As 65535 / 255 = 257, an offset of 10 becomes 2570 on
    // 16-bit samples.
    const int64_t scale = maxValue == 65535 ? 257 : 1;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            for (int32_t c = 0; c < g.channels; ++c) {
                // Starts at the value that cannot win: 0 for a maximum, the largest value for a
                // minimum. When no position takes part, this start value is the result.
                int64_t acc = rec.maximum() ? 0 : maxValue;
                for (int32_t r = 0; r < n; ++r)
                    for (int32_t k = 0; k < n; ++k) {
                        const int64_t v = m[static_cast<size_t>(r * n + k)];
                        if (v == X) continue;
                        // Each sample is limited after its own offset and before it is compared,
                        // so 250 + 10 enters as 255. The arithmetic is 64-bit because the scaled
                        // offset is added before the limit applies.
                        const int64_t s = std::clamp<int64_t>(g.clamped(x - a + k, y - a + r, c) + v * scale, 0, maxValue);
                        acc = rec.maximum() ? std::max(acc, s) : std::min(acc, s);
                    }
                out.at(x, y, c) = static_cast<int32_t>(acc);
            }
    return out;
}

// A light/dark map (1 light) through a 1-bit bitmap of either palette
// order: kind 1 stores light as bit 1, kind 2 as bit 0.
const COLORREF kBlackWhite[2] = {0x000000, 0xFFFFFF};
const COLORREF kWhiteBlack[2] = {0xFFFFFF, 0x000000};

// Takes a map with 1 for light and inverts the bits for the white-first palette, so that both
// bitmaps show the same picture with opposite bits.
Bitmap bitonal(const Grid& light, bool lightIsOne) {
    Bitmap bmp(light.width, light.height, 1, COLOR_ORDER_BGR, 1, lightIsOne ? kBlackWhite : kWhiteBlack);
    Grid bits = light;
    if (!lightIsOne)
        for (auto& v : bits.v) v = 1 - v;
    write_grid(bmp, bits);
    return bmp;
}

// Undoes the inversion made by bitonal. Results can then be compared as light levels, whatever the
// palette order.
Grid light_map(const Bitmap& bmp, bool lightIsOne) {
    Grid g = read_grid(bmp);
    if (!lightIsOne)
        for (auto& v : g.v) v = 1 - v;
    return g;
}

// The C++ standard fixes the number sequence of mt19937, so a seed gives the same map on each run
// and platform. A pixel is light when its draw modulo 100 is below percentLight.
Grid random_binary(int32_t w, int32_t h, uint32_t seed, int32_t percentLight = 50) {
    std::mt19937 gen(seed);
    Grid g(w, h, 1);
    for (auto& v : g.v) v = static_cast<int32_t>(gen() % 100) < percentLight;
    return g;
}

// Turns a 0/1 map into an 8-bit picture: factor 255 gives black and white.
Grid scaled(const Grid& g, int32_t factor) {
    Grid s = g;
    for (auto& v : s.v) v *= factor;
    return s;
}

class BinaryFilterTest : public LeakCheckedTest {};

// ---- sample paths against the reference ------------------------------------------------------

struct SampleCase {
    const char* name;
    Record record;
};

std::vector<SampleCase> sample_cases() {
    std::vector<SampleCase> cases;
    const char* names[8] = {"dilate_square", "dilate_horizontal", "dilate_vertical", "dilate_cross",
                            "erode_square",  "erode_horizontal",  "erode_vertical",  "erode_cross"};
    for (int32_t i = 0; i < 8; ++i) cases.push_back({names[i], builtin(i)});
    // Offsets beyond the sample range settle the result: 300 lifts any 8-bit sample to 255, so
    // this maximum is 255 everywhere, while the position with -1000 only contributes 0.
    cases.push_back({"offsets_3x3_max", Record(1, 3, {X, -20, X, 40, 0, 300, X, -1000, 7})});
    // The mirrored case: -300 pushes each 8-bit sample down to 0, which then decides the minimum.
    cases.push_back({"offsets_3x3_min", Record(0, 3, {5, X, -30, 0, 1000, X, -300, 2, X})});
    cases.push_back({"two_max", Record(1, 2, {0, X, 0, 0})});
    // An even side, so this also checks the uneven placement: with a = 1 the element reaches two
    // samples right and down but only one left and up.
    cases.push_back({"four_min", Record(0, 4, {X, 0, 0, X, 0, 0, 0, 0, 0, 0, 0, 0, X, 0, 0, X})});
    cases.push_back({"five_max_offsets", Record(1, 5, {X, X, 3, X, X, X, 0, 0, 0, X, -9, 0, 0, 0, 12,
                                                       X, 0, 0, 0, X, X, X, 600, X, X})});
    // With side 1 each pixel sees only itself: 8-bit samples drop by 4 and stop at 0, 16-bit
    // samples drop by 4 x 257 = 1028.
    cases.push_back({"one_min", Record(0, 1, {-4})});
    // No position takes part here, so the start value must come out: 0 under maximum, and the
    // largest value for the minimum in the next case.
    cases.push_back({"all_out_max", Record(1, 3, std::vector<int32_t>(9, X))});
    cases.push_back({"all_out_min", Record(0, 4, std::vector<int32_t>(16, X))});
    return cases;
}

class SampleMorphology : public LeakCheckedTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleMorphology, MatchesReferenceAtEveryDepth) {
    const SampleCase& c = GetParam();
    for (Format f : {kGray8, kGray16, kBgr24, kBgr48}) {
        SCOPED_TRACE(f.name);
        Bitmap bmp = make_bitmap(f, blocky_grid(f, 13, 9, 3));
        // Computed before the call, which overwrites the bitmap in place.
        const Grid expected = reference_morphology(read_grid(bmp), c.record, max_stored(f.bits));
        ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), c.record.get()), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Elements, SampleMorphology, ::testing::ValuesIn(sample_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Elements whose positions share one offset take shortcuts (the square as a
// row pass then a column pass, the others in one pass over all positions);
// every shape, including single rows and columns and rows long enough for
// the vector loops, must still match the plain reference.
TEST_F(BinaryFilterTest, SharedOffsetElementsMatchReferenceOnEveryShape) {
    // Besides the built-ins, this adds shared offsets that are not 0. Adding -400 brings each
    // 8-bit sample to 0 and adding 255 brings it to 255, so the limiting must survive the
    // shortcuts too. The diagonal and the lone centre are shapes the built-in table does not have;
    // the lone centre with offset 0 must leave the picture as it is.
    std::vector<Record> records;
    for (int32_t i = 0; i < 8; ++i) records.push_back(builtin(i));
    records.push_back(Record(1, 3, std::vector<int32_t>(9, 10)));
    records.push_back(Record(0, 3, std::vector<int32_t>(9, -25)));
    records.push_back(Record(1, 3, std::vector<int32_t>(9, -400)));
    records.push_back(Record(0, 3, std::vector<int32_t>(9, 255)));
    records.push_back(Record(1, 3, {X, 30, X, 30, 30, 30, X, 30, X}));
    records.push_back(Record(0, 3, {-7, X, X, X, -7, X, X, X, -7}));
    records.push_back(Record(1, 3, {X, X, X, X, 0, X, X, X, X}));
    // On sides of 1 and 2, a 3x3 element reads replicated edges at each pixel. The length 67 comes
    // both as a row and as a column.
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {67, 5}, {5, 67}};
    for (Format f : {kGray8, kGray16, kBgr24, kBgr48}) {
        for (const auto& [w, h] : shapes) {
            for (size_t r = 0; r < records.size(); ++r) {
                SCOPED_TRACE(::testing::Message() << f.name << " " << w << "x" << h << " record " << r);
                // The seed mixes shape and record number, so neighbouring cases do not all run on
                // the same picture.
                Bitmap bmp = make_bitmap(f, blocky_grid(f, w, h, static_cast<uint32_t>(w * 31 + h + r)));
                const Grid expected = reference_morphology(read_grid(bmp), records[r], max_stored(f.bits));
                ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), records[r].get()), FX_SUCCESS);
                EXPECT_EQ(read_grid(bmp), expected);
            }
        }
    }
}

TEST_F(BinaryFilterTest, BuiltinIndicesUseTheTable) {
    for (int32_t index = 0; index < 8; ++index) {
        Bitmap by_index = make_bitmap(kGray8, blocky_grid(kGray8, 9, 7, 4));
        Bitmap by_record = by_index.clone();
        // The macro passes a small index in place of a record pointer. The filter found that way
        // must act like the same matrix spelled out in this file.
        ASSERT_EQ(Qx_BinaryFilterBitmap(by_index.get(), QX_BUILTIN_BINARY_FILTER(index)), FX_SUCCESS);
        const Record rec = builtin(index);
        ASSERT_EQ(Qx_BinaryFilterBitmap(by_record.get(), rec.get()), FX_SUCCESS);
        EXPECT_EQ(by_index.pixels(), by_record.pixels()) << index;
    }
    // Null is built-in 0, the square maximum: a single bright pixel becomes a 3x3 block.
    Bitmap bmp = make_bitmap(kGray8, 5, 5, [](int32_t x, int32_t y, int32_t) { return x == 2 && y == 1 ? 200 : 0; });
    ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), nullptr), FX_SUCCESS);
    const Grid g = read_grid(bmp);
    // The bright pixel sits in row 1, so the block covers rows 0 to 2 and touches the top edge; y
    // <= 2 is enough as a test because no row lies above 0.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(g.at(x, y), std::abs(x - 2) <= 1 && y <= 2 ? 200 : 0) << x << "," << y;
}

TEST_F(BinaryFilterTest, CentreOffsetBrightensAndSaturates) {
    // Only the centre takes part, so the filter adds 10 to each sample: 245 just reaches 255, and
    // 250 would give 260 and is limited.
    const Record plus10(1, 3, {X, X, X, X, 10, X, X, X, X});
    Bitmap bmp = make_bitmap(kGray8, 4, 1, [](int32_t x, int32_t, int32_t) { return std::vector{0, 100, 245, 250}[x]; });
    ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), plus10.get()), FX_SUCCESS);
    EXPECT_EQ(read_grid(bmp).v, (std::vector<int32_t>{10, 110, 255, 255}));
    Bitmap wide = make_bitmap(kGray16, 2, 1, [](int32_t x, int32_t, int32_t) { return x == 0 ? 1000 : 65000; });
    ASSERT_EQ(Qx_BinaryFilterBitmap(wide.get(), plus10.get()), FX_SUCCESS);
    // 1000 gains 10 x 257 = 2570, while 65000 + 2570 = 67570 exceeds the range and becomes 65535.
    EXPECT_EQ(read_grid(wide).v, (std::vector<int32_t>{1000 + 2570, 65535}));
}

TEST_F(BinaryFilterTest, FirstColumnUnderHorizontalMinimum) {
    // A dark pixel in column 0 darkens itself and its right neighbour only.
    Bitmap bmp = make_bitmap(kGray8, 5, 3, [](int32_t x, int32_t y, int32_t) { return x == 0 && y == 1 ? 0 : 255; });
    ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), QX_BUILTIN_BINARY_FILTER(BINARY_ERODE_HORIZONTAL)), FX_SUCCESS);
    // The middle five values are the row of interest. Column 0 sees itself and its own replica,
    // column 1 sees column 0, and column 2 sees only columns 1 to 3 and stays 255.
    EXPECT_EQ(read_grid(bmp).v, (std::vector<int32_t>{255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255,
                                                      255, 255}));
}

// ---- 1-bit -------------------------------------------------------------------------------------

struct BitCase {
    const char* name;
    Record record;
};

std::vector<BitCase> bit_cases() {
    std::vector<BitCase> cases;
    const char* names[8] = {"dilate_square", "dilate_horizontal", "dilate_vertical", "dilate_cross",
                            "erode_square",  "erode_horizontal",  "erode_vertical",  "erode_cross"};
    for (int32_t i = 0; i < 8; ++i) cases.push_back({names[i], builtin(i)});
    cases.push_back({"two_min", Record(0, 2, {0, 0, X, 0})});
    cases.push_back({"five_max", Record(1, 5, {X, 0, X, 0, X, 0, X, X, X, 0, X, X, 0, X, X, 0, X, X, X, 0,
                                               X, 0, X, 0, X})});
    // Top-left position only: the most significant bit of a full first word of codes.
    {
        // With side 8 the placement is (8 - 1) / 2 = 3, so the single position reads the sample
        // three columns left and three rows up. Near the top and left borders that is a replicated
        // one.
        std::vector<int32_t> m(64, X);
        m[0] = 0;
        cases.push_back({"eight_top_left_max", Record(1, 8, m)});
        cases.push_back({"eight_top_left_min", Record(0, 8, m)});
    }
    {
        // The 81 positions of a 9x9 element exceed 64. Index 40 is the centre, 0 and 80 are
        // opposite corners, 44 is the right end of the middle row and 76 the middle of the last
        // row.
        std::vector<int32_t> m(81, X);
        for (int32_t i : {0, 10, 40, 44, 80, 76}) m[static_cast<size_t>(i)] = 0;
        cases.push_back({"nine_scattered_max", Record(1, 9, m)});
    }
    // Values beyond the participating range are ignored: -200 under maximum, 200 under minimum.
    cases.push_back({"ignored_values_max", Record(1, 3, {-200, 0, X, X, 0, -128, X, X, 0})});
    cases.push_back({"ignored_values_min", Record(0, 3, {200, 0, X, X, 0, 128, X, X, 127})});
    return cases;
}

// Positions that take part in the 1-bit filter: values -127..127.
Record participating_only(const Record& rec) {
    Record r = rec;
    // Starts at 3 to leave size, flag and side alone; the matrix begins after them.
    for (size_t i = 3; i < r.words.size(); ++i) {
        const int32_t v = r.words[i];
        r.words[i] = v != X && v >= -127 && v <= 127 ? 0 : X;
    }
    return r;
}

class BitMorphology : public LeakCheckedTest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(BitMorphology, BothPaletteOrdersAndTheEightBitTwinAgree) {
    const BitCase& c = GetParam();
    // Widths 70 and 129 go past 64 and 128 pixels, so rows do not end on a round number of bits.
    // Width 1 makes each horizontal neighbour a replica.
    for (auto [w, h] : {std::pair{13, 9}, std::pair{70, 5}, std::pair{1, 6}, std::pair{129, 3}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const Grid light = random_binary(w, h, static_cast<uint32_t>(w * 7 + h), 40);
        // Light is the maximum of the 8-bit twin: the same morphology on 0/1 levels.
        const Grid expected = reference_morphology(light, participating_only(c.record), 1);
        for (bool lightIsOne : {true, false}) {
            Bitmap bmp = bitonal(light, lightIsOne);
            // Makes sure the palette really gives the wanted kind; otherwise both rounds could
            // test the same path.
            ASSERT_EQ(KrnGrayKind(bmp.get()), lightIsOne ? 1 : 2);
            ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), c.record.get()), FX_SUCCESS);
            EXPECT_EQ(light_map(bmp, lightIsOne), expected) << (lightIsOne ? "kind 1" : "kind 2");
        }
        // The third witness: the same map as 0 and 255 goes through the gray path. Its element has
        // the offsets set to 0, since gray samples would add them.
        Bitmap twin = make_bitmap(kGray8, scaled(light, 255));
        ASSERT_EQ(Qx_BinaryFilterBitmap(twin.get(), participating_only(c.record).get()), FX_SUCCESS);
        EXPECT_EQ(read_grid(twin), scaled(expected, 255));
    }
}

INSTANTIATE_TEST_SUITE_P(Elements, BitMorphology, ::testing::ValuesIn(bit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BinaryFilterTest, SinglePixelsGrowIntoBlocksInEitherPaletteOrder) {
    for (bool lightIsOne : {true, false}) {
        // One light pixel on dark for the maximum, and one dark pixel on light for the minimum.
        // Both must grow into the same block, columns 2 to 4 and rows 1 to 3.
        Grid one_light(7, 6, 1, 0);
        one_light.at(3, 2) = 1;
        Bitmap dilated = bitonal(one_light, lightIsOne);
        ASSERT_EQ(Qx_BinaryFilterBitmap(dilated.get(), QX_BUILTIN_BINARY_FILTER(0)), FX_SUCCESS);
        Grid one_dark(7, 6, 1, 1);
        one_dark.at(3, 2) = 0;
        Bitmap eroded = bitonal(one_dark, lightIsOne);
        ASSERT_EQ(Qx_BinaryFilterBitmap(eroded.get(), QX_BUILTIN_BINARY_FILTER(4)), FX_SUCCESS);
        const Grid grown = light_map(dilated, lightIsOne), shrunk = light_map(eroded, lightIsOne);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                const bool block = std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1;
                EXPECT_EQ(grown.at(x, y), block ? 1 : 0) << x << "," << y;
                EXPECT_EQ(shrunk.at(x, y), block ? 0 : 1) << x << "," << y;
            }
    }
}

// With edges replicated, min over an element is the complement of max over
// the same element of the complement, at the borders too (replication
// commutes with the complement); so the identity holds on every pixel.
TEST_F(BinaryFilterTest, ErosionIsDilationOfTheComplementComplemented) {
    for (int32_t index = 0; index < 4; ++index) {
        // Adding 4 picks the minimum over the same matrix. The identity needs no sign change
        // because the built-in offsets are all 0; an offset v would have to become -v on the
        // complement.
        const Record dilate = builtin(index), erode = builtin(index + 4);
        const Grid light = random_binary(21, 11, static_cast<uint32_t>(index), 55);
        Grid complement = light;
        for (auto& v : complement.v) v = 1 - v;
        for (bool lightIsOne : {true, false}) {
            Bitmap eroded = bitonal(light, lightIsOne);
            ASSERT_EQ(Qx_BinaryFilterBitmap(eroded.get(), erode.get()), FX_SUCCESS);
            Bitmap dilated = bitonal(complement, lightIsOne);
            ASSERT_EQ(Qx_BinaryFilterBitmap(dilated.get(), dilate.get()), FX_SUCCESS);
            // Complementing the dilated result brings it back to the levels of the eroded picture,
            // so both can be compared directly.
            Grid back = light_map(dilated, lightIsOne);
            for (auto& v : back.v) v = 1 - v;
            EXPECT_EQ(light_map(eroded, lightIsOne), back) << index;
        }
        // The same identity on gray samples, where the complement is 255 - v.
        Bitmap gray = make_bitmap(kGray8, blocky_grid(kGray8, 12, 8, 9));
        Grid inverse = read_grid(gray);
        for (auto& v : inverse.v) v = 255 - v;
        Bitmap inverted = make_bitmap(kGray8, inverse);
        ASSERT_EQ(Qx_BinaryFilterBitmap(gray.get(), erode.get()), FX_SUCCESS);
        ASSERT_EQ(Qx_BinaryFilterBitmap(inverted.get(), dilate.get()), FX_SUCCESS);
        Grid back = read_grid(inverted);
        for (auto& v : back.v) v = 255 - v;
        EXPECT_EQ(read_grid(gray), back) << index;
    }
}

TEST_F(BinaryFilterTest, ConstantResults) {
    // Under maximum, 200 makes the whole picture light while -128 and -500 are ignored. Under
    // minimum, -128 makes it dark while 128 and 500 are ignored. When no position is left, a
    // maximum gives dark and a minimum gives light.
    struct Case {
        const char* name;
        Record record;
        int32_t light;  // expected level of every pixel
    } cases[] = {
        {"max_no_position", Record(1, 3, std::vector<int32_t>(9, X)), 0},
        {"min_no_position", Record(0, 3, std::vector<int32_t>(9, X)), 1},
        {"max_forced_light", Record(1, 3, {0, 0, 0, 0, 200, 0, 0, 0, 0}), 1},
        {"min_forced_dark", Record(0, 3, {0, -128, 0, 0, 0, 0, 0, 0, 0}), 0},
        {"max_only_ignored", Record(1, 2, {-128, -500, X, X}), 0},
        {"min_only_ignored", Record(0, 2, {128, 500, X, X}), 1},
    };
    for (const Case& c : cases) {
        for (bool lightIsOne : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (lightIsOne ? " kind 1" : " kind 2"));
            // The random input holds both levels, so a uniform result can come only from the
            // element.
            Bitmap bmp = bitonal(random_binary(19, 5, 3), lightIsOne);
            // A region does not limit a constant result: every row is written.
            const RECT r{2, 1, 6, 3};
            ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
            ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), c.record.get()), FX_SUCCESS);
            EXPECT_EQ(light_map(bmp, lightIsOne), Grid(19, 5, 1, c.light));
        }
    }
    // Gray images: 0 or the largest value everywhere.
    Bitmap gray = make_bitmap(kGray16, blocky_grid(kGray16, 6, 4, 1));
    ASSERT_EQ(Qx_BinaryFilterBitmap(gray.get(), Record(0, 3, std::vector<int32_t>(9, X)).get()), FX_SUCCESS);
    // A minimum without positions keeps its start value, which is 65535 for 16-bit samples.
    EXPECT_EQ(read_grid(gray), Grid(6, 4, 1, 65535));
}

// ---- regions and orientation ---------------------------------------------------------------

TEST_F(BinaryFilterTest, RegionLimitsBitonalButNotGrayBitmaps) {
    const RECT ellipse{2, 1, 14, 9};
    const Grid light = random_binary(16, 10, 21, 35);
    for (bool lightIsOne : {true, false}) {
        Bitmap bmp = bitonal(light, lightIsOne);
        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
        // The set is read from the bitmap, so it follows the toolkit's own idea of which pixels
        // the ellipse holds.
        const PixelSet inside = region_pixels(bmp.get());
        // Filtered over the whole picture first and cut to the region afterwards. Pixels at the
        // rim of the ellipse therefore still take their neighbours from outside it.
        const Grid filtered = reference_morphology(light, builtin(0), 1);
        ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), QX_BUILTIN_BINARY_FILTER(0)), FX_SUCCESS);
        Grid expected = light;
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (inside.contains(x, y)) expected.at(x, y) = filtered.at(x, y);
        EXPECT_EQ(light_map(bmp, lightIsOne), expected);
        EXPECT_NE(DisHasRegion(bmp.get()), 0);
    }
    Bitmap gray = make_bitmap(kGray8, scaled(light, 255));
    ASSERT_EQ(DisSetRegionEllipse(gray.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
    ASSERT_EQ(Qx_BinaryFilterBitmap(gray.get(), QX_BUILTIN_BINARY_FILTER(0)), FX_SUCCESS);
    // The gray bitmap has the same ellipse set, yet the expected picture is filtered everywhere.
    EXPECT_EQ(read_grid(gray), scaled(reference_morphology(light, builtin(0), 1), 255));
}

TEST_F(BinaryFilterTest, EveryStorageOrderGivesTheSamePicture) {
    // Asymmetric odd elements, so that a kernel not turned to the stored order shows.
    const Record lopsided(1, 3, {0, 0, X, X, 0, X, X, X, X});
    // Positions run along the diagonal from the top-left corner through the centre to one step
    // beyond it. The bottom-right corner is left out, which makes the element lopsided.
    const Record five(0, 5, {0, X, X, X, X, X, 0, X, X, X, X, X, 0, X, X, X, X, X, X, 0, X, X, X, X, X});
    for (const Record* rec : {&lopsided, &five}) {
        for (bool bits : {false, true}) {
            const Grid light = random_binary(11, 8, 5, 30);
            // Makes a new bitmap from the same map on each call, so no storage order works on
            // pixels that were already filtered.
            auto make = [&] { return bits ? bitonal(light, true) : make_bitmap(kGray8, scaled(light, 255)); };
            Bitmap expected = make();
            ASSERT_EQ(Qx_BinaryFilterBitmap(expected.get(), rec->get()), FX_SUCCESS);
            // Covers each order other than 1. The bitmap is turned, filtered and turned back, and
            // the raw bytes must then equal those of the unturned run.
            for (int32_t orientation = 2; orientation <= 8; ++orientation) {
                SCOPED_TRACE(::testing::Message() << "orientation " << orientation << (bits ? " 1-bit" : " 8-bit"));
                Bitmap stored = make();
                ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
                ASSERT_EQ(Qx_BinaryFilterBitmap(stored.get(), rec->get()), FX_SUCCESS);
                ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
                EXPECT_EQ(stored.pixels(), expected.pixels());
            }
        }
    }
}

// ---- entry checks ------------------------------------------------------------------------------

TEST_F(BinaryFilterTest, EntryChecksInOrder) {
    EXPECT_EQ(Qx_BinaryFilterBitmap(nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    Bitmap bmp = make_bitmap(kGray8, blocky_grid(kGray8, 6, 5, 1));
    const auto before = bmp.pixels();
    // Spoils a copy of the descriptor, so the faults do not add up from one check to the next and
    // the bitmap itself stays valid.
    auto with = [&](void (*spoil)(BitmapDescriptor*)) {
        BitmapDescriptor d = *bmp.get();
        spoil(&d);
        return d;
    };
    BitmapDescriptor size = with([](BitmapDescriptor* d) { d->StructSize = 167; });
    // Index 9 is wrong as well, since the table ends at 7. These three calls must still report the
    // fault of the bitmap, which shows that it is checked before the filter.
    EXPECT_EQ(Qx_BinaryFilterBitmap(&size, QX_BUILTIN_BINARY_FILTER(9)), FX_ERR_STRUCT_SIZE);
    BitmapDescriptor gray32 = with([](BitmapDescriptor* d) { d->BitsPerPixel = 32; });
    EXPECT_EQ(Qx_BinaryFilterBitmap(&gray32, QX_BUILTIN_BINARY_FILTER(9)), FX_ERR_GRAY32_NOT_SUPPORTED);
    BitmapDescriptor signedSamples = with([](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; });
    EXPECT_EQ(Qx_BinaryFilterBitmap(&signedSamples, QX_BUILTIN_BINARY_FILTER(9)), FX_ERR_SIGNED_NOT_SUPPORTED);
    // The first index past the table; the next line tries 0xFFFF, the largest value that fits in
    // 16 bits.
    EXPECT_EQ(Qx_BinaryFilterBitmap(bmp.get(), QX_BUILTIN_BINARY_FILTER(8)), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_BinaryFilterBitmap(bmp.get(), QX_BUILTIN_BINARY_FILTER(0xFFFF)), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_BinaryFilterBitmap(bmp.get(), Record(1, 3, std::vector<int32_t>(9, 0), 20).get()), FX_ERR_STRUCT_SIZE);
    // Size and side are both wrong here, and the size must be reported.
    EXPECT_EQ(Qx_BinaryFilterBitmap(bmp.get(), Record(1, 0, {}, 20).get()), FX_ERR_STRUCT_SIZE);
    // Sides below 1 or too large for any record are refused before the matrix is read.
    for (int32_t n : {0, -1, 65536, 70000, INT32_MIN})
        EXPECT_EQ(Qx_BinaryFilterBitmap(bmp.get(), Record(1, n, {0}).get()), FX_ERR_INVALID_PARAMETER) << n;
    EXPECT_EQ(bmp.pixels(), before);

    // Red and blue form no gray palette, so light and dark have no meaning for this bitmap and it
    // is refused even with a valid index.
    const COLORREF redBlue[2] = {0x0000FF, 0xFF0000};
    Bitmap colourBits(8, 3, 1, COLOR_ORDER_BGR, 1, redBlue);
    EXPECT_EQ(Qx_BinaryFilterBitmap(colourBits.get(), QX_BUILTIN_BINARY_FILTER(0)), FX_ERR_INVALID_PARAMETER);
}

// ---- failures --------------------------------------------------------------------------------------

TEST_F(BinaryFilterTest, AllocationFailuresReleaseEverything) {
    // Declared outside the loops because the filter pointers taken from it must stay valid during
    // the whole sweep.
    const Record five(0, 5, std::vector<int32_t>(25, 0));
    for (bool bits : {false, true})
        for (const BinaryFilter* filter : {QX_BUILTIN_BINARY_FILTER(1), five.get()}) {
            SCOPED_TRACE(bits);
            const Grid light = random_binary(40, 7, 2);
            std::unique_ptr<Bitmap> bmp;
            // Rebuilds the bitmap for the sweep in storage order 7, so the extra work for turned
            // bitmaps is part of the allocations that fail.
            auto reset = [&] {
                bmp.reset();
                bmp = std::make_unique<Bitmap>(bits ? bitonal(light, false) : make_bitmap(kBgr24, blocky_grid(kBgr24, 9, 7, 2)));
                ASSERT_EQ(KrnChangeOrientation(nullptr, bmp->get(), 168, 7, 0), FX_SUCCESS);
            };
            const int64_t made = qx::test::sweep_allocation_failures(
                [&] { return Qx_BinaryFilterBitmap(bmp->get(), filter); }, FX_ERR_NO_MEMORY, reset);
            // Guards against a sweep that met too few allocations to prove anything.
            EXPECT_GT(made, 2);
            bmp.reset();
        }
}

TEST_F(BinaryFilterTest, StopFromProgressCallbackIsReturned) {
    for (bool bits : {false, true}) {
        // Stops once at the very first report and once after some work has been done.
        for (int32_t stop_at : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << bits << " at " << stop_at);
            Bitmap bmp = bits ? bitonal(random_binary(30, 40, 1), true) : make_bitmap(kGray8, blocky_grid(kGray8, 9, 40, 1));
            const auto before = bmp.pixels();
            qx::test::ProgressRecorder recorder;
            recorder.stop_at = stop_at;
            recorder.stop_value = 5;
            recorder.install();
            // Taken before the call: a stopped run must not count as a change of the bitmap, so
            // the counter is compared again at the end.
            const int32_t changes = KrnBitmapChangedCount(bmp.get());
            EXPECT_EQ(Qx_BinaryFilterBitmap(bmp.get(), QX_BUILTIN_BINARY_FILTER(0)), 5);
            qx::test::ProgressRecorder::remove();
            // One entry for each report up to the stop, so nothing may be reported after the
            // callback has asked to end.
            EXPECT_EQ(recorder.percents.size(), static_cast<size_t>(stop_at));
            EXPECT_EQ(recorder.percents.front(), 0);
            EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), changes);
        }
    }
    // A full run reports increasing percentages up to 100.
    Bitmap bmp = bitonal(random_binary(30, 7, 1), true);
    qx::test::ProgressRecorder recorder;
    recorder.install();
    ASSERT_EQ(Qx_BinaryFilterBitmap(bmp.get(), QX_BUILTIN_BINARY_FILTER(4)), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    // Seven rows give 100 x k / 7, cut to whole numbers, for k from 0 to 7: three rows are 300 / 7
    // = 42 and six rows are 600 / 7 = 85. Another height would change this list.
    EXPECT_EQ(recorder.percents, (std::vector<int32_t>{0, 14, 28, 42, 57, 71, 85, 100}));
}

}  // namespace
