// Entry checks shared by the image operations of the utilities library.
#pragma once

#include <cstdint>
#include <utility>

#include "client/client.h"

#include "qx/utilities.h"

namespace qx::utl {

// null -814, unallocated -2, StructSize -789, gray 32-bit -1364, signed -1360.
inline int32_t check_bitmap(const BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if ((bitmap->Flags & BITMAP_ALLOCATED) == 0) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == COLOR_ORDER_GRAY && bitmap->BitsPerPixel == 32) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if ((bitmap->Flags & BITMAP_SIGNED) != 0) return FX_ERR_SIGNED_NOT_SUPPORTED;
    return FX_SUCCESS;
}

// The utilities library is a client of the core like the effects: it
// shares their owners.
using qx::client::RectWriter;
using qx::client::flags_for;
using qx::client::work_rect;
template <class T>
using Block = qx::client::TrackedBlock<T>;
using Engine = qx::client::RowEngine;

template <class Body>
int32_t operation_boundary(Body&& body) noexcept {
    return qx::client::c_boundary(std::forward<Body>(body));
}

}  // namespace qx::utl
