// Mosaics of tinted tiles: each cell shows a tile multiplied by the cell's
// average colour, one tile everywhere or the tile of a list whose brightness
// rank matches the cell's.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

// Works on the picture in place, one band of cell rows at a time. The entry points check their
// arguments and pass to run, which brings the picture into a working orientation, opens a row
// engine and picks the sample type. picturize_tiles then prepares cell-sized tiles as packed
// samples, either one tile or a list reduced to a brightness-ordered table, and hands them to
// tint_bands in a Job. The tile samples live in a block owned by picturize_tiles, and the Job and
// the ranking table merely point into it, so that block has to outlast the tinting.
constexpr const char* kModule = "effects/mosaic/picturize_tiles";

using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

// Samples per level of the 256 brightness levels the tiles are ranked by.
template <class T>
constexpr int64_t kPerLevel = (int64_t{std::numeric_limits<T>::max()} + 1) / 256;

// Weighted brightness of a three-channel pixel, with s[2] taken as red and s[0] as blue. The
// weights add up to 32769, one more than the shift divides by, so 16-bit white (65535 in each
// channel) yields 65536. Callers that turn the result into an index must therefore clamp it.
template <class T>
int64_t luminance(const T* s) {
    return (9798 * int64_t{s[2]} + 19235 * int64_t{s[1]} + 3736 * int64_t{s[0]}) >> 15;
}

