// Pictures that own their pixels, read and written through the codecs
// module, and copied from and to the caller's sample buffers.
#include "picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "qx/core.h"

namespace qx {

// Decodes strictly and returns false at the first malformed sequence, in which case out may
// already hold the characters before it and must not be used. An empty name succeeds and gives an
// empty result.
bool to_utf16(const std::string& utf8, std::u16string* out) {
    out->clear();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        // The lead byte tells how many bytes follow and the smallest code point that needs that
        // length; its marker bits are masked off. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29
        // gives 0xE9.
        uint32_t c = s[i];
        size_t extra;
        uint32_t least;
        if (c < 0x80) {
            extra = 0, least = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, least = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, least = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, least = 0x10000, c &= 0x07;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, cannot begin a
            // character.
            return false;
        }
        // The last byte of the sequence sits at i + extra and must lie inside the string; this
        // keeps the loop below within bounds.
        if (i + extra >= n) return false;  // cut short
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, values past the end of Unicode and lone surrogates. C0 80, for
        // example, decodes to 0 with a least value of 0x80. Lead bytes F5 to F7 pass the tests
        // above and are stopped here, as they always exceed 0x10FFFF.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c == 0) return false;  // the name would end there
        if (c >= 0x10000) {
            // Above 0xFFFF the offset from 0x10000 is split into two ten-bit halves. U+1F600 has
            // the offset 0xF600, which gives 0xD83D and 0xDE00.
            out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

// Reports no error of its own: a missing module ends the constructor early, and callers have to
// ask loaded() before they use load or save.
Codecs::Codecs() {
    module_ = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
    if (!module_) return;
    load_ = reinterpret_cast<QxLoadBitmapExFn>(KrnGetProcFunction(module_, QX_LOAD_BITMAP_EX_NAME));
    save_ = reinterpret_cast<QxSaveBitmapWithOptionsFn>(KrnGetProcFunction(module_, QX_SAVE_BITMAP_WITH_OPTIONS_NAME));
    release_ = reinterpret_cast<QxReleasePictureInfoFn>(KrnGetProcFunction(module_, QX_RELEASE_PICTURE_INFO_NAME));
    // Reading can hand back a colour profile that the module must free again, so without the
    // release function reading is switched off as well.
    if (release_ == nullptr) load_ = nullptr;
}

Codecs::~Codecs() {
    // The function pointers lead into the module and are dead after this, so whatever the module
    // handed out has to be released while the Codecs object still lives.
    if (module_) KrnFreeLibrary(module_);
}

// Calls through the pointer without a test, so loaded() must have been true. The caller sets
// StructSize in info beforehand and passes it to release after a successful read.
int32_t Codecs::load(const std::u16string& path, Picture& picture, QxPictureInfo* info) const {
    return load_(path.c_str(), picture.get(), QX_BITMAP_STRUCT_SIZE, 0, COLOR_ORDER_BGR, info);
}

int32_t Codecs::save(const std::u16string& path, const Picture& picture, const SaveOptions& options,
                     QxPictureInfo* info) const {
    // Starts zeroed, so any option that is not set below is passed as 0.
    QxSaveOptions how{};
    how.StructSize = sizeof how;
    // The name's extension decides the format, which is why why_not_written looks at the extension
    // before anything else.
    how.Format = QX_SAVE_BY_EXTENSION;
    how.Quality = options.quality;
    how.Compression = options.compression;
    return save_(path.c_str(), picture.get(), QX_BITMAP_STRUCT_SIZE, &how, info);
}

// The phrases are lower case and carry no full stop because the callers append them to a message,
// as in "cannot write a.png: out of memory". Codes not listed here fall to the default.
std::string describe_code(int32_t code) {
    switch (code) {
        case FX_NOTHING_TO_DO: return "nothing to do";
        case FX_ERR_NO_MEMORY: return "out of memory";
        case FX_ERR_NO_BITMAP: return "no picture";
        case FX_ERR_FILE_WRITE: return "writing failed";
        case FX_ERR_FILE_READ: return "reading failed";
        case FX_ERR_NOT_FOUND: return "not found";
        case FX_ERR_OUT_OF_RANGE: return "a value is out of range";
        case FX_ERR_BITS_PER_PIXEL: return "this bit depth is not supported";
        case FX_ERR_INVALID_PARAMETER: return "invalid parameter";
        case FX_ERR_FILE_OPEN: return "cannot open the file";
        case FX_ERR_LIBRARY_LOAD: return "a module could not be loaded";
        case FX_ERR_NO_REGION: return "the picture has no region";
        case FX_ERR_EMPTY_REGION: return "the region is empty";
        case FX_ERR_TOO_FEW_TILES: return "too few tiles";
        case FX_ERR_STRUCT_SIZE: return "wrong structure size";
        case FX_ERR_NULL_ARGUMENT: return "a required argument is missing";
        case FX_ERR_MESSAGE_TOO_LARGE: return "the message does not fit in the picture";
        case FX_ERR_NO_MESSAGE: return "the picture holds no message";
        case FX_ERR_PASSWORD_MISMATCH: return "wrong password";
        case FX_ERR_SIGNED_NOT_SUPPORTED: return "signed samples are not supported";
        case FX_ERR_GRAY32_NOT_SUPPORTED: return "32-bit gray is not supported";
        case KRN_ERR_BAD_STORAGE: return "the picture module failed";
        case QX_ERR_NOT_A_PICTURE: return "not a readable PNG or JPEG picture";
        case QX_ERR_PICTURE_TOO_LARGE: return "the picture is larger than the pixel limit";
        case QX_ERR_UNSUPPORTED_PICTURE: return "a kind of picture that cannot be read (such as a 12-bit JPEG)";
        case KRN_ERR_UNSUPPORTED_FORMAT: return "unsupported pixel format";
        case KRN_ERR_BAD_ROW: return "a row could not be read or written";
        case KRN_ERR_FILE_NOT_WRITABLE: return "the file is read-only for this user";
        default: return "failed";
    }
}

}  // namespace qx

namespace qx {

namespace {

// Only the low byte names the orientation; the bits above it must be masked off before any
// comparison.
int32_t orientation_of(const BitmapDescriptor& d) { return d.Orientation & 0xFF; }
// From ORIENTATION_LEFT_TOP upwards the stored rows are the columns of the picture as seen, so
// width and height change places.
bool transposed(const BitmapDescriptor& d) { return orientation_of(d) >= ORIENTATION_LEFT_TOP; }

// Bits per sample and samples per pixel of the kinds a buffer can hold;
// false for a kind that has no plain samples (5-5-5 colour).
bool sample_kind(const BitmapDescriptor& d, int32_t* bits, int32_t* channels) {
    switch (d.BitsPerPixel) {
        // Pixels of up to 8 bits are palette indices, so a sample is what the palette holds, 8
        // bits wide even for a 1-bit picture. The kind of palette decides between one gray sample
        // and three colour samples.
        case 1:
        case 4:
        case 8:
            *bits = 8;
            *channels = KrnGrayKind(&d) != 0 ? 1 : 3;
            return true;
        case 12:
            *bits = 12, *channels = 1;
            return true;
        case 16:
            // Of the 16-bit kinds just gray has whole samples. The outputs stay untouched on this
            // path, so a caller may not read them after false.
            if (d.ColorOrder != COLOR_ORDER_GRAY) return false;
            *bits = 16, *channels = 1;
            return true;
        case 24:
        // The fourth sample of 32-bit pixels is not counted; to_pixels steps over it. The same
        // goes for 64-bit pixels.
        case 32:
            *bits = 8, *channels = 3;
            return true;
        case 48:
        case 64:
            *bits = 16, *channels = 3;
            return true;
        default:
            return false;
    }
}

// A 12-bit sample takes a full two-byte word, just like a 16-bit one.
size_t sample_bytes(int32_t bits) { return bits == 8 ? 1 : 2; }

// One row of three-sample pixels with the first and third sample of each
// exchanged (R,G,B <-> B,G,R), from `in` into another row `out`.
template <typename T>
void swap_ends(const T* in, T* out, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        // The three samples are read before any is written, so a write cannot spoil a value that
        // is still needed.
        const T a = in[3 * x], b = in[3 * x + 1], c = in[3 * x + 2];
        out[3 * x] = c;
        out[3 * x + 1] = b;
        out[3 * x + 2] = a;
    }
}

// 16-bit samples through aligned words: the caller's rows need not be.
void swap_ends(const unsigned char* in, unsigned char* out, size_t pixels, size_t sample_bytes) {
    if (sample_bytes == 1) {
        // With three arguments this picks the template above, not this function again.
        swap_ends(in, out, pixels);
        return;
    }
    // A chunk of 1024 pixels takes 6144 bytes in each buffer, so the stack use stays the same
    // however wide the row is.
    constexpr size_t kChunk = 1024;
    uint16_t a[3 * kChunk], b[3 * kChunk];
    for (size_t done = 0; done < pixels; done += kChunk) {
        // The last chunk takes what is left: 2500 pixels go as 1024, 1024 and 452.
        const size_t n = std::min(kChunk, pixels - done);
        // Copying bytes into the uint16_t array needs no alignment of the source, whereas reading
        // the row through a uint16_t pointer would.
        std::memcpy(a, in + done * 6, n * 6);
        swap_ends(a, b, n);
        std::memcpy(out + done * 6, b, n * 6);
    }
}

// True when a stored row of `from` is, sample for sample, what `l` wants
// (at most with R and B exchanged): the rows are then copied whole.
bool plain_rows(const BitmapDescriptor& from, const PixelLayout& l, bool* swap) {
    *swap = false;
    // Width, height and sample size are not compared here; to_pixels has done that before it
    // calls. Kinds with a fourth sample and those below 8 bits fall to the default and are
    // converted pixel by pixel.
    switch (from.BitsPerPixel) {
        case 24:
        case 48:
            if (l.channels != 3 || (from.ColorOrder != COLOR_ORDER_BGR && from.ColorOrder != COLOR_ORDER_RGB))
                return false;
            *swap = (from.ColorOrder == COLOR_ORDER_BGR) == l.rgb;
            return true;
        case 12:
        case 16:
            return l.channels == 1 && from.ColorOrder == COLOR_ORDER_GRAY;
        case 8: {
            if (l.channels != 1) return false;
            COLORREF palette[256] = {};
            int32_t entries = 0;
            if (KrnGetPalette(&from, COLOR_ORDER_RGB, palette, &entries) != FX_SUCCESS || entries != 256) return false;
            // An index byte can stand for its own gray level only if entry i is the gray i, as
            // 0x808080 is for 128. An inverted or coloured palette fails this and goes through the
            // lookup in to_pixels.
            for (uint32_t i = 0; i < 256; ++i)
                if ((palette[i] & 0xFFFFFFu) != i * 0x010101u) return false;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// A stride of 0 means rows without padding: 5 pixels of 3 samples at 16 bits take 30 bytes. A
// negative width counts as 0, since its cast to size_t would give an enormous length.
size_t PixelLayout::row_bytes() const {
    if (stride != 0) return stride;
    return static_cast<size_t>(width < 0 ? 0 : width) * static_cast<size_t>(channels) * sample_bytes(bits);
}

Picture::Picture() {
    // With all flags clear the picture counts as empty, and the destructor has nothing to free.
    std::memset(&d_, 0, sizeof d_);
    d_.StructSize = QX_BITMAP_STRUCT_SIZE;
}

Picture::~Picture() {
    // The flag marks pixels that this object owns, so an empty or moved-from picture passes
    // through here without a call.
    if (d_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d_);
}

// Starts out empty and then swaps, so the source is left as a valid empty picture and the pixels
// keep a single owner.
Picture::Picture(Picture&& other) noexcept : Picture() { std::swap(d_, other.d_); }

Picture& Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        // The old pixels move into gone and are freed at the end of the block, after the swap has
        // brought in the new ones. Without the test for self-assignment they would be freed and
        // the picture lost.
        Picture gone(std::move(*this));
        std::swap(d_, other.d_);
    }
    return *this;
}

bool Picture::empty() const { return (d_.Flags & BITMAP_ALLOCATED) == 0; }
// Sizes are given as the picture is seen: one stored as 4000 x 3000 with a transposed orientation
// reports a width of 3000 and a height of 4000.
int32_t Picture::width() const { return transposed(d_) ? d_.Height : d_.Width; }
int32_t Picture::height() const { return transposed(d_) ? d_.Width : d_.Height; }

Picture Picture::copy() const {
    Picture p;
    // An empty picture copies to an empty one and never reaches the core, so copying it is no
    // error.
    if (empty()) return p;
    const int32_t r = KrnCopyBitmap(&p.d_, &d_, QX_BITMAP_STRUCT_SIZE);
    if (r != FX_SUCCESS) throw Error(r, "cannot copy the picture: " + describe_code(r));
    return p;
}

PixelLayout Picture::layout() const {
    PixelLayout l;
    l.width = width();
    l.height = height();
    // A kind without plain samples is reported as 0 bits and 0 channels, which a caller can test
    // for; the size stays valid.
    if (!sample_kind(d_, &l.bits, &l.channels)) l.bits = 0, l.channels = 0;
    return l;
}

Picture Picture::from_pixels(const PixelLayout& l, const void* pixels) {
    // The 12-bit depth exists for gray alone. The checks on size and pointer come before any
    // arithmetic, because the casts to size_t below need positive numbers.
    const bool known = (l.channels == 1 && (l.bits == 8 || l.bits == 12 || l.bits == 16)) ||
                       (l.channels == 3 && (l.bits == 8 || l.bits == 16));
    if (!known)
        throw Error(FX_ERR_BITS_PER_PIXEL, "no picture has " + std::to_string(l.channels) + " samples of " +
                                               std::to_string(l.bits) + " bits: use 1 or 3 samples of 8 or 16 bits "
                                               "(12 for gray)");
    if (l.width <= 0 || l.height <= 0)
        throw Error(FX_ERR_INVALID_PARAMETER, "a picture of " + std::to_string(l.width) + " x " +
                                                  std::to_string(l.height) + " pixels has no pixels");
    if (pixels == nullptr) throw Error(FX_ERR_NULL_ARGUMENT, "no pixels were given");
    const size_t packed = static_cast<size_t>(l.width) * static_cast<size_t>(l.channels) * sample_bytes(l.bits);
    if (l.stride != 0 && l.stride < packed)
        throw Error(FX_ERR_INVALID_PARAMETER, "a row stride of " + std::to_string(l.stride) + " bytes is shorter than a row of " +
                                                  std::to_string(packed));
    // Bits per pixel, so three samples of 16 bits give 48 and a gray picture keeps its sample
    // depth.
    const int32_t bpp = l.channels == 1 ? l.bits : l.bits * 3;
    Picture p;
    const int32_t order = l.channels == 1 ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR;
    // Stored rows are padded to four bytes. When the caller's rows are
    // exactly those, with the samples in the stored order, the bitmap is
    // made from them in one copy.
    const size_t stored_row = (static_cast<size_t>(l.width) * static_cast<size_t>(bpp) + 31) / 32 * 4;
    // Gray has nothing to exchange, so the rgb flag counts only with three samples.
    const bool swaps = l.channels == 3 && l.rgb;
    // The single copy needs all three conditions: no exchange of samples, no padding in the stored
    // rows and no wider stride in the caller's.
    if (!swaps && stored_row == packed && l.row_bytes() == packed) {
        const int32_t made = KrnCreateBitmap(&p.d_, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, l.width, l.height, bpp,
                                             order, nullptr, ORIENTATION_TOP_LEFT, pixels,
                                             static_cast<int64_t>(packed * static_cast<size_t>(l.height)));
        if (made != FX_SUCCESS) throw Error(made, "cannot make the picture: " + describe_code(made));
        return p;
    }
    int32_t r = KrnCreateBitmap(&p.d_, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, l.width, l.height, bpp, order, nullptr,
                                ORIENTATION_TOP_LEFT, nullptr, 0);
    if (r != FX_SUCCESS) throw Error(r, "cannot make the picture: " + describe_code(r));
    // Rows are built in a buffer of their own, so the caller's const pixels are never written to.
    std::vector<unsigned char> row(packed);
    const auto* source = static_cast<const unsigned char*>(pixels);
    const size_t sb = sample_bytes(l.bits);
    for (int32_t y = 0; y < l.height; ++y) {
        // The stride moves from row to row while packed bytes are read from each, so the last row
        // need not have its padding in memory.
        const unsigned char* in = source + static_cast<size_t>(y) * l.row_bytes();
        // Stored as B,G,R, the order the codecs give.
        if (l.channels == 3 && l.rgb)
            swap_ends(in, row.data(), static_cast<size_t>(l.width), sb);
        else
            std::memcpy(row.data(), in, packed);
        r = KrnPutRow(&p.d_, row.data(), y, static_cast<int32_t>(packed));
        // KrnPutRow is judged by its sign, so a positive result is no failure here. When this
        // throws, p frees the half-filled bitmap on the way out.
        if (r < 0) throw Error(r, "cannot make the picture: " + describe_code(r));
    }
    return p;
}

// Returns a code where from_pixels throws. The arguments are checked before the first write, but a
// failure while rows are being read can leave the buffer partly filled.
int32_t Picture::to_pixels(const PixelLayout& l, void* pixels) const {
    if (empty()) return FX_ERR_NO_BITMAP;
    if (pixels == nullptr) return FX_ERR_NULL_ARGUMENT;
    int32_t bits = 0, channels = 0;
    if (!sample_kind(d_, &bits, &channels)) return FX_ERR_BITS_PER_PIXEL;
    // The caller's layout must match the size as seen and the sample depth exactly; nothing is
    // scaled and no depth is converted.
    if (l.width != width() || l.height != height() || l.bits != bits) return FX_ERR_INVALID_PARAMETER;
    // A gray picture may be given as colour; colour never becomes gray here.
    if (!(l.channels == channels || (channels == 1 && l.channels == 3))) return FX_ERR_INVALID_PARAMETER;
    const size_t sb = sample_bytes(bits);
    const size_t packed = static_cast<size_t>(l.width) * static_cast<size_t>(l.channels) * sb;
    if (l.stride != 0 && l.stride < packed) return FX_ERR_INVALID_PARAMETER;

    // Read in the order the picture is seen.
    Picture upright;
    // From points either at this picture or at the turned one. Upright is declared outside the
    // block below so that it lives until the last row has been read.
    const BitmapDescriptor* from = &d_;
    if (orientation_of(d_) != ORIENTATION_TOP_LEFT) {
        // A plain copy of the descriptor, since this method is const and the call takes its source
        // as writable. It is not a Picture, so the shared pixels are not freed a second time.
        BitmapDescriptor copy = d_;
        const int32_t r = KrnChangeOrientation(&upright.d_, &copy, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
        if (r != FX_SUCCESS) return r;
        from = &upright.d_;
    }
    auto* out = static_cast<unsigned char*>(pixels);
    std::vector<unsigned char> stored(static_cast<size_t>(from->BytesPerLine));
    bool swap = false;
    if (plain_rows(*from, l, &swap)) {
        for (int32_t y = 0; y < l.height; ++y) {
            unsigned char* row = out + static_cast<size_t>(y) * l.row_bytes();
            // Without an exchange the row goes straight into the caller's memory. Asking for just
            // packed bytes leaves any padding in the caller's stride untouched.
            const int32_t got = KrnGetRow(from, swap ? stored.data() : row, y, static_cast<int32_t>(packed));
            if (got < 0) return got;
            if (swap) swap_ends(stored.data(), row, static_cast<size_t>(l.width), sb);
        }
        return FX_SUCCESS;
    }
    COLORREF palette[256] = {};
    int32_t entries = 0;
    // Deeper kinds hold their samples directly and never use the palette.
    if (from->BitsPerPixel <= 8) {
        KrnGetPalette(from, COLOR_ORDER_RGB, palette, &entries);
    }
    const bool bgr = from->ColorOrder == COLOR_ORDER_BGR;
    for (int32_t y = 0; y < l.height; ++y) {
        const int32_t got = KrnGetRow(from, stored.data(), y, from->BytesPerLine);
        if (got < 0) return got;
        unsigned char* row = out + static_cast<size_t>(y) * l.row_bytes();
        for (int32_t x = 0; x < l.width; ++x) {
            uint16_t s[3] = {0, 0, 0};  // R, G, B (or the gray level in s[0])
            const size_t ux = static_cast<size_t>(x);
            switch (from->BitsPerPixel) {
                case 1:
                case 4:
                case 8: {
                    // The leftmost pixel sits in the highest bits. At 4 bits pixel 3 lies in byte
                    // 1 with shift 8 - 4 * 2 = 0; at 1 bit pixel 10 lies in byte 1 with shift 8 -
                    // 3 = 5; at 8 bits the shift is 0.
                    const int32_t per = 8 / from->BitsPerPixel;
                    const unsigned byte = stored[ux / static_cast<size_t>(per)];
                    const int32_t shift = 8 - from->BitsPerPixel * (1 + x % per);
                    const unsigned index = (byte >> shift) & ((1u << from->BitsPerPixel) - 1);
                    // An index beyond the palette's entries reads as black and never as whatever
                    // lies behind them.
                    const COLORREF c = index < static_cast<unsigned>(entries) ? palette[index] : 0;
                    // The palette was fetched in RGB order, so red is the low byte.
                    s[0] = static_cast<uint16_t>(c & 0xFF), s[1] = static_cast<uint16_t>((c >> 8) & 0xFF),
                    s[2] = static_cast<uint16_t>((c >> 16) & 0xFF);
                    break;
                }
                case 12:
                case 16: {
                    uint16_t v;
                    // The row buffer consists of bytes, so the word is copied out and not read
                    // through a cast pointer.
                    std::memcpy(&v, stored.data() + ux * 2, 2);
                    s[0] = s[1] = s[2] = v;
                    break;
                }
                default: {
                    // The step is 3, 4, 6 or 8 bytes while three samples are read, so a fourth one
                    // is passed over.
                    const size_t step = static_cast<size_t>(from->BitsPerPixel / 8);
                    const unsigned char* px = stored.data() + ux * step;
                    for (size_t k = 0; k < 3; ++k) {
                        if (sb == 1) {
                            s[k] = px[k];
                        } else {
                            std::memcpy(&s[k], px + 2 * k, 2);
                        }
                    }
                    // From here on s holds R, G, B whatever the stored order was, and the output
                    // order is decided once, further down.
                    if (bgr) std::swap(s[0], s[2]);
                    break;
                }
            }
            // Spreads the gray level over all three, so a gray picture asked for as colour gets
            // equal samples.
            if (channels == 1) s[1] = s[2] = s[0];
            unsigned char* o = row + ux * static_cast<size_t>(l.channels) * sb;
            for (int32_t k = 0; k < l.channels; ++k) {
                // For B,G,R output the index runs 2, 1, 0; a single gray sample is taken from
                // s[0].
                const uint16_t v = s[l.channels == 3 && !l.rgb ? 2 - k : k];
                if (sb == 1)
                    o[k] = static_cast<unsigned char>(v);
                else
                    std::memcpy(o + 2 * static_cast<size_t>(k), &v, 2);
            }
        }
    }
    return FX_SUCCESS;
}

// An empty result means that no obstacle was found. The code is written only together with a
// reason and may be null, so a caller has to look at the text first.
std::string why_unwritable(const std::string& path, int32_t* code) {
    std::error_code error;
    const std::filesystem::path p(path);
    // The forms that take an error code do not throw; a path that cannot be examined counts as not
    // being a folder.
    if (std::filesystem::is_directory(p, error)) {
        if (code != nullptr) *code = FX_ERR_FILE_WRITE;
        return "it is a folder";
    }
    // A bare name such as a.png has no parent part and belongs to the current folder.
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, error)) {
        if (code != nullptr) *code = FX_ERR_FILE_OPEN;
        return "the folder " + folder.string() + " does not exist";
    }
    // The core decides what a save would refuse: a file this user may not
    // write, also through a link.
    std::u16string path16;
    // A name that cannot be converted skips this test and is not reported here; save refuses such
    // a name itself.
    if (to_utf16(path, &path16)) {
        const int32_t r = KrnCheckReplacementFile(path16.c_str());
        // Other results are no reason to refuse, so they fall through to the empty string.
        if (r == KRN_ERR_FILE_NOT_WRITABLE) {
            if (code != nullptr) *code = r;
            return describe_code(r);
        }
    }
    return {};
}

std::string why_unwritable(const std::string& path) { return why_unwritable(path, nullptr); }

namespace {

// What stands in the way of writing `path`, in a few words.
std::string why_not_written(const std::string& path, int32_t code) {
    // Asked after a failed save, from the most specific cause to the most general. A name such as
    // out.gif is answered here, whatever the code says.
    if (picture_format(path).empty()) return "cannot tell its format: name it .png, .jpg or .jpeg";
    const std::string why = why_unwritable(path);
    if (!why.empty()) return why;
    if (code == FX_ERR_FILE_OPEN) {
        // The folder is there, so it is its permissions that kept the new file out.
        const std::filesystem::path p(path);
        const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
        return "no new file can be made in the folder " + folder + " (is it writable for this user?)";
    }
    return describe_code(code);
}

// What kept a file from being read, in words that say what to do.
std::string why_not_read(const std::string& path, int32_t code) {
    std::error_code error;
    const std::filesystem::path p(path);
    // Follows links and does not throw; a missing file gives a status that the tests below can
    // still ask about.
    const auto status = std::filesystem::status(p, error);
    if (code == FX_ERR_FILE_OPEN)
        return std::filesystem::exists(status) ? "the file cannot be opened (is it readable for this user?)"
                                               : "no such file";
    // Just this code says that the content was at fault, so the file is examined further for it
    // alone.
    if (code != QX_ERR_NOT_A_PICTURE) return describe_code(code);
    if (std::filesystem::is_directory(status)) return "it is a folder, not a picture";
    // Has to come before fopen, which could wait for a writer if the path were a named pipe.
    if (!std::filesystem::is_regular_file(status)) return "not a regular file, which is all that is read";
    // A file that begins as a picture but does not decode was cut short or damaged.
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // A file shorter than the signature leaves got below 8 and cannot pass for a PNG; the JPEG
        // test needs three bytes.
        const size_t got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (got == sizeof head && std::memcmp(head, kPng, sizeof kPng) == 0)
            return "a PNG file that is cut short or damaged";
        if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            return "a JPEG file that is cut short or damaged";
    }
    return describe_code(code);
}

}  // namespace

std::string picture_format(const std::string& name) {
    // Searching for a slash as well keeps a dot in a folder name from counting: "a.png/file" stops
    // at the slash and has no format.
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return "";
    std::string ext = name.substr(dot + 1);
    // Lowers ASCII letters by hand, so the answer does not depend on the locale. "photo.JPG" gives
    // "jpeg", the same as "photo.jpeg".
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "png" ? "png" : ext == "jpg" || ext == "jpeg" ? "jpeg" : "";
}

std::string codecs_missing_message() {
    return "cannot load the codecs module QXFIL15U.DLL beside the core library";
}

// Into and info are changed only at the very end, so after a failure the caller still has its
// former picture. The text goes to message, which may be null.
int32_t load(const std::string& path, Picture& into, std::string* message, LoadInfo* info) {
    std::string ignored;
    // Lets the code below write the message without testing the pointer each time.
    if (message == nullptr) message = &ignored;
    std::u16string path16;
    if (!to_utf16(path, &path16)) {
        *message = "the name " + path + " is not UTF-8";
        return FX_ERR_INVALID_PARAMETER;
    }
    // The module stays loaded for the length of this call, and is still there when release is
    // called.
    const Codecs codecs;
    if (!codecs.loaded()) {
        *message = codecs_missing_message();
        return FX_ERR_LIBRARY_LOAD;
    }
    Picture picture;
    QxPictureInfo file{};
    file.StructSize = sizeof file;
    int32_t r = codecs.load(path16, picture, &file);
    // The read has filled in the size and the limit even though it failed, and the message is
    // built from them.
    if (r == QX_ERR_PICTURE_TOO_LARGE) {
        *message = "cannot read " + path + ": the picture has " + std::to_string(file.Width) + " x " +
                   std::to_string(file.Height) + " pixels, more than the limit of " + std::to_string(file.PixelLimit) +
                   (file.PixelLimit == QX_DEFAULT_DECODED_LIMIT / 6
                        ? " for 16-bit colour, whose pixels take 6 bytes (1 GiB at most)"
                        : "") +
                   "; set " + QX_PIXEL_LIMIT_VARIABLE + " to a larger number of pixels to read it";
        return r;
    }
    // Handled before the general case, as the record knows the exact sample depth and
    // describe_code does not.
    if (r == QX_ERR_UNSUPPORTED_PICTURE && file.SampleBits > 8) {
        *message = "cannot read " + path + ": a JPEG of " + std::to_string(file.SampleBits) +
                   "-bit samples, which this build cannot decode";
        return r;
    }
    if (r != FX_SUCCESS) {
        *message = "cannot read " + path + ": " + why_not_read(path, r);
        return r;
    }
    std::vector<uint8_t> profile;
    try {
        // The block belongs to the module, so the bytes are copied before release. The copy can
        // run out of memory; the handler then still releases the block before passing the
        // exception on.
        if (file.IccProfile != nullptr) profile.assign(file.IccProfile, file.IccProfile + file.IccProfileBytes);
    } catch (...) {
        codecs.release(&file);
        throw;
    }
    codecs.release(&file);
    // Commands, regions and measurements all work on the picture as it is
    // shown: a photo whose tag says the camera was turned is turned upright.
    if ((picture.get()->Orientation & 0xFF) != ORIENTATION_TOP_LEFT) {
        // Without a separate target the picture itself is turned, unlike in to_pixels, which has
        // to leave its source alone.
        r = KrnChangeOrientation(nullptr, picture.get(), QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 0);
        if (r != FX_SUCCESS) {
            *message = "cannot read " + path + ": " + describe_code(r);
            return r;
        }
    }
    if (info != nullptr) {
        info->dropped_alpha = file.DroppedAlpha != 0;
        // This is the orientation from the file's record. The picture is upright by now, so
        // turning it again by this value would be wrong.
        info->orientation = file.Orientation;
        info->icc_profile = std::move(profile);
    }
    // The move frees whatever into held before.
    into = std::move(picture);
    return FX_SUCCESS;
}

// The throwing form, for callers that want the picture as the result; the exception carries the
// same code and text.
Picture load(const std::string& path, LoadInfo* info) {
    Picture p;
    std::string message;
    const int32_t r = load(path, p, &message, info);
    if (r != FX_SUCCESS) throw Error(r, message);
    return p;
}

int32_t save(const Picture& picture, const std::string& path, std::string* message, const SaveOptions& options,
             SaveInfo* info) {
    std::string ignored;
    if (message == nullptr) message = &ignored;
    std::u16string path16;
    if (!to_utf16(path, &path16)) {
        *message = "the name " + path + " is not UTF-8";
        return FX_ERR_INVALID_PARAMETER;
    }
    const Codecs codecs;
    if (!codecs.loaded()) {
        *message = codecs_missing_message();
        return FX_ERR_LIBRARY_LOAD;
    }
    QxPictureInfo file{};
    file.StructSize = sizeof file;
    std::vector<uint8_t> profile = options.icc_profile;  // the module takes it as a writable block
    // Without a profile the fields keep their zeros. The copy lives until the call has returned,
    // so the pointer stays valid throughout.
    if (!profile.empty()) {
        file.IccProfile = profile.data();
        file.IccProfileBytes = static_cast<uint32_t>(profile.size());
    }
    const int32_t r = codecs.save(path16, picture, options, &file);
    // The reason is looked up only after the failure, when the path is examined as it stands then.
    if (r != FX_SUCCESS) *message = "cannot write " + path + ": " + why_not_written(path, r);
    // After a failure info keeps its old contents, so the result has to be checked before it is
    // read.
    if (r == FX_SUCCESS && info != nullptr) {
        info->sample_bits = file.SampleBits;
        info->reduced_depth = file.ReducedDepth != 0;
    }
    return r;
}

// The throwing form; it passes no SaveInfo, so a caller that must know whether the depth was
// reduced needs the other one.
void save(const Picture& picture, const std::string& path, const SaveOptions& options) {
    std::string message;
    const int32_t r = save(picture, path, &message, options);
    if (r != FX_SUCCESS) throw Error(r, message);
}

}  // namespace qx
