// The qxfx driver: finds the command in the table, builds its parser from
// the declarations, and hands the values to the command library, which
// loads, checks and runs; this file draws the progress bar, prints the one
// line of a failure and writes the result.
#include <cassert>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <conio.h>
#  include <io.h>
// Both branches define the same pair of names, so run_job can write its terminal test once for
// every platform.
#  define QX_ISATTY _isatty
#  define QX_FILENO _fileno
#else
#  include <termios.h>
#  include <unistd.h>
#  define QX_ISATTY isatty
#  define QX_FILENO fileno
#endif

#include <CLI/CLI.hpp>

#include "batch.h"
#include "job.h"
#include "region_options.h"
#include "qx/codecs.h"
#include "qx/commands.hpp"
#include "qx/core.h"

namespace qx::cli {

// Line breaks become spaces one for one, so "a\r\nb" gives "a", two spaces, "b". Spaces at the end
// go too, including those that were newlines a moment before; text made up of nothing else comes
// back empty.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// An empty command leaves out the name and its colon, for failures found before a command is
// known. The code printed is the same for every wrong argument; the message alone tells them
// apart.
int usage_failure(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "qxfx: %s%s%s (%d)\n", command.c_str(), command.empty() ? "" : ": ",
                 one_line(message).c_str(), FX_ERR_INVALID_PARAMETER);
    return kExitUsage;
}

namespace {

// What --compression trades, in the help (figures of a 12-megapixel photo).
const std::string kCompressionHelp =
    "PNG compression of OUTPUT: higher is smaller and slower, the pixels are the same; 0 stores them as they are "
    "(0..9, default " + std::to_string(QX_PNG_DEFAULT_LEVEL) +
    ": about 6 times faster than 6 for a file about a tenth larger)";

// A name whose format cannot be told counts as not JPEG, so callers that need a known format must
// test picture_format for empty themselves.
bool is_jpeg_name(const std::string& name) { return picture_format(name) == "jpeg"; }

// A heading is printed when the family differs from that of the entry before. Entries of one
// family must therefore stand together in commands(), or their heading would appear again.
void print_list(std::FILE* out) {
    std::string family;
    for (const Entry* e : commands()) {
        if (e->family != family) {
            family = e->family;
            std::fprintf(out, "%s\n", family.c_str());
        }
        // Names are padded to 24 columns; a longer one pushes its summary to the right and is not
        // cut.
        std::fprintf(out, "  %-24s %s\n", e->command.name.c_str(), e->command.summary.c_str());
    }
}

void print_main_help(std::FILE* out) {
    std::fprintf(out,
                 "qxfx applies image effects to PNG and JPEG pictures.\n\n"
                 "Usage:\n"
                 "  qxfx COMMAND [OPTIONS] INPUT [OUTPUT]\n"
                 "  qxfx COMMAND [OPTIONS] INPUT... --output-dir DIR\n"
                 "                          many pictures (files, folders, quoted globs) at once,\n"
                 "                          --jobs N of them together (default one per core it may run on)\n"
                 "  qxfx COMMAND --help     the options of a command, with their ranges and defaults\n"
                 "  qxfx list               every command\n\n"
                 "The output keeps the input's depth and colour kind (gray stays gray, 16-bit stays\n"
                 "16-bit) unless the command's help says what it writes instead; its format follows\n"
                 "its name: .png, .jpg or .jpeg.\n"
                 "Exit status: 0 success, 1 the effect or a file failed (any file of a batch),\n"
                 "2 wrong arguments, 128 + the signal for a batch interrupted by SIGINT or SIGTERM.\n\n"
                 "Commands:\n");
    print_list(out);
}

// Draws on stderr while an effect runs, when stderr is a terminal.
class ProgressBar {
public:
    // Registers this object's own address as the callback's data and keeps the pair that was there
    // before. The bar must therefore stay where it is until the destructor has run. A disabled bar
    // leaves the registration alone.
    explicit ProgressBar(bool enabled) : enabled_(enabled) {
        if (enabled_) KrnSwapProgressCallback(&callback, this, &previous_, &previous_data_);
    }
    // Puts the earlier callback back before the object goes away; otherwise the next progress
    // report would reach a dead pointer.
    ~ProgressBar() {
        if (!enabled_) return;
        KrnSwapProgressCallback(previous_, previous_data_, nullptr, nullptr);
        // Goes back to the first column and erases to the end of the line, so the next message
        // starts on an empty line. A bar that was never drawn writes nothing.
        if (drawn_) std::fputs("\r\033[K", stderr);
    }
    // The registered pointer names one object, and a copy's destructor would restore the earlier
    // callback a second time.
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    // Static, because the core takes a plain function pointer; self is the this passed at
    // registration. The clamp to 0..100 also keeps width - full from going negative before it is
    // cast to size_t below.
    static int32_t QX_CALLBACK callback(int32_t percent, void* self) {
        auto* bar = static_cast<ProgressBar*>(self);
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        // Redraws only when the whole percent changes, however often the callback is called.
        if (percent != bar->last_) {
            bar->last_ = percent;
            bar->drawn_ = true;
            constexpr int width = 40;
            // Integer division rounds down: 37 percent gives 1480 / 100 = 14 marks and 26 dots,
            // and all 40 marks appear only at 100.
            const int full = percent * width / 100;
            std::string line = "\r[";
            line.append(static_cast<size_t>(full), '#');
            line.append(static_cast<size_t>(width - full), '.');
            // The percent is padded to three places, so every drawing has the same length and
            // covers the one before it completely.
            std::fprintf(stderr, "%s] %3d%%", line.c_str(), percent);
            std::fflush(stderr);
        }
        return 1;
    }

