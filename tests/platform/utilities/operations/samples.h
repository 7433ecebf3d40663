// Sample-level access to small test bitmaps and brute-force references of
// the box filters, shared by the tests of the image operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qx/utilities.h"
#include "qx_test_support.h"
#include "reference_filter.h"

namespace qx::test {

struct Format {
    const char* name;
    int32_t bits;
    int32_t order;
};
inline const Format kGray8{"gray8", 8, COLOR_ORDER_GRAY};
inline const Format kGray16{"gray16", 16, COLOR_ORDER_GRAY};
inline const Format kBgr24{"bgr24", 24, COLOR_ORDER_BGR};
inline const Format kBgr48{"bgr48", 48, COLOR_ORDER_BGR};
inline const std::vector<Format> kFormats{kGray8, kGray16, kBgr24, kBgr48};

inline Bitmap random_bitmap(const Format& f, int32_t w, int32_t h, uint32_t seed) {
    Bitmap b(w, h, f.bits, f.order);
    b.randomize(seed);
    return b;
}

// Writes samples (as read_samples gives them) back into the stored rows.
inline void write_samples(Bitmap& bmp, const Samples& s) {
    for (int32_t y = 0; y < s.height; ++y) {
        auto row = bmp.row(y);
        for (int32_t i = 0; i < s.width * s.channels; ++i) {
            const int64_t v = s.v[static_cast<size_t>(y) * s.width * s.channels + i];
            if (s.bits == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                row[2 * i] = static_cast<uint8_t>(v & 0xFF);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        bmp.set_row(y, row);
    }
}

// n x n box mean, window -(n-1)/2 .. n/2, edges repeated; round: + n^2/2.
inline Samples reference_box(const Samples& in, int32_t n, bool round) {
    Samples out = in;
    const int32_t a = (n - 1) / 2, b = n / 2;
    const int64_t d = int64_t{n} * n;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t i = -a; i <= b; ++i)
                    for (int32_t j = -a; j <= b; ++j)
                        sum += in.at(std::clamp(x + j, 0, in.width - 1), std::clamp(y + i, 0, in.height - 1), c);
                out.at(x, y, c) = (sum + (round ? d / 2 : 0)) / d;
            }
    return out;
}

inline void set_region_rect(Bitmap& bmp, int32_t l, int32_t t, int32_t r, int32_t b) {
    const RECT rect{l, t, r, b};
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &rect, DIS_REGION_SET), 1);
}

inline void set_region_ellipse(Bitmap& bmp, int32_t l, int32_t t, int32_t r, int32_t b) {
    const RECT rect{l, t, r, b};
    ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &rect, DIS_REGION_SET), 1);
}

// Expected result of an operation confined to the region: `changed` where
// the pixel lies in the region, `original` elsewhere.
inline Samples inside_region(const Bitmap& bmp, const Samples& original, const Samples& changed) {
    Samples out = original;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            if (DisIsPixelInRegion(bmp.get(), y, x))
                for (int32_t c = 0; c < out.channels; ++c) out.at(x, y, c) = changed.at(x, y, c);
    return out;
}

// A descriptor that fails one entry check.
struct BadBitmap {
    const char* name;
    void (*spoil)(BitmapDescriptor*);
    int32_t expected;
};
inline std::vector<BadBitmap> bad_bitmaps() {
    return {
        {"unallocated", [](BitmapDescriptor* d) { d->Flags &= ~BITMAP_ALLOCATED; }, FX_ERR_NO_BITMAP},
        {"struct_size_167", [](BitmapDescriptor* d) { d->StructSize = 167; }, FX_ERR_STRUCT_SIZE},
        {"gray32", [](BitmapDescriptor* d) { d->ColorOrder = COLOR_ORDER_GRAY; d->BitsPerPixel = 32; },
         FX_ERR_GRAY32_NOT_SUPPORTED},
        {"signed", [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; }, FX_ERR_SIGNED_NOT_SUPPORTED},
        // The earlier check wins when two fail.
        {"unallocated_and_size", [](BitmapDescriptor* d) { d->Flags &= ~BITMAP_ALLOCATED; d->StructSize = 1; },
         FX_ERR_NO_BITMAP},
        {"size_and_signed", [](BitmapDescriptor* d) { d->StructSize = 169; d->Flags |= BITMAP_SIGNED; },
         FX_ERR_STRUCT_SIZE},
    };
}

// Runs `call` on a copy of a valid descriptor spoilt by each case; the
// pixels must not change.
template <class Call>
void expect_bitmap_checks(Bitmap& bmp, Call call) {
    for (const BadBitmap& bad : bad_bitmaps()) {
        SCOPED_TRACE(bad.name);
        const auto before = bmp.pixels();
        BitmapDescriptor copy = *bmp.get();
        bad.spoil(&copy);
        EXPECT_EQ(call(&copy), bad.expected);
        EXPECT_EQ(bmp.pixels(), before);
    }
    EXPECT_EQ(call(nullptr), FX_ERR_NULL_ARGUMENT);
}

}  // namespace qx::test
