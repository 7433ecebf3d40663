// Borders: a solid, gradient or tiled band around the picture or over its
// outer pixels, shaded rings and a shadow, each drawn as a band of the
// bitmap's region whose pixels the utilities library lightens or darkens.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"
#include "qx/gradient.h"

namespace {

constexpr const char* kModule = "effects/borders/add_border";

using qx::fx::DeviceContext;
using qx::fx::RegionSetAside;
using qx::fx::RestoredOrientation;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::TrackedDescriptor;
using qx::fx::WorkingBitmap;

// Nested toolkit work reports no progress of its own.
template <class F>
int32_t quietly(F&& f) {
    SilencedProgress silence;
    return f();
}

// a / b toward zero, 0 when b is 0.
int64_t quotient(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

// A rectangle limited to the bitmap: the part of it a region can hold.
RECT on_bitmap(int64_t left, int64_t top, int64_t right, int64_t bottom, const BitmapDescriptor* bitmap) {
    auto cx = [&](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, bitmap->Width)); };
    auto cy = [&](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, bitmap->Height)); };
    return RECT{cx(left), cy(top), cx(right), cy(bottom)};
}

struct Box {
    int64_t left, top, right, bottom;
};

// The band between two rectangles becomes the region, its pixels change by
// `value`, and the region goes again. An empty band changes nothing (with
// no region the intensity change would reach every pixel).
int32_t shade_band(BitmapDescriptor* bitmap, const Box& first, const Box& second, int64_t value) {
    const RECT a = on_bitmap(first.left, first.top, first.right, first.bottom, bitmap);
    const RECT b = on_bitmap(second.left, second.top, second.right, second.bottom, bitmap);
    int32_t r = DisSetRegionRect(bitmap, nullptr, &a, DIS_REGION_SET);
    if (r == FX_SUCCESS) r = DisSetRegionRect(bitmap, nullptr, &b, DIS_REGION_XOR);
    if (r == FX_SUCCESS && DisHasRegion(bitmap))
        r = UtlChangeIntensity(bitmap, static_cast<int32_t>(std::clamp<int64_t>(value, -1000, 1000)));
    DisFreeRegion(bitmap);
    return r;
}

// The gradient sibling, loaded for one use.
class GradientLibrary {
public:
    GradientLibrary() = default;
    GradientLibrary(const GradientLibrary&) = delete;
    GradientLibrary& operator=(const GradientLibrary&) = delete;
    ~GradientLibrary() {
        if (module_ != nullptr) KrnFreeLibrary(module_);
    }
    bool load() {
        module_ = KrnLoadLibrary(QX_GRADIENT_MODULE_NAME);
        if (module_ != nullptr)
            fill_ = reinterpret_cast<QxGradientFillRectFn>(KrnGetProcAddress(module_, QX_GRADIENT_FILL_RECT_NAME));
        return fill_ != nullptr;
    }
    QxGradientFillRectFn fill() const { return fill_; }

private:
    HMODULE module_ = nullptr;
    QxGradientFillRectFn fill_ = nullptr;
};

// Codes of the three gradient styles (1, 2, any other).
int32_t style_column(int32_t gradientStyle) { return gradientStyle == 1 ? 0 : gradientStyle == 2 ? 1 : 2; }

