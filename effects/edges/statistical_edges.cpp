// Statistical edge detection: a sample is an edge where, along one of four
// directions, the mean of the `dimension` samples on one side differs from
// the mean on the opposite side by more than the threshold.
#include <cstdint>
#include <utility>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "edges/side_sums.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/edges/statistical_edges";

using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// A side longer than the picture: the sides as runs of equal window
// positions (rows and columns past the picture repeat its edge pixel).
template <class T>
int32_t run_beyond(RowEngine& engine, BitmapDescriptor* bitmap, int32_t d, const qx::fx::edges::Reach& reach,
                   uint32_t threshold, COLORREF edgeColor, COLORREF backgroundColor) {
    using qx::fx::edges::Run;
    const int64_t ch = engine.channels();
    const int64_t capacity = qx::fx::edges::run_capacity(reach);
    // Directions 0..3, first and opposite side, as (row, column) steps per i.
    static constexpr int kSteps[4][2][2] = {
        {{0, 1}, {0, -1}}, {{1, 0}, {-1, 0}}, {{-1, 1}, {1, -1}}, {{1, 1}, {-1, -1}}};
    TrackedBlock<Run> runs[4][2] = {{TrackedBlock<Run>(kModule, __LINE__), TrackedBlock<Run>(kModule, __LINE__)},
                                    {TrackedBlock<Run>(kModule, __LINE__), TrackedBlock<Run>(kModule, __LINE__)},
                                    {TrackedBlock<Run>(kModule, __LINE__), TrackedBlock<Run>(kModule, __LINE__)},
                                    {TrackedBlock<Run>(kModule, __LINE__), TrackedBlock<Run>(kModule, __LINE__)}};
    int64_t counts[4][2] = {};
    for (int dir = 0; dir < 4; ++dir)
        for (int side = 0; side < 2; ++side) {
            if (!runs[dir][side].allocate(capacity)) return FX_ERR_NO_MEMORY;
            const int dy = kSteps[dir][side][0], dx = kSteps[dir][side][1];
            counts[dir][side] = qx::fx::edges::build_runs(runs[dir][side].get(), d, reach, ch, [&](int64_t i) {
                return std::pair<int64_t, int64_t>{dy * i, dx * i};
            });
        }
    auto is_edge = [&](const T* const* rows, int64_t position) {
        for (int dir = 0; dir < 4; ++dir) {
            const int64_t s1 = qx::fx::edges::side_sum(rows, position, runs[dir][0].get(), counts[dir][0]);
            const int64_t s2 = qx::fx::edges::side_sum(rows, position, runs[dir][1].get(), counts[dir][1]);
            if (qx::fx::edges::sides_differ(s1, s2, d, threshold)) return true;
        }
        return false;
    };
    return qx::fx::edges::paint_rows<T>(engine, bitmap, reach, edgeColor, backgroundColor, kModule, is_edge);
}

template <class T>
int32_t run(RowEngine& engine, BitmapDescriptor* bitmap, int32_t d, uint32_t threshold, COLORREF edgeColor,
            COLORREF backgroundColor) {
    const int64_t ch = engine.channels();
    const qx::fx::edges::Reach reach = qx::fx::edges::reach_of(bitmap, d);
    if (!qx::fx::edges::fits(reach, d)) return run_beyond<T>(engine, bitmap, d, reach, threshold, edgeColor, backgroundColor);
    const int64_t centre = static_cast<int64_t>(d) + 1;
    auto is_edge = [&](const T* const* rows, int64_t position) {
        const T* own = rows[centre] + position;
        // 0 horizontal: (x + i, y) against (x - i, y)
        int64_t s1 = 0, s2 = 0;
        for (int64_t i = 1; i <= d; ++i) {
            s1 += own[i * ch];
            s2 += own[-i * ch];
        }
        if (qx::fx::edges::sides_differ(s1, s2, d, threshold)) return true;
        // 1 vertical: (x, y + i) against (x, y - i)
        s1 = s2 = 0;
        for (int32_t i = 1; i <= d; ++i) {
            s1 += rows[centre + i][position];
            s2 += rows[centre - i][position];
        }
        if (qx::fx::edges::sides_differ(s1, s2, d, threshold)) return true;
        // 2 rising diagonal: (x + i, y - i) against (x - i, y + i)
        s1 = s2 = 0;
        for (int32_t i = 1; i <= d; ++i) {
            s1 += rows[centre - i][position + i * ch];
            s2 += rows[centre + i][position - i * ch];
        }
        if (qx::fx::edges::sides_differ(s1, s2, d, threshold)) return true;
        // 3 falling diagonal: (x + i, y + i) against (x - i, y - i)
        s1 = s2 = 0;
        for (int32_t i = 1; i <= d; ++i) {
            s1 += rows[centre + i][position + i * ch];
            s2 += rows[centre - i][position - i * ch];
        }
        return qx::fx::edges::sides_differ(s1, s2, d, threshold);
    };
    return qx::fx::edges::paint_rows<T>(engine, bitmap, reach, edgeColor, backgroundColor, kModule, is_edge);
}

int32_t detect(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold, COLORREF edgeColor,
               COLORREF backgroundColor) {
    const int32_t checked = qx::fx::standard_bitmap_checks(bitmap, FX_ERR_NO_BITMAP);
    if (checked != FX_SUCCESS) return checked;
    if (dimension < 1) return FX_ERR_INVALID_PARAMETER;
    // 12-bit gray thresholds are compared with the 16-bit samples as they are.
    if (threshold >= static_cast<uint32_t>(UtlLevelCount(bitmap))) return FX_ERR_INVALID_PARAMETER;

    RowEngine engine;
    int32_t r = engine.open(bitmap, 2);
    if (r != FX_SUCCESS) return r;
    if (engine.sample_bits() != 8 && engine.sample_bits() != 16) return FX_ERR_INVALID_PARAMETER;
    r = qx::fx::by_sample_type(engine.sample_bits(), [&](auto s) {
        return run<decltype(s)>(engine, bitmap, dimension, threshold, edgeColor, backgroundColor);
    });
    if (r == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return r;
}

}  // namespace

QX_API int32_t Qx_EdgeDetectStatisticalBitmap(BitmapDescriptor* bitmap, int32_t dimension, uint32_t threshold,
                                              COLORREF edgeColor, COLORREF backgroundColor) {
    return qx::fx::c_boundary([&] { return detect(bitmap, dimension, threshold, edgeColor, backgroundColor); });
}
