// The display library through its C interface: bitmap regions read back row
// by row and compared with a per-pixel mask of what each mode must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "qx/display.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();

// Pixels of a W x H bitmap; `present` false stands for "no region".
struct Mask {
    // Width and height are kept apart from the bits because the bits alone cannot tell a row from
    // its neighbour.
    int32_t w = 0, h = 0;
    std::vector<char> bits;
    // Pixels lie row by row, so (x, y) is at y * w + x. The cast makes the product a size_t before
    // it can overflow 32 bits.
    Mask(int32_t w_, int32_t h_) : w(w_), h(h_), bits(static_cast<size_t>(w_) * h_, 0) {}
    // Neither accessor checks its arguments: an x equal to w would land on the first pixel of the
    // next row. Callers clip first.
    char& at(int32_t x, int32_t y) { return bits[static_cast<size_t>(y) * w + x]; }
    char get(int32_t x, int32_t y) const { return bits[static_cast<size_t>(y) * w + x]; }
    // Right and bottom are exclusive, and the rectangle is clipped to the mask, so one that is
    // empty or lies wholly outside adds nothing. In a 10 x 8 mask, {-4, 5, 3, 100} sets columns 0
    // to 2 of rows 5 to 7, nine pixels.
    void add_rect(const RECT& r, char v = 1) {
        for (int32_t y = std::max(0, r.top); y < std::min(h, r.bottom); ++y)
            for (int32_t x = std::max(0, r.left); x < std::min(w, r.right); ++x) at(x, y) = v;
    }
    // A mask for which this is false stands for a bitmap without a region: expect_region then
    // wants DisHasRegion to be 0. Like count, it looks for the exact value 1, so other non-zero
    // values in bits would be missed.
    bool any() const { return std::find(bits.begin(), bits.end(), 1) != bits.end(); }
    int64_t count() const { return std::count(bits.begin(), bits.end(), 1); }
};

// The bitmap's region as a mask, read through the row segments; also checks
// the segments are sorted, non-empty and inside the row.
Mask read_region(const BitmapDescriptor* b) {
    Mask m(b->Width, b->Height);
    int32_t max_count = 0;
    EXPECT_EQ(DisMaxRowSegments(b, &max_count), 1);
    // max_count is a number of coordinates, not of runs, and each run takes two. The buffer starts
    // at -7 so that a slot the library counts but does not write fails the checks on order and
    // range below.
    std::vector<int32_t> seg(static_cast<size_t>(std::max(2, max_count)) + 2, -7);
    for (int32_t y = 0; y < b->Height; ++y) {
        int32_t count = -1;
        EXPECT_EQ(DisGetRowSegments(b, y, seg.data(), &count), 1);
        EXPECT_TRUE(count >= 0 && count % 2 == 0 && count <= max_count) << "row " << y << " count " << count;
        // Stepping by pairs with i + 1 < count skips an unpaired last coordinate if the library
        // ever reports an odd count.
        for (int32_t i = 0; i + 1 < count; i += 2) {
            EXPECT_LT(seg[i], seg[i + 1]);
            // A run must start at least one pixel after the previous one ended, so touching runs
            // have to arrive merged: {2, 5, 5, 7} fails, while {2, 5, 6, 7} passes.
            EXPECT_GE(seg[i], i == 0 ? 0 : seg[i - 1] + 1);
            EXPECT_LE(seg[i + 1], b->Width);
            // The EXPECT checks above do not stop the function, so the loop clips again to keep a
            // bad segment from writing outside the mask.
            for (int32_t x = std::max(0, seg[i]); x < std::min(b->Width, seg[i + 1]); ++x) m.at(x, y) = 1;
        }
    }
    return m;
}

// Checks the same region through several independent queries: row segments, pixel count, bounds
// and single pixel tests. The ASSERT leaves just this helper, so a caller that must stop after a
// failure has to test HasFailure itself.
void expect_region(const BitmapDescriptor* b, const Mask& want, const char* what) {
    SCOPED_TRACE(what);
    // An empty result must be stored as no region at all. The other queries cannot be used here,
    // because without a region the bounds and segments answer for the whole bitmap.
    if (!want.any()) {
        EXPECT_EQ(DisHasRegion(b), 0) << "an empty result leaves no region";
        return;
    }
    ASSERT_NE(DisHasRegion(b), 0);
    const Mask got = read_region(b);
    EXPECT_TRUE(got.bits == want.bits) << "region pixels differ";
    int64_t n = -1;
    EXPECT_EQ(DisCountRegionPixels(b, &n), 1);
    EXPECT_EQ(n, want.count());
    RECT box{};
    EXPECT_EQ(DisGetRegionBounds(b, nullptr, &box), 1);
    // Starts inside out, with left and top at the far edge and right and bottom at 0, so the first
    // set pixel fixes all four sides. A lone pixel (3, 5) gives {3, 5, 4, 6}.
    RECT expect{want.w, want.h, 0, 0};
    for (int32_t y = 0; y < want.h; ++y)
        for (int32_t x = 0; x < want.w; ++x)
            if (want.get(x, y)) expect = {std::min(expect.left, x), std::min(expect.top, y),
                                          std::max(expect.right, x + 1), std::max(expect.bottom, y + 1)};
    EXPECT_EQ(box.left, expect.left);
    EXPECT_EQ(box.top, expect.top);
    EXPECT_EQ(box.right, expect.right);
    EXPECT_EQ(box.bottom, expect.bottom);
    // Samples every third row and every second column, as the full comparison was made above. The
    // library call takes the row before the column, while Mask takes x before y.
    for (int32_t y = 0; y < want.h; y += 3)
        for (int32_t x = 0; x < want.w; x += 2) EXPECT_EQ(DisIsPixelInRegion(b, y, x) != 0, want.get(x, y) != 0);
}

