// The qxfx driver: finds the command in the table, builds its parser from
// the declarations, loads the pictures through the codecs sibling, runs the
// effect with a progress bar and writes the result.
#include <cassert>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <io.h>
#  define QX_ISATTY _isatty
#  define QX_FILENO _fileno
#else
#  include <unistd.h>
#  define QX_ISATTY isatty
#  define QX_FILENO fileno
#endif

#include <CLI/CLI.hpp>

#include "command.h"
#include "picture.h"
#include "region_options.h"
#include "qx/core.h"

namespace qx::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int usage_failure(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "qxfx: %s%s%s (%d)\n", command.c_str(), command.empty() ? "" : ": ",
                 one_line(message).c_str(), FX_ERR_INVALID_PARAMETER);
    return kExitUsage;
}

int io_failure(const char* verb, const std::string& path, int32_t code) {
    const std::string why = code == FX_ERR_FILE_OPEN && verb[0] == 'r' ? "no such file" : describe_code(code);
    std::fprintf(stderr, "qxfx: cannot %s %s: %s (%d)\n", verb, path.c_str(), why.c_str(), code);
    return kExitFailure;
}

bool has_picture_extension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "png" || ext == "jpg" || ext == "jpeg";
}


void print_list(std::FILE* out) {
    std::string family;
    for (const Entry* e : commands()) {
        if (e->family != family) {
            family = e->family;
            std::fprintf(out, "%s\n", family.c_str());
        }
        std::fprintf(out, "  %-24s %s\n", e->command.name.c_str(), e->command.summary.c_str());
    }
}

void print_main_help(std::FILE* out) {
    std::fprintf(out,
                 "qxfx applies image effects to PNG and JPEG pictures.\n\n"
                 "Usage:\n"
                 "  qxfx COMMAND [OPTIONS] INPUT [OUTPUT]\n"
                 "  qxfx COMMAND --help     the options of a command, with their ranges and defaults\n"
                 "  qxfx list               every command\n\n"
                 "The output keeps the input's depth and colour kind (gray stays gray, 16-bit stays\n"
                 "16-bit); its format follows its name: .png, .jpg or .jpeg.\n"
                 "Exit status: 0 success, 1 the effect or a file failed, 2 wrong arguments.\n\n"
                 "Commands:\n");
    print_list(out);
}

// Draws on stderr while an effect runs, when stderr is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {
        if (enabled_) KrnSwapProgressCallback(&callback, this, &previous_, &previous_data_);
    }
    ~ProgressBar() {
        if (!enabled_) return;
        KrnSwapProgressCallback(previous_, previous_data_, nullptr, nullptr);
        if (drawn_) std::fputs("\r\033[K", stderr);
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    static int32_t QX_CALLBACK callback(int32_t percent, void* self) {
        auto* bar = static_cast<ProgressBar*>(self);
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        if (percent != bar->last_) {
            bar->last_ = percent;
            bar->drawn_ = true;
            constexpr int width = 40;
            const int full = percent * width / 100;
            std::string line = "\r[";
            line.append(static_cast<size_t>(full), '#');
            line.append(static_cast<size_t>(width - full), '.');
            std::fprintf(stderr, "%s] %3d%%", line.c_str(), percent);
            std::fflush(stderr);
        }
        return 1;
    }

    bool enabled_;
    bool drawn_ = false;
    int32_t last_ = -1;
    KrnProgressCallback previous_ = nullptr;
    void* previous_data_ = nullptr;
};

