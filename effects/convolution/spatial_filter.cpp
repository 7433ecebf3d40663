// Square integer kernels: 33 built-in 3x3 filters or a caller's kernel of any
// size, correlated with every sample, edges repeating the nearest pixel.
// Rows stream through the row engine in stored order; the kernel is turned to
// the stored order instead of re-storing the bitmap.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"
#include "tap_sums.h"

namespace {

constexpr const char* kModule = "effects/convolution/spatial_filter";

using qx::fx::RowEngine;
using qx::fx::RowRing;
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

// Largest |sum| a kernel can reach on samples of the given maximum, or
// kTooLarge when it would not fit in 62 bits.
constexpr int64_t kTooLarge = int64_t{1} << 62;
int64_t sum_bound(const Kernel& k, int64_t maxSample) {
    int64_t total = 0;
    const int64_t n = static_cast<int64_t>(k.dimension) * k.dimension;
    for (int64_t i = 0; i < n; ++i) {
        total += std::llabs(k.matrix[i]);
        if (total > kTooLarge / maxSample) return kTooLarge;
    }
    return total * maxSample;
}

// Sums below these bounds run in 16 or 32 bits: a sum, a bias clamped to the
// same bound and the sample maximum then add up without overflow.
constexpr int64_t kShortBound = int64_t{1} << 14;
constexpr int64_t kNarrowBound = int64_t{1} << 29;

// Division by the divisor truncated toward zero, bias on the 8-bit scale,
// clamp to the sample range. Acc is int16_t or int32_t only when every sum
// stays below kShortBound or kNarrowBound; the bias is then clamped to that
// bound too, which changes no result because the sum plus such a bias is
// already beyond the clamp.
template <class T, class Acc>
struct OutputRule {
    static constexpr int64_t kMax = std::numeric_limits<T>::max();
    static constexpr int64_t kBiasBound = std::is_same_v<Acc, int16_t>   ? kShortBound
                                          : std::is_same_v<Acc, int32_t> ? kNarrowBound
                                                                         : int64_t{1} << 62;
    int32_t divisor;
    Acc bias;
    bool singleExact;  // the single-precision quotient truncates to the integer one

    // With |sum| + |divisor| <= 2^24 both are exact in single precision and
    // the rounded quotient stays below the next integer: q d + r with
    // 0 <= r < d is at most (q + 1) - 1/d, and rounding adds at most
    // (q + 1) 2^-24 <= 1/d.
    OutputRule(int32_t d, int64_t scaledBias, int64_t bound)
        : divisor(d),
          bias(static_cast<Acc>(std::clamp<int64_t>(scaledBias, -kBiasBound, kBiasBound))),
          singleExact(bound + std::llabs(d) <= (int64_t{1} << 24)) {}

    // out[p] = rule(sums[p]) for a block.
    void finish(const Acc* sums, T* out, int32_t n) const {
        if (divisor == 1) {
            for (int32_t p = 0; p < n; ++p)
                out[p] = static_cast<T>(std::clamp<Acc>(static_cast<Acc>(sums[p] + bias), 0, static_cast<Acc>(kMax)));
        } else if constexpr (std::is_same_v<Acc, int16_t>) {
            // |sum| < 2^14: the single-precision quotient truncates to the exact integer quotient.
            const float d = static_cast<float>(divisor);
            for (int32_t p = 0; p < n; ++p) {
                const auto q = static_cast<int32_t>(static_cast<float>(sums[p]) / d);
                out[p] = static_cast<T>(std::clamp<int32_t>(q + bias, 0, kMax));
            }
        } else if constexpr (std::is_same_v<Acc, int32_t>) {
            if (singleExact) {
                const float d = static_cast<float>(divisor);
                for (int32_t p = 0; p < n; ++p) {
                    const auto q = static_cast<int32_t>(static_cast<float>(sums[p]) / d);
                    out[p] = static_cast<T>(std::clamp<int32_t>(q + bias, 0, kMax));
                }
                return;
            }
            // |sum| < 2^29, so the quotient in double precision truncates to
            // the exact integer quotient; unlike an integer division it vectorises.
            for (int32_t p = 0; p < n; ++p) {
                const auto q = static_cast<int32_t>(static_cast<double>(sums[p]) / divisor);
                out[p] = static_cast<T>(std::clamp<int32_t>(q + bias, 0, kMax));
            }
        } else {
            for (int32_t p = 0; p < n; ++p) {
                const int64_t q = sums[p] / divisor;
                // q is below 2^62 in magnitude and the bias too, so the sum cannot overflow.
                out[p] = static_cast<T>(std::clamp<int64_t>(q + bias, 0, kMax));
            }
        }
    }
};

template <class T, class Acc>
OutputRule<T, Acc> rule_of(const Kernel& k, int64_t bound) {
    return OutputRule<T, Acc>(k.divisor, sizeof(T) == 1 ? int64_t{k.bias} : int64_t{257} * k.bias, bound);
}

// ---- 3x3 path -----------------------------------------------------------------

// What one worker needs for its bands of a 3x3 pass.
template <class T>
struct Scratch3x3 {
    TrackedBlock<T> output{kModule, __LINE__}, above{kModule, __LINE__}, current{kModule, __LINE__},
        below{kModule, __LINE__};
};

// Output rows depend only on the rows as they were, so bands of rows run on
// several threads, each worker with its own rows.
template <class T, class Acc>
int32_t run_3x3(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& kernel, int32_t channels, int64_t bound) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int64_t bufferBytes = static_cast<int64_t>(engine.row_bytes()) + 4 * channels;
    const int32_t threads = KrnCallThreads();
    constexpr int32_t kHalo = 1;
    std::vector<Scratch3x3<T>> scratch(static_cast<size_t>(UtlRowBandWorkers(0, height, kHalo, threads)));
    for (Scratch3x3<T>& w : scratch)
        if (!w.output.allocate_bytes(bufferBytes) || !w.above.allocate_bytes(bufferBytes) ||
            !w.current.allocate_bytes(bufferBytes) || !w.below.allocate_bytes(bufferBytes))
            return FX_ERR_NO_MEMORY;
    int32_t r = UtlRowBegin(engine.get());
    if (r != FX_SUCCESS) return r;

