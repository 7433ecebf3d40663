// The constant-opacity blend and the blend driver it shares with the mask
// blends: the formula, the clipping at every edge, the row formats and
// opacity ranges, aliasing of source and destination, and clean-up.
#include <climits>
#include <vector>

#include "blend_reference.h"
#include "qx/effects.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::blend;

// Checks Qx_AlphaBlendBitmap against a slow reference and against numbers worked out by hand. The
// comparing tests make seeded bitmaps, copy the destination into a Picture, let plain_blend change
// that copy, then run the real call and compare. The copy has to come before the call, which
// overwrites the destination. Since picture_of turns a clone upright, pixels are compared in
// picture order and the stored orientation needs its own check. Other tests look only at result
// codes, at the order of the checks, or at the state left after a failure or a stop.
class AlphaBlendTest : public LeakCheckedTest {};

// maxOpacity is the largest opacity these rows accept, 2^n - 1 for n-bit samples. The formula
// divides by 2^n, so a blend at the maximum still keeps a trace of the destination.
struct Kind {
    int32_t bits, order, maxOpacity;
};
constexpr Kind kKinds[] = {{8, COLOR_ORDER_GRAY, 255},
                           {16, COLOR_ORDER_GRAY, 65535},
                           {24, COLOR_ORDER_BGR, 255},
                           {48, COLOR_ORDER_BGR, 65535}};

// Destination 13 x 9, source 11 x 7.
constexpr Placement kPlacements[] = {
    {0, 0, 5, 4, 0, 0},           {2, 3, 6, 4, 1, 2},          {-5, 0, 8, 3, 0, 0},
    {0, 0, 8, 3, -5, 0},          {-5, -2, 10, 6, -10, -1},    {-10, -1, 20, 9, -5, -3},
    {-3, 2, 9, 9, 4, -4},         {9, 5, 10, 10, 0, 0},        {4, 1, 20, 20, 6, 3},
    {3, 2, INT_MAX, INT_MAX, 1, 1}, {0, 0, 13, 9, 0, 0},       {-2, -2, 30, 30, -2, -2},
    // nothing to blend
    {13, 0, 5, 5, 0, 0},          {0, 9, 5, 5, 0, 0},          {0, 0, 0, 5, 0, 0},
    {0, 0, 5, -1, 0, 0},          {0, 0, 5, 5, 11, 0},         {0, 0, 5, 5, 0, 7},
    {INT_MIN, 0, INT_MAX, 5, 0, 0}, {-5, 0, 5, 5, 0, 0},       {0, 0, 3, 3, -3, 0},
    {2, 0, 4, 4, -6, 0},
};

TEST_F(AlphaBlendTest, MatchesTheFormulaWithClipping) {
    for (const Kind& k : kKinds) {
        // Opacity 0 is a valid blend: where the rectangles overlap the result is still 1, though
        // no sample changes.
        for (uint32_t opacity : {0u, 1u, 100u, static_cast<uint32_t>(k.maxOpacity)}) {
            // Negative corners shift the pairing as well as clip it. {-5, 0, 8, 3, 0, 0} puts
            // source columns 5 to 7 into destination columns 0 to 2, while {0, 0, 8, 3, -5, 0}
            // puts source columns 0 to 2 into destination columns 5 to 7.
            for (const Placement& p : kPlacements) {
                SCOPED_TRACE(::testing::Message() << "bits " << k.bits << " opacity " << opacity << " rect " << p.dstX
                                                  << "," << p.dstY << " " << p.width << "x" << p.height << " from "
                                                  << p.srcX << "," << p.srcY);
                // Masking with 7 keeps the seed small for negative corners too (-5 & 7 is 3), and
                // the seed depends only on values in the trace, so a failing case can be repeated.
                Bitmap dst = random_bitmap(13, 9, k.bits, k.order, 1 + opacity + static_cast<uint32_t>(p.dstX & 7));
                Bitmap src = random_bitmap(11, 7, k.bits, k.order, 77 + static_cast<uint32_t>(p.srcY & 7));
                Picture expected = picture_of(dst);
                // The reference adds corner and size in 64 bits, so the INT_MAX sizes do not
                // overflow: 3 + INT_MAX is past the 32-bit range. With INT_MIN and INT_MAX the
                // right edge is -1, so nothing is covered and the code is 0.
                const int32_t code = plain_blend(expected, picture_of(src), p, opacity);
                const int32_t changes = KrnBitmapChangedCount(dst.get());
                ASSERT_EQ(Qx_AlphaBlendBitmap(dst.get(), p.dstX, p.dstY, p.width, p.height, src.get(), p.srcX, p.srcY,
                                              static_cast<int32_t>(opacity)),
                          code);
                EXPECT_EQ(picture_of(dst), expected);
                // The counter goes up once for a call that finds pixels to blend, opacity 0
                // included, and stays as it was when the rectangle is clipped away.
                EXPECT_EQ(KrnBitmapChangedCount(dst.get()), changes + (code == 1 ? 1 : 0));
            }
        }
    }
}

