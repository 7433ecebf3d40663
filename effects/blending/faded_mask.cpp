// Faded masks: one-pixel frames of a region painted in rising grays on a
// 24-bit mask, as if each frame were peeled off the region before the next
// is painted; every frame comes from one distance transform of the area.
// Pixels still of the working colour are the part not yet reached.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/blending/faded_mask";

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

// The frames the counters allow: frame k is painted while its level,
// min(levelStep x floor(k / levelRepeat), 255), is below maxLevel and k is
// at most fadeLength.
int64_t frames_allowed(const Fade& f) {
    if (f.maxLevel <= 0) return 0;
    int64_t frames = int64_t{f.fadeLength} + 1;
    if (f.maxLevel <= 255) {
        const int64_t groups = (int64_t{f.maxLevel} + f.levelStep - 1) / f.levelStep;
        frames = std::min(frames, groups * f.levelRepeat);
    }
    return frames;
}

uint8_t frame_gray(const Fade& f, int64_t k) {
    const int64_t level = std::min<int64_t>(int64_t{f.levelStep} * (k / f.levelRepeat), 255);
    return static_cast<uint8_t>((f.flags & FADE_INVERT) ? 255 - level : level);
}

// Peeling one-pixel frames (a FrameRgn of width and height 1 paints the
// pixels of the area that miss one of their four neighbours in it) reaches
// a pixel of the area with frame d - 1 exactly when its city-block distance
// to the nearest pixel outside the area is d: frame k is the inner part
// taken k times, and the inner part taken k times is the area eroded by the
// diamond of radius k. An outward fade grows the shape within the mask's
// middle (its border is never peeled), a rectangle, where the city-block
// distance needs no detour. So one distance transform of the area, two
// sweeps over the rows, gives every frame at once: the work is the pixels
// the frames can reach, whatever the number of frames, instead of the
// region operations of every frame. The count of frames (and of progress
// reports) is the counters' limit or the largest distance, whichever comes
// first: the distances of a connected reach take every value up to the
// largest.
struct Reach {
    RECT box;       // the pixels the frames can reach, in mask coordinates
    bool edges;     // pixels beyond the box count as outside the area (inward)
    uint32_t beyond;  // distances from here on are not painted
};

template <class D>
int32_t paint_distances(BitmapDescriptor* mask, const Fade& f, const Reach& reach, int64_t allowed,
                        int64_t* frames) {
    const int32_t bw = reach.box.right - reach.box.left, bh = reach.box.bottom - reach.box.top;
    const uint32_t beyond = reach.beyond;
    TrackedBlock<D> down(kModule, __LINE__);
    TrackedBlock<uint32_t> up(kModule, __LINE__);
    TrackedBlock<uint8_t> inside(kModule, __LINE__), row(kModule, __LINE__), grays(kModule, __LINE__);
    TrackedBlock<int32_t> segments(kModule, __LINE__);
    int32_t most = 0;
    if (const int32_t r = DisMaxRowSegments(mask, &most); r != FX_SUCCESS) return r;
    if (!down.allocate(int64_t{bw} * bh) || !up.allocate(bw) || !inside.allocate(bw) ||
        !row.allocate(int64_t{mask->BytesPerLine}) || !segments.allocate(most) || !grays.allocate(beyond))
        return FX_ERR_NO_MEMORY;
    for (uint32_t k = 0; k < beyond; ++k) grays[k] = frame_gray(f, k);  // the gray of frame k
    const uint32_t edge = reach.edges ? 0 : beyond;
    uint8_t* in = inside.get();
    const uint8_t* gray = grays.get();
    // Down the rows: each pixel's distance along its row, then the nearest
    // of that and the row above's plus one.
    for (int32_t j = 0; j < bh; ++j) {
        int32_t count = 0;
        if (const int32_t r = DisGetRowSegments(mask, reach.box.top + j, segments.get(), &count); r != FX_SUCCESS)
            return r;
        std::fill(in, in + bw, uint8_t{0});
        for (int32_t s = 0; s + 1 < count; s += 2) {
            const int32_t x0 = std::max(segments[s], reach.box.left), x1 = std::min(segments[s + 1], reach.box.right);
            if (x0 < x1) std::fill(in + (x0 - reach.box.left), in + (x1 - reach.box.left), uint8_t{1});
        }
        D* d = down.get() + int64_t{j} * bw;
        uint32_t run = edge;
        for (int32_t x = 0; x < bw; ++x) {
            run = in[x] ? (run < beyond ? run + 1 : beyond) : 0;
            d[x] = static_cast<D>(run);
        }
        run = edge;
        for (int32_t x = bw - 1; x >= 0; --x) {
            run = in[x] ? (run + 1 < d[x] ? run + 1 : d[x]) : 0;
            d[x] = static_cast<D>(run);
        }
        const D* above = j > 0 ? d - bw : nullptr;
        for (int32_t x = 0; x < bw; ++x) {
            const uint32_t v = (above ? above[x] : edge) + 1u;
            if (v < d[x]) d[x] = static_cast<D>(v < beyond ? v : beyond);
        }
    }
    // Up the rows: the nearest of that and the row below's plus one, which
    // is the distance; the frames it names are painted into the mask's row.
    uint32_t largest = 0;
    uint32_t* below = up.get();
    std::fill(below, below + bw, edge);
    const uint32_t painted = static_cast<uint32_t>(std::min<int64_t>(allowed, beyond));
    for (int32_t j = bh - 1; j >= 0; --j) {
        const int32_t y = reach.box.top + j;
        const D* d = down.get() + int64_t{j} * bw;
        bool changed = false;
        if (KrnGetRow(mask, row.get(), y, mask->BytesPerLine) != mask->BytesPerLine) return FX_ERR_NO_MEMORY;
        uint8_t* px = row.get() + 3 * int64_t{reach.box.left};
        for (int32_t x = 0; x < bw; ++x, px += 3) {
            uint32_t v = below[x] + 1u;
            if (d[x] < v) v = d[x];
            below[x] = v;
            if (v > largest) largest = v;
            if (v == 0 || v > painted) continue;
            px[0] = px[1] = px[2] = gray[v - 1];
            changed = true;
        }
        if (changed && KrnPutRow(mask, row.get(), y, mask->BytesPerLine) != mask->BytesPerLine)
            return FX_ERR_NO_MEMORY;
    }
    *frames = std::min<int64_t>(allowed, largest);
    return FX_SUCCESS;
}

