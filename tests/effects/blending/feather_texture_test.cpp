// Feathered and textured blends against the references of blend_reference.h:
// mask origins, masks smaller than the rectangle, texture tiling, the mode
// choice of the texture export and both exports' check orders.
#include <climits>
#include <vector>

#include "blend_reference.h"
#include "qx/effects.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::blend;

class FeatherTextureTest : public LeakCheckedTest {};

// Bits and order of the destination and source, then of the mask. In every row of kKinds the two
// formats agree, so mask samples have the same range as image samples.
struct Kind {
    int32_t bits, order, maskBits, maskOrder;
};
// Colour rows take a colour mask, so every sample has its own weight.
constexpr Kind kKinds[] = {{8, COLOR_ORDER_GRAY, 8, COLOR_ORDER_GRAY},
                           {16, COLOR_ORDER_GRAY, 16, COLOR_ORDER_GRAY},
                           {24, COLOR_ORDER_BGR, 24, COLOR_ORDER_BGR},
                           {48, COLOR_ORDER_BGR, 48, COLOR_ORDER_BGR}};

// Destination 13 x 9, source 11 x 7, mask 9 x 6.
constexpr Placement kPlacements[] = {
    {0, 0, 5, 4, 0, 0}, {2, 3, 6, 4, 1, 2}, {-5, 0, 8, 3, 0, 0}, {0, 0, 8, 3, -5, 0},
    {-5, -2, 9, 6, -3, -1}, {9, 5, 9, 6, 0, 0}, {4, 1, 9, 6, 6, 3}, {0, 0, 9, 6, 3, 2},
};

// Crosses each format and placement with six mask origins. The reference blends into a picture of
// the destination and also yields the return code, so clipped and non-overlapping cases need no
// hand-written expectation.
TEST_F(FeatherTextureTest, FeatherMatchesTheFormula) {
    struct Origin {
        int32_t x, y;
    };
    for (const Kind& k : kKinds) {
        for (const Placement& p : kPlacements) {
            // The mask pixel for rectangle pixel x is x + o.x, so a negative origin moves the mask
            // right or down and a positive one skips its first columns or rows. {0, 4} leaves two
            // of the six mask rows, and {-20, -20} puts the mask past even the widest rectangle, 9
            // x 6.
            for (Origin o : {Origin{0, 0}, Origin{-3, 0}, Origin{2, 1}, Origin{0, 4}, Origin{-20, -20}, Origin{1, -2}}) {
                SCOPED_TRACE(::testing::Message() << "bits " << k.bits << " rect " << p.dstX << "," << p.dstY << " "
                                                  << p.width << "x" << p.height << " from " << p.srcX << "," << p.srcY
                                                  << " mask at " << o.x << "," << o.y);
                Bitmap dst = random_bitmap(13, 9, k.bits, k.order, 3);
                Bitmap src = random_bitmap(11, 7, k.bits, k.order, 4);
                Bitmap mask = random_bitmap(9, 6, k.maskBits, k.maskOrder, 5);
                // Taken before the export runs, because the export writes into dst itself.
                Picture expected = picture_of(dst);
                const int32_t code = feather_blend(expected, picture_of(src), picture_of(mask), p, o.x, o.y);
                ASSERT_EQ(Qx_FeatherAlphaBlendBitmap(dst.get(), p.dstX, p.dstY, p.width, p.height, src.get(), p.srcX,
                                                     p.srcY, mask.get(), o.x, o.y),
                          code);
                // Compares the whole destination, so a write outside the clipped rectangle fails
                // here as well.
                EXPECT_EQ(picture_of(dst), expected);
            }
        }
    }
}

