// Typed values, the table as JSON and the runs every front end shares.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>

#include "picture.h"
#include "table.h"
#include "qx/core.h"
#include "qx/display.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Whole values print without a fraction, so a limit of 5.0 reads "5". The 1e15 bound keeps the
// cast well inside int64; other values get JSON's short form, such as 0.1 for 0.1.
std::string format_value(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
    nlohmann::json j = v;
    return j.dump();
}

// Being noreturn, it can end an if chain that assigns a variable, as put_value() does with `v` and
// `on`, without leaving a path where that variable is unset.
[[noreturn]] void wrong_type(const Param& p, const char* wanted) {
    throw UsageError("--" + p.name + " takes " + wanted);
}

// Both ends are allowed. A NaN would pass, as both comparisons are false for it, so put_value()
// tests for finite numbers first.
void check_range(const Param& p, double v) {
    if (v < p.min || v > p.max)
        throw UsageError("--" + p.name + " " + format_value(v) + " is outside " + format_value(p.min) + ".." +
                         format_value(p.max));
}


const char* input_name(Input i) { return i == Input::Picture ? "picture" : "none"; }
const char* output_name(Output o) { return o == Output::Picture ? "picture" : "json"; }
const char* region_name(RegionUse r) {
    switch (r) {
        case RegionUse::Effect: return "effect";
        case RegionUse::WholePicture: return "whole-picture";
        case RegionUse::None: return "none";
    }
    return "";
}

// `usage` separates a mistake in what the caller asked for from a failure of the work itself.
Result refusal(int32_t code, std::string message, bool usage = false) {
    Result r;
    r.code = code;
    r.message = std::move(message);
    r.usage = usage;
    return r;
}

Result usage(const std::string& message) { return refusal(FX_ERR_INVALID_PARAMETER, message, true); }

// Returns a pointer into the command's own list, or null for a name it does not have.
const Param* param_named(const Command& c, std::string_view name) {
    for (const Param& p : c.params)
        if (p.name == name) return &p;
    return nullptr;
}

// The caller's values and the defaults into the invocation, then the
// command's own checks.
Result fill(Invocation& inv, const Values& values, const RunOptions& options) {
    // The order matters: given values go in first, defaults fill the gaps, and the command's own
    // check comes last so that it sees the full set. A UsageError from any of these steps becomes
    // a usage result; an empty Result means success.
    const Command& c = inv.command();
    try {
        for (const auto& [name, value] : values) {
            const Param* p = param_named(c, name);
            if (p == nullptr) throw UsageError(c.name + " has no option --" + name);
            put_value(*p, value, inv.values);
        }
        for (const Param& p : c.params) {
            // A flag passed as false was not marked as given by put_value(), so it takes the same
            // way from here as one that was left out.
            if (inv.given(p.name)) continue;
            if (p.required) throw UsageError("--" + p.name + " is required");
            apply_default(p, inv.values);
        }
        if (c.input == Input::None && !options.region.empty()) throw UsageError("a region needs a picture");
        if (c.region == RegionUse::None && !options.region.empty()) throw UsageError(no_region_message(c));
        options.region.validate();
        inv.output_name = options.output_name;
        inv.ask_secret = options.ask_secret;
        if (c.check) c.check(inv);
    } catch (const UsageError& e) {
        return usage(e.what());
    }
    return {};
}

// `failed` is written only when null is returned, so callers test the pointer and then hand
// `failed` on.
const Entry* entry_named(std::string_view name, Result* failed) {
    const Entry* e = find_command(name);
    if (e == nullptr) *failed = usage("unknown command " + std::string(name));
    return e;
}

