/*
 * Checks the two ways of building lookup tables: curves drawn through control points, and tables
 * filled between two given ends by a linear, exponential, logarithmic or sigmoid formula. Expected
 * values come from worked numbers or from reference functions here that repeat the arithmetic in
 * double precision and truncate it to integers. Output buffers are mostly prefilled with a marker
 * value, so a test sees which entries a call wrote as well as what it wrote. Refused arguments and
 * failed allocations must leave those markers in place.
 */
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::LeakCheckedTest;

// An entry that still holds this value after a call was not written. It lies outside the range of
// a clamped table, so it cannot be mistaken for a result there.
constexpr int32_t kCanary = -123456789;

// The spline written out from its definition: sorted points, doubled ends,
// Y and t rounded to single precision.
std::vector<std::pair<int32_t, double>> reference_spline(std::vector<POINT> p) {
    // Sorts the by-value copy, so the caller's order stays as it was. std::sort does not fix the
    // order of points with equal x.
    std::sort(p.begin(), p.end(), [](POINT a, POINT b) { return a.x < b.x; });
    std::vector<POINT> q{p.front()};
    q.insert(q.end(), p.begin(), p.end());
    q.push_back(p.back());
    std::vector<std::pair<int32_t, double>> out;
    // Segment k runs from q[k + 1] to q[k + 2], with one neighbour on each side for the slopes.
    // Doubling the ends gives the first and last segments their missing neighbour: two points make
    // four entries in q and exactly one segment.
    for (size_t k = 0; k + 2 < q.size() - 1; ++k) {
        const double y0 = static_cast<float>(q[k].y), y1 = static_cast<float>(q[k + 1].y),
                     y2 = static_cast<float>(q[k + 2].y), y3 = static_cast<float>(q[k + 3].y);
        const int32_t n = q[k + 2].x - q[k + 1].x;
        // Both ends are included, so an inner point is emitted by two segments. Both give that
        // point's own y, so it does not matter which one a caller stores last. Points must differ
        // in x here, because n = 0 would make t the NaN 0/0.
        for (int32_t j = 0; j <= n; ++j) {
            const double t = static_cast<float>(static_cast<double>(j) / n);
            // This is the Catmull-Rom cubic times two, halved on output: t = 0 leaves 2 * y1 and t
            // = 1 leaves 2 * y2, so the curve passes through its points. Keep the grouping:
            // results are truncated and compared exactly, so a different rounding in the last bit
            // can move an entry by one.
            const double s = ((((3 * y1 - y0) - 3 * y2) + y3) * t * t * t + (((2 * y0 - 5 * y1) + 4 * y2) - y3) * t * t) +
                             (y2 - y0) * t + 2 * y1;
            out.push_back({q[k + 1].x + j, s * 0.5});
        }
    }
    return out;
}

class CurvePoints : public LeakCheckedTest {};

TEST_F(CurvePoints, TheWorkedSplineAndLine) {
    const POINT pts[] = {{0, 0}, {255, 255}};
    std::vector<int32_t> curve(256, kCanary);
    int32_t filled = 0;
    // The last argument selects the shape, 0 for the spline and 1 for straight segments. With ends
    // 0 and 255 the spline is -255t^3 + 382.5t^2 + 127.5t; at x = 128, t is about 0.50196 and the
    // value about 128.125, stored in thousandths as 128125.
    ASSERT_EQ(Qx_GetCurvePoints(curve.data(), pts, 2, &filled, 0), FX_SUCCESS);
    EXPECT_EQ(filled, 256);
    EXPECT_EQ(curve[32], 21519);
    EXPECT_EQ(curve[64], 52062);
    EXPECT_EQ(curve[128], 128125);
    EXPECT_EQ(curve[192], 203998);
    EXPECT_EQ(curve[255], 255000);
    ASSERT_EQ(Qx_GetCurvePoints(curve.data(), pts, 2, nullptr, 1), FX_SUCCESS);
    for (int32_t x = 0; x < 256; ++x) EXPECT_EQ(curve[x], 1000 * x) << x;

    std::vector<int32_t> lut(256, kCanary);
    // The table holds whole levels of the same spline, cut and not rounded: 203.998 at x = 192
    // becomes 203.
    ASSERT_EQ(Qx_GetUserLookUpTable(lut.data(), 256, pts, 2, &filled), FX_SUCCESS);
    EXPECT_EQ(filled, 256);
    EXPECT_EQ(lut[32], 21);
    EXPECT_EQ(lut[64], 52);
    EXPECT_EQ(lut[128], 128);
    EXPECT_EQ(lut[192], 203);
    EXPECT_EQ(lut[255], 255);
}

