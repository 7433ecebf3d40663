/* qxfx — the bitmap descriptor, rectangles, flags and result codes shared by
 * every library of the toolkit and by the effects library.
 *
 * The descriptor is a 168-byte record with fixed offsets on every target.
 * Callers and effects touch only the named fields; the reserved bytes belong
 * to the core library (it keeps the id of the pixel storage there). */
#ifndef QX_BITMAP_H
#define QX_BITMAP_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
/* char16_t, a keyword of C++, is declared for C (C11 and later) here. */
#  include <uchar.h>
#endif

#if defined(_WIN32)
#  if defined(__i386__) || defined(_M_IX86)
#    define QX_CALL __stdcall
#  else
#    define QX_CALL
#  endif
#  if defined(QX_BUILDING_LIBRARY)
#    define QX_EXPORT __declspec(dllexport)
#  else
#    define QX_EXPORT __declspec(dllimport)
#  endif
#else
#  define QX_CALL
#  define QX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define QX_EXTERN_C extern "C"
#else
#  define QX_EXTERN_C
#endif

/* Marks an exported function of the toolkit or the effects library:
 *   QX_API int32_t Qx_Something(BitmapDescriptor* bitmap);
 * C linkage, default visibility, and __stdcall on 32-bit Windows. */
#define QX_API QX_EXTERN_C QX_EXPORT QX_CALL

/* Callbacks the toolkit calls use the same convention as its exports. */
#define QX_CALLBACK QX_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* Windows-style geometry: right and bottom are exclusive. */
#ifndef QX_HAVE_WINDOWS_TYPES
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;

typedef struct POINT {
    int32_t x;
    int32_t y;
} POINT;

/* 0x00BBGGRR */
typedef uint32_t COLORREF;
#endif

typedef char16_t QX_WCHAR;

/* Flags bits */
#define BITMAP_ALLOCATED          0x00000001u
#define BITMAP_MEMORY_DEFAULT     0x00000002u
#define BITMAP_ALTERNATE_STORAGE  0x00000004u
#define BITMAP_SIGNED             0x00000200u
#define BITMAP_REMAP              0x00000800u

/* Memory kinds for KrnCreateBitmap / KrnAllocBitmapData */
#define MEMORY_DEFAULT    1
#define MEMORY_ALTERNATE  128

/* ColorOrder values */
#define COLOR_ORDER_RGB   0 /* samples R, G, B in each pixel */
#define COLOR_ORDER_BGR   1 /* samples B, G, R in each pixel */
#define COLOR_ORDER_GRAY  2

/* Orientation values (low byte of Orientation; the upper 24 bits are kept).
 * Stored row r, stored column c of a picture of W x H pixels hold picture
 * pixel (x, y):
 *   1 top-left      x = c,        y = r
 *   2 top-right     x = W-1-c,    y = r
 *   3 bottom-right  x = W-1-c,    y = H-1-r
 *   4 bottom-left   x = c,        y = H-1-r      (bottom-up)
 *   5 left-top      x = r,        y = c          (transposed)
 *   6 right-top     x = W-1-r,    y = c
 *   7 right-bottom  x = W-1-r,    y = H-1-c
 *   8 left-bottom   x = r,        y = H-1-c
 * For 5 to 8 the descriptor's Width and Height describe the storage (a
 * stored row is one picture column). */
#define ORIENTATION_TOP_LEFT      1
#define ORIENTATION_TOP_RIGHT     2
#define ORIENTATION_BOTTOM_RIGHT  3
#define ORIENTATION_BOTTOM_LEFT   4
#define ORIENTATION_LEFT_TOP      5
#define ORIENTATION_RIGHT_TOP     6
#define ORIENTATION_RIGHT_BOTTOM  7
#define ORIENTATION_LEFT_BOTTOM   8

