// Shared between the codecs sibling's entry points and its two backends
// (libpng/libjpeg-turbo, or the header-only stb codecs): file access through
// the core's file handles, the bitmap a load creates, the rows a save
// encodes. Each backend provides load_png, load_jpeg, save_png and
// save_jpeg below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qx/codecs.h"

namespace qx::codecs {

// Bigger pictures are refused unless the caller raises the limit (see
// Qx_SetPixelLimit); no limit goes beyond what one bitmap can hold.
inline constexpr uint64_t kDefaultMaxPixels = static_cast<uint64_t>(QX_DEFAULT_PIXEL_LIMIT);
inline constexpr uint64_t kDefaultMaxBytes = static_cast<uint64_t>(QX_DEFAULT_DECODED_LIMIT);
// The PNG level of the saves that name none (Qx_SaveBitmap, Qx_SaveBitmapEx):
// what they have always written.
inline constexpr int32_t kClassicPngLevel = 6;
// The longest side JPEG itself can describe (and libjpeg accepts).
inline constexpr int32_t kMaxJpegSide = 65500;
// A progressive JPEG can ask for an unbounded number of scans, each a full
// pass over the coefficients; real files use a dozen or so.
inline constexpr int kMaxJpegScans = 1000;
// Files a backend reads whole are refused beyond this (the decoders count
// bytes in an int).
inline constexpr int64_t kMaxFileBytes = INT32_MAX;

struct LoadRequest {
    int32_t bits_per_pixel;  // 0 (the file's own kind) or 24
    int32_t color_order;     // 0 R,G,B or 1 B,G,R
    uint64_t max_pixels;     // larger pictures are refused with QX_ERR_PICTURE_TOO_LARGE
    uint64_t max_bytes;      // 0, or a bitmap larger than this is refused too