TEST_F(CurvePoints, SplineMatchesItsDefinitionAndIgnoresPointOrder) {
    std::vector<POINT> pts{{10, 300}, {40, -20}, {90, 4000}, {91, 5}, {200, 200}, {4095, 17}};
    std::vector<int32_t> expectedCurve(4096, kCanary), expectedLut(4096, kCanary);
    for (auto [x, v] : reference_spline(pts)) {
        // The curve keeps values outside the table's range while the table clamps them: the point
        // (40, -20) gives -20000 in the curve and 0 in the table. Entries 0 to 9 lie before the
        // first point and must stay canaries in both.
        expectedCurve[x] = static_cast<int32_t>(v * 1000);
        expectedLut[x] = static_cast<int32_t>(std::clamp(v, 0.0, 4095.0));
    }
    std::mt19937 gen(1);
    // The expected arrays were computed once, so each shuffled order has to give identical output.
    // The fixed seed keeps a failure repeatable.
    for (int round = 0; round < 4; ++round) {
        std::shuffle(pts.begin(), pts.end(), gen);
        std::vector<int32_t> curve(4096, kCanary), lut(4096, kCanary);
        ASSERT_EQ(Qx_GetCurvePoints(curve.data(), pts.data(), static_cast<int32_t>(pts.size()), nullptr, 0), FX_SUCCESS);
        ASSERT_EQ(Qx_GetUserLookUpTable(lut.data(), 4096, pts.data(), static_cast<int32_t>(pts.size()), nullptr),
                  FX_SUCCESS);
        EXPECT_EQ(curve, expectedCurve);
        EXPECT_EQ(lut, expectedLut);
    }
}

TEST_F(CurvePoints, StraightSegmentsInThousandths) {
    const POINT pts[] = {{8, 10}, {2, 4}, {5, -2}};  // unsorted on purpose
    std::vector<int32_t> curve(10, kCanary);
    int32_t filled = 0;
    ASSERT_EQ(Qx_GetCurvePoints(curve.data(), pts, 3, &filled, 1), FX_SUCCESS);
    // The count covers the span of x with both ends, 8 - 2 + 1 = 7, and not the number of points.
    EXPECT_EQ(filled, 7);
    // 2..5: 4 + (-6 / 3)(x - 2); 5..8: -2 + 4 (x - 5).
    const std::vector<int32_t> expected{kCanary, kCanary, 4000, 2000, 0, -2000, 2000, 6000, 10000, kCanary};
    EXPECT_EQ(curve, expected);
}

TEST_F(CurvePoints, EqualXMakesAnEmptySegmentWithoutNaN) {
    const POINT pts[] = {{0, 0}, {5, 7}, {5, 9}};
    for (int32_t linear : {0, 1}) {
        std::vector<int32_t> curve(6, kCanary);
        ASSERT_EQ(Qx_GetCurvePoints(curve.data(), pts, 3, nullptr, linear), FX_SUCCESS);
        // The last segment has zero width, where j / n would be 0/0. Either y of the doubled x is
        // accepted, since sorting by x alone does not say which comes last.
        EXPECT_TRUE(curve[5] == 7000 || curve[5] == 9000) << curve[5];
    }
    std::vector<int32_t> lut(256, kCanary);
    ASSERT_EQ(Qx_GetUserLookUpTable(lut.data(), 256, pts, 3, nullptr), FX_SUCCESS);
    EXPECT_TRUE(lut[5] == 7 || lut[5] == 9) << lut[5];
}

