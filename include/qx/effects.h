/* qxfx effects library (libqxfx): the exported effects.
 *
 * Every function returns FX_SUCCESS (1), a negative FX_ERR_ code of
 * qx/bitmap.h, 0 where "nothing to do" is documented, or a code of the
 * toolkit passed on unchanged (a progress callback's stop value included).
 * Bitmaps are changed in place. No function keeps state between calls,
 * throws, logs or ends the process. */
#ifndef QX_EFFECTS_H
#define QX_EFFECTS_H

#include "qx/utilities.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Convolution filters
 * ====================================================================== */

/* A square integer kernel. The record occupies 16 + 4 x Dimension^2 bytes;
 * StructSize is the size with a one-element matrix (20). */
typedef struct SpatialFilter {
    int32_t StructSize; /* 20 */
    int32_t Divisor;    /* the weighted sum is divided by it (truncated toward zero); 0 is refused */
    int32_t Bias;       /* added after the division, on the 8-bit scale (x 257 for 16-bit samples) */
    int32_t Dimension;  /* side of the kernel, at least 1 */
    int32_t Matrix[1];  /* Dimension^2 coefficients, row by row, top row and leftmost element first */
} SpatialFilter;

#define QX_SPATIAL_FILTER_STRUCT_SIZE 20
#define QX_SPATIAL_FILTER_BYTES(dimension) (16 + 4 * (dimension) * (dimension))

/* Built-in 3x3 filters, selected by passing QX_BUILTIN_FILTER(index). */
#define QX_BUILTIN_FILTER(index) ((const SpatialFilter*)(uintptr_t)(index))
enum {
    SPATIAL_EMBOSS_N = 0, SPATIAL_EMBOSS_NE, SPATIAL_EMBOSS_E, SPATIAL_EMBOSS_SE,
    SPATIAL_EMBOSS_S, SPATIAL_EMBOSS_SW, SPATIAL_EMBOSS_W, SPATIAL_EMBOSS_NW,
    SPATIAL_GRADIENT_N = 8, SPATIAL_GRADIENT_NE, SPATIAL_GRADIENT_E, SPATIAL_GRADIENT_SE,
    SPATIAL_GRADIENT_S, SPATIAL_GRADIENT_SW, SPATIAL_GRADIENT_W, SPATIAL_GRADIENT_NW,
    SPATIAL_LAPLACE_4 = 16, SPATIAL_LAPLACE_8, SPATIAL_LAPLACE_WEIGHTED, SPATIAL_LAPLACE_DIAGONAL,
    SPATIAL_LAPLACE_VERTICAL, SPATIAL_LAPLACE_HORIZONTAL,
    SPATIAL_SOBEL_HORIZONTAL = 22, SPATIAL_SOBEL_VERTICAL,
    SPATIAL_PREWITT_HORIZONTAL = 24, SPATIAL_PREWITT_VERTICAL,
    SPATIAL_SHIFT_DIAGONAL = 26, SPATIAL_SHIFT_VERTICAL, SPATIAL_SHIFT_HORIZONTAL,
    SPATIAL_LINE_HORIZONTAL = 29, SPATIAL_LINE_VERTICAL, SPATIAL_LINE_RISING, SPATIAL_LINE_FALLING,
    SPATIAL_BUILTIN_COUNT = 33
};

/* Correlates every sample with the kernel (edges repeat the nearest pixel):
 * out = clamp(sum / Divisor + Bias). A `filter` value below 65536 is the
 * index of a built-in filter (null is index 0). The picture is the same
 * whatever the bitmap's Orientation: the kernel is turned to the stored
 * order. Errors: -814 null bitmap, -789 StructSize of the bitmap or the
 * filter, -1364 gray 32-bit, -1360 signed samples, -13 index >= 33,
 * Dimension < 1 or Divisor 0, -1 memory. */
QX_API int32_t Qx_SpatialFilterBitmap(BitmapDescriptor* bitmap, const SpatialFilter* filter);

