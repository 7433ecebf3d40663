// Conversions between depths, resizing, and allocation failures on every
// path of the operations that allocate.
#include <cstring>

#include "core_test_util.h"

namespace qx::test {
namespace {

// Checks that converting, resizing and gray scaling give exact, hand-computed pixels, and that a
// failed or aborted operation leaves its input as it was. Most tests build a small bitmap, run one
// operation in place and read the result back as raw rows or as colours. Others write into a
// second descriptor, which also shows that the source is left alone. Regions are followed through
// the operations as well, since they must keep matching the pixels. The allocation tests wrap each
// operation in a lambda that tidies up or checks the bitmap before passing the result on.
class ConvertTest : public LeakCheckedTest {};

// Source and destination are the same descriptor, so the bitmap is replaced by its converted form.
// Returns the raw result, 1 on success, for the caller to assert.
int32_t convert(Bitmap& b, int32_t bits, int32_t flags, const COLORREF* palette = nullptr) {
    return KrnConvertBits(b.get(), b.get(), 168, bits, flags, 0, palette, 0, nullptr, nullptr);
}

// Reads the pixels row by row as colour values, which lets bitmaps of different depths be compared
// although their bytes differ.
std::vector<COLORREF> colours(const Bitmap& b) {
    std::vector<COLORREF> c;
    for (int32_t y = 0; y < b.get()->Height; ++y)
        for (int32_t x = 0; x < b.get()->Width; ++x) c.push_back(KrnGetPixelColor(b.get(), y, x));
    return c;
}

TEST_F(ConvertTest, WideningAndBackIsExact) {
    // Going wider must lose nothing, so narrowing again has to restore the very same bytes, not
    // just similar ones.
    for (int32_t wide : {32, 48, 64}) {
        Bitmap b(7, 4, 24);
        b.randomize(static_cast<uint32_t>(wide));
        const auto original = b.pixels();
        ASSERT_EQ(convert(b, wide, COLOR_ORDER_BGR), 1);
        EXPECT_EQ(b->BitsPerPixel, wide);
        EXPECT_EQ(b->BytesPerLine, expected_bytes_per_line(7, wide));
        ASSERT_EQ(convert(b, 24, COLOR_ORDER_BGR), 1);
        EXPECT_EQ(b.pixels(), original) << wide;
    }
    // R,G,B order swaps the bytes.
    Bitmap b(1, 1, 24, COLOR_ORDER_BGR);
    KrnFillBitmap(b.get(), 0x112233);
    ASSERT_EQ(convert(b, 24, COLOR_ORDER_RGB), 1);
    EXPECT_EQ(b.row(0)[0], 0x33);
    // The stored bytes are swapped, but the reported colour stays the same because reading follows
    // the bitmap's own order.
    EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 0), 0x112233u);
}

TEST_F(ConvertTest, EightBitGrayThroughColourAndBackKeepsItsValues) {
    Bitmap b(16, 16, 8, COLOR_ORDER_GRAY);
    b.randomize(8);
    const auto original = b.pixels();
    ASSERT_EQ(convert(b, 24, KRN_CONVERT_NO_DITHER), 1);
    ASSERT_EQ(convert(b, 8, 0x286), 1);
    EXPECT_EQ(b->BitsPerPixel, 8);
    EXPECT_EQ(KrnGrayKind(b.get()), 1);
    EXPECT_EQ(b.pixels(), original);
}

