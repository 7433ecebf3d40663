// The box mean and the Gaussian on several threads: every thread count gives
// the pixels, progress, stops and failures of one thread. Bands of the
// Gaussian start their three passes afresh from the rows their windows
// reach, and with a region they merge its pixels into the stored rows, so
// the cases cover radii whose halo spans several bands, even and odd sides,
// regions, every depth and a palette format that keeps one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_equivalence.h"
#include "qx/effects.h"
#include "qx/utilities.h"

namespace {

using qx::test::band_picture;
using qx::test::BandCase;
using qx::test::Bitmap;

struct Depth {
    const char* name;
    int32_t bits, order, orientation;
};
const Depth kDepths[] = {{"8-bit gray", 8, COLOR_ORDER_GRAY, 4},
                         {"16-bit gray", 16, COLOR_ORDER_GRAY, 1},
                         {"24-bit", 24, COLOR_ORDER_BGR, 3},
                         {"48-bit", 48, COLOR_ORDER_BGR, 5}};

// A 4-bit picture with a palette of colours: its rows are converted, so
// with a region it stays on one thread.
Bitmap paletted() {
    COLORREF palette[16];
    for (int32_t i = 0; i < 16; ++i) palette[i] = static_cast<COLORREF>(0x00102030u * static_cast<uint32_t>(i) ^ 0x5A5A5Au);
    Bitmap b(37, 151, 4, COLOR_ORDER_BGR, 1, palette);
    b.randomize(77);
    const RECT r{3, 10, 30, 140};
    EXPECT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
    return b;
}

std::vector<BandCase> cases() {
    std::vector<BandCase> all;
    for (const Depth& d : kDepths) {
        const std::string depth = d.name;
        auto make = [d](int32_t w, int32_t h, bool region) {
            return [=] { return band_picture(w, h, d.bits, d.order, 51 + d.bits, d.orientation, region); };
        };
        all.push_back({depth + ", Gaussian r = 2", make(39, 133, false),
                       [](BitmapDescriptor* b) { return Qx_GaussianFilterBitmap(b, 2); }});
        all.push_back({depth + ", Gaussian r = 20 with a region", make(29, 547, true),
                       [](BitmapDescriptor* b) { return Qx_GaussianFilterBitmap(b, 20); }});
        all.push_back({depth + ", Gaussian wider than the picture", make(9, 801, false),
                       [](BitmapDescriptor* b) { return Qx_GaussianFilterBitmap(b, 30); }});
        // The first pass reads the rows where they lie: from r = 1 on it
        // reads the row the last pass writes next; radii at the direct-sum
        // limit and far past it, heights not a whole number of bands.
        for (int32_t r : {1, 16, 17, 100})
            all.push_back({depth + ", Gaussian r = " + std::to_string(r), make(23, r == 100 ? 1301 : 517, false),
                           [r](BitmapDescriptor* b) { return Qx_GaussianFilterBitmap(b, r); }});
        // The blur into another bitmap reads the source where it lies.
        all.push_back({depth + ", blur into another bitmap", make(27, 389, true), [](BitmapDescriptor* b) {
                           Bitmap source;  // a copy, stored as b is
                           const int32_t r = KrnChangeOrientation(source.get(), b, QX_BITMAP_STRUCT_SIZE, b->Orientation, 7);
                           return r != FX_SUCCESS ? r : UtlBlurInto(b, source.get(), 9);
                       }});
        all.push_back({depth + ", average 4x4", make(31, 101, false),
                       [](BitmapDescriptor* b) { return Qx_AverageFilterBitmap(b, 4); }});
        all.push_back({depth + ", average 19x19 with a region", make(53, 211, true),
                       [](BitmapDescriptor* b) { return Qx_AverageFilterBitmap(b, 19); }});
    }
    all.push_back({"4-bit palette, Gaussian with a region", paletted,
                   [](BitmapDescriptor* b) { return Qx_GaussianFilterBitmap(b, 3); }});
    return all;
}

class ParallelPassthroughTest : public qx::test::ThreadCountTest {};

TEST_F(ParallelPassthroughTest, EveryThreadCountGivesThePixelsOfOne) {
    for (const BandCase& c : cases()) qx::test::expect_pixels_of_one_thread(c);
}

TEST_F(ParallelPassthroughTest, ProgressAndStopsAreThoseOfOneThread) {
    for (const BandCase& c : cases()) qx::test::expect_progress_of_one_thread(c);
}

TEST_F(ParallelPassthroughTest, AllocationFailuresOnEightThreadsLeaveNothingBehind) {
    for (const BandCase& c : cases()) qx::test::expect_clean_failures_on_eight_threads(c);
}

}  // namespace
