// Device contexts painting into bitmaps, checked pixel by pixel against
// masks computed here: frames, fills inside the clip, lines without their end
// point, paths as clip, saved states, block copies between formats, and the
// lifetime of the drawing objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "qx/display.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

constexpr COLORREF kInk = 0x00FF0000u;  // blue: what the tests paint with
// Expands once, here, so the create and delete calls that pass it report this one line number and
// not the line of their own call.
constexpr int32_t kLine = __LINE__;
constexpr const char* kFile = "tests/drawing";

// A set of pixels over the window [x0, x0 + w) x [y0, y0 + h); pixels outside
// the window count as not set.
struct Mask {
    // One char per pixel, stored row by row from the window's top left corner. The window may
    // start at negative coordinates, which lets a mask remember pixels lying just off a bitmap.
    int32_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<char> bits;
    Mask(int32_t x, int32_t y, int32_t width, int32_t height)
        : x0(x), y0(y), w(width), h(height), bits(static_cast<size_t>(width) * height, 0) {}
    bool inside(int32_t x, int32_t y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
    char get(int32_t x, int32_t y) const {
        // With x0 = y0 = -6 and w = 22, pixel (-6, -5) is in the second row and has index 1 * 22 +
        // 0 = 22. The inside() test has to come first, since the subtraction gives no valid index
        // for a pixel outside the window.
        return inside(x, y) ? bits[static_cast<size_t>(y - y0) * w + (x - x0)] : 0;
    }
    void set(int32_t x, int32_t y, char v = 1) {
        // Writes outside the window are dropped, so callers may hand over rectangles and points
        // that reach past it without cutting them first.
        if (inside(x, y)) bits[static_cast<size_t>(y - y0) * w + (x - x0)] = v;
    }
    // Right and bottom are left out, as in the core's rectangles. An empty or reversed rectangle
    // runs no loop and changes nothing, and v = 0 takes a rectangle away again, which is how the
    // tests cut the hole out of a frame.
    void rect(int32_t l, int32_t t, int32_t r, int32_t b, char v = 1) {
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) set(x, y, v);
    }
};

// Owned handles, released through the core's deletion calls.
struct Object {
    void* handle = nullptr;
    explicit Object(void* h = nullptr) : handle(h) {}
    // Two copies would both delete the handle, so an Object can't be copied. It takes over
    // whatever it is given; a null handle is allowed and is not deleted.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() {
        if (handle) KrnDeleteObject(handle, kLine, kFile);
    }
    // An unchecked cast: nothing compares the wanted handle type with what was stored, so the
    // caller has to ask for the kind of object it created.
    template <class H>
    H as() const {
        return static_cast<H>(handle);
    }
};

// Separate from Object because a bitmap's DC has to go through KrnDeleteDC; KrnDeleteObject
// refuses it with 0, as a test below checks. Declare it after the bitmap it paints into, so that
// it is destroyed first. A failed creation is only recorded, and the test goes on with a null hdc.
struct Dc {
    HDC hdc = nullptr;
    explicit Dc(BitmapDescriptor* bitmap) : hdc(KrnCreateDC(bitmap)) { EXPECT_NE(hdc, nullptr); }
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;
    ~Dc() {
        if (hdc) KrnDeleteDC(hdc);
    }
};

// Returns a handle that the caller owns; wrap it in an Object or delete it.
HBRUSH brush(COLORREF c) { return KrnCreateSolidBrush(c, kLine, kFile); }

// A region of a few random rectangles added and taken away, partly beyond the
// bitmap, with its mask over a window 6 pixels wider on each side.
struct RandomShape {
    Object region;
    Mask mask;
    // Coordinates come out between -4 and size + 3, while the window runs from -6 to size + 5. So
    // each piece lies wholly inside the window, and the mask also knows the shape just beyond the
    // bitmap's edges.
    RandomShape(std::mt19937& gen, int32_t width, int32_t height) : mask(-6, -6, width + 12, height + 12) {
        region.handle = CreateRectRgn(0, 0, 0, 0);
        auto coord = [&](int32_t size) { return static_cast<int32_t>(gen() % (size + 8)) - 4; };
        const int n = 1 + static_cast<int>(gen() % 6);
        for (int i = 0; i < n; ++i) {
            // The four draws follow one another in this order, so a seed gives the same shapes on
            // each run. Two equal coordinates make an empty piece, which changes neither the
            // region nor the mask.
            int32_t l = coord(width), r = coord(width), t = coord(height), b = coord(height);
            if (l > r) std::swap(l, r);
            if (t > b) std::swap(t, b);
            // The first piece is added without drawing a number, since taking something from an
            // empty region would leave it empty. Later pieces are taken away about one time in
            // three.
            const bool add = i == 0 || gen() % 3 != 0;
            HRGN piece = CreateRectRgn(l, t, r, b);
            // The region is both the first source and the destination, so the pieces pile up in
            // it. The mask repeats the same step in the same order, which matters because adding
            // and taking away don't commute.
            CombineRgn(region.as<HRGN>(), region.as<HRGN>(), piece, add ? RGN_OR : RGN_DIFF);
            KrnDeleteObject(piece, kLine, kFile);
            mask.rect(l, t, r, b, add ? 1 : 0);
        }
    }
};

// Which pixels of a bitmap differ from the colour it was cleared to.
Mask painted(const Bitmap& b, COLORREF background) {
    // KrnGetPixelColor takes the row before the column, the reverse of the mask's (x, y). A pixel
    // painted in exactly the background colour can't be told from an untouched one, so the ink has
    // to differ from it.
    Mask m(0, 0, b.get()->Width, b.get()->Height);
    for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) m.set(x, y, KrnGetPixelColor(b.get(), y, x) != background ? 1 : 0);
    return m;
}

