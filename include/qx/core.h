/* qxfx core library (libqxkrn): tracked memory, bitmap lifecycle, stored rows,
 * orientation, conversion, resizing, fills, drawing objects, files, bitmap
 * lists, the progress callback and the sibling-module loader.
 *
 * Conventions: 1 means success; any other value is an error code that callers
 * pass on. `line` and `file` name the caller's source position for the
 * tracked allocator. */
#ifndef QX_CORE_H
#define QX_CORE_H

#include "qx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Opaque handles ------------------------------------------------------
 * Pointer-sized ids into the core's object registry. A stale or foreign
 * handle is refused, never dereferenced. */
typedef struct QxObject_* HGDIOBJ;
typedef struct QxRegionObject_* HRGN;
typedef struct QxDeviceContext_* HDC;
typedef struct QxPen_* HPEN;
typedef struct QxBrush_* HBRUSH;
typedef struct QxPalette_* HPALETTE;
typedef struct QxBitmapObject_* HBITMAP;
typedef struct QxGlobal_* HGLOBAL;
typedef struct QxFile_* HANDLE;
typedef struct QxModule_* HMODULE;
typedef struct QxBitmapList_* HBITMAPLIST;

#define QX_INVALID_HANDLE ((HANDLE)(intptr_t)-1)

/* ---- Tracked memory ------------------------------------------------------ */

/* count x size bytes, contents undefined; null when either is negative, the
 * product does not fit, or the allocation fails. */
QX_API void* KrnAlloc(int64_t count, int64_t size, int32_t line, const char* file);
/* The same, zero-filled. */
QX_API void* KrnAllocZeroed(int64_t count, int64_t size, int32_t line, const char* file);
/* Releases a block of KrnAlloc/KrnAllocZeroed or a row buffer; null is ignored. */
QX_API void KrnFree(void* block, int32_t line, const char* file);

QX_API void KrnMemSet(void* destination, int32_t byteValue, int64_t count);
QX_API void KrnMemCopy(void* destination, const void* source, int64_t count);

/* Global memory blocks addressed by pointer. */
QX_API void* KrnGlobalAlloc(int64_t count, int64_t size, int32_t line, const char* file);
QX_API void* KrnGlobalReAlloc(void* block, int64_t bytes, int32_t line, const char* file);
/* Releases a pointer block, a handle block, or the locked pointer of a handle block. */
QX_API void KrnGlobalFree(void* block, int32_t line, const char* file);

/* Movable global blocks. Flags: 0x2 movable, 0x40 zero-filled. */
#define KRN_GLOBAL_MOVEABLE 0x0002
#define KRN_GLOBAL_ZEROINIT 0x0040
QX_API HGLOBAL KrnGlobalAllocHandle(int32_t flags, int64_t bytes, int32_t line, const char* file);
QX_API HGLOBAL KrnGlobalReAllocHandle(HGLOBAL handle, int64_t bytes, int32_t line, const char* file);
QX_API void KrnGlobalFreeHandle(HGLOBAL handle, int32_t line, const char* file);
QX_API void* GlobalLock(HGLOBAL handle);
QX_API int32_t GlobalUnlock(HGLOBAL handle);

/* Takes a global block out of tracking: it becomes the caller's.
 * kind 1: `block` is a pointer block; kind 3: `block` is an HGLOBAL. */
QX_API void KrnUntrackGlobal(int32_t kind, void* block, int32_t line, const char* file);

/* ---- Tracking, for tests and leak checks --------------------------------- */

typedef struct KrnOutstanding {
    int32_t Blocks;   /* KrnAlloc / KrnAllocZeroed blocks and row buffers */
    int32_t Bitmaps;  /* pixel storages */
    int32_t Engines;  /* row engines of the utilities library */
    int32_t Handles;  /* registry objects: regions, DCs, pens, brushes, files, lists, ... */
    int32_t Globals;  /* tracked global blocks */
} KrnOutstanding;

/* Live counts, process-wide. */
QX_API void KrnGetOutstanding(KrnOutstanding* counts);
/* The n-th tracked allocation made from now on by the calling thread fails
 * (blocks, pixel storages, engines, registry objects alike, those made by
 * workers of KrnParallelFor for the thread's calls included); 0 switches
 * the failure off. */