TEST_F(FeatherTextureTest, FeatherWithFlatMasks) {
    Bitmap dst = flat_bitmap(6, 4, 24, COLOR_ORDER_BGR, 0);
    Bitmap src = flat_bitmap(6, 4, 24, COLOR_ORDER_BGR, 255);
    Bitmap clear = flat_bitmap(6, 4, 8, COLOR_ORDER_GRAY, 0);
    Bitmap full = flat_bitmap(6, 4, 8, COLOR_ORDER_GRAY, 255);
    const Picture before = picture_of(dst);
    // In the feather export the mask is the weight of the source: 0 keeps the destination. The
    // texture export weighs the other way round, see TextureAndMaskExtremes.
    ASSERT_EQ(Qx_FeatherAlphaBlendBitmap(dst.get(), 0, 0, 6, 4, src.get(), 0, 0, clear.get(), 0, 0), FX_SUCCESS);
    EXPECT_EQ(picture_of(dst), before);
    ASSERT_EQ(Qx_FeatherAlphaBlendBitmap(dst.get(), 0, 0, 6, 4, src.get(), 0, 0, full.get(), 0, 0), FX_SUCCESS);
    // The weights are divided by 256, not 255, so a full mask does not quite reach the source: 255
    // * 255 / 256 = 254.
    for (uint32_t v : picture_of(dst).v) ASSERT_EQ(v, 254u);

    // maskX -3: the first three pixels of every row keep their values.
    Bitmap again = flat_bitmap(6, 4, 24, COLOR_ORDER_BGR, 0);
    // The mask is as large as the rectangle, yet shifted it covers only part of it. That still
    // succeeds: pixels without a mask sample are left alone, unlike a mask whose own size is too
    // small, which blends nothing.
    ASSERT_EQ(Qx_FeatherAlphaBlendBitmap(again.get(), 0, 0, 6, 4, src.get(), 0, 0, full.get(), -3, 0), FX_SUCCESS);
    const Picture shifted = picture_of(again);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(shifted.at(x, y, 1), x < 3 ? 0u : 254u) << x << "," << y;
}

// One mask is a column too narrow for the 5 x 5 rectangle and the other a row too low, so width
// and height are each tested alone. The result is 0 with an untouched destination, for feathering,
// for transparency and for transparency with a texture.
TEST_F(FeatherTextureTest, MasksSmallerThanTheRectangleBlendNothing) {
    Bitmap dst = random_bitmap(10, 10, 24, COLOR_ORDER_BGR, 1);
    Bitmap src = random_bitmap(10, 10, 24, COLOR_ORDER_BGR, 2);
    Bitmap narrow = flat_bitmap(4, 10, 24, COLOR_ORDER_BGR, 100);
    Bitmap low = flat_bitmap(10, 4, 24, COLOR_ORDER_BGR, 100);
    const Picture before = picture_of(dst);
    POINT origin{0, 0};
    for (BitmapDescriptor* mask : {narrow.get(), low.get()}) {
        EXPECT_EQ(Qx_FeatherAlphaBlendBitmap(dst.get(), 0, 0, 5, 5, src.get(), 0, 0, mask, 0, 0), 0);
        EXPECT_EQ(Qx_TextureAlphaBlendBitmap(dst.get(), 0, 0, 5, 5, src.get(), 0, 0, mask, 100, nullptr, nullptr), 0);
        EXPECT_EQ(Qx_TextureAlphaBlendBitmap(dst.get(), 0, 0, 5, 5, src.get(), 0, 0, mask, 100, low.get(), &origin),
                  0);
    }
    EXPECT_EQ(picture_of(dst), before);
}

TEST_F(FeatherTextureTest, TransparencyAndTextureMatchTheFormula) {
    // The texture index is the pixel position plus the origin, wrapped to the 4 x 3 texture. The
    // last origin demands wrapping without overflow: INT_MAX + 1 for the second row does not fit
    // an int32_t.
    const POINT origins[] = {{0, 0}, {-1, -1}, {5, 2}, {INT_MIN, INT_MAX}};
    for (const Kind& k : kKinds) {
        for (const Placement& p : kPlacements) {
            for (bool textured : {false, true}) {
                for (const POINT& o : origins) {
                    // Without a texture the other origins would only repeat the same case, so just
                    // {0, 0} runs.
                    if (!textured && (o.x != 0 || o.y != 0)) continue;
                    SCOPED_TRACE(::testing::Message() << "bits " << k.bits << " rect " << p.dstX << "," << p.dstY << " "
                                                      << p.width << "x" << p.height << " from " << p.srcX << ","
                                                      << p.srcY << " texture " << textured << " at " << o.x << ","
                                                      << o.y);
                    Bitmap dst = random_bitmap(13, 9, k.bits, k.order, 6);
                    Bitmap src = random_bitmap(11, 7, k.bits, k.order, 7);
                    // Sized exactly to the rectangle, since a mask smaller than that makes the
                    // export return 0 and blend nothing.
                    Bitmap mask = random_bitmap(p.width, p.height, k.maskBits, k.maskOrder, 8);
                    // The texture has the sample depth of the images: 8 bits for 8 and 24 bit
                    // pixels, 16 bits for 16 and 48. The opacity below follows the same split,
                    // because its range ends at the largest sample value; 256 is already rejected
                    // for 24 bit images.
                    const int32_t textureBits = (k.bits == 8 || k.bits == 24) ? 8 : 16;
                    Bitmap texture = random_bitmap(4, 3, textureBits, COLOR_ORDER_GRAY, 9);
                    const int32_t opacity = k.bits == 8 || k.bits == 24 ? 200 : 50000;
                    Picture expected = picture_of(dst);
                    const Picture tex = picture_of(texture);
                    const int32_t code = transparency_blend(expected, picture_of(src), picture_of(mask),
                                                            textured ? &tex : nullptr, o, p, opacity);
                    ASSERT_EQ(Qx_TextureAlphaBlendBitmap(dst.get(), p.dstX, p.dstY, p.width, p.height, src.get(),
                                                         p.srcX, p.srcY, mask.get(), opacity,
                                                         textured ? texture.get() : nullptr, &o),
                              code);
                    EXPECT_EQ(picture_of(dst), expected);
                }
            }
        }
    }
}

