// The region algebra against a plain per-pixel boolean mask: every shape is
// built twice, once as a region and once pixel by pixel from its defining
// inequality, and every operation must agree with the mask and come out in
// the one canonical banded form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "region/region.h"

namespace {

using qx::region::Band;
using qx::region::FillRule;
using qx::region::Region;
using qx::region::Span;

}  // namespace

namespace qx::region {
// Readable failure messages: the bands with their spans.
void PrintTo(const Region& r, std::ostream* os) {
    *os << "{";
    // GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must stay in the
    // namespace of the types they print. A rectangle from (0, 0) to (2, 3) prints as { [0,3): 0..2
    // } and an empty region as { }.
    for (const Band& b : r.bands()) {
        *os << " [" << b.y0 << "," << b.y1 << "):";
        for (const Span& s : b.spans) *os << " " << s.x0 << ".." << s.x1;
    }
    *os << " }";
}
void PrintTo(const Span& s, std::ostream* os) { *os << s.x0 << ".." << s.x1; }
}  // namespace qx::region

namespace {

constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();

// A window of pixels [x0, x0 + w) x [y0, y0 + h).
struct Mask {
    // The origin may be negative, and the pixels are kept row by row, one char each, so at and get
    // subtract the origin before they index.
    int32_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<char> bits;
    Mask(int32_t x0_, int32_t y0_, int32_t w_, int32_t h_)
        : x0(x0_), y0(y0_), w(w_), h(h_), bits(static_cast<size_t>(w_) * static_cast<size_t>(h_), 0) {}
    // Coordinates are 64-bit so that callers can ask about points outside the 32-bit range. The
    // window's own end is a 32-bit sum, so x0 + w and y0 + h must not pass the maximum; a window
    // that ends exactly there is still fine.
    bool in_window(int64_t x, int64_t y) const { return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h; }
    // Does no bounds check: the caller must stay inside the window. Reading through get is checked
    // and gives false outside.
    char& at(int32_t x, int32_t y) { return bits[static_cast<size_t>(y - y0) * static_cast<size_t>(w) + (x - x0)]; }
    bool get(int64_t x, int64_t y) const {
        return in_window(x, y) &&
               bits[static_cast<size_t>(y - y0) * static_cast<size_t>(w) + static_cast<size_t>(x - x0)] != 0;
    }
    template <class F>
    void fill(F inside) {
        // Overwrites the whole window, so a mask copied for its window needs no clearing first.
        // The predicate receives absolute coordinates, not offsets into the window.
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) at(x, y) = inside(x, y) ? 1 : 0;
    }
    template <class Op>
    Mask combined(const Mask& other, Op op) const {
        // The result keeps this mask's window. Pixels of the other mask beyond it are lost, and
        // where the other mask does not reach, it counts as false.
        Mask m(x0, y0, w, h);
        m.fill([&](int32_t x, int32_t y) { return op(get(x, y), other.get(x, y)); });
        return m;
    }
    // Counts entries equal to 1, which works because the pixels are written as exactly 0 or 1.
    int64_t count() const { return std::count(bits.begin(), bits.end(), 1); }
    // The canonical region of the mask, built row by row from its runs.
    Region region() const {
        // Each run becomes one half-open span, so touching pixels never end up in separate spans.
        // With x0 = -4, a row that starts 0, 1, 1, 0 has s = 1 and stops at x = 3, giving the span
        // -3..-1.
        std::vector<std::vector<Span>> rows(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w;) {
                if (!get(x0 + x, y0 + y)) {
                    ++x;
                    continue;
                }
                const int32_t s = x;
                while (x < w && get(x0 + x, y0 + y)) ++x;
                rows[static_cast<size_t>(y)].push_back({x0 + s, x0 + x});
            }
        return Region::from_rows(y0, rows);
    }
};

