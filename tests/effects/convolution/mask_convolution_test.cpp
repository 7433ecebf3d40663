// Mask convolution: exact references, entry checks, regions, failures and stops.
#include "convolution_test_support.h"

namespace {

using namespace qx::test::convolution;
using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::Samples;

// ==================================================================================
// Mask convolution
// ==================================================================================

// The taps as the mask text builds them, with the product tables of 128ths.
struct RefTap {
    // Offset from the pixel being computed, and the weight in 128ths, so 128 stands for a factor
    // of 1.
    int32_t dx, dy;
    int64_t w;
};

// Builds a mask of size s from points rotated about its centre. The angle is in hundredths of a
// degree, and the depth is a percentage that becomes the unit weight u: 250 gives 2.5. For every
// type the weights sum to zero before truncation. Taps that fall on the same offset stay separate,
// because reference_mask truncates each product on its own and merging them could change the
// total.
std::vector<RefTap> reference_taps(int32_t angle, uint32_t depth, int32_t s, int32_t type) {
    std::vector<RefTap> taps;
    // z is the exact centre and m its whole part: both are 1 for size 3, but 1.5 and 1 for size 4.
    const double u = depth / 100.0, z = (s - 1) * 0.5;
    const int32_t m = static_cast<int32_t>(z);
    // Type 1 is turned by a further 90 degrees. The factor converts degrees to radians and agrees
    // with pi / 180 to eleven digits. The sines and cosines end in truncating casts, so even a
    // tiny change to it could move a weight by one.
    const double theta = type == 1 ? (-static_cast<double>(angle) - 9000) / 100 * 0.017453292519444445
                                   : -static_cast<double>(angle) / 100 * 0.017453292519444445;
    auto tap = [&](int32_t dx, int32_t dy, double weight) {
        // The cast truncates toward zero, so a weight smaller than 1/128 in size yields no tap:
        // 0.005 x 128 = 0.64 becomes 0.
        const auto w = static_cast<int64_t>(weight * 128);
        if (w != 0) taps.push_back({dx, dy, w});
    };
    // Rotates mask column j and row i about (z, z) and shares the weight g between the four pixels
    // around the result, in proportion to nearness.
    auto point = [&](int32_t j, int32_t i, double g) {
        const double dx = j - z, dy = i - z;
        const double ex = z + (dx * std::cos(theta) - dy * std::sin(theta));
        const double ey = z + (dx * std::sin(theta) + dy * std::cos(theta));
        // The casts go toward zero, not down. With size 3 and 45 degrees, corner (0, 0) lands at
        // ex = 1 - 1.414 = -0.414: xi is 0 and fx -0.414, giving shares of 1.414 and -0.414. They
        // still sum to 1, but floor would choose other pixels.
        const auto xi = static_cast<int32_t>(ex), yi = static_cast<int32_t>(ey);
        const double fx = ex - xi, fy = ey - yi;
        tap(xi - m, yi - m, ((1 - fy) * (1 - fx)) * g);
        tap(xi + 1 - m, yi - m, ((1 - fy) * fx) * g);
        tap(xi - m, yi + 1 - m, (fy * (1 - fx)) * g);
        tap(xi + 1 - m, yi + 1 - m, (fy * fx) * g);
    };
    // An odd size has a pixel at its centre. An even size has its centre between four pixels,
    // which take a quarter each.
    auto centre = [&](double g) {
        if (z == static_cast<double>(m)) {
            tap(0, 0, g);
        } else {
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) tap(dx, dy, g * 0.25);
        }
    };
    // The m points from the left edge up to the centre weigh -u each, and the centre balances them
    // with m x u: for size 7, three times -u against 3u.
    if (type == 0) {
        for (int32_t j = 0; j < m; ++j) point(j, m, -u);
        centre(u * m);
    } else if (type == 1) {
        point(m, 0, -2 * u);
        point(m, s - 1, -2 * u);
        // Goes straight to the centre pixel, without the four-way split, for even sizes too.
        tap(0, 0, 4 * u);
    } else {
        // Types 2 and 3 share this border mask and differ only in the bias passed to
        // reference_mask. The top row sums to (s - 2) x u, the bottom row to the negative of that,
        // and the two sides cancel.
        for (int32_t j = 0; j < s; ++j) point(j, 0, j == s - 1 ? -u : u);
        for (int32_t j = 0; j < s; ++j) point(j, s - 1, j == 0 ? u : -u);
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
    const int32_t after = s / 2;
    const int32_t levels = in.bits == 8 ? 256 : 65536;
    std::vector<std::vector<int64_t>> tables;
    for (const RefTap& t : taps) {
        std::vector<int64_t> table(levels);
        // Each product is truncated before it is added, so the order of operations matters: two
        // taps of weight 64 on a value of 5 give 2 + 2 = 4, where dividing the sum would give 5.
        for (int32_t v = 0; v < levels; ++v) table[v] = v * t.w / 128;
        tables.push_back(std::move(table));
    }
    for (int32_t y = 0; y < in.height; ++y) {
        // hi is the last row read when row y is computed, and lo the oldest of the s rows held.
        // For size 7 that is y - 3 to y + 3 inside the picture, so a rotated tap with dy = -4
        // reads row y - 3. On the last row, hi stops at the bottom edge and the window reaches
        // back to y - 6, so the same tap finds its true row. Columns are limited by the picture
        // alone.
        const int32_t hi = std::min(y + after, in.height - 1);
        const int32_t lo = std::max(0, hi - s + 1);
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t total = bias;
                for (size_t k = 0; k < taps.size(); ++k) {
                    const int32_t row = std::clamp(y + taps[k].dy, lo, hi);
                    const int32_t col = std::clamp(x + taps[k].dx, 0, in.width - 1);
                    total += tables[k][in.at(col, row, c)];
                }
                // The clamp comes once, after the bias and all taps, so partial sums may leave the
                // sample range in either direction.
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
        for (const auto& p : points) {
            int64_t& v = expected.at(3 - (p[0] - 1), 3 - (p[1] - 1), 0);
            v = std::max<int64_t>(bias + 10 * p[2], 0);
        }
        EXPECT_EQ(read_samples(bmp), expected);
    }
}

TEST_F(MaskConvolution, MatchesAnIndependentTapBuilder) {
    for (uint32_t type : {0u, 1u, 2u, 3u})
        for (uint32_t size : {3u, 4u, 7u})
            for (int32_t angle : {0, 4500, -3000, 9000}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " size " << size << " angle " << angle);
                for (const Format& f : {kGray8, kBgr48}) {
                    Bitmap bmp = random_bitmap(f, 15, 11, type * 100 + size + angle);
                    const auto taps = reference_taps(angle, 250, size, type);
                    // Types 0 and 2 are centred on mid-gray, while 1 and 3 start from zero and
                    // lose their negative results to the clamp.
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
        // Depth 0 makes u zero, so the reference builder would keep no tap at all. Angle and size
        // then have no effect and only the bias is left.
        ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 1234, 0, 5, type), FX_SUCCESS);
        const int64_t bias = (type == 0 || type == 2) ? 128 : 0;
        EXPECT_EQ(read_samples(bmp), read_samples(flat_bitmap(kBgr24, 8, 6, bias))) << type;
    }
}

