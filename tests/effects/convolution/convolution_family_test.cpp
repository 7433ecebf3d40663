/*
 * Checks four bitmap filters that work in place (high-pass, mask convolution, user filter, unsharp
 * mask) against slow reference versions written out sample by sample. A typical test builds a
 * random or flat Bitmap from a Format, reads it into Samples, works out the expected Samples, runs
 * the export on the same bitmap and compares the two. Because the exports overwrite their input,
 * the expected result has to be computed before the call. Region tests merge the filtered and
 * original samples with inside_region. Other tests pass spoilt descriptors or bad parameters to
 * pin the order of the entry checks, and make allocations fail or the progress callback stop the
 * run.
 */
#include <algorithm>
#include <cmath>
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
using qx::test::Samples;

struct Format {
    const char* name;
    int32_t bits;
    int32_t order;
};
const Format kGray8{"gray8", 8, COLOR_ORDER_GRAY};
const Format kGray16{"gray16", 16, COLOR_ORDER_GRAY};
const Format kBgr24{"bgr24", 24, COLOR_ORDER_BGR};
const Format kBgr48{"bgr48", 48, COLOR_ORDER_BGR};
// Both sample depths, each with one and with three channels. The vector copies the four constants
// above, so it has to stay below them: namespace-scope objects in one source file are initialised
// in order of definition.
const std::vector<Format> kFormats{kGray8, kGray16, kBgr24, kBgr48};

Bitmap random_bitmap(const Format& f, int32_t w, int32_t h, uint32_t seed) {
    Bitmap b(w, h, f.bits, f.order);
    b.randomize(seed);
    return b;
}

// Puts the values back in the layout read_samples takes them from: row after row, channels
// interleaved, 16-bit samples with the low byte first. The value 40000 (0x9C40) becomes the bytes
// 0x40, 0x9C. Values must already fit the depth, as the casts simply cut off higher bits.
void write_samples(Bitmap& bmp, const Samples& s) {
    for (int32_t y = 0; y < s.height; ++y) {
        // Starting from the existing row keeps its full length and whatever bytes follow the last
        // sample; set_row then gets a complete row back.
        auto row = bmp.row(y);
        for (int32_t i = 0; i < s.width * s.channels; ++i) {
            const int64_t v = s.v[static_cast<size_t>(y) * s.width * s.channels + i];
            if (s.bits == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                row[2 * i] = static_cast<uint8_t>(v & 0xFF);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        bmp.set_row(y, row);
    }
}

// The samples are read once only to get the right width, height, channel count and depth; each
// value is then replaced. The value applies to every channel, so a colour bitmap comes out gray.
Bitmap flat_bitmap(const Format& f, int32_t w, int32_t h, int64_t value) {
    Bitmap b(w, h, f.bits, f.order);
    Samples s = read_samples(b);
    for (auto& v : s.v) v = value;
    write_samples(b, s);
    return b;
}

// Any depth other than 8 counts as 16 bits per sample here. Samples::bits is the depth of one
// sample, so it is 8 for bgr24 as well.
int64_t max_of(const Samples& s) { return s.bits == 8 ? 255 : 65535; }

// Pixels inside the bitmap's region take `changed`, the others `original`.
Samples inside_region(const Bitmap& bmp, const Samples& original, const Samples& changed) {
    // Copying the original first means that pixels outside the region need no work. Note the
    // argument order below: DisIsPixelInRegion is given the row before the column, while
    // Samples::at takes x first.
    Samples out = original;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            if (DisIsPixelInRegion(bmp.get(), y, x))
                for (int32_t c = 0; c < out.channels; ++c) out.at(x, y, c) = changed.at(x, y, c);
    return out;
}

// A descriptor spoilt in one way, with the code each export gives for it.
struct Spoilt {
    const char* name;
    // A plain function pointer, so the lambdas assigned to it must not capture anything.
    void (*spoil)(BitmapDescriptor*);
};
const Spoilt kStructSize{"struct_size", [](BitmapDescriptor* d) { d->StructSize = 167; }};
// Both fields are set, so the descriptor ends up as 32-bit gray whichever format the bitmap had
// before.
const Spoilt kGray32{"gray32", [](BitmapDescriptor* d) { d->ColorOrder = COLOR_ORDER_GRAY; d->BitsPerPixel = 32; }};
const Spoilt kSigned{"signed", [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; }};
const Spoilt kUnallocated{"unallocated", [](BitmapDescriptor* d) { d->Flags &= ~BITMAP_ALLOCATED; }};

// Runs an export on a damaged copy of the descriptor. The bitmap's own descriptor stays intact, so
// one Bitmap can serve a whole series of spoilt calls and still be read and released normally
// afterwards.
template <class Call>
int32_t on_spoilt(Bitmap& bmp, const Spoilt& s, Call call) {
    BitmapDescriptor copy = *bmp.get();
    s.spoil(&copy);
    return call(&copy);
}

// ==================================================================================
// High-pass
// ==================================================================================

Samples reference_high_pass(const Samples& in, int32_t r, int64_t opacity) {
    // The result goes to a copy while sums and originals are read from the input. Writing into the
    // input would feed already filtered samples into the windows of later pixels.
    Samples out = in;
    // The side of the square window, 3 for radius 1. The radius is widened first so that d * d and
    // the sums below are computed in 64 bits.
    const int64_t d = 2 * int64_t{r} + 1, maxv = max_of(in);
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                // Coordinates outside the picture are clamped, so border samples are repeated and
                // the window holds d * d addends even at a corner. That is why the divisor below
                // is the same for every pixel.
                for (int32_t i = -r; i <= r; ++i)
                    for (int32_t j = -r; j <= r; ++j)
                        sum += in.at(std::clamp(x + j, 0, in.width - 1), std::clamp(y + i, 0, in.height - 1), c);
                // The mean is rounded down, as samples are not negative and integer division drops
                // the fraction.
                const int64_t b = std::min(sum / (d * d), maxv);
                const int64_t o = in.at(x, y, c);
                // The difference o - b lies between -maxv and maxv, so the sum is never negative
                // and the halving rounds down. With o = 200, b = 100 and maxv = 255 this gives 355
                // / 2 = 177.
                const int64_t h = (o - b + maxv) / 2;
                // Blends in hundredths, with a single division at the end. Continuing the example
                // at opacity 37: (177 * 37 + 200 * 63) / 100 = 19149 / 100 = 191. Opacity 0 gives
                // o * 100 / 100, which is exactly o.
                out.at(x, y, c) = (h * opacity + o * (100 - opacity)) / 100;
            }
    return out;
}

class HighPass : public LeakCheckedTest {};

// Radius 7 makes a window of 15 rows on a picture of 13, so at every pixel the window passes the
// top or the bottom edge, and at the middle row both at once.
TEST_F(HighPass, MatchesTheBoxMeanFormula) {
    for (const Format& f : kFormats)
        for (int32_t r : {1, 2, 7})
            for (uint32_t opacity : {0u, 37u, 100u}) {
                SCOPED_TRACE(testing::Message() << f.name << " r=" << r << " opacity=" << opacity);
                Bitmap bmp = random_bitmap(f, 19, 13, r * 7 + opacity);
                const Samples expected = reference_high_pass(read_samples(bmp), r, opacity);
                ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), r, opacity), FX_SUCCESS);
                EXPECT_EQ(read_samples(bmp), expected);
            }
}

