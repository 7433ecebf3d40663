// Shared pieces of the core library's tests.
#pragma once

#include <string>
#include <vector>

#include "core_access.h"
#include "qx_test_support.h"

namespace qx::test {

struct Format {
    int32_t bits;
    int32_t order;
    std::string name() const {
        return std::to_string(bits) + (order == COLOR_ORDER_GRAY ? "gray" : order == COLOR_ORDER_RGB ? "rgb" : "bgr");
    }
};

// Every stored format.
inline const std::vector<Format>& all_formats() {
    static const std::vector<Format> formats = {{1, 1},  {4, 1},  {8, 1},  {12, 2}, {16, 2}, {16, 1},
                                                {24, 0}, {24, 1}, {32, 1}, {48, 1}, {64, 1}};
    return formats;
}

// 12-bit pixels take a 16-bit word each.
inline int32_t expected_bytes_per_line(int32_t width, int32_t bits) {
    return ((width * (bits == 12 ? 16 : bits) + 31) / 32) * 4;
}

// Every stored row with the bits past the last pixel cleared (they are
// padding, which the core need not keep).
inline std::vector<std::vector<uint8_t>> stored_rows(const Bitmap& b) {
    const BitmapDescriptor* d = b.get();
    const int64_t usedBits = int64_t{d->Width} * (d->BitsPerPixel == 12 ? 16 : d->BitsPerPixel);
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < d->Height; ++y) {
        auto row = b.row(y);
        for (size_t i = 0; i < row.size(); ++i) {
            const int64_t first = static_cast<int64_t>(i) * 8;
            if (first >= usedBits) row[i] = 0;
            else if (first + 8 > usedBits) row[i] &= static_cast<uint8_t>(0xFF00 >> (usedBits - first));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qx::test
