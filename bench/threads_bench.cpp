// One 4000 x 3000 picture, 1 thread against 8 (KrnSetThreadCount): the
// compute-bound effects (the 7 x 7 spatial filter, the Gaussian of radius 30,
// the unsharp mask, the motion blur at 45 degrees, the oil paint), the
// memory-bound ones (the 3 x 3 filter, the blends, the offset), beside one
// memcpy of the picture and eight parallel memcpys of the same bytes in the
// same run: a memory-bound effect is measured against the bandwidth the
// machine gives eight threads, not against the core count.
//
// Then the library at its default thread count beside the peer at its own
// default, on the Gaussian, the dense 7 x 7 filter and the unsharp recipe.
//
// QX_BENCH_QUICK=1 in the environment takes a 1000 x 750 picture instead, to
// check that the cases run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "qx/effects.h"
#include "qx/utilities.h"

namespace {

using qx::bench::Picture;

bool quick() {
    const char* q = std::getenv("QX_BENCH_QUICK");
    return q != nullptr && *q != '\0' && *q != '0';
}
const int32_t kWidth = quick() ? 1000 : 4000;
const int32_t kHeight = quick() ? 750 : 3000;

// The picture's bytes copied by `threads` threads, each a slice of the rows.
// The workers are started once per case and wait at a barrier between
// iterations, as the library's pool does, so the figure is the copy and not
// the start of threads.
void Memcpy(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const size_t bytes = static_cast<size_t>(kWidth) * 3 * static_cast<size_t>(kHeight);
    std::vector<uint8_t> from(bytes, 7), to(bytes, 0);
    const size_t slice = (bytes + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
    auto copy = [&](int32_t t) {
        const size_t start = slice * static_cast<size_t>(t);
        if (start < bytes) std::memcpy(to.data() + start, from.data() + start, std::min(slice, bytes - start));
    };
    std::barrier<> go(threads), done(threads);
    bool stop = false;
    std::vector<std::thread> workers;
    for (int32_t t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (;;) {
                go.arrive_and_wait();
                if (stop) return;
                copy(t);
                done.arrive_and_wait();
            }
        });
    for (auto _ : state) {
        go.arrive_and_wait();
        copy(0);
        done.arrive_and_wait();
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    stop = true;
    go.arrive_and_wait();
    for (std::thread& w : workers) w.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(Memcpy)->Name("threads/memcpy_bgr8")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dense 7 x 7 kernel of the one-thread figures (divisor 49).
std::vector<int32_t> seven_by_seven() {
    std::vector<int32_t> words = {20, 49, 0, 7};
    for (int32_t i = 0; i < 49; ++i) words.push_back(1 + (i % 3) - (i % 5 == 0 ? 2 : 0));
    return words;
}
const std::vector<int32_t> kSeven = seven_by_seven();
const SpatialFilter* seven() { return reinterpret_cast<const SpatialFilter*>(kSeven.data()); }

int32_t measure_gray(BitmapDescriptor* b) {
    StatisticsInfo info{};
    return Qx_GetBitmapStatisticsInfo(b, &info, 0, 0, 65535);
}

// The thread count for the library: the argument, 0 for its default.
template <class Effect>
void Run(benchmark::State& state, int32_t bits, int32_t order, Effect effect) {
    const int32_t saved = KrnGetThreadCount();
    KrnSetThreadCount(static_cast<int32_t>(state.range(0)));
    Picture picture(kWidth, kHeight, bits, order, 5);
    Picture other(kWidth, kHeight, bits, order, 6);
    int32_t result = FX_SUCCESS;
    for (auto _ : state) {
        result = effect(picture.get(), other.get());
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(std::to_string(KrnCallThreads()) + " threads" + (result == FX_SUCCESS ? "" : ", the call failed"));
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

// Compute-bound.
QX_THREAD_BENCH(spatial7x7_bgr8, 24, COLOR_ORDER_BGR, Qx_SpatialFilterBitmap(b, seven()));
QX_THREAD_BENCH(gaussian30_bgr8, 24, COLOR_ORDER_BGR, Qx_GaussianFilterBitmap(b, 30));
QX_THREAD_BENCH(unsharp_bgr8, 24, COLOR_ORDER_BGR, Qx_UnsharpMaskBitmap(b, 150, 2, 0, 1));
QX_THREAD_BENCH(motion45_bgr8, 24, COLOR_ORDER_BGR, Qx_MotionBlurBitmap(b, 15, 4500, 0));
QX_THREAD_BENCH(oilify_bgr8, 24, COLOR_ORDER_BGR, Qx_OilifyBitmap(b, 5));
// Memory-bound.
QX_THREAD_BENCH(spatial3x3_bgr8, 24, COLOR_ORDER_BGR,
                Qx_SpatialFilterBitmap(b, QX_BUILTIN_FILTER(SPATIAL_SOBEL_HORIZONTAL)));
QX_THREAD_BENCH(alpha_blend_bgr8, 24, COLOR_ORDER_BGR, Qx_AlphaBlendBitmap(b, 0, 0, kWidth, kHeight, o, 0, 0, 100));
QX_THREAD_BENCH(alpha_blend_gray16, 16, COLOR_ORDER_GRAY,
                Qx_AlphaBlendBitmap(b, 0, 0, kWidth, kHeight, o, 0, 0, 30000));
QX_THREAD_BENCH(offset_wrap_bgr8, 24, COLOR_ORDER_BGR, Qx_OffsetBitmap(b, 123, 45, 0, OFFSET_EDGE_WRAP));
// Others that split their rows.
QX_THREAD_BENCH(feather_blend_bgr8, 24, COLOR_ORDER_BGR,
                Qx_FeatherAlphaBlendBitmap(b, 0, 0, kWidth, kHeight, o, 0, 0, o, 0, 0));
QX_THREAD_BENCH(mosaic_bgr8, 24, COLOR_ORDER_BGR, Qx_MosaicBitmap(b, 8));
QX_THREAD_BENCH(displace_bgr8, 24, COLOR_ORDER_BGR, Qx_DisplaceMapBitmap(b, o, 2, 2, 0, DISPLACE_EDGE_REPEAT));
QX_THREAD_BENCH(motion30_bgr8, 24, COLOR_ORDER_BGR, Qx_MotionBlurBitmap(b, 15, 3000, 0));
QX_THREAD_BENCH(offset_wrap_far_bgr8, 24, COLOR_ORDER_BGR, Qx_OffsetBitmap(b, 1234, 567, 0, OFFSET_EDGE_WRAP));
// The rows in one cycle (the height and the shift share no factor), cut by the threads.
QX_THREAD_BENCH(offset_wrap_one_cycle_bgr8, 24, COLOR_ORDER_BGR, Qx_OffsetBitmap(b, 5, 7, 0, OFFSET_EDGE_WRAP));
QX_THREAD_BENCH(offset_colour_bgr8, 24, COLOR_ORDER_BGR, Qx_OffsetBitmap(b, 123, 45, 0x00808080, OFFSET_EDGE_COLOR));
QX_THREAD_BENCH(sobel_all_bgr8, 24, COLOR_ORDER_BGR, Qx_EdgeDetectorBitmap(b, 40, EDGE_SOBEL_ALL));
QX_THREAD_BENCH(statistical_edges_bgr8, 24, COLOR_ORDER_BGR,
                Qx_EdgeDetectStatisticalBitmap(b, 3, 20, 0x00FFFFFF, 0));
QX_THREAD_BENCH(anti_alias_bgr8, 24, COLOR_ORDER_BGR, Qx_AntiAliasBitmap(b, 20, 3, 1));
QX_THREAD_BENCH(smooth_edges_bgr8, 24, COLOR_ORDER_BGR, Qx_SmoothEdgesBitmap(b, 60, 10));
QX_THREAD_BENCH(binary3x3_bgr8, 24, COLOR_ORDER_BGR, Qx_BinaryFilterBitmap(b, QX_BUILTIN_BINARY_FILTER(0)));
// The table of the intensity change, and the statistics' histogram of the gray level.
QX_THREAD_BENCH(intensity_bgr8, 24, COLOR_ORDER_BGR, UtlChangeIntensity(b, 300));
QX_THREAD_BENCH(intensity_gray16, 16, COLOR_ORDER_GRAY, UtlChangeIntensity(b, -300));
QX_THREAD_BENCH(statistics_bgr8, 24, COLOR_ORDER_BGR, measure_gray(b));
QX_THREAD_BENCH(statistics_gray16, 16, COLOR_ORDER_GRAY, measure_gray(b));

// Both libraries at their default thread counts (KrnSetThreadCount(0): one
// per core; the peer's own default). The Gaussian of radius 3 beside the
// peer's GaussianBlur of the standard deviation its three box passes
// approximate, as in the one-thread figures.
#define QX_DEFAULT_BENCH(name, call)                                                                \
    BENCHMARK_CAPTURE(Run, name, 24, COLOR_ORDER_BGR, [](BitmapDescriptor* b, BitmapDescriptor* o) { \
        (void)o;                                                                                    \
        return call;                                                                                \
    })                                                                                              \
        ->Name("default/qx/" #name)                                                                 \
        ->Arg(0)                                                                                    \
        ->Unit(benchmark::kMillisecond)                                                             \
        ->UseRealTime()

QX_DEFAULT_BENCH(gaussian3_bgr8, Qx_GaussianFilterBitmap(b, 3));
QX_DEFAULT_BENCH(spatial7x7_bgr8, Qx_SpatialFilterBitmap(b, seven()));
QX_DEFAULT_BENCH(unsharp_bgr8, Qx_UnsharpMaskBitmap(b, 150, 2, 0, 1));

#ifdef QX_BENCH_WITH_OPENCV
double sigma_of(int32_t radius) { return std::sqrt(static_cast<double>(radius) * (radius + 1)); }

// The peer out of place into matrices allocated once, at its default thread
// count (a negative count restores it).
template <class Op>
void Peer(benchmark::State& state, Op op) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(-1);
    Picture picture(kWidth, kHeight, 24, COLOR_ORDER_BGR, 5);
    const cv::Mat in = picture.mat();
    cv::Mat out(in.size(), in.type()), work(in.size(), in.type()), difference, mask;
    for (auto _ : state) {
        op(in, out, work, difference, mask);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(cv::getNumThreads()) + " threads");
    cv::setNumThreads(saved);
}

void PeerGaussian(const cv::Mat& in, cv::Mat& out, cv::Mat&, cv::Mat&, cv::Mat&) {
    const double sigma = sigma_of(3);
    cv::GaussianBlur(in, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
}

void PeerFilter7x7(const cv::Mat& in, cv::Mat& out, cv::Mat&, cv::Mat&, cv::Mat&) {
    static const cv::Mat kernel = [] {
        cv::Mat k(7, 7, CV_32F);
        for (int i = 0; i < 49; ++i) k.at<float>(i / 7, i % 7) = static_cast<float>(kSeven[4 + static_cast<size_t>(i)]) / 49.0f;
        return k;
    }();
    cv::filter2D(in, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
}

// Amount 150 %, radius 2, threshold 0: the blur, the weighted difference and
// the threshold mask that keeps the samples whose difference is small.
void PeerUnsharp(const cv::Mat& in, cv::Mat& out, cv::Mat& blurred, cv::Mat& difference, cv::Mat& mask) {
    const double sigma = sigma_of(2);
    cv::GaussianBlur(in, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    cv::addWeighted(in, 2.5, blurred, -1.5, 0.0, out);
    cv::absdiff(in, blurred, difference);
    cv::compare(difference, cv::Scalar::all(0), mask, cv::CMP_LE);
    in.copyTo(out, mask);
}

BENCHMARK_CAPTURE(Peer, gaussian3_bgr8, PeerGaussian)->Name("default/peer/gaussian3_bgr8")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, spatial7x7_bgr8, PeerFilter7x7)->Name("default/peer/spatial7x7_bgr8")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, unsharp_bgr8, PeerUnsharp)->Name("default/peer/unsharp_bgr8")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
