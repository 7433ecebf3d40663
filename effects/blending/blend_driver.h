// The blend driver shared by the plain, feathered and textured blends:
// preparation, rectangle clipping and the row loop live in alpha_blend.cpp,
// the mask kernels beside their exports in feather_texture.cpp.
#pragma once

#include <cstdint>

#include "qx/effects.h"

namespace qx::fx::blend {

inline constexpr const char* kModule = "effects/blending/alpha_blend";

// Bit set: 0 plain, 1 feather mask, 2 transparency mask, 4 texture.
enum Mode : int32_t { kPlain = 0, kFeather = 1, kTransparency = 2, kTexture = 4 };

struct Request {
    BitmapDescriptor* dst = nullptr;
    int32_t dstX = 0, dstY = 0, width = 0, height = 0;
    BitmapDescriptor* src = nullptr;
    int32_t srcX = 0, srcY = 0;
    BitmapDescriptor* mask = nullptr;
    int32_t maskX = 0, maskY = 0;
    int32_t weight = 0;  // already on the scale of the rows
    BitmapDescriptor* texture = nullptr;
    const POINT* textureOrigin = nullptr;
    int32_t mode = kPlain;
    int32_t maskOriginRule = 0;  // 1: (maskX, maskY) from the clipped destination; 0: the requested source corner
};

// Row format of a destination/source pair and the opacity range it accepts.
struct Depth {
    int32_t flags;       // row engine open flags
    int32_t maxOpacity;  // accepted opacity 0..maxOpacity
    bool twelveBit;      // opacity is on the 12-bit scale: weight = 16 x opacity
};
Depth classify(const BitmapDescriptor* dst, const BitmapDescriptor* src);

// The weight of `opacity`, or -13 when the pair does not accept it.
int32_t weight_of(const BitmapDescriptor* dst, const BitmapDescriptor* src, int32_t opacity, int32_t* weight);

int32_t run(const Request& request);

// ---- mask kernels --------------------------------------------------------------

// Feather: sample j of the row (0 <= j < n) is weighted by mask sample q0 + j
// when 0 <= q0 + j < maskSamples; other samples keep their value.
template <class T>
void feather_row(const T* s, T* d, int64_t n, const T* mask, int64_t q0, int64_t maskSamples);

// Transparency: `pixels` pixels of K samples; mask samples from `mask` on;
// texture (null without one) sampled from index t0, wrapping at tW.
template <class T>
void transparency_row(const T* s, T* d, int64_t pixels, int32_t K, const T* mask, const T* texture, int64_t t0,
                      int64_t tW, uint32_t weight);

}  // namespace qx::fx::blend
