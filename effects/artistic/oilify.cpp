// Oilify: every sample becomes the most frequent value of its channel in the
// n x n neighbourhood. A ring of n rows holds the neighbourhood; per row the
// histograms are rebuilt and then slid column by column, the mode kept
// incrementally (ties keep the value that reached the count first).
//
// 16-bit samples are counted by their high byte, so that the bins and the
// order of their ties are those an 8-bit copy of the picture would give; the
// output is the mean (truncated) of the neighbourhood's samples in the
// winning bin. A neighbourhood of one sample thus keeps it, and a flat
// picture stays flat at its own level.
//
// Each output row depends only on the n rows of its neighbourhood
// (oil_row), so bands of rows can be computed independently.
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

// Counts of one channel's bins and the mode the sliding rules keep. The
// mode is always a bin of the largest count.
//
// For sides up to kLevelSide the bins are also kept in one 256-bit set per
// count (`levels`, sets 0 .. n * n + 1), so that a rescan is the lowest bit
// of a set: when the mode of count m leaves and a bin enters, the largest
// count is m + 1, m or m - 1. Larger sides scan the 256 counts; `settled`
// then records that the mode is known to be the smallest bin of the largest
// count, so that a rescan that cannot change anything is skipped.
constexpr int32_t kLevelSide = 64;

struct Histogram {
    uint32_t count[256];
    uint64_t sum[256];  // 16-bit samples only: the samples of each bin
    uint64_t (*levels)[4];  // null above kLevelSide
    int32_t mode;
    bool settled;

    void flip(uint32_t c, int32_t v) { levels[c][v >> 6] ^= uint64_t{1} << (v & 63); }

    void clear(bool sums) {
        if (levels != nullptr)
            for (int32_t v = 0; v < 256; ++v)
                if (count[v] != 0) flip(count[v], v), flip(0, v);
        std::fill(count, count + 256, 0u);
        if (sums) std::fill(sum, sum + 256, uint64_t{0});
        mode = 0;
        settled = false;
    }
    // k additions of bin v in a row: the mode changes at most once, at the
    // first addition that passes it, so adding k at once is the same.
    void add_run(int32_t v, uint32_t k) {
        if (levels != nullptr) flip(count[v], v), flip(count[v] + k, v);
        count[v] += k;
        if (v != mode && count[v] > count[mode]) mode = v;
    }
    int32_t lowest(uint32_t c) const {
        const uint64_t* bits = levels[c];
        int32_t word = 0;
        while (bits[word] == 0) ++word;
        return word * 64 + __builtin_ctzll(bits[word]);
    }
    bool any(uint32_t c) const { return (levels[c][0] | levels[c][1] | levels[c][2] | levels[c][3]) != 0; }
    // The smallest bin of the largest count, by a scan of the counts.
    void rescan() {
        uint32_t best = 0;
        for (int32_t v = 0; v < 256; ++v) best = std::max(best, count[v]);
        int32_t v = 0;
        while (count[v] != best) ++v;
        mode = v;
        settled = true;
    }
    // One column step of one neighbourhood row: vOut leaves, vIn enters.
    // When the mode leaves, vIn is added without the mode test and the
    // counts are rescanned; otherwise vIn takes over only if it passes it.
    void slide(int32_t vOut, int32_t vIn) {
        if (levels != nullptr) {
            const uint32_t m = count[mode];
            flip(count[vOut], vOut);
            flip(--count[vOut], vOut);
            flip(count[vIn], vIn);
            flip(++count[vIn], vIn);
            if (vOut == mode) mode = any(m + 1) ? lowest(m + 1) : any(m) ? lowest(m) : lowest(m - 1);
            else if (count[vIn] > count[mode]) mode = vIn;
            return;
        }
        if (vOut == vIn) {
            // The counts end as they were; only a mode that leaves and comes
            // back is rescanned, which changes nothing once settled.
            if (vOut == mode && !settled) rescan();
            return;
        }
        --count[vOut];
        ++count[vIn];
        if (vOut == mode) {
            rescan();
            return;
        }
        if (count[vIn] > count[mode]) mode = vIn;
        settled = false;  // a smaller bin may now tie with the mode
    }
};

