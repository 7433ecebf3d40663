// Region resize, contour, perimeter and Feret's diameter, checked against
// per-pixel masks: a shrink step removes the pixels with a 4-neighbour
// outside the region (pixels beyond the bitmap count as outside), a grow
// step adds the outside pixels with a 4-neighbour inside, so k steps erode
// or grow by the diamond |dx| + |dy| <= k; the boundary is the region minus
// one erosion step, or all of it when that step leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::ProgressRecorder;

// Checks region resize, contour, perimeter and Feret's diameter against slow but simple
// calculations. A region test draws its shape as a Mask or a RECT, gives it to the bitmap, calls
// the export and reads the region back with region_of, so results are compared pixel by pixel. The
// expected masks come from erode, grow, minus and boundary, and canvas_resize works out the resize
// a second way with GDI drawing. Points owns the returned contour array. The Feret tests need no
// bitmap and search all pairs of points.
constexpr const char* kFile = "tests/region_geometry";

// One char per pixel, row by row. The values must be exactly 0 or 1, because count looks for 1 and
// equality compares the bytes.
struct Mask {
    int32_t w = 0, h = 0;
    std::vector<char> bits;
    Mask(int32_t width, int32_t height) : w(width), h(height), bits(static_cast<size_t>(width) * height, 0) {}
    // Outside the mask the answer is 0, which is what makes erode peel pixels at the bitmap's
    // edge.
    char get(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < w && y < h ? bits[static_cast<size_t>(y) * w + x] : 0;
    }
    // Writes outside are dropped, so shapes may overhang the mask and are clipped.
    void set(int32_t x, int32_t y, char v = 1) {
        if (x >= 0 && y >= 0 && x < w && y < h) bits[static_cast<size_t>(y) * w + x] = v;
    }
    // Right and bottom are excluded, as in a RECT; passing v = 0 cuts a hole.
    void rect(int32_t l, int32_t t, int32_t r, int32_t b, char v = 1) {
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) set(x, y, v);
    }
    int64_t count() const { return std::count(bits.begin(), bits.end(), 1); }
    bool operator==(const Mask& o) const { return w == o.w && h == o.h && bits == o.bits; }
};

// Draws the mask as text for failure messages; the leading newline puts the first row on a line of
// its own.
std::ostream& operator<<(std::ostream& os, const Mask& m) {
    os << "\n";
    for (int32_t y = 0; y < m.h; ++y) {
        for (int32_t x = 0; x < m.w; ++x) os << (m.get(x, y) ? '#' : '.');
        os << "\n";
    }
    return os;
}

Mask region_of(const BitmapDescriptor* b) {
    Mask m(b->Width, b->Height);
    // A bitmap without a region reads as an empty mask, so the two cases look the same to callers.
    if (!DisHasRegion(b)) return m;
    int32_t most = 0;
    EXPECT_EQ(DisMaxRowSegments(b, &most), 1);
    // At least two entries keep the buffer non-empty even when the reported maximum is 0.
    std::vector<int32_t> seg(static_cast<size_t>(std::max(most, 2)));
    for (int32_t y = 0; y < b->Height; ++y) {
        int32_t n = 0;
        EXPECT_EQ(DisGetRowSegments(b, y, seg.data(), &n), 1);
        // The numbers come in pairs of start and end, with the end excluded: pixels 3 to 6 of a
        // row arrive as 3, 7.
        for (int32_t i = 0; i + 1 < n; i += 2) m.rect(seg[i], y, seg[i + 1], y + 1);
    }
    return m;
}

// Gives the bitmap the mask as its region (no region for an empty mask).
void set_region(BitmapDescriptor* b, const Mask& m) {
    // The runs below are added with OR, so an old region would otherwise remain part of the
    // result.
    DisFreeRegion(b);
    for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w;) {
            // The loop header does not advance x; this branch moves one pixel and the run search
            // below moves past a whole run.
            if (!m.get(x, y)) {
                ++x;
                continue;
            }
            const int32_t s = x;
            while (x < m.w && m.get(x, y)) ++x;
            // x now stands one past the run, which suits the excluded right side: pixels 3 to 6
            // give left 3 and right 7.
            const RECT r{s, y, x, y + 1};
            ASSERT_EQ(DisSetRegionRect(b, nullptr, &r, DIS_REGION_OR), 1);
        }
}

Mask erode(const Mask& m, int32_t steps) {
    Mask out = m;
    for (int32_t s = 0; s < steps; ++s) {
        // Each step writes to a new mask and reads the previous one. Clearing pixels in place
        // would let one step eat through the whole shape.
        Mask next(m.w, m.h);
        for (int32_t y = 0; y < m.h; ++y)
            for (int32_t x = 0; x < m.w; ++x)
                next.set(x, y, out.get(x, y) && out.get(x - 1, y) && out.get(x + 1, y) && out.get(x, y - 1) &&
                                       out.get(x, y + 1));
        out = next;
    }
    return out;
}

// Pixels of the bitmap within L1 distance `steps` of the mask.
Mask grow(const Mask& m, int32_t steps) {
    // Tests the distance directly instead of stepping. Both ways agree because the bitmap is a
    // rectangle: a shortest path between two of its pixels can stay inside it. For steps = 1 the
    // search visits the pixel and its four direct neighbours.
    Mask out(m.w, m.h);
    for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x)
            for (int32_t dy = -steps; dy <= steps && !out.get(x, y); ++dy)
                for (int32_t dx = -(steps - std::abs(dy)); dx <= steps - std::abs(dy); ++dx)
                    if (m.get(x + dx, y + dy)) {
                        out.set(x, y);
                        // Leaves the dx loop only; the dy loop then ends through its own test of
                        // out.
                        break;
                    }
    return out;
}

