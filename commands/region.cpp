// Regions in the command line's words, shared by every front end.
#include <charconv>
#include <limits>

#include "qx/commands.hpp"
#include "qx/core.h"
#include "qx/display.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Parses through 64 bits so that a value such as 3000000000 is read whole and then refused by the
// int32 limits. The entire text must be used up: "12px", "", " 5" and "+5" are refused, "-5" is
// accepted. `spec` is there for the message.
int32_t to_int(const std::string& text, const std::string& spec) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty() || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        throw UsageError("--region " + spec + ": '" + text + "' is not a whole number");
    return static_cast<int32_t>(v);
}

// Empty pieces are kept, so the callers' count checks see them: "1,,2" gives three parts, an empty
// text gives one empty part, and a trailing separator adds an empty part at the end.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

int32_t mode_of(Region::Op op) {
    switch (op) {
        case Region::Op::Add: return DIS_REGION_OR;
        case Region::Op::Subtract: return DIS_REGION_MINUS_SHAPE;
        case Region::Op::Xor: return DIS_REGION_XOR;
        case Region::Op::Intersect: return DIS_REGION_AND;
    }
    // Reached for a value outside the enumerators; it then counts as Add.
    return DIS_REGION_OR;
}

// Takes 64-bit values so that the sums cannot overflow: x = 2147483000 with w = 1000 gives
// 2147484000, which is past 2147483647 and refused. apply() relies on this when it adds the same
// numbers in 32 bits.
void check_box(int64_t x, int64_t y, int64_t w, int64_t h, const std::string& spec) {
    if (w <= 0 || h <= 0) throw UsageError("--region " + spec + ": the width and height must be positive");
    if (x + w > std::numeric_limits<int32_t>::max() || y + h > std::numeric_limits<int32_t>::max())
        throw UsageError("--region " + spec + ": the shape leaves the coordinate range");
}

// A failed count is -1, which keeps it apart from 0, a region with no pixels.
int64_t pixels_in(const BitmapDescriptor* bitmap) {
    int64_t n = 0;
    return DisCountRegionPixels(bitmap, &n) == FX_SUCCESS ? n : -1;
}

// The largest shrink of the bitmap's region that leaves something of it,
// found by trying shrinks on a one-bit bitmap of the same storage size: a
// shrink that would remove everything keeps the whole region, so the region
// shrinks by some amount exactly when it changes. -1 when a call fails.
int32_t largest_shrink(const BitmapDescriptor* bitmap, int32_t tried) {
    BitmapDescriptor trial{};
    if (KrnCreateBitmap(&trial, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, bitmap->Width, bitmap->Height, 1,
                        COLOR_ORDER_GRAY, nullptr, ORIENTATION_TOP_LEFT, nullptr, 0) != FX_SUCCESS)
        return -1;
    // Stays null when the count is not positive, because the handle is then not asked for; the
    // cleanup below tests for that.
    HRGN region = nullptr;
    int32_t found = -1;
    const int64_t whole = pixels_in(bitmap);
    if (whole > 0 && DisGetRegionHandle(bitmap, nullptr, &region) == FX_SUCCESS) {
        // Each try sets the full region again first, so shrinks do not add up from one try to the
        // next. The answer is 1 when pixels went away, 0 when the count did not drop and -1 when a
        // call failed.
        const auto leaves_something = [&](int32_t amount) -> int {
            if (DisSetRegionHandle(&trial, nullptr, region, DIS_REGION_SET) != FX_SUCCESS) return -1;
            if (Qx_ResizeBitmapRgn(&trial, amount, 0u, 0) != FX_SUCCESS) return -1;
            const int64_t left = pixels_in(&trial);
            return left < 0 ? -1 : left < whole ? 1 : 0;
        };
        // 0 always leaves the region; `tried` never does.
        int32_t lo = 0, hi = tried;
        // With `tried` at 1 the loop does not run and 0 stands: no shrink is small enough.
        found = 0;
        // Halves the gap while `lo` leaves something and `hi` does not. With tried = 10 and a true
        // answer of 3, the middles are 5 (no), 2 (yes), 3 (yes) and 4 (no); lo = 3 and hi = 4 then
        // end the loop.
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            const int r = leaves_something(mid);
            if (r < 0) {
                // Overwrites the best amount so far, since a half-finished search is not an
                // answer.
                found = -1;
                break;
            }
            (r ? lo : hi) = mid;
            found = lo;
        }
    }
    if (region != nullptr) {
        KrnReleaseResource(3, region, __LINE__, "commands/region");
        KrnDeleteObject(region, __LINE__, "commands/region");
    }
    KrnFreeBitmap(&trial);
    return found;
}

