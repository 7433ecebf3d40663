// Pictures as plain sample grids for the edge-family tests: reading and
// writing the stored rows of top-down bitmaps, and small picture builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace qx::test::edges {

// Turns bitmaps into plain grids of stored samples and back, so that the edge tests can work out
// expected pictures with simple loops and compare them as values. A test fills a grid, has it
// packed into a bitmap of a chosen format, runs an effect on that bitmap and reads the result into
// a second grid. Grids stay in stored units; references that mimic an effect pass samples through
// engine_value first, which changes them only at 12 bits. A region becomes a byte mask and a
// bounding rectangle, with which the references leave the other pixels as they were.
struct Format {
    int32_t bits;
    int32_t order;
    const char* name;
};
inline constexpr Format kGray8{8, COLOR_ORDER_GRAY, "gray8"};
inline constexpr Format kGray12{12, COLOR_ORDER_GRAY, "gray12"};
inline constexpr Format kGray16{16, COLOR_ORDER_GRAY, "gray16"};
inline constexpr Format kBgr24{24, COLOR_ORDER_BGR, "bgr24"};
inline constexpr Format kBgr48{48, COLOR_ORDER_BGR, "bgr48"};

inline int32_t channels_of(int32_t bits) { return bits == 24 || bits == 48 ? 3 : 1; }

