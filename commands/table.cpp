/*
 * Holds the commands as data and carries one through from option text to a finished run.
 * Registration objects fill a shared registry at start-up, and commands and find_command hand out
 * pointers into it. The param builders describe the options, parse_value and apply_default turn
 * text and defaults into the maps of Invocation::Values, and the getters of Invocation read those
 * maps back by name and type. The values must therefore be filled before a command runs.
 * run_in_region then calls the command and, where needed, confines its effect to the picture's
 * region.
 */
#include "table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "picture.h"
#include "qx/effects.h"
#include "qx/core.h"
#include "qx/display.h"
#include "qx/utilities.h"

namespace qx {

const char* value_word(ParamType type) {
    switch (type) {
        case ParamType::Integer: return "INT";
        case ParamType::Number: return "NUMBER";
        // A flag takes no value, so it has no word to show for one.
        case ParamType::Flag: return "";
        case ParamType::Choice: return "NAME";
        case ParamType::Kernel: return "ROWS";
        case ParamType::Points: return "POINTS";
        case ParamType::Colour: return "COLOUR";
        case ParamType::File: return "FILE";
        case ParamType::Text: return "TEXT";
        case ParamType::Picture: return "PICTURE";
    }
    return "";
}

namespace param {

namespace {
// Sets what every kind of parameter has in common; the builders below fill in the fields their
// type needs and leave the others as Param initialises them.
Param make(std::string name, ParamType type, std::string help) {
    Param p;
    p.name = std::move(name);
    p.type = type;
    p.help = std::move(help);
    return p;
}
}  // namespace

// Bounds and default are kept as doubles, the same fields number() uses, so they are exact only
// for magnitudes up to 2^53.
Param integer(std::string name, int64_t min, int64_t max, int64_t fallback, std::string help) {
    Param p = make(std::move(name), ParamType::Integer, std::move(help));
    p.min = static_cast<double>(min);
    p.max = static_cast<double>(max);
    p.default_number = static_cast<double>(fallback);
    return p;
}

// Leaves default_number empty, so apply_default stores nothing and Invocation::integer throws when
// the option is absent. A command has to ask given() first.
Param optional_integer(std::string name, int64_t min, int64_t max, std::string help, std::string default_text) {
    Param p = make(std::move(name), ParamType::Integer, std::move(help));
    p.min = static_cast<double>(min);
    p.max = static_cast<double>(max);
    p.default_text = std::move(default_text);
    return p;
}

Param number(std::string name, double min, double max, double fallback, std::string help) {
    Param p = make(std::move(name), ParamType::Number, std::move(help));
    p.min = min;
    p.max = max;
    p.default_number = fallback;
    return p;
}

Param flag(std::string name, std::string help) { return make(std::move(name), ParamType::Flag, std::move(help)); }

// The fallback is the value of a choice, not its name or its position in the list; describe_param
// looks the name up for the help.
Param choice(std::string name, std::vector<ChoiceName> choices, int64_t fallback, std::string help) {
    Param p = make(std::move(name), ParamType::Choice, std::move(help));
    p.choices = std::move(choices);
    p.default_number = static_cast<double>(fallback);
    return p;
}

Param kernel(std::string name, bool square, std::string help) {
    Param p = make(std::move(name), ParamType::Kernel, std::move(help));
    p.square = square;
    return p;
}

Param points(std::string name, std::string help) { return make(std::move(name), ParamType::Points, std::move(help)); }

// The fallback has red in the lowest byte, the order parse_value produces: 0x0000FF is red and the
// help shows it as #FF0000.
Param colour(std::string name, uint32_t fallback, std::string help) {
    Param p = make(std::move(name), ParamType::Colour, std::move(help));
    p.default_number = static_cast<double>(fallback);
    return p;
}

Param file(std::string name, std::string help) { return make(std::move(name), ParamType::File, std::move(help)); }
Param text(std::string name, std::string help) { return make(std::move(name), ParamType::Text, std::move(help)); }

Param picture(std::string name, std::string help) {
    return make(std::move(name), ParamType::Picture, std::move(help));
}

// Takes the declaration by value and returns it, so it can be wrapped around any of the other
// builders.
Param required(Param p) {
    p.required = true;
    return p;
}

// An ordinary Integer parameter as far as parsing goes: the text is checked against 0..255, and
// the scaling to the picture's samples waits until Invocation::level, when the picture is known.
Param level(std::string name, int64_t fallback, std::string help) {
    Param p = integer(std::move(name), 0, 255, fallback,
                      std::move(help) + " (8-bit scale: x 257 for 16-bit pictures, x 16 for 12-bit)");
    p.level = true;
    return p;
}

// The bound is a function because it depends on the pictures of the run. parse_value sees no
// picture and checks only the fixed min and max.
Param at_most(Param p, std::function<int64_t(Invocation&)> largest, std::string words) {
    p.largest = std::move(largest);
    p.largest_words = std::move(words);
    return p;
}

}  // namespace param

namespace {

// A static inside a function is built on first use, so Registration objects of other source files
// can append whatever order the files are initialised in. Callers hold pointers to the elements,
// and a later push_back may move them, so registering has to be over before the first lookup.
std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

// Whole numbers print without a fraction (255, not 255.000000) and others with up to six
// significant digits. The 1e15 bound keeps the cast to int64_t in range; infinity fails it and
// goes to snprintf.
std::string format_number(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Being noreturn, it lets parse_value use a variable after the check without an else branch. The
// user sees, for example: --size 'abc' is not a whole number.
[[noreturn]] void bad(const Param& p, const std::string& text, const std::string& why) {
    throw UsageError("--" + p.name + " " + quoted(text) + " " + why);
}

// A whole number, all of the text.
bool parse_integer(const std::string& text, int64_t* out) {
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes no leading plus sign, so it is stepped over here.
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, *out);
    // Refuses trailing characters such as those of "12px", empty text, and numbers beyond int64_t,
    // which from_chars reports through ec.
    return ec == std::errc() && ptr == last && first != last;
}

// Keeps empty parts: "a,,b" gives three, a separator at the end adds an empty one, and empty text
// gives one empty part. The result is thus never empty, and parse_value refuses a kernel or point
// list with a stray separator because an empty part is no number.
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

// Strips blanks and tabs at both ends; text of nothing else becomes empty, which parse_integer
// then refuses.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Allows blanks around the number, which a plain Integer option does not. The range is tested in
// 64 bits before narrowing, so 2147483648 is refused rather than wrapped.
bool parse_int32(const std::string& text, int32_t* out) {
    int64_t v;
    if (!parse_integer(trim(text), &v)) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// Meant for objects with static lifetime: constructing one is all it takes to add a command. Names
// are not compared here, and of two equal ones find_command returns the one registered first.
Registration::Registration(std::string family, Command command) {
    registry().push_back(Entry{std::move(family), std::move(command)});
}

namespace {

// The calls matter for the references they make, which pull each family's object file out of the
// static library. A new family needs its call here, or its commands can be absent from a
// statically linked program.
void keep_every_family() {
    keep_artistic();
    keep_blending();
    keep_borders();
    keep_convolution();
    keep_edges();
    keep_hidden_message();
    keep_lookup();
    keep_mosaic();
    keep_passthrough();
    keep_region_geometry();
    keep_statistics();
}

}  // namespace

// Sorts pointers and leaves the registry in its registration order, so the listing does not depend
// on the order in which the files were initialised.
std::vector<const Entry*> commands() {
    keep_every_family();
    std::vector<const Entry*> all;
    // The loop variable must be a reference: the address of a copy would dangle after each turn.
    for (const Entry& e : registry()) all.push_back(&e);
    std::sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) {
        return a->family != b->family ? a->family < b->family : a->command.name < b->command.name;
    });
    return all;
}

// Compares the exact name, case included, and returns nullptr for an unknown one, so the caller
// decides how to report it.
const Entry* find_command(std::string_view name) {
    keep_every_family();
    for (const Entry& e : registry())
        if (e.command.name == name) return &e;
    return nullptr;
}

namespace {

// The whole text as a decimal number, as std::from_chars reads it. Where the
// standard library has no floating-point from_chars (WebAssembly's), the C
// library's strtod reads it, kept to the same spellings: no sign but '-', no
// blanks, no hexadecimal.
bool parse_decimal(const std::string& text, double* out) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, *out);
    return ec == std::errc() && ptr == last;
#else
    // Steps over a minus sign so that the checks below see the first character of the number
    // itself; a lone "-" is refused here.
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == sign) return false;
    const char c = text[sign];
    // strtod would skip leading blanks and accept a plus sign, which from_chars does not, so the
    // first character is checked by hand. The letters let inf and nan through, as from_chars does;
    // parse_value refuses them afterwards.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N'))
        return false;
    // strtod reads 0x1F as 31, while from_chars stops at the x and so fails the whole-text test.
    if (c == '0' && text.size() > sign + 1 && (text[sign + 1] == 'x' || text[sign + 1] == 'X')) return false;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno != ERANGE;
