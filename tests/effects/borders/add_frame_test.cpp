// Frames: entry checks, the stretch and fitting modes with hand-placed
// holes, the five-times limit, regions, progress and failures.
#include "borders_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::ProgressRecorder;
using namespace qx::test::borders;

const COLORREF kRed = rgb(200, 0, 0);
const COLORREF kWhite = rgb(255, 255, 255);

// A red frame with a white rectangular hole.
Bitmap make_frame(int32_t w, int32_t h, const RECT& hole) {
    Bitmap f(w, h, 24);
    KrnFillBitmap(f.get(), kRed);
    DisSetRegionRect(f.get(), nullptr, &hole, DIS_REGION_SET);
    KrnFillBitmap(f.get(), kWhite);
    DisFreeRegion(f.get());
    return f;
}

FrameOptions frame_options(BitmapDescriptor* frame, bool useColour, bool fit, bool copy) {
    FrameOptions o{};
    o.StructSize = QX_FRAME_OPTIONS_STRUCT_SIZE;
    o.Frame = frame;
    o.CopyFrame = copy;
    o.UseHoleColor = useColour;
    o.HoleColor = kWhite;
    o.Tolerance = 0;
    o.FitPicture = fit;
    o.Quality = 0;
    return o;
}

class AddFrameTest : public qx::test::LeakCheckedTest {};

TEST_F(AddFrameTest, EntryChecksComeInTheirOrder) {
    Bitmap b(8, 8, 24);
    Bitmap f = make_frame(4, 4, RECT{1, 1, 3, 3});
    FrameOptions o = frame_options(f.get(), true, false, true);
    EXPECT_EQ(Qx_AddFrame(nullptr, &o), FX_ERR_NULL_ARGUMENT);
    b->StructSize = 169;
    EXPECT_EQ(Qx_AddFrame(b.get(), nullptr), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    Bitmap gray32(4, 4, 32, COLOR_ORDER_GRAY);
    EXPECT_EQ(Qx_AddFrame(gray32.get(), nullptr), FX_ERR_GRAY32_NOT_SUPPORTED);
    EXPECT_EQ(Qx_AddFrame(b.get(), nullptr), FX_ERR_NULL_ARGUMENT);
    FrameOptions unpacked = o;
    unpacked.StructSize = 32;  // the size of the record without packing
    b->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_AddFrame(b.get(), &unpacked), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(Qx_AddFrame(b.get(), &o), FX_ERR_SIGNED_NOT_SUPPORTED);
    b->Flags &= ~BITMAP_SIGNED;
    FrameOptions none = o;
    none.Frame = nullptr;
    EXPECT_EQ(Qx_AddFrame(b.get(), &none), FX_ERR_NO_BITMAP);
    f->Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_AddFrame(b.get(), &o), FX_ERR_NO_BITMAP);
    f->Flags |= BITMAP_ALLOCATED;
    f->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_AddFrame(b.get(), &o), FX_ERR_SIGNED_NOT_SUPPORTED) << "the frame is checked like the picture";
    f->Flags &= ~BITMAP_SIGNED;
    b->Flags &= ~BITMAP_ALLOCATED;
    EXPECT_EQ(Qx_AddFrame(b.get(), &o), FX_ERR_NO_BITMAP);
    b->Flags |= BITMAP_ALLOCATED;
}

// A 10 x 8 frame stretched over a 20 x 16 picture: every frame pixel covers 2 x 2.
TEST_F(AddFrameTest, StretchModeLaysTheResizedFrameOverThePicture) {
    for (bool byColour : {true, false}) {
        Bitmap b(20, 16, 24);
        b.randomize(9);
        Bitmap original = b.clone();
        Bitmap f = make_frame(10, 8, RECT{3, 2, 7, 6});
        FrameOptions o = frame_options(f.get(), byColour, false, false);
        ASSERT_EQ(Qx_AddFrame(b.get(), &o), 1);
        EXPECT_EQ(f->Width, 20) << "the caller's frame itself was resized";
        EXPECT_EQ(f->Height, 16);
        EXPECT_EQ(DisHasRegion(f.get()), 0);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const bool hole = x >= 6 && x < 14 && y >= 4 && y < 12;
                ASSERT_EQ(pixel(b, x, y), hole ? pixel(original, x, y) : kRed) << byColour << " " << x << "," << y;
            }
    }
}