// Runs a filled invocation and turns what it did into a result.
Result finish(Invocation& inv) {
    // Exceptions end here as results, which lets run() go on to give the caller its picture back.
    const Command& c = inv.command();
    int32_t code;
    try {
        code = run_in_region(inv);
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const std::bad_alloc&) {
        return refusal(FX_ERR_NO_MEMORY, describe_code(FX_ERR_NO_MEMORY));
    }
    // Nothing to do is not a failure: the result keeps that code, gains a message and still
    // carries the JSON or picture. For real failures the command's own words in `inv.failure` win
    // over the general text for the code.
    if (code != FX_SUCCESS && code != FX_NOTHING_TO_DO)
        return refusal(code, inv.failure.empty() ? describe_code(code) : inv.failure);
    Result r;
    r.code = code;
    if (code == FX_NOTHING_TO_DO) r.message = describe_code(code);
    if (c.output == Output::Json) r.json = inv.json().dump(2);
    // `inv.input` also carries the output, so a picture command that leaves it empty has produced
    // nothing.
    if (c.output == Output::Picture && !inv.input)
        return refusal(FX_ERR_NO_BITMAP, "the command made no picture");
    return r;
}

}  // namespace

const char* type_name(ParamType t) {
    switch (t) {
        case ParamType::Integer: return "integer";
        case ParamType::Number: return "number";
        case ParamType::Flag: return "flag";
        case ParamType::Choice: return "choice";
        case ParamType::Kernel: return "kernel";
        case ParamType::Points: return "points";
        case ParamType::Colour: return "colour";
        case ParamType::File: return "file";
        case ParamType::Text: return "text";
        case ParamType::Picture: return "picture";
    }
    return "";
}

// Stores a typed value in the map for its parameter's type, after the checks for that type. Text
// for a parameter of another type is handed to the text parser, so "5" and 5 are both accepted for
// an integer. A value of the wrong type throws UsageError.
void put_value(const Param& p, const Value& value, Invocation::Values& values) {
    const Value::Data& d = value.data();
    if (const auto* text = std::get_if<std::string>(&d); text != nullptr && p.type != ParamType::Text &&
                                                         p.type != ParamType::File && p.type != ParamType::Picture) {
        parse_value(p, *text, values);
        return;
    }
    const auto* whole = std::get_if<int64_t>(&d);
    switch (p.type) {
        case ParamType::Integer:
            if (whole == nullptr) wrong_type(p, "a whole number");
            check_range(p, static_cast<double>(*whole));
            values.integers[p.name] = *whole;
            break;
        case ParamType::Number: {
            double v;
            if (whole != nullptr)
                v = static_cast<double>(*whole);
            else if (const auto* n = std::get_if<double>(&d))
                v = *n;
            else
                wrong_type(p, "a number");
            // Has to come before the range check, which lets a NaN through.
            if (!std::isfinite(v)) throw UsageError("--" + p.name + " " + format_value(v) + " is not a number");
            check_range(p, v);
            values.numbers[p.name] = v;
            break;
        }
        case ParamType::Flag: {
            bool on;
            // Besides a bool, the whole numbers 0 and 1 are accepted; 2 is refused, not read as
            // true.
            if (const auto* b = std::get_if<bool>(&d))
                on = *b;
            else if (whole != nullptr && (*whole == 0 || *whole == 1))
                on = *whole == 1;
            else
                wrong_type(p, "true or false");
            if (!on) return;  // as if it were not given
            values.integers[p.name] = 1;
            break;
        }
        case ParamType::Choice: {
            if (whole == nullptr) wrong_type(p, "a name or the number it stands for");
            bool known = false;
            for (const ChoiceName& c : p.choices) known |= c.value == *whole;
            if (!known) parse_value(p, std::to_string(*whole), values);  // says which names there are
            values.integers[p.name] = *whole;
            break;
        }
        case ParamType::Kernel: {
            const auto* k = std::get_if<Kernel>(&d);
            if (k == nullptr) wrong_type(p, "a kernel");
            // The signs are tested first, since a negative count cast to size_t would become huge.
            // A kernel of 3 rows and 5 columns must hold exactly 15 values.
            if (k->rows <= 0 || k->columns <= 0 ||
                k->values.size() != static_cast<size_t>(k->rows) * static_cast<size_t>(k->columns))
                throw UsageError("--" + p.name + " holds " + std::to_string(k->values.size()) + " values, not " +
                                 std::to_string(k->rows) + " rows of " + std::to_string(k->columns));
            if (p.square && k->rows != k->columns)
                throw UsageError("--" + p.name + " is not square (" + std::to_string(k->rows) + " rows of " +
                                 std::to_string(k->columns) + ")");
            values.kernels[p.name] = *k;
            break;
        }
        case ParamType::Points: {
            const auto* pts = std::get_if<std::vector<Point>>(&d);
            if (pts == nullptr) wrong_type(p, "a list of points");
            values.points[p.name] = *pts;
            break;
        }
        case ParamType::Colour:
            // Either form ends as one integer of 24 bits, so a plain number must lie within
            // 0..0xFFFFFF.
            if (const auto* c = std::get_if<Colour>(&d))
                values.integers[p.name] = c->colorref();
            else if (whole != nullptr && *whole >= 0 && *whole <= 0xFFFFFF)
                values.integers[p.name] = *whole;
            else
                wrong_type(p, "a colour");
            break;
        case ParamType::File:
        case ParamType::Text: {
            const auto* text = std::get_if<std::string>(&d);
            if (text == nullptr) wrong_type(p, "text");
            parse_value(p, *text, values);
            return;
        }
        case ParamType::Picture: {
            if (const auto* text = std::get_if<std::string>(&d)) {
                parse_value(p, *text, values);  // a path, loaded by the run
                return;
            }
            const auto* picture = std::get_if<Picture*>(&d);
            // An empty picture is refused here, before the command could read from it.
            if (picture == nullptr || *picture == nullptr || (*picture)->empty()) wrong_type(p, "a picture");
            // The caller's: held, never released here.
            values.pictures[p.name] = std::shared_ptr<Picture>(*picture, [](Picture*) {});
            break;
        }
    }
    // Marks the value as given so that fill() does not put the default over it. The branches that
    // hand over to the text parser return before this line.
    values.given[p.name] = true;
}