// One corner triangle through a clip path of its own. A triangle that the
// sibling or the memory cannot serve fails the border: a call that returns
// success has drawn every corner. Only the part of the corner's box on the
// width x height bitmap can show: the gradient is laid over the whole box
// as before, on a surface of that part alone, so an inside border far wider
// than the picture costs what the picture shows, not the square of its
// width (each fill of a column paints a row of the whole surface).
int32_t fill_triangle(HDC hdc, int32_t width, int32_t height, const RECT& box, const POINT (&points)[3], int32_t code,
                      const BorderOptions& o) {
    GradientLibrary library;
    if (!library.load()) return FX_ERR_LIBRARY_LOAD;
    SaveDC(hdc);
    BeginPath(hdc);
    Polygon(hdc, points, 3);
    EndPath(hdc);
    SelectClipPath(hdc, RGN_COPY);
    const int32_t w = box.right - box.left;
    const int32_t h = box.bottom >= box.top ? box.bottom - box.top : box.top - box.bottom;
    // The box as it is copied, h rows down from its top, cut to the bitmap.
    const int64_t x0 = std::max<int64_t>(box.left, 0), x1 = std::min<int64_t>(int64_t{box.left} + w, width);
    const int64_t y0 = std::max<int64_t>(box.top, 0), y1 = std::min<int64_t>(int64_t{box.top} + h, height);
    if (w <= 0 || h <= 0 || x0 >= x1 || y0 >= y1) {  // a corner without border, or off the bitmap
        RestoreDC(hdc, -1);
        return FX_SUCCESS;
    }
    const auto left = static_cast<int32_t>(x0), top = static_cast<int32_t>(y0);
    const auto seenW = static_cast<int32_t>(x1 - x0), seenH = static_cast<int32_t>(y1 - y0);
    HDC memory = KrnCreateCompatibleDC(hdc, __LINE__, kModule);
    HBITMAP surface = memory != nullptr ? KrnCreateCompatibleBitmap(hdc, seenW, seenH, __LINE__, kModule) : nullptr;
    int32_t result = FX_ERR_NO_MEMORY;
    if (surface != nullptr) {
        SelectObject(memory, reinterpret_cast<HGDIOBJ>(surface));
        const RECT all{static_cast<int32_t>(int64_t{box.left} - x0), static_cast<int32_t>(int64_t{box.top} - y0),
                       static_cast<int32_t>(int64_t{box.left} - x0 + w), static_cast<int32_t>(int64_t{box.top} - y0 + h)};
        result = library.fill()(memory, &all, code, o.Color, o.GradientColor, 255);
        if (result == FX_SUCCESS && !BitBlt(hdc, left, top, seenW, seenH, memory, 0, 0, SRCCOPY))
            result = FX_ERR_NO_MEMORY;
    }
    if (memory != nullptr) KrnDeleteObject(memory, __LINE__, kModule);
    if (surface != nullptr) KrnDeleteObject(surface, __LINE__, kModule);
    RestoreDC(hdc, -1);
    return result;
}

template <class Step>
int32_t draw_gradient(BitmapDescriptor* bitmap, const BorderOptions& o, Step& step) {
    const int32_t W = bitmap->Width, H = bitmap->Height;
    const int32_t L = o.LeftWidth, T = o.TopWidth, R = o.RightWidth, B = o.BottomWidth;
    DeviceContext context(bitmap);
    if (context.get() == nullptr) return FX_ERR_NO_MEMORY;
    context.select_palette(bitmap, kModule, __LINE__);
    const HDC hdc = context.get();
    GradientLibrary library;
    if (!library.load()) return FX_ERR_LIBRARY_LOAD;
    const int32_t column = style_column(o.GradientStyle);

    struct Strip {
        RECT rect;
        int32_t codes[3];
        int32_t progress;
    };
    const Strip strips[4] = {
        {{L, 0, W - R, T}, {1011, 1009, 1003}, 10},
        {{0, T, L, H - B}, {1009, 1011, 1001}, 18},
        {{L, H - B, W - R, H}, {1011, 1009, 1002}, 26},
        {{W - R, T, W, H - B}, {1009, 1011, 1000}, 34},
    };
    for (const Strip& s : strips) {
        int32_t r = library.fill()(hdc, &s.rect, s.codes[column], o.Color, o.GradientColor, 255);
        if (r != FX_SUCCESS) return r;
        if ((r = step(s.progress)) != FX_SUCCESS) return r;
    }

    struct Triangle {
        RECT box;
        POINT points[3];
        int32_t codes[3];
    };
    const Triangle triangles[8] = {
        {{0, 0, L, T}, {{0, 0}, {L, 0}, {L, T}}, {1011, 4001, 1003}},
        {{W - R, 0, W, T}, {{W, 0}, {W - R, 0}, {W - R, T}}, {1011, 4001, 1003}},
        {{0, H - B, L, H}, {{0, H}, {L, H}, {L, H - B}}, {1011, 4001, 1002}},
        {{W - R, H - B, W, H}, {{W, H}, {W - R, H}, {W - R, H - B}}, {1011, 4001, 1002}},
        {{0, 0, L, T}, {{0, 0}, {0, T}, {L, T}}, {1009, 4001, 1001}},
        {{0, H - B, L, H}, {{0, H}, {0, H - B}, {L, H - B}}, {1009, 4001, 1001}},
        {{W - R, 0, W, T}, {{W, 0}, {W, T}, {W - R, T}}, {1009, 4001, 1000}},
        {{W - R, H - B, W, H}, {{W, H}, {W, H - B}, {W - R, H - B}}, {1009, 4001, 1000}},
    };
    for (const Triangle& t : triangles)
        if (const int32_t r = fill_triangle(hdc, W, H, t.box, t.points, t.codes[column], o); r != FX_SUCCESS)
            return r;
    return FX_SUCCESS;
}

