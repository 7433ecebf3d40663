/*
 * Runs the channel passes on 8-bit samples, one per pixel.
 */
#include "box_passes.h"

int32_t qx::utl::box::run_gray8(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    return run_channels<uint8_t, 1>(engine, bitmap, job);
}
