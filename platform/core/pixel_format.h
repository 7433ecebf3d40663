// Stored pixel formats of the toolkit and their conversion to and from
// canonical pixels.
//
// A canonical pixel holds B, G, R and A as 8-bit (Pixel8) or 16-bit
// (Pixel16) values. Every stored row can be decoded into canonical pixels and
// encoded back from them; the core library (fills, conversions, resizes,
// pixel queries) and the utilities library (the row engine) share these
// routines so that both read and write every format the same way.
//
// Stored formats (rows padded to 4 bytes):
//   1, 4 bits   palette indices, packed, leftmost pixel in the most
//               significant bit
//   8 bits      palette indices
//   12 bits     gray, one little-endian word per pixel, level in the low 12
//               bits; as a 16-bit value it is the level x 16
//   16 bits     ColorOrder 2: gray, one little-endian word per pixel;
//               otherwise 5-5-5 colour (blue in bits 0-4, green 5-9, red
//               10-14, bit 15 unused), widened to 8 bits by bit replication
//   24 bits     three bytes in ColorOrder: 0 = R,G,B, anything else = B,G,R
//   32 bits     the 24-bit layout and one unused byte (written as 0)
//   48 bits     three little-endian words in ColorOrder
//   64 bits     the 48-bit layout and a fourth word, alpha
//
// Value rules:
//   8 -> 16 bits: v * 257;  16 -> 8 bits: v >> 8 (so 8 -> 16 -> 8 is exact)
//   gray from colour: (9798 R + 19235 G + 3736 B + 16384) >> 15, on 8-bit or
//   on 16-bit values alike (a pixel with R = G = B keeps its level)
//   a decoded pixel without alpha has A at its maximum
//
// The routines switch on the format once per call and then run a tight loop
// over the pixels; there is no per-pixel dispatch. The header depends only on
// the standard library and qx/bitmap.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "qx/bitmap.h"

