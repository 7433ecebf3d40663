// Tinted-tile mosaics: hand-worked cells, the white and black tiles, the
// brightness ranking of a list, entry checks and failures.
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::ProgressRecorder;

// Picturizes small bitmaps in place and compares the pixels with integer arithmetic done by hand.
// The expected value for a gray sample is m = floor(tile x cell average / 255), moved towards the
// average by blend / 1000. Pictures mostly come from gray_bitmap and are read back whole or one
// sample at a time. Tests with a list insert the tiles, clear BITMAP_ALLOCATED on the local bitmap
// because the list then holds the pixels, and destroy the list at the end.
COLORREF gray(uint32_t v) { return v | (v << 8) | (v << 16); }

// The values run row by row and must number at least w * h. The row buffer has the full
// BytesPerLine, so bytes past the width are written as zero.
Bitmap gray_bitmap(int32_t w, int32_t h, const std::vector<uint8_t>& values) {
    Bitmap b(w, h, 8, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        for (int32_t x = 0; x < w; ++x) row[static_cast<size_t>(x)] = values[static_cast<size_t>(y * w + x)];
        b.set_row(y, row);
    }
    return b;
}

// Indexing the row by x works for one-byte pixels; it would pick the wrong sample in a 24-bit row.
uint8_t at(const Bitmap& b, int32_t x, int32_t y) { return b.row(y)[static_cast<size_t>(x)]; }

class PicturizeTilesTest : public qx::test::LeakCheckedTest {};

// Several calls carry a second fault on purpose, so the code that comes back shows which check
// runs first.
TEST_F(PicturizeTilesTest, SingleEntryChecksComeInTheirOrder) {
    Bitmap b(8, 6, 24), t(2, 2, 24);
    EXPECT_EQ(Qx_PicturizeBitmapSingle(nullptr, t.get(), 2, 2, 0), FX_ERR_NO_BITMAP);
    // The tile is null as well, yet the picture's own size is what gets reported; once the size is
    // 168 again the null tile comes to light.
    b->StructSize = 0;
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), nullptr, 2, 2, 0), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), nullptr, 2, 2, 0), FX_ERR_NULL_ARGUMENT);
    // A blend of 5000 is out of range too, but the tile's size is checked before it.
    t->StructSize = 167;
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 2, 2, 5000), FX_ERR_STRUCT_SIZE);
    t->StructSize = 168;
    Bitmap g32(2, 2, 32, COLOR_ORDER_GRAY);
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), g32.get(), 2, 2, 0), FX_ERR_GRAY32_NOT_SUPPORTED);
    // A cell width of 9 exceeds the 8-pixel picture, so this also shows that the signed check
    // precedes the range check.
    t->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 9, 2, 0), FX_ERR_SIGNED_NOT_SUPPORTED);
    t->Flags &= ~BITMAP_SIGNED;
    // The picture is 8 x 6, so 9 and 7 are each one too many, as 1001 is for the blend; cell sizes
    // of 0 and -1 fail as well.
    const std::tuple<int32_t, int32_t, uint32_t> bad[] = {{9, 2, 0}, {2, 7, 0}, {2, 2, 1001}, {0, 2, 0}, {2, -1, 0}};
    for (auto [cw, ch, blend] : bad)
        EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), cw, ch, blend), FX_ERR_INVALID_PARAMETER) << cw << " " << ch;
    // The upper limits themselves pass: one cell as large as the picture, with the full blend.
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 8, 6, 1000), 1);

    EXPECT_EQ(Qx_PicturizeBitmapList(nullptr, 2, 2, 0, nullptr), FX_ERR_NO_BITMAP);
    b->Flags |= BITMAP_SIGNED;
    // Width 20 is too large and the list is null, but the signed flag wins.
    EXPECT_EQ(Qx_PicturizeBitmapList(b.get(), 20, 2, 0, nullptr), FX_ERR_SIGNED_NOT_SUPPORTED);
    b->Flags &= ~BITMAP_SIGNED;
    EXPECT_EQ(Qx_PicturizeBitmapList(b.get(), 2, 2, 1001, nullptr), FX_ERR_INVALID_PARAMETER);
    HBITMAPLIST empty = nullptr;
    ASSERT_EQ(KrnCreateBitmapList(&empty), 1);
    // A list without tiles gives the same code as a missing picture.
    EXPECT_EQ(Qx_PicturizeBitmapList(b.get(), 2, 2, 0, empty), FX_ERR_NO_BITMAP);
    KrnDestroyBitmapList(empty);
}

// One 2 x 2 cell of a gray picture, worked by hand.
TEST_F(PicturizeTilesTest, EachTileSampleIsTintedByTheCellAverageAndBlended) {
    Bitmap b = gray_bitmap(2, 2, {100, 50, 150, 100});  // A = 100
    Bitmap t = gray_bitmap(2, 2, {255, 128, 0, 64});
    // A blend of 500 covers half the way to the average. For the last sample, 64 gives m = 25, and
    // 25 + 75 / 2 = 62 because the half step is cut to 37.
    ASSERT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 2, 2, 500), 1);
    // m = floor(t 100 / 255): 100, 50, 0, 25; then m + (100 - m) / 2.
    EXPECT_EQ(b.pixels(), (std::vector<uint8_t>{100, 75, 50, 62}));
}

