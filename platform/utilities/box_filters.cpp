// Box means and the three-box Gaussian. Each pass keeps one running sum per
// column over the rows of the window and slides a horizontal sum over those
// column sums, so a pass costs the same for every window size: the window
// only changes which rows enter and leave.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "operation_checks.h"
#include "qx/utilities.h"

namespace {

constexpr const char* kModule = "platform/utilities/box_filters";

using qx::utl::Block;
using qx::utl::Engine;

struct Area {
    int32_t x0, y0, x1, y1;  // exclusive ends
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Area expanded(const RECT& r, int64_t by, int32_t width, int32_t height) {
    auto c = [](int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
    return {c(r.left - by, width), c(r.top - by, height), c(r.right + by, width), c(r.bottom + by, height)};
}

// floor((s + half) / d) for sums of the accumulator type; 32-bit sums divide
// by a reciprocal multiply with one correction step.
template <class Acc>
struct Divider {
    Acc d;
    Acc half;
    uint64_t m;
    Divider(Acc divisor, bool round) : d(divisor), half(round ? divisor / 2 : 0), m((uint64_t{1} << 32) / divisor) {}
    Acc operator()(Acc s) const {
        s += half;
        if constexpr (sizeof(Acc) == 4) {
            uint64_t q = (static_cast<uint64_t>(s) * m) >> 32;
            q += (static_cast<uint64_t>(s) - q * d) >= d ? 1 : 0;
            return static_cast<Acc>(q);
        } else {
            return s / d;
        }
    }
};

// Calls add(index, weight) for the indexes that the window first..last takes
// when indexes outside 0..count-1 repeat the nearest end.
template <class Add>
void clamped_window(int64_t first, int64_t last, int32_t count, Add add) {
    if (count == 1) {
        add(0, last - first + 1);
        return;
    }
    const int64_t lo = std::clamp<int64_t>(first, 0, count - 1);
    const int64_t hi = std::clamp<int64_t>(last, 0, count - 1);
    for (int64_t i = lo; i <= hi; ++i) {
        int64_t w = 1;
        if (i == 0) w = std::min<int64_t>(last, 0) - first + 1;
        if (i == count - 1) w = last - std::max<int64_t>(first, count - 1) + 1;
        if (w > 0) add(static_cast<int32_t>(i), w);
    }
}

// A plane of interleaved samples: the whole bitmap, `width` x `height` pixels.
template <class T>
struct Plane {
    T* data;
    int32_t width;
    int32_t height;
    int32_t channels;
    const T* row(int32_t y) const { return data + static_cast<int64_t>(y) * width * channels; }
    T* row(int32_t y) { return data + static_cast<int64_t>(y) * width * channels; }
};

// One box pass of side n over area `a` of `src`. `sink.row(y)` gives the
// buffer (a whole row of samples) that receives the row's results in the
// area's columns, `sink.finish(y)` is called once the row is complete; a
// result other than 1 from it ends the pass.
template <class T, class Acc, int C, class Sink>
int32_t box_pass(const Plane<T>& src, int32_t n, const Area& a, bool round, Sink& sink, Acc* columnSums) {
    const int32_t w = src.width;
    const int32_t h = src.height;
    const int64_t before = (n - 1) / 2;
    const int64_t after = n / 2;
    const Divider<Acc> divide(static_cast<Acc>(static_cast<Acc>(n) * static_cast<Acc>(n)), round);
    // Columns whose sums the area's windows read.
    const int32_t c0 = static_cast<int32_t>(std::clamp<int64_t>(a.x0 - before, 0, w - 1));
    const int32_t c1 = static_cast<int32_t>(std::clamp<int64_t>(a.x1 - 1 + after, 0, w - 1)) + 1;
    Acc* v = columnSums;
    std::fill(v + static_cast<int64_t>(c0) * C, v + static_cast<int64_t>(c1) * C, Acc{0});
    clamped_window(a.y0 - before, a.y0 + after, h, [&](int32_t r, int64_t weight) {
        const T* s = src.row(r);
        const Acc k = static_cast<Acc>(weight);
        for (int64_t i = static_cast<int64_t>(c0) * C; i < static_cast<int64_t>(c1) * C; ++i)
            v[i] += k * static_cast<Acc>(s[i]);
    });
    for (int32_t y = a.y0; y < a.y1; ++y) {
        T* out = sink.row(y);
        Acc hs[C] = {};
        clamped_window(a.x0 - before, a.x0 + after, w, [&](int32_t x, int64_t weight) {
            for (int c = 0; c < C; ++c) hs[c] += static_cast<Acc>(weight) * v[static_cast<int64_t>(x) * C + c];
        });
        for (int c = 0; c < C; ++c) out[static_cast<int64_t>(a.x0) * C + c] = static_cast<T>(divide(hs[c]));
        for (int32_t x = a.x0 + 1; x < a.x1; ++x) {
            const int64_t in = std::min<int64_t>(x + after, w - 1);
            const int64_t gone = std::max<int64_t>(x - 1 - before, 0);
            for (int c = 0; c < C; ++c) {
                hs[c] += v[in * C + c];
                hs[c] -= v[gone * C + c];
                out[static_cast<int64_t>(x) * C + c] = static_cast<T>(divide(hs[c]));
            }
        }
        const int32_t r = sink.finish(y);
        if (r != FX_SUCCESS) return r;
        if (y + 1 == a.y1) break;
        const int32_t enter = static_cast<int32_t>(std::min<int64_t>(y + 1 + after, h - 1));
        const int32_t leave = static_cast<int32_t>(std::max<int64_t>(y - before, 0));
        if (enter == leave) continue;
        const T* e = src.row(enter);
        const T* l = src.row(leave);
        for (int64_t i = static_cast<int64_t>(c0) * C; i < static_cast<int64_t>(c1) * C; ++i)
            v[i] += static_cast<Acc>(e[i]) - static_cast<Acc>(l[i]);
    }
    return FX_SUCCESS;
}

// Results into another plane.
template <class T>
struct PlaneSink {
    Plane<T>* dst;
    T* row(int32_t y) { return dst->row(y); }
    int32_t finish(int32_t) { return FX_SUCCESS; }
};

// Results written back through the row engine.
template <class T>
struct EngineSink {
    HROWENGINE engine;
    const Plane<T>* fill;  // supplies the columns outside the area
    T* buffer;
    bool confine;          // region writes, progress counted separately
    T* row(int32_t y) {
        std::memcpy(buffer, fill->row(y), sizeof(T) * static_cast<size_t>(fill->width) * fill->channels);
        return buffer;
    }
    int32_t finish(int32_t y) {
        if (!confine) return UtlRowWrite(engine, buffer, y, 0, 0);
        const int32_t r = UtlRowPutAt(engine, buffer, y, 0, 0);
        return r == FX_SUCCESS ? UtlRowStep(engine) : r;
    }
};

struct Job {
    int32_t side;      // box side
    int32_t passes;    // 1 or 3
    bool round;        // nearest instead of floor
    bool useRegion;    // work rectangle and confined writes
    int32_t first, last;  // progress range
};

template <class T, class Acc, int C>
int32_t run_typed(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    const int32_t w = bitmap->Width;
    const int32_t h = bitmap->Height;
    bool hasRegion = false;
    RECT rect{0, 0, w, h};
    if (job.useRegion) rect = qx::utl::work_rect(bitmap, &hasRegion);
    const int64_t rowSamples = static_cast<int64_t>(w) * C;
    const int64_t planeSamples = rowSamples * h;
    Block<T> first(kModule, __LINE__), second(kModule, __LINE__), buffer(kModule, __LINE__);
    Block<Acc> sums(kModule, __LINE__);
    if (!first.allocate(planeSamples) || !sums.allocate(rowSamples) || !buffer.allocate(rowSamples))
        return FX_ERR_NO_MEMORY;
    if (job.passes > 1 && !second.allocate(planeSamples)) return FX_ERR_NO_MEMORY;
    Plane<T> a{first.get(), w, h, C};
    Plane<T> b{second.get(), w, h, C};
    for (int32_t y = 0; y < h; ++y) {
        const int32_t r = UtlRowRead(engine.get(), a.row(y), y, 0, 0);
        if (r != FX_SUCCESS) return r;
    }
    // With a region, progress runs over the rectangle's rows and every write
    // is confined to the region.
    int32_t r = hasRegion ? UtlRowBeginRectProgress(engine.get(), job.first, job.last, &rect)
                          : UtlRowBeginProgress(engine.get(), job.first, job.last);
    if (r != FX_SUCCESS) return r;
    const Area target = expanded(rect, 0, w, h);
    if (target.empty()) return FX_SUCCESS;
    if (job.passes == 3) {
        // Pass k computes what pass k + 1 reads: the rectangle widened by the
        // windows still to come.
        const int64_t reach = (job.side - 1) / 2;
        PlaneSink<T> toB{&b};
        r = box_pass<T, Acc, C>(a, job.side, expanded(rect, 2 * reach, w, h), job.round, toB, sums.get());
        if (r != FX_SUCCESS) return r;
        PlaneSink<T> toA{&a};
        r = box_pass<T, Acc, C>(b, job.side, expanded(rect, reach, w, h), job.round, toA, sums.get());
        if (r != FX_SUCCESS) return r;
    }
    EngineSink<T> out{engine.get(), &a, buffer.get(), hasRegion};
    return box_pass<T, Acc, C>(a, job.side, target, job.round, out, sums.get());
}

template <class T, int C>
int32_t run_channels(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    const uint64_t d = static_cast<uint64_t>(job.side) * static_cast<uint64_t>(job.side);
    const uint64_t bound = d * std::numeric_limits<T>::max() + d / 2;
    if (bound <= std::numeric_limits<uint32_t>::max()) return run_typed<T, uint32_t, C>(engine, bitmap, job);
    return run_typed<T, uint64_t, C>(engine, bitmap, job);
}

int32_t run(BitmapDescriptor* bitmap, const Job& job) {
    Engine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    const int32_t bits = engine.bits();
    const int32_t channels = engine.channels();
    if (bits == 16)
        r = channels == 3 ? run_channels<uint16_t, 3>(engine, bitmap, job) : run_channels<uint16_t, 1>(engine, bitmap, job);
    else
        r = channels == 3 ? run_channels<uint8_t, 3>(engine, bitmap, job) : run_channels<uint8_t, 1>(engine, bitmap, job);
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t UtlAverageFilter(BitmapDescriptor* bitmap, int32_t dimension) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (dimension < 1 || dimension > 65535) return FX_ERR_INVALID_PARAMETER;
        return run(bitmap, Job{dimension, 1, false, true, 0, 100});
    });
}

QX_API int32_t UtlGaussianFilter(BitmapDescriptor* bitmap, int32_t radius) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (radius < 1 || radius > 32767) return FX_ERR_INVALID_PARAMETER;
        return run(bitmap, Job{2 * radius + 1, 3, true, true, 0, 100});
    });
}

QX_API int32_t UtlBlur(BitmapDescriptor* bitmap, int32_t radius, int32_t colorType, int32_t flags) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (radius < 1 || radius > 32767 || (colorType != 1 && colorType != 2) || flags != 2)
            return FX_ERR_INVALID_PARAMETER;
        return run(bitmap, Job{2 * radius + 1, 3, true, false, 0, 50});
    });
}