#endif
}

}  // namespace

// Stores the value under the parameter's name in the map for its type; parsing the same option
// again replaces the earlier value. The given mark is set before the text is checked, so after a
// UsageError the values are only partly filled.
void parse_value(const Param& p, const std::string& text, Invocation::Values& values) {
    values.given[p.name] = true;
    switch (p.type) {
        case ParamType::Integer: {
            int64_t v;
            if (!parse_integer(text, &v)) bad(p, text, "is not a whole number");
            // The comparison is made in double because the bounds are doubles; both ends are
            // allowed.
            if (static_cast<double>(v) < p.min || static_cast<double>(v) > p.max)
                throw UsageError("--" + p.name + " " + text + " is outside " + format_number(p.min) + ".." +
                                 format_number(p.max));
            values.integers[p.name] = v;
            return;
        }
        case ParamType::Number: {
            double v;
            // The finite test has to come before the range test: a NaN compares false with both
            // bounds and would pass as in range.
            if (!parse_decimal(text, &v) || !std::isfinite(v)) bad(p, text, "is not a number");
            if (v < p.min || v > p.max)
                throw UsageError("--" + p.name + " " + text + " is outside " + format_number(p.min) + ".." +
                                 format_number(p.max));
            values.numbers[p.name] = v;
            return;
        }
        // The text is not looked at: the presence of the option is what counts, and
        // Invocation::flag reads the given mark.
        case ParamType::Flag:
            values.integers[p.name] = 1;
            return;
        case ParamType::Choice: {
            // Names are tried first, so a choice whose name looks like a number is matched by
            // name.
            for (const ChoiceName& c : p.choices) {
                if (c.name == text) {
                    values.integers[p.name] = c.value;
                    return;
                }
            }
            // The numbers the names stand for are accepted too, unlisted,
            // decimal or hexadecimal (0x...).
            int64_t number;
            // In base 16 from_chars takes no 0x prefix, so reading starts behind it. A bare "0x"
            // is too short for this branch, and parse_integer refuses it at the x.
            const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            const bool isNumber = hex ? std::from_chars(text.data() + 2, text.data() + text.size(), number, 16).ptr ==
                                            text.data() + text.size()
                                      : parse_integer(text, &number);
            if (isNumber) {
                // A number counts only if it is the value of a listed choice; any other ends in
                // the same message as an unknown name.
                for (const ChoiceName& c : p.choices) {
                    if (c.value == number) {
                        values.integers[p.name] = c.value;
                        return;
                    }
                }
            }
            std::string names;
            for (const ChoiceName& c : p.choices) names += (names.empty() ? "" : ", ") + c.name;
            bad(p, text, "is not one of " + names);
        }
        case ParamType::Kernel: {
            Kernel k;
            // The cells end up row after row: "1,2;3,4" gives 2 rows, 2 columns and the values 1,
            // 2, 3, 4.
            for (const std::string& row : split(text, ';')) {
                const std::vector<std::string> cells = split(row, ',');
                // The first row has nothing to be compared with; it sets the column count that the
                // later rows must match.
                if (k.rows > 0 && static_cast<int32_t>(cells.size()) != k.columns)
                    bad(p, text, "has rows of different lengths");
                for (const std::string& cell : cells) {
                    int32_t v;
                    if (!parse_int32(cell, &v)) bad(p, text, "holds " + quoted(trim(cell)) + ", not a 32-bit integer");
                    k.values.push_back(v);
                }
                k.columns = static_cast<int32_t>(cells.size());
                ++k.rows;
            }
            if (p.square && k.rows != k.columns)
                bad(p, text, "is not square (" + std::to_string(k.rows) + " rows of " + std::to_string(k.columns) +
                                 ")");
            values.kernels[p.name] = std::move(k);
            return;
        }
        case ParamType::Points: {
            std::vector<Point> pts;
            // split returns at least one part, so an empty text is refused as a malformed pair and
            // a stored list holds at least one point.
            for (const std::string& pair : split(text, ';')) {
                const std::vector<std::string> xy = split(pair, ',');
                Point pt{};
                // The size test must stay first, since the others index both parts.
                if (xy.size() != 2 || !parse_int32(xy[0], &pt.x) || !parse_int32(xy[1], &pt.y))
                    bad(p, text, "is not a list of points x,y;x,y;...");
                pts.push_back(pt);
            }
            values.points[p.name] = std::move(pts);
            return;
        }
        case ParamType::Colour: {
            uint32_t rgb[3];
            if (text.size() == 7 && text[0] == '#') {
                uint32_t v = 0;
                const auto [ptr, ec] = std::from_chars(text.data() + 1, text.data() + 7, v, 16);
                // The pointer test refuses a digit that is not hexadecimal partway through, as in
                // #12345G, where from_chars reports success for the part it read.
                if (ec != std::errc() || ptr != text.data() + 7) bad(p, text, "is not a colour #RRGGBB or R,G,B");
                rgb[0] = v >> 16, rgb[1] = (v >> 8) & 0xFF, rgb[2] = v & 0xFF;
            } else {
                const std::vector<std::string> parts = split(text, ',');
                if (parts.size() != 3) bad(p, text, "is not a colour #RRGGBB or R,G,B");
                for (size_t i = 0; i < 3; ++i) {
                    int32_t v;
                    // Blanks around the parts are allowed, as parse_int32 trims them: "255, 128,
                    // 0" is good.
                    if (!parse_int32(parts[i], &v) || v < 0 || v > 255)
                        bad(p, text, "is not a colour #RRGGBB or R,G,B (each 0..255)");
                    rgb[i] = static_cast<uint32_t>(v);
                }
            }
            // Packs red lowest, as 0x00BBGGRR: #FF8000 is 255, 128, 0 and becomes 0x0080FF, that
            // is 33023.
            values.integers[p.name] = static_cast<int64_t>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
            return;
        }
        // For a picture only the file name is kept here. Invocation::other_picture reads
        // values.pictures, which has to be filled before the command runs.
        case ParamType::File:
        case ParamType::Picture:
            if (text.empty()) bad(p, text, "is an empty file name");
            values.texts[p.name] = text;
            return;
        case ParamType::Text:
            values.texts[p.name] = text;
            return;
    }
}