TEST_F(PicturizeTilesTest, WhiteTileGivesFlatCellAveragesWithTheLastColumnRepeated) {
    Bitmap b(5, 3, 24);
    b.randomize(21);
    // The picture is overwritten in place, so the averages must be taken from a copy.
    Bitmap original = b.clone();
    Bitmap white(3, 3, 24);
    // With a tile of 255, floor(255 A / 255) = A, so the tile drops out and the bare average
    // remains at blend 0.
    KrnFillBitmap(white.get(), gray(255));
    ASSERT_EQ(Qx_PicturizeBitmapSingle(b.get(), white.get(), 3, 2, 0), 1);
    // Cells: columns 0-2 and 3-5 (5 repeats 4), rows 0-1 and 2-3 (3 repeats 2).
    for (int32_t cy = 0; cy < 2; ++cy)
        for (int32_t cx = 0; cx < 2; ++cx) {
            uint32_t sum[3] = {0, 0, 0};
            for (int32_t k = 0; k < 2; ++k)
                for (int32_t i = 0; i < 3; ++i) {
                    // The row comes before the column in this call. Clamping to row 2 and column 4
                    // repeats the edge: the right-hand cell reads columns 3, 4 and 4.
                    const COLORREF c = KrnGetPixelColor(original.get(), std::min(cy * 2 + k, 2), std::min(cx * 3 + i, 4));
                    for (int s = 0; s < 3; ++s) sum[s] += (c >> (8 * s)) & 0xFF;
                }
            // The divisor stays 6 even for cells that overhang the picture, because the repeated
            // pixels are counted in the sum.
            const COLORREF flat = (sum[0] / 6) | ((sum[1] / 6) << 8) | ((sum[2] / 6) << 16);
            for (int32_t k = 0; k < 2 && cy * 2 + k < 3; ++k)
                for (int32_t i = 0; i < 3 && cx * 3 + i < 5; ++i)
                    EXPECT_EQ(KrnGetPixelColor(b.get(), cy * 2 + k, cx * 3 + i), flat) << cx << "," << cy;
        }
}

// A black tile makes m = 0, so what is left is the average times blend / 1000.
TEST_F(PicturizeTilesTest, BlackTileGivesTheBlendedShareOfTheAverage) {
    for (uint32_t blend : {0u, 400u, 1000u}) {
        // The second cell averages 150.5, which is cut to 150.
        Bitmap b = gray_bitmap(4, 1, {10, 30, 200, 101});  // cells 2 x 1: A = 20 and 150
        Bitmap black = gray_bitmap(1, 1, {0});
        ASSERT_EQ(Qx_PicturizeBitmapSingle(b.get(), black.get(), 2, 1, blend), 1);
        // At blend 400 the cells become 20 * 400 / 1000 = 8 and 150 * 400 / 1000 = 60.
        const uint8_t a = static_cast<uint8_t>(20 * blend / 1000), c = static_cast<uint8_t>(150 * blend / 1000);
        EXPECT_EQ(b.pixels(), (std::vector<uint8_t>{a, a, c, c})) << blend;
    }
}

TEST_F(PicturizeTilesTest, ColourCellsShiftTheTintedTileToTheAverageLuminance) {
    Bitmap b(1, 1, 24);
    b.set_row(0, {40, 120, 200, 0});  // B, G, R
    Bitmap t(1, 1, 24);
    t.set_row(0, {255, 128, 64, 0});
    ASSERT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 1, 1, 1000), 1);
    // Luminance in fixed point: the weights add up to 32769, about 2^15, which the shift divides
    // out again.
    auto lum = [](int r, int g, int bl) { return (9798 * r + 19235 * g + 3736 * bl) >> 15; };
    const int mb = 255 * 40 / 255, mg = 128 * 120 / 255, mr = 64 * 200 / 255;  // 40, 60, 50
    // The cell is one pixel, so its average is that pixel. lum(200, 120, 40) = 134 and lum(50, 60,
    // 40) = 54, so all three channels rise by 80 to B 120, G 140, R 130, with no clamping
    // involved.
    const int d = lum(200, 120, 40) - lum(mr, mg, mb);
    EXPECT_EQ(b.row(0)[0], mb + d);
    EXPECT_EQ(b.row(0)[1], mg + d);
    EXPECT_EQ(b.row(0)[2], mr + d);
}

// Makes one flat 2 x 2 tile per level. It checks with EXPECT because ASSERT cannot be used in a
// function that returns a value; the caller destroys the list.
HBITMAPLIST list_of(const std::vector<uint8_t>& levels) {
    HBITMAPLIST list = nullptr;
    EXPECT_EQ(KrnCreateBitmapList(&list), 1);
    for (uint8_t v : levels) {
        Bitmap t = gray_bitmap(2, 2, {v, v, v, v});
        EXPECT_EQ(KrnInsertListItem(list, -1, t.get()), 1);
        t->Flags &= ~BITMAP_ALLOCATED;  // the list owns it
    }
    return list;
}