// Both masks must have the same size, since b is indexed by the positions of a.
Mask minus(const Mask& a, const Mask& b) {
    Mask out = a;
    for (size_t i = 0; i < out.bits.size(); ++i) out.bits[i] = a.bits[i] && !b.bits[i];
    return out;
}

Mask boundary(const Mask& m) {
    const Mask e = erode(m, 1);
    // Thin shapes lose everything in one step, and then the whole shape counts as its boundary.
    return e.count() == 0 ? m : minus(m, e);
}

// A blob of random rectangles and ellipses, some taken away.
Mask random_blob(std::mt19937& gen, int32_t w, int32_t h) {
    Mask m(w, h);
    const int n = 1 + static_cast<int>(gen() % 5);
    for (int i = 0; i < n; ++i) {
        const int32_t x0 = static_cast<int32_t>(gen() % w), y0 = static_cast<int32_t>(gen() % h);
        const int32_t rw = 1 + static_cast<int32_t>(gen() % w), rh = 1 + static_cast<int32_t>(gen() % h);
        // The first shape is always added; later ones are cut out about one time in four.
        const char v = i == 0 || gen() % 4 != 0 ? 1 : 0;
        if (gen() % 2) {
            m.rect(x0, y0, x0 + rw, y0 + rh, v);
        } else {
            const double cx = x0 + rw / 2.0, cy = y0 + rh / 2.0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Measures from the pixel's centre in units of the half axes, so 1 is the rim.
                    // A width of 1 still covers its column, because the centre then lies at
                    // distance 0.
                    const double u = (x + 0.5 - cx) / (rw / 2.0), t = (y + 0.5 - cy) / (rh / 2.0);
                    if (u * u + t * t <= 1.0) m.set(x, y, v);
                }
        }
    }
    // Cut-outs can remove everything; one pixel is put back so that the bitmap always gets a
    // region.
    if (m.count() == 0) m.set(w / 2, h / 2);
    return m;
}

class RegionGeometry : public LeakCheckedTest {};

// ---- resize -------------------------------------------------------------------

TEST_F(RegionGeometry, TenByTenRectangleShrinksToTheCentredSixBySixAndGrowsByADiamond) {
    Bitmap b(30, 30, 24);
    const RECT r{5, 5, 15, 15};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), 2, 0, 0), 1);
    Mask want(30, 30);
    // Two steps take two pixels off each side: 5 to 15 becomes 7 to 13.
    want.rect(7, 7, 13, 13);
    EXPECT_EQ(region_of(b.get()), want);

    // The previous call changed the region, so each case starts by setting the rectangle again.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), 2, 1, 0), 1);
    RECT box{};
    DisGetRegionBounds(b.get(), nullptr, &box);
    EXPECT_EQ(box.left, 3);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 17);
    EXPECT_EQ(box.bottom, 17);
    int64_t n = 0;
    DisCountRegionPixels(b.get(), &n);
    // 196 - 12 = 184. In each 2 x 2 corner block only the pixel one step out both ways is within
    // distance 2.
    EXPECT_EQ(n, 14 * 14 - 4 * 3) << "each corner loses the three pixels beyond the diamond";

    // With combine: the rings.
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), 2, 0, 1), 1);
    Mask ring(30, 30);
    ring.rect(5, 5, 15, 15);
    ring.rect(7, 7, 13, 13, 0);
    EXPECT_EQ(region_of(b.get()), ring);
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), 1, 1, 1), 1);
    Mask outer(30, 30);
    // One step adds a strip on each side but not the corners: (4, 4) is two steps away from (5,
    // 5).
    outer.rect(4, 5, 16, 15);
    outer.rect(5, 4, 15, 16);
    outer.rect(5, 5, 15, 15, 0);
    EXPECT_EQ(region_of(b.get()), outer);
}

TEST_F(RegionGeometry, ResizeOfRandomBlobsMatchesTheDiamondOracle) {
    std::mt19937 gen(21);
    // The masks use the same coordinates for each orientation, so a resize that mixed up stored
    // and viewed rows would fail here.
    const int32_t orientations[] = {1, 4, 6};
    for (int round = 0; round < 60; ++round) {
        const int32_t w = 2 + static_cast<int32_t>(gen() % 24), h = 2 + static_cast<int32_t>(gen() % 24);
        Bitmap b(w, h, 8, COLOR_ORDER_GRAY, orientations[round % 3]);
        const Mask blob = random_blob(gen, w, h);
        const int32_t steps = 1 + static_cast<int32_t>(gen() % 4);
        const bool growing = gen() % 2;
        const bool combine = gen() % 3 == 0;
        set_region(b.get(), blob);
        const std::vector<uint8_t> pixels = b.pixels();
        ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), steps, growing ? 1u : 0u, combine), 1);
        Mask want = growing ? grow(blob, steps) : erode(blob, steps);
        // Takes priority over combine: when erosion leaves nothing, the blob itself is expected
        // and not a difference.
        if (want.count() == 0) want = blob;  // vanished: the initial region stays
        else if (combine) want = growing ? minus(want, blob) : minus(blob, want);
        EXPECT_EQ(region_of(b.get()), want) << "blob " << blob << (growing ? "grown" : "shrunk") << " by " << steps
                                            << (combine ? ", combined" : "");
        EXPECT_EQ(b.pixels(), pixels) << "the pixels are never touched";
        if (HasFailure()) return;
    }
}

