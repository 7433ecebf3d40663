// Directional relief and edge masks of any size and angle: each mask point is
// rotated about the mask centre and splatted bilinearly onto its four
// neighbouring pixels, giving a sparse list of integer taps. A tap of weight
// w adds trunc(v x w / 128) for a sample v; the product is formed exactly in
// 64 bits instead of through a per-tap table (same values, without a table of
// 65536 entries per tap for 16-bit samples).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/convolution/mask_convolution";
// Degrees to radians, as the masks have always been turned.
constexpr double kDegree = 0.017453292519444445;

using qx::fx::RowEngine;
using qx::fx::RowRing;
using qx::fx::TrackedBlock;

struct Tap {
    int32_t dx;
    int32_t dy;
    int64_t w;  // weight x 128, truncated toward zero
};

// trunc(weight x 128) from a weight that is finite and bounded by the depth.
int64_t fixed_weight(double weight) {
    const double scaled = std::clamp(weight * 128.0, -9.0e15, 9.0e15);
    return static_cast<int64_t>(scaled);
}

class TapList {
public:
    explicit TapList(TrackedBlock<Tap>& block) : taps_(block) {}
    void add(int32_t dx, int32_t dy, double weight) {
        const int64_t w = fixed_weight(weight);
        if (w == 0) return;
        taps_[count_++] = Tap{dx, dy, w};
    }
    int64_t count() const { return count_; }

private:
    TrackedBlock<Tap>& taps_;
    int64_t count_ = 0;
};

struct Geometry {
    double z;       // mask centre
    int32_t m;      // trunc(z)
    double cosT, sinT;
    bool wholeCentre;
};

// A mask point at column j, row i with weight g, rotated and splatted.
void add_point(TapList& taps, const Geometry& g, int64_t j, int64_t i, double weight) {
    const double dx = static_cast<double>(j) - g.z;
    const double dy = static_cast<double>(i) - g.z;
    const double xr = dx * g.cosT - dy * g.sinT;
    const double yr = dx * g.sinT + dy * g.cosT;
    const double ex = g.z + xr;
    const double ey = g.z + yr;
    const double xt = std::trunc(ex);
    const double yt = std::trunc(ey);
    const double fx = ex - xt;
    const double fy = ey - yt;
    const int32_t xi = static_cast<int32_t>(xt) - g.m;
    const int32_t yi = static_cast<int32_t>(yt) - g.m;
    taps.add(xi, yi, ((1 - fy) * (1 - fx)) * weight);
    taps.add(xi + 1, yi, ((1 - fy) * fx) * weight);
    taps.add(xi, yi + 1, (fy * (1 - fx)) * weight);
    taps.add(xi + 1, yi + 1, (fy * fx) * weight);
}

void add_centre(TapList& taps, const Geometry& g, double weight) {
    if (g.wholeCentre) {
        taps.add(0, 0, weight);
        return;
    }
    const double quarter = weight * 0.25;
    taps.add(0, 0, quarter);
    taps.add(1, 0, quarter);
    taps.add(0, 1, quarter);
    taps.add(1, 1, quarter);
}

int64_t capacity(uint32_t type, int64_t s) {
    if (type == 0) return 4 * (s / 2) + 4 * (s % 2);
    if (type == 1) return 4 * s;
    return 16 * s - 16;
}