QX_API void KrnFailAllocation(int32_t n);
/* Tracked allocations the calling thread has made since the process started. */
QX_API int64_t KrnAllocationCount(void);
/* How often KrnBitmapChanged was called for this bitmap's storage. */
QX_API int32_t KrnBitmapChangedCount(const BitmapDescriptor* bitmap);

/* ---- Bitmap lifecycle ---------------------------------------------------- */

/* Formats: 1, 4, 8 bits: palette indices (leftmost pixel in the most
 * significant bit); 12 bits: gray in 16-bit little-endian words, value in
 * the low 12 bits; 16 bits: gray words (ColorOrder 2) or 5-5-5 colour;
 * 24 bits: three bytes in ColorOrder; 32: three bytes and one unused;
 * 48: three 16-bit words; 64: three 16-bit words and a fourth (alpha).
 * Rows are padded to 4 bytes. */

/* A descriptor without pixel data; (0, 0, 0) gives an empty one. */
QX_API int32_t KrnInitBitmap(BitmapDescriptor* bitmap, int32_t structSize, int32_t width, int32_t height,
                             int32_t bitsPerPixel);
/* Gives the descriptor pixel data. bitsPerPixel 0 means 8-bit gray.
 * palette: entries 0x00BBGGRR for 1-, 4- and 8-bit bitmaps, or null for
 * the gray ramp. pixels/pixelBytes: optional initial stored rows (rows of
 * BytesPerLine bytes, top stored row first); null leaves them zero.
 * One bitmap's pixel storage (BytesPerLine x Height) is at most 2^31 bytes
 * on 32-bit targets and 2^32 bytes on 64-bit ones: a larger one, here or in
 * any call that makes or replaces pixel storage, is FX_ERR_NO_MEMORY. */
QX_API int32_t KrnCreateBitmap(BitmapDescriptor* bitmap, int32_t structSize, int32_t memoryKind, int32_t width,
                               int32_t height, int32_t bitsPerPixel, int32_t colorOrder, const COLORREF* palette,
                               int32_t orientation, const void* pixels, int64_t pixelBytes);
/* Allocates storage for a descriptor prepared by KrnInitBitmap. */
QX_API int32_t KrnAllocBitmapData(BitmapDescriptor* bitmap, int32_t memoryKind);
/* Independent duplicate: pixels, palette, region, orientation and fields. */
QX_API int32_t KrnCopyBitmap(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t structSize);
/* A new bitmap holding a rectangle of the source, with the part of its
 * region that falls inside, moved to the new origin. */
QX_API int32_t KrnCopyBitmapRect(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t structSize,
                                 int32_t left, int32_t top, int32_t width, int32_t height);
/* Releases pixel data, palette and region; clears BITMAP_ALLOCATED. */
QX_API int32_t KrnFreeBitmap(BitmapDescriptor* bitmap);
QX_API int32_t KrnCopyPalette(BitmapDescriptor* destination, const BitmapDescriptor* source);
/* Palette entries in the given colour order (2 = gray levels) into buffer
 * (room for 256), their number into count. Returns 1. */
QX_API int32_t KrnGetPalette(const BitmapDescriptor* bitmap, int32_t colorOrder, COLORREF* buffer, int32_t* count);
QX_API int32_t KrnPrepareBitmap(void* reserved, BitmapDescriptor* bitmap, int32_t structSize, int32_t flags);
/* Notice that the pixels changed. */
QX_API void KrnBitmapChanged(BitmapDescriptor* bitmap);
/* 1 when both descriptors refer to the same pixel storage (writing through
 * one changes what the other reads), 0 otherwise, also for null or
 * unallocated descriptors. */
QX_API int32_t KrnIsSameBitmap(const BitmapDescriptor* a, const BitmapDescriptor* b);
/* 0 not gray; 1 gray with ascending levels (1-bit: bit value 1 is the light
 * colour); 2 gray with descending levels (1-bit: bit value 1 is dark). */
QX_API int32_t KrnGrayKind(const BitmapDescriptor* bitmap);

/* ---- Orientation --------------------------------------------------------- */

