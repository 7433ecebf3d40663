// Device contexts drawing straight into a bitmap's storage, with pens,
// brushes, clip regions, paths and block copies. Pixels are those the
// Windows GDI paints for the same calls: fills cover the pixels whose
// top-left corner lies inside the shape (right and bottom edges excluded),
// lines leave out their end point, frames lie inside their rectangle or
// region.
//
// Coordinates are stored coordinates: x the column of a stored row, y the
// stored row (the picture's own for orientation 1).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core_internal.h"

namespace qx::core {
namespace {

using region::Region;

constexpr int32_t kNullBrush = 5;
constexpr int32_t kWhitePen = 6;
constexpr int32_t kNullPen = 8;
constexpr int32_t kPenNull = 5;  // pen style that paints nothing
// What a pen or brush keeps of a colour: 0x00BBGGRR and the mark of a 16-bit
// gray level, so that painting stores exactly what KrnFillBitmap stores.
constexpr COLORREF kColourBits = 0x00FFFFFFu | KRN_COLOR_GRAY16;

class PenObject final : public Object {
public:
    PenObject(int32_t s, int32_t w, COLORREF c, bool isStock = false)
        : Object(ObjectType::Pen), style(s), width(std::max(1, w)), colour(c & kColourBits), stock_(isStock) {}
    bool deletable() const override { return true; }
    bool stock() const override { return stock_; }
    int32_t style, width;
    COLORREF colour;

private:
    bool stock_;
};

class BrushObject final : public Object {
public:
    BrushObject(COLORREF c, bool hollow, bool isStock = false)
        : Object(ObjectType::Brush), colour(c & kColourBits), null(hollow), stock_(isStock) {}
    bool deletable() const override { return true; }
    bool stock() const override { return stock_; }
    COLORREF colour;
    bool null;

private:
    bool stock_;
};

// A bitmap of a memory DC: a storage of its own, not a caller's descriptor.
class CompatibleBitmapObject final : public Object {
public:
    CompatibleBitmapObject() : Object(ObjectType::CompatibleBitmap) {}
    bool deletable() const override { return true; }
    std::shared_ptr<Storage> storage;
    int32_t color_order = COLOR_ORDER_BGR;
};

class PaletteObject final : public Object {
public:
    PaletteObject() : Object(ObjectType::Palette) {}
    bool deletable() const override { return true; }
    std::vector<COLORREF> entries;
};

// What SaveDC keeps.
struct DcState {
    uint32_t pen = 0, brush = 0, palette = 0;
    POINT position{0, 0};
    std::optional<Region> clip;
};

class DcObject final : public Object {
public:
    explicit DcObject(bool memory) : Object(memory ? ObjectType::MemoryDC : ObjectType::DeviceContext) {}
    bool deletable() const override { return type() == ObjectType::MemoryDC; }