    using Part = PartOf<T, Acc>;
    const OutputRule<T, Acc> rule = rule_of<T, Acc>(kernel, bound);
    // Zero coefficients are skipped; built-in kernels have three to nine others.
    int32_t order[9], groupEnd[9];
    Acc weights[9];
    Part narrowWeights[9];
    TapPlan<Acc, Part> plan;
    const int32_t taps = plan_taps<Acc, Part>(kernel.matrix, 9, std::numeric_limits<T>::max(), order, weights,
                                              narrowWeights, groupEnd, plan);

    // Output rows [y0, y1): the band reads the rows around it itself.
    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        Scratch3x3<T>& w = scratch[static_cast<size_t>(worker)];
        T* rowAbove = w.above.get();
        T* rowCurrent = w.current.get();
        T* rowBelow = w.below.get();
        const T* tapRows[9];
        int32_t rr = UtlBandReadPadded(rows, rowAbove, std::max(y0 - 1, 0));
        if (rr != FX_SUCCESS) return rr;
        if (y0 == 0)
            KrnMemCopy(rowCurrent, rowAbove, bufferBytes);
        else if ((rr = UtlBandReadPadded(rows, rowCurrent, y0)) != FX_SUCCESS)
            return rr;
        for (int32_t y = y0; y < y1; ++y) {
            rr = UtlBandReadPadded(rows, rowBelow, std::min(y + 1, height - 1));
            if (rr != FX_SUCCESS) return rr;
            // In a padded row, pixel x sits at x + 1: the left neighbour of
            // output sample p is at p, the right one at p + 2 x channels.
            const T* window[3] = {rowAbove, rowCurrent, rowBelow};
            for (int32_t t = 0; t < taps; ++t) tapRows[t] = window[order[t] / 3] + (order[t] % 3) * channels;
            correlate_row<T, Acc, Part>(tapRows, plan, w.output.get(), width * channels, rule);
            rr = UtlBandWrite(rows, w.output.get(), y);
            if (rr != FX_SUCCESS) return rr;
            T* reused = rowAbove;
            rowAbove = rowCurrent;
            rowCurrent = rowBelow;
            rowBelow = reused;
        }
        return FX_SUCCESS;
    };
    return qx::fx::run_bands(engine.get(), 0, height, kHalo, threads, band);
}

// ---- general path ---------------------------------------------------------------

// What one worker needs for its bands of a general pass.
template <class T>
struct ScratchGeneral {
    TrackedBlock<T> output{kModule, __LINE__};
    RowRing<T> ring{kModule, __LINE__};
    TrackedBlock<const T*> tapRows{kModule, __LINE__};
};

