// Many pictures through one command:
//   qxfx emboss --depth 600 a.jpg b.jpg photos/ 'scans/*.png' --output-dir out/
// Every input is worked on as the one-file form works on it (run_job), on a
// pool of workers; a bad file is named and the others go on; one line sums
// up the failures at the end.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "default_jobs.h"
#include "job.h"

namespace qx::cli {

class BatchOptions {
public:
    // Declares --output-dir, --jobs and (for commands that write a picture)
    // --format on the command's parser.
    void add_to(CLI::App& app, const Command& command);
    // True when --output-dir was given: the files named are all inputs.
    bool given() const;
    // Throws UsageError for --jobs or --format without --output-dir.
    void refuse_without_output_dir() const;

    // Files, folders (their pictures) and globs, as given.
    std::vector<std::string> inputs;
    std::string output_dir;
    std::string format;  // "", "png", "jpg" or "jpeg"
    std::string jobs;    // as given; empty: default_jobs()

private:
    CLI::Option* output_dir_ = nullptr;
    CLI::Option* jobs_ = nullptr;
    CLI::Option* format_ = nullptr;
};

// The refusal of an argument that asks a command reading no picture for a
// batch; empty for any other argument.
std::string batch_refusal(const std::string& argument);

// Runs `job` (its input and output left empty) on every input; returns the
// exit status: 0 when every file was written, 1 when any failed, 2 for
// wrong arguments (found before any file is read), 128 + the signal when
// interrupted by SIGINT or SIGTERM (130, 143).
int run_batch(const Job& job, const BatchOptions& options);

}  // namespace qx::cli
