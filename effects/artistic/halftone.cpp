// Colour halftone: white paper with soft-edged dots stamped along rotated
// screens, one screen per sample. Dots are stamped from masks built once
// per radius; the work area is held twice (source and output) and written
// back once at the end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/halftone";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

constexpr double kPi = 3.1415926535;

// Toward zero, with the value kept inside int64 first.
int64_t trunc64(double v) {
    constexpr double kLimit = 9.0e18;
    if (!(v == v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

// Radius of the dot of ink level i (0 .. levels-1) for the largest radius a.
int64_t dot_radius(int64_t i, bool wide, double a) {
    const double e = a / 20.0;
    const double f = (2.0 * a - std::sqrt(128.0) * 2.0 * e) / std::sqrt(127.0);
    const double di = static_cast<double>(i);
    double r = 0.0;
    if (!wide)
        r = i <= 128 ? e * std::sqrt(di) : (2.0 * a - f * std::sqrt(255.0 - di)) * 0.5;
    else
        r = i <= 32768 ? std::sqrt(di / 257.0) * e : (2.0 * a - std::sqrt(255.0 - di / 257.0) * f) * 0.5;
    return std::max<int64_t>(trunc64(r), 0);
}

// Blocks above this size are refused with -1 on every build, as a 32-bit
// process would have to refuse them: a huge radius then fails cleanly
// instead of asking the allocator for terabytes.
constexpr int64_t kMaxBlockBytes = (int64_t{1} << 31) - 1;
// The dot masks of one call together, likewise.
constexpr int64_t kMaxMaskBytes = kMaxBlockBytes;

// The dot masks, one block per distinct radius (levels of equal radius
// share theirs), owned.
class MaskSet {
public:
    explicit MaskSet(int64_t levels) : levels_(levels) {}
    MaskSet(const MaskSet&) = delete;
    MaskSet& operator=(const MaskSet&) = delete;
    ~MaskSet() {
        for (int64_t i = 0; i < built_; ++i) KrnFree(owned_[i], __LINE__, kModule);
    }
    bool init() { return owned_.allocate(levels_, true) && radii_.allocate(levels_, true); }

    // The mask of radius r: the disc at full value, plus the soft edge just
    // outside it. Null when memory runs out.
    const uint16_t* get(int64_t r, uint32_t full) {
        for (int64_t i = built_ - 1; i >= 0; --i)
            if (radii_[i] == r) return owned_[i];
        const int64_t side = 2 * r + 1;
        if (side > kMaxBlockBytes / 2 / side || built_ >= levels_) return nullptr;
        auto* mask = static_cast<uint16_t*>(KrnAllocZeroed(side * side, 2, __LINE__, kModule));
        if (mask == nullptr) return nullptr;
        owned_[built_] = mask;
        radii_[built_] = r;
        ++built_;
        auto cell = [&](int64_t x, int64_t y) -> uint16_t& { return mask[(y + r) * side + (x + r)]; };
        const int64_t rr = r * r;
        for (int64_t y = -r; y <= r; ++y)
            for (int64_t x = -r; x <= r; ++x)
                if (x * x + y * y <= rr) cell(x, y) = static_cast<uint16_t>(full);
        auto add = [&](int64_t x, int64_t y, uint32_t g) {
            uint16_t& c = cell(x, y);
            c = static_cast<uint16_t>(std::min<uint32_t>(c + g, full));
        };
        for (int64_t k = 1; k <= r; ++k) {
            const double xk = std::sqrt(static_cast<double>(rr - k * k));
            const double dk = static_cast<double>(k);
            const bool last = !(xk > dk);
            if (last && xk == dk) {
                cell(k, k) = cell(-k, k) = cell(k, -k) = cell(-k, -k) = static_cast<uint16_t>(full);
                break;
            }
            const int64_t w = trunc64(xk);
            const uint32_t g = static_cast<uint32_t>((xk - static_cast<double>(w)) * full);
            for (int64_t sx : {-1, 1})
                for (int64_t sy : {-1, 1}) {
                    add(sx * (w + 1), sy * k, g);
                    add(sx * k, sy * (w + 1), g);
                }
            if (last) break;
        }
        return mask;
    }

private:
    int64_t levels_;
    int64_t built_ = 0;
    TrackedBlock<uint16_t*> owned_{kModule, __LINE__};
    TrackedBlock<int64_t> radii_{kModule, __LINE__};
};

// Progress reports that skip repeats, through the tracker.
class Reporter {
public:
    explicit Reporter(void* tracker) : tracker_(tracker) {}
    void restart() { last_ = 0; }
    int32_t report(int64_t value) {
        if (value == last_) return FX_SUCCESS;
        last_ = value;
        return UtlProgressStep(tracker_, static_cast<int32_t>(value));
    }

private:
    void* tracker_;
    int64_t last_ = 0;
};

struct Area {
    int32_t left, top, right, bottom;
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
};

template <class T>
class Halftone {
public:
    static constexpr uint32_t kFull = sizeof(T) == 1 ? 255u : 65535u;
    static constexpr int64_t kLevels = static_cast<int64_t>(kFull) + 1;

    Halftone(HROWENGINE engine, int32_t channels, int64_t maxRadius, void* tracker, int32_t threads)
        : engine_(engine), p_(channels), a_(maxRadius), masks_(kLevels), reporter_(tracker), threads_(threads) {}

    int32_t run(const BitmapDescriptor* bitmap, const int32_t (&angles)[4]) {
        if (const int32_t r = build_dots(); r != FX_SUCCESS) return r;

        // The area indexes the row buffers: it stays inside the bitmap.
        const RECT bounds = qx::fx::work_rect(bitmap);
        area_ = {bounds.left, bounds.top, bounds.right, bounds.bottom};
        if (area_.width() <= 0 || area_.height() <= 0) return FX_SUCCESS;
        if (const int32_t r = read_rows(); r != FX_SUCCESS) return r;
        if (const int32_t r = build_grid(); r != FX_SUCCESS) return r;

        if (p_ == 1) {
            const Screen screens[1] = {{angles[3], 0, 5, 95}};
            if (const int32_t r = stamp_screens(screens); r != FX_SUCCESS) return r;
        } else {
            const Screen screens[3] = {{angles[2], 0, 5, 35}, {angles[1], 1, 35, 65}, {angles[0], 2, 65, 95}};
            if (const int32_t r = stamp_screens(screens); r != FX_SUCCESS) return r;
        }
        return write_rows();
    }

private:
    int32_t build_dots() {
        // All the masks together, before any is built: a radius whose masks
        // could never all be held fails at once instead of building them by
        // the gigabyte.
        int64_t total = 0, previous = -1;
        for (int64_t i = 0; i < kLevels; ++i) {
            const int64_t r = std::min(dot_radius(i, sizeof(T) == 2, static_cast<double>(a_)), a_);
            if (r == previous || r == 0) continue;
            previous = r;
            if (r > 32768) return FX_ERR_NO_MEMORY;  // one such mask alone is beyond the bound
            total += 2 * (2 * r + 1) * (2 * r + 1);
            if (total > kMaxMaskBytes) return FX_ERR_NO_MEMORY;
        }
        if (!radius_.allocate(kLevels) || !mask_.allocate(kLevels) || !masks_.init()) return FX_ERR_NO_MEMORY;
        reporter_.restart();
        for (int64_t i = 0; i < kLevels; ++i) {
            const int64_t r = std::min(dot_radius(i, sizeof(T) == 2, static_cast<double>(a_)), a_);
            radius_[i] = r;
            mask_[i] = nullptr;
            if (r != 0 && (mask_[i] = masks_.get(r, kFull)) == nullptr) return FX_ERR_NO_MEMORY;
            if (i > 0)
                if (const int32_t res = reporter_.report(5 * i / (kLevels - 1)); res != FX_SUCCESS) return res;
        }
        return FX_SUCCESS;
    }

    int32_t read_rows() {
        stride_ = (static_cast<int64_t>(UtlRowBytes(engine_)) + 4 * p_) / static_cast<int64_t>(sizeof(T));
        const int64_t samples = stride_ * area_.height();
        if (samples > kMaxBlockBytes / static_cast<int64_t>(sizeof(T))) return FX_ERR_NO_MEMORY;
        if (!source_.allocate(samples) || !output_.allocate(samples)) return FX_ERR_NO_MEMORY;
        KrnMemSet(output_.get(), 0xFF, samples * static_cast<int64_t>(sizeof(T)));
        for (int64_t l = 0; l < area_.height(); ++l)
            if (const int32_t r = UtlRowRead(engine_, source_.get() + l * stride_, area_.top + static_cast<int32_t>(l),
                                             0, 0);
                r != FX_SUCCESS)
                return r;
        return FX_SUCCESS;
    }

    // The grid is the product of one axis with itself: axis[i] = trunc(P i) - (a + J).
    int32_t build_grid() {
        const double wa = static_cast<double>(area_.width()), ha = static_cast<double>(area_.height());
        const double a = static_cast<double>(a_);
        const double j = std::trunc(std::sqrt(wa * wa + ha * ha));
        const double d = std::max(wa, ha);
        const double pitch = j / (d / a);
        const double n = std::ceil((a + j) * 2.0 / pitch + 1.0);
        count_ = std::max<int64_t>(trunc64(n), 1);
        if (count_ > kMaxBlockBytes / 8) return FX_ERR_NO_MEMORY;
        if (!axis_.allocate(count_)) return FX_ERR_NO_MEMORY;
        const int64_t origin = a_ + static_cast<int64_t>(j);
        for (int64_t i = 0; i < count_; ++i) axis_[i] = trunc64(pitch * static_cast<double>(i)) - origin;
        return FX_SUCCESS;
    }

    // One screen: its angle, the sample it inks and the span of progress
    // its pass reports.
    struct Screen {
        int32_t angle;
        int32_t sample;
        int64_t p0, p1;
    };

    // Every screen is stamped band by band of output rows, each band taking
    // all the screens before the next band starts: a band stays in the
    // caches for its screens, where a whole pass per screen fetched the
    // picture from memory once per screen, in the scattered order of the
    // grid. A screen inks only its own sample, and within a band the dots
    // come in the grid's order, so every output sample takes the same dots
    // in the same order as a pass over the whole grid would give it. The
    // bands are shared out among the threads. Nothing is written to the
    // bitmap before the end, so the progress of each pass is reported
    // afterwards, on the calling thread, as the whole-grid passes reported
    // it.
    template <size_t N>
    int32_t stamp_screens(const Screen (&screens)[N]) {
        double c[N], s[N];
        for (size_t k = 0; k < N; ++k) {
            const double theta = screens[k].angle * kPi / 18000.0;
            c[k] = std::cos(theta);
            s[k] = std::sin(theta);
        }
        const int64_t h = area_.height();
        const int64_t bandRows = std::max<int64_t>(64, 4 * a_);
        const int64_t bands = (h + bandRows - 1) / bandRows;
        const int32_t r = qx::fx::parallel_for(static_cast<int32_t>(bands), threads_, [&](int32_t band, int32_t) {
            const int64_t b0 = band * bandRows, b1 = std::min(h, b0 + bandRows);
            for (size_t k = 0; k < N; ++k) band_pass(c[k], s[k], screens[k].sample, b0, b1);
            return FX_SUCCESS;
        });
        if (r != FX_SUCCESS) return r;
        void* userData = nullptr;
        if (KrnGetProgressCallback(&userData) == nullptr) return FX_SUCCESS;
        const int64_t points = count_ * count_;
        for (const Screen& screen : screens) {
            reporter_.restart();
            for (int64_t index = 1; index < points; ++index)
                if (const int32_t res =
                        reporter_.report((screen.p1 - screen.p0) * index / (points - 1) + screen.p0);
                    res != FX_SUCCESS)
                    return res;
        }
        return FX_SUCCESS;
    }

    // The dots of one screen that reach output rows b0 .. b1-1 of the area,
    // in the grid's order.
    void band_pass(double c, double s, int32_t sample, int64_t b0, int64_t b1) {
        const int64_t frameW = area_.width() + 2 * a_, frameH = area_.height() + 2 * a_;
        // A dot centred at u - a reaches this band only for u in
        // [b0, b1 + 2a); u moves monotonically along a grid row.
        const int64_t lo = b0, hi = b1 + 2 * a_;
        for (int64_t gj = 0; gj < count_; ++gj) {
            const double y = static_cast<double>(axis_[gj]);
            auto u_of = [&](int64_t gi) { return trunc64(c * y + s * static_cast<double>(axis_[gi])); };
            // The first grid column from which pred holds (pred monotone in gi).
            auto first_where = [&](auto pred) {
                int64_t a = 0, z = count_;
                while (a < z) {
                    const int64_t m = a + (z - a) / 2;
                    if (pred(u_of(m))) z = m;
                    else a = m + 1;
                }
                return a;
            };
            int64_t from = 0, to = count_;
            if (s > 0) {
                from = first_where([&](int64_t u) { return u >= lo; });
                to = first_where([&](int64_t u) { return u >= hi; });
            } else if (s < 0) {
                from = first_where([&](int64_t u) { return u < hi; });
                to = first_where([&](int64_t u) { return u < lo; });
            } else if (const int64_t u = u_of(0); u < lo || u >= hi) {
                continue;  // a level grid row: in the band whole or not at all
            }
            for (int64_t gi = from; gi < to; ++gi) {
                const double x = static_cast<double>(axis_[gi]);
                const int64_t t = trunc64(c * x - s * y);
                const int64_t u = trunc64(c * y + s * x);
                if (t >= 0 && t <= frameW && u >= 0 && u <= frameH)
                    stamp(u - a_, t + area_.left - a_, sample, b0, b1);
            }
        }
    }

    // A dot centred at row cy of the area and absolute column cx, on the
    // output rows b0 .. b1-1 of the area.
    void stamp(int64_t cy, int64_t cx, int32_t sample, int64_t b0, int64_t b1) {
        const int64_t h = area_.height();
        const int64_t sy = std::clamp<int64_t>(cy, 0, h - 1);
        const int64_t sx = std::clamp<int64_t>(cx, area_.left, area_.right - 1);
        const int64_t level = kFull - source_[sy * stride_ + sx * p_ + sample];
        const int64_t r = radius_[level];
        if (r == 0) return;
        const uint16_t* mask = mask_[level];
        const int64_t side = 2 * r + 1;
        const int64_t y0 = std::max<int64_t>(std::max<int64_t>(-r, -cy), b0 - cy);
        const int64_t y1 = std::min<int64_t>(std::min<int64_t>(r, h - 1 - cy), b1 - 1 - cy);
        const int64_t x0 = std::max<int64_t>(-r, area_.left - cx), x1 = std::min<int64_t>(r, area_.right - 1 - cx);
        // A mask sample of 0 leaves the output as it is in both forms, so
        // the rows are taken whole, without a test per sample.
        const int64_t n = x1 - x0 + 1;
        for (int64_t dy = y0; dy <= y1; ++dy) {
            const uint16_t* m = mask + (dy + r) * side + r + x0;
            T* out = output_.get() + (cy + dy) * stride_ + (cx + x0) * p_ + sample;
            if (p_ == 1) {
                for (int64_t k = 0; k < n; ++k) out[k] = static_cast<T>(out[k] & ~m[k]);
            } else {
                for (int64_t k = 0; k < n; ++k) {
                    T& o = out[k * p_];
                    o = o == kFull ? static_cast<T>(kFull - m[k]) : o;
                }
            }
        }
    }

    // Rows go back without counting towards the engine's own progress:
    // this effect reports through its tracker.
    int32_t write_rows() {
        const int64_t h = area_.height();
        reporter_.restart();
        for (int64_t l = 0; l < h; ++l) {
            if (const int32_t r =
                    UtlRowWriteAt(engine_, output_.get() + l * stride_, area_.top + static_cast<int32_t>(l), 0, 0);
                r != FX_SUCCESS)
                return r;
            const int64_t percent = h == 1 ? 100 : 5 * l / (h - 1) + 95;
            if (l > 0 || h == 1)
                if (const int32_t r = reporter_.report(percent); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    }

    HROWENGINE engine_;
    int64_t p_;
    int64_t a_;
    MaskSet masks_;
    Reporter reporter_;
    int32_t threads_;
    TrackedBlock<int64_t> radius_{kModule, __LINE__};
    TrackedBlock<const uint16_t*> mask_{kModule, __LINE__};
    TrackedBlock<T> source_{kModule, __LINE__};
    TrackedBlock<T> output_{kModule, __LINE__};
    TrackedBlock<int64_t> axis_{kModule, __LINE__};
    Area area_{};
    int64_t stride_ = 0;
    int64_t count_ = 0;
};

int32_t color_halftone(BitmapDescriptor* bitmap, uint32_t maxDotRadius, int32_t cyanAngle, int32_t magentaAngle,
                       int32_t yellowAngle, int32_t blackAngle) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NULL_ARGUMENT);
    if (checked != FX_SUCCESS) return checked;
    if (maxDotRadius <= 4) return FX_ERR_INVALID_PARAMETER;

    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate(UTL_PROGRESS_TRACKER_SIZE, true)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressInit(tracker.get()); r != FX_SUCCESS) return r;
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;

    const int32_t angles[4] = {cyanAngle, magentaAngle, yellowAngle, blackAngle};
    const int64_t a = maxDotRadius;
    const int32_t threads = KrnCallThreads();
    const int32_t result = qx::fx::by_sample_type(engine.sample_bits(), [&](auto z) {
        return Halftone<decltype(z)>(engine.get(), engine.channels(), a, tracker.get(), threads).run(bitmap, angles);
    });
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_ColorHalfToneBitmap(BitmapDescriptor* bitmap, uint32_t maxDotRadius, int32_t cyanAngle,
                                      int32_t magentaAngle, int32_t yellowAngle, int32_t blackAngle) {
    return qx::fx::c_boundary(
        [&] { return color_halftone(bitmap, maxDotRadius, cyanAngle, magentaAngle, yellowAngle, blackAngle); });
}