// On a flat picture the mean equals the sample, so h is maxv / 2 rounded down: 255 / 2 = 127 and
// 65535 / 2 = 32767. The levels 77 and 40000 must not show in the result.
TEST_F(HighPass, FlatPicturesBecomeMidGrayAndOpacityZeroChangesNothing) {
    Bitmap g8 = flat_bitmap(kGray8, 6, 5, 77), g16 = flat_bitmap(kBgr48, 6, 5, 40000);
    ASSERT_EQ(Qx_HighPassFilterBitmap(g8.get(), 3, 100), FX_SUCCESS);
    ASSERT_EQ(Qx_HighPassFilterBitmap(g16.get(), 3, 100), FX_SUCCESS);
    EXPECT_EQ(read_samples(g8), read_samples(flat_bitmap(kGray8, 6, 5, 127)));
    EXPECT_EQ(read_samples(g16), read_samples(flat_bitmap(kBgr48, 6, 5, 32767)));
    Bitmap bmp = random_bitmap(kBgr24, 9, 8, 3);
    const auto before = bmp.pixels();
    ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 2, 0), FX_SUCCESS);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(HighPass, LargeRadiusOn16BitSamplesDoesNotWrapTheSums) {
    // D^2 x 65535 passes 2^32 from radius 128 on; a 32-bit sum would wrap.
    Bitmap bmp = random_bitmap(kGray16, 7, 6, 9);
    // The window has 401 * 401 = 160801 samples on a picture of 7 x 6, so nearly all of them are
    // repeated border samples. The sum passes 2^32 once their mean is above roughly 26710.
    const Samples expected = reference_high_pass(read_samples(bmp), 200, 100);
    ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 200, 100), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(HighPass, OnlyRegionPixelsChangeButTheBlurReadsAroundThem) {
    Bitmap bmp = random_bitmap(kBgr24, 16, 12, 4);
    const RECT rect{3, 2, 13, 10};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    const Samples original = read_samples(bmp);
    // The reference filters the whole original picture first and the region is applied afterwards.
    // Blurring with only the region's pixels would give other values along the edge of the
    // ellipse.
    const Samples expected = inside_region(bmp, original, reference_high_pass(original, 2, 60));
    ASSERT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 2, 60), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(HighPass, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 1);
    const auto before = bmp.pixels();
    // Radius 0 and opacity 101 are both invalid, so a descriptor error comes back only if the
    // descriptor is tested before the parameters.
    auto call = [](BitmapDescriptor* d) { return Qx_HighPassFilterBitmap(d, 0, 101); };
    EXPECT_EQ(call(nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call), FX_ERR_GRAY32_NOT_SUPPORTED);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call), FX_ERR_SIGNED_NOT_SUPPORTED);
    // Opacity 0 would leave the picture as it is, yet a bad radius is still refused with it.
    // 0xFFFFFFFF would turn into -1 if the opacity were compared as a signed number and would then
    // pass a test for more than 100.
    for (auto [radius, opacity] : {std::pair{0, 50u}, {-1, 50u}, {INT32_MIN, 0u}, {1, 101u}, {1, 0xFFFFFFFFu},
                                   {(1 << 20) + 1, 10u}})
        EXPECT_EQ(Qx_HighPassFilterBitmap(bmp.get(), radius, opacity), FX_ERR_INVALID_PARAMETER) << radius;
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(HighPass, FailuresAndStopsReleaseEverything) {
    Bitmap bmp = random_bitmap(kBgr48, 8, 7, 2);
    qx::test::sweep_allocation_failures([&] { return Qx_HighPassFilterBitmap(bmp.get(), 2, 50); }, FX_ERR_NO_MEMORY);
    qx::test::ProgressRecorder progress;
    // The callback's stop value is expected to come back as the result of the export, so the value
    // set here and the one in the check below must agree.
    progress.stop_at = 2;
    progress.stop_value = 0;
    progress.install();
    EXPECT_EQ(Qx_HighPassFilterBitmap(bmp.get(), 2, 50), 0);
}

// ==================================================================================
// Mask convolution
// ==================================================================================

// The taps as the mask text builds them, with the product tables of 128ths.
struct RefTap {
    // Offset of the pixel to read, relative to the pixel being computed.
    int32_t dx, dy;
    // The weight times 128, cut towards zero. It needs 64 bits: at depth 0xFFFFFFFF a weight of 4u
    // is about 1.7e8, and 128 times that is about 2.2e10.
    int64_t w;
};

