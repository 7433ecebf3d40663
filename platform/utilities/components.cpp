// A reversible integer colour transform (the lifting form of YCoCg), so that
// an effect can change the luminance of 8-bit colour rows alone and convert
// back without losing the untouched components.
#include <algorithm>
#include <cstdint>

#include "qx/utilities.h"

// Writes three int16_t per pixel, so components needs twice the bytes of the row; bytes after the
// last whole pixel are ignored. B, G, R = 10, 25, 31 gives co = 21, t = 20, cg = 5 and a luminance
// of 22.
QX_API int32_t UtlRowToComponents(const void* row, void* components, int32_t rowBytes) {
    if (row == nullptr || components == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (rowBytes < 0) return FX_ERR_INVALID_PARAMETER;
    const auto* s = static_cast<const uint8_t*>(row);
    auto* c = static_cast<int16_t*>(components);
    const int32_t pixels = rowBytes / 3;
    for (int32_t p = 0; p < pixels; ++p, s += 3, c += 3) {
        const int32_t b = s[0], g = s[1], r = s[2];
        const int32_t co = r - b;
        const int32_t t = b + (co >> 1);
        const int32_t cg = g - t;
        c[0] = static_cast<int16_t>(co);
        c[1] = static_cast<int16_t>(cg);
        c[2] = static_cast<int16_t>(t + (cg >> 1));
    }
    return FX_SUCCESS;
}

// Undoes the steps in reverse order. Each shift sees the same co or cg as before, so its rounding
// cancels: 5, 21 and 22 give t = 20, g = 25, b = 10, r = 31.
QX_API int32_t UtlComponentsToRow(void* row, const void* components, int32_t rowBytes) {
    if (row == nullptr || components == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (rowBytes < 0) return FX_ERR_INVALID_PARAMETER;
    auto* s = static_cast<uint8_t*>(row);
    const auto* c = static_cast<const int16_t*>(components);
    const int32_t pixels = rowBytes / 3;
    // Unmodified components already return to 0..255; the clamp matters once a changed luminance
    // pushes a sample outside.
    auto clamp8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    for (int32_t p = 0; p < pixels; ++p, s += 3, c += 3) {
        const int32_t co = c[0], cg = c[1], y = c[2];
        const int32_t t = y - (cg >> 1);
        const int32_t g = cg + t;
        const int32_t b = t - (co >> 1);
        const int32_t r = b + co;
        s[0] = clamp8(b);
        s[1] = clamp8(g);
        s[2] = clamp8(r);
    }
    return FX_SUCCESS;
}
