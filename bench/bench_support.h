// Pictures for the benchmarks, and the same pixels seen by the peer library.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "qx/core.h"

#ifdef QX_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace qx::bench {

// The figures beside a peer are one thread against one thread: every
// binary starts with the library on the calling thread alone, unless
// QX_THREADS names a count. Cases that measure threads set the count they
// measure and put it back.
inline const bool kOneThreadUnlessAsked = [] {
    const char* asked = std::getenv("QX_THREADS");
    if (asked == nullptr || *asked == '\0') KrnSetThreadCount(1);
    return true;
}();

// Cases of a 4:3 picture whose width is the case's argument (4000 x 3000,
// 1000 x 750), counting a pixel an item.
inline int32_t width_of(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }
inline int32_t height_of(const benchmark::State& state) { return static_cast<int32_t>(state.range(0) * 3 / 4); }
inline void set_counters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * width_of(state) * height_of(state));
}

// The stored format of a case's picture.
struct Kind {
    int32_t bits, order;
};
inline constexpr Kind kColour{24, COLOR_ORDER_BGR};
inline constexpr Kind kGray16{16, COLOR_ORDER_GRAY};

class Picture {
public:
    Picture(int32_t width, int32_t height, int32_t bits, int32_t order, uint32_t seed = 1) {
        std::memset(&d_, 0, sizeof d_);
        KrnCreateBitmap(&d_, 168, MEMORY_DEFAULT, width, height, bits, order, nullptr, 1, nullptr, 0);
        // A 64-bit linear congruential generator gives 16 noise values of 4
        // bits a step: a 4000 x 3000 picture is made in a few milliseconds
        // instead of the tenths of a second a generator call per sample
        // took, which every case and repetition paid in its set-up.
        uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
        std::vector<uint8_t> row(static_cast<size_t>(d_.BytesPerLine));
        for (int32_t y = 0; y < height; ++y) {
            // Smooth content with some noise, so filters do representative work.
            uint64_t noise = 0;
            int32_t left = 0;
            uint32_t ramp = 0, step = 0;
            for (size_t i = 0; i < row.size(); ++i) {
                if (left == 0) {
                    state = state * 6364136223846793005ull + 1442695040888963407ull;
                    noise = state;
                    left = 16;
                }
                row[i] = static_cast<uint8_t>((ramp + static_cast<uint32_t>(y / 3)) * 5 + (noise >> 60));
                noise <<= 4;
                --left;
                if (++step == 7) {
                    step = 0;
                    ++ramp;
                }
            }
            KrnPutRow(&d_, row.data(), y, d_.BytesPerLine);
        }
    }
    ~Picture() {
        if (d_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d_);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    BitmapDescriptor* get() { return &d_; }

#ifdef QX_BENCH_WITH_OPENCV
    // The stored rows as a matrix of the same samples.
    cv::Mat mat() const {
        const int type = d_.BitsPerPixel == 24   ? CV_8UC3
                         : d_.BitsPerPixel == 48 ? CV_16UC3
                         : d_.BitsPerPixel == 16 ? CV_16UC1
                                                 : CV_8UC1;
        cv::Mat m(d_.Height, d_.Width, type);
        for (int32_t y = 0; y < d_.Height; ++y)
            KrnGetRow(&d_, m.ptr(y), y, static_cast<int32_t>(m.step[0] < static_cast<size_t>(d_.BytesPerLine)
                                                                   ? m.step[0]
                                                                   : d_.BytesPerLine));
        return m;
    }
#endif

private:
    BitmapDescriptor d_;
};

}  // namespace qx::bench
