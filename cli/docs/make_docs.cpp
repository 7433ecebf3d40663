// Writes the reference pages of docs/effects from the command table: one
// page per command (summary, usage, the options with their ranges and
// defaults, and an example run on the sample picture) and an index.
//
//   qxfx_docs FOLDER SAMPLE.png           writes the pages and pictures
//   qxfx_docs --check FOLDER SAMPLE.png   exits 1 when a page differs
//
// Every example runs the command with its defaults. A parameter the command
// cannot do without gets a fixed example value; a measurement that needs a
// region is given a small ellipse.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "table.h"
#include "picture.h"
#include "qx/core.h"
#include "qx/display.h"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kPictureWidth = 300;
constexpr int32_t kJpegQuality = 80;
constexpr size_t kArrayShown = 16;
const char* const kGradientName = "gradient.png";
// A measurement of a region gets a small one, so its output stays short; a
// picture of a region a large one.
const char* const kJsonRegion = "ellipse:10,10,9,7";
const char* const kPictureRegion = "ellipse:150,50,300,300";

std::string format_number(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}


std::string range_of(const Param& p) {
    switch (p.type) {
        case ParamType::Integer:
        case ParamType::Number: return format_number(p.min) + " .. " + format_number(p.max);
        case ParamType::Choice: {
            std::string names;
            for (const ChoiceName& c : p.choices) names += (names.empty() ? "`" : ", `") + c.name + "`";
            return names;
        }
        case ParamType::Kernel: return p.square ? "`a,b,c;d,e,f;g,h,i`, square" : "`a,b,c;d,e,f`";
        case ParamType::Points: return "`x,y;x,y;...`";
        case ParamType::Colour: return "`#RRGGBB` or `R,G,B`";
        default: return "";
    }
}

std::string default_of(const Param& p) {
    if (p.required) return "required";
    if (!p.default_text.empty()) return p.default_text;
    if (!p.default_number) return p.type == ParamType::Flag ? "off" : "";
    if (p.type == ParamType::Choice) {
        for (const ChoiceName& c : p.choices)
            if (static_cast<double>(c.value) == *p.default_number) return "`" + c.name + "`";
        return format_number(*p.default_number);
    }
    if (p.type == ParamType::Colour) {
        char buffer[16];
        const auto c = static_cast<uint32_t>(*p.default_number);
        std::snprintf(buffer, sizeof buffer, "`#%02X%02X%02X`", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        return buffer;
    }
    return format_number(*p.default_number);
}

// Table cells hold no line breaks and no bare bars.
std::string cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string option_text(const Param& p) {
    std::string s = "--" + p.name;
    if (p.type != ParamType::Flag) s += std::string(" ") + value_word(p.type);
    return s;
}

std::string usage_of(const Command& c) {
    std::string s = "qxfx " + c.name;
    for (const Param& p : c.params)
        if (p.required) s += " " + option_text(p);
    s += " [OPTIONS]";
    if (c.input == Input::Picture) s += " INPUT";
    if (c.output == Output::Picture) s += " OUTPUT";
    return s;
}

// A value for a parameter the command cannot run without.
std::string example_value(const Param& p) {
    switch (p.type) {
        case ParamType::Integer: return format_number(p.min);
        case ParamType::Kernel: return "0,-1,0;-1,5,-1;0,-1,0";  // sums to 1: right with any divisor default
        case ParamType::Points: return "0,0;64,96;192,160;255,255";
        case ParamType::Picture: return kGradientName;
        case ParamType::Text: return "hello";
        default: return {};
    }
}

// Six significant digits: the last bits of a double may differ between
// builds, and the pages are compared in a test.
std::string scalar(const nlohmann::json& j) {
    if (!j.is_number_float()) return j.dump();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", j.get<double>());
    return buffer;
}

// JSON with arrays of plain values on one line, cut after a few entries.
void print_json(std::ostream& out, const nlohmann::json& j, int indent, bool* cut) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    if (j.is_object()) {
        if (j.empty()) {
            out << "{}";
            return;
        }
        out << "{\n";
        size_t i = 0;
        for (auto it = j.begin(); it != j.end(); ++it, ++i) {
            out << pad << "  " << nlohmann::json(it.key()).dump() << ": ";
            print_json(out, it.value(), indent + 2, cut);
            out << (i + 1 < j.size() ? ",\n" : "\n");
        }
        out << pad << "}";
    } else if (j.is_array()) {
        const bool flat = std::all_of(j.begin(), j.end(), [](const nlohmann::json& e) {
            return e.is_primitive() ||
                   (e.is_array() && std::all_of(e.begin(), e.end(), [](const nlohmann::json& x) { return x.is_primitive(); }));
        });
        if (!flat) {
            out << "[\n";
            for (size_t i = 0; i < j.size(); ++i) {
                out << pad << "  ";
                print_json(out, j[i], indent + 2, cut);
                out << (i + 1 < j.size() ? ",\n" : "\n");
            }
            out << pad << "]";
            return;
        }
        out << "[";
        const size_t shown = std::min(j.size(), kArrayShown);
        for (size_t i = 0; i < shown; ++i) out << (i ? ", " : "") << scalar(j[i]);
        if (shown < j.size()) {
            out << ", ...";
            *cut = true;
        }
        out << "]";
    } else {
        out << scalar(j);
    }
}