template <class T>
struct Bins;

template <>
struct Bins<uint8_t> {
    static constexpr bool kSums = false;
    static int32_t bin(uint8_t v) { return v; }
    static uint8_t result(const Histogram& h) { return static_cast<uint8_t>(h.mode); }
};

template <>
struct Bins<uint16_t> {
    static constexpr bool kSums = true;
    static int32_t bin(uint16_t v) { return v >> 8; }
    static uint16_t result(const Histogram& h) {
        return static_cast<uint16_t>(h.sum[h.mode] / h.count[h.mode]);
    }
};

// Output row from the neighbourhood's rows `window` (n of them, top to
// bottom, edge rows repeated), for every channel. The P channels' histograms
// are independent; they are slid side by side.
template <class T, int32_t P>
void oil_row(const T* const* window, int32_t n, int32_t width, T* out, Histogram* hist) {
    using B = Bins<T>;
    const int32_t f = (n - 1) / 2;
    const int32_t e = n / 2 + 1;
    // Columns -f .. e-1 of column 0: f + 1 copies of column 0, then columns
    // 1 .. e-1, those at or past the last column repeating it.
    const int32_t inner = std::min(e - 1, width - 1);  // last column taken as itself
    const uint32_t tail = e - 1 >= width - 1 && width > 1 ? static_cast<uint32_t>(e - width + 1) : 0;
    for (int32_t c = 0; c < P; ++c) {
        Histogram& h = hist[c];
        h.clear(B::kSums);
        for (int32_t k = 0; k < n; ++k) {
            const T* src = window[k] + c;
            auto add = [&](int32_t x, uint32_t times) {
                const T v = src[int64_t{x} * P];
                h.add_run(B::bin(v), times);
                if constexpr (B::kSums) h.sum[B::bin(v)] += uint64_t{v} * times;
            };
            if (width == 1) {
                add(0, static_cast<uint32_t>(n));
                continue;
            }
            add(0, static_cast<uint32_t>(f) + 1);
            const int32_t last = tail != 0 ? width - 2 : inner;
            for (int32_t x = 1; x <= last; ++x) add(x, 1);
            if (tail != 0) add(width - 1, tail);
        }
        out[c] = B::result(h);
    }
    for (int32_t x = 1; x < width; ++x) {
        const int64_t leaving = int64_t{std::max(x - f - 1, 0)} * P;
        const int64_t entering = int64_t{std::min<int64_t>(int64_t{x} + e - 1, width - 1)} * P;
        for (int32_t k = 0; k < n; ++k) {
            const T* src = window[k];
            for (int32_t c = 0; c < P; ++c) {
                const T vOut = src[leaving + c], vIn = src[entering + c];
                Histogram& h = hist[c];
                if constexpr (B::kSums) {
                    h.sum[B::bin(vOut)] -= vOut;
                    h.sum[B::bin(vIn)] += vIn;
                }
                h.slide(B::bin(vOut), B::bin(vIn));
            }
        }
        for (int32_t c = 0; c < P; ++c) out[int64_t{x} * P + c] = B::result(hist[c]);
    }
}

