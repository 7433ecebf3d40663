// Exports of the effects library that are operations of the utilities
// library under their published names: the arguments and the result pass
// through unchanged.
#include "qx/effects.h"

// Nothing is checked here: a null bitmap or an out-of-range dimension reaches UtlAverageFilter as
// given, and its return code is the export's own.
QX_API int32_t Qx_AverageFilterBitmap(BitmapDescriptor* bitmap, int32_t dimension) {
    return UtlAverageFilter(bitmap, dimension);
}

QX_API int32_t Qx_GaussianFilterBitmap(BitmapDescriptor* bitmap, int32_t radius) {
    return UtlGaussianFilter(bitmap, radius);
}

QX_API int32_t Qx_AddBitmapNoise(BitmapDescriptor* bitmap, int32_t range, int32_t channel, uint32_t seed) {
    return UtlAddNoise(bitmap, range, channel, seed);
}

QX_API int32_t Qx_EdgeDetectEffectBitmap(BitmapDescriptor* bitmap, int32_t level, int32_t threshold) {
    return UtlEdgeDetectEffect(bitmap, level, threshold);
}

// The destination rectangle comes before the source and its origin. Both groups are plain int32_t
// values, so a swapped pair would still compile; keep the order identical to the call below.
QX_API int32_t Qx_CombineBitmap(BitmapDescriptor* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                BitmapDescriptor* source, int32_t sourceX, int32_t sourceY, int32_t operation) {
    return UtlCombineBitmap(destination, x, y, width, height, source, sourceX, sourceY, operation);
}

// The bitmap is const here, unlike in the neighbouring exports; the result goes out through info.
QX_API int32_t Qx_GetObjectInfo(const BitmapDescriptor* bitmap, UtlObjectInfo* info, int32_t threshold) {
    return UtlGetObjectInfo(bitmap, info, threshold);
}

QX_API int32_t Qx_SkeletonBitmap(BitmapDescriptor* bitmap, int32_t threshold) { return UtlSkeleton(bitmap, threshold); }

QX_API int32_t Qx_HolesRemovalBitmapRgn(BitmapDescriptor* bitmap) { return UtlHolesRemoval(bitmap); }
