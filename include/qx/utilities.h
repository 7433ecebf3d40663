/* qxfx utilities library (libqximgutl): the row engine, the progress
 * tracker, and shared image operations. */
#ifndef QX_UTILITIES_H
#define QX_UTILITIES_H

#include "qx/display.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Row engine -------------------------------------------------------------
 * Reads and writes stored rows as interleaved 8- or 16-bit samples; colour
 * samples in the order blue, green, red. Open flags:
 *   2      samples as stored: 8 or 16 bits (16 for 12/16-bit gray, 48, 64),
 *          one per pixel for gray (gray palettes included), three for colour
 *   +16    one 8-bit gray sample per pixel (18; 50 with +32)
 *   +32    8-bit samples                   (34: 8-bit, natural channels)
 *   +1     three samples per pixel         (35: three 8-bit samples)
 *   +64    three 16-bit samples            (66)
 *   +256   one 16-bit gray sample          (258)
 * 12-bit gray is delivered as value x 16. Colour to gray uses
 * (9798 R + 19235 G + 3736 B + 16384) >> 15. An 8-bit ascending gray
 * palette read with natural samples gives the raw index, so that, as for
 * 16-bit gray, 24-bit and 48-bit B,G,R, flags 2 samples are the stored bytes.
 * A row outside 0 .. Height-1 gives KRN_ERR_BAD_ROW.
 *
 * Writes are confined to the bitmap's region after UtlRowBeginRegion*, and
 * when the engine was never begun; never after UtlRowBegin, ...Progress and
 * ...Rect*. The engine's first 32-bit field is reserved for callers. */
typedef struct UtlRowEngine* HROWENGINE;

QX_API int32_t UtlRowOpen(BitmapDescriptor* bitmap, HROWENGINE* engine, int32_t flags);
QX_API int32_t UtlRowSampleBits(HROWENGINE engine);
QX_API int32_t UtlRowChannels(HROWENGINE engine);
QX_API int32_t UtlRowBytes(HROWENGINE engine);
/* A buffer of UtlRowBytes + 4 x channels x 2 bytes; released with KrnFree. */
QX_API void* UtlRowAllocBuffer(HROWENGINE engine);
/* Progress of writes goes to the calling thread's progress callback as
 * first + (last - first) x rowsWritten / rows, each time the value grows;
 * a begin reports `first` once and returns the callback's answer. */
QX_API int32_t UtlRowBegin(HROWENGINE engine);
QX_API int32_t UtlRowBeginRegion(HROWENGINE engine);
QX_API int32_t UtlRowBeginProgress(HROWENGINE engine, int32_t first, int32_t last);
QX_API int32_t UtlRowBeginRegionProgress(HROWENGINE engine, int32_t first, int32_t last);
/* The rectangle's rows set the progress total; writes are not confined to it. */
QX_API int32_t UtlRowBeginRect(HROWENGINE engine, const RECT* rect);
QX_API int32_t UtlRowBeginRectProgress(HROWENGINE engine, int32_t first, int32_t last, const RECT* rect);
QX_API int32_t UtlRowRead(HROWENGINE engine, void* buffer, int32_t row, int32_t reserved1, int32_t reserved2);
QX_API int32_t UtlRowReadAt(HROWENGINE engine, void* buffer, int32_t row, int32_t reserved1, int32_t reserved2);
/* The row with one copy of its first pixel before and of its last pixel
 * after it; buffer of UtlRowBytes + 4 x channels bytes. */
QX_API int32_t UtlRowReadPadded(HROWENGINE engine, void* buffer, int32_t width, int32_t row, int32_t channels,
                                int32_t sampleBits);
/* Stores the row; counts towards progress; a stop from the callback is returned. */
QX_API int32_t UtlRowWrite(HROWENGINE engine, const void* buffer, int32_t row, int32_t reserved1,
                           int32_t reserved2);
/* Stores a row without counting progress. */
QX_API int32_t UtlRowWriteAt(HROWENGINE engine, const void* buffer, int32_t row, int32_t reserved1,
                             int32_t reserved2);
/* Stores a row, always confined to the region, without counting progress. */
QX_API int32_t UtlRowPutAt(HROWENGINE engine, const void* buffer, int32_t row, int32_t reserved1,
                           int32_t reserved2);
/* Counts one row of progress. */
QX_API int32_t UtlRowStep(HROWENGINE engine);
QX_API void UtlRowFree(HROWENGINE engine);

/* ---- Progress tracker ---------------------------------------------------------
 * A 32-byte block; UtlProgressInit sets every field. UtlProgressStep reports
 * the percent to the current callback when it differs from the last one
 * reported and returns the callback's answer (1 otherwise). */
#define UTL_PROGRESS_TRACKER_SIZE 32
QX_API int32_t UtlProgressInit(void* tracker);
QX_API int32_t UtlProgressStep(void* tracker, int32_t percent);

/* ---- Shared helpers ----------------------------------------------------------- */

/* window[k] = ring[(centreSlot - count / 2 + k) mod count], k = 0 .. count-1. */
QX_API void UtlRingToWindow(void* const* ring, void** window, int32_t count, int32_t centreSlot);
/* A 0x00BBGGRR colour as one pixel of samples: three samples B, G, R, or one
 * gray sample (5G + 2R + B + 4) / 8; 16-bit samples are the byte x 257. */
QX_API void UtlColorToSamples(void* buffer, COLORREF colour, int32_t sampleBits, int32_t samplesPerPixel);
QX_API void UtlEarlyExit(void);

/* ---- Filters and operations shared by effects (average, blur, combine, components) ---- */

/* ---- Edge and level helpers ---- */

/* ---- Histograms ---- */

/* Counts the pixels of the whole bitmap (its region is not consulted), one
 * count per pixel, into histogram[0 .. entries-1] (unsigned 32-bit counts).
 * channel 0: the gray level (colour: (9798 R + 19235 G + 3736 B + 16384)
 * >> 15), 1 red, 2 green, 3 blue (gray bitmaps: the gray level for each).
 * Indices by bitmap:
 *   12/16-bit gray: the significant bits FirstSignificantBit ..
 *                   LastSignificantBit (-1: 0 and BitsPerPixel-1) of the
 *                   stored sample, 2^w entries, w = last - first + 1
 *   48/64 bits:     the 16-bit sample, 65536 entries
 *   others:         the 8-bit sample, 256 entries
 * Signed samples (BITMAP_SIGNED) are indexed by their raw two's-complement
 * pattern (-1 of an 8-bit sample is index 255); a colour's gray level is
 * then computed on the signed values. Entries beyond the ones the bitmap
 * needs are set to 0. Progress goes from `first` to `last` percent.
 * Returns 1, -13 for null pointers, a channel above 3, too few entries or a
 * bit window outside 0 <= first <= last < bits, -2 for an unallocated
 * bitmap, -1 memory, or the progress callback's stop value. */
QX_API int32_t UtlGetHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, int32_t entries,
                               uint32_t channel, int32_t first, int32_t last);

/* Passes a histogram through the value remap attached to the bitmap.
 * `count` is the number of entries to remap; *entries receives the number
 * of entries of the remapped histogram. The toolkit attaches no value
 * remap tables to bitmaps, so the remap is the identity: counts and
 * *entries are left as they are. Returns 1, or -13 for null pointers, a
 * negative count or a channel above 3. */
QX_API int32_t UtlRemapHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, int32_t count,
                                 int32_t* entries, uint32_t channel);

/* ---- Other image operations ---- */

#ifdef __cplusplus
}
#endif

#endif /* QX_UTILITIES_H */