// One band of output rows first .. last-1, with its own histograms, ring
// and rows.
template <class T>
int32_t oil_band(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, int32_t n, int32_t width,
                 int32_t height) {
    const int32_t p = UtlRowChannels(engine);
    const int32_t rowBytes = UtlRowBytes(engine);
    TrackedBlock<Histogram> hist(kModule, __LINE__);
    if (!hist.allocate(p)) return FX_ERR_NO_MEMORY;
    TrackedBlock<uint64_t> levels(kModule, __LINE__);
    const int64_t levelWords = (int64_t{n} * n + 2) * 4;
    if (n <= kLevelSide && !levels.allocate(levelWords * p, true)) return FX_ERR_NO_MEMORY;
    for (int32_t c = 0; c < p; ++c) {
        std::fill(hist[c].count, hist[c].count + 256, 0u);
        hist[c].levels = nullptr;
        if (n <= kLevelSide) {
            // Every bin starts in the set of count 0.
            hist[c].levels = reinterpret_cast<uint64_t(*)[4]>(levels.get() + levelWords * c);
            std::fill(hist[c].levels[0], hist[c].levels[0] + 4, ~uint64_t{0});
        }
    }
    TrackedBlock<uint8_t> output(kModule, __LINE__);
    if (!output.allocate_bytes(rowBytes)) return FX_ERR_NO_MEMORY;
    // Row r goes to slot r mod n, so a ring taller than the picture uses only
    // its first Height slots.
    RowRing<uint8_t> ring(kModule, __LINE__);
    if (!ring.allocate(n, rowBytes, std::min(n, height))) return FX_ERR_NO_MEMORY;
    // The neighbourhood's rows of the current output row, top to bottom.
    TrackedBlock<const T*> window(kModule, __LINE__);
    if (!window.allocate(n)) return FX_ERR_NO_MEMORY;

    const int32_t f = (n - 1) / 2;
    // The neighbourhood of row y is rows y - f .. y + n/2, clamped into the
    // picture: read in increasing order as they first appear, each once.
    int32_t lastRead = std::max(first - f, 0) - 1;
    T* out = reinterpret_cast<T*>(output.get());
    for (int32_t y = first; y < last; ++y) {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t row = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} - f + k, 0, height - 1));
            uint8_t* slot = ring[row % n];
            if (row > lastRead) {
                // A failed read would leave the slot with another row's samples.
                if (const int32_t r = UtlBandRead(band, slot, row); r != FX_SUCCESS) return r;
                lastRead = row;
            }
            window[k] = reinterpret_cast<const T*>(slot);
        }
        if (p == 3) oil_row<T, 3>(window.get(), n, width, out, hist.get());
        else oil_row<T, 1>(window.get(), n, width, out, hist.get());
        if (const int32_t r = UtlBandWrite(band, out, y); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

template <class T>
int32_t filter(BitmapDescriptor* bitmap, RowEngine& engine, int32_t n) {
    const int32_t p = engine.channels();
    if (p != 1 && p != 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    if (const int32_t r = UtlRowBegin(engine.get()); r != FX_SUCCESS) return r;
    // Output rows are independent: each reads the n rows around it.
    const int32_t halo = std::min(n / 2, height);
    const int32_t r = qx::fx::run_bands(engine.get(), 0, height, halo, KrnCallThreads(),
                                        [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
                                            return oil_band<T>(engine.get(), band, first, last, n, width, height);
                                        });
    if (r != FX_SUCCESS) return r;
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

int32_t oilify(BitmapDescriptor* bitmap, int32_t dimension) {
    if (const int32_t r = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT); r != FX_SUCCESS) return r;
    // A negative side would reach the ring allocation as a count; the work
    // grows with the side times the picture.
    if (dimension <= 0 || dimension > QX_OILIFY_MAX_DIMENSION) return FX_ERR_INVALID_PARAMETER;

    // Pictures of 16-bit samples keep them; every other kind is read as 8-bit.
    {
        RowEngine natural;
        if (const int32_t r = natural.open(bitmap, 2); r != FX_SUCCESS) return r;
        if (natural.sample_bits() == 16) return filter<uint16_t>(bitmap, natural, dimension);
    }
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, bitmap->ColorOrder == COLOR_ORDER_GRAY ? 50 : 34); r != FX_SUCCESS)
        return r;
    return filter<uint8_t>(bitmap, engine, dimension);
}

}  // namespace

QX_API int32_t Qx_OilifyBitmap(BitmapDescriptor* bitmap, int32_t dimension) {
    return qx::fx::c_boundary([&] { return oilify(bitmap, dimension); });
}