TEST_F(ConvertTest, GrayRequestGivesGrayWheneverTheDepthAdmitsIt) {
    // Pure red: (9798 x 255 + 16384) >> 15 = 76 on 8 bits; on 16 bits
    // (9798 x 65535 + 16384) >> 15 = 19596.
    struct Case {
        // Gray can be asked for by the order or by the flag. It takes effect at 8 and 16 bits, 12
        // bits is gray even when B,G,R is requested, and 24 and 48 bits keep their colour. The
        // 12-bit value loses its low four bits: 19596 / 16 = 1224, and 1224 x 16 = 19584.
        int32_t bits, flags;
        int32_t order;
        COLORREF expected;
    };
    const Case cases[] = {
        {8, COLOR_ORDER_GRAY, COLOR_ORDER_GRAY, 0x4C4C4C},
        {8, KRN_CONVERT_GRAY | COLOR_ORDER_BGR, COLOR_ORDER_GRAY, 0x4C4C4C},
        {16, COLOR_ORDER_GRAY, COLOR_ORDER_GRAY, 19596},
        {12, COLOR_ORDER_BGR, COLOR_ORDER_GRAY, 19596 / 16 * 16},
        {24, COLOR_ORDER_GRAY, COLOR_ORDER_BGR, 0x0000FF},  // ignored: colour stays
        {48, KRN_CONVERT_GRAY, COLOR_ORDER_RGB, 0x0000FF},
        {16, COLOR_ORDER_BGR, COLOR_ORDER_BGR, 0x0000FF},  // 5-5-5
    };
    for (const Case& c : cases) {
        Bitmap b(3, 2, 24);
        KrnFillBitmap(b.get(), 0x0000FF);
        ASSERT_EQ(convert(b, c.bits, c.flags), 1);
        EXPECT_EQ(b->ColorOrder, c.order) << c.bits << " flags " << c.flags;
        EXPECT_EQ(KrnGetPixelColor(b.get(), 1, 2), c.expected) << c.bits << " flags " << c.flags;
    }
}

TEST_F(ConvertTest, PaletteTargetsHoldTheDrawingColoursExactly) {
    // Fifteen colours fit the 16 entries of a 4-bit palette, so exact results are possible at both
    // depths.
    const COLORREF needed[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x333333, 0x666666, 0x999999,
                               0xCCCCCC, 0x0000E6, 0x0000CD, 0x00E600, 0x00CD00, 0xE60000, 0xCD0000};
    for (int32_t bits : {4, 8}) {
        Bitmap b(15, 1, 24);
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        for (int i = 0; i < 15; ++i) {
            // The bytes go in as blue, green, red, while a COLORREF has blue in its highest used
            // byte, hence the shift by 16 first.
            row[3 * static_cast<size_t>(i)] = static_cast<uint8_t>(needed[i] >> 16);
            row[3 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(needed[i] >> 8);
            row[3 * static_cast<size_t>(i) + 2] = static_cast<uint8_t>(needed[i]);
        }
        b.set_row(0, row);
        ASSERT_EQ(convert(b, bits, COLOR_ORDER_BGR), 1);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(KrnGetPixelColor(b.get(), 0, i), needed[i]) << bits << " bits, " << i;
        // Filling with one of them stores it exactly too.
        ASSERT_EQ(KrnFillBitmap(b.get(), 0x00CD00), 1);
        EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 3), 0x00CD00u);
    }
    Bitmap mono(2, 1, 24);
    KrnFillBitmap(mono.get(), 0xFFFFFF);
    ASSERT_EQ(convert(mono, 1, COLOR_ORDER_BGR), 1);
    EXPECT_EQ(KrnGrayKind(mono.get()), 1) << "black, then white";
    // Two white pixels of index 1 fill the two highest bits: 11000000 = 0xC0.
    EXPECT_EQ(mono.row(0)[0], 0xC0);

    const COLORREF given[2] = {0x0000FF, 0x00FF00};
    Bitmap g(2, 1, 24);
    // 0x00EE00 is not in the given palette; its nearest entry is the green, 17 levels away, so the
    // pixel must come back as 0x00FF00.
    KrnFillBitmap(g.get(), 0x00EE00);
    ASSERT_EQ(convert(g, 1, KRN_CONVERT_USE_PALETTE | COLOR_ORDER_BGR, given), 1);
    EXPECT_EQ(KrnGetPixelColor(g.get(), 0, 1), 0x00FF00u);
}

