// Motion blur: every sample becomes the mean of its channel along a line
// segment. Multiples of 90 degrees slide a box along stored rows (vertical
// blurs re-store the bitmap transposed); other angles average a kernel of
// pixel offsets over a ring of rows; lines along a diagonal take running
// sums along the diagonal instead, one addition per sample whatever the
// length. Every output row depends only on the rows its kernel reaches, so
// the rows are computed in bands on the call's threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "client/vector_clones.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/motion_blur";

using qx::fx::by_sample_type;
using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// Truncating division of sums by a fixed count as a multiply and a shift,
// where that is exact for every sum the call can make: with m = ceil(2^s /
// d) the error m d - 2^s is below d, so floor(a m / 2^s) = floor(a / d)
// whenever (d - 1) a < 2^s. `narrow` says the products fit 32 bits.
struct Divider {
    uint64_t d = 1, m = 1;
    int32_t s = 0;
    bool exact = false, narrow = false;
    Divider(uint64_t count, uint64_t maxSum) : d(count) {
        if (count == 0) return;
        while (s < 63 && (count - 1) * maxSum >= (uint64_t{1} << s)) ++s;
        if (s >= 63 || (count - 1) * maxSum >= (uint64_t{1} << s)) return;
        m = ((uint64_t{1} << s) - 1) / count + 1;
        if (maxSum != 0 && m > UINT64_MAX / maxSum) return;
        exact = true;
        narrow = maxSum * m <= UINT32_MAX;
    }
};

