// Region options shared by the commands that read a picture.
#include "region_options.h"

namespace qx::cli {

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
    if (grow_ != 0) region.grow(grow_);
    if (shrink_ != 0) region.shrink(shrink_);
    region.validate(!ops_.empty());
    return region;
}

}  // namespace qx::cli