/* destination null, flags 0: re-stores the bitmap in place in the given
 * orientation. destination given, flags 7: destination becomes a duplicate
 * stored in that orientation. The region follows the pixels.
 * In place, a change that keeps Width and Height (a flip or a half turn)
 * swaps the pixels where they are and needs no memory. A quarter turn needs
 * a new pixel block; with KRN_ORIENTATION_KEEP_WAY_BACK the block it leaves
 * is kept, so that the next quarter turn in place needs no memory and
 * cannot fail (a guard that turns a bitmap for its work and back reserves
 * its way back this way: a shortage fails the first turn, with nothing
 * changed). Any other change of the pixels releases the kept block. */
#define KRN_ORIENTATION_KEEP_WAY_BACK 0x100
QX_API int32_t KrnChangeOrientation(BitmapDescriptor* destination, BitmapDescriptor* bitmap, int32_t structSize,
                                    int32_t orientation, int32_t flags);
/* The turn of a square kernel that makes filtering the rows of a bitmap
 * stored in orientation `to` give the same picture as filtering it stored in
 * `from` (only 1 is accepted): first reverse the rows if *flip, then rotate
 * clockwise by *angle degrees (0, 90, 180, 270). */
QX_API int32_t KrnOrientationTransform(int32_t from, int32_t to, int32_t* flip, int32_t* angle);

/* ---- Stored rows --------------------------------------------------------- */

/* Copies up to `bytes` bytes of stored row `row`; returns the bytes delivered
 * (at most BytesPerLine) or a negative code. */
QX_API int32_t KrnGetRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row, int32_t bytes);
QX_API int32_t KrnPutRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row, int32_t bytes);
/* Stored row bytes from pixel `column` on. */
QX_API int32_t KrnGetRowBytesAt(const BitmapDescriptor* bitmap, void* buffer, int32_t row, int32_t column,
                                int32_t bytes);
/* Writes only the pixels of rowData inside the [start, end) column pairs
 * (count = number of integers); the whole row when the bitmap has no
 * region. reserved must be 0; clip 1 also clips the pairs to the region. */
QX_API int32_t KrnPutRowSegments(BitmapDescriptor* bitmap, const void* rowData, int32_t row, int32_t reserved,
                                 const int32_t* segments, int32_t count, int32_t clip);
QX_API int32_t KrnAccessBegin(BitmapDescriptor* bitmap);
QX_API void KrnAccessEnd(BitmapDescriptor* bitmap, int32_t token);
QX_API int32_t KrnLockBitmapData(BitmapDescriptor* bitmap);
QX_API void KrnUnlockBitmapData(BitmapDescriptor* bitmap);

/* ---- Conversion, resize, pixels ----------------------------------------- */

typedef int32_t(QX_CALLBACK* KrnConvertCallback)(BitmapDescriptor* beingConverted, int32_t rowsDone, void* userData);

/* Conversion flags: low two bits the colour order of the result (0 R,G,B,
 * 1 B,G,R, 2 gray: gray output whenever the depth admits it); 0x4 keep
 * the values (no dithering); 0x80 gray result; 0x100 use `palette`. */
#define KRN_CONVERT_ORDER_MASK  0x003
#define KRN_CONVERT_NO_DITHER   0x004
#define KRN_CONVERT_GRAY        0x080
#define KRN_CONVERT_USE_PALETTE 0x100
QX_API int32_t KrnConvertBits(BitmapDescriptor* source, BitmapDescriptor* destination, int32_t structSize,
                              int32_t bitsPerPixel, int32_t flags, int32_t reserved1, const COLORREF* palette,
                              int32_t reserved2, KrnConvertCallback callback, void* userData);
/* One gray sample per pixel of 8 or 16 bits. */
QX_API int32_t KrnGrayScaleBitmap(BitmapDescriptor* bitmap, int32_t bits);

/* Resize modes */
#define KRN_RESIZE_NEAREST   0 /* source pixel floor((dst + 0.5) * srcSize / dstSize) */
#define KRN_RESIZE_BILINEAR  2 /* area-correct linear interpolation of samples */
#define KRN_RESIZE_FAVOR_QUALITY 4 /* same as bilinear */
/* Resizes in place; the region is scaled with the picture. */
QX_API int32_t KrnResizeBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height, int32_t mode);
/* Scales source into the allocated destination (same depth). */
QX_API int32_t KrnSizeIntoBitmap(const BitmapDescriptor* source, BitmapDescriptor* destination, int32_t mode);

