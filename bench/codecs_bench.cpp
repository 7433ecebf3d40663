// Writing a 12-megapixel photo (4000 x 3000, 24-bit): PNG at each level of
// Qx_SaveBitmapWithOptions beside what Qx_SaveBitmap writes (level 6, every
// row filter tried), and JPEG at quality 90. Each case also reports the
// file's size in bytes. The photo is the bundled sample scaled up with
// bilinear steps and a sensor's noise of one level, so that deflate meets
// smooth areas, edges and noise as in a camera's picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qx/codecs.h"

namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared, so module has to stay first: the three
// lookups below read it. If the module does not load, they stay null and ok() reports it.
struct Codecs {
    HMODULE module = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
    QxLoadBitmapFn load = module ? reinterpret_cast<QxLoadBitmapFn>(KrnGetProcFunction(module, QX_LOAD_BITMAP_NAME))
                                 : nullptr;
    QxSaveBitmapFn save = module ? reinterpret_cast<QxSaveBitmapFn>(KrnGetProcFunction(module, QX_SAVE_BITMAP_NAME))
                                 : nullptr;
    QxSaveBitmapWithOptionsFn save_with =
        module ? reinterpret_cast<QxSaveBitmapWithOptionsFn>(KrnGetProcFunction(module, QX_SAVE_BITMAP_WITH_OPTIONS_NAME))
               : nullptr;
    // The function pointers lead into the module and must not be called after this. A copied
    // Codecs would free the same module again, which is why codecs() hands out a reference to a
    // single object.
    ~Codecs() {
        if (module) KrnFreeLibrary(module);
    }
    bool ok() const { return load && save && save_with; }
};

const Codecs& codecs() {
    // Made at the first call rather than at start-up, then kept until the program ends.
    static const Codecs c;
    return c;
}

// The photo, made once: the sample scaled to 4000 x 3000 (B, G, R).
const BitmapDescriptor* photo() {
    // The lambda runs once, on the first call, which the benchmarks make before their timed loops.
    // On failure it returns the zeroed descriptor, whose clear Flags turn into a null pointer at
    // the end of the function. The pixels stay allocated for the rest of the process.
    static BitmapDescriptor picture = [] {
        BitmapDescriptor made{};
        BitmapDescriptor sample{};
        const std::u16string name = fs::path(QX_BENCH_SAMPLE).u16string();
        // ok() is tested first because load may be null. The load asks for 24-bit BGR whatever the
        // sample's own format, which the three bytes a pixel below depend on.
        if (!codecs().ok() ||
            codecs().load(name.c_str(), &sample, QX_BITMAP_STRUCT_SIZE, 24, COLOR_ORDER_BGR, nullptr, nullptr) != 1)
            return made;
        const int32_t sw = sample.Width, sh = sample.Height, w = 4000, h = 3000;
        std::vector<uint8_t> pixels(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3);
        // Rows are packed with no padding, sw x 3 bytes apart, so the lookup below can index by
        // (py x sw + px) x 3 + c.
        for (int32_t y = 0; y < sh; ++y) KrnGetRow(&sample, pixels.data() + static_cast<size_t>(y) * sw * 3, y, sw * 3);
        KrnFreeBitmap(&sample);
        KrnCreateBitmap(&made, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, w, h, 24, COLOR_ORDER_BGR, nullptr, 1, nullptr, 0);
        std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
        // A fixed start value gives the same noise in every run, so file sizes can be compared
        // between runs.
        uint32_t noise = 12345;
        for (int32_t y = 0; y < h; ++y) {
            // Maps pixel centres onto each other. With a sample 1500 rows high, row 3 falls at 3.5
            // x 0.5 - 0.5 = 1.25: a quarter of the way from row 1 to row 2. Row 0 would fall at
            // -0.25 and is held at 0, which also keeps the cast below from meeting a negative
            // value.
            const double fy = std::max(0.0, (y + 0.5) * sh / h - 0.5);
            // At the bottom edge y1 is held to the last row, so both rows of the blend are then
            // the same one and nothing past the buffer is read.
            const int32_t y0 = static_cast<int32_t>(fy), y1 = std::min(sh - 1, y0 + 1);
            const double ay = fy - y0;
            for (int32_t x = 0; x < w; ++x) {
                const double fx = std::max(0.0, (x + 0.5) * sw / w - 0.5);
                const int32_t x0 = static_cast<int32_t>(fx), x1 = std::min(sw - 1, x0 + 1);
                const double ax = fx - x0;
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int32_t px, int32_t py) {
                        return pixels[(static_cast<size_t>(py) * sw + px) * 3 + c];
                    };
                    // Blends along x in the two rows, then between the rows by ay. The four
                    // weights sum to 1, so v stays within 0 to 255.
                    const double v = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
                                     (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
                    // Unsigned arithmetic wraps, as the generator needs. It steps once per sample,
                    // so the three channels get separate noise, and the high bits are used because
                    // the low bits of such a generator repeat quickly.
                    noise = noise * 1103515245u + 12345u;
                    // Rounds v and adds -1, 0 or 1. The sum can reach -1 or 256, hence the clamp
                    // on the next line: without it 256 would be stored as 0.
                    const int q = static_cast<int>(v + 0.5) + static_cast<int>((noise >> 16) % 3) - 1;
                    row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
                }
            }
            KrnPutRow(&made, row.data(), y, w * 3);
        }
        return made;
    }();
    return (picture.Flags & BITMAP_ALLOCATED) ? &picture : nullptr;
}

