// The options every command that reads a picture shares for its region:
// --region rect:X,Y,W,H | ellipse:X,Y,W,H | polygon:X1,Y1;X2,Y2;... (repeatable),
// --region-op add|subtract|xor|intersect (how the --region options after it
// combine), --grow N and --shrink N. The shapes' words are the library's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "qx/commands.hpp"

namespace qx::cli {

class RegionOptions {
public:
    // Declares the options on the command's parser.
    void add_to(CLI::App& app);
    // What was given, in command-line order; throws UsageError.
    Region parse(const CLI::App& app) const;

private:
    std::vector<std::string> regions_, ops_;
    std::string grow_, shrink_;
    CLI::Option* region_ = nullptr;
    CLI::Option* op_ = nullptr;
};

}  // namespace qx::cli