TEST_F(FeatherTextureTest, TextureTilesFromItsOrigin) {
    // A 4 x 4 texture whose pixel (x, y) is 16 (4 y + x); origin (-1, -1) puts pixel (3, 3) at the corner.
    Bitmap texture(4, 4, 8, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 4; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(texture->BytesPerLine), 0);
        // The largest value is 16 * 15 = 240, so all sixteen samples are distinct and fit a byte.
        // A wrong tile offset therefore shows up as a wrong value.
        for (int32_t x = 0; x < 4; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(16 * (4 * y + x));
        texture.set_row(y, row);
    }
    // Mask 128 and destination 0: v = texture sample, u = floor(255 (256 - v) / 256), opacity 255.
    Bitmap dst = flat_bitmap(6, 6, 8, COLOR_ORDER_GRAY, 0);
    Bitmap src = flat_bitmap(6, 6, 8, COLOR_ORDER_GRAY, 255);
    Bitmap mask = flat_bitmap(6, 6, 8, COLOR_ORDER_GRAY, 128);
    const POINT origin{-1, -1};
    ASSERT_EQ(Qx_TextureAlphaBlendBitmap(dst.get(), 0, 0, 6, 6, src.get(), 0, 0, mask.get(), 255, texture.get(),
                                         &origin),
              FX_SUCCESS);
    const Picture out = picture_of(dst);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // Adding 3 is the same as subtracting 1 modulo 4, and keeps the operand of %
            // non-negative. At (0, 0) t = 16 * 15 = 240, u = 255 * 16 / 256 = 15 and the output is
            // 15 * 255 / 256 = 14. At (1, 1) t = 0, u = 255 and the output is 254.
            const uint32_t t = 16 * (4 * ((y + 3) % 4) + (x + 3) % 4);
            const uint32_t u = 255 * (256 - t) / 256;
            EXPECT_EQ(out.at(x, y, 0), u * 255 / 256) << x << "," << y;
        }
}

TEST_F(FeatherTextureTest, TextureAndMaskExtremes) {
    // Here the mask is the weight of the destination. v = mask * texture / 128, clamped to 255; u
    // = (source * (256 - v) + destination * v) / 256; then u is mixed over the destination by the
    // opacity. Each division truncates, so the order of the two steps matters for the last digit.
    struct Case {
        uint32_t mask, texture;
        int32_t opacity;
        uint32_t expected;  // destination 40, source 240
    };
    // For {100, 128, 128}: v = 100, u = (240 * 156 + 40 * 100) / 256 = 161, result (40 * 128 + 161
    // * 128) / 256 = 100. For {200, 200, 255} the product 312 is clamped to 255, and truncation
    // brings 40.78 back to 40. For {255, 0, 255} the product would be 0 and give the source, so a
    // mask at its maximum has to be decided before the texture is applied.
    for (const Case& c : {
             Case{0, 0, 255, (40 * 1 + 240 * 255) / 256},  // the source through the opacity
             Case{200, 200, 255, 40},                       // v clamped to 255: kept
             Case{255, 0, 255, 40},                         // mask MAX: kept, whatever the texture
             Case{100, 128, 128, (40 * 128 + ((240 * 156 + 40 * 100) / 256) * 128) / 256},  // 128 is neutral
             Case{0, 0, 0, 40},                                                            // opacity 0
         }) {
        Bitmap dst = flat_bitmap(5, 3, 8, COLOR_ORDER_GRAY, 40);
        Bitmap src = flat_bitmap(5, 3, 8, COLOR_ORDER_GRAY, 240);
        Bitmap mask = flat_bitmap(5, 3, 8, COLOR_ORDER_GRAY, c.mask);
        Bitmap texture = flat_bitmap(2, 2, 8, COLOR_ORDER_GRAY, c.texture);
        const POINT origin{0, 0};
        ASSERT_EQ(Qx_TextureAlphaBlendBitmap(dst.get(), 0, 0, 5, 3, src.get(), 0, 0, mask.get(), c.opacity,
                                             texture.get(), &origin),
                  FX_SUCCESS);
        for (uint32_t v : picture_of(dst).v) ASSERT_EQ(v, c.expected) << "mask " << c.mask << " texture " << c.texture;
    }
}