/* 16-bit gray bitmaps: a colour with this bit carries a 16-bit gray level in its low 16 bits. */
#define KRN_COLOR_GRAY16 0x04000000u
/* Paints every pixel, only those inside the region when there is one. */
QX_API int32_t KrnFillBitmap(BitmapDescriptor* bitmap, COLORREF colour);
/* 0x00BBGGRR of a pixel (row first). For 12- and 16-bit gray the low 16
 * bits hold the 16-bit gray level instead. */
QX_API COLORREF KrnGetPixelColor(const BitmapDescriptor* bitmap, int32_t row, int32_t column);

/* ---- Bitmap lists -------------------------------------------------------- */

QX_API int32_t KrnCreateBitmapList(HBITMAPLIST* list);
QX_API void KrnDestroyBitmapList(HBITMAPLIST list);
/* position -1 appends; on success the list owns the bitmap's pixel data. */
QX_API int32_t KrnInsertListItem(HBITMAPLIST list, int32_t position, BitmapDescriptor* bitmap);
/* count -1 removes every item from index on. */
QX_API int32_t KrnDeleteListItems(HBITMAPLIST list, int32_t index, int32_t count);
QX_API int32_t KrnGetListCount(HBITMAPLIST list, int32_t* count);
/* Fills descriptor so that it refers to the listed bitmap (not a copy). */
QX_API int32_t KrnGetListItem(HBITMAPLIST list, int32_t index, BitmapDescriptor* descriptor, int32_t structSize);

/* ---- Progress callback ---------------------------------------------------
 * The current callback is per thread: effects running on several threads
 * never see each other's callback. A callback result of 1 means go on;
 * anything else stops the effect, which returns that value. */
typedef int32_t(QX_CALLBACK* KrnProgressCallback)(int32_t percent, void* userData);

/* Installs callback/userData; the previous pair goes to the out-pointers
 * when they are not null. */
QX_API void KrnSwapProgressCallback(KrnProgressCallback callback, void* userData, KrnProgressCallback* oldCallback,
                                    void** oldUserData);
QX_API KrnProgressCallback KrnGetProgressCallback(void** userData);

/* ---- Drawing objects ----------------------------------------------------- */

QX_API HDC KrnCreateDC(BitmapDescriptor* bitmap);
QX_API void KrnDeleteDC(HDC hdc);
QX_API HDC KrnCreateCompatibleDC(HDC hdc, int32_t line, const char* file);
QX_API HBITMAP KrnCreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height, int32_t line, const char* file);
#define PS_SOLID 0
QX_API HPEN KrnCreatePen(int32_t style, int32_t width, COLORREF colour, int32_t line, const char* file);
QX_API HBRUSH KrnCreateSolidBrush(COLORREF colour, int32_t line, const char* file);
/* Releases a region, pen, brush, palette, compatible bitmap or memory DC. */
QX_API int32_t KrnDeleteObject(void* handle, int32_t line, const char* file);
/* Kind 3: a display-library resource (region handle, palette) about to be deleted. */
QX_API int32_t KrnReleaseResource(int32_t kind, void* handle, int32_t line, const char* file);

/* Painting on a device context (pixels as the Windows GDI paints them). */
#define BLACK_PEN   7
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define SRCCOPY     0x00CC0020u
#define RGN_AND  1
#define RGN_OR   2
#define RGN_XOR  3
#define RGN_DIFF 4
#define RGN_COPY 5
#define ALTERNATE 1
#define WINDING   2
QX_API HGDIOBJ GetStockObject(int32_t which);
QX_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
QX_API int32_t SetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
QX_API int32_t IsRectEmpty(const RECT* rect);
QX_API int32_t InflateRect(RECT* rect, int32_t dx, int32_t dy);
QX_API int32_t CopyRect(RECT* destination, const RECT* source);
QX_API int32_t PtInRect(const RECT* rect, POINT point);
QX_API int32_t IntersectRect(RECT* destination, const RECT* a, const RECT* b);
/* One-pixel frame inside the rectangle. */
QX_API int32_t FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
QX_API int32_t FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
QX_API int32_t FillRgn(HDC hdc, HRGN region, HBRUSH brush);
/* Paints the region's pixels that lie within width/height of its outside. */
QX_API int32_t FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int32_t width, int32_t height);
QX_API int32_t MoveToEx(HDC hdc, int32_t x, int32_t y, POINT* previous);
/* Draws with the selected pen from the current position up to, not including, (x, y). */
QX_API int32_t LineTo(HDC hdc, int32_t x, int32_t y);
QX_API int32_t Rectangle(HDC hdc, int32_t left, int32_t top, int32_t right, int32_t bottom);
QX_API int32_t Polygon(HDC hdc, const POINT* points, int32_t count);
QX_API int32_t BeginPath(HDC hdc);
QX_API int32_t EndPath(HDC hdc);
QX_API int32_t SelectClipPath(HDC hdc, int32_t mode);
QX_API int32_t SelectClipRgn(HDC hdc, HRGN region);
/* The smallest rectangle holding every pixel a drawing call can change: the
 * surface within the clip region. Returns NULLREGION when there is none
 * (the rectangle is then 0, 0, 0, 0), SIMPLEREGION when the clip is that
 * rectangle, COMPLEXREGION otherwise, 0 for a handle that is not a
 * device context or a null rectangle. */