// Ends a region handle in two steps, the resource release first and the delete second, and both
// must report 1. After this the library refuses the handle, so a second release of it would fail
// the test.
void release(HRGN h) {
    EXPECT_EQ(KrnReleaseResource(3, h, __LINE__, __FILE__), 1);
    EXPECT_EQ(KrnDeleteObject(h, __LINE__, __FILE__), 1);
}

// Coordinates run from 5 before the bitmap to 5 past its size, which yields rectangles that are
// inside, cut by an edge or wholly outside. Equal draws give an empty rectangle, a case the
// callers must accept.
RECT random_rect(std::mt19937& gen, int32_t w, int32_t h) {
    std::uniform_int_distribution<int32_t> dx(-5, w + 5), dy(-5, h + 5);
    int32_t l = dx(gen), r = dx(gen), t = dy(gen), b = dy(gen);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return {l, t, r, b};
}

class Display : public LeakCheckedTest {};

// Having no region does not mean the same to every query: bounds, segments and pixel tests cover
// the full 23 x 17 bitmap, but the pixel count is 0 and the handle is empty.
TEST_F(Display, WithoutARegionEverythingAnswersForTheWholeBitmap) {
    Bitmap b(23, 17, 24);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
    RECT r{};
    ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &r), 1);
    EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 23 && r.bottom == 17);
    RECT r2{};
    ASSERT_EQ(DisGetBoundsRect(b.get(), nullptr, &r2), 1);
    EXPECT_TRUE(r2.left == 0 && r2.top == 0 && r2.right == 23 && r2.bottom == 17);
    int32_t seg[4] = {-1, -1, -1, -1}, count = -1;
    // Row 16 is the last of 17 and comes back as one run, 0 to 23. Row 17 is one past the end: the
    // call still succeeds, with a count of 0.
    ASSERT_EQ(DisGetRowSegments(b.get(), 16, seg, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(seg[0], 0);
    EXPECT_EQ(seg[1], 23);
    ASSERT_EQ(DisGetRowSegments(b.get(), 17, seg, &count), 1);
    EXPECT_EQ(count, 0) << "rows outside the bitmap have no runs";
    int32_t most = 0;
    ASSERT_EQ(DisMaxRowSegments(b.get(), &most), 1);
    // A full row is one run and needs two coordinates, so a smaller answer would make callers
    // allocate too little for DisGetRowSegments.
    EXPECT_GE(most, 2);
    int64_t n = -1;
    ASSERT_EQ(DisCountRegionPixels(b.get(), &n), 1);
    EXPECT_EQ(n, 0);
    // The arguments are row 3, column 22, the last column; column 23 is the first one outside.
    EXPECT_NE(DisIsPixelInRegion(b.get(), 3, 22), 0);
    EXPECT_EQ(DisIsPixelInRegion(b.get(), 3, 23), 0);
    HRGN h = nullptr;
    ASSERT_EQ(DisGetRegionHandle(b.get(), nullptr, &h), 1);
    ASSERT_NE(h, nullptr);
    // The box starts with non-zero values; the result 1 is the code for an empty region, as
    // opposed to 0 for a failure.
    RECT box{1, 1, 1, 1};
    EXPECT_EQ(GetRgnBox(h, &box), 1) << "an empty handle";
    release(h);
    // Freeing when there is no region succeeds, so callers need not ask DisHasRegion first.
    EXPECT_EQ(DisFreeRegion(b.get()), 1);
}

TEST_F(Display, RegionSetAsideComesBackExactly) {
    Bitmap b(40, 30, 8);
    // The vertices lie partly outside the 40 x 30 bitmap, and the XOR with the bar below makes
    // rows with several runs, so the round trip covers more than a plain rectangle.
    const POINT star[] = {{20, -3}, {31, 33}, {-2, 10}, {44, 10}, {7, 33}};
    ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, star, 5, ALTERNATE, DIS_REGION_SET), 1);
    const RECT bar{3, 3, 9, 27};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &bar, DIS_REGION_XOR), 1);
    const Mask before = read_region(b.get());
    // Taken while the bitmap holds its region, so that after saving, freeing, restoring and
    // releasing the counts must be back at exactly this state.
    const KrnOutstanding start = qx::test::outstanding();
    HRGN saved = nullptr;
    ASSERT_EQ(DisGetRegionHandle(b.get(), nullptr, &saved), 1);
    EXPECT_EQ(qx::test::outstanding().Handles, start.Handles + 1) << "a region handle counts as a handle";
    // The handle must outlive the bitmap's region: it is used to restore the region after this
    // call has removed it.
    ASSERT_EQ(DisFreeRegion(b.get()), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
    ASSERT_EQ(DisSetRegionHandle(b.get(), nullptr, saved, DIS_REGION_SET), 1);
    // Setting a region from a handle leaves the handle with the caller, who still has to release
    // it. The region is compared after this release, so it must not depend on the handle.
    release(saved);
    EXPECT_EQ(qx::test::outstanding(), start);
    expect_region(b.get(), before, "restored");
    // A released handle is refused, not read.
    EXPECT_EQ(DisSetRegionHandle(b.get(), nullptr, saved, DIS_REGION_SET), FX_ERR_INVALID_PARAMETER);
    expect_region(b.get(), before, "after a stale handle");
}