/* Emboss lit from `direction` 0..7 (north, north-east, ... clockwise), `depth`
 * 0..1000 (500 = the plain built-in emboss). Errors: -2 null or unallocated
 * bitmap, -789, -1364, -1360, -13 out of range, -1. */
QX_API int32_t Qx_EmbossBitmap(BitmapDescriptor* bitmap, uint32_t direction, uint32_t depth);

/* `sharpness` -1000..1000: negative softens (-1000 is the 3x3 mean), positive
 * sharpens; 0 changes nothing and returns 1 at once. Errors as emboss. */
QX_API int32_t Qx_SharpenBitmap(BitmapDescriptor* bitmap, int32_t sharpness);

/* ======================================================================
 * Pass-through operations of the utilities library
 * ====================================================================== */

/* ======================================================================
 * Tone curves and lookup tables
 * ====================================================================== */

/* ======================================================================
 * Picture mosaics
 * ====================================================================== */

/* ======================================================================
 * Edge, line and binary filters
 * ====================================================================== */

/* ======================================================================
 * Image statistics
 * ====================================================================== */

/* What Qx_GetBitmapStatisticsInfo reports: 48 bytes, packed on 4 bytes so
 * that the doubles sit at offsets 4, 12 and 40 on every target. */
#pragma pack(push, 4)
typedef struct StatisticsInfo {
    int32_t  Reserved;        /*  0: neither read nor written */
    double   StdDev;          /*  4: population standard deviation of the levels in the range */
    double   Mean;            /* 12: mean level in the range */
    int32_t  Median;          /* 20: level of the pixel of rank floor(n/2) (counting from 1); one pixel: its level */
    int32_t  Maximum;         /* 24: highest level in the range with a pixel */
    int32_t  Minimum;         /* 28: lowest level in the range with a pixel */
    uint32_t PixelCount;      /* 32: pixels whose level lies in the range */
    uint32_t TotalPixelCount; /* 36: pixels of the whole histogram */
    double   Percent;         /* 40: PixelCount x 100 / TotalPixelCount */
} StatisticsInfo;
#pragma pack(pop)

/* Statistics of one channel (0 gray level, 1 red, 2 green, 3 blue) over the
 * inclusive level range start..end.
 * Histogram entries: 12- and 16-bit gray measure the significant bits
 * FirstSignificantBit..LastSignificantBit (-1: 0 and BitsPerPixel-1) in
 * 2^w entries, w = Last - First + 1; start and end are then on the full
 * 12- or 16-bit scale and levels are reported on it by bit replication.
 * 48- and 64-bit bitmaps: 65536 entries; all others: 256. An `end` beyond
 * the last entry is limited to it. Signed samples (BITMAP_SIGNED) are
 * reordered so that the most negative value comes first; 12/16-bit gray
 * without BITMAP_REMAP then reports signed levels.
 * A LastSignificantBit of -1 is replaced by BitsPerPixel-1 in the caller's
 * descriptor. An empty range gives FX_SUCCESS with every output 0 except
 * TotalPixelCount.
 * Errors: -814 null bitmap, -789 StructSize, -1364 gray 32-bit, -13 null
 * statistics, end < start, channel > 3, a significant-bit window outside
 * 0 <= first <= last < bits, or a negative RemapLength with BITMAP_REMAP;
 * -1 memory; the histogram operation's code (a progress stop included). */
QX_API int32_t Qx_GetBitmapStatisticsInfo(BitmapDescriptor* bitmap, StatisticsInfo* statistics, uint32_t channel,
                                          uint32_t start, uint32_t end);

/* ======================================================================
 * Artistic effects
 * ====================================================================== */

/* ======================================================================
 * Blending and masks
 * ====================================================================== */