    std::shared_ptr<Storage> surface;
    int32_t color_order = COLOR_ORDER_BGR;
    uint32_t bitmap = 0;  // memory DCs: the selected compatible bitmap
    DcState state;
    std::vector<DcState> saved;
    bool in_path = false;
    bool path_ready = false;
    bool figure_open = false;  // LineTo extends the last figure of the path
    std::vector<std::vector<POINT>> path;
    std::mutex lock;
};

// Stock objects are created once, never counted as outstanding and never released.
uint32_t stock_object(int32_t which) {
    static std::once_flag once;
    static uint32_t ids[9] = {};
    std::call_once(once, [] {
        auto add = [](std::shared_ptr<Object> object) {
            const uint32_t id = registry_add_ticked(std::move(object), Kind::Handle);
            if (auto o = registry_find(id)) registry_untrack(*o);
            return id;
        };
        ids[0] = add(std::make_shared<BrushObject>(0xFFFFFF, false, true));
        ids[4] = add(std::make_shared<BrushObject>(0x000000, false, true));
        ids[kNullBrush] = add(std::make_shared<BrushObject>(0, true, true));
        ids[kWhitePen] = add(std::make_shared<PenObject>(PS_SOLID, 1, 0xFFFFFF, true));
        ids[BLACK_PEN] = add(std::make_shared<PenObject>(PS_SOLID, 1, 0x000000, true));
        ids[kNullPen] = add(std::make_shared<PenObject>(kPenNull, 1, 0, true));
    });
    return which >= 0 && which < 9 ? ids[which] : 0;
}

std::shared_ptr<DcObject> dc_of(HDC hdc) {
    auto object = registry_find(handle_id(hdc));
    if (!object || (object->type() != ObjectType::DeviceContext && object->type() != ObjectType::MemoryDC))
        return nullptr;
    return std::static_pointer_cast<DcObject>(object);
}

// Paints pixel spans of one colour on a DC's surface, inside its clip.
class Painter {
public:
    Painter(DcObject& dc, COLORREF colour) : dc_(dc) {
        if (!dc.surface) return;
        const Storage& s = *dc.surface;
        layout_ = pixel::layout_of(s.bits, dc.color_order);
        // A pattern of a few pixels, not a whole row: a brush used for one
        // column of a wide surface (a gradient paints column by column)
        // would otherwise cost the surface's width each time.
        colourRow_ = fill_pixels(s, layout_, dc.color_order, colour, kPattern);
        ok_ = true;
    }
    bool ok() const { return ok_; }

    void span(int32_t y, int64_t x0, int64_t x1) {
        if (!ok_) return;
        Storage& s = *dc_.surface;
        if (y < 0 || y >= s.height) return;
        const int32_t a = static_cast<int32_t>(std::clamp<int64_t>(x0, 0, s.width));
        const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(x1, 0, s.width));
        if (a >= b) return;
        if (!dc_.state.clip) {
            copy_pattern(s.bits, s.row(y), a, b);
            return;
        }
        for (const region::Span& run : dc_.state.clip->row(y)) {
            const int32_t lo = std::max(a, run.x0), hi = std::min(b, run.x1);
            if (lo < hi) copy_pattern(s.bits, s.row(y), lo, hi);
        }
    }
    void region(const Region& r) {
        for (const region::Band& band : r.bands())
            for (int32_t y = band.y0; y < band.y1; ++y)
                for (const region::Span& run : band.spans) span(y, run.x0, run.x1);
    }
    void rect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
        if (!ok_) return;
        const int64_t t = std::max<int64_t>(top, 0), b = std::min<int64_t>(bottom, dc_.surface->height);
        for (int64_t y = t; y < b; ++y) span(static_cast<int32_t>(y), left, right);
    }

private:
    // Pixels of the pattern: a multiple of 8, so that every copy of it
    // starts on a whole byte at any depth.
    static constexpr int32_t kPattern = 64;
    // Pixels x0 .. x1 - 1 of the row, from the pattern laid end to end.
    void copy_pattern(int32_t bits, uint8_t* row, int32_t x0, int32_t x1) const {
        for (int32_t c = x0 - x0 % kPattern; c < x1; c += kPattern) {
            const int64_t offset = bits >= 8 ? int64_t{c} * pixel::bytes_per_pixel(bits) : int64_t{c} * bits / 8;
            copy_span(bits, colourRow_.data(), row + offset, std::max(x0, c) - c, std::min(x1 - c, kPattern));
        }
    }
    DcObject& dc_;
    pixel::Layout layout_;
    std::vector<uint8_t> colourRow_;
    bool ok_ = false;
};

std::shared_ptr<BrushObject> brush_of(HBRUSH handle) {
    return registry_get<BrushObject>(handle_id(handle), ObjectType::Brush);
}