// Writes the same form that add() reads, such as "rect:1,2,30,40", so errors from rect() and
// ellipse() quote a shape the way a user would type it.
std::string box_words(const char* kind, int32_t x, int32_t y, int32_t w, int32_t h) {
    return std::string(kind) + ":" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h);
}

}  // namespace

// Names match exactly, in lower case; an empty name is refused too.
Region::Op Region::op_named(const std::string& op) {
    if (op == "add") return Op::Add;
    if (op == "subtract") return Op::Subtract;
    if (op == "xor") return Op::Xor;
    if (op == "intersect") return Op::Intersect;
    throw UsageError("--region-op " + op + ": use add, subtract, xor or intersect");
}

// The check comes before the push, so a refused shape leaves the list as it was.
Region& Region::rect(int32_t x, int32_t y, int32_t width, int32_t height, Op op) {
    check_box(x, y, width, height, box_words("rect", x, y, width, height));
    shapes_.push_back(Shape{Shape::Rect, op, x, y, width, height, {}});
    return *this;
}

// The four numbers are the box around the ellipse, under the same limits as a rectangle.
Region& Region::ellipse(int32_t x, int32_t y, int32_t width, int32_t height, Op op) {
    check_box(x, y, width, height, box_words("ellipse", x, y, width, height));
    shapes_.push_back(Shape{Shape::Ellipse, op, x, y, width, height, {}});
    return *this;
}

// The box fields stay 0 because apply() draws a polygon from its points alone.
Region& Region::polygon(std::vector<Point> points, Op op) {
    if (points.size() < 3) throw UsageError("--region polygon: a polygon needs 3 points or more");
    shapes_.push_back(Shape{Shape::Polygon, op, 0, 0, 0, 0, std::move(points)});
    return *this;
}

// 0 means "no grow" in `grow_`, hence the lower limit of 1. A second call replaces the first
// amount; a clash with shrink() is left to validate().
Region& Region::grow(int32_t pixels) {
    if (pixels < 1 || pixels > (1 << 30)) throw UsageError("--grow " + std::to_string(pixels) + " is outside 1..1073741824");
    grow_ = pixels;
    return *this;
}

Region& Region::shrink(int32_t pixels) {
    if (pixels < 1 || pixels > (1 << 30))
        throw UsageError("--shrink " + std::to_string(pixels) + " is outside 1..1073741824");
    shrink_ = pixels;
    return *this;
}

// Reads one typed shape and appends it once all of it has been accepted. Without a colon the whole
// text is the kind and the body is empty, so a bare "rect" fails on its count of numbers, not as
// an unknown kind.
Region& Region::add(const std::string& spec, Op op) {
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon), body = colon == std::string::npos ? "" : spec.substr(colon + 1);
    if (kind == "rect" || kind == "ellipse") {
        const auto v = split(body, ',');
        if (v.size() != 4) throw UsageError("--region " + spec + ": give X,Y,W,H");
        const int64_t x = to_int(v[0], spec), y = to_int(v[1], spec), w = to_int(v[2], spec), h = to_int(v[3], spec);
        check_box(x, y, w, h, spec);
        shapes_.push_back(Shape{kind == "rect" ? Shape::Rect : Shape::Ellipse, op, static_cast<int32_t>(x),
                                static_cast<int32_t>(y), static_cast<int32_t>(w), static_cast<int32_t>(h), {}});
    } else if (kind == "polygon") {
        // Built aside, so a bad pair halfway through leaves `shapes_` untouched.
        Shape s;
        s.kind = Shape::Polygon;
        s.op = op;
        for (const std::string& pair : split(body, ';')) {
            const auto v = split(pair, ',');
            if (v.size() != 2) throw UsageError("--region " + spec + ": give X1,Y1;X2,Y2;...");
            s.points.push_back(Point{to_int(v[0], spec), to_int(v[1], spec)});
        }
        if (s.points.size() < 3) throw UsageError("--region " + spec + ": a polygon needs 3 points or more");
        shapes_.push_back(std::move(s));
    } else {
        throw UsageError("--region " + spec + ": use rect:, ellipse: or polygon:");
    }
    return *this;
}