// Builds the list of taps for one mask: type 0 is a line from one side to the centre, type 1 a
// line through the centre, and any other type a square border. Types 2 and 3 get the same taps;
// the callers tell them apart by the bias. Several taps may share an offset and must stay separate
// entries, because each product is truncated on its own and merging them would change the
// rounding.
std::vector<RefTap> reference_taps(int32_t angle, uint32_t depth, int32_t s, int32_t type) {
    std::vector<RefTap> taps;
    // Depth is a percentage, so 250 gives u = 2.5. z is the centre of the mask in cell
    // coordinates: 1 for size 3, but 1.5 for size 4, where it falls between cells.
    const double u = depth / 100.0, z = (s - 1) * 0.5;
    // The cell that is laid over the current pixel. For even sizes it is the one just before the
    // true centre, so size 4 has m = 1.
    const int32_t m = static_cast<int32_t>(z);
    // The angle comes in hundredths of a degree and is negated; type 1 is turned by a further
    // quarter. The factor agrees with pi / 180 only up to the twelfth decimal. Since coordinates
    // and weights are truncated afterwards, other digits can change a weight by one 128th.
    const double theta = type == 1 ? (-static_cast<double>(angle) - 9000) / 100 * 0.017453292519444445
                                   : -static_cast<double>(angle) / 100 * 0.017453292519444445;
    auto tap = [&](int32_t dx, int32_t dy, double weight) {
        // Truncation makes weights smaller than 1/128 vanish, and these are left out of the list.
        // At depth 0 that applies to all of them, so the list is empty and the picture turns into
        // the bias.
        const auto w = static_cast<int64_t>(weight * 128);
        if (w != 0) taps.push_back({dx, dy, w});
    };
    // Rotates the mask cell (j, i) about the centre and shares its weight g among the four pixels
    // around the place where it lands. Before truncation the four shares add up to g.
    auto point = [&](int32_t j, int32_t i, double g) {
        const double dx = j - z, dy = i - z;
        const double ex = z + (dx * std::cos(theta) - dy * std::sin(theta));
        const double ey = z + (dx * std::sin(theta) + dy * std::cos(theta));
        // The casts cut towards zero instead of rounding down, which matters left of and above the
        // mask. The corner (0, 0) of size 3 at angle 4500 has ex = -0.414, so xi = 0 and fx =
        // -0.414. The two horizontal factors are then 1.414 and -0.414, which still sum to 1.
        const auto xi = static_cast<int32_t>(ex), yi = static_cast<int32_t>(ey);
        const double fx = ex - xi, fy = ey - yi;
        tap(xi - m, yi - m, ((1 - fy) * (1 - fx)) * g);
        tap(xi + 1 - m, yi - m, ((1 - fy) * fx) * g);
        tap(xi - m, yi + 1 - m, (fy * (1 - fx)) * g);
        tap(xi + 1 - m, yi + 1 - m, (fy * fx) * g);
    };
    // An odd size has a cell exactly at the centre. With an even size the centre lies between four
    // pixels, and each gets a quarter.
    auto centre = [&](double g) {
        if (z == static_cast<double>(m)) {
            tap(0, 0, g);
        } else {
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) tap(dx, dy, g * 0.25);
        }
    };
    // Type 0 sets m cells of -u in row m, from the left edge up to the centre, against u * m at
    // the centre. Size 7 has three cells of -u and a centre of 3u, so the weights cancel before
    // truncation.
    if (type == 0) {
        for (int32_t j = 0; j < m; ++j) point(j, m, -u);
        centre(u * m);
    } else if (type == 1) {
        // Type 1 sets the two ends of the middle column to -2u each and balances them with 4u on
        // the pixel itself, for even sizes too. Because of the extra quarter turn, at angle 0 and
        // size 3 the ends land at about the left and right neighbours.
        point(m, 0, -2 * u);
        point(m, s - 1, -2 * u);
        tap(0, 0, 4 * u);
    } else {
        // The border carries +u on the left and top and -u on the right and bottom, with 4u and
        // -4u in the middle of the two sides. Size 3 at depth 100 reads 1 1 -1 / 4 0 -4 / 1 -1 -1,
        // and the sum is zero for other sizes as well.
        for (int32_t j = 0; j < s; ++j) point(j, 0, j == s - 1 ? -u : u);
        for (int32_t j = 0; j < s; ++j) point(j, s - 1, j == 0 ? u : -u);
        // Starts at 1 and ends before s - 1, since the corners were already placed with the top
        // and bottom rows. For sizes from 3 up, m lies within this span, so the heavy cells are
        // always set.
        for (int32_t i = 1; i < s - 1; ++i) {
            point(0, i, i == m ? 4 * u : u);
            point(s - 1, i, i == m ? -4 * u : -u);
        }
    }
    return taps;
}

// The convolution over the whole bitmap: rows held are the last s read, and
// a tap row outside them takes the nearest one held.
Samples reference_mask(const Samples& in, const std::vector<RefTap>& taps, int32_t s, int64_t bias) {
    Samples out = in;
    // Number of rows below the current one that have been read when it is computed.
    const int32_t after = s / 2;
    const int32_t levels = in.bits == 8 ? 256 : 65536;
    // One product table per tap, indexed by sample level. Dividing each product on its own is part
    // of the result: w = -51 on level 10 gives -510 / 128 = -3, and two such taps give -6, whereas
    // dividing their sum, -1020 / 128, gives -7.
    std::vector<std::vector<int64_t>> tables;
    for (const RefTap& t : taps) {
        std::vector<int64_t> table(levels);
        for (int32_t v = 0; v < levels; ++v) table[v] = v * t.w / 128;
        tables.push_back(std::move(table));
    }
    for (int32_t y = 0; y < in.height; ++y) {
        // The window of held rows stops at the last row and then no longer moves. With s = 7 and
        // 11 rows, row 5 holds rows 2 to 8, and rows 7 to 10 all hold rows 4 to 10.
        const int32_t hi = std::min(y + after, in.height - 1);
        const int32_t lo = std::max(0, hi - s + 1);
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t total = bias;
                for (size_t k = 0; k < taps.size(); ++k) {
                    // A rotated corner can reach further than the held rows. With s = 7 at 45
                    // degrees a tap has dy = -4, so on row 5 it asks for row 1 and gets row 2,
                    // although row 1 exists in the picture. Columns are limited by the picture
                    // alone.
                    const int32_t row = std::clamp(y + taps[k].dy, lo, hi);
                    const int32_t col = std::clamp(x + taps[k].dx, 0, in.width - 1);
                    total += tables[k][in.at(col, row, c)];
                }
                // Clamping comes after the last tap. Clamping the running total would lose amounts
                // that later taps of the opposite sign take back.
                out.at(x, y, c) = std::clamp<int64_t>(total, 0, max_of(in));
            }
    }
    return out;
}

class MaskConvolution : public LeakCheckedTest {};

TEST_F(MaskConvolution, AnImpulseShowsTheMirroredTapsOfTheBorderMask) {
    // Size 3, angle 0, depth 100: the border mask without rotation, every
    // tap on a whole pixel with w = 128 g. An impulse of 10 at (3, 3) lands
    // on (3 - dx, 3 - dy) as 10 g on the bias.
    for (uint32_t type : {2u, 3u}) {
        SCOPED_TRACE(type);
        const int64_t bias = type == 2 ? 128 : 0;
        Bitmap bmp = flat_bitmap(kGray8, 7, 7, 0);
        Samples s = read_samples(bmp);
        s.at(3, 3, 0) = 10;
        write_samples(bmp, s);
        ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 0, 100, 3, type), FX_SUCCESS);
        Samples expected = s;
        for (auto& v : expected.v) v = bias;
        // (j, i, g) of the mask; tap offset (j - 1, i - 1).
        const int points[][3] = {{0, 0, 1},  {1, 0, 1},  {2, 0, -1}, {0, 2, 1},
                                 {1, 2, -1}, {2, 2, -1}, {0, 1, 4},  {2, 1, -4}};
        // The response is mirrored because a pixel to the right of the impulse sees it through a
        // tap pointing left. Cell (0, 1) with weight 4 has the offset (-1, 0), so it shows at (4,
        // 3): 128 + 40 = 168 for type 2 and 40 for type 3. Negative responses end at 0 for type 3,
        // hence the max.
        for (const auto& p : points) {
            int64_t& v = expected.at(3 - (p[0] - 1), 3 - (p[1] - 1), 0);
            v = std::max<int64_t>(bias + 10 * p[2], 0);
        }
        EXPECT_EQ(read_samples(bmp), expected);
    }
}

