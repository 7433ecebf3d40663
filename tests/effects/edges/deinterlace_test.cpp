// Deinterlace: every height from 1 to 9 and every valid flag against the
// rows the rules name, truncated averages, 16-bit samples, regions kept,
// storage orders, entry checks, failures.
#include <memory>
#include <vector>

#include "edges_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using namespace qx::test::edges;

// Row y of the picture: the sample 20 y + 10 + x (x + channel for colour).
Grid rows_picture(Format f, int32_t w, int32_t h) {
    // Width, height and channel count come from the caller and the format, so one function serves
    // gray and colour pictures.
    Grid g(w, h, channels_of(f.bits));
    // A row exceeds the one above by 20, so a row rebuilt from the wrong neighbour shows up. The
    // 16-bit factor puts values beyond one byte: in a 5 x 9 gray picture the last sample is (160 +
    // 10 + 12) x 251 = 45682.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < g.channels; ++c) g.at(x, y, c) = (20 * y + 10 + 3 * x + c) * (f.bits == 16 ? 251 : 1);
    return g;
}

// The expected picture: rebuilt rows from the kept ones.
Grid expected_deinterlace(const Grid& in, uint32_t flags) {
    // Starting from a copy leaves the kept rows as they are, so only the rebuilt rows need writing
    // below.
    Grid out = in;
    const int32_t h = in.height;
    // Both helpers read from in and write to out, so a rebuilt row never feeds another one and the
    // order of the loops does not matter.
    auto copy = [&](int32_t from, int32_t to) {
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) out.at(x, to, c) = in.at(x, from, c);
    };
    // Integer division drops the fraction, so 10 and 13 give 11, not 12.
    auto mean = [&](int32_t a, int32_t b, int32_t to) {
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) out.at(x, to, c) = (in.at(x, a, c) + in.at(x, b, c)) / 2;
    };
    // A single row has no neighbour to be rebuilt from, so it stays unchanged for every flag.
    if (h < 2) return out;
    // The low four bits choose the method: 2 averages the rows above and below, otherwise one
    // neighbour is copied.
    const bool averaging = (flags & 0xF) == 2;
    // The next four bits choose which rows are rebuilt: 0x10 the even ones, otherwise the odd
    // ones.
    if ((flags & 0xF0) == 0x10) {
        // The last-row test must come first, because that row has no row below to copy or average.
        // Row 0 has no row above, so it copies row 1 even when averaging.
        for (int32_t y = 0; y < h; y += 2) {
            if (y == h - 1) copy(y - 1, y);               // odd height: the last row
            else if (y == 0 || !averaging) copy(y + 1, y);  // the kept row below
            else mean(y - 1, y + 1, y);
        }
    } else {
        // Odd rows always have a row above. Only the last row of an even height lacks one below,
        // and it falls back to a copy even when averaging.
        for (int32_t y = 1; y < h; y += 2) {
            if (y == h - 1) copy(y - 1, y);
            else if (!averaging) copy(y - 1, y);
            else mean(y - 1, y + 1, y);
        }
    }
    return out;
}

class DeinterlaceTest : public LeakCheckedTest {};

TEST_F(DeinterlaceTest, EveryHeightAndFlag) {
    // Heights 1 to 9 take in the single row and both parities, so each branch of
    // expected_deinterlace is reached.
    for (Format f : {kGray8, kGray16, kBgr24})
        for (int32_t h = 1; h <= 9; ++h)
            for (uint32_t flags : {0x11u, 0x12u, 0x21u, 0x22u}) {
                SCOPED_TRACE(::testing::Message() << f.name << " height " << h << " flags " << std::hex << flags);
                // The input is kept apart because the call changes the bitmap in place and the
                // expectation needs the rows from before.
                const Grid in = rows_picture(f, 5, h);
                Bitmap bmp = make_bitmap(f, in);
                ASSERT_EQ(Qx_DeinterlaceBitmap(bmp.get(), flags), FX_SUCCESS);
                EXPECT_EQ(read_grid(bmp), expected_deinterlace(in, flags));
            }
}

