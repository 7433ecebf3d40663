// The binary filter and the Sobel and Prewitt detectors on 4000 x 3000 and
// 1000 x 750 pictures, 8-bit gray and colour (and 16-bit gray for the
// binary filter), beside the peer's erode / dilate and
// Sobel / filter2D plus magnitude and threshold (one thread, edges
// replicated) on the same samples.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "qx/effects.h"

namespace {

using qx::bench::height_of;
using qx::bench::set_counters;
using qx::bench::width_of;

template <int32_t Bits, int32_t Order, int32_t Element>
void Binary(benchmark::State& state) {
    qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
    // The element is a template argument, so each case is its own instantiation and nothing is
    // chosen inside the loop.
    for (auto _ : state) benchmark::DoNotOptimize(Qx_BinaryFilterBitmap(picture.get(), QX_BUILTIN_BINARY_FILTER(Element)));
    set_counters(state);
}

template <int32_t Bits, int32_t Order, uint32_t Type>
void Detector(benchmark::State& state) {
    for (auto _ : state) {
        // The detector overwrites the picture with its result, so each iteration builds a fresh
        // one from the same arguments. The clock is stopped meanwhile, because filling 4000 x 3000
        // pixels would otherwise be counted as detection.
        state.PauseTiming();
        qx::bench::Picture picture(width_of(state), height_of(state), Bits, Order);
        state.ResumeTiming();
        // The threshold 60 has to stay equal to the one in PeerGradient, or the two sides would
        // mark different pixels.
        benchmark::DoNotOptimize(Qx_EdgeDetectorBitmap(picture.get(), 60, Type));
    }
    set_counters(state);
}

// The name must be a string literal, since it is joined to the prefix by the preprocessor. The
// macro leaves out the final semicolon, which each use supplies.
#define QX_BINARY(bits, order, element, name)                                                               \
    BENCHMARK(Binary<bits, order, element>)->Name("qx/binary/" name)->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond)
QX_BINARY(8, COLOR_ORDER_GRAY, BINARY_DILATE_SQUARE, "dilate_square/gray8");
QX_BINARY(8, COLOR_ORDER_GRAY, BINARY_ERODE_SQUARE, "erode_square/gray8");
QX_BINARY(8, COLOR_ORDER_GRAY, BINARY_DILATE_HORIZONTAL, "dilate_horizontal/gray8");
QX_BINARY(8, COLOR_ORDER_GRAY, BINARY_ERODE_DIAGONAL_CROSS, "erode_cross/gray8");
QX_BINARY(24, COLOR_ORDER_BGR, BINARY_DILATE_SQUARE, "dilate_square/bgr24");
QX_BINARY(24, COLOR_ORDER_BGR, BINARY_ERODE_SQUARE, "erode_square/bgr24");
QX_BINARY(16, COLOR_ORDER_GRAY, BINARY_ERODE_SQUARE, "erode_square/gray16");

// Works like QX_BINARY, with the edge type as the last template argument and its own name prefix.
#define QX_DETECTOR(bits, order, type, name)                                                                 \
    BENCHMARK(Detector<bits, order, type>)->Name("qx/edges/" name)->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond)
QX_DETECTOR(8, COLOR_ORDER_GRAY, EDGE_SOBEL_HORIZONTAL, "sobel_horizontal/gray8");
QX_DETECTOR(8, COLOR_ORDER_GRAY, EDGE_SOBEL_VERTICAL, "sobel_vertical/gray8");
QX_DETECTOR(8, COLOR_ORDER_GRAY, EDGE_SOBEL_ALL, "sobel_all/gray8");
QX_DETECTOR(8, COLOR_ORDER_GRAY, EDGE_PREWITT_HORIZONTAL, "prewitt_horizontal/gray8");
QX_DETECTOR(24, COLOR_ORDER_BGR, EDGE_SOBEL_HORIZONTAL, "sobel_horizontal/bgr24");
QX_DETECTOR(24, COLOR_ORDER_BGR, EDGE_SOBEL_ALL, "sobel_all/bgr24");