// The tile scaled to one cell, in picture order, with the tile's palette,
// kind and carried attributes.
int32_t make_cell_copy(BitmapDescriptor* tile, int32_t cw, int32_t ch, WorkingBitmap& copy) {
    SilencedProgress silence;
    WorkingBitmap upright;
    // May come to point at upright, so upright has to stay alive until the final resize.
    BitmapDescriptor* source = tile;
    if (tile->Orientation != ORIENTATION_TOP_LEFT) {
        const int32_t r = KrnChangeOrientation(upright.get(), tile, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
        if (r != FX_SUCCESS) return r;
        source = upright.get();
    }
    int32_t r = KrnInitBitmap(copy.get(), QX_BITMAP_STRUCT_SIZE, cw, ch, source->BitsPerPixel);
    if (r != FX_SUCCESS) return r;
    copy->ColorOrder = source->ColorOrder;
    if ((r = KrnAllocBitmapData(copy.get(), MEMORY_DEFAULT)) != FX_SUCCESS) return r;
    if ((r = KrnCopyPalette(copy.get(), source)) != FX_SUCCESS) return r;
    copy->StructSize = QX_BITMAP_STRUCT_SIZE;
    copy->Orientation = ORIENTATION_TOP_LEFT;
    copy->ColorOrder = source->ColorOrder;
    copy->CarriedAttribute1 = source->CarriedAttribute1;
    copy->CarriedAttribute2 = source->CarriedAttribute2;
    return KrnSizeIntoBitmap(source, copy.get(), KRN_RESIZE_NEAREST);
}

// The cellHeight rows of a tile copy as the picture's samples.
template <class T>
int32_t read_tile_rows(BitmapDescriptor* copy, int32_t bits, int32_t channels, T* rows, int64_t rowSamples) {
    // Requires a copy that is ch rows high and a destination with room for rowSamples times that
    // height. Rows go through a separate buffer because the engine's row may be longer than the
    // packed row kept here.
    RowEngine engine;
    // Every tile copy reads like the picture, whatever its own format.
    int32_t r = engine.open(copy, qx::client::flags_for(bits, channels));
    if (r != FX_SUCCESS) return r;
    TrackedBlock<uint8_t> buffer(kModule, __LINE__);
    if (!buffer.allocate_bytes(int64_t{engine.row_bytes()} + 4 * channels * 2)) return FX_ERR_NO_MEMORY;
    for (int32_t y = 0; y < copy->Height; ++y) {
        if ((r = UtlRowRead(engine.get(), buffer.get(), y, 0, 0)) != FX_SUCCESS) return r;
        std::memcpy(rows + rowSamples * y, buffer.get(), sizeof(T) * static_cast<size_t>(rowSamples));
    }
    return FX_SUCCESS;
}

// Everything tint_bands needs besides the row engine. It owns nothing, so the bitmap, the table
// and the samples behind it must outlive the call. blend is in thousandths, 0 to 1000.
template <class T>
struct Job {
    BitmapDescriptor* bitmap;
    int32_t cw, ch, channels;
    int64_t blend;
    const T* const* tiles;  // ranked tiles: ch rows of cw pixels each
    int32_t ranks;          // 0: the single tile
};

// Replaces the picture band by band: read ch rows, average each cell, overwrite it with the tinted
// tile, then write the rows back. Channels must be 1 or 3, since the averages sit in arrays of
// three and the colour branch writes three samples.
template <class T>
int32_t tint_bands(const Job<T>& job, RowEngine& engine) {
    constexpr int64_t kMax = std::numeric_limits<T>::max();
    const int32_t W = job.bitmap->Width, H = job.bitmap->Height, p = job.channels;
    const int32_t cw = job.cw, ch = job.ch;
    const int64_t bufferBytes = int64_t{engine.row_bytes()} + 4 * p * 2;
    TrackedBlock<uint8_t> band(kModule, __LINE__);
    if (!band.allocate_bytes(bufferBytes * ch)) return FX_ERR_NO_MEMORY;
    TrackedBlock<uint8_t> table(kModule, __LINE__);
    // For 8-bit samples the products are looked up rather than divided per pixel. The 16-bit case
    // leaves the table unallocated and calculates directly.
    if (sizeof(T) == 1) {
        if (!table.allocate_bytes(256 * 256)) return FX_ERR_NO_MEMORY;
        for (int32_t i = 0; i < 256; ++i)
            for (int32_t j = 0; j < 256; ++j) table[i * 256 + j] = static_cast<uint8_t>(i * j / 255);
    }
    auto row = [&](int32_t r) { return reinterpret_cast<T*>(band.get() + bufferBytes * r); };
    int32_t r = UtlRowBegin(engine.get());
    if (r != FX_SUCCESS) return r;
    // Width of one rank in sample values, dividing the brightness range evenly among the tiles.
    // With 4 tiles and 8-bit samples it is 64, so a cell of level 130 gets rank 2. The choice
    // depends on a tile's position in the order, not on how close its own mean is: two dark tiles
    // still split the range at 128.
    const double scale = job.ranks > 0 ? 256.0 / job.ranks * kPerLevel<T> : 1.0;
    const int64_t area = int64_t{cw} * ch;
    for (int32_t y = 0; y < H; y += ch) {
        // Rows below the picture repeat its last row, so a cut-off bottom cell still has ch rows
        // to average.
        for (int32_t k = 0; k < ch; ++k)
            if ((r = UtlRowRead(engine.get(), row(k), std::min(y + k, H - 1), 0, 0)) != FX_SUCCESS) return r;
        for (int32_t x = 0; x < W; x += cw) {
            int64_t average[3] = {0, 0, 0};
            for (int32_t k = 0; k < ch; ++k) {
                const T* s = row(k);
                for (int32_t i = 0; i < cw; ++i) {
                    // Columns past the right edge repeat the last one, which lets the sum be
                    // divided by the full cell area. With W = 10 and cw = 4, the cell at x = 8
                    // sums columns 8, 9, 9, 9. Writing into the same band does no harm, because a
                    // cell is averaged before it is overwritten and later cells read only columns
                    // further right.
                    const int64_t at = int64_t{std::min(x + i, W - 1)} * p;
                    for (int32_t c = 0; c < p; ++c) average[c] += s[at + c];
                }
            }
            T a[3] = {0, 0, 0};
            for (int32_t c = 0; c < p; ++c) a[c] = static_cast<T>(average[c] / area);
            const T* tile = job.tiles[0];
            if (job.ranks > 0) {
                const int64_t level = p == 1 ? a[0] : luminance(a);
                const int64_t rank = static_cast<int64_t>(static_cast<double>(level) / scale);
                // The clamp is needed at the top end: 16-bit white has level 65536, which with 256
                // ranks and a scale of 256 would give rank 256.
                tile = job.tiles[std::clamp<int64_t>(rank, 0, job.ranks - 1)];
            }
            const int64_t averageLevel = p == 1 ? a[0] : luminance(a);
            // Multiplies a tile sample by the average as a fraction of full scale, rounding down.
            // A white tile sample returns the average itself, a black one returns 0, and 128 with
            // an average of 200 gives 25600 / 255 = 100.
            auto modulate = [&](T t, T av) -> int64_t {
                if constexpr (sizeof(T) == 1) return table[int64_t{t} * 256 + av];
                else return int64_t{t} * av / 65535;
            };
            // The tile restarts at its top left corner in every cell and is cut where the picture
            // ends, so the repeated edge samples are never written.
            for (int32_t k = 0; k < ch && y + k < H; ++k) {
                T* out = row(k);
                const T* t = tile + int64_t{k} * cw * p;
                for (int32_t i = 0; i < cw && x + i < W; ++i) {
                    T* o = out + int64_t{x + i} * p;
                    const T* ts = t + int64_t{i} * p;
                    if (p == 1) {
                        const int64_t m = modulate(ts[0], a[0]);
                        // blend moves the tinted value towards the flat average: 0 keeps the tint,
                        // 1000 gives the average. With m = 100, a = 200 and blend = 250 the result
                        // is 125.
                        o[0] = static_cast<T>(std::clamp<int64_t>(m + (a[0] - m) * job.blend / 1000, 0, kMax));
                    } else {
                        T m[3];
                        for (int32_t c = 0; c < 3; ++c) m[c] = static_cast<T>(modulate(ts[c], a[c]));
                        // In colour a single brightness difference is added to all three channels,
                        // which keeps the differences between them until the clamp cuts in. An
                        // average level of 150 against a tinted level of 90 at blend 500 adds 30
                        // to each.
                        const int64_t d = (averageLevel - luminance(m)) * job.blend / 1000;
                        for (int32_t c = 0; c < 3; ++c) o[c] = static_cast<T>(std::clamp<int64_t>(m[c] + d, 0, kMax));
                    }
                }
            }
        }
        for (int32_t k = 0; k < ch && y + k < H; ++k)
            if ((r = UtlRowWrite(engine.get(), row(k), y + k, 0, 0)) != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

// The list's tiles as cell copies in the picture's kind, one per mean luminance.
template <class T>
int32_t rank_list(BitmapDescriptor* bitmap, HBITMAPLIST list, int32_t count, int32_t cw, int32_t ch, int32_t bits,
                  int32_t p, TrackedBlock<T>& store, const T** ranked, int32_t* ranks) {
    const int64_t rowSamples = int64_t{cw} * p;
    const int64_t tileSamples = rowSamples * ch;
    // At most 256 tiles are kept, one per slot.
    if (!store.allocate(tileSamples * std::min(count, 256))) return FX_ERR_NO_MEMORY;
    // Maps a brightness level to the position of its tile in store, or -1 while no tile has that
    // level.
    int32_t slotOf[256];
    std::fill(slotOf, slotOf + 256, -1);
    int32_t kept = 0;
    TrackedBlock<T> rows(kModule, __LINE__);
    if (!rows.allocate(tileSamples)) return FX_ERR_NO_MEMORY;
    const bool bitmapGray = KrnGrayKind(bitmap) != 0;
    for (int32_t index = 0; index < count && kept < 256; ++index) {
        BitmapDescriptor item{};
        int32_t r = KrnGetListItem(list, index, &item, QX_BITMAP_STRUCT_SIZE);
        if (r != FX_SUCCESS) return r;
        WorkingBitmap copy;
        if ((r = make_cell_copy(&item, cw, ch, copy)) != FX_SUCCESS) return r;
        const bool tileGray = KrnGrayKind(copy.get()) != 0;
        const int32_t tileBits = copy->BitsPerPixel;
        // Brings the copy to a form that can be read like the picture. A gray picture of up to 8
        // bits imposes its depth and palette, and a deeper picture its depth and colour order. For
        // a palette picture that is not gray, only the listed tile depths go to 24 bits; others
        // stay as they are and r keeps its success value.
        if (tileBits != bitmap->BitsPerPixel || (tileGray && bitmapGray)) {
            SilencedProgress silence;
            if (bitmap->BitsPerPixel <= 8 && bitmapGray) {
                COLORREF palette[256] = {};
                int32_t entries = 0;
                if ((r = KrnGetPalette(bitmap, bitmap->ColorOrder, palette, &entries)) != FX_SUCCESS) return r;
                r = KrnConvertBits(copy.get(), copy.get(), QX_BITMAP_STRUCT_SIZE, bitmap->BitsPerPixel, 0x184, 0,
                                   palette, 0, nullptr, nullptr);
            } else if (bitmap->BitsPerPixel > 8) {
                r = KrnConvertBits(copy.get(), copy.get(), QX_BITMAP_STRUCT_SIZE, bitmap->BitsPerPixel,
                                   bitmap->ColorOrder | 4, 0, nullptr, 0, nullptr, nullptr);
            } else if (tileBits == 12 || tileBits == 48 || tileBits == 64 ||
                       (tileGray && (tileBits == 1 || tileBits == 4 || tileBits == 8 || tileBits == 16))) {
                r = KrnConvertBits(copy.get(), copy.get(), QX_BITMAP_STRUCT_SIZE, 24, 4, 0, nullptr, 0, nullptr,
                                   nullptr);
            }
            if (r != FX_SUCCESS) return r;
        }
        if ((r = read_tile_rows(copy.get(), bits, p, rows.get(), rowSamples)) != FX_SUCCESS) return r;
        int64_t sum = 0;
        for (int64_t i = 0; i < tileSamples; i += p) sum += p == 1 ? rows[i] : luminance(rows.get() + i);
        // Reduces the mean to 0..255 for either sample size: a 16-bit mean of 51400 becomes 200.
        // The clamp catches 16-bit white, where 65536 / 256 would index past slotOf.
        const int64_t mean = std::clamp<int64_t>(sum / (int64_t{cw} * ch) / kPerLevel<T>, 0, 255);
        // The first tile of a level wins. Later ones are dropped without using up space in store,
        // so list order decides between equally bright tiles.
        if (slotOf[mean] >= 0) continue;
        slotOf[mean] = kept;
        std::memcpy(store.get() + tileSamples * kept, rows.get(), sizeof(T) * static_cast<size_t>(tileSamples));
        ++kept;
    }
    // Walking the levels upwards sorts the tiles without moving samples. Tiles arriving with means
    // 200, 30 and 90 sit in store as 0, 1, 2 and are ranked 1, 2, 0.
    int32_t m = 0;
    for (int32_t level = 0; level < 256; ++level)
        if (slotOf[level] >= 0) ranked[m++] = store.get() + tileSamples * slotOf[level];
    *ranks = m;
    return FX_SUCCESS;
}

template <class T>
int32_t picturize_tiles(BitmapDescriptor* bitmap, BitmapDescriptor* tile, HBITMAPLIST list, int32_t count,
                        int32_t cw, int32_t ch, int64_t blend, RowEngine& engine) {
    const int32_t p = engine.channels(), bits = engine.sample_bits();
    const int64_t rowSamples = int64_t{cw} * p;
    TrackedBlock<T> store(kModule, __LINE__);
    const T* ranked[256] = {};
    // Stays 0 for a single tile, which is how tint_bands knows to use ranked[0] everywhere.
    int32_t ranks = 0;
    int32_t r = FX_SUCCESS;
    if (tile != nullptr) {
        WorkingBitmap copy;
        if ((r = make_cell_copy(tile, cw, ch, copy)) != FX_SUCCESS) return r;
        if (!store.allocate(rowSamples * ch)) return FX_ERR_NO_MEMORY;
        if ((r = read_tile_rows(copy.get(), bits, p, store.get(), rowSamples)) != FX_SUCCESS) return r;
        ranked[0] = store.get();
    } else {
        if ((r = rank_list<T>(bitmap, list, count, cw, ch, bits, p, store, ranked, &ranks)) != FX_SUCCESS) return r;
        // An empty ranking must stop here, as tint_bands would take 0 for the single-tile case and
        // read through a null ranked[0].
        if (ranks == 0) return FX_ERR_NO_BITMAP;
    }
    const Job<T> job{bitmap, cw, ch, p, blend, ranked, ranks};
    return tint_bands(job, engine);
}

// Expects checked arguments; a null tile selects the list.
int32_t run(BitmapDescriptor* bitmap, BitmapDescriptor* tile, HBITMAPLIST list, int32_t cw, int32_t ch,
            uint32_t blend) {
    RestoredOrientation orientation(bitmap);
    int32_t r = orientation.begin();
    if (r != FX_SUCCESS) return r;
    // The work sits in a lambda so that each early return still passes through orientation.finish,
    // with the engine already destroyed by then.
    auto body = [&]() -> int32_t {
        int32_t count = 0;
        if (tile == nullptr && (KrnGetListCount(list, &count) != FX_SUCCESS || count < 1)) return FX_ERR_NO_BITMAP;
        RowEngine engine;
        int32_t r = engine.open(bitmap, 2);
        if (r != FX_SUCCESS) return r;
        // The sample argument carries only a type, which selects the template instance for the
        // engine's sample size.
        r = qx::fx::by_sample_type(engine.sample_bits(), [&](auto sample) {
            return picturize_tiles<decltype(sample)>(bitmap, tile, list, count, cw, ch, blend, engine);
        });
        if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
        return r;
    };
    return orientation.finish(body());
}

// The bitmap must already be known to be non-null. A cell as large as the picture is accepted and
// gives a single cell. blend is unsigned, so it needs only an upper bound.
bool cells_fit(const BitmapDescriptor* bitmap, int32_t cw, int32_t ch, uint32_t blend) {
    // A cell below one pixel would make no grid.
    return cw >= 1 && ch >= 1 && cw <= bitmap->Width && ch <= bitmap->Height && blend <= 1000;
}

// StructSize is checked right after the null test, before any other field is relied on. The
// picture's null, size and gray32 checks precede the tile's, which settles the error reported when
// both are unfit.
int32_t single(BitmapDescriptor* bitmap, BitmapDescriptor* tile, int32_t cw, int32_t ch, uint32_t blend) {
    if (bitmap == nullptr) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (tile == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (tile->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(tile)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(bitmap) || qx::fx::has_signed_samples(tile)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    if (!cells_fit(bitmap, cw, ch, blend)) return FX_ERR_INVALID_PARAMETER;
    return run(bitmap, tile, nullptr, cw, ch, blend);
}

// The list itself is not examined here; run reports one that cannot be counted or is empty as
// FX_ERR_NO_BITMAP.
int32_t from_list(BitmapDescriptor* bitmap, int32_t cw, int32_t ch, uint32_t blend, HBITMAPLIST list) {
    if (bitmap == nullptr) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    if (!cells_fit(bitmap, cw, ch, blend)) return FX_ERR_INVALID_PARAMETER;
    return run(bitmap, nullptr, list, cw, ch, blend);
}

}  // namespace

QX_API int32_t Qx_PicturizeBitmapSingle(BitmapDescriptor* bitmap, BitmapDescriptor* tile, int32_t cellWidth,
                                        int32_t cellHeight, uint32_t blend) {
    return qx::fx::c_boundary([&] { return single(bitmap, tile, cellWidth, cellHeight, blend); });
}

QX_API int32_t Qx_PicturizeBitmapList(BitmapDescriptor* bitmap, int32_t cellWidth, int32_t cellHeight, uint32_t blend,
                                      HBITMAPLIST list) {
    return qx::fx::c_boundary([&] { return from_list(bitmap, cellWidth, cellHeight, blend, list); });
}