// The resize in its first form: the shape painted on a 24-bit canvas of the
// working rectangle, a one-pixel FrameRgn per step and the pixels still of
// the peeling colour turned back into the region.
Mask canvas_resize(BitmapDescriptor* b, int32_t amount, bool growing, bool combine) {
    const Mask initial = region_of(b);
    // The amount is capped as the export is expected to cap it, at the larger dimension minus one.
    amount = std::min(amount, std::max(b->Width - 1, b->Height - 1));
    RECT box{};
    EXPECT_EQ(DisGetRegionBounds(b, nullptr, &box), 1);
    // Reading through these offsets places the corner of the bounding box at (0, 0), where the
    // canvas begins; the last loop adds the position back.
    const DisRegionTransform toOrigin{1, 1, 1, 1, 1, box.left, box.top};
    HRGN shape = nullptr;
    EXPECT_EQ(DisGetRegionHandle(b, &toOrigin, &shape), 1);
    RECT work = box;
    // Leaves room for every step plus one pixel. With amount 2, a box 10 wide gives a canvas 16
    // wide; the shape lies at 3 to 13 and grows to 1 to 15.
    if (growing) InflateRect(&work, amount + 1, amount + 1);
    const int32_t w = work.right - work.left, h = work.bottom - work.top;
    Bitmap canvas(w, h, 24);
    const COLORREF outside = 0xFF0000, peeling = 0x0000FF;
    // Must come before a region is set on the canvas, so that the whole surface gets this colour.
    EXPECT_EQ(KrnFillBitmap(canvas.get(), outside), 1);
    HDC dc = KrnCreateDC(canvas.get());
    EXPECT_EQ(DisSetRegionHandle(canvas.get(), nullptr, shape, DIS_REGION_SET), 1);
    if (growing) {
        // Growing is done as shrinking the background: the shape is moved into the margin and the
        // region is then inverted.
        EXPECT_EQ(DisOffsetRegion(canvas.get(), amount + 1, amount + 1), 1);
        HRGN placed = nullptr;
        EXPECT_EQ(DisGetRegionHandle(canvas.get(), nullptr, &placed), 1);
        EXPECT_EQ(DisSetRegionHandle(canvas.get(), nullptr, placed, DIS_REGION_SET_NOT), 1);
        // Both old handles are released before shape is read again, now describing the inverted
        // region.
        KrnDeleteObject(placed, __LINE__, kFile);
        KrnDeleteObject(shape, __LINE__, kFile);
        EXPECT_EQ(DisGetRegionHandle(canvas.get(), nullptr, &shape), 1);
    }
    HBRUSH frame = KrnCreateSolidBrush(outside, __LINE__, kFile), edge = KrnCreateSolidBrush(peeling, __LINE__, kFile);
    // Relies on the fill being confined to the canvas region, so the rest keeps the outside
    // colour.
    EXPECT_EQ(KrnFillBitmap(canvas.get(), peeling), 1);
    const RECT border{0, 0, w, h};
    for (int32_t s = 0; s < amount && DisHasRegion(canvas.get()); ++s) {
        // Paints the outermost pixels of the current shape in the outside colour, which takes them
        // away from the peeling area.
        EXPECT_NE(FrameRgn(dc, shape, frame, 1, 1), 0);
        if (growing) {
            // When growing, the background also ends at the canvas border, and framing it paints
            // that border too. Restoring the border's colour keeps the shape from growing inwards
            // from there.
            EXPECT_NE(FrameRect(dc, &border, edge), 0);
        }
        // The pixels still in the peeling colour become the region, from which the next step's
        // shape is read.
        EXPECT_EQ(DisSetRegionColor(canvas.get(), peeling, DIS_REGION_SET), 1);
        KrnDeleteObject(shape, __LINE__, kFile);
        shape = nullptr;
        EXPECT_EQ(DisGetRegionHandle(canvas.get(), nullptr, &shape), 1);
    }
    KrnDeleteObject(shape, __LINE__, kFile);
    KrnDeleteObject(frame, __LINE__, kFile);
    KrnDeleteObject(edge, __LINE__, kFile);
    KrnDeleteDC(dc);
    // After growing, the outside colour marks the original shape plus the layers peeled off the
    // background; after shrinking, the peeling colour marks what survived.
    EXPECT_EQ(DisSetRegionColor(canvas.get(), growing ? outside : peeling, DIS_REGION_SET), 1);
    // Nothing survived, so the initial shape is returned before combine can apply.
    if (!DisHasRegion(canvas.get())) return initial;
    Mask out(b->Width, b->Height);
    const Mask c = region_of(canvas.get());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (c.get(x, y)) out.set(x + work.left, y + work.top);
    if (combine) out = growing ? minus(out, initial) : minus(initial, out);
    return out;
}

