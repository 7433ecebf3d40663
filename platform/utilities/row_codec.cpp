/*
 * Converts runs of pixels between a bitmap's stored rows and packed 8- or 16-bit samples, one gray
 * or three in B,G,R order. make_codec checks the storage, settles the sample form from the flags,
 * builds the palette lookups that form needs and stores a pair of function pointers in the codec.
 * Later calls go straight through those pointers, so the format is not examined again for every
 * pixel. Layouts that already match the samples are copied, common ones have direct loops, and
 * packed ones pass through canonical 8-bit pixels. The codec keeps the view's palette pointer
 * without copying the entries, so the palette must outlive its use.
 */
#include "row_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qx::utl {

namespace {

using pixel::Format;
using pixel::detail::load16;
using pixel::detail::store16;

// A stored value (8- or 16-bit scale) as a sample of type T, and back.
template <class V, class T>
inline T to_sample(V v) {
    // The width of the stored type alone selects the scale, which is why 12-bit gray has to
    // present itself on the 16-bit scale before it gets here.
    if constexpr (sizeof(V) == 1) return pixel::from8<T>(v);
    else return pixel::from16<T>(v);
}
template <class V, class T>
inline V from_sample(T s) {
    if constexpr (sizeof(V) == 1) return pixel::to8(s);
    else return pixel::to16(s);
}

// ---- stored layouts of the direct paths --------------------------------------

struct Gray8 {
    using V = uint8_t;
    static constexpr int kStep = 1;
    static V get(const uint8_t* p) { return *p; }
    template <class T>
    static void put(uint8_t* p, T s) { *p = pixel::to8(s); }
};

struct Gray12 {
    using V = uint16_t;  // read on the 16-bit scale: level x 16
    static constexpr int kStep = 2;
    // The upper four bits of the word are masked off before scaling, so stray bits there cannot
    // reach the sample. The top level 4095 reads as 65520, not 65535.
    static V get(const uint8_t* p) { return static_cast<V>((load16(p) & 0x0FFFu) << 4); }
    template <class T>
    static void put(uint8_t* p, T s) {
        // Repeating the high bits in the low ones makes the 8-bit range fill the 12-bit one: 255
        // becomes 4080 | 15 = 4095, and 128 becomes 2048 | 8 = 2056.
        if constexpr (sizeof(T) == 1) {
            store16(p, (static_cast<uint32_t>(s) << 4) | (static_cast<uint32_t>(s) >> 4));
        } else {
            // Adding 8 rounds to the nearest level, and a level read by get comes back unchanged.
            // The cap is needed at the top: (65535 + 8) >> 4 is 4096, which would spill into the
            // thirteenth bit.
            store16(p, std::min<uint32_t>((static_cast<uint32_t>(s) + 8u) >> 4, 4095u));
        }
    }
};

struct Gray16 {
    using V = uint16_t;
    static constexpr int kStep = 2;
    static V get(const uint8_t* p) { return load16(p); }
    template <class T>
    static void put(uint8_t* p, T s) { store16(p, pixel::to16(s)); }
};

// Three samples of S in Step bytes, in B,G,R (Bgr) or R,G,B order.
template <class S, int Step, bool Bgr>
struct Colour {
    using V = S;
    static constexpr int kStep = Step;
    // Positions count samples, not bytes; the 16-bit branches double them. Green is in the middle
    // in both orders.
    static constexpr int kBlue = Bgr ? 0 : 2;
    static constexpr int kRed = Bgr ? 2 : 0;
    static void get(const uint8_t* p, V& b, V& g, V& r) {
        if constexpr (sizeof(S) == 1) {
            b = p[kBlue];
            g = p[1];
            r = p[kRed];
        } else {
            b = load16(p + 2 * kBlue);
            g = load16(p + 2);
            r = load16(p + 2 * kRed);
        }
    }
    template <class T>
    static void put(uint8_t* p, T b, T g, T r) {
        if constexpr (sizeof(S) == 1) {
            p[kBlue] = pixel::to8(b);
            p[1] = pixel::to8(g);
            p[kRed] = pixel::to8(r);
            // The spare byte of a 32-bit pixel is overwritten with zero, so whatever it held does
            // not survive an encode.
            if constexpr (Step == 4) p[3] = 0;
        } else {
            store16(p + 2 * kBlue, pixel::to16(b));
            store16(p + 2, pixel::to16(g));
            store16(p + 2 * kRed, pixel::to16(r));
            // 64 bits: the fourth word (alpha) is kept
        }
    }
};

// ---- direct loops ------------------------------------------------------------------

template <class Src, class T, int C>
void decode_gray(const Codec&, const uint8_t* row, int32_t x0, int32_t x1, void* out) {
    // Only the stored row is offset by x0. The sample buffer starts with pixel x0 itself, so it
    // needs room for x1 - x0 pixels; the other loops follow the same convention.
    const uint8_t* p = row + static_cast<size_t>(x0) * Src::kStep;
    T* o = static_cast<T*>(out);
    for (int32_t x = x0; x < x1; ++x, p += Src::kStep, o += C) {
        const T v = to_sample<typename Src::V, T>(Src::get(p));
        o[0] = v;
        if constexpr (C == 3) {
            o[1] = v;
            o[2] = v;
        }
    }
}

template <class Dst, class T, int C>
void encode_gray(Codec&, const void* in, int32_t x0, int32_t x1, uint8_t* row) {
    uint8_t* p = row + static_cast<size_t>(x0) * Dst::kStep;
    const T* s = static_cast<const T*>(in);
    for (int32_t x = x0; x < x1; ++x, p += Dst::kStep, s += C) {
        // gray_of takes red, green, blue while the samples lie in B,G,R order, hence the reversed
        // indices.
        if constexpr (C == 3) Dst::put(p, pixel::gray_of<T>(s[2], s[1], s[0]));
        else Dst::put(p, s[0]);
    }
}

template <class Src, class T, int C>
void decode_colour(const Codec&, const uint8_t* row, int32_t x0, int32_t x1, void* out) {
    using V = typename Src::V;
    const uint8_t* p = row + static_cast<size_t>(x0) * Src::kStep;
    T* o = static_cast<T*>(out);
    for (int32_t x = x0; x < x1; ++x, p += Src::kStep, o += C) {
        V b, g, r;
        Src::get(p, b, g, r);
        if constexpr (C == 3) {
            o[0] = to_sample<V, T>(b);
            o[1] = to_sample<V, T>(g);
            o[2] = to_sample<V, T>(r);
        } else {
            // Gray is computed on the stored scale and converted afterwards, so 16-bit colour is
            // weighted at full depth even when 8-bit samples are wanted.
            o[0] = to_sample<V, T>(pixel::gray_of<V>(r, g, b));
        }
    }
}

template <class Dst, class T, int C>
void encode_colour(Codec&, const void* in, int32_t x0, int32_t x1, uint8_t* row) {
    uint8_t* p = row + static_cast<size_t>(x0) * Dst::kStep;
    const T* s = static_cast<const T*>(in);
    for (int32_t x = x0; x < x1; ++x, p += Dst::kStep, s += C) {
        if constexpr (C == 3) Dst::put(p, s[0], s[1], s[2]);
        else Dst::put(p, s[0], s[0], s[0]);
    }
}

// Samples that are the stored bytes.
void decode_copy(const Codec& c, const uint8_t* row, int32_t x0, int32_t x1, void* out) {
    // Works only for layouts make_codec marked as stored_bytes. Callers must keep x0 <= x1: a
    // negative count would turn into a huge size_t here, whereas the per-pixel loops would simply
    // do nothing.
    const size_t pb = static_cast<size_t>(c.pixel_bytes());
    std::memcpy(out, row + pb * static_cast<size_t>(x0), pb * static_cast<size_t>(x1 - x0));
}
void encode_copy(Codec& c, const void* in, int32_t x0, int32_t x1, uint8_t* row) {
    const size_t pb = static_cast<size_t>(c.pixel_bytes());
    std::memcpy(row + pb * static_cast<size_t>(x0), in, pb * static_cast<size_t>(x1 - x0));
}

// ---- 8-bit palettes ----------------------------------------------------------------

template <class T>
const T* palette_table(const Codec& c) {
    if constexpr (sizeof(T) == 1) return c.table8.data();
    else return c.table16.data();
}

// The stride C has to equal the c.channels with which fill_table packed the entries. The table has
// an entry for each of the 256 byte values, so the index needs no range check.
template <class T, int C>
void decode_palette8(const Codec& c, const uint8_t* row, int32_t x0, int32_t x1, void* out) {
    const T* table = palette_table<T>(c);
    T* o = static_cast<T*>(out);
    for (int32_t x = x0; x < x1; ++x, o += C) {
        const T* e = table + static_cast<size_t>(row[x]) * C;
        o[0] = e[0];
        if constexpr (C == 3) {
            o[1] = e[1];
            o[2] = e[2];
        }
    }
}

template <class T, int C>
void encode_palette8(Codec& c, const void* in, int32_t x0, int32_t x1, uint8_t* row) {
    // make_codec creates this search object for each palette layout whose indices are not used as
    // samples, and fails if it cannot, so it exists whenever this loop has been chosen.
    pixel::NearestColour& nearest = *c.nearest;
    const T* s = static_cast<const T*>(in);
    for (int32_t x = x0; x < x1; ++x, s += C) {
        if constexpr (C == 3) {
            row[x] = nearest(pixel::to8(s[2]), pixel::to8(s[1]), pixel::to8(s[0]));
        } else {
            const uint32_t v = pixel::to8(s[0]);
            row[x] = nearest(v, v, v);
        }
    }
}

// ---- 1- and 4-bit palettes, 5-5-5 colour: through canonical 8-bit pixels ------------

constexpr int32_t kChunk = 256;

// Works through a fixed buffer on the stack, 256 pixels at a time, so a row of any width needs no
// allocation. Start and end stay row positions because several pixels can share a byte, while the
// buffer is refilled from index 0 for each chunk.
template <class T, int C>
void decode_canonical(const Codec& c, const uint8_t* row, int32_t x0, int32_t x1, void* out) {
    pixel::Pixel8 chunk[kChunk];
    T* o = static_cast<T*>(out);
    for (int32_t start = x0; start < x1; start += kChunk) {
        const int32_t end = std::min(x1, start + kChunk);
        pixel::decode_row<uint8_t>(c.layout, row, start, end, chunk, c.palette, c.palette_size);
        for (int32_t i = 0; i < end - start; ++i, o += C) {
            const pixel::Pixel8& p = chunk[i];
            if constexpr (C == 3) {
                o[0] = pixel::from8<T>(p.b);
                o[1] = pixel::from8<T>(p.g);
                o[2] = pixel::from8<T>(p.r);
            } else {
                o[0] = pixel::from8<T>(pixel::gray_of<uint8_t>(p.r, p.g, p.b));
            }
        }
    }
}

template <class T, int C>
void encode_canonical(Codec& c, const void* in, int32_t x0, int32_t x1, uint8_t* row) {
    pixel::Pixel8 chunk[kChunk];
    const T* s = static_cast<const T*>(in);
    for (int32_t start = x0; start < x1; start += kChunk) {
        const int32_t end = std::min(x1, start + kChunk);
        for (int32_t i = 0; i < end - start; ++i, s += C) {
            if constexpr (C == 3) {
                chunk[i] = {pixel::to8(s[0]), pixel::to8(s[1]), pixel::to8(s[2]), 255};
            } else {
                const uint8_t v = pixel::to8(s[0]);
                chunk[i] = {v, v, v, 255};
            }
        }
        // Palette layouts have a search object to turn colours into indices; 5-5-5 colour has none
        // and is packed directly.
        if (c.nearest) pixel::encode_row<uint8_t>(c.layout, chunk, start, end, row, *c.nearest);
        else pixel::encode_row<uint8_t>(c.layout, chunk, start, end, row);
    }
}

// ---- choice of the loops ---------------------------------------------------------

template <class T, int C>
bool pick(const Codec& c, DecodeFn* decode, EncodeFn* encode) {
    // Each case instantiates its loops for one layout, sample type and channel count, so the byte
    // order is decided here once instead of at each pixel.
    const bool bgr = c.layout.bgr;
    switch (c.layout.format) {
        case Format::Index8:
            if (c.raw_index) {
                *decode = decode_gray<Gray8, T, C>;
                *encode = encode_gray<Gray8, T, C>;
            } else {
                *decode = decode_palette8<T, C>;
                *encode = encode_palette8<T, C>;
            }
            return true;
        case Format::Gray12:
            *decode = decode_gray<Gray12, T, C>;
            *encode = encode_gray<Gray12, T, C>;
            return true;
        case Format::Gray16:
            *decode = decode_gray<Gray16, T, C>;
            *encode = encode_gray<Gray16, T, C>;
            return true;
        case Format::Rgb24:
            *decode = bgr ? decode_colour<Colour<uint8_t, 3, true>, T, C> : decode_colour<Colour<uint8_t, 3, false>, T, C>;
            *encode = bgr ? encode_colour<Colour<uint8_t, 3, true>, T, C> : encode_colour<Colour<uint8_t, 3, false>, T, C>;
            return true;
        case Format::Rgb32:
            *decode = bgr ? decode_colour<Colour<uint8_t, 4, true>, T, C> : decode_colour<Colour<uint8_t, 4, false>, T, C>;
            *encode = bgr ? encode_colour<Colour<uint8_t, 4, true>, T, C> : encode_colour<Colour<uint8_t, 4, false>, T, C>;
            return true;
        case Format::Rgb48:
            *decode = bgr ? decode_colour<Colour<uint16_t, 6, true>, T, C> : decode_colour<Colour<uint16_t, 6, false>, T, C>;
            *encode = bgr ? encode_colour<Colour<uint16_t, 6, true>, T, C> : encode_colour<Colour<uint16_t, 6, false>, T, C>;
            return true;
        case Format::Rgba64:
            *decode = bgr ? decode_colour<Colour<uint16_t, 8, true>, T, C> : decode_colour<Colour<uint16_t, 8, false>, T, C>;
            *encode = bgr ? encode_colour<Colour<uint16_t, 8, true>, T, C> : encode_colour<Colour<uint16_t, 8, false>, T, C>;
            return true;
        case Format::Index1:
        case Format::Index4:
        case Format::Rgb555:
            *decode = decode_canonical<T, C>;
            *encode = encode_canonical<T, C>;
            return true;
        case Format::Invalid: break;
    }
    // Reached for the invalid format; both pointers are then left as they were, and make_codec
    // reports the format as unsupported.
    return false;
}

template <class T>
void fill_table(Codec& c, std::array<T, 256 * 3>& table) {
    // Indices beyond the palette, or all of them without one, become colour 0, so a stored byte
    // past the palette's end still decodes to something defined. Entries are packed by channel
    // count: gray uses the first 256 elements, colour all 768. The channels and palette fields
    // must therefore be set before this runs.
    for (int32_t i = 0; i < 256; ++i) {
        const COLORREF colour = (c.palette != nullptr && i < c.palette_size) ? c.palette[i] : 0u;
        const uint8_t r = pixel::red_of(colour), g = pixel::green_of(colour), b = pixel::blue_of(colour);
        T* e = table.data() + static_cast<size_t>(i) * c.channels;
        if (c.raw_index) {
            e[0] = pixel::from8<T>(static_cast<uint32_t>(i));
        } else if (c.channels == 3) {
            e[0] = pixel::from8<T>(b);
            e[1] = pixel::from8<T>(g);
            e[2] = pixel::from8<T>(r);
        } else {
            e[0] = pixel::from8<T>(pixel::gray_of<uint8_t>(r, g, b));
        }
    }
}

// The 256-entry gray ramp in which every index is its own level.
bool identity_ramp(const core::StorageView& view) {
    if (view.palette == nullptr || view.palette_size < 256) return false;
    // The mask drops the top byte, so only the three colour components decide. One differing entry
    // is enough to send the bitmap through the palette tables instead.
    for (int32_t i = 0; i < 256; ++i)
        if ((view.palette[i] & 0x00FFFFFFu) != pixel::rgb(static_cast<uint32_t>(i), static_cast<uint32_t>(i),
                                                          static_cast<uint32_t>(i)))
            return false;
    return true;
}

// Bytes the pixels of a row of `width` occupy (without the padding).
int64_t used_row_bytes(const pixel::Layout& layout, int64_t width) {
    // Packed layouts round up to whole bytes: 9 pixels at one bit take 2 bytes, 5 pixels at four
    // bits take 3. The 64-bit width keeps the products from overflowing for any 32-bit bitmap
    // width.
    switch (layout.format) {
        case Format::Index1: return (width + 7) / 8;
        case Format::Index4: return (width + 1) / 2;
        case Format::Index8: return width;
        case Format::Gray12:
        case Format::Gray16:
        case Format::Rgb555: return 2 * width;
        case Format::Rgb24: return 3 * width;
        case Format::Rgb32: return 4 * width;
        case Format::Rgb48: return 6 * width;
        case Format::Rgba64: return 8 * width;
        case Format::Invalid: break;
    }
    return -1;
}

}  // namespace

