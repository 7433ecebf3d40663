// Artistic effects beside their peers: oil paint and cubism with their
// command defaults at two picture sizes 16 x apart (24 MP the larger),
// motion blur along 0 and 45 degrees beside the peer's 1 x 15 filter2D, and
// the wrapping offset beside a memcpy of the picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "qx/effects.h"

namespace {

using qx::bench::Picture;

// Sizes 16 x apart in pixels: 1500 x 1000 and 6000 x 4000.
int32_t width_of(int64_t size) { return size == 0 ? 1500 : 6000; }
int32_t height_of(int64_t size) { return size == 0 ? 1000 : 4000; }
// Must be given the same kind as order_of: 0 pairs 24 bits with BGR, and any other value pairs 16
// bits with gray. Mixing kinds would ask for a picture format the benchmarks do not mean to time.
int32_t bits_of(int64_t kind) { return kind == 0 ? 24 : 16; }
int32_t order_of(int64_t kind) { return kind == 0 ? COLOR_ORDER_BGR : COLOR_ORDER_GRAY; }

// Names the size through width_of and height_of, so it fits only cases whose picture was made with
// them. The motion blur and offset cases use blur_width and blur_height and therefore build their
// own label.
void label(benchmark::State& state, int64_t kind, int64_t size) {
    state.SetLabel(std::string(kind == 0 ? "24-bit " : "16-bit gray ") + std::to_string(width_of(size)) + "x" +
                   std::to_string(height_of(size)));
}

void BM_Oilify(benchmark::State& state) {
    const int64_t kind = state.range(0), size = state.range(1);
    Picture p(width_of(size), height_of(size), bits_of(kind), order_of(kind));
    // The picture is made before the loop, so filling it with noise is not timed. The loop hands
    // over the same picture each time, so whatever a call leaves in it is the input of the next.
    for (auto _ : state) benchmark::DoNotOptimize(Qx_OilifyBitmap(p.get(), 5));
    label(state, kind, size);
}
// The product of the two argument lists gives 2 x 2 = 4 cases. Iterations(1) stops the library
// from repeating the call to gather time, so a figure here is a single call on a newly made
// picture.
BENCHMARK(BM_Oilify)->ArgNames({"kind", "size"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Cubism(benchmark::State& state) {
    const int64_t kind = state.range(0), size = state.range(1);
    Picture p(width_of(size), height_of(size), bits_of(kind), order_of(kind));
    for (auto _ : state)
        benchmark::DoNotOptimize(Qx_CubismBitmap(p.get(), 12, 16, 0, 0, 0,
                                                 CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE));
    label(state, kind, size);
}
BENCHMARK(BM_Cubism)->ArgNames({"kind", "size"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);

// Motion blur of 15 pixels, two-sided, at 4000 x 3000 and 1000 x 750.
int32_t blur_width(int64_t size) { return size == 0 ? 1000 : 4000; }
// Goes with blur_width for the same size: 1000 x 750 = 750,000 pixels against 4000 x 3000 =
// 12,000,000, again 16 x apart.
int32_t blur_height(int64_t size) { return size == 0 ? 750 : 3000; }

void BM_MotionBlur(benchmark::State& state) {
    // The angle is in hundredths of a degree: 4500 stands for 45 degrees.
    const int64_t kind = state.range(0), size = state.range(1), angle = state.range(2);
    Picture p(blur_width(size), blur_height(size), bits_of(kind), order_of(kind));
    for (auto _ : state) benchmark::DoNotOptimize(Qx_MotionBlurBitmap(p.get(), 15, static_cast<int32_t>(angle), 0));
    state.SetLabel(std::string(kind == 0 ? "24-bit " : "16-bit gray ") + std::to_string(blur_width(size)) + "x" +
                   std::to_string(blur_height(size)));
}
BENCHMARK(BM_MotionBlur)
    ->ArgNames({"kind", "size", "angle"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 4500}})
    ->Unit(benchmark::kMillisecond);

void BM_Offset(benchmark::State& state) {
    const int64_t kind = state.range(0), size = state.range(1);
    Picture p(blur_width(size), blur_height(size), bits_of(kind), order_of(kind));
    // The shift of 1234 is wider than the small picture's 1000 columns, so there the wrap goes
    // once round and lands at 1234 - 1000 = 234; at 4000 columns it stays within the row.
    for (auto _ : state) benchmark::DoNotOptimize(Qx_OffsetBitmap(p.get(), 1234, 567, 0, OFFSET_EDGE_WRAP));
    state.SetLabel(std::string(kind == 0 ? "24-bit " : "16-bit gray ") + std::to_string(blur_width(size)) + "x" +
                   std::to_string(blur_height(size)));
}
BENCHMARK(BM_Offset)->ArgNames({"kind", "size"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The peer of the offset: one memcpy of the picture's bytes into a block
// that stays mapped, as a copy of the picture costs at best.
void BM_PeerMemcpy(benchmark::State& state) {
    const int64_t kind = state.range(0), size = state.range(1);
    Picture p(blur_width(size), blur_height(size), bits_of(kind), order_of(kind));
    // Counts stored rows, with whatever padding BytesPerLine holds. For 24 bits at 4000 x 3000
    // that is at least 12,000 x 3000 = 36,000,000 bytes. Both factors are widened before the
    // product.
    const size_t bytes = static_cast<size_t>(p.get()->BytesPerLine) * static_cast<size_t>(p.get()->Height);
    // The picture gives only the byte count; the copy runs between these two blocks. Filling both
    // writes to their memory before the loop, so the first timed copy does not pay for mapping it.
    std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler assume the copied bytes are read, together with the pointer handed
        // over above. Without the pair it could drop a copy whose result nobody uses.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PeerMemcpy)->ArgNames({"kind", "size"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_WITH_OPENCV
void BM_PeerFilter2D1x15(benchmark::State& state) {
    const int64_t kind = state.range(0), size = state.range(1);
    // Holds the peer to one thread, to match the library's default in these benchmarks.
    cv::setNumThreads(1);
    Picture p(blur_width(size), blur_height(size), bits_of(kind), order_of(kind));
    cv::Mat in = p.mat(), out;
    // Fifteen weights of 1/15 sum to 1, so a flat area keeps its value. One row by fifteen columns
    // blurs along the row, which makes this the counterpart of the 0 degree case and not of the 45
    // degree one.
    const cv::Mat kernel = cv::Mat::ones(1, 15, CV_32F) / 15.0f;
    for (auto _ : state) {
        // Depth -1 keeps the sample type of the input, and anchor (-1, -1) is the kernel's centre,
        // 7 samples to either side. The result goes to out, so each pass reads the same unblurred
        // input; out is allocated by the first call and reused after it.
        cv::filter2D(in, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_PeerFilter2D1x15)->ArgNames({"kind", "size"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
#endif

}  // namespace