TEST_F(Display, EveryModeAgreesWithTheMask) {
    // A fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 gen(3);
    const int32_t W = 31, H = 22;
    for (int round = 0; round < 40; ++round) {
        for (int32_t mode = 0; mode <= 6; ++mode) {
            Bitmap b(W, H, 24);
            // Existing region: none, or a union of rectangles.
            Mask cur(W, H);
            // Between 0 and 3 rectangles; with 0 the mode is applied to a bitmap that has no
            // region, which must act like an empty one.
            const int parts = static_cast<int>(gen() % 4);
            for (int p = 0; p < parts; ++p) {
                const RECT r = random_rect(gen, W, H);
                ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_OR), 1);
                cur.add_rect(r);
            }
            // The shape: two rectangles in a handle.
            const RECT s1 = random_rect(gen, W, H), s2 = random_rect(gen, W, H);
            HRGN shape = CreateRectRgn(s1.left, s1.top, s1.right, s1.bottom);
            HRGN second = CreateRectRgn(s2.left, s2.top, s2.right, s2.bottom);
            // The target is also the first source. A result of 1 is accepted because both random
            // rectangles may be empty; only 0 means failure.
            ASSERT_GE(CombineRgn(shape, shape, second, RGN_OR), 1);
            Mask sh(W, H);
            sh.add_rect(s1);
            sh.add_rect(s2);
            ASSERT_EQ(DisSetRegionHandle(b.get(), nullptr, shape, mode), 1);
            // Released before the region is read, so the comparison also covers a region whose
            // source handles are gone.
            release(shape);
            release(second);
            Mask want(W, H);
            // Here c is the pixel in the existing region and s the pixel in the shape. A pixel in
            // both survives modes 0, 1 and 4 and is cleared by 2, 3, 5 and 6; a pixel in neither
            // is set by mode 6 alone. Modes 1 and 6 ignore the existing region.
            for (size_t i = 0; i < want.bits.size(); ++i) {
                const bool c = cur.bits[i], s = sh.bits[i];
                bool v = false;
                switch (mode) {
                    case 0: v = c && s; break;
                    case 1: v = s; break;
                    case 2: v = s && !c; break;
                    case 3: v = c && !s; break;
                    case 4: v = c || s; break;
                    case 5: v = c != s; break;
                    case 6: v = !s; break;
                }
                want.bits[i] = v ? 1 : 0;
            }
            expect_region(b.get(), want, ("mode " + std::to_string(mode)).c_str());
            // Stops at the first failing combination, because the helper's own ASSERT cannot end
            // this test and up to 280 cases would otherwise report.
            if (HasFailure()) return;
        }
    }
}

TEST_F(Display, ClippingAndEmptyResults) {
    Bitmap b(10, 8, 8);
    // Clipped to the 10 x 8 bitmap this becomes {0, 5, 3, 8}: the left side rises from -4 to 0 and
    // the bottom drops from 100 to 8.
    const RECT partly{-4, 5, 3, 100};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &partly, DIS_REGION_SET), 1);
    RECT box{};
    ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &box), 1);
    EXPECT_TRUE(box.left == 0 && box.top == 5 && box.right == 3 && box.bottom == 8);
    const RECT outside{20, 20, 30, 30};
    // A shape wholly outside the bitmap is not an error: the call succeeds and the old region is
    // replaced by nothing.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &outside, DIS_REGION_SET), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
    // Outside an empty rectangle is the whole bitmap.
    const RECT nothing{0, 0, 0, 0};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &nothing, DIS_REGION_SET_NOT), 1);
    Mask all(10, 8);
    all.add_rect({0, 0, 10, 8});
    // A region covering the whole bitmap is still a region: expect_region demands that
    // DisHasRegion is non-zero, unlike for a bitmap that never had one.
    expect_region(b.get(), all, "outside nothing");
    // Intersecting with something disjoint removes the region.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &outside, DIS_REGION_AND), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
    // Combining onto no region treats it as empty.
    const RECT small{2, 2, 4, 4};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &small, DIS_REGION_AND), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &small, DIS_REGION_OR), 1);
    Mask two(10, 8);
    two.add_rect(small);
    expect_region(b.get(), two, "added onto no region");
}

