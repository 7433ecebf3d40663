// Growing and shrinking a bitmap's region by one-pixel steps. The shape is
// peeled frame by frame as a one-pixel FrameRgn would peel it on a canvas of
// its own: shrinking keeps, step after step, the pixels whose four
// neighbours are in the shape; growing peels the outside of the shape the
// same way, within a working rectangle whose one-pixel border is never
// peeled. The steps are region operations, so each costs the shape's rows
// and runs rather than the working rectangle's area. The bitmap's pixels
// are never touched, only its region.
//
// The working rectangle and the region share stored coordinates (x = column
// of a stored row, y = stored row), so the shape goes there and back
// through a plain offset of (R.left, R.top) whatever the bitmap's
// orientation.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/guards.h"
#include "qx/effects.h"
#include "common/region_peel.h"
#include "region_geometry/region_shrink.h"

namespace {

constexpr const char* kModule = "effects/region_geometry/resize_region";

using qx::fx::RegionHandle;
using qx::fx::RegionSetAside;
using qx::fx::TrackedBlock;

// Maps the shape at the working rectangle's origin onto the bitmap and back.
DisRegionTransform canvas_offset(const RECT& r) { return DisRegionTransform{1, 1, 1, 1, 1, r.left, r.top}; }

struct Request {
    int32_t amount;
    bool grow;
    bool combine;
    bool at_least_one_step;  // peel even where the limit of the steps gives 0
};

int32_t resize(BitmapDescriptor* bitmap, const Request& request, bool* vanished) {
    *vanished = false;
    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate(32, true)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressInit(tracker.get()); r != FX_SUCCESS) return r;

    const bool grow = request.grow;
    int32_t amount = std::min(request.amount, std::max(bitmap->Width - 1, bitmap->Height - 1));
    if (request.at_least_one_step) amount = std::max(amount, std::min(request.amount, 1));

    // O, the initial region, and M, the shape moved to the origin; the
    // bitmap's region itself is left alone until the end.
    RegionSetAside initial(bitmap);
    RegionHandle shape;
    if (const int32_t r = initial.keep(); r != FX_SUCCESS) return r;
    RECT box{};
    if (const int32_t r = DisGetRegionBounds(bitmap, nullptr, &box); r != FX_SUCCESS) return r;
    const DisRegionTransform toOrigin = canvas_offset(box);
    if (const int32_t r = DisGetRegionHandle(bitmap, &toOrigin, shape.out()); r != FX_SUCCESS) return r;

    RECT work = box;
    if (grow) {
        // 64 bits: a region near the end of the coordinate range grown by a
        // large amount must not wrap around.
        const int64_t pad = int64_t{amount} + 1;
        const int64_t l = int64_t{work.left} - pad, t = int64_t{work.top} - pad;
        const int64_t r = int64_t{work.right} + pad, b = int64_t{work.bottom} + pad;
        if (l < INT32_MIN || t < INT32_MIN || r > INT32_MAX || b > INT32_MAX) return FX_ERR_INVALID_PARAMETER;
        work = RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
    }
    if (work.left > work.right) std::swap(work.left, work.right);
    if (work.top > work.bottom) std::swap(work.top, work.bottom);
    if (const int32_t r = UtlProgressStep(tracker.get(), 1); r != FX_SUCCESS) return r;

    const int64_t width64 = int64_t{work.right} - work.left, height64 = int64_t{work.bottom} - work.top;
    if (width64 > INT32_MAX || height64 > INT32_MAX) return FX_ERR_NO_MEMORY;
    const int32_t width = static_cast<int32_t>(width64), height = static_cast<int32_t>(height64);
    if (const int32_t r = UtlProgressStep(tracker.get(), 3); r != FX_SUCCESS) return r;