TEST_F(FeatherTextureTest, TextureExportChoosesItsMode) {
    Bitmap src = random_bitmap(6, 5, 24, COLOR_ORDER_BGR, 2);
    Bitmap mask = random_bitmap(6, 5, 24, COLOR_ORDER_BGR, 3);
    Bitmap texture = random_bitmap(3, 3, 8, COLOR_ORDER_GRAY, 4);
    BitmapDescriptor unallocated{};
    // Has a size and a format but no pixel memory. The export treats it as absent or as an error,
    // depending on which argument it is and what the others are.
    KrnInitBitmap(&unallocated, 168, 6, 5, 24);
    const POINT origin{1, 1};
    const Placement whole{0, 0, 6, 5, 0, 0};

    // No texture and no mask: the plain blend.
    Bitmap a = random_bitmap(6, 5, 24, COLOR_ORDER_BGR, 1);
    Bitmap b = a.clone();
    ASSERT_EQ(Qx_TextureAlphaBlendBitmap(a.get(), 0, 0, 6, 5, src.get(), 0, 0, nullptr, 77, nullptr, nullptr), 1);
    ASSERT_EQ(Qx_AlphaBlendBitmap(b.get(), 0, 0, 6, 5, src.get(), 0, 0, 77), 1);
    EXPECT_EQ(picture_of(a), picture_of(b));
    // An unallocated mask without a texture is ignored.
    Bitmap c = b.clone();
    // c was cloned from b after the first blend, so both start equal and receive the same second
    // blend.
    ASSERT_EQ(Qx_TextureAlphaBlendBitmap(c.get(), 0, 0, 6, 5, src.get(), 0, 0, &unallocated, 77, nullptr, nullptr), 1);
    ASSERT_EQ(Qx_AlphaBlendBitmap(b.get(), 0, 0, 6, 5, src.get(), 0, 0, 77), 1);
    EXPECT_EQ(picture_of(c), picture_of(b));
    // A mask and an unallocated texture: transparency only.
    Bitmap d = random_bitmap(6, 5, 24, COLOR_ORDER_BGR, 5);
    Picture expected = picture_of(d);
    // The reference gets no texture at all, which is what an unallocated texture must amount to.
    // The picture was taken before d is blended below.
    transparency_blend(expected, picture_of(src), picture_of(mask), nullptr, origin, whole, 90);
    ASSERT_EQ(Qx_TextureAlphaBlendBitmap(d.get(), 0, 0, 6, 5, src.get(), 0, 0, mask.get(), 90, &unallocated, &origin),
              1);
    EXPECT_EQ(picture_of(d), expected);

    // An allocated texture needs an allocated mask and an origin.
    EXPECT_EQ(Qx_TextureAlphaBlendBitmap(d.get(), 0, 0, 6, 5, src.get(), 0, 0, nullptr, 90, texture.get(), &origin),
              FX_ERR_NO_BITMAP);
    EXPECT_EQ(
        Qx_TextureAlphaBlendBitmap(d.get(), 0, 0, 6, 5, src.get(), 0, 0, &unallocated, 90, texture.get(), &origin),
        FX_ERR_NO_BITMAP);
    EXPECT_EQ(Qx_TextureAlphaBlendBitmap(d.get(), 0, 0, 6, 5, src.get(), 0, 0, mask.get(), 90, texture.get(), nullptr),
              FX_ERR_INVALID_PARAMETER);
    // The texture's signed flag is not examined, and the caller's texture keeps its orientation.
    Bitmap turned = random_bitmap(3, 4, 8, COLOR_ORDER_GRAY, 6, 6);
    const Picture turnedBefore = picture_of(turned);
    // The flag is set only around the call and cleared again, so that turned is read under the
    // same flags before and after.
    turned->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_TextureAlphaBlendBitmap(d.get(), 0, 0, 6, 5, src.get(), 0, 0, mask.get(), 90, turned.get(), &origin),
              1);
    turned->Flags &= ~BITMAP_SIGNED;
    EXPECT_EQ(turned->Orientation, 6);
    EXPECT_EQ(picture_of(turned), turnedBefore);
}