TEST_F(MaskConvolution, MatchesAnIndependentTapBuilder) {
    // Odd and even sizes take different paths through the centre, and the angles cover no turn, a
    // negative one and turns that put taps between pixels.
    for (uint32_t type : {0u, 1u, 2u, 3u})
        for (uint32_t size : {3u, 4u, 7u})
            for (int32_t angle : {0, 4500, -3000, 9000}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " size " << size << " angle " << angle);
                for (const Format& f : {kGray8, kBgr48}) {
                    // The sum is unsigned, so a negative angle wraps round to some large seed,
                    // which is well defined and still the same on each run.
                    Bitmap bmp = random_bitmap(f, 15, 11, type * 100 + size + angle);
                    const auto taps = reference_taps(angle, 250, size, type);
                    // Types 0 and 2 are centred on half the range so that negative responses stay
                    // visible; types 1 and 3 start from 0 and lose them in the clamp.
                    const int64_t bias = (type == 0 || type == 2) ? (f.bits == 8 ? 128 : 32768) : 0;
                    const Samples expected = reference_mask(read_samples(bmp), taps, size, bias);
                    ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), angle, 250, size, type), FX_SUCCESS);
                    EXPECT_EQ(read_samples(bmp), expected) << f.name;
                }
            }
}

TEST_F(MaskConvolution, DepthZeroFlattensToTheBias) {
    for (uint32_t type : {0u, 1u, 2u, 3u}) {
        Bitmap bmp = random_bitmap(kBgr24, 8, 6, type);
        // With no weight left, neither the angle nor the size may influence the result, so
        // arbitrary values are used for both.
        ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 1234, 0, 5, type), FX_SUCCESS);
        const int64_t bias = (type == 0 || type == 2) ? 128 : 0;
        EXPECT_EQ(read_samples(bmp), read_samples(flat_bitmap(kBgr24, 8, 6, bias))) << type;
    }
}

TEST_F(MaskConvolution, AFlatPictureStaysNearTheBias) {
    // The taps only sum to about zero: each truncation moves the total by
    // less than one, so a flat picture ends within (taps) of the bias.
    for (uint32_t type : {0u, 2u}) {
        // The tap list is needed here just for its length, which serves as the tolerance.
        const auto taps = reference_taps(3000, 333, 6, type);
        Bitmap bmp = flat_bitmap(kGray8, 10, 10, 200);
        ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 3000, 333, 6, type), FX_SUCCESS);
        for (int64_t v : read_samples(bmp).v) EXPECT_LE(std::abs(v - 128), static_cast<int64_t>(taps.size()));
    }
}

TEST_F(MaskConvolution, HugeDepthSaturatesWithoutOverflow) {
    Bitmap bmp = random_bitmap(kGray16, 9, 9, 5);
    const auto taps = reference_taps(4500, 0xFFFFFFFFu, 7, 3);
    // A weight of about 2.2e10 on the level 65535 gives a product near 1.4e15, so intermediate
    // totals go far beyond 32 bits before the final clamp brings them back to 0 or 65535.
    const Samples expected = reference_mask(read_samples(bmp), taps, 7, 0);
    ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 4500, 0xFFFFFFFFu, 7, 3), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(MaskConvolution, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 1);
    const auto before = bmp.pixels();
    EXPECT_EQ(Qx_MaskConvolutionBitmap(nullptr, 0, 100, 2, 4), FX_ERR_NULL_ARGUMENT);
    // Returns the actual call with size and type copied into it. They must be captured by value,
    // since the outer parameters are gone by the time on_spoilt runs the inner lambda.
    auto call = [](uint32_t size, uint32_t type) {
        return [=](BitmapDescriptor* d) { return Qx_MaskConvolutionBitmap(d, 0, 100, size, type); };
    };
    // Size 2 and type 4 are both invalid, so these two lines show that struct size and gray depth
    // are tested before either.
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call(2, 4)), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call(2, 4)), FX_ERR_GRAY32_NOT_SUPPORTED);
    // The type is tested before the signed flag, the size after it.
    EXPECT_EQ(on_spoilt(bmp, kSigned, call(3, 4)), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call(2, 0)), FX_ERR_SIGNED_NOT_SUPPORTED);
    for (uint32_t size : {0u, 1u, 2u, QX_MASK_CONVOLUTION_MAX_SIZE + 1, 1u << 20, 0xFFFFFFFFu})
        EXPECT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 0, 100, size, 0), FX_ERR_INVALID_PARAMETER) << size;
    for (uint32_t type : {4u, 0xFFFFFFFFu})
        EXPECT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 0, 100, 3, type), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(MaskConvolution, RegionLimitsTheWrites) {
    Bitmap bmp = random_bitmap(kGray8, 12, 10, 6);
    const RECT rect{2, 2, 9, 8};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    const Samples before = read_samples(bmp);
    // Depth 0 makes the result inside the ellipse the plain bias of 128, so no reference
    // convolution is needed and a write outside the region stands out.
    ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 0, 0, 3, 0), FX_SUCCESS);
    Samples flat = before;
    for (auto& v : flat.v) v = 128;
    EXPECT_EQ(read_samples(bmp), inside_region(bmp, before, flat));
}

TEST_F(MaskConvolution, FailuresReleaseEverything) {
    Bitmap bmp = random_bitmap(kBgr24, 8, 7, 2);
    qx::test::sweep_allocation_failures([&] { return Qx_MaskConvolutionBitmap(bmp.get(), 1000, 300, 5, 2); },
                                        FX_ERR_NO_MEMORY);
}

// ==================================================================================
// User filter
// ==================================================================================

