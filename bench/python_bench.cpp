// What a call through the Python package costs beside the C call under it,
// and beside OpenCV's Python binding for the same operation. An embedded
// interpreter makes each Python call as a script would (a function, a
// positional array, keyword values), so all figures come from one binary:
//   c/...        the export on a bitmap the library already holds (in place)
//   commands/... the C++ command library: the caller's pixels copied into a
//                picture, the run, the result copied out (what the package
//                does under the interpreter)
//   python/...   qxfx.<command>(array, ...) returning a new array
//   cv2/...      cv2.filter2D / cv2.GaussianBlur returning a new array
// Every call runs on one thread (both libraries are told so).
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "qx/commands.hpp"
#include "qx/core.h"
#include "qx/effects.h"

namespace py = pybind11;

namespace {

constexpr int32_t kGaussianRadius = 2;

int32_t width_of(const benchmark::State& s) { return static_cast<int32_t>(s.range(0)); }
int32_t height_of(const benchmark::State& s) { return s.range(0) == 64 ? 64 : 3000; }

void set_counters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * width_of(state) * height_of(state));
}

// The interpreter, the package and (when installed) cv2, made once and
// kept to the end of the process.
struct Python {
    py::scoped_interpreter interpreter;
    py::module_ numpy, qxfx;
    py::object cv2;

    Python() {
        py::module_::import("sys").attr("path").attr("insert")(0, QX_PYTHON_PACKAGE_DIR);
        numpy = py::module_::import("numpy");
        qxfx = py::module_::import("qxfx");
        try {
            cv2 = py::module_::import("cv2");
            cv2.attr("setNumThreads")(1);
        } catch (const py::error_already_set&) {
            cv2 = py::none();
        }
    }
};

Python& python() {
    static Python* p = new Python();
    return *p;
}

// An H x W x 3 uint8 array of smooth content with some noise.
py::object picture_array(int32_t width, int32_t height) {
    qx::bench::Picture source(width, height, 24, COLOR_ORDER_BGR);
    py::array_t<uint8_t> a({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{3}});
    auto* pixels = a.mutable_data();
    for (int32_t y = 0; y < height; ++y)
        KrnGetRow(source.get(), pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 3, y, width * 3);
    return a;
}

const int32_t kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

py::object sharpen_kernel() {
    py::list rows;
    for (int r = 0; r < 3; ++r) {
        py::list row;
        for (int c = 0; c < 3; ++c) row.append(kSharpen[r * 3 + c]);
        rows.append(row);
    }
    return rows;
}

// A Python call f(*args, **kwargs) with the GIL held, as the script makes it.
// `pixels`: the case has a picture size as its argument to count by.
void call_python(benchmark::State& state, const py::object& f, const py::tuple& args, const py::dict& kwargs,
                 bool pixels = true) {
    for (auto _ : state) {
        PyObject* r = PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr());
        if (r == nullptr) {
            const py::error_already_set e;
            state.SkipWithError(e.what());
            break;
        }
        Py_DECREF(r);
    }
    if (pixels) set_counters(state);
}

// ---- spatial filter, 3x3 ------------------------------------------------------

void CSpatialFilter(benchmark::State& state) {
    KrnSetThreadCount(1);
    qx::bench::Picture picture(width_of(state), height_of(state), 24, COLOR_ORDER_BGR);
    std::vector<uint8_t> record(QX_SPATIAL_FILTER_BYTES(3));
    auto* filter = reinterpret_cast<SpatialFilter*>(record.data());
    filter->StructSize = QX_SPATIAL_FILTER_STRUCT_SIZE;
    filter->Divisor = 1;
    filter->Bias = 0;
    filter->Dimension = 3;
    for (int i = 0; i < 9; ++i) filter->Matrix[i] = kSharpen[i];
    for (auto _ : state) benchmark::DoNotOptimize(Qx_SpatialFilterBitmap(picture.get(), filter));
    set_counters(state);
}

void CommandsSpatialFilter(benchmark::State& state, bool rgb) {
    KrnSetThreadCount(1);
    const int32_t w = width_of(state), h = height_of(state);
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 3, 100), out(in.size());
    qx::PixelLayout layout;
    layout.width = w;
    layout.height = h;
    layout.bits = 8;
    layout.channels = 3;
    layout.rgb = rgb;
    qx::Kernel kernel{3, 3, std::vector<int32_t>(kSharpen, kSharpen + 9)};
    for (auto _ : state) {
        qx::Picture p = qx::Picture::from_pixels(layout, in.data());
        qx::run("spatial-filter", p, {{"kernel", kernel}});
        p.to_pixels(layout, out.data());
        benchmark::ClobberMemory();
    }
    set_counters(state);
}

