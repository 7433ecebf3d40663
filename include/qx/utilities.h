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

/* Direct rows, for formats whose stored bytes are the engine's samples
 * (see above): the stored row itself instead of a copy, or null when the
 * format needs conversion (then read and write through the calls above).
 * UtlRowView is for reading only. UtlRowAccess is for changing the row in
 * place; it is null too while writes are confined to a region. A row
 * changed through it is counted with UtlRowStep, as UtlRowWrite would count
 * it. Both stay valid until the bitmap's storage is replaced. */
QX_API const void* UtlRowView(HROWENGINE engine, int32_t row);
QX_API void* UtlRowAccess(HROWENGINE engine, int32_t row);

/* ---- Bands: one pass of rows on several threads -------------------------------
 * UtlRowRunBands computes rows firstRow .. lastRow-1 of a begun engine in
 * bands of consecutive rows, calling work(band, first, last, worker,
 * context) once per band on up to `threads` threads (worker numbers as
 * KrnParallelFor's). A band reads rows with UtlBandRead / UtlBandReadPadded
 * (or UtlBandView), which give every row as it was before the pass (the
 * band's own rows until the band writes them), as long as it lies within
 * `halo` rows of the band (rows outside the pass: any);
 * it writes each of its rows at most once, in increasing order, with
 * UtlBandWrite, which stores them as UtlRowWrite would. What a caller
 * observes is that of one loop over the rows on its thread: the progress
 * callback is called on the calling thread only, with the same values in the
 * same order (bands are then computed into buffers and written back in
 * order), and a stop or a failure returns its code with the rows before it
 * written. With threads 1, or a pass of one band, the work runs once over the
 * whole pass on the calling thread, straight on the engine (writes in any
 * order, as UtlRowWrite takes them). Work that writes
 * what it has read back into the rows it reads next (rows depending on
 * rows already written) cannot use bands. Returns 1, the first code of the
 * work or of a write, FX_ERR_NULL_ARGUMENT, or FX_ERR_INVALID_PARAMETER (rows
 * outside the bitmap, halo outside 0 .. 2^20, threads < 1). */
typedef struct UtlRowBand* HROWBAND;
typedef int32_t(QX_CALLBACK* UtlBandWork)(HROWBAND band, int32_t first, int32_t last, int32_t worker, void* context);
QX_API int32_t UtlRowRunBands(HROWENGINE engine, int32_t firstRow, int32_t lastRow, int32_t halo, int32_t threads,
                              UtlBandWork work, void* context);
/* How many workers such a pass uses (worker numbers 0 .. n-1), for scratch
 * prepared per worker before it: 1 when it runs as one band. */
QX_API int32_t UtlRowBandWorkers(int32_t firstRow, int32_t lastRow, int32_t halo, int32_t threads);
/* A row as UtlRowRead gives it, as it was before the pass; -13 for a row of
 * another band farther than the halo. */
QX_API int32_t UtlBandRead(HROWBAND band, void* buffer, int32_t row);
/* The same with the first and last pixels repeated at both ends (buffer of
 * UtlRowBytes + 4 x channels x 2 bytes). */
QX_API int32_t UtlBandReadPadded(HROWBAND band, void* buffer, int32_t row);
/* The row's samples without a copy where that is possible (see UtlRowView),
 * else null: then use UtlBandRead. */
QX_API const void* UtlBandView(HROWBAND band, int32_t row);
/* Stores one of the band's rows; -13 for a row outside the band or not after
 * the band's last write. */
QX_API int32_t UtlBandWrite(HROWBAND band, const void* buffer, int32_t row);
/* One of the band's rows to be changed in place, where that is possible (see
 * UtlRowAccess; never while the band's rows go to buffers), else null; it
 * holds the row as it was. The change is finished with UtlBandCommit, which
 * counts it as UtlBandWrite would. */