TEST_F(Display, OffsetMovesRowsFirstAndClips) {
    Bitmap b(12, 9, 8);
    const RECT r{2, 1, 5, 3};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    // Rows come first in the arguments: {2, 1, 5, 3} moved by 4 rows and -1 column is {1, 5, 4,
    // 7}.
    ASSERT_EQ(DisOffsetRegion(b.get(), 4, -1), 1);  // 4 rows down, 1 column left
    Mask want(12, 9);
    want.add_rect({1, 5, 4, 7});
    expect_region(b.get(), want, "moved");
    // Three more rows give {1, 8, 4, 10}, but the bitmap ends at row 9, so a single row of three
    // pixels is left.
    ASSERT_EQ(DisOffsetRegion(b.get(), 3, 0), 1);
    Mask cut(12, 9);
    cut.add_rect({1, 8, 4, 9});
    expect_region(b.get(), cut, "moved partly off");
    // Adding the largest int32_t to row 8 does not fit in 32 bits. The shift must still act as a
    // move off the bitmap and leave no region, not wrap round to a visible row.
    ASSERT_EQ(DisOffsetRegion(b.get(), kI32Max, kI32Min), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
    EXPECT_EQ(DisOffsetRegion(b.get(), 1, 1), 1) << "no region: nothing to move";
}

TEST_F(Display, RowSegmentsHandCase) {
    Bitmap b(12, 5, 8);
    // Row 1 is crossed by both rectangles and row 2 by the first alone, so the rows need 4 and 2
    // coordinates; the maximum reported is the 4 of row 1.
    const RECT a{2, 1, 5, 3}, c{7, 1, 9, 2};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &a, DIS_REGION_SET), 1);
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &c, DIS_REGION_OR), 1);
    int32_t most = 0;
    ASSERT_EQ(DisMaxRowSegments(b.get(), &most), 1);
    EXPECT_EQ(most, 4);
    int32_t seg[6] = {0}, count = -1;
    ASSERT_EQ(DisGetRowSegments(b.get(), 1, seg, &count), 1);
    ASSERT_EQ(count, 4);
    // Each pair is a start and an exclusive end: {2, 5, 7, 9} covers columns 2 to 4 and 7 to 8.
    EXPECT_EQ(std::vector<int32_t>(seg, seg + 4), (std::vector<int32_t>{2, 5, 7, 9}));
    ASSERT_EQ(DisGetRowSegments(b.get(), 2, seg, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::vector<int32_t>(seg, seg + 2), (std::vector<int32_t>{2, 5}));
    // Once a region exists, a row it does not touch has no runs, whereas a bitmap without a region
    // reports the full width.
    ASSERT_EQ(DisGetRowSegments(b.get(), 0, seg, &count), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(Display, ShapesMatchTheirHandleForms) {
    Bitmap b(50, 40, 8);
    const RECT e{-7, 4, 38, 31};
    ASSERT_EQ(DisSetRegionEllipse(b.get(), nullptr, &e, DIS_REGION_SET), 1);
    HRGN from_bitmap = nullptr;
    ASSERT_EQ(DisGetRegionHandle(b.get(), nullptr, &from_bitmap), 1);
    HRGN ellipse = CreateEllipticRgn(e.left, e.top, e.right, e.bottom);
    // Bitmap regions are clipped to the bitmap but freshly created handles are not, so the handle
    // forms are cut with this 50 x 40 frame before EqualRgn compares them.
    HRGN frame = CreateRectRgn(0, 0, 50, 40);
    // A result of at least 2 rules out an empty region, so two empty regions cannot pass as equal.
    ASSERT_GE(CombineRgn(ellipse, ellipse, frame, RGN_AND), 2);
    EXPECT_EQ(EqualRgn(from_bitmap, ellipse), 1);
    const POINT poly[] = {{-10, 3}, {60, 12}, {5, 45}, {25, -4}};
    for (int32_t fill : {ALTERNATE, WINDING}) {
        ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, poly, 4, fill, DIS_REGION_SET), 1);
        HRGN got = nullptr;
        ASSERT_EQ(DisGetRegionHandle(b.get(), nullptr, &got), 1);
        HRGN want = CreatePolygonRgn(poly, 4, fill);
        ASSERT_GE(CombineRgn(want, want, frame, RGN_AND), 2);
        EXPECT_EQ(EqualRgn(got, want), 1) << "fill " << fill;
        release(got);
        release(want);
    }
    // Fill mode 0 reads as alternate.
    ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, poly, 4, 0, DIS_REGION_SET), 1);
    // The pixels are copied into a mask first, since the next call replaces the bitmap's region.
    const Mask zero = read_region(b.get());
    ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, poly, 4, ALTERNATE, DIS_REGION_SET), 1);
    EXPECT_TRUE(read_region(b.get()).bits == zero.bits);
    release(from_bitmap);
    release(ellipse);
    release(frame);
}

