// Displacement map: every pixel of the work rectangle is interpolated from
// a position shifted by the map's red (across) and green (down) samples.
// The shift and the bilinear weights of a map pixel are computed once per
// map pixel into a table row; the bitmap streams through a ring of rows
// deep enough for the largest vertical shift.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/displacement";

using qx::fx::OrientedInput;
using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;

// A shift in hundredths of a pixel and the weights of two of the four
// source pixels (top-left and top-right for the horizontal entry,
// bottom-left and bottom-right for the vertical one).
struct Entry {
    int32_t shift;
    uint16_t first;
    uint16_t second;
};

// Toward zero, with the value kept inside int32 first.
int32_t trunc32(double v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Hundredths of the shift's fraction, measured from the next lower whole
// pixel, computed the way the stored maps were made (the double rounding
// of u - trunc(u) is part of the result).
int32_t fraction_index(int32_t shift) {
    const double t = shift / 100.0;
    const double k = std::fabs(std::trunc(t)) + 10.0;
    const double u = t + k;
    return std::clamp(trunc32(100.0 * (u - std::trunc(u))), 0, 100);
}

struct Geometry {
    int32_t L, T, R, B;      // work rectangle
    int32_t mL, mT, Wm, Hm;  // map area
    int64_t Wa, Ha;
    uint32_t hf, vf;
};

// One table row (Wm horizontal entries, then Wm vertical ones) from map
// row `row` already read into `samples` (three 8-bit samples B, G, R).
void table_row(const uint8_t* samples, const Geometry& g, const int32_t* weights, Entry* out) {
    for (int32_t m = 0; m < g.Wm; ++m) {
        const uint8_t* px = samples + 3 * static_cast<int64_t>(g.mL + m);
        const int64_t r = px[2], gr = px[1];
        const int32_t dx = trunc32(static_cast<double>((r - 128) * g.Wa * g.hf) * 0.00390625);
        const int32_t dy = trunc32(static_cast<double>((gr - 128) * g.Ha * g.vf) * 0.00390625);
        const int32_t* w = weights + (fraction_index(dx) * 101 + fraction_index(dy)) * 4;
        out[m] = Entry{dx, static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1])};
        out[g.Wm + m] = Entry{dy, static_cast<uint16_t>(w[2]), static_cast<uint16_t>(w[3])};
    }
}

template <class T>
void output_row(T* out, T* const* window, const Entry* entries, const Geometry& g, int32_t y, int32_t width,
                int32_t height, int32_t nc, int32_t n, uint32_t mode, const T* fill, int32_t p) {
    constexpr uint32_t kDivisor = sizeof(T) == 1 ? 9990u : 10000u;
    for (int32_t x = g.L; x < g.R; ++x) {
        const int32_t m = (x - g.L) % g.Wm;
        const Entry& h = entries[m];
        const Entry& v = entries[g.Wm + m];
        const int32_t sx = trunc32(h.shift / 100.0 + x);
        const int32_t wy = std::clamp(trunc32(nc + v.shift / 100.0), 0, n - 2);
        const int64_t sy = static_cast<int64_t>(y) + wy - nc;
        const bool inside = sx >= 0 && sx <= width && sy >= 0 && sy <= height;
        T* o = out + static_cast<int64_t>(x) * p;
        if (inside || mode == DISPLACE_EDGE_REPEAT) {
            // The last column pairs with itself (edge pixels repeated), so
            // that a map without shifts leaves it in place, and a bitmap one
            // pixel wide still has a pair.
            const int32_t x0 = std::clamp(sx, 0, width - 1);
            const int32_t x1 = std::min(x0 + 1, width - 1);
            const T* top = window[wy];
            const T* bottom = window[wy + 1];
            for (int32_t c = 0; c < p; ++c) {
                const uint32_t sum = h.first * static_cast<uint32_t>(top[x0 * p + c]) +
                                     h.second * static_cast<uint32_t>(top[x1 * p + c]) +
                                     v.first * static_cast<uint32_t>(bottom[x0 * p + c]) +
                                     v.second * static_cast<uint32_t>(bottom[x1 * p + c]);
                o[c] = static_cast<T>(sum / kDivisor);
            }
        } else if (mode == DISPLACE_EDGE_COLOR) {
            for (int32_t c = 0; c < p; ++c) o[c] = fill[c];
        } else {
            const T* own = window[nc] + static_cast<int64_t>(x) * p;
            for (int32_t c = 0; c < p; ++c) o[c] = own[c];
        }
    }
}