TEST_F(AddFrameTest, FittingModeScalesTheHoleToThePictureAndPadsThePicture) {
    Bitmap b(300, 200, 24);
    b.randomize(4);
    Bitmap original = b.clone();
    Bitmap f = make_frame(200, 150, RECT{50, 37, 150, 112});  // a 100 x 75 hole
    FrameOptions o = frame_options(f.get(), true, true, true);
    ASSERT_EQ(Qx_AddFrame(b.get(), &o), 1);
    ASSERT_EQ(b->Width, 600);
    ASSERT_EQ(b->Height, 400);
    EXPECT_EQ(f->Width, 200) << "a copy was scaled, not the caller's frame";
    // The picture sits at (150, 100) inside the black border, the frame's
    // opaque part around it (frame pixels scale by 3 across, 8/3 down).
    for (int32_t y : {120, 200, 280})
        for (int32_t x : {160, 300, 440}) EXPECT_EQ(pixel(b, x, y), pixel(original, x - 150, y - 100)) << x << "," << y;
    for (auto [x, y] : {std::pair{10, 10}, {590, 390}, {140, 200}, {460, 200}, {300, 90}, {300, 305}})
        EXPECT_EQ(pixel(b, x, y), kRed) << x << "," << y;
}

TEST_F(AddFrameTest, FittingWithoutAHoleStretchesTheFrameOverEverything) {
    Bitmap b(12, 10, 24);
    b.randomize(1);
    Bitmap f(6, 5, 24);
    KrnFillBitmap(f.get(), kRed);  // no white pixel at all
    FrameOptions o = frame_options(f.get(), true, true, true);
    ASSERT_EQ(Qx_AddFrame(b.get(), &o), 1);
    EXPECT_EQ(b->Width, 12);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(pixel(b, x, y), kRed);
}

TEST_F(AddFrameTest, FittingIsLimitedToFiveTimesTheFrame) {
    Bitmap b(30, 30, 24);
    Bitmap f = make_frame(20, 20, RECT{9, 9, 11, 11});  // 300 x 300 asked, 100 x 100 given
    FrameOptions o = frame_options(f.get(), true, true, true);
    ASSERT_EQ(Qx_AddFrame(b.get(), &o), 1);
    EXPECT_EQ(b->Width, 100);
    EXPECT_EQ(b->Height, 100);
    // A frame held below the picture's own size gives no border on that side.
    Bitmap big(120, 30, 24);
    Bitmap g = make_frame(20, 20, RECT{9, 9, 11, 11});
    FrameOptions p = frame_options(g.get(), true, true, true);
    ASSERT_EQ(Qx_AddFrame(big.get(), &p), 1);
    EXPECT_EQ(big->Width, 120);
    EXPECT_EQ(big->Height, 100);
}

// When five times the frame is still smaller than the picture, that side
// of the frame is stretched to the picture as in the stretch mode, never
// left in the top-left corner of a picture it does not cover.
TEST_F(AddFrameTest, ACappedFrameSmallerThanThePictureIsStretchedToIt) {
    for (bool copy : {true, false}) {
        // Both sides held below the picture: exactly the stretch mode.
        Bitmap b(100, 100, 24);
        b.randomize(21);
        Bitmap stretched = b.clone();
        Bitmap f = make_frame(10, 10, RECT{4, 4, 5, 5});
        Bitmap g = f.clone();
        FrameOptions fit = frame_options(f.get(), true, true, copy);
        ASSERT_EQ(Qx_AddFrame(b.get(), &fit), 1);
        FrameOptions stretch = frame_options(g.get(), true, false, copy);
        ASSERT_EQ(Qx_AddFrame(stretched.get(), &stretch), 1);
        ASSERT_EQ(b->Width, 100);
        ASSERT_EQ(b->Height, 100);
        EXPECT_EQ(b.pixels(), stretched.pixels()) << copy;
        EXPECT_EQ(pixel(b, 99, 99), kRed) << "the far corner is framed";
        EXPECT_EQ(pixel(b, 60, 0), kRed);
    }
    // One side held below the picture: stretched across, padded and
    // framed down as the fitting mode does.
    Bitmap wide(100, 20, 24);
    wide.randomize(22);
    Bitmap original = wide.clone();
    Bitmap f = make_frame(10, 10, RECT{4, 4, 5, 5});
    FrameOptions o = frame_options(f.get(), true, true, true);
    ASSERT_EQ(Qx_AddFrame(wide.get(), &o), 1);
    ASSERT_EQ(wide->Width, 100);
    ASSERT_EQ(wide->Height, 50) << "five times the frame's height, the picture padded by 15 above and below";
    for (int32_t x : {0, 50, 99}) {
        EXPECT_EQ(pixel(wide, x, 0), kRed) << x;
        EXPECT_EQ(pixel(wide, x, 49), kRed) << x;
    }
    EXPECT_EQ(pixel(wide, 45, 22), pixel(original, 45, 7)) << "seen through the stretched hole";
}

