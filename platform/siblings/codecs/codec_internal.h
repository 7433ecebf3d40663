// Shared between the codecs sibling's entry points and its PNG and JPEG
// halves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "qx/core.h"

namespace qx::codecs {

// Bigger pictures are refused outright: width x height x samples must stay
// far from what a 32-bit size or the memory of a desktop can hold.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

struct LoadRequest {
    int32_t bits_per_pixel;  // 0 (the file's own kind) or 24
    int32_t color_order;     // 0 R,G,B or 1 B,G,R
};

// Reads a picture from an open file positioned at its start. On failure the
// descriptor holds no pixel data.
int32_t load_png(std::FILE* file, const LoadRequest& request, BitmapDescriptor* bitmap, bool* dropped_alpha);
int32_t load_jpeg(std::FILE* file, const LoadRequest& request, BitmapDescriptor* bitmap, bool* dropped_alpha);

// What the encoders write: rows of one of these layouts, top row first.
enum class SaveKind {
    Gray1,   // packed bits, leftmost pixel in the most significant bit, 1 = white
    Gray8,
    Gray16,  // host-order words
    Rgb8,    // R, G, B bytes
    Rgb16,   // R, G, B host-order words
};

// Delivers the rows of a top-down bitmap in the layout of `kind`.
class RowSource {
public:
    RowSource(const BitmapDescriptor* bitmap, SaveKind kind);
    SaveKind kind() const { return kind_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t row_bytes() const;
    // Fills `out` (row_bytes() bytes) with row y; 1 or a code of the core.
    int32_t row(int32_t y, uint8_t* out);

private:
    const BitmapDescriptor* bitmap_;
    SaveKind kind_;
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> stored_;
    std::vector<COLORREF> palette_;
    bool invert_bits_ = false;
};

// Write to an open file; 1, or a code (-5 on a write failure).
int32_t save_png(std::FILE* file, RowSource& source);
int32_t save_jpeg(std::FILE* file, RowSource& source, int32_t quality);

}  // namespace qx::codecs