/* Lays the source rectangle (srcX, srcY, width, height) over the
 * destination rectangle (dstX, dstY, width, height), both clipped to their
 * bitmaps, with one opacity:  d = floor((d (S - w) + s w) / S), S = 256 for
 * 8-bit rows, 65536 for 16-bit rows. The row format and the opacity range:
 *   destination gray of at most 8 bits         8-bit gray,   0..255
 *   both gray, either of 12 or 16 bits          16-bit gray,  0..65535 (0..4095 if either is 12-bit, w = 16 x opacity)
 *   either side colour of at most 32 bits       8-bit colour, 0..255
 *   otherwise                                   16-bit colour, as 16-bit gray
 * The source is read from a snapshot taken before anything is written, so
 * source and destination may be the same bitmap, rectangles overlapping.
 * Orientations are restored. Bitmap regions are not consulted.
 * Returns 1, 0 when the rectangles leave nothing to blend, or: -814 null
 * bitmap, -789 StructSize, -1364 gray 32-bit, -1360 signed samples,
 * -13 opacity out of range, -2 unallocated bitmap, -1 memory, the toolkit's
 * code (a progress stop included). */
QX_API int32_t Qx_AlphaBlendBitmap(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
                                   BitmapDescriptor* src, int32_t srcX, int32_t srcY, int32_t opacity);

/* As Qx_AlphaBlendBitmap, but every sample is weighted by the matching
 * sample m of `mask`: d = floor((d (S - m) + s m) / S), m = 0 keeps d.
 * (maskX, maskY) is the mask pixel under the first pixel of the clipped
 * destination rectangle; destination pixels outside the mask keep their
 * values. The mask must be at least width x height, else 0.
 * Errors: -814 null dst, src or mask, -789 StructSize, -1360 signed
 * samples (checked per bitmap in that order), -2 unallocated, then as
 * Qx_AlphaBlendBitmap. */
QX_API int32_t Qx_FeatherAlphaBlendBitmap(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width,
                                          int32_t height, BitmapDescriptor* src, int32_t srcX, int32_t srcY,
                                          BitmapDescriptor* mask, int32_t maskX, int32_t maskY);

/* Transparency blend: mask pixel (0, 0) lies under source pixel (srcX,
 * srcY) and the mask must cover width x height (else 0). Per sample, with
 * mask sample a (MAX keeps d), optionally modulated by a gray texture
 * sample t tiled from *textureOrigin at the requested corner,
 * v = clamp(a + t - S/2, 0, MAX):  u = floor((s (S - v) + d v) / S), then
 * d = floor((d (S - w) + u w) / S) with the opacity weight w.
 * Mode: an allocated texture uses mask and texture; else an allocated mask
 * alone; else the plain blend of Qx_AlphaBlendBitmap.
 * Errors in this order: texture, then mask (when not null): -789, -1364;
 * src, then dst: -814, -789, -1364; mask, src or dst signed: -1360;
 * opacity: -13; then -2 for an unallocated dst or src (or a null or
 * unallocated mask with a texture), -13 for a null textureOrigin or an
 * empty texture with an allocated texture, -1 memory, toolkit codes. */
QX_API int32_t Qx_TextureAlphaBlendBitmap(BitmapDescriptor* dst, int32_t dstX, int32_t dstY, int32_t width,
                                          int32_t height, BitmapDescriptor* src, int32_t srcX, int32_t srcY,
                                          BitmapDescriptor* mask, int32_t opacity, BitmapDescriptor* texture,
                                          const POINT* textureOrigin);

/* Fade flags of Qx_CreateFadedMask */
#define FADE_OUTWARD        0x01 /* fade outside the shape (within `margin`), else inside */
#define FADE_FINISH_PLAIN   0x02 /* finish the unreached area in black or white instead of fillColor */
#define FADE_FINISH_SWAP    0x04 /* with 0x02: swaps the black/white choice */
#define FADE_INVERT         0x08 /* frames of 255 - level */
#define FADE_FINISH_FILL    0x10 /* with 0x02: treat pixels of fillColor too (see 0x20) */
#define FADE_FINISH_MERGE   0x20 /* with 0x10: fill them with the same colour, else the opposite */

