// PNG and JPEG through the header-only stb codecs, for targets without
// libpng and libjpeg. stb decodes whole files from memory and trusts what it
// is given: a file is first walked here (PNG chunks and their checksums,
// JPEG markers up to the end of the picture) so that a damaged or truncated
// file is refused as libpng and libjpeg refuse it, and the picture size is
// checked before stb allocates. stb writes JPEG; PNG files come from the
// small writer below, on stb's compressor, with the row filters stb's own
// writer would choose (its compression level is a global, which two saves on
// two threads would share).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <stb_image.h>
#include <stb_image_write.h>

#include "codec_internal.h"

// Part of stb_image_write, but declared only in its implementation.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len, int quality);

namespace qx::codecs {
namespace {

struct StbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using StbBuffer = std::unique_ptr<T, StbFree>;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// stb reports a failed allocation as "outofmem"; anything else is the file.
int32_t decode_failure() {
    const char* reason = stbi_failure_reason();
    return reason && std::strcmp(reason, "outofmem") == 0 ? FX_ERR_NO_MEMORY : KRN_ERR_BAD_STORAGE;
}

// ---- PNG -------------------------------------------------------------------

struct PngHeader {
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0;
    bool transparency = false;  // a tRNS chunk
    const uint8_t* profile = nullptr;  // the iCCP chunk's data, before the picture data
    size_t profile_bytes = 0;
    int32_t orientation = 1;
};

// A compressed profile beyond this is not inflated (what it may inflate to
// has no bound stb would enforce).
constexpr size_t kMaxCompressedProfile = size_t{256} << 10;

// The uncompressed profile of an iCCP chunk: a name of 1 to 79 bytes, a
// zero, compression method 0, then a zlib stream.
std::vector<uint8_t> inflate_profile(const uint8_t* data, size_t bytes) {
    std::vector<uint8_t> out;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, std::min<size_t>(bytes, 80)));
    if (zero == nullptr || zero == data) return out;
    const size_t start = static_cast<size_t>(zero - data) + 2;
    if (start > bytes || zero[1] != 0 || bytes - start > kMaxCompressedProfile) return out;
    int outBytes = 0;
    StbBuffer<char> inflated(stbi_zlib_decode_malloc_guesssize_headerflag(
        reinterpret_cast<const char*>(data + start), static_cast<int>(bytes - start), 4096, &outBytes, 1));
    if (inflated && outBytes > 0) out.assign(inflated.get(), inflated.get() + outBytes);
    return out;
}

bool valid_depth(int depth, int colorType) {
    switch (colorType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

// Every chunk whole with a matching checksum, IHDR first, picture data, and
// the end chunk.
bool walk_png(const std::vector<uint8_t>& file, PngHeader* header) {
    size_t pos = 8;
    bool sawHeader = false, sawData = false;
    while (file.size() - pos >= 12) {
        const uint32_t length = be32(&file[pos]);
        if (length > 0x7FFFFFFFu || file.size() - pos - 12 < length) return false;
        const uint8_t* type = &file[pos + 4];
        if (crc32(0, type, length + 4) != be32(type + 4 + length)) return false;
        const uint8_t* data = type + 4;
        if (!sawHeader) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
            header->width = be32(data);
            header->height = be32(data + 4);
            header->depth = data[8];
            header->color_type = data[9];
            if (header->width == 0 || header->height == 0 || header->width > 0x7FFFFFFFu ||
                header->height > 0x7FFFFFFFu || !valid_depth(header->depth, header->color_type) || data[10] != 0 ||
                data[11] != 0 || data[12] > 1)
                return false;
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            sawData = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            header->transparency = true;
        } else if (std::memcmp(type, "iCCP", 4) == 0 && !sawData && header->profile == nullptr) {
            header->profile = data;
            header->profile_bytes = length;
        } else if (std::memcmp(type, "eXIf", 4) == 0) {
            header->orientation = exif_orientation(data, length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return sawData;
        }
        pos += 12 + length;
    }
    return false;
}

int32_t put_rows(NewBitmap& bitmap, const uint8_t* pixels, int32_t height, size_t decodedRow,
                 void (*convert)(const uint8_t* in, uint8_t* out, size_t width, bool bgr), size_t width, bool bgr) {
    std::vector<uint8_t> row(bitmap.row_bytes());
    for (int32_t y = 0; y < height; ++y) {
        convert(pixels + decodedRow * static_cast<size_t>(y), row.data(), width, bgr);
        if (const int32_t r = bitmap.put(y, row.data()); r != FX_SUCCESS) return r;
    }
    return FX_SUCCESS;
}

void copy_gray8(const uint8_t* in, uint8_t* out, size_t width, bool) { std::memcpy(out, in, width); }

// 0 and 255 in, packed bits out, leftmost pixel in the most significant bit.
void pack_bits(const uint8_t* in, uint8_t* out, size_t width, bool) {
    std::memset(out, 0, (width + 7) / 8);
    for (size_t x = 0; x < width; ++x)
        if (in[x] >= 128) out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80u >> (x & 7)));
}

