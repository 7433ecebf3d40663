// Oilify: every sample becomes the most frequent value of its channel in the
// n x n neighbourhood. A ring of n rows holds the neighbourhood; per row the
// histograms are rebuilt and then slid column by column, the mode kept
// incrementally (ties keep the value that reached the count first).
#include <algorithm>
#include <cstdint>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/oilify";

using qx::fx::RowEngine;
using qx::fx::RowRing;
using qx::fx::TrackedBlock;

struct Histogram {
    uint64_t* count;  // 256 counters
    int32_t mode;

    void add(int32_t v) {
        ++count[v];
        if (v != mode && count[v] > count[mode]) mode = v;
    }
    void add_without_test(int32_t v) { ++count[v]; }
    void remove(int32_t v) { --count[v]; }
    // The smallest value of the largest count.
    void rescan() {
        int32_t best = 0;
        for (int32_t v = 1; v < 256; ++v)
            if (count[v] > count[best]) best = v;
        mode = best;
    }
};

int32_t clamp_column(int64_t x, int32_t width) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, 0, width - 1));
}

int32_t oilify(BitmapDescriptor* bitmap, int32_t dimension) {
    if (const int32_t r = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT); r != FX_SUCCESS) return r;
    // A negative side would reach the ring allocation as a count; a huge one
    // costs its square in work on every row however small the picture.
    if (dimension <= 0 || dimension > QX_OILIFY_MAX_DIMENSION) return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, bitmap->ColorOrder == COLOR_ORDER_GRAY ? 50 : 34); r != FX_SUCCESS)
        return r;
    const int32_t p = engine.channels();
    const int32_t rowBytes = engine.row_bytes();
    if (p < 1 || p > 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three
    const int32_t n = dimension;
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;

    TrackedBlock<uint64_t> counts[3] = {{kModule, __LINE__}, {kModule, __LINE__}, {kModule, __LINE__}};
    Histogram hist[3] = {};
    for (int32_t c = 0; c < p; ++c) {
        if (!counts[c].allocate(256)) return FX_ERR_NO_MEMORY;
        hist[c].count = counts[c].get();
    }
    TrackedBlock<uint8_t> output(kModule, __LINE__);
    if (!output.allocate_bytes(rowBytes)) return FX_ERR_NO_MEMORY;
    // Row r goes to slot r mod n, so a ring taller than the picture uses only
    // its first Height slots.
    RowRing<uint8_t> ring(kModule, __LINE__);
    if (!ring.allocate(n, rowBytes, std::min(n, height))) return FX_ERR_NO_MEMORY;
    // The neighbourhood's rows of the current output row, top to bottom.
    TrackedBlock<const uint8_t*> window(kModule, __LINE__);
    if (!window.allocate(n)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlRowBegin(engine.get()); r != FX_SUCCESS) return r;

    const int32_t f = (n - 1) / 2;
    const int32_t e = n / 2 + 1;

    int32_t baseSlot = 0;
    int32_t baseRow = 0;
    int32_t lastRead = -1;
    uint8_t* out = output.get();
    for (int32_t y = 0; y < height; ++y) {
        // The neighbourhood's rows, read as they first appear.
        int32_t row = baseRow;
        int32_t slot = baseSlot;
        for (int64_t m = int64_t{y} - f, k = 0; k < n; ++m, ++k) {
            if (row > lastRead) {
                // A failed read would leave the slot with another row's samples.
                if (const int32_t r = UtlRowRead(engine.get(), ring[slot], row, 0, 0); r != FX_SUCCESS)
                    return r;
                lastRead = row;
            }
            window[k] = ring[slot];
            if (m >= 0 && m < height - 1) {
                ++row;
                slot = slot + 1 == n ? 0 : slot + 1;
            }
        }

        for (int32_t c = 0; c < p; ++c) {
            std::fill(hist[c].count, hist[c].count + 256, uint64_t{0});
            hist[c].mode = 0;
        }
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t* src = window[k];
            for (int32_t c = 0; c < p; ++c)
                for (int64_t x = -int64_t{f}; x <= e - 1; ++x)
                    hist[c].add(src[int64_t{clamp_column(x, width)} * p + c]);
        }
        for (int32_t c = 0; c < p; ++c) out[c] = static_cast<uint8_t>(hist[c].mode);
        for (int32_t x = 1; x < width; ++x) {
            const int64_t leaving = int64_t{clamp_column(int64_t{x} - f - 1, width)} * p;
            const int64_t entering = int64_t{clamp_column(int64_t{x} + e - 1, width)} * p;
            for (int32_t k = 0; k < n; ++k) {
                const uint8_t* src = window[k];
                for (int32_t c = 0; c < p; ++c) {
                    Histogram& h = hist[c];
                    const int32_t vOut = src[leaving + c];
                    const int32_t vIn = src[entering + c];
                    const bool wasMode = vOut == h.mode;
                    h.remove(vOut);
                    if (wasMode) {
                        h.add_without_test(vIn);
                        h.rescan();
                    } else {
                        h.add(vIn);
                    }
                }
            }
            for (int32_t c = 0; c < p; ++c) out[int64_t{x} * p + c] = static_cast<uint8_t>(hist[c].mode);
        }
        if (const int32_t r = UtlRowWrite(engine.get(), out, y, 0, 0); r != FX_SUCCESS) return r;
        if (y >= f) {
            ++baseRow;
            baseSlot = baseSlot + 1 == n ? 0 : baseSlot + 1;
        }
    }
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_OilifyBitmap(BitmapDescriptor* bitmap, int32_t dimension) {
    return qx::fx::c_boundary([&] { return oilify(bitmap, dimension); });
}
