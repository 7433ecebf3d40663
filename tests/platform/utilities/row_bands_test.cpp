// Direct rows and bands of the row engine. A vertical 5-row sum computed in
// bands on several threads is compared with the same sum computed from a
// copy of the picture taken before (the oracle); reads farther than the
// halo and writes out of order are refused; a replaced storage ends direct
// rows and is still seen by reads.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "client/parallel.h"
#include "row_test_support.h"

namespace qx::test {
namespace {

class RowBandsTest : public ThreadCountTest {};

TEST_F(RowBandsTest, DirectRowsOnlyWhereTheStoredBytesAreTheSamples) {
    struct Row {
        int32_t bits, order, flags;
        bool direct;
    };
    for (const Row& c : {Row{8, COLOR_ORDER_GRAY, 2, true}, Row{16, COLOR_ORDER_GRAY, 2, true},
                         Row{24, COLOR_ORDER_BGR, 2, true}, Row{48, COLOR_ORDER_BGR, 2, true},
                         Row{24, COLOR_ORDER_BGR, 66, false}, Row{32, COLOR_ORDER_BGR, 2, false},
                         Row{12, COLOR_ORDER_GRAY, 2, false}, Row{48, COLOR_ORDER_BGR, 35, false}}) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, flags " << c.flags);
        Bitmap b(5, 3, c.bits, c.order);
        b.randomize(3);
        Engine e(b.get(), c.flags);
        ASSERT_EQ(e.result(), 1);
        const void* view = UtlRowView(e.get(), 1);
        EXPECT_EQ(view != nullptr, c.direct);
        EXPECT_EQ(UtlRowAccess(e.get(), 1) != nullptr, c.direct);
        if (view != nullptr) {
            std::vector<uint8_t> read(static_cast<size_t>(UtlRowBytes(e.get())));
            ASSERT_EQ(UtlRowRead(e.get(), read.data(), 1, 0, 0), 1);
            EXPECT_EQ(std::memcmp(view, read.data(), read.size()), 0);
        }
        EXPECT_EQ(UtlRowView(e.get(), 3), nullptr);
        EXPECT_EQ(UtlRowView(e.get(), -1), nullptr);
    }
}

TEST_F(RowBandsTest, ConfinedWritesAndAReplacedStorageEndDirectRows) {
    Bitmap b(6, 4, 24, COLOR_ORDER_BGR);
    b.randomize(4);
    const RECT r{1, 1, 3, 3};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), 1);
    Engine e(b.get(), 2);
    ASSERT_EQ(UtlRowBeginRegion(e.get()), 1);
    EXPECT_EQ(UtlRowAccess(e.get(), 0), nullptr);
    EXPECT_NE(UtlRowView(e.get(), 0), nullptr);
    ASSERT_EQ(UtlRowBegin(e.get()), 1);
    EXPECT_NE(UtlRowAccess(e.get(), 0), nullptr);
    // A storage re-laid out under the engine: no direct row, and rows are refused.
    ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), QX_BITMAP_STRUCT_SIZE, 6, 0), 1);
    EXPECT_EQ(UtlRowView(e.get(), 0), nullptr);
    std::vector<uint8_t> row(64);
    EXPECT_EQ(UtlRowRead(e.get(), row.data(), 0, 0, 0), KRN_ERR_BAD_STORAGE);
    // Turned back to the same geometry, the rows are read again (not from the old pointer).
    ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), QX_BITMAP_STRUCT_SIZE, 1, 0), 1);
    EXPECT_EQ(UtlRowView(e.get(), 0), nullptr);
    ASSERT_EQ(UtlRowRead(e.get(), row.data(), 0, 0, 0), 1);
    EXPECT_EQ(std::memcmp(row.data(), b.row(0).data(), 18), 0);
    ASSERT_EQ(UtlRowBegin(e.get()), 1);
    EXPECT_NE(UtlRowView(e.get(), 0), nullptr);
}

// out[y] = sum of rows y-2 .. y+2 (clamped to the pass), per sample, mod 256.
struct SumPass {
    int32_t width, first, last;
    std::atomic<int32_t> refused{0};
};

