/* qxfx codecs sibling (QXFIL15U.DLL, libqxfil15u.so on Linux): reads and
 * writes PNG and JPEG pictures as bitmaps of the core library.
 *
 * Nothing links this module: callers load it beside the core library and
 * take its entry points as typed function pointers, in C as in C++:
 *   HMODULE m = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
 *   QxLoadBitmapFn load = (QxLoadBitmapFn)KrnGetProcFunction(m, QX_LOAD_BITMAP_NAME);
 * and release it with KrnFreeLibrary. Paths are UTF-16; '\' and '/' both
 * separate folders.
 *
 * Results of a load, besides 1 and the argument codes of each entry point:
 *   QX_ERR_NOT_A_PICTURE (-110)      this file is not a picture the module can read: neither PNG nor
 *                                    JPEG, damaged or truncated, empty, a folder, a FIFO or a device
 *   QX_ERR_PICTURE_TOO_LARGE (-111)  the picture has more pixels than the limit in force (see
 *                                    QX_DEFAULT_PIXEL_LIMIT and Qx_SetPixelLimit); Qx_LoadBitmapEx
 *                                    reports its size and the limit for its kind
 *   QX_ERR_UNSUPPORTED_PICTURE (-112) a picture of a kind the module does not decode (JPEG with
 *                                    12-bit samples; on Windows also arithmetic coding)
 *   FX_ERR_FILE_OPEN (-14)           the file does not exist or cannot be opened
 *   FX_ERR_NO_MEMORY (-1)            memory ran out
 *   KRN_ERR_BAD_STORAGE (-100)       the module failed as a whole (an internal failure that says
 *                                    nothing about the file); a caller that cannot load the module at
 *                                    all sees its own loader fail instead
 * The first three concern one file only: a caller going through many files
 * skips that file and goes on; -100 means no further file will load either.
 *
 * Backends: on Linux libpng and libjpeg-turbo; on Windows the header-only
 * stb codecs (stb_image reads, stb_image_write writes JPEG and 8-bit PNG,
 * 1- and 16-bit PNG files come from the module's own writer). Both behave
 * as described below, except that on Windows
 *  - a gray bitmap saved as JPEG is written in colour with three equal
 *    channels (stb's encoder has no gray JPEG) and so loads back as 24-bit;
 *  - JPEG files with arithmetic coding are refused (-112);
 *  - damage inside the compressed data of a JPEG whose marker structure is
 *    whole may load as a disturbed picture instead of giving -110. */
#ifndef QX_CODECS_H
#define QX_CODECS_H

#include "qx/core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QX_CODECS_MODULE_NAME u"QXFIL15U.DLL"
#define QX_LOAD_BITMAP_NAME "Qx_LoadBitmap"
#define QX_SAVE_BITMAP_NAME "Qx_SaveBitmap"
#define QX_LOAD_BITMAP_EX_NAME "Qx_LoadBitmapEx"
#define QX_SAVE_BITMAP_EX_NAME "Qx_SaveBitmapEx"
#define QX_SET_PIXEL_LIMIT_NAME "Qx_SetPixelLimit"
#define QX_SAVE_BITMAP_WITH_OPTIONS_NAME "Qx_SaveBitmapWithOptions"
#define QX_RELEASE_PICTURE_INFO_NAME "Qx_ReleasePictureInfo"

#define QX_ERR_NOT_A_PICTURE        (-110)
#define QX_ERR_PICTURE_TOO_LARGE    (-111)
#define QX_ERR_UNSUPPORTED_PICTURE  (-112)

/* The largest picture a load accepts unless told otherwise: a few
 * megabytes of compressed file can announce a picture of many gigabytes (a
 * 1.5 MB PNG of 16384 x 16384 16-bit colour decodes to 1.6 GB), and these
 * keep such files out while admitting the photos of every camera:
 * 200,000,000 pixels (a 200-megapixel sensor's 16320 x 12240), and at most
 * 1 GiB of decoded pixels, which bounds 16-bit colour (6 bytes a pixel) to
 * 178,956,970 pixels (about 13377 x 13377). Each is checked on the file's
 * header, before any pixel storage is asked for. A limit set with
 * Qx_SetPixelLimit or QX_PIXEL_LIMIT_VARIABLE replaces both: it counts
 * pixels of any kind. */
#define QX_DEFAULT_PIXEL_LIMIT ((int64_t)200000000)
#define QX_DEFAULT_DECODED_LIMIT ((int64_t)1 << 30) /* bytes of the bitmap a load makes */
/* QX_PIXEL_LIMIT_VARIABLE (qx/core.h) raises or lowers the limit for a
 * process, read when no limit was set by Qx_SetPixelLimit. */