// The expected values are written out instead of taken from mix, so they pin down the divisor and
// the rounding independently. For 16-bit samples at full opacity, 65535 x 65535 / 65536 is just
// over 65534 and is cut to 65534.
TEST_F(AlphaBlendTest, FlatPicturesGiveTheFormulaValue) {
    struct Case {
        int32_t bits, order;
        uint32_t d, s;
        int32_t opacity;
        uint32_t expected;
    };
    for (const Case& c : {
             Case{8, COLOR_ORDER_GRAY, 0, 255, 255, 254},        // full opacity stays one step short
             Case{24, COLOR_ORDER_BGR, 40, 200, 128, 120},       // (40 x 128 + 200 x 128) / 256
             Case{24, COLOR_ORDER_BGR, 201, 3, 77, 141},         // (201 x 179 + 3 x 77) / 256 = 141.4
             Case{16, COLOR_ORDER_GRAY, 1000, 61000, 32768, 31000},
             Case{48, COLOR_ORDER_BGR, 0, 65535, 65535, 65534},
             Case{16, COLOR_ORDER_GRAY, 5, 60000, 0, 5},
         }) {
        Bitmap dst = flat_bitmap(6, 4, c.bits, c.order, c.d);
        Bitmap src = flat_bitmap(6, 4, c.bits, c.order, c.s);
        ASSERT_EQ(Qx_AlphaBlendBitmap(dst.get(), 0, 0, 6, 4, src.get(), 0, 0, c.opacity), FX_SUCCESS);
        const Picture after = picture_of(dst);
        for (uint32_t v : after.v) ASSERT_EQ(v, c.expected) << c.bits << " bits, opacity " << c.opacity;
    }
}