// Overwrites without looking at the given mark, so it must be called only for parameters that were
// not given. It leaves the mark alone, and given() stays false for a value that is a default.
void apply_default(const Param& p, Invocation::Values& values) {
    if (!p.default_number) return;
    if (p.type == ParamType::Number)
        values.numbers[p.name] = *p.default_number;
    else
        values.integers[p.name] = static_cast<int64_t>(*p.default_number);
}

// Appends range, default, bound and required mark to the help in one pair of brackets, for example
// "(1..100, default 5, required)". Parts that do not apply are left out, and with none there are
// no brackets.
std::string describe_param(const Param& p) {
    std::string range;
    switch (p.type) {
        case ParamType::Integer:
        case ParamType::Number:
            range = format_number(p.min) + ".." + format_number(p.max);
            break;
        case ParamType::Choice:
            for (const ChoiceName& c : p.choices) range += (range.empty() ? "" : "|") + c.name;
            break;
        case ParamType::Kernel:
            range = p.square ? "rows 'a,b,c;d,e,f;g,h,i', as many rows as columns" : "rows 'a,b,c;d,e,f'";
            break;
        case ParamType::Points: range = "'x,y;x,y;...'"; break;
        case ParamType::Colour: range = "#RRGGBB or R,G,B"; break;
        default: break;
    }
    std::string dflt;
    // The default's own words win over a number, which is how an optional integer tells what
    // happens without it.
    if (!p.default_text.empty()) {
        dflt = p.default_text;
    } else if (p.default_number) {
        if (p.type == ParamType::Choice) {
            for (const ChoiceName& c : p.choices)
                if (static_cast<double>(c.value) == *p.default_number) dflt = c.name;
        } else if (p.type == ParamType::Colour) {
            char buffer[16];
            const auto c = static_cast<uint32_t>(*p.default_number);
            // The stored colour has red in the low byte, so the bytes are taken from the low end
            // up to print as #RRGGBB.
            std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            dflt = buffer;
        } else {
            dflt = format_number(*p.default_number);
        }
    }
    std::string text = p.help;
    std::string extra = range;
    if (!dflt.empty()) extra += (extra.empty() ? "" : ", ") + std::string("default ") + dflt;
    if (!p.largest_words.empty()) extra += (extra.empty() ? "" : ", ") + std::string("at most ") + p.largest_words;
    if (p.required) extra += (extra.empty() ? "" : ", ") + std::string("required");
    if (!extra.empty()) text += " (" + extra + ")";
    return text;
}