    // `peeling` is the area still being peeled: the shape when shrinking,
    // the working rectangle less the shape (moved to its place) when growing.
    RegionHandle peeling, inner, scratch, border;
    if (!qx::fx::empty_region(inner) || !qx::fx::empty_region(scratch)) return FX_ERR_NO_MEMORY;
    *peeling.out() = CreateRectRgn(0, 0, width, height);
    if (peeling.get() == nullptr) return FX_ERR_NO_MEMORY;
    if (grow) {
        if (OffsetRgn(shape.get(), amount + 1, amount + 1) == 0 ||
            CombineRgn(peeling.get(), peeling.get(), shape.get(), RGN_DIFF) == 0)
            return FX_ERR_NO_MEMORY;
        // The border of the working rectangle is not the shape's edge.
        *border.out() = CreateRectRgn(0, 0, width, height);
        if (border.get() == nullptr) return FX_ERR_NO_MEMORY;
        RegionHandle middle;
        *middle.out() = CreateRectRgn(1, 1, width - 1, height - 1);
        if (middle.get() == nullptr || CombineRgn(border.get(), border.get(), middle.get(), RGN_DIFF) == 0)
            return FX_ERR_NO_MEMORY;
    } else if (CombineRgn(peeling.get(), peeling.get(), shape.get(), RGN_AND) == 0) {
        return FX_ERR_NO_MEMORY;
    }
    shape.reset();
    if (const int32_t r = UtlProgressStep(tracker.get(), 7); r != FX_SUCCESS) return r;

    // The two handles take turns: each step peels `area` into `next`, which
    // then becomes the area (no copy of the region between steps).
    HRGN area = peeling.get(), next = inner.get();
    for (int32_t s = 0; s < amount && !qx::fx::region_empty(area); ++s) {
        if (const int32_t r = qx::fx::inner_part(area, next, scratch.get()); r != FX_SUCCESS) return r;
        if (grow && CombineRgn(next, next, border.get(), RGN_OR) == 0) return FX_ERR_NO_MEMORY;
        std::swap(area, next);
        if (const int32_t r = UtlProgressStep(tracker.get(), 7 + MulDiv(91, s, amount)); r != FX_SUCCESS) return r;
    }
    // Growing keeps what was peeled (and the shape), shrinking what is left.
    RegionHandle resized;
    *resized.out() = CreateRectRgn(0, 0, width, height);
    if (resized.get() == nullptr || CombineRgn(resized.get(), resized.get(), area, grow ? RGN_DIFF : RGN_AND) == 0)
        return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(tracker.get(), 98); r != FX_SUCCESS) return r;

    if (!qx::fx::region_empty(resized.get())) {
        {
            // Until the new region is complete, a failure puts the initial one back.
            initial.changing();
            // The working rectangle's corner is the shape's origin.
            const DisRegionTransform back = canvas_offset(work);
            if (const int32_t r = DisSetRegionHandle(bitmap, &back, resized.get(), DIS_REGION_SET);
                r != FX_SUCCESS)
                return r;
            if (request.combine) {
                const int32_t mode = grow ? DIS_REGION_MINUS_SHAPE : DIS_REGION_SHAPE_MINUS;
                if (const int32_t r = DisSetRegionHandle(bitmap, nullptr, initial.kept(), mode); r != FX_SUCCESS)
                    return r;
            }
            initial.settled();  // success: nothing to put back
        }
    } else {
        *vanished = true;  // the bitmap keeps its initial region
    }
    return UtlProgressStep(tracker.get(), 100);
}

int32_t resize_region(BitmapDescriptor* bitmap, int32_t amount, uint32_t flags, int32_t combine) {
    // A negative amount is refused like 0: it would deflate the canvas.
    if (amount <= 0) return FX_ERR_INVALID_PARAMETER;
    if (bitmap == nullptr || !(bitmap->Flags & BITMAP_ALLOCATED)) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (!DisHasRegion(bitmap)) return 0;
    bool vanished = false;
    return resize(bitmap, Request{amount, (flags & 1u) != 0, combine != 0, false}, &vanished);
}

}  // namespace

namespace qx::fx {

int32_t shrink_region_once(BitmapDescriptor* bitmap, bool* vanished) {
    return resize(bitmap, Request{1, false, false, true}, vanished);
}

}  // namespace qx::fx

QX_API int32_t Qx_ResizeBitmapRgn(BitmapDescriptor* bitmap, int32_t amount, uint32_t flags, int32_t combine) {
    return qx::fx::c_boundary([&] { return resize_region(bitmap, amount, flags, combine); });
}
