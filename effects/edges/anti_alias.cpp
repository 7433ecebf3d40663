// Anti-alias: smooths a bitmap only around its edges. Every sample of the
// work rectangle is tested with one of the fourteen edge masks on the image
// as it was on entry; around each edge sample a neighbourhood takes the
// values of a smoothed image (the average filter's, or 3x3 block means
// computed on the fly for dimension 3).
//
// The replaced areas are collected as a coverage: for every sample position
// the last row that an edge seen so far reaches down to. A row is final once
// the last edge row that can reach it has been tested; it is then read,
// patched from the smoothed row wherever it is covered, and written once.
// That gives exactly the picture of replacing each neighbourhood in turn,
// since every replacement copies the same smoothed value to the same place.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "edges/edge_masks.h"
#include "edges/row_cache.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/anti_alias";

using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;
using qx::fx::edges::EdgeMask;
using qx::fx::edges::RowCache;

struct Geometry {
    int32_t width, height, channels;
    RECT rect;
    int32_t n;  // side of the replaced neighbourhood
};

// The smoothed image of the general path: rows of a smoothed copy.
template <class T>
class SmoothedCopyRows {
public:
    SmoothedCopyRows(HROWENGINE engine, T* buffer) : engine_(engine), buffer_(buffer) {}
    const T* row(int32_t r, int32_t* result) {
        const int32_t code = UtlRowRead(engine_, buffer_, r, 0, 0);
        if (code != FX_SUCCESS) {
            *result = code;
            return nullptr;
        }
        return buffer_;
    }

private:
    HROWENGINE engine_;
    T* buffer_;
};

// The smoothed image of the 3x3 path: means of the 3x3 blocks of the copy
// (rows and columns clamped into the image), truncated.
template <class T>
class BlockMeanRows {
public:
    BlockMeanRows(RowCache<T>& copy, const Geometry& g, T* out, int32_t* columnSums)
        : copy_(copy), g_(g), out_(out), sums_(columnSums) {}
    const T* row(int32_t r, int32_t* result) {
        const T* rows[3];
        const int32_t numbers[3] = {std::max(r - 1, 0), r, std::min(r + 1, g_.height - 1)};
        for (int32_t i = 0; i < 3; ++i) {
            rows[i] = copy_.get(numbers[i], result);
            if (rows[i] == nullptr) return nullptr;
        }
        const int64_t samples = static_cast<int64_t>(g_.width) * g_.channels;
        for (int64_t i = 0; i < samples; ++i)
            sums_[i] = static_cast<int32_t>(rows[0][i]) + static_cast<int32_t>(rows[1][i]) + static_cast<int32_t>(rows[2][i]);
        const int32_t ch = g_.channels;
        for (int32_t x = 0; x < g_.width; ++x) {
            const int64_t l = static_cast<int64_t>(x > 0 ? x - 1 : 0) * ch;
            const int64_t c = static_cast<int64_t>(x) * ch;
            const int64_t rr = static_cast<int64_t>(x < g_.width - 1 ? x + 1 : g_.width - 1) * ch;
            for (int32_t k = 0; k < ch; ++k) out_[c + k] = static_cast<T>((sums_[l + k] + sums_[c + k] + sums_[rr + k]) / 9);
        }
        return out_;
    }

private:
    RowCache<T>& copy_;
    const Geometry& g_;
    T* out_;
    int32_t* sums_;
};

