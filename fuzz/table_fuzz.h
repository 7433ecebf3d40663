// Random calls of every command of the qxfx table: random bitmaps (every
// depth, colour order and orientation, degenerate sizes, regions of any
// shape) and random parameter values, inside and outside the declared
// ranges, passed to the exports the commands call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::fuzz {

// Where the random choices come from: a seeded generator, or the bytes of a
// libFuzzer input (zeros once they are used up).
class Source {
public:
    explicit Source(uint64_t seed) : state_(seed) {}
    Source(const uint8_t* data, size_t size) : data_(data), size_(size), bytes_(true) {}

    uint64_t next();
    // Keeps every value next() gives from now on (null: none). Written out
    // as 8-byte big-endian words, they make a libFuzzer input that repeats
    // the same choices.
    void record(std::vector<uint64_t>* into) { record_ = into; }
    // Uniform enough in [lo, hi] (inclusive).
    int64_t range(int64_t lo, int64_t hi);
    bool chance(int percent) { return range(0, 99) < percent; }

private:
    uint64_t state_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    bool bytes_ = false;
    std::vector<uint64_t>* record_ = nullptr;
};

struct Options {
    std::string scratch;  // folder for the files the message commands read and write
    bool verbose = false; // names each case on stderr before it runs
    double slow_seconds = 60;  // a single call running longer is a fault
    std::vector<std::string> skip;  // commands left out
    bool draw_only = false;  // makes every choice of the case, runs nothing
};

// Fills the scratch folder with what the file parameters name: a small
// file to hide, a folder of tile pictures of several depths and sizes
// (tiles/) and a list naming them (tiles.txt). Once, before the cases.
void prepare_scratch(const Options& options);

// One call of one command. Returns false after printing what went wrong
// (a result that is not 1, 0 or negative, an object left outstanding, a
// bitmap left broken); crashes are the sanitizers' to report.
bool run_case(Source& source, const Options& options);

// The number of commands in the table (for a summary).
size_t command_count();

}  // namespace qx::fuzz