void copy_rgb8(const uint8_t* in, uint8_t* out, size_t width, bool bgr) {
    for (size_t x = 0; x < width; ++x) {
        out[3 * x] = in[3 * x + (bgr ? 2 : 0)];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x + (bgr ? 0 : 2)];
    }
}

// Host-order words in, little-endian words out.
void store_words(const uint16_t* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(in[i]);
        out[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
    }
}

void copy_gray16(const uint8_t* in, uint8_t* out, size_t width, bool) {
    store_words(reinterpret_cast<const uint16_t*>(in), out, width);
}

void copy_rgb16(const uint8_t* in, uint8_t* out, size_t width, bool bgr) {
    const auto* words = reinterpret_cast<const uint16_t*>(in);
    for (size_t x = 0; x < width; ++x) {
        const uint16_t pixel[3] = {words[3 * x + (bgr ? 2 : 0)], words[3 * x + 1], words[3 * x + (bgr ? 0 : 2)]};
        store_words(pixel, out + 6 * x, 3);
    }
}

// ---- JPEG ------------------------------------------------------------------

// Huffman tables of at most 256 codes each, as the format allows (stb
// itself does not check, and writes past its table).
bool valid_tables(const uint8_t* p, size_t bytes) {
    while (bytes > 0) {
        if (bytes < 17) return false;
        size_t codes = 0;
        for (int i = 1; i <= 16; ++i) codes += p[i];
        if (codes > 256 || bytes - 17 < codes) return false;
        p += 17 + codes;
        bytes -= 17 + codes;
    }
    return true;
}

// The marker segments from the start of the picture to its end: a file cut
// short (which stb would fill with gray) or a scan without its picture is
// refused, as are more scans than any real file has.
bool walk_jpeg(const std::vector<uint8_t>& file) {
    const size_t n = file.size();
    size_t pos = 2;
    bool sawFrame = false;
    int scans = 0;
    for (;;) {
        if (pos >= n || file[pos] != 0xFF) return false;
        while (pos < n && file[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) return false;
        const uint8_t marker = file[pos++];
        if (marker == 0xD9) return sawFrame && scans > 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0x00 || marker == 0xD8 || n - pos < 2) return false;
        const size_t length = (size_t{file[pos]} << 8) | file[pos + 1];
        if (length < 2 || n - pos < length) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) sawFrame = true;
        if (marker == 0xC4 && !valid_tables(&file[pos + 2], length - 2)) return false;
        pos += length;
        if (marker != 0xDA) continue;
        if (!sawFrame || ++scans > kMaxJpegScans) return false;
        // Entropy-coded data: 0xFF is followed by a stuffed 0 or a restart
        // marker, anything else starts the next segment.
        for (;;) {
            if (pos >= n) return false;
            if (file[pos] != 0xFF) {
                ++pos;
                continue;
            }
            if (pos + 1 >= n) return false;
            const uint8_t next = file[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            break;
        }
    }
}

// ---- writing ---------------------------------------------------------------

void to_file(void* context, void* data, int size) {
    static_cast<OutputFile*>(context)->write(data, static_cast<size_t>(size));
}

// The whole picture in the row layout, as stb's writers take it.
int32_t gather(RowSource& source, std::vector<uint8_t>* pixels) {
    const size_t row = source.row_bytes();
    if ((row + 1) * static_cast<uint64_t>(source.height()) > static_cast<uint64_t>(kMaxFileBytes))
        return FX_ERR_NO_MEMORY;  // beyond what stb's int sizes can count
    pixels->resize(row * static_cast<size_t>(source.height()));
    for (int32_t y = 0; y < source.height(); ++y)
        if (const int32_t r = source.row(y, pixels->data() + row * static_cast<size_t>(y)); r != FX_SUCCESS) return r;
    return FX_SUCCESS;
}

