/*
 * Runs the channel passes on 16-bit samples, three per pixel.
 */
#include "box_passes.h"

int32_t qx::utl::box::run_colour16(Engine& engine, BitmapDescriptor* bitmap, const Job& job) {
    return run_channels<uint16_t, 3>(engine, bitmap, job);
}