TEST_F(Display, HugeCoordinatesAreClippedWithoutOverflow) {
    Bitmap b(16, 12, 8);
    // The sides are 2^32 - 1 long, which does not fit in 32 bits, and the product of two such
    // lengths exceeds a signed 64-bit integer. Edge arithmetic has to cope with both.
    const POINT tri[] = {{kI32Min, kI32Min}, {kI32Max, kI32Min}, {kI32Max, kI32Max}};
    ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, tri, 3, WINDING, DIS_REGION_SET), 1);
    // The hypotenuse from (MIN, MIN) to (MAX, MAX) is the line x = y: the
    // pixels right of it are inside, those left of it outside.
    const Mask got = read_region(b.get());
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            // Pixels with x equal to y lie on the edge itself and are left unchecked, so the test
            // does not fix how they are rounded.
            if (x > y) {
                EXPECT_TRUE(got.get(x, y)) << x << "," << y;
            }
            if (x < y) {
                EXPECT_FALSE(got.get(x, y)) << x << "," << y;
            }
        }
    const RECT huge{kI32Min, kI32Min, kI32Max, kI32Max};
    // The ellipse is centred next to the origin, so the small bitmap lies deep inside it and must
    // be filled completely.
    ASSERT_EQ(DisSetRegionEllipse(b.get(), nullptr, &huge, DIS_REGION_SET), 1);
    Mask all(16, 12);
    all.add_rect({0, 0, 16, 12});
    expect_region(b.get(), all, "the middle of a huge ellipse");
    // The rectangle covers the whole bitmap, so nothing lies outside it and the region disappears.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &huge, DIS_REGION_SET_NOT), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
}

TEST_F(Display, TransformTurnsScalesAndMoves) {
    Bitmap b(10, 6, 8);
    const RECT r{0, 0, 3, 2};
    Mask want(10, 6);
    // Mirrored as a picture stored top-right: columns 7..9.
    DisRegionTransform mirror{ORIENTATION_TOP_RIGHT, 1, 1, 1, 1, 0, 0};
    // Column x goes to 9 - x in a bitmap 10 wide, so columns 0 to 2 become 9 to 7, and {0, 0, 3,
    // 2} becomes {7, 0, 10, 2}.
    ASSERT_EQ(DisSetRegionRect(b.get(), &mirror, &r, DIS_REGION_SET), 1);
    want.add_rect({7, 0, 10, 2});
    expect_region(b.get(), want, "mirrored");
    // Read back through the same transform: the shape again.
    RECT back{};
    // Setting maps from the shape to the bitmap, and reading applies the inverse, so 7 to 10 comes
    // back as 0 to 3.
    ASSERT_EQ(DisGetRegionBounds(b.get(), &mirror, &back), 1);
    EXPECT_TRUE(back.left == 0 && back.top == 0 && back.right == 3 && back.bottom == 2);
    // Scale x2 in x, x3 in y, then move by (1, 0).
    DisRegionTransform grow{1, 2, 1, 3, 1, 1, 0};
    const RECT unit{1, 0, 3, 2};
    // In x, 1 and 3 become 1 * 2 + 1 = 3 and 3 * 2 + 1 = 7; in y, 0 and 2 become 0 and 6. Moving
    // before scaling would start at (1 + 1) * 2 = 4, so the order matters.
    ASSERT_EQ(DisSetRegionRect(b.get(), &grow, &unit, DIS_REGION_SET), 1);
    Mask scaled(10, 6);
    scaled.add_rect({3, 0, 7, 6});
    expect_region(b.get(), scaled, "scaled");
    // A zeroed transform is the identity; a negative scale is refused.
    DisRegionTransform zero{};
    ASSERT_EQ(DisSetRegionRect(b.get(), &zero, &r, DIS_REGION_SET), 1);
    Mask plain(10, 6);
    plain.add_rect(r);
    expect_region(b.get(), plain, "zeroed transform");
    DisRegionTransform bad{1, -1, 1, 1, 1, 0, 0};
    EXPECT_EQ(DisSetRegionRect(b.get(), &bad, &r, DIS_REGION_SET), FX_ERR_INVALID_PARAMETER);
    DisRegionTransform badOrientation{9, 1, 1, 1, 1, 0, 0};
    EXPECT_EQ(DisSetRegionRect(b.get(), &badOrientation, &r, DIS_REGION_SET), FX_ERR_INVALID_PARAMETER);
    // The arguments must be checked before the region is touched: both refused calls leave the
    // previous region as it was.
    expect_region(b.get(), plain, "unchanged after refusals");
}

TEST_F(Display, TransformRoundTripThroughEveryOrientation) {
    Bitmap b(13, 7, 8);
    const POINT poly[] = {{1, 1}, {12, 2}, {6, 7}};
    ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, poly, 3, ALTERNATE, DIS_REGION_SET), 1);
    const Mask before = read_region(b.get());
    for (int32_t o = 1; o <= 8; ++o) {
        // Orientations 5 to 8 swap rows and columns, so they get a different shift from the first
        // four.
        const bool transposed = o >= 5;
        DisRegionTransform t{o, 1, 1, 1, 1, transposed ? 3 : -2, 1};
        HRGN h = nullptr;
        ASSERT_EQ(DisGetRegionHandle(b.get(), &t, &h), 1);
        // Removes the region so that the comparison below can succeed only if the handle brings it
        // back. Each orientation starts from the region restored by the one before.
        ASSERT_EQ(DisFreeRegion(b.get()), 1);
        ASSERT_EQ(DisSetRegionHandle(b.get(), &t, h, DIS_REGION_SET), 1);
        release(h);
        expect_region(b.get(), before, ("orientation " + std::to_string(o)).c_str());
    }
}

