// Every command of the table with its defaults on two photo-like pictures
// 16 x apart in pixels (400 x 300 and 1600 x 1200, 24-bit colour), and the
// ratio of the two times: a command whose cost grows linearly with the
// picture shows a ratio near 16. Parameters without a default get a second
// picture of the same size where they take one; commands that need a file
// or a text are left out (they are named at the start). One thread, as in
// every other binary here (bench_support.h), unless QX_THREADS names a count.
//
// The small picture of the default pair fits the caches, so a command that
// streams the picture reads high there. --sizes=800x600,3200x2400 (any two
// sizes) measures where neither does; --runs=S,L sets how many runs of each
// size the least time is taken from (default 5,2). With --sizes the ratio
// is still large ÷ small, and linear is the ratio of the pixel counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qx/commands.hpp"

namespace {

// The same scene at every size: its tones are laid out on a 400 x 300 grid
// stretched to the picture, with noise of one pixel on top. Were the tones'
// period fixed in pixels, a larger picture would hold other tones in other
// proportions, and a command whose work depends on the tones (the dots of
// a halftone, the thickness of an object) would read as growing faster or
// slower than it does on one photo taken at two resolutions.
qx::Picture photo(int32_t width, int32_t height) {
    std::mt19937 gen(7);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t sy = int64_t{y} * 300 / height;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t sx = int64_t{x} * 400 / width;
            for (int32_t c = 0; c < 3; ++c)
                pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<uint8_t>((sx * (c + 1) / 7 + sy / 3 + 40 * c) % 200 + (gen() & 31));
        }
    }
    qx::PixelLayout layout;
    layout.width = width;
    layout.height = height;
    return qx::Picture::from_pixels(layout, pixels.data());
}

// Values for the parameters that have no default: a second picture where one is taken.
bool fill_required(const qx::Command& c, qx::Values& values, qx::Picture& second) {
    for (const qx::Param& p : c.params) {
        if (!p.required) continue;
        if (p.type != qx::ParamType::Picture) return false;
        values.emplace(p.name, qx::Value(second));
    }
    return true;
}

// Seconds of one run on a fresh copy of `source` (the copy is not timed);
// the least of `runs`. Commands that measure or change a region get an
// ellipse in the middle of the picture.
double seconds(const qx::Entry& e, const qx::Picture& source, int runs, bool* failed) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        qx::Picture picture = source.copy();
        qx::Picture second = source.copy();
        qx::Values values;
        fill_required(e.command, values, second);
        qx::RunOptions options;
        const std::string& name = e.command.name;
        if (name.rfind("region-", 0) == 0 || name == "feret" || name == "holes-removal")
            options.region.ellipse(source.width() / 8, source.height() / 8, source.width() * 3 / 4,
                                   source.height() * 3 / 4);
        const auto start = std::chrono::steady_clock::now();
        const qx::Result r = e.command.input == qx::Input::None ? qx::run(name, values, options)
                                                                 : qx::run(name, picture, values, options);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok()) *failed = true;
        best = std::min(best, t);
    }
    return best;
}

const qx::Picture* small = nullptr;
const qx::Picture* large = nullptr;
int smallRuns = 5, largeRuns = 2;

void BM_Command(benchmark::State& state, const qx::Entry* e) {
    bool failed = false;
    double ts = 0, tl = 0;
    for (auto _ : state) {
        ts = seconds(*e, *small, smallRuns, &failed);
        tl = seconds(*e, *large, largeRuns, &failed);
        state.SetIterationTime(ts + tl);
    }
    state.counters["small_ms"] = ts * 1e3;
    state.counters["large_ms"] = tl * 1e3;
    state.counters["ratio"] = ts > 0 ? tl / ts : 0;
    // 1 is linear whatever the two sizes are.
    const double pixels = static_cast<double>(large->width()) * large->height() /
                          (static_cast<double>(small->width()) * small->height());
    state.counters["vs_linear"] = ts > 0 ? tl / ts / pixels : 0;
    if (failed) state.SetLabel("a run failed");
}

void register_commands() {
    for (const qx::Entry* e : qx::commands()) {
        qx::Picture dummy;
        qx::Values values;
        if (!fill_required(e->command, values, dummy)) {
            std::fprintf(stderr, "left out (needs a file or a text): %s\n", e->command.name.c_str());
            continue;
        }
        benchmark::RegisterBenchmark(("BM_Command/" + e->command.name).c_str(), BM_Command, e)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

// Takes this binary's own options out of argv, so that the benchmark
// library sees only its own; false on an option it cannot read.
bool take_options(int& argc, char** argv, int32_t (&sizes)[4]) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sizes=", 0) == 0) {
            if (std::sscanf(a.c_str() + 8, "%dx%d,%dx%d", &sizes[0], &sizes[1], &sizes[2], &sizes[3]) != 4 ||
                *std::min_element(sizes, sizes + 4) < 1) {
                std::fprintf(stderr, "--sizes takes two sizes, e.g. --sizes=800x600,3200x2400\n");
                return false;
            }
        } else if (a.rfind("--runs=", 0) == 0) {
            if (std::sscanf(a.c_str() + 7, "%d,%d", &smallRuns, &largeRuns) != 2 || smallRuns < 1 ||
                largeRuns < 1) {
                std::fprintf(stderr, "--runs takes two counts, e.g. --runs=3,1\n");
                return false;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

}  // namespace

// The table is complete only once every static object is made, so the
// commands are registered here rather than at start-up.
int main(int argc, char** argv) {
    int32_t sizes[4] = {400, 300, 1600, 1200};
    if (!take_options(argc, argv, sizes)) return 1;
    const qx::Picture smallPicture = photo(sizes[0], sizes[1]), largePicture = photo(sizes[2], sizes[3]);
    small = &smallPicture;
    large = &largePicture;
    register_commands();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
