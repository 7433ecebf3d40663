// Statistics and the constant-opacity blend on 4000 x 3000 and 1000 x 750 pictures, beside
// the peer's meanStdDev + calcHist and addWeighted (one thread) on the same
// samples. Both sides are one streaming pass.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "qx/effects.h"

namespace {

using qx::bench::height_of;
using qx::bench::set_counters;
using qx::bench::width_of;

// Bits and Order are template arguments, so each stored format is its own instance; the case's one
// run-time argument is the picture's width.
template <int32_t Bits, int32_t Order>
void Statistics(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    StatisticsInfo info{};
    // Colour: the gray level, as the peer's histogram of one channel plus the mean of all.
    for (auto _ : state) benchmark::DoNotOptimize(Qx_GetBitmapStatisticsInfo(picture.get(), &info, 0, 0, 65535));
    // Called after the loop, when the iteration count is final. At width 4000 it adds 4000 x 3000
    // = 12,000,000 items for each iteration.
    set_counters(state);
}

template <int32_t Bits, int32_t Order>
void AlphaBlend(benchmark::State& state) {
    // The two pictures differ only in their seed, 1 and 2, so their noise differs and the blend
    // mixes unequal samples.
    qx::bench::Picture dst(width_of(state), height_of(state), Bits, Order, 1);
    qx::bench::Picture src(width_of(state), height_of(state), Bits, Order, 2);
    // The opacity is on the scale of the samples: 100 of 256 is about 0.39 and 25000 of 65536
    // about 0.38. PeerAddWeighted derives its alpha from the same two numbers, so a change here
    // must be made there too.
    const int32_t opacity = Bits == 24 ? 100 : 25000;
    for (auto _ : state)
        benchmark::DoNotOptimize(Qx_AlphaBlendBitmap(dst.get(), 0, 0, width_of(state), height_of(state), src.get(), 0, 0, opacity));
    set_counters(state);
}

// Names starting with qx/ and peer/ share the rest of the path, such as stats/bgr8, so that the
// two sides can be matched in the output.
BENCHMARK_TEMPLATE(Statistics, 24, COLOR_ORDER_BGR)->Name("qx/stats/bgr8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Statistics, 16, COLOR_ORDER_GRAY)->Name("qx/stats/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(AlphaBlend, 24, COLOR_ORDER_BGR)->Name("qx/alpha_blend/bgr8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(AlphaBlend, 16, COLOR_ORDER_GRAY)->Name("qx/alpha_blend/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_WITH_OPENCV

template <int32_t Bits, int32_t Order>
void PeerStatistics(benchmark::State& state) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    const cv::Mat m = picture.mat();
    // One bin for each possible sample value. The upper end of a calcHist range is exclusive, so
    // 256 is needed for 255 to be counted, and 65536 for 65535.
    const int bins = Bits == 24 ? 256 : 65536;
    const float range[] = {0.0f, static_cast<float>(bins)};
    const float* ranges[] = {range};
    // The histogram covers channel 0 alone, which is blue in a BGR picture, while meanStdDev below
    // covers all the channels.
    const int channels[] = {0};
    for (auto _ : state) {
        cv::Scalar mean, dev;
        cv::meanStdDev(m, mean, dev);
        // Declared inside the loop, so every iteration starts from an empty histogram and its
        // allocation is part of the time.
        cv::Mat hist;
        // The empty matrix in the mask's place means that every pixel is counted.
        cv::calcHist(&m, 1, channels, cv::Mat(), hist, 1, &bins, ranges);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(hist.data);
    }
    set_counters(state);
}

template <int32_t Bits, int32_t Order>
void PeerAddWeighted(benchmark::State& state) {
    cv::setNumThreads(1);
    qx::bench::Picture dst(width_of(state), height_of(state), Bits, Order, 1);
    qx::bench::Picture src(width_of(state), height_of(state), Bits, Order, 2);
    // Matrices are copies of the samples made by mat(), so the blending below leaves the two
    // Picture objects as they were.
    cv::Mat d = dst.mat();
    const cv::Mat s = src.mat();
    // The share of the source; the destination gets the rest. For 24 bits that is 0.390625 and
    // 0.609375.
    const double alpha = Bits == 24 ? 100.0 / 256.0 : 25000.0 / 65536.0;
    for (auto _ : state) {
        // Writes into d, which is also an input, so the destination drifts towards the source: its
        // first content weighs 0.609 after one pass and about 0.371 after two. This keeps the
        // blend in place with no second buffer.
        cv::addWeighted(s, alpha, d, 1.0 - alpha, 0.0, d);
        benchmark::DoNotOptimize(d.data);
    }
    set_counters(state);
}

BENCHMARK_TEMPLATE(PeerStatistics, 24, COLOR_ORDER_BGR)->Name("peer/stats/bgr8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(PeerStatistics, 16, COLOR_ORDER_GRAY)->Name("peer/stats/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(PeerAddWeighted, 24, COLOR_ORDER_BGR)->Name("peer/alpha_blend/bgr8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(PeerAddWeighted, 16, COLOR_ORDER_GRAY)->Name("peer/alpha_blend/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