namespace qx::pixel {

enum class Format : uint8_t {
    Invalid,
    Index1,
    Index4,
    Index8,
    Gray12,
    Gray16,
    Rgb555,
    Rgb24,
    Rgb32,
    Rgb48,
    Rgba64,
};

// How one stored row is laid out.
struct Layout {
    Format format = Format::Invalid;
    bool bgr = true;       // three-sample formats: B,G,R order in memory
    int32_t bits = 0;      // bits per pixel
};

constexpr Layout layout_of(int32_t bitsPerPixel, int32_t colorOrder) {
    Layout l;
    l.bits = bitsPerPixel;
    l.bgr = colorOrder != COLOR_ORDER_RGB;
    switch (bitsPerPixel) {
        case 1: l.format = Format::Index1; break;
        case 4: l.format = Format::Index4; break;
        case 8: l.format = Format::Index8; break;
        case 12: l.format = Format::Gray12; break;
        case 16: l.format = colorOrder == COLOR_ORDER_GRAY ? Format::Gray16 : Format::Rgb555; break;
        case 24: l.format = Format::Rgb24; break;
        case 32: l.format = Format::Rgb32; break;
        case 48: l.format = Format::Rgb48; break;
        case 64: l.format = Format::Rgba64; break;
        default: l.format = Format::Invalid; break;
    }
    return l;
}

constexpr bool is_palette(Format f) { return f == Format::Index1 || f == Format::Index4 || f == Format::Index8; }
constexpr bool is_gray_format(Format f) { return f == Format::Gray12 || f == Format::Gray16; }
// Formats whose canonical values carry 16 bits of precision.
constexpr bool is_deep(Format f) {
    return f == Format::Gray12 || f == Format::Gray16 || f == Format::Rgb48 || f == Format::Rgba64;
}

constexpr bool valid_bits(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 12 || bits == 16 || bits == 24 || bits == 32 ||
           bits == 48 || bits == 64;
}

// Bytes of a stored row of `width` pixels, padded to 4 bytes; -1 for a
// negative width or unknown depth. Computed in 64 bits. A 12-bit pixel
// occupies a whole 16-bit word.
constexpr int64_t bytes_per_line(int64_t width, int32_t bits) {
    if (width < 0 || !valid_bits(bits)) return -1;
    const int64_t stored = bits == 12 ? 16 : bits;
    return ((width * stored + 31) / 32) * 4;
}

// Palette entries of a palette format.
constexpr int32_t palette_entries(Format f) {
    return f == Format::Index1 ? 2 : f == Format::Index4 ? 16 : f == Format::Index8 ? 256 : 0;
}

template <class T>
struct Canonical {
    T b, g, r, a;
    friend bool operator==(const Canonical&, const Canonical&) = default;
};
using Pixel8 = Canonical<uint8_t>;
using Pixel16 = Canonical<uint16_t>;

template <class T>
inline constexpr T max_value = std::numeric_limits<T>::max();

// ---- value scaling --------------------------------------------------------

constexpr uint16_t widen8(uint32_t v) { return static_cast<uint16_t>(v * 257u); }
constexpr uint8_t narrow16(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// An 8-bit value as T.
template <class T>
constexpr T from8(uint32_t v) {
    if constexpr (sizeof(T) == 1) return static_cast<T>(v);
    else return static_cast<T>(v * 257u);
}
// A 16-bit value as T.
template <class T>
constexpr T from16(uint32_t v) {
    if constexpr (sizeof(T) == 1) return static_cast<T>(v >> 8);
    else return static_cast<T>(v);
}
// T as an 8-bit value.
template <class T>
constexpr uint8_t to8(T v) {
    if constexpr (sizeof(T) == 1) return v;
    else return static_cast<uint8_t>(v >> 8);
}
// T as a 16-bit value.
template <class T>
constexpr uint16_t to16(T v) {
    if constexpr (sizeof(T) == 1) return static_cast<uint16_t>(v * 257u);
    else return v;
}

constexpr uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Gray level of a colour, on the scale of T.
template <class T>
constexpr T gray_of(T r, T g, T b) {
    if (r == g && g == b) return r;
    const uint64_t v = (9798ull * r + 19235ull * g + 3736ull * b + 16384ull) >> 15;
    return static_cast<T>(std::min<uint64_t>(v, max_value<T>));
}

constexpr COLORREF rgb(uint32_t r, uint32_t g, uint32_t b) { return (r & 255u) | ((g & 255u) << 8) | ((b & 255u) << 16); }
constexpr uint8_t red_of(COLORREF c) { return static_cast<uint8_t>(c & 255u); }
constexpr uint8_t green_of(COLORREF c) { return static_cast<uint8_t>((c >> 8) & 255u); }
constexpr uint8_t blue_of(COLORREF c) { return static_cast<uint8_t>((c >> 16) & 255u); }

template <class T>
constexpr Canonical<T> from_colorref(COLORREF c) {
    return {from8<T>(blue_of(c)), from8<T>(green_of(c)), from8<T>(red_of(c)), max_value<T>};
}
template <class T>
constexpr COLORREF to_colorref(const Canonical<T>& p) {
    return rgb(to8(p.r), to8(p.g), to8(p.b));
}

// ---- the colour a fill stores -------------------------------------------------

// Bit of a COLORREF that marks a 16-bit gray level in its low 16 bits
// (honoured by 12- and 16-bit gray targets only).
inline constexpr uint32_t kGray16Flag = 0x04000000u;

// The gray level a fill of `colour` stores, on the 8-bit scale.
constexpr uint8_t fill_gray8(COLORREF colour) {
    return static_cast<uint8_t>((5u * green_of(colour) + 2u * red_of(colour) + blue_of(colour) + 4u) / 8u);
}
// The gray level a fill of `colour` stores in a 16-bit gray sample (a 12-bit
// gray sample stores this >> 4).
constexpr uint16_t fill_gray16(COLORREF colour) {
    if (colour & kGray16Flag) return static_cast<uint16_t>(colour & 0xFFFFu);
    return widen8(fill_gray8(colour));
}

// The canonical pixel that, encoded into a bitmap, stores what a fill of
// `colour` stores. grayTarget: the bitmap holds gray (a gray format or a
// palette of grays), so the one gray sample rule applies.
template <class T>
constexpr Canonical<T> fill_pixel(COLORREF colour, bool grayTarget, bool deepGray) {
    if (grayTarget) {
        const T v = deepGray ? from16<T>(fill_gray16(colour)) : from8<T>(fill_gray8(colour));
        return {v, v, v, max_value<T>};
    }
    return from_colorref<T>(colour & 0x00FFFFFFu);
}

// ---- nearest palette colour --------------------------------------------------

// Maps a colour to the index of the nearest palette entry (squared distance
// of the 8-bit channels, first entry on ties). A palette of grays maps the
// gray level of the colour to the nearest gray entry instead, so that colour
// pixels written into a gray bitmap land on their luminance. Lookups of
// colours are cached; the object is cheap to build for 2 or 16 entries and
// builds a 256-entry table for a gray palette.
class NearestColour {
public:
    NearestColour() = default;
    NearestColour(const COLORREF* palette, int32_t count) { assign(palette, count); }

    void assign(const COLORREF* palette, int32_t count) {
        count_ = std::clamp(count, 0, 256);
        for (int32_t i = 0; i < count_; ++i) entries_[static_cast<size_t>(i)] = palette[i] & 0x00FFFFFFu;
        gray_ = count_ > 0;
        for (int32_t i = 0; i < count_ && gray_; ++i) {
            const COLORREF c = entries_[static_cast<size_t>(i)];
            gray_ = red_of(c) == green_of(c) && green_of(c) == blue_of(c);
        }
        if (gray_) {
            for (int32_t level = 0; level < 256; ++level) {
                int32_t best = 0, bestDistance = 1 << 30;
                for (int32_t i = 0; i < count_; ++i) {
                    const int32_t d = std::abs(static_cast<int32_t>(red_of(entries_[static_cast<size_t>(i)])) - level);
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = i;
                    }
                }
                grayIndex_[static_cast<size_t>(level)] = static_cast<uint8_t>(best);
            }
        }
        cacheKey_.fill(kEmpty);
    }

    bool gray_palette() const { return gray_; }
    int32_t size() const { return count_; }

    uint8_t operator()(uint32_t r, uint32_t g, uint32_t b) {
        if (count_ == 0) return 0;
        if (gray_) return grayIndex_[gray_of<uint8_t>(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                      static_cast<uint8_t>(b))];
        const uint32_t key = rgb(r, g, b);
        const size_t slot = ((key * 2654435761u) >> 20) & (kCacheSize - 1);
        if (cacheKey_[slot] == key) return cacheValue_[slot];
        int32_t best = 0;
        int64_t bestDistance = std::numeric_limits<int64_t>::max();
        for (int32_t i = 0; i < count_; ++i) {
            const COLORREF c = entries_[static_cast<size_t>(i)];
            const int64_t dr = static_cast<int64_t>(red_of(c)) - r;
            const int64_t dg = static_cast<int64_t>(green_of(c)) - g;
            const int64_t db = static_cast<int64_t>(blue_of(c)) - b;
            const int64_t d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
                if (d == 0) break;
            }
        }
        cacheKey_[slot] = key;
        cacheValue_[slot] = static_cast<uint8_t>(best);
        return static_cast<uint8_t>(best);
    }
    template <class T>
    uint8_t operator()(const Canonical<T>& p) {
        return (*this)(to8(p.r), to8(p.g), to8(p.b));
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // never a COLORREF of the cache
    static constexpr size_t kCacheSize = 4096;
    int32_t count_ = 0;
    bool gray_ = false;
    std::array<COLORREF, 256> entries_{};
    std::array<uint8_t, 256> grayIndex_{};
    std::array<uint32_t, kCacheSize> cacheKey_{};
    std::array<uint8_t, kCacheSize> cacheValue_{};
};

// ---- decoding ------------------------------------------------------------------

namespace detail {

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 255u);
    p[1] = static_cast<uint8_t>((v >> 8) & 255u);
}