template <class T, class Acc>
int32_t run_general(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& kernel, int32_t channels,
                    int64_t bound) {
    using Part = PartOf<T, Acc>;
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int32_t d = kernel.dimension;
    const int32_t a = (d - 1) / 2;
    const int32_t e = d / 2;
    const int64_t rowBytes = engine.row_bytes();
    // Ring rows carry a pixels of padding before and e after the row, so
    // every coefficient reads one contiguous run of samples.
    const int64_t paddedBytes = rowBytes + static_cast<int64_t>(d - 1) * channels * static_cast<int64_t>(sizeof(T));
    const int64_t taps = static_cast<int64_t>(d) * d;
    // Windows beyond the largest halo bands take are computed on one thread.
    constexpr int32_t kMaxHalo = 1 << 20;
    const int32_t halo = std::min({e, height, kMaxHalo});
    const int32_t threads = std::min(e, height) > kMaxHalo ? 1 : KrnCallThreads();

    TrackedBlock<Acc> weights(kModule, __LINE__);
    TrackedBlock<Part> narrowWeights(kModule, __LINE__);
    TrackedBlock<int32_t> tapIndex(kModule, __LINE__), groupEnd(kModule, __LINE__);
    if (!weights.allocate(taps) || !narrowWeights.allocate(taps) || !tapIndex.allocate(taps) ||
        !groupEnd.allocate(taps))
        return FX_ERR_NO_MEMORY;
    std::vector<ScratchGeneral<T>> scratch(static_cast<size_t>(UtlRowBandWorkers(0, height, halo, threads)));
    for (ScratchGeneral<T>& w : scratch)
        if (!w.output.allocate_bytes(rowBytes) || !w.tapRows.allocate(taps) || !w.ring.allocate(d, paddedBytes))
            return FX_ERR_NO_MEMORY;
    int32_t r = UtlRowBegin(engine.get());
    if (r != FX_SUCCESS) return r;

    TapPlan<Acc, Part> plan;
    const int32_t count = plan_taps<Acc, Part>(kernel.matrix, taps, std::numeric_limits<T>::max(), tapIndex.get(),
                                               weights.get(), narrowWeights.get(), groupEnd.get(), plan);
    const OutputRule<T, Acc> rule = rule_of<T, Acc>(kernel, bound);
    // Output rows [y0, y1): the band reads the rows its windows reach itself.
    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        ScratchGeneral<T>& w = scratch[static_cast<size_t>(worker)];
        RowRing<T>& ring = w.ring;
        int32_t nextRow = std::max(y0 - a, 0);  // the next stored row to read; row r lives in slot r % d
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t lastNeeded = std::min(y + e, height - 1);
            for (; nextRow <= lastNeeded; ++nextRow) {
                T* slot = ring[nextRow % d];
                const int32_t rr = UtlBandRead(rows, slot + static_cast<int64_t>(a) * channels, nextRow);
                if (rr != FX_SUCCESS) return rr;
                replicate_edges(slot, width, channels, a, e);
            }
            for (int32_t t = 0; t < count; ++t) {
                const int32_t i = tapIndex[t] / d, j = tapIndex[t] % d;
                const int32_t source = std::clamp(y - a + i, 0, height - 1);
                w.tapRows[t] = ring[source % d] + static_cast<int64_t>(j) * channels;
            }
            correlate_row<T, Acc, Part>(w.tapRows.get(), plan, w.output.get(), width * channels, rule);
            const int32_t rr = UtlBandWrite(rows, w.output.get(), y);
            if (rr != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    return qx::fx::run_bands(engine.get(), 0, height, halo, threads, band);
}

// Picks the sample type and the narrowest accumulator that cannot overflow.
template <template <class, class> class Path>
int32_t dispatch(RowEngine& engine, BitmapDescriptor* bitmap, const Kernel& kernel) {
    const int32_t channels = engine.channels();
    if (channels < 1 || channels > 3) return FX_ERR_INVALID_PARAMETER;
    return qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) -> int32_t {
        using T = decltype(sample);
        // Kernels whose sums could leave 62 bits are outside what the filter computes.
        const int64_t bound = sum_bound(kernel, std::numeric_limits<T>::max());
        if (bound >= kTooLarge) return FX_ERR_INVALID_PARAMETER;
        if constexpr (sizeof(T) == 1)
            if (bound < kShortBound) return Path<T, int16_t>::run(engine, bitmap, kernel, channels, bound);
        return bound < kNarrowBound ? Path<T, int32_t>::run(engine, bitmap, kernel, channels, bound)
                                    : Path<T, int64_t>::run(engine, bitmap, kernel, channels, bound);
    });
}

template <class T, class Acc>
struct ThreeByThree {
    static int32_t run(RowEngine& e, BitmapDescriptor* b, const Kernel& k, int32_t ch, int64_t bound) {
        return run_3x3<T, Acc>(e, b, k, ch, bound);
    }
};
template <class T, class Acc>
struct General {
    static int32_t run(RowEngine& e, BitmapDescriptor* b, const Kernel& k, int32_t ch, int64_t bound) {
        return run_general<T, Acc>(e, b, k, ch, bound);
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