void expect_pixels(const Mask& got, const Mask& want, const char* what) {
    int bad = 0;
    // Compares over the window of got; pixels that want doesn't cover count as not set. ++bad runs
    // only on a mismatch and keeps counting past five, so the log shows at most five pixels while
    // the last check reports the full number.
    for (int32_t y = 0; y < got.h; ++y)
        for (int32_t x = 0; x < got.w; ++x)
            if (got.get(x, y) != want.get(x, y) && ++bad <= 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") painted " << int(got.get(x, y))
                              << ", expected " << int(want.get(x, y));
    EXPECT_EQ(bad, 0) << what;
}

class Drawing : public LeakCheckedTest {};

TEST_F(Drawing, FrameRgnOfOnePixelPaintsThePixelsWithA4NeighbourOutside) {
    std::mt19937 gen(7);
    for (int round = 0; round < 60; ++round) {
        const int32_t w = 3 + static_cast<int32_t>(gen() % 30), h = 3 + static_cast<int32_t>(gen() % 30);
        Bitmap b(w, h, 24);
        RandomShape shape(gen, w, h);
        Mask want(0, 0, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The neighbours come from the wide mask, not from the bitmap's own area. If the
                // region covers x from -4 to 4, pixel x = 0 has its left neighbour set and isn't
                // part of the frame: the surface's edge must not act as an edge of the region.
                const Mask& r = shape.mask;
                const bool interior = r.get(x - 1, y) && r.get(x + 1, y) && r.get(x, y - 1) && r.get(x, y + 1);
                want.set(x, y, r.get(x, y) && !interior ? 1 : 0);
            }
        {
            Dc dc(b.get());
            Object ink(brush(kInk));
            ASSERT_EQ(FrameRgn(dc.hdc, shape.region.as<HRGN>(), ink.as<HBRUSH>(), 1, 1), 1);
        }
        expect_pixels(painted(b, 0), want, "frame of a random region");
        // Stops at the first round that fails, so the log describes a single shape. The same guard
        // ends the other random tests.
        if (HasFailure()) return;
    }
}

TEST_F(Drawing, WideFramesOfARectangleAndRegionFrameArguments) {
    Bitmap b(20, 16, 24);
    Dc dc(b.get());
    Object ink(brush(kInk));
    Object r(CreateRectRgn(2, 3, 15, 14));
    ASSERT_EQ(FrameRgn(dc.hdc, r.as<HRGN>(), ink.as<HBRUSH>(), 3, 2), 1);
    Mask want(0, 0, 20, 16);
    want.rect(2, 3, 15, 14);
    // The frame takes 3 pixels from the left and right and 2 from the top and bottom: 2 + 3 = 5
    // and 15 - 3 = 12 across, 3 + 2 = 5 and 14 - 2 = 12 down. The hole is therefore [5, 12) in
    // both directions.
    want.rect(5, 5, 12, 12, 0);
    expect_pixels(painted(b, 0), want, "3 x 2 frame");

    // A frame as wide as the region covers it; huge widths are no different.
    ASSERT_EQ(FrameRgn(dc.hdc, r.as<HRGN>(), ink.as<HBRUSH>(), 0x7FFFFFFF, 1), 1);
    // The region is 13 pixels wide, so a frame of 0x7FFFFFFF meets itself and the hole fills up.
    // Adding such a width to a coordinate would overflow 32 bits, which is what this value probes.
    want.rect(2, 3, 15, 14);
    expect_pixels(painted(b, 0), want, "frame wider than the region");

    // Refused calls return 0: a zero width, a missing brush, a missing DC, and a valid handle of
    // the wrong kind.
    EXPECT_EQ(FrameRgn(dc.hdc, r.as<HRGN>(), ink.as<HBRUSH>(), 0, 1), 0);
    EXPECT_EQ(FrameRgn(dc.hdc, r.as<HRGN>(), nullptr, 1, 1), 0);
    EXPECT_EQ(FrameRgn(nullptr, r.as<HRGN>(), ink.as<HBRUSH>(), 1, 1), 0);
    EXPECT_EQ(FrameRgn(dc.hdc, reinterpret_cast<HRGN>(ink.handle), ink.as<HBRUSH>(), 1, 1), 0) << "not a region";
}

TEST_F(Drawing, FrameRectPaintsTheOnePixelFrameInsideTheRectangle) {
    struct Case {
        RECT r;
        const char* what;
    };
    // An empty or reversed rectangle still returns 1 but paints nothing. The one partly off the
    // surface shows only its right column, x = 4, and its bottom row, y = 3, because its left and
    // top edges lie at negative coordinates.
    const Case cases[] = {
        {{2, 3, 9, 8}, "inside"},    {{-3, -2, 5, 4}, "partly off the surface"},
        {{4, 1, 5, 7}, "one column"}, {{1, 5, 9, 6}, "one row"},
        {{6, 6, 6, 9}, "empty"},      {{8, 2, 3, 7}, "reversed"},
    };
    for (const Case& c : cases) {
        Bitmap b(12, 10, 24);
        Dc dc(b.get());
        Object ink(brush(kInk));
        EXPECT_EQ(FrameRect(dc.hdc, &c.r, ink.as<HBRUSH>()), 1);
        Mask want(0, 0, 12, 10);
        if (c.r.right > c.r.left && c.r.bottom > c.r.top) {
            want.rect(c.r.left, c.r.top, c.r.right, c.r.bottom);
            // For a rectangle one column wide, such as {4, 1, 5, 7}, the hole would run from x = 5
            // to x = 4. That is reversed and removes nothing, so the whole column stays expected.
            want.rect(c.r.left + 1, c.r.top + 1, c.r.right - 1, c.r.bottom - 1, 0);
        }
        expect_pixels(painted(b, 0), want, c.what);
    }
}

TEST_F(Drawing, FillsPaintOnlyInsideTheClip) {
    std::mt19937 gen(11);
    for (int round = 0; round < 30; ++round) {
        const int32_t w = 4 + static_cast<int32_t>(gen() % 25), h = 4 + static_cast<int32_t>(gen() % 25);
        RandomShape clip(gen, w, h), shape(gen, w, h);
        // Left and top start at -2 and right and bottom end at most at w + 2 and h + 2, so boxes
        // reach over the edges. The two ends are drawn independently, so a box can also be
        // reversed; the mask then stays empty and FillRect must return 1 and paint nothing.
        const RECT box{static_cast<int32_t>(gen() % w) - 2, static_cast<int32_t>(gen() % h) - 2,
                       static_cast<int32_t>(gen() % w) + 3, static_cast<int32_t>(gen() % h) + 3};
        // The three corners all lie off the surface, so the polygon is cut by the surface as well
        // as by the clip.
        const POINT triangle[3] = {{static_cast<int32_t>(gen() % w), -2},
                                   {w + 1, static_cast<int32_t>(gen() % h)},
                                   {-1, h}};
        Object triangleRgn(CreatePolygonRgn(triangle, 3, ALTERNATE));
        for (int op = 0; op < 4; ++op) {
            // Each operation gets a fresh bitmap under the same clip, so that one painter's pixels
            // can't hide what another left out.
            Bitmap b(w, h, 24);
            Dc dc(b.get());
            Object ink(brush(kInk));
            ASSERT_EQ(SelectClipRgn(dc.hdc, clip.region.as<HRGN>()), 1);
            Mask want(0, 0, w, h);
            switch (op) {
                case 0:
                    EXPECT_EQ(FillRect(dc.hdc, &box, ink.as<HBRUSH>()), 1);
                    want.rect(box.left, box.top, box.right, box.bottom);
                    break;
                case 1:
                    EXPECT_EQ(FillRgn(dc.hdc, shape.region.as<HRGN>(), ink.as<HBRUSH>()), 1);
                    // The shape's mask has a wider window than the bitmap, so its pixels are
                    // copied over one by one by coordinate.
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) want.set(x, y, shape.mask.get(x, y));
                    break;
                case 2: {
                    SelectObject(dc.hdc, ink.as<HGDIOBJ>());
                    SelectObject(dc.hdc, GetStockObject(8));  // no outline
                    EXPECT_EQ(Polygon(dc.hdc, triangle, 3), 1);
                    // The expected pixels come from the core's own polygon region, so this checks
                    // that Polygon and CreatePolygonRgn agree about the figure, not its shape
                    // against a separate computation.
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x)
                            want.set(x, y, PtInRegion(triangleRgn.as<HRGN>(), x, y) ? 1 : 0);
                    break;
                }
                case 3:
                    // Adding 2 undoes the shift in box, so the point lies within 0 to w - 1 and 0
                    // to h - 1 and is on the surface. It may still be outside the clip, and the
                    // call is expected to return 1 even then.
                    EXPECT_EQ(SetPixelColor(dc.hdc, box.left + 2, box.top + 2, kInk), 1);
                    want.set(box.left + 2, box.top + 2);
                    break;
            }
            // The cases above build want as if there were no clip; this one step applies it to all
            // four.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (!clip.mask.get(x, y)) want.set(x, y, 0);
            expect_pixels(painted(b, 0), want, op == 0 ? "FillRect" : op == 1 ? "FillRgn" : op == 2 ? "Polygon" : "pixel");
            if (HasFailure()) return;
        }
    }
}