// The C boundary of a drawing call: what it cannot get (a clip region's
// copy, a brush's pixels, a lock) fails the call with its own failure
// value; nothing is thrown into the caller.
template <class R, class F>
R drawing_call(R failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// The pixels of a region within w columns or h rows of its outside.
Region frame_of(const Region& r, int32_t w, int32_t h) {
    // A frame at least as wide or high as the region is all of it.
    const RECT box = r.bounds();
    if (int64_t{w} >= int64_t{box.right} - box.left || int64_t{h} >= int64_t{box.bottom} - box.top) return r;
    Region inner = r;
    for (int32_t d = 1; d <= w; ++d) inner = inner.intersect(r.offset(d, 0)).intersect(r.offset(-d, 0));
    for (int32_t d = 1; d <= h; ++d) inner = inner.intersect(r.offset(0, d)).intersect(r.offset(0, -d));
    return r.subtract(inner);
}

// Integer line from (x0, y0) towards (x1, y1), end point left out: point i
// of the n = max(|dx|, |dy|) points steps i along the major axis and
// round(i * minor / n) along the other, halves towards the end point (what
// the classic Bresenham loop gives). Only the points whose major coordinate
// lies in [lo, hi) are produced, so a line that mostly runs off the surface
// costs no more than the part that crosses it.
template <class Plot>
void line_points(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t xlo, int64_t xhi, int64_t ylo,
                 int64_t yhi, Plot plot) {
    const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const bool xmajor = ax >= ay;
    const int64_t n = xmajor ? ax : ay, m = xmajor ? ay : ax;
    if (n == 0) return;
    const int64_t smaj = (xmajor ? dx : dy) < 0 ? -1 : 1, smin = (xmajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t major0 = xmajor ? x0 : y0, minor0 = xmajor ? y0 : x0;
    const int64_t lo = xmajor ? xlo : ylo, hi = xmajor ? xhi : yhi;
    // Steps i with lo <= major0 + smaj * i < hi, within 0 .. n - 1.
    int64_t first = 0, last = n - 1;
    if (smaj > 0) {
        first = std::max<int64_t>(first, lo - major0);
        last = std::min<int64_t>(last, hi - 1 - major0);
    } else {
        first = std::max<int64_t>(first, major0 - (hi - 1));
        last = std::min<int64_t>(last, major0 - lo);
    }
    for (int64_t i = first; i <= last; ++i) {
        // i, m, n < 2^33: the products stay far inside 64 bits.
        const int64_t step = (2 * i * m + n) / (2 * n);
        const int64_t major = major0 + smaj * i, minor = minor0 + smin * step;
        if (xmajor)
            plot(major, minor);
        else
            plot(minor, major);
    }
}

void draw_line(DcObject& dc, int32_t x1, int32_t y1) {
    auto pen = registry_get<PenObject>(dc.state.pen, ObjectType::Pen);
    const POINT from = dc.state.position;
    dc.state.position = {x1, y1};
    if (!pen || pen->style == kPenNull) return;
    if (!dc.surface) return;
    Painter paint(dc, pen->colour);
    // Wide pens paint a square of the pen's width centred on each point.
    const int64_t w = pen->width;
    const int64_t before = (w - 1) / 2;
    const int64_t width = dc.surface->width, height = dc.surface->height;
    line_points(from.x, from.y, x1, y1, -(w - before), width + before, -(w - before), height + before,
                [&](int64_t x, int64_t y) {
                    const int64_t top = std::max<int64_t>(y - before, 0);
                    const int64_t bottom = std::min<int64_t>(y - before + w, height);
                    for (int64_t row = top; row < bottom; ++row)
                        paint.span(static_cast<int32_t>(row), x - before, x - before + w);
                });
}

void outline_polygon(DcObject& dc, const POINT* points, int32_t count) {
    if (count < 2) return;
    const POINT saved = dc.state.position;
    dc.state.position = points[0];
    for (int32_t i = 1; i <= count; ++i) draw_line(dc, points[i % count].x, points[i % count].y);
    dc.state.position = saved;
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API HDC KrnCreateDC(BitmapDescriptor* bitmap) {
    try {
        std::shared_ptr<Storage> storage;
        if (check_bitmap(bitmap, &storage) != FX_SUCCESS) return nullptr;
        if (!tick_allocation()) return nullptr;
        auto dc = std::make_shared<DcObject>(false);
        dc->surface = storage;
        dc->color_order = bitmap->ColorOrder;
        dc->state.pen = stock_object(BLACK_PEN);
        dc->state.brush = stock_object(WHITE_BRUSH);
        return to_handle<HDC>(registry_add_ticked(std::move(dc), Kind::Handle));
    } catch (...) {
        return nullptr;
    }
}

QX_API void KrnDeleteDC(HDC hdc) {
    auto dc = dc_of(hdc);
    if (dc) registry_remove(handle_id(hdc));
}

QX_API HDC KrnCreateCompatibleDC(HDC hdc, int32_t, const char*) {
    try {
        auto parent = dc_of(hdc);
        if (!parent) return nullptr;
        if (!tick_allocation()) return nullptr;
        auto dc = std::make_shared<DcObject>(true);
        dc->color_order = parent->color_order;
        dc->state.pen = stock_object(BLACK_PEN);
        dc->state.brush = stock_object(WHITE_BRUSH);
        return to_handle<HDC>(registry_add_ticked(std::move(dc), Kind::Handle));
    } catch (...) {
        return nullptr;
    }
}

QX_API HBITMAP KrnCreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height, int32_t, const char*) {
    try {
        auto dc = dc_of(hdc);
        if (!dc || width < 1 || height < 1) return nullptr;
        std::shared_ptr<Storage> like = dc->surface;
        if (!like && dc->bitmap != 0) {
            if (auto b = registry_get<CompatibleBitmapObject>(dc->bitmap, ObjectType::CompatibleBitmap))
                like = b->storage;
        }
        const int32_t bits = like ? like->bits : 24;
        const int64_t bpl = pixel::bytes_per_line(width, bits);
        if (bpl < 0 || bpl > max_pixel_bytes() / height) return nullptr;
        if (!tick_allocation()) return nullptr;
        auto object = std::make_shared<CompatibleBitmapObject>();
        auto storage = std::make_shared<Storage>();
        storage->pixels = PixelBuffer::allocate(bpl * height, false);
        if (storage->pixels.empty()) return nullptr;
        storage->width = width;
        storage->height = height;
        storage->bits = bits;
        storage->bytes_per_line = static_cast<int32_t>(bpl);
        if (like) storage->palette = like->palette;
        object->storage = std::move(storage);
        object->color_order = dc->color_order;
        return to_handle<HBITMAP>(registry_add_ticked(std::move(object), Kind::Handle));
    } catch (...) {
        return nullptr;
    }
}

QX_API HPEN KrnCreatePen(int32_t style, int32_t width, COLORREF colour, int32_t, const char*) {
    try {
        return to_handle<HPEN>(registry_create<PenObject>(Kind::Handle, style, width, colour));
    } catch (...) {
        return nullptr;
    }
}

QX_API HBRUSH KrnCreateSolidBrush(COLORREF colour, int32_t, const char*) {
    try {
        return to_handle<HBRUSH>(registry_create<BrushObject>(Kind::Handle, colour, false));
    } catch (...) {
        return nullptr;
    }
}

QX_API HGDIOBJ GetStockObject(int32_t which) {
    try {
        return to_handle<HGDIOBJ>(stock_object(which));
    } catch (...) {
        return nullptr;
    }
}

QX_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
    return drawing_call<HGDIOBJ>(nullptr, [&]() -> HGDIOBJ {
        auto dc = dc_of(hdc);
        auto object = registry_find(handle_id(handle));
        if (!dc || !object) return nullptr;
        std::lock_guard guard(dc->lock);
        uint32_t previous = 0;
        switch (object->type()) {
            case ObjectType::Pen: previous = std::exchange(dc->state.pen, handle_id(handle)); break;
            case ObjectType::Brush: previous = std::exchange(dc->state.brush, handle_id(handle)); break;
            case ObjectType::CompatibleBitmap: {
                if (dc->type() != ObjectType::MemoryDC) return nullptr;
                auto bitmap = std::static_pointer_cast<CompatibleBitmapObject>(object);
                previous = std::exchange(dc->bitmap, handle_id(handle));
                dc->surface = bitmap->storage;
                dc->color_order = bitmap->color_order;
                dc->state.clip.reset();
                // A memory DC starts without a bitmap; hand back a harmless stock handle then.
                if (previous == 0) previous = stock_object(kNullBrush);
                break;
            }
            case ObjectType::Region: {
                const Region& r = std::static_pointer_cast<RegionObject>(object)->region;
                dc->state.clip = r;
                return to_handle<HGDIOBJ>(handle_id(handle));
            }
            default: return nullptr;
        }
        return to_handle<HGDIOBJ>(previous);
    });
}

QX_API int32_t FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        auto b = brush_of(brush);
        if (!dc || !b || !rect) return 0;
        if (rect->right <= rect->left || rect->bottom <= rect->top || b->null) return 1;
        std::lock_guard guard(dc->lock);
        Painter paint(*dc, b->colour);
        paint.rect(rect->left, rect->top, rect->right, static_cast<int64_t>(rect->top) + 1);
        paint.rect(rect->left, static_cast<int64_t>(rect->bottom) - 1, rect->right, rect->bottom);
        paint.rect(rect->left, rect->top, static_cast<int64_t>(rect->left) + 1, rect->bottom);
        paint.rect(static_cast<int64_t>(rect->right) - 1, rect->top, rect->right, rect->bottom);
        return 1;
    });
}