TEST_F(RegionGeometry, ResizeEqualsTheCanvasForm) {
    std::mt19937 gen(77);
    const int32_t orientations[] = {1, 3, 6, 8};
    for (int round = 0; round < 80; ++round) {
        const int32_t w = 2 + static_cast<int32_t>(gen() % 50), h = 2 + static_cast<int32_t>(gen() % 40);
        Bitmap b(w, h, 24, COLOR_ORDER_BGR, orientations[round % 4]);
        const Mask blob = random_blob(gen, w, h);
        // Odd rounds go up to 30 steps, enough to make many shapes vanish or to exceed the cap on
        // small bitmaps.
        const int32_t steps = 1 + static_cast<int32_t>(gen() % (round % 2 ? 30 : 5));
        const bool growing = gen() % 2;
        const bool combine = gen() % 3 == 0;
        set_region(b.get(), blob);
        const Mask want = canvas_resize(b.get(), steps, growing, combine);
        // Both methods start from the same blob.
        set_region(b.get(), blob);
        ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), steps, growing ? 1u : 0u, combine), 1);
        EXPECT_EQ(region_of(b.get()), want) << "blob " << blob << (growing ? "grown" : "shrunk") << " by " << steps
                                            << (combine ? ", combined" : "");
        if (HasFailure()) return;
    }
}

TEST_F(RegionGeometry, ResizeChecksAndLimits) {
    Bitmap b(12, 8, 24);
    // The amount is checked before the bitmap, so null with a bad amount reports the amount.
    for (int32_t amount : {0, -1, INT32_MIN}) EXPECT_EQ(Qx_ResizeBitmapRgn(nullptr, amount, 0, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_ResizeBitmapRgn(nullptr, 1, 0, 0), FX_ERR_NO_BITMAP);
    // The size is right but no pixels were ever allocated, which counts as having no bitmap.
    BitmapDescriptor empty{};
    empty.StructSize = 168;
    EXPECT_EQ(Qx_ResizeBitmapRgn(&empty, 1, 0, 0), FX_ERR_NO_BITMAP);
    b->StructSize = 167;
    EXPECT_EQ(Qx_ResizeBitmapRgn(b.get(), 1, 0, 0), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    EXPECT_EQ(Qx_ResizeBitmapRgn(b.get(), 1, 0, 0), 0) << "no region";
    EXPECT_EQ(DisHasRegion(b.get()), 0);

    // Shrinking by more than half the thickness keeps the initial region.
    const RECT r{2, 2, 7, 5};
    DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    const Mask initial = region_of(b.get());
    EXPECT_EQ(Qx_ResizeBitmapRgn(b.get(), 2, 0, 0), 1);
    EXPECT_EQ(region_of(b.get()), initial);

    // Amounts beyond max(Width - 1, Height - 1) = 11 act as 11.
    const RECT dot{5, 4, 6, 5};
    DisSetRegionRect(b.get(), nullptr, &dot, DIS_REGION_SET);
    EXPECT_EQ(Qx_ResizeBitmapRgn(b.get(), 11, 1, 0), 1);
    const Mask at11 = region_of(b.get());
    DisSetRegionRect(b.get(), nullptr, &dot, DIS_REGION_SET);
    EXPECT_EQ(Qx_ResizeBitmapRgn(b.get(), INT32_MAX, 3, 0), 1) << "flag bits above bit 0 are ignored";
    EXPECT_EQ(region_of(b.get()), at11);
    Mask all(12, 8);
    all.rect(0, 0, 12, 8);
    // The farthest pixel is (11, 0), at 6 + 4 = 10 steps.
    EXPECT_EQ(at11, all) << "every pixel lies within 11 steps of (5, 4)";

    // A 1 x 1 bitmap: nothing can be peeled.
    Bitmap one(1, 1, 24);
    // Here max(Width - 1, Height - 1) is 0, so an amount of 5 is cut to no steps at all.
    const RECT px{0, 0, 1, 1};
    DisSetRegionRect(one.get(), nullptr, &px, DIS_REGION_SET);
    EXPECT_EQ(Qx_ResizeBitmapRgn(one.get(), 5, 0, 0), 1);
    EXPECT_EQ(DisHasRegion(one.get()), 1);
}

TEST_F(RegionGeometry, ResizeReportsProgressAndStopsWithTheRegionUnchanged) {
    Bitmap b(20, 20, 24);
    const RECT r{2, 3, 17, 18};
    DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    const Mask initial = region_of(b.get());
    std::vector<int32_t> reports;
    {
        ProgressRecorder all;
        all.install();
        ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), 3, 0, 0), 1);
        ProgressRecorder::remove();
        // 1, 3, 7, then 7 + MulDiv(91, s, 3) per step (the tracker reports
        // the repeated 7 once), 98, 100.
        EXPECT_EQ(all.percents, (std::vector<int32_t>{1, 3, 7, 37, 68, 98, 100}));
        reports = all.percents;
    }
    const int32_t last = static_cast<int32_t>(reports.size());
    for (int32_t stop = 1; stop <= last; ++stop) {
        // The stop at the last report leaves a changed region, so the start is set up again in
        // each round.
        set_region(b.get(), initial);
        ProgressRecorder p;
        p.stop_at = stop;
        // A different value per round shows that the result comes from this very stop.
        p.stop_value = -7000 - stop;
        p.install();
        EXPECT_EQ(Qx_ResizeBitmapRgn(b.get(), 3, 0, stop % 3 == 0), -7000 - stop);
        ProgressRecorder::remove();
        // By the time 100 is reported the new region is already in place, so a stop there changes
        // only the return value.
        if (stop < last) EXPECT_EQ(region_of(b.get()), initial) << "stopped at report " << stop;
        else EXPECT_FALSE(region_of(b.get()) == initial) << "a stop at 100 keeps the resized region";
    }
}