TEST_F(Drawing, BrushesPaintTheBytesOfAFillAtEveryDepthAndColumn) {
    // A brush lays a short pattern of its colour end to end: rectangles that
    // start and end anywhere on a wide surface (on and off the pattern's
    // 64-pixel steps, bytes of packed pixels shared) store what a fill of a
    // region of the same rectangle stores, at every depth.
    std::mt19937 gen(21);
    COLORREF palette[256];
    for (COLORREF& c : palette) c = gen() & 0xFFFFFF;
    struct Depth {
        int32_t bits, order;
    };
    const Depth depths[] = {{1, COLOR_ORDER_BGR},  {4, COLOR_ORDER_BGR},  {8, COLOR_ORDER_BGR},
                            {8, COLOR_ORDER_GRAY}, {12, COLOR_ORDER_GRAY}, {16, COLOR_ORDER_GRAY},
                            {16, COLOR_ORDER_BGR}, {24, COLOR_ORDER_RGB},  {32, COLOR_ORDER_BGR},
                            {48, COLOR_ORDER_BGR}, {64, COLOR_ORDER_BGR}};
    for (const Depth& d : depths) {
        for (int round = 0; round < 8; ++round) {
            // Within this loop the name painted is a bitmap and hides the helper function
            // painted().
            Bitmap painted(301, 3, d.bits, d.order, 1, palette);
            // Both bitmaps start from the same random bytes. A painter that touches a neighbouring
            // column, or the other pixels sharing a packed byte, therefore shows up in the
            // comparison of the bytes.
            painted.randomize(static_cast<uint32_t>(d.bits + round));
            Bitmap filled = painted.clone();
            const int32_t l = static_cast<int32_t>(gen() % 300);
            // The right edge is between l + 1 and l + 1 + (300 - l) = 301, so the rectangle has at
            // least one column and never passes the surface. Row 0 is left out of it and must keep
            // its bytes.
            const RECT r{l, 1, l + 1 + static_cast<int32_t>(gen() % (301 - l)), 3};
            const COLORREF colour = gen() & 0xFFFFFF;
            {
                Dc dc(painted.get());
                Object b(brush(colour));
                ASSERT_NE(FillRect(dc.hdc, &r, b.as<HBRUSH>()), 0);
            }
            // The reference goes another way: the rectangle becomes the bitmap's region,
            // KrnFillBitmap fills just that, and the region is freed before the bytes are
            // compared.
            ASSERT_EQ(DisSetRegionRect(filled.get(), nullptr, &r, DIS_REGION_SET), 1);
            ASSERT_EQ(KrnFillBitmap(filled.get(), colour), 1);
            DisFreeRegion(filled.get());
            ASSERT_EQ(painted.pixels(), filled.pixels()) << d.bits << " bits, columns " << r.left << ".." << r.right;
        }
    }
}

TEST_F(Drawing, ClipIsACopyAndCanBeRemoved) {
    Bitmap b(10, 10, 24);
    Dc dc(b.get());
    Object ink(brush(kInk));
    {
        Object clip(CreateRectRgn(2, 2, 5, 5));
        ASSERT_EQ(SelectClipRgn(dc.hdc, clip.as<HRGN>()), 1);
    }  // the region handle is gone, its shape stays the clip
    const RECT all{0, 0, 10, 10};
    FillRect(dc.hdc, &all, ink.as<HBRUSH>());
    Mask want(0, 0, 10, 10);
    want.rect(2, 2, 5, 5);
    expect_pixels(painted(b, 0), want, "clip after its handle was deleted");

    ASSERT_EQ(SelectClipRgn(dc.hdc, nullptr), 1);
    FillRect(dc.hdc, &all, ink.as<HBRUSH>());
    // The second fill covers the whole surface, including the square painted under the clip, so
    // the full rectangle is expected.
    want.rect(0, 0, 10, 10);
    expect_pixels(painted(b, 0), want, "no clip");
}

