// Faded masks of small regions worked out by hand: ring d of a shape (the
// pixels d steps from its edge, probed at the middle of an edge where the
// frames of every kind agree) gets the gray of frame d.
#include <climits>
#include <random>

#include "pixel_limit_setting.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

class FadedMaskTest : public LeakCheckedTest {};

constexpr COLORREF kGreen = 0x00FF00;

COLORREF gray(uint32_t g) { return g | (g << 8) | (g << 16); }

// An owned descriptor for the mask the call creates.
struct Mask {
    BitmapDescriptor d{};
    Mask() { d.StructSize = 168; }
    ~Mask() {
        if (d.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d);
    }
    COLORREF at(int32_t x, int32_t y) const { return KrnGetPixelColor(&d, y, x) & 0xFFFFFF; }
};

// A 30 x 30 picture with a 20 x 20 square region at (5, 5).
Bitmap square_picture() {
    Bitmap bmp(30, 30, 24, COLOR_ORDER_BGR);
    const RECT r{5, 5, 25, 25};
    EXPECT_EQ(DisSetRegionRect(bmp.get(), nullptr, &r, DIS_REGION_SET), 1);
    return bmp;
}

// The fade in its first form: each frame painted with FrameRgn on the mask,
// then the pixels still of the working colour scanned back into the area.
// Takes the mask as the call left it before the fade (filled, with the
// area as region and the working colour in it) and paints it the same way.
void canvas_fade(BitmapDescriptor* mask, int32_t fadeLength, int32_t levelStep, int32_t levelRepeat, int32_t flags,
                 int32_t maxLevel, COLORREF working) {
    const bool outward = (flags & FADE_OUTWARD) != 0;
    HDC dc = KrnCreateDC(mask);
    HBRUSH edge = KrnCreateSolidBrush(working, __LINE__, "tests/faded_mask");
    const RECT whole{0, 0, mask->Width, mask->Height};
    HRGN shape = nullptr;
    ASSERT_EQ(DisGetRegionHandle(mask, nullptr, &shape), 1);
    int32_t level = 0;
    for (int64_t i = 0; DisHasRegion(mask) && level < maxLevel;) {
        const uint32_t g = static_cast<uint32_t>((flags & FADE_INVERT) ? 255 - level : level);
        HBRUSH frame = KrnCreateSolidBrush(gray(g), __LINE__, "tests/faded_mask");
        ASSERT_NE(FrameRgn(dc, shape, frame, 1, 1), 0);
        KrnDeleteObject(frame, __LINE__, "tests/faded_mask");
        if (outward) {
            ASSERT_NE(FrameRect(dc, &whole, edge), 0);
        }
        ASSERT_EQ(DisSetRegionColor(mask, working, DIS_REGION_SET), 1);
        KrnDeleteObject(shape, __LINE__, "tests/faded_mask");
        shape = nullptr;
        if (DisHasRegion(mask)) {
            ASSERT_EQ(DisGetRegionHandle(mask, nullptr, &shape), 1);
        }
        ++i;
        if (i % levelRepeat == 0) level = std::min(level + levelStep, 255);
        if (i > fadeLength) break;
    }
    if (shape != nullptr) KrnDeleteObject(shape, __LINE__, "tests/faded_mask");
    KrnDeleteObject(edge, __LINE__, "tests/faded_mask");
    KrnDeleteDC(dc);
}

struct FadeParams {
    int32_t fadeLength, levelStep, levelRepeat, margin, flags, maxLevel;
    COLORREF fill;
};