template <class T>
struct PaletteTable {
    std::array<Canonical<T>, 256> entries;
    PaletteTable(const COLORREF* palette, int32_t count, int32_t used) {
        for (int32_t i = 0; i < used; ++i)
            entries[static_cast<size_t>(i)] =
                (palette && i < count) ? from_colorref<T>(palette[i]) : Canonical<T>{0, 0, 0, max_value<T>};
    }
};

}  // namespace detail

// Decodes pixels [x0, x1) of a stored row into out[0 .. x1-x0). palette and
// paletteCount are used by the palette formats (missing entries decode as
// black). Returns false for an unknown format.
template <class T>
bool decode_row(const Layout& layout, const uint8_t* row, int32_t x0, int32_t x1, Canonical<T>* out,
                const COLORREF* palette = nullptr, int32_t paletteCount = 0) {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    if (x1 <= x0) return layout.format != Format::Invalid;
    const int32_t n = x1 - x0;
    constexpr T kMax = max_value<T>;
    switch (layout.format) {
        case Format::Index1: {
            const detail::PaletteTable<T> table(palette, paletteCount, 2);
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = x0 + i;
                out[i] = table.entries[(row[x >> 3] >> (7 - (x & 7))) & 1];
            }
            return true;
        }
        case Format::Index4: {
            const detail::PaletteTable<T> table(palette, paletteCount, 16);
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = x0 + i;
                out[i] = table.entries[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            }
            return true;
        }
        case Format::Index8: {
            if (n < 64) {  // a short segment: no table
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t index = row[x0 + i];
                    out[i] = (palette && index < paletteCount) ? from_colorref<T>(palette[index])
                                                               : Canonical<T>{0, 0, 0, kMax};
                }
                return true;
            }
            const detail::PaletteTable<T> table(palette, paletteCount, 256);
            for (int32_t i = 0; i < n; ++i) out[i] = table.entries[row[x0 + i]];
            return true;
        }
        case Format::Gray12: {
            const uint8_t* p = row + 2 * static_cast<size_t>(x0);
            for (int32_t i = 0; i < n; ++i, p += 2) {
                const T v = from16<T>(static_cast<uint32_t>(detail::load16(p) & 0x0FFFu) << 4);
                out[i] = {v, v, v, kMax};
            }
            return true;
        }
        case Format::Gray16: {
            const uint8_t* p = row + 2 * static_cast<size_t>(x0);
            for (int32_t i = 0; i < n; ++i, p += 2) {
                const T v = from16<T>(detail::load16(p));
                out[i] = {v, v, v, kMax};
            }
            return true;
        }
        case Format::Rgb555: {
            const uint8_t* p = row + 2 * static_cast<size_t>(x0);
            for (int32_t i = 0; i < n; ++i, p += 2) {
                const uint32_t w = detail::load16(p);
                out[i] = {from8<T>(expand5(w & 31u)), from8<T>(expand5((w >> 5) & 31u)),
                          from8<T>(expand5((w >> 10) & 31u)), kMax};
            }
            return true;
        }
        case Format::Rgb24:
        case Format::Rgb32: {
            const size_t step = layout.format == Format::Rgb24 ? 3 : 4;
            const uint8_t* p = row + step * static_cast<size_t>(x0);
            if (layout.bgr) {
                for (int32_t i = 0; i < n; ++i, p += step) out[i] = {from8<T>(p[0]), from8<T>(p[1]), from8<T>(p[2]), kMax};
            } else {
                for (int32_t i = 0; i < n; ++i, p += step) out[i] = {from8<T>(p[2]), from8<T>(p[1]), from8<T>(p[0]), kMax};
            }
            return true;
        }
        case Format::Rgb48:
        case Format::Rgba64: {
            const bool alpha = layout.format == Format::Rgba64;
            const size_t step = alpha ? 8 : 6;
            const uint8_t* p = row + step * static_cast<size_t>(x0);
            const int first = layout.bgr ? 0 : 4, last = layout.bgr ? 4 : 0;
            for (int32_t i = 0; i < n; ++i, p += step)
                out[i] = {from16<T>(detail::load16(p + first)), from16<T>(detail::load16(p + 2)),
                          from16<T>(detail::load16(p + last)), alpha ? from16<T>(detail::load16(p + 6)) : kMax};
            return true;
        }
        case Format::Invalid: break;
    }
    return false;
}

