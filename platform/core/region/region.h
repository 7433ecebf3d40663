// The region value type of the core library, used by the display and
// utilities libraries too: an exact
// set of integer pixels kept as y-bands of sorted, disjoint, non-touching
// [x0, x1) spans (the banded-rectangle form window systems use). Bands are
// sorted by y, disjoint, and two vertically adjacent bands never carry the
// same spans (they are merged), so equal sets have equal representations.
//
// Pixel (x, y) is the unit square with top-left corner (x, y). Polygons
// cover the pixels whose top-left corner point lies inside the shape, left
// and top edges included, right and bottom edges excluded, so a rectangle
// (0,0)-(10,10) covers exactly 10 x 10 pixels. Ellipses are sampled at pixel
// centres instead (see ellipse()), which keeps them symmetric in both axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "qx/bitmap.h"

// The code of the type lives in the core library alone; the display and
// utilities libraries call it there, through qxkrn_internal. A C++ type
// crosses those library boundaries (its vectors are allocated on one side
// and freed on the other), so every library that includes this header is
// built by the same compiler and standard library as the core, in one build.
#if defined(_WIN32)
#  if defined(QX_BUILDING_CORE)
#    define QX_REGION_API __declspec(dllexport)
#  else
#    define QX_REGION_API __declspec(dllimport)
#  endif
#else
#  define QX_REGION_API __attribute__((visibility("default")))
#endif

namespace qx::region {

struct Span {
    int32_t x0;
    int32_t x1;  // exclusive
    friend bool operator==(const Span&, const Span&) = default;
};

// The spans of one band: up to two held in place (the bands of most shapes
// have one or two), more in a block of their own, so that building a region
// of a thousand bands is not a thousand allocations.
class SpanList {
public:
    SpanList() = default;
    SpanList(std::initializer_list<Span> list) { assign(list.begin(), list.size()); }
    SpanList(const SpanList& other) { assign(other.data(), other.size_); }
    SpanList(SpanList&& other) noexcept { take(other); }
    SpanList& operator=(const SpanList& other) {
        if (this != &other) {
            size_ = 0;
            assign(other.data(), other.size_);
        }
        return *this;
    }
    SpanList& operator=(SpanList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~SpanList() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Span* data() { return heap_ != nullptr ? heap_ : held_; }
    const Span* data() const { return heap_ != nullptr ? heap_ : held_; }
    Span* begin() { return data(); }
    Span* end() { return data() + size_; }
    const Span* begin() const { return data(); }
    const Span* end() const { return data() + size_; }
    std::reverse_iterator<const Span*> rbegin() const { return std::reverse_iterator<const Span*>(end()); }
    std::reverse_iterator<const Span*> rend() const { return std::reverse_iterator<const Span*>(begin()); }
    Span& operator[](size_t i) { return data()[i]; }
    const Span& operator[](size_t i) const { return data()[i]; }
    Span& front() { return data()[0]; }
    const Span& front() const { return data()[0]; }
    Span& back() { return data()[size_ - 1]; }
    const Span& back() const { return data()[size_ - 1]; }
    void clear() { size_ = 0; }
    void reserve(size_t n) {
        if (n > capacity_) grow(n);
    }
    void push_back(const Span& s) {
        if (size_ == capacity_) grow(2 * capacity_);
        data()[size_++] = s;
    }
    friend bool operator==(const SpanList& a, const SpanList& b) {
        if (a.size_ != b.size_) return false;
        for (size_t i = 0; i < a.size_; ++i)
            if (!(a.data()[i] == b.data()[i])) return false;
        return true;
    }

private:
    static constexpr size_t kHeld = 2;
    void grow(size_t n) {
        Span* block = new Span[n];
        for (size_t i = 0; i < size_; ++i) block[i] = data()[i];
        delete[] heap_;
        heap_ = block;
        capacity_ = n;
    }
    void assign(const Span* from, size_t n) {
        reserve(n);
        for (size_t i = 0; i < n; ++i) data()[i] = from[i];
        size_ = n;
    }
    void take(SpanList& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        heap_ = other.heap_;
        if (heap_ == nullptr)
            for (size_t i = 0; i < size_; ++i) held_[i] = other.held_[i];
        other.heap_ = nullptr;
        other.size_ = 0;
        other.capacity_ = kHeld;
    }
    void release() {
        delete[] heap_;
        heap_ = nullptr;
        size_ = 0;
        capacity_ = kHeld;
    }
    Span held_[kHeld]{};
    Span* heap_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = kHeld;
};

struct Band {
    int32_t y0;
    int32_t y1;  // exclusive
    SpanList spans;
    friend bool operator==(const Band&, const Band&) = default;
};

enum class FillRule { Alternate, Winding };

class QX_REGION_API Builder;

class QX_REGION_API Region {
public:
    Region() = default;  // empty

