/* qxfx codecs sibling (QXFIL15U.DLL, libqxfil15u.so on Linux): reads and
 * writes PNG and JPEG pictures as bitmaps of the core library.
 *
 * Nothing links this module: callers load it beside the core library with
 *   HMODULE m = KrnLoadLibrary(u"QXFIL15U.DLL");
 *   QxLoadBitmapFn load = (QxLoadBitmapFn)KrnGetProcAddress(m, QX_LOAD_BITMAP_NAME);
 * and release it with KrnFreeLibrary. Paths are UTF-16; '\' and '/' both
 * separate folders.
 *
 * Backends: on Linux libpng and libjpeg-turbo; on Windows the header-only
 * stb codecs (stb_image reads, stb_image_write writes JPEG and 8-bit PNG,
 * 1- and 16-bit PNG files come from the module's own writer). Both behave
 * as described below, except that on Windows
 *  - a gray bitmap saved as JPEG is written in colour with three equal
 *    channels (stb's encoder has no gray JPEG) and so loads back as 24-bit;
 *  - JPEG files with arithmetic coding or 12-bit samples are refused (-100);
 *  - damage inside the compressed data of a JPEG whose marker structure is
 *    whole may load as a disturbed picture instead of giving -100. */
#ifndef QX_CODECS_H
#define QX_CODECS_H

#include "qx/core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QX_CODECS_MODULE_NAME u"QXFIL15U.DLL"
#define QX_LOAD_BITMAP_NAME "Qx_LoadBitmap"
#define QX_SAVE_BITMAP_NAME "Qx_SaveBitmap"

/* Loads a PNG or a JPEG picture (told apart by the file's content, not its
 * name) into `bitmap` as a new bitmap of KrnCreateBitmap, stored top-down
 * (Orientation 1). The descriptor's previous contents are ignored.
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
 * -14 the file does not exist, -100 the file cannot be read, is neither PNG
 * nor JPEG, is damaged or truncated, or has more than 2^28 pixels,
 * -1 memory, or the code of KrnCreateBitmap/KrnPutRow. On failure the
 * descriptor holds no pixel data and nothing is left allocated. */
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
 * 0 means 90 (ignored for PNG).
 * The file is written under a temporary name in the same folder and renamed
 * over `path` only when complete, so a failure leaves no partial file and
 * an existing file unchanged.
 *
 * Returns 1, or: -814 null path or bitmap, -789 structSize not 168,
 * -2 bitmap without pixel data, -12 a depth it cannot write, -13 format or
 * quality out of range or an extension it does not know, -14 the temporary
 * file cannot be created, -5 writing or renaming failed, -1 memory, or the
 * code of KrnChangeOrientation/KrnGetRow. */
QX_API int32_t Qx_SaveBitmap(const QX_WCHAR* path, const BitmapDescriptor* bitmap, int32_t structSize,
                             int32_t format, int32_t quality);

typedef int32_t(QX_CALL* QxLoadBitmapFn)(const QX_WCHAR* path, BitmapDescriptor* bitmap, int32_t structSize,
                                         int32_t bitsPerPixel, int32_t colorOrder, void* reserved1,
                                         void* reserved2);
typedef int32_t(QX_CALL* QxSaveBitmapFn)(const QX_WCHAR* path, const BitmapDescriptor* bitmap,
                                         int32_t structSize, int32_t format, int32_t quality);

#ifdef __cplusplus
}
#endif

#endif /* QX_CODECS_H */