struct FilterRecord {
    // The filter as consecutive 32-bit words: 0 struct size, 1 width, 2 height, 3 and 4 the
    // anchor, 5 divisor, 6 bias, 7 type, and from 8 on the coefficients row by row. The reference
    // functions and the entry test address the fields by these indices, so the order has to match
    // the constructor's.
    std::vector<int32_t> words;
    FilterRecord(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t divisor, int32_t bias, int32_t type,
                 std::vector<int32_t> matrix) {
        words = {QX_USER_FILTER_STRUCT_SIZE, w, h, cx, cy, divisor, bias, type};
        words.insert(words.end(), matrix.begin(), matrix.end());
        // Even an empty matrix leaves nine words, so one coefficient can always be read behind the
        // header.
        if (words.size() < 9) words.resize(9, 0);
    }
    // Views the words as the variable-length record the export expects. The pointer is valid as
    // long as the vector is neither resized nor destroyed. Copying a FilterRecord copies the
    // words, so the copy can be changed on its own.
    UserFilter* get() { return reinterpret_cast<UserFilter*>(words.data()); }
};

// Type 0 over the picture: brute force.
Samples reference_user_sum(const Samples& in, const FilterRecord& f) {
    const int32_t w = f.words[1], h = f.words[2], cx = f.words[3], cy = f.words[4], div = f.words[5],
                  bias = f.words[6];
    Samples out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // The coefficient in row i and column j belongs to the pixel at (x - cx + j, y -
                // cy + i). The matrix is laid over the picture as it stands, not mirrored, with
                // its cell (cx, cy) on the current pixel.
                int64_t sum = 0;
                for (int32_t i = 0; i < h; ++i)
                    for (int32_t j = 0; j < w; ++j)
                        sum += int64_t{f.words[8 + i * w + j]} *
                               in.at(std::clamp(x - cx + j, 0, in.width - 1), std::clamp(y - cy + i, 0, in.height - 1),
                                     c);
                // The two depths round differently. For a sum of -5, divisor 3 and bias 4, the
                // 8-bit path truncates the quotient to -1 and gives 3, while the 16-bit path adds
                // the bias to -1.67 first and truncates 2.33 to 2. In the second path the clamp
                // comes before the cast, so the conversion stays in range.
                if (in.bits == 8)
                    out.at(x, y, c) = std::clamp<int64_t>(bias + sum / div, 0, 255);
                else
                    out.at(x, y, c) = static_cast<int64_t>(std::clamp(bias + static_cast<double>(sum) / div, 0.0, 65535.0));
            }
    return out;
}

class UserFilterTest : public LeakCheckedTest {};

TEST_F(UserFilterTest, WeightedSumMatchesBruteForceForAnyAnchor) {
    // The engine is created once outside the loops, so each combination draws different
    // coefficients; adding or reordering cases changes the matrices of those after them.
    std::mt19937 gen(3);
    std::uniform_int_distribution<int32_t> coef(-9, 9);
    for (const Format& f : kFormats)
        for (auto [w, h] : {std::pair{3, 3}, {4, 2}, {1, 5}, {6, 1}})
            for (auto [cx, cy] : {std::pair{0, 0}, {w - 1, h - 1}, {w / 2, h / 2}}) {
                SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h << " anchor " << cx << "," << cy);
                std::vector<int32_t> m(static_cast<size_t>(w) * h);
                for (auto& v : m) v = coef(gen);
                // The negative divisor flips the sign of the sums, and the bias of 17 keeps small
                // negative quotients from vanishing in the clamp.
                FilterRecord rec(w, h, cx, cy, -3, 17, USER_FILTER_SUM, m);
                Bitmap bmp = random_bitmap(f, 11, 9, w * 10 + h + cx);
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
    // In the 64-bit case a single product already passes 2^31 on 8-bit samples: 2^24 * 255 =
    // 4278190080. In the case with divisor 2^20, a sample s of 1 or more must come out as s - 1,
    // because s * (2^20 - 1) / 2^20 lies just under s and is cut down.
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
            // The list repeats without regard to rows. In the 7 x 7 case its ten values do not
            // line up with the row length, so the rows of the matrix differ from one another.
            for (size_t i = 0; i < m.size(); ++i) m[i] = c.coefficients[i % c.coefficients.size()];
            FilterRecord rec(c.w, c.h, c.cx, c.cy, c.divisor, c.bias, USER_FILTER_SUM, m);
            Bitmap bmp = random_bitmap(f, 1100, 7, c.w * 7 + c.h);
            const Samples expected = reference_user_sum(read_samples(bmp), rec);
            // With no destination given, the bitmap itself is re-stored bottom-up. The second call
            // below turns it back, so that the rows line up with the samples read before the
            // change.
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, ORIENTATION_BOTTOM_LEFT, 0), FX_SUCCESS);
            ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
            ASSERT_EQ(KrnChangeOrientation(nullptr, bmp.get(), 168, ORIENTATION_TOP_LEFT, 0), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

TEST_F(UserFilterTest, HandComputedCases) {
    // S = -7, Divisor 2, Bias 10: 8-bit 10 + trunc(-3.5) = 7; 16-bit trunc(6.5) = 6.
    {
        Bitmap g8 = flat_bitmap(kGray8, 3, 3, 7), g16 = flat_bitmap(kGray16, 3, 3, 7);
        FilterRecord rec(1, 1, 0, 0, 2, 10, USER_FILTER_SUM, {-1});
        ASSERT_EQ(Qx_UserFilterBitmap(g8.get(), rec.get()), FX_SUCCESS);
        ASSERT_EQ(Qx_UserFilterBitmap(g16.get(), rec.get()), FX_SUCCESS);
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
        EXPECT_EQ(read_samples(bmp).v, (std::vector<int64_t>{60, 90, 110, 120}));
    }
    // The maximum of all-negative coefficients never rises above its start 0.
    {
        Bitmap bmp = random_bitmap(kBgr24, 5, 4, 2);
        FilterRecord rec(2, 2, 0, 0, 1, 33, USER_FILTER_MAXIMUM, {-1, -2, -3, -4});
        ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), read_samples(flat_bitmap(kBgr24, 5, 4, 33)));
    }
}