// Fills the tap list of the mask; returns the number of taps.
int64_t build_taps(TapList& taps, int32_t angle, uint32_t depth, int64_t s, uint32_t type) {
    const double u = static_cast<double>(depth) / 100.0;
    Geometry g{};
    g.z = static_cast<double>(s - 1) * 0.5;
    g.m = static_cast<int32_t>(std::trunc(g.z));
    g.wholeCentre = g.z == std::trunc(g.z);
    const double a = type == 1 ? (-static_cast<double>(angle) - 9000.0) / 100.0 * kDegree
                               : -static_cast<double>(angle) / 100.0 * kDegree;
    g.cosT = std::cos(a);
    g.sinT = std::sin(a);
    const int64_t m = g.m;
    switch (type) {
        case 0:
            for (int64_t j = 0; j < m; ++j) add_point(taps, g, j, m, -u);
            add_centre(taps, g, u * static_cast<double>(m));
            break;
        case 1:
            add_point(taps, g, m, 0, -2 * u);
            add_point(taps, g, m, s - 1, -2 * u);
            taps.add(0, 0, 4 * u);
            break;
        default:
            for (int64_t j = 0; j < s; ++j) add_point(taps, g, j, 0, j == s - 1 ? -u : u);
            for (int64_t j = 0; j < s; ++j) add_point(taps, g, j, s - 1, j == 0 ? u : -u);
            for (int64_t i = 1; i < s - 1; ++i) {
                const double k = i == m ? 4 * u : u;
                add_point(taps, g, 0, i, k);
                add_point(taps, g, s - 1, i, -k);
            }
            break;
    }
    return taps.count();
}

// trunc(v x w / 128) toward zero.
inline int64_t product(int64_t v, int64_t w) {
    const int64_t p = v * w;
    return (p + ((p >> 63) & 127)) >> 7;
}

// What one worker needs for its bands: the ring of rows, the output row and
// the sums.
template <class T>
struct Scratch {
    RowRing<T> ring{kModule, __LINE__};
    TrackedBlock<T> output{kModule, __LINE__};
    TrackedBlock<int64_t> sums{kModule, __LINE__};
};

