/* qxfx effects library (libqxfx): the exported effects.
 *
 * Every function returns FX_SUCCESS (1), a negative FX_ERR_ code of
 * qx/bitmap.h, 0 where "nothing to do" is documented, or a code of the
 * toolkit passed on unchanged (a progress callback's stop value included).
 * Bitmaps are changed in place. No function keeps state between calls,
 * throws, logs or ends the process.
 *
 * What a call may change: the bitmap it works on (the first argument, `dst`
 * of the blends) and the outputs it fills; a function whose comment says so
 * also changes another argument (the mask of Qx_CreateFadedMask, the frame of
 * Qx_AddFrame with CopyFrame 0). Every other bitmap argument (a blend's
 * source, mask and texture, a displacement map, a frame copied with
 * CopyFrame 1, a picturize tile) is only read: its pixels, orientation and
 * region are never changed, not even for the length of the call, so one
 * such input may be shared by calls running on several threads at once.
 * Read-only inputs stored in an orientation other than the one a call needs
 * are read through a private copy. */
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

/* Detail kept, broad tones flattened: every sample o of the work rectangle
 * (the region's bounding rectangle, writes confined to the region; else the
 * whole bitmap) becomes (h x opacity + o x (100 - opacity)) / 100 with
 * h = (o - b + MAX) / 2, b = floor(S / D^2) the box mean of side
 * D = 2 radius + 1 (edges repeated, pixels outside the region included),
 * MAX 255 or 65535; every division rounds down. radius 1 .. 2^20, opacity
 * 0..100 (0 changes nothing, 100 on a flat picture gives MAX / 2).
 * Errors: -814 null bitmap, -789, -1364, -1360, -13 radius or opacity out of
 * range, -1 memory, row-engine codes (a progress stop included). */
QX_API int32_t Qx_HighPassFilterBitmap(BitmapDescriptor* bitmap, int32_t radius, uint32_t opacity);

/* Mask types of Qx_MaskConvolutionBitmap */
#define MASK_RELIEF_LINE     0 /* half a row against the centre, relief (bias MID) */
#define MASK_EDGE_PAIR       1 /* two end points of a column against the centre, edges only */
#define MASK_RELIEF_BORDER   2 /* the border of the square, relief (bias MID) */
#define MASK_EDGE_BORDER     3 /* the border of the square, edges only */
#define QX_MASK_CONVOLUTION_MAX_SIZE 16384u

/* A directional relief or edge effect: one of four zero-sum masks of side
 * `size`, turned by `angle` (hundredths of a degree, any value) and scaled
 * by `depth` / 100, is splatted bilinearly onto integer taps of weight
 * w = trunc(weight x 128); each tap adds trunc(v x w / 128) of the sample v
 * it covers (64-bit, toward zero) to the bias (types 0 and 2: MID = 128 or
 * 32768; types 1 and 3: 0); the total is clamped to the sample range. The
 * columns 0 .. rect.right - 1 of the rows of the work rectangle are
 * computed (columns clamped to 0 .. rect.right - 1, rows to those read:
 * from the window's top or row 0 down to rect.bottom - 1). depth 0 flattens
 * the rectangle to the bias.
 * Errors in this order: -814 null bitmap, -789, -1364, -13 type above 3,
 * -1360 signed samples, -13 size below 3 or above
 * QX_MASK_CONVOLUTION_MAX_SIZE, -1 memory, row-engine codes. */
QX_API int32_t Qx_MaskConvolutionBitmap(BitmapDescriptor* bitmap, int32_t angle, uint32_t depth, uint32_t size,
                                        uint32_t type);

/* A caller's kernel with a free anchor. The record occupies
 * 32 + 4 x MatrixWidth x MatrixHeight bytes; StructSize is the size with a
 * one-element matrix (36). */
typedef struct UserFilter {
    int32_t StructSize;   /*  0: 36 */
    int32_t MatrixWidth;  /*  4: kernel columns, 1 or more */
    int32_t MatrixHeight; /*  8: kernel rows, 1 or more */
    int32_t CenterX;      /* 12: kernel column on the output pixel, 0 .. MatrixWidth - 1 */
    int32_t CenterY;      /* 16: kernel row on the output pixel, 0 .. MatrixHeight - 1 */
    int32_t Divisor;      /* 20: non-zero */
    int32_t Bias;         /* 24: added after the division, in sample units (not scaled for 16-bit samples) */
    int32_t Type;         /* 28: USER_FILTER_SUM, USER_FILTER_MAXIMUM or USER_FILTER_MINIMUM */
    int32_t Matrix[1];    /* 32: MatrixWidth x MatrixHeight coefficients, row by row, top row first */
} UserFilter;

#define QX_USER_FILTER_STRUCT_SIZE 36
#define QX_USER_FILTER_BYTES(width, height) (32 + 4 * (width) * (height))
#define USER_FILTER_SUM     0
#define USER_FILTER_MAXIMUM 1
#define USER_FILTER_MINIMUM 2

/* Applies the kernel to the work rectangle of the picture as seen (the
 * bitmap is re-stored top down for the call and put back), with
 * sample(i, j) the sample at row y - CenterY + i, column x - CenterX + j
 * (both clamped to the bitmap). 64-bit sums and products.
 *   sum:     S = sum of Matrix[i][j] x sample(i, j); 8-bit samples:
 *            clamp(Bias + S / Divisor) with the quotient truncated toward
 *            zero; 16-bit: trunc(clamp(Bias + S / Divisor in double)).
 *   maximum: the largest product, starting from 0, scanning row by row and
 *            left to right and stopping once it exceeds 25500 (8-bit) or
 *            6553500 (16-bit); result clamp(Bias + M / Divisor).
 *   minimum: the smallest product, starting from 25500 or 6553500 and
 *            stopping once it is 0 or less; result as for the maximum.
 * Errors in this order: -2 null bitmap, -789, -1364, -1360, -814 null
 * filter, -789 filter StructSize not 36, -13 MatrixHeight or MatrixWidth
 * below 1, a centre outside the kernel, Divisor 0 or an unknown Type,
 * -1 memory, toolkit codes (a progress stop included). */
QX_API int32_t Qx_UserFilterBitmap(BitmapDescriptor* bitmap, const UserFilter* filter);

/* Sharpens by the scaled difference between each sample s and a blurred
 * copy b (UtlBlur of `radius`): with d = s - b, g = amount / 100 and
 * T = threshold, a sample with |d g| > T becomes
 * trunc(d g + s - sign(d) T + 0.5) clamped to the sample range; others keep
 * their value. Work rectangle as for the high-pass filter. colorType 1:
 * every sample; 2: 8-bit colour bitmaps change only the luminance Y of
 * UtlRowToComponents (other bitmaps as 1). amount 0 or more (0 changes
 * nothing), radius 1..32767, threshold 0..65535 for 12/16-bit gray and 48/64
 * bits, else 0..255. Progress: the blur 0..50, the rows 51..100.
 * Errors in this order: -2 null or unallocated bitmap, -789, -1364, -1360,
 * -13 radius, amount, colorType or threshold out of range, -1 memory,
 * toolkit codes (a progress stop included). */
QX_API int32_t Qx_UnsharpMaskBitmap(BitmapDescriptor* bitmap, int32_t amount, int32_t radius, int32_t threshold,
                                    int32_t colorType);

/* ======================================================================
 * Pass-through operations of the utilities library
 * ====================================================================== */