/* Builds a 24-bit mask from the bitmap's region by painting one-pixel
 * frames of rising gray: level 0 first, + levelStep after every
 * levelRepeat frames (at most 255), until level >= maxLevel, the shape is
 * peeled away or fadeLength + 1 frames are painted. Inward fades cover the
 * bounding rectangle of the region; outward fades add margin + 1 pixels on
 * every side. The area the fade does not reach is finished per the
 * FADE_ flags, the rest of the mask holds fillColor. The mask receives new
 * pixel data (an allocated mask is freed first) and no region; its
 * StructSize is set to 168.
 * Returns 1, 0 when the bitmap has no region (the mask is then untouched
 * but for StructSize), or: -2 null or unallocated bitmap, -789 StructSize
 * of the bitmap or maskStructSize, -1360 signed samples, -814 null mask,
 * -13 fadeLength, levelStep or levelRepeat below 1 or a negative margin
 * on an outward fade, -1 memory or a mask too large, toolkit codes (a
 * progress stop included). */
QX_API int32_t Qx_CreateFadedMask(BitmapDescriptor* bitmap, BitmapDescriptor* mask, int32_t maskStructSize,
                                  int32_t fadeLength, int32_t levelStep, int32_t levelRepeat, int32_t margin,
                                  int32_t flags, int32_t maxLevel, COLORREF fillColor);

/* ======================================================================
 * Borders and frames
 * ====================================================================== */

/* ======================================================================
 * Hidden messages
 * ====================================================================== */

/* A text or a file hidden in the low bits of the samples of a 24-bit, 48-bit,
 * 16-bit gray or 8-bit gray bitmap (lowest bit of 8-bit samples, low 4 bits
 * of 16-bit samples), starting at a chosen pixel.
 *
 * Stored format (read back by other builds, so it never changes): the stream
 *   int32 M (little-endian), kind (1 text, 2 file), 0xFF, N, P,
 *   P bytes password (UTF-16LE with its zero; P = 0 for the default password),
 *   N bytes file name (UTF-16LE with its zero; N = 0 for a text),
 *   M bytes message (a text: UTF-16LE with its zero)
 * has every byte j added (mod 256) to byte j mod L of the password's UTF-16LE
 * form (L = characters of the password in use), is cut into 9-bit groups
 * (most significant bit first) and each group spread as a 16-bit codeword
 * with row and column parity over 16 (8-bit) or 4 (16-bit) consecutive
 * samples, in stored-row order after the bitmap is brought to orientation 1.
 *
 * NOT confidential: the scrambling is a keyed obfuscation whose key travels in
 * the picture itself. The password is stored in the picture (scrambled by
 * itself under known header bytes) and the default password is a fixed,
 * public value of the library's build configuration: anyone who reads the
 * samples can recover the password, the file name (stored exactly as passed
 * in FileName, folders included: pass a bare name to keep the folder layout
 * private) and the message. Encrypt the data before hiding it if it must be
 * kept secret.
 *
 * The record carries pointers: 24 bytes on 32-bit builds (the stored size),
 * sizeof(MessageOptions) elsewhere. StructSize is not examined. */
typedef struct MessageOptions {
    uint32_t StructSize;           /* QX_MESSAGE_OPTIONS_STRUCT_SIZE by convention; not examined */
    QX_WCHAR* Message;             /* embed: the text, or null to hide FileName;
                                      extract (out): the message block, null after a file was written */
    const QX_WCHAR* Password;      /* 1..126 characters, or null for the default password */
    QX_WCHAR* FileName;            /* embed: the file to hide (used when Message is null), at most 126
                                      characters, stored as given; extract (out): the path written */
    const QX_WCHAR* OutputFolder;  /* extract: folder of the written file, or null for the current folder */
    const POINT* Position;         /* first pixel of the data, or null for (Width / 8, Height / 8) */
} MessageOptions;

