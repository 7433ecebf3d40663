// The WebAssembly module behind the playground: the command table as JSON,
// pictures read and written through the codecs (their files live in the
// module's in-memory file system), a command run on a picture with the
// values the page gives as command-line text, and the progress callback
// handed to the page, which stops a run by returning 0.
//
// Every call answers with one JSON object; a failure carries the line the
// command-line tool prints for it and its result code, so the page shows
// exactly what `qxfx` would say.
#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <cstdint>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qx/commands.hpp"
#include "qx/core.h"

namespace {

using nlohmann::json;

// A picture the page refers to by number: the original, the result and any
// second picture a command reads.
std::map<int, std::unique_ptr<qx::Picture>> g_pictures;

qx::Picture* picture_in(int slot) {
    auto it = g_pictures.find(slot);
    return it == g_pictures.end() ? nullptr : it->second.get();
}

json describe(const qx::Picture& p) {
    const qx::PixelLayout l = p.layout();
    return {{"width", l.width}, {"height", l.height}, {"bits", l.bits}, {"channels", l.channels},
            {"bitsPerPixel", p.bits_per_pixel()}};
}

json failure(int32_t code, const std::string& line, bool usage = false) {
    return {{"code", code}, {"line", line}, {"usage", usage}, {"warnings", json::array()}};
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// "qxfx: emboss: <message> (<code>)", the command-line tool's line.
std::string command_line_message(const std::string& command, const std::string& message, int32_t code) {
    return "qxfx: " + command + (command.empty() ? "" : ": ") + message + " (" + std::to_string(code) + ")";
}

// The page's progress function, Module.qxProgress(percent): 1 goes on, 0 stops.
EM_JS(int, page_progress, (int percent), {
    return Module.qxProgress ? Module.qxProgress(percent) : 1;
});

int32_t QX_CALLBACK forward_progress(int32_t percent, void*) { return page_progress(percent); }

class ProgressToPage {
public:
    ProgressToPage() { KrnSwapProgressCallback(&forward_progress, nullptr, &previous_, &previous_data_); }
    ~ProgressToPage() { KrnSwapProgressCallback(previous_, previous_data_, nullptr, nullptr); }
    ProgressToPage(const ProgressToPage&) = delete;
    ProgressToPage& operator=(const ProgressToPage&) = delete;

private:
    KrnProgressCallback previous_ = nullptr;
    void* previous_data_ = nullptr;
};

std::string table() { return qx::table_json(); }

// Reads the file at `path` (in the module's file system) into `slot`;
// `shown` is the name the page shows in messages.
std::string load(int slot, const std::string& path, const std::string& shown) {
    auto picture = std::make_unique<qx::Picture>();
    std::string message;
    qx::LoadInfo info;
    const int32_t r = qx::load(path, *picture, &message, &info);
    if (r != FX_SUCCESS) {
        // The message names the file by its path in the module; the user knows it by its own name.
        if (const size_t at = message.find(path); at != std::string::npos) message.replace(at, path.size(), shown);
        return failure(r, "qxfx: " + message + " (" + std::to_string(r) + ")").dump();
    }
    json out = describe(*picture);
    out["code"] = r;
    if (info.dropped_alpha) out["warning"] = "qxfx: warning: " + shown + ": its alpha channel is dropped";
    g_pictures[slot] = std::move(picture);
    return out.dump();
}

// Writes `slot` to `path`; the format follows the name (.png, .jpg).
std::string save(int slot, const std::string& path, int quality) {
    const qx::Picture* p = picture_in(slot);
    if (!p) return failure(FX_ERR_NO_BITMAP, "qxfx: no picture to write (-2)").dump();
    std::string message;
    qx::SaveOptions options;
    options.quality = quality;
    const int32_t r = qx::save(*p, path, &message, options);
    if (r != FX_SUCCESS) return failure(r, "qxfx: " + message + " (" + std::to_string(r) + ")").dump();
    return json{{"code", r}}.dump();
}

void release(int slot) { g_pictures.erase(slot); }

// The picture in `slot` as R,G,B,A bytes, top row first, for a canvas; 16-bit
// samples show their high byte. Empty when there is no such picture.
emscripten::val rgba_of(int slot);

emscripten::val rgba(int slot) {
    // A result too large for the memory left gives no pixels to show; the
    // page says so and still offers the download.
    try {
        return rgba_of(slot);
    } catch (const std::bad_alloc&) {
        return emscripten::val::null();
    }
}

emscripten::val rgba_of(int slot) {
    const qx::Picture* p = picture_in(slot);
    if (!p) return emscripten::val::null();
    const qx::PixelLayout own = p->layout();
    qx::PixelLayout l = own;
    l.stride = 0;
    l.rgb = true;
    std::vector<uint8_t> samples(l.row_bytes() * static_cast<size_t>(l.height));
    if (p->to_pixels(l, samples.data()) != FX_SUCCESS) return emscripten::val::null();
    const size_t pixels = static_cast<size_t>(l.width) * static_cast<size_t>(l.height);
    const size_t step = l.bits > 8 ? 2 : 1;  // 16-bit words are little-endian: the high byte is the second
    const size_t high = step - 1;
    std::vector<uint8_t> out(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = samples.data() + i * static_cast<size_t>(l.channels) * step + high;
        uint8_t* d = out.data() + i * 4;
        if (l.channels >= 3) {
            d[0] = s[0];
            d[1] = s[step];
            d[2] = s[2 * step];
        } else {
            d[0] = d[1] = d[2] = s[0];
        }
        d[3] = 255;
    }
    return emscripten::val::global("Uint8ClampedArray")
        .new_(emscripten::typed_memory_view(out.size(), out.data()));
}

// The picture in `slot` in its own layout (depth, gray or colour as R,G,B,
// 16-bit samples as little-endian words), top row first: what a file of it
// holds, for comparing pictures exactly.
emscripten::val samples(int slot) try {
    const qx::Picture* p = picture_in(slot);
    if (!p) return emscripten::val::null();
    qx::PixelLayout l = p->layout();
    l.stride = 0;
    l.rgb = true;
    std::vector<uint8_t> out(l.row_bytes() * static_cast<size_t>(l.height));
    if (p->to_pixels(l, out.data()) != FX_SUCCESS) return emscripten::val::null();
    return emscripten::val::global("Uint8Array").new_(emscripten::typed_memory_view(out.size(), out.data()));
} catch (const std::bad_alloc&) {
    return emscripten::val::null();
}

// Runs `command` on a copy of the picture in `from`, putting the result in
// `to`. `request` holds the values as the command line spells them:
//   {"options": [["depth", "600"], ["invert", ""]], "regions": [["add", "rect:0,0,10,10"]],
//    "grow": 0, "shrink": 0, "pictures": {"overlay": 3}}
// (an empty text is a flag; "pictures" gives a second picture by slot).
std::string run(const std::string& command, int from, int to, const std::string& request) {
    const qx::Entry* entry = qx::find_command(command);
    if (!entry)
        return failure(FX_ERR_INVALID_PARAMETER,
                       command_line_message("", "unknown command " + command + " (see qxfx list)",
                                            FX_ERR_INVALID_PARAMETER),
                       true)
            .dump();
    const qx::Command& cmd = entry->command;
    const json req = json::parse(request, nullptr, false);
    if (req.is_discarded())
        return failure(FX_ERR_INVALID_PARAMETER, "the page sent a request that is not JSON", true).dump();

    qx::Values values;
    qx::RunOptions options;
    std::vector<std::unique_ptr<qx::Picture>> copies;
    try {
        for (const json& o : req.value("options", json::array())) {
            const std::string name = o.at(0).get<std::string>();
            const std::string text = o.at(1).get<std::string>();
            const qx::Param* param = nullptr;
            for (const qx::Param& p : cmd.params)
                if (p.name == name) param = &p;
            if (!param) throw qx::UsageError("The following argument was not expected: --" + name);
            if (param->type == qx::ParamType::Flag)
                values.insert_or_assign(name, qx::Value(true));
            else if (param->type == qx::ParamType::Picture && req.contains("pictures") &&
                     req["pictures"].contains(name))
                values.insert_or_assign(name, qx::Value(picture_in(req["pictures"][name].get<int>())));
            else
                values.insert_or_assign(name, qx::parse_value(*param, text));
        }
        bool op_given = false;
        qx::Region::Op op = qx::Region::Op::Add;
        for (const json& r : req.value("regions", json::array())) {
            const std::string op_name = r.at(0).get<std::string>();
            if (!op_name.empty()) {
                op = qx::Region::op_named(op_name);
                op_given = true;
            }
            options.region.add(r.at(1).get<std::string>(), op);
        }
        if (const int grow = req.value("grow", 0); grow) options.region.grow(grow);
        if (const int shrink = req.value("shrink", 0); shrink) options.region.shrink(shrink);
        options.region.validate(op_given);
    } catch (const qx::UsageError& e) {
        return failure(FX_ERR_INVALID_PARAMETER,
                       command_line_message(command, e.what(), FX_ERR_INVALID_PARAMETER), true)
            .dump();
    } catch (const json::exception&) {
        return failure(FX_ERR_INVALID_PARAMETER, "the page sent a request of the wrong shape", true).dump();
    }

    qx::Picture picture;
    if (cmd.input == qx::Input::Picture) {
        const qx::Picture* source = picture_in(from);
        if (!source) return failure(FX_ERR_NO_BITMAP, command_line_message(command, "no picture", -2)).dump();
        try {
            picture = source->copy();
        } catch (const qx::Error& e) {
            return failure(e.code, command_line_message(command, e.what(), e.code)).dump();
        }
    }
    const double start = emscripten_get_now();
    qx::Result result;
    {
        const ProgressToPage progress;
        result = cmd.input == qx::Input::Picture ? qx::run(command, picture, values, options)
                                                 : qx::run(command, values, options);
    }
    const double elapsed = emscripten_get_now() - start;

    json out = {{"code", result.code}, {"usage", result.usage}, {"milliseconds", elapsed}};
    json warnings = json::array();
    for (const std::string& w : result.warnings) warnings.push_back("qxfx: warning: " + w);
    out["warnings"] = warnings;
    if (!result.ok()) {
        // A second picture that cannot be read is named as the input would be.
        const bool unreadable = !result.usage && result.message.rfind("cannot read ", 0) == 0;
        out["line"] = unreadable ? "qxfx: " + result.message + " (" + std::to_string(result.code) + ")"
                                 : command_line_message(command, one_line(result.message), result.code);
        return out.dump();
    }
    if (result.code == FX_NOTHING_TO_DO) out["line"] = "qxfx: " + command + ": nothing to do (0)";
    if (!result.json.empty()) out["json"] = json::parse(result.json, nullptr, false);
    if (cmd.output == qx::Output::Picture && !picture.empty()) {
        out.update(describe(picture));
        g_pictures[to] = std::make_unique<qx::Picture>(std::move(picture));
    }
    return out.dump();
}

// What the toolkit still holds, for the page's tests: a run leaves nothing behind.
std::string outstanding() {
    KrnOutstanding o{};
    KrnGetOutstanding(&o);
    return json{{"blocks", o.Blocks}, {"bitmaps", o.Bitmaps}, {"engines", o.Engines}, {"handles", o.Handles},
                {"globals", o.Globals}}
        .dump();
}

}  // namespace

EMSCRIPTEN_BINDINGS(qxfx) {
    emscripten::function("table", &table);
    emscripten::function("load", &load);
    emscripten::function("save", &save);
    emscripten::function("release", &release);
    emscripten::function("rgba", &rgba);
    emscripten::function("samples", &samples);
    emscripten::function("run", &run);
    emscripten::function("outstanding", &outstanding);
}
