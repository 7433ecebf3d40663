// Region options shared by the commands that read a picture.
#include "region_options.h"

#include <charconv>
#include <limits>

#include "command.h"
#include "qx/effects.h"

namespace qx::cli {
namespace {

int32_t to_int(const std::string& text, const std::string& spec) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty() || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        throw UsageError("--region " + spec + ": '" + text + "' is not a whole number");
    return static_cast<int32_t>(v);
}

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

int32_t op_mode(const std::string& op) {
    if (op == "add") return DIS_REGION_OR;
    if (op == "subtract") return DIS_REGION_MINUS_SHAPE;
    if (op == "xor") return DIS_REGION_XOR;
    if (op == "intersect") return DIS_REGION_AND;
    throw UsageError("--region-op " + op + ": use add, subtract, xor or intersect");
}

}  // namespace

void RegionOptions::add_to(CLI::App& app) {
    region_ = app.add_option("--region", regions_,
                             "limit the work to a shape: rect:X,Y,W,H, ellipse:X,Y,W,H or polygon:X1,Y1;X2,Y2;... "
                             "(repeatable; stored coordinates)")
                  ->type_name("SHAPE")
                  ->take_all();
    op_ = app.add_option("--region-op", ops_,
                         "how the --region options after it combine with the shapes before: add (default), "
                         "subtract, xor or intersect")
              ->type_name("OP")
              ->take_all();
    app.add_option("--grow", grow_, "grow the region by this many pixels")->type_name("N")->check(CLI::Range(1, 1 << 30));
    app.add_option("--shrink", shrink_, "shrink the region by this many pixels")
        ->type_name("N")
        ->check(CLI::Range(1, 1 << 30));
}

void RegionOptions::parse(const CLI::App& app) {
    shapes_.clear();
    // Walk the options in the order they were given, so that each
    // --region-op applies to the --region options after it.
    size_t nextRegion = 0, nextOp = 0;
    int32_t mode = DIS_REGION_OR;
    for (const CLI::Option* o : app.parse_order()) {
        if (o == op_ && nextOp < ops_.size()) {
            mode = op_mode(ops_[nextOp++]);
        } else if (o == region_ && nextRegion < regions_.size()) {
            const std::string& spec = regions_[nextRegion++];
            Shape s;
            s.mode = shapes_.empty() ? DIS_REGION_SET : mode;
            const size_t colon = spec.find(':');
            const std::string kind = spec.substr(0, colon), body = colon == std::string::npos ? "" : spec.substr(colon + 1);
            if (kind == "rect" || kind == "ellipse") {
                const auto v = split(body, ',');
                if (v.size() != 4) throw UsageError("--region " + spec + ": give X,Y,W,H");
                const int64_t x = to_int(v[0], spec), y = to_int(v[1], spec), w = to_int(v[2], spec),
                              h = to_int(v[3], spec);
                if (w <= 0 || h <= 0) throw UsageError("--region " + spec + ": the width and height must be positive");
                if (x + w > std::numeric_limits<int32_t>::max() || y + h > std::numeric_limits<int32_t>::max())
                    throw UsageError("--region " + spec + ": the shape leaves the coordinate range");
                s.kind = kind == "rect" ? Shape::Rect : Shape::Ellipse;
                s.box = RECT{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                             static_cast<int32_t>(y + h)};
            } else if (kind == "polygon") {
                s.kind = Shape::Polygon;
                for (const std::string& pair : split(body, ';')) {
                    const auto v = split(pair, ',');
                    if (v.size() != 2) throw UsageError("--region " + spec + ": give X1,Y1;X2,Y2;...");
                    s.points.push_back(POINT{to_int(v[0], spec), to_int(v[1], spec)});
                }
                if (s.points.size() < 3) throw UsageError("--region " + spec + ": a polygon needs 3 points or more");
            } else {
                throw UsageError("--region " + spec + ": use rect:, ellipse: or polygon:");
            }
            shapes_.push_back(std::move(s));
        }
    }
    if (!ops_.empty() && shapes_.size() < 2) throw UsageError("--region-op needs a --region after the first one");
    if ((grow_ != 0 || shrink_ != 0) && shapes_.empty()) throw UsageError("--grow and --shrink need a --region");
    if (grow_ != 0 && shrink_ != 0) throw UsageError("give --grow or --shrink, not both");
}

int32_t RegionOptions::apply(BitmapDescriptor* bitmap) const {
    for (const Shape& s : shapes_) {
        int32_t r = FX_SUCCESS;
        switch (s.kind) {
            case Shape::Rect: r = DisSetRegionRect(bitmap, nullptr, &s.box, s.mode); break;
            case Shape::Ellipse: r = DisSetRegionEllipse(bitmap, nullptr, &s.box, s.mode); break;
            case Shape::Polygon:
                r = DisSetRegionPolygon(bitmap, nullptr, s.points.data(), static_cast<int32_t>(s.points.size()),
                                        ALTERNATE, s.mode);
                break;
        }
        if (r != FX_SUCCESS) return r;
    }
    if (grow_ > 0 || shrink_ > 0) {
        const int32_t r = Qx_ResizeBitmapRgn(bitmap, grow_ > 0 ? grow_ : shrink_, grow_ > 0 ? 1u : 0u, 0);
        // 0: the shapes left no region; the command then says what that means.
        if (r != FX_SUCCESS && r != 0) return r;
    }
    return FX_SUCCESS;
}

}  // namespace qx::cli