// The mask the call makes against the canvas form: the mask before the
// first frame (the fill, the area, the shape or the room around it, in the
// working colour), then the old frames.
void expect_canvas_form(Bitmap& bmp, const FadeParams& p) {
    Mask faded;
    ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &faded.d, 168, p.fadeLength, p.levelStep, p.levelRepeat, p.margin,
                                 p.flags, p.maxLevel, p.fill),
              1);
    RECT b{};
    ASSERT_EQ(DisGetRegionBounds(bmp.get(), nullptr, &b), 1);
    const int32_t grow = (p.flags & FADE_OUTWARD) ? p.margin + 1 : 0;
    Bitmap expected(b.right - b.left + 2 * grow, b.bottom - b.top + 2 * grow, 24, COLOR_ORDER_BGR);
    ASSERT_EQ(KrnFillBitmap(expected.get(), p.fill), 1);
    const DisRegionTransform place{1, 1, 1, 1, 1, b.left - grow, b.top - grow};
    HRGN shape = nullptr;
    ASSERT_EQ(DisGetRegionHandle(bmp.get(), &place, &shape), 1);
    ASSERT_EQ(DisSetRegionHandle(expected.get(), nullptr, shape,
                                 (p.flags & FADE_OUTWARD) ? DIS_REGION_SET_NOT : DIS_REGION_SET),
              1);
    KrnDeleteObject(shape, __LINE__, "tests/faded_mask");
    const COLORREF working = p.fill == 255 ? 0xFF0000 : 255;
    ASSERT_EQ(KrnFillBitmap(expected.get(), working), 1);
    canvas_fade(expected.get(), p.fadeLength, p.levelStep, p.levelRepeat, p.flags, p.maxLevel, working);
    if (DisHasRegion(expected.get())) {
        ASSERT_EQ(KrnFillBitmap(expected.get(), p.fill), 1);
    }
    DisFreeRegion(expected.get());
    ASSERT_EQ(faded.d.Width, expected->Width);
    ASSERT_EQ(faded.d.Height, expected->Height);
    for (int32_t y = 0; y < faded.d.Height; ++y)
        for (int32_t x = 0; x < faded.d.Width; ++x)
            ASSERT_EQ(faded.at(x, y), KrnGetPixelColor(expected.get(), y, x) & 0xFFFFFF) << x << "," << y;
}

// A union of rectangles and ellipses, some cut out, on a picture of random size.
Bitmap random_shape(std::mt19937& gen) {
    const int32_t w = 3 + static_cast<int32_t>(gen() % 40), h = 3 + static_cast<int32_t>(gen() % 30);
    Bitmap bmp(w, h, 24, COLOR_ORDER_BGR);
    for (int k = 0, parts = 1 + static_cast<int>(gen() % 4); k < parts; ++k) {
        const int32_t x = static_cast<int32_t>(gen() % w), y = static_cast<int32_t>(gen() % h);
        const RECT r{x, y, x + 1 + static_cast<int32_t>(gen() % w), y + 1 + static_cast<int32_t>(gen() % h)};
        const int32_t mode = k == 0 ? DIS_REGION_SET : gen() % 3 == 0 ? DIS_REGION_MINUS_SHAPE : DIS_REGION_OR;
        if (gen() % 2) DisSetRegionRect(bmp.get(), nullptr, &r, mode);
        else DisSetRegionEllipse(bmp.get(), nullptr, &r, mode);
    }
    return bmp;
}

TEST_F(FadedMaskTest, RegionPeelingEqualsTheCanvasForm) {
    std::mt19937 gen(5);
    for (int round = 0; round < 60; ++round) {
        Bitmap bmp = random_shape(gen);
        if (!DisHasRegion(bmp.get())) continue;
        FadeParams p{};
        p.fadeLength = 1 + static_cast<int32_t>(gen() % 30);
        p.levelStep = 1 + static_cast<int32_t>(gen() % 60);
        p.levelRepeat = 1 + static_cast<int32_t>(gen() % 3);
        p.margin = static_cast<int32_t>(gen() % 12);
        p.maxLevel = gen() % 4 == 0 ? 100 : 255;
        p.flags = static_cast<int32_t>(gen() % 2 ? FADE_OUTWARD : 0) | (gen() % 2 ? FADE_INVERT : 0);
        p.fill = gen() % 3 == 0 ? 255 : kGreen;
        SCOPED_TRACE(testing::Message() << "round " << round << " flags " << p.flags << " length " << p.fadeLength
                                        << " step " << p.levelStep << " repeat " << p.levelRepeat << " margin "
                                        << p.margin);
        expect_canvas_form(bmp, p);
    }
}

