// Square integer kernels: 33 built-in 3x3 filters or a caller's kernel of any
// size, correlated with every sample, edges repeating the nearest pixel.
// Rows stream through the row engine in stored order; the kernel is turned to
// the stored order instead of re-storing the bitmap.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/convolution/spatial_filter";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

struct Builtin {
    int32_t StructSize, Divisor, Bias, Dimension;
    int32_t Matrix[9];
};
static_assert(sizeof(Builtin) == 52);

constexpr std::array<Builtin, SPATIAL_BUILTIN_COUNT> kBuiltins = {{
    // emboss, from north clockwise
    {20, 1, 128, 3, {0, 1, 0, 0, 0, 0, 0, -1, 0}},
    {20, 1, 128, 3, {0, 0, 1, 0, 0, 0, -1, 0, 0}},
    {20, 1, 128, 3, {0, 0, 0, -1, 0, 1, 0, 0, 0}},
    {20, 1, 128, 3, {-1, 0, 0, 0, 0, 0, 0, 0, 1}},
    {20, 1, 128, 3, {0, -1, 0, 0, 0, 0, 0, 1, 0}},
    {20, 1, 128, 3, {0, 0, -1, 0, 0, 0, 1, 0, 0}},
    {20, 1, 128, 3, {0, 0, 0, 1, 0, -1, 0, 0, 0}},
    {20, 1, 128, 3, {1, 0, 0, 0, 0, 0, 0, 0, -1}},
    // compass gradients
    {20, 1, 0, 3, {1, 1, 1, 1, -2, 1, -1, -1, -1}},
    {20, 1, 0, 3, {1, 1, 1, -1, -2, 1, -1, -1, 1}},
    {20, 1, 0, 3, {-1, 1, 1, -1, -2, 1, -1, 1, 1}},
    {20, 1, 0, 3, {-1, -1, 1, -1, -2, 1, 1, 1, 1}},
    {20, 1, 0, 3, {-1, -1, -1, 1, -2, 1, 1, 1, 1}},
    {20, 1, 0, 3, {1, -1, -1, 1, -2, -1, 1, 1, 1}},
    {20, 1, 0, 3, {1, 1, -1, 1, -2, -1, 1, 1, -1}},
    {20, 1, 0, 3, {1, 1, 1, 1, -2, -1, 1, -1, -1}},
    // Laplacians
    {20, 1, 0, 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}},
    {20, 1, 0, 3, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
    {20, 1, 0, 3, {1, -2, 1, -2, 4, -2, 1, -2, 1}},
    {20, 1, 0, 3, {-1, 0, -1, 0, 4, 0, -1, 0, -1}},
    {20, 1, 0, 3, {0, -1, 0, 0, 2, 0, 0, -1, 0}},
    {20, 1, 0, 3, {0, 0, 0, -1, 2, -1, 0, 0, 0}},
    // Sobel, Prewitt
    {20, 1, 0, 3, {1, 2, 1, 0, 0, 0, -1, -2, -1}},
    {20, 1, 0, 3, {1, 0, -1, 2, 0, -2, 1, 0, -1}},
    {20, 1, 0, 3, {-1, -1, -1, 0, 0, 0, 1, 1, 1}},
    {20, 1, 0, 3, {1, 0, -1, 1, 0, -1, 1, 0, -1}},
    // shift and difference
    {20, 1, 0, 3, {-1, 0, 0, 0, 1, 0, 0, 0, 0}},
    {20, 1, 0, 3, {0, -1, 0, 0, 1, 0, 0, 0, 0}},
    {20, 1, 0, 3, {0, 0, 0, -1, 1, 0, 0, 0, 0}},
    // line segments
    {20, 1, 0, 3, {-1, -1, -1, 2, 2, 2, -1, -1, -1}},
    {20, 1, 0, 3, {-1, 2, -1, -1, 2, -1, -1, 2, -1}},
    {20, 1, 0, 3, {-1, -1, 2, -1, 2, -1, 2, -1, -1}},
    {20, 1, 0, 3, {2, -1, -1, -1, 2, -1, -1, -1, 2}},
}};

// A kernel as the paths use it: header fields plus a pointer to D x D coefficients.
struct Kernel {
    int32_t divisor;
    int32_t bias;
    int32_t dimension;
    const int32_t* matrix;
};

int64_t record_bytes(int32_t dimension) {
    const int64_t d = std::max<int32_t>(dimension, 0);
    return 16 + 4 * d * d;
}