bool write_chunk(OutputFile& file, const char* type, const uint8_t* data, size_t bytes) {
    uint8_t head[8];
    put_be32(head, static_cast<uint32_t>(bytes));
    std::memcpy(head + 4, type, 4);
    uint8_t tail[4];
    put_be32(tail, crc32(crc32(0, head + 4, 4), data, bytes));
    return file.write(head, 8) && file.write(data, bytes) && file.write(tail, 4);
}

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row through PNG filter `type` (0 none, 1 sub, 2 up, 3 average, 4
// paeth), `bpp` bytes a pixel (1 below 8 bits), `above` the row before (zeros
// above the first).
void filter_row(int type, const uint8_t* row, const uint8_t* above, size_t bytes, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < bytes; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int up = above[i];
        const int corner = i >= bpp ? above[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = left; break;
            case 2: predicted = up; break;
            case 3: predicted = (left + up) >> 1; break;
            case 4: predicted = paeth(left, up, corner); break;
            default: break;
        }
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

// The size estimate that chooses a row's filter: the sum of the filtered
// bytes read as signed values, smallest wins (the first of equals).
uint64_t filtered_cost(const uint8_t* row, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(row[i]))));
    return sum;
}

uint32_t adler32(const uint8_t* data, size_t bytes) {
    uint32_t a = 1, b = 0;
    while (bytes > 0) {
        const size_t n = std::min<size_t>(bytes, 5552);  // no overflow of b before the modulo
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += n;
        bytes -= n;
    }
    return (b << 16) | a;
}

// A zlib stream of stored blocks: the data as they are.
std::vector<uint8_t> stored_zlib(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {0x78, 0x01};
    out.reserve(data.size() + data.size() / 65535 * 5 + 16);
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(data.size() - at, 65535);
        out.push_back(at + n == data.size() ? 1 : 0);  // the last block, or not; stored
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    uint8_t tail[4];
    put_be32(tail, adler32(data.data(), data.size()));
    out.insert(out.end(), tail, tail + 4);
    return out;
}

// stb's compressor takes the length of its match lists, not a deflate
// level: each level's list, level 6 the one stb's own writer uses.
int stb_quality(int32_t level) {
    static const int kQuality[10] = {0, 5, 5, 6, 6, 7, 8, 12, 16, 24};
    return kQuality[level];
}

// Every kind: rows of the layout (16-bit samples big-endian), each with
// the filter that suits it (none at level 0), in one compressed chunk.
int32_t write_png(OutputFile& file, RowSource& source, int32_t level) {
    const size_t row = source.row_bytes();
    const auto height = static_cast<size_t>(source.height());
    if ((row + 1) * static_cast<uint64_t>(height) > static_cast<uint64_t>(kMaxFileBytes)) return FX_ERR_NO_MEMORY;
    const SaveKind kind = source.kind();
    const bool words = kind == SaveKind::Gray16 || kind == SaveKind::Rgb16;
    const size_t bpp = kind == SaveKind::Rgb16 ? 6 : kind == SaveKind::Rgb8 ? 3 : kind == SaveKind::Gray16 ? 2 : 1;
    std::vector<uint8_t> raw((row + 1) * height);
    std::vector<uint8_t> line(row), above(row, 0), trial(row);
    for (size_t y = 0; y < height; ++y) {
        if (const int32_t r = source.row(static_cast<int32_t>(y), line.data()); r != FX_SUCCESS) return r;
        if (words)
            for (size_t i = 0; i + 1 < row; i += 2) {
                uint16_t w;
                std::memcpy(&w, &line[i], 2);
                line[i] = static_cast<uint8_t>(w >> 8);
                line[i + 1] = static_cast<uint8_t>(w);
            }
        uint8_t* out = &raw[(row + 1) * y];
        out[0] = 0;
        std::memcpy(out + 1, line.data(), row);
        if (level > 0) {
            uint64_t best = filtered_cost(out + 1, row);
            for (int type = 1; type <= 4; ++type) {
                filter_row(type, line.data(), above.data(), row, bpp, trial.data());
                const uint64_t cost = filtered_cost(trial.data(), row);
                if (cost < best) {
                    best = cost;
                    out[0] = static_cast<uint8_t>(type);
                    std::memcpy(out + 1, trial.data(), row);
                }
            }
        }
        line.swap(above);
    }
    std::vector<uint8_t> stored;
    int packedBytes = 0;
    StbBuffer<unsigned char> packed;
    if (level == 0) {
        stored = stored_zlib(raw);
        if (stored.size() > static_cast<size_t>(kMaxFileBytes)) return FX_ERR_NO_MEMORY;
        packedBytes = static_cast<int>(stored.size());
    } else {
        packed.reset(stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &packedBytes, stb_quality(level)));
        if (!packed) return FX_ERR_NO_MEMORY;
    }
    raw = {};

    uint8_t header[13];
    put_be32(header, static_cast<uint32_t>(source.width()));
    put_be32(header + 4, static_cast<uint32_t>(source.height()));
    header[8] = kind == SaveKind::Gray1 ? 1 : words ? 16 : 8;
    header[9] = kind == SaveKind::Rgb8 || kind == SaveKind::Rgb16 ? 2 : 0;
    header[10] = header[11] = header[12] = 0;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* data = level == 0 ? stored.data() : packed.get();
    const bool written = file.write(signature, 8) && write_chunk(file, "IHDR", header, 13) &&
                         write_chunk(file, "IDAT", data, static_cast<size_t>(packedBytes)) &&
                         write_chunk(file, "IEND", nullptr, 0);
    return written ? FX_SUCCESS : FX_ERR_FILE_WRITE;
}

}  // namespace