// For two different formats the narrower samples set the limit: a 48-bit destination refuses 256
// with a 24-bit source and 4096 with a 12-bit one, though both would fit 16-bit samples. Pixel
// values do not matter here, only the result code.
TEST_F(AlphaBlendTest, OpacityRangeFollowsTheRowFormat) {
    struct Case {
        int32_t dstBits, dstOrder, srcBits, srcOrder, opacity, code;
    };
    for (const Case& c : {
             Case{24, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR, 256, FX_ERR_INVALID_PARAMETER},
             Case{24, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR, 255, FX_SUCCESS},
             Case{24, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR, -1, FX_ERR_INVALID_PARAMETER},
             Case{16, COLOR_ORDER_GRAY, 16, COLOR_ORDER_GRAY, 65535, FX_SUCCESS},
             Case{16, COLOR_ORDER_GRAY, 16, COLOR_ORDER_GRAY, 65536, FX_ERR_INVALID_PARAMETER},
             Case{12, COLOR_ORDER_GRAY, 12, COLOR_ORDER_GRAY, 4096, FX_ERR_INVALID_PARAMETER},
             Case{12, COLOR_ORDER_GRAY, 12, COLOR_ORDER_GRAY, 4095, FX_SUCCESS},
             Case{16, COLOR_ORDER_GRAY, 12, COLOR_ORDER_GRAY, 4096, FX_ERR_INVALID_PARAMETER},
             Case{8, COLOR_ORDER_GRAY, 48, COLOR_ORDER_BGR, 256, FX_ERR_INVALID_PARAMETER},  // 8-bit gray rows
             Case{48, COLOR_ORDER_BGR, 48, COLOR_ORDER_BGR, 65535, FX_SUCCESS},
             Case{48, COLOR_ORDER_BGR, 12, COLOR_ORDER_GRAY, 4096, FX_ERR_INVALID_PARAMETER},
             Case{48, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR, 256, FX_ERR_INVALID_PARAMETER},  // 8-bit colour rows
             Case{16, COLOR_ORDER_GRAY, 24, COLOR_ORDER_BGR, 256, FX_ERR_INVALID_PARAMETER},
         }) {
        Bitmap dst(4, 4, c.dstBits, c.dstOrder);
        Bitmap src(4, 4, c.srcBits, c.srcOrder);
        EXPECT_EQ(Qx_AlphaBlendBitmap(dst.get(), 0, 0, 4, 4, src.get(), 0, 0, c.opacity), c.code)
            << c.dstBits << "/" << c.srcBits << " opacity " << c.opacity;
    }
}

// The destination is 0, so the result is the source term alone. If either the sample or the
// opacity stayed at 4095 without the factor 16, the result would be 4094, so the test catches each
// of the two scalings.
TEST_F(AlphaBlendTest, TwelveBitOpacityIsScaledBySixteen) {
    // 16-bit rows; the 12-bit source 4095 arrives as 65520 and opacity 4095 is weight 65520:
    // floor(65520 x 65520 / 65536) = 65504.
    Bitmap dst = flat_bitmap(3, 2, 16, COLOR_ORDER_GRAY, 0);
    Bitmap src(3, 2, 12, COLOR_ORDER_GRAY);
    std::vector<uint8_t> row(static_cast<size_t>(src->BytesPerLine), 0);
    for (int i = 0; i < 3; ++i) {
        // Low byte first, the two bytes make 0x0FFF, which is 4095 in the low twelve bits with the
        // top four clear.
        row[2 * i] = 0xFF;
        row[2 * i + 1] = 0x0F;
    }
    src.set_row(0, row);
    src.set_row(1, row);
    ASSERT_EQ(Qx_AlphaBlendBitmap(dst.get(), 0, 0, 3, 2, src.get(), 0, 0, 4095), FX_SUCCESS);
    for (uint32_t v : picture_of(dst).v) EXPECT_EQ(v, 65504u);
}

