// Each pass-through export must give exactly what its utilities operation
// gives for the same arguments: same result, same pixels, same region. The
// arguments are chosen so that swapping any two would show.
#include <functional>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

// Runs an exported effect and its utilities operation on two identical pictures and requires equal
// results, pixels and region sizes. expect_same does the comparing, and picture supplies the
// inputs. A second test calls exports directly to see that particular error codes and a progress
// stop value reach the caller.
class PassThrough : public LeakCheckedTest {};

// The same seed must give the same pixels, since expect_same relies on two equal starting
// pictures.
Bitmap picture(uint32_t seed) {
    Bitmap b(13, 11, 24, COLOR_ORDER_BGR);
    b.randomize(seed);
    const RECT r{1, 2, 11, 10};
    EXPECT_EQ(DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
    return b;
}

// Neither side is checked against known values, only against the other. Regions are compared by
// pixel count, and the final calls with null compare the error codes.
void expect_same(const std::function<int32_t(BitmapDescriptor*)>& exported,
                 const std::function<int32_t(BitmapDescriptor*)>& operation) {
    Bitmap a = picture(5), b = picture(5);
    EXPECT_EQ(exported(a.get()), operation(b.get()));
    EXPECT_EQ(a.pixels(), b.pixels());
    int64_t na = 0, nb = 0;
    DisCountRegionPixels(a.get(), &na);
    DisCountRegionPixels(b.get(), &nb);
    EXPECT_EQ(na, nb);
    // An error case passes through too.
    EXPECT_EQ(exported(nullptr), operation(nullptr));
}

TEST_F(PassThrough, EveryExportForwardsItsArgumentsAndResult) {
    expect_same([](BitmapDescriptor* d) { return Qx_AverageFilterBitmap(d, 4); },
                [](BitmapDescriptor* d) { return UtlAverageFilter(d, 4); });
    expect_same([](BitmapDescriptor* d) { return Qx_GaussianFilterBitmap(d, 2); },
                [](BitmapDescriptor* d) { return UtlGaussianFilter(d, 2); });
    expect_same([](BitmapDescriptor* d) { return Qx_AddBitmapNoise(d, 30, 2, 99); },
                [](BitmapDescriptor* d) { return UtlAddNoise(d, 30, 2, 99); });
    expect_same([](BitmapDescriptor* d) { return Qx_EdgeDetectEffectBitmap(d, 250, 3); },
                [](BitmapDescriptor* d) { return UtlEdgeDetectEffect(d, 250, 3); });
    expect_same([](BitmapDescriptor* d) { return Qx_SkeletonBitmap(d, 90); },
                [](BitmapDescriptor* d) { return UtlSkeleton(d, 90); });
    expect_same([](BitmapDescriptor* d) { return Qx_HolesRemovalBitmapRgn(d); },
                [](BitmapDescriptor* d) { return UtlHolesRemoval(d); });
    // Both lambdas capture this one source by reference, so the two calls combine from the same
    // pixels.
    Bitmap source = picture(8);
    // The numbers 1, 2, 7, 5, 3 and 0 all differ, so exchanging any two positions or sizes changes
    // the call.
    expect_same(
        [&](BitmapDescriptor* d) { return Qx_CombineBitmap(d, 1, 2, 7, 5, source.get(), 3, 0, UTL_COMBINE_XOR); },
        [&](BitmapDescriptor* d) { return UtlCombineBitmap(d, 1, 2, 7, 5, source.get(), 3, 0, UTL_COMBINE_XOR); });
    expect_same(
        [](BitmapDescriptor* d) {
            // Only an int32_t can be compared by expect_same, so the area is returned as the
            // result on success and the error code otherwise.
            UtlObjectInfo info{};
            info.StructSize = sizeof info;
            const int32_t r = Qx_GetObjectInfo(d, &info, 100);
            return r == FX_SUCCESS ? static_cast<int32_t>(info.Area) : r;
        },
        [](BitmapDescriptor* d) {
            UtlObjectInfo info{};
            info.StructSize = sizeof info;
            const int32_t r = UtlGetObjectInfo(d, &info, 100);
            return r == FX_SUCCESS ? static_cast<int32_t>(info.Area) : r;
        });
}

TEST_F(PassThrough, ResultsOfTheOperationsArriveUnchanged) {
    Bitmap b = picture(1);
    EXPECT_EQ(Qx_AverageFilterBitmap(b.get(), 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_CombineBitmap(b.get(), 0, 0, 1, 1, nullptr, 0, 0, 48), FX_ERR_NULL_ARGUMENT);
    // This bitmap is never given a region, unlike those from picture.
    Bitmap plain(4, 4, 8, COLOR_ORDER_GRAY);
    EXPECT_EQ(Qx_HolesRemovalBitmapRgn(plain.get()), FX_ERR_NO_REGION);
    qx::test::ProgressRecorder progress;
    progress.stop_at = 2;
    // An unusual value, so a match shows that the callback's own answer was passed on.
    progress.stop_value = -55;
    progress.install();
    EXPECT_EQ(Qx_GaussianFilterBitmap(b.get(), 1), -55);
    // The recorder is a local object and must not stay installed after the test returns.
    qx::test::ProgressRecorder::remove();
}

}  // namespace
