// Windows of consecutive indexes over a run whose ends repeat: the weights
// a box sum gives each index it reaches.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qx::client {

// Calls add(index, weight) for the indexes that the window first..last takes
// when indexes outside 0..count-1 repeat the nearest end.
template <class Add>
void clamped_window(int64_t first, int64_t last, int32_t count, Add add) {
    if (count == 1) {
        add(0, last - first + 1);
        return;
    }
    const int64_t lo = std::clamp<int64_t>(first, 0, count - 1);
    const int64_t hi = std::clamp<int64_t>(last, 0, count - 1);
    for (int64_t i = lo; i <= hi; ++i) {
        int64_t w = 1;
        if (i == 0) w = std::min<int64_t>(last, 0) - first + 1;
        if (i == count - 1) w = last - std::max<int64_t>(first, count - 1) + 1;
        if (w > 0) add(static_cast<int32_t>(i), w);
    }
}

}  // namespace qx::client
