/*
 * Checks Qx_SpatialFilterBitmap mainly by comparing its output with reference_correlate, a plain
 * computation on the same samples. The filter overwrites its bitmap, so each test takes the
 * expected samples or a clone before the call. Parameterised suites vary the kernel, depth,
 * picture size and stored order, while single tests pin hand-computed values, refused arguments,
 * allocation failures and progress callbacks. Caller kernels pass through FilterRecord, which owns
 * the words that the filter pointer refers to and so must outlive the call.
 */
#include <cstring>
#include <random>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"
#include "reference_filter.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::reference_correlate;

struct Format {
    int32_t bits;
    int32_t order;
};
constexpr Format kGray8{8, COLOR_ORDER_GRAY};
constexpr Format kGray16{16, COLOR_ORDER_GRAY};
constexpr Format kBgr24{24, COLOR_ORDER_BGR};
constexpr Format kBgr48{48, COLOR_ORDER_BGR};

Bitmap random_bitmap(Format f, int32_t w, int32_t h, uint32_t seed) {
    Bitmap b(w, h, f.bits, f.order);
    b.randomize(seed);
    return b;
}

// A caller-owned SpatialFilter record of any size.
struct FilterRecord {
    // Four header words, then the coefficients from word 4 on. The tests index into this layout
    // directly, so a change to the header length must be carried through to them.
    std::vector<int32_t> words;
    FilterRecord(int32_t dimension, int32_t divisor, int32_t bias, std::vector<int32_t> matrix) {
        words = {QX_SPATIAL_FILTER_STRUCT_SIZE, divisor, bias, dimension};
        words.insert(words.end(), matrix.begin(), matrix.end());
        // A record made with an empty matrix still gets one zero coefficient word, so matrix()
        // then returns one element and not none.
        if (words.size() < 5) words.resize(5, 0);
    }
    // The pointer leads into words and is lost if the vector reallocates, so call this only after
    // the last resize.
    SpatialFilter* get() { return reinterpret_cast<SpatialFilter*>(words.data()); }
    std::vector<int32_t> matrix() const { return {words.begin() + 4, words.end()}; }
};

// Holds the expected coefficients of the 33 built-in kernels as nine values each, separately from
// the library's own copy. The index is not checked and must lie in 0 to 32. The coefficients of
// every kernel here sum to zero, so a flat area gives just the bias.
std::vector<int32_t> builtin_matrix(int32_t index) {
    static const int32_t table[][9] = {
        {0, 1, 0, 0, 0, 0, 0, -1, 0},      {0, 0, 1, 0, 0, 0, -1, 0, 0},     {0, 0, 0, -1, 0, 1, 0, 0, 0},
        {-1, 0, 0, 0, 0, 0, 0, 0, 1},      {0, -1, 0, 0, 0, 0, 0, 1, 0},     {0, 0, -1, 0, 0, 0, 1, 0, 0},
        {0, 0, 0, 1, 0, -1, 0, 0, 0},      {1, 0, 0, 0, 0, 0, 0, 0, -1},     {1, 1, 1, 1, -2, 1, -1, -1, -1},
        {1, 1, 1, -1, -2, 1, -1, -1, 1},   {-1, 1, 1, -1, -2, 1, -1, 1, 1},  {-1, -1, 1, -1, -2, 1, 1, 1, 1},
        {-1, -1, -1, 1, -2, 1, 1, 1, 1},   {1, -1, -1, 1, -2, -1, 1, 1, 1},  {1, 1, -1, 1, -2, -1, 1, 1, -1},
        {1, 1, 1, 1, -2, -1, 1, -1, -1},   {0, -1, 0, -1, 4, -1, 0, -1, 0},  {-1, -1, -1, -1, 8, -1, -1, -1, -1},
        {1, -2, 1, -2, 4, -2, 1, -2, 1},   {-1, 0, -1, 0, 4, 0, -1, 0, -1},  {0, -1, 0, 0, 2, 0, 0, -1, 0},
        {0, 0, 0, -1, 2, -1, 0, 0, 0},     {1, 2, 1, 0, 0, 0, -1, -2, -1},   {1, 0, -1, 2, 0, -2, 1, 0, -1},
        {-1, -1, -1, 0, 0, 0, 1, 1, 1},    {1, 0, -1, 1, 0, -1, 1, 0, -1},   {-1, 0, 0, 0, 1, 0, 0, 0, 0},
        {0, -1, 0, 0, 1, 0, 0, 0, 0},      {0, 0, 0, -1, 1, 0, 0, 0, 0},     {-1, -1, -1, 2, 2, 2, -1, -1, -1},
        {-1, 2, -1, -1, 2, -1, -1, 2, -1}, {-1, -1, 2, -1, 2, -1, 2, -1, -1}, {2, -1, -1, -1, 2, -1, -1, -1, 2},
    };
    return {table[index], table[index] + 9};
}

