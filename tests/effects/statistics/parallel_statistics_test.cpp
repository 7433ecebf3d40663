// The statistics on several threads, where blocks of rows are counted into
// one histogram per worker: at every thread count, on every depth and in
// every stored order, the figures are those of the upright picture on one
// thread (the measures do not depend on where a pixel is stored), progress
// and stops are those of one thread on the same storage, a stop leaves the record untouched, and
// allocation failures on eight threads leave nothing behind. Heights are not
// multiples of the blocks the rows are counted in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::kThreadCounts;
using qx::test::ProgressRecorder;

struct Depth {
    const char* name;
    int32_t bits, order;
    bool isSigned;
    uint32_t end;  // last level of the measured range
};
const Depth kDepths[] = {{"1-bit", 1, COLOR_ORDER_GRAY, false, 255},
                         {"8-bit gray", 8, COLOR_ORDER_GRAY, false, 200},
                         {"12-bit gray", 12, COLOR_ORDER_GRAY, false, 4000},
                         {"16-bit gray", 16, COLOR_ORDER_GRAY, false, 65535},
                         {"24-bit", 24, COLOR_ORDER_BGR, false, 255},
                         {"24-bit signed", 24, COLOR_ORDER_BGR, true, 255},
                         {"32-bit", 32, COLOR_ORDER_BGR, false, 180},
                         {"48-bit", 48, COLOR_ORDER_BGR, false, 60000},
                         {"64-bit", 64, COLOR_ORDER_BGR, false, 65535}};
// Top down, mirrored, turned, bottom up, and the transposed orders.
constexpr int32_t kOrders[] = {1, 2, 3, 4, 5, 6, 7, 8};

Bitmap upright(const Depth& d) {
    Bitmap b(53, 197, d.bits, d.order);
    b.randomize(17 + static_cast<uint32_t>(d.bits));
    // A run of equal rows, so that neighbouring counts hit the same entries.
    for (int32_t y = 40; y < 90; ++y) b.set_row(y, b.row(40));
    if (d.isSigned) b->Flags |= BITMAP_SIGNED;
    return b;
}

Bitmap stored_in(Bitmap& picture, int32_t orientation) {
    Bitmap turned;
    EXPECT_EQ(KrnChangeOrientation(turned.get(), picture.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7), FX_SUCCESS);
    turned->Flags |= picture->Flags & BITMAP_SIGNED;
    return turned;
}

StatisticsInfo unset() {
    StatisticsInfo s;
    std::memset(&s, 0xA5, sizeof s);
    return s;
}

struct Measured {
    int32_t result = 0;
    StatisticsInfo info = unset();
    std::vector<int32_t> percents;
};

Measured measure(Bitmap& b, const Depth& d, uint32_t channel, int32_t threads, int32_t stopAt = 0) {
    KrnSetThreadCount(threads);
    ProgressRecorder recorder;
    recorder.stop_at = stopAt;
    recorder.stop_value = 9;
    recorder.install();
    Measured m;
    m.result = Qx_GetBitmapStatisticsInfo(b.get(), &m.info, channel, 3, d.end);
    ProgressRecorder::remove();
    m.percents = recorder.percents;
    return m;
}

class ParallelStatisticsTest : public qx::test::ThreadCountTest {};

TEST_F(ParallelStatisticsTest, EveryThreadCountAndStoredOrderGivesTheFiguresOfOneThread) {
    for (const Depth& d : kDepths) {
        Bitmap picture = upright(d);
        for (uint32_t channel = 0; channel <= 3; ++channel) {
            const Measured one = measure(picture, d, channel, 1);
            ASSERT_EQ(one.result, FX_SUCCESS) << d.name << ", channel " << channel;
            ASSERT_GT(one.info.PixelCount, 0u) << d.name << ", channel " << channel;
            for (int32_t orientation : kOrders) {
                Bitmap stored = stored_in(picture, orientation);
                // Progress counts stored rows: one thread on the same storage.
                const Measured alone = measure(stored, d, channel, 1);
                for (int32_t threads : kThreadCounts) {
                    const std::string where = std::string(d.name) + ", channel " + std::to_string(channel) +
                                              ", order " + std::to_string(orientation) + ", " +
                                              std::to_string(threads) + " threads";
                    const Measured many = measure(stored, d, channel, threads);
                    EXPECT_EQ(many.result, FX_SUCCESS) << where;
                    EXPECT_EQ(std::memcmp(&many.info, &one.info, sizeof one.info), 0) << where;
                    EXPECT_EQ(many.percents, alone.percents) << where;
                }
            }
        }
    }
}

TEST_F(ParallelStatisticsTest, StopsAreThoseOfOneThreadAndLeaveTheRecordAlone) {
    for (const Depth& d : kDepths) {
        Bitmap upright_picture = upright(d);
        Bitmap picture = stored_in(upright_picture, 4);
        const int32_t reports = static_cast<int32_t>(measure(picture, d, 0, 1).percents.size());
        ASSERT_GT(reports, 2) << d.name;
        for (int32_t stopAt : {1, 2, reports / 2, reports - 1, reports}) {
            const Measured one = measure(picture, d, 0, 1, stopAt);
            EXPECT_EQ(one.result, 9) << d.name << ", stop at " << stopAt;
            for (int32_t threads : kThreadCounts) {
                const std::string where =
                    std::string(d.name) + ", stop at " + std::to_string(stopAt) + ", " + std::to_string(threads) + " threads";
                const Measured many = measure(picture, d, 0, threads, stopAt);
                EXPECT_EQ(many.result, one.result) << where;
                EXPECT_EQ(many.percents, one.percents) << where;
                const StatisticsInfo untouched = unset();
                EXPECT_EQ(std::memcmp(&many.info, &untouched, sizeof untouched), 0) << where;
            }
        }
    }
}

TEST_F(ParallelStatisticsTest, AllocationFailuresOnEightThreadsLeaveNothingBehind) {
    for (const Depth& d : kDepths) {
        SCOPED_TRACE(d.name);
        Bitmap upright_picture = upright(d);
        Bitmap picture = stored_in(upright_picture, 6);
        KrnSetThreadCount(8);
        for (uint32_t channel : {0u, 2u}) {
            EXPECT_GT(qx::test::sweep_allocation_failures(
                          [&] {
                              StatisticsInfo s = unset();
                              return Qx_GetBitmapStatisticsInfo(picture.get(), &s, channel, 0, d.end);
                          },
                          FX_ERR_NO_MEMORY),
                      0);
        }
    }
}

}  // namespace
