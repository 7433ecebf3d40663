// The codecs sibling's entry points, whichever backend encodes: argument
// checks, file names and handles, the temporary-file-and-rename protocol of
// a save, the bitmap a load creates and the bitmap-to-row conversion the
// encoders share.
#include "qx/codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "codec_internal.h"
#include "text.h"

namespace qx::codecs {
namespace {

// The exported load and save functions at the end run load_with_info and save inside guarded,
// which turns C++ exceptions into result codes. A load looks at the first bytes of the file, hands
// an InputFile to load_png or load_jpeg, then settles the orientation and fills the caller's
// picture info. A save chooses a SaveKind; the encoder then pulls converted rows from a RowSource
// and pushes bytes into an OutputFile that sits over a replacement file. The replacement takes
// effect when finish, release and KrnCommitReplacementFile have run in that order.
constexpr const char* kModule = "codecs";

// UTF-16 to UTF-8, for the standard library's file names; false for an
// unpaired surrogate. Folder separators become '/' where the file system
// wants that.
bool to_utf8(const QX_WCHAR* in, std::string* out) {
#if defined(_WIN32)
    return qx::core::utf16_to_utf8(in, out, false);
#else
    return qx::core::utf16_to_utf8(in, out, true);
#endif
}

// OPEN_EXISTING makes a file that does not exist a failure instead of creating it; load turns
// QX_INVALID_HANDLE into a specific code through open_failure.
HANDLE open_for_reading(const std::u16string& path) {
    return KrnCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr, __LINE__, kModule);
}

// Only s is folded to lower case, so the suffix must be passed in lower case. The folding covers
// ASCII letters and does not depend on the locale: for "A.PNG" and ".png" the comparison starts at
// index 1 and matches.
bool ends_with_nocase(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// True when the two colours are exactly black and white in either order; the top byte of the
// entries is masked off first. The palette {0xFFFFFF, 0} sets *descending, meaning that a 0 bit is
// white. On false *descending is left untouched, so callers initialise it.
bool is_exact_bilevel(const COLORREF* palette, int32_t count, bool* descending) {
    if (count != 2) return false;
    const COLORREF a = palette[0] & 0xFFFFFFu, b = palette[1] & 0xFFFFFFu;
    if (a == 0 && b == 0xFFFFFFu) {
        *descending = false;
        return true;
    }
    if (a == 0xFFFFFFu && b == 0) {
        *descending = true;
        return true;
    }
    return false;
}

// The layout the encoder receives for this bitmap; false for a depth this
// module cannot write.
bool choose_kind(const BitmapDescriptor* b, bool jpeg, SaveKind* kind) {
    switch (b->BitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            // A palette for which KrnGrayKind gives 0 is written as colour, even at 1 bit per
            // pixel.
            if (KrnGrayKind(b) == 0) {
                *kind = SaveKind::Rgb8;
            } else if (b->BitsPerPixel == 1 && !jpeg) {
                // Gray1 can express nothing but pure black and white, so a 1-bit picture with two
                // other grays, say 0x404040 and 0xC0C0C0, is widened to Gray8 to keep its levels.
                COLORREF palette[256];
                int32_t count = 0;
                KrnGetPalette(b, COLOR_ORDER_RGB, palette, &count);
                bool descending = false;
                *kind = is_exact_bilevel(palette, count, &descending) ? SaveKind::Gray1 : SaveKind::Gray8;
            } else {
                *kind = SaveKind::Gray8;
            }
            return true;
        }
        // 12-bit pixels are taken as gray whatever the colour order says. A JPEG gets 8-bit
        // samples, so deep pictures lose precision there; save reports that in ReducedDepth.
        case 12:
            *kind = jpeg ? SaveKind::Gray8 : SaveKind::Gray16;
            return true;
        case 16:
            if (b->ColorOrder == COLOR_ORDER_GRAY)
                *kind = jpeg ? SaveKind::Gray8 : SaveKind::Gray16;
            else
                *kind = SaveKind::Rgb8;
            return true;
        case 24:
        case 32:
            *kind = SaveKind::Rgb8;
            return true;
        case 48:
        case 64:
            *kind = jpeg ? SaveKind::Rgb8 : SaveKind::Rgb16;
            return true;
        default:
            // *kind stays unset here, so the caller must not read it after false.
            return false;
    }
}

// A bitmap descriptor owned here (the top-down copy of a save).
struct OwnedBitmap {
    // Value-initialised so that Flags is 0 and the destructor frees nothing when no copy was made.
    BitmapDescriptor d{};
    ~OwnedBitmap() {
        if (d.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d);
    }
};

// The limit set by the caller or the environment; 0 for the default. The
// core keeps it, so that the effects' bound on made pictures follows it.
int64_t chosen_limit() { return KrnGetPixelLimit(); }

int64_t pixel_limit() {
    const int64_t chosen = chosen_limit();
    return chosen > 0 ? chosen : static_cast<int64_t>(kDefaultMaxPixels);
}

// Why a file could not be opened for reading: not there, not a file that
// can hold a picture, refused by the system, or the core's own failure (its
// handle is tracked memory).
int32_t open_failure(const std::string& utf8) {
    // Going through u8string makes the path class read the bytes as UTF-8 instead of the
    // platform's narrow encoding.
    const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
    // The overload with an error code reports trouble in the returned status instead of throwing.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return FX_ERR_FILE_OPEN;
    if (!std::filesystem::is_regular_file(status)) return QX_ERR_NOT_A_PICTURE;
    // A second opening through the C library separates the last two cases: if it succeeds, the
    // system did not refuse the file, and the first failure is put down to the core.
    std::FILE* f = std::fopen(utf8.c_str(), "rb");
    if (f == nullptr) return FX_ERR_FILE_OPEN;
    std::fclose(f);
    return FX_ERR_NO_MEMORY;
}

// Shared by both load entry points. On success the caller owns the bitmap. meta may be partly
// filled even on failure, because the backends record what they learn before they refuse a
// picture.
int32_t load(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize, int32_t bitsPerPixel,
             int32_t colorOrder, bool keepOrientation, PictureMeta* meta) {
    if (path == nullptr || bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (bitsPerPixel != 0 && bitsPerPixel != 24) return FX_ERR_BITS_PER_PIXEL;
    if (colorOrder != COLOR_ORDER_RGB && colorOrder != COLOR_ORDER_BGR) return FX_ERR_INVALID_PARAMETER;
    // Argument errors return above and leave the descriptor untouched. From here its old contents
    // are overwritten without being freed, so a caller must release a bitmap it still holds there
    // beforehand.
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->StructSize = QX_BITMAP_STRUCT_SIZE;

    const std::u16string name(path);
    std::string utf8;
    if (name.empty() || !to_utf8(path, &utf8)) return FX_ERR_FILE_OPEN;
    // A FIFO or a device would block the read or never end: only regular
    // files (or links to them) are opened.
    {
        std::error_code ec;
        const auto status = std::filesystem::status(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), ec);
        // A path that does not exist passes this test on purpose: the open below fails and
        // open_failure picks the code.
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return QX_ERR_NOT_A_PICTURE;
    }
    const HANDLE handle = open_for_reading(name);
    if (handle == QX_INVALID_HANDLE) return open_failure(utf8);
    // From here on the handle is closed by the destructor, whichever return is taken.
    InputFile file(handle);

    unsigned char signature[8] = {};
    // A short file gives fewer than 8 bytes; the comparisons below check got first, so the zero
    // filler is not mistaken for file content.
    const size_t got = file.read(signature, sizeof signature);
    // The backends expect to start at byte 0, and the signature read has moved the position.
    if (!file.rewind()) return QX_ERR_NOT_A_PICTURE;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const int64_t chosen = chosen_limit();
    // The byte bound accompanies the default pixel limit only; when a limit was chosen, that field
    // is passed as 0.
    const LoadRequest request{bitsPerPixel, colorOrder, static_cast<uint64_t>(chosen > 0 ? chosen : kDefaultMaxPixels),
                              chosen > 0 ? 0 : kDefaultMaxBytes};
    int32_t result;
    if (got == 8 && std::memcmp(signature, png, 8) == 0)
        result = load_png(file, request, bitmap, meta);
    else if (got >= 3 && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF)
        result = load_jpeg(file, request, bitmap, meta);
    else
        result = QX_ERR_NOT_A_PICTURE;
    // The backends call whatever they cannot decode a storage failure; for
    // this module that is a file that is not a picture it can read.
    if (result == KRN_ERR_BAD_STORAGE) result = QX_ERR_NOT_A_PICTURE;
    // Unless the picture is stored in another orientation, the backend's result is final here.
    if (result != FX_SUCCESS || meta->orientation == ORIENTATION_TOP_LEFT) return result;
    // The orientation lives in the low byte, so the higher bits of the field are preserved.
    bitmap->Orientation = (bitmap->Orientation & ~0xFF) | meta->orientation;
    // The pixels stay in stored order and the descriptor says how they are to be viewed.
    if (keepOrientation) return FX_SUCCESS;
    // With a null target the bitmap itself is turned. If that fails it is freed, so a failed load
    // leaves the caller nothing to release.
    const int32_t r = KrnChangeOrientation(nullptr, bitmap, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 0);
    if (r != FX_SUCCESS) KrnFreeBitmap(bitmap);
    return r;
}

// Bits per sample of a bitmap's levels.
int32_t sample_bits_of(const BitmapDescriptor* b) {
    // Compared with the written depth to detect a reduction. 16-bit colour has 5 bits per channel,
    // so writing it with 8 loses nothing, while 16-bit gray really has 16.
    switch (b->BitsPerPixel) {
        case 1: return 1;
        case 12: return 12;
        case 16: return b->ColorOrder == COLOR_ORDER_GRAY ? 16 : 5;
        case 48:
        case 64: return 16;
        default: return 8;
    }
}

int32_t sample_bits_of(SaveKind kind) {
    switch (kind) {
        case SaveKind::Gray1: return 1;
        case SaveKind::Gray16:
        case SaveKind::Rgb16: return 16;
        default: return 8;
    }
}

// A profile is written only where it describes the file's colours: an RGB
// profile with a colour picture, a gray one with a gray picture.
bool profile_fits(const uint8_t* icc, uint32_t bytes, SaveKind kind) {
    // The length test must come first, since the four-character colour space is read at offset 16
    // of the profile header. "RGB " includes its trailing blank.
    if (icc == nullptr || bytes < 132) return false;
    const bool gray = kind == SaveKind::Gray1 || kind == SaveKind::Gray8 || kind == SaveKind::Gray16;
    return std::memcmp(icc + 16, gray ? "GRAY" : "RGB ", 4) == 0;
}

// Everything that can be checked is checked before the replacement file is created, so a bad
// argument does not touch the disk. info is read for its profile at the start and written only
// after the commit has succeeded.
int32_t save(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize, int32_t format,
             int32_t quality, int32_t level, QxPictureInfo* info) {
    if (path == nullptr || bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (structSize != QX_BITMAP_STRUCT_SIZE || bitmap->StructSize != QX_BITMAP_STRUCT_SIZE)
        return FX_ERR_STRUCT_SIZE;
    if (!(bitmap->Flags & BITMAP_ALLOCATED)) return FX_ERR_NO_BITMAP;
    if (format < QX_SAVE_BY_EXTENSION || format > QX_SAVE_JPEG) return FX_ERR_INVALID_PARAMETER;
    if (quality < 0 || quality > 100) return FX_ERR_INVALID_PARAMETER;
    // 0 asks for the default, so 1 is the lowest quality that can be requested.
    if (quality == 0) quality = 90;
    // Replaced before the range check, so the marker for the default need not lie within 0 to 9.
    if (level == QX_PNG_COMPRESSION_DEFAULT) level = QX_PNG_DEFAULT_LEVEL;
    if (level < 0 || level > 9) return FX_ERR_INVALID_PARAMETER;

    std::string name;
    if (path[0] == 0 || !to_utf8(path, &name)) return FX_ERR_FILE_OPEN;
    // The extension decides only when no format was given; an explicit format is used whatever the
    // file is called.
    if (format == QX_SAVE_BY_EXTENSION) {
        if (ends_with_nocase(name, ".png"))
            format = QX_SAVE_PNG;
        else if (ends_with_nocase(name, ".jpg") || ends_with_nocase(name, ".jpeg"))
            format = QX_SAVE_JPEG;
        else
            return FX_ERR_INVALID_PARAMETER;
    }
    const bool jpeg = format == QX_SAVE_JPEG;
    SaveKind kind;
    if (!choose_kind(bitmap, jpeg, &kind)) return FX_ERR_BITS_PER_PIXEL;
    if (jpeg && (bitmap->Width > kMaxJpegSide || bitmap->Height > kMaxJpegSide)) return FX_ERR_INVALID_PARAMETER;

    // The encoders walk the picture top row first.
    OwnedBitmap upright;
    const BitmapDescriptor* source = bitmap;
    if ((bitmap->Orientation & 0xFF) != ORIENTATION_TOP_LEFT) {
        // A separate target is passed here, in contrast to load, so the turned picture goes into
        // upright.
        const int32_t r = KrnChangeOrientation(&upright.d, const_cast<BitmapDescriptor*>(bitmap),
                                               QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
        if (r != FX_SUCCESS) return r;
        source = &upright.d;
    }
    RowSource rows(source, kind);
    std::vector<uint8_t> icc;
    // A profile that does not suit the layout is left out and the save goes on. The bytes are
    // copied; the caller's block stays the caller's.
    if (info != nullptr && profile_fits(info->IccProfile, info->IccProfileBytes, kind))
        icc.assign(info->IccProfile, info->IccProfile + info->IccProfileBytes);

    // The core writes over an existing file as a copy would: through links,
    // keeping its mode, refusing one the caller may not write, and all or
    // nothing.
    HANDLE handle = QX_INVALID_HANDLE;
    if (const int32_t r = KrnCreateReplacementFile(path, &handle, __LINE__, kModule); r != FX_SUCCESS) return r;
    {
        OutputFile file(handle);  // discards the replacement unless committed
        // A failure in the encoder returns with the handle still inside file, so its destructor
        // discards the replacement and the existing file stays as it was.
        const int32_t result = jpeg ? save_jpeg(file, rows, quality, icc) : save_png(file, rows, icc, level);
        if (result != FX_SUCCESS) return result;
        // The last block is still buffered at this point, so an error in writing it first shows
        // here; it must be known before the commit.
        if (!file.finish()) return FX_ERR_FILE_WRITE;
        // release empties file's handle, so its destructor has nothing left to discard and the
        // handle belongs to the commit call.
        if (const int32_t r = KrnCommitReplacementFile(file.release(), __LINE__, kModule); r != FX_SUCCESS) return r;
    }
    if (info != nullptr) {
        info->SampleBits = sample_bits_of(kind);
        // Measured against the caller's bitmap: 48-bit colour saved as JPEG gives 8 < 16 and sets
        // 1, while 12-bit gray saved as PNG gives 16 < 12 and sets 0.
        info->ReducedDepth = sample_bits_of(kind) < sample_bits_of(bitmap) ? 1 : 0;
    }
    return FX_SUCCESS;
}

}  // namespace

// Keeps the pointer without copying the bitmap, which must outlive this object. kind must be one
// that choose_kind gave for the same pixels, as row relies on the pairing.
RowSource::RowSource(const BitmapDescriptor* bitmap, SaveKind kind)
    : bitmap_(bitmap), kind_(kind), width_(bitmap->Width), height_(bitmap->Height) {
    stored_.resize(static_cast<size_t>(bitmap->BytesPerLine > 0 ? bitmap->BytesPerLine : 0));
    if (bitmap->BitsPerPixel <= 8) {
        // A full 256 entries, so that an index from an 8-bit pixel stays in range even if the
        // palette is shorter; unused entries are black.
        palette_.assign(256, 0);
        int32_t count = 0;
        KrnGetPalette(bitmap, COLOR_ORDER_RGB, palette_.data(), &count);
        if (kind == SaveKind::Gray1) {
            bool descending = false;
            // The result can be ignored because choose_kind gives Gray1 only for an exact black
            // and white palette; what is needed here is the direction.
            is_exact_bilevel(palette_.data(), count, &descending);
            invert_bits_ = descending;
        }
    }
}

// The size that the buffer passed to row must have. A width of 10 gives 2, 10, 20, 30 and 60 bytes
// in the order of the cases; Gray1 rounds up to whole bytes.
size_t RowSource::row_bytes() const {
    const size_t w = static_cast<size_t>(width_);
    switch (kind_) {
        case SaveKind::Gray1: return (w + 7) / 8;
        case SaveKind::Gray8: return w;
        case SaveKind::Gray16: return w * 2;
        case SaveKind::Rgb8: return w * 3;
        case SaveKind::Rgb16: return w * 6;
    }
    return 0;
}

namespace {

// Puts the low byte first whatever the host's byte order, and needs no alignment.
inline uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Scales 0..65535 to 0..255 with rounding: 65535 gives 255 and 32768 gives 128. The largest
// intermediate value, 16744192, fits in 32 bits.
inline uint8_t narrow16(uint32_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// Writes one pixel, given on the 8-bit scale (deep = false) or the 16-bit
// scale, into the output layout.
struct PixelWriter {
    // Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB and 255 becomes 65535, and
    // narrow16 brings back the same byte. 16-bit samples are stored in the host's byte order, and
    // memcpy lets out be unaligned.
    SaveKind kind;
    uint8_t* out;
    // Any kind but Gray8 is handled as Gray16, so row deals with Gray1 before it gets here.
    void gray(size_t x, uint32_t v, bool deep) {
        if (kind == SaveKind::Gray8) {
            out[x] = deep ? narrow16(v) : static_cast<uint8_t>(v);
        } else {
            const uint16_t w = static_cast<uint16_t>(deep ? v : v * 257u);
            std::memcpy(out + 2 * x, &w, 2);
        }
    }
    // Arguments come in red, green, blue order whatever the bitmap's order; the caller does the
    // swapping.
    void rgb(size_t x, uint32_t r, uint32_t g, uint32_t b, bool deep) {
        if (kind == SaveKind::Rgb8) {
            out[3 * x] = deep ? narrow16(r) : static_cast<uint8_t>(r);
            out[3 * x + 1] = deep ? narrow16(g) : static_cast<uint8_t>(g);
            out[3 * x + 2] = deep ? narrow16(b) : static_cast<uint8_t>(b);
        } else {
            const uint16_t w[3] = {static_cast<uint16_t>(deep ? r : r * 257u),
                                   static_cast<uint16_t>(deep ? g : g * 257u),
                                   static_cast<uint16_t>(deep ? b : b * 257u)};
            std::memcpy(out + 6 * x, w, 6);
        }
    }
};

}  // namespace

// Fetches row y as stored, then converts it pixel by pixel into out, which must hold row_bytes()
// bytes. Negative codes from the core pass through, and a row of unexpected length becomes
// KRN_ERR_BAD_ROW before any pixel is read.
int32_t RowSource::row(int32_t y, uint8_t* out) {
    const int32_t got = KrnGetRow(bitmap_, stored_.data(), y, static_cast<int32_t>(stored_.size()));
    if (got < 0) return got;
    if (got != static_cast<int32_t>(stored_.size())) return KRN_ERR_BAD_ROW;
    const uint8_t* s = stored_.data();
    const size_t w = static_cast<size_t>(width_);
    const int32_t bpp = bitmap_->BitsPerPixel;
    PixelWriter px{kind_, out};

    // The stored bits are already packed as the output needs them, so whole bytes are copied. For
    // a palette that starts with white they are inverted, so that 0 means black; unused bits at
    // the end of the row are inverted too.
    if (kind_ == SaveKind::Gray1) {
        const size_t n = row_bytes();
        for (size_t i = 0; i < n; ++i) out[i] = invert_bits_ ? static_cast<uint8_t>(~s[i]) : s[i];
        return FX_SUCCESS;
    }
    const bool gray = kind_ == SaveKind::Gray8 || kind_ == SaveKind::Gray16;
    // Any colour order other than RGB is read as BGR.
    const bool bgr = bitmap_->ColorOrder != COLOR_ORDER_RGB;
    for (size_t x = 0; x < w; ++x) {
        switch (bpp) {
            case 1:
            case 4:
            case 8: {
                // The leftmost pixel is in the highest bits. At 4 bits the byte 0x5A gives index 5
                // for even x and 10 for odd x; at 1 bit, x = 0 reads bit 7.
                uint32_t index;
                if (bpp == 8)
                    index = s[x];
                else if (bpp == 4)
                    index = (s[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    index = (s[x / 8] >> (7 - (x & 7))) & 1;
                // Red is in the low byte. For a gray palette the three channels agree, so that
                // byte alone serves as the level.
                const COLORREF c = palette_[index];
                if (gray)
                    px.gray(x, c & 0xFF, false);
                else
                    px.rgb(x, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, false);
                break;
            }
            case 12: {
                const uint32_t v = word_at(s + 2 * x) & 0x0FFFu;
                // Repeating the top four bits fills the 16-bit range: 0xFFF becomes 0xFFFF, where
                // a plain shift would stop at 0xFFF0, and 0x800 becomes 0x8008.
                px.gray(x, (v << 4) | (v >> 8), true);
                break;
            }
            case 16: {
                const uint32_t v = word_at(s + 2 * x);
                if (gray) {
                    px.gray(x, v, true);
                } else {
                    // Five bits per channel with red highest; the top bit is ignored. Widening
                    // repeats the upper bits, so 31 becomes 255 and 16 becomes 132.
                    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                    px.rgb(x, (r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2), false);
                }
                break;
            }
            case 24:
            case 32: {
                // The step is 3 or 4 bytes, and the fourth byte of a 32-bit pixel is skipped.
                const uint8_t* p = s + x * static_cast<size_t>(bpp / 8);
                if (bgr)
                    px.rgb(x, p[2], p[1], p[0], false);
                else
                    px.rgb(x, p[0], p[1], p[2], false);
                break;
            }
            case 48:
            case 64: {
                // The step is 6 or 8 bytes; the fourth sample of a 64-bit pixel is not written.
                const uint8_t* p = s + x * static_cast<size_t>(bpp / 8);
                const uint32_t a = word_at(p), b = word_at(p + 2), c = word_at(p + 4);
                if (bgr)
                    px.rgb(x, c, b, a, true);
                else
                    px.rgb(x, a, b, c, true);
                break;
            }
            default:
                return FX_ERR_BITS_PER_PIXEL;
        }
    }
    return FX_SUCCESS;
}


// Closes without testing the handle, so the object must be built on a valid one; load checks for
// that first.
InputFile::~InputFile() { KrnCloseFile(handle_, __LINE__, kModule); }

// Callers judge by the count returned, which may be smaller than requested; it starts at 0.
size_t InputFile::read(void* buffer, size_t bytes) {
    int64_t done = 0;
    KrnReadFile(handle_, buffer, static_cast<int64_t>(bytes), &done);
    return static_cast<size_t>(done);
}

bool InputFile::rewind() { return KrnRewindFile(handle_) == 1; }

// Reads the whole file from its beginning, wherever the position was. The size is checked against
// limit before the buffer is allocated. An empty file succeeds with an empty vector; a read that
// comes up short fails.
bool InputFile::read_all(std::vector<uint8_t>* out, int64_t limit) {
    const int64_t size = KrnGetFileSize(handle_);
    if (size < 0 || size > limit || !rewind()) return false;
    out->resize(static_cast<size_t>(size));
    int64_t done = 0;
    return size == 0 || (KrnReadFile(handle_, out->data(), size, &done) == 1 && done == size);
}

// A short write counts as a failure. failed_ stays set once it is set, and the buffer is emptied
// even then, so later calls write nothing more.
bool OutputFile::flush() {
    if (!failed_ && !buffer_.empty()) {
        int64_t done = 0;
        const auto bytes = static_cast<int64_t>(buffer_.size());
        failed_ = KrnWriteFile(handle_, buffer_.data(), bytes, &done) != 1 || done != bytes;
    }
    buffer_.clear();
    return !failed_;
}

namespace {

// Where the splice goes in the stream's first bytes; 0 while more are needed.
size_t splice_point(const std::vector<uint8_t>& held, OutputFile::SpliceAt where) {
    // A PNG starts with 8 signature bytes and a 25-byte IHDR chunk, which must come first; 8 + 25
    // = 33.
    if (where == OutputFile::SpliceAt::AfterPngHeader) return held.size() >= 33 ? 33 : 0;
    if (held.size() < 4) return 0;
    // Without an APP0 segment (FF E0) the insertion goes right after the two-byte start marker;
    // with one it goes after that segment, since a JFIF header has to come first.
    if (held[2] != 0xFF || held[3] != 0xE0) return 2;
    if (held.size() < 6) return 0;
    // The big-endian length counts its own two bytes but not the marker, so a length of 16 ends
    // the segment at byte 20.
    const size_t end = 4 + ((size_t{held[4]} << 8) | held[5]);
    return held.size() >= end ? end : 0;
}

}  // namespace

// While a splice is pending, bytes collect in held_ until splice_point can place it; then the
// head, the splice and the remainder go out in that order. True may thus mean only that the bytes
// were accepted; write errors can surface later, in finish at the latest.
bool OutputFile::write(const void* data, size_t bytes) {
    if (failed_) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (splicing_) {
        held_.insert(held_.end(), p, p + bytes);
        const size_t at = splice_point(held_, spliceAt_);
        if (at == 0) return true;
        splicing_ = false;
        return put(held_.data(), at) && put(splice_.data(), splice_.size()) &&
               put(held_.data() + at, held_.size() - at);
    }
    return put(p, bytes);
}

// Copies in pieces that fit the buffer. It is flushed when full and more bytes are waiting, so a
// full last block stays in memory until finish.
bool OutputFile::put(const uint8_t* p, size_t bytes) {
    if (failed_) return false;
    while (bytes > 0) {
        if (buffer_.size() == kBuffer && !flush()) return false;
        const size_t n = std::min(bytes, kBuffer - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        p += n;
        bytes -= n;
    }
    return true;
}

// Leaves the handle open, for release or close. Held bytes of a stream that was too short go out
// without the splice.
bool OutputFile::finish() {
    if (splicing_) {  // a stream too short to hold the splice point
        splicing_ = false;
        put(held_.data(), held_.size());
    }
    flush();
    return !failed_;
}

// Passes ownership of the handle to the caller. It does not flush, so finish must come first or
// the buffered bytes are lost.
HANDLE OutputFile::release() {
    const HANDLE handle = handle_;
    handle_ = QX_INVALID_HANDLE;
    return handle;
}

// Can be called repeatedly: once the handle is gone it just returns the recorded outcome.
bool OutputFile::close() {
    if (handle_ == QX_INVALID_HANDLE) return !failed_;
    finish();
    KrnCloseFile(handle_, __LINE__, kModule);
    handle_ = QX_INVALID_HANDLE;
    return !failed_;
}

// An early return or an exception in a backend frees the half-filled bitmap here; one that create
// did not make is left alone.
NewBitmap::~NewBitmap() {
    if (created_ && (bitmap_->Flags & BITMAP_ALLOCATED)) KrnFreeBitmap(bitmap_);
}

// Rows are created top first, so y = 0 is the top row for put and get. row_bytes_ holds the pixel
// bits rounded up to bytes: 10 pixels of 24 bits give 30, 10 of 1 bit give 2. The product is
// formed in size_t to avoid 32-bit overflow.
int32_t NewBitmap::create(int32_t width, int32_t height, int32_t bits, int32_t order) {
    const int32_t r = KrnCreateBitmap(bitmap_, QX_BITMAP_STRUCT_SIZE, MEMORY_DEFAULT, width, height, bits, order,
                                      nullptr, ORIENTATION_TOP_LEFT, nullptr, 0);
    if (r != FX_SUCCESS) return r;
    created_ = true;
    row_bytes_ = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    return FX_SUCCESS;
}

// The buffer must hold row_bytes_ bytes; a transfer of any other length is an error.
int32_t NewBitmap::get(int32_t y, uint8_t* row) const {
    const auto bytes = static_cast<int32_t>(row_bytes_);
    const int32_t r = KrnGetRow(bitmap_, row, y, bytes);
    if (r < 0) return r;
    return r == bytes ? FX_SUCCESS : KRN_ERR_BAD_ROW;
}

int32_t NewBitmap::put(int32_t y, const uint8_t* row) {
    const auto bytes = static_cast<int32_t>(row_bytes_);
    const int32_t r = KrnPutRow(bitmap_, row, y, bytes);
    if (r < 0) return r;
    return r == bytes ? FX_SUCCESS : KRN_ERR_BAD_ROW;
}

}  // namespace qx::codecs

namespace {

// Clearing the fields makes a second call harmless. The pointer must be null or come from
// KrnAlloc, so a caller has to zero a new info structure before its first use.
void release_profile(QxPictureInfo* info) {
    if (info->IccProfile != nullptr) KrnFree(info->IccProfile, __LINE__, qx::codecs::kModule);
    info->IccProfile = nullptr;
    info->IccProfileBytes = 0;
}

// Null is valid because info is optional; otherwise the size must match exactly.
bool valid_info(const QxPictureInfo* info) {
    return info == nullptr || info->StructSize == static_cast<int32_t>(sizeof(QxPictureInfo));
}

// Runs load and then copies meta into info, on failure too, so that a caller can show the
// dimensions of a picture refused as too large. droppedOut is set to 0 or 1 in either case.
int32_t load_with_info(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize, int32_t bitsPerPixel,
                       int32_t colorOrder, bool keepOrientation, QxPictureInfo* info, int32_t* droppedOut) {
    qx::codecs::PictureMeta meta;
    const int32_t r =
        qx::codecs::load(path, bitmap, structSize, bitsPerPixel, colorOrder, keepOrientation, &meta);
    if (droppedOut) *droppedOut = r == FX_SUCCESS && meta.dropped_alpha ? 1 : 0;
    if (info == nullptr) return r;
    // The profile of an earlier load is freed first, so one info structure can serve several
    // loads.
    release_profile(info);
    info->Orientation = meta.orientation;
    info->Width = meta.width;
    info->Height = meta.height;
    info->PixelLimit = meta.pixel_limit > 0 ? meta.pixel_limit : qx::codecs::pixel_limit();
    info->SampleBits = meta.sample_bits;
    info->DroppedAlpha = meta.dropped_alpha ? 1 : 0;
    if (r != FX_SUCCESS || meta.icc.empty() || meta.icc.size() > UINT32_MAX) return r;
    auto* block = static_cast<uint8_t*>(KrnAlloc(static_cast<int64_t>(meta.icc.size()), 1, __LINE__,
                                                 qx::codecs::kModule));
    // The load as a whole fails if the profile cannot be kept, so the finished bitmap is freed as
    // well.
    if (block == nullptr) {
        KrnFreeBitmap(bitmap);
        return FX_ERR_NO_MEMORY;
    }
    std::memcpy(block, meta.icc.data(), meta.icc.size());
    info->IccProfile = block;
    info->IccProfileBytes = static_cast<uint32_t>(meta.icc.size());
    return FX_SUCCESS;
}

// Keeps exceptions from crossing the exported interface. Failed allocations get their own code;
// anything else becomes the code the caller passes for its operation.
template <class Body>
int32_t guarded(Body&& body, int32_t otherwise) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return FX_ERR_NO_MEMORY;
    } catch (...) {
        return otherwise;
    }
}

}  // namespace

// Returns the picture upright. reserved1 may be null; otherwise it must point to an int32_t, which
// receives 1 if an alpha channel was dropped.
QX_API int32_t Qx_LoadBitmap(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                             int32_t bitsPerPixel, int32_t colorOrder, void* reserved1, void* /*reserved2*/) {
    return guarded([&] {
        return load_with_info(path, bitmap, structSize, bitsPerPixel, colorOrder, false, nullptr,
                              static_cast<int32_t*>(reserved1));
    }, KRN_ERR_BAD_STORAGE);
}

// Leaves the pixels in stored order and reports the orientation, unlike Qx_LoadBitmap.
QX_API int32_t Qx_LoadBitmapEx(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                               int32_t bitsPerPixel, int32_t colorOrder, QxPictureInfo* info) {
    if (!valid_info(info)) return FX_ERR_STRUCT_SIZE;
    const int32_t r = guarded([&] {
        return load_with_info(path, bitmap, structSize, bitsPerPixel, colorOrder, true, info, nullptr);
    }, KRN_ERR_BAD_STORAGE);
    // An exception can leave load_with_info before it releases the earlier profile; this makes a
    // failed load end without one either way.
    if (r != FX_SUCCESS && info != nullptr) release_profile(info);
    return r;
}

QX_API int32_t Qx_SaveBitmap(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                             int32_t format, int32_t quality) {
    return guarded([&] {
        return qx::codecs::save(path, bitmap, structSize, format, quality, qx::codecs::kClassicPngLevel, nullptr);
    }, FX_ERR_FILE_WRITE);
}

QX_API int32_t Qx_SaveBitmapEx(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                               int32_t format, int32_t quality, QxPictureInfo* info) {
    // Tested before save reads the profile fields, whose positions depend on the structure's size.
    if (!valid_info(info)) return FX_ERR_STRUCT_SIZE;
    return guarded([&] {
        return qx::codecs::save(path, bitmap, structSize, format, quality, qx::codecs::kClassicPngLevel, info);
    }, FX_ERR_FILE_WRITE);
}

QX_API int32_t Qx_SaveBitmapWithOptions(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                                        const QxSaveOptions* options, QxPictureInfo* info) {
    // Both structures are checked before their fields are read. Quality and compression follow the
    // same rules for defaults as in save.
    if (options == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (options->StructSize != static_cast<int32_t>(sizeof(QxSaveOptions)) || !valid_info(info))
        return FX_ERR_STRUCT_SIZE;
    return guarded([&] {
        return qx::codecs::save(path, bitmap, structSize, options->Format, options->Quality, options->Compression,
                                info);
    }, FX_ERR_FILE_WRITE);
}

// Null or a structure of another size is ignored.
QX_API void Qx_ReleasePictureInfo(QxPictureInfo* info) {
    if (info != nullptr && valid_info(info)) release_profile(info);
}

// 0 only asks for the limit, a negative value restores the default and a positive one sets it. The
// return value is the limit now in force, so after -1 it is kDefaultMaxPixels.
QX_API int64_t Qx_SetPixelLimit(int64_t pixels) {
    if (pixels != 0) KrnSetPixelLimit(pixels > 0 ? pixels : 0);
    return qx::codecs::pixel_limit();
}
