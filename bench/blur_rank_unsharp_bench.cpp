// The Gaussian, the box mean, the user filter's maximum and minimum and the
// unsharp mask on 4000 x 3000 and 1000 x 750 pictures (the first argument is
// the width), beside the peer library (one thread, edges replicated) on the
// same samples. The Gaussian runs at radii 3 and 30, the box mean at sides 5,
// 21 and 101: their time should not grow with them.
#include <benchmark/benchmark.h>

#include <cmath>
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

// The format comes in as a captured Kind, while width and radius are the case's arguments 0 and 1.
void Gaussian(benchmark::State& state, Kind kind) {
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    const int32_t radius = static_cast<int32_t>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(Qx_GaussianFilterBitmap(picture.get(), radius));
    set_counters(state);
}

void Average(benchmark::State& state, Kind kind) {
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    // The argument is the reach to each side of the centre, not the side itself: 2, 10 and 50 give
    // 5, 21 and 101. The side is thus odd and the window has a middle sample.
    const int32_t side = 2 * static_cast<int32_t>(state.range(1)) + 1;
    for (auto _ : state) benchmark::DoNotOptimize(Qx_AverageFilterBitmap(picture.get(), side));
    set_counters(state);
}

// A 5 x 5 rectangle of ones: the largest or smallest sample under it.
void UserRank(benchmark::State& state, Kind kind, int32_t type) {
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    // The filter is laid out as a run of 32-bit words: eight words of header, the last being the
    // rank type, then the matrix. The vector has to outlive the loop, since the call is given a
    // pointer into it.
    std::vector<int32_t> words = {QX_USER_FILTER_STRUCT_SIZE, 5, 5, 2, 2, 1, 0, type};
    // Keeps the eight header words and appends 5 x 5 = 25 ones, 33 words in all. A different
    // rectangle needs both the sides in the header and this count changed.
    words.resize(8 + 25, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Qx_UserFilterBitmap(picture.get(), reinterpret_cast<const UserFilter*>(words.data())));
    set_counters(state);
}

void Unsharp(benchmark::State& state, Kind kind) {
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    // Amount 150 percent, radius 2, threshold 0. PeerUnsharp repeats them as the weights 2.5 and
    // -1.5, sigma_of(2) and its own threshold, so the two must change together.
    for (auto _ : state) benchmark::DoNotOptimize(Qx_UnsharpMaskBitmap(picture.get(), 150, 2, 0, 1));
    set_counters(state);
}

// The same picture stored as a photograph turned a quarter (orientation 6,
// as cameras held upright record it): its time should be that of the
// top-down picture.
void UnsharpTurned(benchmark::State& state, Kind kind) {
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    // The turn is made before the loop, so only the mask is timed. The item count is unaffected,
    // since a quarter turn keeps the number of pixels.
    KrnChangeOrientation(nullptr, picture.get(), 168, ORIENTATION_RIGHT_TOP, 0);
    for (auto _ : state) benchmark::DoNotOptimize(Qx_UnsharpMaskBitmap(picture.get(), 150, 2, 0, 1));
    set_counters(state);
}

