// The seeded driver: a fixed number of random cases from a fixed seed, or
// as many as fit in a time budget; exits 1 after the first faulty case.
//   qxfx_fuzz [--seed N] [--iterations N] [--seconds S] [--scratch DIR] [--slow S] [--verbose]
// --slow: a case running longer than that is reported and ends the run.
// --skip: leave a command out (repeatable).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "table_fuzz.h"

int main(int argc, char** argv) {
    uint64_t seed = 20240611;
    long long iterations = 20000;
    double seconds = 0;
    qx::fuzz::Options options;
    options.scratch = (std::filesystem::temp_directory_path() / "qxfx_fuzz").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--seed" && more)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--iterations" && more)
            iterations = std::atoll(argv[++i]);
        else if (a == "--seconds" && more)
            seconds = std::atof(argv[++i]);
        else if (a == "--scratch" && more)
            options.scratch = argv[++i];
        else if (a == "--slow" && more)
            options.slow_seconds = std::atof(argv[++i]);
        else if (a == "--skip" && more)
            options.skip.push_back(argv[++i]);
        else if (a == "--verbose")
            options.verbose = true;
        else {
            std::fprintf(stderr, "usage: qxfx_fuzz [--seed N] [--iterations N] [--seconds S] [--scratch DIR] [--slow S] [--skip COMMAND]... [--verbose]\n");
            return 2;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(options.scratch, ec);
    std::ofstream(options.scratch + "/secret.bin", std::ios::binary) << "a small file to hide\n";

    const auto begin = std::chrono::steady_clock::now();
    qx::fuzz::Source source(seed);
    long long done = 0;
    for (; done < iterations; ++done) {
        if (seconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() >= seconds)
            break;
        if (!qx::fuzz::run_case(source, options)) {
            std::fprintf(stderr, "case %lld of seed %llu\n", done, static_cast<unsigned long long>(seed));
            return 1;
        }
    }
    std::printf("%lld cases over %zu commands, seed %llu: no fault\n", done, qx::fuzz::command_count(),
                static_cast<unsigned long long>(seed));
    return 0;
}
