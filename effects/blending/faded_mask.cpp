// Faded masks: one-pixel frames of a region painted in rising grays on a
// 24-bit mask, each frame peeled off the region before the next is painted.
// Pixels still of the working colour are the part not yet reached.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/guards.h"
#include "common/region_peel.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/blending/faded_mask";

using qx::fx::Brush;
using qx::fx::DeviceContext;
using qx::fx::RegionHandle;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::WorkingBitmap;

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;

// The pixels of the mask still of `colour` become its region; 1 or a failure code.
int32_t region_of_colour(BitmapDescriptor* mask, COLORREF colour, int32_t mode) {
    return DisSetRegionColor(mask, colour, mode);
}

struct Fade {
    int32_t fadeLength, levelStep, levelRepeat, flags, maxLevel;
    COLORREF fillColor, working;
    bool outward;
    int64_t margin;
};

// The frames, peeled as region operations (a one-pixel FrameRgn paints the
// pixels of the area that miss one of their four neighbours in it). The
// area still of the working colour is `shape` for an inward fade; for an
// outward one it is the mask less `reached`, the shape with the frames
// painted so far, which grows by one pixel in each direction per frame
// and never into the mask's border. Each frame paints only its new pixels,
// so the work follows the painted pixels rather than the mask's area per
// frame. A frame that adds no pixel changes nothing, nor does any after it.
int32_t paint_fade(BitmapDescriptor* mask, RegionHandle& shape, const Fade& f, int32_t width, int32_t height,
                   void* tracker) {
    DeviceContext dc(mask);
    if (dc.get() == nullptr) return FX_ERR_NO_MEMORY;
    RegionHandle next, scratch, layer, reached, middle;
    if (!qx::fx::empty_region(next) || !qx::fx::empty_region(scratch) || !qx::fx::empty_region(layer))
        return FX_ERR_NO_MEMORY;
    if (f.outward) {
        // `shape` is the mask less the shape; what it leaves is the shape.
        *reached.out() = CreateRectRgn(0, 0, width, height);
        *middle.out() = CreateRectRgn(1, 1, width - 1, height - 1);
        if (reached.get() == nullptr || middle.get() == nullptr ||
            CombineRgn(reached.get(), reached.get(), shape.get(), RGN_DIFF) == 0)
            return FX_ERR_NO_MEMORY;
    }

    const int64_t steps = (int64_t{f.maxLevel / f.levelStep} + 1) * f.levelRepeat;
    const int32_t total = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(f.fadeLength, steps), 1,
                                                                   std::numeric_limits<int32_t>::max()));
    int32_t level = 0;
    int64_t i = 0;
    int32_t n = 0;
    bool left = !qx::fx::region_empty(shape.get());
    while (left && level < f.maxLevel) {
        const uint32_t g = static_cast<uint32_t>((f.flags & FADE_INVERT) ? 255 - level : level);
        if (f.outward) {
            // reached grows by the cross, within the middle of the mask.
            HRGN r0 = reached.get();
            if (CombineRgn(next.get(), r0, nullptr, RGN_COPY) == 0 || CombineRgn(scratch.get(), r0, nullptr, RGN_COPY) == 0)
                return FX_ERR_NO_MEMORY;
            const int32_t moves[4][2] = {{1, 0}, {-2, 0}, {1, 1}, {0, -2}};
            for (const auto& m : moves)
                if (OffsetRgn(scratch.get(), m[0], m[1]) == 0 || CombineRgn(next.get(), next.get(), scratch.get(), RGN_OR) == 0)
                    return FX_ERR_NO_MEMORY;
            if (CombineRgn(next.get(), next.get(), middle.get(), RGN_AND) == 0 ||
                CombineRgn(layer.get(), next.get(), r0, RGN_DIFF) == 0)
                return FX_ERR_NO_MEMORY;
        } else {
            if (const int32_t r = qx::fx::inner_part(shape.get(), next.get(), scratch.get()); r != FX_SUCCESS) return r;
            if (CombineRgn(layer.get(), shape.get(), next.get(), RGN_DIFF) == 0) return FX_ERR_NO_MEMORY;
        }
        if (f.outward && qx::fx::region_empty(layer.get())) break;  // the mask is filled up to its border
        {
            Brush frame(g | (g << 8) | (g << 16), kModule, __LINE__);
            if (frame.get() == nullptr) return FX_ERR_NO_MEMORY;
            if (FillRgn(dc.get(), layer.get(), frame.get()) == 0) return FX_ERR_NO_MEMORY;
        }
        if (f.outward) {
            if (CombineRgn(reached.get(), next.get(), nullptr, RGN_COPY) == 0) return FX_ERR_NO_MEMORY;
        } else {
            if (CombineRgn(shape.get(), next.get(), nullptr, RGN_COPY) == 0) return FX_ERR_NO_MEMORY;
            left = !qx::fx::region_empty(shape.get());
        }
        ++i;
        if (i % f.levelRepeat == 0) level = static_cast<int32_t>(std::min<int64_t>(int64_t{level} + f.levelStep, 255));
        const int32_t r = UtlProgressStep(tracker, 4 + MulDiv(94, n, total));
        if (r != FX_SUCCESS) return r;
        ++n;
        if (i > f.fadeLength) break;
    }
    // The mask's region becomes the pixels still of the working colour.
    if (f.outward) {
        *next.out() = CreateRectRgn(0, 0, width, height);
        if (next.get() == nullptr || CombineRgn(shape.get(), next.get(), reached.get(), RGN_DIFF) == 0)
            return FX_ERR_NO_MEMORY;
    }
    if (qx::fx::region_empty(shape.get())) return DisFreeRegion(mask);
    return DisSetRegionHandle(mask, nullptr, shape.get(), DIS_REGION_SET);
}