#define NULLREGION    1
#define SIMPLEREGION  2
#define COMPLEXREGION 3
QX_API int32_t GetClipBox(HDC hdc, RECT* box);
QX_API int32_t SaveDC(HDC hdc);
QX_API int32_t RestoreDC(HDC hdc, int32_t saved);
QX_API int32_t BitBlt(HDC destination, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                      int32_t sourceX, int32_t sourceY, uint32_t rop);
QX_API HPALETTE SelectPalette(HDC hdc, HPALETTE palette, int32_t forceBackground);
QX_API int32_t RealizePalette(HDC hdc);
QX_API int32_t SetPixelColor(HDC hdc, int32_t x, int32_t y, COLORREF colour);

/* ---- Files ----------------------------------------------------------------
 * Names are UTF-16; '\' and '/' both separate components. */
#define GENERIC_READ          0x80000000u
#define GENERIC_WRITE         0x40000000u
#define FILE_SHARE_READ       0x00000001u
#define CREATE_ALWAYS         2
#define OPEN_EXISTING         3
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
QX_API HANDLE KrnCreateFile(const QX_WCHAR* name, uint32_t access, uint32_t share, void* security,
                            uint32_t disposition, uint32_t attributes, HANDLE templateFile, int32_t line,
                            const char* file);
QX_API void KrnCloseFile(HANDLE handle, int32_t line, const char* file);
/* Size in bytes, or -1. */
QX_API int64_t KrnGetFileSize(HANDLE handle);
/* Reads/writes exactly `bytes` bytes; 1 on success, 0 on failure. */
QX_API int32_t KrnReadFile(HANDLE handle, void* buffer, int64_t bytes, int64_t* done);
QX_API int32_t KrnWriteFile(HANDLE handle, const void* buffer, int64_t bytes, int64_t* done);
QX_API int32_t KrnRewindFile(HANDLE handle);
/* Writing a new version of a file. A writer that must not leave a
 * half-written file under the final name writes a replacement and commits
 * it; the new version then takes the old one's place in one step, as a
 * copy over it would leave it:
 *  - a symbolic link (or a chain of them) is written through: the file the
 *    links lead to gets the new content and the links stay; a link to
 *    nothing creates the file it names;
 *  - the old file's permission bits are kept, and its owner and group where
 *    the system lets the caller give them (only the superuser gives a file
 *    to another owner; a member of the group keeps the group);
 *  - a file the caller may not write is not replaced (KRN_ERR_FILE_NOT_WRITABLE),
 *    although its folder would allow it, as cp refuses;
 *  - readers see the old file or the new one, never a part: the new version
 *    is written under a temporary name in the folder of the file it
 *    replaces (the folder the links lead to) and renamed over it when
 *    complete; a failure or a discarded replacement leaves the old file as
 *    it was and no temporary file behind.
 * A file with several names (hard links) gets a new file under the name
 * written; its other names keep the old content. Writing the shared file in
 * place would keep the links but give up the all-or-nothing promise (a
 * failure would leave a damaged file under every name), so the rename is
 * kept. A FIFO, a device or a socket (named directly or through links) is
 * written into as it is, since its reader waits on it and a rename would
 * put an end to it: the bytes go in as they are written, and a discarded
 * replacement cannot take back what was written. KrnReplaceFile refuses
 * such a destination. Extended attributes and access lists of the old
 * file are not carried over. On Windows a read-only file (its read-only attribute) is
 * refused; the name is replaced as given.
 *
 * KrnCreateReplacementFile opens an empty replacement for `destination` and
 * gives its handle for KrnWriteFile. Returns 1, or FX_ERR_NULL_ARGUMENT (no
 * `handle`), FX_ERR_INVALID_PARAMETER (an empty or malformed name),
 * FX_ERR_FILE_WRITE (`destination` is a folder), KRN_ERR_FILE_NOT_WRITABLE,
 * FX_ERR_FILE_OPEN (the temporary file cannot be created there: a missing
 * or unwritable folder, a loop of links), FX_ERR_NO_MEMORY.
 * KrnCommitReplacementFile puts the written file in place and ends the
 * handle, also on failure: 1, FX_ERR_INVALID_PARAMETER (not a replacement's
 * handle), FX_ERR_FILE_WRITE (data lost or the rename failed), or a refusal
 * above when the destination changed meanwhile. KrnCloseFile on a
 * replacement discards it. */
