// Runs the qxfx program as a shell runs it, for the tests of the command
// line: the arguments quoted one by one, its exit status and what it wrote
// on its two outputs.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_oracle.h"
#include "qx_test_support.h"

namespace qx::test::cli {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_text(const std::string& path) {
    const auto bytes = qx::test::file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The text as one word of a shell command.
inline std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// qxfx with the arguments, its outputs caught in files of `scratch`;
// `before` is shell text put ahead of it (assignments, limits), `input` its
// standard input.
inline Outcome run_qxfx(const TempDir& scratch, const std::vector<std::string>& args, const std::string& before = "",
                        const std::string& input = "/dev/null") {
    std::string command = before + " exec '" QX_CLI_PATH "'";
    for (const std::string& a : args) command += " " + shell_quoted(a);
    const std::string out = scratch.file("stdout.txt"), err = scratch.file("stderr.txt");
    command += " >" + shell_quoted(out) + " 2>" + shell_quoted(err) + " <" + shell_quoted(input);
    Outcome r;
    const int raw = std::system(("sh -c " + shell_quoted(command)).c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

}  // namespace qx::test::cli