// Writes the target rows first .. last-1 (of the rows a neighbourhood can
// reach), patched from `smoothed` where covered, testing the rows of the
// work rectangle on `tested` from the first one whose neighbourhoods reach
// row `first`: a row's patch depends only on the edges of the rows within
// reach of it, so any range of rows can be made on its own. Rows of the
// rectangle go through `band` (counted as progress), the others straight to
// the target without counting.
template <class T, class Smoothed>
int32_t smooth_around_edges(HROWENGINE target, HROWBAND band, int32_t first, int32_t last, RowCache<T>& tested,
                            Smoothed& smoothed, const EdgeMask& mask, uint32_t threshold, const Geometry& g) {
    const RECT rc = g.rect;
    if (rc.top >= rc.bottom || first >= last) return FX_SUCCESS;
    const int32_t h = g.n / 2;
    const int32_t below = g.n - 1 - h;  // rows an edge reaches below its own
    const int64_t samples = static_cast<int64_t>(g.width) * g.channels;

    TrackedBlock<int32_t> reach(kModule, __LINE__);       // last row covered, per sample position
    TrackedBlock<uint8_t> edge(kModule, __LINE__);        // edge samples of the current row
    TrackedBlock<int32_t> prefix(kModule, __LINE__);      // edge counts of one plane, columns 0 .. x-1
    TrackedBlock<T> out(kModule, __LINE__);
    if (!reach.allocate(samples) || !edge.allocate(samples) || !prefix.allocate(int64_t{g.width} + 1) ||
        !out.allocate(samples))
        return FX_ERR_NO_MEMORY;
    std::fill(reach.get(), reach.get() + samples, std::numeric_limits<int32_t>::min());

    int32_t nextRow = first;

    auto write_row = [&](int32_t r) -> int32_t {
        int32_t result = FX_SUCCESS;
        const int32_t read = band != nullptr ? UtlBandRead(band, out.get(), r) : UtlRowRead(target, out.get(), r, 0, 0);
        if (read != FX_SUCCESS) return read;
        const int32_t* covered = reach.get();
        const bool any = std::any_of(covered, covered + samples, [r](int32_t v) { return v >= r; });
        if (any) {
            const T* s = smoothed.row(r, &result);
            if (s == nullptr) return result;
            T* o = out.get();
            for (int64_t i = 0; i < samples; ++i)
                if (covered[i] >= r) o[i] = s[i];
        }
        if (band != nullptr) return UtlBandWrite(band, out.get(), r);
        return UtlRowWriteAt(target, out.get(), r, 0, 0);
    };

    for (int32_t y = std::max(rc.top, first - below); y < rc.bottom && nextRow < last; ++y) {
        int32_t result = FX_SUCCESS;
        const T* above = tested.get(std::max(y - 1, 0), &result);
        const T* current = above ? tested.get(y, &result) : nullptr;
        const T* next = current ? tested.get(std::min(y + 1, g.height - 1), &result) : nullptr;
        if (next == nullptr) return result;
        std::memset(edge.get(), 0, static_cast<size_t>(samples));
        qx::fx::edges::mark_edge_samples(mask, above, current, next, g.width, g.channels, rc.left, rc.right, threshold,
                                         edge.get());
        const int32_t reachedRow = y + below;
        const int32_t from = std::max(rc.left - h, 0);
        const int32_t to = std::min<int64_t>(int64_t{rc.right} - 1 + h, g.width - 1);
        for (int32_t c = 0; c < g.channels; ++c) {
            int32_t* pre = prefix.get();
            pre[0] = 0;
            for (int32_t x = 0; x < g.width; ++x) pre[x + 1] = pre[x] + edge[static_cast<int64_t>(x) * g.channels + c];
            if (pre[g.width] == 0) continue;
            for (int32_t x = from; x <= to; ++x) {
                const int32_t lo = std::max(x - h, 0);
                const int32_t hi = std::min(x + h + 1, g.width);
                if (pre[hi] - pre[lo] > 0) reach[static_cast<int64_t>(x) * g.channels + c] = reachedRow;
            }
        }
        // Row r can still be reached by edges of rows up to r + h.
        for (; nextRow < last && nextRow <= y - h; ++nextRow)
            if (const int32_t code = write_row(nextRow); code != FX_SUCCESS) return code;
    }
    for (; nextRow < last; ++nextRow)
        if (const int32_t code = write_row(nextRow); code != FX_SUCCESS) return code;
    return FX_SUCCESS;
}

