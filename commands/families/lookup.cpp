// Commands of the lookup-table family: tables computed for the caller and
// printed as JSON, {"values": [entries from the first x on], "filled": N}.
#include <cstdint>
#include <vector>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Computes tables from the command line's numbers alone, without an input picture, and returns
// them as JSON. Each run lambda allocates a zeroed table, has the effects library fill it, and
// leaves with the library's code on failure before any JSON is written. On success it stores the
// stretch of the table that the curve covers, so the first value listed belongs to the curve's
// first x and not to index 0. The two commands that take control points convert them to the
// library's POINT here, in the order given, and find that first x with the helper below.
std::vector<POINT> control_points(const Invocation& in) {
    std::vector<POINT> pts;
    for (const Point& p : in.points("points")) pts.push_back(POINT{p.x, p.y});
    return pts;
}

// Looks for the smallest x rather than taking the first point, so the order of the points does not
// matter here. An empty list yields INT32_MAX, which is no usable index; callers must rule that
// case out before using the result as an offset.
int32_t first_x(const std::vector<POINT>& pts) {
    int32_t x = INT32_MAX;
    for (const POINT& p : pts) x = std::min(x, p.x);
    return x;
}

// With --linear, the points 0,0 and 4,10 give at x = 1 the value 0 + 10 * 1 / 4 = 2 after
// truncation.
const Registration curve_points{
    "lookup",
    Command{
        .name = "curve-points",
        .summary = "The curve through control points in thousandths: a spline or straight segments (JSON)",
        .rule = "curve[x] for x from the smallest to the largest x of the points, in thousandths: the Catmull-Rom "
                "spline through the points (the end points doubled), or with --linear straight segments y0 + (y1 - y0) "
                "(x - x0) / (x1 - x0), truncated.",
        .exports = "Qx_GetCurvePoints",
        .input = Input::None,
        .output = Output::Json,
        .params =
            {
                param::required(param::points("points", "control points x,y; x from 0 on")),
                param::flag("linear", "straight segments instead of the spline"),
            },
        .check =
            [](const Invocation& in) {
                // The x values become indexes into the curve, so a negative one has no place in
                // it. The upper limit also bounds the allocation in run: 16777217 entries of 4
                // bytes, about 64 MB.
                for (const Point& p : in.points("points"))
                    if (p.x < 0 || p.x > (1 << 24)) in.usage_error("x values lie in 0 .. 16777216");
            },
        .run = [](Invocation& in) -> int32_t {
            const std::vector<POINT> pts = control_points(in);
            // The table is indexed by x itself and starts at 0, so its length is the largest x
            // plus one. Points from x = 10 to x = 20 need 21 entries, of which the first 10 lie
            // before the curve.
            int32_t last = 0;
            for (const POINT& p : pts) last = std::max(last, p.x);
            std::vector<int32_t> curve(static_cast<size_t>(last) + 1, 0);
            int32_t filled = 0;
            const int32_t r = Qx_GetCurvePoints(curve.data(), pts.data(), static_cast<int32_t>(pts.size()), &filled,
                                                in.flag("linear") ? 1 : 0);
            if (r != FX_SUCCESS) return r;
            // Drops the entries in front of the smallest x. For points from 10 to 20 this leaves
            // entries 10 to 20, 11 values; the length comes from the points, while filled is
            // passed on as the library reported it.
            in.json()["values"] = std::vector<int32_t>(curve.begin() + first_x(pts), curve.end());
            in.json()["filled"] = filled;
            return r;
        },
    }};

// The choice's value is the table size itself, so the same number serves as vector length and as
// the library's size argument. There is no check on the x values here; the library's return code
// decides before the table is sliced.
const Registration lookup_table{
    "lookup",
    Command{
        .name = "lookup-table",
        .summary = "A lookup table of 256, 4096 or 65536 entries through control points (JSON)",
        .rule = "The entries from the first point's x to the last point's take the spline of curve-points through "
                "the points, clamped to 0 .. size - 1 and truncated; the JSON lists those entries.",
        .exports = "Qx_GetUserLookUpTable",
        .input = Input::None,
        .output = Output::Json,
        .params =
            {
                param::required(param::points("points", "control points x,y; x within the table")),
                param::choice("size", {{"256", 256}, {"4096", 4096}, {"65536", 65536}}, 256, "table entries"),
            },
        .run = [](Invocation& in) -> int32_t {
            const std::vector<POINT> pts = control_points(in);
            const int32_t size = static_cast<int32_t>(in.choice("size"));
            std::vector<int32_t> lut(static_cast<size_t>(size), 0);
            int32_t filled = 0;
            const int32_t r =
                Qx_GetUserLookUpTable(lut.data(), size, pts.data(), static_cast<int32_t>(pts.size()), &filled);
            if (r != FX_SUCCESS) return r;
            // With fewer than two points the slice starts at 0. For an empty list this matters, as
            // first_x would return INT32_MAX and the iterator would land far beyond the table.
            const int32_t first = pts.size() < 2 ? 0 : first_x(pts);
            // Unlike curve-points, the end of the slice comes from filled. With a first x of 10
            // and filled = 191 the entries 10 to 200 are listed; the slice is valid only while
            // first + filled does not exceed size.
            in.json()["values"] = std::vector<int32_t>(lut.begin() + first, lut.begin() + first + filled);
            in.json()["filled"] = filled;
            return r;
        },
    }};

