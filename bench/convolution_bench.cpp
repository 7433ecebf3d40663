// The spatial filter, emboss, sharpen and the user filter's weighted sum on
// 4000 x 3000 and 1000 x 750 pictures (the argument is the width), beside the
// peer's filter2D (one thread, edges replicated) on the same samples.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "qx/effects.h"

namespace {

using qx::bench::height_of;
using qx::bench::Kind;
using qx::bench::kColour;
using qx::bench::kGray16;
using qx::bench::set_counters;
using qx::bench::width_of;

// The filter record as plain 32-bit words: four header words, among them the divisor 49 and the
// side 7, then 49 coefficients row by row. A coefficient is 1 + i % 3, less 2 at each fifth index:
// i = 0 gives -1, i = 2 gives 3, i = 10 gives 0. They add up to 77, so after the division a flat
// area comes out about 1.57 times as bright.
std::vector<int32_t> seven_by_seven() {
    std::vector<int32_t> words = {20, 49, 0, 7};
    for (int32_t i = 0; i < 49; ++i) words.push_back(1 + (i % 3) - (i % 5 == 0 ? 2 : 0));
    return words;
}

template <int32_t Bits, int32_t Order>
void SpatialBuiltin3x3(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    // The picture is made once, before the timed loop, and filtered in place, so a later iteration
    // works on the output of the earlier ones.
    for (auto _ : state) benchmark::DoNotOptimize(Qx_SpatialFilterBitmap(picture.get(), QX_BUILTIN_FILTER(22)));
    set_counters(state);
}

template <int32_t Bits, int32_t Order>
void SpatialCaller7x7(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    // The filter pointer passed below points into this vector, so the vector has to stay alive and
    // unchanged for the whole loop.
    auto words = seven_by_seven();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Qx_SpatialFilterBitmap(picture.get(), reinterpret_cast<const SpatialFilter*>(words.data())));
    set_counters(state);
}

template <int32_t Bits, int32_t Order>
void Emboss(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    for (auto _ : state) benchmark::DoNotOptimize(Qx_EmbossBitmap(picture.get(), 1, 700));
    set_counters(state);
}

template <int32_t Bits, int32_t Order>
void Sharpen(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    for (auto _ : state) benchmark::DoNotOptimize(Qx_SharpenBitmap(picture.get(), 400));
    set_counters(state);
}

// The same 7 x 7 kernel as the spatial filter's, anchored at its centre.
template <int32_t Bits, int32_t Order>
void UserDense7x7(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    auto spatial = seven_by_seven();
    // This record has a longer header than the spatial one, eight words: the size, 7 x 7 cells,
    // the anchor at 3, 3, the divisor 49, the offset 0 and the summing mode.
    std::vector<int32_t> words = {QX_USER_FILTER_STRUCT_SIZE, 7, 7, 3, 3, 49, 0, USER_FILTER_SUM};
    // Starting at + 4 skips the spatial header, so only the 49 coefficients are appended. A change
    // to the header length in seven_by_seven() must be repeated here and in seven().
    words.insert(words.end(), spatial.begin() + 4, spatial.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(Qx_UserFilterBitmap(picture.get(), reinterpret_cast<const UserFilter*>(words.data())));
    set_counters(state);
}

// The part of the name after "qx/" is repeated after "peer/" in the cases below, which is how the
// two results are paired; rename both together.
BENCHMARK(SpatialBuiltin3x3<24, COLOR_ORDER_BGR>)->Name("qx/spatial3x3/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(SpatialBuiltin3x3<16, COLOR_ORDER_GRAY>)->Name("qx/spatial3x3/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(SpatialCaller7x7<24, COLOR_ORDER_BGR>)->Name("qx/spatial7x7/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(SpatialCaller7x7<16, COLOR_ORDER_GRAY>)->Name("qx/spatial7x7/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Emboss<24, COLOR_ORDER_BGR>)->Name("qx/emboss/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Emboss<16, COLOR_ORDER_GRAY>)->Name("qx/emboss/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Sharpen<24, COLOR_ORDER_BGR>)->Name("qx/sharpen/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Sharpen<16, COLOR_ORDER_GRAY>)->Name("qx/sharpen/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(UserDense7x7<24, COLOR_ORDER_BGR>)->Name("qx/user7x7/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(UserDense7x7<16, COLOR_ORDER_GRAY>)->Name("qx/user7x7/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_WITH_OPENCV
// The peer works out of place; its output matrix is allocated once.
void PeerFilter(benchmark::State& state, Kind kind, cv::Mat kernel, double delta) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    cv::Mat in = picture.mat();
    cv::Mat out(in.size(), in.type());
    for (auto _ : state) {
        // Depth -1 keeps the sample type of the input, so results are clamped to its range, and
        // the anchor (-1, -1) means the kernel's centre.
        cv::filter2D(in, out, -1, kernel, cv::Point(-1, -1), delta, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

// The weights add up to 0, so a flat area gives 0, and negative sums are clamped to 0 in the
// unsigned output.
cv::Mat sobel() { return (cv::Mat_<float>(3, 3) << 1, 2, 1, 0, 0, 0, -1, -2, -1); }
// Three times the difference between the top right and the bottom left neighbour. A flat area
// gives 0, which is why the emboss cases add a delta.
cv::Mat emboss() { return (cv::Mat_<float>(3, 3) << 0, 0, 3, 0, 0, 0, -3, 0, 0); }
cv::Mat sharpen() {
    // The centre 44 less the eight neighbours leaves 36, so dividing by 36 keeps flat areas
    // unchanged.
    return (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 44, -1, -1, -1, -1) / 36.0f;
}
cv::Mat seven() {
    auto words = seven_by_seven();
    cv::Mat k(7, 7, CV_32F);
    // Index i becomes row i / 7 and column i % 7, and 4 + i steps over the header. The divisor is
    // folded into the coefficients because filter2D takes none: i = 1 is stored at row 0, column 1
    // as 2 / 49.
    for (int i = 0; i < 49; ++i) k.at<float>(i / 7, i % 7) = static_cast<float>(words[4 + i]) / 49.0f;
    return k;
}

// The kernel expression is evaluated when the benchmark function is called, ahead of its timed
// loop, so building the kernel is not measured.
BENCHMARK_CAPTURE(PeerFilter, spatial3x3_bgr24, kColour, sobel(), 0.0)->Name("peer/spatial3x3/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerFilter, spatial3x3_gray16, kGray16, sobel(), 0.0)->Name("peer/spatial3x3/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerFilter, spatial7x7_bgr24, kColour, seven(), 0.0)->Name("peer/spatial7x7/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerFilter, spatial7x7_gray16, kGray16, seven(), 0.0)->Name("peer/spatial7x7/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerFilter, emboss_bgr24, kColour, emboss(), 128.0)->Name("peer/emboss/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
// The delta is the 8-bit one scaled to 16-bit samples: 128 x 257 = 32896.
BENCHMARK_CAPTURE(PeerFilter, emboss_gray16, kGray16, emboss(), 32896.0)->Name("peer/emboss/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerFilter, sharpen_bgr24, kColour, sharpen(), 0.0)->Name("peer/sharpen/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerFilter, sharpen_gray16, kGray16, sharpen(), 0.0)->Name("peer/sharpen/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