QX_API int32_t FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        auto b = brush_of(brush);
        if (!dc || !b || !rect) return 0;
        if (b->null) return 1;
        // The brush's pixels are memory the call takes: a failure of it is
        // the call's failure (and the one fail-the-Nth-allocation reaches).
        if (!tick_allocation()) return 0;
        std::lock_guard guard(dc->lock);
        Painter(*dc, b->colour).rect(rect->left, rect->top, rect->right, rect->bottom);
        return 1;
    });
}

QX_API int32_t FillRgn(HDC hdc, HRGN handle, HBRUSH brush) {
    auto dc = dc_of(hdc);
    auto b = brush_of(brush);
    auto r = registry_get<RegionObject>(handle_id(handle), ObjectType::Region);
    if (!dc || !b || !r) return 0;
    if (b->null) return 1;
    std::lock_guard guard(dc->lock);
    try {
        Painter(*dc, b->colour).region(r->region);
    } catch (...) {
        return 0;
    }
    return 1;
}

QX_API int32_t FrameRgn(HDC hdc, HRGN handle, HBRUSH brush, int32_t width, int32_t height) {
    auto dc = dc_of(hdc);
    auto b = brush_of(brush);
    auto r = registry_get<RegionObject>(handle_id(handle), ObjectType::Region);
    if (!dc || !b || !r || width < 1 || height < 1) return 0;
    if (b->null) return 1;
    std::lock_guard guard(dc->lock);
    try {
        // Wider frames than the surface paint the same as frames as wide as it.
        const int32_t w = std::min(width, 1 << 16), h = std::min(height, 1 << 16);
        Painter(*dc, b->colour).region(frame_of(r->region, w, h));
    } catch (...) {
        return 0;
    }
    return 1;
}