#define KRN_ERR_FILE_NOT_WRITABLE (-103) /* the file exists and the caller may not write it */
QX_API int32_t KrnCreateReplacementFile(const QX_WCHAR* destination, HANDLE* handle, int32_t line,
                                        const char* file);
QX_API int32_t KrnCommitReplacementFile(HANDLE handle, int32_t line, const char* file);
/* What KrnCreateReplacementFile would refuse, asked before the work that
 * makes the file: 1, or FX_ERR_INVALID_PARAMETER, FX_ERR_FILE_WRITE,
 * KRN_ERR_FILE_NOT_WRITABLE, FX_ERR_FILE_OPEN (a loop of links) as there.
 * Nothing is created; whether the folder takes a new file shows only when
 * it is made. */
QX_API int32_t KrnCheckReplacementFile(const QX_WCHAR* destination);
/* Moves the file `source` over `destination` by the rules above (the file
 * `source` is given the old file's mode and owner, and must be on the file
 * system of the file the links lead to); 1, KRN_ERR_FILE_NOT_WRITABLE,
 * FX_ERR_FILE_OPEN as above, FX_ERR_FILE_WRITE (also when `destination`
 * is a folder), FX_ERR_INVALID_PARAMETER for an empty or malformed name. */
QX_API int32_t KrnReplaceFile(const QX_WCHAR* source, const QX_WCHAR* destination);
/* Removes a file (never a folder); 1 or FX_ERR_FILE_WRITE. */
QX_API int32_t KrnDeleteFile(const QX_WCHAR* name);

/* Folder enumeration: every entry of a folder, in byte-wise order of the
 * names ("." and ".." left out). */
#define QX_MAX_PATH 260
typedef struct KrnFindData {
    uint32_t FileAttributes; /* 0x10 folder, 0x80 regular file, 0x40 anything else (a FIFO, a device,
                                a socket, a link to nothing) */
    int64_t  FileSize;
    QX_WCHAR FileName[QX_MAX_PATH];
} KrnFindData;
/* pattern: a folder followed by "*.*" */
QX_API HANDLE KrnFindFirstFile(const QX_WCHAR* pattern, KrnFindData* data);
QX_API int32_t KrnFindNextFile(HANDLE search, KrnFindData* data);
QX_API void KrnFindClose(HANDLE search);

/* ---- Threads --------------------------------------------------------------
 * How many threads one call may use for its work. The setting belongs to the
 * process: KrnSetThreadCount on any thread changes it for every thread, and
 * each export reads it once, when it starts, so a change reaches the calls
 * that start after it. 0 means one thread per core this process may run on
 * (its affinity, as taskset or a container leaves it), 1 that every call runs
 * on the caller's thread alone, n that a call uses at most n threads (the
 * caller's included; at most 64). Until it is set, the environment variable
 * QX_THREADS (a decimal number, read at the first use) gives it, else 0.
 * Two threads calling exports at once each get up to that many threads;
 * they share one pool of workers and never see each other's work. The
 * results, the progress reports (always on the caller's thread, in the order
 * one thread gives) and the pixels left after a stop do not depend on the
 * setting.
 * Unloading: on Windows the core pins itself in memory when it starts its
 * first worker, so FreeLibrary of it (and of the libraries that import it)
 * leaves it mapped from then on, its workers idle; a later LoadLibrary gets
 * the same core, with its pool and its thread setting. On Linux dlclose of
 * the core does nothing while another library or the program still holds it
 * (the effects, display and utilities libraries link it); the close that
 * unloads it stops and joins its workers first. */