/* Each forwards its arguments unchanged to the utilities operation named
 * and returns its result; see qx/utilities.h for parameters, ranges and
 * result codes. */
QX_API int32_t Qx_AverageFilterBitmap(BitmapDescriptor* bitmap, int32_t dimension);           /* UtlAverageFilter */
QX_API int32_t Qx_GaussianFilterBitmap(BitmapDescriptor* bitmap, int32_t radius);             /* UtlGaussianFilter */
QX_API int32_t Qx_AddBitmapNoise(BitmapDescriptor* bitmap, int32_t range, int32_t channel, uint32_t seed); /* UtlAddNoise */
QX_API int32_t Qx_EdgeDetectEffectBitmap(BitmapDescriptor* bitmap, int32_t level, int32_t threshold); /* UtlEdgeDetectEffect */
QX_API int32_t Qx_CombineBitmap(BitmapDescriptor* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                BitmapDescriptor* source, int32_t sourceX, int32_t sourceY,
                                int32_t operation);                                            /* UtlCombineBitmap */
QX_API int32_t Qx_GetObjectInfo(const BitmapDescriptor* bitmap, UtlObjectInfo* info, int32_t threshold); /* UtlGetObjectInfo */
QX_API int32_t Qx_SkeletonBitmap(BitmapDescriptor* bitmap, int32_t threshold);                /* UtlSkeleton */
QX_API int32_t Qx_HolesRemovalBitmapRgn(BitmapDescriptor* bitmap);                            /* UtlHolesRemoval */

/* ======================================================================
 * Tone curves and lookup tables
 * ====================================================================== */

/* The curve through control points, in thousandths: curve[x] for x = first
 * x .. last x of the points sorted by x (the caller's array must reach the
 * largest x; its length cannot be checked). linear != 0: straight segments,
 * curve[x] = trunc((y0 + ((y1 - y0) / (x1 - x0)) (x - x0)) x 1000); 0: the
 * Catmull-Rom spline with doubled end points (Y values and t rounded to
 * single precision), trunc(value x 1000). A segment of two equal x writes
 * its second point's y. *filled (when not null) = last x - first x + 1.
 * The points are not modified.
 * Errors in this order, all -13: null curve, null points, count below 2 or
 * above 2^24, a point with x below 0, a point with |y| above 2147483 (its
 * thousandths would not fit); -1 memory. Nothing is written on error. */
QX_API int32_t Qx_GetCurvePoints(int32_t* curve, const POINT* points, int32_t count, int32_t* filled,
                                 int32_t linear);

/* A lookup table of 256, 4096 or 65536 entries through the points: entries
 * first x .. last x receive the spline of Qx_GetCurvePoints clamped to
 * 0 .. lutSize - 1 and truncated; the others are left as they are.
 * count 0 or 1 writes nothing (points are then not read) and sets *filled
 * to 1. Errors in this order, all -13: null lut, null points, lutSize not
 * 256, 4096 or 65536, count negative or above 2^24, a point with x outside
 * 0 .. lutSize - 1; -1 memory. Nothing is written on error. */
QX_API int32_t Qx_GetUserLookUpTable(int32_t* lut, int32_t lutSize, const POINT* points, int32_t count,
                                     int32_t* filled);

/* Curve types and flags of Qx_GetFunctionalLookupTable */
#define LUT_EXPONENTIAL 0
#define LUT_LOGARITHMIC 1
#define LUT_LINEAR      2
#define LUT_SIGMOID     3
#define LUT_SIGNED      0x10

/* Rewrites entries start .. end of a caller's table so that they follow a
 * curve (flags & 0xF) from the value stored at `start` to the one stored at
 * `end`; factor in tenths shapes it (F = factor / 10). With LUT_SIGNED an
 * index i < 0 stands for entry i + lutSize and values are not clamped
 * (they are limited to the int32 range); without it values are clamped to
 * 0 .. lutSize - 1. With N = end - start, Dy = y1 - y0, for k = 0 .. N:
 *   exponential  y0 + trunc((exp(k F / N) - 1) Dy / (exp(F) - 1))
 *   logarithmic  y0 + trunc(log(k F / N + 1) Dy / log(F + 1))
 *   linear       trunc(k Dy / N + y0)
 *   sigmoid      y0 + trunc((sig(start + k) - sig(start)) Dy / (sig(end) - sig(start))),
 *                sig(x) = 1 / (exp((x - M) 2F / N) + 1), M = (start + end) / 2
 * factor 0 with a type other than linear (flags other than exactly 2) first
 * stores `start` at index start and `end` at index end and runs the linear
 * type. start == end leaves the entry as stored.
 * Errors, all -13, in this order: start > end, null lut, end - start >
 * lutSize, without LUT_SIGNED a negative start or end; factor 0 handled as
 * above; logarithmic with a negative factor, a type above 3; then lutSize
 * below 1, or indexes outside 0 .. lutSize - 1 (unsigned) or -lutSize ..
 * lutSize - 1 (signed). Nothing is written on error. */
QX_API int32_t Qx_GetFunctionalLookupTable(int32_t* lut, int32_t lutSize, int32_t start, int32_t end, int32_t factor,
                                           uint32_t flags);

/* ======================================================================
 * Picture mosaics
 * ====================================================================== */

/* Options of Qx_PicturizeBitmap */
#define PICTURIZE_PRELOAD       0x01 /* load the folder once into a list; else read it for every cell */
#define PICTURIZE_RESIZE_MODE0  0x02 /* tiles of another width and height: KrnResizeBitmap mode 0 */
#define PICTURIZE_RESIZE_MODE2  0x04 /* ... mode 2 (wins over 0x02) */
#define PICTURIZE_UNIQUE        0x10 /* no tile is placed twice */
#define PICTURIZE_BALANCED      0x20 /* tiles are used evenly; excludes 0x10 */
#define PICTURIZE_FIT_CELLS     0x40 /* cells shrunk until they divide the bitmap, leftovers spread over the first cells */

/* Called after each placed tile with its top-left pixel; any result but 1 ends the mosaic with it. */
typedef int32_t(QX_CALLBACK* PicturizeCallback)(BitmapDescriptor* tile, int32_t x, int32_t y, void* userData);

/* Photo mosaic: the work rectangle (the region's bounds, or the bitmap) is
 * cut into cellWidth x cellHeight cells from its top-left corner, and each
 * cell gets the picture of `folder` (loaded as 24 bits by the codecs sibling
 * QXFIL15U.DLL, resized to the cell with the chosen mode) whose pixels are
 * nearest to the cell's: least sum over the three samples of the summed
 * absolute differences, each divided by 4. A score of 0 is taken at once,
 * ties keep the earlier file (files in byte-wise order of their names,
 * folders left out). Without PICTURIZE_UNIQUE a cell never gets the tile
 * placed just before it, nor (more than two files) the one above it.
 * Files of another width and height are skipped without a resize option; a
 * file the codecs cannot load is skipped, but their code -100 ends the
 * mosaic with -100. Cells are laid in picture order (the bitmap is brought
 * to Orientation 1 and back). Progress: 0, then the percentage of placed
 * cells whenever it grows (list mode: also after each file loaded).
 * Errors in this order: -814 null bitmap, -789, -1364; -13 unallocated
 * bitmap, null folder, a cell size below 1 or both 0x10 and 0x20; -1360;
 * then -13 a folder path too long for 260 characters, -1 memory, -10 no
 * file, no loadable file (list mode) or no tile for a cell, -92 a single
 * usable tile in list mode or unique tiles run out, -100, toolkit codes,
 * the callbacks' results. Rows of cells already written keep their tiles. */