// Output rows depend only on the rows as they were, so bands of rows run on
// several threads, each worker with its own ring.
template <class T>
int32_t convolve(RowEngine& engine, BitmapDescriptor* bitmap, const Tap* taps, int64_t tapCount, int64_t s,
                 int64_t bias) {
    const int32_t channels = engine.channels();
    const int32_t height = bitmap->Height;
    RECT rect{0, 0, bitmap->Width, height};
    DisGetRegionBounds(bitmap, nullptr, &rect);
    rect.right = std::clamp(rect.right, 0, bitmap->Width);
    rect.top = std::clamp(rect.top, 0, height);
    rect.bottom = std::clamp(rect.bottom, rect.top, height);
    int32_t r = engine.begin_confined();
    if (r != FX_SUCCESS) return r;
    if (rect.right <= 0 || rect.top >= rect.bottom) return FX_SUCCESS;

    const int64_t before = (s - 1) / 2;
    const int64_t after = s / 2;
    // Rows at or below rect.bottom are never read, so at most rect.bottom rows
    // are ever held.
    const int64_t slots = std::min<int64_t>(s, rect.bottom);
    const int64_t rowBytes = engine.row_bytes();
    const int64_t n = static_cast<int64_t>(rect.right) * channels;
    const int32_t threads = KrnCallThreads();
    // A row reads at most `slots` rows above it and `after` below.
    const int32_t halo = static_cast<int32_t>(std::min<int64_t>(std::max(slots, after), height));
    std::vector<Scratch<T>> scratch(static_cast<size_t>(UtlRowBandWorkers(rect.top, rect.bottom, halo, threads)));
    for (Scratch<T>& w : scratch) {
        if (!w.ring.allocate(slots, rowBytes)) return FX_ERR_NO_MEMORY;
        w.output.adopt(UtlRowAllocBuffer(engine.get()));
        if (!w.output || !w.sums.allocate(n)) return FX_ERR_NO_MEMORY;
    }

    constexpr int64_t kMax = std::numeric_limits<T>::max();
    const int64_t firstRead = std::max<int64_t>(rect.top - before, 0);
    const int64_t last = rect.right - 1;
    auto band = [&](HROWBAND rows, int32_t y0, int32_t y1, int32_t worker) -> int32_t {
        Scratch<T>& w = scratch[static_cast<size_t>(worker)];
        RowRing<T>& ring = w.ring;
        // The stored rows held, in slot row % slots: the last `slots` rows
        // from firstRead up to the lowest one the row's taps reach, as a
        // single pass from the rectangle's top would hold them.
        int64_t hi = std::max(firstRead, std::min<int64_t>(y0 + after, rect.bottom - 1) - slots + 1) - 1;
        for (int32_t y = y0; y < y1; ++y) {
            const int64_t wantHi = std::min<int64_t>(y + after, rect.bottom - 1);
            for (int64_t row = hi + 1; row <= wantHi; ++row) {
                const int32_t rr = UtlBandRead(rows, ring[row % slots], static_cast<int32_t>(row));
                if (rr != FX_SUCCESS) return rr;
                hi = row;
            }
            const int64_t lo = std::max(firstRead, hi - slots + 1);

            int64_t* acc = w.sums.get();
            std::fill(acc, acc + n, bias);
            for (int64_t t = 0; t < tapCount; ++t) {
                const Tap& tap = taps[t];
                const T* row = ring[std::clamp<int64_t>(y + int64_t{tap.dy}, lo, hi) % slots];
                const int64_t wt = tap.w;
                // Columns whose source lies inside 0 .. rect.right - 1, then the clamped ends.
                const int64_t first = std::clamp<int64_t>(-int64_t{tap.dx}, 0, rect.right);
                const int64_t end = std::clamp<int64_t>(rect.right - int64_t{tap.dx}, first, rect.right);
                for (int32_t c = 0; c < channels; ++c) {
                    const int64_t left = product(row[c], wt);
                    const int64_t right = product(row[last * channels + c], wt);
                    for (int64_t x = 0; x < first; ++x) acc[x * channels + c] += left;
                    for (int64_t x = end; x < rect.right; ++x) acc[x * channels + c] += right;
                }
                const T* src = row + int64_t{tap.dx} * channels;
                for (int64_t i = first * channels; i < end * channels; ++i) acc[i] += product(src[i], wt);
            }
            T* out = w.output.get();
            // Columns from rect.right on are not computed; they keep the row's values.
            KrnMemCopy(out, ring[std::clamp<int64_t>(y, lo, hi) % slots], rowBytes);
            for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(std::clamp<int64_t>(acc[i], 0, kMax));
            if (const int32_t rr = UtlBandWrite(rows, out, y); rr != FX_SUCCESS) return rr;
        }
        return FX_SUCCESS;
    };
    return qx::fx::run_bands(engine.get(), rect.top, rect.bottom, halo, threads, band);
}

int32_t mask_convolution(BitmapDescriptor* bitmap, int32_t angle, uint32_t depth, uint32_t size, uint32_t type) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (type > 3) return FX_ERR_INVALID_PARAMETER;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    // Above the cap the tap list and the per-sample work grow without use.
    if (size <= 2 || size > QX_MASK_CONVOLUTION_MAX_SIZE) return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    const int64_t s = size;
    TrackedBlock<Tap> block(kModule, __LINE__);
    if (!block.allocate(capacity(type, s))) return FX_ERR_NO_MEMORY;
    TapList taps(block);
    const int64_t count = build_taps(taps, angle, depth, s, type);
    const bool relief = type == 0 || type == 2;
    r = qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) {
        using T = decltype(sample);
        const int64_t mid = (int64_t{std::numeric_limits<T>::max()} + 1) / 2;
        return convolve<T>(engine, bitmap, block.get(), count, s, relief ? mid : 0);
    });
    if (r != FX_SUCCESS) return r;
    KrnBitmapChanged(bitmap);
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_MaskConvolutionBitmap(BitmapDescriptor* bitmap, int32_t angle, uint32_t depth, uint32_t size,
                                        uint32_t type) {
    return qx::fx::c_boundary([&] { return mask_convolution(bitmap, angle, depth, size, type); });
}
