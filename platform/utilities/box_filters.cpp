// The box mean, the three-box Gaussian and the blurs: the entry checks and
// the engine; the passes are in box_passes.h.
#include "box_filters.h"

namespace {

using qx::utl::Engine;
using qx::utl::box::Job;

// Opens the bitmap, and the source if there is one, then hands the job to the passes built for
// that sample depth and channel count. The job comes by value, so setting its source handle here
// leaves the caller's copy alone.
int32_t run(BitmapDescriptor* bitmap, Job job, const BitmapDescriptor* source = nullptr) {
    // Both engines must outlive the passes, since job.from holds only a handle into sourceEngine.
    Engine engine, sourceEngine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    if (source != nullptr) {
        // Only read: the engine is opened for the rows as UtlRowRead gives them.
        if ((r = sourceEngine.open(const_cast<BitmapDescriptor*>(source), 2)) != FX_SUCCESS) return r;
        // The passes take width, height and sample layout from the destination alone and index the
        // source rows with them, so the two must agree.
        if (source->Width != bitmap->Width || source->Height != bitmap->Height ||
            sourceEngine.sample_bits() != engine.sample_bits() || sourceEngine.channels() != engine.channels() ||
            sourceEngine.row_bytes() != engine.row_bytes())
            return FX_ERR_INVALID_PARAMETER;
        job.from = sourceEngine.get();
    }
    const bool colour = engine.channels() == 3;
    if (engine.sample_bits() == 16)
        r = colour ? qx::utl::box::run_colour16(engine, bitmap, job) : qx::utl::box::run_gray16(engine, bitmap, job);
    else
        r = colour ? qx::utl::box::run_colour8(engine, bitmap, job) : qx::utl::box::run_gray8(engine, bitmap, job);
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t UtlAverageFilter(BitmapDescriptor* bitmap, int32_t dimension) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        // An even side reaches one further after the pixel than before it: side 4 covers 1 before
        // and 2 after.
        if (dimension < 1 || dimension > 65535) return FX_ERR_INVALID_PARAMETER;
        // One pass, quotients rounded down, writes confined to the region.
        return run(bitmap, Job{dimension, 1, false, true, 0, 100});
    });
}

QX_API int32_t UtlGaussianFilter(BitmapDescriptor* bitmap, int32_t radius) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (radius < 1 || radius > 32767) return FX_ERR_INVALID_PARAMETER;
        // Radius 2 gives side 5, and three passes let a pixel draw on others up to 6 away.
        return run(bitmap, Job{2 * radius + 1, 3, true, true, 0, 100});
    });
}

QX_API int32_t UtlBlurInto(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t radius) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(destination); r != FX_SUCCESS) return r;
        if (const int32_t r = qx::utl::check_bitmap(source); r != FX_SUCCESS) return r;
        // Source rows may be read where they lie while destination rows are written, so one bitmap
        // cannot serve as both.
        if (radius < 1 || radius > 32767 || KrnIsSameBitmap(destination, source) != 0) return FX_ERR_INVALID_PARAMETER;
        // Ignores the destination's region and ends progress at 50.
        return run(destination, Job{2 * radius + 1, 3, true, false, 0, 50}, source);
    });
}

QX_API int32_t UtlBlur(BitmapDescriptor* bitmap, int32_t radius, int32_t colorType, int32_t flags) {
    return qx::utl::operation_boundary([&]() -> int32_t {
        if (const int32_t r = qx::utl::check_bitmap(bitmap); r != FX_SUCCESS) return r;
        if (radius < 1 || radius > 32767 || (colorType != 1 && colorType != 2) || flags != 2)
            return FX_ERR_INVALID_PARAMETER;
        // Either colorType gives this same job; run picks gray or colour from the channel count.
        return run(bitmap, Job{2 * radius + 1, 3, true, false, 0, 50});
    });
}
