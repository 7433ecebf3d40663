// Bitmap lifecycle, stored rows, fills, pixels, palettes and lists.
#include <cstring>

#include "core_test_util.h"

namespace qx::test {
namespace {

// Exercises the bitmap calls from creation to release: geometry and zeroed storage, refusals,
// fills, regions, palettes, row access, lists and region handles. Bitmap objects build and hold a
// descriptor, which the Krn calls receive through get(); a result of 1 means success. Plain
// BitmapDescriptor values appear where a test has to copy, damage or free the descriptor itself.
// Many expected values are worked out by hand, with row lengths and padding handled by the shared
// helpers, so that a wrong result is not compared with itself.
class BitmapTest : public LeakCheckedTest {};

TEST_F(BitmapTest, EveryFormatRoundTripsThroughCreateGetPut) {
    for (const Format& f : all_formats()) {
        SCOPED_TRACE(f.name());
        // An odd width leaves padding in most formats: 13 pixels of 24 bits take 39 bytes in a
        // 40-byte row, and 13 pixels of 1 bit end in the middle of a byte.
        Bitmap b(13, 5, f.bits, f.order);
        const BitmapDescriptor* d = b.get();
        EXPECT_EQ(d->StructSize, 168);
        EXPECT_EQ(d->Width, 13);
        EXPECT_EQ(d->Height, 5);
        EXPECT_EQ(d->BitsPerPixel, f.bits);
        EXPECT_EQ(d->BytesPerLine, expected_bytes_per_line(13, f.bits));
        EXPECT_EQ(d->Flags & (BITMAP_ALLOCATED | BITMAP_MEMORY_DEFAULT), BITMAP_ALLOCATED | BITMAP_MEMORY_DEFAULT);
        // stored_rows clears the bits after the last pixel, so this holds the core to zero pixels
        // without demanding anything of the padding.
        for (const auto& row : stored_rows(b))
            for (uint8_t v : row) ASSERT_EQ(v, 0) << "new pixels are zero";
        b.randomize(f.bits);
        const auto written = b.pixels();
        Bitmap copy = b.clone();
        // Different storage ids show that the clone did not merely take over the descriptor; the
        // fill below then proves that the pixels are separate too.
        EXPECT_NE(copy->CoreStorageId, d->CoreStorageId);
        EXPECT_EQ(copy.pixels(), written);
        // The copy is independent: changing it leaves the original alone.
        ASSERT_EQ(KrnFillBitmap(copy.get(), 0xFFFFFF), 1);
        EXPECT_NE(copy.pixels(), written);
        EXPECT_EQ(b.pixels(), written);
    }
}

// A large block released by one bitmap is kept for the thread's next one and
// cleared again, on the call's threads when there are several: every byte of
// the new bitmap is zero, whatever the old one held, up to the last partial
// piece of the clearing.
TEST_F(BitmapTest, NewLargeBitmapsAreZeroOnEveryThreadCount) {
    // The thread count is changed for the loop and put back at the end, so that later tests run
    // with the setting they started with.
    const int32_t saved = KrnGetThreadCount();
    for (const int32_t threads : {1, 2, 3, 8}) {
        for (const int32_t height : {1500, 1777}) {  // 9.0 MB and 10.7 MB of 24-bit rows
            SCOPED_TRACE(testing::Message() << threads << " threads, height " << height);
            ASSERT_EQ(KrnSetThreadCount(threads), 1);
            {
                // The inner scope matters: the white bitmap must be released before the next one
                // is created, otherwise its used block could not be handed on and leftover 0xFF
                // bytes would never be looked for.
                Bitmap old(2000, height, 24);
                ASSERT_EQ(KrnFillBitmap(old.get(), 0xFFFFFF), 1);
            }
            const Bitmap fresh(2000, height, 24);
            // Counting the nonzero bytes gives one failure with a total, instead of one message
            // for each of millions of bytes.
            int64_t nonZero = 0;
            for (const auto& row : stored_rows(fresh))
                for (uint8_t v : row) nonZero += v != 0;
            EXPECT_EQ(nonZero, 0);
        }
    }
    KrnSetThreadCount(saved);
}

TEST_F(BitmapTest, CreateTakesInitialRowsPaletteAndMemoryKind) {
    const std::vector<uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0};  // 3 x 2, 8-bit, rows of 4 bytes
    // The entries after the seventh are zero. The rows use the indices 1 to 6, so index 0 is never
    // read, and a shift by one entry would show as a wrong colour.
    const COLORREF palette[256] = {0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0x654321, 0xABCDEF, 0x010203};
    BitmapDescriptor d;
    std::memset(&d, 0xA5, sizeof d);  // uninitialised
    // The descriptor holds garbage at this point, so a successful create must set its fields
    // itself and not depend on what was there.
    ASSERT_EQ(KrnCreateBitmap(&d, 168, MEMORY_ALTERNATE, 3, 2, 8, 1, palette, 4, rows.data(), 8), 1);
    EXPECT_EQ(d.Flags & (BITMAP_MEMORY_DEFAULT | BITMAP_ALTERNATE_STORAGE), BITMAP_ALTERNATE_STORAGE);
    EXPECT_EQ(d.Orientation, 4);
    // The arguments are row, then column. Row 1, column 2 holds index 6, hence 0x010203.
    // Orientation 4 is recorded but does not turn these coordinates: row 0, column 0 is still the
    // first byte passed in, index 1.
    EXPECT_EQ(KrnGetPixelColor(&d, 1, 2), 0x010203u);
    EXPECT_EQ(KrnGetPixelColor(&d, 1, 1), 0xABCDEFu);
    EXPECT_EQ(KrnGetPixelColor(&d, 0, 0), 0x00FF00u);
    KrnFreeBitmap(&d);
    // Freeing clears the allocated flag in the caller's descriptor, which is then used again for
    // the next create.
    EXPECT_EQ(d.Flags & BITMAP_ALLOCATED, 0u);