// A copy of the record whose matrix element (i, j) comes from source element map(i, j).
template <class Map>
bool turned_copy(TrackedBlock<SpatialFilter>& copy, const SpatialFilter* source, Map map) {
    if (!copy.allocate_bytes(record_bytes(source->Dimension))) return false;
    SpatialFilter* out = copy.get();
    out->StructSize = source->StructSize;
    out->Divisor = source->Divisor;
    out->Bias = source->Bias;
    out->Dimension = source->Dimension;
    const int32_t d = std::max<int32_t>(source->Dimension, 0);
    for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j < d; ++j) {
            const auto [si, sj] = map(i, j, d);
            out->Matrix[static_cast<int64_t>(i) * d + j] = source->Matrix[static_cast<int64_t>(si) * d + sj];
        }
    return true;
}

// Largest |sum| a kernel can reach on samples of the given maximum.
int64_t sum_bound(const Kernel& k, int64_t maxSample) {
    int64_t total = 0;
    const int64_t n = static_cast<int64_t>(k.dimension) * k.dimension;
    for (int64_t i = 0; i < n; ++i) total += std::llabs(k.matrix[i]);
    return total * maxSample;
}

// Division by the divisor truncated toward zero, bias on the 8-bit scale, clamp.
template <class T>
struct OutputRule {
    int32_t divisor;
    int64_t bias;  // already scaled to the sample range
    static constexpr int64_t kMax = std::numeric_limits<T>::max();

    template <class Acc>
    T operator()(Acc sum) const {
        int64_t v = static_cast<int64_t>(sum);
        if (divisor != 1) v /= divisor;
        v += bias;
        return static_cast<T>(std::clamp<int64_t>(v, 0, kMax));
    }
};

// ---- 3x3 path -----------------------------------------------------------------

// One output row from three padded rows (one replicated pixel at each end).
template <class T, class Acc>
void filter_row_3x3(const T* above, const T* current, const T* below, T* out, int32_t width, int32_t channels,
                    const int32_t* k, const OutputRule<T>& rule) {
    const T* rows[3] = {above, current, below};
    const int32_t n = width * channels;
    const int32_t c = channels;
    // Sum only the non-zero coefficients: built-in kernels have three to nine.
    struct Tap {
        const T* base;
        Acc weight;
    };
    Tap taps[9];
    int32_t count = 0;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            if (k[i * 3 + j] != 0) taps[count++] = {rows[i] + j * c, static_cast<Acc>(k[i * 3 + j])};
    if (count == 0) {
        std::fill(out, out + n, rule(Acc{0}));
        return;
    }
    // Blocks of samples keep the sums in a small stack array, so each tap is
    // one vectorisable pass and no row-long accumulator is needed.
    constexpr int32_t kBlock = 512;
    Acc sums[kBlock];
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t len = std::min(kBlock, n - start);
        const T* first = taps[0].base + start;
        const Acc w0 = taps[0].weight;
        for (int32_t p = 0; p < len; ++p) sums[p] = w0 * static_cast<Acc>(first[p]);
        for (int32_t t = 1; t < count; ++t) {
            const T* src = taps[t].base + start;
            const Acc w = taps[t].weight;
            for (int32_t p = 0; p < len; ++p) sums[p] += w * static_cast<Acc>(src[p]);
        }
        T* dst = out + start;
        for (int32_t p = 0; p < len; ++p) dst[p] = rule(sums[p]);
    }
}

template <class T, class Acc>
int32_t run_3x3(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& kernel, int32_t channels) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t sampleBits = static_cast<int32_t>(sizeof(T) * 8);
    const int64_t bufferBytes = static_cast<int64_t>(engine.row_bytes()) + 4 * channels;
    TrackedBlock<T> output(kModule, __LINE__), above(kModule, __LINE__), current(kModule, __LINE__),
        below(kModule, __LINE__);
    if (!output.allocate_bytes(bufferBytes) || !above.allocate_bytes(bufferBytes) ||
        !current.allocate_bytes(bufferBytes) || !below.allocate_bytes(bufferBytes))
        return FX_ERR_NO_MEMORY;
    int32_t r = UtlRowBegin(engine.get());
    if (r != FX_SUCCESS) return r;

    const OutputRule<T> rule{kernel.divisor, sizeof(T) == 1 ? int64_t{kernel.bias} : int64_t{257} * kernel.bias};
    T* rowAbove = above.get();
    T* rowCurrent = current.get();
    T* rowBelow = below.get();
    const int64_t paddedBytes = bufferBytes;
    for (int32_t y = 0; y < height; ++y) {
        if (y == 0) {
            r = UtlRowReadPadded(engine.get(), rowAbove, width, 0, channels, sampleBits);
            if (r != FX_SUCCESS) return r;
            KrnMemCopy(rowCurrent, rowAbove, paddedBytes);
        }
        r = UtlRowReadPadded(engine.get(), rowBelow, width, std::min(y + 1, height - 1), channels, sampleBits);
        if (r != FX_SUCCESS) return r;
        filter_row_3x3<T, Acc>(rowAbove, rowCurrent, rowBelow, output.get(), width, channels, kernel.matrix, rule);
        r = UtlRowWrite(engine.get(), output.get(), y, 0, 0);
        if (r != FX_SUCCESS) return r;
        T* reused = rowAbove;
        rowAbove = rowCurrent;
        rowCurrent = rowBelow;
        rowBelow = reused;
    }
    return FX_SUCCESS;
}