// The rows a neighbourhood can reach, in order: those above the work
// rectangle, the rectangle's own in bands on the call's threads, those
// below it. `range(band, first, last)` makes rows first .. last-1 with
// sources of its own.
template <class Range>
int32_t smooth_all_rows(HROWENGINE target, const Geometry& g, const Range& range) {
    const RECT rc = g.rect;
    if (rc.top >= rc.bottom) return FX_SUCCESS;
    const int32_t h = g.n / 2;
    const int32_t below = g.n - 1 - h;
    const int32_t firstRow = std::max(rc.top - h, 0);
    const int32_t lastRow = static_cast<int32_t>(std::min<int64_t>(int64_t{rc.bottom} - 1 + below, g.height - 1));
    if (const int32_t r = range(nullptr, firstRow, rc.top); r != FX_SUCCESS) return r;
    const int32_t r = qx::fx::run_bands(target, rc.top, rc.bottom, 0, KrnCallThreads(),
                                        [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
                                            return range(band, first, last);
                                        });
    if (r != FX_SUCCESS) return r;
    return range(nullptr, rc.bottom, lastRow + 1);
}

template <class T>
int32_t run_general(BitmapDescriptor* bitmap, RowEngine& target, RowEngine& plain, RowEngine& smoothedEngine,
                    const EdgeMask& mask, uint32_t threshold, int32_t n) {
    const int32_t channels = plain.channels();
    const int64_t bufferBytes = int64_t{plain.row_bytes()} + 4 * channels;
    if (const int32_t r = target.begin_confined(); r != FX_SUCCESS) return r;
    const Geometry g{bitmap->Width, bitmap->Height, channels, qx::fx::work_rect(bitmap), n};
    return smooth_all_rows(target.get(), g, [&](HROWBAND band, int32_t first, int32_t last) -> int32_t {
        RowCache<T> tested(kModule, __LINE__);
        TrackedBlock<T> smoothedRow(kModule, __LINE__);
        if (!tested.allocate(plain.get(), 3, bufferBytes) || !smoothedRow.allocate_bytes(bufferBytes))
            return FX_ERR_NO_MEMORY;
        SmoothedCopyRows<T> smoothed(smoothedEngine.get(), smoothedRow.get());
        return smooth_around_edges<T>(target.get(), band, first, last, tested, smoothed, mask, threshold, g);
    });
}

int32_t general_path(BitmapDescriptor* bitmap, uint32_t threshold, int32_t n, const EdgeMask& mask) {
    WorkingBitmap plainCopy;
    WorkingBitmap smoothedCopy;
    {
        SilencedProgress silenced;
        if (const int32_t r = KrnCopyBitmap(plainCopy.get(), bitmap, QX_BITMAP_STRUCT_SIZE); r != FX_SUCCESS) return r;
        if (const int32_t r = KrnCopyBitmap(smoothedCopy.get(), bitmap, QX_BITMAP_STRUCT_SIZE); r != FX_SUCCESS)
            return r;
        if (DisHasRegion(smoothedCopy.get()) != 0) {
            if (const int32_t r = DisFreeRegion(smoothedCopy.get()); r != FX_SUCCESS) return r;
        }
        if (const int32_t r = UtlAverageFilter(smoothedCopy.get(), n); r != FX_SUCCESS) return r;
    }
    RowEngine target, plain, smoothed;
    if (const int32_t r = target.open(bitmap, 2); r != FX_SUCCESS) return r;
    if (const int32_t r = plain.open(plainCopy.get(), 2); r != FX_SUCCESS) return r;
    if (const int32_t r = smoothed.open(smoothedCopy.get(), 2); r != FX_SUCCESS) return r;
    const int32_t sampleBits = target.sample_bits();
    if (const int32_t r = qx::fx::edges::check_threshold_for_samples(sampleBits, threshold); r != FX_SUCCESS) return r;
    // The rows of the three must line up sample for sample.
    const BitmapDescriptor* s = smoothedCopy.get();
    if (s->Width != bitmap->Width || s->Height != bitmap->Height || plain.sample_bits() != sampleBits ||
        smoothed.sample_bits() != sampleBits || plain.channels() != target.channels() ||
        smoothed.channels() != target.channels() || smoothed.row_bytes() != target.row_bytes() ||
        plain.row_bytes() != target.row_bytes())
        return FX_ERR_INVALID_PARAMETER;
    if (sampleBits != 8 && sampleBits != 16) return FX_ERR_INVALID_PARAMETER;
    return qx::fx::by_sample_type(sampleBits, [&](auto z) {
        return run_general<decltype(z)>(bitmap, target, plain, smoothed, mask, threshold, n);
    });
}