/* 1, or FX_ERR_INVALID_PARAMETER for a negative count. */
QX_API int32_t KrnSetThreadCount(int32_t count);
/* The setting: 0 (one per core) or the count given. */
QX_API int32_t KrnGetThreadCount(void);
/* The threads a call starting now may use, 1 .. 64: the setting with 0
 * resolved to the number of cores this process may run on; 1 inside a task
 * of KrnParallelFor, whose own work is never split again. */
QX_API int32_t KrnCallThreads(void);

/* One task of KrnParallelFor: task 0 .. count-1, worker 0 .. threads-1 (the
 * calling thread is worker 0; two tasks running at the same time never share
 * a worker number, so per-worker scratch can be indexed by it). */
typedef int32_t(QX_CALLBACK* KrnTaskCallback)(int32_t task, int32_t worker, void* context);
/* Runs task(i, worker, context) for every i on up to `threads` threads,
 * taking the tasks in increasing order; returns when every task has ended.
 * A task returning anything but 1 is a failure: tasks not yet taken that
 * come after it are skipped, and the result is that of the lowest-numbered
 * failure (1 when none failed), the same for any number of threads. Workers
 * have no progress callback; allocations made by a task count as the
 * calling thread's (KrnFailAllocation reaches them). Errors:
 * FX_ERR_NULL_ARGUMENT, FX_ERR_INVALID_PARAMETER (count < 0 or threads < 1). */
QX_API int32_t KrnParallelFor(int32_t count, int32_t threads, KrnTaskCallback task, void* context);

/* ---- The pixel limit ------------------------------------------------------
 * The process's own bound on the pictures the libraries make for it, in
 * pixels of any kind, or none. The codecs refuse to load a picture beyond
 * it (with none, beyond their defaults: Qx_SetPixelLimit and
 * QX_DEFAULT_PIXEL_LIMIT of qx/codecs.h), and the effects use it to raise
 * the bound on the pictures their parameters make (qx_made_picture_allowed
 * of qx/effects.h). Until it is set, the environment variable
 * QX_PIXEL_LIMIT_VARIABLE gives it, read at every call: a decimal count
 * above 0; an empty, negative or unreadable value sets none. */
#define QX_PIXEL_LIMIT_VARIABLE "QXFX_MAX_PIXELS"
/* pixels > 0 sets the limit for every thread of the process, 0 returns to
 * the environment's. 1, or FX_ERR_INVALID_PARAMETER for a negative count. */
QX_API int32_t KrnSetPixelLimit(int64_t pixels);
/* The limit set, else the environment's, else 0 (none). */
QX_API int64_t KrnGetPixelLimit(void);

/* ---- Sibling modules ------------------------------------------------------
 * A sibling is found only in the folder of the core library itself, never
 * through the search path or the current folder. On Linux "QXFIL15U.DLL" is
 * looked up there as "libqxfil15u.so". */
QX_API HMODULE KrnLoadLibrary(const QX_WCHAR* fileName);
QX_API void* KrnGetProcAddress(HMODULE module, const char* name);
/* The same entry point as a function pointer, which ISO C (unlike a void*)
 * lets a caller cast to the entry point's own type:
 *   QxLoadBitmapFn load = (QxLoadBitmapFn)KrnGetProcFunction(module, QX_LOAD_BITMAP_NAME); */
typedef void(QX_CALL* KrnProc)(void);
QX_API KrnProc KrnGetProcFunction(HMODULE module, const char* name);
QX_API void KrnFreeLibrary(HMODULE module);

/* ---- Small Windows services ---------------------------------------------- */

/* a * b / c rounded to nearest (halves away from zero); -1 when c is 0 or the result overflows. */
QX_API int32_t MulDiv(int32_t a, int32_t b, int32_t c);
/* The C runtime's classic generator: values 0..32767, per-thread state, seed 1. */
QX_API int32_t KrnRand(void);
QX_API void KrnSeedRand(uint32_t seed);

#ifdef __cplusplus
}
#endif

#endif /* QX_CORE_H */