TEST_F(AlphaBlendTest, MixedFormatsShareOneRowFormat) {
    // Colour destination, 8-bit gray source: the gray level in all three samples.
    Bitmap dst = random_bitmap(7, 5, 24, COLOR_ORDER_BGR, 4);
    Bitmap src = random_bitmap(7, 5, 8, COLOR_ORDER_GRAY, 5);
    Picture expected = picture_of(dst);
    const Picture gray = picture_of(src);
    // plain_blend reads the source with the destination's channel count, so the gray source must
    // first be widened to three samples. The copy only supplies the right shape; the loop
    // overwrites all of its samples.
    Picture wide = expected;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            for (int32_t c = 0; c < 3; ++c) wide.at(x, y, c) = gray.at(x, y, 0);
    // Destination columns 1 to 5 take source columns 0 to 4. Source row y + 1 ends at 4, so only
    // destination rows 0 to 3 are blended and row 4 must stay as it was.
    plain_blend(expected, wide, {1, 0, 5, 5, 0, 1}, 90);
    ASSERT_EQ(Qx_AlphaBlendBitmap(dst.get(), 1, 0, 5, 5, src.get(), 0, 1, 90), FX_SUCCESS);
    EXPECT_EQ(picture_of(dst), expected);

    // Gray destination, colour source: its gray level (9798 R + 19235 G + 3736 B + 16384) >> 15.
    Bitmap grayDst = random_bitmap(7, 5, 8, COLOR_ORDER_GRAY, 6);
    Bitmap colourSrc = random_bitmap(7, 5, 24, COLOR_ORDER_BGR, 7);
    Picture expectedGray = picture_of(grayDst);
    const Picture colour = picture_of(colourSrc);
    Picture levels = expectedGray;
    // Samples are stored B, G, R, so index 2 is red. The weights add up to 32769, one more than
    // 2^15, yet white still gives (255 x 32769 + 16384) >> 15 = 255 and the level fits 8 bits.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            levels.at(x, y, 0) = (9798 * colour.at(x, y, 2) + 19235 * colour.at(x, y, 1) + 3736 * colour.at(x, y, 0) +
                                  16384) >> 15;
    plain_blend(expectedGray, levels, {0, 0, 7, 5, 0, 0}, 200);
    ASSERT_EQ(Qx_AlphaBlendBitmap(grayDst.get(), 0, 0, 7, 5, colourSrc.get(), 0, 0, 200), FX_SUCCESS);
    EXPECT_EQ(picture_of(grayDst), expectedGray);
}

// Rows long enough for the vector loops and their tails, with the extreme
// opacities where the 16-bit products carry out of their low halves.
TEST_F(AlphaBlendTest, LongRowsMatchTheFormula) {
    for (const Kind& k : kKinds) {
        // Widths just below and above 32, and just above 256, leave a remainder after any
        // even-sized batch of pixels; width 1 leaves nothing but a remainder.
        for (int32_t width : {1, 31, 33, 257}) {
            const int32_t max = k.maxOpacity;
            // The middle pair straddles the top bit of the sample: 127 and 128, or 32767 and
            // 32768. From 32768 on, a weight read as a signed 16-bit number would turn negative.
            for (int32_t opacity : {1, 2, max / 2, max / 2 + 1, max - 1, max}) {
                SCOPED_TRACE(::testing::Message() << "bits " << k.bits << " width " << width << " opacity " << opacity);
                Bitmap dst = random_bitmap(width, 3, k.bits, k.order, 5 + static_cast<uint32_t>(width));
                Bitmap src = random_bitmap(width, 3, k.bits, k.order, 9 + static_cast<uint32_t>(opacity));
                Picture expected = picture_of(dst);
                const Placement all{0, 0, width, 3, 0, 0};
                // The rectangle covers both bitmaps completely, so the reference must report an
                // overlap; this guards against a comparison in which nothing was blended.
                ASSERT_EQ(plain_blend(expected, picture_of(src), all, static_cast<uint32_t>(opacity)), FX_SUCCESS);
                ASSERT_EQ(Qx_AlphaBlendBitmap(dst.get(), 0, 0, width, 3, src.get(), 0, 0, opacity), FX_SUCCESS);
                EXPECT_EQ(picture_of(dst), expected);
            }
        }
    }
}