TEST_F(UserFilterTest, TheMaximumStopsAtTheFirstProductAboveTheLimit) {
    // [200, 300] over (255, 255): 51000 exceeds 25500 and ends the scan, so
    // M = 51000 (not 76500); Divisor 1000 shows it: 51, not 76.
    Bitmap bmp = flat_bitmap(kGray8, 2, 1, 255);
    // The single row is flat, and the second pixel's right neighbour repeats the edge, so both
    // pixels run the same scan and must give the same value.
    FilterRecord rec(2, 1, 0, 0, 1000, 0, USER_FILTER_MAXIMUM, {200, 300});
    ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp).v, (std::vector<int64_t>{51, 51}));
    // The minimum stops at the first product of 0 or less: [2, 0, -5] on 100 gives 0.
    Bitmap m = flat_bitmap(kGray8, 3, 1, 100);
    // The bias of 10 makes the stop visible. A scan that went on to -5 * 100 = -500 would end at 0
    // after the clamp, while stopping at 0 gives 10.
    FilterRecord minimum(3, 1, 0, 0, 1, 10, USER_FILTER_MINIMUM, {2, 0, -5});
    ASSERT_EQ(Qx_UserFilterBitmap(m.get(), minimum.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(m).v, (std::vector<int64_t>{10, 10, 10}));
    // Without an early stop the minimum of [3, 2] on 100 is 200 / 4 = 50.
    Bitmap p = flat_bitmap(kGray16, 2, 1, 100);
    FilterRecord plain(2, 1, 1, 0, 4, 0, USER_FILTER_MINIMUM, {3, 2});
    ASSERT_EQ(Qx_UserFilterBitmap(p.get(), plain.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(p).v, (std::vector<int64_t>{50, 50}));
}

// Types 1 and 2 by brute force, mimicking the scan with its early stops.
Samples reference_user_rank(const Samples& in, const FilterRecord& f) {
    const int32_t w = f.words[1], h = f.words[2], cx = f.words[3], cy = f.words[4], div = f.words[5],
                  bias = f.words[6], type = f.words[7];
    // A hundred times the largest sample: 255 * 100 and 65535 * 100.
    const int64_t stop = in.bits == 8 ? 25500 : 6553500;
    Samples out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // The minimum starts at the limit, so products above it never show: a coefficient
                // of 250 on a sample of 255 makes 63750, and the minimum stays at 25500.
                int64_t best = type == 1 ? 0 : stop;
                // The flag is in both loop conditions, so a stop leaves the whole scan and not
                // merely the current row. Since the scan can end early, its order, row by row from
                // the top left, is part of the result.
                for (int32_t i = 0, done = 0; i < h && !done; ++i)
                    for (int32_t j = 0; j < w && !done; ++j) {
                        const int64_t p = int64_t{f.words[8 + i * w + j]} *
                                          in.at(std::clamp(x - cx + j, 0, in.width - 1),
                                                std::clamp(y - cy + i, 0, in.height - 1), c);
                        // The product is taken over before the stop is tested, so the one that
                        // ends the scan still counts.
                        best = type == 1 ? std::max(best, p) : std::min(best, p);
                        done = type == 1 ? best > stop : best <= 0;
                    }
                // Here both depths truncate the quotient before the bias is added, unlike the
                // weighted sum, where 16-bit samples take the bias first.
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
                // The ranges steer the scan. With 1 to 100 no product exceeds the limit, so the
                // maximum never stops early. With -3 to 0 the maximum stays at its start of 0 and
                // the minimum ends at the first product. The range -50 to 300 mixes both kinds of
                // stop.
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
    // On 8-bit pictures the 101 case stops the maximum at the first sample of 253 or more, as 101
    // * 253 = 25553 passes 25500 and 101 * 252 = 25452 does not. The case with coefficient 0 must
    // give its bias, 12, for both types.
    const Case cases[] = {{5, 5, 2, 2, 1, 1, 0},   {1, 1, 0, 0, 1, 1, 0},   {7, 1, 0, 0, 3, 2, -4},
                          {1, 6, 0, 5, 1, 1, 9},   {9, 4, 8, 1, 100, 7, 1}, {17, 3, 5, 2, 101, 9, 0},
                          {4, 4, 3, 0, 0, 1, 12},  {3, 2, 1, 1, 250, -3, 600}, {12, 5, 11, 4, 2, 1, 0}};
    struct Picture {
        int32_t w, h;
        RECT region;  // empty: none
    };
    // Several pictures are smaller than the rectangles, so a window can hang over opposite edges
    // at once; on the 1 x 1 picture it sees one sample throughout. The last region is a single row
    // high.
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
                    // The initialiser {} sets the rectangle to zeros, so right equals left and no
                    // region is set.
                    const bool region = pic.region.right > pic.region.left;
                    if (region) {
                        ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &pic.region, DIS_REGION_SET), FX_SUCCESS);
                    }
                    // The reference runs over the full original picture, and the region then
                    // selects which of its pixels count.
                    const Samples original = read_samples(bmp);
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
    // The coefficients differ from top to bottom, so a filter that walked the stored rows instead
    // of the picture would give another result.
    FilterRecord rec(1, 3, 0, 0, 1, 0, USER_FILTER_SUM, {1, 2, -1});
    const Samples expected = reference_user_sum(read_samples(top), rec);
    Bitmap bottom;
    ASSERT_EQ(KrnChangeOrientation(bottom.get(), top.get(), 168, ORIENTATION_BOTTOM_LEFT, 7), FX_SUCCESS);
    ASSERT_EQ(Qx_UserFilterBitmap(bottom.get(), rec.get()), FX_SUCCESS);
    // The filter has to hand the bitmap back in the order it came in, whatever it uses while
    // working.
    EXPECT_EQ(bottom->Orientation, ORIENTATION_BOTTOM_LEFT);
    Bitmap back;
    // Turned back into a separate bitmap so that the rows can be compared with the reference taken
    // from the original.
    ASSERT_EQ(KrnChangeOrientation(back.get(), bottom.get(), 168, 1, 7), FX_SUCCESS);
    EXPECT_EQ(read_samples(back), expected);
}