// Counts the progress calls and adds up the rows they report. Returning 0 asks for an abort on
// call number stop_at; the counter is raised before the comparison, so the default 0 never matches
// and the conversion runs through.
struct CallbackLog {
    int32_t calls = 0, rows = 0, stop_at = 0;
    // Static so that it can be passed as a plain function pointer; the log itself arrives through
    // the user pointer. The height check fits the 6-row bitmap of the test below.
    static int32_t QX_CALLBACK call(BitmapDescriptor* b, int32_t rowsDone, void* self) {
        auto* log = static_cast<CallbackLog*>(self);
        ++log->calls;
        log->rows += rowsDone;
        EXPECT_EQ(b->Height, 6);
        return log->calls == log->stop_at ? 0 : 1;
    }
};

TEST_F(ConvertTest, IntoAnotherDescriptorWithCallbackAndAbort) {
    Bitmap b(4, 6, 24);
    b.randomize(4);
    const auto original = stored_rows(b);
    ASSERT_TRUE(core::set_bitmap_region(b.get(), region::Region::rect(1, 1, 3, 3)));
    CallbackLog log;
    Bitmap out;
    KrnInitBitmap(out.get(), 168, 0, 0, 0);
    ASSERT_EQ(KrnConvertBits(b.get(), out.get(), 168, 48, 1, 0, nullptr, 0, &CallbackLog::call, &log), 1);
    // The sum equals the height, so each call reports the rows done since the last one, not a
    // running total.
    EXPECT_EQ(log.rows, 6);
    EXPECT_EQ(out->BitsPerPixel, 48);
    EXPECT_EQ(stored_rows(b), original);
    EXPECT_EQ(colours(out), colours(b));
    ASSERT_NE(core::bitmap_region(out.get()), nullptr);

    CallbackLog stop;
    stop.stop_at = 3;
    Bitmap none;
    // An abort returns 0, which differs both from success and from the error codes, and the
    // destination must be left without pixels.
    EXPECT_EQ(KrnConvertBits(b.get(), none.get(), 168, 8, 2, 0, nullptr, 0, &CallbackLog::call, &stop), 0);
    EXPECT_EQ(none->Flags & BITMAP_ALLOCATED, 0u);
    // The count must start again, otherwise it would already be past 3 and the second conversion
    // would never be stopped.
    stop.calls = 0;
    EXPECT_EQ(KrnConvertBits(b.get(), b.get(), 168, 8, 2, 0, nullptr, 0, &CallbackLog::call, &stop), 0);
    EXPECT_EQ(b->BitsPerPixel, 24);
    EXPECT_EQ(stored_rows(b), original) << "an aborted conversion in place changes nothing";
    EXPECT_EQ(KrnConvertBits(b.get(), b.get(), 168, 7, 2, 0, nullptr, 0, nullptr, nullptr), FX_ERR_INVALID_PARAMETER);
}

TEST_F(ConvertTest, GrayScaleBitmap) {
    Bitmap b(3, 3, 48);
    KrnFillBitmap(b.get(), 0x808080);
    ASSERT_EQ(KrnGrayScaleBitmap(b.get(), 16), 1);
    EXPECT_EQ(b->BitsPerPixel, 16);
    EXPECT_EQ(b->ColorOrder, COLOR_ORDER_GRAY);
    // At 48 bits the channel value 0x80 is stored as 0x80 x 257 = 0x8080, and the 16-bit gray
    // keeps it, low byte first. The step to 8 bits then gives 0x80.
    EXPECT_EQ(b.row(2)[0] | (b.row(2)[1] << 8), 0x8080);
    ASSERT_EQ(KrnGrayScaleBitmap(b.get(), 8), 1);
    EXPECT_EQ(b.row(2)[2], 0x80);
    // 12 bits is a stored format elsewhere, but this call does not accept it as a target.
    EXPECT_EQ(KrnGrayScaleBitmap(b.get(), 12), FX_ERR_INVALID_PARAMETER);
}

class ResizeTest : public LeakCheckedTest {};