// Parses into a scratch set of values and lifts the one result out as a Value, so text goes
// through the same parser as in put_value().
Value parse_value(const Param& p, const std::string& text) {
    Invocation::Values v;
    parse_value(p, text, v);
    switch (p.type) {
        case ParamType::Integer:
        case ParamType::Choice: return Value(v.integers.at(p.name));
        case ParamType::Flag: return Value(true);
        case ParamType::Number: return Value(v.numbers.at(p.name));
        case ParamType::Kernel: return Value(v.kernels.at(p.name));
        case ParamType::Points: return Value(v.points.at(p.name));
        case ParamType::Colour: {
            // Takes the packed colour apart from the low byte up: 0x0080FF gives 0xFF, 0x80 and
            // 0x00, that is 255, 128 and 0.
            const auto c = static_cast<uint32_t>(v.integers.at(p.name));
            return Value(Colour{static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                                static_cast<uint8_t>((c >> 16) & 0xFF)});
        }
        case ParamType::File:
        case ParamType::Text:
        // A picture stays a path here; run() is what loads it.
        case ParamType::Picture: return Value(v.texts.at(p.name));
    }
    return Value(text);
}

// Describes each command and its parameters as a JSON array with an indent of 2. Keys such as
// "min", "default" and "choices" appear only on parameters they apply to, so a reader has to allow
// for their absence.
std::string table_json() {
    nlohmann::json all = nlohmann::json::array();
    for (const Entry* e : commands()) {
        const Command& c = e->command;
        nlohmann::json params = nlohmann::json::array();
        for (const Param& p : c.params) {
            nlohmann::json j = {{"name", p.name}, {"type", type_name(p.type)}, {"help", p.help},
                                {"required", p.required}, {"description", describe_param(p)}};
            if (p.type == ParamType::Integer || p.type == ParamType::Number) {
                j["min"] = p.min;
                j["max"] = p.max;
            }
            if (p.default_number) {
                // The default is held as a floating-point number; the cast makes the other types
                // print 3 rather than 3.0.
                if (p.type == ParamType::Number)
                    j["default"] = *p.default_number;
                else
                    j["default"] = static_cast<int64_t>(*p.default_number);
            }
            if (!p.default_text.empty()) j["default_text"] = p.default_text;
            if (p.type == ParamType::Choice) {
                nlohmann::json choices = nlohmann::json::array();
                for (const ChoiceName& n : p.choices) choices.push_back({{"name", n.name}, {"value", n.value}});
                j["choices"] = std::move(choices);
            }
            if (p.type == ParamType::Kernel) j["square"] = p.square;
            if (p.level) j["level"] = true;
            // `largest` is a function of the pictures in a run, so the table can hold only its
            // wording, not a number.
            if (p.largest) j["largest"] = p.largest_words;
            params.push_back(std::move(j));
        }
        all.push_back({{"family", e->family},
                       {"name", c.name},
                       {"summary", c.summary},
                       {"rule", c.rule},
                       {"exports", c.exports},
                       {"input", input_name(c.input)},
                       {"output", output_name(c.output)},
                       {"region", region_name(c.region)},
                       {"writes", c.writes},
                       {"params", std::move(params)}});
    }
    return all.dump(2);
}