int32_t load_png(InputFile& file, const LoadRequest& request, BitmapDescriptor* bitmap, PictureMeta* meta) {
    std::vector<uint8_t> data;
    PngHeader header;
    if (!file.read_all(&data, kMaxFileBytes) || !walk_png(data, &header)) return KRN_ERR_BAD_STORAGE;
    meta->width = static_cast<int32_t>(header.width);
    meta->height = static_cast<int32_t>(header.height);
    meta->sample_bits = header.color_type == 3 ? 8 : header.depth;
    meta->orientation = header.orientation;
    if (!request.admits(header.width, header.height, png_bitmap_bits(request, header.color_type, header.depth), meta))
        return QX_ERR_PICTURE_TOO_LARGE;
    std::vector<uint8_t> profile;
    if (header.profile != nullptr) profile = inflate_profile(header.profile, header.profile_bytes);

    const bool gray = (header.color_type & 2) == 0;
    const bool deep = header.depth == 16 && request.bits_per_pixel != 24;
    int32_t bits = 24, order = request.color_order;
    int channels = 3;
    auto convert = copy_rgb8;
    if (request.bits_per_pixel == 0 && gray) {
        order = COLOR_ORDER_GRAY;
        channels = 1;
        bits = header.depth == 1 ? 1 : header.depth == 16 ? 16 : 8;
        convert = bits == 1 ? pack_bits : bits == 16 ? copy_gray16 : copy_gray8;
    } else if (deep) {
        bits = 48;
        convert = copy_rgb16;
    }

    int width = 0, height = 0, inFile = 0;
    const int len = static_cast<int>(data.size());
    StbBuffer<uint8_t> pixels(deep ? reinterpret_cast<uint8_t*>(stbi_load_16_from_memory(
                                         data.data(), len, &width, &height, &inFile, channels))
                                   : stbi_load_from_memory(data.data(), len, &width, &height, &inFile, channels));
    if (!pixels) return decode_failure();
    if (static_cast<uint32_t>(width) != header.width || static_cast<uint32_t>(height) != header.height)
        return KRN_ERR_BAD_STORAGE;
    data = {};  // the file is no longer needed

    NewBitmap created(bitmap);
    if (const int32_t r = created.create(width, height, bits, order); r != FX_SUCCESS) return r;
    const size_t decodedRow = static_cast<size_t>(width) * static_cast<size_t>(channels) * (deep ? 2 : 1);
    const int32_t r = put_rows(created, pixels.get(), height, decodedRow, convert, static_cast<size_t>(width),
                               order == COLOR_ORDER_BGR);
    if (r != FX_SUCCESS) return r;
    created.keep();
    meta->dropped_alpha = (header.color_type & 4) != 0 || header.transparency;
    meta->icc = std::move(profile);
    return FX_SUCCESS;
}

