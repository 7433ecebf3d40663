// Mosaic: square tiles painted in their per-channel average. The bitmap is
// walked in bands of tile rows; each band's averaged row is computed once and
// written to every row of the band.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/mosaic";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// Scratch of one worker: a row, its copy for the write, one sum per tile and channel.
struct Scratch {
    TrackedBlock<uint8_t> first{kModule, __LINE__}, second{kModule, __LINE__};
    TrackedBlock<uint64_t> sums[3] = {{kModule, __LINE__}, {kModule, __LINE__}, {kModule, __LINE__}};
};

// The tile bands of stored rows first .. last-1 (a tile band's rows are
// read whole, also where it reaches past them), top band first along the
// band walk. Rows already written are never read again.
template <class T>
int32_t tile_bands(HROWBAND band, int32_t first, int32_t last, const BitmapDescriptor* bitmap, int32_t s, int32_t p,
                   Scratch& scratch, int32_t rowBytes, int64_t tiles, bool reversed) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    // Bitmaps stored bottom-up anchor their tiles at the last stored row
    // (they run as one band over the whole bitmap).
    auto stored = [&](int32_t r) { return reversed ? height - 1 - r : r; };
    T* row = reinterpret_cast<T*>(scratch.first.get());
    T* copy = reinterpret_cast<T*>(scratch.second.get());
    uint64_t* sums[3] = {scratch.sums[0].get(), scratch.sums[1].get(), scratch.sums[2].get()};

    for (int64_t y0 = first - first % s; y0 < last; y0 += s) {
        const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(y0 + s, height));
        for (int32_t c = 0; c < p; ++c) std::fill(sums[c], sums[c] + tiles, uint64_t{0});
        for (int32_t r = static_cast<int32_t>(y0); r < y1; ++r) {
            if (const int32_t rr = UtlBandRead(band, row, stored(r)); rr != FX_SUCCESS) return rr;
            for (int32_t x = 0; x < width; ++x) {
                const int64_t tile = x / s;
                const T* px = row + static_cast<int64_t>(x) * p;
                for (int32_t c = 0; c < p; ++c) sums[c][tile] += px[c];
            }
        }
        const int64_t bandRows = y1 - y0;
        for (int64_t t = 0; t < tiles; ++t) {
            const int64_t x0 = t * s;
            const int64_t x1 = std::min<int64_t>(x0 + s, width);
            const uint64_t count = static_cast<uint64_t>(bandRows * (x1 - x0));
            for (int32_t c = 0; c < p; ++c) {
                const T average = static_cast<T>(sums[c][t] / count);
                for (int64_t x = x0; x < x1; ++x) row[x * p + c] = average;
            }
        }
        for (int32_t r = std::max(static_cast<int32_t>(y0), first); r < std::min(y1, last); ++r) {
            KrnMemCopy(copy, row, rowBytes);
            if (const int32_t rw = UtlBandWrite(band, copy, stored(r)); rw != FX_SUCCESS) return rw;
        }
    }
    return FX_SUCCESS;
}

int32_t mosaic(BitmapDescriptor* bitmap, int32_t tileSize) {
    if (const int32_t r = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP); r != FX_SUCCESS) return r;
    // A negative side would reach the tile count as a huge unsigned value.
    if (tileSize <= 0) return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t p = engine.channels();
    const int32_t rowBytes = engine.row_bytes();
    if (p < 1 || p > 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three

    // Tile bands are independent: bands of rows run on several threads,
    // each reading the whole tile bands it touches. Bottom-up bitmaps write
    // their rows from the last stored row up, so they keep one thread.
    const bool reversed = (bitmap->Orientation & 0xFF) == 3 || (bitmap->Orientation & 0xFF) == 4;
    const int32_t threads = reversed ? 1 : KrnCallThreads();
    const int32_t halo = static_cast<int32_t>(std::min<int64_t>(tileSize - 1, bitmap->Height));
    const int32_t workers = UtlRowBandWorkers(0, bitmap->Height, halo, threads);

    const int64_t tiles = (static_cast<int64_t>(bitmap->Width) + tileSize - 1) / tileSize;
    std::vector<Scratch> scratch(static_cast<size_t>(workers));
    for (Scratch& w : scratch) {
        w.first.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.first) return FX_ERR_NO_MEMORY;
        w.second.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.second) return FX_ERR_NO_MEMORY;
        for (int32_t c = 0; c < p; ++c)
            if (!w.sums[c].allocate(std::max<int64_t>(tiles, 1))) return FX_ERR_NO_MEMORY;
    }
    if (const int32_t r = UtlRowBegin(engine.get()); r != FX_SUCCESS) return r;

    const int32_t result = qx::fx::run_bands(
        engine.get(), 0, bitmap->Height, halo, threads, [&](HROWBAND band, int32_t first, int32_t last, int32_t worker) {
            Scratch& w = scratch[static_cast<size_t>(worker)];
            return qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) {
                return tile_bands<decltype(sample)>(band, first, last, bitmap, tileSize, p, w, rowBytes, tiles,
                                                    reversed);
            });
        });
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_MosaicBitmap(BitmapDescriptor* bitmap, int32_t tileSize) {
    return qx::fx::c_boundary([&] { return mosaic(bitmap, tileSize); });
}