QX_API int32_t Qx_PicturizeBitmap(BitmapDescriptor* bitmap, const QX_WCHAR* folder, uint32_t flags, int32_t cellWidth,
                                  int32_t cellHeight, PicturizeCallback callback, void* userData);

/* Mosaics that tint tiles with each cell's average colour A (per sample,
 * the cell's missing columns and rows repeating the bitmap's last): every
 * tile sample t (of a copy scaled to the cell) becomes m = t A / MAX
 * (floor), then with one sample per pixel m + (A - m) blend / 1000, with
 * three m + (lum(A) - lum(m)) blend / 1000 on every sample, clamped to 0..MAX
 * (lum = (9798 R + 19235 G + 3736 B) >> 15; MAX 255 or 65535). The grid
 * starts at the top-left pixel in picture order; regions are not consulted.
 * cellWidth 1..Width, cellHeight 1..Height, blend 0..1000.
 * Single: one tile everywhere. Errors in this order: -2 null bitmap, -789,
 * -1364, -814 null tile, -789, -1364 for the tile, -1360 either signed,
 * -13 a cell size or blend out of range; then -1 memory, toolkit codes (a
 * row engine's stop included). */
QX_API int32_t Qx_PicturizeBitmapSingle(BitmapDescriptor* bitmap, BitmapDescriptor* tile, int32_t cellWidth,
                                        int32_t cellHeight, uint32_t blend);

/* List: the tiles of `list` ranked by their mean luminance (0..255, one
 * tile per value, the first of the list kept), each cell taking the tile of
 * rank floor(L / (256 / m)), L the luminance of the cell's averages (8-bit
 * scale), m the number of ranked tiles. Tiles are converted to the bitmap's
 * kind first. Errors: -2 null bitmap, -789, -1364, -1360, -13 as above, -2
 * an empty or unreadable list, then as the single tile. */
QX_API int32_t Qx_PicturizeBitmapList(BitmapDescriptor* bitmap, int32_t cellWidth, int32_t cellHeight, uint32_t blend,
                                      HBITMAPLIST list);

/* ======================================================================
 * Edge, line and binary filters
 * ====================================================================== */

/* Shared by the anti-alias filter and the edge detector: thresholds are
 * unsigned sample values, 0..255 for 8-bit samples and 0..65535 for 16-bit
 * samples; for a 12-bit bitmap they are given in 12-bit units (0..4095) and
 * scaled by 16. The work rectangle is the bounding rectangle of the bitmap's
 * region (the whole bitmap without one); only its pixels are tested, and
 * with a region only the region's pixels change. */

/* Indices of the fourteen 3x3 edge masks (the `filter` of
 * Qx_AntiAliasBitmap). A mask responds where its weighted sum of the 3x3
 * neighbourhood (edges repeated), divided by its divisor and truncated
 * toward zero, is strictly above the threshold; negative responses never
 * count. */
enum {
    EDGE_MASK_LAPLACE_1 = 0, EDGE_MASK_LAPLACE_2, EDGE_MASK_LAPLACE_3, EDGE_MASK_LAPLACE_4,
    EDGE_MASK_LAPLACE_VERTICAL = 4, EDGE_MASK_LAPLACE_HORIZONTAL,
    EDGE_MASK_GRADIENT_N = 6, EDGE_MASK_GRADIENT_NE, EDGE_MASK_GRADIENT_E, EDGE_MASK_GRADIENT_SE,
    EDGE_MASK_GRADIENT_S, EDGE_MASK_GRADIENT_SW, EDGE_MASK_GRADIENT_W, EDGE_MASK_GRADIENT_NW,
    EDGE_MASK_COUNT = 14
};

/* Smooths only around edges: every sample of the work rectangle is tested
 * with mask `filter` (0..13) on the image as it was on entry; around each
 * edge sample, the neighbourhood of columns x-h..x+h and rows
 * y-h..y-h+dimension-1 (h = dimension / 2; dimension 3: the 3x3 square)
 * takes the values of a smoothed image: UtlAverageFilter(copy, dimension),
 * or for dimension 3 the truncated means of the 3x3 blocks (edges
 * repeated). Each colour sample is tested and replaced on its own.
 * dimension 1 changes nothing and returns 1 at once.
 * Errors, in this order: -2 null or unallocated bitmap, -789, -1364, -1360,
 * -11 a 12-bit threshold above 4095, -13 dimension below 1, -13 filter
 * above 13, then -11 a threshold beyond the sample size, -1 memory, toolkit
 * codes (a progress stop included). The Orientation is restored. */
QX_API int32_t Qx_AntiAliasBitmap(BitmapDescriptor* bitmap, uint32_t threshold, int32_t dimension, uint32_t filter);

/* Detector types of Qx_EdgeDetectorBitmap: high byte the family, low byte
 * the member. */
#define EDGE_SOBEL_VERTICAL      0x101 /* |G| / 4 across columns (finds vertical edges) */
#define EDGE_SOBEL_HORIZONTAL    0x102 /* across rows (finds horizontal edges) */
#define EDGE_SOBEL_ALL           0x103 /* both, merged */
#define EDGE_PREWITT_VERTICAL    0x201 /* |G| / 3 across columns */
#define EDGE_PREWITT_HORIZONTAL  0x202
#define EDGE_PREWITT_ALL         0x203
#define EDGE_LAPLACE_1           0x301 /* edge mask 0 */
#define EDGE_LAPLACE_2           0x302 /* mask 1 */
#define EDGE_LAPLACE_3           0x303 /* mask 2 */
#define EDGE_LAPLACE_4           0x304 /* mask 3 */
#define EDGE_LAPLACE_VERTICAL    0x305 /* mask 4: second difference along the columns */
#define EDGE_LAPLACE_HORIZONTAL  0x306 /* mask 5: second difference along the rows */
#define EDGE_GRADIENT_N          0x401 /* mask 6 */
#define EDGE_GRADIENT_NE         0x402 /* mask 7 */
#define EDGE_GRADIENT_E          0x403 /* mask 8 */
#define EDGE_GRADIENT_SE         0x404 /* mask 9 */
#define EDGE_GRADIENT_S          0x405 /* mask 10 */
#define EDGE_GRADIENT_SW         0x406 /* mask 11 */
#define EDGE_GRADIENT_W          0x407 /* mask 12 */
#define EDGE_GRADIENT_NW         0x408 /* mask 13 */

/* Turns the work rectangle into an edge map: each sample becomes the
 * largest value of its size (255 or 65535) where an edge is found, else 0.
 * Gradients: G = (below - above) x 2^s + below[x-1] + below[x+1]
 * - above[x-1] - above[x+1] (Sobel s 1, D 4; Prewitt s 0, D 3; edges
 * repeated), an edge where |G| / D (truncated) is strictly above the
 * threshold; "vertical" types compare the columns on either side instead of
 * the rows. The merged types are the larger of the two maps. Mask types
 * use the edge masks above (positive responses only).
 * Errors, in this order: -2 null or unallocated bitmap, -789, -1364, -1360,
 * -11 a 12-bit threshold above 4095, -13 a type not listed (the bitmap is
 * then untouched), -11 a threshold beyond the sample size, -1 memory,
 * toolkit codes (a progress stop included; rows already written stay
 * written). The Orientation is restored. */