// ---- encoding ------------------------------------------------------------------

// A nearest-colour lookup for formats without a palette (never called).
struct NoPalette {
    template <class T>
    uint8_t operator()(const Canonical<T>&) const { return 0; }
};

// Encodes in[0 .. x1-x0) into pixels [x0, x1) of a stored row; the other
// pixels of the row (also those sharing a byte in 1- and 4-bit rows) are left
// as they are. nearest(const Canonical<T>&) -> index gives the palette index
// for the palette formats (see NearestColour). Returns false for an unknown
// format.
template <class T, class Nearest = NoPalette>
bool encode_row(const Layout& layout, const Canonical<T>* in, int32_t x0, int32_t x1, uint8_t* row,
                Nearest&& nearest = Nearest{}) {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    if (x1 <= x0) return layout.format != Format::Invalid;
    const int32_t n = x1 - x0;
    switch (layout.format) {
        case Format::Index1:
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = x0 + i;
                const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
                uint8_t& byte = row[x >> 3];
                byte = static_cast<uint8_t>((nearest(in[i]) & 1) ? (byte | mask) : (byte & ~mask));
            }
            return true;
        case Format::Index4:
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = x0 + i;
                const uint8_t v = static_cast<uint8_t>(nearest(in[i]) & 15);
                uint8_t& byte = row[x >> 1];
                byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | v) : static_cast<uint8_t>((byte & 0x0F) | (v << 4));
            }
            return true;
        case Format::Index8:
            for (int32_t i = 0; i < n; ++i) row[x0 + i] = static_cast<uint8_t>(nearest(in[i]));
            return true;
        case Format::Gray12: {
            uint8_t* p = row + 2 * static_cast<size_t>(x0);
            for (int32_t i = 0; i < n; ++i, p += 2)
                detail::store16(p, static_cast<uint32_t>(to16(gray_of(in[i].r, in[i].g, in[i].b))) >> 4);
            return true;
        }
        case Format::Gray16: {
            uint8_t* p = row + 2 * static_cast<size_t>(x0);
            for (int32_t i = 0; i < n; ++i, p += 2) detail::store16(p, to16(gray_of(in[i].r, in[i].g, in[i].b)));
            return true;
        }
        case Format::Rgb555: {
            uint8_t* p = row + 2 * static_cast<size_t>(x0);
            for (int32_t i = 0; i < n; ++i, p += 2)
                detail::store16(p, (static_cast<uint32_t>(to8(in[i].b)) >> 3) |
                                       ((static_cast<uint32_t>(to8(in[i].g)) >> 3) << 5) |
                                       ((static_cast<uint32_t>(to8(in[i].r)) >> 3) << 10));
            return true;
        }
        case Format::Rgb24:
        case Format::Rgb32: {
            const bool four = layout.format == Format::Rgb32;
            const size_t step = four ? 4 : 3;
            uint8_t* p = row + step * static_cast<size_t>(x0);
            const int first = layout.bgr ? 0 : 2, last = layout.bgr ? 2 : 0;
            for (int32_t i = 0; i < n; ++i, p += step) {
                p[first] = to8(in[i].b);
                p[1] = to8(in[i].g);
                p[last] = to8(in[i].r);
                if (four) p[3] = 0;
            }
            return true;
        }
        case Format::Rgb48:
        case Format::Rgba64: {
            const bool alpha = layout.format == Format::Rgba64;
            const size_t step = alpha ? 8 : 6;
            uint8_t* p = row + step * static_cast<size_t>(x0);
            const int first = layout.bgr ? 0 : 4, last = layout.bgr ? 4 : 0;
            for (int32_t i = 0; i < n; ++i, p += step) {
                detail::store16(p + first, to16(in[i].b));
                detail::store16(p + 2, to16(in[i].g));
                detail::store16(p + last, to16(in[i].r));
                if (alpha) detail::store16(p + 6, to16(in[i].a));
            }
            return true;
        }
        case Format::Invalid: break;
    }
    return false;
}

// ---- raw pixel values ------------------------------------------------------------

// The palette index stored for pixel x of a palette row (0 for other formats).
inline uint32_t stored_index(const Layout& layout, const uint8_t* row, int32_t x) {
    switch (layout.format) {
        case Format::Index1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case Format::Index4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
        case Format::Index8: return row[x];
        default: return 0;
    }
}

// Bits a pixel occupies in a stored row (a 12-bit pixel takes a 16-bit word).
constexpr int32_t storage_bits(int32_t bits) { return bits == 12 ? 16 : bits; }

// Bytes per pixel of the byte-aligned formats (0 for 1- and 4-bit rows).
constexpr int32_t bytes_per_pixel(int32_t bits) { return bits >= 8 ? storage_bits(bits) / 8 : 0; }

}  // namespace qx::pixel