QX_API int32_t MoveToEx(HDC hdc, int32_t x, int32_t y, POINT* previous) {
    auto dc = dc_of(hdc);
    if (!dc) return 0;
    std::lock_guard guard(dc->lock);
    if (previous) *previous = dc->state.position;
    dc->state.position = {x, y};
    dc->figure_open = false;
    return 1;
}

QX_API int32_t LineTo(HDC hdc, int32_t x, int32_t y) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        if (!dc) return 0;
        std::lock_guard guard(dc->lock);
        if (dc->in_path) {
            try {
                if (!dc->figure_open || dc->path.empty()) dc->path.push_back({dc->state.position});
                dc->figure_open = true;
                dc->path.back().push_back(POINT{x, y});
            } catch (...) {
                return 0;
            }
            dc->state.position = {x, y};
            return 1;
        }
        draw_line(*dc, x, y);
        return 1;
    });
}

QX_API int32_t Rectangle(HDC hdc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        if (!dc) return 0;
        std::lock_guard guard(dc->lock);
        const int32_t l = std::min(left, right), r = std::max(left, right);
        const int32_t t = std::min(top, bottom), b = std::max(top, bottom);
        if (dc->in_path) {
            try {
                dc->path.push_back({{l, t}, {r, t}, {r, b}, {l, b}});
            } catch (...) {
                return 0;
            }
            dc->figure_open = false;
            return 1;
        }
        // The outline with the pen lies on the rectangle's edge pixels (right and
        // bottom excluded); the brush fills what it encloses.
        if (auto brush = registry_get<BrushObject>(dc->state.brush, ObjectType::Brush); brush && !brush->null)
            Painter(*dc, brush->colour).rect(static_cast<int64_t>(l) + 1, static_cast<int64_t>(t) + 1,
                                             static_cast<int64_t>(r) - 1, static_cast<int64_t>(b) - 1);
        const POINT corners[4] = {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}};
        const POINT saved = dc->state.position;
        dc->state.position = corners[0];
        for (int32_t i = 1; i <= 4; ++i) draw_line(*dc, corners[i % 4].x, corners[i % 4].y);
        dc->state.position = saved;
        return 1;
    });
}

