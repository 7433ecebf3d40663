// Conversion between stored rows and the interleaved samples of the row
// engine, reusable by every operation of the utilities library that walks
// rows of arbitrary formats.
//
// Samples are 8 or 16 bits, one per pixel (gray) or three (blue, green, red,
// whatever the stored ColorOrder). The value rules:
//   8 -> 16 bits   v * 257            16 -> 8 bits   v >> 8
//   12-bit gray    read as v * 16 (16-bit samples) or v >> 4 (8-bit samples);
//                  written from 16-bit samples as (s + 8) >> 4 clamped to
//                  4095, from 8-bit samples by bit replication (s << 4 | s >> 4),
//                  so both sample sizes read back what they wrote
//   colour -> gray pixel::gray_of, computed at the stored precision when
//                  reading and at the sample precision when writing, then scaled
//   gray -> colour the level in all three samples
//   palettes       read through their colours; written as the nearest entry.
//                  The one exception: an 8-bit ascending gray palette read with
//                  natural samples (one 8-bit sample) gives the raw index and
//                  writes it back unchanged, so those samples are the stored
//                  bytes, as they are for 16-bit gray, 24-bit and 48-bit B,G,R
//   32 bits        the fourth byte is written as 0; 64 bits: alpha is kept
//
// The common formats run through direct loops specialised at compile time on
// the stored layout, the sample type and the channel count; rows whose
// samples are the stored bytes are copied with memcpy. 1- and 4-bit palettes
// and 5-5-5 colour go through the shared canonical-pixel routines of the
// core (pixel_format.h) in short chunks.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>

#include "core_access.h"
#include "pixel_format.h"

namespace qx::utl {

struct Codec;

// Decodes pixels [x0, x1) of a stored row into samples; `out` points at the
// samples of pixel x0.
using DecodeFn = void (*)(const Codec& codec, const uint8_t* storedRow, int32_t x0, int32_t x1, void* out);
// Encodes samples of pixels [x0, x1) into a stored row; `in` points at the
// samples of pixel x0. Pixels outside [x0, x1) keep their stored value.
using EncodeFn = void (*)(Codec& codec, const void* in, int32_t x0, int32_t x1, uint8_t* storedRow);

struct Codec {
    pixel::Layout layout;
    int32_t sample_bits = 8;  // 8 or 16
    int32_t channels = 1;     // 1 or 3
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    int32_t color_order = 0;
    int32_t bytes_per_line = 0;
    int32_t gray_kind = 0;
    // Samples are exactly the stored bytes of the row (memcpy both ways).
    bool stored_bytes = false;
    // 8-bit palette written back as the raw index.
    bool raw_index = false;
    // 8-bit palette: the samples of each index.
    std::array<uint8_t, 256 * 3> table8{};
    std::array<uint16_t, 256 * 3> table16{};
    // Palette used by the chunked paths (refreshed from the storage view).
    const COLORREF* palette = nullptr;
    int32_t palette_size = 0;
    std::unique_ptr<pixel::NearestColour> nearest;  // palette writes
    DecodeFn decode = nullptr;
    EncodeFn encode = nullptr;

    int32_t sample_bytes() const { return sample_bits / 8; }
    // Bytes of the samples of one pixel.
    int32_t pixel_bytes() const { return channels * sample_bytes(); }
};

// Sample bits and channels a set of open flags asks for. Flags: 2 natural;
// +1 three 8-bit samples; +16 one 8-bit gray sample; +32 8-bit samples,
// natural channels; +64 three 16-bit samples; +256 one 16-bit gray sample.
// Returns false for unknown bits, a missing 2 or contradicting bits (gray
// and colour, 8 and 16 bits).
bool decode_flags(int32_t flags, int32_t naturalBits, int32_t naturalChannels, int32_t* bits, int32_t* channels);

// Natural samples of a stored format: 16 bits for 12/16-bit gray, 48 and 64
// bits, 8 otherwise; one channel for gray formats and gray palettes.
void natural_samples(const core::StorageView& view, int32_t* bits, int32_t* channels);

// Prepares a codec for the storage and the open flags: 1,
// FX_ERR_INVALID_PARAMETER (flags), KRN_ERR_UNSUPPORTED_FORMAT (depth) or
// FX_ERR_NO_MEMORY.
int32_t make_codec(const core::StorageView& view, int32_t flags, Codec* codec);

// True when the view still describes the storage the codec was made for.
bool same_storage(const Codec& codec, const core::StorageView& view);

inline uint8_t* stored_row(const core::StorageView& view, int32_t y) {
    return view.pixels + static_cast<int64_t>(y) * view.bytes_per_line;
}

}  // namespace qx::utl