// The mask's region becomes the pixels still of the working colour: within
// the reach, a scan of its pixels; beyond it (outward fades only) the whole
// area, which no frame reached. A reach of most of the mask scans it all.
int32_t unreached(BitmapDescriptor* mask, const Fade& f, const Reach& reach) {
    const int64_t area = int64_t{reach.box.right - reach.box.left} * (reach.box.bottom - reach.box.top);
    if (reach.edges || 2 * area > int64_t{mask->Width} * mask->Height)
        return DisSetRegionColor(mask, f.working, DIS_REGION_SET);
    WorkingBitmap part;
    {
        SilencedProgress quiet;
        if (const int32_t r = KrnCopyBitmapRect(part.get(), mask, QX_BITMAP_STRUCT_SIZE, reach.box.left,
                                                reach.box.top, reach.box.right - reach.box.left,
                                                reach.box.bottom - reach.box.top);
            r != FX_SUCCESS)
            return r < 0 ? r : FX_ERR_NO_MEMORY;
    }
    if (const int32_t r = DisSetRegionColor(part.get(), f.working, DIS_REGION_SET); r != FX_SUCCESS) return r;
    RegionHandle left;
    if (const int32_t r = DisGetRegionHandle(part.get(), nullptr, left.out()); r != FX_SUCCESS) return r;
    if (const int32_t r = DisSetRegionRect(mask, nullptr, &reach.box, DIS_REGION_SET_NOT); r != FX_SUCCESS) return r;
    const DisRegionTransform place{1, 1, 1, 1, 1, reach.box.left, reach.box.top};
    return DisSetRegionHandle(mask, &place, left.get(), DIS_REGION_OR);
}

// The mask holds the fill colour, with the area being peeled (the shape,
// or the mask less the shape for an outward fade) as its region and in the
// working colour.
int32_t paint_fade(BitmapDescriptor* mask, const Fade& f, int32_t width, int32_t height, void* tracker) {
    const int64_t allowed = frames_allowed(f);
    Reach reach{{0, 0, width, height}, true, 0};
    if (f.outward) {
        // The shape's box (margin + 1 in from every side) grown by the frames
        // allowed, within the mask's middle.
        const int64_t g = f.margin, grow = std::min<int64_t>(allowed, int64_t{width} + height);
        auto cut = [](int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi)); };
        reach.box = RECT{cut(g - grow, 1, width - 1), cut(g - grow, 1, height - 1),
                         cut(int64_t{width} - g + grow, 1, width - 1), cut(int64_t{height} - g + grow, 1, height - 1)};
        reach.edges = false;
    }
    const int64_t span = int64_t{reach.box.right - reach.box.left} + (reach.box.bottom - reach.box.top);
    reach.beyond = static_cast<uint32_t>(std::min<int64_t>(allowed, span) + 1);
    int64_t frames = 0;
    if (reach.box.right > reach.box.left && reach.box.bottom > reach.box.top && allowed > 0) {
        const int32_t r = reach.beyond < 0xFFFF ? paint_distances<uint16_t>(mask, f, reach, allowed, &frames)
                                                 : paint_distances<uint32_t>(mask, f, reach, allowed, &frames);
        if (r != FX_SUCCESS) return r;
    }
    const int64_t steps = (int64_t{f.maxLevel / f.levelStep} + 1) * f.levelRepeat;
    const int32_t total = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(f.fadeLength, steps), 1,
                                                                   std::numeric_limits<int32_t>::max()));
    for (int64_t n = 0; n < frames; ++n) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
        if (const int32_t r = UtlProgressStep(tracker, 4 + MulDiv(94, step, total)); r != FX_SUCCESS) return r;
    }
    return unreached(mask, f, reach);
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

    // The mask's size, from the region's bounds and the margin. An outward
    // mask larger than the picture and beyond what a made picture may be is
    // refused here, before the copy, the mask or anything else is
    // allocated: the margin alone would otherwise ask for gigabytes on a
    // picture of a few pixels. (An inward mask is never larger than the
    // picture.)
    RECT bounds{};
    if (const int32_t r = DisGetRegionBounds(bitmap, nullptr, &bounds); r != FX_SUCCESS) return r;
    const int64_t grow = outward ? int64_t{margin} + 1 : 0;
    const int64_t width = std::abs(int64_t{bounds.right} - bounds.left) + 2 * grow;
    const int64_t height = std::abs(int64_t{bounds.bottom} - bounds.top) + 2 * grow;
    if (outward && !qx_made_picture_allowed(width, height, 24, int64_t{bitmap->Width} * bitmap->Height))
        return QX_ERR_PICTURE_TOO_LARGE;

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
    r = DisOffsetRegion(copy.get(), -bounds.top, -bounds.left);
    if (r != FX_SUCCESS) return r;
    RegionHandle shape;
    r = shape.copy_from(copy.get());
    if (r != FX_SUCCESS) return r;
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

    shape.reset();
    r = paint_fade(mask, f, static_cast<int32_t>(width), static_cast<int32_t>(height), tracker.get());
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
