// The qxfx commands for C++ programs: every effect of the library by name,
// with typed, range-checked values, on pictures that own their pixels.
//
//   auto p = qx::load("in.jpg");
//   qx::run("emboss", p, {{"depth", 600}}).throw_if_failed();
//   qx::save(p, "out.png");
//
// The same table drives the qxfx command-line tool, its reference pages and
// every other front end: a command, its parameters, their ranges, defaults
// and help are declared once. Refusals and failures come back as a Result
// holding the one line the command-line tool prints and the result code.
// Pictures are read and written through the codecs module, which is found
// beside the core library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qx/bitmap.h"

namespace qx {

// ---- The table -----------------------------------------------------------

enum class ParamType {
    Integer,  // whole number in [min, max]
    Number,   // floating-point number in [min, max]
    Flag,     // present or not; takes no value
    Choice,   // one of a list of names, each standing for an integer
    Kernel,   // rows of integers: "a,b,c;d,e,f;g,h,i"
    Points,   // "x,y;x,y;..."
    Colour,   // "#RRGGBB" or "R,G,B"; as a value 0x00BBGGRR
    File,     // a path, passed on as it is
    Text,     // a string, passed on as it is (UTF-8)
    Picture,  // a second picture: in memory, or a path that is loaded
};

// The state of one run, as a command's checks and its call see it.
class Invocation;

struct ChoiceName {
    std::string name;
    int64_t value;
};

struct Param {
    std::string name;  // the command-line option is --name
    ParamType type = ParamType::Integer;
    std::string help;
    double min = 0;  // Integer and Number
    double max = 0;
    std::optional<double> default_number;  // Integer, Number, Choice (the value), Colour
    std::string default_text;              // the help's wording when the default is computed
    std::vector<ChoiceName> choices;       // Choice
    bool required = false;
    bool square = false;  // Kernel: as many rows as columns
    // Integer: a sample level on the 8-bit scale, multiplied by 257 for
    // 16-bit pictures and by 16 for 12-bit ones before the effect sees it.
    bool level = false;
    // Integer: the largest value the picture allows, when that depends on
    // the picture (its size, depth or a second picture); a larger value is
    // refused with the limit and `largest_words`, what it is.
    std::function<int64_t(Invocation&)> largest = nullptr;
    std::string largest_words;
};

struct Kernel {
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<int32_t> values;  // row by row
};

struct Point {
    int32_t x;
    int32_t y;
};

// What a command reads and what it gives back.
enum class Input { Picture, None };
enum class Output { Picture, Json };

// How a command's effect meets the region of its picture.
enum class RegionUse {
    // The effect keeps its work inside the bitmap's region by itself, or the
    // region is what the command reads (measurements, region commands).
    Effect,
    // The effect works on the whole picture by its definition: the run
    // applies it to a copy without the region and takes back only the
    // pixels inside the region, so the rest is the untouched input.
    WholePicture,
    // A region takes no part (the command adds around the picture, makes a
    // new one or reads all of it): a run with a region is refused rather
    // than giving what the same run without it gives.
    None,
};

// Declared with designated initializers, in this order:
//   Command{.name = "emboss", .summary = "...", .rule = "...", .exports = "Qx_EmbossBitmap", .params = {...},
//           .run = ...}
struct Command {
    std::string name;     // kebab-case
    std::string summary;  // one line
    // What the effect computes, in one or two sentences, with its formula
    // where it has one: the rule the reference pages and docstrings state.
    std::string rule = {};
    // The library exports the run calls, comma-separated ("Qx_EmbossBitmap"),
    // so that a front end can name the call behind a failure; empty when
    // the run calls none.
    std::string exports = {};
    Input input = Input::Picture;
    Output output = Output::Picture;
    RegionUse region = RegionUse::Effect;
    // What the output picture is, when it is not the input's size, depth
    // and kind ("an 8-bit gray mask ..."); empty otherwise.
    std::string writes = {};
    // The output's width and height, for a command that changes the size:
    // an output no encoder can write is refused before the work is done.
    std::function<std::pair<int64_t, int64_t>(Invocation&)> output_size = nullptr;
    // The options that decide output_size, named when it is refused
    // ("--left, --top, --right and --bottom").
    std::string sized_by = {};
    std::vector<Param> params = {};
    // Checks that span several values, before any picture is read; calls
    // Invocation::usage_error to refuse.
    std::function<void(const Invocation&)> check = nullptr;
    std::function<int32_t(Invocation&)> run = nullptr;  // 1 on success, else a result code
};

struct Entry {
    std::string family;
    Command command;
};

// Every command, ordered by family and then name.
std::vector<const Entry*> commands();
// Null for a name that is not a command.
const Entry* find_command(std::string_view name);

// The word the help shows for a value of that type (INT, NAME, ...).
const char* value_word(ParamType type);
// The type's name in the table's JSON and the reference pages ("integer", ...).
const char* type_name(ParamType type);
// "0..1000, default 500" and the like, after the parameter's help.
std::string describe_param(const Param& p);
// The whole table as JSON text: for each command its family, name, summary, rule,
// input and output kinds, region use and parameters (name, type, help,
// range, default, choices, required), for front ends that build their
// functions or forms from it.
std::string table_json();

// The meaning of a result code in a few words ("out of memory").
std::string describe_code(int32_t code);

// UTF-8 to the UTF-16 of the library's file names; false for text that is
// not UTF-8 or holds a zero.
bool to_utf16(const std::string& utf8, std::u16string* out);

// ---- Pictures ------------------------------------------------------------

// A failure of a call that throws: the one-line message and the result code.
struct Error : std::runtime_error {
    Error(int32_t code, const std::string& message) : std::runtime_error(message), code(code) {}
    int32_t code;
};

// How samples lie in a caller's buffer: rows top first, `stride` bytes from
// one row to the next (0: packed), `channels` samples per pixel (1 gray,
// 3 colour) of `bits` each: 8, or 16 in native 16-bit words (12 for 12-bit
// gray, levels 0..4095 in 16-bit words).
struct PixelLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;
    int32_t channels = 3;
    size_t stride = 0;
    bool rgb = true;  // colour samples R,G,B (false: B,G,R)

