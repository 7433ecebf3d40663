// Noise with a caller-visible seed, and a relief rendering of edges.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/noise_edges";

using qx::utl::Block;
using qx::utl::Engine;
using qx::utl::RectWriter;

// SplitMix64: the same sequence on every build for a given seed.
struct SplitMix64 {
    // Starts at the caller's seed and changes only in next(), so the seed and the number of
    // earlier calls fix every value that follows.
    uint64_t state;
    // The state is a plain counter that steps by an odd constant and wraps modulo 2^64, so it
    // passes through every 64-bit value before repeating. The shifts and multiplications scramble
    // a copy and never feed back into the state.
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

template <class T>
int32_t add_noise(Engine& engine, BitmapDescriptor* bitmap, int64_t range, int32_t channel, uint32_t seed) {
    const int32_t channels = engine.channels();
    bool hasRegion = false;
    const RECT rect = qx::utl::work_rect(bitmap, &hasRegion);
    Block<T> row(kModule, __LINE__);
    if (!row.allocate(static_cast<int64_t>(bitmap->Width) * channels)) return FX_ERR_NO_MEMORY;
    RectWriter writer(engine.get(), hasRegion, rect);
    int32_t r = writer.begin();
    if (r != FX_SUCCESS) return r;
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    // The range is given on the 8-bit scale; 257 stretches it to 16 bits, since 255 * 257 = 65535.
    const int64_t scaled = sizeof(T) == 1 ? range : range * 257;
    // Counts the integers from -scaled to scaled. A range of 0 gives a spread of 1, so the modulo
    // in draw stays defined and yields only 0.
    const uint64_t spread = static_cast<uint64_t>(2 * scaled + 1);
    SplitMix64 gen{seed};
    // With range 10 on 8-bit samples the spread is 21: remainders 0 to 20 become offsets -10 to
    // 10.
    auto draw = [&] { return static_cast<int64_t>(gen.next() % spread) - scaled; };
    // Which samples of a pixel change: B, G, R positions of red, green and blue.
    int32_t only = -1;
    if (channels == 3 && channel >= 1 && channel <= 3) only = 3 - channel;
    if (channels == 1 && channel >= 1 && channel <= 3) only = 0;
    // One generator serves all rows in raster order, and each pixel of the rectangle takes its
    // draws whether or not the region covers it. Changing the order or splitting the rows among
    // threads would change the picture a seed produces.
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if ((r = UtlRowRead(engine.get(), row.get(), y, 0, 0)) != FX_SUCCESS) return r;
        for (int32_t x = rect.left; x < rect.right; ++x) {
            T* p = row.get() + static_cast<int64_t>(x) * channels;
            // The sum is formed in 64 bits and clamped before narrowing: 250 + 10 ends at 255
            // instead of wrapping to 4.
            auto add = [&](T& s, int64_t n) { s = static_cast<T>(std::clamp<int64_t>(s + n, 0, kMax)); };
            if (only >= 0) {
                add(p[only], draw());
            } else if (channel == 4) {
                // A single draw shared by the samples of a pixel shifts them equally, so the noise
                // adds no tint except where clamping cuts a sample short.
                const int64_t n = draw();
                for (int32_t c = 0; c < channels; ++c) add(p[c], n);
            } else {
                for (int32_t c = 0; c < channels; ++c) add(p[c], draw());
            }
        }
        if ((r = writer.write(row.get(), y)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

template <class T>
int32_t edge_effect(Engine& engine, BitmapDescriptor* bitmap, int64_t level, int64_t threshold) {
    const int32_t channels = engine.channels();
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    bool hasRegion = false;
    const RECT rect = qx::utl::work_rect(bitmap, &hasRegion);
    const int64_t n = static_cast<int64_t>(width) * channels;
    Block<T> a(kModule, __LINE__), b(kModule, __LINE__), c(kModule, __LINE__), out(kModule, __LINE__);
    if (!a.allocate(n) || !b.allocate(n) || !c.allocate(n) || !out.allocate(n)) return FX_ERR_NO_MEMORY;
    RectWriter writer(engine.get(), hasRegion, rect);
    int32_t r = writer.begin();
    if (r != FX_SUCCESS) return r;
    // An empty rectangle has no row to prime the buffers with, so it ends here before the first
    // reads.
    if (rect.top >= rect.bottom) return FX_SUCCESS;
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    constexpr int64_t kMid = (kMax + 1) / 2;
    const int64_t t = sizeof(T) == 1 ? threshold : threshold * 257;
    // The original rows above, at and below the output row (edges repeated).
    T* above = a.get();
    T* current = b.get();
    T* below = c.get();
    if ((r = UtlRowRead(engine.get(), above, std::max(rect.top - 1, 0), 0, 0)) != FX_SUCCESS) return r;
    if ((r = UtlRowRead(engine.get(), current, rect.top, 0, 0)) != FX_SUCCESS) return r;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        // Row y + 1 is fetched before anything is written to it, and the two rows above it are
        // kept copies. The filter therefore works on original pixels although the bitmap is
        // changed in place.
        if ((r = UtlRowRead(engine.get(), below, std::min(y + 1, height - 1), 0, 0)) != FX_SUCCESS) return r;
        std::copy(current, current + n, out.get());
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const int64_t l = static_cast<int64_t>(std::max(x - 1, 0)) * channels;
            const int64_t m = static_cast<int64_t>(x) * channels;
            const int64_t rr = static_cast<int64_t>(std::min(x + 1, width - 1)) * channels;
            for (int32_t ch = 0; ch < channels; ++ch) {
                // The weights sum to zero, so flat areas give 0. For a vertical step from 100 on
                // the left to 200 at and right of the pixel, d is 300.
                const int64_t d = 2 * int64_t{below[rr + ch]} + current[rr + ch] + below[m + ch] -
                                  2 * int64_t{above[l + ch]} - current[l + ch] - above[m + ch];
                // The weights on each side add up to 4, so 400 makes level 100 a gain of one: d =
                // 300 gives v = 75.
                const int64_t v = d * level / 400;
                const int64_t mag = v < 0 ? -v : v;
                // The comparison is strict: v = 75 gives 128 + 75 = 203 in 8 bits with threshold
                // 74, but plain mid-gray 128 with threshold 75.
                out[m + ch] = static_cast<T>(mag > t ? std::clamp<int64_t>(kMid + v, 0, kMax) : kMid);
            }
        }
        if ((r = writer.write(out.get(), y)) != FX_SUCCESS) return r;
        // Only the pointers rotate; the oldest buffer becomes the target of the next read, so each
        // step costs one row read.
        T* reused = above;
        above = current;
        current = below;
        below = reused;
    }
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t UtlAddNoise(BitmapDescriptor* bitmap, int32_t range, int32_t channel, uint32_t seed) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (range < 0 || range > 255 || channel < 0 || channel > 4) return FX_ERR_INVALID_PARAMETER;
        Engine engine;
        int32_t r = engine.open(bitmap, 2);
        if (r != FX_SUCCESS) return r;
        r = engine.sample_bits() == 16 ? add_noise<uint16_t>(engine, bitmap, range, channel, seed)
                                : add_noise<uint8_t>(engine, bitmap, range, channel, seed);
        if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
        return r;
    });
}

QX_API int32_t UtlEdgeDetectEffect(BitmapDescriptor* bitmap, int32_t level, int32_t threshold) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (level < 1 || level > 1000 || threshold < 0 || threshold > 255) return FX_ERR_INVALID_PARAMETER;
        Engine engine;
        int32_t r = engine.open(bitmap, 2);
        if (r != FX_SUCCESS) return r;
        r = engine.sample_bits() == 16 ? edge_effect<uint16_t>(engine, bitmap, level, threshold)
                                : edge_effect<uint8_t>(engine, bitmap, level, threshold);
        if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
        return r;
    });
}