TEST_F(FadedMaskTest, DistanceFramesEqualTheCanvasFormWhateverStopsTheFade) {
    // Frames that fill the mask (a level that never reaches its limit, long
    // fades), that stop at once (limit 0), a single gray repeated many
    // times, and margins of 0 and far wider than the frames reach.
    std::mt19937 gen(11);
    for (int round = 0; round < 80; ++round) {
        Bitmap bmp = random_shape(gen);
        if (!DisHasRegion(bmp.get())) continue;
        FadeParams p{};
        // Long enough to fill any of these masks (the canvas form of an
        // outward fade paints every frame up to the length: its border stays).
        p.fadeLength = gen() % 3 == 0 ? 200 : 1 + static_cast<int32_t>(gen() % 60);
        p.levelStep = gen() % 2 ? 1 : 1 + static_cast<int32_t>(gen() % 300);
        p.levelRepeat = gen() % 3 == 0 ? 1000 : 1 + static_cast<int32_t>(gen() % 4);
        p.margin = gen() % 4 == 0 ? 0 : gen() % 4 == 0 ? 40 + static_cast<int32_t>(gen() % 20) : static_cast<int32_t>(gen() % 8);
        const int32_t limits[] = {0, 1, 64, 255, 256, 100000};
        p.maxLevel = limits[gen() % 6];
        p.flags = static_cast<int32_t>(gen() % 2 ? FADE_OUTWARD : 0) | (gen() % 2 ? FADE_INVERT : 0);
        p.fill = gen() % 3 == 0 ? 255 : kGreen;
        SCOPED_TRACE(testing::Message() << "round " << round << " flags " << p.flags << " length " << p.fadeLength
                                        << " step " << p.levelStep << " repeat " << p.levelRepeat << " margin "
                                        << p.margin << " limit " << p.maxLevel);
        expect_canvas_form(bmp, p);
    }
}

TEST_F(FadedMaskTest, InwardFadeOfASquare) {
    for (int32_t flags : {0, FADE_INVERT}) {
        Bitmap bmp = square_picture();
        Mask mask;
        ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 10, 64, 1, 0, flags, 255, kGreen), FX_SUCCESS);
        EXPECT_EQ(mask.d.Width, 20);
        EXPECT_EQ(mask.d.Height, 20);
        EXPECT_EQ(mask.d.BitsPerPixel, 24);
        EXPECT_FALSE(DisHasRegion(&mask.d));
        // Frames 0, 64, 128, 192; the next level, 255, reaches maxLevel and the rest is finished with fillColor.
        for (int32_t d = 0; d < 4; ++d) {
            const uint32_t g = flags ? 255 - 64 * d : 64 * d;
            SCOPED_TRACE(d);
            EXPECT_EQ(mask.at(10, d), gray(g));
            EXPECT_EQ(mask.at(d, 10), gray(g));
            EXPECT_EQ(mask.at(19 - d, 10), gray(g));
            EXPECT_EQ(mask.at(10, 19 - d), gray(g));
        }
        EXPECT_EQ(mask.at(10, 4), kGreen);
        EXPECT_EQ(mask.at(10, 10), kGreen);
        // The source and its region are untouched.
        RECT bounds{};
        DisGetRegionBounds(bmp.get(), nullptr, &bounds);
        EXPECT_EQ(bounds.left, 5);
        EXPECT_EQ(bounds.right, 25);
    }
}

TEST_F(FadedMaskTest, LevelsRepeatAndStopAtFadeLength) {
    // levelRepeat 2: two frames per gray; fadeLength 2 stops after three frames (0, 0, 30).
    Bitmap bmp = square_picture();
    Mask mask;
    ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 2, 30, 2, 0, 0, 255, kGreen), FX_SUCCESS);
    EXPECT_EQ(mask.at(10, 0), gray(0));
    EXPECT_EQ(mask.at(10, 1), gray(0));
    EXPECT_EQ(mask.at(10, 2), gray(30));
    EXPECT_EQ(mask.at(10, 3), kGreen);
}

