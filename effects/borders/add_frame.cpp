// Frames: the part of a frame picture outside its hole, scaled to the
// picture (or the hole scaled to it, the picture padded with a black border),
// copied over the picture through the frame's region.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/borders/add_frame";

using qx::fx::RegionSetAside;
using qx::fx::RestoredOrientation;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::TrackedDescriptor;

template <class F>
int32_t quietly(F&& f) {
    SilencedProgress silence;
    return f();
}

// The hole (mode 1) or everything but the hole (mode 6) as the frame's region.
int32_t select_hole(BitmapDescriptor* frame, const FrameOptions& o, int32_t mode) {
    if (o.UseHoleColor != 0) return DisSetRegionColor(frame, o.HoleColor, mode);
    const COLORREF t = o.Tolerance;
    const COLORREF tolerance = t | (t << 8) | (t << 16);
    return DisSetRegionMagicWand(frame, frame->Width / 2, frame->Height / 2, tolerance, tolerance, mode);
}

int32_t fit_frame(BitmapDescriptor* bitmap, BitmapDescriptor* frame, const FrameOptions& o, int32_t resizeMode) {
    int32_t r = select_hole(frame, o, DIS_REGION_SET);
    if (r != FX_SUCCESS) return r;
    // Without a single hole pixel the frame has no region, and the display
    // library would report the whole frame as its bounds.
    RECT hole{0, 0, 0, 0};
    if (DisHasRegion(frame) && (r = DisGetRegionBounds(frame, nullptr, &hole)) != FX_SUCCESS) return r;
    if (IsRectEmpty(&hole)) {
        r = quietly([&] { return KrnResizeBitmap(frame, bitmap->Width, bitmap->Height, resizeMode); });
        if (r != FX_SUCCESS) return r;
        return DisSetRegionRect(frame, nullptr, &hole, DIS_REGION_SET_NOT);
    }
    DisFreeRegion(frame);
    if ((r = select_hole(frame, o, DIS_REGION_SET_NOT)) != FX_SUCCESS) return r;
    const int64_t fw = frame->Width, fh = frame->Height;
    const int32_t holeHeight = hole.bottom >= hole.top ? hole.bottom - hole.top : hole.top - hole.bottom;
    int64_t w = std::min<int64_t>(MulDiv(frame->Width, bitmap->Width, hole.right - hole.left), 5 * fw);
    int64_t h = std::min<int64_t>(MulDiv(frame->Height, bitmap->Height, holeHeight), 5 * fh);
    // A frame held to five times its size may still be smaller than the
    // picture; laid over it at the corner it would frame only part of it.
    // That side is stretched to the picture instead, as the stretch mode
    // does, so the frame's edges meet the picture's (and the frame is never
    // larger than the larger of the picture and five times itself).
    w = std::max<int64_t>(w, bitmap->Width);
    h = std::max<int64_t>(h, bitmap->Height);
    // The frame and the padded picture both become w x h. Scaled past what
    // a made picture may be, and larger than both pictures given (a hole of
    // a few pixels in a large frame), the fit is refused before either grows.
    const int64_t given = std::max(fw * fh, int64_t{bitmap->Width} * bitmap->Height);
    if (!qx_made_picture_allowed(w, h, std::max(frame->BitsPerPixel, bitmap->BitsPerPixel), given))
        return QX_ERR_PICTURE_TOO_LARGE;
    r = quietly([&] { return KrnResizeBitmap(frame, static_cast<int32_t>(w), static_cast<int32_t>(h), resizeMode); });
    if (r != FX_SUCCESS) return r;

    TrackedBlock<BorderOptions> border(kModule, __LINE__);
    if (!border.allocate(1, true)) return FX_ERR_NO_MEMORY;
    border->StructSize = QX_BORDER_OPTIONS_STRUCT_SIZE;
    border->TopWidth = border->BottomWidth = static_cast<int32_t>((h - bitmap->Height) / 2);
    border->LeftWidth = border->RightWidth = static_cast<int32_t>((w - bitmap->Width) / 2);
    border->Location = BORDER_OUTSIDE;
    border->Style = BORDER_STYLE_SOLID;
    border->Color = 0;
    return quietly([&] { return Qx_AddBorder(bitmap, border.get()); });
}