std::string no_region_message(const Command& c) {
    return c.name + " takes no --region: a region would change nothing in what it gives";
}

// Returns the result itself, so the call can be chained onto a run.
const Result& Result::throw_if_failed() const {
    if (!ok()) throw Error(code, message);
    return *this;
}

// Goes as far as fill() and stops. Limits that depend on a picture are not tested, as there is
// none here; run() tests those.
Result check(std::string_view name, const Values& values, const RunOptions& options) {
    Result failed;
    const Entry* e = entry_named(name, &failed);
    if (e == nullptr) return failed;
    Invocation inv(e->command);
    return fill(inv, values, options);
}

// Works on the caller's picture in place. The picture moves into the invocation and back, so a new
// return has to move it back first or the caller is left without it. Values, second pictures and
// size limits are dealt with before the region is set and the command runs.
Result run(std::string_view name, Picture& picture, const Values& values, const RunOptions& options) {
    Result failed;
    const Entry* e = entry_named(name, &failed);
    if (e == nullptr) return failed;
    const Command& c = e->command;
    // A command without an input goes to the other overload, and `picture` is left alone.
    if (c.input == Input::None) return run(name, values, options);
    Invocation inv(c);
    // Comes before the test for an empty picture, so a wrong option is reported even when there is
    // no picture.
    if (Result r = fill(inv, values, options); !r.ok()) return r;
    if (picture.empty()) return refusal(FX_ERR_NO_BITMAP, describe_code(FX_ERR_NO_BITMAP));

    // Collects warnings from loading until finish() has made the real result; a refusal in between
    // does not carry them.
    Result warnings;
    // Second pictures given by their path.
    for (const Param& p : c.params) {
        // Pictures handed over as objects are already in `pictures`; what is left are those given
        // as text.
        if (p.type != ParamType::Picture || !inv.given(p.name) || inv.values.pictures.count(p.name) != 0) continue;
        const std::string& path = inv.values.texts[p.name];
        auto loaded = std::make_shared<Picture>();
        std::string message;
        LoadInfo info;
        const int32_t r = load(path, *loaded, &message, &info);
        // The caller's picture has not been moved yet, so this return needs no restoring. An
        // invalid parameter counts as a usage error, other codes as failures.
        if (r != FX_SUCCESS) return refusal(r, message, r == FX_ERR_INVALID_PARAMETER);
        if (info.dropped_alpha) warnings.warnings.push_back(path + ": its alpha channel is dropped");
        inv.values.pictures[p.name] = std::move(loaded);
    }

    // Moved in for now because `largest` and `output_size` measure the pictures through the
    // invocation.
    inv.input = std::make_shared<Picture>(std::move(picture));
    // Limits that depend on the pictures, before anything changes.
    try {
        for (const Param& p : c.params) {
            // Defaults too: a default the picture cannot take is named as well.
            if (!p.largest || inv.values.integers.count(p.name) == 0) continue;
            const int64_t v = inv.integer(p.name);
            const int64_t most = p.largest(inv);
            if (v <= most) continue;
            const BitmapDescriptor* b = inv.picture();
            const std::string size = std::to_string(b->Width) + " x " + std::to_string(b->Height);
            // With a minimum of 1 and a computed limit of 0, naming 0 as the largest would offer a
            // value the range check refuses, so the message says that none fits.
            if (most < static_cast<int64_t>(p.min))
                throw UsageError("--" + p.name + " " + std::to_string(v) + ": no value fits this " + size +
                                 " picture (" + p.largest_words + ")");
            throw UsageError("--" + p.name + " " + std::to_string(v) + " is above " + std::to_string(most) +
                             ", the largest for this " + size + " picture (" + p.largest_words + ")");
        }
        if (c.output_size) {
            // A picture larger than the input, made beyond the bounds the
            // library sets for a made picture, is refused by the call itself
            // with its code; the user learns why before it runs.
            const auto [w, h] = c.output_size(inv);
            const BitmapDescriptor* b = inv.picture();
            const int32_t bits = b->BitsPerPixel;  // read before the picture is handed back
            // The input's pixel count is multiplied in 64 bits, since width times height can pass
            // the int32 range.
            if (!qx_made_picture_allowed(w, h, bits, int64_t{b->Width} * b->Height)) {
                picture = std::move(*inv.input);
                return refusal(QX_ERR_PICTURE_TOO_LARGE,
                               made_picture_refusal(c.sized_by.empty() ? "the options" : c.sized_by, w, h, bits));
            }
        }
        if (c.output_size && !options.output_name.empty()) {
            const auto [w, h] = c.output_size(inv);
            // Takes what follows the last dot: "out.png" has its dot at 3, so the text from 4 on
            // is "png". With no dot, npos + 1 wraps to 0 and the whole name is taken. A name that
            // ends in a dot gives an empty format, which has no limit.
            std::string format = options.output_name.substr(std::min(options.output_name.size(),
                                                                      options.output_name.find_last_of('.') + 1));
            // tolower is undefined for negative values, which a plain char can hold for bytes
            // above 127; hence the cast.
            for (char& ch : format) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // The encoders' own limits on a side: libpng's, and JPEG's 16-bit size fields.
            const int64_t side = format == "png" ? 1000000 : (format == "jpg" || format == "jpeg") ? 65500 : 0;
            if (side > 0 && (w > side || h > side))
                throw UsageError("the output would be " + std::to_string(w) + " x " + std::to_string(h) +
                                 " pixels; a " + (side == 65500 ? std::string("JPEG") : std::string("PNG")) +
                                 " holds at most " + std::to_string(side) + " on a side");
        }
    } catch (const UsageError& e) {
        picture = std::move(*inv.input);
        return usage(e.what());
    }
    // Back with the caller before the region is set, so the refusals below can return directly.
    picture = std::move(*inv.input);

    if (!options.region.empty()) {
        std::string why;
        // Set only after the checks above have passed, so a refused option leaves the picture's
        // existing region alone.
        if (const int32_t r = options.region.apply(picture.get(), &why); r != FX_SUCCESS) {
            // apply() may have stopped after some of its shapes; this clears what they left.
            DisFreeRegion(picture.get());
            // `why` is filled when the shrink was too large, which is the user's to correct;
            // without it the code describes a failed call.
            if (!why.empty()) return usage(why);
            return refusal(r, "cannot set the region: " + describe_code(r));
        }
    }
    inv.input = std::make_shared<Picture>(std::move(picture));
    Result r = finish(inv);
    // Whatever happened, the caller gets its picture back (the result, or the
    // input as the effect left it on a failure).
    if (inv.input) picture = std::move(*inv.input);
    // The region was meant for this run alone and must not limit later work on the picture. The
    // picture can be empty if the command left none behind.
    if (!options.region.empty() && !picture.empty()) DisFreeRegion(picture.get());
    // Put in front, so that notes on loading come before those from the command itself.
    r.warnings.insert(r.warnings.begin(), warnings.warnings.begin(), warnings.warnings.end());
    return r;
}

// The form for commands that start without a picture. Since their input is None, fill() refuses a
// region for them.
Result run(std::string_view name, const Values& values, const RunOptions& options) {
    Result failed;
    const Entry* e = entry_named(name, &failed);
    if (e == nullptr) return failed;
    const Command& c = e->command;
    // Refused before the values are looked at, as there is no picture to work on.
    if (c.input == Input::Picture) return usage(c.name + " works on a picture");
    Invocation inv(c);
    if (Result r = fill(inv, values, options); !r.ok()) return r;
    return finish(inv);
}

}  // namespace qx
