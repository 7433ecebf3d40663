/*
 * Checks UtlCombineBitmap by building small bitmaps, working out the expected samples
 * independently and comparing them with the destination after the call. Bitmaps are read back as
 * Samples, so one comparison covers every pixel and channel whatever the format. The cases go from
 * per-sample arithmetic to clipping, the source region, format conversion and overlap within one
 * bitmap. The last two tests cover the order of the argument checks and the status returned when
 * an allocation fails.
 */
#include <vector>

#include "qx/utilities.h"
#include "samples.h"

namespace {

using namespace qx::test;

class Combine : public LeakCheckedTest {};

// Reading the samples first gives an array already shaped for the format, so only the values need
// replacing before it is written back. Every channel gets the same value, which lets a single
// expected number describe a whole colour bitmap.
Bitmap flat(const Format& f, int32_t w, int32_t h, int64_t value) {
    Bitmap b(w, h, f.bits, f.order);
    Samples s = read_samples(b);
    for (auto& v : s.v) v = value;
    write_samples(b, s);
    return b;
}

TEST_F(Combine, EveryOperationOnHandPickedSamples) {
    // The first three values are used on 24-bit bitmaps and the last three on 16-bit gray ones, so
    // each row tests its operation at both depths.
    struct Case {
        int32_t op;
        int64_t d, s, expected8;
        int64_t d16, s16, expected16;
    };
    // Results saturate at the depth's limits: 200 + 100 gives 255 and 50000 + 20000 gives 65535,
    // while 100 - 200 gives 0. Multiply scales by the largest sample, so 65535 x 1234 leaves 1234.
    // Average rounds down: 200 and 101 give 150, 3 and 4 give 3.
    const Case cases[] = {
        {UTL_COMBINE_COPY, 200, 100, 100, 50000, 1000, 1000},
        {UTL_COMBINE_ADD, 200, 100, 255, 50000, 20000, 65535},
        {UTL_COMBINE_ADD, 20, 100, 120, 5000, 20000, 25000},
        {UTL_COMBINE_SUBTRACT, 200, 100, 100, 50000, 1000, 49000},
        {UTL_COMBINE_SUBTRACT, 100, 200, 0, 1000, 50000, 0},
        {UTL_COMBINE_MULTIPLY, 200, 100, 78, 65535, 1234, 1234},  // 20000 / 255 = 78.4
        {UTL_COMBINE_AND, 0xF0, 0x3C, 0x30, 0xFF00, 0x0FF0, 0x0F00},
        {UTL_COMBINE_OR, 0xF0, 0x3C, 0xFC, 0xFF00, 0x0FF0, 0xFFF0},
        {UTL_COMBINE_XOR, 0xF0, 0x3C, 0xCC, 0xFF00, 0x0FF0, 0xF0F0},
        {UTL_COMBINE_AVERAGE, 200, 101, 150, 3, 4, 3},
        {UTL_COMBINE_MINIMUM, 200, 101, 101, 3, 4, 3},
        {UTL_COMBINE_DIFFERENCE, 100, 230, 130, 7, 3, 4},
        {UTL_COMBINE_MAXIMUM, 200, 101, 200, 3, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Bitmap d8 = flat(kBgr24, 3, 2, c.d), s8 = flat(kBgr24, 3, 2, c.s);
        ASSERT_EQ(UtlCombineBitmap(d8.get(), 0, 0, 3, 2, s8.get(), 0, 0, c.op), FX_SUCCESS);
        EXPECT_EQ(read_samples(d8), read_samples(flat(kBgr24, 3, 2, c.expected8)));
        Bitmap d16 = flat(kGray16, 3, 2, c.d16), s16 = flat(kGray16, 3, 2, c.s16);
        ASSERT_EQ(UtlCombineBitmap(d16.get(), 0, 0, 3, 2, s16.get(), 0, 0, c.op), FX_SUCCESS);
        EXPECT_EQ(read_samples(d16), read_samples(flat(kGray16, 3, 2, c.expected16)));
    }
}

// Brute-force copy of the clipped rectangles.
Samples reference_copy(Samples d, const Samples& s, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                       int32_t sy) {
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
            // Both positions advance together, so a negative origin drops leading pixels without
            // shifting the pairing. With x -3, y -2 and source origin (0, 0), the first pixel
            // written is (0, 0), taken from source (3, 2).
            const int32_t dx = x + j, dy = y + i, px = sx + j, py = sy + i;
            if (dx < 0 || dy < 0 || dx >= d.width || dy >= d.height) continue;
            if (px < 0 || py < 0 || px >= s.width || py >= s.height) continue;
            for (int32_t c = 0; c < d.channels; ++c) d.at(dx, dy, c) = s.at(px, py, c);
        }
    return d;
}

TEST_F(Combine, RectanglesAreClippedToBothBitmaps) {
    struct Case {
        int32_t x, y, w, h, sx, sy;
    };
    // The destination is 9 x 7 and the source 8 x 6. {-1, 2, 4, 2, 5, -1} is cut on both sides and
    // leaves two pixels: (0, 3) and (1, 3), from source (6, 0) and (7, 0). The last row leaves
    // none, as reaching column 0 already needs source column 10. Empty results must still return
    // success.
    const Case cases[] = {
        {0, 0, 5, 4, 0, 0},     {2, 1, 100, 100, 0, 0}, {-3, -2, 6, 5, 0, 0},  {0, 0, 6, 5, -2, -1},
        {4, 3, 6, 6, 3, 1},     {-1, 2, 4, 2, 5, -1},   {9, 0, 3, 3, 0, 0},    {0, 0, 3, 3, 7, 0},
        {0, 0, 0, 3, 0, 0},     {-10, -10, 12, 12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx
                                        << "," << c.sy);
        Bitmap dst = random_bitmap(kBgr24, 9, 7, 1), src = random_bitmap(kBgr24, 8, 6, 2);
        const Samples expected =
            reference_copy(read_samples(dst), read_samples(src), c.x, c.y, c.w, c.h, c.sx, c.sy);
        ASSERT_EQ(UtlCombineBitmap(dst.get(), c.x, c.y, c.w, c.h, src.get(), c.sx, c.sy, UTL_COMBINE_COPY),
                  FX_SUCCESS);
        EXPECT_EQ(read_samples(dst), expected);
    }
}

TEST_F(Combine, OnlySourcePixelsInsideTheSourceRegionTakePart) {
    Bitmap dst = random_bitmap(kGray8, 10, 8, 3), src = random_bitmap(kGray8, 10, 8, 4);
    set_region_ellipse(src, 1, 1, 9, 7);
    Samples expected = read_samples(dst);
    const Samples s = read_samples(src);
    // Destination at (1, 0), source from (0, 1): source pixel (px, py) lands on (px + 1, py - 1).
    for (int32_t py = 1; py < 8; ++py)
        for (int32_t px = 0; px < 9; ++px)
            if (DisIsPixelInRegion(src.get(), py, px))
                expected.at(px + 1, py - 1, 0) = std::max(expected.at(px + 1, py - 1, 0), s.at(px, py, 0));
    // The 10 x 8 request shrinks to 9 x 7, since destination column 0 and source row 0 are
    // skipped; the loops above use the same bounds. Pixels outside the ellipse must keep their
    // destination value even where the source is larger.
    ASSERT_EQ(UtlCombineBitmap(dst.get(), 1, 0, 10, 8, src.get(), 0, 1, UTL_COMBINE_MAXIMUM), FX_SUCCESS);
    EXPECT_EQ(read_samples(dst), expected);
}

TEST_F(Combine, TheSourceIsReadInTheDestinationsFormat) {
    // A colour source into an 8-bit gray destination: the gray level
    // (9798 R + 19235 G + 3736 B + 16384) >> 15 of (R 200, G 100, B 50) is 4086284 >> 15 = 124.
    Bitmap src(2, 1, 24, COLOR_ORDER_BGR);
    // The bytes are in B, G, R order, and the two trailing zeros pad the six pixel bytes to eight.
    src.set_row(0, {50, 100, 200, 50, 100, 200, 0, 0});
    Bitmap dst = flat(kGray8, 2, 1, 0);
    ASSERT_EQ(UtlCombineBitmap(dst.get(), 0, 0, 2, 1, src.get(), 0, 0, UTL_COMBINE_COPY), FX_SUCCESS);
    EXPECT_EQ(read_samples(dst).v, (std::vector<int64_t>{124, 124}));
    // An 8-bit gray source into a 48-bit destination: v x 257 in every sample.
    Bitmap g = flat(kGray8, 1, 1, 3);
    Bitmap deep = flat(kBgr48, 1, 1, 0);
    // Adding to a zero destination leaves just the converted source, 3 x 257 = 771.
    ASSERT_EQ(UtlCombineBitmap(deep.get(), 0, 0, 1, 1, g.get(), 0, 0, UTL_COMBINE_ADD), FX_SUCCESS);
    EXPECT_EQ(read_samples(deep).v, (std::vector<int64_t>{771, 771, 771}));
}

TEST_F(Combine, OverlappingRectanglesOfOneBitmapReadTheSourceFirst) {
    Bitmap bmp = random_bitmap(kGray16, 8, 6, 5);
    const Samples before = read_samples(bmp);
    // The expectation reads from an untouched snapshot. Copying in place from the top left would
    // fail here: (1, 1) is overwritten from (0, 0) before it is read as the source of (2, 2).
    const Samples expected = reference_copy(before, before, 1, 1, 7, 5, 0, 0);
    ASSERT_EQ(UtlCombineBitmap(bmp.get(), 1, 1, 7, 5, bmp.get(), 0, 0, UTL_COMBINE_COPY), FX_SUCCESS);
    EXPECT_EQ(read_samples(bmp), expected);
}

TEST_F(Combine, EntryChecksInOrder) {
    Bitmap dst = random_bitmap(kGray8, 4, 4, 1), src = random_bitmap(kGray8, 4, 4, 2);
    // Each run varies one bitmap argument and keeps the other valid, so the status can only come
    // from the one being varied.
    expect_bitmap_checks(dst, [&](BitmapDescriptor* d) {
        return UtlCombineBitmap(d, 0, 0, 4, 4, src.get(), 0, 0, UTL_COMBINE_COPY);
    });
    expect_bitmap_checks(dst, [&](BitmapDescriptor* s) {
        return UtlCombineBitmap(dst.get(), 0, 0, 4, 4, s, 0, 0, UTL_COMBINE_COPY);
    });
    // The destination is checked before the source, both before the arguments.
    EXPECT_EQ(UtlCombineBitmap(nullptr, 0, 0, -1, 4, nullptr, 0, 0, 0), FX_ERR_NULL_ARGUMENT);
    // Changing a copy of the descriptor leaves src usable for the calls below. The width and
    // operation are invalid too, so the struct size status shows which check comes first.
    BitmapDescriptor bad = *src.get();
    bad.StructSize = 0;
    EXPECT_EQ(UtlCombineBitmap(dst.get(), 0, 0, -1, 4, &bad, 0, 0, 7), FX_ERR_STRUCT_SIZE);
    const auto before = dst.pixels();
    // Values right beside accepted ones are included: 47 is next to 48, and 255 and 257 surround
    // 256, both of which are used below.
    for (int32_t op : {0, 47, 58, 255, 257, -48})
        EXPECT_EQ(UtlCombineBitmap(dst.get(), 0, 0, 4, 4, src.get(), 0, 0, op), FX_ERR_INVALID_PARAMETER) << op;
    // Operation 48 is accepted with valid sizes, so the negative width or height alone causes the
    // rejection.
    EXPECT_EQ(UtlCombineBitmap(dst.get(), 0, 0, -1, 4, src.get(), 0, 0, 48), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlCombineBitmap(dst.get(), 0, 0, 4, -1, src.get(), 0, 0, 48), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(dst.pixels(), before);
    // Extreme offsets clip to nothing rather than overflow.
    EXPECT_EQ(UtlCombineBitmap(dst.get(), INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, src.get(), INT32_MIN, 0, 48),
              FX_SUCCESS);
    EXPECT_EQ(dst.pixels(), before);
}

TEST_F(Combine, EveryAllocationFailureIsReportedAndCleanedUp) {
    // Differing formats and a source region make the call convert and mask as well as combine.
    Bitmap dst = random_bitmap(kBgr24, 6, 5, 1), src = random_bitmap(kGray16, 6, 5, 2);
    set_region_rect(src, 1, 1, 4, 4);
    sweep_allocation_failures([&] { return UtlCombineBitmap(dst.get(), 0, 0, 6, 5, src.get(), 0, 0, 256); },
                              FX_ERR_NO_MEMORY);
    // Here the bitmap is its own source, shifted by one column, so the sweep also covers the
    // overlapping case.
    sweep_allocation_failures([&] { return UtlCombineBitmap(dst.get(), 1, 0, 6, 5, dst.get(), 0, 0, 48); },
                              FX_ERR_NO_MEMORY);
}

}  // namespace