// The classic integer line loop, end point left out: the oracle for LineTo.
std::vector<std::pair<int32_t, int32_t>> bresenham(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<std::pair<int32_t, int32_t>> out;
    // dy is kept negative, so err = dx + dy weighs both axes in one number. From (0, 0) to (5, 2),
    // dx = 5, dy = -2 and err starts at 3; the loop yields (0,0), (1,0), (2,1), (3,1), (4,2).
    // Coordinates have to stay small, since 2 * err must fit in 32 bits.
    const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy, x = x0, y = y0;
    // Stops on reaching the end point without storing it; equal ends give an empty list.
    while (x != x1 || y != y1) {
        out.emplace_back(x, y);
        // Taken once, before either update, so that both tests see the same error. When both hold,
        // x and y move together and the step is diagonal.
        const int32_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
    return out;
}

std::vector<std::pair<int32_t, int32_t>> line_pixels(Bitmap& b, POINT from, POINT to) {
    Dc dc(b.get());
    Object pen(KrnCreatePen(PS_SOLID, 1, kInk, kLine, kFile));
    SelectObject(dc.hdc, pen.as<HGDIOBJ>());
    MoveToEx(dc.hdc, from.x, from.y, nullptr);
    EXPECT_EQ(LineTo(dc.hdc, to.x, to.y), 1);
    // MoveToEx hands back the position it replaces. This move exists only to read it, and shows
    // that LineTo leaves the position at its end point although that pixel isn't painted.
    POINT now{};
    MoveToEx(dc.hdc, 0, 0, &now);
    EXPECT_EQ(now.x, to.x);
    EXPECT_EQ(now.y, to.y);
    // The pen is declared after the DC and so is deleted before it. Selecting the stock pen first
    // makes sure the DC no longer holds the pen when that happens.
    SelectObject(dc.hdc, GetStockObject(BLACK_PEN));
    std::vector<std::pair<int32_t, int32_t>> out;
    // Rows are the outer loop, so the result is sorted by row and then by column, whatever the
    // direction of the line. LineToLeavesOutItsEndPoint compares in that order.
    for (int32_t y = 0; y < b.get()->Height; ++y)
        for (int32_t x = 0; x < b.get()->Width; ++x)
            if (KrnGetPixelColor(b.get(), y, x) == kInk) out.emplace_back(x, y);
    return out;
}

TEST_F(Drawing, LineToLeavesOutItsEndPoint) {
    using P = std::pair<int32_t, int32_t>;
    struct Case {
        POINT from, to;
        std::vector<P> pixels;  // sorted by row, then column
    };
    // Several lines appear in both directions. The start is painted and the end is not, so (0, 0)
    // to (5, 2) lacks (5, 2) while the way back has it and lacks (0, 0).
    const Case cases[] = {
        {{1, 1}, {5, 1}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {{5, 1}, {1, 1}, {{2, 1}, {3, 1}, {4, 1}, {5, 1}}},
        {{2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {{3, 0}, {0, 3}, {{3, 0}, {2, 1}, {1, 2}}},
        {{0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{5, 2}, {0, 0}, {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{0, 0}, {2, 5}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {{4, 4}, {4, 4}, {}},
    };
    for (const Case& c : cases) {
        Bitmap b(8, 8, 24);
        std::vector<P> got = line_pixels(b, c.from, c.to);
        std::vector<P> want = c.pixels;
        // The pairs hold (x, y), whose natural order is by column first; swapping the two gives
        // the row order that line_pixels produces.
        auto by_row = [](const P& a, const P& z) { return std::make_pair(a.second, a.first) < std::make_pair(z.second, z.first); };
        std::sort(want.begin(), want.end(), by_row);
        EXPECT_EQ(got, want) << "line (" << c.from.x << ", " << c.from.y << ") -> (" << c.to.x << ", " << c.to.y << ")";
    }
}

TEST_F(Drawing, LinesAreBresenhamStepsToEightNeighbours) {
    std::mt19937 gen(5);
    for (int round = 0; round < 200; ++round) {
        // Ends lie between -10 and 29 on a 20 x 20 surface, so lines start, end or pass entirely
        // outside it.
        const POINT from{static_cast<int32_t>(gen() % 40) - 10, static_cast<int32_t>(gen() % 40) - 10};
        const POINT to{static_cast<int32_t>(gen() % 40) - 10, static_cast<int32_t>(gen() % 40) - 10};
        Bitmap b(20, 20, 24);
        auto got = line_pixels(b, from, to);
        auto all = bresenham(from.x, from.y, to.x, to.y);
        std::set<std::pair<int32_t, int32_t>> want;
        for (size_t i = 0; i < all.size(); ++i) {
            if (i > 0) {  // each step goes to one of the eight neighbours
                EXPECT_LE(std::abs(all[i].first - all[i - 1].first), 1);
                EXPECT_LE(std::abs(all[i].second - all[i - 1].second), 1);
            }
            // The steps are computed for the whole line and only then cut to the surface. LineTo
            // must match that: clipping may drop pixels but must not shift the ones that remain,
            // as restarting the error at the surface's edge would.
            if (all[i].first >= 0 && all[i].first < 20 && all[i].second >= 0 && all[i].second < 20) want.insert(all[i]);
        }
        // The oracle lists pixels along the line and the bitmap is read row by row; as sets the
        // two can be compared.
        const std::set<std::pair<int32_t, int32_t>> gotSet(got.begin(), got.end());
        EXPECT_EQ(gotSet, want)
            << "line (" << from.x << ", " << from.y << ") -> (" << to.x << ", " << to.y << ")";
        if (HasFailure()) return;
    }
}

TEST_F(Drawing, HugeLinesAndPensCostOnlyWhatCrossesTheSurface) {
    Bitmap b(16, 8, 24);
    Dc dc(b.get());
    Object pen(KrnCreatePen(PS_SOLID, 1, kInk, kLine, kFile));
    SelectObject(dc.hdc, pen.as<HGDIOBJ>());
    // The ends are 4294967295 apart, which doesn't fit in a signed 32-bit number, and visiting
    // each pixel would take that many steps for the 16 that are on the surface.
    MoveToEx(dc.hdc, INT32_MIN, 3, nullptr);
    EXPECT_EQ(LineTo(dc.hdc, INT32_MAX, 3), 1);
    Mask want(0, 0, 16, 8);
    want.rect(0, 3, 16, 4);
    expect_pixels(painted(b, 0), want, "a row across the whole 32-bit range");

    Object wide(KrnCreatePen(PS_SOLID, 2000000000, kInk, kLine, kFile));
    SelectObject(dc.hdc, wide.as<HGDIOBJ>());
    MoveToEx(dc.hdc, 5, 5, nullptr);
    EXPECT_EQ(LineTo(dc.hdc, 6, 5), 1);
    // A line of a single step, but a pen this wide covers the surface from it, including the row
    // painted before.
    want.rect(0, 0, 16, 8);
    expect_pixels(painted(b, 0), want, "a pen wider than the surface");
    SelectObject(dc.hdc, GetStockObject(BLACK_PEN));
}

TEST_F(Drawing, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
    Bitmap b(12, 10, 24);
    Dc dc(b.get());
    Object pen(KrnCreatePen(PS_SOLID, 1, 0x0000FFu, kLine, kFile));
    Object fill(brush(0x00FF00u));
    SelectObject(dc.hdc, pen.as<HGDIOBJ>());
    SelectObject(dc.hdc, fill.as<HGDIOBJ>());
    EXPECT_EQ(Rectangle(dc.hdc, 2, 1, 9, 7), 1);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            // Right and bottom are left out: columns 2 to 8 and rows 1 to 6 belong to the
            // rectangle, and its outline runs along the inside of those limits. The edge is tested
            // before the inside, because the pen wins there.
            const bool in = x >= 2 && x < 9 && y >= 1 && y < 7;
            const bool edge = in && (x == 2 || x == 8 || y == 1 || y == 6);
            const COLORREF want = edge ? 0x0000FFu : in ? 0x00FF00u : 0;
            EXPECT_EQ(KrnGetPixelColor(b.get(), y, x), want) << x << ", " << y;
        }
    SelectObject(dc.hdc, GetStockObject(BLACK_PEN));
    SelectObject(dc.hdc, GetStockObject(WHITE_BRUSH));
}

TEST_F(Drawing, PathsBecomeTheClip) {
    // The corners go to every second tip, so the sides cross each other. Under ALTERNATE the
    // middle of the star is enclosed twice and lies outside the figure, which gives the clip a
    // hole.
    const POINT star[5] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    Object starRgn(CreatePolygonRgn(star, 5, ALTERNATE));
    const POINT quad[4] = {{1, 1}, {18, 3}, {15, 17}, {3, 12}};
    Object quadRgn(CreatePolygonRgn(quad, 4, ALTERNATE));
    const RECT all{0, 0, 21, 21};

    struct Case {
        int32_t mode;
        bool lines;  // the quadrilateral drawn with MoveToEx / LineTo
        const char* what;
    };
    // The star is selected as the clip in each case before the path is combined with it, so
    // RGN_COPY also has to show that the old clip is gone.
    for (const Case c : {Case{RGN_COPY, false, "copy"}, Case{RGN_COPY, true, "lines"}, Case{RGN_AND, false, "and"},
                         Case{RGN_OR, false, "or"}, Case{RGN_DIFF, true, "diff"}, Case{RGN_XOR, false, "xor"}}) {
        Bitmap b(21, 21, 24);
        Dc dc(b.get());
        Object ink(brush(kInk));
        ASSERT_EQ(SelectClipRgn(dc.hdc, starRgn.as<HRGN>()), 1);
        ASSERT_EQ(BeginPath(dc.hdc), 1);
        if (c.lines) {
            // Three lines join the four corners and the last side is never drawn. The clip must
            // still be that of the whole quadrilateral, so the open figure has to be closed when
            // it becomes a clip.
            MoveToEx(dc.hdc, quad[0].x, quad[0].y, nullptr);
            for (int i = 1; i < 4; ++i) LineTo(dc.hdc, quad[i].x, quad[i].y);
        } else {
            Polygon(dc.hdc, quad, 4);
        }
        ASSERT_EQ(EndPath(dc.hdc), 1);
        EXPECT_EQ(painted(b, 0).bits, Mask(0, 0, 21, 21).bits) << "a path paints nothing";
        ASSERT_EQ(SelectClipPath(dc.hdc, c.mode), 1) << c.what;
        FillRect(dc.hdc, &all, ink.as<HBRUSH>());
        Mask want(0, 0, 21, 21);
        for (int32_t y = 0; y < 21; ++y)
            for (int32_t x = 0; x < 21; ++x) {
                // s is the old clip and q the path; the expression below applies the mode to each
                // pixel, and its last branch, plain q, is RGN_COPY.
                const bool s = PtInRegion(starRgn.as<HRGN>(), x, y), q = PtInRegion(quadRgn.as<HRGN>(), x, y);
                const bool in = c.mode == RGN_AND ? s && q : c.mode == RGN_OR ? s || q
                              : c.mode == RGN_DIFF ? s && !q : c.mode == RGN_XOR ? s != q : q;
                want.set(x, y, in ? 1 : 0);
            }
        expect_pixels(painted(b, 0), want, c.what);
        EXPECT_EQ(SelectClipPath(dc.hdc, RGN_COPY), 0) << "the path is used up";
    }

    Bitmap b(4, 4, 24);
    Dc dc(b.get());
    EXPECT_EQ(SelectClipPath(dc.hdc, RGN_COPY), 0) << "no path";
    EXPECT_EQ(EndPath(dc.hdc), 0) << "no path begun";
    BeginPath(dc.hdc);
    Polygon(dc.hdc, quad, 4);
    EndPath(dc.hdc);
    EXPECT_EQ(SelectClipPath(dc.hdc, 99), 0);
    EXPECT_EQ(SelectClipPath(dc.hdc, RGN_COPY), 1) << "a refused mode keeps the path";
}

// The clip box bounds what a call can paint: the surface within the clip.
TEST_F(Drawing, ClipBoxIsTheSurfaceWithinTheClip) {
    Bitmap b(10, 8, 24);
    Dc dc(b.get());
    // Filled with -1 first, so that a call returning the right kind without writing the box would
    // fail.
    RECT box{-1, -1, -1, -1};
    EXPECT_EQ(GetClipBox(dc.hdc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(box.bottom, 8);

    struct Case {
        RECT a, b;  // clip: a, or a and b together when b is not empty
        RECT box;
        int32_t kind;
    };
    // The kind describes the clip after it has been cut to the surface. Two pieces count as one
    // rectangle when the second lies outside, and a clip with nothing left gives NULLREGION with
    // an all-zero box.
    const Case cases[] = {
        {{-5, 2, 4, 30}, {}, {0, 2, 4, 8}, SIMPLEREGION},          // cut by the surface to a rectangle
        {{1, 1, 3, 3}, {6, 5, 8, 7}, {1, 1, 8, 7}, COMPLEXREGION},  // two pieces
        {{1, 1, 3, 3}, {20, 20, 30, 30}, {1, 1, 3, 3}, SIMPLEREGION},  // a piece off the surface
        {{12, 0, 20, 8}, {}, {0, 0, 0, 0}, NULLREGION},            // all of it off the surface
    };
    for (const Case& c : cases) {
        Object clip(CreateRectRgn(c.a.left, c.a.top, c.a.right, c.a.bottom));
        if (c.b.right > c.b.left) {
            Object more(CreateRectRgn(c.b.left, c.b.top, c.b.right, c.b.bottom));
            CombineRgn(clip.as<HRGN>(), clip.as<HRGN>(), more.as<HRGN>(), RGN_OR);
        }
        // The cases share one DC, so each selection also has to replace the clip left by the
        // previous case.
        ASSERT_EQ(SelectClipRgn(dc.hdc, clip.as<HRGN>()), 1);
        EXPECT_EQ(GetClipBox(dc.hdc, &box), c.kind) << c.a.left << "," << c.a.top;
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
    }
    EXPECT_EQ(GetClipBox(dc.hdc, nullptr), 0);
    EXPECT_EQ(GetClipBox(nullptr, &box), 0);
    HDC memory = KrnCreateCompatibleDC(dc.hdc, kLine, kFile);
    EXPECT_EQ(GetClipBox(memory, &box), NULLREGION) << "a memory DC without a bitmap has no surface";
    KrnDeleteObject(memory, kLine, kFile);
}

// A clip path far larger than the surface is the same clip, as far as any
// pixel can tell, as the region of the same figure: only the surface's rows
// are built (a triangle of 100000 rows used to build all of them).
TEST_F(Drawing, ClipPathsBeyondTheSurfaceClipLikeTheirRegion) {
    const POINT figures[][3] = {
        {{-300, -200}, {400, 5}, {3, 600}},
        {{0, 0}, {100000, 0}, {100000, 100000}},
        {{20, 0}, {20, 100000}, {-100000, 100000}},
        {{-7, 3}, {25, -40}, {9, 30}},
    };
    for (const auto& figure : figures) {
        Bitmap viaPath(21, 17, 24), viaRegion(21, 17, 24);
        Object ink(brush(kInk));
        const RECT all{0, 0, 21, 17};
        {
            Dc dc(viaPath.get());
            BeginPath(dc.hdc);
            Polygon(dc.hdc, figure, 3);
            EndPath(dc.hdc);
            ASSERT_EQ(SelectClipPath(dc.hdc, RGN_COPY), 1);
            ASSERT_EQ(FillRect(dc.hdc, &all, ink.as<HBRUSH>()), 1);
        }
        {
            Dc dc(viaRegion.get());
            Object shape(CreatePolygonRgn(figure, 3, ALTERNATE));
            Object surface(CreateRectRgn(0, 0, 21, 17));
            // The region is cut to the surface before it is selected, so both sides describe the
            // same pixels; the path on the other side is selected at its full size.
            CombineRgn(shape.as<HRGN>(), shape.as<HRGN>(), surface.as<HRGN>(), RGN_AND);
            ASSERT_EQ(SelectClipRgn(dc.hdc, shape.as<HRGN>()), 1);
            ASSERT_EQ(FillRect(dc.hdc, &all, ink.as<HBRUSH>()), 1);
        }
        expect_pixels(painted(viaPath, 0), painted(viaRegion, 0), "clip path");
    }
}

// A fill takes memory for its brush's pixels: when that fails the call
// returns 0 and paints nothing; nothing of it is left behind.
TEST_F(Drawing, AFillThatCannotGetItsMemoryFailsAndPaintsNothing) {
    Bitmap b(9, 7, 24);
    Dc dc(b.get());
    Object ink(brush(kInk));
    const RECT r{2, 1, 8, 6};
    int failures = 0;
    // The callbacks, in order: run the fill and turn its 1 or 0 into a result code; count a
    // failure and accept only the memory error; clear the bitmap; and check that it is still blank
    // when an allocation was made to fail.
    qx::test::sweep_allocation_failures(
        [&] { return FillRect(dc.hdc, &r, ink.as<HBRUSH>()) == 1 ? FX_SUCCESS : FX_ERR_NO_MEMORY; },
        [&](int32_t result) {
            ++failures;
            return result == FX_ERR_NO_MEMORY;
        },
        [&] { KrnFillBitmap(b.get(), 0); },
        [&](int32_t failed, int32_t) {
            if (failed != 0) {
                EXPECT_EQ(painted(b, 0).bits, Mask(0, 0, 9, 7).bits) << "painted after a failure";
            }
        });
    // Exactly one failure means that a single allocation can stop this fill.
    EXPECT_EQ(failures, 1);
    // These pixels come from a fill made during the sweep; nothing is painted after it.
    Mask want(0, 0, 9, 7);
    want.rect(2, 1, 8, 6);
    expect_pixels(painted(b, 0), want, "fill after the sweep");
}

TEST_F(Drawing, RestoreDCBringsBackPenBrushPositionAndClip) {
    Bitmap b(10, 10, 24);
    Dc dc(b.get());
    Object red(KrnCreatePen(PS_SOLID, 1, 0x0000FFu, kLine, kFile));
    Object green(brush(0x00FF00u));
    Object clip(CreateRectRgn(0, 0, 5, 10));
    SelectObject(dc.hdc, red.as<HGDIOBJ>());
    MoveToEx(dc.hdc, 1, 1, nullptr);
    // Level 1 holds the red pen, the brush the DC started with, no clip and position (1, 1). Level
    // 2, saved below, holds different values for all four, so each restore can be told from the
    // other.
    const int32_t level1 = SaveDC(dc.hdc);
    EXPECT_EQ(level1, 1);

    SelectObject(dc.hdc, GetStockObject(8));
    SelectObject(dc.hdc, green.as<HGDIOBJ>());
    SelectClipRgn(dc.hdc, clip.as<HRGN>());
    MoveToEx(dc.hdc, 7, 7, nullptr);
    EXPECT_EQ(SaveDC(dc.hdc), 2);
    // Removed after saving, so that the clip can only be there again if RestoreDC brings it back.
    SelectClipRgn(dc.hdc, nullptr);
    EXPECT_EQ(RestoreDC(dc.hdc, -1), 1);  // back to level 2: no pen, green brush, clip, (7, 7)
    POINT at{};
    // Moves to where the position should already be, so that reading it doesn't change the state
    // under test.
    MoveToEx(dc.hdc, 7, 7, &at);
    EXPECT_EQ(at.x, 7);
    EXPECT_EQ(at.y, 7);
    Rectangle(dc.hdc, 0, 0, 10, 10);
    EXPECT_EQ(KrnGetPixelColor(b.get(), 8, 4), 0x00FF00u);
    EXPECT_EQ(KrnGetPixelColor(b.get(), 8, 5), 0u) << "the clip came back";
    // Pixel (0, 0) lies inside both the rectangle and the clip and yet stays unpainted: without a
    // pen there is no outline, and the brush doesn't take the outline's place.
    EXPECT_EQ(KrnGetPixelColor(b.get(), 0, 0), 0u) << "no pen";

    EXPECT_EQ(RestoreDC(dc.hdc, level1), 1);  // red pen, white brush, no clip, position (1, 1)
    // Starts at the restored (1, 1) and paints x = 1 to 8, leaving out (9, 1). The pixels from x =
    // 5 on also show that the clip of level 2 is gone.
    LineTo(dc.hdc, 9, 1);
    Rectangle(dc.hdc, 6, 3, 9, 6);
    EXPECT_EQ(KrnGetPixelColor(b.get(), 4, 7), 0xFFFFFFu) << "the stock brush came back";
    EXPECT_EQ(KrnGetPixelColor(b.get(), 3, 7), 0x0000FFu);
    for (int32_t x = 1; x < 9; ++x) EXPECT_EQ(KrnGetPixelColor(b.get(), 1, x), 0x0000FFu) << x;
    EXPECT_EQ(KrnGetPixelColor(b.get(), 1, 9), 0u);
    // Going back to a level uses it up along with those above it, so neither an absolute nor a
    // relative level is left.
    EXPECT_EQ(RestoreDC(dc.hdc, 1), 0) << "nothing saved any more";
    EXPECT_EQ(RestoreDC(dc.hdc, -1), 0);
    SelectObject(dc.hdc, GetStockObject(BLACK_PEN));
}

// Stores `colour` in a 1 x 1 bitmap of the format through KrnFillBitmap.
std::vector<uint8_t> filled(int32_t w, int32_t h, int32_t bits, int32_t order, const COLORREF* palette, COLORREF colour) {
    Bitmap b(w, h, bits, order, 1, palette);
    // Gives the bytes that other painters are compared with. The size is the caller's: a whole
    // surface when comparing fills, a single pixel when comparing copies.
    EXPECT_EQ(KrnFillBitmap(b.get(), colour), 1);
    return b.pixels();
}

struct Format {
    int32_t bits, order;
    const COLORREF* palette;
    const char* name;
};

const COLORREF kColourPalette[16] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x808080, 0x123456, 0x654321,
                                     0x00FFFF, 0xFFFF00, 0xFF00FF, 0x404040, 0x202080, 0x802020, 0x208020, 0xC0C0C0};
// copied_colour recognises the 1-bit format by the address of this array, so a format using a copy
// of it would not be treated as gray.
const COLORREF kMono[2] = {0x000000, 0xFFFFFF};

// The order matters: the BitBlt test picks its sources by index, 3, 7 and 8. The 8-bit colour
// entry points to just 16 colours, so the tests replace its palette with one of 256 entries before
// making a bitmap.
const Format kFormats[] = {
    {1, COLOR_ORDER_BGR, kMono, "1-bit"},
    {4, COLOR_ORDER_BGR, kColourPalette, "4-bit colour palette"},
    {8, COLOR_ORDER_GRAY, nullptr, "8-bit gray"},
    {8, COLOR_ORDER_BGR, kColourPalette, "8-bit colour palette"},
    {12, COLOR_ORDER_GRAY, nullptr, "12-bit gray"},
    {16, COLOR_ORDER_BGR, nullptr, "16-bit 5-5-5"},
    {16, COLOR_ORDER_GRAY, nullptr, "16-bit gray"},
    {24, COLOR_ORDER_BGR, nullptr, "24-bit BGR"},
    {24, COLOR_ORDER_RGB, nullptr, "24-bit RGB"},
    {32, COLOR_ORDER_BGR, nullptr, "32-bit"},
    {48, COLOR_ORDER_BGR, nullptr, "48-bit"},
    {64, COLOR_ORDER_RGB, nullptr, "64-bit"},
};

TEST_F(Drawing, EveryFormatStoresWhatAFillStores) {
    // An 8-bit palette needs 256 entries: the 16 colours, then grays.
    std::vector<COLORREF> palette256(256);
    // Some colours occur twice, white at 4 and again at 255. As bytes are compared, each painter
    // must also choose the same one of two equal entries as KrnFillBitmap.
    for (int i = 0; i < 256; ++i) palette256[i] = i < 16 ? kColourPalette[i] : 0x010101u * i;
    const COLORREF colours[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x123456, 0x7F8081, 0x04001234u, 0x04FFFFFFu};
    // Taken by value, so that replacing the palette below leaves the shared table alone.
    for (Format f : kFormats) {
        if (f.bits == 8 && f.palette) f.palette = palette256.data();
        for (const COLORREF c : colours) {
            SCOPED_TRACE(testing::Message() << f.name << ", colour 0x" << std::hex << c);
            const std::vector<uint8_t> want = filled(13, 5, f.bits, f.order, f.palette, c);
            for (int how = 0; how < 4; ++how) {
                Bitmap b(13, 5, f.bits, f.order, 1, f.palette);
                // Something else first, so that a painter writing nothing fails.
                KrnFillBitmap(b.get(), c == 0 ? 0xFFFFFF : 0);
                Dc dc(b.get());
                Object ink(brush(c));
                Object pen(KrnCreatePen(PS_SOLID, 1, c, kLine, kFile));
                const RECT all{0, 0, 13, 5};
                switch (how) {
                    case 0: FillRect(dc.hdc, &all, ink.as<HBRUSH>()); break;
                    case 1: {
                        Object r(CreateRectRgn(0, 0, 13, 5));
                        FillRgn(dc.hdc, r.as<HRGN>(), ink.as<HBRUSH>());
                        // Goes over the edge pixels that FillRgn has just painted; the bytes must
                        // not change if both calls store the colour alike.
                        FrameRgn(dc.hdc, r.as<HRGN>(), ink.as<HBRUSH>(), 1, 1);
                        break;
                    }
                    case 2:
                        SelectObject(dc.hdc, pen.as<HGDIOBJ>());
                        for (int32_t y = 0; y < 5; ++y) {
                            MoveToEx(dc.hdc, 0, y, nullptr);
                            // The end point isn't painted, so the line has to aim at x = 13, one
                            // past the last column, to cover columns 0 to 12.
                            LineTo(dc.hdc, 13, y);
                        }
                        SelectObject(dc.hdc, GetStockObject(BLACK_PEN));
                        break;
                    case 3:
                        for (int32_t y = 0; y < 5; ++y)
                            for (int32_t x = 0; x < 13; ++x) SetPixelColor(dc.hdc, x, y, c);
                        break;
                }
                EXPECT_EQ(b.pixels(), want) << "painter " << how;
            }
        }
    }
}

// Copied pixels keep their colour, as near as the destination can store it;
// gray destinations take the luminance 0.299 R + 0.587 G + 0.114 B (in
// fifteen-bit fixed point, rounded) that conversions between formats use,
// on the scale of the destination's samples.
COLORREF copied_colour(const Bitmap& src, int32_t x, int32_t y, const Format& df) {
    const COLORREF c = KrnGetPixelColor(src.get(), y, x);
    const uint32_t r = c & 255, g = (c >> 8) & 255, b = (c >> 16) & 255;
    // The 1-bit format counts as gray here: the luminance is worked out first, and the fill then
    // picks black or white for it.
    const bool gray = df.order == COLOR_ORDER_GRAY || df.palette == kMono;
    if (!gray) return c;
    const bool deep = df.order == COLOR_ORDER_GRAY && (df.bits == 12 || df.bits == 16);
    // Stretches 8-bit samples to 16 bits: 255 * 257 = 65535. The 12-bit and 16-bit gray formats
    // both get their level on this scale.
    const uint32_t k = deep ? 257 : 1;
    // The weights add up to 32769, one more than 1 << 15, so equal samples bypass them: deep white
    // would give 65537. For pure red the level is (9798 * 255 + 16384) >> 15 = 76, or 19596 on the
    // deep scale. The sum can pass the signed 32-bit range, so it has to be unsigned.
    const uint32_t level = r == g && g == b ? r * k : (9798 * r * k + 19235 * g * k + 3736 * b * k + 16384) >> 15;
    // A deep level needs all 16 bits and is marked with KRN_COLOR_GRAY16; other levels are
    // repeated in the three colour bytes.
    return deep ? KRN_COLOR_GRAY16 | level : level * 0x010101u;
}

TEST_F(Drawing, BitBltConvertsBetweenFormatsInsideTheDestinationClip) {
    std::vector<COLORREF> palette256(256);
    for (int i = 0; i < 256; ++i) palette256[i] = i < 16 ? kColourPalette[i] : 0x010101u * i;
    std::mt19937 gen(3);
    for (const Format& sf : {kFormats[3], kFormats[7], kFormats[8]})
        for (Format df : kFormats) {
            if (df.bits == 8 && df.palette) df.palette = palette256.data();
            SCOPED_TRACE(testing::Message() << sf.name << " -> " << df.name);
            Bitmap src(9, 7, sf.bits, sf.order, 1, sf.bits == 8 ? palette256.data() : nullptr);
            src.randomize(gen());
            Bitmap dst(11, 8, df.bits, df.order, 1, df.palette);
            KrnFillBitmap(dst.get(), 0x00FFFFu);
            // What an untouched pixel looks like in the destination's format, as bytes; pixels
            // outside the clip or the block must still match it.
            const std::vector<uint8_t> background = filled(1, 1, df.bits, df.order, df.palette, 0x00FFFFu);
            {
                Dc s(src.get()), d(dst.get());
                Object clip(CreateEllipticRgn(0, 0, 11, 8));
                SelectClipRgn(d.hdc, clip.as<HRGN>());
                // A block of 6 x 5 from source (2, 1) to destination (-1, 4): partly off both.
                ASSERT_EQ(BitBlt(d.hdc, -1, 4, 6, 5, s.hdc, 2, 1, SRCCOPY), 1);
            }
            Object clip(CreateEllipticRgn(0, 0, 11, 8));
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 11; ++x) {
                    // Source and destination differ by (3, -3). On the destination, columns 0 to 4
                    // and rows 4 to 7 of the block remain, and they read source columns 3 to 7 and
                    // rows 1 to 4.
                    const int32_t sx = x + 3, sy = y - 3;
                    const bool copied = PtInRegion(clip.as<HRGN>(), x, y) && x < 5 && y >= 4 && sx < 9 && sy < 7;
                    // The expected bytes are those of a one-pixel fill in the destination's
                    // format, so the copy must round or pick a palette entry just as a fill does.
                    const std::vector<uint8_t> want =
                        copied ? filled(1, 1, df.bits, df.order, df.palette, copied_colour(src, sx, sy, df))
                               : background;
                    std::vector<uint8_t> got_row = dst.row(y);
                    // The pixel of dst at x, as its own 1 x 1 row.
                    const int32_t bits = df.bits == 12 ? 16 : df.bits;
                    // 12-bit samples take up 16 bits each, hence the adjusted width. Rounding up
                    // gives packed pixels one byte.
                    std::vector<uint8_t> got((bits + 7) / 8, 0);
                    if (bits >= 8) {
                        std::copy_n(got_row.begin() + x * (bits / 8), bits / 8, got.begin());
                    } else {
                        // The leftmost pixel is in the highest bits. With 4 bits, x = 3 is in byte
                        // 1 at shift 4 * (2 - 1 - 1) = 0; with 1 bit, x = 10 is in byte 1 at shift
                        // 5. The value is then moved to the top of its byte, where a 1 x 1 bitmap
                        // keeps its only pixel.
                        const int per = 8 / bits;
                        const int v = (got_row[x / per] >> (bits * (per - 1 - x % per))) & ((1 << bits) - 1);
                        got[0] = static_cast<uint8_t>(v << (8 - bits));
                    }
                    if (df.bits == 64) {  // the fourth word is not a colour
                        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 6, want.begin())) << x << ", " << y;
                    } else if (df.bits == 32) {
                        // Compares the three colour bytes and leaves the fourth out.
                        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3, want.begin())) << x << ", " << y;
                    } else {
                        EXPECT_EQ(got, want) << x << ", " << y << (copied ? " copied" : " kept");
                    }
                    if (HasFailure()) return;
                }
        }
}

TEST_F(Drawing, BitBltWithinOneSurfaceMovesOverlappingBlocks) {
    Bitmap b(6, 6, 8, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 6; ++y) {
        std::vector<uint8_t> r = b.row(y);
        // 10 * y + x is different for each pixel of the 6 x 6 surface, so a wrong value tells
        // which pixel it was taken from.
        for (int32_t x = 0; x < 6; ++x) r[x] = static_cast<uint8_t>(10 * y + x);
        b.set_row(y, r);
    }
    const std::vector<uint8_t> before = b.pixels();
    {
        Dc dc(b.get());
        // Source and destination overlap. Copying rows from the top down would overwrite row 2
        // with row 0 before row 2 is read for row 4, so the result must come from the pixels as
        // they were before the call.
        ASSERT_EQ(BitBlt(dc.hdc, 1, 2, 5, 4, dc.hdc, 0, 0, SRCCOPY), 1);  // down and right
    }
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool moved = x >= 1 && y >= 2;
            EXPECT_EQ(b.row(y)[x], moved ? before[(y - 2) * 6 + (x - 1)] : before[y * 6 + x]) << x << ", " << y;
        }
    // The second move works on a copy of the first one's result and in the opposite direction,
    // where going from the bottom up would spoil the source instead.
    Bitmap other = b.clone();
    const std::vector<uint8_t> mid = other.pixels();
    {
        Dc dc(other.get());
        ASSERT_EQ(BitBlt(dc.hdc, 0, 0, 5, 4, dc.hdc, 1, 2, SRCCOPY), 1);  // up and left
    }
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(other.row(y)[x], mid[(y + 2) * 6 + x + 1]) << x << ", " << y;
    Dc a(b.get());
    EXPECT_EQ(BitBlt(a.hdc, 0, 0, 2, 2, a.hdc, 0, 0, 0x00EE0086u), 0) << "only copies";
    EXPECT_EQ(BitBlt(a.hdc, 0, 0, -2, 2, a.hdc, 0, 0, SRCCOPY), 0);
}

TEST_F(Drawing, MemoryDCsCopyThroughACompatibleBitmap) {
    Bitmap screen(8, 6, 24);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // The factor 0 to 47 keeps each colour byte below 256, the largest being 3 * 47 = 141,
            // so no byte carries into the next and each pixel has its own colour.
            Dc dc(screen.get());
            SetPixelColor(dc.hdc, x, y, static_cast<COLORREF>(0x10203 * (x + 8 * y)));
        }
    Dc dc(screen.get());
    Object memory(KrnCreateCompatibleDC(dc.hdc, kLine, kFile));
    ASSERT_NE(memory.handle, nullptr);
    Object picture(KrnCreateCompatibleBitmap(dc.hdc, 4, 3, kLine, kFile));
    ASSERT_NE(picture.handle, nullptr);
    const HDC m = memory.as<HDC>();
    EXPECT_EQ(BitBlt(m, 0, 0, 4, 3, dc.hdc, 0, 0, SRCCOPY), 0) << "no bitmap selected yet";
    // Returns a handle even though no bitmap was selected by the test; it is kept so that it can
    // be put back at the end.
    HGDIOBJ previous = SelectObject(m, picture.as<HGDIOBJ>());
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(BitBlt(m, 0, 0, 4, 3, dc.hdc, 3, 2, SRCCOPY), 1);
    ASSERT_EQ(BitBlt(dc.hdc, 0, 0, 4, 3, m, 0, 0, SRCCOPY), 1);
    // The block from (3, 2) is now at (0, 0): that pixel holds 0x10203 * 19 = 0x132639. The
    // colours are computed again from the formula, because the copy has overwritten part of the
    // screen.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(KrnGetPixelColor(screen.get(), y, x), static_cast<COLORREF>(0x10203 * (x + 3 + 8 * (y + 2))));
    // The picture is declared after the memory DC and so is deleted first; it has to be out of the
    // DC by then.
    SelectObject(m, previous);
}