QX_API int32_t Qx_EdgeDetectorBitmap(BitmapDescriptor* bitmap, uint32_t threshold, uint32_t type);

/* Paints each pixel of the work rectangle, per sample, in edgeColor where,
 * along one of four directions (horizontal, vertical, rising and falling
 * diagonal), the sum of the `dimension` samples on one side minus the sum on
 * the other side, divided by `dimension` (truncated), exceeds the threshold
 * in absolute value; in backgroundColor elsewhere. Rows and columns outside
 * the bitmap repeat its edge. Colours 0x00BBGGRR, converted to the row
 * format by UtlColorToSamples. The tests see the bitmap as it was on entry.
 * threshold: below UtlLevelCount(bitmap) (a 12-bit gray bitmap: 0..4095,
 * compared with the 16-bit samples as they are).
 * Errors, in this order: -2 null bitmap, -789, -1364, -1360, -13 dimension
 * below 1, -13 threshold out of range, -1 memory, toolkit codes. */
QX_API int32_t Qx_EdgeDetectStatisticalBitmap(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold,
                                              COLORREF edgeColor, COLORREF backgroundColor);

/* The single-direction form: the sides lie along the line at `angle`
 * (hundredths of a degree, -18000..18000; a negative angle is the same line
 * as angle + 18000; positive angles point up and to the right). Sample i
 * of each side lies at these offsets (columns clamped into the row):
 *   first side:    column floor(cos a * i), row ceil(h - sin a * i)
 *   opposite side: column ceil(-cos a * i), row floor(h + sin a * i)
 * (rows of a window of 2 dimension + 3 rows whose centre is row h,
 * a = angle x 3.1415926535 / 18000, i = 1..dimension). The threshold is in
 * the bitmap's units (12-bit units for 12-bit bitmaps, scaled by 16).
 * Errors, in this order: -2 null bitmap, -789, -1364, -1360, -13 dimension
 * below 1, threshold not below UtlLevelCount(bitmap), or angle out of range,
 * -1 memory, toolkit codes. */
QX_API int32_t Qx_DirectionEdgeStatisticalBitmap(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold,
                                                 int32_t angle, COLORREF edgeColor, COLORREF backgroundColor);

/* A square structuring element for Qx_BinaryFilterBitmap. The record
 * occupies 12 + 4 x Dimension^2 bytes; StructSize is 16 (one element). */
typedef struct BinaryFilter {
    int32_t StructSize; /* 16 */
    int32_t UseMaximum; /* non-zero: maximum (dilation); 0: minimum (erosion) */
    int32_t Dimension;  /* side n of the element, 1..32767 */
    int32_t Matrix[1];  /* n^2 values, row by row from the top, left to right:
                           256 = not part of the element; any other v: the
                           position contributes its sample + v (8-bit units,
                           x 257 for 16-bit samples), limited to the range */
} BinaryFilter;

#define QX_BINARY_FILTER_STRUCT_SIZE 16
#define QX_BINARY_FILTER_BYTES(dimension) (12 + 4 * (dimension) * (dimension))
#define BINARY_FILTER_NOT_PART 256

/* Built-in 3x3 elements, selected by passing QX_BUILTIN_BINARY_FILTER(index). */
#define QX_BUILTIN_BINARY_FILTER(index) ((const BinaryFilter*)(uintptr_t)(index))
enum {
    BINARY_DILATE_SQUARE = 0, BINARY_DILATE_HORIZONTAL, BINARY_DILATE_VERTICAL, BINARY_DILATE_DIAGONAL_CROSS,
    BINARY_ERODE_SQUARE = 4, BINARY_ERODE_HORIZONTAL, BINARY_ERODE_VERTICAL, BINARY_ERODE_DIAGONAL_CROSS,
    BINARY_BUILTIN_COUNT = 8
};

/* Morphological maximum (dilation) or minimum (erosion) of every sample
 * over the element, placed with its position ((n-1)/2, (n-1)/2) on the
 * output pixel, edges repeated; the element is turned to the stored order
 * (KrnOrientationTransform) so the picture does not depend on the
 * Orientation. A `filter` value below 0x10000 is a built-in index (null is
 * 0).
 * 8/16-bit samples (gray or colour, each plane alone): the whole bitmap is
 * filtered, its region not consulted; an element without positions gives 0
 * (maximum) or the largest value (minimum).
 * 1-bit bitmaps (KrnGrayKind 1 or 2): maximum spreads the light colour and
 * minimum the dark one whatever the palette order; a value of 128 or more
 * with maximum (below -127 with minimum) makes the whole bitmap light
 * (dark), every row, the region aside; values beyond the other end are
 * ignored; no position left: all dark (maximum) or all light (minimum).
 * Otherwise only pixels inside the region change. Progress goes to the
 * current callback; a stop is returned.
 * Errors, in this order: -814 null bitmap, -789, -1364, -1360, -13 index 8
 * or more, -789 record StructSize not 16, -13 Dimension outside 1..32767,
 * -1 memory, -13 a 1-bit bitmap that is not gray, toolkit codes. */
QX_API int32_t Qx_BinaryFilterBitmap(BitmapDescriptor* bitmap, const BinaryFilter* filter);

/* Pulls strong transitions toward a blurred copy (UtlBlur(copy, 1, 1, 2)):
 * with g = amount / 100 and o = v - b (b the blurred sample), a sample keeps
 * its value where |o g| <= threshold, else becomes v - o g - threshold
 * sign(o) + 0.5, truncated and limited to the sample range. Only the work
 * rectangle changes (with a region, only the region's pixels).
 * amount 0..100, threshold below UtlLevelCount(bitmap) (sample units).
 * Progress: the blur 0..50, the main pass 51..100.
 * Errors, in this order: -814 null bitmap, -789, -1364, -1360, -13 threshold
 * or amount out of range, -2 unallocated bitmap, -1 memory, toolkit codes.
 * The Orientation is restored. */
QX_API int32_t Qx_SmoothEdgesBitmap(BitmapDescriptor* bitmap, uint32_t amount, uint32_t threshold);

/* Flags of Qx_DeinterlaceBitmap: one field and one way of rebuilding. */
#define DEINTERLACE_ODD_FIELD   0x10 /* keep rows 1, 3, 5 ... (top row 0); rebuild the even rows */
#define DEINTERLACE_EVEN_FIELD  0x20 /* keep the even rows; rebuild the odd rows */
#define DEINTERLACE_DUPLICATE   0x01 /* a rebuilt row copies a neighbouring kept row */
#define DEINTERLACE_AVERAGE     0x02 /* floor((above + below) / 2) per sample */

/* Rebuilds the rows of one field of an interlaced frame from the other, on
 * the whole picture (a region is set aside and kept). Odd field: row 0 and,
 * for an odd height, the last row copy their kept neighbour; other even rows
 * copy the row below (duplicate) or average the rows around (average). Even
 * field: odd rows copy the row above or average the rows around; for an
 * even height the last row copies the row above. A bitmap of one row is
 * left as it is. flags & 0xFFF0 must be one field, flags & 0xFF0F one way.
 * Errors, in this order: -814 null bitmap, -789, -1364, -1360,
 * -2 unallocated, -13 flags, -1 memory, toolkit codes (a progress stop
 * included). The Orientation is restored. */
QX_API int32_t Qx_DeinterlaceBitmap(BitmapDescriptor* bitmap, uint32_t flags);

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