/* Loads a PNG or a JPEG picture (told apart by the file's content, not its
 * name) into `bitmap` as a new bitmap of KrnCreateBitmap, stored top-down
 * (Orientation 1) in the order the picture is shown: a file whose EXIF
 * orientation tag says the camera was turned is turned upright. The
 * descriptor's previous contents are ignored.
 *
 * bitsPerPixel 24: always 24-bit, three 8-bit samples in `colorOrder`
 *   (0 R,G,B; 1 B,G,R); 16-bit samples keep their high byte, gray is
 *   repeated in the three samples.
 * bitsPerPixel 0: the file's own kind —
 *   1-bit gray PNG           -> 1-bit, gray palette (bit 1 white)
 *   2-, 4-, 8-bit gray, gray JPEG -> 8-bit, gray palette (levels scaled to 0..255)
 *   16-bit gray PNG          -> 16-bit gray (ColorOrder 2)
 *   8-bit RGB, palette PNG, colour JPEG -> 24-bit in `colorOrder`
 *   16-bit RGB PNG           -> 48-bit in `colorOrder`
 * 16-bit samples are stored as little-endian words.
 *
 * An alpha channel (or PNG transparency) is dropped: when `reserved1` is not
 * null it is an int32_t* that receives 1 when that happened, else 0.
 * `reserved2` is not used.
 *
 * Returns 1, or: -814 null path or bitmap, -789 structSize not 168,
 * -12 bitsPerPixel other than 0 and 24, -13 colorOrder other than 0 and 1,
 * one of the load results above, or the code of KrnCreateBitmap/KrnPutRow.
 * On failure the descriptor holds no pixel data and nothing is left
 * allocated. */
QX_API int32_t Qx_LoadBitmap(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                             int32_t bitsPerPixel, int32_t colorOrder, void* reserved1, void* reserved2);

/* Save formats */
#define QX_SAVE_BY_EXTENSION 0 /* .png -> PNG; .jpg, .jpeg -> JPEG (any letter case) */
#define QX_SAVE_PNG          1
#define QX_SAVE_JPEG         2

/* Writes the bitmap's picture (whatever its Orientation) to `path`.
 * PNG keeps the depth and kind: 1-bit gray -> 1-bit gray, other gray
 * palettes (1, 4, 8 bits) -> 8-bit gray, 12- and 16-bit gray -> 16-bit gray
 * (12-bit levels scaled to 0..65535), 24 and 32 bits -> 8-bit RGB, 48 and 64
 * bits -> 16-bit RGB (the fourth word of 64-bit pixels is left out), colour
 * palettes and 16-bit 5-5-5 -> 8-bit RGB.
 * JPEG is 8-bit: gray for gray bitmaps, colour otherwise; `quality` 1..100,
 * 0 means 90 (ignored for PNG). PNG is compressed at level 6 (see
 * Qx_SaveBitmapWithOptions for a choice).
 * The file is written as the core's KrnCreateReplacementFile writes: under
 * a temporary name and renamed over `path` only when complete, so a failure
 * leaves no partial file and an existing file unchanged; a symbolic link is
 * written through to its file; an existing file keeps its permission bits
 * (and its owner where the system allows); a file the caller may not write
 * is refused; the other names of a file with hard links keep the old
 * picture.
 *
 * Returns 1, or: -814 null path or bitmap, -789 structSize not 168,
 * -2 bitmap without pixel data, -12 a depth it cannot write, -13 format or
 * quality out of range or an extension it does not know,
 * -103 (KRN_ERR_FILE_NOT_WRITABLE) `path` is a file the caller may not
 * write, -14 the temporary file cannot be created (a missing or read-only
 * folder), -5 `path` is a folder, or writing or renaming failed, -1 memory,
 * or the code of KrnChangeOrientation/KrnGetRow. */
QX_API int32_t Qx_SaveBitmap(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                             int32_t format, int32_t quality);

/* What travels with a picture besides its pixels. Zero it and set
 * StructSize before a load; give the same record to the save to carry the
 * colour profile over; release it with Qx_ReleasePictureInfo. */
typedef struct QxPictureInfo {
    int32_t  StructSize;     /* sizeof(QxPictureInfo) */
    int32_t  Orientation;    /* load: the file's EXIF orientation (1..8), 1 without a tag */
    int32_t  Width;          /* load: the picture's size as the file gives it, also when */
    int32_t  Height;         /*   the load refuses it as too large (-111) */
    int64_t  PixelLimit;     /* load: the limit in force for this picture's kind, in pixels */
    int32_t  SampleBits;     /* load: bits per sample in the file; save: bits per sample written */
    int32_t  DroppedAlpha;   /* load: 1 when an alpha channel or transparency was dropped */
    int32_t  ReducedDepth;   /* save: 1 when the file holds fewer bits per sample than the
                                bitmap (a 16-bit picture written as JPEG) */
    uint32_t IccProfileBytes;
    uint8_t* IccProfile;     /* load: the file's ICC colour profile (PNG iCCP, JPEG APP2), a
                                block of the core's allocator, or null; save: written into
                                the file when not null */
} QxPictureInfo;