class Generator {
public:
    Generator(fs::path folder, std::string sample, bool check)
        : folder_(std::move(folder)), sample_(std::move(sample)), check_(check) {
        module_ = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        if (module_) {
            load_ = reinterpret_cast<QxLoadBitmapFn>(KrnGetProcAddress(module_, QX_LOAD_BITMAP_NAME));
            save_ = reinterpret_cast<QxSaveBitmapFn>(KrnGetProcAddress(module_, QX_SAVE_BITMAP_NAME));
        }
    }
    ~Generator() {
        if (module_) KrnFreeLibrary(module_);
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    int run() {
        if (!load_ || !save_) return fail("cannot load the codecs module");
        std::shared_ptr<Picture> before = load_sample();
        if (!before) return fail("cannot read " + sample_);
        if (!check_) {
            std::error_code ec;
            fs::create_directories(folder_, ec);
            if (!write_small(*before, "coffee.jpg")) return 1;
            std::shared_ptr<Picture> gradient = make_gradient(*before);
            if (!gradient || !write_small(*gradient, "gradient.jpg")) return 1;
        }
        std::set<std::string> pages;
        std::string family;
        std::ostringstream index;
        index << "# Effect reference\n\n"
              << "One page per qxfx command, generated from the command table by `scripts/make-docs.sh`; "
              << "do not edit them by hand. The examples run each command with its defaults on "
              << "`samples/coffee.png` (600 x 400, shown at " << kPictureWidth << " pixels wide).\n\n"
              << "Every command that reads a picture, but for those whose page says it takes none, also takes the region options: `--region SHAPE` "
              << "(`rect:X,Y,W,H`, `ellipse:X,Y,W,H` or `polygon:X1,Y1;X2,Y2;...`, repeatable), "
              << "`--region-op add|subtract|xor|intersect`, `--grow N` and `--shrink N`; and `--quiet` "
              << "(no progress bar).\n\n"
              << "Every option that is a sample level (thresholds, biases, noise ranges) is given on the 8-bit "
              << "scale, 0..255, whatever the picture's depth: it is multiplied by 257 for 16-bit pictures and "
              << "by 16 for 12-bit ones. The measurements' level ranges (`stats --start`, `--end`) are the "
              << "picture's own levels. Limits that depend on the picture (a cell no larger than the picture, "
              << "an opacity on the pictures' scale) are checked before the effect runs, and the message gives "
              << "the limit for that picture. Unless a page says what OUTPUT is, it keeps INPUT's size, depth "
              << "and colour kind.\n";
        for (const Entry* e : commands()) {
            if (e->family != family) {
                family = e->family;
                index << "\n## " << family << "\n\n| command | what it does |\n|---|---|\n";
            }
            index << "| [" << e->command.name << "](" << e->command.name << ".md) | " << cell(e->command.summary)
                  << " |\n";
            const std::string name = e->command.name + ".md";
            pages.insert(name);
            if (!put(name, page(*e))) return 1;
        }
        pages.insert("README.md");
        if (!put("README.md", index.str())) return 1;
        // A page whose command left the table is stale too.
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(folder_, ec)) {
            if (f.path().extension() == ".md" && !pages.count(f.path().filename().string())) {
                if (check_) {
                    std::fprintf(stderr, "%s: no command of that name any more\n", f.path().string().c_str());
                    stale_ = true;
                } else {
                    fs::remove(f.path(), ec);
                }
            }
        }
        if (stale_) {
            std::fprintf(stderr, "the pages are out of date with the command table: run scripts/make-docs.sh\n");
            return 1;
        }
        return 0;
    }

private:
    int fail(const std::string& why) {
        std::fprintf(stderr, "qxfx_docs: %s\n", why.c_str());
        return 1;
    }