    size_t row_bytes() const;  // the stride, or the packed row length
};

// A bitmap that owns its pixels and releases them with the object.
class Picture {
public:
    Picture();  // no pixels
    ~Picture();
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // A picture holding a copy of the caller's samples; throws Error on a
    // layout the library has no bitmap for, or on a shortage.
    static Picture from_pixels(const PixelLayout& layout, const void* pixels);
    // An independent duplicate: pixels, region and orientation.
    Picture copy() const;

    bool empty() const;
    // The picture as it is seen, whatever the orientation it is stored in.
    int32_t width() const;
    int32_t height() const;
    int32_t bits_per_pixel() const { return d_.BitsPerPixel; }
    // The layout to_pixels gives: the picture's own depth and kind.
    PixelLayout layout() const;
    // Copies the picture, top row first, into `pixels` laid out as
    // `layout` (whose width, height and bits must match the picture's;
    // channels and the colour order may differ for colour pictures).
    // Returns 1 or a result code.
    int32_t to_pixels(const PixelLayout& layout, void* pixels) const;

    BitmapDescriptor* get() { return &d_; }
    const BitmapDescriptor* get() const { return &d_; }

private:
    BitmapDescriptor d_;
};

// Reading and writing through the codecs module (PNG and JPEG). A file
// keeps its depth and kind (gray stays gray, 16-bit stays 16-bit); colour
// pictures come as B,G,R.
struct LoadInfo {
    bool dropped_alpha = false;         // the file's alpha channel was left out
    int32_t orientation = 1;            // the file's EXIF orientation; the picture is turned upright
    std::vector<uint8_t> icc_profile;   // the file's colour profile, if it has one
};
// Throws Error with the line the command-line tool prints
// ("cannot read in.jpg: no such file").
Picture load(const std::string& path, LoadInfo* info = nullptr);
// The same without throwing: 1, or a result code with *message set.
int32_t load(const std::string& path, Picture& into, std::string* message, LoadInfo* info = nullptr);

struct SaveOptions {
    int32_t quality = 90;               // JPEG, 1..100
    // PNG, 0..9: higher is smaller and slower, the pixels are the same; -1
    // the default level (QX_PNG_COMPRESSION_DEFAULT of qx/codecs.h).
    int32_t compression = -1;
    std::vector<uint8_t> icc_profile;   // written when it describes the file's colours
};
// What a save wrote.
struct SaveInfo {
    int32_t sample_bits = 0;      // bits per sample in the file
    bool reduced_depth = false;   // fewer than the picture has (a 16-bit picture as JPEG)
};
// Empty when a picture can be written at `path` as far as the folders go;
// else what stands in the way ("it is a folder", "the folder x does not
// exist"), for refusing before the work rather than after it.
std::string why_unwritable(const std::string& path);
// The same, with the code that goes with it (FX_ERR_FILE_WRITE for a folder,
// FX_ERR_FILE_OPEN for a missing folder, KRN_ERR_FILE_NOT_WRITABLE for a
// file this user may not write) in *code when something is in the way.
std::string why_unwritable(const std::string& path, int32_t* code);
// "png" for a name ending in .png, "jpeg" for .jpg or .jpeg (in any case),
// "" for any other name: the format a picture written under it gets.
std::string picture_format(const std::string& name);
// The format follows the name: .png, .jpg or .jpeg. Throws Error.
void save(const Picture& picture, const std::string& path, const SaveOptions& options = {});
int32_t save(const Picture& picture, const std::string& path, std::string* message, const SaveOptions& options,
             SaveInfo* info = nullptr);

// ---- Regions -------------------------------------------------------------

