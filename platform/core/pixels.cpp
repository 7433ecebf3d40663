// Stored rows, fills and single pixels.
#include <algorithm>
#include <cstring>

#include "core_internal.h"

namespace qx::core {
namespace {

// Checks run in a fixed order, which decides the error a caller sees when several arguments are
// wrong. The storage is dereferenced for the row range only after check_bitmap has succeeded. A
// negative byte count must be refused here because callers cast the count to size_t, where it
// would turn huge; zero passes.
int32_t row_access(const BitmapDescriptor* bitmap, const void* buffer, int32_t row, int32_t bytes,
                   std::shared_ptr<Storage>* storage) {
    const int32_t check = check_bitmap(bitmap, storage);
    if (check != FX_SUCCESS) return check;
    if (!buffer) return FX_ERR_NULL_ARGUMENT;
    if (bytes < 0) return FX_ERR_INVALID_PARAMETER;
    if (row < 0 || row >= (*storage)->height) return KRN_ERR_BAD_ROW;
    return FX_SUCCESS;
}

}  // namespace

// Copies pixels [x0, x1) of one stored row into another of the same format.
void copy_span(int32_t bits, const uint8_t* in, uint8_t* out, int32_t x0, int32_t x1) {
    // Callers pass ranges already cut with max and min, whose ends may cross; such ranges must
    // copy nothing.
    if (x1 <= x0) return;
    if (bits >= 8) {
        const size_t bpp = static_cast<size_t>(pixel::bytes_per_pixel(bits));
        std::memcpy(out + bpp * static_cast<size_t>(x0), in + bpp * static_cast<size_t>(x0),
                    bpp * static_cast<size_t>(x1 - x0));
        return;
    }
    // Below 8 bits, pixels share bytes, so the span is split into a head up to a byte boundary,
    // whole bytes, and a tail. At 1 bit, [3, 21) copies pixels 3 to 7 singly, byte 1 whole, then
    // pixels 16 to 20 singly.
    const int32_t perByte = 8 / bits;
    int32_t x = x0;
    for (; x < x1 && x % perByte != 0; ++x) {
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 4 has shift 4 and mask
        // 0xF0, pixel 5 shift 0 and mask 0x0F, both in byte 2. The mask keeps the neighbours
        // outside the span unchanged.
        const int shift = bits * (perByte - 1 - x % perByte);
        const uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
        out[x / perByte] = static_cast<uint8_t>((out[x / perByte] & ~mask) | (in[x / perByte] & mask));
    }
    const int32_t whole = (x1 - x) / perByte;
    if (whole > 0) {
        std::memcpy(out + x / perByte, in + x / perByte, static_cast<size_t>(whole));
        x += whole * perByte;
    }
    for (; x < x1; ++x) {
        const int shift = bits * (perByte - 1 - x % perByte);
        const uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
        out[x / perByte] = static_cast<uint8_t>((out[x / perByte] & ~mask) | (in[x / perByte] & mask));
    }
}

// A palette format counts as gray only when gray_kind_of finds a gray kind in its current palette,
// so the answer can change with the palette.
bool gray_target(const Storage& s, const pixel::Layout& layout, int32_t colorOrder) {
    if (pixel::is_gray_format(layout.format)) return true;
    if (pixel::is_palette(layout.format)) return gray_kind_of(s.bits, colorOrder, s.palette) != 0;
    return false;
}

// One stored row holding the fill of `colour` in every pixel.
std::vector<uint8_t> fill_row(const Storage& s, const pixel::Layout& layout, int32_t colorOrder, COLORREF colour) {
    std::vector<uint8_t> row = fill_pixels(s, layout, colorOrder, colour, s.width);
    // The length becomes exactly the stored line length, with any added bytes zero. KrnFillBitmap
    // copies the whole vector over each row and depends on this.
    row.resize(static_cast<size_t>(s.bytes_per_line), 0);
    return row;
}

// Converts the colour once, repeats it `width` times and encodes that as a packed row, so fills
// get the same encoding as other rows. `width` need not be the bitmap's own; the result is sized
// for it.
std::vector<uint8_t> fill_pixels(const Storage& s, const pixel::Layout& layout, int32_t colorOrder, COLORREF colour,
                                 int32_t width) {
    std::vector<uint8_t> row(static_cast<size_t>(pixel::bytes_per_line(width, s.bits)), 0);
    const bool gray = gray_target(s, layout, colorOrder);
    const bool deep = pixel::is_gray_format(layout.format);
    std::vector<pixel::Pixel16> pixels(static_cast<size_t>(width), pixel::fill_pixel<uint16_t>(colour, gray, deep));
    if (pixel::is_palette(layout.format)) {
        // Palette formats store an index, so the encoder needs a search over this storage's
        // palette.
        pixel::NearestColour nearest(s.palette.data(), static_cast<int32_t>(s.palette.size()));
        pixel::encode_row(layout, pixels.data(), 0, width, row.data(), nearest);
    } else {
        pixel::encode_row(layout, pixels.data(), 0, width, row.data());
    }
    return row;
}

bool colour_region(const BitmapDescriptor* bitmap, COLORREF colour, region::Region* out) {
    auto storage = storage_of(bitmap);
    if (!storage || !out) return false;
    try {
        const Storage& s = *storage;
        const pixel::Layout layout = layout_of(bitmap);
        // The colour is first put into the bitmap's own format and stored values are compared. A
        // colour the format cannot hold exactly therefore matches the pixels a fill with it would
        // produce, while a pixel using another palette entry of equal colour does not match.
        const std::vector<uint8_t> wanted = fill_row(s, layout, bitmap->ColorOrder, colour);
        const int32_t bits = s.bits;
        // Bytes of each pixel that carry its colour (not the unused byte of
        // 32-bit pixels, nor the alpha of 64-bit ones).
        const size_t bpp = static_cast<size_t>(pixel::bytes_per_pixel(bits));
        const size_t compared = bits == 32 ? 3 : bits == 64 ? 6 : bpp;
        const uint8_t* want = wanted.data();
        *out = region::Region::from_predicate(s.width, s.height, [&](int32_t x, int32_t y) {
            const uint8_t* row = s.row(y);
            if (bits < 8) return pixel::stored_index(layout, row, x) == pixel::stored_index(layout, want, x);
            // These pixels take two bytes, low byte first, and the top four bits are ignored:
            // bytes 0x34, 0xF2 read as 0x234.
            if (bits == 12) {
                const uint32_t a = (row[2 * x] | (row[2 * x + 1] << 8)) & 0x0FFF;
                const uint32_t b = (want[2 * x] | (want[2 * x + 1] << 8)) & 0x0FFF;
                return a == b;
            }
            return std::memcmp(row + bpp * static_cast<size_t>(x), want + bpp * static_cast<size_t>(x), compared) == 0;
        });
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API int32_t KrnGetRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row, int32_t bytes) {
    std::shared_ptr<Storage> s;
    const int32_t check = row_access(bitmap, buffer, row, bytes, &s);
    if (check != FX_SUCCESS) return check;
    // A request longer than the stored line is cut to it, and the return value tells how much was
    // copied: asking for 100 bytes of a 12-byte line gives 12.
    const int32_t n = std::min(bytes, s->bytes_per_line);
    std::memcpy(buffer, s->row(row), static_cast<size_t>(n));
    return n;
}

QX_API int32_t KrnPutRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row, int32_t bytes) {
    std::shared_ptr<Storage> s;
    const int32_t check = row_access(bitmap, buffer, row, bytes, &s);
    if (check != FX_SUCCESS) return check;
    const int32_t n = std::min(bytes, s->bytes_per_line);
    // memmove allows the caller's buffer to overlap the stored row. The bitmap's region is not
    // consulted here, unlike in KrnPutRowSegments.
    std::memmove(s->row(row), buffer, static_cast<size_t>(n));
    return n;
}

QX_API int32_t KrnGetRowBytesAt(const BitmapDescriptor* bitmap, void* buffer, int32_t row, int32_t column,
                                int32_t bytes) {
    std::shared_ptr<Storage> s;
    const int32_t check = row_access(bitmap, buffer, row, bytes, &s);
    if (check != FX_SUCCESS) return check;
    if (column < 0 || column >= s->width) return FX_ERR_INVALID_PARAMETER;
    // Rounds down to the byte holding the column. With 4 bits stored per pixel, column 5 gives 20
    // / 8 = 2, so the buffer starts with pixel 4. The 64-bit product cannot overflow for wide
    // rows.
    const int64_t offset = static_cast<int64_t>(column) * pixel::storage_bits(s->bits) / 8;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(bytes, s->bytes_per_line - offset));
    std::memcpy(buffer, s->row(row) + offset, static_cast<size_t>(n));
    return n;
}