// Builds an 8-bit gray bitmap from values listed row by row without padding. The list must hold at
// least w x h values, as nothing checks its length; each row is copied into a zeroed buffer of the
// padded length first.
Bitmap gray_from(int32_t w, int32_t h, const std::vector<uint8_t>& values) {
    Bitmap b(w, h, 8, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        std::copy_n(values.begin() + y * w, w, row.begin());
        b.set_row(y, row);
    }
    return b;
}

TEST_F(ResizeTest, NearestOnAHandCase) {
    Bitmap b = gray_from(4, 2, {10, 20, 30, 40, 50, 60, 70, 80});
    ASSERT_EQ(KrnResizeBitmap(b.get(), 2, 4, KRN_RESIZE_NEAREST), 1);
    // x: floor((d + 0.5) * 4 / 2) = 1, 3; y: floor((d + 0.5) * 2 / 4) = 0, 0, 1, 1
    EXPECT_EQ(b.pixels(), (std::vector<uint8_t>{20, 40, 20, 40, 60, 80, 60, 80}));
    EXPECT_EQ(b->BytesPerLine, 4);

    Bitmap mono(3, 1, 1);
    std::vector<uint8_t> row = mono.row(0);
    row[0] = 0xA0;  // 1 0 1
    mono.set_row(0, row);
    ASSERT_EQ(KrnResizeBitmap(mono.get(), 6, 1, KRN_RESIZE_BILINEAR), 1);  // palettes: nearest
    // Doubling 1 0 1 gives 1 1 0 0 1 1, and with two zero bits behind it the byte is 11001100 =
    // 0xCC. Blending palette indices would make no sense, which is why the bilinear request
    // changes nothing here.
    EXPECT_EQ(mono.row(0)[0], 0xCC);
}