TEST_F(AlphaBlendTest, SameBitmapMeansSharedPixels) {
    Bitmap a = random_bitmap(4, 3, 24, COLOR_ORDER_BGR, 1);
    Bitmap b = random_bitmap(4, 3, 24, COLOR_ORDER_BGR, 1);
    BitmapDescriptor empty{};
    KrnInitBitmap(&empty, QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
    EXPECT_EQ(KrnIsSameBitmap(a.get(), a.get()), 1);
    // The same seed gives both bitmaps equal samples, but they have separate storage, so equal
    // content does not count as the same bitmap.
    EXPECT_EQ(KrnIsSameBitmap(a.get(), b.get()), 0);
    EXPECT_EQ(KrnIsSameBitmap(a.get(), nullptr), 0);
    EXPECT_EQ(KrnIsSameBitmap(nullptr, nullptr), 0);
    // Without pixels there is nothing to share, so even one descriptor compared with itself gives
    // 0.
    EXPECT_EQ(KrnIsSameBitmap(&empty, &empty), 0);
    // A second descriptor of the same storage reads what the first writes.
    BitmapDescriptor alias = *a.get();
    // The two descriptors have different addresses, so the answer has to come from the pixel
    // storage they share. The alias does not own that storage and must not be freed.
    EXPECT_EQ(KrnIsSameBitmap(a.get(), &alias), 1);
}

TEST_F(AlphaBlendTest, SourceThatIsTheDestinationIsReadAsBefore) {
    for (int32_t orientation : {1, 4, 6}) {
        // The first rectangle moves pixels down and right, the second up and left, so no single
        // scan order suits both. In the first, destination (6, 4) needs the old value of (3, 2),
        // which is itself the first pixel written in a top-down pass.
        for (const Placement& p : {Placement{3, 2, 8, 6, 0, 0}, Placement{0, 0, 8, 6, 2, 1}, Placement{-1, 1, 9, 9, 1, -1}}) {
            SCOPED_TRACE(::testing::Message() << "orientation " << orientation << " to " << p.dstX << "," << p.dstY);
            Bitmap bmp = random_bitmap(12, 10, 24, COLOR_ORDER_BGR, 11, orientation);
            const Picture before = picture_of(bmp);
            // The reference needs two pictures as well: it writes into one while reading the
            // other, and passing one picture twice would feed blended samples back in.
            Picture expected = before;
            plain_blend(expected, before, p, 150);
            ASSERT_EQ(Qx_AlphaBlendBitmap(bmp.get(), p.dstX, p.dstY, p.width, p.height, bmp.get(), p.srcX, p.srcY, 150),
                      FX_SUCCESS);
            EXPECT_EQ(bmp->Orientation, orientation);
            EXPECT_EQ(picture_of(bmp), expected);
        }
    }
}

TEST_F(AlphaBlendTest, OrientationsAreRestored) {
    Bitmap dst = random_bitmap(9, 6, 48, COLOR_ORDER_BGR, 12, 4);
    Bitmap src = random_bitmap(6, 9, 48, COLOR_ORDER_BGR, 13, 5);
    Picture expected = picture_of(dst);
    plain_blend(expected, picture_of(src), {1, 1, 5, 5, 2, 0}, 40000);
    ASSERT_EQ(Qx_AlphaBlendBitmap(dst.get(), 1, 1, 5, 5, src.get(), 2, 0, 40000), FX_SUCCESS);
    // picture_of would hide a bitmap left turned, because it compares upright clones, so the
    // stored orientations are checked directly.
    EXPECT_EQ(dst->Orientation, 4);
    EXPECT_EQ(src->Orientation, 5);
    EXPECT_EQ(picture_of(dst), expected);
}

// Most cases break several rules at once, and the code shows which check comes first. For the
// destination, null and then size are checked before the source is looked at; 32-bit gray on
// either side is reported before signed samples on either side; then comes the opacity, and last
// the missing pixels. Opacity 999 is over the 24-bit limit of 255, so any other code proves an
// earlier check.
TEST_F(AlphaBlendTest, EntryChecksInOrder) {
    Bitmap good(4, 4, 24, COLOR_ORDER_BGR);
    // The altered descriptors are plain copies that point at the pixels of good, which remains the
    // only owner. A size of 169 shows that a structure larger than expected is refused too.
    BitmapDescriptor badSize = *good.get();
    badSize.StructSize = 169;
    // Only the description changes: a row of four pixels would now need 16 bytes where the 24-bit
    // pixels take 12, so the case relies on refusal before any pixel is read.
    BitmapDescriptor gray32 = *good.get();
    gray32.ColorOrder = COLOR_ORDER_GRAY;
    gray32.BitsPerPixel = 32;
    BitmapDescriptor signedSamples = *good.get();
    signedSamples.Flags |= BITMAP_SIGNED;
    BitmapDescriptor gray32Signed = gray32;
    gray32Signed.Flags |= BITMAP_SIGNED;
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    BitmapDescriptor* g = good.get();

    struct Case {
        BitmapDescriptor* dst;
        BitmapDescriptor* src;
        int32_t opacity, code;
    };
    for (const Case& c : {
             Case{nullptr, nullptr, 999, FX_ERR_NULL_ARGUMENT},
             Case{&badSize, nullptr, 999, FX_ERR_STRUCT_SIZE},
             Case{g, nullptr, 999, FX_ERR_NULL_ARGUMENT},
             Case{g, &badSize, 999, FX_ERR_STRUCT_SIZE},
             Case{&signedSamples, &gray32, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{&gray32, &signedSamples, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{g, &gray32Signed, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{g, &signedSamples, 999, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{&signedSamples, g, 999, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{&unallocated, g, 999, FX_ERR_INVALID_PARAMETER},
             Case{&unallocated, g, 10, FX_ERR_NO_BITMAP},
             Case{g, &unallocated, 10, FX_ERR_NO_BITMAP},
         }) {
        EXPECT_EQ(Qx_AlphaBlendBitmap(c.dst, 0, 0, 4, 4, c.src, 0, 0, c.opacity), c.code);
    }
}

TEST_F(AlphaBlendTest, AllocationFailuresLeaveNothingBehind) {
    for (bool aliased : {false, true}) {
        Bitmap dst = random_bitmap(10, 8, 24, COLOR_ORDER_BGR, 21, 4);
        Bitmap src = random_bitmap(10, 8, 24, COLOR_ORDER_BGR, 22, 3);
        // In the aliased round both names mean one bitmap, so the source must come back in
        // orientation 4, not 3.
        BitmapDescriptor* source = aliased ? dst.get() : src.get();
        const int64_t made = qx::test::sweep_allocation_failures(
            [&] {
                const int32_t r = Qx_AlphaBlendBitmap(dst.get(), 1, 1, 6, 6, source, 0, 2, 99);
                // Checked inside the swept function, so a run cut short by a failed allocation
                // must also have turned the bitmaps back. The pixels are not compared, since
                // successive runs blend into the same destination.
                EXPECT_EQ(dst->Orientation, 4);
                EXPECT_EQ(source->Orientation, aliased ? 4 : 3);
                return r;
            },
            FX_ERR_NO_MEMORY);
        EXPECT_GT(made, 0);
    }
}

TEST_F(AlphaBlendTest, StopFromProgressCallbackIsReturned) {
    for (int32_t stopAt : {1, 2, 5}) {
        // The destination is stored in orientation 4, so a stop at any of these reports must still
        // leave it in the orientation it came with.
        Bitmap dst = random_bitmap(8, 40, 8, COLOR_ORDER_GRAY, 31, 4);
        Bitmap src = random_bitmap(8, 40, 8, COLOR_ORDER_GRAY, 32);
        qx::test::ProgressRecorder recorder;
        recorder.stop_at = stopAt;
        // 17 differs from both ordinary results, 0 and 1, so getting it back shows that the
        // callback's own value was passed through.
        recorder.stop_value = 17;
        recorder.install();
        const int32_t r = Qx_AlphaBlendBitmap(dst.get(), 0, 0, 8, 40, src.get(), 0, 0, 128);
        // The recorder lives only for this round of the loop, so it must be uninstalled before it
        // goes out of scope, or later calls would report to a dead object.
        qx::test::ProgressRecorder::remove();
        EXPECT_EQ(r, 17) << "stop at report " << stopAt;
        EXPECT_EQ(dst->Orientation, 4);
    }
}

}  // namespace
