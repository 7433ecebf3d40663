// Helpers of the cubism, oilify, mosaic and motion blur tests: bitmaps built
// from sample values, and the entry-check table every export runs through.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"
#include "reference_filter.h"

namespace qx::test::artistic {

// A top-down bitmap holding `values` ([y][x][c]) as 8- or 16-bit samples.
inline Bitmap make_bitmap(int32_t w, int32_t h, int32_t bits, const std::vector<int64_t>& values,
                          int32_t orientation = 1) {
    const bool gray = bits == 8 || bits == 16;
    Bitmap b(w, h, bits, gray ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR, orientation);
    const int32_t ch = gray ? 1 : 3;
    const bool wide = bits == 16 || bits == 48;
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        for (int32_t i = 0; i < w * ch; ++i) {
            const int64_t v = values[static_cast<size_t>(y) * w * ch + i];
            if (wide) {
                row[2 * i] = static_cast<uint8_t>(v & 0xFF);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                row[i] = static_cast<uint8_t>(v);
            }
        }
        b.set_row(y, row);
    }
    return b;
}

inline Bitmap random_bitmap(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
    Bitmap b(w, h, bits, bits == 8 || bits == 16 ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR);
    b.randomize(seed);
    return b;
}

// A defect of the bitmap descriptor and the code the export gives for it.
struct Defect {
    const char* what;
    std::function<void(BitmapDescriptor&)> spoil;
    int32_t expected;
};

// Runs `call` on copies of a valid descriptor spoiled one way at a time:
// each must give its code, leave the pixels alone and allocate nothing.
inline void expect_entry_checks(Bitmap& valid, const std::function<int32_t(BitmapDescriptor*)>& call,
                                int32_t nullCode, const std::vector<Defect>& defects) {
    const auto before = valid.pixels();
    const int64_t allocations = KrnAllocationCount();
    EXPECT_EQ(call(nullptr), nullCode) << "null bitmap";
    for (const Defect& d : defects) {
        BitmapDescriptor spoiled = *valid.get();
        d.spoil(spoiled);
        EXPECT_EQ(call(&spoiled), d.expected) << d.what;
    }
    EXPECT_EQ(KrnAllocationCount(), allocations) << "an entry check allocated";
    EXPECT_EQ(valid.pixels(), before);
}

inline std::vector<Defect> standard_defects() {
    return {
        {"StructSize 167", [](BitmapDescriptor& d) { d.StructSize = 167; }, FX_ERR_STRUCT_SIZE},
        {"StructSize 169", [](BitmapDescriptor& d) { d.StructSize = 169; }, FX_ERR_STRUCT_SIZE},
        {"gray 32-bit", [](BitmapDescriptor& d) { d.ColorOrder = COLOR_ORDER_GRAY, d.BitsPerPixel = 32; },
         FX_ERR_GRAY32_NOT_SUPPORTED},
        {"signed", [](BitmapDescriptor& d) { d.Flags |= BITMAP_SIGNED; }, FX_ERR_SIGNED_NOT_SUPPORTED},
        {"size before signed", [](BitmapDescriptor& d) { d.StructSize = 0, d.Flags |= BITMAP_SIGNED; },
         FX_ERR_STRUCT_SIZE},
        {"gray 32 before signed",
         [](BitmapDescriptor& d) { d.ColorOrder = COLOR_ORDER_GRAY, d.BitsPerPixel = 32, d.Flags |= BITMAP_SIGNED; },
         FX_ERR_GRAY32_NOT_SUPPORTED},
    };
}

inline void put_pixel_region(Bitmap& b, const RECT& r) {
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
}

}  // namespace qx::test::artistic
