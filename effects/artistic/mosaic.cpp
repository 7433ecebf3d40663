// Mosaic: square tiles painted in their per-channel average. The bitmap is
// walked in bands of tile rows; each band's averaged row is computed once and
// written to every row of the band.
#include <algorithm>
#include <cstdint>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/mosaic";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// Every band of the bitmap, top band first along the band walk.
template <class T>
int32_t run_bands(HROWENGINE engine, const BitmapDescriptor* bitmap, int32_t s, int32_t p, T* first, T* second,
                  int32_t rowBytes, uint64_t* const* sums, int64_t tiles) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    // Bitmaps stored bottom-up anchor their tiles at the last stored row.
    const bool reversed = (bitmap->Orientation & 0xFF) == 3 || (bitmap->Orientation & 0xFF) == 4;
    auto stored = [&](int32_t r) { return reversed ? height - 1 - r : r; };

    for (int64_t y0 = 0; y0 < height; y0 += s) {
        const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(y0 + s, height));
        for (int32_t c = 0; c < p; ++c) std::fill(sums[c], sums[c] + tiles, uint64_t{0});
        for (int32_t r = static_cast<int32_t>(y0); r < y1; ++r) {
            if (const int32_t rr = UtlRowRead(engine, first, stored(r), 0, 0); rr != FX_SUCCESS) return rr;
            for (int32_t x = 0; x < width; ++x) {
                const int64_t tile = x / s;
                const T* px = first + static_cast<int64_t>(x) * p;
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
                for (int64_t x = x0; x < x1; ++x) first[x * p + c] = average;
            }
        }
        for (int32_t r = static_cast<int32_t>(y0); r < y1; ++r) {
            KrnMemCopy(second, first, rowBytes);
            if (const int32_t rw = UtlRowWrite(engine, second, stored(r), 0, 0); rw != FX_SUCCESS) return rw;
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
    const int32_t bits = engine.sample_bits();
    const int32_t p = engine.channels();
    const int32_t rowBytes = engine.row_bytes();
    if (p < 1 || p > 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three

    TrackedBlock<uint8_t> first(kModule, __LINE__), second(kModule, __LINE__);
    first.adopt(UtlRowAllocBuffer(engine.get()));
    if (!first) return FX_ERR_NO_MEMORY;
    second.adopt(UtlRowAllocBuffer(engine.get()));
    if (!second) return FX_ERR_NO_MEMORY;

    const int64_t tiles = (static_cast<int64_t>(bitmap->Width) + tileSize - 1) / tileSize;
    TrackedBlock<uint64_t> sums[3] = {{kModule, __LINE__}, {kModule, __LINE__}, {kModule, __LINE__}};
    uint64_t* sumRows[3] = {};
    for (int32_t c = 0; c < p; ++c) {
        if (!sums[c].allocate(std::max<int64_t>(tiles, 1))) return FX_ERR_NO_MEMORY;
        sumRows[c] = sums[c].get();
    }
    if (const int32_t r = UtlRowBegin(engine.get()); r != FX_SUCCESS) return r;

    const int32_t result =
        bits == 16 ? run_bands(engine.get(), bitmap, tileSize, p, reinterpret_cast<uint16_t*>(first.get()),
                               reinterpret_cast<uint16_t*>(second.get()), rowBytes, sumRows, tiles)
                   : run_bands(engine.get(), bitmap, tileSize, p, first.get(), second.get(), rowBytes, sumRows, tiles);
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_MosaicBitmap(BitmapDescriptor* bitmap, int32_t tileSize) {
    return qx::fx::c_boundary([&] { return mosaic(bitmap, tileSize); });
}