TEST_F(Drawing, StockObjectsAreNeverOutstandingAndCreatedOnesAreReleased) {
    const KrnOutstanding start = qx::test::outstanding();
    for (int32_t which : {WHITE_BRUSH, BLACK_BRUSH, 5, 6, BLACK_PEN, 8}) {
        HGDIOBJ stock = GetStockObject(which);
        ASSERT_NE(stock, nullptr) << which;
        EXPECT_EQ(GetStockObject(which), stock) << "one object per kind";
        // Reports success although the object remains, so code that deletes whatever it selected
        // needs no special case for stock objects.
        EXPECT_EQ(KrnDeleteObject(stock, kLine, kFile), 1);
        EXPECT_EQ(GetStockObject(which), stock) << "deleting a stock object keeps it";
    }
    EXPECT_EQ(GetStockObject(1), nullptr);
    EXPECT_EQ(GetStockObject(-1), nullptr);
    EXPECT_EQ(qx::test::outstanding(), start);

    Bitmap b(4, 4, 24);
    // A second baseline, which includes the bitmap; the handles created below are counted against
    // it.
    const KrnOutstanding withBitmap = qx::test::outstanding();
    HDC dc = KrnCreateDC(b.get());
    HPEN pen = KrnCreatePen(PS_SOLID, 1, 0, kLine, kFile);
    HBRUSH br = brush(0);
    HDC memory = KrnCreateCompatibleDC(dc, kLine, kFile);
    HBITMAP picture = KrnCreateCompatibleBitmap(dc, 3, 3, kLine, kFile);
    HPALETTE palette = DisCreatePalette(dc, b.get());
    for (void* h : {static_cast<void*>(dc), static_cast<void*>(pen), static_cast<void*>(br),
                    static_cast<void*>(memory), static_cast<void*>(picture), static_cast<void*>(palette)})
        ASSERT_NE(h, nullptr);
    EXPECT_EQ(qx::test::outstanding().Handles, withBitmap.Handles + 6);
    EXPECT_EQ(KrnDeleteObject(dc, kLine, kFile), 0) << "a bitmap's DC goes with KrnDeleteDC";
    // The bitmap's DC is missing from this list because KrnDeleteObject has just refused it. Its
    // handle stays valid and is released by KrnDeleteDC afterwards.
    for (void* h : {static_cast<void*>(pen), static_cast<void*>(br), static_cast<void*>(memory),
                    static_cast<void*>(picture), static_cast<void*>(palette)}) {
        EXPECT_EQ(KrnDeleteObject(h, kLine, kFile), 1);
        EXPECT_EQ(KrnDeleteObject(h, kLine, kFile), 0) << "already gone";
    }
    KrnDeleteDC(dc);
    EXPECT_EQ(qx::test::outstanding(), withBitmap);

    // Without a bitmap there is no DC to be compatible with; the final comparison with the
    // baseline also shows that neither call left a handle.
    HDC m2 = KrnCreateCompatibleDC(KrnCreateDC(nullptr), kLine, kFile);
    EXPECT_EQ(m2, nullptr);
    HDC dc2 = KrnCreateDC(b.get());
    HDC m3 = KrnCreateCompatibleDC(dc2, kLine, kFile);
    KrnDeleteDC(m3);  // a memory DC may go either way
    KrnDeleteDC(dc2);
    EXPECT_EQ(qx::test::outstanding(), withBitmap);
}