TEST_F(MaskConvolution, AFlatPictureStaysNearTheBias) {
    // The taps only sum to about zero: each truncation moves the total by
    // less than one, so a flat picture ends within (taps) of the bias.
    for (uint32_t type : {0u, 2u}) {
        // Built only for the number of taps, which serves as the tolerance. The exact values are
        // not predicted here.
        const auto taps = reference_taps(3000, 333, 6, type);
        Bitmap bmp = flat_bitmap(kGray8, 10, 10, 200);
        ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 3000, 333, 6, type), FX_SUCCESS);
        for (int64_t v : read_samples(bmp).v) EXPECT_LE(std::abs(v - 128), static_cast<int64_t>(taps.size()));
    }
}

TEST_F(MaskConvolution, HugeDepthSaturatesWithoutOverflow) {
    Bitmap bmp = random_bitmap(kGray16, 9, 9, 5);
    // u is 42949672.95 here, so u x 128 is about 5.5 thousand million, beyond 32 bits. The
    // reference holds weights, products and totals in 64 bits and clamps at the end.
    const auto taps = reference_taps(4500, 0xFFFFFFFFu, 7, 3);
    const Samples expected = reference_mask(read_samples(bmp), taps, 7, 0);
    ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 4500, 0xFFFFFFFFu, 7, 3), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(MaskConvolution, EntryChecksInOrder) {
    Bitmap bmp = random_bitmap(kGray8, 5, 5, 1);
    const auto before = bmp.pixels();
    // Size 2 and type 4 are both invalid, so the null argument has to be noticed before either of
    // them.
    EXPECT_EQ(Qx_MaskConvolutionBitmap(nullptr, 0, 100, 2, 4), FX_ERR_NULL_ARGUMENT);
    auto call = [](uint32_t size, uint32_t type) {
        // Captures by value, because size and type are gone once the outer lambda returns.
        return [=](BitmapDescriptor* d) { return Qx_MaskConvolutionBitmap(d, 0, 100, size, type); };
    };
    EXPECT_EQ(on_spoilt(bmp, kStructSize, call(2, 4)), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(on_spoilt(bmp, kGray32, call(2, 4)), FX_ERR_GRAY32_NOT_SUPPORTED);
    // The type is tested before the signed flag, the size after it.
    EXPECT_EQ(on_spoilt(bmp, kSigned, call(3, 4)), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(on_spoilt(bmp, kSigned, call(2, 0)), FX_ERR_SIGNED_NOT_SUPPORTED);
    // Type 0 is valid, which leaves the size as the only reason to refuse. The loop over types
    // does the reverse with size 3.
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
    // Depth 0 turns each written sample into 128, so the expected picture needs no convolution and
    // the comparison shows purely which pixels were written.
    ASSERT_EQ(Qx_MaskConvolutionBitmap(bmp.get(), 0, 0, 3, 0), FX_SUCCESS);
    Samples flat = before;
    for (auto& v : flat.v) v = 128;
    EXPECT_EQ(read_samples(bmp), inside_region(bmp, before, flat));
}

TEST_F(MaskConvolution, FailuresReleaseEverything) {
    Bitmap bmp = random_bitmap(kBgr24, 8, 7, 2);
    // A border mask of size 5 turned by 10 degrees: in the reference builder, 16 points spread
    // over up to 64 taps.
    qx::test::sweep_allocation_failures([&] { return Qx_MaskConvolutionBitmap(bmp.get(), 1000, 300, 5, 2); },
                                        FX_ERR_NO_MEMORY);
}

}  // namespace