TEST_F(ResizeTest, BilinearKeepsALinearRampLinear) {
    // Shrinking by 2: the area average of 3x + 5 over pixels 2d and 2d + 1 is 6d + 6.5
    // exactly; with a 16-bit ramp there is no rounding to hide.
    Bitmap ramp(16, 3, 16, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 3; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(ramp->BytesPerLine), 0);
        for (int32_t x = 0; x < 16; ++x) {
            // The largest value is 15500, so the ramp stays well within 16 bits; the low byte is
            // stored first.
            const int v = 1000 * x + 500;
            row[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(v & 255);
            row[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(v >> 8);
        }
        ramp.set_row(y, row);
    }
    Bitmap small = ramp.clone();
    ASSERT_EQ(KrnResizeBitmap(small.get(), 8, 3, KRN_RESIZE_BILINEAR), 1);
    // Pixels 2x and 2x + 1 hold 2000x + 500 and 2000x + 1500, whose average is 2000x + 1000.
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(KrnGetPixelColor(small.get(), 1, x), 2000u * x + 1000) << x;
    // Enlarging by 3: linear interpolation, exact inside the clamped border.
    Bitmap large = ramp.clone();
    ASSERT_EQ(KrnResizeBitmap(large.get(), 48, 6, KRN_RESIZE_FAVOR_QUALITY), 1);
    // The centre of target pixel x lies at (x + 0.5) / 3 - 0.5 in the source: 0 for x = 1 and 15
    // for x = 46, the first and last source pixels. The targets 0 and 47 fall outside and are
    // clamped. The tolerance of 0.5 covers rounding to a whole level.
    for (int32_t x = 1; x < 47; ++x) {
        const double expected = 1000.0 * ((x + 0.5) / 3 - 0.5) + 500;
        EXPECT_NEAR(KrnGetPixelColor(large.get(), 2, x), expected, 0.5) << x;
    }
    EXPECT_EQ(KrnGetPixelColor(large.get(), 2, 0), 500u) << "clamped at the edge";
    // Colour channels are resampled independently.
    Bitmap colour(4, 4, 24);
    KrnFillBitmap(colour.get(), 0x204060);
    // Shrinks across and enlarges down in one call. A uniform picture must stay uniform, and the
    // three different channel values would expose any mixing between them.
    ASSERT_EQ(KrnResizeBitmap(colour.get(), 3, 5, KRN_RESIZE_BILINEAR), 1);
    EXPECT_EQ(KrnGetPixelColor(colour.get(), 4, 2), 0x204060u);
}

TEST_F(ResizeTest, RegionIsScaledWithThePicture) {
    Bitmap b(10, 10, 24);
    ASSERT_TRUE(core::set_bitmap_region(b.get(), region::Region::rect(2, 2, 6, 4)));
    ASSERT_EQ(KrnResizeBitmap(b.get(), 20, 5, KRN_RESIZE_NEAREST), 1);
    auto r = core::bitmap_region(b.get());
    ASSERT_NE(r, nullptr);
    // The width doubles and the height halves, so x runs from 2 x 2 to 6 x 2 and y from 2 / 2 to 4
    // / 2.
    EXPECT_EQ(*r, region::Region::rect(4, 1, 12, 2));
    EXPECT_EQ(KrnResizeBitmap(b.get(), 0, 5, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnResizeBitmap(b.get(), 5, 5, 3), FX_ERR_INVALID_PARAMETER);
}

TEST_F(ResizeTest, SizeIntoAnAllocatedDestination) {
    Bitmap source = gray_from(2, 2, {0, 100, 200, 50});
    Bitmap target(4, 4, 8, COLOR_ORDER_GRAY);
    // The destination's own size sets the scale: from 2 x 2 to 4 x 4 each pixel becomes a block of
    // four. A destination of another depth is refused, not converted to.
    ASSERT_EQ(KrnSizeIntoBitmap(source.get(), target.get(), 0), 1);
    EXPECT_EQ(target.pixels(),
              (std::vector<uint8_t>{0, 0, 100, 100, 0, 0, 100, 100, 200, 200, 50, 50, 200, 200, 50, 50}));
    Bitmap other(4, 4, 24);
    EXPECT_EQ(KrnSizeIntoBitmap(source.get(), other.get(), 0), FX_ERR_INVALID_PARAMETER);
}

// Each failing allocation gives -1 and leaves nothing behind; the inputs stay
// as they were.
class AllocationFailureTest : public LeakCheckedTest {};

TEST_F(AllocationFailureTest, CreateCopyConvertResizeAndOrientation) {
    Bitmap source(9, 7, 24, COLOR_ORDER_BGR, 4);
    source.randomize(1);
    // With a region set, the operations that carry it along have more to copy than the pixels, and
    // so more that can fail.
    ASSERT_TRUE(core::set_bitmap_region(source.get(), region::Region::rect(1, 1, 5, 5)));
    const auto original = stored_rows(source);

    sweep_allocation_failures(
        [] {
            BitmapDescriptor d;
            const int32_t r = KrnCreateBitmap(&d, 168, 1, 5, 5, 8, 1, nullptr, 1, nullptr, 0);
            // A successful run has to free its bitmap, since the operation is tried repeatedly and
            // must leave nothing behind.
            if (r == 1) KrnFreeBitmap(&d);
            return r;
        },
        FX_ERR_NO_MEMORY);

    // Turns an operation that fills a destination descriptor into one without arguments: it
    // supplies a zeroed descriptor for each run and frees the result on success. The operation is
    // captured by value because the parameter is gone by the time the returned lambda runs.
    auto into = [&](auto operation) {
        return [&, operation] {
            BitmapDescriptor d;
            std::memset(&d, 0, sizeof d);
            const int32_t r = operation(&d);
            if (r == 1) KrnFreeBitmap(&d);
            return r;
        };
    };
    sweep_allocation_failures(into([&](BitmapDescriptor* d) { return KrnCopyBitmap(d, source.get(), 168); }),
                              FX_ERR_NO_MEMORY);
    sweep_allocation_failures(
        into([&](BitmapDescriptor* d) { return KrnCopyBitmapRect(d, source.get(), 168, 1, 1, 4, 4); }),
        FX_ERR_NO_MEMORY);
    sweep_allocation_failures(
        into([&](BitmapDescriptor* d) { return KrnChangeOrientation(d, source.get(), 168, 5, 7); }),
        FX_ERR_NO_MEMORY);
    sweep_allocation_failures(
        into([&](BitmapDescriptor* d) {
            return KrnConvertBits(source.get(), d, 168, 8, 1, 0, nullptr, 0, nullptr, nullptr);
        }),
        FX_ERR_NO_MEMORY);
    EXPECT_EQ(stored_rows(source), original);

    // In place: a failure leaves the bitmap exactly as it was.
    Bitmap work;
    // Gives work a new copy of the source. A run that succeeds changes its depth, size or
    // orientation, and without a new copy the comparison in in_place would no longer have the
    // right starting point.
    auto fresh = [&] {
        work = source.clone();
    };
    // Wraps an operation on work itself. Any result other than 1 must leave the rows equal to
    // those of the source; the result is passed on for the sweep to judge.
    auto in_place = [&](auto operation) {
        return [&, operation] {
            const int32_t r = operation(work.get());
            if (r != 1) {
                EXPECT_EQ(stored_rows(work), original);
            }
            return r;
        };
    };
    // The destination is null here and work is changed itself, whereas the earlier orientation
    // sweep wrote into a separate descriptor.
    sweep_allocation_failures(in_place([](BitmapDescriptor* b) { return KrnChangeOrientation(nullptr, b, 168, 6, 0); }),
                              FX_ERR_NO_MEMORY, fresh);
    sweep_allocation_failures(in_place([](BitmapDescriptor* b) { return KrnResizeBitmap(b, 13, 4, 2); }),
                              FX_ERR_NO_MEMORY, fresh);
    sweep_allocation_failures(in_place([](BitmapDescriptor* b) {
                                  return KrnConvertBits(b, b, 168, 48, 1, 0, nullptr, 0, nullptr, nullptr);
                              }),
                              FX_ERR_NO_MEMORY, fresh);
    sweep_allocation_failures(in_place([](BitmapDescriptor* b) { return KrnGrayScaleBitmap(b, 8); }),
                              FX_ERR_NO_MEMORY, fresh);
}

}  // namespace
}  // namespace qx::test