// Bit 0x2 is required and unknown bits are refused. 0x01 and 0x40 ask for three channels, 0x10 and
// 0x100 for one; 0x40 and 0x100 mean 16 bits, and 0x20 means 8 bits with the natural channels. So
// 0x2 keeps the natural form, 0x22 changes only the depth and 0x42 gives 16-bit colour. Mixing
// gray with colour, or 0x20 with a 16-bit flag, fails and leaves the outputs untouched.
bool decode_flags(int32_t flags, int32_t naturalBits, int32_t naturalChannels, int32_t* bits, int32_t* channels) {
    constexpr int32_t kKnown = 0x1 | 0x2 | 0x10 | 0x20 | 0x40 | 0x100;
    if ((flags & ~kKnown) != 0 || (flags & 0x2) == 0) return false;
    const bool gray = (flags & (0x10 | 0x100)) != 0, colour = (flags & (0x01 | 0x40)) != 0;
    const bool sixteen = (flags & (0x40 | 0x100)) != 0;
    const bool eight = (flags & (0x01 | 0x10 | 0x20)) != 0 && !sixteen;
    if ((gray && colour) || ((flags & 0x20) != 0 && sixteen)) return false;
    *channels = gray ? 1 : colour ? 3 : naturalChannels;
    *bits = sixteen ? 16 : eight ? 8 : naturalBits;
    return true;
}