TEST_F(FadedMaskTest, ShapeThatIsNotItsBoundingBox) {
    // An L: the square without its top-right quarter. fillColor 255 makes 0xFF0000 the working colour, so
    // the quarter outside the shape (holding fillColor) is never taken for the shape.
    Bitmap bmp(30, 30, 24, COLOR_ORDER_BGR);
    const RECT all{0, 0, 12, 12};
    const RECT cut{6, 0, 12, 6};
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &all, DIS_REGION_SET), 1);
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &cut, DIS_REGION_MINUS_SHAPE), 1);
    Mask mask;
    ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 10, 100, 1, 0, 0, 200, 255), FX_SUCCESS);
    EXPECT_EQ(mask.at(9, 2), COLORREF{255});  // outside the shape
    EXPECT_EQ(mask.at(2, 0), gray(0));        // frame 0 along the top of the left arm
    EXPECT_EQ(mask.at(2, 1), gray(100));
    EXPECT_EQ(mask.at(9, 6), gray(0));        // the inner edge under the cut
    EXPECT_EQ(mask.at(9, 7), gray(100));
    EXPECT_EQ(mask.at(2, 3), COLORREF{255});  // not reached: finished with fillColor
}

TEST_F(FadedMaskTest, FinishingModes) {
    struct Case {
        int32_t flags;
        COLORREF centre, outside;  // the unreached centre and the pixels of fillColor outside the L
    };
    for (const Case& c : {
             Case{0, kGreen, kGreen},
             Case{FADE_FINISH_PLAIN, 0xFFFFFF, kGreen},
             Case{FADE_FINISH_PLAIN | FADE_FINISH_SWAP, 0x000000, kGreen},
             Case{FADE_FINISH_PLAIN | FADE_INVERT, 0x000000, kGreen},
             Case{FADE_FINISH_PLAIN | FADE_FINISH_SWAP | FADE_INVERT, 0xFFFFFF, kGreen},
             Case{FADE_FINISH_PLAIN | FADE_FINISH_FILL | FADE_FINISH_MERGE, 0xFFFFFF, 0xFFFFFF},
             Case{FADE_FINISH_PLAIN | FADE_FINISH_FILL, 0xFFFFFF, 0x000000},
         }) {
        Bitmap bmp(30, 30, 24, COLOR_ORDER_BGR);
        const RECT all{0, 0, 12, 12};
        const RECT cut{6, 0, 12, 6};
        ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &all, DIS_REGION_SET), 1);
        ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &cut, DIS_REGION_MINUS_SHAPE), 1);
        Mask mask;
        ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 2, 50, 1, 0, c.flags, 255, kGreen), FX_SUCCESS);
        EXPECT_EQ(mask.at(3, 8), c.centre) << "flags " << c.flags;
        EXPECT_EQ(mask.at(9, 2), c.outside) << "flags " << c.flags;
    }
}

TEST_F(FadedMaskTest, OutwardFadeNeverPeelsTheBorder) {
    // 10 x 10 square at (10, 10), margin 3: a mask of 18 x 18 with the shape at (4, 4)..(14, 14).
    Bitmap bmp(40, 40, 24, COLOR_ORDER_BGR);
    const RECT r{10, 10, 20, 20};
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &r, DIS_REGION_SET), 1);
    Mask mask;
    ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 100, 50, 2, 3, FADE_OUTWARD, 255, kGreen), FX_SUCCESS);
    ASSERT_EQ(mask.d.Width, 18);
    ASSERT_EQ(mask.d.Height, 18);
    EXPECT_EQ(mask.at(9, 9), kGreen);  // the shape itself
    EXPECT_EQ(mask.at(9, 3), gray(0));  // one step out
    EXPECT_EQ(mask.at(9, 2), gray(0));
    EXPECT_EQ(mask.at(9, 1), gray(50));
    EXPECT_EQ(mask.at(14, 9), gray(0));
    EXPECT_EQ(mask.at(16, 9), gray(50));
    for (int32_t i = 0; i < 18; ++i) {
        EXPECT_EQ(mask.at(i, 0), kGreen) << i;
        EXPECT_EQ(mask.at(0, i), kGreen) << i;
        EXPECT_EQ(mask.at(17, i), kGreen) << i;
        EXPECT_EQ(mask.at(i, 17), kGreen) << i;
    }
}