// Worked by the rule below for the linear type with start 0, end 255, start value 0 and end value
// 510: entry 10 is trunc(10 * 510 / 255 + 0) = 20.
const Registration functional_table{
    "lookup",
    Command{
        .name = "functional-lookup-table",
        .summary = "A table running from --start-value to --end-value along a curve (JSON)",
        .rule = "With N = end - start, Dy = end value - start value and F = factor / 10, entry start + k (k = 0 .. "
                "N) is: exponential y0 + trunc((e^(k F / N) - 1) Dy / (e^F - 1)); logarithmic y0 + trunc(ln(k F / N + 1) "
                "Dy / ln(F + 1)); linear trunc(k Dy / N + y0); sigmoid a logistic curve of steepness 2 F / N centred "
                "between start and end.",
        .exports = "Qx_GetFunctionalLookupTable",
        .input = Input::None,
        .output = Output::Json,
        .params =
            {
                param::choice("size", {{"256", 256}, {"4096", 4096}, {"65536", 65536}}, 256, "table entries"),
                param::integer("start", -65536, 65535, 0, "first index (negative only with --signed)"),
                param::integer("end", -65536, 65535, 255, "last index"),
                param::integer("start-value", INT32_MIN, INT32_MAX, 0, "value stored at --start beforehand"),
                param::integer("end-value", INT32_MIN, INT32_MAX, 255, "value stored at --end beforehand"),
                param::integer("factor", INT32_MIN, INT32_MAX, 10, "shape of the curve, in tenths"),
                param::choice("type", {{"exponential", 0}, {"logarithmic", 1}, {"linear", 2}, {"sigmoid", 3}}, 2,
                              "curve"),
                param::flag("signed", "negative indexes stored from the top of the table, values not clamped"),
            },
        .run = [](Invocation& in) -> int32_t {
            const int32_t size = static_cast<int32_t>(in.choice("size"));
            const int32_t start = static_cast<int32_t>(in.integer("start"));
            const int32_t end = static_cast<int32_t>(in.integer("end"));
            std::vector<int32_t> lut(static_cast<size_t>(size), 0);
            // Maps a table index to its storage. Negative indexes count back from the top, so in a
            // table of 256 entries -1 is slot 255 and -128 is slot 128. An index that still falls
            // outside gives nullptr instead of an address.
            auto slot = [&](int32_t i) -> int32_t* {
                const int64_t j = i < 0 ? int64_t{i} + size : i;
                return j >= 0 && j < size ? &lut[static_cast<size_t>(j)] : nullptr;
            };
            // The two end values travel inside the table, so they must be stored before the
            // library call. An index outside the table is passed over here, which leaves it to the
            // call below to judge start and end. If both indexes are equal, the end value wins
            // because it is written second.
            if (int32_t* p = slot(start)) *p = static_cast<int32_t>(in.integer("start-value"));
            if (int32_t* p = slot(end)) *p = static_cast<int32_t>(in.integer("end-value"));
            // The curve type and the signed flag share one argument, combined bit by bit.
            const uint32_t flags = static_cast<uint32_t>(in.choice("type")) | (in.flag("signed") ? LUT_SIGNED : 0u);
            const int32_t r = Qx_GetFunctionalLookupTable(lut.data(), size, start, end,
                                                          static_cast<int32_t>(in.integer("factor")), flags);
            if (r != FX_SUCCESS) return r;
            std::vector<int32_t> values;
            // Collects by index, not by storage order: from -128 to 127 in a table of 256, slots
            // 128 to 255 come first and slots 0 to 127 after them. The list therefore runs from
            // start to end without a break.
            for (int64_t i = start; i <= end; ++i) values.push_back(*slot(static_cast<int32_t>(i)));
            in.json()["values"] = values;
            // The library call returns no count, so it is worked out here with both ends included:
            // -128 to 127 gives 256.
            in.json()["filled"] = static_cast<int64_t>(end) - start + 1;
            return r;
        },
    }};

}  // namespace

// Empty on purpose of linking only: it offers a name that can be referenced from outside, which
// the registrations in the unnamed namespace do not.
void keep_lookup() {}

}  // namespace qx
