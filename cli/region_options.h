// The options every command that reads a picture shares for its region:
// --region rect:X,Y,W,H | ellipse:X,Y,W,H | polygon:X1,Y1;X2,Y2;... (repeatable),
// --region-op add|subtract|xor|intersect (how the --region options after it
// combine), --grow N and --shrink N.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "qx/bitmap.h"

namespace qx::cli {

class RegionOptions {
public:
    // Declares the options on the command's parser.
    void add_to(CLI::App& app);
    // Reads what was given, in command-line order; throws UsageError.
    void parse(const CLI::App& app);
    // Gives the loaded picture its region; 1 or the toolkit's code.
    int32_t apply(BitmapDescriptor* bitmap) const;

private:
    struct Shape {
        enum Kind { Rect, Ellipse, Polygon } kind = Rect;
        int32_t mode = 0;  // DIS_REGION_...
        RECT box{};
        std::vector<POINT> points;
    };
    std::vector<std::string> regions_, ops_;
    int32_t grow_ = 0, shrink_ = 0;
    CLI::Option* region_ = nullptr;
    CLI::Option* op_ = nullptr;
    std::vector<Shape> shapes_;
};

}  // namespace qx::cli