// The type must match as well as the name, so reading an integer with number() fails on the first
// run instead of finding an empty map. It throws logic_error, not UsageError, because the mistake
// is in the command and not in what the user typed.
const Param& Invocation::declared(const std::string& name, ParamType type) const {
    for (const Param& p : command_.params)
        if (p.name == name && p.type == type) return p;
    // A command's run asking for what its table does not declare.
    throw std::logic_error("command " + command_.name + " has no parameter " + name);
}

// The pointer belongs to input. A run may replace input, as run_in_region does at its end, so it
// should be fetched again rather than kept.
BitmapDescriptor* Invocation::picture() { return input ? input->get() : nullptr; }

int32_t run_in_region(Invocation& inv) {
    const Command& c = inv.command();
    BitmapDescriptor* picture = inv.picture();
    // Without a picture, without a region, or for a command that deals with the region in another
    // way, the command runs directly.
    if (c.region != RegionUse::WholePicture || picture == nullptr || !DisHasRegion(picture)) return c.run(inv);
    // The input as it was, region and all: it takes the effect's pixels
    // inside the region and becomes the output.
    auto kept = std::make_shared<Picture>();
    int32_t r = KrnCopyBitmap(kept->get(), picture, QX_BITMAP_STRUCT_SIZE);
    if (r != FX_SUCCESS) return r;
    // With the region gone the effect works on the whole picture; the region lives on in the copy
    // made above.
    DisFreeRegion(picture);
    const int32_t result = c.run(inv);
    // FX_NOTHING_TO_DO goes on as well, so that the picture gets its region back.
    if (result != FX_SUCCESS && result != FX_NOTHING_TO_DO) return result;
    // Fetched anew because the command may have put another picture into inv.input.
    BitmapDescriptor* changed = inv.picture();
    BitmapDescriptor* out = kept->get();
    // A picture of another size cannot be laid over the old one pixel for pixel, so the effect's
    // picture stays the result.
    if (changed == nullptr || changed->Width != out->Width || changed->Height != out->Height) return result;
    HRGN region = nullptr;
    r = DisGetRegionHandle(out, nullptr, &region);
    if (r == FX_SUCCESS) r = DisSetRegionHandle(changed, nullptr, region, DIS_REGION_SET);
    // The handle obtained above is this function's to delete, so this comes before the status is
    // looked at and happens on failure too.
    if (region != nullptr) {
        KrnReleaseResource(3, region, __LINE__, "commands/table");
        KrnDeleteObject(region, __LINE__, "commands/table");
    }
    if (r == FX_SUCCESS) r = UtlCombineBitmap(out, 0, 0, out->Width, out->Height, changed, 0, 0, UTL_COMBINE_COPY);
    if (r != FX_SUCCESS) return r;
    inv.input = std::move(kept);
    // Returns the command's own code, so FX_NOTHING_TO_DO still reaches the caller after the
    // pixels are combined.
    return result;
}

