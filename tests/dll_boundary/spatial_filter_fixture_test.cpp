// The spatial filter on the committed fixture, through the linked libraries.
// The expected picture was written by this test on Linux
// (QX_FIXTURE_OUTPUT=path writes what the build computes); the Windows DLL
// test compares against the same file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture_filter.h"
#include "qx_test_support.h"

namespace qx::test {
namespace {

FixtureApi linked_api() {
    FixtureApi api;
    api.create = &KrnCreateBitmap;
    api.put_row = &KrnPutRow;
    api.get_row = &KrnGetRow;
    api.free_bitmap = &KrnFreeBitmap;
    api.outstanding = &KrnGetOutstanding;
    api.spatial_filter = &Qx_SpatialFilterBitmap;
    return api;
}

class SpatialFilterFixture : public LeakCheckedTest {};

TEST_F(SpatialFilterFixture, MatchesTheCommittedOutput) {
    Picture input, expected, output;
    ASSERT_TRUE(read_ppm(fixture_path("spatial_filter_input.ppm"), &input));
    std::string why;
    ASSERT_TRUE(run_fixture_filter(linked_api(), input, &output, &why)) << why;
    if (const char* path = std::getenv("QX_FIXTURE_OUTPUT")) {
        ASSERT_TRUE(write_ppm(path, output));
    }
    ASSERT_TRUE(read_ppm(fixture_path("spatial_filter_expected.ppm"), &expected));
    ASSERT_EQ(output.width, expected.width);
    ASSERT_EQ(output.height, expected.height);
    for (size_t i = 0; i < expected.rgb.size(); ++i)
        ASSERT_EQ(output.rgb[i], expected.rgb[i]) << "pixel " << i / 3 % input.width << ", " << i / 3 / input.width
                                                  << " sample " << i % 3;
}

// A few samples worked out by hand from the fixture input, so the committed
// output is not only what the code happened to produce.
TEST_F(SpatialFilterFixture, CommittedOutputHoldsHandComputedSamples) {
    Picture input, expected;
    ASSERT_TRUE(read_ppm(fixture_path("spatial_filter_input.ppm"), &input));
    ASSERT_TRUE(read_ppm(fixture_path("spatial_filter_expected.ppm"), &expected));
    auto in = [&](int x, int y, int s) { return int{input.rgb[(static_cast<size_t>(y) * input.width + x) * 3 + s]}; };
    auto out = [&](int x, int y, int s) {
        return int{expected.rgb[(static_cast<size_t>(y) * expected.width + x) * 3 + s]};
    };
    struct Case {
        int x, y, sample, value;
    };
    // Kernel rows -1 -2 -1 / 0 9 -2 / 1 0 -1, divisor 3, bias 20.
    // Red of (1,1): 0 28 56 / 5 33 61 / 10 38 66
    //   -0 -56 -56 +0 +297 -122 +10 +0 -66 = 7; 7 / 3 = 2; + 20 = 22.
    // Red of (8,0), the top-right corner (edges repeat): 196 224 224 / 196 224 224 / 201 229 229
    //   -196 -448 -224 +0 +2016 -448 +201 +0 -229 = 672; 672 / 3 = 224; + 20 = 244.
    // Blue of (3,2): 46 0 255 / 86 255 92 / 255 129 132 -> 1933 / 3 = 644 -> clamped to 255.
    // Red of (1,0): 0 28 56 / 0 28 56 / 5 33 61 -> -28; -28 / 3 = -9 toward zero (not -10); + 20 = 11.
    // Blue of (6,1): 255 18 21 / 55 58 61 / 0 98 101 -> -13; -13 / 3 = -4; + 20 = 16.
    const Case cases[] = {{1, 1, 0, 22}, {8, 0, 0, 244}, {3, 2, 2, 255}, {1, 0, 0, 11}, {6, 1, 2, 16}};
    ASSERT_EQ(in(1, 1, 0), 33);
    ASSERT_EQ(in(6, 1, 2), 58);
    for (const Case& c : cases) EXPECT_EQ(out(c.x, c.y, c.sample), c.value) << c.x << ", " << c.y;
}

}  // namespace
}  // namespace qx::test