QX_API void* UtlBandAccess(HROWBAND band, int32_t row);
QX_API int32_t UtlBandCommit(HROWBAND band, int32_t row);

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
/* Bilinear weights for positions between four pixels, in hundredths of a
 * pixel: entry (fx, fy), fx and fy 0..100, is the four 32-bit weights
 * top-left, top-right, bottom-left, bottom-right at
 * table[(fx x 101 + fy) x 4 + 0..3]:
 *   (100 - fx)(100 - fy), fx (100 - fy), (100 - fx) fy, fx fy
 * so that every entry sums to 10000 (entry (0, 0) is 10000, 0, 0, 0).
 * The table holds UTL_WEIGHT_TABLE_ENTRIES int32 values. Returns 1, or
 * -814 for a null table. */
#define UTL_WEIGHT_TABLE_ENTRIES (101 * 101 * 4)
QX_API int32_t UtlFillWeightTable(int32_t* table);

/* ---- Filters and operations shared by effects (average, blur, combine, components) ---- */

/* Every operation below that takes a bitmap checks it first, in this order:
 * null -814, BITMAP_ALLOCATED clear -2, StructSize not 168 -789, gray with
 * 32 bits per pixel -1364, BITMAP_SIGNED -1360; then its own arguments (-13).
 * Nothing is changed before the checks pass; on failure every block and
 * engine taken is released; -1 reports an allocation failure (also a
 * working buffer whose size does not fit in memory), and a progress stop
 * (a callback answer other than 1) is returned as the result. On success
 * KrnBitmapChanged is called for the bitmap that was written.
 * "Work rectangle": the bounding rectangle of the bitmap's region, or the
 * whole bitmap without one; writes are then confined to the region. Rows
 * and columns are stored rows and columns (the Orientation is not applied). */

/* Box mean of `dimension` x `dimension` samples: every sample of the work
 * rectangle becomes floor(S / dimension^2), S the sum over rows y - (n-1)/2
 * .. y + n/2 and columns x - (n-1)/2 .. x + n/2 (n = dimension, integer
 * halves), edge pixels repeated beyond the bitmap; pixels outside the region
 * are read but never written. Running sums: the cost does not depend on n.
 * dimension 1..65535 (1 changes nothing). Progress 0..100 over the rows. */
QX_API int32_t UtlAverageFilter(BitmapDescriptor* bitmap, int32_t dimension);

/* Gaussian smoothing of the work rectangle as three successive box means of
 * side 2 radius + 1 (each pass over rows and columns, edge pixels repeated,
 * the mean rounded to nearest, halves up), which approximates a Gaussian of
 * standard deviation sqrt(radius (radius + 1)) with support 3 radius on each
 * side; the result is exactly that of three such box passes. The cost does
 * not depend on the radius. radius 1..32767. Progress 0..100 over the rows
 * of the last pass. */
QX_API int32_t UtlGaussianFilter(BitmapDescriptor* bitmap, int32_t radius);

/* Blurs the whole bitmap in place (its region is not consulted and is kept,
 * as are its size, format and Orientation) with the smoothing of
 * UtlGaussianFilter. colorType 1 or 2: both blur every sample (the colour
 * components of UtlRowToComponents are an integer-linear transform, so the
 * luminance of the blurred samples is what a caller of type 2 needs).
 * flags: the row format, only 2 (samples as stored). radius 1..32767.
 * Progress 0..50 over the rows of the last pass. Errors: as above, -13 for
 * radius, colorType or flags out of range. */
QX_API int32_t UtlBlur(BitmapDescriptor* bitmap, int32_t radius, int32_t colorType, int32_t flags);
/* The blur of UtlBlur (colour types 1 and 2 alike) of source, written into
 * destination: the same result as copying source into destination and
 * blurring that, without the copy. source is only read; destination must
 * have its width and height and its rows in the same sample layout (the
 * same stored orientation, as a copy has), and its region is ignored.
 * Progress 0..50 as UtlBlur. Errors: as above for either bitmap, -13 for
 * radius, for one bitmap given twice and for different sizes or layouts. */
QX_API int32_t UtlBlurInto(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t radius);

/* Operations of UtlCombineBitmap, d the destination and s the source
 * sample (both in the destination's sample size; MAX 255 or 65535). */