// False for a value that came from apply_default, which is how a command tells a typed value from
// the default.
bool Invocation::given(const std::string& name) const {
    const auto it = values.given.find(name);
    return it != values.given.end() && it->second;
}

// An absent value is reported by name here because an optional integer can legitimately have none.
int64_t Invocation::integer(const std::string& name) const {
    declared(name, ParamType::Integer);
    const auto it = values.integers.find(name);
    if (it == values.integers.end()) throw std::logic_error("--" + name + " has no value");
    return it->second;
}

std::string made_picture_refusal(const std::string& cause, int64_t w, int64_t h, int32_t bits) {
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    const std::string raise = std::string("; set ") + QX_PIXEL_LIMIT_VARIABLE + " to a larger number of pixels to make it";
    // A picture whose pixel count is within the bound was refused for its bytes, so the message
    // speaks of those. Each side is compared before the product is formed, so huge sides are not
    // multiplied.
    if (w > 0 && h > 0 && w <= QX_MADE_PICTURE_MAX_PIXELS && h <= QX_MADE_PICTURE_MAX_PIXELS &&
        w * h <= QX_MADE_PICTURE_MAX_PIXELS)
        return cause + " would make a picture of " + size + " at " + std::to_string(bits) +
               " bits, more than the 1 GiB of pixels a made picture may have" + raise;
    // The process's limit, where it is above the default, is the one in force.
    const int64_t limit = std::max(QX_MADE_PICTURE_MAX_PIXELS, KrnGetPixelLimit());
    return cause + " would make a picture of " + size + ", more than the " + std::to_string(limit) +
           " pixels a made picture may have" + raise;
}

