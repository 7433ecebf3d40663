// High-pass: each sample minus a box-blurred copy, centred on mid-gray and
// blended with the sample by an opacity. The blur keeps horizontal sums of
// the rows of the window and one vertical sum per column, so its cost does
// not depend on the radius.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "client/clamped_window.h"
#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/convolution/high_pass";
constexpr int32_t kMaxRadius = 1 << 20;

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

using qx::client::clamped_window;

// What one worker needs for its bands: the horizontal sums of the rows in
// the window, the vertical sums, and a row read and a row written.
template <class T, class Acc>
struct Scratch {
    TrackedBlock<Acc> ring{kModule, __LINE__}, vertical{kModule, __LINE__};
    TrackedBlock<T> source{kModule, __LINE__}, output{kModule, __LINE__};
};

// Output rows depend only on the rows as they were, so bands of rows run on
// several threads; each band starts its window sums afresh.
template <class T, class Acc, int C>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, int32_t radius, uint32_t opacity) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    const int64_t d = 2 * int64_t{radius} + 1;
    const Acc area = static_cast<Acc>(d * d);
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    const RECT rect = qx::fx::work_rect(bitmap);

    // The horizontal sums of every stored row inside the window, kept by row
    // number: clamped windows repeat edge rows, so at most min(D + 1, Height)
    // distinct rows are ever needed at once.
    const int64_t slots = std::min<int64_t>(d + 1, height);
    const int64_t cols = rect.right - rect.left;
    const int64_t sumRow = cols * C;
    const int32_t threads = KrnCallThreads();
    const int32_t halo = std::min(radius, height);
    std::vector<Scratch<T, Acc>> scratch(static_cast<size_t>(UtlRowBandWorkers(rect.top, rect.bottom, halo, threads)));
    for (Scratch<T, Acc>& w : scratch) {
        if (!w.ring.allocate(std::max<int64_t>(slots * sumRow, 1)) || !w.vertical.allocate(std::max<int64_t>(sumRow, 1)))
            return FX_ERR_NO_MEMORY;
        w.source.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.source) return FX_ERR_NO_MEMORY;
        w.output.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.output) return FX_ERR_NO_MEMORY;
    }

    int32_t r = engine.begin_confined();
    if (r != FX_SUCCESS) return r;
    if (cols == 0 || rect.top >= rect.bottom) return FX_SUCCESS;

    const int64_t keep = 100 - int64_t{opacity};
    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        Scratch<T, Acc>& w = scratch[static_cast<size_t>(worker)];
        int32_t nextRead = static_cast<int32_t>(std::clamp<int64_t>(y0 - int64_t{radius}, 0, height - 1));
        // Reads stored rows up to `last` and stores their horizontal sums.
        auto read_through = [&](int32_t last) -> int32_t {
            for (; nextRead <= last; ++nextRead) {
                const int32_t rr = UtlBandRead(rows, w.source.get(), nextRead);
                if (rr != FX_SUCCESS) return rr;
                Acc* h = w.ring.get() + (nextRead % slots) * sumRow;
                const T* s = w.source.get();
                Acc run[C] = {};
                clamped_window(rect.left - int64_t{radius}, rect.left + int64_t{radius}, width,
                               [&](int32_t x, int64_t weight) {
                                   for (int c = 0; c < C; ++c)
                                       run[c] += static_cast<Acc>(weight) * s[static_cast<int64_t>(x) * C + c];
                               });
                for (int c = 0; c < C; ++c) h[c] = run[c];
                for (int64_t x = rect.left + 1; x < rect.right; ++x) {
                    const int64_t in = std::min<int64_t>(x + radius, width - 1);
                    const int64_t out = std::max<int64_t>(x - 1 - radius, 0);
                    for (int c = 0; c < C; ++c) {
                        run[c] += s[in * C + c];
                        run[c] -= s[out * C + c];
                        h[(x - rect.left) * C + c] = run[c];
                    }
                }
            }
            return FX_SUCCESS;
        };
        auto sums_of = [&](int32_t row) { return w.ring.get() + (row % slots) * sumRow; };

        // The vertical sums of the band's first row.
        int32_t rr = read_through(static_cast<int32_t>(std::min<int64_t>(y0 + int64_t{radius}, height - 1)));
        if (rr != FX_SUCCESS) return rr;
        Acc* v = w.vertical.get();
        std::fill(v, v + sumRow, Acc{0});
        clamped_window(y0 - int64_t{radius}, y0 + int64_t{radius}, height, [&](int32_t row, int64_t weight) {
            const Acc* h = sums_of(row);
            for (int64_t i = 0; i < sumRow; ++i) v[i] += static_cast<Acc>(weight) * h[i];
        });

        for (int32_t y = y0; y < y1; ++y) {
            if ((rr = UtlBandRead(rows, w.output.get(), y)) != FX_SUCCESS) return rr;
            T* o = w.output.get() + static_cast<int64_t>(rect.left) * C;
            for (int64_t i = 0; i < sumRow; ++i) {
                const int64_t b = std::min<int64_t>(static_cast<int64_t>(v[i] / area), kMax);
                const int64_t s = o[i];
                const int64_t h = (s - b + kMax) / 2;
                o[i] = static_cast<T>((h * opacity + s * keep) / 100);
            }
            if ((rr = UtlBandWrite(rows, w.output.get(), y)) != FX_SUCCESS) return rr;
            if (y + 1 == y1) break;
            // Slide the window one row down: the entering row is read first.
            const int32_t enter = static_cast<int32_t>(std::min<int64_t>(y + 1 + int64_t{radius}, height - 1));
            const int32_t leave = static_cast<int32_t>(std::max<int64_t>(y - int64_t{radius}, 0));
            if ((rr = read_through(enter)) != FX_SUCCESS) return rr;
            if (enter == leave) continue;
            const Acc* add = sums_of(enter);
            const Acc* sub = sums_of(leave);
            for (int64_t i = 0; i < sumRow; ++i) v[i] += add[i] - sub[i];
        }
        return FX_SUCCESS;
    };
    return qx::fx::run_bands(engine.get(), rect.top, rect.bottom, halo, threads, band);
}

template <class T, int C>
int32_t pick_accumulator(RowEngine& engine, BitmapDescriptor* bitmap, int32_t radius, uint32_t opacity) {
    const uint64_t d = 2 * static_cast<uint64_t>(radius) + 1;
    if (d * d * std::numeric_limits<T>::max() <= std::numeric_limits<uint32_t>::max())
        return run<T, uint32_t, C>(engine, bitmap, radius, opacity);
    return run<T, uint64_t, C>(engine, bitmap, radius, opacity);
}

int32_t high_pass(BitmapDescriptor* bitmap, int32_t radius, uint32_t opacity) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    // A negative radius would make the window empty or negative; above the
    // cap the 64-bit sums of D^2 samples could wrap.
    if (radius < 1 || radius > kMaxRadius || opacity > 100) return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    const bool colour = engine.channels() == 3;
    r = qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) {
        using T = decltype(sample);
        return colour ? pick_accumulator<T, 3>(engine, bitmap, radius, opacity)
                      : pick_accumulator<T, 1>(engine, bitmap, radius, opacity);
    });
    if (r != FX_SUCCESS) return r;
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_HighPassFilterBitmap(BitmapDescriptor* bitmap, int32_t radius, uint32_t opacity) {
    return qx::fx::c_boundary([&] { return high_pass(bitmap, radius, opacity); });
}
