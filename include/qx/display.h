/* qxfx display library (libqxdis): the region attached to a bitmap, and
 * region handles.
 *
 * A region is an exact set of pixels. A bitmap has at most one; it is
 * clipped to (0, 0, Width, Height) in stored coordinates (x = column of the
 * stored row, y = stored row), and an operation whose result is empty
 * leaves the bitmap without a region. Region handles (HRGN) are owned
 * objects, released with KrnReleaseResource(3, h, ...) and
 * KrnDeleteObject(h, ...). */
#ifndef QX_DISPLAY_H
#define QX_DISPLAY_H

#include "qx/core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a shape combines with the bitmap's region. */
#define DIS_REGION_AND            0 /* region = region AND shape */
#define DIS_REGION_SET            1 /* region = shape */
#define DIS_REGION_SHAPE_MINUS    2 /* region = shape - region */
#define DIS_REGION_MINUS_SHAPE    3 /* region = region - shape */
#define DIS_REGION_OR             4 /* region = region OR shape */
#define DIS_REGION_XOR            5 /* region = region XOR shape */
#define DIS_REGION_SET_NOT        6 /* region = bitmap rectangle - shape */

/* Maps shape coordinates onto the bitmap: the shape is first turned as a
 * picture stored in `Orientation` would be (1: unchanged), then scaled by
 * Num/Den and moved by the offsets. A null transform is the identity. */
typedef struct DisRegionTransform {
    int32_t Orientation;
    int32_t XScaleNum;
    int32_t XScaleDen;
    int32_t YScaleNum;
    int32_t YScaleDen;
    int32_t XOffset;
    int32_t YOffset;
} DisRegionTransform;

QX_API int32_t DisHasRegion(const BitmapDescriptor* bitmap);
/* Bounding rectangle; (0, 0, Width, Height) without a region. */
QX_API int32_t DisGetRegionBounds(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, RECT* rect);
QX_API int32_t DisGetBoundsRect(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, RECT* rect);
/* A caller-owned copy of the region (an empty region without one). */
QX_API int32_t DisGetRegionHandle(const BitmapDescriptor* bitmap, const DisRegionTransform* transform, HRGN* region);
QX_API int32_t DisSetRegionHandle(BitmapDescriptor* bitmap, const DisRegionTransform* transform, HRGN region,
                                  int32_t mode);
QX_API int32_t DisSetRegionRect(BitmapDescriptor* bitmap, const DisRegionTransform* transform, const RECT* rect,
                                int32_t mode);
/* The ellipse inscribed in rect. */
QX_API int32_t DisSetRegionEllipse(BitmapDescriptor* bitmap, const DisRegionTransform* transform, const RECT* rect,
                                   int32_t mode);
/* fillMode ALTERNATE (1, also 0) or WINDING (2). */
QX_API int32_t DisSetRegionPolygon(BitmapDescriptor* bitmap, const DisRegionTransform* transform,
                                   const POINT* points, int32_t count, int32_t fillMode, int32_t mode);
/* The pixels whose stored value is the one KrnFillBitmap(colour) stores. */
QX_API int32_t DisSetRegionColor(BitmapDescriptor* bitmap, COLORREF colour, int32_t mode);
/* The 4-connected pixels around (x, y) whose every colour channel lies
 * within [seed - lower, seed + upper]; lower/upper as 0x00BBGGRR. */
QX_API int32_t DisSetRegionMagicWand(BitmapDescriptor* bitmap, int32_t x, int32_t y, COLORREF lower,
                                     COLORREF upper, int32_t mode);
QX_API int32_t DisFreeRegion(BitmapDescriptor* bitmap);
/* Moves the region, rows first. */
QX_API int32_t DisOffsetRegion(BitmapDescriptor* bitmap, int32_t rowOffset, int32_t columnOffset);
/* The region's runs on stored row `row` as [start, end) column pairs in
 * increasing order; *count = integers written. Without a region: one run of
 * the whole row. The buffer must hold DisMaxRowSegments integers. */
QX_API int32_t DisGetRowSegments(const BitmapDescriptor* bitmap, int32_t row, int32_t* buffer, int32_t* count);
QX_API int32_t DisMaxRowSegments(const BitmapDescriptor* bitmap, int32_t* count);
QX_API int32_t DisIsPixelInRegion(const BitmapDescriptor* bitmap, int32_t row, int32_t column);
QX_API int32_t DisCountRegionPixels(const BitmapDescriptor* bitmap, int64_t* count);
QX_API HPALETTE DisCreatePalette(HDC hdc, const BitmapDescriptor* bitmap);

/* ---- Region handles ------------------------------------------------------- */

QX_API HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
QX_API HRGN CreateEllipticRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
QX_API HRGN CreatePolygonRgn(const POINT* points, int32_t count, int32_t fillMode);
/* RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY; result: 0 error, 1 empty, 2 one rectangle, 3 more. */
QX_API int32_t CombineRgn(HRGN destination, HRGN a, HRGN b, int32_t mode);
/* x first. */
QX_API int32_t OffsetRgn(HRGN region, int32_t dx, int32_t dy);
QX_API int32_t GetRgnBox(HRGN region, RECT* rect);
QX_API int32_t PtInRegion(HRGN region, int32_t x, int32_t y);
QX_API int32_t EqualRgn(HRGN a, HRGN b);

#ifdef __cplusplus
}
#endif

#endif /* QX_DISPLAY_H */
