// The row machinery of the statistical edge detectors: a ring of
// 2 d + 3 rows around the output row, each widened by d replicated pixels
// on both sides, handed to a per-sample test in top-to-bottom order; each
// sample of the work rectangle becomes the edge colour's or the background
// colour's sample.
//
// Rows and columns outside the picture repeat the edge pixel, so a side
// reaching further than the picture adds copies of one sample: the ring
// and the widening stop at the picture's extent (Reach), and a side's
// samples are summed as runs of one window position with a count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/guards.h"
#include "edges/edge_masks.h"
#include "qx/effects.h"

namespace qx::fx::edges {

// How far the ring reaches above and below the output row and how far
// each row is widened: the dimension, but no further than the picture,
// beyond which every position repeats the one at the picture's extent.
struct Reach {
    int32_t rows;
    int32_t columns;
};

inline Reach reach_of(const BitmapDescriptor* bitmap, int32_t d) {
    return {std::min(d, bitmap->Height), std::min(d, bitmap->Width)};
}

// Whether the whole side fits in the ring and the widened rows.
inline bool fits(const Reach& reach, int32_t d) { return reach.rows == d && reach.columns == d; }

// `count` samples at one window row and offset (in samples) from the centre sample.
struct Run {
    int32_t row;
    int64_t column;
    int64_t count;
};

// Upper bound of the runs of one side: each run but the last ends where
// the row or the column moves on, and each moves monotonically inside the reach.
inline int64_t run_capacity(const Reach& reach) { return 2 * int64_t{reach.rows} + 2 * int64_t{reach.columns} + 4; }

// Runs of the side i = 1 .. d whose sample i lies at (row offset, column
// offset) = offsets(i), each offset monotonic in i; offsets past the reach
// are held at it. Returns the number of runs written to `out`.
template <class Offsets>
int64_t build_runs(Run* out, int32_t d, const Reach& reach, int64_t channels, const Offsets& offsets) {
    auto at = [&](int64_t i) {
        const auto [k, j] = offsets(i);
        return std::pair<int64_t, int64_t>{std::clamp<int64_t>(k, -reach.rows, reach.rows),
                                           std::clamp<int64_t>(j, -reach.columns, reach.columns)};
    };
    const int32_t centre = reach.rows + 1;
    int64_t n = 0;
    for (int64_t i = 1; i <= d;) {
        const auto here = at(i);
        // Both offsets are monotonic, so the run is the longest prefix from
        // i with the same position: galloping, then halving.
        int64_t last = i, step = 1;
        while (last + step <= d && at(last + step) == here) {
            last += step;
            step *= 2;
        }
        int64_t beyond = std::min<int64_t>(last + step, int64_t{d} + 1);
        while (beyond - last > 1) {
            const int64_t mid = last + (beyond - last) / 2;
            if (at(mid) == here) last = mid;
            else beyond = mid;
        }
        out[n++] = {static_cast<int32_t>(centre + here.first), here.second * channels, last - i + 1};
        i = last + 1;
    }
    return n;
}

template <class T>
inline int64_t side_sum(const T* const* rows, int64_t position, const Run* runs, int64_t n) {
    int64_t s = 0;
    for (int64_t r = 0; r < n; ++r) s += runs[r].count * rows[runs[r].row][position + runs[r].column];
    return s;
}

template <class T>
int32_t read_widened(HROWBAND band, T* slot, int32_t row, int32_t height, int32_t width, int32_t channels,
                     int32_t d) {
    const int64_t pad = static_cast<int64_t>(d) * channels;
    const int64_t samples = static_cast<int64_t>(width) * channels;
    const int32_t r = UtlBandRead(band, slot + pad, std::clamp(row, 0, height - 1));
    if (r != FX_SUCCESS) return r;
    const T* first = slot + pad;
    const T* last = slot + pad + samples - channels;
    for (int64_t p = 0; p < d; ++p) {
        std::copy(first, first + channels, slot + p * channels);
        std::copy(last, last + channels, slot + pad + samples + p * channels);
    }
    return FX_SUCCESS;
}

// Output rows first .. last-1 of the work rectangle `rc`, with a ring of its own.
template <class T, class IsEdge>
int32_t paint_band(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, const BitmapDescriptor* bitmap,
                   const Reach& reach, const RECT& rc, COLORREF edgeColor, COLORREF backgroundColor,
                   const char* module, const IsEdge& is_edge) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t channels = UtlRowChannels(engine);
    const int32_t sampleBits = UtlRowSampleBits(engine);
    const int32_t widen = reach.columns;
    const int64_t count = 2 * static_cast<int64_t>(reach.rows) + 3;
    const int64_t widened = (static_cast<int64_t>(width) + 2 * static_cast<int64_t>(widen)) * channels;

