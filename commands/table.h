// How the command table is declared and run, for the families' files and
// the tools built beside the library (the reference pages, the fuzz
// driver). Every command is declared once, as data: its name, a one-line
// summary, its parameters (name, type, range, default, help) and the call
// that runs it; qx/commands.hpp is what programs see of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qx/commands.hpp"

namespace qx {

// Declarations, in the words of the table.
namespace param {
Param integer(std::string name, int64_t min, int64_t max, int64_t fallback, std::string help);
// No default: absent unless given (Invocation::given); default_text tells
// the help what happens then.
Param optional_integer(std::string name, int64_t min, int64_t max, std::string help, std::string default_text = {});
Param number(std::string name, double min, double max, double fallback, std::string help);
Param flag(std::string name, std::string help);
Param choice(std::string name, std::vector<ChoiceName> choices, int64_t fallback, std::string help);
Param kernel(std::string name, bool square, std::string help);
Param points(std::string name, std::string help);
Param colour(std::string name, uint32_t fallback, std::string help);
Param file(std::string name, std::string help);
Param text(std::string name, std::string help);
Param picture(std::string name, std::string help);
Param required(Param p);
// A sample level on the 8-bit scale (read with Invocation::level).
Param level(std::string name, int64_t fallback, std::string help);
// At most what `largest` gives for the run's pictures; `words` says what
// that is ("below the picture's width and height").
Param at_most(Param p, std::function<int64_t(Invocation&)> largest, std::string words);
}  // namespace param

// The bits of one sample: 16 for 16-bit gray and 48/64-bit colour, 12 for
// 12-bit gray, else 8.
int32_t sample_bits(const BitmapDescriptor* bitmap);

// The line that refuses a made picture of w x h pixels of `bits` beyond the
// library's bounds for one (qx_made_picture_fits of qx/effects.h): `cause`
// names the options that ask for it ("--margin 15745"); the line names the
// bound in force (the default, or the process's pixel limit above it) and
// the setting that raises it.
std::string made_picture_refusal(const std::string& cause, int64_t w, int64_t h, int32_t bits);

// Registers a command of a family at start-up:
//   const Registration emboss{"convolution", Command{...}};
struct Registration {
    Registration(std::string family, Command command);
};

// One per file of families/, called by the table: a program linking the
// static library keeps a file's registrations only when something in the
// file is used.
void keep_artistic();
void keep_blending();
void keep_borders();
void keep_convolution();
void keep_edges();
void keep_hidden_message();
void keep_lookup();
void keep_mosaic();
void keep_passthrough();
void keep_region_geometry();
void keep_statistics();

// The parsed arguments of one run and the pictures it works on.
class Invocation {
public:
    explicit Invocation(const Command& command) : command_(command) {}

    const Command& command() const { return command_; }
    // The input picture; after the run it is what the output file gets.
    BitmapDescriptor* picture();
    // True when the value was given.
    bool given(const std::string& name) const;
    int64_t integer(const std::string& name) const;
    // A level parameter in the picture's sample units.
    int64_t level(const std::string& name);
    double number(const std::string& name) const;
    bool flag(const std::string& name) const;
    int64_t choice(const std::string& name) const;
    const Kernel& kernel(const std::string& name) const;
    const std::vector<Point>& points(const std::string& name) const;
    uint32_t colour(const std::string& name) const;  // 0x00BBGGRR
    const std::string& file(const std::string& name) const;
    const std::string& text(const std::string& name) const;
    BitmapDescriptor* other_picture(const std::string& name);
    // What a command with Output::Json prints.
    nlohmann::json& json() { return json_; }
    // The line of a failure when the code alone would say too little
    // ("no tile of the folder fits"); empty: the code's own words.
    std::string failure;

    [[noreturn]] void usage_error(const std::string& message) const { throw UsageError(message); }

    // Filled by the run from the caller's values and the defaults.
    struct Values {
        std::map<std::string, int64_t> integers;
        std::map<std::string, double> numbers;
        std::map<std::string, Kernel> kernels;
        std::map<std::string, std::vector<Point>> points;
        std::map<std::string, std::string> texts;
        std::map<std::string, std::shared_ptr<Picture>> pictures;
        std::map<std::string, bool> given;
    } values;
    std::shared_ptr<Picture> input;
    std::string output_name;  // the OUTPUT argument, for checks that depend on its format
    // Asks for a secret at a prompt; null when the front end has none.
    std::function<std::string(const std::string& prompt)> ask_secret;

private:
    const Param& declared(const std::string& name, ParamType type) const;
    const Command& command_;
    nlohmann::json json_;
};

// Turns the bitmap into an 8-bit gray mask of its region (255 inside, 0
// outside) and drops the region; FX_ERR_NO_REGION without one.
int32_t region_as_mask(BitmapDescriptor* bitmap);

// Runs the command as every front end does: a RegionUse::WholePicture effect on
// a picture with a region changes only the pixels inside the region.
int32_t run_in_region(Invocation& invocation);

// Turns the text of an option into its value, checking type and range;
// throws UsageError with the message the user sees (without the prefix).
void parse_value(const Param& p, const std::string& text, Invocation::Values& values);
// The same for a typed value.
void put_value(const Param& p, const Value& value, Invocation::Values& values);
// Puts the default of every parameter that was not given.
void apply_default(const Param& p, Invocation::Values& values);

}  // namespace qx
