// The region value type shared by the core and display libraries: an exact
// set of integer pixels kept as y-bands of sorted, disjoint, non-touching
// [x0, x1) spans (the banded-rectangle form window systems use). Bands are
// sorted by y, disjoint, and two vertically adjacent bands never carry the
// same spans (they are merged), so equal sets have equal representations.
//
// Pixel (x, y) is the unit square with top-left corner (x, y). Polygons and
// ellipses cover the pixels whose top-left corner point lies inside the
// shape, left and top edges included, right and bottom edges excluded, so a
// rectangle (0,0)-(10,10) covers exactly 10 x 10 pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qx/bitmap.h"

namespace qx::region {

struct Span {
    int32_t x0;
    int32_t x1;  // exclusive
    friend bool operator==(const Span&, const Span&) = default;
};

struct Band {
    int32_t y0;
    int32_t y1;  // exclusive
    std::vector<Span> spans;
    friend bool operator==(const Band&, const Band&) = default;
};

enum class FillRule { Alternate, Winding };

class Region {
public:
    Region() = default;  // empty

    static Region rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    static Region rect(const RECT& r) { return rect(r.left, r.top, r.right, r.bottom); }
    // Inscribed in the rectangle.
    static Region ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
    static Region polygon(std::span<const POINT> points, FillRule rule);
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
    // Turns the region as KrnChangeOrientation turns the pixels: a region of
    // a width x height storage in orientation `from` becomes the region of
    // the same picture stored in orientation `to`.
    Region reoriented(int32_t from, int32_t to, int32_t width, int32_t height) const;
    // Nearest-neighbour scaling: destination pixel (x, y) is inside when
    // source pixel (floor(x * sw / dw), floor(y * sh / dh)) is.
    Region scaled(int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight) const;

    friend bool operator==(const Region&, const Region&) = default;

private:
    explicit Region(std::vector<Band> bands) : bands_(std::move(bands)) {}
    std::vector<Band> bands_;
    friend class Builder;
};

// Builds a region row by row, merging equal neighbouring rows into bands.
class Builder {
public:
    // Rows must come in increasing y; spans sorted and disjoint.
    void add_row(int32_t y, std::span<const Span> spans);
    Region finish();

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