    bool enabled_;
    bool drawn_ = false;
    // Outside the clamped range, so a first report of 0 percent already differs and draws the
    // empty bar.
    int32_t last_ = -1;
    KrnProgressCallback previous_ = nullptr;
    void* previous_data_ = nullptr;
};

#if defined(_WIN32)
// _getch takes one key at a time without showing it. Enter arrives as '\r', which ends the loop
// and is not added to the line.
std::string prompt_without_echo(const std::string& prompt) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    for (int c = _getch(); c != '\r' && c != '\n' && c != EOF; c = _getch()) line.push_back(static_cast<char>(c));
    std::fputs("\n", stderr);
    return line;
}
#else
// The prompt goes to stderr, which keeps stdout free for a measurement's JSON. Input that ends
// before a line is read gives an empty string.
std::string prompt_without_echo(const std::string& prompt) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    termios saved{};
    // Fails when stdin is a pipe or a file. There is no echo to turn off then, and the line is
    // simply read.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Clears the echo bit alone, in a copy; line editing and the signal keys work as before,
        // and saved stays intact for the way back.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::getline(std::cin, line);
    // The setting belongs to the terminal and outlives the process, so without this the user's
    // shell would go on hiding what is typed.
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter that ended the line was not echoed, so the cursor is moved on by hand.
    std::fputs("\n", stderr);
    return line;
}
#endif

// Gives "COMMAND", or "COMMAND: SUBJECT" when the report names its input.
std::string reported_name(const Job& job, const Report& report) {
    const std::string& name = job.entry->command.name;
    return report.subject.empty() ? name : name + ": " + report.subject;
}

// Fills the report's reason and code for a summary as well as writing the line. An empty message
// is replaced by the code's description in the reason. The usage flag, not the code, chooses
// between exit status 2 and 1.
int result_failure(const std::string& who, const Result& r, Report& report) {
    report.reason = r.message.empty() ? describe_code(r.code) : one_line(r.message);
    report.code = r.code;
    report.line("qxfx: " + who + ": " + one_line(r.message) + " (" + std::to_string(r.code) + ")");
    return r.usage ? kExitUsage : kExitFailure;
}