// What one worker needs for its bands: the ring of rows and its window, the
// output row, a map row and (per-row mode) one table row.
template <class T>
struct Scratch {
    TrackedBlock<T> ring{kModule, __LINE__};
    TrackedBlock<T*> slots{kModule, __LINE__}, window{kModule, __LINE__};
    TrackedBlock<T> out{kModule, __LINE__};
    TrackedBlock<uint8_t> mapRow{kModule, __LINE__};
    TrackedBlock<Entry> table{kModule, __LINE__};
};

// Output rows depend only on the rows of the bitmap as they were (the ring
// holds them, read ahead of the writes), so bands of rows run on several
// threads, each with its own ring; the precomputed table is shared.
template <class T>
int32_t stream(BitmapDescriptor* bitmap, RowEngine& engine, RowEngine& mapEngine, const Geometry& g, bool perRow,
               COLORREF fillColor, uint32_t mode) {
    const int32_t p = engine.channels();
    const int32_t n = static_cast<int32_t>(g.Ha * g.vf / 100 + 3);
    const int32_t nc = n / 2;
    const int64_t rowSamples = (static_cast<int64_t>(engine.row_bytes()) + 4 * p) / static_cast<int64_t>(sizeof(T));
    const int32_t threads = KrnCallThreads();
    // Output row y reads rows y - Nc .. y - Nc + N - 1.
    const int32_t halo = std::max(nc, n - 1 - nc);
    const int32_t workers = UtlRowBandWorkers(g.T, g.B, halo, threads);

    TrackedBlock<Entry> table(kModule, __LINE__);
    TrackedBlock<T> fill(kModule, __LINE__);
    TrackedBlock<int32_t> weights(kModule, __LINE__);
    TrackedBlock<uint8_t> mapRow(kModule, __LINE__);
    if (!perRow && !table.allocate(static_cast<int64_t>(g.Hm) * 2 * g.Wm)) return FX_ERR_NO_MEMORY;
    std::vector<Scratch<T>> scratch(static_cast<size_t>(workers));
    for (Scratch<T>& w : scratch) {
        if ((perRow && !w.table.allocate(2 * static_cast<int64_t>(g.Wm))) || !w.ring.allocate(rowSamples * n) ||
            !w.slots.allocate(n) || !w.window.allocate(n) || !w.out.allocate(rowSamples) ||
            !w.mapRow.allocate_bytes(static_cast<int64_t>(mapEngine.row_bytes()) + 8))
            return FX_ERR_NO_MEMORY;
        for (int32_t k = 0; k < n; ++k) w.slots[k] = w.ring.get() + rowSamples * k;
    }
    if (!fill.allocate(3) || !weights.allocate(UTL_WEIGHT_TABLE_ENTRIES)) return FX_ERR_NO_MEMORY;

    UtlFillWeightTable(weights.get());
    UtlColorToSamples(fill.get(), fillColor, static_cast<int32_t>(8 * sizeof(T)), p);

    const int32_t begun = engine.begin_confined();
    if (begun != FX_SUCCESS) return begun;

    auto compute = [&](uint8_t* mapBuffer, int32_t mapRowIndex, Entry* into) -> int32_t {
        if (const int32_t r = UtlRowRead(mapEngine.get(), mapBuffer, g.mT + mapRowIndex, 0, 0); r != FX_SUCCESS)
            return r;
        table_row(mapBuffer, g, weights.get(), into);
        return FX_SUCCESS;
    };
    if (!perRow)
        for (int32_t i = 0; i < g.Hm; ++i)
            if (const int32_t r = compute(scratch[0].mapRow.get(), i, table.get() + 2 * static_cast<int64_t>(g.Wm) * i);
                r != FX_SUCCESS)
                return r;

    const int32_t width = bitmap->Width, height = bitmap->Height;
    auto band = [&](HROWBAND rowBand, int32_t first, int32_t last, int32_t worker) -> int32_t {
        Scratch<T>& w = scratch[static_cast<size_t>(worker)];
        auto read_into = [&](int32_t slot, int64_t row) {
            const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(row, 0, height - 1));
            return UtlBandRead(rowBand, w.slots[slot], clamped);
        };
        // Slot k starts with row first - Nc + k; after output row y the slot
        // of the row that leaves takes row y - Nc + N.
        for (int32_t k = 0; k < n; ++k)
            if (const int32_t r = read_into(k, static_cast<int64_t>(first) - nc + k); r != FX_SUCCESS) return r;
        for (int32_t y = first; y < last; ++y) {
            const int64_t step = y - g.T;
            const int64_t local = y - first;
            if (local > 0)
                if (const int32_t r = read_into(static_cast<int32_t>((local - 1) % n), static_cast<int64_t>(y) - nc + n - 1);
                    r != FX_SUCCESS)
                    return r;
            const Entry* entries = nullptr;
            if (perRow) {
                if (const int32_t r = compute(w.mapRow.get(), static_cast<int32_t>(step % g.Hm), w.table.get());
                    r != FX_SUCCESS)
                    return r;
                entries = w.table.get();
            } else {
                entries = table.get() + 2 * static_cast<int64_t>(g.Wm) * (step % g.Hm);
            }
            UtlRingToWindow(reinterpret_cast<void* const*>(w.slots.get()), reinterpret_cast<void**>(w.window.get()), n,
                            static_cast<int32_t>((nc + local) % n));
            output_row<T>(w.out.get(), w.window.get(), entries, g, y, width, height, nc, n, mode, fill.get(), p);
            if (const int32_t r = UtlBandWrite(rowBand, w.out.get(), y); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    };
    if (const int32_t r = qx::fx::run_bands(engine.get(), g.T, g.B, halo, threads, band); r != FX_SUCCESS) return r;
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

RECT clipped_bounds(const BitmapDescriptor* b) {
    RECT r{0, 0, b->Width, b->Height};
    DisGetRegionBounds(b, nullptr, &r);
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, b->Width);
    r.bottom = std::min(r.bottom, b->Height);
    return r;
}

int32_t displace(BitmapDescriptor* bitmap, BitmapDescriptor* map, uint32_t hf, uint32_t vf, COLORREF fillColor,
                 uint32_t mode) {
    // The rectangles index row buffers: both are kept inside their bitmaps.
    const RECT work = clipped_bounds(bitmap);
    const RECT area = clipped_bounds(map);
    Geometry g{work.left, work.top, work.right, work.bottom, area.left, area.top, area.right - area.left,
               area.bottom - area.top, work.right - work.left, work.bottom - work.top, hf, vf};
    if (g.Wa <= 0 || g.Ha <= 0 || g.Wm <= 0 || g.Hm <= 0) return FX_SUCCESS;
    const int64_t mapPixels = static_cast<int64_t>(g.Wm) * g.Hm;
    const bool perRow = mapPixels * 100 / (g.Wa * g.Ha) > 50 || mapPixels > 250000;

    RowEngine engine, mapEngine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    if (const int32_t r = mapEngine.open(map, 35); r != FX_SUCCESS) return r;
    return qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) {
        return stream<decltype(sample)>(bitmap, engine, mapEngine, g, perRow, fillColor, mode);
    });
}

