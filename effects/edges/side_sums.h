// The row machinery of the statistical edge detectors: a ring of
// 2 d + 3 rows around the output row, each widened by d replicated pixels
// on both sides, handed to a per-sample test in top-to-bottom order; each
// sample of the work rectangle becomes the edge colour's or the background
// colour's sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/guards.h"
#include "edges/edge_masks.h"
#include "qx/effects.h"

namespace qx::fx::edges {

// Keeps the ring's rows owned.
template <class T>
struct RingRows {
    T** slots = nullptr;
    int64_t count = 0;
    const char* module = "";
    ~RingRows() {
        for (int64_t i = 0; i < count; ++i)
            if (slots[i] != nullptr) KrnFree(slots[i], __LINE__, module);
    }
};

// Reads stored row clamp(row) into a widened slot.
template <class T>
int32_t read_widened(HROWENGINE engine, T* slot, int32_t row, int32_t height, int32_t width, int32_t channels,
                     int32_t d) {
    const int64_t pad = static_cast<int64_t>(d) * channels;
    const int64_t samples = static_cast<int64_t>(width) * channels;
    const int32_t r = UtlRowRead(engine, slot + pad, std::clamp(row, 0, height - 1), 0, 0);
    if (r != FX_SUCCESS) return r;
    const T* first = slot + pad;
    const T* last = slot + pad + samples - channels;
    for (int64_t p = 0; p < d; ++p) {
        std::copy(first, first + channels, slot + p * channels);
        std::copy(last, last + channels, slot + pad + samples + p * channels);
    }
    return FX_SUCCESS;
}

// Runs the rows of the work rectangle. `is_edge(window, position)` gets the
// 2 d + 3 widened rows top to bottom (the output row at index d + 1) and
// the index of the sample in a widened row.
template <class T, class IsEdge>
int32_t paint_rows(RowEngine& engine, BitmapDescriptor* bitmap, int32_t d, COLORREF edgeColor,
                   COLORREF backgroundColor, const char* module, const IsEdge& is_edge) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t channels = engine.channels();
    const int32_t sampleBits = engine.sample_bits();
    const int64_t count = 2 * static_cast<int64_t>(d) + 3;
    if (count > std::numeric_limits<int32_t>::max()) return FX_ERR_NO_MEMORY;
    const int64_t widened = (static_cast<int64_t>(width) + 2 * static_cast<int64_t>(d)) * channels;

    TrackedBlock<T*> ring(module, __LINE__), window(module, __LINE__);
    TrackedBlock<T> output(module, __LINE__), edgePixel(module, __LINE__), backgroundPixel(module, __LINE__);
    if (!ring.allocate(count, true) || !window.allocate(count, true)) return FX_ERR_NO_MEMORY;
    RingRows<T> owned{ring.get(), count, module};
    for (int64_t i = 0; i < count; ++i) {
        ring[i] = static_cast<T*>(KrnAlloc(widened, static_cast<int64_t>(sizeof(T)), __LINE__, module));
        if (ring[i] == nullptr) return FX_ERR_NO_MEMORY;
    }
    output.adopt(UtlRowAllocBuffer(engine.get()));
    if (!output || !edgePixel.allocate(3) || !backgroundPixel.allocate(3)) return FX_ERR_NO_MEMORY;
    UtlColorToSamples(edgePixel.get(), edgeColor, sampleBits, channels);
    UtlColorToSamples(backgroundPixel.get(), backgroundColor, sampleBits, channels);

    int32_t r = DisHasRegion(bitmap) != 0 ? UtlRowBeginRegion(engine.get()) : UtlRowBegin(engine.get());
    if (r != FX_SUCCESS) return r;
    const RECT rc = work_rectangle(bitmap);
    if (rc.top >= rc.bottom) return FX_SUCCESS;

    // Slot s holds picture row first + s (clamped into the bitmap) until it is reused.
    const int64_t first = static_cast<int64_t>(rc.top) - (d + 1);
    auto row_number = [&](int64_t logical) {
        return static_cast<int32_t>(std::clamp<int64_t>(logical, 0, height - 1));
    };
    for (int64_t s = 0; s < count; ++s) {
        r = read_widened(engine.get(), ring[s], row_number(first + s), height, width, channels, d);
        if (r != FX_SUCCESS) return r;
    }
    const int32_t half = static_cast<int32_t>(count / 2);
    int32_t centre = half;
    const T* edgeSamples = edgePixel.get();
    const T* backgroundSamples = backgroundPixel.get();
    const int64_t pad = static_cast<int64_t>(d) * channels;
    for (int32_t y = rc.top; y < rc.bottom; ++y) {
        if (y > rc.top) {
            // The slot of row y - d - 2 takes row y + d + 1.
            const int32_t slot = static_cast<int32_t>((centre - half + count) % count);
            r = read_widened(engine.get(), ring[slot], row_number(int64_t{y} + d + 1), height, width, channels, d);
            if (r != FX_SUCCESS) return r;
            centre = static_cast<int32_t>((centre + 1) % count);
        }
        UtlRingToWindow(reinterpret_cast<void* const*>(ring.get()), reinterpret_cast<void**>(window.get()),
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
        r = UtlRowWrite(engine.get(), out, y, 0, 0);
        if (r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// |S1 - S2| / d (truncated) strictly above the threshold, in 64 bits.
inline bool sides_differ(int64_t s1, int64_t s2, int32_t d, uint32_t threshold) {
    int64_t q = (s1 - s2) / d;
    if (q < 0) q = -q;
    return q > static_cast<int64_t>(threshold);
}

}  // namespace qx::fx::edges
