// Statistics of one channel over a range of levels, derived from a histogram
// of the whole bitmap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/statistics/statistics";

using qx::fx::TrackedBlock;

// How histogram indices map to reported levels.
struct Levels {
    bool bitRange = false;  // 12/16-bit gray measured on its significant bits
    int32_t w = 0;          // significant bits
    int32_t b = 0;          // full sample size

    // Index i widened to b bits by replicating its w bits.
    int64_t operator()(int64_t i) const {
        if (!bitRange || w == b) return i;
        const int32_t n = b / w;
        const int32_t r = b % w;
        int64_t replicated = 0;
        for (int32_t k = 0; k < n; ++k) replicated = (replicated << w) | i;
        return (replicated << r) | (i >> (w - r));
    }
};

// The named fields only: the first field of the record is the caller's.
struct Outputs {
    double stdDev = 0.0, mean = 0.0, percent = 0.0;
    int32_t median = 0, maximum = 0, minimum = 0;
    uint32_t pixelCount = 0, totalPixelCount = 0;
    void store(StatisticsInfo* info) const {
        info->StdDev = stdDev;
        info->Mean = mean;
        info->Median = median;
        info->Maximum = maximum;
        info->Minimum = minimum;
        info->PixelCount = pixelCount;
        info->TotalPixelCount = totalPixelCount;
        info->Percent = percent;
    }
};

