// Checks for effects that split their rows over several threads: at every
// thread count of kThreadCounts an effect gives the pixels and the result
// one thread gives, its progress callback sees the same values in the same
// order, a stop at a report leaves the same pixels and returns the same
// code, and allocation failures on eight threads end the call with -1 and
// nothing left behind. Each case makes its own picture, so every run starts
// from the same pixels.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qx_test_support.h"

namespace qx::test {

struct BandCase {
    std::string name;
    std::function<Bitmap()> make;
    std::function<int32_t(BitmapDescriptor*)> call;
};

// Random samples, with a run of rows that repeat one row so that the filters
// meet flat areas as well as noise, stored in `orientation`; with `region`
// the ellipse inside a margin of a fifth of each side.
inline Bitmap band_picture(int32_t w, int32_t h, int32_t bits, int32_t order, uint32_t seed, int32_t orientation = 1,
                           bool region = false) {
    Bitmap upright(w, h, bits, order);
    upright.randomize(seed);
    for (int32_t y = h / 3; y < h / 2; ++y) upright.set_row(y, upright.row(h / 3));
    Bitmap b;
    if (orientation == 1) {
        b = std::move(upright);
    } else {
        EXPECT_EQ(KrnChangeOrientation(b.get(), upright.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7), FX_SUCCESS);
    }
    if (region) {
        const RECT r{b->Width / 5, b->Height / 5, b->Width - b->Width / 5, b->Height - b->Height / 7};
        EXPECT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
    }
    return b;
}

struct BandOutcome {
    int32_t result = 0;
    std::vector<uint8_t> pixels;
    std::vector<int32_t> percents;
};

inline BandOutcome run_band_case(const BandCase& c, int32_t threads, ProgressRecorder* recorder) {
    KrnSetThreadCount(threads);
    Bitmap b = c.make();
    BandOutcome o;
    if (recorder != nullptr) recorder->install();
    o.result = c.call(b.get());
    ProgressRecorder::remove();
    if (recorder != nullptr) o.percents = recorder->percents;
    o.pixels = b.pixels();
    return o;
}

// The pixels and results of every thread count are those of one thread,
// which must also have changed the picture.
inline void expect_pixels_of_one_thread(const BandCase& c) {
    SCOPED_TRACE(c.name);
    const BandOutcome one = run_band_case(c, 1, nullptr);
    ASSERT_EQ(one.result, FX_SUCCESS);
    Bitmap untouched = c.make();
    EXPECT_FALSE(one.pixels == untouched.pixels()) << "the call changed nothing";
    for (int32_t threads : kThreadCounts) {
        const BandOutcome many = run_band_case(c, threads, nullptr);
        EXPECT_EQ(many.result, one.result) << threads << " threads";
        EXPECT_TRUE(many.pixels == one.pixels) << threads << " threads";
    }
}

// Progress, and stops at the first, second, middle, last but one and last report.
inline void expect_progress_of_one_thread(const BandCase& c) {
    SCOPED_TRACE(c.name);
    ProgressRecorder all;
    const BandOutcome one = run_band_case(c, 1, &all);
    ASSERT_EQ(one.result, FX_SUCCESS);
    ASSERT_GT(one.percents.size(), 2u);
    for (int32_t threads : kThreadCounts) {
        ProgressRecorder recorder;
        const BandOutcome many = run_band_case(c, threads, &recorder);
        EXPECT_EQ(many.percents, one.percents) << threads << " threads";
        EXPECT_TRUE(many.pixels == one.pixels) << threads << " threads";
    }
    const int32_t reports = static_cast<int32_t>(one.percents.size());
    for (int32_t stopAt : {1, 2, reports / 2, reports - 1, reports}) {
        ProgressRecorder alone;
        alone.stop_at = stopAt;
        alone.stop_value = 23;
        const BandOutcome stoppedOne = run_band_case(c, 1, &alone);
        EXPECT_EQ(stoppedOne.result, 23) << "stop at report " << stopAt;
        for (int32_t threads : kThreadCounts) {
            ProgressRecorder recorder;
            recorder.stop_at = stopAt;
            recorder.stop_value = 23;
            const BandOutcome stopped = run_band_case(c, threads, &recorder);
            const std::string where = "stop at report " + std::to_string(stopAt) + ", " + std::to_string(threads) +
                                      " threads";
            EXPECT_EQ(stopped.result, stoppedOne.result) << where;
            EXPECT_EQ(stopped.percents, stoppedOne.percents) << where;
            EXPECT_TRUE(stopped.pixels == stoppedOne.pixels) << where;
        }
    }
}

inline void expect_clean_failures_on_eight_threads(const BandCase& c) {
    SCOPED_TRACE(c.name);
    KrnSetThreadCount(8);
    Bitmap b = c.make();
    EXPECT_GT(sweep_allocation_failures([&] { return c.call(b.get()); }, FX_ERR_NO_MEMORY, [&] { b = c.make(); }), 0);
}

}  // namespace qx::test
