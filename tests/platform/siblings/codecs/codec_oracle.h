// Independent PNG access for the codec and CLI tests: a PNG encoder of the
// tests' own and a reader of PNG headers (on every platform), files written
// and read with libpng directly (where libpng exists), and the codecs
// sibling loaded the way its callers load it.
#pragma once

#include <gtest/gtest.h>

#if __has_include(<png.h>)
#  include <png.h>
// Defined as 0 or 1 in both branches, never left undefined, so it works in `#if` and also in an
// ordinary `if` condition.
#  define QX_TEST_HAVE_LIBPNG 1
#else
#  define QX_TEST_HAVE_LIBPNG 0
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qx/codecs.h"

namespace qx::test {

// PNG colour types.
inline constexpr int kPngGray = 0, kPngRgb = 2, kPngPalette = 3, kPngGrayAlpha = 4, kPngRgba = 6;

// CRC-32 as PNG uses it, one bit at a time with the low bit first. The complement on entry undoes
// the one on exit, so passing an earlier result as `crc` continues that checksum over further
// bytes. With no bytes and the default start the result is 0.
inline uint32_t png_crc(const uint8_t* data, size_t bytes, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// PNG stores its integers most significant byte first, so 0x01020304 is appended as 01 02 03 04.
inline void append_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// `type` must point to at least four characters; exactly four are copied, without a terminator.
inline void append_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    append_be32(out, static_cast<uint32_t>(data.size()));
    // Marked after the length field is written, because a chunk's checksum covers its type and
    // data but not its length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, png_crc(out.data() + start, out.size() - start));
}

// An aggregate that callers fill by position, so the order of the fields matters. Nothing checks
// that depth, colour type and rows agree.
struct RawPng {
    uint32_t width, height;
    int depth, color_type;
    bool interlaced = false;
    std::vector<uint8_t> palette = {};  // R, G, B per entry
    std::vector<uint8_t> trns = {};     // palette alpha entries
};

// The signature and the header chunk, and nothing more.
inline std::vector<uint8_t> png_start(const RawPng& spec) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    append_be32(header, spec.width);
    append_be32(header, spec.height);
    // After depth and colour type come the compression and filter methods, for which PNG defines
    // only 0, then the interlace method, where 1 means Adam7.
    header.insert(header.end(), {static_cast<uint8_t>(spec.depth), static_cast<uint8_t>(spec.color_type), 0, 0,
                                 static_cast<uint8_t>(spec.interlaced ? 1 : 0)});
    append_chunk(out, "IHDR", header);
    return out;
}