// A large frame with a hole of one pixel would be scaled to five times its
// size on each side, 15000 x 15000 here (225,000,000 pixels, twice: the
// frame and the padded picture). That is beyond a made picture and larger
// than both pictures, so the fit is refused before either grows.
TEST_F(AddFrameTest, AFitBeyondAMadePictureIsRefusedBeforeAnythingGrows) {
    Bitmap frame = make_frame(3000, 3000, RECT{1500, 1500, 1501, 1501});
    Bitmap b(300, 200, 24);
    for (bool copy : {true, false}) {
        FrameOptions o = frame_options(frame.get(), true, true, copy);
        EXPECT_EQ(Qx_AddFrame(b.get(), &o), QX_ERR_PICTURE_TOO_LARGE) << copy;
        EXPECT_EQ(b->Width, 300);
        EXPECT_EQ(b->Height, 200);
        EXPECT_EQ(frame->Width, 3000) << "the caller's frame is not resized";
    }
    // The same hole in a frame whose fit stays small goes on: 5 x 40 by
    // 5 x 30 is smaller than the picture, so it is stretched to it.
    Bitmap small = make_frame(40, 30, RECT{19, 14, 21, 16});
    FrameOptions o = frame_options(small.get(), true, true, true);
    EXPECT_EQ(Qx_AddFrame(b.get(), &o), 1);
    EXPECT_EQ(b->Width, 300);
    EXPECT_EQ(b->Height, 200);
}

TEST_F(AddFrameTest, RegionComesBackUnmovedAndOrientationsAreKept) {
    Bitmap b(30, 20, 24, COLOR_ORDER_BGR, 4);
    RECT r{1, 2, 5, 6};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    Bitmap f = make_frame(10, 10, RECT{3, 3, 7, 7});
    ASSERT_EQ(KrnChangeOrientation(nullptr, f.get(), 168, 3, 0), 1);
    FrameOptions o = frame_options(f.get(), true, true, true);
    ProgressRecorder progress;
    progress.install();
    ASSERT_EQ(Qx_AddFrame(b.get(), &o), 1);
    ProgressRecorder::remove();
    EXPECT_EQ(progress.percents, (std::vector<int32_t>{10, 70, 100})) << "the nested border reports nothing";
    EXPECT_GT(b->Width, 30);
    EXPECT_EQ(b->Orientation, 4);
    EXPECT_EQ(f->Orientation, 3);
    RECT bounds{};
    ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &bounds), 1);
    EXPECT_EQ(bounds.left, 1);
    EXPECT_EQ(bounds.top, 2);
    EXPECT_EQ(bounds.right, 5);
    EXPECT_EQ(bounds.bottom, 6);
}

TEST_F(AddFrameTest, ProgressStopAndAllocationFailuresLeaveNothing) {
    Bitmap b, f;
    auto reset = [&] {
        b = Bitmap(16, 12, 24, COLOR_ORDER_BGR, 2);
        RECT r{1, 1, 4, 4};
        DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
        f = make_frame(8, 6, RECT{2, 2, 6, 4});
    };
    for (bool fit : {false, true}) {
        FrameOptions o{};
        auto call = [&] {
            o = frame_options(f.get(), false, fit, true);
            return Qx_AddFrame(b.get(), &o);
        };
        qx::test::sweep_allocation_failures(call, FX_ERR_NO_MEMORY, reset);
        reset();
        ProgressRecorder stop;
        stop.stop_at = 2;
        stop.stop_value = -77;
        stop.install();
        EXPECT_EQ(call(), -77);
        ProgressRecorder::remove();
        EXPECT_EQ(b->Orientation, 2);
        EXPECT_EQ(DisHasRegion(b.get()), 1);
    }
}

}  // namespace
