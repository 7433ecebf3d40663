// PNG through libpng. libpng reports errors by longjmp: every function that
// calls setjmp keeps only trivially destructible locals, and whatever needs
// releasing lives in a state record of the caller's frame, released there
// on every path.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

#include "codec_internal.h"

namespace qx::codecs {
namespace {

void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

// A file that ends early is as damaged as one with a bad checksum.
void read_from(png_structp png, png_bytep data, size_t bytes) {
    if (static_cast<InputFile*>(png_get_io_ptr(png))->read(data, bytes) != bytes) png_error(png, "truncated");
}

void write_to(png_structp png, png_bytep data, size_t bytes) {
    if (!static_cast<OutputFile*>(png_get_io_ptr(png))->write(data, bytes)) png_error(png, "write failed");
}

void no_flush(png_structp) {}

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    NewBitmap* bitmap = nullptr;
    PictureMeta* meta = nullptr;
    std::vector<uint8_t> row;

    ~ReadState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

int32_t read_png(ReadState& s, InputFile& file, const LoadRequest& request) {
    if (setjmp(png_jmpbuf(s.png))) return KRN_ERR_BAD_STORAGE;
    png_set_read_fn(s.png, &file, read_from);
    png_read_info(s.png, s.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0) return KRN_ERR_BAD_STORAGE;
    s.meta->width = static_cast<int32_t>(std::min<png_uint_32>(width, INT32_MAX));
    s.meta->height = static_cast<int32_t>(std::min<png_uint_32>(height, INT32_MAX));
    s.meta->sample_bits = colorType == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
    if (!request.admits(width, height, png_bitmap_bits(request, colorType, depth), s.meta))
        return QX_ERR_PICTURE_TOO_LARGE;

    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(s.png, s.info, &profileName, &compression, &profile, &profileBytes) != 0 && profile)
        s.meta->icc.assign(profile, profile + profileBytes);
#ifdef PNG_eXIf_SUPPORTED
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(s.png, s.info, &exifBytes, &exif) != 0 && exif)
        s.meta->orientation = exif_orientation(exif, exifBytes);
#endif

    // Transparency is not carried by the bitmaps: an alpha channel is
    // stripped, a tRNS chunk ignored, and the caller told.
    s.meta->dropped_alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    // (Expanding a palette would turn its tRNS into an alpha channel.)
    if (s.meta->dropped_alpha) png_set_strip_alpha(s.png);
    const bool gray = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);

    int32_t bits = 24, order = request.color_order;
    if (request.bits_per_pixel == 24) {
        if (gray) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
            png_set_gray_to_rgb(s.png);
        }
        if (depth == 16) png_set_strip_16(s.png);
    } else if (gray) {
        order = COLOR_ORDER_GRAY;
        if (depth == 1) {
            bits = 1;
        } else if (depth < 16) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
            bits = 8;
        } else {
            bits = 16;
        }
    } else if (depth == 16) {
        bits = 48;
    }
    if (depth == 16 && bits != 24) png_set_swap(s.png);  // the bitmaps keep little-endian words
    if (!gray || request.bits_per_pixel == 24) {
        if (order == COLOR_ORDER_BGR) png_set_bgr(s.png);
    }
    const int passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);

    const size_t rowBytes = png_get_rowbytes(s.png, s.info);
    if (rowBytes != (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8) return KRN_ERR_BAD_STORAGE;

    const int32_t created = s.bitmap->create(static_cast<int32_t>(width), static_cast<int32_t>(height), bits, order);
    if (created != FX_SUCCESS) return created;

    // An interlaced file delivers every row once per pass, each time adding
    // that pass's pixels to what the row already holds: the bitmap itself
    // keeps the rows between passes.
    const int32_t h = static_cast<int32_t>(height);
    s.row.resize(rowBytes);
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < h; ++y) {
            if (pass > 0) {
                const int32_t r = s.bitmap->get(y, s.row.data());
                if (r != FX_SUCCESS) return r;
            }
            png_read_row(s.png, s.row.data(), nullptr);
            const int32_t r = s.bitmap->put(y, s.row.data());
            if (r != FX_SUCCESS) return r;
        }
    }
    return FX_SUCCESS;
}

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row;
    ~WriteState() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

int32_t write_png(WriteState& s, OutputFile& file, RowSource& source, const std::vector<uint8_t>& icc,
                  int32_t level) {
    if (setjmp(png_jmpbuf(s.png))) return FX_ERR_FILE_WRITE;
    png_set_write_fn(s.png, &file, write_to, no_flush);
    int depth = 8, colorType = PNG_COLOR_TYPE_RGB;
    switch (source.kind()) {
        case SaveKind::Gray1: depth = 1; colorType = PNG_COLOR_TYPE_GRAY; break;
        case SaveKind::Gray8: depth = 8; colorType = PNG_COLOR_TYPE_GRAY; break;
        case SaveKind::Gray16: depth = 16; colorType = PNG_COLOR_TYPE_GRAY; break;
        case SaveKind::Rgb8: depth = 8; colorType = PNG_COLOR_TYPE_RGB; break;
        case SaveKind::Rgb16: depth = 16; colorType = PNG_COLOR_TYPE_RGB; break;
    }
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(source.width()), static_cast<png_uint_32>(source.height()),
                 depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty() && icc.size() <= PNG_UINT_31_MAX) {
        // A profile libpng finds unfit is left out, not a failed save.
        png_set_benign_errors(s.png, 1);
        png_set_iCCP(s.png, s.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                     static_cast<png_uint_32>(icc.size()));
    }
    // Level 6 with every filter tried on each row is what libpng does
    // unasked, and what the saves that name no level have always written.
    png_set_compression_level(s.png, level);
    if (depth >= 8) png_set_filter(s.png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    png_write_info(s.png, s.info);
    if (depth == 16) png_set_swap(s.png);
    for (int32_t y = 0; y < source.height(); ++y) {
        const int32_t r = source.row(y, s.row.data());
        if (r != FX_SUCCESS) return r;
        png_write_row(s.png, s.row.data());
    }
    png_write_end(s.png, nullptr);
    return FX_SUCCESS;
}

}  // namespace

int32_t load_png(InputFile& file, const LoadRequest& request, BitmapDescriptor* bitmap, PictureMeta* meta) {
    NewBitmap created(bitmap);
    ReadState s;
    s.bitmap = &created;
    s.meta = meta;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!s.png) return FX_ERR_NO_MEMORY;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return FX_ERR_NO_MEMORY;
    const int32_t r = read_png(s, file, request);
    if (r == FX_SUCCESS) created.keep();  // the caller's now
    return r;
}

int32_t save_png(OutputFile& file, RowSource& source, const std::vector<uint8_t>& icc, int32_t level) {
    WriteState s;
    s.row.resize(source.row_bytes());
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!s.png) return FX_ERR_NO_MEMORY;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return FX_ERR_NO_MEMORY;
    return write_png(s, file, source, icc, level);
}

}  // namespace qx::codecs
