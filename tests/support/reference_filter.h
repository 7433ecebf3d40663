// An independent integer reference of kernel correlation over raw stored
// rows of top-down bitmaps: plain loops, clamped edges, quotient truncated
// toward zero, bias on the 8-bit scale, clamp to the sample range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qx_test_support.h"

namespace qx::test {

// Samples of a top-down bitmap of 8/16-bit gray, 24 or 48 bits (B,G,R).
struct Samples {
    int32_t width = 0, height = 0, channels = 0, bits = 0;
    std::vector<int64_t> v;  // [y][x][c]
    int64_t& at(int32_t x, int32_t y, int32_t c) {
        // Rows are packed without padding: with width 4 and 3 channels, (1, 2, 0) is at (2 * 4 +
        // 1) * 3 = 27.
        return v[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    int64_t at(int32_t x, int32_t y, int32_t c) const {
        return v[(static_cast<size_t>(y) * width + x) * channels + c];
    }
    // Compares size, channels and depth too, so equal numbers at different depths still differ.
    bool operator==(const Samples&) const = default;
};

inline Samples read_samples(const Bitmap& bmp) {
    const BitmapDescriptor* d = bmp.get();
    Samples s;
    s.width = d->Width;
    s.height = d->Height;
    // Other depths would be read as 8-bit gray, so callers must keep to the four named above.
    s.bits = (d->BitsPerPixel == 16 || d->BitsPerPixel == 48) ? 16 : 8;
    s.channels = (d->BitsPerPixel == 24 || d->BitsPerPixel == 48) ? 3 : 1;
    s.v.resize(static_cast<size_t>(s.width) * s.height * s.channels);
    for (int32_t y = 0; y < s.height; ++y) {
        auto row = bmp.row(y);
        // Stops before the row's padding. 16-bit samples are stored low byte first: 0x34, 0x12
        // gives 0x1234.
        for (int32_t i = 0; i < s.width * s.channels; ++i)
            s.v[static_cast<size_t>(y) * s.width * s.channels + i] =
                s.bits == 8 ? row[i] : row[2 * i] | (row[2 * i + 1] << 8);
    }
    return s;
}

inline Samples reference_correlate(const Samples& in, const std::vector<int32_t>& matrix, int32_t dimension,
                                   int32_t divisor, int32_t bias) {
    // Sums read `in` only, so pixels already filtered never feed later ones.
    Samples out = in;
    // For an even dimension the window reaches one further right and down: 4 gives a = 1, offsets
    // -1..2.
    const int32_t a = (dimension - 1) / 2;
    const int64_t maxv = in.bits == 8 ? 255 : 65535;
    // 257 is 65535 / 255, so a bias of 10 becomes 2570 at 16 bits.
    const int64_t b = in.bits == 8 ? bias : 257LL * bias;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t i = 0; i < dimension; ++i)
                    for (int32_t j = 0; j < dimension; ++j) {
                        const int32_t sy = std::clamp(y - a + i, 0, in.height - 1);
                        const int32_t sx = std::clamp(x - a + j, 0, in.width - 1);
                        sum += static_cast<int64_t>(matrix[i * dimension + j]) * in.at(sx, sy, c);
                    }
                // The divisor must not be 0. Bias comes after the division: sum -7, divisor 2,
                // bias 10 gives -3 + 10 = 7, where rounding down would give 6.
                const int64_t q = divisor == 1 ? sum : sum / divisor;
                out.at(x, y, c) = std::clamp<int64_t>(q + b, 0, maxv);
            }
    return out;
}

}  // namespace qx::test