    RowRing<T> ring(module, __LINE__);
    TrackedBlock<T*> window(module, __LINE__);
    TrackedBlock<T> output(module, __LINE__), edgePixel(module, __LINE__), backgroundPixel(module, __LINE__);
    if (!ring.allocate(count, widened * static_cast<int64_t>(sizeof(T))) || !window.allocate(count, true))
        return FX_ERR_NO_MEMORY;
    output.adopt(UtlRowAllocBuffer(engine));
    if (!output || !edgePixel.allocate(3) || !backgroundPixel.allocate(3)) return FX_ERR_NO_MEMORY;
    UtlColorToSamples(edgePixel.get(), edgeColor, sampleBits, channels);
    UtlColorToSamples(backgroundPixel.get(), backgroundColor, sampleBits, channels);

    // Slot s holds picture row start + s (clamped into the bitmap) until it is reused.
    const int64_t start = static_cast<int64_t>(first) - (int64_t{reach.rows} + 1);
    auto row_number = [&](int64_t logical) {
        return static_cast<int32_t>(std::clamp<int64_t>(logical, 0, height - 1));
    };
    int32_t r = FX_SUCCESS;
    for (int64_t s = 0; s < count; ++s) {
        r = read_widened(band, ring[s], row_number(start + s), height, width, channels, widen);
        if (r != FX_SUCCESS) return r;
    }
    const int32_t half = static_cast<int32_t>(count / 2);
    int32_t centre = half;
    const T* edgeSamples = edgePixel.get();
    const T* backgroundSamples = backgroundPixel.get();
    const int64_t pad = static_cast<int64_t>(widen) * channels;
    for (int32_t y = first; y < last; ++y) {
        if (y > first) {
            // The slot of row y - rows - 2 takes row y + rows + 1.
            const int32_t slot = static_cast<int32_t>((centre - half + count) % count);
            r = read_widened(band, ring[slot], row_number(int64_t{y} + reach.rows + 1), height, width, channels,
                             widen);
            if (r != FX_SUCCESS) return r;
            centre = static_cast<int32_t>((centre + 1) % count);
        }
        UtlRingToWindow(reinterpret_cast<void* const*>(ring.slots()), reinterpret_cast<void**>(window.get()),
                        static_cast<int32_t>(count), centre);
        const T* const* rows = window.get();
        T* out = output.get();
        // Columns outside the rectangle keep their values.
        std::copy(rows[half] + pad, rows[half] + pad + static_cast<int64_t>(width) * channels, out);
        for (int32_t x = rc.left; x < rc.right; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                const int64_t position = pad + static_cast<int64_t>(x) * channels + c;
                out[static_cast<int64_t>(x) * channels + c] = is_edge(rows, position) ? edgeSamples[c] : backgroundSamples[c];
            }
        r = UtlBandWrite(band, out, y);
        if (r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// Runs the rows of the work rectangle in bands on the call's threads.
// `is_edge(window, position)` gets the 2 reach.rows + 3 rows top to bottom
// (the output row at index reach.rows + 1), widened by reach.columns
// pixels, and the index of the sample in a widened row; it is called from
// several threads at once and must only read.
template <class T, class IsEdge>
int32_t paint_rows(RowEngine& engine, BitmapDescriptor* bitmap, const Reach& reach, COLORREF edgeColor,
                   COLORREF backgroundColor, const char* module, const IsEdge& is_edge) {
    const int64_t count = 2 * static_cast<int64_t>(reach.rows) + 3;
    if (count > std::numeric_limits<int32_t>::max()) return FX_ERR_NO_MEMORY;
    const int32_t threads = KrnCallThreads();
    if (const int32_t r = engine.begin_confined(); r != FX_SUCCESS) return r;
    const RECT rc = qx::fx::work_rect(bitmap);
    if (rc.top >= rc.bottom) return FX_SUCCESS;
    HROWENGINE e = engine.get();
    const int32_t halo = static_cast<int32_t>(std::min<int64_t>(int64_t{reach.rows} + 1, bitmap->Height));
    return qx::fx::run_bands(e, rc.top, rc.bottom, halo, threads, [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
        return paint_band<T>(e, band, first, last, bitmap, reach, rc, edgeColor, backgroundColor, module, is_edge);
    });
}

// |S1 - S2| / d (truncated) strictly above the threshold, in 64 bits.
inline bool sides_differ(int64_t s1, int64_t s2, int32_t d, uint32_t threshold) {
    int64_t q = (s1 - s2) / d;
    if (q < 0) q = -q;
    return q > static_cast<int64_t>(threshold);
}

}  // namespace qx::fx::edges
