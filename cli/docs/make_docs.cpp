// Writes the reference pages of docs/effects from the command table: one
// page per command (summary, rule, usage, the options with their ranges and
// defaults, and an example run on the sample picture), an index, and the
// hash of every example's pixels (example-pixels.txt), so that a change of
// an effect's result shows in review and in the check.
//
//   qxfx_docs FOLDER SAMPLE.png           writes the pages and pictures
//   qxfx_docs --check FOLDER SAMPLE.png   exits 1 when a page or a hash differs
//
// Every example runs the command with the options of kExamples below, chosen
// to show what the effect does; a parameter the command cannot do without
// and that the example leaves out gets a fixed value. A second picture is a
// gray ramp; a folder or list of tiles is made for the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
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

// The options of each command's example, as they are typed; a picture
// option names the ramp (kGradientName), --folder and --tile-list the tiles
// made for the run (kTilesName, kTileListName).
const std::map<std::string, std::vector<std::string>> kExamples = {
    {"add-border", {"--left", "20", "--top", "20", "--right", "20", "--bottom", "20", "--color", "#6B4226",
                    "--edge-effect", "bevel", "--shadow", "--shadow-size", "12"}},
    {"add-frame", {"--frame", "gradient.png", "--tolerance", "40"}},
    {"add-noise", {"--range", "60", "--channel", "mono", "--seed", "5"}},
    {"alpha-blend", {"--src", "gradient.png", "--dst-x", "100", "--dst-y", "50", "--width", "400", "--height", "300",
                     "--opacity", "160"}},
    {"anti-alias", {"--threshold", "32", "--dimension", "5", "--filter", "0"}},
    {"average", {"--size", "9"}},
    {"binary-filter", {"--matrix", "0,0,0,0,0;0,0,0,0,0;0,0,0,0,0;0,0,0,0,0;0,0,0,0,0", "--operation", "erode"}},
    {"color-halftone", {"--max-dot-radius", "8"}},
    {"combine", {"--source", "gradient.png", "--operation", "difference"}},
    {"contour", {"--threshold", "30", "--output-type", "lines-rgb"}},
    {"cubism", {"--space", "10", "--length", "18", "--seed", "7"}},
    {"curve-points", {"--points", "0,0;64,96;192,160;255,255"}},
    {"deinterlace", {"--field", "even", "--rebuild", "duplicate"}},
    {"displace-map", {"--displacement-map", "gradient.png", "--horizontal-factor", "30", "--vertical-factor", "0"}},
    {"edge-detector", {"--threshold", "40", "--type", "prewitt-all"}},
    {"edge-direction", {"--dimension", "3", "--threshold", "24", "--angle", "4500"}},
    {"edge-effect", {"--level", "300", "--threshold", "2"}},
    {"edge-statistical", {"--dimension", "3", "--threshold", "24", "--edge-color", "#FFD040"}},
    {"emboss", {"--direction", "1", "--depth", "700"}},
    {"faded-mask", {"--fade-length", "60", "--level-step", "4"}},
    {"feather-blend", {"--src", "gradient.png", "--mask", "gradient.png"}},
    {"feret", {"--region", kJsonRegion}},
    {"functional-lookup-table", {"--type", "sigmoid", "--factor", "60"}},
    {"gaussian", {"--radius", "6", "--region", kPictureRegion}},
    {"hide", {"--message", "hello"}},
    {"high-pass", {"--radius", "8", "--opacity", "80"}},
    {"holes-removal", {"--region", kPictureRegion, "--region-op", "subtract", "--region", "ellipse:250,150,100,100"}},
    {"lookup-table", {"--points", "0,0;64,96;192,160;255,255"}},
    {"mask-convolution", {"--angle", "4500", "--size", "7", "--type", "relief-border"}},
    {"mosaic", {"--tile-size", "12"}},
    {"motion-blur", {"--length", "25", "--angle", "4500"}},
    {"object-info", {"--threshold", "100"}},
    {"offset", {"--horizontal-shift", "150", "--vertical-shift", "-80"}},
    {"oilify", {"--dimension", "9"}},
    {"picturize", {"--folder", "tiles", "--cell-width", "12", "--cell-height", "12"}},
    {"picturize-list", {"--tile-list", "tiles.txt", "--cell-width", "12", "--cell-height", "12", "--blend", "500"}},
    {"picturize-single", {"--tile", "gradient.png", "--cell-width", "24", "--cell-height", "24", "--blend", "500"}},
    {"region-contour", {"--region", kJsonRegion, "--traced"}},
    {"region-mask", {"--region", kPictureRegion, "--region-op", "xor", "--region", "rect:100,150,400,100"}},
    {"region-perimeter", {"--region", kPictureRegion}},
    {"reveal", {}},
    {"sharpen", {"--sharpness", "800"}},
    {"skeleton", {"--threshold", "100"}},
    {"smooth-edges", {"--amount", "90", "--threshold", "4"}},
    {"spatial-filter", {"--kernel", "-1,-1,-1;-1,9,-1;-1,-1,-1"}},
    {"stats", {"--channel", "red", "--start", "64", "--end", "191"}},
    {"texture-blend", {"--src", "gradient.png", "--opacity", "200", "--mask", "gradient.png"}},
    {"unsharp-mask", {"--amount", "250", "--radius", "4", "--threshold", "4"}},
    {"user-filter", {"--kernel", "1,2,1;0,0,0;-1,-2,-1", "--bias", "128"}},
};
const char* const kTilesName = "tiles";
const char* const kHashesName = "example-pixels.txt";
const char* const kTileListName = "tiles.txt";
// The tiles of the mosaics: one colour of {0, 128, 255} for each sample,
// with a darker edge.
constexpr int32_t kTileSide = 16;
const int32_t kTileLevels[3] = {0, 128, 255};
// What reveal's example reads: the sample with this text hidden in it.
const char* const kHiddenText = "hello";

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
        sample_picture_ = before;
        if (!make_tiles()) return fail("cannot make the tiles of the mosaics");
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
              << "do not edit them by hand. Each page states the rule of its command and runs an example "
              << "with options that show it on `samples/coffee.png` (600 x 400, shown at " << kPictureWidth
              << " pixels wide); `" << kHashesName << "` holds a hash of the pixels of every example picture, "
              << "so that a change of an effect's result shows in review and fails the pages' check until the pages "
              << "are made again.\n\n"
              << "Every command that reads a picture, but for those whose page says it takes none, also takes the region options: `--region SHAPE` "
              << "(`rect:X,Y,W,H`, `ellipse:X,Y,W,H` or `polygon:X1,Y1;X2,Y2;...`, repeatable), "
              << "`--region-op add|subtract|xor|intersect`, `--grow N` and `--shrink N`; and `--quiet` "
              << "(no progress bar). Every command that reads a picture runs over many of them with "
              << "`--output-dir DIR` (files, folders and quoted globs, `--jobs N` at once, `--format png|jpg`): "
              << "see `cli/README.md`.\n\n"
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
        if (!put(kHashesName, "# The pixels of every example picture, at full size: name, size, bits per pixel and\n"
                              "# FNV-1a 64 of the samples. Written by scripts/make-docs.sh; compared by the check.\n" +
                                  hashes_.str()))
            return 1;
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
                std::fprintf(stderr, "%s: %s\n", path.string().c_str(),
                             name == kHashesName ? "the pixels of an example changed"
                                                 : "differs from the command table");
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
        bool ramp = false;   // a second picture is the ramp
        bool tiles = false;  // it reads the tiles
    };

    // The value of one option of an example: the ramp for a picture, the
    // tiles for a folder or list, else the text as the command line gives it.
    Value example_option(const Param& p, const std::string& text, std::vector<std::shared_ptr<Picture>>* kept,
                         Example* ex) {
        if (p.type == ParamType::Picture) {
            if (text != kGradientName) throw UsageError("--" + p.name + " names no picture made here: " + text);
            kept->push_back(make_gradient(*sample_picture_));
            if (!kept->back()) throw UsageError("cannot make " + text);
            ex->ramp = true;
            return Value(kept->back().get());
        }
        if (p.type == ParamType::File && (text == kTilesName || text == kTileListName)) {
            ex->tiles = true;
            return Value((text == kTilesName ? tiles_.folder : tiles_.list).string());
        }
        return parse_value(p, text);
    }

    // Runs the command with the example's options, and `region` when they
    // give none and the command needs one.
    int32_t run_once(const Command& c, const std::vector<std::string>& args, const std::string& region, Example* ex) {
        Values values;
        RunOptions options;
        std::vector<std::shared_ptr<Picture>> kept;
        std::string line = "qxfx " + c.name;
        const auto shown = [](const std::string& v) {
            return v.find_first_of(";' #") == std::string::npos ? v : "'" + v + "'";
        };
        Region::Op op = Region::Op::Add;
        bool regionGiven = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string name = args[i].substr(2);
            const bool flag = std::any_of(c.params.begin(), c.params.end(), [&](const Param& p) {
                return p.name == name && p.type == ParamType::Flag;
            });
            if (flag) {
                values.insert_or_assign(name, Value(true));
                line += " --" + name;
                continue;
            }
            if (i + 1 >= args.size()) throw UsageError("the example gives --" + name + " no value");
            const std::string& v = args[++i];
            line += " --" + name + " " + shown(v);
            if (name == "region") {
                options.region.add(v, op);
                regionGiven = true;
                continue;
            }
            if (name == "region-op") {
                op = Region::op_named(v);
                continue;
            }
            const auto p = std::find_if(c.params.begin(), c.params.end(), [&](const Param& q) { return q.name == name; });
            if (p == c.params.end()) throw UsageError("the example gives --" + name + ", which it does not have");
            values.insert_or_assign(name, example_option(*p, v, &kept, ex));
        }
        for (const Param& p : c.params) {
            if (!p.required || values.count(p.name) != 0) continue;
            const std::string v = example_value(p);
            line += " --" + p.name + " " + shown(v);
            values.insert_or_assign(p.name, example_option(p, v, &kept, ex));
        }
        if (!regionGiven && !region.empty()) {
            options.region.add(region);
            line += " --region " + region;
        }
        Result r;
        if (c.input == Input::Picture) {
            auto picture = load_sample();
            if (!picture) return FX_ERR_FILE_READ;
            if (c.name == "reveal") {
                const Result hidden = qx::run("hide", *picture, {{"message", kHiddenText}});
                if (!hidden.ok()) throw UsageError("cannot hide the text to reveal: " + hidden.message);
            }
            line += " coffee.png";
            if (c.output == Output::Picture) {
                // hide refuses a JPEG, whose coding would lose what it hides.
                const std::string output = c.name + (c.name == "hide" ? ".png" : ".jpg");
                line += " " + output;
                options.output_name = output;
            }
            r = qx::run(c.name, *picture, values, options);
            ex->after = picture;
        } else {
            r = qx::run(c.name, values, options);
        }
        if (r.usage) throw UsageError(r.message);
        ex->command_line = line;
        ex->result = r.code;
        ex->json = r.json.empty() ? nlohmann::json() : nlohmann::json::parse(r.json);
        return r.code;
    }

    Example example(const Command& c) {
        Example ex;
        const auto found = kExamples.find(c.name);
        if (found == kExamples.end()) {
            std::fprintf(stderr, "%s: no example in kExamples of cli/docs/make_docs.cpp\n", c.name.c_str());
            stale_ = true;
        }
        const std::vector<std::string> args = found == kExamples.end() ? std::vector<std::string>{} : found->second;
        try {
            if (run_once(c, args, "", &ex) == FX_ERR_NO_REGION) {
                ex = Example{};
                run_once(c, args, c.output == Output::Json ? kJsonRegion : kPictureRegion, &ex);
            }
        } catch (const std::exception& e) {
            ex = Example{};
            ex.why = "Its example could not run: " + std::string(e.what()) + ".";
        }
        return ex;
    }

    // Tells apart every change of an example's pixels: FNV-1a (64 bits) over
    // the size, the kind and the samples, top row first.
    static std::string pixel_hash(const Picture& picture) {
        const PixelLayout layout = picture.layout();
        std::vector<uint8_t> samples(layout.row_bytes() * static_cast<size_t>(layout.height));
        if (picture.to_pixels(layout, samples.data()) != FX_SUCCESS) return "unreadable";
        uint64_t h = 14695981039346656037ull;
        const auto mix = [&h](uint8_t byte) {
            h ^= byte;
            h *= 1099511628211ull;
        };
        for (const int32_t v : {layout.width, layout.height, layout.bits, layout.channels})
            for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
        for (const uint8_t b : samples) mix(b);
        char text[24];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
        return text;
    }

    std::string page(const Entry& e) {
        const Command& c = e.command;
        std::ostringstream out;
        if (c.rule.empty()) {
            std::fprintf(stderr, "%s: its table entry has no .rule\n", c.name.c_str());
            stale_ = true;
        }
        out << "# " << c.name << "\n\n" << c.summary << ".\n\n" << c.rule << "\n\n"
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
        if (c.name == "reveal")
            out << "Its INPUT is `coffee.png` with the text `" << kHiddenText << "` hidden in it by `qxfx hide --message "
                << kHiddenText << "`.\n\n";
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
        const BitmapDescriptor* d = ex.after->get();
        hashes_ << after << " " << ex.after->width() << "x" << ex.after->height() << " " << d->BitsPerPixel << "-bit "
                << pixel_hash(*ex.after) << "\n";
        out << "| before | after |\n|---|---|\n| ![coffee.png](coffee.jpg) | ![" << after << "](" << after << ") |\n";
        if (ex.tiles)
            out << "\n`" << kTilesName << "` is a folder of " << tile_count() << " pictures of " << kTileSide << " x "
                << kTileSide << " pixels, each of one colour of {0, 128, 255} for every sample with a darker edge; `"
                << kTileListName << "` names them, one a line.\n";
        if (ex.ramp)
            out << "\nThe second picture, `" << kGradientName << "`, is a gray ramp from black on the left to white "
                << "on the right: ![" << kGradientName << "](gradient.jpg)\n";
        return out.str();
    }

    // The mosaics' tiles, made for the run in a temporary folder.
    struct Tiles {
        fs::path root, folder, list;
        ~Tiles() {
            std::error_code ec;
            if (!root.empty()) fs::remove_all(root, ec);
        }
    };
    static int32_t tile_count() { return 27; }

    bool make_tiles() {
        std::random_device device;
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(device()));
        tiles_.root = fs::temp_directory_path() / ("qxfx-docs-" + std::string(tag));
        tiles_.folder = tiles_.root / kTilesName;
        tiles_.list = tiles_.root / kTileListName;
        std::error_code ec;
        fs::create_directories(tiles_.folder, ec);
        std::ofstream list(tiles_.list, std::ios::binary);
        int32_t n = 0;
        for (const int32_t r : kTileLevels)
            for (const int32_t g : kTileLevels)
                for (const int32_t b : kTileLevels) {
                    Picture tile;
                    if (KrnCreateBitmap(tile.get(), QX_BITMAP_STRUCT_SIZE, 0, kTileSide, kTileSide, 24, COLOR_ORDER_BGR,
                                        nullptr, ORIENTATION_TOP_LEFT, nullptr, 0) != FX_SUCCESS)
                        return false;
                    std::vector<uint8_t> row(static_cast<size_t>(tile.get()->BytesPerLine), 0);
                    for (int32_t y = 0; y < kTileSide; ++y) {
                        for (int32_t x = 0; x < kTileSide; ++x) {
                            const bool edge = x == 0 || y == 0 || x == kTileSide - 1 || y == kTileSide - 1;
                            const int32_t bgr[3] = {b, g, r};
                            for (int32_t k = 0; k < 3; ++k)
                                row[static_cast<size_t>(3 * x + k)] = static_cast<uint8_t>(edge ? bgr[k] / 2 : bgr[k]);
                        }
                        if (KrnPutRow(tile.get(), row.data(), y, tile.get()->BytesPerLine) < 0) return false;
                    }
                    char name[32];
                    std::snprintf(name, sizeof name, "t%02d.png", n++);
                    const fs::path path = tiles_.folder / name;
                    std::u16string path16;
                    if (!to_utf16(path.string(), &path16) ||
                        save_(path16.c_str(), tile.get(), QX_BITMAP_STRUCT_SIZE, QX_SAVE_PNG, 0) != FX_SUCCESS)
                        return false;
                    list << path.string() << "\n";
                }
        return static_cast<bool>(list);
    }

    fs::path folder_;
    std::string sample_;
    std::shared_ptr<Picture> sample_picture_;  // the sample as read, for the ramp's size
    Tiles tiles_;
    std::ostringstream hashes_;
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
