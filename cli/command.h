// The command table of qxfx. Every command is declared once, as data: its
// name, a one-line summary, its parameters (name, type, range, default,
// help) and the call that runs it. Parsing, range checks, `--help` and
// `qxfx list` all come from these declarations.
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

#include "qx/bitmap.h"

namespace qx::cli {

enum class ParamType {
    Integer,  // whole number in [min, max]
    Number,   // floating-point number in [min, max]
    Flag,     // present or not; takes no value
    Choice,   // one of a list of names, each standing for an integer
    Kernel,   // rows of integers: "a,b,c;d,e,f;g,h,i"
    Points,   // "x,y;x,y;..."
    Colour,   // "#RRGGBB" or "R,G,B"
    File,     // a path, passed on as it is
    Text,     // a string, passed on as it is (UTF-8)
    Picture,  // a second input picture, loaded like the main one
};

struct ChoiceName {
    std::string name;
    int64_t value;
};

struct Param {
    std::string name;  // the option is --name
    ParamType type = ParamType::Integer;
    std::string help;
    double min = 0;  // Integer and Number
    double max = 0;
    std::optional<double> default_number;  // Integer, Number, Choice (the value), Colour
    std::string default_text;              // the help's wording when the default is computed
    std::vector<ChoiceName> choices;       // Choice
    bool required = false;
    bool square = false;  // Kernel: as many rows as columns
};

// The word the help shows for a value of that type (INT, NAME, ...).
const char* value_word(ParamType type);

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
}  // namespace param

struct Kernel {
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<int32_t> values;  // row by row
};

struct Point {
    int32_t x;
    int32_t y;
};

class Invocation;

enum class Input { Picture, None };
enum class Output { Picture, Json };

// How a command's effect meets the --region.
enum class RegionUse {
    // The effect keeps its work inside the bitmap's region by itself, or the
    // region is what the command reads (measurements, region commands).
    Effect,
    // The effect works on the whole picture by its definition: the driver
    // runs it on a copy without the region and takes back only the pixels
    // inside the region, so the rest is the untouched input.
    WholePicture,
};

// Declared with designated initializers, in this order:
//   Command{.name = "emboss", .summary = "...", .params = {...}, .run = ...}
struct Command {
    std::string name;     // kebab-case
    std::string summary;  // one line
    Input input = Input::Picture;
    Output output = Output::Picture;
    RegionUse region = RegionUse::Effect;
    std::vector<Param> params = {};
    // Checks that span several options, before any file is read; calls
    // Invocation::usage_error to refuse.
    std::function<void(const Invocation&)> check = nullptr;
    std::function<int32_t(Invocation&)> run = nullptr;  // 1 on success, else a result code
};

// Registers a command of a family at start-up:
//   const Registration emboss{"convolution", Command{...}};
struct Registration {
    Registration(std::string family, Command command);
};

struct Entry {
    std::string family;
    Command command;
};
// Every registered command, ordered by family and then name.
std::vector<const Entry*> commands();
const Entry* find_command(const std::string& name);

// A bad argument found while running: exits with the usage status.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Picture;

// The parsed arguments of one run and the pictures it works on.
class Invocation {
public:
    explicit Invocation(const Command& command) : command_(command) {}

    const Command& command() const { return command_; }
    // The input picture; after the run it is what the output file gets.
    BitmapDescriptor* picture();
    // True when the option was on the command line.
    bool given(const std::string& name) const;
    int64_t integer(const std::string& name) const;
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

    [[noreturn]] void usage_error(const std::string& message) const { throw UsageError(message); }

    // Filled by the driver.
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

private:
    const Param& declared(const std::string& name, ParamType type) const;
    const Command& command_;
    nlohmann::json json_;
};

// Runs the command as the driver does: a RegionUse::WholePicture effect on
// a picture with a region changes only the pixels inside the region.
int32_t run_in_region(Invocation& invocation);

// Turns the text of an option into its value, checking type and range;
// throws UsageError with the message the user sees (without the prefix).
void parse_value(const Param& p, const std::string& text, Invocation::Values& values);
// Puts the default of every parameter that was not given.
void apply_default(const Param& p, Invocation::Values& values);
// "0..1000, default 500" and the like, for the help.
std::string describe_param(const Param& p);

}  // namespace qx::cli