// The pattern is copied once to the top-left corner; the tiled part then
// doubles by copies of itself, first along the rows, then down the columns.
// A copy lands at a multiple of the pattern's size, so every pixel gets the
// one a tile of its own would give, and the work is a few passes over the
// bitmap however small the pattern.
int32_t tile_pattern(BitmapDescriptor* bitmap, BitmapDescriptor* pattern) {
    const int64_t W = bitmap->Width, H = bitmap->Height;
    const int64_t pw = pattern->Width, ph = pattern->Height;
    auto copy = [&](int64_t x, int64_t y, int64_t w, int64_t h, BitmapDescriptor* from, int64_t fx, int64_t fy) {
        return quietly([&] {
            return UtlCombineBitmap(bitmap, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                                    static_cast<int32_t>(h), from, static_cast<int32_t>(fx), static_cast<int32_t>(fy),
                                    UTL_COMBINE_COPY);
        });
    };
    int32_t r = copy(0, 0, pw, ph, pattern, 0, 0);
    if (r != FX_SUCCESS || pw <= 0 || ph <= 0) return r;
    const int64_t rows = std::min(ph, H);
    for (int64_t filled = pw; filled < W;) {
        const int64_t w = std::min(filled, W - filled);
        if ((r = copy(filled, 0, w, rows, bitmap, 0, 0)) != FX_SUCCESS) return r;
        filled += w;
    }
    for (int64_t filled = ph; filled < H;) {
        const int64_t h = std::min(filled, H - filled);
        if ((r = copy(0, filled, W, h, bitmap, 0, 0)) != FX_SUCCESS) return r;
        filled += h;
    }
    return FX_SUCCESS;
}

template <class Step>
int32_t edge_effect(BitmapDescriptor* bitmap, const BorderOptions& o, Step& step) {
    const int64_t W = bitmap->Width, H = bitmap->Height;
    const int64_t G = std::min({o.LeftWidth, o.TopWidth, o.RightWidth, o.BottomWidth});
    const int64_t A = o.EffectIntensity;
    auto progress = [&](int64_t k) { return step(static_cast<int32_t>(47 + quotient(60 * k, G))); };
    if (o.EdgeEffect == BORDER_EDGE_BEVEL || o.EdgeEffect == BORDER_EDGE_BEVEL_INVERTED) {
        const int64_t s = o.EdgeEffect == BORDER_EDGE_BEVEL ? A : -A;
        // Rings whose outer edge lies beyond the middle of the bitmap are
        // empty: start at the first one that reaches it.
        const int64_t half = (std::min(W, H) - 1) / 2;
        const int64_t first = std::max<int64_t>(0, (G - 2 - half + 1) / 2);
        for (int64_t k = first; 2 * k <= G; ++k) {
            const Box inner{G - 2 * k, G - 2 * k, W - G + 2 * k, H - G + 2 * k};
            const Box outer{inner.left - 2, inner.top - 2, inner.right + 2, inner.bottom + 2};
            int32_t r = shade_band(bitmap, inner, outer, s - quotient(4 * s * k, G));
            if (r != FX_SUCCESS) return r;
            if ((r = progress(k)) != FX_SUCCESS) return r;
        }
    } else if (o.EdgeEffect == BORDER_EDGE_RINGS) {
        for (int64_t k = 0; k <= G / 2; ++k) {
            // Rings starting beyond the middle of the bitmap are empty, as are all after them.
            if (2 * k >= W || 2 * k >= H) break;
            const Box outer{k, k, W - k, H - k};
            const Box inner{G - k, G - k, W - G + k, H - G + k};
            const int64_t change = quotient(2 * A * k, G);
            int32_t r = shade_band(bitmap, outer, inner, o.EffectDirection == 1 ? A - change : change);
            if (r != FX_SUCCESS) return r;
            if ((r = progress(k)) != FX_SUCCESS) return r;
        }
    }
    return FX_SUCCESS;
}