#ifdef QX_BENCH_WITH_OPENCV
// The peer works out of place; its output matrices are allocated once.
void PeerMorphology(benchmark::State& state, int32_t bits, int32_t order, int op, cv::Mat element) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), bits, order);
    cv::Mat in = picture.mat();
    cv::Mat out(in.size(), in.type());
    for (auto _ : state) {
        // One pass with the anchor at the element's centre. Dilation takes the largest sample
        // under the element's nonzero cells and erosion the smallest, separately for each channel.
        // The border mode is given explicitly because OpenCV's default for this call is a constant
        // border.
        cv::morphologyEx(in, out, op, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

cv::Mat square() { return cv::Mat::ones(3, 3, CV_8U); }
// Only the left neighbour, the pixel itself and the right neighbour take part, so rows do not
// affect each other.
cv::Mat horizontal() { return (cv::Mat_<uint8_t>(3, 3) << 0, 0, 0, 1, 1, 1, 0, 0, 0); }
// The diagonal cross: the four corners and the centre, not the upright cross of the four direct
// neighbours.
cv::Mat cross() { return (cv::Mat_<uint8_t>(3, 3) << 1, 0, 1, 0, 1, 0, 1, 0, 1); }

// |G| / D > t as the detector computes it: the gradient (dx or dy of the
// peer's Sobel, or filter2D with the Prewitt kernel), its magnitude, a
// threshold to the largest value.
void PeerGradient(benchmark::State& state, int32_t bits, int32_t order, bool sobel, bool acrossColumns, bool both) {
    cv::setNumThreads(1);
    qx::bench::Picture picture(width_of(state), height_of(state), bits, order);
    cv::Mat in = picture.mat();
    // The gradients are signed 16-bit because an 8-bit Sobel result runs from -1020 to 1020. The
    // second pair is used only when both directions are wanted, so that the first result survives
    // until the maximum is taken.
    cv::Mat g(in.size(), CV_16SC(in.channels())), g2(in.size(), CV_16SC(in.channels()));
    cv::Mat mag(in.size(), in.type()), mag2(in.size(), in.type()), out(in.size(), in.type());
    const cv::Mat prewittRows = (cv::Mat_<float>(3, 3) << -1, -1, -1, 0, 0, 0, 1, 1, 1);
    // Transposing turns the difference between rows into the difference between columns.
    const cv::Mat prewittCols = prewittRows.t();
    // Computes one direction into the caller's matrices. With columns set, the difference is taken
    // from left to right (dx), otherwise from top to bottom (dy).
    auto one = [&](bool columns, cv::Mat& grad, cv::Mat& m) {
        if (sobel)
            cv::Sobel(in, grad, CV_16S, columns ? 1 : 0, columns ? 0 : 1, 3, 1, 0, cv::BORDER_REPLICATE);
        else
            cv::filter2D(in, grad, CV_16S, columns ? prewittCols : prewittRows, cv::Point(-1, -1), 0,
                         cv::BORDER_REPLICATE);
        // Divides by the sum of the weights on one side of the kernel, 1 + 2 + 1 = 4 for Sobel and
        // 1 + 1 + 1 = 3 for Prewitt, and drops the sign. The result is rounded to 8 bits: a Sobel
        // gradient of -244 becomes 61. The output is 8-bit whatever the input, which fits the
        // 8-bit samples of the cases registered below.
        cv::convertScaleAbs(grad, m, sobel ? 0.25 : 1.0 / 3);
    };
    for (auto _ : state) {
        one(acrossColumns, g, mag);
        if (both) {
            one(!acrossColumns, g2, mag2);
            // The stronger direction decides, not the sum: magnitudes 40 and 90 give 90. Writing
            // back into mag lets the threshold below serve both variants.
            cv::max(mag, mag2, mag);
        }
        // The comparison is strict: 60 becomes 0 and 61 becomes 255.
        cv::threshold(mag, out, 60, 255, cv::THRESH_BINARY);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

// Bits, order and element repeat those of the QX_BINARY case with the same name ending; change
// them in pairs.
BENCHMARK_CAPTURE(PeerMorphology, dilate_square_gray8, 8, COLOR_ORDER_GRAY, cv::MORPH_DILATE, square())
    ->Name("peer/binary/dilate_square/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerMorphology, erode_square_gray8, 8, COLOR_ORDER_GRAY, cv::MORPH_ERODE, square())
    ->Name("peer/binary/erode_square/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerMorphology, dilate_horizontal_gray8, 8, COLOR_ORDER_GRAY, cv::MORPH_DILATE, horizontal())
    ->Name("peer/binary/dilate_horizontal/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerMorphology, erode_cross_gray8, 8, COLOR_ORDER_GRAY, cv::MORPH_ERODE, cross())
    ->Name("peer/binary/erode_cross/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerMorphology, dilate_square_bgr24, 24, COLOR_ORDER_BGR, cv::MORPH_DILATE, square())
    ->Name("peer/binary/dilate_square/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerMorphology, erode_square_bgr24, 24, COLOR_ORDER_BGR, cv::MORPH_ERODE, square())
    ->Name("peer/binary/erode_square/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerMorphology, erode_square_gray16, 16, COLOR_ORDER_GRAY, cv::MORPH_ERODE, square())
    ->Name("peer/binary/erode_square/gray16")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);

// The flags read sobel, acrossColumns, both. The horizontal detector uses the difference between
// rows, since a horizontal edge is a change from one row to the next, so acrossColumns is false.
BENCHMARK_CAPTURE(PeerGradient, sobel_horizontal_gray8, 8, COLOR_ORDER_GRAY, true, false, false)
    ->Name("peer/edges/sobel_horizontal/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerGradient, sobel_vertical_gray8, 8, COLOR_ORDER_GRAY, true, true, false)
    ->Name("peer/edges/sobel_vertical/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
// With both set, acrossColumns only decides which direction is computed first; the maximum is the
// same either way.
BENCHMARK_CAPTURE(PeerGradient, sobel_all_gray8, 8, COLOR_ORDER_GRAY, true, false, true)
    ->Name("peer/edges/sobel_all/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerGradient, prewitt_horizontal_gray8, 8, COLOR_ORDER_GRAY, false, false, false)
    ->Name("peer/edges/prewitt_horizontal/gray8")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerGradient, sobel_horizontal_bgr24, 24, COLOR_ORDER_BGR, true, false, false)
    ->Name("peer/edges/sobel_horizontal/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerGradient, sobel_all_bgr24, 24, COLOR_ORDER_BGR, true, false, true)
    ->Name("peer/edges/sobel_all/bgr24")->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