TEST_F(CurvePoints, TablesAreClampedAndOnlyTheSpanIsWritten) {
    const POINT pts[] = {{3, 100}, {6, 900}};
    std::vector<int32_t> lut(258, kCanary);  // canaries around a 256-entry table
    // Passing data() + 1 leaves one canary on each side of the table, so a write to index -1 or
    // 256 shows up. That is why the loop below uses x = i - 1.
    ASSERT_EQ(Qx_GetUserLookUpTable(lut.data() + 1, 256, pts, 2, nullptr), FX_SUCCESS);
    for (int32_t i = 0; i < 258; ++i) {
        const int32_t x = i - 1;
        if (x < 3 || x > 6) {
            EXPECT_EQ(lut[i], kCanary) << x;
        } else {
            EXPECT_GE(lut[i], 100);
            EXPECT_LE(lut[i], 255);
        }
    }
    // The spline reaches 900 at x = 6, so this entry proves the upper clamp to 255.
    EXPECT_EQ(lut[1 + 6], 255);
}

TEST_F(CurvePoints, RefusedArgumentsWriteNothing) {
    std::vector<int32_t> lut(258, kCanary);
    int32_t filled = kCanary;
    const POINT good[] = {{0, 0}, {255, 255}};
    const POINT low[] = {{-1, 0}, {255, 255}};
    // x = 256 is one past the last index of a 256-entry table; low holds the matching case below
    // index 0.
    const POINT high[] = {{0, 0}, {256, 255}};
    int32_t* t = lut.data() + 1;
    EXPECT_EQ(Qx_GetUserLookUpTable(nullptr, 256, good, 2, &filled), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, nullptr, 2, &filled), FX_ERR_INVALID_PARAMETER);
    // 1024 is refused here although the functional table below accepts it; the user table is
    // exercised with 256 and 4096 entries.
    for (int32_t size : {0, 255, 1024, 65535, -256})
        EXPECT_EQ(Qx_GetUserLookUpTable(t, size, good, 2, &filled), FX_ERR_INVALID_PARAMETER) << size;
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, low, 2, &filled), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, high, 2, &filled), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, good, -1, &filled), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, good, INT32_MIN, &filled), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(filled, kCanary);
    EXPECT_TRUE(std::all_of(lut.begin(), lut.end(), [](int32_t v) { return v == kCanary; }));
    // Fewer than two points: nothing written (the points not even read), filled 1.
    const POINT one[] = {{7, 7}};
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, one, 1, &filled), FX_SUCCESS);
    EXPECT_EQ(filled, 1);
    filled = kCanary;
    EXPECT_EQ(Qx_GetUserLookUpTable(t, 256, one, 0, &filled), FX_SUCCESS);
    EXPECT_EQ(filled, 1);
    EXPECT_TRUE(std::all_of(lut.begin(), lut.end(), [](int32_t v) { return v == kCanary; }));

    std::vector<int32_t> curve(300, kCanary);
    // Curve values are stored times 1000 in 32 bits: 2147484000 exceeds INT32_MAX (2147483647),
    // while 2147483000 in edge below still fits.
    const POINT huge[] = {{0, 0}, {1, 2147484}};
    EXPECT_EQ(Qx_GetCurvePoints(nullptr, good, 2, &filled, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetCurvePoints(curve.data(), nullptr, 2, &filled, 0), FX_ERR_INVALID_PARAMETER);
    // Unlike the table call, which reports success for one point, the curve call needs at least
    // two.
    EXPECT_EQ(Qx_GetCurvePoints(curve.data(), good, 1, &filled, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetCurvePoints(curve.data(), good, -2, &filled, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetCurvePoints(curve.data(), low, 2, &filled, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetCurvePoints(curve.data(), huge, 2, &filled, 1), FX_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(std::all_of(curve.begin(), curve.end(), [](int32_t v) { return v == kCanary; }));
    const POINT edge[] = {{0, -2147483}, {1, 2147483}};
    ASSERT_EQ(Qx_GetCurvePoints(curve.data(), edge, 2, nullptr, 1), FX_SUCCESS);
    EXPECT_EQ(curve[0], -2147483000);
    EXPECT_EQ(curve[1], 2147483000);
}

TEST_F(CurvePoints, AllocationFailuresLeaveNothingWritten) {
    const POINT pts[] = {{0, 0}, {10, 10}, {20, 0}};
    std::vector<int32_t> curve(21, kCanary);
    qx::test::sweep_allocation_failures([&] { return Qx_GetCurvePoints(curve.data(), pts, 3, nullptr, 0); },
                                        FX_ERR_NO_MEMORY, [&] { std::fill(curve.begin(), curve.end(), kCanary); });
    std::vector<int32_t> lut(256, kCanary);
    // Makes the first allocation fail. The table must still be untouched, so memory has to be
    // obtained before the first entry is stored. The call with 0 switches the failure off again.
    KrnFailAllocation(1);
    EXPECT_EQ(Qx_GetUserLookUpTable(lut.data(), 256, pts, 3, nullptr), FX_ERR_NO_MEMORY);
    KrnFailAllocation(0);
    EXPECT_TRUE(std::all_of(lut.begin(), lut.end(), [](int32_t v) { return v == kCanary; }));
}

// ==================================================================================
// Functional lookup table
// ==================================================================================

int64_t expected_entry(uint32_t type, int32_t start, int32_t end, double y0, double y1, double f, int32_t k) {
    const double dy = y1 - y0, n = end - start;
    switch (type) {
        case LUT_EXPONENTIAL: return static_cast<int64_t>(y0) + static_cast<int64_t>(((std::exp(k * f / n) - 1) * dy) / (std::exp(f) - 1));
        case LUT_LOGARITHMIC: return static_cast<int64_t>(y0) + static_cast<int64_t>((std::log(k * f / n + 1) * dy) / std::log(f + 1));
        case LUT_LINEAR: return static_cast<int64_t>(k * (dy / n) + y0);
        default: {
            const double m = (start + end) * 0.5, g = f * 2, w = n;
            // This function falls as x grows when f is positive, but the ratio below cancels the
            // sign: it is 0 at start and 1 at end, so the entries still run from y0 to y1.
            auto sig = [&](double x) { return 1 / (std::exp(((x - m) * g) / w) + 1); };
            return static_cast<int64_t>(y0) +
                   static_cast<int64_t>(((sig(start + k) - sig(start)) * dy) / (sig(end) - sig(start)));
        }
    }
}

class FunctionalLut : public LeakCheckedTest {};

TEST_F(FunctionalLut, TheWorkedLinearCases) {
    std::vector<int32_t> lut(256, 77);
    // The table is input as well as output: the entries at start and end supply the two levels to
    // join, and the 77s between them must be overwritten.
    lut[0] = 0;
    lut[255] = 255;
    ASSERT_EQ(Qx_GetFunctionalLookupTable(lut.data(), 256, 0, 255, 5, LUT_LINEAR), FX_SUCCESS);
    for (int32_t k = 0; k < 256; ++k) EXPECT_EQ(lut[k], k);
    // factor 0 with another type: the ends become 0 and 255, then linear.
    std::vector<int32_t> other(256, 9);
    ASSERT_EQ(Qx_GetFunctionalLookupTable(other.data(), 256, 0, 255, 0, LUT_EXPONENTIAL), FX_SUCCESS);
    EXPECT_EQ(other, lut);
}

TEST_F(FunctionalLut, CurvesFollowTheirFormulas) {
    for (uint32_t type : {LUT_EXPONENTIAL, LUT_LOGARITHMIC, LUT_SIGMOID})
        for (int32_t factor : {-50, -5, 5, 50}) {
            if (type == LUT_LOGARITHMIC && factor < 0) continue;
            SCOPED_TRACE(testing::Message() << "type " << type << " factor " << factor);
            std::vector<int32_t> lut(1024, -1);
            lut[100] = 40;
            lut[900] = 1000;
            ASSERT_EQ(Qx_GetFunctionalLookupTable(lut.data(), 1024, 100, 900, factor, type), FX_SUCCESS);
            for (int32_t k = 0; k <= 800; ++k)
                ASSERT_EQ(lut[100 + k], std::clamp<int64_t>(expected_entry(type, 100, 900, 40, 1000, factor / 10.0, k), 0, 1023)) << k;
            EXPECT_EQ(lut[99], -1);
            EXPECT_EQ(lut[901], -1);
            EXPECT_EQ(lut[100], 40);
            // The last entry may be one off, because the ratio can round to just below 1 and
            // truncation then drops a level.
            EXPECT_NEAR(lut[900], 1000, 1);
        }
}

TEST_F(FunctionalLut, SignedTablesStoreNegativeIndexesFromTheTop) {
    std::vector<int32_t> lut(256, 0);
    lut[128] = -1000;  // index -128
    lut[127] = 1540;   // index 127
    ASSERT_EQ(Qx_GetFunctionalLookupTable(lut.data(), 256, -128, 127, 3, LUT_LINEAR | LUT_SIGNED), FX_SUCCESS);
    for (int32_t i = -128; i <= 127; ++i) {
        const int64_t k = i + 128;
        // Index -1 is stored at 255: k = 127 gives about 1265.02 - 1000, so 265. That is above
        // 255, so the signed table is expected unclamped here.
        EXPECT_EQ(lut[i < 0 ? i + 256 : i], static_cast<int64_t>(k * (2540.0 / 255) - 1000)) << i;
    }
    // end - start equal to lutSize passes for a signed table (the entry of
    // index -128 and 128 is the same).
    EXPECT_EQ(Qx_GetFunctionalLookupTable(lut.data(), 256, -128, 128, 3, LUT_LINEAR | LUT_SIGNED), FX_SUCCESS);
}

TEST_F(FunctionalLut, RefusedArgumentsWriteNothing) {
    std::vector<int32_t> buffer(258, kCanary);
    int32_t* lut = buffer.data() + 1;
    struct Case {
        int32_t size, start, end, factor;
        uint32_t flags;
    };
    // A small span is not enough: 100..300 covers 200 steps but ends past the table. In the last
    // case end - start is 4294967295, which does not fit in 32 bits.
    const Case cases[] = {
        {256, 5, 4, 10, LUT_LINEAR},             // start > end
        {256, 0, 256, 10, LUT_LINEAR},           // one past the end of an unsigned table
        {256, 0, 257, 10, LUT_LINEAR},           // end - start above lutSize
        {256, -1, 10, 10, LUT_LINEAR},           // negative without LUT_SIGNED
        {256, 10, 20, -10, LUT_LOGARITHMIC},     // logarithm of a negative factor
        {256, 10, 20, 10, 4},                    // no such type
        {256, 10, 300, 0, 4},                    // factor 0 writes the ends only after the index checks
        {256, -257, -200, 10, LUT_LINEAR | LUT_SIGNED},
        {256, 100, 300, 10, LUT_LINEAR | LUT_SIGNED},
        {0, 0, 0, 10, LUT_LINEAR},
        {-5, 0, 0, 10, LUT_LINEAR},
        {256, INT32_MIN, INT32_MAX, 10, LUT_LINEAR | LUT_SIGNED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Qx_GetFunctionalLookupTable(lut, c.size, c.start, c.end, c.factor, c.flags), FX_ERR_INVALID_PARAMETER)
            << c.start << ".." << c.end << " size " << c.size;
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int32_t v) { return v == kCanary; }));
    }
    EXPECT_EQ(Qx_GetFunctionalLookupTable(nullptr, 256, 0, 1, 10, LUT_LINEAR), FX_ERR_INVALID_PARAMETER);
}

TEST_F(FunctionalLut, ExtremeFactorsAndSingleEntries) {
    for (uint32_t type : {LUT_EXPONENTIAL, LUT_LOGARITHMIC, LUT_SIGMOID})
        for (int32_t factor : {10000, INT32_MAX, -INT32_MAX}) {
            if (type == LUT_LOGARITHMIC && factor < 0) continue;
            std::vector<int32_t> lut(256, 0);
            lut[0] = 3;
            lut[255] = 250;
            ASSERT_EQ(Qx_GetFunctionalLookupTable(lut.data(), 256, 0, 255, factor, type), FX_SUCCESS);
            for (int32_t v : lut) {
                EXPECT_GE(v, 0);
                EXPECT_LE(v, 255);
            }
            EXPECT_EQ(lut[0], 3) << type << " " << factor;
            EXPECT_NEAR(lut[255], 250, 1) << type << " " << factor;
        }
    // A single entry keeps its value.
    std::vector<int32_t> one(16, 9);
    // With start equal to end the width is 0, so the formulas would divide by zero; the entry must
    // simply stay 9.
    EXPECT_EQ(Qx_GetFunctionalLookupTable(one.data(), 16, 4, 4, 20, LUT_SIGMOID), FX_SUCCESS);
    EXPECT_EQ(one, std::vector<int32_t>(16, 9));
}

}  // namespace