// A region drawn as a colour must still be exactly that colour's pixels after
// a nearest-neighbour resize, whatever the ratio: pixels and region pick the
// same source pixel.
TEST(ResizeRegion, NearestKeepsRegionOnItsPixels) {
    // The sizes enlarge both ways, then shrink across while enlarging down, then the reverse.
    // Shrinking 11 rows to 3 picks source rows 1, 5 and 9, so the one-row bar at the top must
    // vanish from the pixels and the region alike.
    for (auto [w, h] : {std::pair{23, 17}, std::pair{7, 40}, std::pair{64, 3}}) {
        qx::test::Bitmap bmp(13, 11, 24, COLOR_ORDER_BGR);
        // The order matters: black is filled before a region exists and so covers the whole
        // bitmap, and the red that follows is held to the region.
        ASSERT_EQ(KrnFillBitmap(bmp.get(), 0x000000), 1);
        ASSERT_EQ(qx::core::set_bitmap_region(bmp.get(), qx::region::Region::ellipse(1, 2, 12, 10)
                                                             .unite(qx::region::Region::rect(0, 0, 3, 1))),
                  true);
        ASSERT_EQ(KrnFillBitmap(bmp.get(), 0x0000FF), 1);  // red inside the region only
        ASSERT_EQ(KrnResizeBitmap(bmp.get(), w, h, KRN_RESIZE_NEAREST), 1);
        qx::region::Region red;
        // Rebuilds a region from the red pixels after the resize, independently of the region the
        // bitmap carried through it; the two must be equal.
        ASSERT_TRUE(qx::core::colour_region(bmp.get(), 0x0000FF, &red));
        auto region = qx::core::bitmap_region(bmp.get());
        ASSERT_NE(region, nullptr);
        EXPECT_TRUE(*region == red) << w << "x" << h;
    }
}