TEST_F(RegionGeometry, ResizeAllocationFailuresLeaveTheRegionAndNothingBehind) {
    Bitmap b(16, 12, 24);
    std::mt19937 gen(4);
    const Mask blob = random_blob(gen, 16, 12);
    for (uint32_t flags : {0u, 1u}) {
        qx::test::sweep_allocation_failures(
            [&] {
                const int32_t r = Qx_ResizeBitmapRgn(b.get(), 2, flags, 1);
                if (r != 1) {
                    EXPECT_EQ(region_of(b.get()), blob) << "a failure leaves the region as it was";
                }
                return r;
            },
            FX_ERR_NO_MEMORY, [&] { set_region(b.get(), blob); });
    }
}

// ---- contour ------------------------------------------------------------------

struct Points {
    // The array is released with KrnGlobalFree when the object ends, so helpers take it by
    // reference instead of copying it.
    POINT* p = nullptr;
    int32_t n = 0;
    ~Points() { reset(); }
    void reset() {
        if (p) KrnGlobalFree(p, __LINE__, kFile);
        // Clearing the pointer lets reset run again, from the destructor or before another call,
        // without a second free.
        p = nullptr;
        n = 0;
    }
    std::vector<std::pair<int32_t, int32_t>> list() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < n; ++i) out.emplace_back(p[i].x, p[i].y);
        return out;
    }
};

int32_t contour(BitmapDescriptor* b, uint32_t mode, Points& out, const DisRegionTransform* t = nullptr) {
    // The export overwrites the pointer, so an array from an earlier call has to be freed first.
    out.reset();
    return Qx_GetRgnContourPoints(b, t, &out.p, &out.n, mode);
}

TEST_F(RegionGeometry, FourByFourSquareHasTwelveBoundaryPointsInBothOrders) {
    Bitmap b(10, 10, 24);
    const RECT r{3, 2, 7, 6};
    DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    const Mask before = region_of(b.get());
    using L = std::vector<std::pair<int32_t, int32_t>>;
    Points pts;
    ASSERT_EQ(contour(b.get(), 0, pts), 1);
    // Mode 0 lists the points row by row from left to right: 16 pixels less the 4 inside.
    EXPECT_EQ(pts.list(), (L{{3, 2}, {4, 2}, {5, 2}, {6, 2}, {3, 3}, {6, 3}, {3, 4}, {6, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}));
    ASSERT_EQ(contour(b.get(), 1, pts), 1);
    // Depth first from the top-left: the last-pushed neighbour (down, then
    // down-left ...) first, so the walk runs down the left side and round.
    EXPECT_EQ(pts.list(), (L{{3, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {6, 4}, {6, 3}, {6, 2}, {5, 2}, {4, 2}}));
    EXPECT_EQ(region_of(b.get()), before);
    int32_t length = 0;
    EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, &length), 1);
    // The length is the number of boundary pixels, not the outline's 16 unit edges.
    EXPECT_EQ(length, 12);
    EXPECT_EQ(region_of(b.get()), before);
}

TEST_F(RegionGeometry, ThinShapesAreAllBoundary) {
    struct Case {
        int32_t w, h;
        RECT r;
        const char* what;
    };
    for (const Case& c : {Case{12, 9, {1, 4, 11, 5}, "a line"}, Case{12, 9, {2, 1, 3, 8}, "a column"},
                          Case{12, 9, {1, 3, 10, 5}, "a 2-pixel bar"}, Case{1, 1, {0, 0, 1, 1}, "a 1 x 1 bitmap"},
                          Case{3, 2, {0, 0, 3, 2}, "a whole 3 x 2 bitmap"}}) {
        SCOPED_TRACE(c.what);
        Bitmap b(c.w, c.h, 24);
        DisSetRegionRect(b.get(), nullptr, &c.r, DIS_REGION_SET);
        const Mask shape = region_of(b.get());
        Points pts;
        for (uint32_t mode : {0u, 1u}) {
            ASSERT_EQ(contour(b.get(), mode, pts), 1);
            Mask got(c.w, c.h);
            for (auto [x, y] : pts.list()) got.set(x, y);
            // The count and the mask together rule out duplicates: a repeated point would raise n
            // without changing the mask.
            EXPECT_EQ(pts.n, shape.count());
            EXPECT_EQ(got, shape);
        }
        int32_t length = -1;
        EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, &length), 1);
        EXPECT_EQ(length, shape.count());
        EXPECT_EQ(region_of(b.get()), shape);
    }
}