TEST_F(DeinterlaceTest, NamedCases) {
    // The first column can stand for its row here, since the pictures of this test hold one value
    // across each row.
    auto row_values = [](const Bitmap& b) {
        std::vector<int32_t> first;
        const Grid g = read_grid(b);
        for (int32_t y = 0; y < g.height; ++y) first.push_back(g.at(0, y));
        return first;
    };
    // Row y holds 10 y + (y odd ? 3 : 0): averages of 10 and 13 style pairs truncate.
    auto picture = [](int32_t h) {
        // Eight rows hold 0, 13, 20, 33, 40, 53, 60, 73, and a ninth adds 80.
        return make_bitmap(kGray8, 2, h, [](int32_t, int32_t y, int32_t) { return 10 * y + (y % 2 ? 3 : 0); });
    };
    Bitmap eight = picture(8);
    ASSERT_EQ(Qx_DeinterlaceBitmap(eight.get(), 0x11), FX_SUCCESS);
    EXPECT_EQ(row_values(eight), (std::vector<int32_t>{13, 13, 33, 33, 53, 53, 73, 73}));
    Bitmap nine = picture(9);
    ASSERT_EQ(Qx_DeinterlaceBitmap(nine.get(), 0x12), FX_SUCCESS);
    // row 0 copies 1, rows 2, 4, 6 average (13 + 33) / 2 = 23 ..., row 8 copies 7
    EXPECT_EQ(row_values(nine), (std::vector<int32_t>{13, 13, 23, 33, 43, 53, 63, 73, 73}));
    Bitmap evenField = picture(8);
    ASSERT_EQ(Qx_DeinterlaceBitmap(evenField.get(), 0x22), FX_SUCCESS);
    // rows 1, 3, 5 average (0 + 20) / 2 ..., row 7 copies 6
    EXPECT_EQ(row_values(evenField), (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 60}));
    // The middle row starts at 99, far from (10 + 13) / 2 = 11, so a row left alone cannot pass.
    Bitmap truncated = make_bitmap(kGray8, 1, 3, [](int32_t, int32_t y, int32_t) { return y == 0 ? 10 : y == 2 ? 13 : 99; });
    ASSERT_EQ(Qx_DeinterlaceBitmap(truncated.get(), 0x22), FX_SUCCESS);
    EXPECT_EQ(row_values(truncated), (std::vector<int32_t>{10, 11, 13}));
}

TEST_F(DeinterlaceTest, RegionIsKeptAndIgnored) {
    const Grid in = rows_picture(kBgr24, 9, 7);
    Bitmap bmp = make_bitmap(kBgr24, in);
    const RECT ellipse{1, 1, 7, 6};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &ellipse, DIS_REGION_SET), FX_SUCCESS);
    const PixelSet before = region_pixels(bmp.get());
    ASSERT_EQ(Qx_DeinterlaceBitmap(bmp.get(), 0x12), FX_SUCCESS);
    // The expectation knows nothing of the ellipse, so rows must be rebuilt outside it too.
    EXPECT_EQ(read_grid(bmp), expected_deinterlace(in, 0x12));
    EXPECT_EQ(region_pixels(bmp.get()).in, before.in);
}

TEST_F(DeinterlaceTest, StorageOrderDoesNotChangeThePicture) {
    const Grid in = rows_picture(kGray8, 6, 7);
    // This picture is never reoriented and serves as the reference for the three storage orders.
    Bitmap expected = make_bitmap(kGray8, in);
    ASSERT_EQ(Qx_DeinterlaceBitmap(expected.get(), 0x21), FX_SUCCESS);
    for (int32_t orientation : {4, 5, 7}) {
        Bitmap stored = make_bitmap(kGray8, in);
        ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, orientation, 0), FX_SUCCESS);
        ASSERT_EQ(Qx_DeinterlaceBitmap(stored.get(), 0x21), FX_SUCCESS);
        EXPECT_EQ(stored->Orientation & 0xFF, orientation);
        // The bitmap goes back to orientation 1 before the comparison, because pixels() can only
        // be matched when both bitmaps are stored the same way.
        ASSERT_EQ(KrnChangeOrientation(nullptr, stored.get(), 168, 1, 0), FX_SUCCESS);
        EXPECT_EQ(stored.pixels(), expected.pixels()) << orientation;
    }
}

