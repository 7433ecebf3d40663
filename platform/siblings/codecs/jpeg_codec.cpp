// JPEG through libjpeg. Errors come back by longjmp to the function that
// called setjmp; that function keeps only trivially destructible locals and
// the state record in the caller's frame releases everything on every path.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "codec_internal.h"

namespace qx::codecs {
namespace {

// Decodes a JPEG held wholly in memory into a new bitmap, and encodes rows from a RowSource into
// an OutputFile. load_jpeg and save_jpeg set up a state record in their own frame and pass it to
// read_jpeg or write_jpeg, which call setjmp and drive the library. A library error reaches fail,
// which jumps back to that setjmp and ends as a single result code, after which the record's
// destructor destroys the library object. On a load the size is checked twice, from the separately
// parsed header and again from what libjpeg read.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The cast works because pub is the first member of ErrorManager, so its address is the record's
// address. The function that called setjmp must still be running.
[[noreturn]] void fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// libjpeg only warns about a truncated or damaged stream (and fills in the
// rest); such a file is refused instead of giving a half-gray picture.
void on_message(j_common_ptr cinfo, int level) {
    // Levels of 0 and above are trace messages and -1 is a warning. Warnings not listed below are
    // passed over and decoding goes on.
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            fail(cinfo);
        default:
            break;
    }
}

// Keeps libjpeg from printing to standard error.
void no_output(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so the replacements must come after it.
void install_errors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = fail;
    err.pub.emit_message = on_message;
    err.pub.output_message = no_output;
}

// The library calls this as decoding advances. A progressive file may hold a great many scans,
// each costing a pass over the picture, so small files could otherwise take very long.
void limit_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
        fail(cinfo);
}

struct ReadState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    // Set once jpeg_create_decompress has returned, so the destructor does not destroy an object
    // that was never created.
    bool initialised = false;
    NewBitmap* bitmap = nullptr;
    PictureMeta* meta = nullptr;
    std::vector<uint8_t> data;  // the whole file
    std::vector<uint8_t> scanline;
    std::vector<uint8_t> row;

    ReadState() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
    }
    ~ReadState() {
        if (initialised) jpeg_destroy_decompress(&cinfo);
    }
};

// Needs s.data loaded and s.bitmap and s.meta set. The buffers live in s because a longjmp would
// skip the destructors of local vectors.
int32_t read_jpeg(ReadState& s, const LoadRequest& request) {
    // The error table must be in place before the object is created, because creation itself can
    // report an error.
    s.cinfo.err = &s.err.pub;
    install_errors(s.err);
    if (setjmp(s.err.jump)) return KRN_ERR_BAD_STORAGE;
    jpeg_create_decompress(&s.cinfo);
    s.initialised = true;
    // Set after creation, which clears the structure except for its error and client pointers.
    s.progress.progress_monitor = limit_scans;
    s.cinfo.progress = &s.progress;
    // The library reads straight from this memory, so s.data must not change until decoding ends.
    jpeg_mem_src(&s.cinfo, s.data.data(), static_cast<unsigned long>(s.data.size()));
    jpeg_read_header(&s.cinfo, TRUE);
    // (A JPEG's bitmap has at most 3 bytes a pixel: the pixel limit rules.)
    if (!request.admits(s.cinfo.image_width, s.cinfo.image_height, 24, s.meta)) return QX_ERR_PICTURE_TOO_LARGE;

    const bool gray = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
    const bool bgr = request.color_order == COLOR_ORDER_BGR;
    int32_t bits = 24, order = request.color_order;
    // Gray stays at 8 bits only if the caller left the depth open; a request for 24 makes the
    // library expand it to colour. libjpeg does not turn CMYK into RGB, so that case is fetched as
    // four components and converted below.
    if (gray && request.bits_per_pixel == 0) {
        s.cinfo.out_color_space = JCS_GRAYSCALE;
        bits = 8;
        order = COLOR_ORDER_GRAY;
    } else if (cmyk) {
        s.cinfo.out_color_space = JCS_CMYK;
    } else {
        s.cinfo.out_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
    }
    jpeg_start_decompress(&s.cinfo);
    const int components = s.cinfo.output_components;
    // The buffer sizes and the loop below depend on this component count.
    if ((bits == 8 && components != 1) || (bits == 24 && components != (cmyk ? 4 : 3))) return KRN_ERR_BAD_STORAGE;

    const int32_t created = s.bitmap->create(static_cast<int32_t>(s.cinfo.output_width),
                                             static_cast<int32_t>(s.cinfo.output_height), bits, order);
    if (created != FX_SUCCESS) return created;

    const size_t width = s.cinfo.output_width;
    s.scanline.resize(width * static_cast<size_t>(components));
    s.row.resize(width * static_cast<size_t>(bits / 8));
    // Adobe writes CMYK inverted (0 = full ink), which is what nearly every
    // CMYK JPEG in the wild carries.
    const bool inverted = s.cinfo.saw_Adobe_marker;
    // The library advances output_scanline as it reads, so the row number is taken before the
    // call.
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int32_t y = static_cast<int32_t>(s.cinfo.output_scanline);
        JSAMPROW line = s.scanline.data();
        if (jpeg_read_scanlines(&s.cinfo, &line, 1) != 1) return KRN_ERR_BAD_STORAGE;
        const uint8_t* out = s.scanline.data();
        if (cmyk) {
            for (size_t x = 0; x < width; ++x) {
                // After the optional inversion 255 means no ink, so each colour is its own value
                // scaled by black: c = 200 and k = 100 give (20000 + 127) / 255 = 78.
                uint32_t c = out[4 * x], m = out[4 * x + 1], ye = out[4 * x + 2], k = out[4 * x + 3];
                if (!inverted) {
                    c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                }
                const auto r = static_cast<uint8_t>((c * k + 127) / 255);
                const auto g = static_cast<uint8_t>((m * k + 127) / 255);
                const auto b = static_cast<uint8_t>((ye * k + 127) / 255);
                s.row[3 * x] = bgr ? b : r;
                s.row[3 * x + 1] = g;
                s.row[3 * x + 2] = bgr ? r : b;
            }
            out = s.row.data();
        }
        const int32_t put = s.bitmap->put(y, out);
        if (put != FX_SUCCESS) return put;
    }
    // Reads on to the end marker, so a stream cut off after its last row is still refused through
    // on_message.
    jpeg_finish_decompress(&s.cinfo);
    return FX_SUCCESS;
}