// A 24-bit bitmap from 0x00BBGGRR values, one per pixel.
Bitmap colour_bitmap(int32_t w, int32_t h, const std::vector<COLORREF>& px) {
    Bitmap b(w, h, 24, COLOR_ORDER_BGR);
    for (int32_t y = 0; y < h; ++y) {
        // The row is as long as the bitmap's stride, which may exceed 3 * w; any padding stays 0.
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        for (int32_t x = 0; x < w; ++x) {
            // The colour holds blue in its high byte and red in its low one, so 0x336699 is stored
            // as the bytes 33, 66, 99.
            const COLORREF c = px[static_cast<size_t>(y) * w + x];
            row[3 * x + 0] = static_cast<uint8_t>(c >> 16);  // B
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);   // G
            row[3 * x + 2] = static_cast<uint8_t>(c);        // R
        }
        b.set_row(y, row);
    }
    return b;
}

TEST_F(Display, MagicWandFloodsFourConnectedPixelsInsideTheWindow) {
    // Seed (2, 2) is 0x404040; tolerances 0x101010 below, 0x080808 above.
    const COLORREF S = 0x404040, IN_LO = 0x303030, IN_HI = 0x484848, OUT = 0x494848, FAR = 0xFFFFFF;
    // clang-format off
    const std::vector<COLORREF> px = {
        FAR,   FAR,   S,     FAR,   S,      // (4,0) same colour, cut off by (4,1)/(3,0)
        FAR,   IN_LO, S,     OUT,   FAR,    // (3,1) one over the red/green/blue top
        S,     S,     S,     IN_HI, FAR,
        FAR,   FAR,   S,     FAR,   S,      // (4,3) same colour, no 4-neighbour inside
        FAR,   S,     FAR,   FAR,   FAR,    // (1,4) only diagonal to (2,3)
    };
    // clang-format on
    Bitmap b = colour_bitmap(5, 5, px);
    // Confirms that the picture is stored as drawn above, with row 1 and column 3 in that order,
    // before the wand relies on it.
    ASSERT_EQ(KrnGetPixelColor(b.get(), 1, 3), OUT);
    ASSERT_EQ(DisSetRegionMagicWand(b.get(), 2, 2, 0x101010, 0x080808, DIS_REGION_SET), 1);
    Mask want(5, 5);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{2, 0}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {2, 3}})
        want.at(x, y) = 1;
    expect_region(b.get(), want, "wand");
    // Zero tolerance: only the seed colour.
    ASSERT_EQ(DisSetRegionMagicWand(b.get(), 2, 2, 0, 0, DIS_REGION_SET), 1);
    // Without tolerance (1, 1) and (3, 2) drop out. No other pixel is lost with them, because (0,
    // 2) still connects to the seed through (1, 2).
    want.at(1, 1) = 0;
    want.at(3, 2) = 0;
    expect_region(b.get(), want, "exact wand");
    // Mode 6: everything else.
    ASSERT_EQ(DisSetRegionMagicWand(b.get(), 2, 2, 0, 0, DIS_REGION_SET_NOT), 1);
    // The complement has 25 - 6 = 19 pixels, including those of the seed colour that the flood
    // could not reach.
    Mask rest(5, 5);
    for (size_t i = 0; i < rest.bits.size(); ++i) rest.bits[i] = want.bits[i] ? 0 : 1;
    expect_region(b.get(), rest, "outside the wand");
    // A seed outside the 5 x 5 bitmap is refused, both one past the end and at a negative
    // position.
    EXPECT_EQ(DisSetRegionMagicWand(b.get(), 5, 0, 0, 0, DIS_REGION_SET), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionMagicWand(b.get(), 0, -1, 0, 0, DIS_REGION_SET), FX_ERR_INVALID_PARAMETER);
}