int32_t finish(BitmapDescriptor* mask, const Fade& f) {
    if (!DisHasRegion(mask)) return FX_SUCCESS;
    if ((f.flags & FADE_FINISH_PLAIN) == 0) return KrnFillBitmap(mask, f.fillColor);
    const bool invert = (f.flags & FADE_INVERT) != 0;
    const COLORREF b = (f.flags & FADE_FINISH_SWAP) ? (invert ? kWhite : kBlack) : (invert ? kBlack : kWhite);
    if ((f.flags & FADE_FINISH_FILL) == 0) return KrnFillBitmap(mask, b);
    if (f.flags & FADE_FINISH_MERGE) {
        const int32_t r = region_of_colour(mask, f.fillColor, DIS_REGION_OR);
        if (r != FX_SUCCESS) return r;
        return KrnFillBitmap(mask, b);
    }
    int32_t r = KrnFillBitmap(mask, b);
    if (r != FX_SUCCESS) return r;
    r = region_of_colour(mask, f.fillColor, DIS_REGION_SET);
    if (r != FX_SUCCESS) return r;
    if (!DisHasRegion(mask)) return FX_SUCCESS;  // no pixel of fillColor left to turn
    return KrnFillBitmap(mask, b == kWhite ? kBlack : kWhite);
}