#define UTL_COMBINE_COPY         48  /* s */
#define UTL_COMBINE_ADD          49  /* min(d + s, MAX) */
#define UTL_COMBINE_SUBTRACT     50  /* max(d - s, 0) */
#define UTL_COMBINE_MULTIPLY     51  /* floor(d s / MAX) */
#define UTL_COMBINE_AND          52  /* d & s */
#define UTL_COMBINE_OR           53  /* d | s */
#define UTL_COMBINE_XOR          54  /* d ^ s */
#define UTL_COMBINE_AVERAGE      55  /* floor((d + s) / 2) */
#define UTL_COMBINE_MINIMUM      56  /* min(d, s) */
#define UTL_COMBINE_DIFFERENCE   57  /* |d - s| */
#define UTL_COMBINE_MAXIMUM     256  /* max(d, s), used to merge edge maps */

/* Combines the source rectangle (sourceX, sourceY, width, height) into the
 * destination rectangle (x, y, width, height), both clipped to their
 * bitmaps (a clip on one side moves the other alike). The source is read in
 * the destination's row format (8- or 16-bit samples, one gray or three
 * colour samples, converted by the row engine), so the formats may differ.
 * Only source pixels inside the source's region take part when it has one;
 * the destination's region is not consulted. Source and destination may be
 * the same bitmap (the source rectangle is read before anything is
 * written). A rectangle that clips to nothing returns 1 without a change.
 * Errors: destination then source checked as above (-814, -2, -789, -1364,
 * -1360), -13 for a negative width or height or an unknown operation,
 * -1 memory, toolkit codes. */
QX_API int32_t UtlCombineBitmap(BitmapDescriptor* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                BitmapDescriptor* source, int32_t sourceX, int32_t sourceY, int32_t operation);

/* Reversible integer colour transform of one row of 8-bit pixels B, G, R
 * (rowBytes / 3 pixels) into three signed 16-bit components per pixel:
 * Co = R - B, t = B + (Co >> 1), Cg = G - t, Y = t + (Cg >> 1), stored as
 * Co, Cg, Y (Y, the third, in 0..255; Co and Cg in -255..255; >> is the
 * arithmetic shift). `components` holds at least 2 x rowBytes bytes (the
 * callers pass 4 x rowBytes). UtlComponentsToRow inverts it exactly,
 * t = Y - (Cg >> 1), G = Cg + t, B = t - (Co >> 1), R = B + Co, each sample
 * clamped to 0..255 (components changed by a caller may leave the range).
 * Returns 1, -814 for a null pointer, -13 for a negative rowBytes. */
QX_API int32_t UtlRowToComponents(const void* row, void* components, int32_t rowBytes);
QX_API int32_t UtlComponentsToRow(void* row, const void* components, int32_t rowBytes);

/* ---- Edge and level helpers ---- */

/* Exclusive upper bound of a level (a threshold in sample units) for the
 * bitmap: 4096 for 12-bit gray, 65536 for 16-bit gray and for 48- and
 * 64-bit bitmaps, 256 for every other bitmap (a null one included). Gray
 * is what KrnGrayKind reports. */
QX_API int32_t UtlLevelCount(const BitmapDescriptor* bitmap);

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

/* Adds uniform noise in -range' .. +range' to the samples of the work
 * rectangle (range' = range for 8-bit samples, range x 257 for 16-bit),
 * clamped to the sample range. range 0..255. channel: 0 every sample its
 * own draw, 1 red, 2 green, 3 blue only that sample (gray bitmaps: the gray
 * sample for 1..3), 4 one draw added to every sample of the pixel. The draws
 * come from a 64-bit generator seeded with `seed` (SplitMix64: state +=
 * 0x9E3779B97F4A7C15, then the usual mix), one per changed sample (channel
 * 4: per pixel), row by row, left to right, for every pixel of the work
 * rectangle; a draw u becomes u mod (2 range' + 1) - range'. The same seed
 * and bitmap give the same result on every build. Pixels outside the region
 * draw too but are not written. Errors: as above, -13 for range or channel
 * out of range. */
QX_API int32_t UtlAddNoise(BitmapDescriptor* bitmap, int32_t range, int32_t channel, uint32_t seed);