/* Qx_LoadBitmap that also fills `info` (which may be null) and keeps the
 * stored order of the file: the bitmap's Orientation is the file's EXIF
 * orientation, so the toolkit shows and processes the picture as cameras
 * and viewers do without turning its pixels first. Any IccProfile already
 * in `info` is released first. On failure `info` holds no profile. */
QX_API int32_t Qx_LoadBitmapEx(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                               int32_t bitsPerPixel, int32_t colorOrder, QxPictureInfo* info);

/* Qx_SaveBitmap that writes the colour profile of `info` (which may be
 * null) and reports in it what the file holds. A picture is always written
 * in the order it is shown, without an orientation tag. */
QX_API int32_t Qx_SaveBitmapEx(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                               int32_t format, int32_t quality, QxPictureInfo* info);

/* How a save writes the file. Zeroed and with StructSize set it writes
 * by the extension, JPEG at quality 90 and PNG uncompressed (Compression 0):
 * set Compression to QX_PNG_COMPRESSION_DEFAULT for the default. */
typedef struct QxSaveOptions {
    int32_t StructSize;   /* sizeof(QxSaveOptions) */
    int32_t Format;       /* QX_SAVE_BY_EXTENSION, QX_SAVE_PNG or QX_SAVE_JPEG */
    int32_t Quality;      /* JPEG: 1..100, 0 means 90 (ignored for PNG) */
    int32_t Compression;  /* PNG: 0..9 or QX_PNG_COMPRESSION_DEFAULT (ignored for JPEG) */
} QxSaveOptions;

/* PNG compression levels trade time for size; the pixels are the same at
 * every level. 0 stores the rows as they are (the largest file, written
 * fastest); 1..9 are the deflate levels, each row filtered by the filter
 * that suits it best. On a 12-megapixel photo level 2 writes in about a
 * sixth of the time of level 6 (what Qx_SaveBitmap writes) for a file about
 * a tenth larger; level 9 is slower again for a file a few per cent smaller. */
#define QX_PNG_COMPRESSION_DEFAULT (-1) /* QX_PNG_DEFAULT_LEVEL */
#define QX_PNG_DEFAULT_LEVEL 2

/* Qx_SaveBitmapEx with the format, the JPEG quality and the PNG
 * compression in `options` (not null). Returns what Qx_SaveBitmapEx
 * returns; -789 also for an options record of another size, -13 for a
 * compression outside 0..9 that is not QX_PNG_COMPRESSION_DEFAULT. */
QX_API int32_t Qx_SaveBitmapWithOptions(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                                        const QxSaveOptions* options, QxPictureInfo* info);

/* Releases the profile block of `info` and clears the pointer. */
QX_API void Qx_ReleasePictureInfo(QxPictureInfo* info);

/* The pixel limit of loads: pixels > 0 sets it for the process, a negative
 * value returns to QX_PIXEL_LIMIT_VARIABLE or the default, 0 changes
 * nothing. Returns the limit in force afterwards (for the default,
 * QX_DEFAULT_PIXEL_LIMIT: kinds of more than 5 bytes a pixel get less, see
 * there). The limit is the core's (KrnSetPixelLimit, KrnGetPixelLimit), so
 * it also raises the bound on the pictures the effects make. */
QX_API int64_t Qx_SetPixelLimit(int64_t pixels);

typedef int32_t(QX_CALL* QxLoadBitmapFn)(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                                         int32_t bitsPerPixel, int32_t colorOrder, void* reserved1,
                                         void* reserved2);
typedef int32_t(QX_CALL* QxSaveBitmapFn)(const QX_WCHAR* path, const BitmapDescriptor* bitmap,
                                         int32_t structSize, int32_t format, int32_t quality);
typedef int32_t(QX_CALL* QxLoadBitmapExFn)(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                                           int32_t bitsPerPixel, int32_t colorOrder, QxPictureInfo* info);
typedef int32_t(QX_CALL* QxSaveBitmapExFn)(const QX_WCHAR* path, const BitmapDescriptor* bitmap,
                                           int32_t structSize, int32_t format, int32_t quality,
                                           QxPictureInfo* info);
typedef int32_t(QX_CALL* QxSaveBitmapWithOptionsFn)(const QX_WCHAR* path, const BitmapDescriptor* bitmap,
                                                    int32_t structSize, const QxSaveOptions* options,
                                                    QxPictureInfo* info);
typedef void(QX_CALL* QxReleasePictureInfoFn)(QxPictureInfo* info);
typedef int64_t(QX_CALL* QxSetPixelLimitFn)(int64_t pixels);

#ifdef __cplusplus
}
#endif

#endif /* QX_CODECS_H */