template <class T>
int32_t run_3x3(BitmapDescriptor* bitmap, RowEngine& target, RowEngine& copyEngine, const EdgeMask& mask,
                uint32_t threshold, const RECT& rect) {
    const int32_t channels = copyEngine.channels();
    const int64_t bufferBytes = int64_t{copyEngine.row_bytes()} + 4 * channels;
    const int64_t samples = static_cast<int64_t>(bitmap->Width) * channels;
    if (const int32_t r = target.begin_confined(); r != FX_SUCCESS) return r;
    const Geometry g{bitmap->Width, bitmap->Height, channels, rect, 3};
    return smooth_all_rows(target.get(), g, [&](HROWBAND band, int32_t first, int32_t last) -> int32_t {
        RowCache<T> copyRows(kModule, __LINE__);
        TrackedBlock<T> means(kModule, __LINE__);
        TrackedBlock<int32_t> columnSums(kModule, __LINE__);
        if (!copyRows.allocate(copyEngine.get(), 5, bufferBytes) || !means.allocate_bytes(bufferBytes) ||
            !columnSums.allocate(samples))
            return FX_ERR_NO_MEMORY;
        BlockMeanRows<T> smoothed(copyRows, g, means.get(), columnSums.get());
        return smooth_around_edges<T>(target.get(), band, first, last, copyRows, smoothed, mask, threshold, g);
    });
}

int32_t path_3x3(BitmapDescriptor* bitmap, uint32_t threshold, const EdgeMask& mask) {
    const RECT rect = qx::fx::work_rect(bitmap);
    RowEngine target;
    if (const int32_t r = target.open(bitmap, 2); r != FX_SUCCESS) return r;
    WorkingBitmap copy;
    RowEngine copyEngine;
    {
        SilencedProgress silenced;
        if (const int32_t r = KrnCopyBitmap(copy.get(), bitmap, QX_BITMAP_STRUCT_SIZE); r != FX_SUCCESS) return r;
        if (const int32_t r = copyEngine.open(copy.get(), 2); r != FX_SUCCESS) return r;
    }
    const int32_t sampleBits = target.sample_bits();
    if (const int32_t r = qx::fx::edges::check_threshold_for_samples(sampleBits, threshold); r != FX_SUCCESS) return r;
    if (copyEngine.sample_bits() != sampleBits || copyEngine.channels() != target.channels())
        return FX_ERR_INVALID_PARAMETER;
    if (sampleBits != 8 && sampleBits != 16) return FX_ERR_INVALID_PARAMETER;
    return qx::fx::by_sample_type(sampleBits, [&](auto z) {
        return run_3x3<decltype(z)>(bitmap, target, copyEngine, mask, threshold, rect);
    });
}

int32_t anti_alias(BitmapDescriptor* bitmap, uint32_t threshold, int32_t dimension, uint32_t filter) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP, qx::fx::AllocatedTest::AfterNull);
    if (checked != FX_SUCCESS) return checked;
    if (const int32_t r = qx::fx::edges::scale_threshold_12bit(bitmap, &threshold); r != FX_SUCCESS) return r;
    if (dimension <= 0) return FX_ERR_INVALID_PARAMETER;
    if (dimension == 1) {
        UtlEarlyExit();
        return FX_SUCCESS;
    }
    if (filter >= static_cast<uint32_t>(qx::fx::edges::kEdgeMaskCount)) return FX_ERR_INVALID_PARAMETER;
    const EdgeMask& mask = qx::fx::edges::kEdgeMasks[filter];

    const int32_t r = qx::fx::edges::in_picture_order(bitmap, [&] {
        return dimension == 3 ? path_3x3(bitmap, threshold, mask) : general_path(bitmap, threshold, dimension, mask);
    });
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t Qx_AntiAliasBitmap(BitmapDescriptor* bitmap, uint32_t threshold, int32_t dimension, uint32_t filter) {
    return qx::fx::c_boundary([&] { return anti_alias(bitmap, threshold, dimension, filter); });
}