/* Cubism flags: one value of each field. The fields are read through
 * overlapping masks (background 0xF00F, shape 0xF0F0, angle 0xFF00), so any
 * bit of 0xF000 spoils all three. */
#define CUBISM_OVER_IMAGE    0x0001u /* cubes over the picture as it was */
#define CUBISM_OVER_COLOR    0x0002u /* cubes over a background of `color` */
#define CUBISM_SQUARES       0x0010u
#define CUBISM_RECTANGLES    0x0020u /* width and height drawn independently */
#define CUBISM_RANDOM_ANGLE  0x0100u
#define CUBISM_FIXED_ANGLE   0x0200u /* every cube turned by `angle` */

/* A cube costs the pixels of its box, which the work rectangle bounds, so
 * with a small step and long sides the work grows with the square of the
 * picture. Before any draw the boxes are bounded from the parameters (a side
 * of at most 9/8 of the length, turned any way, inflated by 2 and cut to the
 * rectangle); when they could cover a w x h work rectangle more than
 * QX_CUBISM_MAX_COVER times over and more than QX_CUBISM_MAX_BOX_PIXELS
 * pixels in all, Qx_CubismBitmap refuses the call (-13).
 * qx_cubism_within_reach is that test: non-zero when this bound lets the
 * call go ahead (a step of 0 or an empty rectangle is none of its
 * business). */
#define QX_CUBISM_MAX_COVER 1024
#define QX_CUBISM_MAX_BOX_PIXELS ((int64_t)1 << 24)
static inline int qx_cubism_within_reach(int64_t w, int64_t h, uint32_t space, uint32_t length) {
    if (space == 0 || w <= 0 || h <= 0) return 1; /* refused, or nothing to paint, for other reasons */
    const int64_t cols = (w + space - 1) / space + 1, rows = (h + space - 1) / space + 1;
    const int64_t half = ((int64_t)length + length / 8) / 2 + 1; /* hw and hh at most */
    const int64_t side = 4 * half + 5; /* |hw cos| + |hh sin| on each side, the corner's pixel, 2 on each side */
    const double boxes = (double)cols * (double)rows * (double)(w < side ? w : side) * (double)(h < side ? h : side);
    return !(boxes > (double)QX_CUBISM_MAX_BOX_PIXELS && boxes > (double)QX_CUBISM_MAX_COVER * w * h);
}

/* Repaints the work rectangle (region bounds, or the whole bitmap) as cubes
 * laid on a jittered grid of step `space` (1 .. less than the rectangle's
 * width and height), each of side about `length` (7/8 .. 9/8 of it), in the
 * colour of the pixel under its centre, shaded from one side to the other,
 * its edges softened, its colour shifted by `brightness` / 1000 of the
 * sample range (-1000 .. 1000), painted in random order. `angle` in
 * hundredths of a degree (-36000 .. 36000, with CUBISM_FIXED_ANGLE only).
 * `color` 0x00BBGGRR is the background of CUBISM_OVER_COLOR (16-bit gray:
 * KRN_COLOR_GRAY16 marks a 16-bit level in the low 16 bits). Every random
 * choice is a KrnRand draw of the calling thread, in a fixed order; the
 * generator is never seeded. `length` 0: nothing happens with
 * CUBISM_OVER_IMAGE, the bitmap is filled with `color` with
 * CUBISM_OVER_COLOR. Only the region's pixels change; the orientation is
 * restored. Errors, in order: -814 null bitmap, -789 StructSize, -1364 gray
 * 32-bit, -1360 signed samples, -2 unallocated, -13 space 0, brightness,
 * background field, shape field, angle field or angle, -56 empty region,
 * -13 space not below the rectangle's width and height (or above
 * 2147483647), or cubes beyond reach (qx_cubism_within_reach); -1 memory;
 * the toolkit's code (a progress stop included). */
QX_API int32_t Qx_CubismBitmap(BitmapDescriptor* bitmap, uint32_t space, uint32_t length, int32_t brightness,
                               int32_t angle, COLORREF color, uint32_t flags);

/* Oil paint: every sample becomes the most frequent value of its channel in
 * the `dimension` x `dimension` neighbourhood (rows and columns y - (n-1)/2
 * .. y + n/2, edges repeated). Ties go to the value that reached the count
 * first while the neighbourhood slides, or the smallest value after the
 * mode left it. 16-bit samples (16-bit gray, 48- and 64-bit colour, and
 * 12-bit gray read as 16-bit) are counted by their high byte under the same
 * rules, and the sample written is the mean, truncated, of the
 * neighbourhood's samples in the winning bin, so that dimension 1 changes
 * nothing at every depth; other pictures are read and written as 8-bit
 * samples. The whole bitmap, in stored order. The work grows with the
 * picture times `dimension`; sides above QX_OILIFY_MAX_DIMENSION are refused.
 * Errors: -814 null bitmap, -789 StructSize, -1364 gray 32-bit, -1360 signed
 * samples, -13 dimension below 1 or above the limit, -1 memory, the row
 * engine's code (a progress stop included). */
#define QX_OILIFY_MAX_DIMENSION 4096
QX_API int32_t Qx_OilifyBitmap(BitmapDescriptor* bitmap, int32_t dimension);

/* Mosaic: square tiles of side `tileSize` from stored column 0 and from the
 * first stored row (the last one for Orientation 3 and 4) take the
 * per-channel average of their samples, truncated. The whole bitmap.
 * Errors: -2 null bitmap, -789 StructSize, -1364 gray 32-bit, -1360 signed
 * samples, -13 tileSize below 1, -1 memory, the row engine's code (a
 * progress stop included). */
QX_API int32_t Qx_MosaicBitmap(BitmapDescriptor* bitmap, int32_t tileSize);

/* Motion blur: every sample of the work rectangle (region bounds, or the
 * whole bitmap) becomes the truncated mean of its channel along a segment of
 * `length` pixels in the direction `angle` (hundredths of a degree,
 * -36000 .. 36000, 0 toward increasing columns, positive toward the top);
 * `unidirectional` non-zero: only ahead of the pixel. Samples outside the
 * bitmap repeat the nearest edge pixel; samples outside the region are read
 * but never written. Multiples of 9000 slide a box along stored rows of the
 * picture (orientation 5 for the vertical ones: one-sided 9000 / -27000 then
 * extends toward the bottom), other angles average a kernel of offsets.
 * `length` below 3 changes nothing. The orientation is restored.
 * Errors: -814 null bitmap, -789 StructSize, -1364 gray 32-bit, -1360 signed
 * samples, -13 angle out of range, -1 memory (also an oblique line of more
 * than 2^20 taps), the row engine's code (a progress stop included). */
QX_API int32_t Qx_MotionBlurBitmap(BitmapDescriptor* bitmap, uint32_t length, int32_t angle, int32_t unidirectional);

/* Colour halftone: the work rectangle (region bounds, or the whole bitmap)
 * becomes white paper with soft-edged round dots on a rotated screen; the
 * darker the source under a dot's centre, the larger the dot. Gray: one
 * screen at blackAngle. Colour: yellowAngle on sample 0 (blue), then
 * magentaAngle on sample 1, then cyanAngle on sample 2; a sample set by an
 * earlier dot keeps its value. Angles in hundredths of a degree, any value.
 * maxDotRadius: pixels, at least 5. Progress 1..5 (dot table), 5..95 (the
 * screens), 95..100 (write-back).
 * Returns 1, -814 null bitmap, -789 StructSize, -1364 gray 32-bit,
 * -1360 signed samples, -13 maxDotRadius below 5, -1 memory, or the row
 * engine's or progress callback's code. */