int run_command(const Entry& entry, int argc, char** argv) {
    const Command& cmd = entry.command;
    CLI::App app{cmd.summary, "qxfx " + cmd.name};
    app.get_formatter()->column_width(34);
    std::vector<std::string> raw(cmd.params.size());
    std::vector<CLI::Option*> options(cmd.params.size());
    for (size_t i = 0; i < cmd.params.size(); ++i) {
        const Param& p = cmd.params[i];
        CLI::Option* o = p.type == ParamType::Flag
                             ? app.add_flag("--" + p.name)->description(describe_param(p))
                             : app.add_option("--" + p.name, raw[i], describe_param(p))->type_name(value_word(p.type));
        if (p.required) o->required();
        options[i] = o;
    }
    std::string input, output;
    bool quiet = false;
    if (cmd.input == Input::Picture)
        app.add_option("INPUT", input, "the picture to work on (PNG or JPEG)")->required()->type_name("");
    if (cmd.output == Output::Picture)
        app.add_option("OUTPUT", output, "where the result goes: a .png, .jpg or .jpeg name")->required()->type_name("");
    app.add_flag("-q,--quiet", quiet, "no progress bar");
    RegionOptions region;
    if (cmd.input == Input::Picture) region.add_to(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_failure(cmd.name, e.what());
    }

    Invocation inv(cmd);
    std::u16string input16, output16;
    try {
        for (size_t i = 0; i < cmd.params.size(); ++i) {
            const Param& p = cmd.params[i];
            if (options[i]->count() == 0)
                apply_default(p, inv.values);
            else if (p.type == ParamType::Flag)
                inv.values.given[p.name] = true;
            else
                parse_value(p, raw[i], inv.values);
        }
        inv.output_name = output;
        if (cmd.input == Input::Picture) region.parse(app);
        if (cmd.check) cmd.check(inv);
        if (cmd.input == Input::Picture && !to_utf16(input, &input16))
            throw UsageError("the name " + input + " is not UTF-8");
        if (cmd.output == Output::Picture) {
            if (!has_picture_extension(output))
                throw UsageError("cannot tell the format of " + output + ": name it .png, .jpg or .jpeg");
            if (!to_utf16(output, &output16)) throw UsageError("the name " + output + " is not UTF-8");
        }
    } catch (const UsageError& e) {
        return usage_failure(cmd.name, e.what());
    }

    const Codecs codecs;
    if (!codecs.loaded()) {
        std::fprintf(stderr, "qxfx: cannot load the codecs module QXFIL15U.DLL beside the core library (%d)\n",
                     FX_ERR_LIBRARY_LOAD);
        return kExitFailure;
    }
    auto load = [&](const std::string& path, const std::u16string& path16, std::shared_ptr<Picture>* into) {
        auto picture = std::make_shared<Picture>();
        bool dropped = false;
        const int32_t r = codecs.load(path16, *picture, &dropped);
        if (r != FX_SUCCESS) return io_failure("read", path, r);
        if (dropped) std::fprintf(stderr, "qxfx: warning: %s: its alpha channel is dropped\n", path.c_str());
        *into = std::move(picture);
        return kExitOk;
    };
    if (cmd.input == Input::Picture) {
        if (const int status = load(input, input16, &inv.input); status != kExitOk) return status;
        if (const int32_t r = region.apply(inv.picture()); r != FX_SUCCESS) {
            std::fprintf(stderr, "qxfx: %s: cannot set the region: %s (%d)\n", cmd.name.c_str(),
                         describe_code(r).c_str(), r);
            return kExitFailure;
        }
    }
    for (const Param& p : cmd.params) {
        if (p.type != ParamType::Picture || !inv.given(p.name)) continue;
        const std::string& path = inv.values.texts[p.name];
        std::u16string path16;
        if (!to_utf16(path, &path16)) return usage_failure(cmd.name, "the name " + path + " is not UTF-8");
        if (const int status = load(path, path16, &inv.values.pictures[p.name]); status != kExitOk) return status;
    }

    int32_t result;
    try {
        const ProgressBar bar(!quiet && QX_ISATTY(QX_FILENO(stderr)));
        result = run_in_region(inv);
    } catch (const UsageError& e) {
        return usage_failure(cmd.name, e.what());
    }
    if (result == FX_NOTHING_TO_DO) {
        std::fprintf(stderr, "qxfx: %s: nothing to do (0)\n", cmd.name.c_str());
    } else if (result != FX_SUCCESS) {
        std::fprintf(stderr, "qxfx: %s: %s (%d)\n", cmd.name.c_str(), describe_code(result).c_str(), result);
        return kExitFailure;
    }

    if (cmd.output == Output::Json) {
        std::cout << inv.json().dump(2) << '\n';
        return kExitOk;
    }
    if (!inv.input) {
        std::fprintf(stderr, "qxfx: %s: the command made no picture (%d)\n", cmd.name.c_str(), FX_ERR_NO_BITMAP);
        return kExitFailure;
    }
    const int32_t saved = codecs.save(output16, *inv.input);
    if (saved != FX_SUCCESS) return io_failure("write", output, saved);
    return kExitOk;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: qxfx COMMAND [OPTIONS] INPUT [OUTPUT]   (qxfx --help, qxfx list)\n", stderr);
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        print_main_help(stdout);
        return kExitOk;
    }
    if (first == "list") {
        if (argc > 2) return usage_failure("list", "takes no arguments");
        print_list(stdout);
        return kExitOk;
    }
    if (!first.empty() && first[0] == '-')
        return usage_failure("", "the command comes first, before " + first + " (see qxfx --help)");
    const Entry* entry = find_command(first);
    if (!entry) return usage_failure("", "unknown command " + first + " (see qxfx list)");
    return run_command(*entry, argc - 1, argv + 1);
}

}  // namespace
}  // namespace qx::cli

int main(int argc, char** argv) {
    KrnOutstanding before{};
    KrnGetOutstanding(&before);
    int status;
    try {
        status = qx::cli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qxfx: out of memory (%d)\n", FX_ERR_NO_MEMORY);
        status = 1;
    }
    // Every picture, module and block of the run is released by now; one
    // still counted is a leak in the toolkit or here.
    KrnOutstanding after{};
    KrnGetOutstanding(&after);
    assert(after.Blocks == before.Blocks && after.Bitmaps == before.Bitmaps && after.Engines == before.Engines &&
           after.Handles == before.Handles && after.Globals == before.Globals);
    (void)after;
    return status;
}