#define QX_MESSAGE_OPTIONS_STRUCT_SIZE ((uint32_t)sizeof(MessageOptions))
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(MessageOptions) == 24, "MessageOptions is 24 bytes on 32-bit builds");
static_assert(offsetof(MessageOptions, Message) == 4 && offsetof(MessageOptions, Password) == 8 &&
              offsetof(MessageOptions, FileName) == 12 && offsetof(MessageOptions, OutputFolder) == 16 &&
              offsetof(MessageOptions, Position) == 20, "MessageOptions field offsets");
#endif

/* Hides Message (or the bytes and the name of the file FileName) in the
 * bitmap. Only the low bits of the samples from the start position to the
 * last one used change; a region of the bitmap does not limit the
 * embedding and is kept. The caller's record is only read.
 * Progress: 16, 17, 25, 50 (8-bit samples) or 75 (16-bit samples), the rows
 * written from 51 or 76 to 99, then 100; a stop is returned.
 * Errors, in this order: -2 null or unallocated bitmap, -789, -1364, -814 null
 * options, -13 Message and FileName both null, -12 another kind of bitmap,
 * -1 memory, -13 Position outside the bitmap, -13 empty Password or one of
 * more than 126 characters, -13 FileName of more than 126 characters,
 * -14 the file cannot be opened, -7 it cannot be read whole, -910 the data do
 * not fit between the start position and the end of the bitmap (the bitmap
 * is unchanged), then codes of the toolkit. */
QX_API int32_t Qx_AddMessageToBitmap(BitmapDescriptor* bitmap, const MessageOptions* options);

/* Reads back what Qx_AddMessageToBitmap hid with the same Position and
 * Password. The bitmap is never changed; its samples are untrusted input.
 * A text: on success options->Message points to a block holding the M
 * stored bytes followed by two zero bytes (a text is always terminated).
 * A file: only the last component of the stored name (after the last '\' or
 * '/') is used; it is written to OutputFolder (or the current folder) under a
 * temporary name and then renamed over an existing file of that name, so a
 * failure leaves an existing file intact; options->FileName points to the
 * path written and options->Message is null. The caller releases both blocks
 * with KrnGlobalFree. On failure the caller's record is unchanged.
 * Progress: 2, 14, 50, 75, 81, 99, 100; a stop is returned.
 * Errors, in this order: -2 null or unallocated bitmap, -789, -1364, -814 null
 * options, -12 another kind of bitmap, -1 memory, -13 Position outside the
 * bitmap, -13 empty Password or one of more than 126 characters, -911 no
 * valid message at the position (also: a stored length that does not fit the
 * bitmap, a stored string without its zero, a stored file name whose last
 * component is empty, "." or "..", names a device, ends in a dot or a space,
 * or contains ':' (a drive or stream), a control character or one of
 * < > " | ? *), -912 the stored password differs, -14 the file cannot be
 * created, -5 it cannot be written, then codes of the toolkit. */
QX_API int32_t Qx_ExtractMessageFromBitmap(BitmapDescriptor* bitmap, MessageOptions* options);

/* ======================================================================
 * Region geometry
 * ====================================================================== */

#ifdef __cplusplus
}

static_assert(sizeof(SpatialFilter) == 20, "SpatialFilter is 20 bytes");
static_assert(sizeof(StatisticsInfo) == 48, "StatisticsInfo is 48 bytes");
static_assert(offsetof(StatisticsInfo, StdDev) == 4);
static_assert(offsetof(StatisticsInfo, Mean) == 12);
static_assert(offsetof(StatisticsInfo, Median) == 20);
static_assert(offsetof(StatisticsInfo, Maximum) == 24);
static_assert(offsetof(StatisticsInfo, Minimum) == 28);
static_assert(offsetof(StatisticsInfo, PixelCount) == 32);
static_assert(offsetof(StatisticsInfo, TotalPixelCount) == 36);
static_assert(offsetof(StatisticsInfo, Percent) == 40);
#endif

#endif /* QX_EFFECTS_H */
