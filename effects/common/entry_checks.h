// The checks that open nearly every export. Their order differs between
// exports, so each piece is its own function and `standard_bitmap_checks`
// covers the common orders.
#pragma once

#include <cstdint>

#include "qx/bitmap.h"

namespace qx::fx {

inline bool is_allocated(const BitmapDescriptor* bitmap) { return (bitmap->Flags & BITMAP_ALLOCATED) != 0; }

inline bool is_gray32(const BitmapDescriptor* bitmap) {
    return bitmap->ColorOrder == COLOR_ORDER_GRAY && bitmap->BitsPerPixel == 32;
}

inline bool has_signed_samples(const BitmapDescriptor* bitmap) { return (bitmap->Flags & BITMAP_SIGNED) != 0; }

// Where an export tests BITMAP_ALLOCATED, if at all.
enum class AllocatedTest { None, AfterNull, AfterFlags };

// Null pointer (nullCode), [allocated], StructSize 168, gray 32-bit, signed,
// [allocated]. Returns 1 when the bitmap passes.
inline int32_t standard_bitmap_checks(const BitmapDescriptor* bitmap, int32_t nullCode,
                                      AllocatedTest allocated = AllocatedTest::None) {
    if (bitmap == nullptr) return nullCode;
    if (allocated == AllocatedTest::AfterNull && !is_allocated(bitmap)) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    if (allocated == AllocatedTest::AfterFlags && !is_allocated(bitmap)) return FX_ERR_NO_BITMAP;
    return FX_SUCCESS;
}

}  // namespace qx::fx