// Two widths by two radii make four cases. If the time is independent of the radius, the rows for
// 3 and 30 at one width read alike.
BENCHMARK_CAPTURE(Gaussian, bgr24, kColour)->Name("qx/gaussian/bgr24")->ArgsProduct({{4000, 1000}, {3, 30}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Gaussian, gray16, kGray16)->Name("qx/gaussian/gray16")->ArgsProduct({{4000, 1000}, {3, 30}})->Unit(benchmark::kMillisecond);
// The second list holds half sides, which Average turns into 5, 21 and 101.
BENCHMARK_CAPTURE(Average, bgr24, kColour)->Name("qx/average/bgr24")->ArgsProduct({{4000, 1000}, {2, 10, 50}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Average, gray16, kGray16)->Name("qx/average/gray16")->ArgsProduct({{4000, 1000}, {2, 10, 50}})->Unit(benchmark::kMillisecond);
// The second macro argument only labels the capture; Name replaces it in the output. The rank type
// reaches the filter header through the last argument.
BENCHMARK_CAPTURE(UserRank, max_bgr24, kColour, USER_FILTER_MAXIMUM)->Name("qx/user-max5x5/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UserRank, max_gray16, kGray16, USER_FILTER_MAXIMUM)->Name("qx/user-max5x5/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UserRank, min_bgr24, kColour, USER_FILTER_MINIMUM)->Name("qx/user-min5x5/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UserRank, min_gray16, kGray16, USER_FILTER_MINIMUM)->Name("qx/user-min5x5/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unsharp, bgr24, kColour)->Name("qx/unsharp/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unsharp, gray16, kGray16)->Name("qx/unsharp/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
// To be read against qx/unsharp/bgr24 at the same width, which differs only in the stored
// orientation.
BENCHMARK_CAPTURE(UnsharpTurned, bgr24, kColour)->Name("qx/unsharp-turned/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_WITH_OPENCV
// The peer works out of place; its output is allocated once. The Gaussian
// gets the standard deviation the three box passes approximate.
double sigma_of(int64_t radius) { return std::sqrt(static_cast<double>(radius) * (radius + 1)); }

void PeerGaussian(benchmark::State& state, Kind kind) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    // The output gets the size and type the call will produce, so the calls write into this buffer
    // and no allocation falls inside the loop.
    cv::Mat in = picture.mat(), out(in.size(), in.type());
    // A box of side 2r + 1 has variance r(r + 1) / 3, and three passes add up to r(r + 1). For
    // radius 3 each pass gives 4, the sum is 12 and sigma about 3.46; for radius 30 sigma is about
    // 30.5.
    const double sigma = sigma_of(state.range(1));
    for (auto _ : state) {
        // A size of (0, 0) lets OpenCV choose the kernel's extent from sigma, so a larger radius
        // also means a larger kernel here.
        cv::GaussianBlur(in, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

void PeerAverage(benchmark::State& state, Kind kind) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    cv::Mat in = picture.mat(), out(in.size(), in.type());
    // Must stay the same formula as in Average, or equal arguments would compare windows of
    // different sides.
    const int side = 2 * static_cast<int>(state.range(1)) + 1;
    for (auto _ : state) {
        cv::blur(in, out, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

void PeerRank(benchmark::State& state, Kind kind, bool maximum) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    cv::Mat in = picture.mat(), out(in.size(), in.type());
    // Filled rectangle of the same 5 x 5 extent as the matrix of ones in UserRank.
    const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
    for (auto _ : state) {
        // Dilation takes the largest sample under the rectangle and erosion the smallest. Both run
        // one pass, anchored at the centre.
        if (maximum)
            cv::dilate(in, out, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        else
            cv::erode(in, out, rect, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

void PeerUnsharp(benchmark::State& state, Kind kind) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), kind.bits, kind.order);
    // The blur and output buffers are allocated here; difference and mask start empty, get their
    // memory in the first iteration and keep it for the later ones.
    cv::Mat in = picture.mat(), blurred(in.size(), in.type()), out(in.size(), in.type()), difference, mask;
    const double sigma = sigma_of(2);
    const double threshold = 0;
    for (auto _ : state) {
        cv::GaussianBlur(in, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        // The same as in + 1.5 x (in - blurred), clamped to the sample range. A sample of 100 over
        // a blur of 90 becomes 250 - 135 = 115; 200 over 100 would be 350 and is stored as 255 in
        // 8 bits.
        cv::addWeighted(in, 2.5, blurred, -1.5, 0.0, out);
        // The threshold mask: samples whose difference from the blur is
        // small keep their value.
        cv::absdiff(in, blurred, difference);
        // Scalar::all puts the threshold in every channel, so the mask is decided sample by
        // sample. At 0 it selects samples equal to their blur, where 2.5 - 1.5 = 1 has already
        // kept the value; the step then adds its time and leaves the result unchanged.
        cv::compare(difference, cv::Scalar::all(threshold), mask, cv::CMP_LE);
        in.copyTo(out, mask);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

// The peer cases repeat the argument lists of the qx/ cases with the same name ending. Change both
// together, or rows will lack their partner.
BENCHMARK_CAPTURE(PeerGaussian, bgr24, kColour)->Name("peer/gaussian/bgr24")->ArgsProduct({{4000, 1000}, {3, 30}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerGaussian, gray16, kGray16)->Name("peer/gaussian/gray16")->ArgsProduct({{4000, 1000}, {3, 30}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerAverage, bgr24, kColour)->Name("peer/average/bgr24")->ArgsProduct({{4000, 1000}, {2, 10, 50}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerAverage, gray16, kGray16)->Name("peer/average/gray16")->ArgsProduct({{4000, 1000}, {2, 10, 50}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerRank, max_bgr24, kColour, true)->Name("peer/user-max5x5/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerRank, max_gray16, kGray16, true)->Name("peer/user-max5x5/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerRank, min_bgr24, kColour, false)->Name("peer/user-min5x5/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerRank, min_gray16, kGray16, false)->Name("peer/user-min5x5/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerUnsharp, bgr24, kColour)->Name("peer/unsharp/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerUnsharp, gray16, kGray16)->Name("peer/unsharp/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