// The random number keeps benchmark processes running side by side from writing to the same file.
std::string scratch(const char* extension) {
    return (fs::temp_directory_path() / ("qx-bench-save-" + std::to_string(std::random_device{}()) + extension))
        .string();
}

// Every iteration saves to the same path, so the size read afterwards is that of the last save.
// The caller's lambda may capture by reference, since it is called only before measure returns.
void measure(benchmark::State& state, const std::string& file, const std::function<int32_t(const char16_t*)>& save) {
    const std::u16string name = fs::path(file).u16string();
    for (auto _ : state)
        if (save(name.c_str()) != FX_SUCCESS) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("the save failed");
            break;
        }
    // With an error code the file calls do not throw, so a failed save that left no file does not
    // end the whole run.
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(fs::file_size(file, ec));
    // Counts the raw pixels, 36,000,000 bytes a save, not the file's bytes, so the rates of
    // different levels and formats share one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4000 * 3000 * 3);
    fs::remove(file, ec);
}

void BM_PngLevel(benchmark::State& state) {
    const BitmapDescriptor* picture = photo();
    if (picture == nullptr) {
        state.SkipWithError("no codecs module or sample");
        return;
    }
    // Starts from zeros, so fields not set below are passed as 0.
    QxSaveOptions options{};
    options.StructSize = sizeof options;
    options.Format = QX_SAVE_PNG;
    options.Compression = static_cast<int32_t>(state.range(0));
    measure(state, scratch(".png"), [&](const char16_t* name) {
        return codecs().save_with(name, picture, QX_BITMAP_STRUCT_SIZE, &options, nullptr);
    });
}
// Wall-clock time is used because a save writes a file, and time spent waiting for that is not CPU
// time.
BENCHMARK(BM_PngLevel)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the saves that name no level write (and the command line wrote
// before --compression).
void BM_PngClassicSave(benchmark::State& state) {
    const BitmapDescriptor* picture = photo();
    if (picture == nullptr) {
        state.SkipWithError("no codecs module or sample");
        return;
    }
    // The closing 0 sits where BM_Jpeg90 passes its quality.
    measure(state, scratch(".png"), [&](const char16_t* name) {
        return codecs().save(name, picture, QX_BITMAP_STRUCT_SIZE, QX_SAVE_PNG, 0);
    });
}
BENCHMARK(BM_PngClassicSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jpeg90(benchmark::State& state) {
    const BitmapDescriptor* picture = photo();
    if (picture == nullptr) {
        state.SkipWithError("no codecs module or sample");
        return;
    }
    // Same photo and same measure as the PNG cases, so the bytes counters can be compared
    // directly.
    measure(state, scratch(".jpg"), [&](const char16_t* name) {
        return codecs().save(name, picture, QX_BITMAP_STRUCT_SIZE, QX_SAVE_JPEG, 90);
    });
}
BENCHMARK(BM_Jpeg90)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
