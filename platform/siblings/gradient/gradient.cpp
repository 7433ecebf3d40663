// Two-colour gradient fills of a device context's rectangle, painted through
// the core's drawing calls so that the context's clip decides what changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qx/gradient.h"

namespace {

constexpr const char* kModule = "platform/siblings/gradient";

struct Channels {
    int64_t r, g, b;
};

Channels channels_of(COLORREF c) {
    return {static_cast<int64_t>(c & 0xFFu), static_cast<int64_t>((c >> 8) & 0xFFu),
            static_cast<int64_t>((c >> 16) & 0xFFu)};
}

COLORREF colour_of(int64_t r, int64_t g, int64_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// Colour at step k of n between the two ends (n = 0: the first end).
class Ramp {
public:
    Ramp(COLORREF first, COLORREF last, int64_t n) : a_(channels_of(first)), b_(channels_of(last)), n_(n) {}
    COLORREF at(int64_t k) const {
        if (n_ <= 0) return colour_of(a_.r, a_.g, a_.b);
        auto mix = [&](int64_t x, int64_t y) { return (x * (n_ - k) + y * k + n_ / 2) / n_; };
        return colour_of(mix(a_.r, b_.r), mix(a_.g, b_.g), mix(a_.b, b_.b));
    }
    int64_t steps() const { return n_; }

private:
    Channels a_, b_;
    int64_t n_;
};

enum class Shape { Columns, Rows, Radial };

struct Layout {
    Shape shape;
    int64_t n;
    // Step of column i (Columns), row j (Rows); the radial code computes its own.
    int64_t (*step)(int64_t position, int64_t size);
};

int64_t ascending(int64_t p, int64_t) { return p; }
int64_t descending(int64_t p, int64_t size) { return size - 1 - p; }
int64_t bar(int64_t p, int64_t size) { return p < size - 1 - p ? p : size - 1 - p; }

bool layout_of(int32_t code, int64_t w, int64_t h, Layout* out) {
    switch (code) {
        case QX_GRADIENT_LEFT_TO_RIGHT: *out = {Shape::Columns, w - 1, ascending}; return true;
        case QX_GRADIENT_RIGHT_TO_LEFT: *out = {Shape::Columns, w - 1, descending}; return true;
        case QX_GRADIENT_TOP_TO_BOTTOM: *out = {Shape::Rows, h - 1, ascending}; return true;
        case QX_GRADIENT_BOTTOM_TO_TOP: *out = {Shape::Rows, h - 1, descending}; return true;
        case QX_GRADIENT_HORIZONTAL_BAR: *out = {Shape::Columns, (w - 1) / 2, bar}; return true;
        case QX_GRADIENT_VERTICAL_BAR: *out = {Shape::Rows, (h - 1) / 2, bar}; return true;
        case QX_GRADIENT_RADIAL_CORNER: {
            const double a = static_cast<double>(w - 1), b = static_cast<double>(h - 1);
            *out = {Shape::Radial, static_cast<int64_t>(std::floor(std::sqrt(a * a + b * b) + 0.5)), nullptr};
            return true;
        }
        default: return false;
    }
}

// The squares are exact in doubles for every offset below 2^26, and a
// rectangle of 32-bit coordinates cannot overflow them.
int64_t radial_step(int64_t i, int64_t j) {
    const double x = static_cast<double>(i), y = static_cast<double>(j);
    return static_cast<int64_t>(std::floor(std::sqrt(x * x + y * y) + 0.5));
}

// The part of the rectangle a drawing call can change. The colour of a
// pixel is a formula of its place in the whole rectangle, so only these
// pixels are computed, however far the rectangle reaches beyond the
// surface or the clip.
struct Visible {
    int64_t left, top, right, bottom;  // in the device context's coordinates
    bool empty() const { return left >= right || top >= bottom; }
};

Visible visible_part(const RECT& rect, const RECT& box) {
    return {std::max<int64_t>(rect.left, box.left), std::max<int64_t>(rect.top, box.top),
            std::min<int64_t>(rect.right, box.right), std::min<int64_t>(rect.bottom, box.bottom)};
}

// Brushes made on demand, one per step of the steps [first, last], all
// released at the end.
class Brushes {
public:
    Brushes(const Ramp& ramp, int64_t first, int64_t last)
        : ramp_(ramp), first_(first), brushes_(static_cast<size_t>(last - first + 1), nullptr) {}
    Brushes(const Brushes&) = delete;
    Brushes& operator=(const Brushes&) = delete;
    ~Brushes() {
        for (HBRUSH b : brushes_)
            if (b != nullptr) KrnDeleteObject(b, __LINE__, kModule);
    }
    HBRUSH at(int64_t k) {
        HBRUSH& b = brushes_[static_cast<size_t>(k - first_)];
        if (b == nullptr) b = KrnCreateSolidBrush(ramp_.at(k), __LINE__, kModule);
        return b;
    }

private:
    const Ramp& ramp_;
    int64_t first_;
    std::vector<HBRUSH> brushes_;
};

// The context answered a probe before the painting started, so a fill it
// refuses now could not get its memory.
int32_t fill(HDC hdc, const RECT& rect, HBRUSH brush) {
    return FillRect(hdc, &rect, brush) != 0 ? FX_SUCCESS : FX_ERR_NO_MEMORY;
}

// One brush for one band of lines.
int32_t fill_line(HDC hdc, const RECT& line, COLORREF colour) {
    HBRUSH brush = KrnCreateSolidBrush(colour, __LINE__, kModule);
    if (brush == nullptr) return FX_ERR_NO_MEMORY;
    const int32_t painted = fill(hdc, line, brush);
    KrnDeleteObject(brush, __LINE__, kModule);
    return painted;
}

// Lines first .. last - 1 of a straight gradient, neighbouring lines of one
// colour filled together: a ramp over many more lines than it has colours
// costs its colours. `band(a, b)` is the rectangle of lines a .. b - 1.
template <class Colour, class Band>
int32_t fill_bands(HDC hdc, int32_t first, int32_t last, Colour colour, Band band) {
    for (int32_t p = first; p < last;) {
        const COLORREF c = colour(p);
        int32_t end = p + 1;
        while (end < last && colour(end) == c) ++end;
        if (const int32_t r = fill_line(hdc, band(p, end), c); r != FX_SUCCESS) return r;
        p = end;
    }
    return FX_SUCCESS;
}

int32_t paint_opaque(HDC hdc, const RECT& rect, const Visible& v, const Layout& layout, const Ramp& ramp) {
    const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
    const auto x0 = static_cast<int32_t>(v.left), x1 = static_cast<int32_t>(v.right);
    const auto y0 = static_cast<int32_t>(v.top), y1 = static_cast<int32_t>(v.bottom);
    if (layout.shape == Shape::Columns)
        return fill_bands(
            hdc, x0, x1, [&](int32_t x) { return ramp.at(layout.step(x - int64_t{rect.left}, w)); },
            [&](int32_t a, int32_t b) { return RECT{a, y0, b, y1}; });
    if (layout.shape == Shape::Rows)
        return fill_bands(
            hdc, y0, y1, [&](int32_t y) { return ramp.at(layout.step(y - int64_t{rect.top}, h)); },
            [&](int32_t a, int32_t b) { return RECT{x0, a, x1, b}; });
    // Rings: runs of one step along each row share a brush. The steps grow
    // away from the rectangle's top-left pixel, so the visible part's
    // corners give the least and the largest.
    const int64_t i0 = v.left - rect.left, j0 = v.top - rect.top;
    Brushes brushes(ramp, radial_step(i0, j0), radial_step(v.right - 1 - rect.left, v.bottom - 1 - rect.top));
    for (int32_t y = y0; y < y1; ++y) {
        const int64_t j = y - int64_t{rect.top};
        int32_t x = x0;
        while (x < x1) {
            const int64_t k = radial_step(x - int64_t{rect.left}, j);
            int32_t end = x + 1;
            while (end < x1 && radial_step(end - int64_t{rect.left}, j) == k) ++end;
            HBRUSH brush = brushes.at(k);
            if (brush == nullptr) return FX_ERR_NO_MEMORY;
            if (const int32_t r = fill(hdc, RECT{x, y, end, y + 1}, brush); r != FX_SUCCESS) return r;
            x = end;
        }
    }
    return FX_SUCCESS;
}

// A copy of what lies under the visible part, read back pixel by pixel.
class Underlay {
public:
    Underlay() : bitmap_{} {}
    Underlay(const Underlay&) = delete;
    Underlay& operator=(const Underlay&) = delete;
    ~Underlay() {
        if (dc_ != nullptr) KrnDeleteDC(dc_);
        if (bitmap_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&bitmap_);
    }
    int32_t take(HDC hdc, const Visible& v) {
        const auto w = static_cast<int32_t>(v.right - v.left), h = static_cast<int32_t>(v.bottom - v.top);
        const int32_t r = KrnCreateBitmap(&bitmap_, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, w, h, 24, COLOR_ORDER_BGR,
                                          nullptr, ORIENTATION_TOP_LEFT, nullptr, 0);
        if (r != FX_SUCCESS) return r;
        dc_ = KrnCreateDC(&bitmap_);
        if (dc_ == nullptr) return FX_ERR_NO_MEMORY;
        if (BitBlt(dc_, 0, 0, w, h, hdc, static_cast<int32_t>(v.left), static_cast<int32_t>(v.top), SRCCOPY) == 0)
            return FX_ERR_NO_MEMORY;
        return FX_SUCCESS;
    }
    COLORREF at(int32_t i, int32_t j) const { return KrnGetPixelColor(&bitmap_, j, i) & 0x00FFFFFFu; }

private:
    BitmapDescriptor bitmap_;
    HDC dc_ = nullptr;
};

int32_t paint_blended(HDC hdc, const RECT& rect, const Visible& v, const Layout& layout, const Ramp& ramp,
                      int64_t opacity) {
    Underlay under;
    const int32_t r = under.take(hdc, v);
    if (r != FX_SUCCESS) return r;
    const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
    for (int64_t y = v.top; y < v.bottom; ++y) {
        for (int64_t x = v.left; x < v.right; ++x) {
            const int64_t i = x - rect.left, j = y - rect.top;
            int64_t k = 0;
            if (layout.shape == Shape::Columns) k = layout.step(i, w);
            else if (layout.shape == Shape::Rows) k = layout.step(j, h);
            else k = radial_step(i, j);
            const Channels g = channels_of(ramp.at(k));
            const Channels u = channels_of(under.at(static_cast<int32_t>(x - v.left), static_cast<int32_t>(y - v.top)));
            auto mix = [&](int64_t top, int64_t below) { return (top * opacity + below * (255 - opacity) + 127) / 255; };
            if (SetPixelColor(hdc, static_cast<int32_t>(x), static_cast<int32_t>(y),
                              colour_of(mix(g.r, u.r), mix(g.g, u.g), mix(g.b, u.b))) == 0)
                return FX_ERR_NO_MEMORY;
        }
    }
    return FX_SUCCESS;
}

int32_t gradient_fill(HDC hdc, const RECT* rect, int32_t code, COLORREF colour1, COLORREF colour2, int32_t opacity) {
    if (hdc == nullptr || rect == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (opacity < 0 || opacity > 255) return FX_ERR_INVALID_PARAMETER;
    const int64_t w = int64_t{rect->right} - rect->left, h = int64_t{rect->bottom} - rect->top;
    Layout layout{};
    if (!layout_of(code, w > 0 ? w : 1, h > 0 ? h : 1, &layout)) return FX_ERR_INVALID_PARAMETER;
    // Probes the handle without changing the context.
    RECT box{};
    if (GetClipBox(hdc, &box) == 0) return FX_ERR_INVALID_PARAMETER;
    if (w <= 0 || h <= 0 || opacity == 0) return FX_SUCCESS;
    const Visible v = visible_part(*rect, box);
    if (v.empty()) return FX_SUCCESS;
    const Ramp ramp(colour1 & 0x00FFFFFFu, colour2 & 0x00FFFFFFu, layout.n);
    if (opacity == 255) return paint_opaque(hdc, *rect, v, layout, ramp);
    return paint_blended(hdc, *rect, v, layout, ramp, opacity);
}

}  // namespace

QX_API int32_t Qx_EfxGradientFillRect(HDC hdc, const RECT* rect, int32_t code, COLORREF colour1, COLORREF colour2,
                                      int32_t opacity) {
    try {
        return gradient_fill(hdc, rect, code, colour1, colour2, opacity);
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}