// ---- general path ---------------------------------------------------------------

// acc[x] += weight * row[clamp(x + shift)] for one channel of interleaved samples.
template <class T, class Acc>
void accumulate_shifted(Acc* acc, const T* row, int32_t width, int32_t channels, int32_t channel, int32_t shift,
                        Acc weight) {
    // Columns whose source lies inside the row, then the clamped ends.
    const int32_t first = std::clamp(-shift, 0, width);
    const int32_t last = std::clamp(width - shift, first, width);
    const Acc left = weight * static_cast<Acc>(row[channel]);
    const Acc right = weight * static_cast<Acc>(row[static_cast<int64_t>(width - 1) * channels + channel]);
    for (int32_t x = 0; x < first; ++x) acc[x] += left;
    const T* src = row + static_cast<int64_t>(shift) * channels + channel;
    for (int32_t x = first; x < last; ++x) acc[x] += weight * static_cast<Acc>(src[static_cast<int64_t>(x) * channels]);
    for (int32_t x = last; x < width; ++x) acc[x] += right;
}

template <class T, class Acc>
int32_t run_general(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& kernel, int32_t channels) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t d = kernel.dimension;
    const int32_t a = (d - 1) / 2;
    const int64_t rowBytes = engine.row_bytes();

    TrackedBlock<Acc*> accumulators(kModule, __LINE__);
    TrackedBlock<Acc> accumulatorRows[3] = {{kModule, __LINE__}, {kModule, __LINE__}, {kModule, __LINE__}};
    TrackedBlock<T> output(kModule, __LINE__);
    TrackedBlock<T*> ring(kModule, __LINE__);
    if (!accumulators.allocate(3, true)) return FX_ERR_NO_MEMORY;
    for (int32_t c = 0; c < channels; ++c) {
        if (!accumulatorRows[c].allocate(width)) return FX_ERR_NO_MEMORY;
        accumulators[c] = accumulatorRows[c].get();
    }
    if (!output.allocate_bytes(rowBytes) || !ring.allocate(d, true)) return FX_ERR_NO_MEMORY;
    // The ring's rows are owned through this array of guards.
    struct RingRows {
        T** slots;
        int32_t count;
        ~RingRows() {
            for (int32_t i = 0; i < count; ++i)
                if (slots[i] != nullptr) KrnFree(slots[i], __LINE__, kModule);
        }
    } ringRows{ring.get(), d};
    for (int32_t i = 0; i < d; ++i) {
        ring[i] = static_cast<T*>(KrnAlloc(rowBytes, 1, __LINE__, kModule));
        if (ring[i] == nullptr) return FX_ERR_NO_MEMORY;
    }
    int32_t r = UtlRowBegin(engine.get());
    if (r != FX_SUCCESS) return r;

    const OutputRule<T> rule{kernel.divisor, sizeof(T) == 1 ? int64_t{kernel.bias} : int64_t{257} * kernel.bias};
    int32_t nextRow = 0;  // the next stored row to read; row r lives in slot r % d
    for (int32_t y = 0; y < height; ++y) {
        const int32_t lastNeeded = std::min(y - a + d - 1, height - 1);
        for (; nextRow <= lastNeeded; ++nextRow) {
            r = UtlRowRead(engine.get(), ring[nextRow % d], nextRow, 0, 0);
            if (r != FX_SUCCESS) return r;
        }
        for (int32_t c = 0; c < channels; ++c) std::fill(accumulators[c], accumulators[c] + width, Acc{0});
        for (int32_t i = 0; i < d; ++i) {
            const int32_t source = std::clamp(y - a + i, 0, height - 1);
            const T* row = ring[source % d];
            for (int32_t j = 0; j < d; ++j) {
                const int32_t weight = kernel.matrix[static_cast<int64_t>(i) * d + j];
                if (weight == 0) continue;
                for (int32_t c = 0; c < channels; ++c)
                    accumulate_shifted<T, Acc>(accumulators[c], row, width, channels, c, j - a, Acc{weight});
            }
        }
        T* out = output.get();
        for (int32_t c = 0; c < channels; ++c) {
            const Acc* acc = accumulators[c];
            for (int32_t x = 0; x < width; ++x) out[static_cast<int64_t>(x) * channels + c] = rule(acc[x]);
        }
        r = UtlRowWrite(engine.get(), out, y, 0, 0);
        if (r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// Picks the sample type and the narrowest accumulator that cannot overflow.
template <template <class, class> class Path>
int32_t dispatch(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& kernel) {
    const int32_t channels = engine.channels();
    if (channels < 1 || channels > 3) return FX_ERR_INVALID_PARAMETER;
    if (engine.sample_bits() == 16) {
        if (sum_bound(kernel, 65535) <= std::numeric_limits<int32_t>::max())
            return Path<uint16_t, int32_t>::run(engine, bitmap, kernel, channels);
        return Path<uint16_t, int64_t>::run(engine, bitmap, kernel, channels);
    }
    if (sum_bound(kernel, 255) <= std::numeric_limits<int32_t>::max())
        return Path<uint8_t, int32_t>::run(engine, bitmap, kernel, channels);
    return Path<uint8_t, int64_t>::run(engine, bitmap, kernel, channels);
}

template <class T, class Acc>
struct ThreeByThree {
    static int32_t run(RowEngine& e, BitmapDescriptor* b, const Kernel& k, int32_t ch) {
        return run_3x3<T, Acc>(e, b, k, ch);
    }
};
template <class T, class Acc>
struct General {
    static int32_t run(RowEngine& e, BitmapDescriptor* b, const Kernel& k, int32_t ch) {
        return run_general<T, Acc>(e, b, k, ch);
    }
};

int32_t filter_bitmap(BitmapDescriptor* bitmap, const SpatialFilter* filter) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT);
    if (checked != FX_SUCCESS) return checked;
    const uintptr_t value = reinterpret_cast<uintptr_t>(filter);
    if (value < 0x10000u) {
        if (value >= SPATIAL_BUILTIN_COUNT) return FX_ERR_INVALID_PARAMETER;
        filter = reinterpret_cast<const SpatialFilter*>(&kBuiltins[value]);
    }
    if (filter->StructSize != QX_SPATIAL_FILTER_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;

    // Turn the kernel to the stored order: reverse the rows, then rotate clockwise.
    int32_t flip = 0;
    int32_t angle = 0;
    KrnOrientationTransform(1, bitmap->Orientation, &flip, &angle);
    TrackedBlock<SpatialFilter> flipped(kModule, __LINE__);
    TrackedBlock<SpatialFilter> rotated(kModule, __LINE__);
    const SpatialFilter* kernel = filter;
    if (flip != 0) {
        if (!turned_copy(flipped, kernel, [](int32_t i, int32_t j, int32_t d) { return std::pair{d - 1 - i, j}; }))
            return FX_ERR_NO_MEMORY;
        kernel = flipped.get();
    }
    angle %= 360;
    if (angle < 0) angle += 360;
    if (angle != 0) {
        // Destination (i, j) of a clockwise turn comes from these source elements.
        bool ok = false;
        if (angle == 90)
            ok = turned_copy(rotated, kernel, [](int32_t i, int32_t j, int32_t d) { return std::pair{d - 1 - j, i}; });
        else if (angle == 180)
            ok = turned_copy(rotated, kernel,
                             [](int32_t i, int32_t j, int32_t d) { return std::pair{d - 1 - i, d - 1 - j}; });
        else
            ok = turned_copy(rotated, kernel, [](int32_t i, int32_t j, int32_t d) { return std::pair{j, d - 1 - i}; });
        if (!ok) return FX_ERR_NO_MEMORY;
        flipped.reset();
        kernel = rotated.get();
    }

    const Kernel k{kernel->Divisor, kernel->Bias, kernel->Dimension, kernel->Matrix};
    int32_t result = FX_SUCCESS;
    if (k.dimension < 1 || k.divisor == 0) {
        result = FX_ERR_INVALID_PARAMETER;
    } else {
        RowEngine engine;
        result = engine.open(bitmap, 2);
        if (result == FX_SUCCESS)
            result = k.dimension == 3 ? dispatch<ThreeByThree>(engine, bitmap, k) : dispatch<General>(engine, bitmap, k);
    }
    KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_SpatialFilterBitmap(BitmapDescriptor* bitmap, const SpatialFilter* filter) {
    return qx::fx::c_boundary([&] { return filter_bitmap(bitmap, filter); });
}