int32_t measure(BitmapDescriptor* bitmap, StatisticsInfo* info, uint32_t channel, uint32_t start, uint32_t end) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == COLOR_ORDER_GRAY && bitmap->BitsPerPixel == 32) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (bitmap->LastSignificantBit == -1) bitmap->LastSignificantBit = bitmap->BitsPerPixel - 1;
    if (info == nullptr || end < start || channel > 3) return FX_ERR_INVALID_PARAMETER;

    // Histogram size.
    const int32_t bpp = bitmap->BitsPerPixel;
    const bool isSigned = (bitmap->Flags & BITMAP_SIGNED) != 0;
    const bool remap = (bitmap->Flags & BITMAP_REMAP) != 0;
    Levels levels;
    int64_t entries = 256;
    if ((bpp == 12 || bpp == 16) && bitmap->ColorOrder == COLOR_ORDER_GRAY) {
        levels.bitRange = true;
        levels.b = bpp == 12 ? 12 : 16;
        const int32_t first = bitmap->FirstSignificantBit == -1 ? 0 : bitmap->FirstSignificantBit;
        const int32_t last = bitmap->LastSignificantBit;
        // The window sizes the histogram: anything outside the sample is refused.
        if (first < 0 || first > last || last > levels.b - 1) return FX_ERR_INVALID_PARAMETER;
        levels.w = last - first + 1;
        entries = int64_t{1} << levels.w;
        if (remap && bitmap->RemapLength < 0) return FX_ERR_INVALID_PARAMETER;
    } else if (bpp == 48 || bpp == 64) {
        entries = 65536;
    }

    TrackedBlock<uint32_t> histogram(kModule, __LINE__);
    if (!histogram.allocate(entries)) return FX_ERR_NO_MEMORY;
    int32_t r = UtlGetHistogram(bitmap, histogram.get(), static_cast<int32_t>(entries), channel, 0, 100);
    if (r != FX_SUCCESS) return r;
    int64_t allocated = entries;
    uint32_t* h = histogram.get();

    TrackedBlock<uint32_t> wider(kModule, __LINE__);
    if (levels.bitRange && remap) {
        if (entries < 256) {
            // The remap may produce up to 256 entries.
            if (!wider.allocate(256)) return FX_ERR_NO_MEMORY;
            KrnMemSet(wider.get(), 0, 256 * 4);
            KrnMemCopy(wider.get(), h, entries * 4);
            h = wider.get();
            histogram.reset();
            allocated = 256;
        }
        int32_t remapped = static_cast<int32_t>(entries);
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(entries, bitmap->RemapLength));
        r = UtlRemapHistogram(bitmap, h, count, &remapped, channel);
        if (r != FX_SUCCESS) return r;
        // Never walk past what was allocated, whatever the remap claims.
        entries = std::clamp<int64_t>(remapped, 0, allocated);
    }

    if (isSigned) {
        // Negative levels first: swap the two halves.
        const int64_t half = entries / 2;
        for (int64_t i = 0; i < half; ++i) std::swap(h[i], h[half + i]);
    }

    // The range as histogram indices.
    int64_t lo = start;
    int64_t hi = end;
    if (levels.bitRange) {
        lo >>= levels.b - levels.w;
        hi >>= levels.b - levels.w;
    }
    hi = std::min<int64_t>(hi, entries - 1);

    uint64_t total = 0;
    for (int64_t i = 0; i < entries; ++i) total += h[i];

    Outputs out;
    out.totalPixelCount = static_cast<uint32_t>(total);

    // The extremes, then the count and the weighted sum between them, in
    // integers: with fewer than 2^32 pixels (the record's counts have 32
    // bits) every partial sum of levels times counts stays below 2^48, so a
    // sum in floating point with 53 or more mantissa bits is exact too and
    // the integer converts to the very value it reached.
    int64_t minIndex = lo;
    while (minIndex <= hi && h[minIndex] == 0) ++minIndex;
    int64_t maxIndex = hi;
    while (maxIndex > minIndex && h[maxIndex] == 0) --maxIndex;
    uint64_t count = 0;
    uint64_t weightedSum = 0;
    if (minIndex > hi) {
        minIndex = maxIndex = -1;
    } else if (!levels.bitRange || levels.w == levels.b) {
        for (int64_t i = minIndex; i <= maxIndex; ++i) {
            count += h[i];
            weightedSum += static_cast<uint64_t>(i) * h[i];
        }
    } else {
        for (int64_t i = minIndex; i <= maxIndex; ++i) {
            count += h[i];
            weightedSum += static_cast<uint64_t>(levels(i)) * h[i];
        }
    }
    const long double weighted = static_cast<long double>(weightedSum);
    if (count == 0) {
        out.store(info);
        return FX_SUCCESS;
    }
    out.pixelCount = static_cast<uint32_t>(count);
    out.percent = static_cast<double>(count) * 100.0 / static_cast<double>(total);
    out.minimum = static_cast<int32_t>(levels(minIndex));
    out.maximum = static_cast<int32_t>(levels(maxIndex));

    // The pixel of rank count / 2 (from 1); a single pixel is its own median.
    const uint64_t half = count / 2;
    int64_t medianIndex = minIndex;
    if (half > 0) {
        uint64_t running = 0;
        for (int64_t i = lo; i <= hi; ++i) {
            running += h[i];
            if (running >= half) {
                medianIndex = i;
                break;
            }
        }
    }
    out.median = static_cast<int32_t>(levels(medianIndex));

    const long double mean = weighted / static_cast<long double>(count);
    long double squares = 0.0L;
    for (int64_t i = minIndex; i <= maxIndex; ++i) {
        if (h[i] == 0) continue;
        const long double d = static_cast<long double>(levels(i)) - mean;
        squares += d * d * static_cast<long double>(h[i]);
    }
    out.mean = static_cast<double>(mean);
    out.stdDev = static_cast<double>(std::sqrt(squares / static_cast<long double>(count)));

    if (levels.bitRange && isSigned && !remap) {
        const int64_t zero = levels(entries / 2);
        out.median = static_cast<int32_t>(out.median - zero);
        out.maximum = static_cast<int32_t>(out.maximum - zero);
        out.minimum = static_cast<int32_t>(out.minimum - zero);
        out.mean = static_cast<double>(mean - static_cast<long double>(zero));
    }
    out.store(info);
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_GetBitmapStatisticsInfo(BitmapDescriptor* bitmap, StatisticsInfo* statistics, uint32_t channel,
                                          uint32_t start, uint32_t end) {
    return qx::fx::c_boundary([&] { return measure(bitmap, statistics, channel, start, end); });
}