QX_API int32_t Polygon(HDC hdc, const POINT* points, int32_t count) {
    auto dc = dc_of(hdc);
    if (!dc || !points || count < 2) return 0;
    std::lock_guard guard(dc->lock);
    try {
        if (dc->in_path) {
            dc->path.emplace_back(points, points + count);
            dc->figure_open = false;
            return 1;
        }
        if (auto brush = registry_get<BrushObject>(dc->state.brush, ObjectType::Brush); brush && !brush->null)
            Painter(*dc, brush->colour)
                .region(Region::polygon({points, static_cast<size_t>(count)}, region::FillRule::Alternate));
        outline_polygon(*dc, points, count);
    } catch (...) {
        return 0;
    }
    return 1;
}

QX_API int32_t BeginPath(HDC hdc) {
    auto dc = dc_of(hdc);
    if (!dc) return 0;
    std::lock_guard guard(dc->lock);
    dc->in_path = true;
    dc->path_ready = false;
    dc->figure_open = false;
    dc->path.clear();
    return 1;
}

QX_API int32_t EndPath(HDC hdc) {
    auto dc = dc_of(hdc);
    if (!dc) return 0;
    std::lock_guard guard(dc->lock);
    if (!dc->in_path) return 0;
    dc->in_path = false;
    dc->path_ready = true;
    return 1;
}

QX_API int32_t SelectClipPath(HDC hdc, int32_t mode) {
    auto dc = dc_of(hdc);
    if (!dc) return 0;
    std::lock_guard guard(dc->lock);
    if (!dc->path_ready) return 0;
    if (mode < RGN_AND || mode > RGN_COPY) return 0;  // the path stays for a valid call
    try {
        // Each figure of the path is a closed polygon; figures combine
        // even-odd. Only the rows and columns of the surface can ever be
        // painted, so a figure far larger than the surface costs the surface.
        const int32_t w = dc->surface ? dc->surface->width : 0, h = dc->surface ? dc->surface->height : 0;
        const RECT surface{0, 0, w, h};
        Region shape;
        for (const auto& figure : dc->path)
            if (figure.size() >= 3)
                shape = shape.exclusive_or(Region::polygon(figure, region::FillRule::Alternate, surface));
        dc->path.clear();
        dc->path_ready = false;
        const Region current = dc->state.clip ? *dc->state.clip : Region::rect(0, 0, w, h);
        switch (mode) {
            case RGN_COPY: dc->state.clip = shape; break;
            case RGN_AND: dc->state.clip = current.intersect(shape); break;
            case RGN_OR: dc->state.clip = current.unite(shape); break;
            case RGN_XOR: dc->state.clip = current.exclusive_or(shape); break;
            case RGN_DIFF: dc->state.clip = current.subtract(shape); break;
            default: return 0;
        }
    } catch (...) {
        return 0;
    }
    return 1;
}