TEST_F(DeinterlaceTest, EntryChecksInOrder) {
    EXPECT_EQ(Qx_DeinterlaceBitmap(nullptr, 0x11), FX_ERR_NULL_ARGUMENT);
    Bitmap bmp = make_bitmap(kGray8, rows_picture(kGray8, 4, 4));
    const auto before = bmp.pixels();
    // Working on a copy of the descriptor leaves the flags and sizes of bmp intact for the next
    // case.
    BitmapDescriptor d = *bmp.get();
    // Several faults are combined so that the returned code tells which check runs first: here the
    // size wins over the missing allocation and the flags value 0.
    d.StructSize = 0;
    d.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_DeinterlaceBitmap(&d, 0), FX_ERR_STRUCT_SIZE);
    d = *bmp.get();
    d.BitsPerPixel = 32;
    EXPECT_EQ(Qx_DeinterlaceBitmap(&d, 0), FX_ERR_GRAY32_NOT_SUPPORTED);
    d = *bmp.get();
    d.Flags |= BITMAP_SIGNED;
    d.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_DeinterlaceBitmap(&d, 0), FX_ERR_SIGNED_NOT_SUPPORTED);
    d = *bmp.get();
    d.Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_DeinterlaceBitmap(&d, 0), FX_ERR_NO_BITMAP);
    // These flags lack a row choice or a method, use 3 in either place, or set bits above the low
    // byte around a valid 0x11.
    for (uint32_t flags : {0x10u, 0x13u, 0x31u, 0x01u, 0x0u, 0x33u, 0x111u, 0x211u})
        EXPECT_EQ(Qx_DeinterlaceBitmap(bmp.get(), flags), FX_ERR_INVALID_PARAMETER) << std::hex << flags;
    EXPECT_EQ(bmp.pixels(), before);
}

TEST_F(DeinterlaceTest, AllocationFailuresAndStops) {
    std::unique_ptr<Bitmap> bmp;
    // The sweep gets this to build a new bitmap with a region and a changed orientation, which the
    // checks after it expect to find again.
    auto reset = [&] {
        bmp.reset();
        bmp = std::make_unique<Bitmap>(make_bitmap(kBgr24, rows_picture(kBgr24, 5, 6)));
        const RECT r{1, 1, 4, 4};
        ASSERT_EQ(DisSetRegionRect(bmp->get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
        ASSERT_EQ(KrnChangeOrientation(nullptr, bmp->get(), 168, 3, 0), FX_SUCCESS);
    };
    EXPECT_GT(qx::test::sweep_allocation_failures([&] { return Qx_DeinterlaceBitmap(bmp->get(), 0x12); },
                                                  FX_ERR_NO_MEMORY, reset),
              2);
    EXPECT_EQ((*bmp)->Orientation, 3);
    EXPECT_NE(DisHasRegion(bmp->get()), 0);
    bmp.reset();

    Bitmap tall = make_bitmap(kGray8, rows_picture(kGray8, 3, 30));
    qx::test::ProgressRecorder recorder;
    recorder.stop_at = 3;
    recorder.stop_value = 2;
    recorder.install();
    // The value set for the callback to stop with, 2, must come back unchanged as the result of
    // the call.
    EXPECT_EQ(Qx_DeinterlaceBitmap(tall.get(), 0x11), 2);
    qx::test::ProgressRecorder::remove();
}

}  // namespace
