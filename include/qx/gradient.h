/* qxfx gradient sibling (QXEFX15U.DLL, libqxefx15u.so on Linux): two-colour
 * gradient fills of a rectangle of a device context.
 *
 * Nothing links this module: callers load it beside the core library with
 *   HMODULE m = KrnLoadLibrary(QX_GRADIENT_MODULE_NAME);
 *   QxGradientFillRectFn fill =
 *       (QxGradientFillRectFn)KrnGetProcAddress(m, QX_GRADIENT_FILL_RECT_NAME);
 * and release it with KrnFreeLibrary. It paints through the core's drawing
 * calls only, so the device context's clip region (a clip path included)
 * limits what changes. */
#ifndef QX_GRADIENT_H
#define QX_GRADIENT_H

#include "qx/core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QX_GRADIENT_MODULE_NAME u"QXEFX15U.DLL"
#define QX_GRADIENT_FILL_RECT_NAME "Qx_EfxGradientFillRect"

/* Gradient codes. Positions are counted inside the rectangle: w x h pixels,
 * column i = 0 .. w-1 from its left, row j = 0 .. h-1 from its top. Each
 * colour channel (red, green, blue) of the pixel at step k of n is
 *   c1 + (c2 - c1) k / n  rounded to nearest, halves up,
 * computed as (c1 (n - k) + c2 k + n / 2) / n; n = 0 gives colour 1. */
#define QX_GRADIENT_LEFT_TO_RIGHT    1000 /* k = i, n = w-1: colour 1 in the left column, colour 2 in the right */
#define QX_GRADIENT_RIGHT_TO_LEFT    1001 /* k = w-1-i: colour 1 in the right column */
#define QX_GRADIENT_TOP_TO_BOTTOM    1002 /* k = j, n = h-1: colour 1 in the top row */
#define QX_GRADIENT_BOTTOM_TO_TOP    1003 /* k = h-1-j: colour 1 in the bottom row */
/* Bars: colour 1 at both sides, colour 2 along the middle, like a lit tube.
 * Horizontal bar: varies along x, k = min(i, w-1-i), n = (w-1) / 2
 * (integer half; the middle column, or both middle columns, are colour 2
 * when w - 1 is even, resp. odd). Vertical bar: the same along y. */
#define QX_GRADIENT_HORIZONTAL_BAR   1009
#define QX_GRADIENT_VERTICAL_BAR     1011
/* Rings around the top-left pixel: k = round(sqrt(i^2 + j^2)), n =
 * round(sqrt((w-1)^2 + (h-1)^2)) (halves up): colour 1 at the top-left
 * pixel, colour 2 at the bottom-right one. */
#define QX_GRADIENT_RADIAL_CORNER    4001

/* Fills `rect` of the device context with the gradient `code` from
 * `colour1` to `colour2` (0x00BBGGRR; higher bits are ignored), laid over
 * what is there with `opacity` 0..255: each channel becomes
 * (g x opacity + under x (255 - opacity) + 127) / 255, so 255 paints the
 * gradient, 0 leaves the pixels as they are. What lies under a pixel is
 * read as an 8-bit colour. Only pixels inside the context's surface and
 * clip region change. An empty rectangle paints nothing.
 * Only the part of the rectangle inside the context's clip box (GetClipBox)
 * is computed: the cost grows with that part's width and height for the
 * straight gradients at full opacity, with its area otherwise, however far
 * the rectangle reaches beyond the surface.
 * Returns 1, or: -814 null hdc or rect, -13 an unknown code, an opacity
 * outside 0..255 or a handle that is not a device context, -1 memory
 * (a drawing call that fails once the context has answered). */
QX_API int32_t Qx_EfxGradientFillRect(HDC hdc, const RECT* rect, int32_t code, COLORREF colour1, COLORREF colour2,
                                      int32_t opacity);

typedef int32_t(QX_CALL* QxGradientFillRectFn)(HDC hdc, const RECT* rect, int32_t code, COLORREF colour1,
                                               COLORREF colour2, int32_t opacity);

#ifdef __cplusplus
}
#endif

#endif /* QX_GRADIENT_H */