QX_API int32_t SelectClipRgn(HDC hdc, HRGN handle) {
    auto dc = dc_of(hdc);
    if (!dc) return 0;
    std::lock_guard guard(dc->lock);
    if (handle == nullptr) {
        dc->state.clip.reset();
        return 1;
    }
    auto r = registry_get<RegionObject>(handle_id(handle), ObjectType::Region);
    if (!r) return 0;
    try {
        dc->state.clip = r->region;
    } catch (...) {
        return 0;
    }
    return 1;
}

QX_API int32_t GetClipBox(HDC hdc, RECT* box) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        if (!dc || !box) return 0;
        std::lock_guard guard(dc->lock);
        const int32_t w = dc->surface ? dc->surface->width : 0, h = dc->surface ? dc->surface->height : 0;
        *box = RECT{0, 0, 0, 0};
        if (w <= 0 || h <= 0) return NULLREGION;
        if (!dc->state.clip) {
            *box = RECT{0, 0, w, h};
            return SIMPLEREGION;
        }
        const Region visible = dc->state.clip->intersect(Region::rect(0, 0, w, h));
        if (visible.empty()) return NULLREGION;
        *box = visible.bounds();
        return visible.area() == (int64_t{box->right} - box->left) * (int64_t{box->bottom} - box->top)
                   ? SIMPLEREGION
                   : COMPLEXREGION;
    });
}

QX_API int32_t SaveDC(HDC hdc) {
    auto dc = dc_of(hdc);
    if (!dc) return 0;
    std::lock_guard guard(dc->lock);
    try {
        dc->saved.push_back(dc->state);
    } catch (...) {
        return 0;
    }
    return static_cast<int32_t>(dc->saved.size());
}

QX_API int32_t RestoreDC(HDC hdc, int32_t saved) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        if (!dc) return 0;
        std::lock_guard guard(dc->lock);
        const int64_t depth = static_cast<int64_t>(dc->saved.size());
        const int64_t target = saved < 0 ? depth + saved + 1 : saved;  // the level to go back to
        if (target < 1 || target > depth) return 0;
        dc->state = std::move(dc->saved[static_cast<size_t>(target - 1)]);
        dc->saved.resize(static_cast<size_t>(target - 1));
        return 1;
    });
}