TEST_F(RegionGeometry, DisconnectedBoundariesGiveNoTracedPoints) {
    Bitmap b(20, 12, 24);
    Mask two(20, 12);
    two.rect(1, 1, 5, 5);
    two.rect(10, 4, 15, 9);
    set_region(b.get(), two);
    Points pts;
    // The call still succeeds; an empty result with a null pointer is how it says that the
    // boundary is in several pieces.
    ASSERT_EQ(contour(b.get(), 1, pts), 1);
    EXPECT_EQ(pts.n, 0);
    EXPECT_EQ(pts.p, nullptr);
    ASSERT_EQ(contour(b.get(), 0, pts), 1);
    // Mode 0 does not need connected pieces: 12 points from the 4 x 4 square and 16 from the 5 x 5
    // one.
    EXPECT_EQ(pts.n, boundary(two).count());
    // A ring: its inner and outer boundaries do not touch.
    Mask ring(20, 12);
    ring.rect(2, 2, 12, 11);
    // The band is three pixels wide, which leaves one interior pixel between the outer and the
    // inner boundary.
    ring.rect(5, 5, 9, 8, 0);
    set_region(b.get(), ring);
    ASSERT_EQ(contour(b.get(), 1, pts), 1);
    EXPECT_EQ(pts.n, 0);
    // Starting at column 0 of the top row.
    Mask corner(20, 12);
    // With the region at the bitmap's left edge, the trace must still find its start at column 0.
    corner.rect(0, 3, 6, 7);
    set_region(b.get(), corner);
    ASSERT_EQ(contour(b.get(), 1, pts), 1);
    ASSERT_GT(pts.n, 0);
    EXPECT_EQ(pts.p[0].x, 0);
    EXPECT_EQ(pts.p[0].y, 3);
}

// 8-connected?
bool connected(const Mask& m) {
    std::vector<char> seen(m.bits.size(), 0);
    std::vector<std::pair<int32_t, int32_t>> stack;
    // Starts from the first set pixel only; whatever the flood cannot reach makes the final counts
    // differ. An empty mask gives 0 == 0 and counts as connected.
    for (int32_t i = 0; i < m.w * m.h && stack.empty(); ++i)
        if (m.bits[i]) stack.emplace_back(i % m.w, i / m.w), seen[i] = 1;
    int64_t reached = 0;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        ++reached;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t nx = x + dx, ny = y + dy;
                // Pixels are marked when pushed, not when popped, so none is pushed or counted
                // twice.
                if (m.get(nx, ny) && !seen[ny * m.w + nx]) seen[ny * m.w + nx] = 1, stack.emplace_back(nx, ny);
            }
    }
    return reached == m.count();
}

TEST_F(RegionGeometry, ContourOfRandomBlobsIsTheMaskMinusItsErosion) {
    std::mt19937 gen(8);
    int traced = 0;
    for (int round = 0; round < 80; ++round) {
        const int32_t w = 1 + static_cast<int32_t>(gen() % 30), h = 1 + static_cast<int32_t>(gen() % 30);
        Bitmap b(w, h, 24, COLOR_ORDER_BGR, round % 2 ? 5 : 1);
        const Mask blob = random_blob(gen, w, h);
        set_region(b.get(), blob);
        const Mask edge = boundary(blob);
        Points pts;
        ASSERT_EQ(contour(b.get(), 0, pts), 1);
        std::vector<std::pair<int32_t, int32_t>> want;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (edge.get(x, y)) want.emplace_back(x, y);
        EXPECT_EQ(pts.list(), want) << "blob " << blob;

        ASSERT_EQ(contour(b.get(), 1, pts), 1);
        if (connected(edge)) {
            ++traced;
            ASSERT_EQ(pts.n, edge.count()) << "blob " << blob;
            EXPECT_EQ(pts.list().front(), want.front()) << "the walk starts at the top-left boundary pixel";
            auto sorted = pts.list();
            // Sorts by row and then by column, the order in which want was built, since the walk
            // visits the points in another order.
            std::sort(sorted.begin(), sorted.end(), [](auto a, auto z) { return std::tie(a.second, a.first) < std::tie(z.second, z.first); });
            EXPECT_EQ(sorted, want);
        } else {
            EXPECT_EQ(pts.n, 0);
            EXPECT_EQ(pts.p, nullptr);
        }
        int32_t length = -1;
        EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, &length), 1);
        EXPECT_EQ(length, edge.count());
        EXPECT_EQ(region_of(b.get()), blob) << "the region comes back";
        if (HasFailure()) return;
    }
    // Guards against random shapes that nearly all have split boundaries, which would leave the
    // traced mode almost untested.
    EXPECT_GT(traced, 20);
}

TEST_F(RegionGeometry, ContourChecksAndOutputs) {
    Bitmap b(10, 10, 24);
    POINT sentinel{};
    // Pointing at a local object makes it visible whether a failed check wrote to the output.
    POINT* p = &sentinel;
    int32_t n = 77;
    EXPECT_EQ(Qx_GetRgnContourPoints(nullptr, nullptr, &p, &n, 0), FX_ERR_NULL_ARGUMENT);
    // Together with the 167 case of the resize test this shows that the size must match exactly;
    // larger is refused too.
    b->StructSize = 169;
    EXPECT_EQ(Qx_GetRgnContourPoints(b.get(), nullptr, &p, &n, 0), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    BitmapDescriptor unallocated{};
    unallocated.StructSize = 168;
    EXPECT_EQ(Qx_GetRgnContourPoints(&unallocated, nullptr, &p, &n, 0), FX_ERR_NO_BITMAP);
    EXPECT_EQ(Qx_GetRgnContourPoints(b.get(), nullptr, nullptr, &n, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetRgnContourPoints(b.get(), nullptr, &p, nullptr, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetRgnContourPoints(b.get(), nullptr, &p, &n, 2), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p, &sentinel);
    EXPECT_EQ(n, 77) << "outputs untouched by the checks";
    // The missing region is noticed after the argument checks, and by then the outputs have been
    // cleared.
    EXPECT_EQ(Qx_GetRgnContourPoints(b.get(), nullptr, &p, &n, 0), FX_ERR_NO_REGION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0);

    // Through a transform: the boundary moved by (2, 1), clipped to the bitmap.
    const RECT r{5, 5, 9, 9};
    DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    const DisRegionTransform t{1, 1, 1, 1, 1, 2, 1};
    Points pts;
    ASSERT_EQ(contour(b.get(), 0, pts, &t), 1);
    Mask want(10, 10);
    // Column 10 lies off the bitmap, so set drops it and 8 points remain. Column 9 gains no points
    // in rows 7 and 8: the boundary is that of the unclipped square.
    want.rect(7, 6, 11, 10);
    want.rect(8, 7, 10, 9, 0);
    Mask got(10, 10);
    for (auto [x, y] : pts.list()) got.set(x, y);
    EXPECT_EQ(got, want);
    EXPECT_EQ(pts.n, want.count());
    int32_t length = 0;
    EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), &t, &length), 1);
    EXPECT_EQ(length, want.count());
}

