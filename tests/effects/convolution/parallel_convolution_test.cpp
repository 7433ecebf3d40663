// The convolution family on several threads: every thread count gives the
// pixels, progress, stops and failures of one thread, on every sample depth,
// stored orders that turn the kernel, with and without a region, and with
// pictures taller than one band whose heights are not multiples of it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "band_equivalence.h"
#include "qx/effects.h"

namespace {

using qx::test::band_picture;
using qx::test::BandCase;
using qx::test::Bitmap;

// Kernel records live as long as the test binary: the cases call them later.
const SpatialFilter* spatial(int32_t divisor, int32_t bias, int32_t dimension, uint32_t seed) {
    // Each record has its own heap vector, so when kept grows it moves only the owning pointers
    // and the addresses returned earlier stay valid. One shared word buffer would leave earlier
    // cases with dangling pointers as soon as it reallocated.
    static std::vector<std::unique_ptr<std::vector<int32_t>>> kept;
    auto words = std::make_unique<std::vector<int32_t>>(
        std::vector<int32_t>{QX_SPATIAL_FILTER_STRUCT_SIZE, divisor, bias, dimension});
    uint32_t state = seed;
    for (int32_t i = 0; i < dimension * dimension; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same kernel on
        // every platform. The coefficients fall in -6 to 8: seed 5 gives state 1222621274, whose
        // upper half is 18655, and 18655 % 15 - 6 is 4.
        state = state * 1103515245u + 12345u;
        words->push_back(static_cast<int32_t>((state >> 16) % 15) - 6);
    }
    kept.push_back(std::move(words));
    return reinterpret_cast<const SpatialFilter*>(kept.back()->data());
}

// Builds a record of eight header words followed by the matrix, and keeps it alive as spatial()
// does. The matrix length is not checked here, so the caller must pass w * h coefficients, such as
// 15 for a 5 by 3 kernel.
const UserFilter* user(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t divisor, int32_t bias, int32_t type,
                       std::vector<int32_t> matrix) {
    static std::vector<std::unique_ptr<std::vector<int32_t>>> kept;
    auto words = std::make_unique<std::vector<int32_t>>(
        std::vector<int32_t>{QX_USER_FILTER_STRUCT_SIZE, w, h, cx, cy, divisor, bias, type});
    words->insert(words->end(), matrix.begin(), matrix.end());
    kept.push_back(std::move(words));
    return reinterpret_cast<const UserFilter*>(kept.back()->data());
}

// Fills n values within lo to hi by stepping 7 places round the range. For 9 values from -2 to 3
// that gives 1, 2, 3, -2, -1, 0, 1, 2, 3. The range must not be empty: hi equal to lo - 1 would
// make the modulus zero.
std::vector<int32_t> pattern(int32_t n, int32_t lo, int32_t hi) {
    std::vector<int32_t> m;
    for (int32_t i = 0; i < n; ++i) m.push_back(lo + (i * 7 + 3) % (hi - lo + 1));
    return m;
}

struct Depth {
    const char* name;
    int32_t bits, order, orientation;
};
// Every depth, each in a stored order of its own (top down, bottom up,
// mirrored, transposed).
const Depth kDepths[] = {{"8-bit gray", 8, COLOR_ORDER_GRAY, 1},
                         {"16-bit gray", 16, COLOR_ORDER_GRAY, 3},
                         {"24-bit", 24, COLOR_ORDER_BGR, 2},
                         {"48-bit", 48, COLOR_ORDER_BGR, 6}};

// Pairs each depth with a set of filter calls. The kernels are built once per call of this
// function and shared by all depths through captured pointers, which is why their records must
// outlive the returned vector. Each test calls it again and so adds new records.
std::vector<BandCase> cases() {
    std::vector<BandCase> all;
    const SpatialFilter* seven = spatial(9, 20, 7, 5);
    const SpatialFilter* four = spatial(1, 0, 4, 9);
    const UserFilter* weighted = user(5, 3, 1, 2, 7, 11, USER_FILTER_SUM, pattern(15, -3, 5));
    const UserFilter* tall = user(2, 9, 0, 6, 3, 0, USER_FILTER_SUM, pattern(18, -1, 4));
    const UserFilter* maximum = user(4, 5, 3, 0, 1, 0, USER_FILTER_MAXIMUM, std::vector<int32_t>(20, 1));
    const UserFilter* scanned = user(3, 3, 1, 1, 2, 5, USER_FILTER_MINIMUM, pattern(9, -2, 3));
    // Twelve steps of 7 do not wrap in a range of 200, so the coefficients rise 4, 11, 18 up to
    // 81, large beside the divisor 3.
    const UserFilter* stopping = user(3, 4, 1, 1, 3, 0, USER_FILTER_MAXIMUM, pattern(12, 1, 200));
    for (const Depth& d : kDepths) {
        const std::string depth = d.name;
        // Returns a factory, not a picture, so a case can build its input anew for every run. Both
        // closures copy what they need, as w, h and region are gone when make returns. The depth
        // is part of the seed: 8 bits gives 39 and 48 bits gives 79.
        auto make = [d](int32_t w, int32_t h, bool region) {
            return [=] { return band_picture(w, h, d.bits, d.order, 31 + d.bits, d.orientation, region); };
        };
        auto plain = make(41, 101, false);
        auto withRegion = make(47, 133, true);
        all.push_back({depth + ", built-in Laplacian", plain,
                       [](BitmapDescriptor* b) { return Qx_SpatialFilterBitmap(b, QX_BUILTIN_FILTER(17)); }});
        all.push_back({depth + ", 7x7 caller kernel", plain,
                       [seven](BitmapDescriptor* b) { return Qx_SpatialFilterBitmap(b, seven); }});
        all.push_back({depth + ", even 4x4 kernel", make(23, 77, false),
                       [four](BitmapDescriptor* b) { return Qx_SpatialFilterBitmap(b, four); }});
        all.push_back({depth + ", emboss", plain, [](BitmapDescriptor* b) { return Qx_EmbossBitmap(b, 3, 700); }});
        all.push_back({depth + ", sharpen", plain, [](BitmapDescriptor* b) { return Qx_SharpenBitmap(b, 400); }});
        all.push_back({depth + ", user sum with a region", withRegion,
                       [weighted](BitmapDescriptor* b) { return Qx_UserFilterBitmap(b, weighted); }});
        all.push_back({depth + ", user sum, tall kernel", plain,
                       [tall](BitmapDescriptor* b) { return Qx_UserFilterBitmap(b, tall); }});
        all.push_back({depth + ", user maximum of ones", withRegion,
                       [maximum](BitmapDescriptor* b) { return Qx_UserFilterBitmap(b, maximum); }});
        all.push_back({depth + ", user minimum, products scanned", plain,
                       [scanned](BitmapDescriptor* b) { return Qx_UserFilterBitmap(b, scanned); }});
        all.push_back({depth + ", user maximum that stops early", plain,
                       [stopping](BitmapDescriptor* b) { return Qx_UserFilterBitmap(b, stopping); }});
        // This case and the next two differ in the last argument, 0, 1 or 2, as well as in their
        // strengths and sizes, so each of the three mask kinds is run on every depth.
        all.push_back({depth + ", relief mask", plain,
                       [](BitmapDescriptor* b) { return Qx_MaskConvolutionBitmap(b, 3300, 250, 7, 0); }});
        all.push_back({depth + ", edge mask with a region", withRegion,
                       [](BitmapDescriptor* b) { return Qx_MaskConvolutionBitmap(b, 4500, 150, 9, 1); }});
        all.push_back({depth + ", frame mask", plain,
                       [](BitmapDescriptor* b) { return Qx_MaskConvolutionBitmap(b, -2000, 90, 5, 2); }});
        all.push_back({depth + ", high-pass", plain,
                       [](BitmapDescriptor* b) { return Qx_HighPassFilterBitmap(b, 4, 70); }});
        all.push_back({depth + ", high-pass with a region", withRegion,
                       [](BitmapDescriptor* b) { return Qx_HighPassFilterBitmap(b, 11, 100); }});
        all.push_back({depth + ", unsharp mask", plain,
                       [](BitmapDescriptor* b) { return Qx_UnsharpMaskBitmap(b, 180, 3, 4, 1); }});
        all.push_back({depth + ", unsharp mask on luminance with a region", withRegion,
                       [](BitmapDescriptor* b) { return Qx_UnsharpMaskBitmap(b, 250, 2, 0, 2); }});
    }
    return all;
}

class ParallelConvolutionTest : public qx::test::ThreadCountTest {};

TEST_F(ParallelConvolutionTest, EveryThreadCountGivesThePixelsOfOne) {
    // The vector returned by cases() lives until the loop ends, so the reference c stays valid
    // throughout.
    for (const BandCase& c : cases()) qx::test::expect_pixels_of_one_thread(c);
}

TEST_F(ParallelConvolutionTest, ProgressAndStopsAreThoseOfOneThread) {
    for (const BandCase& c : cases()) qx::test::expect_progress_of_one_thread(c);
}

TEST_F(ParallelConvolutionTest, AllocationFailuresOnEightThreadsLeaveNothingBehind) {
    for (const BandCase& c : cases()) qx::test::expect_clean_failures_on_eight_threads(c);
}

}  // namespace