TEST_F(PicturizeTilesTest, ListWithEveryLuminanceMapsEachCellToItsOwnRank) {
    std::vector<uint8_t> all(256);
    // The tiles go in from brightest to darkest, so matching by list position instead of by
    // brightness would fail.
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);  // ranks sort them
    HBITMAPLIST list = list_of(all);
    std::vector<uint8_t> values(256);
    // 37 is odd and so shares no factor with 256; each level therefore turns up exactly once among
    // the 256 pixels.
    for (int i = 0; i < 256; ++i) values[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 37) % 256);
    Bitmap b = gray_bitmap(16, 16, values);
    ASSERT_EQ(Qx_PicturizeBitmapList(b.get(), 1, 1, 0, list), 1);
    for (int i = 0; i < 256; ++i) {
        const int a = values[static_cast<size_t>(i)];
        // Tile level and cell average are both a, so level 200 gives 200 * 200 / 255 = 156.
        EXPECT_EQ(at(b, i % 16, i / 16), a * a / 255) << "cell of level " << a << " takes the tile of level " << a;
    }
    KrnDestroyBitmapList(list);
}

TEST_F(PicturizeTilesTest, ListWhoseTilesShareOneMeanKeepsTheFirst) {
    HBITMAPLIST list = nullptr;
    ASSERT_EQ(KrnCreateBitmapList(&list), 1);
    // Both tiles average 150, but only the first has a pattern, so the output reveals which one
    // was used.
    for (const std::vector<uint8_t>& tile : {std::vector<uint8_t>{200, 100, 100, 200}, {150, 150, 150, 150}}) {
        Bitmap t = gray_bitmap(2, 2, tile);
        ASSERT_EQ(KrnInsertListItem(list, -1, t.get()), 1);
        t->Flags &= ~BITMAP_ALLOCATED;
    }
    Bitmap b = gray_bitmap(4, 2, {255, 255, 10, 10, 255, 255, 10, 10});
    ASSERT_EQ(Qx_PicturizeBitmapList(b.get(), 2, 2, 0, list), 1);
    // Both cells use the first tile: floor(t A / 255) with A = 255 and 10.
    EXPECT_EQ(b.pixels(), (std::vector<uint8_t>{200, 100, 200 * 10 / 255, 100 * 10 / 255, 100, 200, 100 * 10 / 255,
                                                200 * 10 / 255}));
    KrnDestroyBitmapList(list);
}

TEST_F(PicturizeTilesTest, ColourTilesOnAGrayPictureAreConvertedFirst) {
    HBITMAPLIST list = nullptr;
    ASSERT_EQ(KrnCreateBitmapList(&list), 1);
    Bitmap t(3, 3, 24);
    KrnFillBitmap(t.get(), gray(255));
    ASSERT_EQ(KrnInsertListItem(list, -1, t.get()), 1);
    t->Flags &= ~BITMAP_ALLOCATED;
    Bitmap b = gray_bitmap(3, 1, {30, 60, 90});
    ASSERT_EQ(Qx_PicturizeBitmapList(b.get(), 3, 1, 0, list), 1);
    // The cell average is (30 + 60 + 90) / 3 = 60, and a white tile leaves it as it is.
    EXPECT_EQ(b.pixels(), (std::vector<uint8_t>{60, 60, 60}));
    KrnDestroyBitmapList(list);
}

TEST_F(PicturizeTilesTest, OrientationIsKeptAndStopsAndFailuresLeaveNothing) {
    Bitmap b(6, 4, 24, COLOR_ORDER_BGR, 4);
    b.randomize(8);
    // The tile is 48-bit while the picture is 24-bit, so mixed depths are covered too.
    Bitmap t(2, 2, 48);
    t.randomize(9);
    ASSERT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 3, 2, 300), 1);
    EXPECT_EQ(b->Orientation, 4);
    ProgressRecorder stop;
    stop.stop_at = 2;
    // The second progress report answers 5, and that same value has to come back as the result.
    stop.stop_value = 5;
    stop.install();
    EXPECT_EQ(Qx_PicturizeBitmapSingle(b.get(), t.get(), 3, 2, 300), 5);
    // Taken out before the sweeps, whose calls are expected to end in FX_ERR_NO_MEMORY and not in
    // a stop.
    ProgressRecorder::remove();
    EXPECT_EQ(b->Orientation, 4);
    qx::test::sweep_allocation_failures([&] { return Qx_PicturizeBitmapSingle(b.get(), t.get(), 3, 2, 300); },
                                        FX_ERR_NO_MEMORY);
    HBITMAPLIST list = list_of({10, 90, 250});
    qx::test::sweep_allocation_failures([&] { return Qx_PicturizeBitmapList(b.get(), 2, 2, 700, list); },
                                        FX_ERR_NO_MEMORY);
    KrnDestroyBitmapList(list);
}

}  // namespace