// floor(550 k^2 / S^2) for 0 <= k <= S without overflow: floor(floor(x / S) / S).
int64_t quadratic_fade(int64_t k, int64_t S) {
    if (S == 0) return 0;
    const int64_t kk = k * k;  // below 2^62
    const int64_t once = 550 * (kk / S) + (550 * (kk % S)) / S;
    return once / S;
}

template <class Step>
int32_t shadow(BitmapDescriptor* bitmap, const BorderOptions& o, int64_t pW, int64_t pH, Step& step) {
    const int64_t S = o.ShadowSize;
    if (S < 0) return FX_SUCCESS;
    // Only the two locations give the picture a place to cast a shadow from.
    if (o.Location != BORDER_INSIDE && o.Location != BORDER_OUTSIDE) return FX_SUCCESS;
    const int64_t stride = std::max<int64_t>(1, S / 50);
    const int64_t h = o.ShadowFade != 0 ? 0 : S / 2;
    const int64_t L = o.LeftWidth, T = o.TopWidth, R = o.RightWidth, B = o.BottomWidth;
    const Box base = o.Location == BORDER_OUTSIDE ? Box{L, T, L + pW, T + pH} : Box{L, T, pW - R, pH - B};
    for (int64_t n = 0; n * stride <= S; ++n) {
        const int64_t k = n * stride;
        Box first = base, second = base;
        const int32_t dir = o.ShadowDirection;
        if (o.Location == BORDER_OUTSIDE && dir == BORDER_SHADOW_TOP_LEFT) {
            first = {base.left - k, base.top - k, base.right - h, base.bottom - h};
            second = {first.left - stride, first.top - stride, first.right, first.bottom};
        } else if (o.Location == BORDER_OUTSIDE && dir == BORDER_SHADOW_BOTTOM_RIGHT) {
            first = {base.left + h, base.top + h, base.right + k, base.bottom + k};
            second = {first.left, first.top, first.right + stride, first.bottom + stride};
        } else if (o.Location == BORDER_OUTSIDE && dir == BORDER_SHADOW_ALL_AROUND) {
            first = {base.left - k, base.top - k, base.right + k, base.bottom + k};
            second = {first.left - stride, first.top - stride, first.right + stride, first.bottom + stride};
        } else if (o.Location == BORDER_INSIDE && dir == BORDER_SHADOW_TOP_LEFT) {
            first = {base.left + k, base.top + k, base.right, base.bottom};
            second = {first.left + stride, first.top + stride, first.right, first.bottom};
        } else if (o.Location == BORDER_INSIDE && dir == BORDER_SHADOW_BOTTOM_RIGHT) {
            first = {base.left, base.top, base.right - k, base.bottom - k};
            second = {first.left, first.top, first.right - stride, first.bottom - stride};
        } else if (o.Location == BORDER_INSIDE && dir == BORDER_SHADOW_ALL_AROUND) {
            first = {base.left + k, base.top + k, base.right - k, base.bottom - k};
            second = {first.left + stride, first.top + stride, first.right - stride, first.bottom - stride};
        }
        const int64_t value = o.ShadowFade != 0 ? -550 + quotient(1100 * k, S) : -550 + quadratic_fade(k, S);
        int32_t r = shade_band(bitmap, first, second, value);
        if (r != FX_SUCCESS) return r;
        if ((r = step(static_cast<int32_t>(79 + quotient(21 * k, S)))) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// Everything after the orientation: tracker, region, picture copy, style,
// rings, the picture put back, shadow.
int32_t paint_border(BitmapDescriptor* bitmap, const BorderOptions& o, BitmapDescriptor* pattern,
                     BitmapDescriptor* copy) {
    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate(UTL_PROGRESS_TRACKER_SIZE, true)) return FX_ERR_NO_MEMORY;
    int32_t r = UtlProgressInit(tracker.get());
    if (r != FX_SUCCESS) return r;
    auto step = [&](int32_t percent) { return UtlProgressStep(tracker.get(), percent); };

    // The bitmap's region is set aside while the border uses the region for
    // its own bands; it goes back moved with the picture when asked.
    RegionSetAside region(bitmap);
    if ((r = region.set_aside()) != FX_SUCCESS) return r;
    if ((r = quietly([&] { return KrnCopyBitmap(copy, bitmap, QX_BITMAP_STRUCT_SIZE); })) != FX_SUCCESS) return r;

    const int64_t pW = bitmap->Width, pH = bitmap->Height;
    const int64_t L = o.LeftWidth, T = o.TopWidth, R = o.RightWidth, B = o.BottomWidth;
    if (o.Location == BORDER_OUTSIDE) {
        r = quietly([&] {
            return KrnResizeBitmap(bitmap, static_cast<int32_t>(pW + L + R), static_cast<int32_t>(pH + T + B),
                                   KRN_RESIZE_NEAREST);
        });
        if (r != FX_SUCCESS) return r;
    }

    if ((r = step(1)) != FX_SUCCESS) return r;
    if (o.Style == BORDER_STYLE_SOLID && (r = quietly([&] { return KrnFillBitmap(bitmap, o.Color); })) != FX_SUCCESS)
        return r;
    if ((r = step(2)) != FX_SUCCESS) return r;
    if (o.Style == BORDER_STYLE_GRADIENT && (r = draw_gradient(bitmap, o, step)) != FX_SUCCESS) return r;
    if ((r = step(40)) != FX_SUCCESS) return r;
    if (o.Style == BORDER_STYLE_PATTERN && (r = tile_pattern(bitmap, pattern)) != FX_SUCCESS) return r;
    if ((r = step(47)) != FX_SUCCESS) return r;

    if (o.EdgeEffect != BORDER_EDGE_NONE && (r = edge_effect(bitmap, o, step)) != FX_SUCCESS) return r;
    if ((r = step(77)) != FX_SUCCESS) return r;

    if (o.Location == BORDER_INSIDE) {
        // Widths that meet or cross leave no inner part to put back.
        const int64_t w = std::max<int64_t>(0, pW - L - R), h = std::max<int64_t>(0, pH - T - B);
        r = quietly([&] {
            return UtlCombineBitmap(bitmap, static_cast<int32_t>(L), static_cast<int32_t>(T), static_cast<int32_t>(w),
                                    static_cast<int32_t>(h), copy, static_cast<int32_t>(L), static_cast<int32_t>(T),
                                    UTL_COMBINE_COPY);
        });
    } else if (o.Location == BORDER_OUTSIDE) {
        r = quietly([&] {
            return UtlCombineBitmap(bitmap, static_cast<int32_t>(L), static_cast<int32_t>(T), static_cast<int32_t>(pW),
                                    static_cast<int32_t>(pH), copy, 0, 0, UTL_COMBINE_COPY);
        });
    }
    if (r != FX_SUCCESS) return r;
    if ((r = step(79)) != FX_SUCCESS) return r;

    if (o.Shadow != 0 && (r = shadow(bitmap, o, pW, pH, step)) != FX_SUCCESS) return r;

    // The region goes back while the rows are still in picture order, so
    // that it covers the same picture pixels once the order is restored.
    const bool moved = o.Location == BORDER_OUTSIDE;
    r = region.put_back(moved ? o.TopWidth : 0, moved ? o.LeftWidth : 0);
    if (r != FX_SUCCESS) return r;
    return step(100);
}

int32_t border_routine(BitmapDescriptor* bitmap, const BorderOptions& o, BitmapDescriptor* pattern) {
    if (bitmap == nullptr || !qx::fx::is_allocated(bitmap)) return FX_ERR_NO_BITMAP;
    TrackedDescriptor copy(kModule, __LINE__);
    if (!copy.allocate()) return FX_ERR_NO_MEMORY;
    if (o.EffectIntensity < -1000 || o.EffectIntensity > 1000) return FX_ERR_OUT_OF_RANGE;
    RestoredOrientation orientation(bitmap);
    int32_t r = orientation.begin();
    if (r != FX_SUCCESS) return orientation.finish(r);
    return orientation.finish(paint_border(bitmap, o, pattern, copy.get()));
}

bool drawable_depth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24; }

int32_t add_border(BitmapDescriptor* bitmap, const BorderOptions* options) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (options == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (options->StructSize != QX_BORDER_OPTIONS_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    const BorderOptions& o = *options;
    if (o.LeftWidth < 0 || o.TopWidth < 0 || o.RightWidth < 0 || o.BottomWidth < 0) return FX_ERR_INVALID_PARAMETER;
    if (o.Location == BORDER_OUTSIDE &&
        (int64_t{bitmap->Width} + o.LeftWidth + o.RightWidth > INT32_MAX ||
         int64_t{bitmap->Height} + o.TopWidth + o.BottomWidth > INT32_MAX))
        return FX_ERR_INVALID_PARAMETER;
    const bool drawnInColour =
        o.Style == BORDER_STYLE_GRADIENT && (KrnGrayKind(bitmap) != 0 || !drawable_depth(bitmap->BitsPerPixel));
    if (o.Location == BORDER_OUTSIDE &&
        !qx_made_picture_allowed(int64_t{bitmap->Width} + o.LeftWidth + o.RightWidth,
                                 int64_t{bitmap->Height} + o.TopWidth + o.BottomWidth,
                                 std::max(bitmap->BitsPerPixel, drawnInColour ? 24 : 0),
                                 int64_t{bitmap->Width} * bitmap->Height))
        return QX_ERR_PICTURE_TOO_LARGE;
    BitmapDescriptor* pattern = nullptr;
    if (o.Style == BORDER_STYLE_PATTERN) {
        pattern = o.PatternBitmap;
        const int32_t r = qx::fx::standard_bitmap_checks(pattern, FX_ERR_NULL_ARGUMENT, qx::fx::AllocatedTest::AfterFlags);
        if (r != FX_SUCCESS) return r;
    }

    bool converted = false;
    const int32_t savedBits = bitmap->BitsPerPixel;
    if (drawnInColour) {
        // The gradient is drawn only on 24-bit colour: a picture that could
        // not be converted is not drawn on as it is.
        const int32_t r = quietly([&] {
            return KrnConvertBits(bitmap, bitmap, QX_BITMAP_STRUCT_SIZE, 24, KRN_CONVERT_NO_DITHER, 0, nullptr, 0,
                                  nullptr, nullptr);
        });
        if (r != FX_SUCCESS) return r < 0 ? r : FX_ERR_NO_MEMORY;
        converted = true;
    }

    int32_t result = FX_SUCCESS;
    WorkingBitmap patternPart;
    if (pattern != nullptr && DisHasRegion(pattern)) {
        RECT b{};
        result = DisGetRegionBounds(pattern, nullptr, &b);
        if (result == FX_SUCCESS)
            result = KrnCopyBitmapRect(patternPart.get(), pattern, QX_BITMAP_STRUCT_SIZE, b.left, b.top,
                                       b.right - b.left, b.bottom - b.top);
        if (result == FX_SUCCESS) {
            DisFreeRegion(patternPart.get());
            pattern = patternPart.get();
        }
    }
    if (result == FX_SUCCESS) result = border_routine(bitmap, o, pattern);

    if (converted) {
        const int32_t back = quietly([&] {
            return KrnConvertBits(bitmap, bitmap, QX_BITMAP_STRUCT_SIZE, savedBits, 646, 0, nullptr, 0, nullptr,
                                  nullptr);
        });
        if (result == FX_SUCCESS) result = back;
    }
    return result;
}

}  // namespace

QX_API int32_t Qx_AddBorder(BitmapDescriptor* bitmap, const BorderOptions* options) {
    return qx::fx::c_boundary([&] { return add_border(bitmap, options); });
}