    static Region rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    static Region rect(const RECT& r) { return rect(r.left, r.top, r.right, r.bottom); }
    // Inscribed in the rectangle: pixel (x, y) is inside when its centre
    // (x + 1/2, y + 1/2) lies inside or on the ellipse through the midpoints
    // of the rectangle's sides. In integers, with X = 2x + 1 - (left + right),
    // Y = 2y + 1 - (top + bottom), A = right - left, B = bottom - top:
    // X^2 B^2 + Y^2 A^2 <= A^2 B^2. The result lies within the rectangle, is
    // symmetric under both mirrors, and a 1-pixel-wide rectangle is covered
    // whole. Only the rows and columns inside `clip` are produced.
    static Region ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
    static Region ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom, const RECT& clip);
    // Scanline y (an integer, pixel corner row) covers x when xl <= x < xr
    // for an inside interval [xl, xr) between exact rational edge
    // crossings; horizontal edges and each edge's lower end point are left
    // out. Alternate: inside where an odd number of crossings lie at or left
    // of x. Winding: inside where the signed count is non-zero.
    static Region polygon(std::span<const POINT> points, FillRule rule);
    static Region polygon(std::span<const POINT> points, FillRule rule, const RECT& clip);
    // Union of rectangles (empty ones ignored), in O(n log n) merges.
    static Region from_rects(std::span<const RECT> rects);
    // Pixels (x, y), 0 <= x < width, 0 <= y < height, for which inside(x, y).
    template <class Predicate>
    static Region from_predicate(int32_t width, int32_t height, Predicate inside);
    // From rows of runs: runs[y - top] lists the [x0, x1) pairs of row y.
    static Region from_rows(int32_t top, const std::vector<std::vector<Span>>& runs);

    bool empty() const { return bands_.empty(); }
    RECT bounds() const;  // (0,0,0,0) when empty
    int64_t area() const;
    bool contains(int32_t x, int32_t y) const;
    // The runs of row y (empty when the row has none).
    std::span<const Span> row(int32_t y) const;
    // The largest number of runs on any row.
    int32_t max_row_runs() const;
    const std::vector<Band>& bands() const { return bands_; }

    Region unite(const Region& other) const;
    Region intersect(const Region& other) const;
    Region subtract(const Region& other) const;
    Region exclusive_or(const Region& other) const;
    Region offset(int32_t dx, int32_t dy) const;
    // The same as *this = offset(dx, dy), moving the bands where they are
    // (no allocation) when no coordinate reaches a 32-bit limit.
    void translate(int32_t dx, int32_t dy);
    // Turns the region as KrnChangeOrientation turns the pixels: a region of
    // a width x height storage in orientation `from` becomes the region of
    // the same picture stored in orientation `to`.
    Region reoriented(int32_t from, int32_t to, int32_t width, int32_t height) const;
    // Nearest-neighbour scaling as KrnResizeBitmap scales pixels: destination
    // pixel (x, y) is inside when source pixel
    // (floor((2x + 1) sw / 2dw), floor((2y + 1) sh / 2dh)) is.
    Region scaled(int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight) const;
    // Unbounded nearest-neighbour scaling by num/den per axis (all > 0):
    // pixel (x, y) is inside when (floor(x * xden / xnum), floor(y * yden / ynum))
    // is inside the source. Coordinates that leave the 32-bit range are clamped.
    Region scaled_by(int32_t xnum, int32_t xden, int32_t ynum, int32_t yden) const;
    // Exchanges x and y.
    Region transposed() const;
    // Mirrors about the pixel column `axis` / 2 - 1/2: x becomes axis - 1 - x.
    Region mirrored_x(int64_t axis) const;
    Region mirrored_y(int64_t axis) const;

    friend bool operator==(const Region&, const Region&) = default;

private:
    explicit Region(std::vector<Band> bands) : bands_(std::move(bands)) {}
    std::vector<Band> bands_;
    friend class Builder;
};

// Builds a region row by row, merging equal neighbouring rows into bands.
class QX_REGION_API Builder {
public:
    // Rows must come in increasing y; spans sorted and disjoint.
    void add_row(int32_t y, std::span<const Span> spans);
    // Rows y0 .. y1 - 1 (y0 at or below the end of the last band added).
    // Empty and touching spans are tidied here.
    void add_band(int32_t y0, int32_t y1, std::span<const Span> spans);
    Region finish();
    // Room for `bands` bands, so that a long build does not move them.
    void reserve(size_t bands) { bands_.reserve(bands); }

private:
    std::vector<Band> bands_;
};

template <class Predicate>
Region Region::from_predicate(int32_t width, int32_t height, Predicate inside) {
    Builder builder;
    std::vector<Span> spans;
    for (int32_t y = 0; y < height; ++y) {
        spans.clear();
        int32_t x = 0;
        while (x < width) {
            while (x < width && !inside(x, y)) ++x;
            if (x == width) break;
            const int32_t start = x;
            while (x < width && inside(x, y)) ++x;
            spans.push_back({start, x});
        }
        builder.add_row(y, spans);
    }
    return builder.finish();
}

}  // namespace qx::region