int32_t load_jpeg(InputFile& file, const LoadRequest& request, BitmapDescriptor* bitmap, PictureMeta* meta) {
    std::vector<uint8_t> data;
    if (!file.read_all(&data, kMaxFileBytes) || !walk_jpeg(data)) return KRN_ERR_BAD_STORAGE;
    JpegHeader header = read_jpeg_header(data.data(), data.size());
    meta->width = header.width;
    meta->height = header.height;
    meta->sample_bits = header.precision;
    meta->orientation = header.orientation;
    if (header.frame && (header.precision != 8 || header.arithmetic)) return QX_ERR_UNSUPPORTED_PICTURE;
    // (A JPEG's bitmap has at most 3 bytes a pixel: the pixel limit rules.)
    if (header.frame && !request.admits(uint64_t(header.width), uint64_t(header.height), 24, meta))
        return QX_ERR_PICTURE_TOO_LARGE;
    const int len = static_cast<int>(data.size());
    int width = 0, height = 0, inFile = 0;
    if (!stbi_info_from_memory(data.data(), len, &width, &height, &inFile)) return KRN_ERR_BAD_STORAGE;
    if (width <= 0 || height <= 0) return KRN_ERR_BAD_STORAGE;
    if (!request.admits(uint64_t(width), uint64_t(height), 24, meta)) return QX_ERR_PICTURE_TOO_LARGE;

    const bool gray = inFile == 1 && request.bits_per_pixel == 0;
    const int channels = gray ? 1 : 3;
    StbBuffer<uint8_t> pixels(stbi_load_from_memory(data.data(), len, &width, &height, &inFile, channels));
    if (!pixels) return decode_failure();
    data = {};

    NewBitmap created(bitmap);
    const int32_t order = gray ? COLOR_ORDER_GRAY : request.color_order;
    if (const int32_t r = created.create(width, height, gray ? 8 : 24, order); r != FX_SUCCESS) return r;
    const int32_t r = put_rows(created, pixels.get(), height, static_cast<size_t>(width) * static_cast<size_t>(channels),
                               gray ? copy_gray8 : copy_rgb8, static_cast<size_t>(width), order == COLOR_ORDER_BGR);
    if (r != FX_SUCCESS) return r;
    created.keep();
    meta->icc = std::move(header.icc);
    return FX_SUCCESS;
}

int32_t save_png(OutputFile& file, RowSource& source, const std::vector<uint8_t>& icc, int32_t level) {
    if (!icc.empty() && icc.size() < static_cast<size_t>(INT32_MAX / 2)) {
        // iCCP: name, zero, compression method 0, the zlib stream.
        int packedBytes = 0;
        std::vector<uint8_t> copy(icc);
        StbBuffer<unsigned char> packed(
            stbi_zlib_compress(copy.data(), static_cast<int>(copy.size()), &packedBytes, 8));
        if (!packed) return FX_ERR_NO_MEMORY;
        static const char kName[] = "ICC Profile";
        std::vector<uint8_t> body(kName, kName + sizeof kName);  // with its zero
        body.push_back(0);
        body.insert(body.end(), packed.get(), packed.get() + packedBytes);
        std::vector<uint8_t> chunk(8);
        put_be32(chunk.data(), static_cast<uint32_t>(body.size()));
        std::memcpy(chunk.data() + 4, "iCCP", 4);
        chunk.insert(chunk.end(), body.begin(), body.end());
        uint8_t tail[4];
        put_be32(tail, crc32(0, chunk.data() + 4, chunk.size() - 4));
        chunk.insert(chunk.end(), tail, tail + 4);
        file.splice(std::move(chunk), OutputFile::SpliceAt::AfterPngHeader);
    }
    return write_png(file, source, level);
}

int32_t save_jpeg(OutputFile& file, RowSource& source, int32_t quality, const std::vector<uint8_t>& icc) {
    if (!icc.empty()) file.splice(jpeg_icc_segments(icc), OutputFile::SpliceAt::AfterJpegStart);
    std::vector<uint8_t> pixels;
    if (const int32_t r = gather(source, &pixels); r != FX_SUCCESS) return r;
    // stb's encoder writes colour only: gray goes in as three equal channels.
    const int channels = source.kind() == SaveKind::Gray8 ? 1 : 3;
    if (!stbi_write_jpg_to_func(to_file, &file, source.width(), source.height(), channels, pixels.data(), quality))
        return FX_ERR_NO_MEMORY;
    return file.failed() ? FX_ERR_FILE_WRITE : FX_SUCCESS;
}

}  // namespace qx::codecs