// The banded form every region must keep.
::testing::AssertionResult well_formed(const Region& r) {
    const std::vector<Band>& bands = r.bands();
    for (size_t i = 0; i < bands.size(); ++i) {
        const Band& b = bands[i];
        if (b.y0 >= b.y1) return ::testing::AssertionFailure() << "empty band " << i;
        if (b.spans.empty()) return ::testing::AssertionFailure() << "band without spans " << i;
        for (size_t k = 0; k < b.spans.size(); ++k) {
            if (b.spans[k].x0 >= b.spans[k].x1) return ::testing::AssertionFailure() << "empty span in band " << i;
            // Spans that merely touch are refused as well: 0..2 followed by 2..4 must be stored as
            // 0..4. Without this rule one pixel set could have several forms, and comparing
            // regions with == would say nothing about their pixels.
            if (k > 0 && b.spans[k - 1].x1 >= b.spans[k].x0)
                return ::testing::AssertionFailure() << "touching or unsorted spans in band " << i;
        }
        if (i > 0) {
            if (bands[i - 1].y1 > b.y0) return ::testing::AssertionFailure() << "overlapping bands at " << i;
            // Equal spans are allowed in two bands only if rows are missing between them. Bands
            // [0,2) and [2,4) with the same spans should be one band [0,4), while [0,2) and [3,4)
            // stay apart.
            if (bands[i - 1].y1 == b.y0 && bands[i - 1].spans == b.spans)
                return ::testing::AssertionFailure() << "unmerged equal bands at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// Region and mask describe the same pixels, in canonical form.
void expect_same(const Region& r, const Mask& m, const char* what) {
    SCOPED_TRACE(what);
    // A failed ASSERT leaves only this helper, not the test that called it. That is why the loops
    // in the tests look at HasFailure() after calling it.
    ASSERT_TRUE(well_formed(r));
    EXPECT_EQ(r, m.region());
    const RECT b = r.bounds();
    // Empty regions are skipped because their bounds are all zero and right - 1 would name pixel
    // -1. For the others the bounds are half-open, so the last pixel inside is one less than right
    // and bottom.
    if (!r.empty()) {
        EXPECT_TRUE(m.in_window(b.left, b.top) && m.in_window(int64_t{b.right} - 1, int64_t{b.bottom} - 1))
            << "region leaves the window";
    }
    for (int32_t y = m.y0; y < m.y0 + m.h; ++y)
        for (int32_t x = m.x0; x < m.x0 + m.w; ++x)
            if (r.contains(x, y) != m.get(x, y)) {
                // One differing pixel is enough; returning here keeps a wrong shape from reporting
                // thousands of them.
                ADD_FAILURE() << "contains(" << x << ", " << y << ") = " << r.contains(x, y);
                return;
            }
}

// Exact unsigned integers of any size, for oracles whose products outgrow
// 64 bits on every target (32-bit compilers have no 128-bit type).
struct Big {
    std::vector<uint32_t> limbs;  // little-endian, no leading zeros
    // Zero becomes an empty list of limbs, in keeping with the rule of no leading zeros.
    static Big of(uint64_t v) {
        Big b;
        for (; v != 0; v >>= 32) b.limbs.push_back(static_cast<uint32_t>(v));
        return b;
    }
    friend Big operator*(const Big& a, const Big& b) {
        Big r;
        // A product has at most as many limbs as both factors together. If a factor is zero, the
        // limbs stay zero and trim reduces them to the empty list.
        r.limbs.assign(a.limbs.size() + b.limbs.size(), 0);
        for (size_t i = 0; i < a.limbs.size(); ++i) {
            uint64_t carry = 0;
            for (size_t j = 0; j < b.limbs.size(); ++j) {
                // This cannot overflow: with all parts at their largest, (2^32 - 1)^2 + 2 * (2^32
                // - 1) is exactly 2^64 - 1.
                const uint64_t t = uint64_t{a.limbs[i]} * b.limbs[j] + r.limbs[i + j] + carry;
                r.limbs[i + j] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
            // The limb just above this row's products has not been written yet, so the remaining
            // carry settles there.
            for (size_t k = i + b.limbs.size(); carry != 0; ++k) {
                const uint64_t t = uint64_t{r.limbs[k]} + carry;
                r.limbs[k] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
        }
        r.trim();
        return r;
    }
    friend Big operator+(const Big& a, const Big& b) {
        Big r;
        uint64_t carry = 0;
        // The loop goes on while a carry is left, so the sum may grow by one limb; the shorter
        // number reads as zero beyond its end.
        for (size_t i = 0; i < std::max(a.limbs.size(), b.limbs.size()) || carry != 0; ++i) {
            const uint64_t t = uint64_t{i < a.limbs.size() ? a.limbs[i] : 0u} +
                               (i < b.limbs.size() ? b.limbs[i] : 0u) + carry;
            r.limbs.push_back(static_cast<uint32_t>(t));
            carry = t >> 32;
        }
        r.trim();
        return r;
    }
    friend bool operator<=(const Big& a, const Big& b) {
        // Comparing lengths first is valid only because neither number has leading zero limbs,
        // which is what trim ensures. Equal lengths are decided by the highest limb that differs.
        if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size();
        for (size_t i = a.limbs.size(); i-- > 0;)
            if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i];
        return true;
    }
    void trim() {
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    }
};

// Independent per-pixel definitions of the shapes.
bool ellipse_pixel(int64_t l, int64_t t, int64_t r, int64_t b, int64_t x, int64_t y) {
    if (l >= r || t >= b) return false;
    auto mag = [](int64_t v) { return Big::of(static_cast<uint64_t>(v < 0 ? -v : v)); };
    // Doubling the coordinates keeps pixel centres and the ellipse centre whole numbers. In a 10 x
    // 10 box, pixel (3, 0) has X = 3 and Y = 9: 9 * 100 + 81 * 100 = 9000 is within 10000, so it
    // is inside. Pixel (2, 0) has X = 5 and gives 10600, so it is outside.
    const Big X = mag(2 * x + 1 - (l + r)), Y = mag(2 * y + 1 - (t + b)), A = mag(r - l), B = mag(b - t);
    // Multiplying out avoids any division, and a point exactly on the curve counts as inside. A
    // and B can come close to 2^32, so the products approach 2^128 and need Big.
    return X * X * B * B + Y * Y * A * A <= A * A * B * B;
}

// Signed crossing count of the edges crossing scanline y at or left of x.
int64_t polygon_count(const std::vector<POINT>& p, int64_t x, int64_t y, bool winding) {
    int64_t count = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        // The modulo joins the last point to the first, so the polygon is closed without repeating
        // its first point.
        POINT a = p[i], b = p[(i + 1) % p.size()];
        int dir = 1;
        if (a.y == b.y) continue;
        if (a.y > b.y) {
            // Orders the edge from its upper to its lower end, so b.y - a.y is positive below, and
            // remembers in dir that it ran upwards.
            std::swap(a, b);
            dir = -1;
        }
        // The lower end is excluded, so a vertex between two edges that run on downwards is
        // counted once: with edges from y = 0 to 5 and from 5 to 10, scanline 5 meets only the
        // second.
        if (y < a.y || y >= b.y) continue;
        // crossing xc = a.x + (y - a.y)(b.x - a.x)/(b.y - a.y) <= x
        // (x - a.x)(b.y - a.y) >= (y - a.y)(b.x - a.x), with b.y > a.y and y >= a.y;
        // the factors fit in 34 bits, their products need exact wide arithmetic.
        const int64_t p = x - a.x, q = int64_t{b.y} - a.y, u = y - a.y, v = int64_t{b.x} - a.x;
        // As q is positive, the sign of p is the sign of the left product. The right product is
        // negative only if u is not zero; on the edge's first row it is zero whatever v is.
        const bool lhsNegative = p < 0, rhsNegative = v < 0 && u != 0;
        bool crosses;
        if (lhsNegative != rhsNegative) {
            // With different signs no multiplication is needed: the left side is at least the
            // right side exactly when it is the one that is not negative.
            crosses = !lhsNegative;
        } else {
            const Big lhs = Big::of(static_cast<uint64_t>(p < 0 ? -p : p)) * Big::of(static_cast<uint64_t>(q));
            const Big rhs = Big::of(static_cast<uint64_t>(u)) * Big::of(static_cast<uint64_t>(v < 0 ? -v : v));
            // Big holds magnitudes only, so for two negative products the comparison turns round:
            // -6 >= -8 holds because 6 <= 8.
            crosses = lhsNegative ? lhs <= rhs : rhs <= lhs;
        }
        if (crosses) count += winding ? dir : 1;
    }
    return count;
}
bool polygon_pixel(const std::vector<POINT>& p, FillRule rule, int64_t x, int64_t y) {
    const int64_t c = polygon_count(p, x, y, rule == FillRule::Winding);
    // Winding asks for a sum of directions other than zero, alternate for an odd number of
    // crossings. An outline that goes twice round a pixel the same way is therefore inside for the
    // first and outside for the second.
    return rule == FillRule::Winding ? c != 0 : (c & 1) != 0;
}

// Random shapes inside a 48 x 40 window starting at (-4, -3).
struct Shape {
    // The two members must describe the same pixels, so whatever changes one has to change the
    // other in the same step.
    Region region;
    Mask mask{-4, -3, 48, 40};
};

Shape random_shape(std::mt19937& gen) {
    // Both ends of these ranges can be drawn. The top values 44 and 37 are edge coordinates, which
    // are exclusive, so they match the end of the mask window and no shape reaches beyond it.
    std::uniform_int_distribution<int> coord_x(-4, 44), coord_y(-3, 37), kind(0, 3), count(3, 9);
    Shape s;
    const int pieces = 1 + static_cast<int>(gen() % 3);
    for (int p = 0; p < pieces; ++p) {
        Region piece;
        Mask m = s.mask;
        const int k = kind(gen);
        if (k <= 1) {
            int32_t l = coord_x(gen), r = coord_x(gen), t = coord_y(gen), b = coord_y(gen);
            // Ordered but possibly equal: l == r or t == b is kept on purpose as a case, and both
            // the region and the mask must then come out empty.
            if (l > r) std::swap(l, r);
            if (t > b) std::swap(t, b);
            if (k == 0) {
                piece = Region::rect(l, t, r, b);
                m.fill([&](int32_t x, int32_t y) { return x >= l && x < r && y >= t && y < b; });
            } else {
                piece = Region::ellipse(l, t, r, b);
                m.fill([&](int32_t x, int32_t y) { return ellipse_pixel(l, t, r, b, x, y); });
            }
        } else {
            std::vector<POINT> pts(static_cast<size_t>(count(gen)));
            // Braces evaluate their parts from left to right, so x is drawn before y and the seed
            // fixes the points.
            for (POINT& q : pts) q = {coord_x(gen), coord_y(gen)};
            const FillRule rule = k == 2 ? FillRule::Alternate : FillRule::Winding;
            piece = Region::polygon(pts, rule);
            m.fill([&](int32_t x, int32_t y) { return polygon_pixel(pts, rule, x, y); });
        }
        // The first piece is always added, because subtracting from an empty region would leave it
        // empty. Later pieces are added or cut out with equal chance, which gives holes and
        // notches.
        if (p == 0 || gen() % 2 == 0) {
            s.region = s.region.unite(piece);
            s.mask = s.mask.combined(m, [](bool a, bool b) { return a || b; });
        } else {
            s.region = s.region.subtract(piece);
            s.mask = s.mask.combined(m, [](bool a, bool b) { return a && !b; });
        }
    }
    return s;
}

TEST(RegionShapes, RandomShapesMatchTheirPixelDefinitions) {
    std::mt19937 gen(11);
    for (int i = 0; i < 300; ++i) {
        Shape s = random_shape(gen);
        expect_same(s.region, s.mask, "shape");
        if (HasFailure()) return;
    }
}

TEST(RegionAlgebra, EveryOperationAgreesWithTheMask) {
    std::mt19937 gen(5);
    for (int i = 0; i < 300; ++i) {
        Shape a = random_shape(gen), b = random_shape(gen);
        // Both shapes share one window, so combining the masks drops no pixel. The lambdas repeat
        // each set operation for a single pixel.
        expect_same(a.region.unite(b.region), a.mask.combined(b.mask, [](bool p, bool q) { return p || q; }),
                    "unite");
        expect_same(a.region.intersect(b.region), a.mask.combined(b.mask, [](bool p, bool q) { return p && q; }),
                    "intersect");
        expect_same(a.region.subtract(b.region), a.mask.combined(b.mask, [](bool p, bool q) { return p && !q; }),
                    "subtract");
        expect_same(a.region.exclusive_or(b.region), a.mask.combined(b.mask, [](bool p, bool q) { return p != q; }),
                    "exclusive_or");
        if (HasFailure()) return;
    }
}

TEST(RegionAlgebra, IdentitiesAndEmptyOperands) {
    std::mt19937 gen(9);
    const Region none;
    for (int i = 0; i < 50; ++i) {
        const Region a = random_shape(gen).region, b = random_shape(gen).region;
        EXPECT_EQ(a.unite(none), a);
        EXPECT_EQ(none.unite(a), a);
        EXPECT_TRUE(a.intersect(none).empty());
        EXPECT_EQ(a.subtract(none), a);
        EXPECT_TRUE(none.subtract(a).empty());
        EXPECT_EQ(none.exclusive_or(a), a);
        EXPECT_TRUE(a.exclusive_or(a).empty());
        EXPECT_TRUE(a.subtract(a).empty());
        EXPECT_EQ(a.unite(b), b.unite(a));
        // Reaches the same pixels by another route: the union without the intersection. As ==
        // compares the banded form, the two routes must also agree on how the bands are cut.
        EXPECT_EQ(a.exclusive_or(b), a.unite(b).subtract(a.intersect(b)));
    }
}

TEST(RegionQueries, BoundsAreaRowsAndRunsFollowTheMask) {
    std::mt19937 gen(21);
    for (int i = 0; i < 200; ++i) {
        const Shape s = random_shape(gen);
        const Mask& m = s.mask;
        EXPECT_EQ(s.region.area(), m.count());
        RECT want{0, 0, 0, 0};
        bool any = false;
        int32_t most = 0;
        for (int32_t y = m.y0; y < m.y0 + m.h; ++y) {
            std::vector<Span> runs;
            for (int32_t x = m.x0; x < m.x0 + m.w; ++x) {
                if (!m.get(x, y)) continue;
                // Extends the last run when the pixel follows it directly; otherwise a gap was
                // crossed and a new run begins.
                if (!runs.empty() && runs.back().x1 == x)
                    runs.back().x1 = x + 1;
                else
                    runs.push_back({x, x + 1});
                // The first pixel sets the box outright. Starting from the zeros above would pull
                // left and top down to 0 for a shape that begins at 5.
                if (!any) want = {x, y, x + 1, y + 1};
                any = true;
                want = {std::min(want.left, x), std::min(want.top, y), std::max(want.right, x + 1),
                        std::max(want.bottom, y + 1)};
            }
            const auto row = s.region.row(y);
            EXPECT_EQ(std::vector<Span>(row.begin(), row.end()), runs) << "row " << y;
            most = std::max(most, static_cast<int32_t>(runs.size()));
        }
        const RECT got = s.region.bounds();
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.bottom, want.bottom);
        EXPECT_EQ(s.region.max_row_runs(), most);
        // The row just above the window holds no pixels, so a lookup there must give an empty row.
        EXPECT_TRUE(s.region.row(m.y0 - 1).empty());
        if (HasFailure()) return;
    }
    const Region none;
    const RECT b = none.bounds();
    // The or of the four fields is zero only if each of them is zero.
    EXPECT_EQ(b.left | b.top | b.right | b.bottom, 0);
    EXPECT_EQ(none.area(), 0);
    EXPECT_EQ(none.max_row_runs(), 0);
    EXPECT_FALSE(none.contains(0, 0));
}

TEST(RegionGeometry, OffsetMovesEveryPixel) {
    std::mt19937 gen(3);
    for (int i = 0; i < 100; ++i) {
        const Shape s = random_shape(gen);
        // The remainder is cast before 10 is taken away, which gives moves from -10 to 10 in both
        // directions.
        const int32_t dx = static_cast<int32_t>(gen() % 21) - 10, dy = static_cast<int32_t>(gen() % 21) - 10;
        Mask moved(s.mask.x0 + dx, s.mask.y0 + dy, s.mask.w, s.mask.h);
        moved.fill([&](int32_t x, int32_t y) { return s.mask.get(x - dx, y - dy); });
        expect_same(s.region.offset(dx, dy), moved, "offset");
        // Moves this small stay far from the 32-bit limits, so nothing is clamped and the way back
        // is exact.
        EXPECT_EQ(s.region.offset(dx, dy).offset(-dx, -dy), s.region);
        if (HasFailure()) return;
    }
}

TEST(RegionGeometry, TranslateInPlaceIsTheOffset) {
    // Moved where it lies when nothing reaches a 32-bit limit, through the
    // offset's clamping otherwise: the same bands either way.
    std::mt19937 gen(8);
    // The draw below uses gen() % 10, so the list must keep ten entries. With shapes that reach
    // from -4 to 44, the entries 40 short of a limit fit or overflow depending on the shape, while
    // the limits themselves force clamping for many.
    const int32_t far[] = {0, 1, -1, 7, -13, 1 << 20, kI32Max - 40, kI32Min + 40, kI32Max, kI32Min};
    for (int i = 0; i < 200; ++i) {
        const Shape s = random_shape(gen);
        const int32_t dx = far[gen() % 10], dy = far[gen() % 10];
        Region moved = s.region;
        moved.translate(dx, dy);
        EXPECT_EQ(moved, s.region.offset(dx, dy)) << dx << ", " << dy;
        EXPECT_TRUE(well_formed(moved));
        if (HasFailure()) return;
    }
}

TEST(RegionBuilder, BandsOfManySpansCopyMoveAndCompare) {
    // A band keeps two spans in place and more in a block of its own: copies,
    // moves and comparisons across that line.
    for (int32_t n = 0; n <= 6; ++n) {
        qx::region::SpanList list;
        // Spans {0, 2}, {3, 5}, {6, 8} leave one free column between them, so they stay separate
        // spans.
        for (int32_t k = 0; k < n; ++k) list.push_back({3 * k, 3 * k + 2});
        ASSERT_EQ(list.size(), static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) EXPECT_EQ(list[k], (Span{3 * k, 3 * k + 2}));
        qx::region::SpanList copy = list;
        EXPECT_TRUE(copy == list);
        qx::region::SpanList moved = std::move(copy);
        EXPECT_TRUE(moved == list);
        EXPECT_TRUE(copy.empty());  // what a move leaves
        copy = moved;
        // For n = 2 this third span is the one that no longer fits in place. The list that was
        // copied from must not notice, which the next line checks.
        copy.push_back({100, 101});
        EXPECT_FALSE(copy == list);
        moved = std::move(copy);
        EXPECT_EQ(moved.size(), static_cast<size_t>(n + 1));
        EXPECT_EQ(moved.back(), (Span{100, 101}));
        const auto& self = moved;
        // Going through the reference makes this a self-assignment; the spans must survive it.
        moved = self;
        EXPECT_EQ(moved.size(), static_cast<size_t>(n + 1));
    }
    // A comb of 40 teeth: 40 spans in every band, through the set algebra.
    std::vector<RECT> teeth;
    for (int32_t k = 0; k < 40; ++k) teeth.push_back(RECT{4 * k, 0, 4 * k + 2, 10});
    const Region comb = Region::from_rects(teeth);
    ASSERT_EQ(comb.bands().size(), 1u);
    EXPECT_EQ(comb.bands().front().spans.size(), 40u);
    EXPECT_EQ(comb.area(), 40 * 2 * 10);
    // Teeth are 2 wide and 4 apart. Moved by 1, tooth [0,2) becomes [1,3): the overlap is 1
    // column, so 40 * 10 pixels, and the union is 3 columns, so 40 * 3 * 10. One free column
    // remains between teeth, hence still 40 spans.
    const Region shifted = comb.offset(1, 0);
    EXPECT_EQ(comb.intersect(shifted).area(), 40 * 10);
    EXPECT_EQ(comb.unite(shifted).bands().front().spans.size(), 40u);
    EXPECT_EQ(comb.unite(shifted).area(), 40 * 3 * 10);
}

TEST(RegionGeometry, OffsetClampsAtThe32BitLimits) {
    const Region r = Region::rect(-5, -5, 5, 5);
    // Moved far right: the part that still fits stays, nothing wraps around.
    const Region right = r.offset(kI32Max - 2, 0);
    // The left edge moves to kI32Max - 7. The right edge would land 3 beyond the limit and is cut
    // back to it, so 7 of the 10 columns remain.
    EXPECT_EQ(right, Region::rect(kI32Max - 7, -5, kI32Max, 5));
    const Region gone = r.offset(0, kI32Max).offset(0, kI32Max);
    EXPECT_TRUE(well_formed(gone));
    EXPECT_TRUE(gone.empty() || gone.bounds().bottom == kI32Max);
    EXPECT_FALSE(r.offset(kI32Min, kI32Min).contains(0, 0));
    // Both edges would fall below the minimum and are clamped to the same value, which leaves no
    // pixels.
    const Region down = Region::rect(kI32Min, kI32Min, kI32Min + 3, kI32Min + 3).offset(-10, -10);
    EXPECT_TRUE(down.empty());
}

// Picture (x, y) of stored (c, r) for a picture of pw x ph, as the
// orientation table of the bitmap header gives it.
void picture_of(int o, int64_t c, int64_t r, int64_t pw, int64_t ph, int64_t& x, int64_t& y) {
    // Here the column comes before the row. With o = 8 and ph = 5, stored (c, r) = (0, 0) gives x
    // = 0, y = 4, so stored row 0 is the picture's left column read from the bottom up.
    switch (o) {
        case 1: x = c, y = r; break;
        case 2: x = pw - 1 - c, y = r; break;
        case 3: x = pw - 1 - c, y = ph - 1 - r; break;
        case 4: x = c, y = ph - 1 - r; break;
        case 5: x = r, y = c; break;
        case 6: x = pw - 1 - r, y = c; break;
        case 7: x = pw - 1 - r, y = ph - 1 - c; break;
        default: x = r, y = ph - 1 - c; break;
    }
}

TEST(RegionGeometry, ReorientedFollowsTheOrientationTable) {
    std::mt19937 gen(17);
    for (int from = 1; from <= 8; ++from)
        for (int to = 1; to <= 8; ++to) {
            SCOPED_TRACE(::testing::Message() << from << " -> " << to);
            const int32_t sw = 5 + static_cast<int32_t>(gen() % 30), sh = 5 + static_cast<int32_t>(gen() % 30);
            Mask stored(0, 0, sw, sh);
            const Shape s = random_shape(gen);
            stored.fill([&](int32_t x, int32_t y) { return s.mask.get(x, y); });
            const Region r = stored.region();
            const bool swap_from = from >= 5, swap_to = to >= 5;
            // Works back from the stored size to the picture's: for 5 to 8 a stored block of sw x
            // sh holds a picture of sh x sw.
            const int64_t pw = swap_from ? sh : sw, ph = swap_from ? sw : sh;
            Mask picture(0, 0, static_cast<int32_t>(pw), static_cast<int32_t>(ph));
            for (int32_t c = 0; c < sw; ++c)
                for (int32_t row = 0; row < sh; ++row) {
                    int64_t x, y;
                    picture_of(from, c, row, pw, ph, x, y);
                    // Every stored pixel lands on a picture pixel of its own, so this loop fills
                    // the whole picture. The expected target is then read from it, which makes the
                    // check independent of how reoriented combines two orientations.
                    picture.at(static_cast<int32_t>(x), static_cast<int32_t>(y)) = stored.get(c, row) ? 1 : 0;
                }
            const int32_t tw = static_cast<int32_t>(swap_to ? ph : pw), th = static_cast<int32_t>(swap_to ? pw : ph);
            Mask expect(0, 0, tw, th);
            expect.fill([&](int32_t c, int32_t row) {
                int64_t x, y;
                picture_of(to, c, row, pw, ph, x, y);
                return picture.get(x, y);
            });
            const Region turned = r.reoriented(from, to, sw, sh);
            expect_same(turned, expect, "reoriented");
            // The way back needs the size of the turned block, tw x th, not the original one.
            EXPECT_EQ(turned.reoriented(to, from, tw, th), r) << "round trip";
            if (HasFailure()) return;
        }
}

TEST(RegionGeometry, TransposeAndMirrors) {
    std::mt19937 gen(23);
    for (int i = 0; i < 60; ++i) {
        const Shape s = random_shape(gen);
        Mask t(s.mask.y0, s.mask.x0, s.mask.h, s.mask.w);
        t.fill([&](int32_t x, int32_t y) { return s.mask.get(y, x); });
        expect_same(s.region.transposed(), t, "transposed");
        // mirrored_x(7) sends pixel x to 6 - x, because an edge at x goes to 7 - x and a pixel's
        // right edge becomes its left one. The window [-4, 44) therefore becomes [-37, 11).
        Mask mx(7 - s.mask.x0 - s.mask.w, s.mask.y0, s.mask.w, s.mask.h);
        mx.fill([&](int32_t x, int32_t y) { return s.mask.get(6 - x, y); });
        expect_same(s.region.mirrored_x(7), mx, "mirrored_x");
        Mask my(s.mask.x0, -2 - s.mask.y0 - s.mask.h, s.mask.w, s.mask.h);
        my.fill([&](int32_t x, int32_t y) { return s.mask.get(x, -3 - y); });
        expect_same(s.region.mirrored_y(-2), my, "mirrored_y");
        if (HasFailure()) return;
    }
}

TEST(RegionGeometry, ScaledIsNearestNeighbour) {
    std::mt19937 gen(29);
    for (int i = 0; i < 80; ++i) {
        const Shape s = random_shape(gen);
        const int32_t sw = 1 + static_cast<int32_t>(gen() % 44), sh = 1 + static_cast<int32_t>(gen() % 36);
        const int32_t dw = 1 + static_cast<int32_t>(gen() % 90), dh = 1 + static_cast<int32_t>(gen() % 70);
        Mask expect(0, 0, dw, dh);
        // Picks the source pixel that holds the destination pixel's centre. Going from 4 to 2
        // columns, x = 0 gives 1 * 4 / 4 = 1 and x = 1 gives 3 * 4 / 4 = 3; going from 2 to 4, the
        // columns read 0, 0, 1, 1.
        expect.fill([&](int32_t x, int32_t y) {
            // The source pixel under the destination pixel's centre, as the pixel resize picks it.
            return s.mask.get((2 * int64_t{x} + 1) * sw / (2 * dw), (2 * int64_t{y} + 1) * sh / (2 * dh));
        });
        expect_same(s.region.scaled(sw, sh, dw, dh), expect, "scaled");
        if (HasFailure()) return;
    }
    // A source width of zero must end in an empty region, not in a division by it.
    EXPECT_TRUE(Region::rect(0, 0, 4, 4).scaled(0, 4, 8, 8).empty());
}

TEST(RegionGeometry, ScaledByCoversNegativeCoordinates) {
    std::mt19937 gen(31);
    // C++ division rounds towards zero, which would fold the pixels on both sides of 0 together.
    // For -3 and 2 it gives -1, while this gives -((3 + 1) / 2) = -2.
    auto floor_div = [](int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
    for (int i = 0; i < 80; ++i) {
        const Shape s = random_shape(gen);
        const int32_t xn = 1 + static_cast<int32_t>(gen() % 5), xd = 1 + static_cast<int32_t>(gen() % 5);
        const int32_t yn = 1 + static_cast<int32_t>(gen() % 5), yd = 1 + static_cast<int32_t>(gen() % 5);
        // The largest factor is 5, so shapes reach from -20 to 220 across and from -15 to 185
        // down; the window holds them with room to spare.
        Mask expect(-30, -20, 300, 250);
        expect.fill([&](int32_t x, int32_t y) { return s.mask.get(floor_div(x * xd, xn), floor_div(y * yd, yn)); });
        expect_same(s.region.scaled_by(xn, xd, yn, yd), expect, "scaled_by");
        if (HasFailure()) return;
    }
}

// ---- Hand cases for the pixel rules ----

TEST(RegionPolygon, RectanglePolygonIsExactlyItsPixels) {
    const std::vector<POINT> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(Region::polygon(square, FillRule::Alternate), Region::rect(0, 0, 10, 10));
    EXPECT_EQ(Region::polygon(square, FillRule::Winding), Region::rect(0, 0, 10, 10));
    // Either direction of travel.
    const std::vector<POINT> reversed(square.rbegin(), square.rend());
    // Turning the direction round only changes the sign of the winding count, from 1 to -1 or
    // back, and both are non-zero.
    EXPECT_EQ(Region::polygon(reversed, FillRule::Winding), Region::rect(0, 0, 10, 10));
    EXPECT_TRUE(Region::polygon(std::vector<POINT>{{0, 0}, {10, 0}}, FillRule::Alternate).empty());
    // Three equal points have no edge with any height, so no scanline is crossed.
    EXPECT_TRUE(Region::polygon(std::vector<POINT>{{3, 3}, {3, 3}, {3, 3}}, FillRule::Winding).empty());
}

TEST(RegionPolygon, TrianglesSharingADiagonalPartitionTheirBox) {
    struct Case {
        std::vector<POINT> a, b;
        RECT box;
    };
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 10}, {0, 10}}, {0, 0, 10, 10}},
        {{{0, 0}, {7, 0}, {7, 13}}, {{0, 0}, {7, 13}, {0, 13}}, {0, 0, 7, 13}},
        {{{2, 1}, {31, 1}, {2, 18}}, {{31, 1}, {31, 18}, {2, 18}}, {2, 1, 31, 18}},
    };
    for (const Case& c : cases) {
        const Region a = Region::polygon(c.a, FillRule::Alternate), b = Region::polygon(c.b, FillRule::Alternate);
        // Pixels whose centre rule falls exactly on the shared diagonal must go to one triangle
        // and not to both or neither; an empty intersection and a full union prove it together.
        EXPECT_TRUE(a.intersect(b).empty());
        EXPECT_EQ(a.unite(b), Region::rect(c.box));
    }
    // Hand-computed: the lower-left triangle of the 10 x 10 square keeps row
    // y from x = 0 up to the diagonal x = y (excluded).
    const Region lower = Region::polygon(cases[0].b, FillRule::Alternate);
    for (int32_t y = 0; y < 10; ++y) {
        const auto row = lower.row(y);
        if (y == 0) {
            EXPECT_TRUE(row.empty());
        } else {
            ASSERT_EQ(row.size(), 1u);
            // In row 4 the left edge is crossed from x = 0 and the diagonal from x = 4. The count
            // is odd for 0 to 3 and even after that, giving the span 0..4.
            EXPECT_EQ(row[0], (Span{0, y}));
        }
    }
}

