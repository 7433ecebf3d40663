// Motion blur: every sample becomes the mean of its channel along a line
// segment. Multiples of 90 degrees slide a box along stored rows (vertical
// blurs re-store the bitmap transposed); other angles average a kernel of
// pixel offsets over a ring of rows.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/motion_blur";

using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// The region's bounding rectangle, or the whole bitmap, never beyond it.
RECT work_area(const BitmapDescriptor* bitmap) {
    RECT area{0, 0, bitmap->Width, bitmap->Height};
    if (DisHasRegion(bitmap)) {
        RECT bounds{};
        if (DisGetRegionBounds(bitmap, nullptr, &bounds) == FX_SUCCESS) {
            area.left = std::max(bounds.left, 0);
            area.top = std::max(bounds.top, 0);
            area.right = std::min(bounds.right, bitmap->Width);
            area.bottom = std::min(bounds.bottom, bitmap->Height);
        }
    }
    return area;
}

int32_t begin_rows(HROWENGINE engine, const BitmapDescriptor* bitmap) {
    return DisHasRegion(bitmap) ? UtlRowBeginRegion(engine) : UtlRowBegin(engine);
}

// Sum of samples of one channel over columns a .. b (inclusive) of a row,
// columns outside the row standing for the nearest column inside. prefix[i]
// is the sum of columns 0 .. i-1.
inline uint64_t window_sum(const uint64_t* prefix, const uint64_t first, const uint64_t last, int64_t a, int64_t b,
                           int64_t width) {
    uint64_t sum = 0;
    if (a < 0) {
        const int64_t upto = std::min<int64_t>(b, -1);
        sum += static_cast<uint64_t>(upto - a + 1) * first;
        a = 0;
    }
    if (b > width - 1) {
        const int64_t from = std::max<int64_t>(a, width);
        sum += static_cast<uint64_t>(b - from + 1) * last;
        b = width - 1;
    }
    if (a <= b) sum += prefix[b + 1] - prefix[a];
    return sum;
}