// Samples [y][x][c] exactly as stored (12-bit: the 12-bit value; 1-bit: 0/1).
struct Grid {
    int32_t width = 0, height = 0, channels = 1;
    // Row by row, with the planes of a pixel side by side: in a grid 4 wide with 3 channels,
    // sample (1, 2, 0) is v[(2 * 4 + 1) * 3] = v[27].
    std::vector<int32_t> v;
    Grid() = default;
    Grid(int32_t w, int32_t h, int32_t ch, int32_t fill = 0)
        : width(w), height(h), channels(ch), v(static_cast<size_t>(w) * h * ch, fill) {}
    // x, y and c must lie inside the grid; neighbours that may fall outside go through clamped().
    int32_t& at(int32_t x, int32_t y, int32_t c = 0) {
        return v[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    int32_t at(int32_t x, int32_t y, int32_t c = 0) const {
        return v[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    // Clamped into the picture.
    int32_t clamped(int32_t x, int32_t y, int32_t c = 0) const {
        // Needs at least one pixel: with width 0 the upper limit would be -1, below the lower one,
        // which std::clamp does not allow.
        return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), c);
    }
    // Compares size and channel count as well as the samples, so grids of different shape are
    // never equal.
    bool operator==(const Grid&) const = default;
};

// Starts on a new line so that the rows line up when a failed comparison prints the grid.
inline std::ostream& operator<<(std::ostream& os, const Grid& g) {
    os << "\n";
    for (int32_t y = 0; y < g.height; ++y) {
        for (int32_t x = 0; x < g.width; ++x) {
            for (int32_t c = 0; c < g.channels; ++c) os << (c ? "," : "") << g.at(x, y, c);
            os << ' ';
        }
        os << "\n";
    }
    return os;
}

inline Grid read_grid(const Bitmap& bmp) {
    const BitmapDescriptor* d = bmp.get();
    Grid g(d->Width, d->Height, channels_of(d->BitsPerPixel));
    for (int32_t y = 0; y < d->Height; ++y) {
        const auto row = bmp.row(y);
        // i counts samples, not pixels: a 24-bit row of 4 pixels has 12.
        for (int32_t i = 0; i < d->Width * g.channels; ++i) {
            int32_t value = 0;
            switch (d->BitsPerPixel) {
                // The leftmost pixel is the highest bit of a byte: i = 10 is byte 1, shifted right
                // by 5.
                case 1: value = (row[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1; break;
                case 8:
                case 24: value = row[static_cast<size_t>(i)]; break;
                // 12, 16 and 48 bits take two bytes a sample, low byte first.
                default: value = row[2 * static_cast<size_t>(i)] | (row[2 * static_cast<size_t>(i) + 1] << 8); break;
            }
            g.v[static_cast<size_t>(y) * d->Width * g.channels + i] = value;
        }
    }
    return g;
}

inline void write_grid(Bitmap& bmp, const Grid& g) {
    const BitmapDescriptor* d = bmp.get();
    for (int32_t y = 0; y < d->Height; ++y) {
        // Zero-filled because 1-bit samples are only ORed in; bytes past the last sample stay zero
        // too.
        std::vector<uint8_t> row(static_cast<size_t>(d->BytesPerLine), 0);
        for (int32_t i = 0; i < d->Width * g.channels; ++i) {
            // The index mixes the bitmap's width with the grid's channel count, so the grid must
            // match the bitmap in both.
            const int32_t value = g.v[static_cast<size_t>(y) * d->Width * g.channels + i];
            switch (d->BitsPerPixel) {
                case 1:
                    if (value) row[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
                    break;
                case 8:
                case 24: row[static_cast<size_t>(i)] = static_cast<uint8_t>(value); break;
                default:
                    row[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
                    row[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(value >> 8);
                    break;
            }
        }
        bmp.set_row(y, row);
    }
}

// A top-down bitmap whose sample (x, y, c) is f(x, y, c).
inline Bitmap make_bitmap(Format f, int32_t w, int32_t h, const std::function<int32_t(int32_t, int32_t, int32_t)>& fn) {
    Bitmap bmp(w, h, f.bits, f.order);
    Grid g(w, h, channels_of(f.bits));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < g.channels; ++c) g.at(x, y, c) = fn(x, y, c);
    write_grid(bmp, g);
    return bmp;
}

inline Bitmap make_bitmap(Format f, const Grid& g) {
    Bitmap bmp(g.width, g.height, f.bits, f.order);
    write_grid(bmp, g);
    return bmp;
}

// The largest stored sample of a format.
inline int32_t max_stored(int32_t bits) {
    switch (bits) {
        case 1: return 1;
        case 12: return 4095;
        case 16:
        case 48: return 65535;
        default: return 255;
    }
}

// Stored sample as the row engine delivers it (12-bit values x 16).
inline int32_t engine_value(int32_t bits, int32_t stored) { return bits == 12 ? stored * 16 : stored; }

// A small random picture of blocks (so that edges are neither everywhere
// nor nowhere): each 3x2 block has one random level per plane, plus noise.
inline Grid blocky_grid(Format f, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    const int32_t top = max_stored(f.bits);
    Grid g(w, h, channels_of(f.bits));
    // The + 1 gives a partial block at the right or lower edge its own levels: 67 columns use
    // blocks 0 to 22, which is 67 / 3 + 1 = 23.
    std::vector<int32_t> levels(static_cast<size_t>((w / 3 + 1) * (h / 2 + 1) * g.channels));
    // All levels are drawn before any noise, so this order is part of what a seed stands for.
    for (auto& l : levels) l = static_cast<int32_t>(gen() % static_cast<uint32_t>(top + 1));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < g.channels; ++c) {
                const int32_t base = levels[static_cast<size_t>(((y / 2) * (w / 3 + 1) + x / 3) * g.channels + c)];
                const int32_t noise = static_cast<int32_t>(gen() % 5) - 2;
                // top / 255 fits the noise to the depth: steps of 1 at 8 bits, 16 at 12 and 257 at
                // 16. The clamp matters for blocks whose level is close to 0 or top.
                g.at(x, y, c) = std::clamp(base + noise * (top / 255), 0, top);
            }
    return g;
}

// A pixel set, for expected region effects.
struct PixelSet {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> in;
    bool contains(int32_t x, int32_t y) const { return in[static_cast<size_t>(y) * width + x] != 0; }
};

// Which pixels of the bitmap lie in its region (all without one).
inline PixelSet region_pixels(const BitmapDescriptor* d) {
    PixelSet s{d->Width, d->Height, std::vector<uint8_t>(static_cast<size_t>(d->Width) * d->Height, 1)};
    if (DisHasRegion(d) == 0) return s;
    for (int32_t y = 0; y < d->Height; ++y)
        for (int32_t x = 0; x < d->Width; ++x)
            s.in[static_cast<size_t>(y) * d->Width + x] = DisIsPixelInRegion(d, y, x) != 0;
    return s;
}

inline RECT bounds_of(const BitmapDescriptor* d) {
    // right and bottom are exclusive, as the references loop with <. The bounds of a region can
    // hold pixels outside it, so the mask is needed as well.
    RECT r{0, 0, d->Width, d->Height};
    if (DisHasRegion(d) != 0) DisGetRegionBounds(d, nullptr, &r);
    return r;
}

}  // namespace qx::test::edges