// The part of a picture a command works on: shapes combined in order, then
// grown or shrunk. Coordinates are stored coordinates.
class Region {
public:
    enum class Op { Add, Subtract, Xor, Intersect };
    Region& rect(int32_t x, int32_t y, int32_t width, int32_t height, Op op = Op::Add);
    Region& ellipse(int32_t x, int32_t y, int32_t width, int32_t height, Op op = Op::Add);
    Region& polygon(std::vector<Point> points, Op op = Op::Add);
    Region& grow(int32_t pixels);
    Region& shrink(int32_t pixels);

    // One shape in the command line's words: "rect:X,Y,W,H",
    // "ellipse:X,Y,W,H" or "polygon:X1,Y1;X2,Y2;...". Throws UsageError.
    Region& add(const std::string& shape, Op op = Op::Add);
    // "add", "subtract", "xor" or "intersect". Throws UsageError.
    static Op op_named(const std::string& name);

    bool empty() const { return shapes_.empty(); }
    int32_t grown() const { return grow_; }
    int32_t shrunk() const { return shrink_; }
    // Throws UsageError for a combination that means nothing (an op with
    // one shape, a grow without a shape, a grow and a shrink).
    void validate(bool op_given = false) const;
    // Gives the picture this region; 1 or the toolkit's code. A shrink
    // that would remove the whole region (the toolkit then keeps all of
    // it) is refused with FX_ERR_INVALID_PARAMETER and *refusal naming the
    // largest shrink that leaves something.
    int32_t apply(BitmapDescriptor* bitmap, std::string* refusal = nullptr) const;

private:
    struct Shape {
        enum Kind { Rect, Ellipse, Polygon } kind = Rect;
        Op op = Op::Add;
        int32_t x = 0, y = 0, width = 0, height = 0;
        std::vector<Point> points;
    };
    std::vector<Shape> shapes_;
    int32_t grow_ = 0, shrink_ = 0;
};

// The refusal of a region by a command that takes none.
std::string no_region_message(const Command& command);

// A bad value or combination of values: what the user reads, without the
// command's name.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Values and runs -------------------------------------------------------

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    uint32_t colorref() const { return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16); }
};

// The value of one parameter: a whole number (integers, choices by number,
// flags), a number, a flag, text (choices by name, files, text, a picture's
// path), a kernel, points, a colour or a picture in memory (not owned: it
// must outlive the run).
class Value {
public:
    using Data = std::variant<int64_t, double, bool, std::string, Kernel, std::vector<Point>, Colour, Picture*>;
    Value(int v) : data_(int64_t{v}) {}
    Value(long v) : data_(int64_t{v}) {}
    Value(long long v) : data_(int64_t{v}) {}
    Value(unsigned v) : data_(int64_t{v}) {}
    Value(double v) : data_(v) {}
    Value(bool v) : data_(v) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(Kernel v) : data_(std::move(v)) {}
    Value(std::vector<Point> v) : data_(std::move(v)) {}
    Value(Colour v) : data_(v) {}
    Value(Picture& v) : data_(&v) {}
    Value(Picture* v) : data_(v) {}
    const Data& data() const { return data_; }

private:
    Data data_;
};

using Values = std::map<std::string, Value, std::less<>>;

// The text of a command-line option turned into its value, checked against
// the parameter's type and range; throws UsageError with the message the
// user sees ("--depth 1001 is outside 0..1000").
Value parse_value(const Param& p, const std::string& text);

struct RunOptions {
    Region region;
    // The name the result will be written under, for commands whose checks
    // depend on the output format; empty when it is not written.
    std::string output_name;
    // Asked for a secret the command reads at a prompt (the hidden-message
    // password); null refuses such a run.
    std::function<std::string(const std::string& prompt)> ask_secret;
};

struct Result {
    // 1 success, 0 nothing to do (the picture is unchanged), else the code.
    int32_t code = 1;
    // Empty on success; else one line without the command's name, as in
    // "qxfx emboss: <message> (<code>)".
    std::string message;
    // A bad value or combination (the command-line tool's usage status).
    bool usage = false;
    // The measurement of a command with Output::Json, as JSON text.
    std::string json;
    // Lines the command-line tool prints as warnings.
    std::vector<std::string> warnings;

    bool ok() const { return code == 1 || code == 0; }
    // Throws Error with the message when the run failed.
    const Result& throw_if_failed() const;
};

// Checks the values against the command's declarations and its checks
// that need no picture, as run does first.
Result check(std::string_view name, const Values& values, const RunOptions& options = {});
// Runs the command on the picture: on success the picture is the result
// (a command may replace it, by one of another size or kind).
Result run(std::string_view name, Picture& picture, const Values& values = {}, const RunOptions& options = {});
// Runs a command that reads no picture (Input::None).
Result run(std::string_view name, const Values& values = {}, const RunOptions& options = {});

}  // namespace qx
