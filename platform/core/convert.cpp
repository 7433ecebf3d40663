// Conversion between depths: every pixel is decoded to a canonical 16-bit
// pixel and encoded into the target format, palette targets by nearest
// colour (no dithering).
#include <algorithm>
#include <cstring>

#include "core_internal.h"

namespace qx::core {
namespace {

// Appends c unless it is already there or the palette holds limit entries. Duplicates keep their
// first position, so the order of the calls in colour_palette fixes the index of each colour.
void add_unique(std::vector<COLORREF>& palette, COLORREF c, size_t limit) {
    if (palette.size() >= limit) return;
    if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
}

// The palette of colour conversions to 1, 4 and 8 bits: black and white
// first (so a 1-bit result is black/white, lighter entry last), the primaries,
// the grays in steps of 0x33, the darker shades of the primaries the drawing
// code uses, then a 6x6x6 colour cube and more grays to fill up.
std::vector<COLORREF> colour_palette(int32_t bits) {
    const size_t entries = size_t{1} << bits;
    std::vector<COLORREF> p;
    p.reserve(entries);
    add_unique(p, 0x000000, entries);
    add_unique(p, 0xFFFFFF, entries);
    // A 1-bit palette is complete with black and white, so the rest applies to 4 and 8 bits only.
    if (entries > 2) {
        for (COLORREF c : {0x0000FFu, 0x00FF00u, 0xFF0000u}) add_unique(p, c, entries);
        // Gives 0x33, 0x66, 0x99 and 0xCC; 0xFF is left out because white is already in.
        for (uint32_t g = 0x33; g < 0xFF; g += 0x33) add_unique(p, pixel::rgb(g, g, g), entries);
        for (COLORREF c : {0x0000E6u, 0x0000CDu, 0x00E600u, 0x00CD00u, 0xE60000u, 0xCD0000u}) add_unique(p, c, entries);
        // Fifteen colours are in by now. At 4 bits only one more fits, the first cube colour not
        // yet present (r 0x33, g and b 0). At 8 bits 207 of the 216 cube colours are new, which
        // makes 222.
        for (uint32_t b = 0; b < 6; ++b)
            for (uint32_t g = 0; g < 6; ++g)
                for (uint32_t r = 0; r < 6; ++r) add_unique(p, pixel::rgb(r * 0x33, g * 0x33, b * 0x33), entries);
        for (uint32_t g = 0x11; g < 0xFF; g += 0x11) add_unique(p, pixel::rgb(g, g, g), entries);
        // At 8 bits the loop above brought the count to 232, so 24 more grays are taken here; 0x88
        // is skipped as a duplicate, and the palette is full after g = 200.
        for (uint32_t g = 8; p.size() < entries && g < 256; g += 8) add_unique(p, pixel::rgb(g, g, g), entries);
        for (uint32_t g = 4; p.size() < entries && g < 256; g += 8) add_unique(p, pixel::rgb(g, g, g), entries);
    }
    while (p.size() < entries) p.push_back(0);
    return p;
}

// What the encoder needs to know of the result. The palette stays empty above 8 bits, and convert
// takes an empty palette to mean that no nearest-colour search is set up.
struct Target {
    int32_t bits = 0;
    int32_t colorOrder = COLOR_ORDER_BGR;
    std::vector<COLORREF> palette;
};

Target choose_target(int32_t bits, int32_t flags, const COLORREF* palette) {
    Target t;
    t.bits = bits;
    const int32_t order = flags & KRN_CONVERT_ORDER_MASK;
    const bool gray = order == COLOR_ORDER_GRAY || (flags & KRN_CONVERT_GRAY);
    // Any order other than RGB, gray included, becomes BGR for the colour formats.
    const int32_t colourOrder = order == COLOR_ORDER_RGB ? COLOR_ORDER_RGB : COLOR_ORDER_BGR;
    if (bits == 12) {
        t.colorOrder = COLOR_ORDER_GRAY;
    } else if (bits == 16) {
        t.colorOrder = gray ? COLOR_ORDER_GRAY : colourOrder;
    } else if (bits <= 8) {
        const size_t entries = size_t{1} << bits;
        // A caller's palette wins over the gray ramp and must hold all 2^bits entries, 256 for 8
        // bits, since that many are read whatever it contains.
        if ((flags & KRN_CONVERT_USE_PALETTE) && palette) t.palette.assign(palette, palette + entries);
        else if (gray) t.palette = gray_ramp(static_cast<int32_t>(entries));
        else t.palette = colour_palette(bits);
        t.colorOrder = gray ? COLOR_ORDER_GRAY : colourOrder;
    } else {
        t.colorOrder = colourOrder;
    }
    return t;
}

// Decodes and encodes row by row into memory apart from the source, and touches the descriptors
// only after the last row. A failure or a cancelling callback therefore leaves the source's pixels
// and palette as they were.
int32_t convert(BitmapDescriptor* source, BitmapDescriptor* destination, int32_t bits, int32_t flags,
                const COLORREF* palette, KrnConvertCallback callback, void* userData) {
    std::shared_ptr<Storage> s;
    const int32_t check = check_bitmap(source, &s);
    if (check != FX_SUCCESS) return check;
    if (!pixel::valid_bits(bits)) return FX_ERR_INVALID_PARAMETER;
    const pixel::Layout from = layout_of(source);
    if (from.format == pixel::Format::Invalid) return KRN_ERR_UNSUPPORTED_FORMAT;
    const bool inPlace = !destination || destination == source;
    // A storage owned by a bitmap list may be converted into another descriptor, but not reshaped
    // under the list.
    if (inPlace && s->listed) return FX_ERR_INVALID_PARAMETER;

    Target target = choose_target(bits, flags, palette);
    const pixel::Layout to = pixel::layout_of(bits, target.colorOrder);
    const int64_t bpl = pixel::bytes_per_line(s->width, bits);
    // Dividing the limit by the height avoids an overflowing product, and the INT32_MAX test keeps
    // the later cast of bpl lossless.
    if (bpl > INT32_MAX || bpl > max_pixel_bytes() / s->height) return FX_ERR_NO_MEMORY;

    // The target pixels: a new storage, or a buffer that replaces the old
    // pixels when everything went well.
    NewStorage made;
    PixelBuffer buffer, wayBack;
    uint8_t* out = nullptr;
    if (inPlace) {
        buffer = PixelBuffer::allocate(bpl * s->height);
        if (buffer.empty()) return FX_ERR_NO_MEMORY;
        // Obtained before any pixel is converted, so that the final swap needs no further block
        // for the way back.
        if (!renew_way_back(*s, s->width, s->height, bits, &wayBack)) return FX_ERR_NO_MEMORY;
        out = buffer.data();
    } else {
        made = create_storage(s->width, s->height, bits, s->memory_kind);
        if (made.result != FX_SUCCESS) return made.result;
        out = made.storage->pixels.data();
    }
    // Releases the new storage, which create_storage has already registered. In place there is no
    // id, and the local buffers free themselves.
    auto abandon = [&](int32_t result) {
        if (made.id) release_storage(made.id);
        return result;
    };

    std::vector<pixel::Pixel16> row(static_cast<size_t>(s->width));
    pixel::NearestColour nearest;
    if (!target.palette.empty()) nearest.assign(target.palette.data(), static_cast<int32_t>(target.palette.size()));
    for (int32_t y = 0; y < s->height; ++y) {
        pixel::decode_row(from, s->row(y), 0, s->width, row.data(), s->palette.data(),
                          static_cast<int32_t>(s->palette.size()));
        uint8_t* target_row = out + static_cast<int64_t>(y) * bpl;
        if (pixel::is_palette(to.format)) pixel::encode_row(to, row.data(), 0, s->width, target_row, nearest);
        else pixel::encode_row(to, row.data(), 0, s->width, target_row);
        // Reports one finished row at a time; any result but FX_SUCCESS stops the conversion and
        // is returned to the caller unchanged.
        if (callback) {
            const int32_t go_on = callback(source, 1, userData);
            if (go_on != FX_SUCCESS) return abandon(go_on);
        }
    }

    if (inPlace) {
        replace_pixels(*s, std::move(buffer), s->width, s->height, bits, static_cast<int32_t>(bpl));
        s->way_back = std::move(wayBack);
        s->palette = std::move(target.palette);
        // Moves the revision once pixels and palette are both replaced, so leases taken on the old
        // contents stop being current.
        s->revise();
        describe(source, source->CoreStorageId, *s);
        source->ColorOrder = target.colorOrder;
        return FX_SUCCESS;
    }
    made.storage->palette = std::move(target.palette);
    made.storage->region = s->region;
    // Carries over the source's other descriptor fields; describe must follow, or the destination
    // would keep the source's storage id and geometry.
    std::memmove(destination, source, sizeof *destination);
    describe(destination, made.id, *made.storage);
    // A Storage has no colour order of its own, so it is set here from the target.
    destination->ColorOrder = target.colorOrder;
    return FX_SUCCESS;
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API int32_t KrnConvertBits(BitmapDescriptor* source, BitmapDescriptor* destination, int32_t structSize,
                              int32_t bitsPerPixel, int32_t flags, int32_t, const COLORREF* palette, int32_t,
                              KrnConvertCallback callback, void* userData) {
    return guarded([&]() -> int32_t {
        if (!source) return FX_ERR_NULL_ARGUMENT;
        if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
        return convert(source, destination, bitsPerPixel, flags, palette, callback, userData);
    });
}

QX_API int32_t KrnGrayScaleBitmap(BitmapDescriptor* bitmap, int32_t bits) {
    if (bits != 8 && bits != 16) return FX_ERR_INVALID_PARAMETER;
    // Passing the bitmap as source and destination selects the in-place path, so a bitmap owned by
    // a list is refused. 8 bits yields a 256-entry gray ramp, 16 bits a gray order without a
    // palette.
    return KrnConvertBits(bitmap, bitmap, QX_BITMAP_STRUCT_SIZE, bits, COLOR_ORDER_GRAY | KRN_CONVERT_GRAY, 0, nullptr,
                          0, nullptr, nullptr);
}
