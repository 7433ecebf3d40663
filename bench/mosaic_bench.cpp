// Picture mosaics from a folder of tiles: the folder read for every cell
// (the default), the same with balanced use, and the tiles loaded once into
// a list. Each case also reports what one cell costs, and one cell and tile.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench_support.h"
#include "qx/codecs.h"
#include "qx/effects.h"

namespace {

namespace fs = std::filesystem;

// A folder of `count` PNG tiles of 64 x 64 pixels, each a different smooth
// patch, removed with the object.
class TileFolder {
public:
    explicit TileFolder(int32_t count) {
        // The random suffix keeps the folders of separate runs apart.
        path_ = fs::temp_directory_path() / ("qx-bench-tiles-" + std::to_string(std::random_device{}()));
        fs::create_directories(path_);
        HMODULE codecs = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        auto save = codecs ? reinterpret_cast<QxSaveBitmapFn>(KrnGetProcFunction(codecs, QX_SAVE_BITMAP_NAME)) : nullptr;
        // Without the codecs module or its save function the loop never runs and ok_ stays false,
        // as it does for a count of 0.
        for (int32_t i = 0; save != nullptr && i < count; ++i) {
            // The seed i + 1 differs from tile to tile, which makes the patches different.
            qx::bench::Picture tile(64, 64, 24, COLOR_ORDER_BGR, static_cast<uint32_t>(i + 1));
            const std::u16string name = (path_ / ("tile" + std::to_string(i) + ".png")).u16string();
            // Holds the result of the latest save; the loop stops at the first failure, so true at
            // the end means that every tile was written.
            ok_ = save(name.c_str(), tile.get(), QX_BITMAP_STRUCT_SIZE, QX_SAVE_PNG, 0) == FX_SUCCESS;
            if (!ok_) break;
        }
        // The save pointer belongs to this module, so it is released only after the last tile.
        if (codecs) KrnFreeLibrary(codecs);
    }
    ~TileFolder() {
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do.
        fs::remove_all(path_, ec);
    }
    bool ok() const { return ok_; }
    std::u16string name() const { return path_.u16string(); }

private:
    fs::path path_;
    bool ok_ = false;
};

void run(benchmark::State& state, uint32_t flags) {
    const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    const int32_t tiles = 24, cell = 16;
    TileFolder folder(tiles);
    // Returning before the loop is needed after an error; the folder is still removed by its
    // destructor.
    if (!folder.ok()) {
        state.SkipWithError("no codecs module to write the tiles");
        return;
    }
    qx::bench::Picture source(width, height, 24, COLOR_ORDER_BGR);
    const std::u16string name = folder.name();
    for (auto _ : state) {
        // The mosaic replaces the pixels of its bitmap, so each iteration gets a new copy of the
        // source, made and freed with the clock stopped.
        state.PauseTiming();
        BitmapDescriptor b;
        KrnCopyBitmap(&b, source.get(), QX_BITMAP_STRUCT_SIZE);
        state.ResumeTiming();
        const int32_t r = Qx_PicturizeBitmap(&b, name.c_str(), flags | PICTURIZE_RESIZE_MODE2, cell, cell, nullptr, nullptr);
        state.PauseTiming();
        KrnFreeBitmap(&b);
        if (r != FX_SUCCESS) state.SkipWithError("the mosaic failed");
        state.ResumeTiming();
    }
    // Rounds up, so a partial cell at the edge counts: 400 x 300 gives 25 x 19 = 475 cells, as 300
    // / 16 is 18.75.
    const double cells = double((width + cell - 1) / cell) * double((height + cell - 1) / cell);
    using benchmark::Counter;
    // The rate flag multiplies by the iterations and divides by the time; the inversion turns
    // cells per second into seconds per cell.
    state.counters["per_cell"] = Counter(cells, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_cell_and_tile"] = Counter(cells * tiles, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void BM_PicturizeFolder(benchmark::State& state) { run(state, 0); }
void BM_PicturizeFolderBalanced(benchmark::State& state) { run(state, PICTURIZE_BALANCED); }
void BM_PicturizePreloaded(benchmark::State& state) { run(state, PICTURIZE_PRELOAD); }

// Wall time is used because waiting for the tile files does not show up in CPU time.
BENCHMARK(BM_PicturizeFolder)->Args({400, 300})->Args({1600, 1200})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PicturizeFolderBalanced)->Args({1600, 1200})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PicturizePreloaded)->Args({400, 300})->Args({1600, 1200})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