class SpatialFilterTest : public LeakCheckedTest {};

// ---- results against the reference ------------------------------------------

struct BuiltinCase {
    int32_t index;
    Format format;
};

class BuiltinFilters : public LeakCheckedTest, public ::testing::WithParamInterface<BuiltinCase> {};

TEST_P(BuiltinFilters, MatchReferenceCorrelation) {
    const auto [index, format] = GetParam();
    Bitmap bmp = random_bitmap(format, 13, 7, 100 + index);
    // Kernels 0 to 7 weigh one neighbour by 1 and another by -1, and the bias of 128 keeps
    // negative differences visible. On 8-bit samples, 100 against 140 gives -40 + 128 = 88, where
    // no bias would clamp to 0.
    const auto expected =
        reference_correlate(read_samples(bmp), builtin_matrix(index), 3, 1, index < 8 ? 128 : 0);
    ASSERT_EQ(Qx_SpatialFilterBitmap(bmp.get(), QX_BUILTIN_FILTER(index)), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

std::vector<BuiltinCase> builtin_cases() {
    std::vector<BuiltinCase> cases;
    // Eleven kernels on four depths make 44 cases. They include both ends of the table, 0 and 32,
    // and kernels from both the biased group below 8 and the unbiased rest.
    for (Format f : {kGray8, kGray16, kBgr24, kBgr48})
        for (int32_t index : {0, 3, 8, 13, 16, 18, 22, 23, 26, 31, 32}) cases.push_back({index, f});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(AllDepths, BuiltinFilters, ::testing::ValuesIn(builtin_cases()));

struct KernelCase {
    const char* name;
    int32_t dimension, divisor, bias;
    int32_t width, height;
};

class CallerKernels : public LeakCheckedTest, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(CallerKernels, MatchReferenceCorrelation) {
    const KernelCase c = GetParam();
    // The seed depends only on the case, 90 for dimension 3 with divisor -3, and the matrix is
    // drawn once for all four depths. Standard libraries may map the generator to different
    // coefficients, but the filter and the reference get the same matrix, so the test does not
    // depend on them.
    std::mt19937 gen(c.dimension * 31 + c.divisor);
    std::uniform_int_distribution<int32_t> coefficient(-6, 6);
    std::vector<int32_t> matrix(static_cast<size_t>(c.dimension) * c.dimension);
    for (auto& m : matrix) m = coefficient(gen);
    for (Format f : {kGray8, kBgr24, kGray16, kBgr48}) {
        SCOPED_TRACE(f.bits);
        Bitmap bmp = random_bitmap(f, c.width, c.height, 7);
        FilterRecord record(c.dimension, c.divisor, c.bias, matrix);
        const auto expected = reference_correlate(read_samples(bmp), matrix, c.dimension, c.divisor, c.bias);
        ASSERT_EQ(Qx_SpatialFilterBitmap(bmp.get(), record.get()), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), expected);
    }
}

// The small pictures force taps outside the bitmap: a 7x7 kernel on 4x3 pixels, a 5x5 on a single
// row, a 4x4 on a single pixel. The even sizes 2 and 4 have no middle tap, so they also pin which
// tap is the anchor. The names become test suffixes, which GoogleTest requires to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, CallerKernels,
                         ::testing::Values(KernelCase{"one", 1, 1, 0, 9, 5}, KernelCase{"two", 2, 3, 5, 9, 5},
                                           KernelCase{"three_divided", 3, -3, 40, 8, 6},
                                           KernelCase{"four", 4, 7, 0, 11, 9}, KernelCase{"five", 5, -3, 10, 12, 10},
                                           KernelCase{"seven_wider_than_bitmap", 7, 5, 0, 4, 3},
                                           KernelCase{"one_row", 5, 2, 0, 17, 1},
                                           KernelCase{"one_column", 3, 1, 0, 1, 13},
                                           KernelCase{"one_pixel", 4, 1, 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpatialFilterTest, HandComputedQuotientsAndBias) {
    // A 1x1 kernel [-7] on samples of 1 gives the sum -7: -7 / 2 is -3 (toward zero).
    for (auto [bias, expected] : {std::pair{0, 0}, std::pair{10, 7}}) {
        Bitmap bmp(3, 2, 8, COLOR_ORDER_GRAY);
        // Rows are given at their stored length, padded to a multiple of four bytes: three 8-bit
        // pixels take 4 bytes.
        bmp.set_row(0, std::vector<uint8_t>(4, 1));
        bmp.set_row(1, std::vector<uint8_t>(4, 1));
        FilterRecord record(1, 2, bias, {-7});
        ASSERT_EQ(Qx_SpatialFilterBitmap(bmp.get(), record.get()), FX_SUCCESS);
        // With no bias the quotient -3 clamps to 0, and with a bias of 10 it becomes 7. Rounding
        // down would give -4 and so 6, which the second pair would catch.
        EXPECT_EQ(bmp.row(0)[0], expected);
        EXPECT_EQ(bmp.row(1)[2], expected);
    }
}

TEST_F(SpatialFilterTest, EmbossOfFlatAreaIsMidGray) {
    Bitmap gray8(5, 4, 8, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 4; ++y) gray8.set_row(y, std::vector<uint8_t>(8, 77));
    ASSERT_EQ(Qx_SpatialFilterBitmap(gray8.get(), nullptr), FX_SUCCESS);  // null is built-in 0
    // Kernel 0 weighs two neighbours by 1 and -1, so 77 - 77 leaves only the bias of 128.
    EXPECT_EQ(gray8.row(2)[3], 128);

    Bitmap gray16(5, 4, 16, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 4; ++y) gray16.set_row(y, std::vector<uint8_t>(12, 0x34));
    ASSERT_EQ(Qx_SpatialFilterBitmap(gray16.get(), QX_BUILTIN_FILTER(0)), FX_SUCCESS);
    const auto row = gray16.row(1);
    // Samples are stored low byte first, so bytes 4 and 5 are the third pixel. The bias of 128
    // appears scaled to 16 bits as 128 * 257 = 32896, or 0x8080.
    EXPECT_EQ(row[4] | (row[5] << 8), 32896);
}

TEST_F(SpatialFilterTest, SaturatingKernelsClampWithoutOverflow) {
    // Coefficients whose sum exceeds 32 bits, a divisor of -1 and a huge bias.
    Bitmap bmp = random_bitmap(kBgr24, 6, 5, 3);
    // Even with all nine samples at 1 the sum is 9 * 2^30 = 9663676416, beyond 32 bits. The
    // divisor of -1 then turns any positive sum negative, so those results clamp to 0.
    FilterRecord huge(3, -1, 0, {1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30});
    const auto expected = reference_correlate(read_samples(bmp), huge.matrix(), 3, -1, 0);
    ASSERT_EQ(Qx_SpatialFilterBitmap(bmp.get(), huge.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);

    Bitmap bright = random_bitmap(kGray16, 6, 5, 4);
    // A bias of 2^30 lifts every 16-bit sample far past 65535. The result must clamp to white and
    // not wrap, so the low byte of each row's first sample is checked for 0xFF.
    FilterRecord bias(1, 1, 1 << 30, {1});
    ASSERT_EQ(Qx_SpatialFilterBitmap(bright.get(), bias.get()), FX_SUCCESS);
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(bright.row(y)[0], 0xFF);
}

// Rows longer than one block of sums, coefficients on both sides of the
// narrow-sum limits (a product of 128 x 255 still fits 16 bits, 129 x 255 does
// not), groups of narrow taps cut where their bound would pass 32767, and
// sums in 16, 32 and 64 bits on both sample sizes, against the plain integer
// reference; each case also in a bottom-up and a transposed storage order
// (odd sizes: an even kernel's anchor is not symmetric under a turn).
struct WideCase {
    const char* name;
    int32_t dimension, divisor, bias;
    std::vector<int32_t> coefficients;  // cycled over the matrix
};

class WideKernels : public LeakCheckedTest, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideKernels, MatchReferenceOnLongRowsInEveryStorageOrder) {
    const WideCase& c = GetParam();
    std::vector<int32_t> matrix(static_cast<size_t>(c.dimension) * c.dimension);
    // The list repeats across the cells in index order without restarting at a row. In the 7x7
    // case with ten values, cell 10 takes the first value again, so neighbouring rows differ.
    for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = c.coefficients[i % c.coefficients.size()];
    FilterRecord record(c.dimension, c.divisor, c.bias, matrix);
    for (Format f : {kGray8, kBgr24, kGray16, kBgr48}) {
        SCOPED_TRACE(f.bits);
        // 1100 gray samples or 1101 x 3 colour samples a row: the last block is partial.
        const int32_t width = f.order == COLOR_ORDER_GRAY ? 1100 : 1101;
        Bitmap bmp = random_bitmap(f, width, 9, 21 + f.bits);
        const auto expected = reference_correlate(read_samples(bmp), matrix, c.dimension, c.divisor, c.bias);
        // Order 1 is run too, as the case without a turned kernel. The expected samples were taken
        // before any turn, so each result must be turned back to order 1 before the comparison.
        for (int32_t orientation : {1, 4, 5}) {
            SCOPED_TRACE(orientation);
            Bitmap stored = bmp.clone();
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_SpatialFilterBitmap(stored.get(), record.get()), FX_SUCCESS);
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
            ASSERT_EQ(read_samples(stored), expected);
        }
    }
}

// The coefficients are chosen by their largest product with an 8-bit sample. In
// groups_cut_at_the_bound, 100 * 255 and 90 * 255 add up to 48450, too much for one 16-bit group.
// In sharpen_like_3x3, 80 * 255 plus eight times 255 is 22440, which still fits. In
// sixty_four_bit_sums, 2^28 * 255 alone is 68451041280 and needs more than 32 bits. Changing a
// coefficient can move a case to another sum width.
INSTANTIATE_TEST_SUITE_P(
    Plans, WideKernels,
    ::testing::Values(WideCase{"dense_small_7x7", 7, 49, 7, {1, 2, 3, -1, 0, 2, 1, -1, 1, 3}},
                      WideCase{"three_with_weights_beside_128", 3, 200, 64, {128, -129, 127, 1, -128, 129, 5, 0, 2}},
                      WideCase{"groups_cut_at_the_bound", 5, 1000, 3, {100, -90, 80, 70, -60, 50, 40, -30, 20, 120}},
                      WideCase{"sharpen_like_3x3", 3, 72, 0, {-1, -1, -1, -1, 80, -1, -1, -1, -1}},
                      WideCase{"negative_divisor", 5, -37, 90, {9, -4, 6, 3, -8, 1}},
                      WideCase{"huge_beside_small_coefficients", 3, 1 << 20, 17, {1 << 24, 3, -5, 1 << 23, 7, -1, 2}},
                      WideCase{"sixty_four_bit_sums", 3, 99991, 0, {1 << 28, -(1 << 27), 11, 1 << 26, 1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// 16-bit sums divided by divisors on both sides of the point where the
// single-precision quotient stops being exact (|sum| + |divisor| = 2^24) and
// far beyond it, on every 16-bit sample value, positive and negative sums.
TEST_F(SpatialFilterTest, QuotientsOfEvery16BitSampleAroundTheSinglePrecisionLimit) {
    // 256 by 256 pixels hold each of the 65536 sample values exactly once. The column is the low
    // byte and the row the high byte, so column 2 of row 1 holds 258.
    Bitmap all(256, 256, 16, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 256; ++y) {
        std::vector<uint8_t> row(512);
        for (int32_t x = 0; x < 256; ++x) {
            row[2 * x] = static_cast<uint8_t>(x);
            row[2 * x + 1] = static_cast<uint8_t>(y);
        }
        all.set_row(y, row);
    }
    struct Case {
        int32_t coefficient, divisor, bias;
    };
    // The largest sample, 65535, puts coefficient 256 right at the limit: the sum 16776960 plus
    // divisor 255, 256 or 257 is 16777215, 16777216 or 16777217, so one below 2^24, exactly on it
    // and one above. Coefficient 255 stays below it with the same divisors. Most negative
    // quotients get a bias of 255, since without one they would clamp to 0 and hide errors.
    for (Case c : {Case{255, 255, 0}, Case{255, 256, 0}, Case{255, 257, 0}, Case{256, 255, 0}, Case{256, 256, 0},
                   Case{256, 257, 0}, Case{-255, 256, 255}, Case{-256, 255, 255}, Case{-256, 257, 255},
                   Case{255, 1001, 0}, Case{-255, -1001, 3}, Case{3, 65521, 1},
                   // 4001 s / 4000 with s = 4000 k + 3999 lies 1/4000 below an integer near
                   // 65517, closer than single precision resolves there.
                   Case{4001, 4000, 0}, Case{-4001, 4000, 255}}) {
        SCOPED_TRACE(c.coefficient * 100000 + c.divisor);
        // The filter works in place, so each case starts from a clone and all keeps the full set
        // of samples.
        Bitmap bmp = all.clone();
        FilterRecord record(1, c.divisor, c.bias, {c.coefficient});
        const auto expected = reference_correlate(read_samples(bmp), record.matrix(), 1, c.divisor, c.bias);
        ASSERT_EQ(Qx_SpatialFilterBitmap(bmp.get(), record.get()), FX_SUCCESS);
        ASSERT_EQ(read_samples(bmp), expected);
    }
}

// ---- orientation -----------------------------------------------------------------

TEST_F(SpatialFilterTest, EveryStorageOrderGivesTheSamePicture) {
    FilterRecord five(5, 3, 7, {});
    std::mt19937 gen(5);
    std::uniform_int_distribution<int32_t> coefficient(-4, 4);
    // The record was built without a matrix, so it must grow to 4 + 25 words before the
    // coefficients are written. The call to get() in the loop below comes after this, when the
    // storage no longer moves.
    five.words.resize(4 + 25);
    for (size_t i = 4; i < five.words.size(); ++i) five.words[i] = coefficient(gen);

    for (SpatialFilter* filter : {const_cast<SpatialFilter*>(QX_BUILTIN_FILTER(SPATIAL_SOBEL_VERTICAL)),
                                  const_cast<SpatialFilter*>(QX_BUILTIN_FILTER(SPATIAL_GRADIENT_NE)), five.get()}) {
        // The picture is 9 by 6 and not square, so an order that swaps rows and columns also
        // changes the stored width and height.
        Bitmap top_down = random_bitmap(kBgr24, 9, 6, 11);
        Bitmap expected = top_down.clone();
        ASSERT_EQ(Qx_SpatialFilterBitmap(expected.get(), filter), FX_SUCCESS);
        for (int32_t orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(orientation);
            Bitmap stored = top_down.clone();
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_SpatialFilterBitmap(stored.get(), filter), FX_SUCCESS);
            // The filter must leave the stored order as it found it. Only the low byte is
            // compared, so other bits of the field may differ.
            EXPECT_EQ(stored->Orientation & 0xFF, orientation);
            ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
            EXPECT_EQ(stored.pixels(), expected.pixels());
        }
    }
}

// ---- entry checks ------------------------------------------------------------------

struct EntryCase {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Null leaves
    // the descriptor as it is.
    void (*spoil)(BitmapDescriptor*);
    uintptr_t filter;  // < 65536: index; otherwise replaced by the record below
    int32_t recordSize, dimension, divisor;
    int32_t expected;
};

class EntryChecks : public LeakCheckedTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryChecks, RefuseBeforeTouchingPixels) {
    const EntryCase c = GetParam();
    Bitmap bmp = random_bitmap(kGray8, 6, 4, 1);
    const auto before = bmp.pixels();
    // This copies the descriptor but not the pixels it refers to, so a write made through the
    // spoiled copy would show up in bmp. The original descriptor stays intact for the checks after
    // the call.
    BitmapDescriptor spoiled = *bmp.get();
    if (c.spoil != nullptr) c.spoil(&spoiled);
    // The record is filled for a 3x3 kernel of ones whatever dimension it claims, and is passed
    // only when the case's filter value selects it.
    std::vector<int32_t> words = {c.recordSize, c.divisor, 0, c.dimension};
    words.resize(4 + 9, 1);
    const SpatialFilter* filter =
        c.filter == 1u << 20 ? reinterpret_cast<const SpatialFilter*>(words.data()) : QX_BUILTIN_FILTER(c.filter);
    const int32_t changes = KrnBitmapChangedCount(bmp.get());
    EXPECT_EQ(Qx_SpatialFilterBitmap(&spoiled, filter), c.expected);
    EXPECT_EQ(bmp.pixels(), before);
    // Divisor and dimension faults are found after the kernel is turned, and still notify.
    const bool late = c.dimension < 1 || c.divisor == 0;
    EXPECT_EQ(KrnBitmapChangedCount(bmp.get()) - changes, late ? 1 : 0);
}

// Marks a case that uses the record and must equal the literal tested in the test body. It lies
// above 65535, so it cannot be mistaken for a built-in index.
constexpr uintptr_t kRecord = 1u << 20;
INSTANTIATE_TEST_SUITE_P(
    Order, EntryChecks,
    ::testing::Values(
        EntryCase{"struct_size_167", [](BitmapDescriptor* d) { d->StructSize = 167; }, 0, 20, 3, 1, -789},
        EntryCase{"struct_size_169", [](BitmapDescriptor* d) { d->StructSize = 169; }, 0, 20, 3, 1, -789},
        EntryCase{"gray_32", [](BitmapDescriptor* d) { d->BitsPerPixel = 32; }, 0, 20, 3, 1, -1364},
        EntryCase{"signed", [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; }, 0, 20, 3, 1, -1360},
        EntryCase{"signed_before_index", [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; }, 33, 20, 3, 1, -1360},
        EntryCase{"index_33", nullptr, 33, 20, 3, 1, -13},
        EntryCase{"index_65535", nullptr, 65535, 20, 3, 1, -13},
        EntryCase{"record_size_52", nullptr, kRecord, 52, 3, 1, -789},
        EntryCase{"dimension_0", nullptr, kRecord, 20, 0, 1, -13},
        EntryCase{"dimension_negative", nullptr, kRecord, 20, -5, 1, -13},
        EntryCase{"divisor_0_three", nullptr, kRecord, 20, 3, 0, -13},
        EntryCase{"divisor_0_general", nullptr, kRecord, 20, 1, 0, -13}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpatialFilterTest, NullBitmapAndUnallocatedBitmap) {
    EXPECT_EQ(Qx_SpatialFilterBitmap(nullptr, QX_BUILTIN_FILTER(0)), FX_ERR_NULL_ARGUMENT);
    BitmapDescriptor empty{};
    // The descriptor is initialised but nothing here allocates its pixels. The test requires some
    // negative code, not a particular one.
    KrnInitBitmap(&empty, 168, 4, 4, 8);
    const int32_t r = Qx_SpatialFilterBitmap(&empty, QX_BUILTIN_FILTER(0));
    EXPECT_LT(r, 0);
}

// ---- failures on every path ---------------------------------------------------------

TEST_F(SpatialFilterTest, AllocationFailuresReleaseEverything) {
    FilterRecord five(5, 2, 0, std::vector<int32_t>(25, 1));
    for (int32_t orientation : {1, 4, 6}) {
        // The cast gives both list elements one type, which a loop over a braced list needs.
        for (const SpatialFilter* filter : {QX_BUILTIN_FILTER(17), static_cast<const SpatialFilter*>(five.get())}) {
            SCOPED_TRACE(orientation);
            Bitmap bmp = random_bitmap(kBgr24, 7, 5, 2);
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, orientation, 0), FX_SUCCESS);
            // The same bitmap is used for every attempt, so its pixels are not compared
            // afterwards. A count above zero shows that the filter did allocate and that the sweep
            // had something to make fail, and the stored order must survive the failed runs.
            const int64_t made = qx::test::sweep_allocation_failures(
                [&] { return Qx_SpatialFilterBitmap(bmp.get(), filter); }, FX_ERR_NO_MEMORY);
            EXPECT_GT(made, 0);
            EXPECT_EQ(bmp->Orientation, orientation);
        }
    }
}

TEST_F(SpatialFilterTest, StopFromProgressCallbackIsReturned) {
    FilterRecord five(5, 1, 0, std::vector<int32_t>(25, 0));
    // Coefficient 12 is row 2, column 2 of the 5x5 matrix, its centre. With divisor 1 and no bias
    // this kernel leaves the picture unchanged.
    five.words[4 + 12] = 1;
    for (const SpatialFilter* filter : {QX_BUILTIN_FILTER(16), static_cast<const SpatialFilter*>(five.get())}) {
        Bitmap bmp = random_bitmap(kGray8, 5, 40, 9);
        qx::test::ProgressRecorder recorder;
        recorder.stop_at = 3;
        recorder.stop_value = 0;
        recorder.install();
        EXPECT_EQ(Qx_SpatialFilterBitmap(bmp.get(), filter), 0);
        qx::test::ProgressRecorder::remove();
        // Three reports and no more: once the callback asks to stop, it must not be called again.
        // The filter returns the callback's own value, tried with 0 and then 42.
        EXPECT_EQ(recorder.percents.size(), 3u);
        // The list still holds the three entries of the first run and is emptied before the
        // recorder is used again.
        recorder.percents.clear();
        recorder.stop_value = 42;
        recorder.install();
        EXPECT_EQ(Qx_SpatialFilterBitmap(bmp.get(), filter), 42);
        qx::test::ProgressRecorder::remove();
    }
}

TEST_F(SpatialFilterTest, ProgressReachesHundred) {
    Bitmap bmp = random_bitmap(kBgr24, 8, 20, 9);
    qx::test::ProgressRecorder recorder;
    recorder.install();
    ASSERT_EQ(Qx_SpatialFilterBitmap(bmp.get(), QX_BUILTIN_FILTER(22)), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    // Must come before back(), which is undefined on an empty vector. Equal neighbours pass the
    // sorted check, so a percentage may repeat but not fall.
    ASSERT_FALSE(recorder.percents.empty());
    EXPECT_EQ(recorder.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(recorder.percents.begin(), recorder.percents.end()));
}

}  // namespace
