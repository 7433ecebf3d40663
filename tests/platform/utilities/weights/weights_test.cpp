// The bilinear weight table: the products of the distances to the
// opposite corners, checked against interpolating a plane, which bilinear
// weights reproduce exactly.
#include <gtest/gtest.h>

#include <vector>

#include "qx/utilities.h"

namespace {

TEST(WeightTable, CornersSumsAndPlanes) {
    std::vector<int32_t> table(UTL_WEIGHT_TABLE_ENTRIES, -1);
    ASSERT_EQ(UtlFillWeightTable(table.data()), FX_SUCCESS);
    auto entry = [&](int fx, int fy) { return &table[static_cast<size_t>((fx * 101 + fy) * 4)]; };
    EXPECT_EQ(std::vector<int32_t>(entry(0, 0), entry(0, 0) + 4), (std::vector<int32_t>{10000, 0, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(entry(100, 0), entry(100, 0) + 4), (std::vector<int32_t>{0, 10000, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(entry(0, 100), entry(0, 100) + 4), (std::vector<int32_t>{0, 0, 10000, 0}));
    EXPECT_EQ(std::vector<int32_t>(entry(25, 50), entry(25, 50) + 4), (std::vector<int32_t>{3750, 1250, 3750, 1250}));
    // Corners of the plane v = 3 x + 7 y + 11 (x, y in hundredths): the
    // weighted sum is the plane's value at (fx, fy), times 10000.
    const int64_t tl = 11, tr = 300 + 11, bl = 700 + 11, br = 1000 + 11;
    for (int fx = 0; fx <= 100; ++fx)
        for (int fy = 0; fy <= 100; ++fy) {
            const int32_t* w = entry(fx, fy);
            ASSERT_EQ(w[0] + w[1] + w[2] + w[3], 10000) << fx << "," << fy;
            for (int k = 0; k < 4; ++k) ASSERT_GE(w[k], 0);
            ASSERT_EQ(w[0] * tl + w[1] * tr + w[2] * bl + w[3] * br, (3 * fx + 7 * fy + 11) * 10000LL)
                << fx << "," << fy;
        }
    EXPECT_EQ(UtlFillWeightTable(nullptr), FX_ERR_NULL_ARGUMENT);
}

}  // namespace