TEST_F(FadedMaskTest, WithoutRegionNothingIsDone) {
    Bitmap bmp(10, 10, 24, COLOR_ORDER_BGR);
    BitmapDescriptor mask{};
    mask.Width = 77;
    EXPECT_EQ(Qx_CreateFadedMask(bmp.get(), &mask, 168, 3, 10, 1, 0, 0, 255, 0), 0);
    EXPECT_EQ(mask.StructSize, 168);
    EXPECT_EQ(mask.Width, 77);
    EXPECT_EQ(mask.Flags, 0u);
}

TEST_F(FadedMaskTest, ChecksInOrder) {
    Bitmap bmp = square_picture();
    BitmapDescriptor* b = bmp.get();
    BitmapDescriptor badSize = *b;
    badSize.StructSize = 100;
    BitmapDescriptor signedSamples = *b;
    signedSamples.Flags |= BITMAP_SIGNED;
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    Mask mask;
    struct Case {
        BitmapDescriptor* bitmap;
        BitmapDescriptor* mask;
        int32_t maskSize, fadeLength, levelStep, levelRepeat, margin, flags, code;
    };
    for (const Case& c : {
             Case{nullptr, nullptr, 0, 0, 0, 0, 0, 0, FX_ERR_NO_BITMAP},
             Case{&unallocated, nullptr, 0, 0, 0, 0, 0, 0, FX_ERR_NO_BITMAP},
             Case{&badSize, nullptr, 0, 0, 0, 0, 0, 0, FX_ERR_STRUCT_SIZE},
             Case{&signedSamples, nullptr, 0, 0, 0, 0, 0, 0, FX_ERR_SIGNED_NOT_SUPPORTED},
             Case{b, nullptr, 0, 0, 0, 0, 0, 0, FX_ERR_STRUCT_SIZE},
             Case{b, nullptr, 168, 0, 0, 0, 0, 0, FX_ERR_NULL_ARGUMENT},
             Case{b, &mask.d, 168, 0, 1, 1, 0, 0, FX_ERR_INVALID_PARAMETER},
             Case{b, &mask.d, 168, 1, 0, 1, 0, 0, FX_ERR_INVALID_PARAMETER},
             Case{b, &mask.d, 168, 1, 1, 0, 0, 0, FX_ERR_INVALID_PARAMETER},
             Case{b, &mask.d, 168, 1, 1, 1, -1, FADE_OUTWARD, FX_ERR_INVALID_PARAMETER},
             Case{b, &mask.d, 168, 1, 1, 1, INT_MAX, FADE_OUTWARD, QX_ERR_PICTURE_TOO_LARGE},
             Case{b, &mask.d, 168, 1, 1, 1, -1, 0, FX_SUCCESS},  // the margin of an inward fade is not used
         }) {
        EXPECT_EQ(Qx_CreateFadedMask(c.bitmap, c.mask, c.maskSize, c.fadeLength, c.levelStep, c.levelRepeat,
                                     c.margin, c.flags, 255, 0),
                  c.code);
    }
}

// Found by the command-table fuzzer: an outward margin of 38000 made a
// mask of 17 GB that the allocator handed out lazily, and filling it
// thrashed; a margin of 15745 on 19 x 12 still made one of 3 GB. A mask
// beyond the bounds of a made picture is refused whole with its own code,
// before anything is allocated. The 20 x 20 square with margin m makes a
// mask of 22 + 2m on a side: 7060 gives 14142 (199,996,164 pixels, within
// the bound), 7061 gives 14144 (200,052,736, beyond it).
TEST_F(FadedMaskTest, MaskLargerThanAMadePictureMayBeIsRefusedBeforeAnyAllocation) {
    Bitmap bmp = square_picture();
    EXPECT_NE(qx_made_picture_fits(22 + 2 * 7060, 22 + 2 * 7060, 24), 0);
    for (int32_t margin : {7061, 15745, 38000, 100000, INT_MAX - 1}) {
        Mask mask;
        const int64_t start = KrnAllocationCount();
        EXPECT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 32, 8, 1, margin, FADE_OUTWARD, 255, kGreen),
                  QX_ERR_PICTURE_TOO_LARGE)
            << margin;
        EXPECT_EQ(KrnAllocationCount(), start) << margin;
        EXPECT_EQ(mask.d.Flags & BITMAP_ALLOCATED, 0u) << margin;
    }
    EXPECT_EQ(DisHasRegion(bmp.get()), 1);
    // An inward fade is the size of the region's bounds, whatever the margin.
    Mask inward;
    EXPECT_EQ(Qx_CreateFadedMask(bmp.get(), &inward.d, 168, 32, 8, 1, 100000, 0, 255, kGreen), FX_SUCCESS);
    EXPECT_EQ(inward.d.Width, 20);
}