/* Relief rendering of the edges of the work rectangle: for every sample, with
 * p(dx, dy) the sample at the neighbouring pixel (edges repeated),
 *   D = 2 p(1,1) + p(1,0) + p(0,1) - 2 p(-1,-1) - p(-1,0) - p(0,-1)
 *   v = trunc(D x level / 400)   (64-bit, toward zero)
 * the sample becomes MID + v clamped to the sample range when |v| > T, else
 * MID (MID 128 or 32768; T = threshold, x 257 for 16-bit samples): flat
 * areas turn mid-gray, edges light on their lower-right side. level 1..1000
 * (100: the plain difference / 4), threshold 0..255. Errors: as above,
 * -13 for level or threshold out of range. */
QX_API int32_t UtlEdgeDetectEffect(BitmapDescriptor* bitmap, int32_t level, int32_t threshold);

/* Shape measurements of the object of a binary picture. */
typedef struct UtlObjectInfo {
    int32_t StructSize;   /*  0: must be sizeof(UtlObjectInfo) = 80 */
    int32_t Reserved;     /*  4: set to 0 */
    int64_t Area;         /*  8: object pixels */
    double CentroidX;     /* 16: mean column of the object pixels */
    double CentroidY;     /* 24: mean stored row */
    double Orientation;   /* 32: angle of the major axis from the +x axis toward +y (rows grow downward),
                                 -pi/2 < a <= pi/2: 0.5 atan2(2 m11, m20 - m02) of the central moments */
    double MajorAxis;     /* 40: 4 sqrt(l1), l1 >= l2 the eigenvalues of the covariance [m20 m11; m11 m02] / Area */
    double MinorAxis;     /* 48: 4 sqrt(l2) (the axes of the ellipse with the same second moments) */
    RECT Bounds;          /* 56: bounding rectangle of the object pixels, right and bottom exclusive */
    int32_t Reserved2[2]; /* 72: set to 0 */
} UtlObjectInfo;

/* Measures the object: the pixels of the work rectangle (inside the region
 * when the bitmap has one) whose 8-bit gray level (colour: (9798 R + 19235 G
 * + 3736 B + 16384) >> 15; 16-bit samples: the level >> 8) is at least
 * `threshold`, 1..255. Pixel (x, y) counts at its index (x, y). No object
 * pixel: Area 0 and every other field 0. The bitmap is not changed.
 * Errors: bitmap checks as above, -814 null info, -789 its StructSize,
 * -13 threshold out of range, -1 memory. */
QX_API int32_t UtlGetObjectInfo(const BitmapDescriptor* bitmap, UtlObjectInfo* info, int32_t threshold);

/* Thins the object of a binary picture to lines one pixel wide (Zhang-Suen
 * thinning, 8-connected lines, until no pixel changes). Object: the pixels
 * of the work rectangle whose 8-bit gray level (as UtlGetObjectInfo) is at
 * least `threshold`, 0..255. The work rectangle is then written as a binary
 * picture: skeleton pixels white (every sample at its maximum), all others
 * black; pixels outside the region keep their values. Errors: as above,
 * -13 for threshold out of range. */
QX_API int32_t UtlSkeleton(BitmapDescriptor* bitmap, int32_t threshold);

/* Lightens (amount > 0) or darkens (amount < 0) every sample s of the
 * pixels inside the bitmap's region (every pixel without one):
 *   amount > 0:  s + (MAX - s) x amount / 1000   (1000 gives white)
 *   amount < 0:  s + s x amount / 1000           (-1000 gives black)
 * truncated toward zero, MAX 255 or 65535 (samples as the row engine with
 * flags 2 delivers them; palette bitmaps take the nearest entry). amount
 * -1000..1000; 0 changes nothing and returns 1 at once. Reports no
 * progress. Errors: as above, -13 for amount out of range. */
QX_API int32_t UtlChangeIntensity(BitmapDescriptor* bitmap, int32_t amount);

/* Fills the holes of the bitmap's region: every 4-connected part of the
 * bitmap's area outside the region that does not reach the bitmap's border
 * joins the region. The pixels do not change (KrnBitmapChanged is not
 * called). Errors: as above, -30 when the bitmap has no region, -1 memory. */
QX_API int32_t UtlHolesRemoval(BitmapDescriptor* bitmap);

#ifdef __cplusplus
}
#endif

#endif /* QX_UTILITIES_H */