TEST(RegionPolygon, AlternateAndWindingDifferOnAPentagram) {
    // The points are listed so that each edge skips a corner, which makes the outline cross itself
    // and go twice round the centre.
    const std::vector<POINT> star{{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
    const Region alternate = Region::polygon(star, FillRule::Alternate);
    const Region winding = Region::polygon(star, FillRule::Winding);
    EXPECT_FALSE(alternate.contains(50, 50));  // the centre pentagon is crossed twice
    EXPECT_TRUE(winding.contains(50, 50));
    EXPECT_TRUE(alternate.contains(50, 10));
    EXPECT_EQ(winding.subtract(alternate).intersect(alternate), Region());
    EXPECT_TRUE(winding.subtract(alternate).contains(50, 50));
    EXPECT_EQ(alternate.subtract(winding), Region());
}

TEST(RegionPolygon, HugeCoordinatesDoNotOverflow) {
    // The horizontal and vertical distances come close to 2^32, so neither they nor their products
    // fit the coordinate type.
    const std::vector<POINT> tri{{kI32Min, kI32Min}, {kI32Max, kI32Min + 7}, {kI32Min + 3, kI32Max}};
    const RECT clip{-20, -20, 20, 20};
    for (FillRule rule : {FillRule::Alternate, FillRule::Winding}) {
        Mask m(-20, -20, 40, 40);
        m.fill([&](int32_t x, int32_t y) { return polygon_pixel(tri, rule, x, y); });
        expect_same(Region::polygon(tri, rule, clip), m, "clipped huge triangle");
    }
    // The window ends exactly at the largest coordinate. Its last pixel is kI32Max - 1, since the
    // end is exclusive.
    Mask m(kI32Max - 40, kI32Max - 40, 40, 40);
    const RECT corner{kI32Max - 40, kI32Max - 40, kI32Max, kI32Max};
    const std::vector<POINT> wide{{kI32Min, kI32Min}, {kI32Max, kI32Max - 3}, {kI32Min, kI32Max}};
    m.fill([&](int32_t x, int32_t y) { return polygon_pixel(wide, FillRule::Alternate, x, y); });
    expect_same(Region::polygon(wide, FillRule::Alternate, corner), m, "corner of the plane");
}

TEST(RegionEllipse, HandCasesOfTheCentreRule) {
    // 10 x 10: rows 0 and 9 hold x 3..6, rows 4 and 5 the full width.
    const Region disc = Region::ellipse(0, 0, 10, 10);
    // Row 1 by the centre rule: Y = 7 leaves X * X <= 100 - 49, so |2x - 9| may be at most 7 and x
    // runs from 1 to 8, the span 1..9.
    const std::vector<Span> rows[10] = {{{3, 7}}, {{1, 9}}, {{1, 9}}, {{0, 10}}, {{0, 10}},
                                        {{0, 10}}, {{0, 10}}, {{1, 9}}, {{1, 9}}, {{3, 7}}};
    for (int32_t y = 0; y < 10; ++y) {
        const auto row = disc.row(y);
        EXPECT_EQ(std::vector<Span>(row.begin(), row.end()), rows[y]) << "row " << y;
    }
    EXPECT_EQ(disc.area(), 4 + 8 + 8 + 10 * 4 + 8 + 8 + 4);
    EXPECT_EQ(Region::ellipse(3, 4, 4, 5), Region::rect(3, 4, 4, 5));     // one pixel
    EXPECT_EQ(Region::ellipse(0, 0, 1, 9), Region::rect(0, 0, 1, 9));     // one column
    // All four pixels have X = Y = 1 with A = B = 2, and 4 + 4 is within 16, so no corner is lost.
    EXPECT_EQ(Region::ellipse(0, 0, 2, 2), Region::rect(0, 0, 2, 2));
    EXPECT_TRUE(Region::ellipse(5, 5, 5, 9).empty());
    // Edges in the wrong order are not swapped; they give an empty region.
    EXPECT_TRUE(Region::ellipse(5, 5, 4, 9).empty());
}

TEST(RegionEllipse, SymmetricAndInsideItsRectangle) {
    std::mt19937 gen(41);
    for (int i = 0; i < 200; ++i) {
        const int32_t l = static_cast<int32_t>(gen() % 40) - 20, t = static_cast<int32_t>(gen() % 40) - 20;
        const int32_t w = 1 + static_cast<int32_t>(gen() % 60), h = 1 + static_cast<int32_t>(gen() % 60);
        const Region e = Region::ellipse(l, t, l + w, t + h);
        ASSERT_TRUE(well_formed(e));
        EXPECT_EQ(e.subtract(Region::rect(l, t, l + w, t + h)), Region());
        // The argument is the sum of the left and right edges, 2l + w, so the mirror sends pixel x
        // to l + r - 1 - x and the box onto itself. It is widened to 64 bits before doubling.
        EXPECT_EQ(e.mirrored_x(int64_t{2} * l + w), e);
        EXPECT_EQ(e.mirrored_y(int64_t{2} * t + h), e);
        EXPECT_EQ(Region::ellipse(t, l, t + h, l + w), e.transposed());
        // An odd height has a middle row through the centre, which spans the
        // full width (and likewise for columns); a flat even ellipse may not.
        if (h % 2 == 1) {
            // With w = 20 and h = 2 the rows have Y = 1 and B = 2, which leaves X * X <= 300.
            // Pixel 0 has X = 19 and drops out, so an even height cannot promise the full width.
            EXPECT_EQ(e.bounds().left, l);
            EXPECT_EQ(e.bounds().right, l + w);
        }
        if (w % 2 == 1) {
            EXPECT_EQ(e.bounds().top, t);
            EXPECT_EQ(e.bounds().bottom, t + h);
        }
    }
}

TEST(RegionEllipse, HugeEllipseClippedWithoutOverflow) {
    const RECT clip{-15, -15, 15, 15};
    // Besides two ellipses over nearly the whole plane there is a flat one and a narrow one. Close
    // to their centre these look like a plain band, the flat one filling rows -10 to 9 of the
    // window.
    const int32_t cases[][4] = {{kI32Min, kI32Min, kI32Max, kI32Max}, {kI32Min, -10, kI32Max, 10},
                                {-3, kI32Min, 4, kI32Max}, {kI32Min + 1, kI32Min + 5, kI32Max - 1, kI32Max - 9}};
    for (const auto& c : cases) {
        Mask m(-15, -15, 30, 30);
        m.fill([&](int32_t x, int32_t y) { return ellipse_pixel(c[0], c[1], c[2], c[3], x, y); });
        expect_same(Region::ellipse(c[0], c[1], c[2], c[3], clip), m, "huge ellipse");
    }
}

TEST(RegionBuilder, TidiesRowsAndMergesEqualNeighbours) {
    qx::region::Builder b;
    // Spans 0..2 and 2..4 touch and must become 0..4, and the empty 6..6 must vanish. The row then
    // equals the next one, so rows 0 and 1 share a band.
    const std::vector<Span> row{{0, 2}, {2, 4}, {6, 6}, {8, 9}};
    b.add_row(0, row);
    b.add_row(1, std::vector<Span>{{0, 4}, {8, 9}});
    // Row 2 is never added. The spans match the band above, but the missing row must keep them
    // apart.
    b.add_row(3, std::vector<Span>{{0, 4}, {8, 9}});
    b.add_row(4, std::vector<Span>{});
    const Region r = b.finish();
    ASSERT_TRUE(well_formed(r));
    ASSERT_EQ(r.bands().size(), 2u);
    EXPECT_EQ(r.bands()[0], (Band{0, 2, {{0, 4}, {8, 9}}}));
    EXPECT_EQ(r.bands()[1], (Band{3, 4, {{0, 4}, {8, 9}}}));
    // List entry i stands for row 5 + i; the empty entry leaves row 6 free and splits the two
    // equal rows.
    EXPECT_EQ(Region::from_rows(5, {{{1, 3}}, {}, {{1, 3}}}), Region::rect(1, 5, 3, 6).unite(Region::rect(1, 7, 3, 8)));
}

TEST(RegionLarge, TenThousandRectanglesOverAPhotoSizedArea) {
    std::mt19937 gen(7);
    std::vector<RECT> rects;
    for (int i = 0; i < 10000; ++i) {
        const int32_t x = static_cast<int32_t>(gen() % 3990), y = static_cast<int32_t>(gen() % 2990);
        // Right edges reach at most 3989 + 60 = 4049 and bottom edges 2989 + 40 = 3029, so the
        // 4100 x 3100 oracle holds all the rectangles.
        rects.push_back({x, y, x + 1 + static_cast<int32_t>(gen() % 60), y + 1 + static_cast<int32_t>(gen() % 40)});
    }
    const Region a = Region::from_rects(rects);
    ASSERT_TRUE(well_formed(a));
    // Row-wise oracle: mark each rectangle's columns per row.
    std::vector<std::vector<char>> rows(3100, std::vector<char>(4100, 0));
    for (const RECT& r : rects)
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::fill(rows[y].begin() + r.left, rows[y].begin() + r.right, 1);
    int64_t total = 0;
    for (int32_t y = 0; y < 3100; ++y) {
        std::vector<Span> want;
        for (int32_t x = 0; x < 4100; ++x)
            if (rows[y][x]) {
                ++total;
                if (!want.empty() && want.back().x1 == x)
                    ++want.back().x1;
                else
                    want.push_back({x, x + 1});
            }
        const auto got = a.row(y);
        ASSERT_EQ(std::vector<Span>(got.begin(), got.end()), want) << "row " << y;
    }
    EXPECT_EQ(a.area(), total);
    const Region frame = Region::rect(0, 0, 4000, 3000);
    const Region outside = frame.subtract(a);
    // The part of the frame outside a and the part inside must add up to its 12,000,000 pixels.
    // Areas of rectangles that stick out of the frame are left out by the intersection.
    EXPECT_EQ(outside.area() + a.intersect(frame).area(), int64_t{4000} * 3000);
    EXPECT_TRUE(outside.intersect(a).empty());
    // The two regions share no pixel, so exclusive-or acts as a union here, and together with a it
    // covers the frame and whatever sticks out of it.
    EXPECT_EQ(a.exclusive_or(outside).unite(a), a.unite(frame));
    // Orientation 6 swaps the sides, so the way back has to be given 3100 x 4100.
    EXPECT_EQ(a.reoriented(1, 6, 4100, 3100).reoriented(6, 1, 3100, 4100), a);
}

TEST(RegionLarge, ThousandVertexPolygon) {
    std::mt19937 gen(13);
    std::vector<POINT> pts(1000);
    for (POINT& p : pts) p = {static_cast<int32_t>(gen() % 4000), static_cast<int32_t>(gen() % 3000)};
    const Region r = Region::polygon(pts, FillRule::Alternate);
    ASSERT_TRUE(well_formed(r));
    // Spot-check pixels against the crossing count.
    for (int i = 0; i < 3000; ++i) {
        // Points come from the same range as the vertices, so they fall among the crossing edges,
        // where the two rules differ.
        const int32_t x = static_cast<int32_t>(gen() % 4000), y = static_cast<int32_t>(gen() % 3000);
        ASSERT_EQ(r.contains(x, y), polygon_pixel(pts, FillRule::Alternate, x, y)) << x << ", " << y;
    }
    const Region w = Region::polygon(pts, FillRule::Winding);
    EXPECT_TRUE(r.subtract(w).empty());  // odd crossing counts are never zero
}

}  // namespace