// Checks what depends on the whole set of options, so it belongs after the last shape is added. An
// operation needs two shapes because apply() ignores the one on the first.
void Region::validate(bool op_given) const {
    if (op_given && shapes_.size() < 2) throw UsageError("--region-op needs a --region after the first one");
    if ((grow_ != 0 || shrink_ != 0) && shapes_.empty()) throw UsageError("--grow and --shrink need a --region");
    if (grow_ != 0 && shrink_ != 0) throw UsageError("give --grow or --shrink, not both");
}

// Combines the shapes in the order they were added, then resizes the result once. A failing call
// returns at once and leaves the region built so far on the bitmap, which the caller has to clear.
// `refusal` is written for a shrink that is too large, not for other failures.
int32_t Region::apply(BitmapDescriptor* bitmap, std::string* refusal) const {
    bool first = true;
    for (const Shape& s : shapes_) {
        // The first shape replaces whatever region the picture had.
        const int32_t mode = first ? DIS_REGION_SET : mode_of(s.op);
        first = false;
        int32_t r = FX_SUCCESS;
        const RECT box{s.x, s.y, s.x + s.width, s.y + s.height};
        switch (s.kind) {
            case Shape::Rect: r = DisSetRegionRect(bitmap, nullptr, &box, mode); break;
            case Shape::Ellipse: r = DisSetRegionEllipse(bitmap, nullptr, &box, mode); break;
            case Shape::Polygon: {
                std::vector<POINT> points;
                for (const Point& p : s.points) points.push_back(POINT{p.x, p.y});
                // ALTERNATE is the even-odd rule: an area that a self-crossing outline encloses
                // twice stays outside.
                r = DisSetRegionPolygon(bitmap, nullptr, points.data(), static_cast<int32_t>(points.size()), ALTERNATE,
                                        mode);
                break;
            }
        }
        if (r != FX_SUCCESS) return r;
    }
    if (grow_ > 0 || shrink_ > 0) {
        // Counted before the resize, because an unchanged count afterwards is the sign of a shrink
        // that took no effect. A failed count gives -1, and the test below is then skipped.
        const int64_t before = shrink_ > 0 ? pixels_in(bitmap) : 0;
        const int32_t r = Qx_ResizeBitmapRgn(bitmap, grow_ > 0 ? grow_ : shrink_, grow_ > 0 ? 1u : 0u, 0);
        // 0: the shapes left no region; the command then says what that means.
        if (r != FX_SUCCESS && r != 0) return r;
        // A shrink past the middle keeps the whole region: the work would
        // silently cover what the user meant to leave out.
        if (r == FX_SUCCESS && shrink_ > 0 && before > 0 && pixels_in(bitmap) == before) {
            // The region is still whole here, and `shrink_` has just proved too large, which makes
            // it a valid upper end for the search.
            const int32_t largest = largest_shrink(bitmap, shrink_);
            if (largest < 0) return FX_ERR_NO_MEMORY;
            if (refusal != nullptr) {
                *refusal = "--shrink " + std::to_string(shrink_) + " removes the whole region; " +
                           (largest == 0 ? std::string("it is too thin to shrink at all")
                                         : "the largest shrink that leaves something is " + std::to_string(largest));
            }
            return FX_ERR_INVALID_PARAMETER;
        }
    }
    return FX_SUCCESS;
}

}  // namespace qx
