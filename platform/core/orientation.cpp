// Storage orders: re-storing the pixels of a bitmap in another of the eight
// orientations, and the kernel turn that matches each of them.
#include <algorithm>
#include <cstring>

#include "core_internal.h"

namespace qx::core {
namespace {

// Re-stores a bitmap's pixels in another of eight orientations, in the same storage or in a new
// one. KrnChangeOrientation checks its arguments and picks change_in_place or change_into; both
// reduce the change to one Mapping, a linear formula from target to source positions worked out
// through picture coordinates. In place, a change that keeps the storage shape swaps rows and
// pixels within the block, while one that exchanges width and height goes through a second block.
// The region is turned before the pixels are touched, because that step may throw.
// KrnOrientationTransform stands apart and only reads two tables.
struct Point2 {
    int64_t r, c;
};

// Picture pixel of stored (r, c) in orientation o, picture pw x ph.
Point2 stored_to_picture(int32_t o, int64_t r, int64_t c, int64_t pw, int64_t ph) {
    switch (o) {
        case 1: return {r, c};                      // returned as (y, x)
        case 2: return {r, pw - 1 - c};
        case 3: return {ph - 1 - r, pw - 1 - c};
        case 4: return {ph - 1 - r, c};
        case 5: return {c, r};
        case 6: return {c, pw - 1 - r};
        case 7: return {ph - 1 - c, pw - 1 - r};
        default: return {ph - 1 - c, r};            // 8
    }
}

// Stored (r, c) of picture pixel (y, x) in orientation o.
Point2 picture_to_stored(int32_t o, int64_t y, int64_t x, int64_t pw, int64_t ph) {
    // Each case undoes the case of the same number in stored_to_picture. For 6 with pw = 3, stored
    // (0, 1) is picture (1, 2), and picture (1, 2) gives stored (3 - 1 - 2, 1) = (0, 1) again.
    switch (o) {
        case 1: return {y, x};
        case 2: return {y, pw - 1 - x};
        case 3: return {ph - 1 - y, pw - 1 - x};
        case 4: return {ph - 1 - y, x};
        case 5: return {x, y};
        case 6: return {pw - 1 - x, y};
        case 7: return {pw - 1 - x, ph - 1 - y};
        default: return {x, ph - 1 - y};            // 8
    }
}

// Orientations 5 to 8 store picture columns as rows, so width and height trade places.
bool transposing(int32_t o) { return o >= 5; }

struct Mapping {
    int32_t width = 0, height = 0;  // of the target storage
    Point2 base{}, perRow{}, perColumn{};  // source (r, c) = base + r' perRow + c' perColumn
};

// Composes target to picture to source. Every case is linear in r and c, so three probes fix the
// whole map, and they hold even where (1, 0) or (0, 1) lies outside a one-pixel side. From 1 to 6
// with a 3 x 2 source, the target is 2 x 3, base is (0, 2), perRow is (0, -1) and perColumn is (1,
// 0).
Mapping mapping(int32_t from, int32_t to, int32_t width, int32_t height) {
    const int64_t pw = transposing(from) ? height : width;
    const int64_t ph = transposing(from) ? width : height;
    Mapping m;
    m.width = static_cast<int32_t>(transposing(to) ? ph : pw);
    m.height = static_cast<int32_t>(transposing(to) ? pw : ph);
    auto source = [&](int64_t r, int64_t c) {
        const Point2 p = stored_to_picture(to, r, c, pw, ph);
        return picture_to_stored(from, p.r, p.c, pw, ph);
    };
    m.base = source(0, 0);
    const Point2 r1 = source(1, 0), c1 = source(0, 1);
    m.perRow = {r1.r - m.base.r, r1.c - m.base.c};
    m.perColumn = {c1.r - m.base.r, c1.c - m.base.c};
    return m;
}

// N is the whole stored pixel in bytes; pixels move as opaque bytes, so colour order and depth
// play no part. The target must be a different block from the source.
template <size_t N>
void copy_pixels(const Storage& source, uint8_t* target, int32_t targetBpl, const Mapping& m) {
    const int64_t bpl = source.bytes_per_line;
    const uint8_t* origin = source.pixels.data();
    // Bytes between the sources of two neighbouring target pixels. With N = 3 and 12-byte lines it
    // is 3 for a straight copy, -3 for a mirrored row and 12 when a target row runs down a source
    // column.
    const ptrdiff_t step = static_cast<ptrdiff_t>(m.perColumn.r * bpl + m.perColumn.c * static_cast<int64_t>(N));
    // Where a target row runs down a source column, tiles keep both sides in
    // cache; otherwise rows are copied (or mirrored) straight through.
    const int32_t tile = m.perColumn.r != 0 ? 64 : m.width;
    for (int32_t r0 = 0; r0 < m.height; r0 += 64) {
        const int32_t r1 = std::min(m.height, r0 + 64);
        for (int32_t c0 = 0; c0 < m.width; c0 += tile) {
            const int32_t c1 = std::min(m.width, c0 + tile);
            for (int32_t r = r0; r < r1; ++r) {
                const int64_t sr = m.base.r + r * m.perRow.r + c0 * m.perColumn.r;
                const int64_t sc = m.base.c + r * m.perRow.c + c0 * m.perColumn.c;
                const uint8_t* in = origin + sr * bpl + sc * static_cast<int64_t>(N);
                uint8_t* out = target + static_cast<int64_t>(r) * targetBpl + static_cast<int64_t>(c0) * N;
                // A step of exactly N means the source pixels lie one after another, so the whole
                // run is copied at once.
                if (step == static_cast<ptrdiff_t>(N)) {
                    std::memcpy(out, in, static_cast<size_t>(c1 - c0) * N);
                    continue;
                }
                for (int32_t c = c0; c < c1; ++c, in += step, out += N) std::memcpy(out, in, N);
            }
        }
    }
}

// The 1- and 4-bit case, where a pixel is only part of a byte and has to be extracted and merged
// one at a time. Bits outside the pixel written keep their value, so padding comes out zero only
// if the target block started zeroed.
void copy_packed(const Storage& source, uint8_t* target, int32_t targetBpl, const Mapping& m) {
    const int32_t bits = source.bits;
    const int32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t r = 0; r < m.height; ++r) {
        uint8_t* out = target + static_cast<int64_t>(r) * targetBpl;
        for (int32_t c = 0; c < m.width; ++c) {
            const int64_t sr = m.base.r + r * m.perRow.r + c * m.perColumn.r;
            const int64_t sc = m.base.c + r * m.perRow.c + c * m.perColumn.c;
            const uint8_t byte = source.row(static_cast<int32_t>(sr))[sc / perByte];
            const uint32_t v = (byte >> (bits * (perByte - 1 - sc % perByte))) & mask;
            // The leftmost pixel takes the highest bits: with 4 bits, column 0 shifts by 4 and
            // column 1 by 0.
            const int shift = bits * (perByte - 1 - c % perByte);
            out[c / perByte] = static_cast<uint8_t>((out[c / perByte] & ~(mask << shift)) | (v << shift));
        }
    }
}

void restore_pixels(const Storage& source, uint8_t* target, int32_t targetBpl, const Mapping& m) {
    switch (source.bits) {
        case 1:
        case 4: copy_packed(source, target, targetBpl, m); break;
        case 8: copy_pixels<1>(source, target, targetBpl, m); break;
        // A 12-bit pixel occupies a full 16-bit word, so it moves as two bytes.
        case 12:
        case 16: copy_pixels<2>(source, target, targetBpl, m); break;
        case 24: copy_pixels<3>(source, target, targetBpl, m); break;
        case 32: copy_pixels<4>(source, target, targetBpl, m); break;
        case 48: copy_pixels<6>(source, target, targetBpl, m); break;
        default: copy_pixels<8>(source, target, targetBpl, m); break;
    }
}

// ---- flips and half turns in place ---------------------------------------------

// Pixel value c of a row of `bits`-bit packed pixels, and its replacement.
uint32_t packed_at(const uint8_t* row, int64_t c, int32_t bits) {
    const int32_t perByte = 8 / bits;
    return (row[c / perByte] >> (bits * (perByte - 1 - c % perByte))) & ((1u << bits) - 1);
}
// v must already fit in `bits` bits; anything higher would spill into the neighbouring pixels of
// the byte.
void set_packed(uint8_t* row, int64_t c, int32_t bits, uint32_t v) {
    const int32_t perByte = 8 / bits;
    const int shift = bits * (perByte - 1 - static_cast<int32_t>(c % perByte));
    const uint32_t mask = (1u << bits) - 1;
    row[c / perByte] = static_cast<uint8_t>((row[c / perByte] & ~(mask << shift)) | (v << shift));
}

// Swaps pixels inwards from both ends, so the middle one of an odd width stays put. Bytes within a
// pixel keep their order, and the padding is not moved.
void mirror_row(uint8_t* row, int64_t width, int32_t bits) {
    if (bits < 8) {
        for (int64_t a = 0, b = width - 1; a < b; ++a, --b) {
            const uint32_t va = packed_at(row, a, bits), vb = packed_at(row, b, bits);
            set_packed(row, a, bits, vb);
            set_packed(row, b, bits, va);
        }
        return;
    }
    const int64_t n = (bits == 12 ? 16 : bits) / 8;
    for (int64_t a = 0, b = width - 1; a < b; ++a, --b)
        std::swap_ranges(row + a * n, row + a * n + n, row + b * n);
}

// Zeroes the bits and bytes of a row past its pixels, as a fresh block has them.
void clear_padding(uint8_t* row, int64_t width, int32_t bits, int64_t bytesPerLine) {
    const int64_t usedBits = width * (bits == 12 ? 16 : bits);
    const int64_t full = usedBits / 8;
    int64_t from = full;
    if (usedBits % 8 != 0) {
        // Keeps only the leading used bits of a partly filled byte. A 1-bit row 10 pixels wide has
        // 2 bits in byte 1, so the mask's low byte is 0xC0, and clearing goes on from byte 2.
        row[full] = static_cast<uint8_t>(row[full] & (0xFF00u >> (usedBits % 8)));
        from = full + 1;
    }
    if (from < bytesPerLine) std::memset(row + from, 0, static_cast<size_t>(bytesPerLine - from));
}

// A change between two orientations of the same storage shape: the rows
// reverse, the pixels of each row reverse, or both.
void flip_in_place(Storage& s, const Mapping& m) {
    // With the shape unchanged, rows map to rows and columns to columns, so the two signs describe
    // the whole change.
    const bool rows = m.perRow.r < 0, columns = m.perColumn.c < 0;
    const int64_t bpl = s.bytes_per_line;
    if (rows)
        for (int32_t a = 0, b = s.height - 1; a < b; ++a, --b) std::swap_ranges(s.row(a), s.row(a) + bpl, s.row(b));
    for (int32_t y = 0; y < s.height; ++y) {
        if (columns) mirror_row(s.row(y), s.width, s.bits);
        clear_padding(s.row(y), s.width, s.bits, bpl);
    }
}

// Every check and the region's allocation come before the first change to the storage, so a
// refusal or a failed allocation leaves the bitmap as it was. If the orientation is already the
// wanted one, nothing is touched, not even for a listed storage.
int32_t change_in_place(BitmapDescriptor* bitmap, int32_t to, bool keepWayBack) {
    std::shared_ptr<Storage> storage;
    const int32_t check = check_bitmap(bitmap, &storage);
    if (check != FX_SUCCESS) return check;
    const int32_t from = orientation_value(bitmap->Orientation);
    if (!from) return FX_ERR_INVALID_PARAMETER;
    if (from == to) return FX_SUCCESS;
    if (storage->listed) return FX_ERR_INVALID_PARAMETER;  // the list's record must stay true
    const Mapping m = mapping(from, to, storage->width, storage->height);
    // The region is turned first: nothing has changed if that throws.
    std::shared_ptr<const region::Region> turned;
    if (storage->region)
        turned = std::make_shared<const region::Region>(
            storage->region->reoriented(from, to, storage->width, storage->height));
    // Equal answers mean both orientations have the same width, height and line length, so no
    // second block is needed.
    if (transposing(from) == transposing(to)) {
        flip_in_place(*storage, m);
    } else {
        const int64_t bpl = pixel::bytes_per_line(m.width, storage->bits);
        PixelBuffer pixels;
        // A block kept from an earlier change serves again if its size fits exactly. Only its
        // memory is reused: the pixels are restored from the current ones, so edits made since are
        // not lost.
        if (storage->way_back.size() == bpl * m.height) {
            pixels = std::move(storage->way_back);
            // copy_packed merges into existing bytes and no copy writes the padding, so old
            // contents must go first.
            std::memset(pixels.data(), 0, static_cast<size_t>(pixels.size()));
        } else {
            pixels = PixelBuffer::allocate(bpl * m.height);
            if (pixels.empty()) return FX_ERR_NO_MEMORY;
        }
        restore_pixels(*storage, pixels.data(), static_cast<int32_t>(bpl), m);
        // Taken out only after restore_pixels has read it. Unless it is kept as the way back, this
        // block is freed when `left` goes out of scope.
        PixelBuffer left = std::move(storage->pixels);
        replace_pixels(*storage, std::move(pixels), m.width, m.height, storage->bits, static_cast<int32_t>(bpl));
        if (keepWayBack) storage->way_back = std::move(left);
    }
    storage->region = std::move(turned);
    storage->revise();
    describe(bitmap, bitmap->CoreStorageId, *storage);
    // Only the low byte holds the orientation; the higher bits are carried over, so 0x0301 turned
    // to 6 becomes 0x0306.
    bitmap->Orientation = (bitmap->Orientation & ~0xFF) | to;
    return FX_SUCCESS;
}

// Leaves the source bitmap and its storage unchanged, and writes to the destination only once the
// new storage exists. Equal orientations are allowed here and give a plain copy.
int32_t change_into(BitmapDescriptor* destination, const BitmapDescriptor* bitmap, int32_t to) {
    std::shared_ptr<Storage> storage;
    const int32_t check = check_bitmap(bitmap, &storage);
    if (check != FX_SUCCESS) return check;
    const int32_t from = orientation_value(bitmap->Orientation);
    if (!from) return FX_ERR_INVALID_PARAMETER;
    const Mapping m = mapping(from, to, storage->width, storage->height);
    std::shared_ptr<const region::Region> turned;
    // Regions are const, so an unchanged one can be shared between both storages instead of
    // copied.
    if (storage->region)
        turned = from == to ? storage->region
                            : std::make_shared<const region::Region>(
                                  storage->region->reoriented(from, to, storage->width, storage->height));
    NewStorage made = create_storage(m.width, m.height, storage->bits, storage->memory_kind);
    if (made.result != FX_SUCCESS) return made.result;
    restore_pixels(*storage, made.storage->pixels.data(), made.storage->bytes_per_line, m);
    made.storage->palette = storage->palette;
    made.storage->region = std::move(turned);
    // Carries over the remaining descriptor fields. It also copies the source's storage id, so
    // describe must follow with the new one.
    std::memcpy(destination, bitmap, sizeof *destination);
    describe(destination, made.id, *made.storage);
    destination->Orientation = (bitmap->Orientation & ~0xFF) | to;
    return FX_SUCCESS;
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API int32_t KrnChangeOrientation(BitmapDescriptor* destination, BitmapDescriptor* bitmap, int32_t structSize,
                                    int32_t orientation, int32_t flags) {
    return guarded([&]() -> int32_t {
        if (!bitmap) return FX_ERR_NULL_ARGUMENT;
        if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
        const int32_t to = orientation_value(orientation);
        if (!to) return FX_ERR_INVALID_PARAMETER;
        // The way-back flag matters only in place; a separate destination gets its own storage and
        // ignores it.
        if (!destination || destination == bitmap)
            return change_in_place(bitmap, to, (flags & KRN_ORIENTATION_KEEP_WAY_BACK) != 0);
        return change_into(destination, bitmap, to);
    });
}

QX_API int32_t KrnOrientationTransform(int32_t from, int32_t to, int32_t* flip, int32_t* angle) {
    if (!flip || !angle) return FX_ERR_NULL_ARGUMENT;
    if (from != ORIENTATION_TOP_LEFT) return FX_ERR_INVALID_PARAMETER;
    // Both tables are indexed by orientation 1 to 8, and slot 0 is filler. The pairs agree with
    // stored_to_picture when rows are reversed first and the turn is then clockwise: for 5, stored
    // (r, c) comes from flipped (ph - 1 - c, r), which is picture (c, r).
    static constexpr int32_t kFlip[9] = {0, 0, 1, 0, 1, 1, 0, 1, 0};
    static constexpr int32_t kAngle[9] = {0, 0, 180, 180, 0, 90, 270, 270, 90};
    const int32_t o = orientation_value(to);
    if (!o) return FX_ERR_INVALID_PARAMETER;
    *flip = kFlip[o];
    *angle = kAngle[o];
    return FX_SUCCESS;
}