TEST_F(RegionGeometry, ContourKeepsTheCallersCallbackAndHidesTheShrink) {
    Bitmap b(40, 40, 24);
    const RECT r{3, 2, 30, 37};
    DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
    ProgressRecorder p;
    p.install();
    Points pts;
    ASSERT_EQ(contour(b.get(), 0, pts), 1);
    void* data = nullptr;
    // The contour hides the shrink's reports from the caller, so the caller's callback and its
    // data must both be in place again afterwards.
    EXPECT_EQ(KrnGetProgressCallback(&data), &ProgressRecorder::callback);
    EXPECT_EQ(data, &p);
    ASSERT_GE(p.percents.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(p.percents.begin(), p.percents.begin() + 3), (std::vector<int32_t>{5, 15, 25}));
    EXPECT_EQ(p.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.percents.begin(), p.percents.end()));
    // 35 rows: 25 + 74 j / 35 whenever that changes, j >= 1.
    std::vector<int32_t> rows;
    int32_t last = 0;
    for (int32_t j = 1; j < 35; ++j)
        if (74 * j / 35 != last) rows.push_back(25 + 74 * j / 35), last = 74 * j / 35;
    EXPECT_EQ(std::vector<int32_t>(p.percents.begin() + 3, p.percents.end() - 1), rows);

    // The perimeter lets the shrink's reports through instead.
    p.percents.clear();
    int32_t length = 0;
    ASSERT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, &length), 1);
    // One shrink step reports 7 + 91 = 98, with no row reports in between.
    EXPECT_EQ(p.percents, (std::vector<int32_t>{1, 3, 7, 98, 100}));

    // A stop: its value, the region as it was, no points.
    const Mask before = region_of(b.get());
    for (int32_t stop : {1, 3, 4}) {
        for (uint32_t mode : {0u, 1u}) {
            ProgressRecorder s;
            s.stop_at = stop;
            // A stop value of 0 must come back as it is, and must not be taken for success.
            s.stop_value = 0;
            s.install();
            POINT* q = nullptr;
            // The starting value -1 shows that the call really sets the count to 0 when stopped.
            int32_t n = -1;
            EXPECT_EQ(Qx_GetRgnContourPoints(b.get(), nullptr, &q, &n, mode), 0) << "stop " << stop;
            EXPECT_EQ(q, nullptr);
            EXPECT_EQ(n, 0);
            EXPECT_EQ(region_of(b.get()), before);
        }
        ProgressRecorder s;
        s.stop_at = stop;
        s.stop_value = 0;
        s.install();
        EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, &length), 0) << "stop " << stop;
        EXPECT_EQ(region_of(b.get()), before);
    }
    ProgressRecorder::remove();
}

TEST_F(RegionGeometry, ContourAndPerimeterAllocationFailures) {
    Bitmap b(24, 18, 24);
    std::mt19937 gen(12);
    Mask blob = random_blob(gen, 24, 18);
    // A solid 9 x 7 block guarantees interior pixels, so the boundary and the region differ.
    blob.rect(3, 3, 12, 10);
    for (uint32_t mode : {0u, 1u}) {
        qx::test::sweep_allocation_failures(
            [&] {
                POINT* p = nullptr;
                int32_t n = -1;
                const int32_t r = Qx_GetRgnContourPoints(b.get(), nullptr, &p, &n, mode);
                if (r != 1) {
                    EXPECT_EQ(p, nullptr);
                    EXPECT_EQ(n, 0);
                }
                // Calls that succeed hand over an array, which would otherwise show up as a leak.
                if (p) KrnGlobalFree(p, __LINE__, kFile);
                EXPECT_EQ(region_of(b.get()), blob);
                return r;
            },
            FX_ERR_NO_MEMORY, [&] { set_region(b.get(), blob); });
    }
    qx::test::sweep_allocation_failures(
        [&] {
            int32_t length = 0;
            const int32_t r = Qx_GetRgnPerimeterLength(b.get(), nullptr, &length);
            EXPECT_EQ(region_of(b.get()), blob);
            return r;
        },
        FX_ERR_NO_MEMORY, [&] { set_region(b.get(), blob); });
}