// Every row the band needs is read before the band writes any, as a ring of
// rows does it.
int32_t sum_band(HROWBAND band, int32_t first, int32_t last, SumPass& p, int32_t samples) {
    std::vector<uint8_t> in(static_cast<size_t>(samples) + 64), out(static_cast<size_t>(samples) + 64);
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = first - 2; y < last + 2; ++y) {
        if (const int32_t r = UtlBandRead(band, in.data(), std::clamp(y, p.first, p.last - 1)); r != 1) return r;
        rows.push_back(in);
    }
    for (int32_t y = first; y < last; ++y) {
        std::vector<uint32_t> sum(static_cast<size_t>(samples), 0);
        for (int32_t k = -2; k <= 2; ++k) {
            const std::vector<uint8_t>& row = rows[static_cast<size_t>(y - first + 2 + k)];
            for (int32_t i = 0; i < samples; ++i) sum[static_cast<size_t>(i)] += row[static_cast<size_t>(i)];
        }
        for (int32_t i = 0; i < samples; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(sum[static_cast<size_t>(i)]);
        if (const int32_t r = UtlBandWrite(band, out.data(), y); r != 1) return r;
    }
    // Rows farther than the halo, and writes before the last one, are refused.
    if (last < p.last && UtlBandRead(band, in.data(), std::min(last + 40, p.last - 1)) == FX_ERR_INVALID_PARAMETER)
        ++p.refused;
    return first == p.first || UtlBandWrite(band, out.data(), first) == FX_ERR_INVALID_PARAMETER ? 1 : -99;
}

TEST_F(RowBandsTest, BandsReadThePictureAsItWasAtEveryThreadCount) {
    const int32_t w = 9, h = 150, first = 7, last = 141;
    Bitmap original(w, h, 24, COLOR_ORDER_BGR);
    original.randomize(8);
    // The oracle, from the untouched picture.
    std::vector<std::vector<uint8_t>> expected(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        expected[static_cast<size_t>(y)] = original.row(y);
        if (y < first || y >= last) continue;
        for (int32_t i = 0; i < 3 * w; ++i) {
            uint32_t s = 0;
            for (int32_t k = -2; k <= 2; ++k) s += original.row(std::clamp(y + k, first, last - 1))[static_cast<size_t>(i)];
            expected[static_cast<size_t>(y)][static_cast<size_t>(i)] = static_cast<uint8_t>(s);
        }
    }
    for (bool withProgress : {false, true}) {
        for (int32_t threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, progress " << withProgress);
            Bitmap b = original.clone();
            Engine e(b.get(), 2);
            ASSERT_EQ(UtlRowBegin(e.get()), 1);
            SumPass p{w, first, last};
            ProgressRecorder recorder;
            if (withProgress) recorder.install();
            const int32_t r = qx::client::run_bands(
                e.get(), first, last, 2, threads,
                [&](HROWBAND band, int32_t f, int32_t l, int32_t worker) {
                    if (worker < 0 || worker >= threads) return -98;
                    return sum_band(band, f, l, p, 3 * w);
                });
            ProgressRecorder::remove();
            EXPECT_EQ(r, 1);
            for (int32_t y = 0; y < h; ++y) EXPECT_EQ(b.row(y), expected[static_cast<size_t>(y)]) << "row " << y;
            if (threads > 1) {
                EXPECT_GT(p.refused.load(), 0);
            }
            if (withProgress) {
                // One report per percent reached, as a loop of UtlRowWrite gives.
                std::vector<int32_t> serial;
                int32_t last_reported = 0;
                for (int32_t k = 1; k <= last - first; ++k) {
                    const int32_t percent = 100 * k / h;
                    if (percent > last_reported) serial.push_back(last_reported = percent);
                }
                EXPECT_EQ(recorder.percents, serial);
            }
        }
    }
}

TEST_F(RowBandsTest, RefusedArguments) {
    Bitmap b(4, 40, 8, COLOR_ORDER_GRAY);
    Engine e(b.get(), 2);
    auto nothing = [](HROWBAND, int32_t, int32_t, int32_t) { return 1; };
    EXPECT_EQ(qx::client::run_bands(e.get(), -1, 10, 0, 2, nothing), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(qx::client::run_bands(e.get(), 0, 41, 0, 2, nothing), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(qx::client::run_bands(e.get(), 0, 40, -1, 2, nothing), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(qx::client::run_bands(e.get(), 0, 40, 0, 0, nothing), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRowRunBands(nullptr, 0, 1, 0, 1, nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(qx::client::run_bands(e.get(), 5, 5, 0, 2, [](HROWBAND, int32_t, int32_t, int32_t) { return -5; }), 1);
    // A failing band: the lowest failure is the result, at every thread count.
    for (int32_t threads : {1, 2, 8}) {
        KrnSetThreadCount(threads);
        const int32_t r = qx::client::run_bands(e.get(), 0, 40, 0, threads, [](HROWBAND, int32_t f, int32_t, int32_t) {
            return f >= 32 ? -6 : 1;
        });
        EXPECT_EQ(r, threads == 1 ? 1 : -6);
    }
}

}  // namespace
}  // namespace qx::test