// Gives the form used where the flags leave depth or channels open. A palette bitmap counts as one
// channel only if its gray_kind is set; otherwise its entries are treated as colour.
void natural_samples(const core::StorageView& view, int32_t* bits, int32_t* channels) {
    const pixel::Layout layout = pixel::layout_of(view.bits_per_pixel, view.color_order);
    *bits = pixel::is_deep(layout.format) ? 16 : 8;
    const bool gray = pixel::is_gray_format(layout.format) || (pixel::is_palette(layout.format) && view.gray_kind != 0);
    *channels = gray ? 1 : 3;
}

// The steps build on each other: layout and row size are checked first, then the flags fix the
// sample form, and that form decides raw_index, the tables and the loops. On an error return the
// codec may be partly filled, so its function pointers must not be used.
int32_t make_codec(const core::StorageView& view, int32_t flags, Codec* c) {
    c->layout = pixel::layout_of(view.bits_per_pixel, view.color_order);
    if (c->layout.format == Format::Invalid || view.width < 0 || view.height < 0) return KRN_ERR_UNSUPPORTED_FORMAT;
    // Rows shorter than their pixels would be overrun by every loop here.
    if (view.bytes_per_line < used_row_bytes(c->layout, view.width) || (view.height > 0 && view.pixels == nullptr))
        return KRN_ERR_BAD_STORAGE;
    int32_t naturalBits = 8, naturalChannels = 1;
    natural_samples(view, &naturalBits, &naturalChannels);
    if (!decode_flags(flags, naturalBits, naturalChannels, &c->sample_bits, &c->channels))
        return FX_ERR_INVALID_PARAMETER;
    c->width = view.width;
    c->height = view.height;
    c->bits_per_pixel = view.bits_per_pixel;
    c->color_order = view.color_order;
    c->bytes_per_line = view.bytes_per_line;
    c->gray_kind = view.gray_kind;
    c->palette = view.palette;
    c->palette_size = view.palette_size;

    const bool eightBitGray = c->sample_bits == 8 && c->channels == 1;
    // Stored indices serve directly as 8-bit gray samples in two cases: gray_kind is 1 and the
    // caller did not ask for gray through 0x10, or the palette maps each index to its own level.
    // With gray_kind 1 and a reversed ramp, flags 0x2 deliver the index while 0x12 deliver the
    // level from the palette.
    c->raw_index = c->layout.format == Format::Index8 && eightBitGray &&
                   ((view.gray_kind == 1 && (flags & 0x10) == 0) || identity_ramp(view));
    constexpr bool kLittle = std::endian::native == std::endian::little;
    // A plain copy needs the same depth, channel count and component order in storage and samples.
    // The 16-bit layouts also need a little-endian machine. 32- and 64-bit pixels never qualify
    // because their fourth component has no place in the samples.
    switch (c->layout.format) {
        case Format::Index8: c->stored_bytes = c->raw_index; break;
        case Format::Gray16: c->stored_bytes = kLittle && c->sample_bits == 16 && c->channels == 1; break;
        case Format::Rgb24: c->stored_bytes = c->layout.bgr && c->sample_bits == 8 && c->channels == 3; break;
        case Format::Rgb48: c->stored_bytes = kLittle && c->layout.bgr && c->sample_bits == 16 && c->channels == 3; break;
        default: c->stored_bytes = false; break;
    }

    if (c->layout.format == Format::Index8 && !c->raw_index) {
        fill_table(*c, c->table8);
        fill_table(*c, c->table16);
    }
    // Raw indices are written back unchanged and need no colour search. The non-throwing new turns
    // a failed allocation of the object into an error code, and a missing palette is passed on
    // with size 0.
    if (pixel::is_palette(c->layout.format) && !c->raw_index) {
        c->nearest.reset(new (std::nothrow) pixel::NearestColour());
        if (!c->nearest) return FX_ERR_NO_MEMORY;
        c->nearest->assign(view.palette, view.palette != nullptr ? view.palette_size : 0);
    }

    bool ok = false;
    // The copy has to be tried first, because pick looks only at the layout and would choose a
    // converting loop for these formats as well.
    if (c->stored_bytes) {
        c->decode = decode_copy;
        c->encode = encode_copy;
        ok = true;
    } else if (c->sample_bits == 8) {
        ok = c->channels == 1 ? pick<uint8_t, 1>(*c, &c->decode, &c->encode) : pick<uint8_t, 3>(*c, &c->decode, &c->encode);
    } else {
        ok = c->channels == 1 ? pick<uint16_t, 1>(*c, &c->decode, &c->encode)
                              : pick<uint16_t, 3>(*c, &c->decode, &c->encode);
    }
    return ok ? FX_SUCCESS : KRN_ERR_UNSUPPORTED_FORMAT;
}

// Tells whether the geometry and format a codec was made for still hold. The pixel address only
// has to be non-null, since make_codec keeps no pointer to the pixels. Palette and gray_kind are
// not compared, so a true result says nothing about them.
bool same_storage(const Codec& c, const core::StorageView& view) {
    return view.pixels != nullptr && view.width == c.width && view.height == c.height &&
           view.bits_per_pixel == c.bits_per_pixel && view.color_order == c.color_order &&
           view.bytes_per_line == c.bytes_per_line;
}

}  // namespace qx::utl