TEST_F(RegionGeometry, LargeTracedBoundaryGrowsTheStack) {
    // A filled square of side 6000 would be big; a comb of long teeth makes
    // a boundary of some 70000 pixels in a small bitmap instead.
    Bitmap b(1200, 60, 8, COLOR_ORDER_GRAY);
    Mask comb(1200, 60);
    comb.rect(0, 0, 1200, 2);
    // 600 teeth, each one pixel wide and 58 high, so every tooth pixel has outside neighbours to
    // its left and right.
    for (int32_t x = 0; x < 1200; x += 2) comb.rect(x, 2, x + 1, 60);
    set_region(b.get(), comb);
    Points pts;
    ASSERT_EQ(contour(b.get(), 1, pts), 1);
    // All but the pixels of the bar's lower row above a tooth (and not at the
    // bitmap's left edge) are boundary.
    EXPECT_EQ(pts.n, comb.count() - 599);
    EXPECT_EQ(pts.n, boundary(comb).count());
}

TEST_F(RegionGeometry, PerimeterChecks) {
    Bitmap b(8, 8, 24);
    int32_t length = 5;
    EXPECT_EQ(Qx_GetRgnPerimeterLength(nullptr, nullptr, &length), FX_ERR_NO_BITMAP);
    BitmapDescriptor unallocated{};
    unallocated.StructSize = 168;
    EXPECT_EQ(Qx_GetRgnPerimeterLength(&unallocated, nullptr, &length), FX_ERR_NO_BITMAP);
    b->StructSize = 100;
    // The length pointer is null as well, but the structure size is reported first.
    EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, nullptr), FX_ERR_STRUCT_SIZE);
    b->StructSize = 168;
    EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, nullptr), FX_ERR_INVALID_PARAMETER) << "even without a region";
    EXPECT_EQ(Qx_GetRgnPerimeterLength(b.get(), nullptr, &length), FX_ERR_NO_REGION);
    // Unlike the contour outputs, the length is left alone when there is no region.
    EXPECT_EQ(length, 5);
}

// ---- Feret's diameter -------------------------------------------------------------

TEST_F(RegionGeometry, FeretsDiameterHandCases) {
    struct Case {
        std::vector<POINT> points;
        int32_t diameter;
        uint32_t first, second;  // 99: left as they were
    };
    // Distances are in thousandths and cut down: sqrt(2) gives 1414. Results too large for the
    // type stop at INT32_MAX, while 2147483 units still fit as 2147483000. Among equal distances
    // the earliest pair wins, and coinciding points leave the indices as they were.
    const Case cases[] = {
        {{{0, 0}, {3, 4}}, 5000, 0, 1},
        {{{0, 0}, {1, 1}, {0, 0}}, 1414, 0, 1},
        {{{7, -3}}, 0, 99, 99},
        {{{2, 2}, {2, 2}, {2, 2}}, 0, 99, 99},
        {{{1, 1}, {4, 5}, {-2, -3}, {0, 0}}, 10000, 1, 2},
        {{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}, INT32_MAX, 0, 1},
        {{{INT32_MIN, 0}, {INT32_MAX, 0}}, INT32_MAX, 0, 1},
        {{{0, 0}, {2147483, 0}}, 2147483000, 0, 1},
    };
    for (const Case& c : cases) {
        int32_t d = -5;
        uint32_t i = 99, j = 99;
        ASSERT_EQ(Qx_GetFeretsDiameter(c.points.data(), static_cast<uint32_t>(c.points.size()), &d, &i, &j), 1);
        EXPECT_EQ(d, c.diameter);
        EXPECT_EQ(i, c.first);
        EXPECT_EQ(j, c.second);
    }
    const POINT one{0, 0};
    int32_t d = 0;
    uint32_t i = 0, j = 0;
    EXPECT_EQ(Qx_GetFeretsDiameter(nullptr, 1, &d, &i, &j), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetFeretsDiameter(&one, 0, &d, &i, &j), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetFeretsDiameter(&one, 1, nullptr, &i, &j), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetFeretsDiameter(&one, 1, &d, nullptr, &j), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetFeretsDiameter(&one, 1, &d, &i, nullptr), FX_ERR_INVALID_PARAMETER);
}

TEST_F(RegionGeometry, FeretsDiameterOfRandomSetsIsTheFirstFarthestPair) {
    std::mt19937 gen(17);
    for (int round = 0; round < 100; ++round) {
        std::vector<POINT> pts(1 + gen() % 40);
        // Coordinates from -10 to 10 are few enough to make ties and repeated points likely.
        for (POINT& p : pts) p = {static_cast<int32_t>(gen() % 21) - 10, static_cast<int32_t>(gen() % 21) - 10};
        // Exact squared distances in integers; the first pair in (i, j) order wins.
        int64_t best = 0;
        // The value 99 stays if all points coincide, matching output indices that are left alone;
        // real indices are below 40.
        uint32_t bi = 99, bj = 99;
        for (uint32_t i = 0; i < pts.size(); ++i)
            for (uint32_t j = i; j < pts.size(); ++j) {
                const int64_t dx = pts[i].x - pts[j].x, dy = pts[i].y - pts[j].y;
                // The strict comparison keeps the first of several equal pairs, and i = j never
                // counts because its distance is 0.
                if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, bi = i, bj = j;
            }
        int32_t d = -1;
        uint32_t i = 99, j = 99;
        ASSERT_EQ(Qx_GetFeretsDiameter(pts.data(), static_cast<uint32_t>(pts.size()), &d, &i, &j), 1);
        // The tolerance of 1 allows for rounding in the square root just below or above a whole
        // thousandth; the indices must match exactly.
        EXPECT_NEAR(d, std::floor(std::sqrt(static_cast<double>(best)) * 1000.0), 1.0);
        EXPECT_EQ(i, bi);
        EXPECT_EQ(j, bj);
    }
}

}  // namespace