TEST_F(UserFilterTest, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 1);
    const auto before = bmp.pixels();
    FilterRecord good(3, 3, 1, 1, 1, 0, 0, std::vector<int32_t>(9, 1));
    // The filter pointer is null throughout, so a bitmap error can come back only if the bitmap is
    // tested first. A missing bitmap has its own code in this export, whereas the high-pass filter
    // and the mask convolution report a null argument for it.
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
    // Each case changes one word of a valid 3 x 3 filter. The anchor counts from 0, so 2 is the
    // last valid position and 3 is already outside.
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
        // A fresh copy for each case keeps the changed word from carrying over into the next one.
        FilterRecord rec = good;
        rec.words[c.index] = c.value;
        EXPECT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), c.expected) << c.name;
    }
    // The bitmap is checked before the filter.
    FilterRecord badSize = good;
    badSize.words[0] = 0;
    EXPECT_EQ(on_spoilt(bmp, kSigned, [&](BitmapDescriptor* d) { return Qx_UserFilterBitmap(d, badSize.get()); }),
              FX_ERR_SIGNED_NOT_SUPPORTED);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(UserFilterTest, RegionAndFailures) {
    Bitmap bmp = random_bitmap(kBgr24, 10, 8, 3);
    const RECT rect{2, 1, 8, 6};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    FilterRecord rec(3, 2, 1, 0, 5, 3, USER_FILTER_SUM, {1, 2, 1, 0, 1, 0});
    const Samples original = read_samples(bmp);
    const Samples expected = inside_region(bmp, original, reference_user_sum(original, rec));
    ASSERT_EQ(Qx_UserFilterBitmap(bmp.get(), rec.get()), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);

    // Every failure, the re-store of the caller's order included, is
    // reported; the successful run leaves the order as it was.
    Bitmap turned;
    // Rebuilds the test bitmap from bmp, whatever state the last run left it in. The lambda
    // returns nothing, as ASSERT_EQ requires, so a failed assertion leaves just the lambda and not
    // the test.
    auto reset = [&] {
        turned = Bitmap();
        ASSERT_EQ(KrnChangeOrientation(turned.get(), bmp.get(), 168, ORIENTATION_LEFT_TOP, 7), FX_SUCCESS);
    };
    qx::test::sweep_allocation_failures([&] { return Qx_UserFilterBitmap(turned.get(), rec.get()); },
                                        FX_ERR_NO_MEMORY, reset);
    EXPECT_EQ(turned->Orientation, ORIENTATION_LEFT_TOP);
}

// ==================================================================================
// Unsharp mask
// ==================================================================================

int64_t sharpen(int64_t s, int64_t b, int64_t amount, int64_t threshold, int64_t maxv) {
    // Positive where the pixel is brighter than its blurred surroundings, negative where it is
    // darker.
    const int64_t d = s - b;
    const double dg = static_cast<double>(d) * (amount / 100.0);
    // The comparison is strict, so a difference equal to the threshold leaves the sample alone, as
    // does d = 0 at threshold 0.
    if (!(std::fabs(dg) > static_cast<double>(threshold))) return s;
    const int64_t sign = (d > 0) - (d < 0);
    // The threshold is taken off the size of the change, so the effect sets in gradually instead
    // of jumping once the threshold is passed. The added 0.5 makes the cast below round to the
    // nearest integer.
    const double v = dg + static_cast<double>(s) - static_cast<double>(sign * threshold) + 0.5;
    // Both limits are tested on the double, so a huge amount never reaches the conversion to an
    // integer, where a value out of range would be undefined.
    if (v <= 0) return 0;
    if (v >= static_cast<double>(maxv)) return maxv;
    return static_cast<int64_t>(v);
}

// The expected result from the blurred copy the utilities library makes.
Samples reference_unsharp(Bitmap& bmp, int32_t amount, int32_t radius, int32_t threshold) {
    // Blurs a clone, so bmp itself stays ready for the export under test. The blurred values come
    // from the library, so these tests check the sharpening rule and not the blur. EXPECT_EQ is
    // used because ASSERT_EQ cannot appear in a function that returns a value.
    Bitmap blurred = bmp.clone();
    EXPECT_EQ(UtlBlur(blurred.get(), radius, 1, 2), FX_SUCCESS);
    const Samples s = read_samples(bmp), b = read_samples(blurred);
    Samples out = s;
    for (size_t i = 0; i < s.v.size(); ++i) out.v[i] = sharpen(s.v[i], b.v[i], amount, threshold, max_of(s));
    return out;
}

class UnsharpMask : public LeakCheckedTest {};

TEST_F(UnsharpMask, TheSampleRuleOnHandPickedDifferences) {
    // The rule itself, on the numbers worked by hand: 120 over a blur of
    // 100 with amount 100 gives 140, 130 and 120 for thresholds 0, 10, 20;
    // d = -30, amount 50, threshold 5 gives s - 10.
    EXPECT_EQ(sharpen(120, 100, 100, 0, 255), 140);
    EXPECT_EQ(sharpen(120, 100, 100, 10, 255), 130);
    EXPECT_EQ(sharpen(120, 100, 100, 20, 255), 120);
    EXPECT_EQ(sharpen(100, 130, 50, 5, 255), 90);
    // A bright pixel on a flat field through the export: the blur of the
    // copy decides b, the rule the rest.
    for (int32_t threshold : {0, 10, 20, 40}) {
        Bitmap bmp = flat_bitmap(kGray8, 9, 9, 100);
        Samples s = read_samples(bmp);
        s.at(4, 4, 0) = 160;
        write_samples(bmp, s);
        const Samples expected = reference_unsharp(bmp, 100, 1, threshold);
        ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, threshold, 1), FX_SUCCESS);
        EXPECT_EQ(read_samples(bmp), expected) << threshold;
    }
}

TEST_F(UnsharpMask, MatchesTheRuleOverABlurredCopy) {
    // The list runs on both depths, so its thresholds stay within 255, the most an 8-bit picture
    // accepts. Amount 100000 multiplies differences by 1000, which sends most changed samples to
    // one end of the range.
    for (const Format& f : kFormats)
        for (auto [amount, radius, threshold] :
             {std::tuple{100, 1, 0}, {250, 2, 5}, {37, 3, 1}, {100000, 1, 200}, {1, 2, 0}, {3000, 4, 60}}) {
            SCOPED_TRACE(testing::Message() << f.name << " amount " << amount << " radius " << radius);
            Bitmap bmp = random_bitmap(f, 13, 10, amount + radius);
            const Samples expected = reference_unsharp(bmp, amount, radius, threshold);
            ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), amount, radius, threshold, 1), FX_SUCCESS);
            EXPECT_EQ(read_samples(bmp), expected);
        }
}

TEST_F(UnsharpMask, HugeAmountsSaturateInsteadOfOverflowing) {
    Bitmap bmp = flat_bitmap(kGray8, 7, 7, 50);
    Samples s = read_samples(bmp);
    s.at(3, 3, 0) = 200;  // brighter than its blur: goes to white
    s.at(1, 1, 0) = 0;    // darker: goes to black
    write_samples(bmp, s);
    // The factor is 100000, so a difference of a single level from the blur is enough to reach 0
    // or 255.
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 10000000, 1, 0, 1), FX_SUCCESS);
    const Samples out = read_samples(bmp);
    EXPECT_EQ(out.at(3, 3, 0), 255);
    EXPECT_EQ(out.at(1, 1, 0), 0);
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), INT32_MAX, 1, 0, 1), FX_SUCCESS);
}

