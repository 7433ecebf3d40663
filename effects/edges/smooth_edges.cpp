// Smooth edges: samples that differ strongly from a blurred copy are pulled
// toward it by the scaled difference plus the threshold; weak differences
// keep the sample, so flat areas and fine texture survive.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "edges/edge_masks.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/smooth_edges";

using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

template <class T>
void smooth_row(T* row, const T* blurred, int64_t first, int64_t last, double g, uint32_t threshold) {
    constexpr double top = std::numeric_limits<T>::max();
    const double t = threshold;
    for (int64_t i = first; i < last; ++i) {
        const int32_t v = row[i];
        const int32_t o = v - static_cast<int32_t>(blurred[i]);
        const double change = o * g;
        if (std::fabs(change) <= t) continue;
        const double pulled = v - change - t * (o > 0 ? 1 : -1) + 0.5;
        row[i] = static_cast<T>(std::trunc(std::clamp(pulled, 0.0, top)));
    }
}

// Rows first .. last-1: each from its own row and the blurred copy's.
template <class T>
int32_t smooth_rows(HROWENGINE target, HROWBAND band, HROWENGINE copy, int32_t first, int32_t last, const RECT& rc,
                    uint32_t amount, uint32_t threshold) {
    TrackedBlock<T> row(kModule, __LINE__), blurred(kModule, __LINE__);
    row.adopt(UtlRowAllocBuffer(target));
    blurred.adopt(UtlRowAllocBuffer(copy));
    if (!row || !blurred) return FX_ERR_NO_MEMORY;
    const int64_t channels = UtlRowChannels(target);
    const double g = amount / 100.0;
    int32_t r = FX_SUCCESS;
    for (int32_t y = first; y < last; ++y) {
        if ((r = UtlBandRead(band, row.get(), y)) != FX_SUCCESS) return r;
        if ((r = UtlRowRead(copy, blurred.get(), y, 0, 0)) != FX_SUCCESS) return r;
        smooth_row(row.get(), blurred.get(), rc.left * channels, rc.right * channels, g, threshold);
        if ((r = UtlBandWrite(band, row.get(), y)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// The rows in bands on the call's threads.
int32_t run(BitmapDescriptor* bitmap, RowEngine& target, RowEngine& copy, uint32_t amount, uint32_t threshold) {
    if (const int32_t r = target.begin_confined(51, 100); r != FX_SUCCESS) return r;
    const RECT rc = qx::fx::work_rect(bitmap);
    const int32_t bits = target.sample_bits();
    return qx::fx::run_bands(target.get(), rc.top, rc.bottom, 0, KrnCallThreads(),
                             [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
                                 return qx::fx::by_sample_type(bits, [&](auto s) {
                                     return smooth_rows<decltype(s)>(target.get(), band, copy.get(), first, last, rc,
                                                                     amount, threshold);
                                 });
                             });
}

int32_t smooth(BitmapDescriptor* bitmap, uint32_t amount, uint32_t threshold) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT);
    if (checked != FX_SUCCESS) return checked;
    if (threshold >= static_cast<uint32_t>(UtlLevelCount(bitmap)) || amount > 100) return FX_ERR_INVALID_PARAMETER;
    // Without pixel data there is nothing to copy or blur.
    if (!qx::fx::is_allocated(bitmap)) return FX_ERR_NO_BITMAP;

    return qx::fx::edges::in_picture_order(bitmap, [&]() -> int32_t {
        // The copy is made in the order the bitmap now has, so that copy rows
        // and bitmap rows are the same picture rows.
        WorkingBitmap copy;
        {
            SilencedProgress silenced;
            const int32_t r =
                KrnChangeOrientation(copy.get(), bitmap, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
            if (r != FX_SUCCESS) return r;
        }
        int32_t r = UtlBlur(copy.get(), 1, 1, 2);
        if (r != FX_SUCCESS) return r;
        RowEngine target, blurred;
        if ((r = target.open(bitmap, 2)) != FX_SUCCESS) return r;
        if ((r = blurred.open(copy.get(), 2)) != FX_SUCCESS) return r;
        if (target.sample_bits() != blurred.sample_bits() || target.channels() != blurred.channels())
            return FX_ERR_INVALID_PARAMETER;
        if (target.sample_bits() != 8 && target.sample_bits() != 16) return FX_ERR_INVALID_PARAMETER;
        r = run(bitmap, target, blurred, amount, threshold);
        if (r != FX_SUCCESS) return r;
        KrnBitmapChanged(bitmap);
        KrnBitmapChanged(copy.get());
        return FX_SUCCESS;
    });
}

}  // namespace

QX_API int32_t Qx_SmoothEdgesBitmap(BitmapDescriptor* bitmap, uint32_t amount, uint32_t threshold) {
    return qx::fx::c_boundary([&] { return smooth(bitmap, amount, threshold); });
}