int32_t sample_bits(const BitmapDescriptor* b) {
    if (b == nullptr) return 8;
    if (b->BitsPerPixel == 12) return 12;
    // 16 bits per pixel means one 16-bit sample only in gray order; other 16-bit pictures count as
    // 8. 48 and 64 bits hold three and four 16-bit samples.
    if ((b->BitsPerPixel == 16 && b->ColorOrder == COLOR_ORDER_GRAY) || b->BitsPerPixel == 48 || b->BitsPerPixel == 64)
        return 16;
    return 8;
}

int64_t Invocation::level(const std::string& name) {
    const int64_t v = integer(name);
    const int32_t bits = sample_bits(picture());
    // Full scale 255 becomes 65535 at 16 bits and 4080 at 12 bits. Without a picture sample_bits
    // gives 8 and the value stays as it is.
    return bits == 16 ? v * 257 : bits == 12 ? v * 16 : v;
}

// at() throws std::out_of_range when the value was neither given nor defaulted; the getters below
// that use it behave the same way.
double Invocation::number(const std::string& name) const {
    declared(name, ParamType::Number);
    return values.numbers.at(name);
}

// Needs no stored default: a flag that was not given is simply false.
bool Invocation::flag(const std::string& name) const {
    declared(name, ParamType::Flag);
    return given(name);
}

int64_t Invocation::choice(const std::string& name) const {
    declared(name, ParamType::Choice);
    return values.integers.at(name);
}

const Kernel& Invocation::kernel(const std::string& name) const {
    declared(name, ParamType::Kernel);
    return values.kernels.at(name);
}

const std::vector<Point>& Invocation::points(const std::string& name) const {
    declared(name, ParamType::Points);
    return values.points.at(name);
}

uint32_t Invocation::colour(const std::string& name) const {
    declared(name, ParamType::Colour);
    return static_cast<uint32_t>(values.integers.at(name));
}

const std::string& Invocation::file(const std::string& name) const {
    declared(name, ParamType::File);
    return values.texts.at(name);
}

const std::string& Invocation::text(const std::string& name) const {
    declared(name, ParamType::Text);
    return values.texts.at(name);
}

// The picture stays owned by values.pictures, so the pointer is good as long as that entry is.
BitmapDescriptor* Invocation::other_picture(const std::string& name) {
    declared(name, ParamType::Picture);
    return values.pictures.at(name)->get();
}

}  // namespace qx