QX_API int32_t KrnPutRowSegments(BitmapDescriptor* bitmap, const void* rowData, int32_t row, int32_t reserved,
                                 const int32_t* segments, int32_t count, int32_t clip) {
    return guarded([&]() -> int32_t {
        std::shared_ptr<Storage> s;
        // No length is passed in, hence the 0; rowData must cover the pixels copied, laid out from
        // column 0.
        const int32_t check = row_access(bitmap, rowData, row, 0, &s);
        if (check != FX_SUCCESS) return check;
        // `count` is the number of integers, not of pairs: 4 means two segments, each a start and
        // an exclusive end.
        if (reserved != 0 || count < 0 || count % 2 != 0) return FX_ERR_INVALID_PARAMETER;
        if (count > 0 && !segments) return FX_ERR_NULL_ARGUMENT;
        const auto* in = static_cast<const uint8_t*>(rowData);
        uint8_t* out = s->row(row);
        const std::shared_ptr<const region::Region> region = s->region;
        // Without a region the segments are ignored and the full width is written.
        if (!region) {
            copy_span(s->bits, in, out, 0, s->width);
            return FX_SUCCESS;
        }
        const auto runs = region->row(row);
        for (int32_t i = 0; i < count; i += 2) {
            const int32_t x0 = std::max(segments[i], 0), x1 = std::min(segments[i + 1], s->width);
            if (x1 <= x0) continue;
            if (!clip) {
                copy_span(s->bits, in, out, x0, x1);
                continue;
            }
            // Each segment is cut by the region's runs on this row: [10, 20) with runs [5, 12) and
            // [18, 30) writes [10, 12) and [18, 20). Runs that miss the segment give crossed ends,
            // which copy_span drops.
            for (const region::Span& run : runs) copy_span(s->bits, in, out, std::max(x0, run.x0), std::min(x1, run.x1));
        }
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnAccessBegin(BitmapDescriptor* bitmap) {
    // Pixel storages never move while a descriptor refers to them, so
    // access needs no pinning; the token only pairs the calls.
    const int32_t check = check_bitmap(bitmap, nullptr);
    // Success yields the token 1 rather than FX_SUCCESS; failures pass through as error codes.
    return check == FX_SUCCESS ? 1 : check;
}

QX_API void KrnAccessEnd(BitmapDescriptor*, int32_t) {}

QX_API int32_t KrnLockBitmapData(BitmapDescriptor* bitmap) { return check_bitmap(bitmap, nullptr); }

QX_API void KrnUnlockBitmapData(BitmapDescriptor*) {}

QX_API int32_t KrnFillBitmap(BitmapDescriptor* bitmap, COLORREF colour) {
    return guarded([&]() -> int32_t {
        std::shared_ptr<Storage> s;
        const int32_t check = check_bitmap(bitmap, &s);
        if (check != FX_SUCCESS) return check;
        const pixel::Layout layout = layout_of(bitmap);
        if (layout.format == pixel::Format::Invalid) return KRN_ERR_UNSUPPORTED_FORMAT;
        const std::vector<uint8_t> pattern = fill_row(*s, layout, bitmap->ColorOrder, colour);
        const std::shared_ptr<const region::Region> region = s->region;
        if (!region) {
            for (int32_t y = 0; y < s->height; ++y) std::memcpy(s->row(y), pattern.data(), pattern.size());
            return FX_SUCCESS;
        }
        // A region may reach beyond the bitmap, so rows and spans are cut to it before any row
        // pointer is used. copy_span reads and writes at the same x, which is why the pattern has
        // to be a full row.
        for (const region::Band& band : region->bands()) {
            const int32_t y0 = std::max(band.y0, 0), y1 = std::min(band.y1, s->height);
            for (int32_t y = y0; y < y1; ++y)
                for (const region::Span& span : band.spans)
                    copy_span(s->bits, pattern.data(), s->row(y), std::max(span.x0, 0), std::min(span.x1, s->width));
        }
        return FX_SUCCESS;
    });
}

QX_API COLORREF KrnGetPixelColor(const BitmapDescriptor* bitmap, int32_t row, int32_t column) {
    constexpr COLORREF kInvalid = 0xFFFFFFFFu;
    auto s = storage_of(bitmap);
    if (!s || row < 0 || row >= s->height || column < 0 || column >= s->width) return kInvalid;
    const pixel::Layout layout = layout_of(bitmap);
    pixel::Pixel16 p{};
    if (!pixel::decode_row(layout, s->row(row), column, column + 1, &p, s->palette.data(),
                           static_cast<int32_t>(s->palette.size())))
        return kInvalid;
    // Gray formats return the bare channel value, not a packed COLORREF, so callers must know the
    // format to read the result.
    if (pixel::is_gray_format(layout.format)) return p.g;
    return pixel::to_colorref(p);
}
