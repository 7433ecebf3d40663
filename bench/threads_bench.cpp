// One 4000 x 3000 picture, 1 thread against 8 (KrnSetThreadCount), for the
// effects whose rows run in bands and for those that still run on one
// thread, beside what one memcpy and eight parallel memcpys of the same
// picture reach on this machine in the same run: the memory-bound effects
// are measured against that bandwidth, not against the core count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "qx/effects.h"

namespace {

using qx::bench::Picture;

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// The picture's bytes copied by `threads` threads, each a slice of the rows.
void Memcpy(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const size_t bytes = size_t{kWidth} * 3 * kHeight;
    std::vector<uint8_t> from(bytes, 7), to(bytes, 0);
    for (auto _ : state) {
        std::vector<std::thread> workers;
        const size_t slice = (bytes + threads - 1) / threads;
        for (int32_t t = 1; t < threads; ++t)
            workers.emplace_back([&, t] {
                const size_t start = slice * t;
                if (start < bytes) std::memcpy(to.data() + start, from.data() + start, std::min(slice, bytes - start));
            });
        std::memcpy(to.data(), from.data(), std::min(slice, bytes));
        for (std::thread& w : workers) w.join();
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(Memcpy)->Name("memcpy/bgr8")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class Effect>
void Run(benchmark::State& state, int32_t bits, int32_t order, Effect effect) {
    const int32_t saved = KrnGetThreadCount();
    KrnSetThreadCount(static_cast<int32_t>(state.range(0)));
    Picture picture(kWidth, kHeight, bits, order, 5);
    Picture other(kWidth, kHeight, bits, order, 6);
    for (auto _ : state) benchmark::DoNotOptimize(effect(picture.get(), other.get()));
    KrnSetThreadCount(saved);
}

#define QX_THREAD_BENCH(name, bits, order, call)                                                    \
    BENCHMARK_CAPTURE(Run, name, bits, order, [](BitmapDescriptor* b, BitmapDescriptor* o) {       \
        (void)o;                                                                                    \
        return call;                                                                                \
    })                                                                                              \
        ->Name("threads/" #name)                                                                    \
        ->Arg(1)                                                                                    \
        ->Arg(8)                                                                                    \
        ->Unit(benchmark::kMillisecond)                                                             \
        ->UseRealTime()

// In bands on several threads.
QX_THREAD_BENCH(alpha_blend_bgr8, 24, COLOR_ORDER_BGR, Qx_AlphaBlendBitmap(b, 0, 0, kWidth, kHeight, o, 0, 0, 100));
QX_THREAD_BENCH(alpha_blend_gray16, 16, COLOR_ORDER_GRAY,
                Qx_AlphaBlendBitmap(b, 0, 0, kWidth, kHeight, o, 0, 0, 30000));
QX_THREAD_BENCH(feather_blend_bgr8, 24, COLOR_ORDER_BGR,
                Qx_FeatherAlphaBlendBitmap(b, 0, 0, kWidth, kHeight, o, 0, 0, o, 0, 0));
QX_THREAD_BENCH(mosaic_bgr8, 24, COLOR_ORDER_BGR, Qx_MosaicBitmap(b, 8));
QX_THREAD_BENCH(displace_bgr8, 24, COLOR_ORDER_BGR, Qx_DisplaceMapBitmap(b, o, 2, 2, 0, DISPLACE_EDGE_REPEAT));
// Still on one thread (their rows are being reworked elsewhere): the setting changes nothing.
QX_THREAD_BENCH(spatial3x3_bgr8, 24, COLOR_ORDER_BGR,
                Qx_SpatialFilterBitmap(b, QX_BUILTIN_FILTER(SPATIAL_SOBEL_HORIZONTAL)));
QX_THREAD_BENCH(gaussian30_bgr8, 24, COLOR_ORDER_BGR, Qx_GaussianFilterBitmap(b, 30));
QX_THREAD_BENCH(unsharp_bgr8, 24, COLOR_ORDER_BGR, Qx_UnsharpMaskBitmap(b, 150, 2, 0, 1));
QX_THREAD_BENCH(offset_wrap_bgr8, 24, COLOR_ORDER_BGR, Qx_OffsetBitmap(b, 123, 45, 0, OFFSET_EDGE_WRAP));

}  // namespace