typedef struct BitmapDescriptor {
    int32_t  StructSize;          /*   0: must be 168 */
    uint32_t CoreStorageId;       /*   4: core library: id of the pixel storage */
    uint32_t CoreReserved0;       /*   8 */
    int32_t  Width;               /*  12 */
    int32_t  Height;              /*  16: number of stored rows */
    int32_t  BitsPerPixel;        /*  20 */
    int32_t  BytesPerLine;        /*  24 */
    uint32_t CoreReserved1[2];    /*  28 */
    uint32_t Flags;               /*  36 */
    uint32_t CoreReserved2[2];    /*  40 */
    int32_t  Orientation;         /*  48 */
    int32_t  ColorOrder;          /*  52 */
    uint32_t CoreReserved3[4];    /*  56 */
    int32_t  CarriedAttribute1;   /*  72 */
    int32_t  CarriedAttribute2;   /*  76 */
    uint32_t CoreReserved4[6];    /*  80 */
    int32_t  FirstSignificantBit; /* 104: -1 stands for 0 */
    int32_t  LastSignificantBit;  /* 108: -1 stands for BitsPerPixel-1 */
    uint32_t CoreReserved5;       /* 112 */
    int32_t  RemapLength;         /* 116 */
    uint32_t CoreReserved6[12];   /* 120 */
} BitmapDescriptor;

#define QX_BITMAP_STRUCT_SIZE 168

/* Result codes */
#define FX_SUCCESS                     1
#define FX_NOTHING_TO_DO               0
#define FX_ERR_NO_MEMORY              (-1)
#define FX_ERR_NO_BITMAP              (-2)
#define FX_ERR_FILE_WRITE             (-5)
#define FX_ERR_FILE_READ              (-7)
#define FX_ERR_NOT_FOUND              (-10)
#define FX_ERR_OUT_OF_RANGE           (-11)
#define FX_ERR_BITS_PER_PIXEL         (-12)
#define FX_ERR_INVALID_PARAMETER      (-13)
#define FX_ERR_FILE_OPEN              (-14)
#define FX_ERR_LIBRARY_LOAD           (-16)
#define FX_ERR_NO_REGION              (-30)
#define FX_ERR_EMPTY_REGION           (-56)
#define FX_ERR_TOO_FEW_TILES          (-92)
#define FX_ERR_STRUCT_SIZE            (-789)
#define FX_ERR_NULL_ARGUMENT          (-814)
#define FX_ERR_MESSAGE_TOO_LARGE      (-910)
#define FX_ERR_NO_MESSAGE             (-911)
#define FX_ERR_PASSWORD_MISMATCH      (-912)
#define FX_ERR_SIGNED_NOT_SUPPORTED   (-1360)
#define FX_ERR_GRAY32_NOT_SUPPORTED   (-1364)

/* Codes of the toolkit layer itself (passed on unchanged by the effects). */
#define KRN_ERR_BAD_STORAGE           (-100) /* also the codec's "cannot read this file" */
#define KRN_ERR_UNSUPPORTED_FORMAT    (-101)
#define KRN_ERR_BAD_ROW               (-102)

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(BitmapDescriptor) == 168, "descriptor is 168 bytes");
static_assert(offsetof(BitmapDescriptor, StructSize) == 0);
static_assert(offsetof(BitmapDescriptor, Width) == 12);
static_assert(offsetof(BitmapDescriptor, Height) == 16);
static_assert(offsetof(BitmapDescriptor, BitsPerPixel) == 20);
static_assert(offsetof(BitmapDescriptor, BytesPerLine) == 24);
static_assert(offsetof(BitmapDescriptor, Flags) == 36);
static_assert(offsetof(BitmapDescriptor, Orientation) == 48);
static_assert(offsetof(BitmapDescriptor, ColorOrder) == 52);
static_assert(offsetof(BitmapDescriptor, CarriedAttribute1) == 72);
static_assert(offsetof(BitmapDescriptor, CarriedAttribute2) == 76);
static_assert(offsetof(BitmapDescriptor, FirstSignificantBit) == 104);
static_assert(offsetof(BitmapDescriptor, LastSignificantBit) == 108);
static_assert(offsetof(BitmapDescriptor, RemapLength) == 116);
#else
_Static_assert(sizeof(BitmapDescriptor) == 168, "descriptor is 168 bytes");
#endif

#endif /* QX_BITMAP_H */