int32_t displace_map(BitmapDescriptor* bitmap, BitmapDescriptor* map, uint32_t hf, uint32_t vf, COLORREF fillColor,
                     uint32_t flags) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT);
    if (checked != FX_SUCCESS) return checked;
    // The map gets the checks of the bitmap, with -2 for a missing one.
    if (map == nullptr) return FX_ERR_NO_BITMAP;
    if (map->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(map)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(map)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    if (!qx::fx::is_allocated(map)) return FX_ERR_NO_BITMAP;
    if (vf > 100 || hf > 100) return FX_ERR_INVALID_PARAMETER;
    const uint32_t mode = flags & 0xFu;
    if (mode > 3 || ((flags & 0xF0u) != 0 && (flags & 0xF0u) != DISPLACE_RESIZE_MAP)) return FX_ERR_INVALID_PARAMETER;

    // The map is read in the bitmap's storage order, through a copy when it
    // is stored otherwise: the caller's map is only read, and may be shared
    // by calls on other threads.
    OrientedInput ordered;
    if (const int32_t r = ordered.prepare(map, bitmap->Orientation & 0xFF); r != FX_SUCCESS) return r;

    qx::fx::WorkingBitmap copy;
    BitmapDescriptor* source = ordered.get();
    if ((flags & 0xF0u) == DISPLACE_RESIZE_MAP) {
        int32_t r = FX_SUCCESS;
        {
            SilencedProgress quiet;
            r = KrnCopyBitmap(copy.get(), source, QX_BITMAP_STRUCT_SIZE);
            if (r == FX_SUCCESS) r = KrnResizeBitmap(copy.get(), bitmap->Width, bitmap->Height, KRN_RESIZE_NEAREST);
        }
        if (r != FX_SUCCESS) return r;
        source = copy.get();
    }
    return displace(bitmap, source, hf, vf, fillColor, mode);
}

}  // namespace

QX_API int32_t Qx_DisplaceMapBitmap(BitmapDescriptor* bitmap, BitmapDescriptor* displacementMap,
                                    uint32_t horizontalFactor, uint32_t verticalFactor, COLORREF fillColor,
                                    uint32_t flags) {
    return qx::fx::c_boundary([&] {
        return displace_map(bitmap, displacementMap, horizontalFactor, verticalFactor, fillColor, flags);
    });
}
