// Pictures for the benchmarks, and the same pixels seen by the peer library.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qx/core.h"

#ifdef QX_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace qx::bench {

class Picture {
public:
    Picture(int32_t width, int32_t height, int32_t bits, int32_t order, uint32_t seed = 1) {
        std::memset(&d_, 0, sizeof d_);
        KrnCreateBitmap(&d_, 168, MEMORY_DEFAULT, width, height, bits, order, nullptr, 1, nullptr, 0);
        std::mt19937 gen(seed);
        std::vector<uint8_t> row(static_cast<size_t>(d_.BytesPerLine));
        for (int32_t y = 0; y < height; ++y) {
            // Smooth content with some noise, so filters do representative work.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>((i / 7 + y / 3) * 5 + (gen() & 15));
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
