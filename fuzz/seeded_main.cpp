// The seeded driver: a fixed number of random cases from a fixed seed, or
// as many as fit in a time budget; exits 1 after the first faulty case.
//   qxfx_fuzz [--seed N] [--iterations N] [--seconds S] [--scratch DIR] [--slow S] [--skip COMMAND]...
//             [--list] [--case N [--write-input FILE]] [--verbose]
// --slow: a case running longer than that is reported and ends the run.
// --skip: leave a command out (repeatable).
// --list: name the cases on stderr, one a line, without running them.
// --case N: run case N alone (the cases before it are drawn, not run);
// with --write-input FILE its choices are written as a libFuzzer input
// instead, which the libFuzzer entry and the corpus replay run as the same
// case.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "table_fuzz.h"

int main(int argc, char** argv) {
    uint64_t seed = 20240611;
    long long iterations = 20000;
    double seconds = 0;
    long long only = -1;
    std::string write_input;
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
        else if (a == "--case" && more)
            only = std::atoll(argv[++i]);
        else if (a == "--write-input" && more)
            write_input = argv[++i];
        else if (a == "--list")
            options.draw_only = options.verbose = true;
        else if (a == "--verbose")
            options.verbose = true;
        else {
            std::fprintf(stderr, "usage: qxfx_fuzz [--seed N] [--iterations N] [--seconds S] [--scratch DIR] [--slow S] [--skip COMMAND]... [--list] [--case N [--write-input FILE]] [--verbose]\n");
            return 2;
        }
    }
    qx::fuzz::prepare_scratch(options);

    qx::fuzz::Source source(seed);
    if (only >= 0) {
        qx::fuzz::Options drawn = options;
        drawn.draw_only = true;
        drawn.verbose = false;
        for (long long k = 0; k < only; ++k) qx::fuzz::run_case(source, drawn);
        std::vector<uint64_t> choices;
        if (!write_input.empty()) {
            source.record(&choices);
            drawn.verbose = options.verbose;
            qx::fuzz::run_case(source, drawn);
            std::ofstream out(write_input, std::ios::binary | std::ios::trunc);
            for (const uint64_t v : choices)
                for (int shift = 56; shift >= 0; shift -= 8) out.put(static_cast<char>(v >> shift));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", write_input.c_str());
                return 1;
            }
            std::printf("case %lld of seed %llu: %zu bytes in %s\n", only, static_cast<unsigned long long>(seed),
                        choices.size() * 8, write_input.c_str());
            return 0;
        }
        if (!qx::fuzz::run_case(source, options)) {
            std::fprintf(stderr, "case %lld of seed %llu\n", only, static_cast<unsigned long long>(seed));
            return 1;
        }
        std::printf("case %lld of seed %llu: no fault\n", only, static_cast<unsigned long long>(seed));
        return 0;
    }
    const auto begin = std::chrono::steady_clock::now();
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