TEST_F(FeatherTextureTest, FeatherChecksInOrder) {
    Bitmap good(4, 4, 24, COLOR_ORDER_BGR);
    BitmapDescriptor* g = good.get();
    // Each altered copy differs from good in one respect, so the expected code can be traced to
    // that one fault.
    BitmapDescriptor badSize = *g;
    badSize.StructSize = 0;
    BitmapDescriptor signedSamples = *g;
    signedSamples.Flags |= BITMAP_SIGNED;
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    struct Case {
        BitmapDescriptor *dst, *src, *mask;
        int32_t code;
    };
    // Most rows carry a second fault that a later check would report, so the code shows which
    // check came first. Destination, source and mask are examined in that order, null, size and
    // sign; only then does missing pixel memory count, as the rows with an unallocated destination
    // and a faulty mask show.
    for (const Case& c : {
             Case{nullptr, nullptr, nullptr, FX_ERR_NULL_ARGUMENT},
             Case{&badSize, nullptr, nullptr, FX_ERR_STRUCT_SIZE},
             Case{&signedSamples, nullptr, nullptr, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{g, nullptr, nullptr, FX_ERR_NULL_ARGUMENT},
             Case{g, &signedSamples, nullptr, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{g, g, nullptr, FX_ERR_NULL_ARGUMENT},
             Case{&unallocated, g, &badSize, FX_ERR_STRUCT_SIZE},
             Case{&unallocated, g, &signedSamples, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{&unallocated, g, g, FX_ERR_NO_BITMAP},
             Case{g, g, &unallocated, FX_ERR_NO_BITMAP},
         }) {
        EXPECT_EQ(Qx_FeatherAlphaBlendBitmap(c.dst, 0, 0, 4, 4, c.src, 0, 0, c.mask, 0, 0), c.code);
    }
}

TEST_F(FeatherTextureTest, TextureChecksInOrder) {
    Bitmap good(4, 4, 24, COLOR_ORDER_BGR);
    BitmapDescriptor* g = good.get();
    BitmapDescriptor badSize = *g;
    badSize.StructSize = 167;
    BitmapDescriptor gray32 = *g;
    // Only the fields change, the pixels remain 24 bit. The copy is fit only for calls that fail
    // before reading pixels.
    gray32.ColorOrder = COLOR_ORDER_GRAY;
    gray32.BitsPerPixel = 32;
    BitmapDescriptor signedSamples = *g;
    signedSamples.Flags |= BITMAP_SIGNED;
    const POINT origin{0, 0};
    struct Case {
        BitmapDescriptor *dst, *src, *mask, *texture;
        int32_t opacity, code;
    };
    // Size and format are checked from the back: texture, mask, source, destination. Signed flags
    // come after that, which is why a signed mask with a null source reports the null. The opacity
    // comes last: 999 is wrong in all rows but the final one and surfaces only when nothing else
    // is reported. The signed texture row ends there too, since that flag is not examined.
    for (const Case& c : {
             Case{nullptr, nullptr, nullptr, &badSize, 999, FX_ERR_STRUCT_SIZE},
             Case{nullptr, nullptr, nullptr, &gray32, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{nullptr, nullptr, &badSize, g, 999, FX_ERR_STRUCT_SIZE},
             Case{nullptr, nullptr, &gray32, g, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{nullptr, nullptr, &signedSamples, g, 999, FX_ERR_NULL_ARGUMENT},
             Case{nullptr, &badSize, g, g, 999, FX_ERR_STRUCT_SIZE},
             Case{nullptr, &gray32, g, g, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{nullptr, g, g, g, 999, FX_ERR_NULL_ARGUMENT},
             Case{&badSize, &signedSamples, g, g, 999, FX_ERR_STRUCT_SIZE},
             Case{&gray32, g, g, g, 999, FX_ERR_GRAY32_NOT_SUPPORTED},
             Case{g, g, &signedSamples, g, 999, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{&signedSamples, g, g, g, 999, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{g, g, g, &signedSamples, 999, FX_ERR_INVALID_PARAMETER},
             Case{g, g, g, g, 256, FX_ERR_INVALID_PARAMETER},
         }) {
        // The origin is always given, because a missing one returns the same
        // FX_ERR_INVALID_PARAMETER as a bad opacity and would blur the last rows.
        EXPECT_EQ(Qx_TextureAlphaBlendBitmap(c.dst, 0, 0, 4, 4, c.src, 0, 0, c.mask, c.opacity, c.texture, &origin),
                  c.code);
    }
}

TEST_F(FeatherTextureTest, AliasedMaskAndOrientationsAreRestored) {
    Bitmap dst = random_bitmap(8, 6, 8, COLOR_ORDER_GRAY, 1, 4);
    Bitmap mask = random_bitmap(6, 8, 8, COLOR_ORDER_GRAY, 2, 5);
    Picture expected = picture_of(dst);
    // The source picture is a copy from before the blend. The export, with one bitmap as
    // destination and source and overlapping areas, must therefore give the result of reading all
    // source pixels before writing any.
    feather_blend(expected, picture_of(dst), picture_of(mask), {1, 0, 6, 6, 0, 1}, 1, 1);
    ASSERT_EQ(Qx_FeatherAlphaBlendBitmap(dst.get(), 1, 0, 6, 6, dst.get(), 0, 1, mask.get(), 1, 1), 1);
    EXPECT_EQ(dst->Orientation, 4);
    EXPECT_EQ(mask->Orientation, 5);
    EXPECT_EQ(picture_of(dst), expected);
    // Destination, source and mask one bitmap: every orientation comes back.
    ASSERT_EQ(Qx_FeatherAlphaBlendBitmap(dst.get(), 0, 0, 4, 4, dst.get(), 2, 2, dst.get(), 0, 0), 1);
    EXPECT_EQ(dst->Orientation, 4);
}

TEST_F(FeatherTextureTest, AllocationFailuresLeaveNothingBehind) {
    Bitmap dst = random_bitmap(9, 7, 48, COLOR_ORDER_BGR, 1, 4);
    Bitmap src = random_bitmap(9, 7, 48, COLOR_ORDER_BGR, 2);
    Bitmap mask = random_bitmap(9, 7, 16, COLOR_ORDER_GRAY, 3, 3);
    // Mask and texture differ from the 48 bit images in depth or colour order, and three of the
    // four bitmaps are turned, so the calls have both formats and orientations to reconcile.
    Bitmap texture = random_bitmap(3, 5, 24, COLOR_ORDER_BGR, 4, 8);
    // Negative in x and larger than either texture side in y, so the index has to wrap in both
    // directions.
    const POINT origin{-2, 7};
    EXPECT_GT(qx::test::sweep_allocation_failures(
                  [&] {
                      const int32_t r = Qx_FeatherAlphaBlendBitmap(dst.get(), 1, 1, 7, 5, src.get(), 0, 0, mask.get(), 0, 0);
                      // Checked inside the callback, so it holds after every run of the sweep,
                      // including those that end in FX_ERR_NO_MEMORY: an early exit must put the
                      // orientation back too.
                      EXPECT_EQ(mask->Orientation, 3);
                      return r;
                  },
                  FX_ERR_NO_MEMORY),
              0);
    EXPECT_GT(qx::test::sweep_allocation_failures(
                  [&] {
                      const int32_t r = Qx_TextureAlphaBlendBitmap(dst.get(), 1, 1, 7, 5, src.get(), 0, 0, mask.get(),
                                                                   30000, texture.get(), &origin);
                      EXPECT_EQ(texture->Orientation, 8);
                      EXPECT_EQ(dst->Orientation, 4);
                      return r;
                  },
                  FX_ERR_NO_MEMORY),
              0);
}

}  // namespace