// The compressed stream goes out through the sibling's file in blocks.
struct Destination {
    // Must stay the first member: the callbacks cast cinfo->dest back to Destination.
    jpeg_destination_mgr pub;
    OutputFile* file;
    uint8_t block[4096];
};

void start_destination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->block;
    d->pub.free_in_buffer = sizeof d->block;
}

// Called when the block is full. The whole block is written, without regard to free_in_buffer, as
// libjpeg requires. A failed write leaves through fail and becomes FX_ERR_FILE_WRITE.
boolean empty_destination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (!d->file->write(d->block, sizeof d->block)) ERREXIT(cinfo, JERR_FILE_WRITE);
    start_destination(cinfo);
    return TRUE;
}

// Writes the used part of the last block: with 1000 bytes free that is 3096.
void finish_destination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    const size_t used = sizeof d->block - d->pub.free_in_buffer;
    if (!d->file->write(d->block, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct WriteState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination destination;
    bool initialised = false;
    std::vector<uint8_t> row;

    WriteState() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&destination, 0, sizeof destination);
    }
    ~WriteState() {
        if (initialised) jpeg_destroy_compress(&cinfo);
    }
};

// s.row must already have the size of a source row. An early return leaves the compression
// unfinished; the destructor of s cleans up and save discards the file.
int32_t write_jpeg(WriteState& s, OutputFile& file, RowSource& source, int32_t quality) {
    s.cinfo.err = &s.err.pub;
    install_errors(s.err);
    if (setjmp(s.err.jump)) return FX_ERR_FILE_WRITE;
    jpeg_create_compress(&s.cinfo);
    s.initialised = true;
    s.destination.file = &file;
    s.destination.pub.init_destination = start_destination;
    s.destination.pub.empty_output_buffer = empty_destination;
    s.destination.pub.term_destination = finish_destination;
    s.cinfo.dest = &s.destination.pub;
    // For a JPEG choose_kind gives Gray8 or Rgb8, so anything else here is three 8-bit channels.
    const bool gray = source.kind() == SaveKind::Gray8;
    s.cinfo.image_width = static_cast<JDIMENSION>(source.width());
    s.cinfo.image_height = static_cast<JDIMENSION>(source.height());
    s.cinfo.input_components = gray ? 1 : 3;
    s.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space and include a quality, so this goes after the former
    // and before jpeg_set_quality.
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    jpeg_start_compress(&s.cinfo, TRUE);
    for (int32_t y = 0; y < source.height(); ++y) {
        const int32_t r = source.row(y, s.row.data());
        if (r != FX_SUCCESS) return r;
        JSAMPROW line = s.row.data();
        jpeg_write_scanlines(&s.cinfo, &line, 1);
    }
    // Calls finish_destination, which hands the last bytes to file; they may still sit in its
    // buffer until finish.
    jpeg_finish_compress(&s.cinfo);
    return FX_SUCCESS;
}

}  // namespace

// meta is filled before the checks, so a refused picture still reports its size and orientation.
int32_t load_jpeg(InputFile& file, const LoadRequest& request, BitmapDescriptor* bitmap, PictureMeta* meta) {
    NewBitmap created(bitmap);
    ReadState s;
    s.bitmap = &created;
    s.meta = meta;
    if (!file.read_all(&s.data, kMaxFileBytes)) return KRN_ERR_BAD_STORAGE;
    JpegHeader header = read_jpeg_header(s.data.data(), s.data.size());
    meta->width = header.width;
    meta->height = header.height;
    meta->sample_bits = header.precision;
    meta->orientation = header.orientation;
    // This build of the decoder takes 8-bit samples only.
    if (header.frame && header.precision != 8) return QX_ERR_UNSUPPORTED_PICTURE;
    // Refuses an oversized picture before libjpeg allocates anything. If no frame header was
    // found, the decision is left to read_jpeg.
    if (header.frame && !request.admits(uint64_t(header.width), uint64_t(header.height), 24, meta))
        return QX_ERR_PICTURE_TOO_LARGE;
    const int32_t r = read_jpeg(s, request);
    if (r == FX_SUCCESS) {
        created.keep();  // the caller's now
        meta->icc = std::move(header.icc);
    }
    return r;
}

int32_t save_jpeg(OutputFile& file, RowSource& source, int32_t quality, const std::vector<uint8_t>& icc) {
    static_assert(kMaxJpegSide <= JPEG_MAX_DIMENSION);
    WriteState s;
    s.row.resize(source.row_bytes());
    // Registered before the first byte is written, since the position is found in the opening
    // bytes of the stream.
    if (!icc.empty()) file.splice(jpeg_icc_segments(icc), OutputFile::SpliceAt::AfterJpegStart);
    return write_jpeg(s, file, source, quality);
}

}  // namespace qx::codecs