QX_API int32_t Qx_ColorHalfToneBitmap(BitmapDescriptor* bitmap, uint32_t maxDotRadius, int32_t cyanAngle,
                                      int32_t magentaAngle, int32_t yellowAngle, int32_t blackAngle);

/* Output types of Qx_ContourFilterBitmap. */
#define CONTOUR_EDGES_GRAY   0 /* thin edges as an 8-bit gray image of their strength */
#define CONTOUR_LINES_BLACK  1 /* traced chains, black on white, 1-bit */
#define CONTOUR_LINES_GRAY   2 /* traced chains in five gray levels on black, 8-bit */
#define CONTOUR_LINES_RGB    3 /* traced chains red, green, blue in turn on white, 8-bit */
#define CONTOUR_SEGMENTS     4 /* straight segments approximating the chains, nine colours, pen 2 wide */

/* Contour filter: 5x5 gradients of the 8-bit gray picture, strength above
 * `threshold` (1..254), suppression along the edge with directions within
 * `angleTolerance` (1..64, 1/256 turns), thinning, then one of the output
 * types above. maxDeviation (0..255) is the largest distance of a chain
 * from its approximating segment, used by CONTOUR_SEGMENTS only. Types 0
 * and 2 without a region turn the bitmap into 8-bit gray; types 1, 3, 4
 * convert it (1-bit, 8-bit palette); with a region the drawing is made on a
 * converted copy and copied back into the region. Always works on the
 * whole bitmap in its stored order.
 * Returns 1, -2 null or unallocated bitmap, -789 StructSize, -1364 gray
 * 32-bit, -1360 signed samples, -13 a parameter out of range, -1 memory,
 * 0 when no device context can be made, or a toolkit code (a progress stop
 * included). */
QX_API int32_t Qx_ContourFilterBitmap(BitmapDescriptor* bitmap, uint16_t threshold, uint16_t angleTolerance,
                                      int16_t maxDeviation, int32_t outputType);

/* Edge modes and options of Qx_DisplaceMapBitmap (flags). */
#define DISPLACE_EDGE_COLOR   0x00 /* displaced-out pixels take fillColor */
#define DISPLACE_EDGE_REPEAT  0x01 /* interpolate from the nearest pixels inside */
#define DISPLACE_EDGE_KEEP    0x02 /* keep the pixel's own value (3 does the same) */
#define DISPLACE_RESIZE_MAP   0x10 /* resize the map to the bitmap first, instead of tiling it */

/* Displacement map: every pixel of the work rectangle is interpolated
 * (bilinear, hundredths of a pixel) from the position shifted by the map's
 * red sample horizontally and green sample vertically (128: no shift; the
 * largest shift is factor / 200 of the work rectangle's size). The map is
 * tiled from its own region bounds, or resized to the bitmap with
 * DISPLACE_RESIZE_MAP; it is read as three 8-bit samples in the bitmap's
 * orientation (through a copy when it is stored otherwise) and never
 * changed. horizontalFactor, verticalFactor
 * 0..100; flags: edge mode 0..3 in bits 0-3, 0 or 0x10 in bits 4-7.
 * Returns 1, -814 null bitmap, -789 StructSize, -1364 gray 32-bit,
 * -1360 signed samples, -2 null or unallocated map, -789 / -1364 / -1360
 * for the map, -13 a parameter out of range, -1 memory, or a toolkit code
 * (a progress stop included). */
QX_API int32_t Qx_DisplaceMapBitmap(BitmapDescriptor* bitmap, BitmapDescriptor* displacementMap,
                                    uint32_t horizontalFactor, uint32_t verticalFactor, COLORREF fillColor,
                                    uint32_t flags);

/* Edge modes of Qx_OffsetBitmap. */
#define OFFSET_EDGE_COLOR   0 /* uncovered pixels take fillColor */
#define OFFSET_EDGE_REPEAT  1 /* uncovered pixels repeat the nearest edge pixel of the moved content */
#define OFFSET_EDGE_KEEP    2 /* uncovered pixels keep their old values */
#define OFFSET_EDGE_WRAP    3 /* what leaves one side comes back in on the other */

/* Offset: moves the content of the bounds rectangle (the whole bitmap
 * without a region) by whole pixels, in stored rows and columns; positive
 * shifts move toward higher columns and rows. Pixels outside the rectangle
 * keep their values. fillColor (0x00BBGGRR) becomes samples by bytes:
 * sample 0 bits 16-23, sample 1 bits 8-15, sample 2 bits 0-7 (x 257 for
 * 16-bit samples). Progress 0..100 as rows are written.
 * Returns 1, -814 null bitmap, -789 StructSize, -1364 gray 32-bit,
 * -13 edgeMode above 3, -1 memory, or a toolkit code (a progress stop
 * included). */
QX_API int32_t Qx_OffsetBitmap(BitmapDescriptor* bitmap, int32_t horizontalShift, int32_t verticalShift,
                               COLORREF fillColor, uint32_t edgeMode);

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
 * Only dst is changed (re-stored in picture order for the call, then put
 * back); src is only read. Bitmap regions are not consulted.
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

/* The largest bitmap an export makes whose size its parameters decide (a
 * faded mask's margin, an outside border's widths, a fitted frame's scale):
 * the bounds a loaded picture has by default (QX_DEFAULT_PIXEL_LIMIT and
 * QX_DEFAULT_DECODED_LIMIT of qx/codecs.h), 200,000,000 pixels and 1 GiB
 * of pixel rows, or the process's pixel limit where that is larger
 * (KrnGetPixelLimit of qx/core.h: what KrnSetPixelLimit or Qx_SetPixelLimit
 * set, else the environment variable QX_PIXEL_LIMIT_VARIABLE, the setting
 * a load reads), in pixels of any kind. A limit below the defaults lowers
 * only what a load accepts. A larger bitmap, when it is also larger than
 * the pictures the caller gave, is refused with QX_ERR_PICTURE_TOO_LARGE
 * before it or anything it needs is allocated: a few parameters would
 * otherwise ask for gigabytes and minutes of work on a small picture. A
 * caller who raised the limit to load a larger picture may so also make
 * one as large. */
#define QX_MADE_PICTURE_MAX_PIXELS ((int64_t)200000000)
#define QX_MADE_PICTURE_MAX_BYTES ((int64_t)1 << 30)
#define QX_ERR_PICTURE_TOO_LARGE (-111)
/* Non-zero when a width x height bitmap of bitsPerPixel (rows padded to 4
 * bytes) lies within the default bounds. */
static inline int qx_made_picture_fits_defaults(int64_t width, int64_t height, int32_t bitsPerPixel) {
    if (width <= 0 || height <= 0) return 1;
    if (width > QX_MADE_PICTURE_MAX_PIXELS || height > QX_MADE_PICTURE_MAX_PIXELS) return 0;
    if (width * height > QX_MADE_PICTURE_MAX_PIXELS) return 0;
    return (width * bitsPerPixel + 31) / 32 * 4 * height <= QX_MADE_PICTURE_MAX_BYTES;
}
/* Non-zero when it lies within the bounds: the defaults, or the process's
 * pixel limit (compared without overflow). */