// A PNG file of this test suite's own making, independent of every codec
// under test: unfiltered rows in stored (uncompressed) deflate blocks.
// `rows` as PNG stores them; interlaced files need 8 or 16 bits a sample.
inline std::vector<uint8_t> encode_png(const RawPng& spec, const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> raw;
    if (!spec.interlaced) {
        for (const auto& r : rows) {
            // Every stored row begins with its filter type; 0 means the bytes follow unchanged.
            raw.push_back(0);
            raw.insert(raw.end(), r.begin(), r.end());
        }
    } else {
        // Taken from the first row, so there must be at least one: an RGB row of 27 bytes at width
        // 9 gives 3 bytes a pixel.
        const size_t pixel = rows[0].size() / spec.width;  // bytes
        // The Adam7 grid: each pass takes the pixels from its start in steps of its own, and
        // together the passes take every pixel once. At width 9, pass 0 takes columns 0 and 8,
        // pass 1 only column 4.
        static const int start_x[7] = {0, 4, 0, 2, 0, 1, 0}, start_y[7] = {0, 0, 4, 0, 2, 0, 1};
        static const int step_x[7] = {8, 8, 4, 4, 2, 2, 1}, step_y[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int pass = 0; pass < 7; ++pass) {
            // A pass without columns must add nothing, not even filter bytes, or a decoder would
            // read the later passes shifted. At width 4 this skips pass 1, which starts at column
            // 4. A pass without rows needs no such test, as its loop does not run.
            if (static_cast<uint32_t>(start_x[pass]) >= spec.width) continue;
            for (uint32_t y = start_y[pass]; y < spec.height; y += step_y[pass]) {
                raw.push_back(0);
                for (uint32_t x = start_x[pass]; x < spec.width; x += step_x[pass])
                    raw.insert(raw.end(), rows[y].begin() + x * pixel, rows[y].begin() + (x + 1) * pixel);
            }
        }
    }
    // The zlib header: deflate with a 32 KiB window and no preset dictionary. The two bytes read
    // as one big-endian number must be a multiple of 31, and 0x7801 is 31 * 991.
    std::vector<uint8_t> z = {0x78, 0x01};
    // Adler-32 of the uncompressed bytes, filter bytes included and block headers left out.
    // Reducing at each step keeps both sums below 65536, so they fit side by side in the 32-bit
    // trailer.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    // A stored block holds at most 65535 bytes, so 70000 bytes become blocks of 65535 and 4465.
    // The exit test stands at the end so that even empty input yields one final block, which the
    // stream needs.
    for (size_t at = 0;;) {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        // The final-block flag is bit 0, and the zero bits above it select a stored block. The
        // length and its complement follow, low byte first: 300 gives 2C 01 D3 FE.
        z.insert(z.end(), {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
        if (last) break;
    }
    // The trailer is big-endian, unlike the block lengths above.
    append_be32(z, (b << 16) | a);

    std::vector<uint8_t> out = png_start(spec);
    // PNG requires the palette before its alpha entries, and both before the picture data.
    if (!spec.palette.empty()) append_chunk(out, "PLTE", spec.palette);
    if (!spec.trns.empty()) append_chunk(out, "tRNS", spec.trns);
    append_chunk(out, "IDAT", z);
    append_chunk(out, "IEND", {});
    return out;
}

// Depth and colour type from a PNG file's header chunk; -1 when the file
// does not start with one.
inline std::pair<int, int> png_kind(const std::vector<uint8_t>& file) {
    // 33 bytes are the 8-byte signature plus a whole header chunk: length 4, type 4, data 13,
    // checksum 4. The checksum itself is not verified. The chunk's data starts at 16 with width
    // and height, which puts depth at 24 and colour type at 25.
    if (file.size() < 33 || file[1] != 'P' || std::memcmp(&file[12], "IHDR", 4) != 0) return {-1, -1};
    return {file[24], file[25]};
}

#if QX_TEST_HAVE_LIBPNG

// The raw content of a PNG file, without any transformation: rows as
// stored (16-bit samples big-endian, packed low depths).
struct PngFile {
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0;
    std::vector<std::vector<uint8_t>> rows;
};

// False means the file could not be opened or libpng reported an error. `out` is filled only after
// the whole picture has been decoded, so a refused file leaves its earlier contents in place.
inline bool read_png_file(const std::string& path, PngFile* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports an error by jumping back here, so this must come
    // before the first call that reads. The branch then releases what was opened above.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // Decodes the whole file in one call and puts interlaced pixels in their final places, so
    // `rows` holds full rows either way.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->depth = png_get_bit_depth(png, info);
    out->color_type = png_get_color_type(png, info);
    const size_t bytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    out->rows.clear();
    // The row memory belongs to the libpng structures and goes with them below, so each row is
    // copied out first.
    for (uint32_t y = 0; y < out->height; ++y) out->rows.emplace_back(rows[y], rows[y] + bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// The counterpart of `RawPng` for libpng's writer; the palette holds one `png_color` per entry
// instead of three loose bytes.
struct PngSpec {
    uint32_t width, height;
    int depth, color_type;
    bool interlaced = false;
    std::vector<png_color> palette = {};
    std::vector<uint8_t> trns = {};  // palette alpha entries
};

// rows as PNG stores them.
inline void write_png_file(const std::string& path, const PngSpec& spec, const std::vector<std::vector<uint8_t>>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // This assertion and the `FAIL` below return from this function only, which is why it must
    // return void. The calling test carries on after a failure here.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "libpng could not write " << path;
    }
    png_init_io(png, f);
    // The header, palette and alpha entries must all be set before `png_write_info`, which writes
    // the chunks that precede the picture data.
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.trns.empty()) png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // These point into the caller's rows without copying them. libpng reads one pointer per
    // picture row, so `rows` needs at least `height` entries. For interlaced files it picks the
    // pixels of each pass itself, so full rows are passed here too.
    for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

#endif  // QX_TEST_HAVE_LIBPNG

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each char becomes one UTF-16 unit with no UTF-8 decoding, so the folder part of a path must be
// ASCII as well.
inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }  // ASCII names

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("qx-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal through `ec` instead of
        // throwing, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Only builds the path and creates nothing. An empty name gives the folder itself with a
    // trailing separator.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Every entry of the folder.
    std::vector<std::string> entries() const {
        // Subfolders are listed by name but not entered. Directory order is unspecified, so the
        // names are sorted to let tests compare them with a fixed list.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

// The codecs sibling, loaded through the core's module loader.
struct CodecModule {
    // The function pointers below lead into this module and are valid only while it stays loaded.
    HMODULE module = nullptr;
    QxLoadBitmapFn load = nullptr;
    QxSaveBitmapFn save = nullptr;
    QxLoadBitmapExFn load_ex = nullptr;
    QxSaveBitmapExFn save_ex = nullptr;
    QxReleasePictureInfoFn release = nullptr;
    QxSetPixelLimitFn set_limit = nullptr;
    CodecModule() {
        module = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        // Every entry point stays null when the module is missing, so a test must check a pointer
        // before calling through it.
        if (!module) return;
        load = reinterpret_cast<QxLoadBitmapFn>(KrnGetProcAddress(module, QX_LOAD_BITMAP_NAME));
        save = reinterpret_cast<QxSaveBitmapFn>(KrnGetProcAddress(module, QX_SAVE_BITMAP_NAME));
        load_ex = reinterpret_cast<QxLoadBitmapExFn>(KrnGetProcFunction(module, QX_LOAD_BITMAP_EX_NAME));
        save_ex = reinterpret_cast<QxSaveBitmapExFn>(KrnGetProcFunction(module, QX_SAVE_BITMAP_EX_NAME));
        release = reinterpret_cast<QxReleasePictureInfoFn>(KrnGetProcFunction(module, QX_RELEASE_PICTURE_INFO_NAME));
        set_limit = reinterpret_cast<QxSetPixelLimitFn>(KrnGetProcFunction(module, QX_SET_PIXEL_LIMIT_NAME));
    }
    // Calls through `load_ex` unchecked, always asking for B,G,R order. The converted path is a
    // named local so that it outlives the call.
    int32_t load_file_ex(const std::string& path, BitmapDescriptor* b, QxPictureInfo* info, int32_t bpp = 0) const {
        const std::u16string p = u16(path);
        return load_ex(p.c_str(), b, QX_BITMAP_STRUCT_SIZE, bpp, COLOR_ORDER_BGR, info);
    }
    int32_t save_file_ex(const std::string& path, const BitmapDescriptor* b, QxPictureInfo* info) const {
        const std::u16string p = u16(path);
        return save_ex(p.c_str(), b, QX_BITMAP_STRUCT_SIZE, QX_SAVE_BY_EXTENSION, 0, info);
    }
    ~CodecModule() {
        if (module) KrnFreeLibrary(module);
    }
    // `dropped` is optional; where given, it receives 1 if the file's alpha was left out and 0 if
    // not.
    int32_t load_file(const std::string& path, BitmapDescriptor* b, int32_t bpp = 0, int32_t order = COLOR_ORDER_BGR,
                      int32_t* dropped = nullptr) const {
        const std::u16string p = u16(path);
        return load(p.c_str(), b, QX_BITMAP_STRUCT_SIZE, bpp, order, dropped, nullptr);
    }
    // By default the file name's extension picks the format; an explicit `format` wins over the
    // name.
    int32_t save_file(const std::string& path, const BitmapDescriptor* b, int32_t format = QX_SAVE_BY_EXTENSION,
                      int32_t quality = 0) const {
        const std::u16string p = u16(path);
        return save(p.c_str(), b, QX_BITMAP_STRUCT_SIZE, format, quality);
    }
};

}  // namespace qx::test
