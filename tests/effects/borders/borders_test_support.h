// Shared pieces of the border and frame tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace qx::test::borders {

inline COLORREF rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// What the intensity change does to one 8-bit sample (independent of the code).
inline int32_t shaded(int32_t s, int32_t amount) {
    return amount >= 0 ? s + (255 - s) * amount / 1000 : s + s * amount / 1000;
}

inline BorderOptions solid_border(int32_t l, int32_t t, int32_t r, int32_t b, int32_t location, COLORREF colour) {
    BorderOptions o{};
    o.StructSize = QX_BORDER_OPTIONS_STRUCT_SIZE;
    o.LeftWidth = l;
    o.TopWidth = t;
    o.RightWidth = r;
    o.BottomWidth = b;
    o.Location = location;
    o.Style = BORDER_STYLE_SOLID;
    o.Color = colour;
    return o;
}

inline COLORREF pixel(const Bitmap& b, int32_t x, int32_t y) { return KrnGetPixelColor(b.get(), y, x); }

}  // namespace qx::test::borders
