// One run of the command-line tool, as the arguments described it: the
// command, its values and region, the files it reads and writes.
#pragma once

#include <string>
#include <vector>

#include "qx/commands.hpp"

namespace qx::cli {

struct Job {
    const Entry* entry = nullptr;
    Values values;
    RunOptions options;
    std::string input;   // the picture read, for a command with Input::Picture
    // The picture written, for a command with Output::Picture; for a
    // measurement the file its JSON goes to, or empty for stdout.
    std::string output;
    bool quiet = false;  // no progress bar
    SaveOptions save;    // how OUTPUT is written
    // The JPEG quality option as it is spelled for this command, when it was
    // given: OUTPUT must then be a JPEG.
    std::string quality_option;
    // --compression, when it was given: OUTPUT must then be a PNG.
    bool compression_given = false;
    // How this command spells its JPEG quality option (--quality, or
    // --jpeg-quality beside a quality of its own), given or not.
    std::string quality_spelling = "--quality";
};

// What a run has to say. For one file it is printed as it comes; a batch
// keeps each file's lines together and names the file in them.
class Report {
public:
    // immediate: lines go to stderr and text to stdout at once.
    explicit Report(bool immediate) : immediate_(immediate) {}
    void line(const std::string& text);  // one line for stderr, without its newline
    void out(const std::string& text);   // text for stdout
    const std::vector<std::string>& lines() const { return lines_; }

    // The input, named in the lines that would not name it otherwise.
    std::string subject;
    // A failure in a few words ("not a readable PNG or JPEG picture"), for a
    // batch's summary.
    std::string reason;
    int32_t code = 1;  // the result code of the failure

private:
    bool immediate_;
    std::vector<std::string> lines_;
};

// Reads, runs and writes; says what went wrong as one line and returns the
// exit status (0 success, 1 a failure, 2 wrong arguments).
int run_job(const Job& job, Report& report);
// The same, printing as it goes.
int run_job(const Job& job);

// Refuses an OUTPUT the job cannot write: a name whose format cannot be
// told, a name that is not UTF-8, a JPEG quality for a PNG, a PNG
// compression for a JPEG. Throws
// UsageError.
void check_output_name(const Job& job);

// The exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "qxfx: COMMAND: MESSAGE (-13)" on stderr; returns kExitUsage.
int usage_failure(const std::string& command, const std::string& message);
// The text on one line.
std::string one_line(std::string text);

}  // namespace qx::cli