    std::shared_ptr<Picture> load_sample() {
        std::u16string path;
        if (!to_utf16(sample_, &path)) return nullptr;
        auto p = std::make_shared<Picture>();
        int32_t dropped = 0;
        if (load_(path.c_str(), p->get(), QX_BITMAP_STRUCT_SIZE, 0, COLOR_ORDER_BGR, &dropped, nullptr) != FX_SUCCESS)
            return nullptr;
        return p;
    }

    // Black to white from left to right, the size and depth of the sample:
    // the second picture of the blends.
    std::shared_ptr<Picture> make_gradient(Picture& like) {
        const BitmapDescriptor* s = like.get();
        auto p = std::make_shared<Picture>();
        if (KrnCreateBitmap(p->get(), QX_BITMAP_STRUCT_SIZE, 0, s->Width, s->Height, s->BitsPerPixel, s->ColorOrder,
                            nullptr, ORIENTATION_TOP_LEFT, nullptr, 0) != FX_SUCCESS)
            return nullptr;
        BitmapDescriptor* d = p->get();
        const int32_t channels = d->BitsPerPixel / 8;
        std::vector<uint8_t> row(static_cast<size_t>(d->BytesPerLine), 0);
        for (int32_t x = 0; x < d->Width; ++x) {
            const auto v = static_cast<uint8_t>(d->Width > 1 ? x * 255 / (d->Width - 1) : 0);
            for (int32_t c = 0; c < channels; ++c) row[static_cast<size_t>(x * channels + c)] = v;
        }
        for (int32_t y = 0; y < d->Height; ++y)
            if (KrnPutRow(d, row.data(), y, d->BytesPerLine) < 0) return nullptr;
        return p;
    }

    bool write_small(Picture& picture, const std::string& name) {
        BitmapDescriptor copy{};
        copy.StructSize = QX_BITMAP_STRUCT_SIZE;
        if (KrnCopyBitmap(&copy, picture.get(), QX_BITMAP_STRUCT_SIZE) != FX_SUCCESS) {
            fail("cannot copy the picture for " + name);
            return false;
        }
        DisFreeRegion(&copy);
        bool ok = true;
        if (KrnChangeOrientation(nullptr, &copy, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 0) != FX_SUCCESS) ok = false;
        const int64_t height =
            std::max<int64_t>(1, (static_cast<int64_t>(copy.Height) * kPictureWidth + copy.Width / 2) / copy.Width);
        if (ok && copy.Width != kPictureWidth &&
            KrnResizeBitmap(&copy, kPictureWidth, static_cast<int32_t>(height), KRN_RESIZE_BILINEAR) != FX_SUCCESS)
            ok = false;
        std::u16string path;
        if (ok && (!to_utf16((folder_ / name).string(), &path) ||
                   save_(path.c_str(), &copy, QX_BITMAP_STRUCT_SIZE, QX_SAVE_JPEG, kJpegQuality) != FX_SUCCESS))
            ok = false;
        KrnFreeBitmap(&copy);
        if (!ok) fail("cannot write " + name);
        return ok;
    }

