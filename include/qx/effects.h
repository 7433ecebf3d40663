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

/* ======================================================================
 * Artistic effects
 * ====================================================================== */

/* ======================================================================
 * Blending and masks
 * ====================================================================== */

/* ======================================================================
 * Borders and frames
 * ====================================================================== */

/* ======================================================================
 * Hidden messages
 * ====================================================================== */

/* ======================================================================
 * Region geometry
 * ====================================================================== */

#ifdef __cplusplus
}

static_assert(sizeof(SpatialFilter) == 20, "SpatialFilter is 20 bytes");
#endif

#endif /* QX_EFFECTS_H */
