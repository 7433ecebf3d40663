// One run of the command-line tool, as the arguments described it: the
// command, its values and region, the files it reads and writes.
#pragma once

#include <string>

#include "qx/commands.hpp"

namespace qx::cli {

struct Job {
    const Entry* entry = nullptr;
    Values values;
    RunOptions options;
    std::string input;   // the picture read, for a command with Input::Picture
    std::string output;  // the picture written, for a command with Output::Picture
    bool quiet = false;  // no progress bar
    SaveOptions save;    // how OUTPUT is written
};

// Reads, runs and writes; prints what went wrong as one line on stderr and
// returns the exit status (0 success, 1 a failure, 2 wrong arguments).
int run_job(const Job& job);

}  // namespace qx::cli