TEST_F(UnsharpMask, AmountZeroChangesNothing) {
    Bitmap bmp = random_bitmap(kBgr24, 8, 8, 1);
    const auto before = bmp.pixels();
    // A change of 0 is never above the threshold 0, so the rule returns the sample. Using mode 2
    // on a colour picture asks that its path through the luminance give back the same bytes too.
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 0, 2, 0, 2), FX_SUCCESS);
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(UnsharpMask, ColourModeTwoSharpensTheLuminanceOnly) {
    // Gray-equal colour: the luminance is the level itself and the chroma is
    // zero, so both modes agree.
    Bitmap gray = random_bitmap(kGray8, 10, 8, 4);
    Bitmap colour(10, 8, 24, COLOR_ORDER_BGR);
    ASSERT_EQ(UtlCombineBitmap(colour.get(), 0, 0, 10, 8, gray.get(), 0, 0, UTL_COMBINE_COPY), FX_SUCCESS);
    // Cloned before the first call, so that both modes start from the same picture.
    Bitmap second = colour.clone();
    ASSERT_EQ(Qx_UnsharpMaskBitmap(colour.get(), 150, 1, 3, 1), FX_SUCCESS);
    ASSERT_EQ(Qx_UnsharpMaskBitmap(second.get(), 150, 1, 3, 2), FX_SUCCESS);
    EXPECT_EQ(colour.pixels(), second.pixels());
    // A red-only picture in mode 2: the chroma Co = R - B, Cg = G - t of each
    // pixel survives (up to the clamp), only the luminance moves.
    Bitmap red(9, 9, 24, COLOR_ORDER_BGR);
    for (int32_t y = 0; y < 9; ++y) {
        std::vector<uint8_t> row(red->BytesPerLine, 0);
        // Pixels are stored blue, green, red, so 3 * x + 2 is the red byte; the others keep the 0
        // from the row's creation. The row spans BytesPerLine, which may be longer than the 27
        // bytes of pixels.
        for (int32_t x = 0; x < 9; ++x) row[3 * x + 2] = static_cast<uint8_t>(x == 4 && y == 4 ? 200 : 100);
        red.set_row(y, row);
    }
    ASSERT_EQ(Qx_UnsharpMaskBitmap(red.get(), 100, 1, 0, 2), FX_SUCCESS);
    const Samples out = read_samples(red);
    EXPECT_NE(out.at(4, 4, 2), 200);
    // The corner is four pixels away from the bright one in both directions, so its surroundings
    // are expected to be flat and the sample unchanged.
    EXPECT_EQ(out.at(0, 0, 2), 100);
}

TEST_F(UnsharpMask, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kBgr24, 5, 5, 1);
    Bitmap deep = random_bitmap(kBgr48, 5, 5, 2);
    Bitmap g16 = random_bitmap(kGray16, 5, 5, 2);
    const auto before = bmp.pixels();
    // Amount, radius, threshold and mode are all invalid here, so each code below shows that the
    // descriptor is tested before any of them. An unallocated bitmap is reported like a missing
    // one.
    auto call = [](BitmapDescriptor* d) { return Qx_UnsharpMaskBitmap(d, -1, 0, -1, 3); };
    EXPECT_EQ(call(nullptr), FX_ERR_NO_BITMAP);
    EXPECT_EQ(on_spoilt(bmp, kUnallocated, call), FX_ERR_NO_BITMAP);
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call), FX_ERR_GRAY32_NOT_SUPPORTED);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call), FX_ERR_SIGNED_NOT_SUPPORTED);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 0, 0, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, -2, 0, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), -1, 1, 0, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, 0, 3), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, 0, 0), FX_ERR_INVALID_PARAMETER);
    // The highest threshold depends on the sample depth: 256 is refused here but accepted for the
    // 48-bit picture below, which in turn refuses 65536.
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, 256, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 1, -1, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(deep.get(), 100, 1, 65536, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 100, 32768, 0, 1), FX_ERR_INVALID_PARAMETER);  // from the blur
    // This covers the radius of 32768 as well, which is turned down by the blur and not by the
    // entry checks; the picture has to be untouched then too.
    EXPECT_EQ(bmp.pixels(), before);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(deep.get(), 100, 1, 256, 1), FX_SUCCESS);
    EXPECT_EQ(Qx_UnsharpMaskBitmap(g16.get(), 100, 1, 65535, 1), FX_SUCCESS);
}

TEST_F(UnsharpMask, RegionOrientationProgressAndFailures) {
    Bitmap bmp = random_bitmap(kGray8, 12, 9, 5);
    const RECT rect{2, 2, 10, 7};
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &rect, DIS_REGION_SET), FX_SUCCESS);
    const Samples original = read_samples(bmp);
    // Computed before the recorder is installed, so the blur made for the reference cannot add to
    // the recorded percentages.
    const Samples expected = inside_region(bmp, original, reference_unsharp(bmp, 200, 1, 2));
    qx::test::ProgressRecorder progress;
    progress.install();
    ASSERT_EQ(Qx_UnsharpMaskBitmap(bmp.get(), 200, 1, 2, 1), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    EXPECT_EQ(read_samples(bmp), expected);
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.front(), 0);
    EXPECT_TRUE(std::find(progress.percents.begin(), progress.percents.end(), 51) != progress.percents.end());

    Bitmap turned;
    // Gives the sweep a newly stored copy with both axes reversed, so that runs also have to
    // restore the caller's order.
    auto reset = [&] {
        turned = Bitmap();
        ASSERT_EQ(KrnChangeOrientation(turned.get(), bmp.get(), 168, ORIENTATION_BOTTOM_RIGHT, 7), FX_SUCCESS);
    };
    qx::test::sweep_allocation_failures([&] { return Qx_UnsharpMaskBitmap(turned.get(), 120, 2, 0, 1); },
                                        FX_ERR_NO_MEMORY, reset);
    EXPECT_EQ(turned->Orientation, ORIENTATION_BOTTOM_RIGHT);

    // Clears the recorded percentages and the settings before a stop is set up. The recorder was
    // removed earlier, so it has to be installed again.
    progress = {};
    progress.stop_at = 3;
    progress.stop_value = 5;
    progress.install();
    EXPECT_EQ(Qx_UnsharpMaskBitmap(turned.get(), 120, 2, 0, 1), 5);
    qx::test::ProgressRecorder::remove();
    // A run that was stopped halfway must still give the bitmap back in its original storage
    // order.
    EXPECT_EQ(turned->Orientation, ORIENTATION_BOTTOM_RIGHT);
}

}  // namespace