// The bounds of a made picture: 200,000,000 pixels, and 1 GiB of rows
// padded to 4 bytes, which is the tighter of the two from 6 bytes a pixel.
TEST(MadePictureBounds, PixelsAndBytesBothBound) {
    qx::test::PixelLimitSetting none(0, nullptr);
    const struct {
        int64_t w, h;
        int32_t bits;
        bool fits;
    } cases[] = {
        {20000, 10000, 24, true},      // exactly 200,000,000 pixels
        {20000, 10001, 24, false},     // 20,000 pixels more
        {200000001, 1, 1, false},      // one row too long
        {1, 200000000, 1, true},
        {3, int64_t{1} << 40, 8, false},
        {int64_t{1} << 40, int64_t{1} << 40, 8, false},  // no overflow on the way
        {16384, 10922, 48, true},      // 98304 bytes a row x 10922 = 1,073,676,288
        {16384, 10923, 48, false},     // 1,073,774,592 bytes: more than 1 GiB, fewer than 2e8 pixels
        {0, 5, 24, true},
        {-3, 5, 24, true},             // nothing to make: the size is refused elsewhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx_made_picture_fits(c.w, c.h, c.bits) != 0, c.fits) << c.w << " x " << c.h << " at " << c.bits;
    // Beyond the bounds, a picture no larger than what the caller gave is
    // still allowed; sizes near 2^32 on a side compare without overflow.
    const int64_t given = int64_t{30000} * 10000;
    EXPECT_NE(qx_made_picture_allowed(30000, 10000, 24, given), 0);
    EXPECT_NE(qx_made_picture_allowed(10000, 30000, 24, given), 0);
    EXPECT_EQ(qx_made_picture_allowed(30000, 10001, 24, given), 0);
    EXPECT_EQ(qx_made_picture_allowed(int64_t{1} << 32, int64_t{1} << 32, 24, given), 0);
    EXPECT_EQ(qx_made_picture_allowed(int64_t{1} << 32, 1, 24, int64_t{1} << 31), 0);
    EXPECT_NE(qx_made_picture_allowed(20, 20, 24, 0), 0) << "within the bounds, whatever was given";
}

// The process's pixel limit, where it is above the defaults, is the bound in
// force, in pixels of any kind (16-bit colour beyond the 1 GiB too); a
// lower one leaves the defaults, and a setting the environment cannot give
// as a count is none, as the codecs take it.
TEST(MadePictureBounds, FollowTheProcesssPixelLimitAboveTheDefaults) {
    constexpr int64_t kRaised = 300000000;
    constexpr int64_t kDeep = int64_t{16384} * 10923;  // 48-bit: 1,073,774,592 bytes, beyond 1 GiB
    const struct {
        int64_t set;
        int64_t w, h;
        int32_t bits;
        bool fits;
    } cases[] = {
        {kRaised, 20000, 15000, 24, true},    // at the limit
        {kRaised, 20000, 14999, 24, true},    // just under
        {kRaised, 20000, 15001, 24, false},   // just over
        {kRaised, 300000000, 1, 1, true},
        {kRaised, 300000001, 1, 1, false},
        {kRaised, 14145, 14145, 1, true},     // a 1-pixel border on 14143 x 14143
        {kRaised, 17320, 17320, 48, true},    // 1.8 GB of 16-bit colour
        {kDeep, 16384, 10923, 48, true},
        {kDeep - 1, 16384, 10923, 48, false},
        {kDeep - 1, 16384, 10922, 48, true},  // within the defaults' 1 GiB
        {599, 20000, 10000, 24, true},        // a lower limit keeps the defaults
        {599, 20000, 10001, 24, false},
        {599, 30, 21, 24, true},
        {int64_t{1} << 62, int64_t{1} << 31, int64_t{1} << 31, 8, true},
        {int64_t{1} << 62, (int64_t{1} << 31) + 1, int64_t{1} << 31, 8, false},  // no overflow on the way
        {int64_t{1} << 62, int64_t{1} << 32, int64_t{1} << 32, 8, false},
    };
    for (const auto& c : cases) {
        qx::test::PixelLimitSetting setting(c.set, nullptr);
        EXPECT_EQ(qx_made_picture_fits(c.w, c.h, c.bits) != 0, c.fits)
            << c.w << " x " << c.h << " at " << c.bits << " with " << c.set;
        EXPECT_EQ(qx_made_picture_allowed(c.w, c.h, c.bits, 599) != 0, c.fits);
    }
    {
        // Beyond the limit set, a picture no larger than the one given still goes.
        qx::test::PixelLimitSetting setting(kRaised, nullptr);
        EXPECT_NE(qx_made_picture_allowed(20000, 20000, 24, 400000000), 0);
        EXPECT_EQ(qx_made_picture_allowed(20000, 20001, 24, 400000000), 0);
    }
#ifndef _WIN32
    {
        qx::test::PixelLimitSetting environment(0, "300000000");
        EXPECT_NE(qx_made_picture_fits(20000, 15000, 24), 0);
        EXPECT_EQ(qx_made_picture_fits(20000, 15001, 24), 0);
    }
    for (const char* unreadable : {"", "abc", "12x", "-5", "400000000000000000000"}) {
        qx::test::PixelLimitSetting environment(0, unreadable);
        EXPECT_NE(qx_made_picture_fits(20000, 10000, 24), 0) << "'" << unreadable << "'";
        EXPECT_EQ(qx_made_picture_fits(20000, 10001, 24), 0) << "'" << unreadable << "'";
    }
#endif
}

TEST_F(FadedMaskTest, AllocatedMaskIsReplacedAndFailuresLeaveNothingBehind) {
    Bitmap bmp = square_picture();
    Mask mask;
    ASSERT_EQ(KrnCreateBitmap(&mask.d, 168, MEMORY_DEFAULT, 5, 5, 8, COLOR_ORDER_GRAY, nullptr, 1, nullptr, 0), 1);
    ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 5, 40, 1, 2, 0, 255, kGreen), FX_SUCCESS);
    EXPECT_EQ(mask.d.Width, 20);

    for (int32_t flags : {0, FADE_OUTWARD | FADE_FINISH_PLAIN | FADE_FINISH_FILL}) {
        const int64_t made = qx::test::sweep_allocation_failures(
            [&] {
                Mask m;
                return Qx_CreateFadedMask(bmp.get(), &m.d, 168, 4, 40, 1, 2, flags, 255, kGreen);
            },
            FX_ERR_NO_MEMORY);
        EXPECT_GT(made, 0);
    }
}

TEST_F(FadedMaskTest, StopFromProgressCallbackIsReturned) {
    Bitmap bmp = square_picture();
    for (int32_t stopAt : {1, 3, 6}) {
        Mask mask;
        qx::test::ProgressRecorder recorder;
        recorder.stop_at = stopAt;
        recorder.stop_value = 23;
        recorder.install();
        const int32_t r = Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 10, 20, 1, 0, 0, 255, kGreen);
        qx::test::ProgressRecorder::remove();
        EXPECT_EQ(r, 23) << "stop at " << stopAt;
    }
    qx::test::ProgressRecorder all;
    all.install();
    Mask mask;
    ASSERT_EQ(Qx_CreateFadedMask(bmp.get(), &mask.d, 168, 10, 20, 1, 0, 0, 255, kGreen), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    ASSERT_GE(all.percents.size(), 3u);
    EXPECT_EQ(all.percents.front(), 1);
    EXPECT_EQ(all.percents.back(), 100);
}

}  // namespace