static inline int qx_made_picture_fits(int64_t width, int64_t height, int32_t bitsPerPixel) {
    if (qx_made_picture_fits_defaults(width, height, bitsPerPixel)) return 1;
    {
        const int64_t limit = KrnGetPixelLimit();
        return limit > 0 && width <= limit / height;
    }
}
/* Non-zero when an export may make a width x height bitmap of bitsPerPixel
 * from pictures of givenPixels pixels at most: within the bounds, or no
 * larger than what the caller gave (compared without overflow). */
static inline int qx_made_picture_allowed(int64_t width, int64_t height, int32_t bitsPerPixel, int64_t givenPixels) {
    if (qx_made_picture_fits(width, height, bitsPerPixel)) return 1;
    return width <= givenPixels / height;
}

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
 * on an outward fade, -111 (QX_ERR_PICTURE_TOO_LARGE) an outward mask
 * beyond the bounds of a made picture, refused before anything is
 * allocated, -1 memory, toolkit codes (a progress stop included). */
QX_API int32_t Qx_CreateFadedMask(BitmapDescriptor* bitmap, BitmapDescriptor* mask, int32_t maskStructSize,
                                  int32_t fadeLength, int32_t levelStep, int32_t levelRepeat, int32_t margin,
                                  int32_t flags, int32_t maxLevel, COLORREF fillColor);

/* ======================================================================
 * Borders and frames
 * ====================================================================== */

/* BorderOptions values */
#define BORDER_INSIDE           0 /* Location: the border covers the outer pixels of the picture */
#define BORDER_OUTSIDE          1 /* Location: the bitmap grows by the border widths */
#define BORDER_STYLE_SOLID      1
#define BORDER_STYLE_GRADIENT   2
#define BORDER_STYLE_PATTERN    3
#define BORDER_EDGE_NONE        0
#define BORDER_EDGE_BEVEL       1
#define BORDER_EDGE_BEVEL_INVERTED 2
#define BORDER_EDGE_RINGS       3
#define BORDER_SHADOW_TOP_LEFT     0
#define BORDER_SHADOW_BOTTOM_RIGHT 1
#define BORDER_SHADOW_ALL_AROUND   2

/* Options of Qx_AddBorder: 72 bytes on 32-bit builds (the pointer takes 4),
 * sizeof(BorderOptions) on others. */
typedef struct BorderOptions {
    uint32_t StructSize;             /* sizeof(BorderOptions) */
    int32_t LeftWidth;               /* L, pixels, >= 0 */
    int32_t TopWidth;                /* T */
    int32_t RightWidth;              /* R */
    int32_t BottomWidth;             /* B */
    int32_t Location;                /* BORDER_INSIDE, BORDER_OUTSIDE; other values: the style covers the whole picture */
    int32_t Style;                   /* BORDER_STYLE_...; other values paint nothing */
    int32_t EdgeEffect;              /* BORDER_EDGE_...; other values none */
    BitmapDescriptor* PatternBitmap; /* the tile of BORDER_STYLE_PATTERN */
    int32_t GradientStyle;           /* 1 tubes along the sides, 2 bars along them with corner rings, other: colour 1 inside to colour 2 outside */
    COLORREF Color;                  /* solid colour; first gradient colour */
    COLORREF GradientColor;          /* second gradient colour */
    int32_t EffectIntensity;         /* edge-effect amount A, -1000..1000 (of UtlChangeIntensity) */
    int32_t EffectDirection;         /* BORDER_EDGE_RINGS: 1 strongest on the outer ring, else on the middle one */
    int32_t Shadow;                  /* non-zero draws a shadow */
    int32_t ShadowSize;              /* S, pixels; negative draws none */
    int32_t ShadowDirection;         /* BORDER_SHADOW_... */
    int32_t ShadowFade;              /* 0 darkening fading quadratically; non-zero linear from dark to light */
} BorderOptions;

#define QX_BORDER_OPTIONS_STRUCT_SIZE ((uint32_t)sizeof(BorderOptions))
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(BorderOptions) == 72, "BorderOptions is 72 bytes on 32-bit builds");
static_assert(offsetof(BorderOptions, Location) == 20 && offsetof(BorderOptions, EdgeEffect) == 28 &&
              offsetof(BorderOptions, PatternBitmap) == 32 && offsetof(BorderOptions, GradientStyle) == 36 &&
              offsetof(BorderOptions, EffectIntensity) == 48 && offsetof(BorderOptions, ShadowFade) == 68,
              "BorderOptions field offsets");
#endif

/* Paints a border of L, T, R, B pixels around the picture: inside it, or
 * outside (the bitmap becomes (W + L + R) x (H + T + B), the picture at
 * (L, T)). Styles: a solid colour; gradient strips and corner triangles
 * drawn by the gradient sibling QXEFX15U.DLL (codes: qx/gradient.h; a
 * bitmap that is gray or not of 1, 4, 8, 16 or 24 bits is drawn at 24 bits
 * and converted back); a pattern tiled from (0, 0) (only the bounding
 * rectangle of its region when it has one). Then an edge effect of rings
 * lightened or darkened through UtlChangeIntensity over the narrowest
 * width G, the picture put back, and a shadow of bands of -550 fading to 0
 * (or -550 to +550 linearly) over S pixels around the picture's place.
 * Orientation and region are kept (the region moves with the picture of an
 * outside border). Progress: 1, 2, 10, 18, 26, 34 (gradient strips), 40,
 * 47, the rings up to 77, 79, the shadow bands up to 100; nested work
 * reports none.
 * Errors in this order: -814 null bitmap, -789 its StructSize, -1364,
 * -814 null options, -789 options StructSize (QX_BORDER_OPTIONS_STRUCT_SIZE),
 * -1360 signed samples; -13
 * negative widths or an outside size beyond 2^31 - 1; -111
 * (QX_ERR_PICTURE_TOO_LARGE) an outside border that would make the bitmap
 * larger than a made picture may be (at the 24 bits a gradient is drawn
 * at, when more than the bitmap's own); for the pattern
 * style: -814 null pattern, -789, -1364, -1360, -2 unallocated pattern;
 * then -2 unallocated bitmap, -1 memory, -11 |EffectIntensity| > 1000,
 * -16 gradient sibling or its entry point missing, toolkit and gradient
 * codes, a progress stop. A failure after the enlargement leaves the bitmap
 * enlarged and partly painted. */
QX_API int32_t Qx_AddBorder(BitmapDescriptor* bitmap, const BorderOptions* options);

#if defined(_MSC_VER) || defined(__GNUC__)
#  pragma pack(push, 1)
#endif
/* Options of Qx_AddFrame, packed: 29 bytes on 32-bit builds,
 * sizeof(FrameOptions) on others. */
typedef struct FrameOptions {
    uint32_t StructSize;      /* sizeof(FrameOptions) */
    BitmapDescriptor* Frame;  /* the frame picture */
    int32_t CopyFrame;        /* non-zero: work on a copy; zero: Frame itself is resized and loses its region */
    int32_t UseHoleColor;     /* non-zero: the hole is the pixels of HoleColor; zero: the area around the centre */
    COLORREF HoleColor;
    uint8_t Tolerance;        /* t: the centre-area search takes colours within (t, t, t) of the centre's */
    int32_t FitPicture;       /* non-zero: the hole is scaled to the picture, enlarged by a black border; zero: the frame is stretched over it */
    int32_t Quality;          /* 1: resize mode 4 (bilinear); other: mode 0 (nearest) */
} FrameOptions;
#if defined(_MSC_VER) || defined(__GNUC__)
#  pragma pack(pop)
#endif