TEST_F(Drawing, FailedCreationsLeaveNothingBehind) {
    Bitmap b(4, 4, 24);
    // Set again before each creation, so that each one meets the failure at its first allocation.
    KrnFailAllocation(1);
    EXPECT_EQ(KrnCreateDC(b.get()), nullptr);
    KrnFailAllocation(1);
    EXPECT_EQ(KrnCreatePen(PS_SOLID, 1, 0, kLine, kFile), nullptr);
    KrnFailAllocation(1);
    EXPECT_EQ(brush(0), nullptr);
    // Switched off here because the Dc below is needed for the rest of the test and must be
    // created.
    KrnFailAllocation(0);
    Dc dc(b.get());
    KrnFailAllocation(1);
    EXPECT_EQ(KrnCreateCompatibleDC(dc.hdc, kLine, kFile), nullptr);
    KrnFailAllocation(1);
    EXPECT_EQ(KrnCreateCompatibleBitmap(dc.hdc, 3, 3, kLine, kFile), nullptr);
    KrnFailAllocation(1);
    EXPECT_EQ(DisCreatePalette(dc.hdc, b.get()), nullptr);
    KrnFailAllocation(1);
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr) << "stock objects need no allocation";
    // The stock object didn't use up the failure set before it, so it is cancelled here. The null
    // from the next call is then due to the zero width and not to a lack of memory.
    KrnFailAllocation(0);
    EXPECT_EQ(KrnCreateCompatibleBitmap(dc.hdc, 0, 3, kLine, kFile), nullptr);
}

}  // namespace
