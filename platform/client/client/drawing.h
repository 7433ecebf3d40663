// Drawing objects of the core, owned.
#pragma once

#include <cstdint>

#include "qx/core.h"
#include "qx/display.h"

namespace qx::client {

// A device context on a bitmap, deleted on every path. With
// select_palette() the bitmap's palette is selected and realised; the
// previous palette goes back before the context is deleted, and the
// palette is released after it.
class DeviceContext {
public:
    explicit DeviceContext(BitmapDescriptor* bitmap) : dc_(KrnCreateDC(bitmap)) {}
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    ~DeviceContext() { release(); }
    // A bitmap without a palette keeps the context as it is.
    void select_palette(const BitmapDescriptor* bitmap, const char* module, int32_t line) {
        if (dc_ == nullptr || palette_ != nullptr) return;
        palette_ = DisCreatePalette(dc_, bitmap);
        if (palette_ == nullptr) return;
        module_ = module;
        line_ = line;
        previous_ = SelectPalette(dc_, palette_, 0);
        selected_ = true;
        if (previous_ != nullptr) RealizePalette(dc_);
    }
    void release() {
        if (dc_ != nullptr) {
            if (selected_) SelectPalette(dc_, previous_, 0);
            KrnDeleteDC(dc_);
        }
        if (palette_ != nullptr) {
            KrnReleaseResource(3, palette_, line_, module_);
            KrnDeleteObject(palette_, line_, module_);
        }
        dc_ = nullptr;
        palette_ = previous_ = nullptr;
        selected_ = false;
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
    HPALETTE palette_ = nullptr;
    HPALETTE previous_ = nullptr;
    bool selected_ = false;
    const char* module_ = "";
    int32_t line_ = 0;
};

// A solid brush, deleted on every path.
class Brush {
public:
    Brush(const char* module, int32_t line) : module_(module), line_(line) {}
    Brush(COLORREF colour, const char* module, int32_t line) : module_(module), line_(line) { create(colour); }
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    ~Brush() { reset(); }
    bool create(COLORREF colour) {
        reset();
        brush_ = KrnCreateSolidBrush(colour, line_, module_);
        return brush_ != nullptr;
    }
    void reset() {
        if (brush_ != nullptr) KrnDeleteObject(brush_, line_, module_);
        brush_ = nullptr;
    }
    HBRUSH get() const { return brush_; }

private:
    HBRUSH brush_ = nullptr;
    const char* module_;
    int32_t line_;
};

// A pen of the client's own selected into a DC; the DC's previous pen goes
// back and the pen is deleted on every path.
class SelectedPen {
public:
    SelectedPen(HDC dc, const char* module, int32_t line) : dc_(dc), module_(module), line_(line) {}
    SelectedPen(const SelectedPen&) = delete;
    SelectedPen& operator=(const SelectedPen&) = delete;
    ~SelectedPen() { release(); }
    bool select(int32_t width, COLORREF colour) {
        HPEN pen = KrnCreatePen(PS_SOLID, width, colour, line_, module_);
        if (pen == nullptr) return false;
        HGDIOBJ previous = SelectObject(dc_, reinterpret_cast<HGDIOBJ>(pen));
        if (pen_ != nullptr) {
            KrnDeleteObject(pen_, line_, module_);
        } else {
            original_ = previous;
        }
        pen_ = pen;
        return true;
    }
    void release() {
        if (pen_ == nullptr) return;
        SelectObject(dc_, original_);
        KrnDeleteObject(pen_, line_, module_);
        pen_ = nullptr;
    }

private:
    HDC dc_;
    const char* module_;
    int32_t line_;
    HPEN pen_ = nullptr;
    HGDIOBJ original_ = nullptr;
};

}  // namespace qx::client