#define QX_FRAME_OPTIONS_STRUCT_SIZE ((uint32_t)sizeof(FrameOptions))
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(FrameOptions) == 29, "FrameOptions is 29 bytes on 32-bit builds");
static_assert(offsetof(FrameOptions, Frame) == 4 && offsetof(FrameOptions, HoleColor) == 16 &&
              offsetof(FrameOptions, Tolerance) == 20 && offsetof(FrameOptions, FitPicture) == 21 &&
              offsetof(FrameOptions, Quality) == 25, "FrameOptions field offsets");
#endif

/* Lays the frame's pixels outside its hole over the picture. Stretch mode:
 * the frame is resized to the picture. Fitting mode: the frame is scaled so
 * that its hole's bounding box gets the picture's size (at most 5 times the
 * frame's), and the picture is enlarged by a black outside border
 * (Qx_AddBorder) to the frame's new size; an empty hole stretches the frame
 * over the whole picture. Orientations and the bitmap's region are kept
 * (the region is not moved). With CopyFrame non-zero the frame is only read
 * (a copy in picture order is scaled); with 0 the frame itself is re-stored,
 * resized and loses its region. Progress 10, 70, 100.
 * Errors in this order: -814 null bitmap, -789 its StructSize, -1364,
 * -814 null options, -789 options StructSize (QX_FRAME_OPTIONS_STRUCT_SIZE),
 * -1360 signed samples; then -2 unallocated bitmap, null or unallocated frame; -789, -1364, -1360 for
 * the frame; -111 (QX_ERR_PICTURE_TOO_LARGE) a fitted frame larger than a
 * made picture may be and than both pictures, refused before the frame is
 * resized; -1 memory, toolkit codes, Qx_AddBorder's codes, a progress
 * stop. */
QX_API int32_t Qx_AddFrame(BitmapDescriptor* bitmap, const FrameOptions* options);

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
 * '/') is used; it is written to OutputFolder (or the current folder) as
 * the core's KrnCreateReplacementFile writes (under a temporary name, then
 * renamed over an existing file of that name, so a failure leaves an
 * existing file intact; through a link, keeping the old file's mode, never
 * over a file the caller may not write); options->FileName points to the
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
 * created, -103 an existing file of that name the caller may not write, -5
 * it cannot be written, then codes of the toolkit. */
QX_API int32_t Qx_ExtractMessageFromBitmap(BitmapDescriptor* bitmap, MessageOptions* options);

/* ======================================================================
 * Region geometry
 * ====================================================================== */

/* Grows (flags bit 0 set) or shrinks (clear) the bitmap's region by
 * `amount` one-pixel steps; other flag bits have no effect. Each step peels
 * the region's pixels that have a 4-neighbour outside it (shrinking) or adds
 * the outside pixels that have a 4-neighbour inside it (growing), so the
 * shape erodes or grows by a diamond. `amount` is limited to
 * max(Width - 1, Height - 1). A grown region is clipped to the bitmap. With
 * `combine` non-zero the result is the ring between the two: grown minus
 * initial, or initial minus shrunk. A shrink that removes every pixel keeps
 * the initial region and still succeeds. Only the region changes, never the
 * pixels; it works in stored coordinates, whatever the Orientation.
 * Progress: 1, 3, 7, 7 + 91 s / amount per step, 98, 100.
 * Returns 1, 0 when the bitmap has no region, or: -13 amount <= 0, -2 null or
 * unallocated bitmap, -789 StructSize, -1 memory, the toolkit's code (a
 * progress stop included; the region is as it was unless the stop comes
 * at 100). */
QX_API int32_t Qx_ResizeBitmapRgn(BitmapDescriptor* bitmap, int32_t amount, uint32_t flags, int32_t combine);

/* The pixels of the region's boundary (its pixels with a 4-neighbour
 * outside it; the whole region when one shrink step removes it, as for a
 * line, a 2-pixel bar or any region of a 1 x 1 bitmap), after mapping the
 * boundary through `transform` when given. mode 0: row by row, top to
 * bottom, left to right. mode 1: a depth-first walk over 8-neighbours from
 * the leftmost pixel of the top row, neighbours pushed in the order left,
 * up-left, up, up-right, right, down-right, down, down-left; a boundary in
 * several 8-connected pieces (any region with a hole among them) gives 1
 * with no points. On success *points is a block of *count points that
 * becomes the caller's, released with KrnGlobalFree (null when *count is
 * 0). The region is the same afterwards, the progress callback sees 5, 15,
 * 25, 25 + 74 j / rows (mode 0) and 100, and nothing of the nested shrink.
 * Returns 1, or: -814 null bitmap, -789 StructSize, -2 unallocated, -13 null
 * points or count or mode > 1 (outputs untouched), then with *points null
 * and *count 0: -30 no region or an empty boundary, -1 memory, the
 * toolkit's code (a progress stop included). */
QX_API int32_t Qx_GetRgnContourPoints(BitmapDescriptor* bitmap, const DisRegionTransform* transform, POINT** points,
                                      int32_t* count, uint32_t mode);

/* *length = the number of pixels of the region's boundary, as the contour
 * lists them (mapped through `transform` when given; saturated at
 * INT32_MAX). The progress callback sees the nested shrink's reports; the
 * region is the same afterwards. Returns 1, or: -2 null or unallocated
 * bitmap, -789 StructSize, -13 null length (even without a region), -30 no
 * region, -1 memory, the toolkit's code (a progress stop included). */
QX_API int32_t Qx_GetRgnPerimeterLength(BitmapDescriptor* bitmap, const DisRegionTransform* transform,
                                        int32_t* length);

/* The largest distance between two of the `count` points, x 1000 truncated
 * (saturated at INT32_MAX), and the first pair (i <= j, in the order i, then
 * j) at that distance. When every point is the same, *diameter is 0 and
 * *first, *second are left as they were. O(count^2) time. Returns 1, or -13
 * for a null pointer or count 0. */
QX_API int32_t Qx_GetFeretsDiameter(const POINT* points, uint32_t count, int32_t* diameter, uint32_t* first,
                                    uint32_t* second);

#ifdef __cplusplus
}

static_assert(sizeof(SpatialFilter) == 20, "SpatialFilter is 20 bytes");
static_assert(sizeof(UserFilter) == 36, "UserFilter is 36 bytes");
static_assert(offsetof(UserFilter, MatrixWidth) == 4 && offsetof(UserFilter, MatrixHeight) == 8 &&
              offsetof(UserFilter, CenterX) == 12 && offsetof(UserFilter, CenterY) == 16 &&
              offsetof(UserFilter, Divisor) == 20 && offsetof(UserFilter, Bias) == 24 &&
              offsetof(UserFilter, Type) == 28 && offsetof(UserFilter, Matrix) == 32);
static_assert(sizeof(UtlObjectInfo) == 80, "UtlObjectInfo is 80 bytes");
static_assert(sizeof(BinaryFilter) == 16, "BinaryFilter is 16 bytes");
static_assert(offsetof(BinaryFilter, UseMaximum) == 4 && offsetof(BinaryFilter, Dimension) == 8 &&
              offsetof(BinaryFilter, Matrix) == 12, "BinaryFilter field offsets");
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
