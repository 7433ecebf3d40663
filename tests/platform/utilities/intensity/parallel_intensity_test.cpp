// The intensity change on several threads: every thread count gives the
// pixels of one thread on every depth, stored order and region, reports no
// progress even with a callback that would stop it, and allocation failures
// on eight threads leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_equivalence.h"
#include "qx/utilities.h"

namespace {

using qx::test::band_picture;
using qx::test::BandCase;
using qx::test::Bitmap;
using qx::test::kThreadCounts;
using qx::test::ProgressRecorder;

// A 4-bit picture with a palette of colours: its rows are converted and
// stored back as the nearest entry.
Bitmap paletted(bool region) {
    COLORREF palette[16];
    for (int32_t i = 0; i < 16; ++i) palette[i] = static_cast<COLORREF>(0x00112233u * static_cast<uint32_t>(i) ^ 0x3C3C3Cu);
    Bitmap b(37, 151, 4, COLOR_ORDER_BGR, 1, palette);
    b.randomize(91);
    if (region) {
        const RECT r{3, 10, 30, 140};
        EXPECT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
    }
    return b;
}

struct Depth {
    const char* name;
    int32_t bits, order, orientation;
};
// Heights are not multiples of a band; the stored orders include bottom-up
// (4), turned (3) and transposed (5, 6).
const Depth kDepths[] = {{"8-bit gray bottom-up", 8, COLOR_ORDER_GRAY, 4},
                         {"12-bit gray", 12, COLOR_ORDER_GRAY, 1},
                         {"16-bit gray turned", 16, COLOR_ORDER_GRAY, 3},
                         {"24-bit", 24, COLOR_ORDER_BGR, 1},
                         {"24-bit bottom-up", 24, COLOR_ORDER_BGR, 4},
                         {"32-bit transposed", 32, COLOR_ORDER_BGR, 5},
                         {"48-bit", 48, COLOR_ORDER_BGR, 6},
                         {"64-bit bottom-up", 64, COLOR_ORDER_BGR, 4}};

std::vector<BandCase> cases() {
    std::vector<BandCase> all;
    for (const Depth& d : kDepths) {
        const std::string depth = d.name;
        for (bool region : {false, true}) {
            all.push_back({depth + (region ? ", lighter in a region" : ", lighter"),
                           [d, region] { return band_picture(47, 133, d.bits, d.order, 7 + d.bits, d.orientation, region); },
                           [](BitmapDescriptor* b) { return UtlChangeIntensity(b, 370); }});
            all.push_back({depth + (region ? ", darker in a region" : ", darker"),
                           [d, region] { return band_picture(29, 201, d.bits, d.order, 9 + d.bits, d.orientation, region); },
                           [](BitmapDescriptor* b) { return UtlChangeIntensity(b, -615); }});
        }
    }
    for (bool region : {false, true})
        all.push_back({region ? "4-bit palette in a region" : "4-bit palette", [region] { return paletted(region); },
                       [](BitmapDescriptor* b) { return UtlChangeIntensity(b, -450); }});
    return all;
}

class ParallelIntensityTest : public qx::test::ThreadCountTest {};

TEST_F(ParallelIntensityTest, EveryThreadCountGivesThePixelsOfOne) {
    for (const BandCase& c : cases()) qx::test::expect_pixels_of_one_thread(c);
}

// A callback that would stop at its first report is never called: the
// change ends with success and the whole picture changed, on every thread count.
TEST_F(ParallelIntensityTest, NoProgressIsReportedOnAnyThreadCount) {
    for (const BandCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const qx::test::BandOutcome plain = qx::test::run_band_case(c, 1, nullptr);
        for (int32_t threads : kThreadCounts) {
            ProgressRecorder stopper;
            stopper.stop_at = 1;
            stopper.stop_value = 23;
            const qx::test::BandOutcome o = qx::test::run_band_case(c, threads, &stopper);
            EXPECT_EQ(o.result, FX_SUCCESS) << threads << " threads";
            EXPECT_TRUE(o.percents.empty()) << threads << " threads";
            EXPECT_TRUE(o.pixels == plain.pixels) << threads << " threads";
        }
    }
}

TEST_F(ParallelIntensityTest, AllocationFailuresOnEightThreadsLeaveNothingBehind) {
    for (const BandCase& c : cases()) qx::test::expect_clean_failures_on_eight_threads(c);
}

}  // namespace
