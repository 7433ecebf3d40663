// Independent references of the blends: pictures as plain arrays of samples
// in picture order, and the blend formulas applied pixel by pixel with the
// clipping worked out geometrically (a destination pixel is blended when it
// lies in both bitmaps' requested rectangles after mapping).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qx_test_support.h"

namespace qx::test::blend {

// Samples in picture order: 8-bit gray, 16-bit gray (12-bit read as value x
// 16), 24-bit or 48-bit B,G,R.
struct Picture {
    int32_t width = 0, height = 0, channels = 0, bits = 0;
    std::vector<uint32_t> v;
    uint32_t& at(int32_t x, int32_t y, int32_t c) {
        return v[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    uint32_t at(int32_t x, int32_t y, int32_t c) const {
        return v[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    bool operator==(const Picture&) const = default;
};

inline Picture picture_of(const Bitmap& bmp) {
    Bitmap upright = bmp.clone();
    EXPECT_EQ(KrnChangeOrientation(nullptr, upright.get(), 168, 1, 0), 1);
    const BitmapDescriptor* d = upright.get();
    Picture p;
    p.width = d->Width;
    p.height = d->Height;
    const int32_t bpp = d->BitsPerPixel;
    p.channels = (bpp == 24 || bpp == 48) ? 3 : 1;
    p.bits = (bpp == 8 || bpp == 24) ? 8 : 16;
    p.v.resize(static_cast<size_t>(p.width) * p.height * p.channels);
    for (int32_t y = 0; y < p.height; ++y) {
        const auto row = upright.row(y);
        for (int32_t i = 0; i < p.width * p.channels; ++i) {
            uint32_t s = p.bits == 8 ? row[i] : static_cast<uint32_t>(row[2 * i] | (row[2 * i + 1] << 8));
            if (bpp == 12) s = (s & 0xFFF) * 16;
            p.v[static_cast<size_t>(y) * p.width * p.channels + i] = s;
        }
    }
    return p;
}

// A bitmap of random samples stored in `orientation`.
inline Bitmap random_bitmap(int32_t w, int32_t h, int32_t bits, int32_t order, uint32_t seed, int32_t orientation = 1) {
    Bitmap b(w, h, bits, order, orientation);
    b.randomize(seed);
    return b;
}

// A bitmap whose every sample is `value` (8-bit gray, 16-bit gray, 24, 48).
inline Bitmap flat_bitmap(int32_t w, int32_t h, int32_t bits, int32_t order, uint32_t value) {
    Bitmap b(w, h, bits, order);
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
    const int32_t samples = w * ((bits == 24 || bits == 48) ? 3 : 1);
    for (int32_t i = 0; i < samples; ++i) {
        if (bits == 8 || bits == 24) {
            row[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
        } else {
            row[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(value & 255);
            row[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    for (int32_t y = 0; y < h; ++y) b.set_row(y, row);
    return b;
}

struct Placement {
    int32_t dstX, dstY, width, height, srcX, srcY;
};

inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w, int32_t bits) {
    const uint64_t S = uint64_t{1} << bits;
    return static_cast<uint32_t>((uint64_t{a} * (S - w) + uint64_t{b} * w) / S);
}

// Calls blend(x, y, sx, sy) for every destination pixel that has a source pixel.
template <class F>
bool for_each_pair(const Picture& d, const Picture& s, const Placement& p, F&& blend) {
    bool any = false;
    for (int64_t y = 0; y < d.height; ++y)
        for (int64_t x = 0; x < d.width; ++x) {
            if (x < p.dstX || x >= int64_t{p.dstX} + p.width || y < p.dstY || y >= int64_t{p.dstY} + p.height)
                continue;
            const int64_t sx = x - p.dstX + p.srcX;
            const int64_t sy = y - p.dstY + p.srcY;
            if (sx < 0 || sx >= s.width || sy < 0 || sy >= s.height) continue;
            any = true;
            blend(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(sx),
                  static_cast<int32_t>(sy));
        }
    return any;
}

// The constant-opacity blend; returns the expected result code (1, or 0 when nothing overlaps).
inline int32_t plain_blend(Picture& d, const Picture& s, const Placement& p, uint32_t w) {
    const bool any = for_each_pair(d, s, p, [&](int32_t x, int32_t y, int32_t sx, int32_t sy) {
        for (int32_t c = 0; c < d.channels; ++c)
            if (w != 0) d.at(x, y, c) = mix(d.at(x, y, c), s.at(sx, sy, c), w, d.bits);
    });
    return any ? 1 : 0;
}

// The first destination column (row) that has a source pixel: the clipped destination's left (top).
inline int64_t first_covered(int64_t dstEdge, int64_t srcEdge) { return std::max({dstEdge, int64_t{0}, dstEdge - srcEdge}); }

// The feathered blend: mask pixel (maskX, maskY) under the first covered destination pixel.
inline int32_t feather_blend(Picture& d, const Picture& s, const Picture& m, const Placement& p, int32_t maskX,
                             int32_t maskY) {
    if (m.width < p.width || m.height < p.height) return 0;
    const int64_t left = first_covered(p.dstX, p.srcX);
    const int64_t top = first_covered(p.dstY, p.srcY);
    const int32_t K = d.channels;
    const bool any = for_each_pair(d, s, p, [&](int32_t x, int32_t y, int32_t sx, int32_t sy) {
        const int64_t row = y - top + maskY;
        if (row < 0 || row >= m.height) return;
        for (int32_t c = 0; c < K; ++c) {
            const int64_t q = int64_t{K} * maskX + (x - left) * K + c;
            if (q < 0 || q >= int64_t{K} * m.width) continue;
            const uint32_t weight = m.v[static_cast<size_t>(row * m.width * K + q)];
            if (weight != 0) d.at(x, y, c) = mix(d.at(x, y, c), s.at(sx, sy, c), weight, d.bits);
        }
    });
    return any ? 1 : 0;
}

// The transparency blend, with an optional gray texture tiled from `origin`
// at the requested corner.
inline int32_t transparency_blend(Picture& d, const Picture& s, const Picture& m, const Picture* texture,
                                  POINT origin, const Placement& p, uint32_t w) {
    if (m.width < p.width || m.height < p.height) return 0;
    const uint32_t S = 1u << d.bits;
    const uint32_t maxv = S - 1;
    const bool any = for_each_pair(d, s, p, [&](int32_t x, int32_t y, int32_t sx, int32_t sy) {
        const int32_t i = sx - p.srcX;
        const int32_t j = sy - p.srcY;
        int64_t t = 0;
        if (texture != nullptr) {
            const int64_t tx = ((int64_t{origin.x} + i) % texture->width + texture->width) % texture->width;
            const int64_t ty = ((int64_t{origin.y} + j) % texture->height + texture->height) % texture->height;
            t = texture->at(static_cast<int32_t>(tx), static_cast<int32_t>(ty), 0);
        }
        for (int32_t c = 0; c < d.channels; ++c) {
            const uint32_t a = m.at(i, j, c);
            if (a == maxv) continue;
            uint32_t v = a;
            if (texture != nullptr) {
                v = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{a} + t - S / 2, 0, maxv));
                if (v == maxv) continue;
            }
            if (w == 0) continue;
            const uint32_t u = mix(s.at(sx, sy, c), d.at(x, y, c), v, d.bits);
            d.at(x, y, c) = mix(d.at(x, y, c), u, w, d.bits);
        }
    });
    return any ? 1 : 0;
}

}  // namespace qx::test::blend