TEST_F(Display, ColourRegionOnA24BitBitmap) {
    const COLORREF R = 0x0000FF, G = 0x00FF00;
    std::vector<COLORREF> px(8 * 4, G);
    // Unlike the wand, the colour region needs no connection: the lone pixel at (3, 3) belongs to
    // it as much as the two groups do.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {5, 1}, {6, 1}, {7, 1}, {3, 3}})
        px[static_cast<size_t>(y) * 8 + x] = R;
    Bitmap b = colour_bitmap(8, 4, px);
    ASSERT_EQ(DisSetRegionColor(b.get(), R, DIS_REGION_SET), 1);
    Mask red(8, 4);
    for (size_t i = 0; i < px.size(); ++i) red.bits[i] = px[i] == R;
    expect_region(b.get(), red, "red pixels");
    ASSERT_EQ(DisSetRegionColor(b.get(), R, DIS_REGION_SET_NOT), 1);
    Mask green(8, 4);
    for (size_t i = 0; i < px.size(); ++i) green.bits[i] = px[i] == G;
    expect_region(b.get(), green, "everything but red");
    // The region holds the 26 green pixels at this point, so adding the 6 red ones fills the 8 x 4
    // bitmap.
    ASSERT_EQ(DisSetRegionColor(b.get(), R, DIS_REGION_OR), 1);
    Mask all(8, 4);
    all.add_rect({0, 0, 8, 4});
    expect_region(b.get(), all, "both");
    ASSERT_EQ(DisSetRegionColor(b.get(), 0x123456, DIS_REGION_SET), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0) << "no pixel of that colour";
    // Painting through a region and reading the colour back gives that region.
    const RECT square{2, 1, 5, 4};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &square, DIS_REGION_SET), 1);
    // The fill is limited to the region, so nine pixels change. The colour occurs nowhere else in
    // the picture, which lets the colour search below find exactly those.
    ASSERT_EQ(KrnFillBitmap(b.get(), 0x336699), 1);
    ASSERT_EQ(DisFreeRegion(b.get()), 1);
    ASSERT_EQ(DisSetRegionColor(b.get(), 0x336699, DIS_REGION_SET), 1);
    Mask painted(8, 4);
    painted.add_rect(square);
    expect_region(b.get(), painted, "painted square");
}

TEST_F(Display, HostileArgumentsAreRefused) {
    Bitmap b(8, 8, 8);
    BitmapDescriptor blank{};
    // A descriptor with just its size set: the calls below must answer that it has no bitmap,
    // which is a different code from the one for a null pointer.
    blank.StructSize = 168;
    RECT r{0, 0, 2, 2};
    HRGN h = nullptr;
    int32_t seg[4], count = 0;
    int64_t n = 0;
    const POINT pts[] = {{0, 0}, {4, 0}, {0, 4}};
    EXPECT_EQ(DisGetRegionBounds(nullptr, nullptr, &r), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisGetRegionBounds(b.get(), nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisGetRegionBounds(&blank, nullptr, &r), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisGetRegionHandle(b.get(), nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisGetRegionHandle(&blank, nullptr, &h), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisSetRegionRect(b.get(), nullptr, nullptr, 1), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisSetRegionRect(&blank, nullptr, &r, 1), FX_ERR_NO_BITMAP);
    // Modes 0 to 6 are valid, so 7 and -1 are the nearest values on either side.
    EXPECT_EQ(DisSetRegionRect(b.get(), nullptr, &r, 7), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionRect(b.get(), nullptr, &r, -1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionEllipse(b.get(), nullptr, nullptr, 1), FX_ERR_NULL_ARGUMENT);
    // A null region handle counts as an invalid handle, not as a missing argument, and so gets the
    // same code as an arbitrary value.
    EXPECT_EQ(DisSetRegionHandle(b.get(), nullptr, nullptr, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionHandle(b.get(), nullptr, reinterpret_cast<HRGN>(0x7777), 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionPolygon(b.get(), nullptr, pts, -1, ALTERNATE, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionPolygon(b.get(), nullptr, nullptr, 3, ALTERNATE, 1), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisSetRegionPolygon(b.get(), nullptr, pts, 3, 3, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DisSetRegionPolygon(&blank, nullptr, pts, 3, ALTERNATE, 1), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisSetRegionColor(&blank, 0, 1), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisSetRegionColor(nullptr, 0, 1), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisSetRegionMagicWand(&blank, 0, 0, 0, 0, 1), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisGetRowSegments(b.get(), 0, nullptr, &count), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisGetRowSegments(b.get(), 0, seg, nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisGetRowSegments(&blank, 0, seg, &count), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisMaxRowSegments(b.get(), nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisCountRegionPixels(b.get(), nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisCountRegionPixels(&blank, &n), FX_ERR_NO_BITMAP);
    EXPECT_EQ(DisFreeRegion(nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(DisOffsetRegion(&blank, 1, 1), FX_ERR_NO_BITMAP);
    // These two queries answer yes or no, so bad input must give 0: a non-zero error code would
    // read as yes.
    EXPECT_EQ(DisHasRegion(nullptr), 0);
    EXPECT_EQ(DisHasRegion(&blank), 0);
    EXPECT_EQ(DisIsPixelInRegion(nullptr, 0, 0), 0);
    // An empty polygon replaces the region with nothing.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, 1), 1);
    // With a count of 0 the null point array is accepted, while the same null with 3 points is
    // refused above.
    ASSERT_EQ(DisSetRegionPolygon(b.get(), nullptr, nullptr, 0, ALTERNATE, 1), 1);
    EXPECT_EQ(DisHasRegion(b.get()), 0);
}

TEST_F(Display, HandleFailsCleanlyWhenAllocationFails) {
    Bitmap b(9, 9, 8);
    const RECT r{1, 2, 7, 8};
    // Set up before the sweep, so that the allocations inside the lambda are those of reading the
    // handle and not of creating the region.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    qx::test::sweep_allocation_failures(
        [&] {
            HRGN h = nullptr;
            const int32_t result = DisGetRegionHandle(b.get(), nullptr, &h);
            if (result == 1) release(h);
            return result;
        },
        FX_ERR_NO_MEMORY);
}

// ---- region handles ----

class Handles : public LeakCheckedTest {};

TEST_F(Handles, CombineOffsetBoxAndPointTests) {
    // The second rectangle is put in order as {5, 5, 12, 20}, so it overlaps the first in {5, 5,
    // 10, 10}.
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(12, 5, 5, 20);  // corners given in any order
    HRGN d = CreateRectRgn(0, 0, 0, 0);
    ASSERT_TRUE(a && b && d);
    RECT box{};
    // The region calls return 0 for failure, 1 for an empty region, 2 for a single rectangle and 3
    // for anything more complex.
    EXPECT_EQ(GetRgnBox(b, &box), 2);
    EXPECT_TRUE(box.left == 5 && box.top == 5 && box.right == 12 && box.bottom == 20);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), 2);
    EXPECT_EQ(GetRgnBox(d, &box), 2);
    EXPECT_TRUE(box.left == 5 && box.top == 5 && box.right == 10 && box.bottom == 10);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), 3);
    EXPECT_EQ(PtInRegion(d, 11, 19), 1);
    // Point (11, 4) is inside the union's bounding box {0, 0, 12, 20} but in neither rectangle, so
    // a test against the box alone would get it wrong.
    EXPECT_EQ(PtInRegion(d, 11, 4), 0);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), 3);
    EXPECT_EQ(PtInRegion(d, 7, 7), 0);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_DIFF), 3);
    // Taking b away from a removes columns 5 to 9 of rows 5 to 9, so in row 9 column 4 stays and
    // column 5 is gone.
    EXPECT_EQ(PtInRegion(d, 4, 9), 1);
    EXPECT_EQ(PtInRegion(d, 5, 9), 0);
    EXPECT_EQ(CombineRgn(d, a, a, RGN_DIFF), 1);
    // Copying ignores the second source, so null is allowed here; for RGN_OR the same null makes
    // the call fail with 0 below.
    EXPECT_EQ(CombineRgn(d, b, nullptr, RGN_COPY), 2);
    EXPECT_EQ(EqualRgn(d, b), 1);
    EXPECT_EQ(OffsetRgn(d, -5, -5), 2);
    EXPECT_EQ(GetRgnBox(d, &box), 2);
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 7 && box.bottom == 15);
    // Same size as b but moved by (-5, -5): equality depends on position as well as shape.
    EXPECT_EQ(EqualRgn(d, b), 0);
    EXPECT_EQ(CombineRgn(d, a, b, 9), 0);
    EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_OR), 0);
    const KrnOutstanding before = qx::test::outstanding();
    release(a);
    EXPECT_EQ(qx::test::outstanding().Handles, before.Handles - 1);
    // Stale handles are refused.
    EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), 0);
    EXPECT_EQ(PtInRegion(a, 1, 1), 0);
    EXPECT_EQ(OffsetRgn(a, 1, 1), 0);
    EXPECT_EQ(GetRgnBox(a, &box), 0);
    EXPECT_EQ(KrnDeleteObject(a, __LINE__, __FILE__), 0);
    release(b);
    release(d);
}