QX_API int32_t BitBlt(HDC destination, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                      int32_t sourceX, int32_t sourceY, uint32_t rop) {
    auto dst = dc_of(destination);
    auto src = dc_of(source);
    if (!dst || !src || rop != SRCCOPY) return 0;
    if (!dst->surface || !src->surface) return 0;
    if (width < 0 || height < 0) return 0;
    // Both locks at once, so that two copies in opposite directions cannot deadlock.
    std::unique_lock<std::mutex> dstGuard(dst->lock, std::defer_lock);
    std::unique_lock<std::mutex> srcGuard(src->lock, std::defer_lock);
    if (src != dst)
        std::lock(dstGuard, srcGuard);
    else
        dstGuard.lock();
    try {
        const Storage& s = *src->surface;
        Storage& d = *dst->surface;
        const pixel::Layout in = pixel::layout_of(s.bits, src->color_order);
        const pixel::Layout out = pixel::layout_of(d.bits, dst->color_order);
        pixel::NearestColour nearest(d.palette.data(), static_cast<int32_t>(d.palette.size()));
        // The part of the block that lies inside both surfaces.
        const int64_t dx0 = std::max<int64_t>({x, 0, static_cast<int64_t>(x) - sourceX});
        const int64_t dx1 = std::min<int64_t>({static_cast<int64_t>(x) + width, d.width,
                                               static_cast<int64_t>(x) - sourceX + s.width});
        const int64_t dy0 = std::max<int64_t>({y, 0, static_cast<int64_t>(y) - sourceY});
        const int64_t dy1 = std::min<int64_t>({static_cast<int64_t>(y) + height, d.height,
                                               static_cast<int64_t>(y) - sourceY + s.height});
        if (dx0 >= dx1 || dy0 >= dy1) return 1;
        std::vector<pixel::Pixel16> pixels(static_cast<size_t>(s.width));
        // Within one surface, a block moved down is copied from its bottom
        // row up, so that no row is read after it was overwritten (each row
        // goes through the buffer, so moves along a row are safe).
        const bool upwards = &s == &d && y > sourceY;
        for (int64_t k = 0; k < dy1 - dy0; ++k) {
            const int64_t ty = upwards ? dy1 - 1 - k : dy0 + k;
            const int32_t sy = static_cast<int32_t>(ty - y + sourceY);
            const int32_t sx0 = static_cast<int32_t>(dx0 - x + sourceX);
            const int32_t n = static_cast<int32_t>(dx1 - dx0);
            pixel::decode_row(in, s.row(sy), sx0, sx0 + n, pixels.data(), s.palette.data(),
                              static_cast<int32_t>(s.palette.size()));
            auto put = [&](int32_t a, int32_t b) {  // destination columns [a, b)
                if (a >= b) return;
                const pixel::Pixel16* first = pixels.data() + (a - dx0);
                if (pixel::is_palette(out.format))
                    pixel::encode_row(out, first, a, b, d.row(static_cast<int32_t>(ty)), nearest);
                else
                    pixel::encode_row(out, first, a, b, d.row(static_cast<int32_t>(ty)));
            };
            if (!dst->state.clip) {
                put(static_cast<int32_t>(dx0), static_cast<int32_t>(dx1));
            } else {
                for (const region::Span& run : dst->state.clip->row(static_cast<int32_t>(ty)))
                    put(static_cast<int32_t>(std::max<int64_t>(dx0, run.x0)),
                        static_cast<int32_t>(std::min<int64_t>(dx1, run.x1)));
            }
        }
    } catch (...) {
        return 0;
    }
    return 1;
}

QX_API HPALETTE SelectPalette(HDC hdc, HPALETTE palette, int32_t) {
    auto dc = dc_of(hdc);
    if (!dc) return nullptr;
    if (palette != nullptr && !registry_get<PaletteObject>(handle_id(palette), ObjectType::Palette)) return nullptr;
    std::lock_guard guard(dc->lock);
    const uint32_t previous = std::exchange(dc->state.palette, handle_id(palette));
    return to_handle<HPALETTE>(previous);
}

// Drawing always maps colours to the surface's own palette, so realising a
// logical palette changes nothing; it reports how many entries it has.
QX_API int32_t RealizePalette(HDC hdc) {
    auto dc = dc_of(hdc);
    if (!dc) return -1;
    auto palette = registry_get<PaletteObject>(dc->state.palette, ObjectType::Palette);
    return palette ? static_cast<int32_t>(palette->entries.size()) : 0;
}

QX_API int32_t SetPixelColor(HDC hdc, int32_t x, int32_t y, COLORREF colour) {
    return drawing_call(0, [&] {
        auto dc = dc_of(hdc);
        if (!dc) return 0;
        std::lock_guard guard(dc->lock);
        Painter(*dc, colour).span(y, x, static_cast<int64_t>(x) + 1);
        return 1;
    });
}

namespace qx::core {

HPALETTE create_palette(HDC hdc, const BitmapDescriptor* bitmap) {
    try {
        std::shared_ptr<Storage> storage;
        if (!dc_of(hdc) || check_bitmap(bitmap, &storage) != FX_SUCCESS) return nullptr;
        if (!tick_allocation()) return nullptr;
        auto palette = std::make_shared<PaletteObject>();
        palette->entries = storage->palette;
        return to_handle<HPALETTE>(registry_add_ticked(std::move(palette), Kind::Handle));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace qx::core