    // Writes the page, or in check mode compares it with the one on disk.
    bool put(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        if (check_) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream have;
            have << in.rdbuf();
            if (!in || have.str() != text) {
                std::fprintf(stderr, "%s: differs from the command table\n", path.string().c_str());
                stale_ = true;
            }
            return true;
        }
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out) {
            fail("cannot write " + path.string());
            return false;
        }
        return true;
    }

    struct Example {
        std::string command_line;
        int32_t result = FX_SUCCESS;
        std::string why;  // no example at all
        std::shared_ptr<Picture> after;
        nlohmann::json json;
    };

    // extra: an optional parameter without a default that is given too,
    // for a command whose check wants one of several.
    int32_t run_once(const Command& c, const std::string& region, const Param* extra, Example* ex) {
        Invocation inv(c);
        std::string line = "qxfx " + c.name;
        for (const Param& p : c.params) {
            if (!p.required && &p != extra) {
                apply_default(p, inv.values);
                continue;
            }
            const std::string v = example_value(p);
            parse_value(p, v, inv.values);
            const bool plain = v.find_first_of(";' ") == std::string::npos;
            line += " --" + p.name + " " + (plain ? v : "'" + v + "'");
        }
        if (c.input == Input::Picture) {
            inv.input = load_sample();
            if (!inv.input) return FX_ERR_FILE_READ;
            for (const Param& p : c.params)
                if (p.type == ParamType::Picture && inv.given(p.name)) inv.values.pictures[p.name] = make_gradient(*inv.input);
            if (!region.empty()) {
                line += " --region " + region;
                int32_t box[4];
                std::sscanf(region.c_str(), "ellipse:%d,%d,%d,%d", &box[0], &box[1], &box[2], &box[3]);
                const RECT r{box[0], box[1], box[0] + box[2], box[1] + box[3]};
                if (const int32_t s = DisSetRegionEllipse(inv.picture(), nullptr, &r, DIS_REGION_SET); s != FX_SUCCESS)
                    return s;
            }
            line += " coffee.png";
        }
        if (c.output == Output::Picture) line += " " + c.name + ".jpg";
        if (c.check) c.check(inv);
        const int32_t result = c.run(inv);
        ex->command_line = line;
        ex->result = result;
        ex->after = inv.input;
        ex->json = inv.json();
        return result;
    }

    Example example(const Command& c) {
        Example ex;
        for (const Param& p : c.params) {
            if (p.type == ParamType::File) {
                ex.why = "It reads or writes files of its own beside its pictures, so it has no example here.";
                return ex;
            }
        }
        // The defaults first; then, when the command's check wants one of
        // several options, each optional one without a default in turn.
        std::vector<const Param*> extras{nullptr};
        for (const Param& p : c.params)
            if (!p.required && !p.default_number && !example_value(p).empty()) extras.push_back(&p);
        std::string refused;
        for (const Param* extra : extras) {
            try {
                if (run_once(c, "", extra, &ex) == FX_ERR_NO_REGION)
                    run_once(c, c.output == Output::Json ? kJsonRegion : kPictureRegion, extra, &ex);
                return ex;
            } catch (const UsageError& e) {
                if (refused.empty()) refused = e.what();
            } catch (const std::exception& e) {
                refused = e.what();
                break;
            }
        }
        ex.why = "Its example could not run: " + refused + ".";
        return ex;
    }

    std::string page(const Entry& e) {
        const Command& c = e.command;
        std::ostringstream out;
        out << "# " << c.name << "\n\n" << c.summary << ".\n\n"
            << "Family: " << e.family << ". [All commands](README.md)\n\n"
            << "## Usage\n\n```\n" << usage_of(c) << "\n```\n\n";
        if (c.input == Input::None)
            out << "It reads no picture.";
        else if (c.output == Output::Json)
            out << "It reads INPUT and prints its measurement as JSON on stdout.";
        else if (c.writes.empty())
            out << "It reads INPUT and writes the result to OUTPUT (`.png`, `.jpg` or `.jpeg`), keeping "
                   "INPUT's depth and colour kind.";
        else
            out << "It reads INPUT and writes to OUTPUT (`.png`, `.jpg` or `.jpeg`) " << c.writes << ".";
        if (c.input == Input::Picture && c.region == RegionUse::WholePicture)
            out << " The effect works on the whole picture; with the [region options](README.md) only its result "
                   "inside the shape is kept and the rest stays as in INPUT. `--quiet` hides the progress bar.";
        else if (c.input == Input::Picture && c.region == RegionUse::None)
            out << " It takes no region options: a region would change nothing in what it gives. `--quiet` hides "
                   "the progress bar.";
        else if (c.input == Input::Picture)
            out << " The [region options](README.md) limit it to a shape; `--quiet` hides the progress bar.";
        out << "\n\n## Options\n\n";
        if (c.params.empty()) {
            out << "None of its own.\n\n";
        } else {
            out << "| option | type | range | default | what it does |\n|---|---|---|---|---|\n";
            for (const Param& p : c.params)
                out << "| `" << option_text(p) << "` | " << type_name(p.type) << " | " << cell(range_of(p)) << " | "
                    << cell(default_of(p)) << " | " << cell(p.help) << " |\n";
            out << "\n";
        }
        out << "## Example\n\n";
        const Example ex = example(c);
        if (!ex.why.empty()) {
            out << ex.why << "\n";
            return out.str();
        }
        out << "```\n" << ex.command_line << "\n```\n\n";
        if (ex.result != FX_SUCCESS && ex.result != FX_NOTHING_TO_DO) {
            out << "On the sample it fails with " << describe_code(ex.result) << " (" << ex.result << ").\n";
            return out.str();
        }
        if (ex.result == FX_NOTHING_TO_DO) out << "On the sample it has nothing to do (0).\n\n";
        if (c.output == Output::Json) {
            bool cut = false;
            std::ostringstream json;
            print_json(json, ex.json, 0, &cut);
            out << "prints\n\n```json\n" << json.str() << "\n```\n";
            if (cut) out << "\n(Lists are cut after " << kArrayShown << " entries here.)\n";
            return out.str();
        }
        if (!ex.after) {
            out << "It made no picture.\n";
            return out.str();
        }
        const std::string after = c.name + ".jpg";
        if (!check_ && !write_small(*ex.after, after)) stale_ = true;
        bool second = false;
        for (const Param& p : c.params) second |= p.type == ParamType::Picture && p.required;
        out << "| before | after |\n|---|---|\n| ![coffee.png](coffee.jpg) | ![" << after << "](" << after << ") |\n";
        if (second)
            out << "\nThe second picture, `" << kGradientName << "`, is a gray ramp from black on the left to white "
                << "on the right: ![" << kGradientName << "](gradient.jpg)\n";
        return out.str();
    }

    fs::path folder_;
    std::string sample_;
    bool check_;
    bool stale_ = false;
    HMODULE module_ = nullptr;
    QxLoadBitmapFn load_ = nullptr;
    QxSaveBitmapFn save_ = nullptr;
};

}  // namespace
}  // namespace qx::cli

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool check = !args.empty() && args[0] == "--check";
    if (check) args.erase(args.begin());
    if (args.size() != 2) {
        std::fputs("usage: qxfx_docs [--check] FOLDER SAMPLE.png\n", stderr);
        return 2;
    }
    try {
        qx::cli::Generator g(args[0], args[1], check);
        return g.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxfx_docs: %s\n", e.what());
        return 1;
    }
}