    // The limit in pixels for a picture whose bitmap has `bits` bits a pixel.
    uint64_t limit_for(int32_t bits) const {
        if (max_bytes == 0) return max_pixels;
        const uint64_t bytes = bits <= 8 ? 1 : static_cast<uint64_t>(bits + 7) / 8;
        return std::min(max_pixels, max_bytes / bytes);
    }
    // Checks a picture of that size and kind and notes the limit in `meta`.
    bool admits(uint64_t width, uint64_t height, int32_t bits, struct PictureMeta* meta) const;
};

// What a load finds in a file besides the pixels.
struct PictureMeta {
    int32_t width = 0, height = 0;  // as the file announces them
    int32_t sample_bits = 0;
    int32_t orientation = 1;        // EXIF orientation, 1..8
    bool dropped_alpha = false;
    std::vector<uint8_t> icc;       // the ICC profile, uncompressed
    int64_t pixel_limit = 0;        // the limit for the picture's kind, once known
};

inline bool LoadRequest::admits(uint64_t width, uint64_t height, int32_t bits, PictureMeta* meta) const {
    const uint64_t limit = limit_for(bits);
    meta->pixel_limit = static_cast<int64_t>(limit);
    return width * height <= limit;
}

// The bits a pixel of the bitmap a load makes of a PNG of this colour type
// and bit depth.
inline int32_t png_bitmap_bits(const LoadRequest& request, int color_type, int depth) {
    if (request.bits_per_pixel == 24) return 24;
    if ((color_type & 2) == 0 && color_type != 3) return depth == 1 ? 1 : depth == 16 ? 16 : 8;
    return depth == 16 && color_type != 3 ? 48 : 24;
}

// The EXIF orientation (1..8) in a TIFF structure (the payload of a JPEG
// APP1 "Exif" segment after its six-byte name, or of a PNG eXIf chunk); 1
// when there is none or the structure is damaged.
int32_t exif_orientation(const uint8_t* tiff, size_t bytes);

// What a JPEG's marker segments before its first scan say, read from the
// whole file in memory: the frame's size and sample precision, whether it
// uses arithmetic coding, the EXIF orientation and the ICC profile (APP2
// "ICC_PROFILE" segments joined in their sequence order).
struct JpegHeader {
    bool frame = false;
    int32_t width = 0, height = 0, precision = 0;
    bool arithmetic = false;
    int32_t orientation = 1;
    std::vector<uint8_t> icc;
};
JpegHeader read_jpeg_header(const uint8_t* file, size_t bytes);

// The APP2 segments (markers included) that carry an ICC profile.
std::vector<uint8_t> jpeg_icc_segments(const std::vector<uint8_t>& icc);
// CRC-32 of PNG chunks.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t bytes);

// A file opened for reading, closed with the object.
class InputFile {
public:
    explicit InputFile(HANDLE handle) : handle_(handle) {}
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // Up to `bytes` bytes; fewer only at the end of the file (or when it
    // cannot be read at all, as a folder).
    size_t read(void* buffer, size_t bytes);
    bool rewind();
    // The whole file from its start, refused (false) beyond `limit` bytes.
    bool read_all(std::vector<uint8_t>* out, int64_t limit);

private:
    HANDLE handle_;
};

// A file opened for writing, with a buffer in front of it. Once a write has
// failed every later one fails too, so encoders may check only at the end.
class OutputFile {
public:
    explicit OutputFile(HANDLE handle) : handle_(handle) { buffer_.reserve(kBuffer); }
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Where spliced bytes go: after a PNG's signature and header chunk, or
    // after a JPEG's start marker and the JFIF segment that must follow it.
    enum class SpliceAt { AfterPngHeader, AfterJpegStart };
    // Bytes the encoder does not write itself (a colour profile), put into
    // the stream at `where` as it passes.
    void splice(std::vector<uint8_t> bytes, SpliceAt where) {
        splice_ = std::move(bytes);
        spliceAt_ = where;
        splicing_ = !splice_.empty();
    }
    bool write(const void* data, size_t bytes);
    // Writes what is buffered; false when anything was lost.
    bool finish();
    // Hands the open file over (to be committed); the object no longer has it.
    HANDLE release();
    // Writes what is buffered and closes (a replacement that was not
    // committed is discarded); false when anything was lost.
    bool close();
    bool failed() const { return failed_; }

private:
    bool flush();
    bool put(const uint8_t* data, size_t bytes);
    static constexpr size_t kBuffer = 1 << 16;
    HANDLE handle_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
    bool splicing_ = false;
    SpliceAt spliceAt_ = SpliceAt::AfterPngHeader;
    std::vector<uint8_t> splice_;
    std::vector<uint8_t> held_;  // the stream's start until the splice point is known
};

// The caller's descriptor as a load fills it: created once the size and
// kind are known, released again unless the load succeeds (keep()).
class NewBitmap {
public:
    explicit NewBitmap(BitmapDescriptor* bitmap) : bitmap_(bitmap) {}
    ~NewBitmap();
    NewBitmap(const NewBitmap&) = delete;
    NewBitmap& operator=(const NewBitmap&) = delete;
    int32_t create(int32_t width, int32_t height, int32_t bits, int32_t order);
    // Row y from `row`, which holds row_bytes() bytes in the stored layout.
    int32_t put(int32_t y, const uint8_t* row);
    // Row y as put before, into `row`.
    int32_t get(int32_t y, uint8_t* row) const;
    size_t row_bytes() const { return row_bytes_; }
    void keep() { created_ = false; }

private:
    BitmapDescriptor* bitmap_;
    bool created_ = false;
    size_t row_bytes_ = 0;
};

// Reads a picture from a file positioned at its start. On failure the
// descriptor holds no pixel data.
int32_t load_png(InputFile& file, const LoadRequest& request, BitmapDescriptor* bitmap, PictureMeta* meta);
int32_t load_jpeg(InputFile& file, const LoadRequest& request, BitmapDescriptor* bitmap, PictureMeta* meta);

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

// Write to an open file; 1, or a code (-5 on a write failure). The caller
// closes the file and checks that nothing was lost.
// `icc`, when not empty, is written as the file's colour profile.
// `level` 0..9: 0 stores the rows unfiltered, 1..9 are deflate's levels
// with each row's filter chosen adaptively.
int32_t save_png(OutputFile& file, RowSource& source, const std::vector<uint8_t>& icc, int32_t level);
int32_t save_jpeg(OutputFile& file, RowSource& source, int32_t quality, const std::vector<uint8_t>& icc);

}  // namespace qx::codecs