// The box along each stored row: output x averages columns x + from .. x + to.
// Prefix sums give the same means as a running sum, at a cost that does not
// depend on the window.
template <class T>
int32_t box_rows(HROWENGINE engine, const RECT& area, int32_t width, int32_t p, T* in, T* out, uint64_t* prefix,
                 int64_t from, int64_t to) {
    const uint64_t count = static_cast<uint64_t>(to - from + 1);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        if (const int32_t r = UtlRowRead(engine, in, y, 0, 0); r != FX_SUCCESS) return r;
        for (int32_t c = 0; c < p; ++c) {
            prefix[0] = 0;
            for (int32_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + in[int64_t{x} * p + c];
            const uint64_t first = in[c];
            const uint64_t last = in[int64_t{width - 1} * p + c];
            for (int32_t x = area.left; x < area.right; ++x)
                out[int64_t{x} * p + c] =
                    static_cast<T>(window_sum(prefix, first, last, x + from, x + to, width) / count);
        }
        if (const int32_t r = UtlRowWrite(engine, out, y, 0, 0); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

int32_t fast_path(BitmapDescriptor* bitmap, int64_t k, bool oneSided, bool backward) {
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t bits = engine.sample_bits();
    const int32_t p = engine.channels();
    const int64_t h = (k - 1) / 2;
    const int64_t g = k / 2 + 1;

    TrackedBlock<uint8_t> in(kModule, __LINE__), out(kModule, __LINE__);
    in.adopt(UtlRowAllocBuffer(engine.get()));
    if (!in) return FX_ERR_NO_MEMORY;
    out.adopt(UtlRowAllocBuffer(engine.get()));
    if (!out) return FX_ERR_NO_MEMORY;
    TrackedBlock<uint64_t> prefix(kModule, __LINE__);
    if (!prefix.allocate(int64_t{bitmap->Width} + 1)) return FX_ERR_NO_MEMORY;

    const RECT area = work_area(bitmap);
    if (const int32_t r = begin_rows(engine.get(), bitmap); r != FX_SUCCESS) return r;

    int64_t from = -h, to = k - 1 - h;        // two-sided: L samples
    if (oneSided && !backward) from = 0, to = g - 1;  // x .. x + L
    if (oneSided && backward) from = -(g - 1), to = 0;  // x - L .. x
    const int32_t r =
        bits == 16 ? box_rows(engine.get(), area, bitmap->Width, p, reinterpret_cast<uint16_t*>(in.get()),
                              reinterpret_cast<uint16_t*>(out.get()), prefix.get(), from, to)
                   : box_rows(engine.get(), area, bitmap->Width, p, in.get(), out.get(), prefix.get(), from, to);
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

struct Offset {
    int32_t dx, dy;
};

// The cells the line through the centre of a K x K grid sets, in row-major
// order without repeats, as offsets from the centre. At most K + 1 cells.
int64_t build_kernel(Offset* kernel, int64_t k, int32_t angle, bool oneSided) {
    const int64_t n = k / 2;
    int64_t cells = 0;
    kernel[cells++] = {0, 0};
    const double theta = angle * 3.1415926535 / 18000;
    double c = std::cos(theta), s = std::sin(theta);
    if (std::fabs(c) < 0.00001) c = 0;
    if (std::fabs(s) < 0.00001) s = 0;
    const int64_t sx = c < 0 ? -1 : 1;
    const int64_t sy = s < 0 ? -1 : 1;
    auto mark = [&](int64_t row, int64_t col) {
        if (col >= 0 && col < k && row >= 0 && row < k)
            kernel[cells++] = {static_cast<int32_t>(col - n), static_cast<int32_t>(row - n)};
    };
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t dx = sx * static_cast<int64_t>(std::fabs(static_cast<double>(i) * c) + 0.50001);
        const int64_t d = static_cast<int64_t>(std::fabs(static_cast<double>(i) * s) + 0.50001);
        mark(n - sy * d, n + dx);
        if (!oneSided) mark(n + sy * d, n - dx);
    }
    auto before = [](const Offset& a, const Offset& b) { return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx; };
    std::sort(kernel, kernel + cells, before);
    auto same = [](const Offset& a, const Offset& b) { return a.dx == b.dx && a.dy == b.dy; };
    return std::unique(kernel, kernel + cells, same) - kernel;
}

template <class T>
int32_t kernel_rows(HROWENGINE engine, const BitmapDescriptor* bitmap, const RECT& area, int32_t p, uint8_t* ring,
                    int64_t slotBytes, int64_t top, int64_t extent, const Offset* kernel, int64_t cells, T* out) {
    const int32_t width = bitmap->Width;
    const int32_t height = bitmap->Height;
    // The ring holds the rows y + top .. y + top + extent - 1 around output
    // row y: exactly the rows the kernel reaches, each read once.
    auto slot_of = [&](int64_t logical) { return ring + (((logical % extent) + extent) % extent) * slotBytes; };
    auto clamp_row = [&](int64_t r) { return static_cast<int32_t>(std::clamp<int64_t>(r, 0, height - 1)); };
    int64_t nextRead = int64_t{area.top} + top;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        for (; nextRead < int64_t{y} + top + extent; ++nextRead)
            if (const int32_t r = UtlRowRead(engine, slot_of(nextRead), clamp_row(nextRead), 0, 0); r != FX_SUCCESS)
                return r;
        for (int32_t x = area.left; x < area.right; ++x) {
            uint64_t sums[3] = {0, 0, 0};
            for (int64_t i = 0; i < cells; ++i) {
                const T* row = reinterpret_cast<const T*>(slot_of(int64_t{y} + kernel[i].dy));
                const int64_t col = std::clamp<int64_t>(int64_t{x} + kernel[i].dx, 0, width - 1);
                for (int32_t c = 0; c < p; ++c) sums[c] += row[col * p + c];
            }
            for (int32_t c = 0; c < p; ++c)
                out[int64_t{x} * p + c] = static_cast<T>(sums[c] / static_cast<uint64_t>(cells));
        }
        if (const int32_t r = UtlRowWrite(engine, out, y, 0, 0); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

constexpr int64_t kMaxKernelTaps = int64_t{1} << 20;

int32_t general_path(BitmapDescriptor* bitmap, int64_t k, int32_t angle, bool oneSided) {
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t bits = engine.sample_bits();
    const int32_t p = engine.channels();
    if (p < 1 || p > 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three
    const int64_t slotBytes = int64_t{engine.row_bytes()} + 4 * p;

    // The kernel is built, sorted and walked per pixel: lines beyond a million
    // taps are refused as memory the call cannot sensibly take (a length near
    // 2^31 would otherwise build gigabytes of kernel for a one-pixel picture).
    if (k > kMaxKernelTaps) return FX_ERR_NO_MEMORY;
    TrackedBlock<Offset> kernel(kModule, __LINE__);
    if (!kernel.allocate(k + 1, true)) return FX_ERR_NO_MEMORY;
    const int64_t cells = build_kernel(kernel.get(), k, angle, oneSided);
    // Cannot happen for K >= 3 (the first step always lands beside the centre).
    if (cells < 2) return FX_SUCCESS;
    const int64_t top = kernel[0].dy;
    const int64_t extent = kernel[cells - 1].dy - top + 1;

    TrackedBlock<uint8_t> ring(kModule, __LINE__), output(kModule, __LINE__);
    if (slotBytes > INT64_MAX / extent || !ring.allocate_bytes(extent * slotBytes)) return FX_ERR_NO_MEMORY;
    output.adopt(UtlRowAllocBuffer(engine.get()));
    if (!output) return FX_ERR_NO_MEMORY;

    if (const int32_t r = begin_rows(engine.get(), bitmap); r != FX_SUCCESS) return r;
    const RECT area = work_area(bitmap);
    const int32_t r = bits == 16 ? kernel_rows(engine.get(), bitmap, area, p, ring.get(), slotBytes, top, extent,
                                               kernel.get(), cells, reinterpret_cast<uint16_t*>(output.get()))
                                 : kernel_rows(engine.get(), bitmap, area, p, ring.get(), slotBytes, top, extent,
                                               kernel.get(), cells, output.get());
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

int32_t motion_blur(BitmapDescriptor* bitmap, uint32_t length, int32_t angle, int32_t unidirectional) {
    if (const int32_t r = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT); r != FX_SUCCESS) return r;
    if (length < 3) {
        UtlEarlyExit();
        return FX_SUCCESS;
    }
    if (static_cast<uint32_t>(angle) + 36000u > 72000u) return FX_ERR_INVALID_PARAMETER;

    const bool oneSided = unidirectional != 0;
    const int64_t k = oneSided ? 2 * int64_t{length} : int64_t{length};
    RestoredOrientation orientation(bitmap);
    int32_t result = FX_SUCCESS;
    switch (angle) {
        case 0: case 36000: case -36000:
            result = orientation.change_to(ORIENTATION_TOP_LEFT);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, false);
            break;
        case 9000: case -27000:
            result = orientation.change_to(ORIENTATION_LEFT_TOP);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, false);
            break;
        case 18000: case -18000:
            result = orientation.change_to(ORIENTATION_TOP_LEFT);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, true);
            break;
        case 27000: case -9000:
            result = orientation.change_to(ORIENTATION_LEFT_TOP);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, true);
            break;
        default:
            result = orientation.change_to(ORIENTATION_TOP_LEFT);
            if (result == FX_SUCCESS) result = general_path(bitmap, k, angle, oneSided);
            break;
    }
    return orientation.finish(result);
}

}  // namespace

QX_API int32_t Qx_MotionBlurBitmap(BitmapDescriptor* bitmap, uint32_t length, int32_t angle, int32_t unidirectional) {
    return qx::fx::c_boundary([&] { return motion_blur(bitmap, length, angle, unidirectional); });
}