// The words after "cannot read NAME: " or "cannot write NAME: ", for a summary.
std::string cause_of(const std::string& message) {
    // Cuts after the first colon and space: "cannot read a.png: no such file" gives "no such
    // file". A message without that separator is returned whole.
    const size_t colon = message.find(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

// Written as the codecs write pictures, through the core's replacement of
// the file: a reader never sees half of it, a link is written through and
// the old file's mode stays.
int32_t write_text(const std::string& path, const std::string& text, std::string* message) {
    // The core takes file names in UTF-16. A name that cannot be converted fails here, before any
    // file is created.
    std::u16string target;
    if (!to_utf16(path, &target)) {
        *message = "cannot write " + path + ": the name is not UTF-8";
        return FX_ERR_INVALID_PARAMETER;
    }
    HANDLE file = QX_INVALID_HANDLE;
    int32_t r = KrnCreateReplacementFile(target.c_str(), &file, __LINE__, "qxfx");
    if (r == FX_SUCCESS) {
        int64_t done = 0;
        const auto bytes = static_cast<int64_t>(text.size());
        // Success takes both a return of 1 and the full byte count; a short write is treated as a
        // failed one, so a truncated text is not committed.
        if (KrnWriteFile(file, text.data(), bytes, &done) == 1 && done == bytes) {
            // Once the file is created, exactly one of commit and close is called on the handle. A
            // commit that fails hands its code to the message below.
            r = KrnCommitReplacementFile(file, __LINE__, "qxfx");
        } else {
            KrnCloseFile(file, __LINE__, "qxfx");  // discarded
            r = FX_ERR_FILE_WRITE;
        }
    }
    // Shared by a failed create, write and commit. The "cannot write NAME: " form matters, because
    // run_job passes the message to cause_of for the reason.
    if (r != FX_SUCCESS) *message = "cannot write " + path + ": " + describe_code(r);
    return r;
}

}  // namespace

// The newline is added when printing; a stored line is kept without one.
void Report::line(const std::string& text) {
    if (immediate_)
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        lines_.push_back(text);
}

void Report::out(const std::string& text) {
    if (immediate_)
        std::cout << text;
    else
        lines_.push_back(text);  // a batch writes measurements to files, never here
}

// The report here has no subject and is dropped on return, so for a single file the printed lines
// and the exit status are all that remains.
int run_job(const Job& job) {
    Report report(true);
    return run_job(job, report);
}

// Goes through check, load, run and write in that order and stops at the first failure. Each
// failure sets the report's reason and code and adds one line, so a batch can sum up without
// parsing text.
int run_job(const Job& job, Report& report) {
    const Command& cmd = job.entry->command;
    const std::string who = reported_name(job, report);
    // Comes before the load, so wrong values are reported without reading the picture.
    if (const Result r = check(cmd.name, job.values, job.options); !r.ok()) return result_failure(who, r, report);
    if (cmd.output == Output::Picture) {
        // Known before any work is done.
        int32_t code = FX_SUCCESS;
        // The text decides: an empty reason means the name can be written, and code is read only
        // when there is a reason.
        if (const std::string why = why_unwritable(job.output, &code); !why.empty()) {
            report.reason = why;
            report.code = code;
            report.line("qxfx: cannot write " + job.output + ": " + why + " (" + std::to_string(code) + ")");
            return kExitFailure;
        }
    }
    Picture picture;
    LoadInfo info;
    if (cmd.input == Input::Picture) {
        std::string message;
        const int32_t r = load(job.input, picture, &message, &info);
        if (r != FX_SUCCESS) {
            // A library that failed to load keeps its whole message as the reason; for other codes
            // the "cannot read NAME: " part is cut off, as a summary names the file itself.
            report.reason = r == FX_ERR_LIBRARY_LOAD ? message : cause_of(message);
            report.code = r;
            report.line("qxfx: " + message + " (" + std::to_string(r) + ")");
            return kExitFailure;
        }
        if (info.dropped_alpha) report.line("qxfx: warning: " + job.input + ": its alpha channel is dropped");
    }

    Result result;
    {
        // The inner block ends the bar's life before the warnings and errors below are printed, so
        // they do not land on a half-drawn line. The terminal test keeps control characters out of
        // a redirected log.
        const ProgressBar bar(!job.quiet && QX_ISATTY(QX_FILENO(stderr)));
        // The picture is input and result at once: run works on the object that save writes
        // further down.
        result = cmd.input == Input::Picture ? run(cmd.name, picture, job.values, job.options)
                                             : run(cmd.name, job.values, job.options);
    }
    // Printed before the result is tested, so the warnings of a failed run are shown too.
    for (const std::string& w : result.warnings) report.line("qxfx: warning: " + w);
    if (!result.ok()) {
        // A second picture that cannot be read is named like the input.
        if (!result.usage && result.message.rfind("cannot read ", 0) == 0) {
            // The message already names the file at fault, so the line leaves out the command,
            // unlike result_failure.
            report.reason = cause_of(result.message);
            report.code = result.code;
            report.line("qxfx: " + result.message + " (" + std::to_string(result.code) + ")");
            return kExitFailure;
        }
        return result_failure(who, result, report);
    }
    // Not a failure: the run goes on, and the output is still written.
    if (result.code == FX_NOTHING_TO_DO) report.line("qxfx: " + who + ": nothing to do (0)");

    if (cmd.output == Output::Json) {
        // Without a file name the JSON goes to stdout through the report; in both cases one
        // newline is added at its end.
        if (job.output.empty()) {
            report.out(result.json + "\n");
            return kExitOk;
        }
        std::string message;
        if (const int32_t w = write_text(job.output, result.json + "\n", &message); w != FX_SUCCESS) {
            report.reason = cause_of(message);
            report.code = w;
            report.line("qxfx: " + message + " (" + std::to_string(w) + ")");
            return kExitFailure;
        }
        return kExitOk;
    }
    std::string message;
    // A copy, since the job is const and the colour profile differs from one input to the next.
    // The profile is moved out of info, which is not read again.
    SaveOptions options = job.save;
    options.icc_profile = std::move(info.icc_profile);  // the input's colours stay the output's
    SaveInfo written;
    const int32_t saved = save(picture, job.output, &message, options, &written);
    if (saved != FX_SUCCESS) {
        report.reason = cause_of(message);
        report.code = saved;
        report.line("qxfx: " + message + " (" + std::to_string(saved) + ")");
        return kExitFailure;
    }
    // Only a warning: the file is written and the exit status stays 0.
    if (written.reduced_depth)
        report.line("qxfx: warning: " + job.output + ": JPEG holds " + std::to_string(written.sample_bits) +
                    " bits a sample; the picture's deeper levels are rounded");
    return kExitOk;
}

// The quality test comes before the format test, so with a quality given a name of unknown format
// gets the quality message. With --compression it passes the second test and is refused for its
// format. Commands that write no picture are not checked.
void check_output_name(const Job& job) {
    const Command& cmd = job.entry->command;
    if (cmd.output != Output::Picture) return;
    if (!job.quality_option.empty() && !is_jpeg_name(job.output))
        throw UsageError(job.quality_option + " is for a .jpg or .jpeg OUTPUT; a PNG is written without loss");
    if (job.compression_given && is_jpeg_name(job.output))
        throw UsageError("--compression is for a .png OUTPUT; a JPEG's size is set by " + job.quality_spelling);
    if (picture_format(job.output).empty())
        throw UsageError("cannot tell the format of " + job.output + ": name it .png, .jpg or .jpeg");
    // Converted only to see whether it can be; the UTF-16 text itself is thrown away.
    std::u16string name16;
    if (!to_utf16(job.output, &name16)) throw UsageError("the name " + job.output + " is not UTF-8");
}

namespace {

// Expects argv[0] to be the command's name, as run passes it. Values are taken as text by the
// parser and converted afterwards, so that bad ones raise UsageError and end in the same kind of
// line as other wrong arguments.
int run_command(const Entry& entry, int argc, char** argv) {
    const Command& cmd = entry.command;
    CLI::App app{cmd.summary, "qxfx " + cmd.name};
    app.get_formatter()->column_width(34);
    // Sized once and not resized afterwards: the parser keeps references to these strings, and a
    // reallocation would leave them dangling. Index i means the same parameter in params, raw and
    // options.
    std::vector<std::string> raw(cmd.params.size());
    std::vector<CLI::Option*> options(cmd.params.size());
    for (size_t i = 0; i < cmd.params.size(); ++i) {
        const Param& p = cmd.params[i];
        // A flag has no text to store, so its raw[i] stays empty and its presence is read from the
        // option's count later.
        CLI::Option* o = p.type == ParamType::Flag
                             ? app.add_flag("--" + p.name)->description(describe_param(p))
                             : app.add_option("--" + p.name, raw[i], describe_param(p))->type_name(value_word(p.type));
        if (p.required) o->required();
        options[i] = o;
    }
    Job job;
    job.entry = &entry;
    // With --output-dir every file named is an input: INPUT, OUTPUT and the
    // rest are read as one list.
    std::vector<std::string> more;
    BatchOptions batch;
    if (cmd.input == Input::Picture) {
        app.add_option("INPUT", job.input,
                       "the picture to work on (PNG or JPEG); with --output-dir, any number of pictures, folders "
                       "and quoted globs")
            ->required()
            ->type_name("");
        if (cmd.output == Output::Picture)
            app.add_option("OUTPUT", job.output, "where the result goes: a .png, .jpg or .jpeg name")->type_name("");
        // Takes every name after the second. The empty group hides it from the help.
        app.add_option("MORE", more)->group("");
        batch.add_to(app, cmd);
    } else {
        // These commands do not get the batch options, so the arguments are scanned before
        // parsing; the user then reads the reason for the refusal and not the parser's complaint
        // about an unknown option.
        for (int i = 1; i < argc; ++i)
            if (const std::string why = batch_refusal(argv[i]); !why.empty()) return usage_failure(cmd.name, why);
    }
    app.add_flag("-q,--quiet", job.quiet, "no progress bar");
    std::string quality;
    // A command with a quality of its own (add-frame's scaling) names the
    // JPEG one --jpeg-quality.
    bool ownQuality = false;
    for (const Param& p : cmd.params) ownQuality |= p.name == "quality";
    const std::string qualityOption = ownQuality ? "--jpeg-quality" : "--quality";
    job.quality_spelling = qualityOption;
    std::string compression;
    if (cmd.output == Output::Picture) {
        // Bound to a string, not a number, so the wording of a bad value is decided below; an
        // empty string stands for not given.
        app.add_option(qualityOption, quality, "JPEG quality of OUTPUT: lower is smaller and coarser (1..100, default 90)")
            ->type_name("INT");
        app.add_option("--compression", compression, kCompressionHelp)->type_name("INT");
    }
    RegionOptions region;
    const bool takesRegion = cmd.input == Input::Picture && cmd.region != RegionUse::None;
    if (takesRegion) region.add_to(app);
    if (!cmd.writes.empty()) app.footer("OUTPUT is " + cmd.writes + ".");
    // A command that takes no region looks for these options itself, ahead of the parser, to
    // explain why they do not apply.
    if (cmd.input == Input::Picture && !takesRegion) {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            for (const char* option : {"--region", "--region-op", "--grow", "--shrink"}) {
                // Catches "--grow 3" as well as "--grow=3". The prefix must include the equals
                // sign, so a longer option that merely starts the same way is left to the parser.
                if (a == option || a.rfind(std::string(option) + "=", 0) == 0)
                    return usage_failure(cmd.name, no_region_message(cmd));
            }
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // A help request is itself a kind of ParseError, so this handler has to come first; exit
        // prints the help and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_failure(cmd.name, e.what());
    }

    try {
        const bool many = batch.given();
        if (!many) {
            // Not marked as required in the parser, because with --output-dir there need not be a
            // second name.
            if (cmd.output == Output::Picture && job.output.empty()) throw UsageError("OUTPUT is required");
            if (!more.empty()) {
                std::string list;
                for (const std::string& m : more) list += " " + m;
                throw UsageError(std::string(more.size() == 1 ? "The following argument was not expected:"
                                                              : "The following arguments were not expected:") +
                                 list + " (several inputs go with --output-dir DIR)");
            }
            batch.refuse_without_output_dir();
        }
        for (size_t i = 0; i < cmd.params.size(); ++i) {
            const Param& p = cmd.params[i];
            // Parameters that were not given are left out of the values altogether, with no
            // default filled in here.
            if (options[i]->count() == 0) continue;
            job.values.insert_or_assign(p.name, p.type == ParamType::Flag ? Value(true) : parse_value(p, raw[i]));
        }
        job.options.output_name = job.output;
        if (!quality.empty()) {
            int64_t q = 0;
            const char* end = quality.data() + quality.size();
            // The whole text must be used up: "90x" and "90.5" both stop at the third character,
            // so p differs from end and the value is refused.
            const auto [p, ec] = std::from_chars(quality.data(), end, q);
            if (ec != std::errc() || p != end)
                throw UsageError(qualityOption + " '" + quality + "' is not a whole number");
            if (q < 1 || q > 100) throw UsageError(qualityOption + " " + quality + " is outside 1..100");
            job.quality_option = qualityOption;
            // In a batch job.output holds the second input, if anything, so its name says nothing
            // about the format written.
            if (!many && !is_jpeg_name(job.output))
                throw UsageError(qualityOption + " is for a .jpg or .jpeg OUTPUT; a PNG is written without loss");
            job.save.quality = static_cast<int32_t>(q);
        }
        if (!compression.empty()) {
            int64_t level = 0;
            const char* end = compression.data() + compression.size();
            const auto [p, ec] = std::from_chars(compression.data(), end, level);
            if (ec != std::errc() || p != end)
                throw UsageError("--compression '" + compression + "' is not a whole number");
            if (level < 0 || level > 9) throw UsageError("--compression " + compression + " is outside 0..9");
            // Level 0 is a real choice, so this flag and not the number records that the option
            // was given.
            job.compression_given = true;
            job.save.compression = static_cast<int32_t>(level);
        }
        // Only hands over the function; nothing is asked at this point.
        job.options.ask_secret = prompt_without_echo;
        if (takesRegion) job.options.region = region.parse(app);
        if (many) {
            // The parser has put the first name in INPUT, the second in OUTPUT and the others in
            // MORE. They are joined in that order, so "a.png b.png c.png" becomes three inputs as
            // typed.
            batch.inputs.push_back(job.input);
            if (!job.output.empty()) batch.inputs.push_back(job.output);
            batch.inputs.insert(batch.inputs.end(), more.begin(), more.end());
            // The batch gets the job without file names. output_name was copied from job.output
            // above and has to be cleared along with it.
            job.input.clear();
            job.output.clear();
            job.options.output_name.clear();
            return run_batch(job, batch);
        }
        // Reports wrong values before the file names are looked at; result_failure also picks the
        // exit status here.
        if (const Result r = check(cmd.name, job.values, job.options); !r.ok()) {
            Report report(true);
            return result_failure(cmd.name, r, report);
        }
        std::u16string name16;
        if (cmd.input == Input::Picture && !to_utf16(job.input, &name16))
            throw UsageError("the name " + job.input + " is not UTF-8");
        // Throws UsageError, so it has to stay inside the try to end in exit status 2.
        check_output_name(job);
    } catch (const UsageError& e) {
        return usage_failure(cmd.name, e.what());
    }
    return run_job(job);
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
        // Counts the program's name and "list" itself, so anything beyond two is an extra
        // argument.
        if (argc > 2) return usage_failure("list", "takes no arguments");
        print_list(stdout);
        return kExitOk;
    }
    if (!first.empty() && first[0] == '-')
        return usage_failure("", "the command comes first, before " + first + " (see qxfx --help)");
    const Entry* entry = find_command(first);
    if (!entry) return usage_failure("", "unknown command " + first + " (see qxfx list)");
    // Shifts by one, so the command's name takes the place of the program's and the parser sees
    // only what follows it.
    return run_command(*entry, argc - 1, argv + 1);
}

}  // namespace
}  // namespace qx::cli

int main(int argc, char** argv) {
    // Taken before the run, so that whatever is already counted at this point is not blamed on it.
    KrnOutstanding before{};
    KrnGetOutstanding(&before);
    int status;
    try {
        status = qx::cli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The message is a fixed text printed directly, without building a string while memory is
        // short.
        std::fprintf(stderr, "qxfx: out of memory (%d)\n", FX_ERR_NO_MEMORY);
        status = 1;
    }
    // Every picture, module and block of the run is released by now; one
    // still counted is a leak in the toolkit or here.
    KrnOutstanding after{};
    KrnGetOutstanding(&after);
    // Compares with the counts from the start, not with zero. With NDEBUG defined the test
    // disappears and only the status is returned.
    assert(after.Blocks == before.Blocks && after.Bitmaps == before.Bitmaps && after.Engines == before.Engines &&
           after.Handles == before.Handles && after.Globals == before.Globals);
    (void)after;
    return status;
}