void PythonSpatialFilter(benchmark::State& state, bool rgb, bool inplace) {
    Python& py_ = python();
    KrnSetThreadCount(1);
    py::dict kwargs;
    kwargs["kernel"] = sharpen_kernel();
    if (!rgb) kwargs["rgb"] = false;
    if (inplace) kwargs["inplace"] = true;
    call_python(state, py_.qxfx.attr("spatial_filter"), py::make_tuple(picture_array(width_of(state), height_of(state))),
                kwargs);
}

void Cv2Filter2D(benchmark::State& state) {
    Python& py_ = python();
    if (py_.cv2.is_none()) {
        state.SkipWithError("cv2 is not installed (Debian: python3-opencv)");
        return;
    }
    py::object kernel = py_.numpy.attr("array")(sharpen_kernel(), py_.numpy.attr("float32"));
    py::dict kwargs;
    kwargs["borderType"] = py_.cv2.attr("BORDER_REPLICATE");
    call_python(state, py_.cv2.attr("filter2D"),
                py::make_tuple(picture_array(width_of(state), height_of(state)), -1, kernel), kwargs);
}

// ---- Gaussian -----------------------------------------------------------------

void CGaussian(benchmark::State& state) {
    KrnSetThreadCount(1);
    qx::bench::Picture picture(width_of(state), height_of(state), 24, COLOR_ORDER_BGR);
    for (auto _ : state) benchmark::DoNotOptimize(Qx_GaussianFilterBitmap(picture.get(), kGaussianRadius));
    set_counters(state);
}

void PythonGaussian(benchmark::State& state) {
    Python& py_ = python();
    KrnSetThreadCount(1);
    py::dict kwargs;
    kwargs["radius"] = kGaussianRadius;
    call_python(state, py_.qxfx.attr("gaussian"), py::make_tuple(picture_array(width_of(state), height_of(state))),
                kwargs);
}

// The standard deviation the three box passes approximate.
void Cv2GaussianBlur(benchmark::State& state) {
    Python& py_ = python();
    if (py_.cv2.is_none()) {
        state.SkipWithError("cv2 is not installed (Debian: python3-opencv)");
        return;
    }
    const double sigma = std::sqrt(static_cast<double>(kGaussianRadius) * (kGaussianRadius + 1));
    py::dict kwargs;
    kwargs["borderType"] = py_.cv2.attr("BORDER_REPLICATE");
    call_python(state, py_.cv2.attr("GaussianBlur"),
                py::make_tuple(picture_array(width_of(state), height_of(state)), py::make_tuple(0, 0), sigma), kwargs);
}

// ---- the cost of the call itself ---------------------------------------------

// A measurement on a 1 x 1 picture: nearly nothing but the way in and out.
void PythonCallOnly(benchmark::State& state) {
    Python& py_ = python();
    py::object one = py_.numpy.attr("zeros")(py::make_tuple(1, 1), py_.numpy.attr("uint8"));
    call_python(state, py_.qxfx.attr("stats"), py::make_tuple(one), py::dict(), false);
}

void CommandsCallOnly(benchmark::State& state) {
    const uint8_t pixel = 0;
    qx::PixelLayout layout;
    layout.width = layout.height = 1;
    layout.channels = 1;
    for (auto _ : state) {
        qx::Picture p = qx::Picture::from_pixels(layout, &pixel);
        benchmark::DoNotOptimize(qx::run("stats", p).json.size());
    }
}

}  // namespace

BENCHMARK(CSpatialFilter)->Name("c/spatial-filter-3x3/rgb24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CommandsSpatialFilter, rgb, true)->Name("commands/spatial-filter-3x3/rgb24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CommandsSpatialFilter, bgr, false)->Name("commands/spatial-filter-3x3/bgr24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PythonSpatialFilter, rgb, true, false)->Name("python/spatial-filter-3x3/rgb24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PythonSpatialFilter, bgr, false, false)->Name("python/spatial-filter-3x3/bgr24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PythonSpatialFilter, inplace, false, true)
    ->Name("python/spatial-filter-3x3-inplace/bgr24")
    ->Arg(64)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Cv2Filter2D)->Name("cv2/filter2D-3x3/bgr24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CGaussian)->Name("c/gaussian-r2/rgb24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PythonGaussian)->Name("python/gaussian-r2/rgb24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Cv2GaussianBlur)->Name("cv2/GaussianBlur/bgr24")->Arg(64)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CommandsCallOnly)->Name("commands/stats/1x1")->Unit(benchmark::kMicrosecond);
BENCHMARK(PythonCallOnly)->Name("python/stats/1x1")->Unit(benchmark::kMicrosecond);
