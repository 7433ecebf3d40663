// What the anti-alias filter and the edge detector share: the fourteen 3x3
// edge masks, the mask response and its edge test, the threshold rules for
// the sample depth.
#pragma once

#include "common/guards.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "qx/effects.h"

namespace qx::fx::edges {

// One entry of the mask table, laid out as a 3x3 SpatialFilter record; only
// Divisor and Matrix are consulted.
struct EdgeMask {
    int32_t StructSize, Divisor, Bias, Dimension;
    int32_t Matrix[9];  // row above, own row, row below; left to right
};

inline constexpr int32_t kEdgeMaskCount = 14;

inline constexpr std::array<EdgeMask, kEdgeMaskCount> kEdgeMasks = {{
    // Laplacian-type
    {20, 4, 0, 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}},
    {20, 4, 0, 3, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
    {20, 4, 0, 3, {1, -2, 1, -2, 4, -2, 1, -2, 1}},
    {20, 4, 0, 3, {-1, 0, -1, 0, 4, 0, -1, 0, -1}},
    // second differences along the columns and along the rows
    {20, 2, 0, 3, {0, -1, 0, 0, 2, 0, 0, -1, 0}},
    {20, 2, 0, 3, {0, 0, 0, -1, 2, -1, 0, 0, 0}},
    // compass gradients: N, NE, E, SE, S, SW, W, NW (the row above is north)
    {20, 5, 0, 3, {1, 1, 1, 1, -2, 1, -1, -1, -1}},
    {20, 5, 0, 3, {1, 1, 1, -1, -2, 1, -1, -1, 1}},
    {20, 5, 0, 3, {-1, 1, 1, -1, -2, 1, -1, 1, 1}},
    {20, 5, 0, 3, {-1, -1, 1, -1, -2, 1, 1, 1, 1}},
    {20, 5, 0, 3, {-1, -1, -1, 1, -2, 1, 1, 1, 1}},
    {20, 5, 0, 3, {1, -1, -1, 1, -2, -1, 1, 1, 1}},
    {20, 5, 0, 3, {1, 1, -1, 1, -2, -1, 1, 1, -1}},
    {20, 5, 0, 3, {1, 1, 1, 1, -2, -1, 1, -1, -1}},
}};

// Threshold given in 12-bit units for 12-bit bitmaps: above 4095 is out of
// range, otherwise it is scaled to the 16-bit samples the row engine
// delivers. Returns 1 or FX_ERR_OUT_OF_RANGE.
inline int32_t scale_threshold_12bit(const BitmapDescriptor* bitmap, uint32_t* threshold) {
    if (bitmap->BitsPerPixel != 12) return FX_SUCCESS;
    if (*threshold > 4095u) return FX_ERR_OUT_OF_RANGE;
    *threshold *= 16u;
    return FX_SUCCESS;
}

// The threshold against the engine's sample size.
inline int32_t check_threshold_for_samples(int32_t sampleBits, uint32_t threshold) {
    if (sampleBits == 8 && threshold > 255u) return FX_ERR_OUT_OF_RANGE;
    if (sampleBits == 16 && threshold > 65535u) return FX_ERR_OUT_OF_RANGE;
    return FX_SUCCESS;
}

// Runs `work` with the bitmap re-stored in orientation 1 and puts the
// caller's orientation back whatever the outcome. A failing re-store is
// reported when the work itself succeeded.
template <class Work>
int32_t in_picture_order(BitmapDescriptor* bitmap, Work&& work) {
    qx::fx::RestoredOrientation order(bitmap);
    if (const int32_t r = order.begin(); r != FX_SUCCESS) return r;
    return order.finish(work());
}

// Marks the edge samples of one row: edge[i] = 1 where the mask response
// of sample i (interleaved, `channels` planes) is strictly greater than the
// threshold, for the pixels left .. right-1; other entries are left alone.
// above/current/below are the rows y-1, y, y+1 with out-of-image rows
// already replaced by the nearest one; columns are replicated at the ends.
// The quotient is signed and truncated toward zero; comparing it in 64 bits
// with the (unsigned) threshold keeps a negative response from ever being
// an edge.
template <class T>
void mark_edge_samples(const EdgeMask& mask, const T* above, const T* current, const T* below, int32_t width,
                       int32_t channels, int32_t left, int32_t right, uint32_t threshold, uint8_t* edge) {
    const int32_t* w = mask.Matrix;
    const int32_t divisor = mask.Divisor;
    const int64_t t = threshold;
    const T* rows[3] = {above, current, below};
    for (int32_t x = left; x < right; ++x) {
        const int64_t xl = static_cast<int64_t>(x > 0 ? x - 1 : 0) * channels;
        const int64_t xc = static_cast<int64_t>(x) * channels;
        const int64_t xr = static_cast<int64_t>(x < width - 1 ? x + 1 : width - 1) * channels;
        for (int32_t c = 0; c < channels; ++c) {
            int32_t sum = 0;
            for (int32_t i = 0; i < 3; ++i) {
                const T* row = rows[i];
                sum += w[i * 3] * static_cast<int32_t>(row[xl + c]) + w[i * 3 + 1] * static_cast<int32_t>(row[xc + c]) +
                       w[i * 3 + 2] * static_cast<int32_t>(row[xr + c]);
            }
            const int32_t quotient = sum / divisor;
            edge[xc + c] = static_cast<int64_t>(quotient) > t ? 1 : 0;
        }
    }
}

}  // namespace qx::fx::edges
