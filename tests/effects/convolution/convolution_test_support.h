// Shared by the tests of the convolution family: bitmaps made from
// formats and samples, region masks and descriptors spoilt one way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"
#include "reference_filter.h"

namespace qx::test::convolution {


using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::read_samples;
using qx::test::Samples;

struct Format {
    const char* name;
    // Counts the whole pixel, not one sample: bgr48 has three channels of 16 bits each.
    int32_t bits;
    int32_t order;
};
const Format kGray8{"gray8", 8, COLOR_ORDER_GRAY};
const Format kGray16{"gray16", 16, COLOR_ORDER_GRAY};
const Format kBgr24{"bgr24", 24, COLOR_ORDER_BGR};
const Format kBgr48{"bgr48", 48, COLOR_ORDER_BGR};
// Crosses one and three channels with 8 and 16 bits per sample, so a loop over it covers both
// branches of write_samples.
const std::vector<Format> kFormats{kGray8, kGray16, kBgr24, kBgr48};

inline Bitmap random_bitmap(const Format& f, int32_t w, int32_t h, uint32_t seed) {
    Bitmap b(w, h, f.bits, f.order);
    b.randomize(seed);
    return b;
}

// The loops and the byte layout follow s alone, so s must have the size, channels and depth of
// bmp. A row is fetched, patched and put back whole, which keeps the bytes behind its last sample
// as they were.
inline void write_samples(Bitmap& bmp, const Samples& s) {
    for (int32_t y = 0; y < s.height; ++y) {
        auto row = bmp.row(y);
        for (int32_t i = 0; i < s.width * s.channels; ++i) {
            const int64_t v = s.v[static_cast<size_t>(y) * s.width * s.channels + i];
            if (s.bits == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                // Low byte first: 40000 is 0x9C40 and is stored as 0x40, 0x9C.
                row[2 * i] = static_cast<uint8_t>(v & 0xFF);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        bmp.set_row(y, row);
    }
}

// The new bitmap is read only to get Samples of the right shape. The value must fit the depth,
// since write_samples keeps just the low bits: 256 would become 0 in an 8-bit format.
inline Bitmap flat_bitmap(const Format& f, int32_t w, int32_t h, int64_t value) {
    Bitmap b(w, h, f.bits, f.order);
    Samples s = read_samples(b);
    for (auto& v : s.v) v = value;
    write_samples(b, s);
    return b;
}

inline int64_t max_of(const Samples& s) { return s.bits == 8 ? 255 : 65535; }

// Pixels inside the bitmap's region take `changed`, the others `original`.
inline Samples inside_region(const Bitmap& bmp, const Samples& original, const Samples& changed) {
    // The region test takes the row first, at() the column first. The bitmap must already carry
    // its region here, and `changed` must have the shape of `original`.
    Samples out = original;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            if (DisIsPixelInRegion(bmp.get(), y, x))
                for (int32_t c = 0; c < out.channels; ++c) out.at(x, y, c) = changed.at(x, y, c);
    return out;
}

// A descriptor spoilt in one way, with the code each export gives for it.
struct Spoilt {
    const char* name;
    void (*spoil)(BitmapDescriptor*);
};
inline const Spoilt kStructSize{"struct_size", [](BitmapDescriptor* d) { d->StructSize = 167; }};
inline const Spoilt kGray32{"gray32", [](BitmapDescriptor* d) { d->ColorOrder = COLOR_ORDER_GRAY; d->BitsPerPixel = 32; }};
inline const Spoilt kSigned{"signed", [](BitmapDescriptor* d) { d->Flags |= BITMAP_SIGNED; }};
inline const Spoilt kUnallocated{"unallocated", [](BitmapDescriptor* d) { d->Flags &= ~BITMAP_ALLOCATED; }};

// Spoils a copy of the descriptor, so bmp itself stays usable for the checks that follow. The copy
// is shallow: its pointers still lead to bmp's data.
template <class Call>
inline int32_t on_spoilt(Bitmap& bmp, const Spoilt& s, Call call) {
    BitmapDescriptor copy = *bmp.get();
    s.spoil(&copy);
    return call(&copy);
}

}  // namespace qx::test::convolution