    // Bits 0: one 8-bit gray sample per pixel.
    ASSERT_EQ(KrnCreateBitmap(&d, 168, 1, 4, 4, 0, 0, nullptr, 1, nullptr, 0), 1);
    EXPECT_EQ(d.BitsPerPixel, 8);
    EXPECT_EQ(KrnGrayKind(&d), 1);
    KrnFreeBitmap(&d);
}

TEST_F(BitmapTest, RefusesBadArgumentsAndBadStorage) {
    BitmapDescriptor d;
    // Each of these calls spoils one argument of an otherwise plausible request: the descriptor,
    // the structure size, the depth, the width, and the orientation.
    EXPECT_EQ(KrnCreateBitmap(nullptr, 168, 1, 4, 4, 8, 1, nullptr, 1, nullptr, 0), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(KrnCreateBitmap(&d, 167, 1, 4, 4, 8, 1, nullptr, 1, nullptr, 0), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(KrnCreateBitmap(&d, 168, 1, 4, 4, 7, 1, nullptr, 1, nullptr, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnCreateBitmap(&d, 168, 1, -4, 4, 8, 1, nullptr, 1, nullptr, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnCreateBitmap(&d, 168, 1, 4, 4, 8, 1, nullptr, 9, nullptr, 0), FX_ERR_INVALID_PARAMETER);
    // 2^30 x 2^30 pixels of 8 bytes are 2^63 bytes, one more than a signed 64-bit integer can
    // hold, so the size must be refused even though the multiplication does not fit.
    EXPECT_EQ(KrnCreateBitmap(&d, 168, 1, 1 << 30, 1 << 30, 64, 1, nullptr, 1, nullptr, 0), FX_ERR_NO_MEMORY);
    // One pixel storage is capped (2^32 bytes on 64-bit targets): a size the
    // allocator would hand out lazily is refused before anything is touched.
    EXPECT_EQ(KrnCreateBitmap(&d, 168, 1, 40000, 40000, 24, 1, nullptr, 1, nullptr, 0), FX_ERR_NO_MEMORY);
    // One row beyond the cap: 65536 x 65537 bytes is 2^32 + 65536. The 24-bit case before it needs
    // 120000 x 40000 = 4.8 billion bytes.
    EXPECT_EQ(KrnCreateBitmap(&d, 168, 1, 65536, 65537, 8, 2, nullptr, 1, nullptr, 0), FX_ERR_NO_MEMORY);
    {
        Bitmap small(2, 2, 24);
        // Resizing obeys the same cap as creating, and a refusal must leave the old geometry in
        // place.
        EXPECT_EQ(KrnResizeBitmap(small.get(), 40000, 40000, 0), FX_ERR_NO_MEMORY);
        EXPECT_EQ(small.get()->Width, 2);
    }

    Bitmap b(4, 3, 24);
    uint8_t buffer[64];
    // Rows run from 0 to 2, so 3 is the first one past the end. A valid row returns the number of
    // bytes delivered, the smaller of the buffer size and the row's 12 bytes: 5 for a buffer of 5,
    // 12 for one of 64.
    EXPECT_EQ(KrnGetRow(b.get(), buffer, 3, 64), KRN_ERR_BAD_ROW);
    EXPECT_EQ(KrnGetRow(b.get(), buffer, -1, 64), KRN_ERR_BAD_ROW);
    EXPECT_EQ(KrnGetRow(b.get(), buffer, 0, 5), 5);
    EXPECT_EQ(KrnGetRow(b.get(), buffer, 0, 64), 12);
    EXPECT_EQ(KrnGetRow(b.get(), buffer, 0, -1), FX_ERR_INVALID_PARAMETER);

    // A stale descriptor, one with a foreign id and one whose geometry was
    // edited are refused, never dereferenced.
    BitmapDescriptor stale = *b.get();
    BitmapDescriptor copy;
    ASSERT_EQ(KrnCopyBitmap(&copy, &stale, 168), 1);
    // Taken before the free, this copy keeps the allocated flag and the old storage id. The flag
    // therefore cannot reveal that the pixels are gone; the id has to be checked.
    BitmapDescriptor freed = copy;
    KrnFreeBitmap(&copy);
    EXPECT_EQ(KrnGetRow(&freed, buffer, 0, 12), KRN_ERR_BAD_STORAGE);
    EXPECT_EQ(KrnFillBitmap(&freed, 0), KRN_ERR_BAD_STORAGE);
    EXPECT_EQ(KrnFreeBitmap(&freed), KRN_ERR_BAD_STORAGE);
    BitmapDescriptor foreign = stale;
    foreign.CoreStorageId = 0xDEADBEEF;
    EXPECT_EQ(KrnGetRow(&foreign, buffer, 0, 12), KRN_ERR_BAD_STORAGE);
    BitmapDescriptor edited = stale;
    // By the edited height row 299 is in range, but the storage has 3 rows. A check against the
    // descriptor alone would let the read run far past the block.
    edited.Height = 300;
    EXPECT_EQ(KrnGetRow(&edited, buffer, 299, 12), KRN_ERR_BAD_STORAGE);
    edited = stale;
    // Without the flag the descriptor claims no pixels at all, which is reported differently from
    // a claim that proves false.
    edited.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(KrnGetRow(&edited, buffer, 0, 12), FX_ERR_NO_BITMAP);
}

TEST_F(BitmapTest, InitThenAllocGivesStorageOfThePreparedGeometry) {
    Bitmap b;
    ASSERT_EQ(KrnInitBitmap(b.get(), 168, 0, 0, 0), 1);
    EXPECT_EQ(b->Flags & BITMAP_ALLOCATED, 0u);
    // 9 pixels of 4 bits are 36 bits, rounded up to 64, so a row takes 8 bytes. Initialising
    // computes the geometry; the pixels come with the separate allocation call, which is refused
    // once they exist.
    ASSERT_EQ(KrnInitBitmap(b.get(), 168, 9, 4, 4), 1);
    EXPECT_EQ(b->BytesPerLine, 8);
    ASSERT_EQ(KrnAllocBitmapData(b.get(), 1), 1);
    EXPECT_EQ(b.row(3).size(), 8u);
    EXPECT_EQ(KrnAllocBitmapData(b.get(), 1), FX_ERR_INVALID_PARAMETER) << "already has pixels";
}

TEST_F(BitmapTest, GrayKindClassifiesPalettesAndDepths) {
    const COLORREF descending[2] = {0xFFFFFF, 0x000000};
    const COLORREF colour[2] = {0x000000, 0x0000FF};
    const COLORREF same[2] = {0x808080, 0x808080};
    // Expected is 1 for gray running from black to white, 2 for white to black, and 0 for anything
    // else, including a palette whose two entries are equal. Without a palette argument the 1-, 4-
    // and 8-bit bitmaps count as 1.
    struct Case {
        int32_t bits, order;
        const COLORREF* palette;
        int32_t expected;
    };
    const Case cases[] = {{1, 1, nullptr, 1}, {1, 1, descending, 2}, {1, 1, colour, 0}, {1, 1, same, 0},
                          {4, 1, nullptr, 1}, {8, 1, nullptr, 1},    {12, 2, nullptr, 1}, {16, 2, nullptr, 1},
                          {16, 1, nullptr, 0}, {24, 1, nullptr, 0},  {32, 1, nullptr, 0}, {48, 1, nullptr, 0},
                          {64, 1, nullptr, 0}};
    for (const Case& c : cases) {
        Bitmap b(3, 2, c.bits, c.order, 1, c.palette);
        EXPECT_EQ(KrnGrayKind(b.get()), c.expected) << c.bits << " bits";
    }
    std::vector<COLORREF> down(256);
    // Entry 0 is white and entry 255 black, the same byte being repeated in all three channels:
    // 0x010101 x 255 = 0xFFFFFF.
    for (int i = 0; i < 256; ++i) down[static_cast<size_t>(i)] = 0x010101u * static_cast<uint32_t>(255 - i);
    Bitmap b(3, 2, 8, 1, 1, down.data());
    EXPECT_EQ(KrnGrayKind(b.get()), 2);
}

// What KrnFillBitmap(0x00336699) stores in each format, as KrnGetPixelColor
// reports it: R = 0x99, G = 0x66, B = 0x33; the gray sample is
// (5 G + 2 R + B + 4) / 8 = 108.
TEST_F(BitmapTest, FillStoresTheColourInEveryFormat) {
    // The 5-5-5 value follows from keeping the top five bits and repeating the top three below
    // them: R 153 >> 3 = 19 gives 19 x 8 + 4 = 156 = 0x9C, G 102 gives 0x63 and B 51 gives 0x31.
    struct Case {
        int32_t bits, order;
        COLORREF colour;
        COLORREF expected;
    };
    const Case cases[] = {
        {8, 2, 0x336699, 0x6C6C6C},      // gray ramp index 108
        {1, 1, 0x336699, 0x000000},      // 108 is nearer black
        {1, 1, 0xC0C0C0, 0xFFFFFF},
        {4, 1, 0x336699, 0x666666},      // ramp of 17s: 102 is nearest to 108
        {12, 2, 0x336699, 27744},        // 108 * 257 >> 4 = 1734, reported x 16
        {16, 2, 0x336699, 27756},        // 108 * 257
        {16, 2, 0x04001234, 0x1234},     // a 16-bit level
        {12, 2, 0x04001234, 0x1230},
        {16, 1, 0x336699, 0x31639C},     // 5-5-5 with bit replication
        {24, 0, 0x336699, 0x336699},
        {24, 1, 0x336699, 0x336699},
        {32, 1, 0x336699, 0x336699},
        {48, 1, 0x336699, 0x336699},
        {64, 1, 0x336699, 0x336699},
        {24, 1, 0x04336699, 0x336699},   // the gray-level bit means nothing to colour
    };
    for (const Case& c : cases) {
        // With 11 pixels the 1-bit and 4-bit rows end inside a byte, so the fill is also checked
        // on a partly used last byte.
        Bitmap b(11, 3, c.bits, c.order);
        ASSERT_EQ(KrnFillBitmap(b.get(), c.colour), 1);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 11; ++x)
                ASSERT_EQ(KrnGetPixelColor(b.get(), y, x), c.expected)
                    << c.bits << " bits, colour " << std::hex << c.colour << " at " << std::dec << x << "," << y;
    }
    Bitmap b(2, 2, 24);
    // Row 2 does not exist. The result has its top byte set, which sets it apart from a 24-bit
    // colour or a 16-bit gray level.
    EXPECT_EQ(KrnGetPixelColor(b.get(), 2, 0), 0xFFFFFFFFu);
}

TEST_F(BitmapTest, StoredBytesOfTheKnownLayouts) {
    Bitmap bgr(2, 1, 24, COLOR_ORDER_BGR), rgb(2, 1, 24, COLOR_ORDER_RGB), deep(1, 1, 48), mono(10, 1, 1);
    KrnFillBitmap(bgr.get(), 0x112233);
    KrnFillBitmap(rgb.get(), 0x112233);
    KrnFillBitmap(deep.get(), 0x112233);
    EXPECT_EQ(bgr.row(0)[0], 0x11);  // blue first
    EXPECT_EQ(bgr.row(0)[2], 0x33);
    EXPECT_EQ(rgb.row(0)[0], 0x33);  // red first
    EXPECT_EQ(deep.row(0)[0], 0x11);
    EXPECT_EQ(deep.row(0)[1], 0x11);  // 0x11 x 257, little-endian
    // Starting from the stored row keeps the padded length that set_row is given. Pixel 9 is the
    // second of byte 1, hence 0x80 >> 1 = 0x40.
    std::vector<uint8_t> r = mono.row(0);
    r[0] = 0x80;  // leftmost pixel in the most significant bit
    r[1] = 0x40;
    mono.set_row(0, r);
    EXPECT_EQ(KrnGetPixelColor(mono.get(), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(KrnGetPixelColor(mono.get(), 0, 1), 0u);
    EXPECT_EQ(KrnGetPixelColor(mono.get(), 0, 9), 0xFFFFFFu);
}

TEST_F(BitmapTest, FillPaintsOnlyInsideTheRegion) {
    for (const Format& f : all_formats()) {
        SCOPED_TRACE(f.name());
        Bitmap b(17, 9, f.bits, f.order);
        // Right and bottom edges are exclusive. Both rectangles cover row 4, which gives that row
        // two separate spans, and x = 3 starts inside a byte at 1 and 4 bits, so neighbouring
        // pixels sharing the byte must survive.
        const region::Region shape =
            region::Region::rect(3, 1, 9, 5).unite(region::Region::rect(11, 4, 16, 8));
        ASSERT_TRUE(core::set_bitmap_region(b.get(), shape));
        ASSERT_EQ(KrnFillBitmap(b.get(), 0xFFFFFF), 1);
        // The corner lies outside the shape and keeps its initial value, which serves as the
        // unpainted colour whatever the format.
        const COLORREF black = KrnGetPixelColor(b.get(), 0, 0);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 17; ++x)
                ASSERT_EQ(KrnGetPixelColor(b.get(), y, x) != black, shape.contains(x, y)) << x << "," << y;
        // The pixels of exactly that colour form the region again.
        region::Region white;
        ASSERT_TRUE(core::colour_region(b.get(), 0xFFFFFF, &white));
        EXPECT_EQ(white, shape);
    }
}

TEST_F(BitmapTest, PutRowSegmentsWritesOnlyThePairsAndTheRegion) {
    Bitmap b(20, 2, 1);
    std::vector<uint8_t> ones(static_cast<size_t>(b->BytesPerLine), 0xFF);
    // No region: the whole row, whatever the pairs.
    const int32_t pairs[] = {2, 5, 9, 12};
    ASSERT_EQ(KrnPutRowSegments(b.get(), ones.data(), 0, 0, pairs, 4, 1), 1);
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(KrnGetPixelColor(b.get(), 0, x), 0xFFFFFFu) << x;

    ASSERT_TRUE(core::set_bitmap_region(b.get(), region::Region::rect(4, 0, 11, 2)));
    // With 0 as the last argument the region is not applied, so columns 2, 3 and 11 are written
    // although they lie outside its columns 4 to 10.
    ASSERT_EQ(KrnPutRowSegments(b.get(), ones.data(), 1, 0, pairs, 4, 0), 1);
    for (int32_t x = 0; x < 20; ++x)
        EXPECT_EQ(KrnGetPixelColor(b.get(), 1, x) != 0, (x >= 2 && x < 5) || (x >= 9 && x < 12)) << x;
    std::vector<uint8_t> zeros(static_cast<size_t>(b->BytesPerLine), 0);
    // With 1 the pairs are cut by the region, leaving columns 4, 9 and 10. Row 0 is all ones from
    // the first call, so the zeros stand out.
    ASSERT_EQ(KrnPutRowSegments(b.get(), zeros.data(), 0, 0, pairs, 4, 1), 1);
    for (int32_t x = 0; x < 20; ++x)
        EXPECT_EQ(KrnGetPixelColor(b.get(), 0, x) == 0, (x >= 4 && x < 5) || (x >= 9 && x < 11)) << x;
    // An odd number of entries leaves a start without its end.
    EXPECT_EQ(KrnPutRowSegments(b.get(), zeros.data(), 0, 0, pairs, 3, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnPutRowSegments(b.get(), zeros.data(), 0, 1, pairs, 4, 1), FX_ERR_INVALID_PARAMETER);
}

TEST_F(BitmapTest, RowBytesAtStartAtTheColumn) {
    Bitmap b(5, 1, 48);
    b.randomize(3);
    const auto row = b.row(0);
    uint8_t buffer[64];
    // A pixel takes 6 bytes and the 30 used bytes are padded to 32. Column 3 starts at byte 18,
    // which leaves 14, padding included; column 5 is refused although two padding bytes follow it.
    ASSERT_EQ(KrnGetRowBytesAt(b.get(), buffer, 0, 3, 64), 14);  // to the end of the padded row
    EXPECT_EQ(std::memcmp(buffer, row.data() + 18, 14), 0);
    ASSERT_EQ(KrnGetRowBytesAt(b.get(), buffer, 0, 1, 6), 6);
    EXPECT_EQ(std::memcmp(buffer, row.data() + 6, 6), 0);
    EXPECT_EQ(KrnGetRowBytesAt(b.get(), buffer, 0, 5, 6), FX_ERR_INVALID_PARAMETER);
}

TEST_F(BitmapTest, CopyRectMovesPixelsAndRegionToTheNewOrigin) {
    for (int32_t bits : {1, 4, 24}) {
        Bitmap b(12, 8, bits);
        b.randomize(bits);
        ASSERT_TRUE(core::set_bitmap_region(b.get(), region::Region::rect(0, 0, 6, 6)));
        Bitmap part;
        // Starting at x = 3 forces the 1- and 4-bit copies to shift pixels within bytes.
        ASSERT_EQ(KrnCopyBitmapRect(part.get(), b.get(), 168, 3, 2, 7, 5), 1);
        EXPECT_EQ(part->Width, 7);
        EXPECT_EQ(part->Height, 5);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(KrnGetPixelColor(part.get(), y, x), KrnGetPixelColor(b.get(), y + 2, x + 3));
        auto r = core::bitmap_region(part.get());
        ASSERT_NE(r, nullptr);
        // The region cut by the copied area is (3,2)-(6,6); moving the origin by 3 and 2 gives
        // (0,0)-(3,4).
        EXPECT_EQ(*r, region::Region::rect(0, 0, 3, 4));
        // 6 + 7 = 13 goes one column past the width of 12; the area is refused, not trimmed.
        EXPECT_EQ(KrnCopyBitmapRect(part.get(), b.get(), 168, 6, 2, 7, 5), FX_ERR_INVALID_PARAMETER);
    }
}

TEST_F(BitmapTest, PaletteCopyAndQueryInEachOrder) {
    const COLORREF palette[2] = {0x102030, 0x405060};
    Bitmap a(4, 4, 1, 1, 1, palette), b(4, 4, 1);
    ASSERT_EQ(KrnCopyPalette(b.get(), a.get()), 1);
    COLORREF out[256];
    int32_t count = 0;
    ASSERT_EQ(KrnGetPalette(b.get(), COLOR_ORDER_RGB, out, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[1], 0x405060u);
    ASSERT_EQ(KrnGetPalette(b.get(), COLOR_ORDER_BGR, out, &count), 1);
    // The order decides which end of the value holds red: asking for B,G,R swaps the outer bytes
    // of 0x405060.
    EXPECT_EQ(out[1], 0x605040u);
    ASSERT_EQ(KrnGetPalette(b.get(), COLOR_ORDER_GRAY, out, &count), 1);
    // (9798 * 0x60 + 19235 * 0x50 + 3736 * 0x40 + 16384) >> 15 = 83
    EXPECT_EQ(out[1], 0x535353u);
}

TEST_F(BitmapTest, ChangedCounterCountsNotices) {
    Bitmap b(2, 2, 8);
    EXPECT_EQ(KrnBitmapChangedCount(b.get()), 0);
    KrnBitmapChanged(b.get());
    KrnBitmapChanged(b.get());
    EXPECT_EQ(KrnBitmapChangedCount(b.get()), 2);
    EXPECT_EQ(KrnPrepareBitmap(nullptr, b.get(), 168, 1), 1);
}

TEST_F(BitmapTest, ListsOwnTheirItemsAndHandOutReferences) {
    HBITMAPLIST list = nullptr;
    ASSERT_EQ(KrnCreateBitmapList(&list), 1);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        Bitmap tile(3 + i, 2, 24);
        KrnFillBitmap(tile.get(), 0x010101u * static_cast<uint32_t>(i + 1));
        ids.push_back(tile->CoreStorageId);
        // The first two tiles are appended with -1 and the third goes in at position 0, so the
        // list order is 2, 0, 1. The checks on ids and widths below rest on that.
        ASSERT_EQ(KrnInsertListItem(list, i == 2 ? 0 : -1, tile.get()), 1);
        // tile's destructor lets go of the descriptor; the list keeps the pixels
    }
    // Taken after the tiles are destroyed, so it counts what the list itself keeps alive.
    const KrnOutstanding withItems = outstanding();
    int32_t count = 0;
    ASSERT_EQ(KrnGetListCount(list, &count), 1);
    EXPECT_EQ(count, 3);
    BitmapDescriptor item;
    ASSERT_EQ(KrnGetListItem(list, 0, &item, 168), 1);
    EXPECT_EQ(item.CoreStorageId, ids[2]);
    EXPECT_EQ(item.Width, 5);
    EXPECT_EQ(KrnGetPixelColor(&item, 1, 4), 0x030303u);
    EXPECT_EQ(KrnResizeBitmap(&item, 2, 2, 0), FX_ERR_INVALID_PARAMETER) << "the list's record must stay true";
    EXPECT_EQ(KrnFreeBitmap(&item), 1);
    EXPECT_EQ(outstanding(), withItems) << "freeing a reference leaves the listed pixels";
    ASSERT_EQ(KrnGetListItem(list, 2, &item, 168), 1);
    EXPECT_EQ(item.CoreStorageId, ids[1]);
    ASSERT_EQ(KrnDeleteListItems(list, 0, 1), 1);
    EXPECT_EQ(outstanding().Bitmaps, withItems.Bitmaps - 1);
    EXPECT_EQ(KrnDeleteListItems(list, 1, 5), FX_ERR_INVALID_PARAMETER);
    // A count of -1 deletes from the given index to the end, while the explicit count of 5 above
    // was refused because two items were left.
    ASSERT_EQ(KrnDeleteListItems(list, 1, -1), 1);
    ASSERT_EQ(KrnGetListCount(list, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(KrnGetListItem(list, 1, &item, 168), FX_ERR_INVALID_PARAMETER);
    KrnDestroyBitmapList(list);
    EXPECT_EQ(KrnGetListCount(list, &count), FX_ERR_INVALID_PARAMETER) << "stale list handle";
}

TEST_F(BitmapTest, RegionHandlesAreRegistryObjects) {
    const KrnOutstanding before = outstanding();
    HRGN h = core::register_region(region::Region::rect(0, 0, 3, 3));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(outstanding().Handles, before.Handles + 1);
    ASSERT_NE(core::region_of(h), nullptr);
    EXPECT_EQ(core::region_of(h)->area(), 9);
    // Releasing the handle does not remove the region: the delete that follows still finds it and
    // succeeds.
    EXPECT_EQ(KrnReleaseResource(3, h, __LINE__, "bitmap_test"), 1);
    EXPECT_EQ(KrnDeleteObject(h, __LINE__, "bitmap_test"), 1);
    EXPECT_EQ(core::region_of(h), nullptr);
    EXPECT_EQ(KrnDeleteObject(h, __LINE__, "bitmap_test"), 0) << "ids are never reused";
    // Makes the next allocation fail, so registering must return null.
    KrnFailAllocation(1);
    EXPECT_EQ(core::register_region(region::Region::rect(0, 0, 1, 1)), nullptr);
}

}  // namespace
}  // namespace qx::test