// out[j] = sums[j] / d for j in [0, n).
template <class T, class Acc>
void divide(const Acc* sums, T* out, int64_t n, const Divider& q) {
    if (q.exact && q.narrow) {
        const uint32_t m = static_cast<uint32_t>(q.m);
        const int32_t s = q.s;
        for (int64_t j = 0; j < n; ++j) out[j] = static_cast<T>((static_cast<uint32_t>(sums[j]) * m) >> s);
    } else if (q.exact) {
        const uint64_t m = q.m;
        const int32_t s = q.s;
        for (int64_t j = 0; j < n; ++j) out[j] = static_cast<T>((static_cast<uint64_t>(sums[j]) * m) >> s);
    } else {
        for (int64_t j = 0; j < n; ++j) out[j] = static_cast<T>(static_cast<uint64_t>(sums[j]) / q.d);
    }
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
int32_t box_rows(HROWBAND band, int32_t first, int32_t last, const RECT& area, int32_t width, int32_t p, T* in,
                 T* out, uint64_t* prefix, int64_t from, int64_t to) {
    const uint64_t count = static_cast<uint64_t>(to - from + 1);
    for (int32_t y = first; y < last; ++y) {
        if (const int32_t r = UtlBandRead(band, in, y); r != FX_SUCCESS) return r;
        for (int32_t c = 0; c < p; ++c) {
            prefix[0] = 0;
            for (int32_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + in[int64_t{x} * p + c];
            const uint64_t firstSample = in[c];
            const uint64_t lastSample = in[int64_t{width - 1} * p + c];
            for (int32_t x = area.left; x < area.right; ++x)
                out[int64_t{x} * p + c] =
                    static_cast<T>(window_sum(prefix, firstSample, lastSample, x + from, x + to, width) / count);
        }
        if (const int32_t r = UtlBandWrite(band, out, y); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// The same for windows no wider than the row: prefix sums in 32 bits over
// the row with its edge samples repeated on both sides (a difference modulo
// 2^32 is the window's sum, which stays below 2^32), all channels at once,
// then one pass of differences and divisions over the row's samples.
template <class T, int32_t P>
void box_row(const T* in, T* out, uint32_t* prefix, uint32_t* sums, int32_t width, int64_t from, int64_t to,
             int64_t left, int64_t right, const Divider& q) {
    const int64_t padLeft = std::max<int64_t>(0, -from), padRight = std::max<int64_t>(0, to);
    // The running sums stay in registers; each prefix is stored once.
    uint32_t acc[P];
    for (int32_t c = 0; c < P; ++c) acc[c] = prefix[c] = 0;
    uint32_t* dst = prefix + P;
    for (int64_t i = 0; i < padLeft; ++i, dst += P)
        for (int32_t c = 0; c < P; ++c) dst[c] = acc[c] += in[c];
    for (int64_t x = 0; x < width; ++x, dst += P)
        for (int32_t c = 0; c < P; ++c) dst[c] = acc[c] += in[x * P + c];
    const T* lastPixel = in + (int64_t{width} - 1) * P;
    for (int64_t i = 0; i < padRight; ++i, dst += P)
        for (int32_t c = 0; c < P; ++c) dst[c] = acc[c] += lastPixel[c];
    // Column x's window is padded columns x + from + padLeft .. x + to + padLeft.
    const uint32_t* hi = prefix + (to + 1 + padLeft) * P;
    const uint32_t* lo = prefix + (from + padLeft) * P;
    const int64_t j0 = left * P, j1 = right * P;
    for (int64_t j = j0; j < j1; ++j) sums[j - j0] = hi[j] - lo[j];
    divide(sums, out + j0, j1 - j0, q);
}

template <class T>
int32_t box_rows_narrow(HROWBAND band, int32_t first, int32_t last, const RECT& area, int32_t width, int32_t p,
                        T* in, T* out, uint32_t* prefix, uint32_t* sums, int64_t from, int64_t to) {
    const uint64_t count = static_cast<uint64_t>(to - from + 1);
    const Divider q(count, count * (sizeof(T) == 1 ? 255u : 65535u));
    for (int32_t y = first; y < last; ++y) {
        if (const int32_t r = UtlBandRead(band, in, y); r != FX_SUCCESS) return r;
        if (p == 3) box_row<T, 3>(in, out, prefix, sums, width, from, to, area.left, area.right, q);
        else box_row<T, 1>(in, out, prefix, sums, width, from, to, area.left, area.right, q);
        if (const int32_t r = UtlBandWrite(band, out, y); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// One band of rows of the box: its own row buffers and sums.
int32_t box_band(HROWENGINE engine, HROWBAND band, int32_t first, int32_t last, const RECT& area, int32_t width,
                 int64_t from, int64_t to) {
    const int32_t bits = UtlRowSampleBits(engine);
    const int32_t p = UtlRowChannels(engine);
    TrackedBlock<uint8_t> in(kModule, __LINE__), out(kModule, __LINE__);
    in.adopt(UtlRowAllocBuffer(engine));
    if (!in) return FX_ERR_NO_MEMORY;
    out.adopt(UtlRowAllocBuffer(engine));
    if (!out) return FX_ERR_NO_MEMORY;
    const uint64_t count = static_cast<uint64_t>(to - from + 1);
    // Windows up to the row's width, whose sums fit 32 bits, take the padded
    // rows; wider ones sum their repeated edges by multiplication.
    if (to - from < int64_t{width} && count * (bits == 16 ? 65535u : 255u) <= UINT32_MAX) {
        const int64_t padded = (int64_t{width} + std::max<int64_t>(0, -from) + std::max<int64_t>(0, to) + 1) * p;
        TrackedBlock<uint32_t> pre(kModule, __LINE__), sums(kModule, __LINE__);
        if (!pre.allocate(padded) || !sums.allocate(int64_t{width} * p)) return FX_ERR_NO_MEMORY;
        return by_sample_type(bits, [&](auto s) {
            using T = decltype(s);
            return box_rows_narrow(band, first, last, area, width, p, reinterpret_cast<T*>(in.get()),
                                   reinterpret_cast<T*>(out.get()), pre.get(), sums.get(), from, to);
        });
    }
    TrackedBlock<uint64_t> prefix(kModule, __LINE__);
    if (!prefix.allocate(int64_t{width} + 1)) return FX_ERR_NO_MEMORY;
    return by_sample_type(bits, [&](auto s) {
        using T = decltype(s);
        return box_rows(band, first, last, area, width, p, reinterpret_cast<T*>(in.get()),
                        reinterpret_cast<T*>(out.get()), prefix.get(), from, to);
    });
}

int32_t fast_path(BitmapDescriptor* bitmap, int64_t k, bool oneSided, bool backward, int32_t threads) {
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int64_t h = (k - 1) / 2;
    const int64_t g = k / 2 + 1;

    const RECT area = qx::fx::work_rect(bitmap);
    if (const int32_t r = engine.begin_confined(); r != FX_SUCCESS) return r;

    int64_t from = -h, to = k - 1 - h;        // two-sided: L samples
    if (oneSided && !backward) from = 0, to = g - 1;  // x .. x + L
    if (oneSided && backward) from = -(g - 1), to = 0;  // x - L .. x
    const int32_t width = bitmap->Width;
    // Rows are independent: each band reads only its own.
    const int32_t r = qx::fx::run_bands(engine.get(), area.top, area.bottom, 0, threads,
                                        [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
                                            return box_band(engine.get(), band, first, last, area, width, from, to);
                                        });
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

// One output row of the kernel: every cell adds its row, moved by its dx,
// into the sums of the work area's columns; the columns the move takes past
// an edge repeat the edge's sample. rows[i] is the row of cell i.
template <class T, class Acc, int32_t P>
void kernel_row(const T* const* rows, const Offset* kernel, int64_t cells, int32_t width, int64_t left,
                int64_t right, Acc* sums, T* out, const Divider& q) {
    const int64_t n = (right - left) * P;
    std::fill(sums, sums + n, Acc{0});
    for (int64_t i = 0; i < cells; ++i) {
        const T* row = rows[i];
        const int64_t dx = kernel[i].dx;
        // Columns x with 0 <= x + dx < width read their own sample.
        const int64_t a = std::clamp<int64_t>(-dx, left, right), b = std::clamp<int64_t>(width - dx, a, right);
        for (int64_t x = left; x < a; ++x)
            for (int32_t c = 0; c < P; ++c) sums[(x - left) * P + c] += row[c];
        const T* moved = row + dx * P;
        for (int64_t j = a * P; j < b * P; ++j) sums[j - left * P] += moved[j];
        const T* lastPixel = row + (int64_t{width} - 1) * P;
        for (int64_t x = b; x < right; ++x)
            for (int32_t c = 0; c < P; ++c) sums[(x - left) * P + c] += lastPixel[c];
    }
    divide(sums, out + left * P, n, q);
}

// What every band of the kernel shares.
struct KernelPlan {
    HROWENGINE engine;
    const BitmapDescriptor* bitmap;
    RECT area;
    int32_t p;
    int64_t slotBytes;
    const Offset* kernel;
    int64_t cells;
    int64_t top, extent;  // the rows the kernel reaches: y + top .. y + top + extent - 1
};

template <class T, class Acc>
int32_t kernel_rows(const KernelPlan& k, HROWBAND band, int32_t first, int32_t last, uint8_t* ring, T* out,
                    const T** rows, Acc* sums) {
    const int32_t width = k.bitmap->Width;
    const int32_t height = k.bitmap->Height;
    const int64_t extent = k.extent;
    // The ring holds the rows y + top .. y + top + extent - 1 around output
    // row y: exactly the rows the kernel reaches, each read once.
    auto slot_of = [&](int64_t logical) { return ring + (((logical % extent) + extent) % extent) * k.slotBytes; };
    auto clamp_row = [&](int64_t r) { return static_cast<int32_t>(std::clamp<int64_t>(r, 0, height - 1)); };
    const Divider q(static_cast<uint64_t>(k.cells), static_cast<uint64_t>(k.cells) * (sizeof(T) == 1 ? 255u : 65535u));
    int64_t nextRead = int64_t{first} + k.top;
    for (int32_t y = first; y < last; ++y) {
        for (; nextRead < int64_t{y} + k.top + extent; ++nextRead)
            if (const int32_t r = UtlBandRead(band, slot_of(nextRead), clamp_row(nextRead)); r != FX_SUCCESS) return r;
        for (int64_t i = 0; i < k.cells; ++i) rows[i] = reinterpret_cast<const T*>(slot_of(int64_t{y} + k.kernel[i].dy));
        if (k.p == 3) kernel_row<T, Acc, 3>(rows, k.kernel, k.cells, width, k.area.left, k.area.right, sums, out, q);
        else kernel_row<T, Acc, 1>(rows, k.kernel, k.cells, width, k.area.left, k.area.right, sums, out, q);
        if (const int32_t r = UtlBandWrite(band, out, y); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// One band of the kernel, with its own ring and sums in the narrowest type
// that holds every sum of the kernel.
template <class T>
int32_t kernel_band(const KernelPlan& k, HROWBAND band, int32_t first, int32_t last) {
    TrackedBlock<uint8_t> ring(kModule, __LINE__), output(kModule, __LINE__);
    if (!ring.allocate_bytes(k.extent * k.slotBytes)) return FX_ERR_NO_MEMORY;
    output.adopt(UtlRowAllocBuffer(k.engine));
    if (!output) return FX_ERR_NO_MEMORY;
    TrackedBlock<const T*> rows(kModule, __LINE__);
    if (!rows.allocate(k.cells)) return FX_ERR_NO_MEMORY;
    const int64_t n = (int64_t{k.area.right} - k.area.left) * k.p;
    const uint64_t most = static_cast<uint64_t>(k.cells) * (sizeof(T) == 1 ? 255u : 65535u);
    T* out = reinterpret_cast<T*>(output.get());
    auto run = [&](auto zero) -> int32_t {
        using Acc = decltype(zero);
        TrackedBlock<Acc> sums(kModule, __LINE__);
        if (!sums.allocate(std::max<int64_t>(n, 1))) return FX_ERR_NO_MEMORY;
        return kernel_rows<T, Acc>(k, band, first, last, ring.get(), out, rows.get(), sums.get());
    };
    if (most <= UINT16_MAX) return run(uint16_t{0});
    if (most <= UINT32_MAX) return run(uint32_t{0});
    return run(uint64_t{0});
}

// A kernel whose cells are one run along a diagonal: one cell in each row
// from top to bottom, at dx = dy (step +1) or dx = -dy (step -1).
int32_t diagonal_step(const Offset* kernel, int64_t cells) {
    if (cells < 2) return 0;
    const int32_t step = kernel[0].dx == kernel[0].dy ? 1 : kernel[0].dx == -kernel[0].dy ? -1 : 0;
    if (step == 0) return 0;
    for (int64_t i = 0; i < cells; ++i)
        if (kernel[i].dy != kernel[0].dy + i || kernel[i].dx != step * kernel[i].dy) return 0;
    return step;
}

// Running sums along diagonals of the rows y + top - 1 .. y + bottom (rows
// clamped into the picture, each widened by `pad` copies of its edge
// pixels): D_r[j] = D_{r-1}[j - step P] + row_r[j], a diagonal starting
// afresh where it leaves the widened row. The cell sum of output sample j is
// D_{y+bottom}[j + bottom step P] - D_{y+top-1}[j + (top - 1) step P]:
// both lie on one diagonal, so whatever came before the older one cancels.
// Sums are kept modulo 2^16 or 2^32 (D); a difference is exact while every
// cell sum is below that. 16 bits halve the ring, which then stays in a
// core's own cache for the common lines over 8-bit samples.
template <class T, int32_t P, class D>
QX_VECTOR_CLONES void diagonal_update(const D* __restrict previous, const T* __restrict row, D* __restrict sums,
                                      int64_t samples, int32_t step) {
    if (step > 0) {
        for (int64_t j = 0; j < P; ++j) sums[j] = row[j];
        for (int64_t j = P; j < samples; ++j) sums[j] = static_cast<D>(previous[j - P] + row[j]);
    } else {
        for (int64_t j = 0; j < samples - P; ++j) sums[j] = static_cast<D>(previous[j + P] + row[j]);
        for (int64_t j = samples - P; j < samples; ++j) sums[j] = row[j];
    }
}

// The difference and its division in one pass, where the quotient is a
// multiply and a shift in 32 bits.
template <class T, class D>
QX_VECTOR_CLONES void diagonal_quotients(const D* __restrict newer, const D* __restrict older, T* __restrict out,
                                         int64_t n, uint32_t m, int32_t s) {
    for (int64_t j = 0; j < n; ++j)
        out[j] = static_cast<T>((uint32_t{static_cast<D>(newer[j] - older[j])} * m) >> s);
}

// The same for 16-bit sums, as the high half of a 16 x 16-bit product (one
// instruction for a full vector of 16-bit lanes) shifted by `s` - 16.
template <class T>
QX_VECTOR_CLONES void diagonal_quotients_high(const uint16_t* __restrict newer, const uint16_t* __restrict older,
                                              T* __restrict out, int64_t n, uint16_t m, int32_t shift) {
    for (int64_t j = 0; j < n; ++j) {
        const uint16_t sum = static_cast<uint16_t>(newer[j] - older[j]);
        const uint16_t high = static_cast<uint16_t>((uint32_t{sum} * m) >> 16);
        out[j] = static_cast<T>(high >> shift);
    }
}

template <class D>
QX_VECTOR_CLONES void diagonal_difference(const D* __restrict newer, const D* __restrict older,
                                          uint32_t* __restrict sums, int64_t n) {
    for (int64_t j = 0; j < n; ++j) sums[j] = static_cast<D>(newer[j] - older[j]);
}

// The working rows of a diagonal kernel: the widened row, the ring of sums
// and one row of differences.
struct DiagonalShape {
    int64_t pad, samples, depth;
    DiagonalShape(const KernelPlan& k, int32_t p)
        : pad(std::max(-k.top, k.top + k.extent - 1) + 1),
          samples((int64_t{k.bitmap->Width} + 2 * pad) * p),
          depth(k.extent + 1) {}  // D of rows y + top - 1 .. y + bottom
};

template <class T, class D>
struct DiagonalBuffers {
    TrackedBlock<T> row{kModule, __LINE__};
    TrackedBlock<D> ring{kModule, __LINE__};
    TrackedBlock<uint32_t> sums{kModule, __LINE__};
    bool allocate(const DiagonalShape& d, int64_t width, int32_t p) {
        return row.allocate(d.samples) && ring.allocate(d.samples * d.depth) && sums.allocate(width * p);
    }
};

// Output rows first .. last-1 of a diagonal kernel. read(row, buffer)
// copies a row of the picture (0 <= row < height) as it was before the
// pass; target(y) is where output row y's samples go (the work area's
// columns of a full row) and done(y, target) stores it. Every row is read
// before the output row of the same number is stored.
template <class T, int32_t P, class D, class Read, class Target, class Done>
int32_t diagonal_rows(const KernelPlan& k, int32_t step, int32_t first, int32_t last, DiagonalBuffers<T, D>& buffers,
                      Read&& read, Target&& target, Done&& done) {
    const int32_t width = k.bitmap->Width;
    const int32_t height = k.bitmap->Height;
    const int64_t top = k.top, bottom = k.top + k.extent - 1;
    const DiagonalShape shape(k, P);
    const int64_t pad = shape.pad, samples = shape.samples, depth = shape.depth;
    T* const widened = buffers.row.get();
    D* const ring = buffers.ring.get();
    uint32_t* const sums = buffers.sums.get();
    auto slot_of = [&](int64_t logical) { return ring + (((logical % depth) + depth) % depth) * samples; };
    auto clamp_row = [&](int64_t r) { return static_cast<int32_t>(std::clamp<int64_t>(r, 0, height - 1)); };
    // Reads logical row r into the widened row and takes its step of the sums.
    auto advance = [&](int64_t r, bool fresh) -> int32_t {
        T* const row = widened;
        T* centre = row + pad * P;
        if (const int32_t c = read(clamp_row(r), centre); c != FX_SUCCESS) return c;
        const T* firstPixel = centre;
        const T* lastPixel = centre + (int64_t{width} - 1) * P;
        for (int64_t i = 0; i < pad; ++i)
            for (int32_t c = 0; c < P; ++c) {
                row[i * P + c] = firstPixel[c];
                centre[(width + i) * P + c] = lastPixel[c];
            }
        D* d = slot_of(r);
        if (fresh) {
            for (int64_t j = 0; j < samples; ++j) d[j] = row[j];
            return FX_SUCCESS;
        }
        diagonal_update<T, P, D>(slot_of(r - 1), row, d, samples, step);
        return FX_SUCCESS;
    };
    const Divider q(static_cast<uint64_t>(k.cells), static_cast<uint64_t>(k.cells) * (sizeof(T) == 1 ? 255u : 65535u));
    // With 16-bit sums the same quotient needs no wider lanes where a shift
    // of 16 or more has a multiplier below 2^16: any shift past the least
    // exact one is exact too.
    uint16_t high = 0;
    const int32_t highShift = std::max<int32_t>(q.s, 16);
    if (sizeof(D) == 2 && q.exact && highShift < 32) {
        const uint64_t m = ((uint64_t{1} << highShift) - 1) / q.d + 1;
        if (m <= UINT16_MAX) high = static_cast<uint16_t>(m);
    }
    const int64_t left = k.area.left, right = k.area.right;
    const int64_t n = (right - left) * P;
    int64_t next = int64_t{first} + top - 1;
    if (const int32_t r = advance(next++, true); r != FX_SUCCESS) return r;
    for (int32_t y = first; y < last; ++y) {
        for (; next <= int64_t{y} + bottom; ++next)
            if (const int32_t r = advance(next, false); r != FX_SUCCESS) return r;
        // Output sample j of the area sits at widened sample (x + pad) P + c.
        const int64_t j0 = (left + pad) * P;
        const D* newer = slot_of(int64_t{y} + bottom) + j0 + bottom * step * P;
        const D* older = slot_of(int64_t{y} + top - 1) + j0 + (top - 1) * step * P;
        T* out = target(y);
        if (high != 0) {
            if constexpr (sizeof(D) == 2)
                diagonal_quotients_high(newer, older, out + left * P, n, high, static_cast<int32_t>(highShift - 16));
        } else if (q.exact && q.narrow) {
            diagonal_quotients(newer, older, out + left * P, n, static_cast<uint32_t>(q.m), q.s);
        } else {
            diagonal_difference(newer, older, sums, n);
            divide(sums, out + left * P, n, q);
        }
        if (const int32_t r = done(y, out); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

template <class T, int32_t P, class D>
int32_t diagonal_band(const KernelPlan& k, int32_t step, HROWBAND band, int32_t first, int32_t last) {
    TrackedBlock<T> output(kModule, __LINE__);
    DiagonalBuffers<T, D> buffers;
    if (!output.allocate_bytes(k.slotBytes) || !buffers.allocate(DiagonalShape(k, P), k.bitmap->Width, P))
        return FX_ERR_NO_MEMORY;
    return diagonal_rows<T, P, D>(
        k, step, first, last, buffers, [&](int32_t r, T* to) { return UtlBandRead(band, to, r); },
        [&](int32_t) { return output.get(); }, [&](int32_t y, const T* out) { return UtlBandWrite(band, out, y); });
}

// Without a progress callback on a picture whose stored rows are the samples,
// the rows are cut into a few pieces, one task each, far taller than the
// row engine's bands: every piece reads the extent of the kernel again
// around it, so few pieces read fewer rows twice. Each piece reads the rows
// of its neighbours that its kernel reaches from copies made before any
// piece writes, its own rows in place (each is read before it is written)
// and writes its quotients straight into the stored rows. `taken` says
// whether this way applies.
constexpr int64_t kPiecesPerThread = 3;

template <class T, int32_t P, class D>
int32_t direct_diagonal(const KernelPlan& k, int32_t step, int32_t threads, bool& taken) {
    taken = false;
    void* userData = nullptr;
    if (threads <= 1 || KrnGetProgressCallback(&userData) != nullptr) return FX_SUCCESS;
    const int32_t height = k.bitmap->Height;
    const int32_t areaTop = k.area.top, areaBottom = k.area.bottom;
    const int64_t rows = int64_t{areaBottom} - areaTop;
    const int64_t above = 1 - k.top, below = k.top + k.extent - 1;  // rows read beyond a piece
    // Pieces at least eight times as tall as the rows they read twice.
    const int64_t pieces = std::min<int64_t>(rows / (8 * (above + below) + 64), kPiecesPerThread * threads);
    if (pieces < 2 || UtlRowAccess(k.engine, 0) == nullptr) return FX_SUCCESS;
    taken = true;
    TrackedBlock<uint8_t*> stored(kModule, __LINE__);
    if (!stored.allocate(height)) return FX_ERR_NO_MEMORY;
    for (int32_t y = 0; y < height; ++y) stored[y] = static_cast<uint8_t*>(UtlRowAccess(k.engine, y));
    const int64_t rowBytes = UtlRowBytes(k.engine);
    auto first_of = [&](int64_t piece) { return static_cast<int32_t>(areaTop + piece * rows / pieces); };
    // Copies of the rows above and below each piece that other pieces write.
    const int64_t perPiece = above + below;
    TrackedBlock<uint8_t> copies(kModule, __LINE__);
    if (!copies.allocate_bytes(pieces * perPiece * rowBytes)) return FX_ERR_NO_MEMORY;
    auto copy_of = [&](int64_t piece, int32_t row) -> uint8_t* {
        const int32_t a = first_of(piece), b = first_of(piece + 1);
        const int64_t i = row < a ? row - (a - above) : above + (row - b);
        return copies.get() + (piece * perPiece + i) * rowBytes;
    };
    // Whether another piece writes this row before the piece reads it.
    auto foreign = [&](int64_t piece, int32_t row) {
        return row >= areaTop && row < areaBottom && (row < first_of(piece) || row >= first_of(piece + 1));
    };
    auto halo = [&](int64_t piece, auto&& visit) {
        const int32_t a = first_of(piece), b = first_of(piece + 1);
        for (int64_t r = a - above; r < b + below; ++r)
            if ((r < a || r >= b) && r >= 0 && r < height && foreign(piece, static_cast<int32_t>(r)))
                visit(static_cast<int32_t>(r));
    };
    const int32_t copied = qx::fx::parallel_for(static_cast<int32_t>(pieces), threads, [&](int32_t piece, int32_t) {
        halo(piece, [&](int32_t r) { std::memcpy(copy_of(piece, r), stored[r], static_cast<size_t>(rowBytes)); });
        return FX_SUCCESS;
    });
    if (copied != FX_SUCCESS) return copied;
    return qx::fx::parallel_for(static_cast<int32_t>(pieces), threads, [&](int32_t piece, int32_t) {
        // Each piece's own working rows, taken on its thread: a block of the
        // same size just released there is reused, where one block for all
        // the threads would be fresh pages on every call.
        DiagonalBuffers<T, D> buffers;
        if (!buffers.allocate(DiagonalShape(k, P), k.bitmap->Width, P)) return FX_ERR_NO_MEMORY;
        return diagonal_rows<T, P, D>(
            k, step, first_of(piece), first_of(piece + 1), buffers,
            [&](int32_t r, T* to) {
                const uint8_t* from = foreign(piece, r) ? copy_of(piece, r) : stored[r];
                std::memcpy(to, from, static_cast<size_t>(rowBytes));
                return FX_SUCCESS;
            },
            [&](int32_t y) { return reinterpret_cast<T*>(stored[y]); }, [](int32_t, const T*) { return FX_SUCCESS; });
    });
}

// The diagonal sums in 16 bits where no cell sum of the kernel reaches 2^16.
template <class T, class F>
int32_t narrow_sums(int64_t cells, F&& f) {
    if (static_cast<uint64_t>(cells) * (sizeof(T) == 1 ? 255u : 65535u) <= UINT16_MAX) return f(uint16_t{0});
    return f(uint32_t{0});
}

constexpr int64_t kMaxKernelTaps = int64_t{1} << 20;

int32_t general_path(BitmapDescriptor* bitmap, int64_t k, int32_t angle, bool oneSided, int32_t threads) {
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    const int32_t bits = engine.sample_bits();
    const int32_t p = engine.channels();
    if (p != 1 && p != 3) return FX_ERR_INVALID_PARAMETER;  // the engine gives one or three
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
    if (slotBytes > INT64_MAX / (extent + 1)) return FX_ERR_NO_MEMORY;

    if (const int32_t r = engine.begin_confined(); r != FX_SUCCESS) return r;
    const KernelPlan plan{engine.get(), bitmap,    qx::fx::work_rect(bitmap), p, slotBytes, kernel.get(), cells,
                          top,          extent};
    // Diagonal sums are exact modulo 2^32 while a cell sum stays below it.
    const int32_t step = cells <= 65537 ? diagonal_step(kernel.get(), cells) : 0;
    // An output row reads the rows its kernel reaches (the diagonal sums
    // start one row above them).
    const int64_t reach = std::max(-top + (step != 0 ? 1 : 0), top + extent - 1);
    const int32_t halo = static_cast<int32_t>(std::min<int64_t>(reach, bitmap->Height));
    if (step != 0) {
        bool taken = false;
        const int32_t direct = by_sample_type(bits, [&](auto s) {
            using T = decltype(s);
            return narrow_sums<T>(cells, [&](auto d) {
                using D = decltype(d);
                return p == 3 ? direct_diagonal<T, 3, D>(plan, step, threads, taken)
                              : direct_diagonal<T, 1, D>(plan, step, threads, taken);
            });
        });
        if (taken) {
            if (direct == FX_SUCCESS) KrnBitmapChanged(bitmap);
            return direct;
        }
    }
    const int32_t r = qx::fx::run_bands(
        engine.get(), plan.area.top, plan.area.bottom, halo, threads,
        [&](HROWBAND band, int32_t first, int32_t last, int32_t) {
            return by_sample_type(bits, [&](auto s) {
                using T = decltype(s);
                if (step == 0) return kernel_band<T>(plan, band, first, last);
                return narrow_sums<T>(cells, [&](auto d) {
                    using D = decltype(d);
                    return p == 3 ? diagonal_band<T, 3, D>(plan, step, band, first, last)
                                  : diagonal_band<T, 1, D>(plan, step, band, first, last);
                });
            });
        });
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
    const int32_t threads = KrnCallThreads();
    RestoredOrientation orientation(bitmap);
    int32_t result = FX_SUCCESS;
    switch (angle) {
        case 0: case 36000: case -36000:
            result = orientation.change_to(ORIENTATION_TOP_LEFT);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, false, threads);
            break;
        case 9000: case -27000:
            result = orientation.change_to(ORIENTATION_LEFT_TOP);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, false, threads);
            break;
        case 18000: case -18000:
            result = orientation.change_to(ORIENTATION_TOP_LEFT);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, true, threads);
            break;
        case 27000: case -9000:
            result = orientation.change_to(ORIENTATION_LEFT_TOP);
            if (result == FX_SUCCESS) result = fast_path(bitmap, k, oneSided, true, threads);
            break;
        default:
            result = orientation.change_to(ORIENTATION_TOP_LEFT);
            if (result == FX_SUCCESS) result = general_path(bitmap, k, angle, oneSided, threads);
            break;
    }
    return orientation.finish(result);
}

}  // namespace

QX_API int32_t Qx_MotionBlurBitmap(BitmapDescriptor* bitmap, uint32_t length, int32_t angle, int32_t unidirectional) {
    return qx::fx::c_boundary([&] { return motion_blur(bitmap, length, angle, unidirectional); });
}
