// A bitmap of the same size, sample layout and stored orientation as another,
// with rows still to fill: an operation that writes every row of it from the
// other bitmap (the toolkit's blur into a bitmap) needs no whole copy first.
#pragma once

#include <cstdint>

#include "qx/core.h"

namespace qx::fx {

// Formats a fresh bitmap does not reproduce exactly (palettes, descending
// gray) leave *made false, with `blank` untouched or holding a bitmap the
// caller frees; the caller then copies them.
inline int32_t blank_like(BitmapDescriptor* blank, const BitmapDescriptor* bitmap, bool* made) {
    *made = false;
    const int32_t bits = bitmap->BitsPerPixel;
    if (bits < 8 || (bits == 8 && KrnGrayKind(bitmap) != 1)) return FX_SUCCESS;
    const int32_t kind = ((bitmap->Flags & BITMAP_ALTERNATE_STORAGE) && !(bitmap->Flags & BITMAP_MEMORY_DEFAULT))
                             ? MEMORY_ALTERNATE
                             : MEMORY_DEFAULT;
    const int32_t r = KrnCreateBitmap(blank, QX_BITMAP_STRUCT_SIZE, kind, bitmap->Width, bitmap->Height, bits,
                                      bitmap->ColorOrder, nullptr, bitmap->Orientation, nullptr, 0);
    if (r != FX_SUCCESS) return r;
    blank->FirstSignificantBit = bitmap->FirstSignificantBit;
    blank->LastSignificantBit = bitmap->LastSignificantBit;
    *made = blank->Width == bitmap->Width && blank->Height == bitmap->Height &&
            blank->BytesPerLine == bitmap->BytesPerLine && blank->Orientation == bitmap->Orientation &&
            blank->ColorOrder == bitmap->ColorOrder && KrnGrayKind(blank) == KrnGrayKind(bitmap);
    return FX_SUCCESS;
}

}  // namespace qx::fx