int32_t create_faded_mask(BitmapDescriptor* bitmap, BitmapDescriptor* mask, int32_t maskStructSize,
                          int32_t fadeLength, int32_t levelStep, int32_t levelRepeat, int32_t margin, int32_t flags,
                          int32_t maxLevel, COLORREF fillColor) {
    if (bitmap == nullptr || (bitmap->Flags & BITMAP_ALLOCATED) == 0) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (bitmap->Flags & BITMAP_SIGNED) return FX_ERR_SIGNED_NOT_SUPPORTED;
    if (maskStructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (mask == nullptr) return FX_ERR_NULL_ARGUMENT;
    mask->StructSize = QX_BITMAP_STRUCT_SIZE;
    const bool outward = (flags & FADE_OUTWARD) != 0;
    if (fadeLength < 1 || levelRepeat < 1 || levelStep < 1 || (outward && margin < 0))
        return FX_ERR_INVALID_PARAMETER;
    if (!DisHasRegion(bitmap)) return FX_NOTHING_TO_DO;

    // The deciding descriptor of the memory kind, read before the mask is re-created.
    const BitmapDescriptor* decider = (mask->Flags & BITMAP_ALLOCATED) ? mask : bitmap;
    const int32_t memoryKind =
        ((decider->Flags & BITMAP_ALTERNATE_STORAGE) && !(decider->Flags & BITMAP_MEMORY_DEFAULT)) ? MEMORY_ALTERNATE
                                                                                                 : MEMORY_DEFAULT;

    WorkingBitmap copy;
    {
        SilencedProgress quiet;
        const int32_t r = KrnCopyBitmap(copy.get(), bitmap, QX_BITMAP_STRUCT_SIZE);
        if (r != FX_SUCCESS) return r < 0 ? r : FX_ERR_NO_MEMORY;
    }

    TrackedBlock<unsigned char> tracker(kModule, __LINE__);
    if (!tracker.allocate(UTL_PROGRESS_TRACKER_SIZE, true)) return FX_ERR_NO_MEMORY;
    int32_t r = UtlProgressInit(tracker.get());
    if (r != FX_SUCCESS) return r;

    // The shape, moved to the origin.
    RECT bounds{};
    r = DisGetRegionBounds(copy.get(), nullptr, &bounds);
    if (r != FX_SUCCESS) return r;
    r = DisOffsetRegion(copy.get(), -bounds.top, -bounds.left);
    if (r != FX_SUCCESS) return r;
    RegionHandle shape;
    r = shape.copy_from(copy.get());
    if (r != FX_SUCCESS) return r;
    const int64_t grow = outward ? int64_t{margin} + 1 : 0;
    int64_t left = bounds.left - grow, right = bounds.right + grow;
    int64_t top = bounds.top - grow, bottom = bounds.bottom + grow;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const int64_t width = right - left;
    const int64_t height = bottom - top;
    // Too large for a bitmap: an allocation that cannot succeed.
    if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max())
        return FX_ERR_NO_MEMORY;
    r = UtlProgressStep(tracker.get(), 1);
    if (r != FX_SUCCESS) return r;

    const Fade f{fadeLength, levelStep, levelRepeat, flags, maxLevel, fillColor,
                 fillColor == 255 ? COLORREF{0xFF0000} : COLORREF{255}, outward, grow};
    {
        SilencedProgress quiet;
        if (mask->Flags & BITMAP_ALLOCATED) KrnFreeBitmap(mask);
        r = KrnCreateBitmap(mask, QX_BITMAP_STRUCT_SIZE, memoryKind, static_cast<int32_t>(width),
                            static_cast<int32_t>(height), 24, 1, nullptr, 1, nullptr, 0);
        if (r != FX_SUCCESS) return r;
        r = KrnFillBitmap(mask, fillColor);
        if (r != FX_SUCCESS) return r;
    }
    r = DisSetRegionHandle(mask, nullptr, shape.get(), DIS_REGION_SET);
    if (r != FX_SUCCESS) return r;
    if (outward) {
        r = shape.copy_from(mask);
        if (r != FX_SUCCESS) return r;
        if (OffsetRgn(shape.get(), static_cast<int32_t>(grow), static_cast<int32_t>(grow)) == 0) return FX_ERR_NO_MEMORY;
        r = DisSetRegionHandle(mask, nullptr, shape.get(), DIS_REGION_SET_NOT);
        if (r != FX_SUCCESS) return r;
        r = shape.copy_from(mask);
        if (r != FX_SUCCESS) return r;
    }
    r = KrnFillBitmap(mask, f.working);
    if (r != FX_SUCCESS) return r;

    r = paint_fade(mask, shape, f, static_cast<int32_t>(width), static_cast<int32_t>(height), tracker.get());
    if (r != FX_SUCCESS) return r;

    r = UtlProgressStep(tracker.get(), 98);
    if (r != FX_SUCCESS) return r;
    r = finish(mask, f);
    if (r != FX_SUCCESS) return r;
    DisFreeRegion(mask);
    return UtlProgressStep(tracker.get(), 100);
}

}  // namespace

QX_API int32_t Qx_CreateFadedMask(BitmapDescriptor* bitmap, BitmapDescriptor* mask, int32_t maskStructSize,
                                  int32_t fadeLength, int32_t levelStep, int32_t levelRepeat, int32_t margin,
                                  int32_t flags, int32_t maxLevel, COLORREF fillColor) {
    return qx::fx::c_boundary([&] {
        const uint32_t given = mask != nullptr && (mask->Flags & BITMAP_ALLOCATED) ? mask->CoreStorageId : 0;
        const int32_t r = create_faded_mask(bitmap, mask, maskStructSize, fadeLength, levelStep, levelRepeat, margin,
                                            flags, maxLevel, fillColor);
        // A failed call hands out no half-made mask: pixels this call made go again.
        if (r != FX_SUCCESS && mask != nullptr && (mask->Flags & BITMAP_ALLOCATED) && mask->CoreStorageId != given)
            KrnFreeBitmap(mask);
        return r;
    });
}
