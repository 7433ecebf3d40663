// Region options shared by the commands that read a picture.
#include "region_options.h"

#include <charconv>

namespace qx::cli {

void RegionOptions::add_to(CLI::App& app) {
    // One value an occurrence: the names after it are files, however many.
    region_ = app.add_option("--region", regions_,
                             "limit the work to a shape: rect:X,Y,W,H, ellipse:X,Y,W,H or polygon:X1,Y1;X2,Y2;... "
                             "(repeatable; stored coordinates)")
                  ->type_name("SHAPE")
                  ->expected(1)
                  ->allow_extra_args(false)
                  ->take_all();
    op_ = app.add_option("--region-op", ops_,
                         "how the --region options after it combine with the shapes before: add (default), "
                         "subtract, xor or intersect")
              ->type_name("OP")
              ->expected(1)
              ->allow_extra_args(false)
              ->take_all();
    // Worded like the table's options; the values are checked on parsing.
    app.add_option("--grow", grow_, "grow the region by this many pixels (1..1073741824)")->type_name("INT");
    app.add_option("--shrink", shrink_,
                   "shrink the region by this many pixels; one that would remove all of it is refused "
                   "(1..1073741824)")
        ->type_name("INT");
}

Region RegionOptions::parse(const CLI::App& app) const {
    Region region;
    // Walk the options in the order they were given, so that each
    // --region-op applies to the --region options after it.
    size_t nextRegion = 0, nextOp = 0;
    Region::Op op = Region::Op::Add;
    for (const CLI::Option* o : app.parse_order()) {
        if (o == op_ && nextOp < ops_.size())
            op = Region::op_named(ops_[nextOp++]);
        else if (o == region_ && nextRegion < regions_.size())
            region.add(regions_[nextRegion++], op);
    }
    const auto amount = [](const std::string& option, const std::string& text) {
        int64_t v = 0;
        const char* end = text.data() + text.size();
        const auto [p, ec] = std::from_chars(text.data(), end, v);
        if (ec != std::errc() || p != end || text.empty())
            throw UsageError(option + " '" + text + "' is not a whole number");
        if (v < 1 || v > (1 << 30)) throw UsageError(option + " " + text + " is outside 1..1073741824");
        return static_cast<int32_t>(v);
    };
    if (!grow_.empty()) region.grow(amount("--grow", grow_));
    if (!shrink_.empty()) region.shrink(amount("--shrink", shrink_));
    region.validate(!ops_.empty());
    return region;
}

}  // namespace qx::cli