TEST_F(Handles, ShapesAndBadArguments) {
    EXPECT_EQ(CreatePolygonRgn(nullptr, 3, ALTERNATE), nullptr);
    const POINT tri[] = {{0, 0}, {8, 0}, {0, 8}};
    EXPECT_EQ(CreatePolygonRgn(tri, -3, ALTERNATE), nullptr);
    EXPECT_EQ(CreatePolygonRgn(tri, 3, 7), nullptr);
    HRGN t = CreatePolygonRgn(tri, 3, WINDING);
    ASSERT_NE(t, nullptr);
    // On the slanted side a pixel is inside while x + y is below 8: (0, 7) and (7, 0) give 7 and
    // are in, (1, 7) gives 8 and is out.
    EXPECT_EQ(PtInRegion(t, 0, 7), 1);
    EXPECT_EQ(PtInRegion(t, 1, 7), 0);  // x + y < 8 on the diagonal's left
    EXPECT_EQ(PtInRegion(t, 7, 0), 1);
    // Reversed corners are put in order, as for rectangles, and the resulting box still spans the
    // full 0 to 10 both ways.
    HRGN e = CreateEllipticRgn(10, 10, 0, 0);
    ASSERT_NE(e, nullptr);
    RECT box{};
    EXPECT_EQ(GetRgnBox(e, &box), 3);
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 10 && box.bottom == 10);
    HRGN huge = CreateEllipticRgn(kI32Min, kI32Min, kI32Max, kI32Max);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(PtInRegion(huge, 0, 0), 1);
    // A null box is a failure even when the handle is valid.
    EXPECT_EQ(GetRgnBox(huge, nullptr), 0);
    release(t);
    release(e);
    release(huge);
}

}  // namespace