int32_t frame_routine(BitmapDescriptor* bitmap, const FrameOptions& o) {
    BitmapDescriptor* caller = o.Frame;
    if (!qx::fx::is_allocated(bitmap) || caller == nullptr || !qx::fx::is_allocated(caller)) return FX_ERR_NO_BITMAP;
    // The frame is a second picture: the same checks as the bitmap.
    if (caller->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(caller)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(caller)) return FX_ERR_SIGNED_NOT_SUPPORTED;

    // The caller's frame is re-stored only when the call works on the frame
    // itself (CopyFrame 0) and changes it anyway.
    RestoredOrientation bitmapOrder(bitmap);
    RestoredOrientation frameOrder(caller);
    int32_t r = bitmapOrder.begin();
    if (r == FX_SUCCESS && caller != bitmap && o.CopyFrame == 0) r = frameOrder.begin();
    if (r != FX_SUCCESS) return frameOrder.finish(bitmapOrder.finish(r));

    auto run = [&]() -> int32_t {
        TrackedBlock<uint8_t> tracker(kModule, __LINE__);
        if (!tracker.allocate(UTL_PROGRESS_TRACKER_SIZE, true)) return FX_ERR_NO_MEMORY;
        int32_t r = UtlProgressInit(tracker.get());
        if (r != FX_SUCCESS) return r;
        const int32_t resizeMode = o.Quality == 1 ? KRN_RESIZE_FAVOR_QUALITY : KRN_RESIZE_NEAREST;

        TrackedDescriptor copy(kModule, __LINE__);
        BitmapDescriptor* frame = caller;
        if (o.CopyFrame != 0) {
            // The copy is made in picture order straight from the caller's
            // frame, which is only read: it may be shared by calls on other
            // threads.
            if (!copy.allocate()) return FX_ERR_NO_MEMORY;
            r = quietly([&] {
                if ((caller->Orientation & 0xFF) == ORIENTATION_TOP_LEFT)
                    return KrnCopyBitmap(copy.get(), caller, QX_BITMAP_STRUCT_SIZE);
                return KrnChangeOrientation(copy.get(), caller, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7);
            });
            if (r != FX_SUCCESS) return r;
            frame = copy.get();
        }
        if ((r = UtlProgressStep(tracker.get(), 10)) != FX_SUCCESS) return r;
        DisFreeRegion(bitmap);
        DisFreeRegion(frame);

        if (o.FitPicture == 0) {
            if ((r = select_hole(frame, o, DIS_REGION_SET_NOT)) != FX_SUCCESS) return r;
            r = quietly([&] { return KrnResizeBitmap(frame, bitmap->Width, bitmap->Height, resizeMode); });
        } else {
            r = fit_frame(bitmap, frame, o, resizeMode);
        }
        if (r != FX_SUCCESS) return r;

        if ((r = UtlProgressStep(tracker.get(), 70)) != FX_SUCCESS) return r;
        r = quietly([&] {
            return UtlCombineBitmap(bitmap, 0, 0, bitmap->Width, bitmap->Height, frame, 0, 0, UTL_COMBINE_COPY);
        });
        if (r != FX_SUCCESS) return r;
        DisFreeRegion(frame);
        return UtlProgressStep(tracker.get(), 100);
    };
    r = run();
    return bitmapOrder.finish(frameOrder.finish(r));
}

int32_t add_frame(BitmapDescriptor* bitmap, const FrameOptions* options) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (options == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (options->StructSize != QX_FRAME_OPTIONS_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    // The caller's record may sit at any address: it is packed.
    FrameOptions o;
    std::memcpy(&o, options, sizeof o);
    RegionSetAside region(bitmap);
    const int32_t r = region.set_aside();
    if (r != FX_SUCCESS) return r;
    return region.finish(frame_routine(bitmap, o));
}

}  // namespace

QX_API int32_t Qx_AddFrame(BitmapDescriptor* bitmap, const FrameOptions* options) {
    return qx::fx::c_boundary([&] { return add_frame(bitmap, options); });
}
