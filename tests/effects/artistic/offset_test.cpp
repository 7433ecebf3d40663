// Offset: every case is checked against the closed form of the move (where
// each target pixel comes from), computed here pixel by pixel, not row by
// row as the effect assembles it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../edges/edges_test_support.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::ProgressRecorder;
using namespace qx::test::edges;

constexpr Format kFormats[] = {kGray8, kGray16, kBgr24, kBgr48};

int32_t floor_mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

// The fill sample k of a format, from the bytes of the colour.
int32_t fill_sample(COLORREF colour, int32_t k, int32_t bits) {
    const int32_t byte = static_cast<int32_t>((colour >> ((16 - 8 * k + 32) % 32)) & 0xFF);
    return bits == 16 || bits == 48 ? byte * 257 : byte;
}

Grid expected_offset(const Grid& old, RECT r, int32_t hs, int32_t vs, COLORREF colour, uint32_t mode, int32_t bits) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    int32_t dx = 0, dy = 0;
    if (mode == 1) {
        dx = std::clamp(hs, -(w - 1), w - 1);
        dy = std::clamp(vs, -(h - 1), h - 1);
    } else if (mode == 3) {
        dx = hs % w;
        dy = vs % h;
    } else {
        dx = std::clamp(hs, -w, w);
        dy = std::clamp(vs, -h, h);
    }
    Grid out = old;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            const int32_t sx = x - dx, sy = y - dy;
            const bool inside = sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom;
            for (int32_t c = 0; c < old.channels; ++c) {
                int32_t v = 0;
                if (inside) {
                    v = old.at(sx, sy, c);
                } else if (mode == 0) {
                    v = fill_sample(colour, c, bits);
                } else if (mode == 1) {
                    v = old.at(std::clamp(sx, r.left, r.right - 1), std::clamp(sy, r.top, r.bottom - 1), c);
                } else if (mode == 2) {
                    v = old.at(x, y, c);
                } else {
                    v = old.at(r.left + floor_mod(sx - r.left, w), r.top + floor_mod(sy - r.top, h), c);
                }
                out.at(x, y, c) = v;
            }
        }
    return out;
}

Grid random_grid(Format f, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    Grid g(w, h, channels_of(f.bits));
    for (auto& v : g.v) v = static_cast<int32_t>(gen() % static_cast<uint32_t>(max_stored(f.bits) + 1));
    return g;
}

class OffsetTest : public LeakCheckedTest {};

TEST_F(OffsetTest, EntryChecksInOrder) {
    Bitmap ok(4, 3, 8, COLOR_ORDER_GRAY);
    EXPECT_EQ(Qx_OffsetBitmap(nullptr, 1, 1, 0, 4), FX_ERR_NULL_ARGUMENT);

    struct Case {
        const char* what;
        int32_t structSize, bits, order;
        uint32_t flags, mode;
        int32_t expected;
    };
    const Case cases[] = {
        {"size 167 before gray32 and mode", 167, 32, COLOR_ORDER_GRAY, 0, 9, FX_ERR_STRUCT_SIZE},
        {"size 169", 169, 8, COLOR_ORDER_GRAY, 0, 0, FX_ERR_STRUCT_SIZE},
        {"gray32 before mode", 168, 32, COLOR_ORDER_GRAY, 0, 9, FX_ERR_GRAY32_NOT_SUPPORTED},
        {"mode 4", 168, 8, COLOR_ORDER_GRAY, 0, 4, FX_ERR_INVALID_PARAMETER},
        {"mode -1 compared unsigned", 168, 8, COLOR_ORDER_GRAY, 0, 0xFFFFFFFFu, FX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        BitmapDescriptor d = *ok.get();
        d.StructSize = c.structSize;
        d.BitsPerPixel = c.bits;
        d.ColorOrder = c.order;
        d.Flags |= c.flags;
        EXPECT_EQ(Qx_OffsetBitmap(&d, 1, 1, 0, c.mode), c.expected) << c.what;
    }
    EXPECT_EQ(KrnBitmapChangedCount(ok.get()), 0);
    EXPECT_EQ(Qx_OffsetBitmap(ok.get(), 1, 1, 0, 3), FX_SUCCESS) << "mode 3 accepted";
    EXPECT_EQ(KrnBitmapChangedCount(ok.get()), 1);
    BitmapDescriptor marked = *ok.get();
    marked.Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_OffsetBitmap(&marked, 1, 1, 0, 0), FX_SUCCESS) << "signed samples are not examined";
}

TEST_F(OffsetTest, MatchesTheClosedFormInEveryFormatModeAndShift) {
    struct Shift {
        int32_t h, v;
    };
    const Shift shifts[] = {{0, 0},  {2, 1},    {-3, -2}, {1, -4},   {100, 0},  {0, -100},
                            {7, 5},  {-7, -5},  {-9, 13}, {13, 3},   {-1, 0},   {-14, 6}};
    const COLORREF colour = 0x00A1B2C3;
    uint32_t seed = 1;
    // Rows are moved in another order when no progress is watched.
    for (bool watched : {false, true})
        for (const Format& f : kFormats)
            for (uint32_t mode = 0; mode <= 3; ++mode)
                for (const Shift& s : shifts) {
                    const Grid old = random_grid(f, 7, 5, seed++);
                    Bitmap bmp = make_bitmap(f, old);
                    ProgressRecorder recorder;
                    if (watched) recorder.install();
                    ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), s.h, s.v, colour, mode), FX_SUCCESS);
                    ProgressRecorder::remove();
                    EXPECT_EQ(read_grid(bmp), expected_offset(old, RECT{0, 0, 7, 5}, s.h, s.v, colour, mode, f.bits))
                        << f.name << " mode " << mode << " shift " << s.h << "," << s.v << (watched ? " watched" : "");
                }
}

// A stop after k progress reports leaves the rows the first k writes made,
// in the order of the sources from the top, whether the rows go through the
// engine (12-bit gray) or are moved in place (8-bit gray): the same picture
// rows in both.
TEST_F(OffsetTest, AStopLeavesTheRowsWrittenBeforeIt) {
    for (uint32_t mode = 0; mode <= 3; ++mode)
        for (int32_t v : {3, -3, 7, -8, 0}) {
            const int32_t h = 11;
            const Grid old = random_grid(kGray8, 9, h, 40 + mode);
            const Grid moved = expected_offset(old, RECT{0, 0, 9, h}, 4, v, 0, mode, 8);
            const int32_t dy = mode == 3 ? v % h : v;
            // Target rows in the order they are written.
            std::vector<int32_t> order;
            for (int32_t y = dy >= 0 ? 0 : -dy; y <= (dy >= 0 ? h - dy - 1 : h - 1); ++y) order.push_back(y + dy);
            if (mode != 2)
                for (int32_t y = dy >= 0 ? 0 : h + dy; y <= (dy >= 0 ? dy - 1 : h - 1); ++y) order.push_back(y);
            for (int32_t stopAt : {1, 2, 4, 6}) {
                if (static_cast<size_t>(stopAt) > order.size() + 1) continue;  // no such report
                SCOPED_TRACE(testing::Message() << "mode " << mode << " shift " << v << " stop " << stopAt);
                Bitmap bmp = make_bitmap(kGray8, old);
                ProgressRecorder recorder;
                recorder.stop_at = stopAt;
                recorder.stop_value = 7;
                recorder.install();
                const int32_t r = Qx_OffsetBitmap(bmp.get(), 4, v, 0, mode);
                ProgressRecorder::remove();
                ASSERT_EQ(r, 7);
                // Report 1 is the start; report k + 1 follows the k-th row of 11.
                Grid expected = old;
                const size_t written = static_cast<size_t>(stopAt - 1);
                for (size_t i = 0; i < written && i < order.size(); ++i)
                    for (int32_t x = 0; x < 9; ++x) expected.at(x, order[i], 0) = moved.at(x, order[i], 0);
                EXPECT_EQ(read_grid(bmp), expected);
            }
        }
}

TEST_F(OffsetTest, ARegionMovesItsBoundsAndLeavesTheRestAlone) {
    // The bounds of an ellipse: the whole rectangle moves, corners included,
    // and the columns and rows around it keep their values.
    const RECT shape{2, 1, 8, 5};
    for (const Format& f : {kGray8, kBgr48})
        for (uint32_t mode = 0; mode <= 3; ++mode)
            for (int32_t hs : {-2, 3, 9}) {
                const Grid old = random_grid(f, 11, 7, 100 + mode);
                Bitmap bmp = make_bitmap(f, old);
                ASSERT_EQ(DisSetRegionEllipse(bmp.get(), nullptr, &shape, DIS_REGION_SET), FX_SUCCESS);
                RECT bounds{};
                DisGetBoundsRect(bmp.get(), nullptr, &bounds);
                ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), hs, -1, 0x00332211, mode), FX_SUCCESS);
                EXPECT_EQ(read_grid(bmp), expected_offset(old, bounds, hs, -1, 0x00332211, mode, f.bits))
                    << f.name << " mode " << mode << " shift " << hs;
                EXPECT_NE(DisHasRegion(bmp.get()), 0);
            }
}

TEST_F(OffsetTest, StoredOrderIsMovedAndTheOrientationStays) {
    const Grid old = random_grid(kBgr24, 6, 4, 77);
    Bitmap bmp(6, 4, 24, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);
    write_grid(bmp, old);
    ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), 2, 1, 0, OFFSET_EDGE_WRAP), FX_SUCCESS);
    EXPECT_EQ(bmp->Orientation, ORIENTATION_BOTTOM_LEFT);
    EXPECT_EQ(read_grid(bmp), expected_offset(old, RECT{0, 0, 6, 4}, 2, 1, 0, 3, 24));
}

TEST_F(OffsetTest, WorkedEdgeCases) {
    // Repeat with a shift far beyond a 3-pixel rectangle: three copies of the first pixel.
    {
        Grid g(3, 2, 1);
        g.v = {10, 20, 30, 40, 50, 60};
        Bitmap bmp = make_bitmap(kGray8, g);
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), 100, 0, 0, OFFSET_EDGE_REPEAT), FX_SUCCESS);
        Grid want(3, 2, 1);
        want.v = {10, 10, 10, 40, 40, 40};
        EXPECT_EQ(read_grid(bmp), want);
    }
    // Wrap on a width of 4: -7 is one step to the right, 8 changes nothing.
    {
        Grid g(4, 1, 1);
        g.v = {1, 2, 3, 4};
        Bitmap bmp = make_bitmap(kGray8, g);
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), -7, 0, 0, OFFSET_EDGE_WRAP), FX_SUCCESS);
        Grid want(4, 1, 1);
        want.v = {4, 1, 2, 3};
        EXPECT_EQ(read_grid(bmp), want);
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), 8, 0, 0, OFFSET_EDGE_WRAP), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), want);
    }
    // Keep with a vertical shift of the whole height or more: nothing changes.
    {
        const Grid old = random_grid(kGray8, 5, 4, 3);
        Bitmap bmp = make_bitmap(kGray8, old);
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), 2, 4, 0, OFFSET_EDGE_KEEP), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), old);
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), -1, -50, 0, OFFSET_EDGE_KEEP), FX_SUCCESS);
        EXPECT_EQ(read_grid(bmp), old);
    }
    // Colour with a shift of the whole width: every pixel takes the fill,
    // its bytes in sample order 0x11, 0x22, 0x33.
    for (const Format& f : kFormats) {
        Bitmap bmp = make_bitmap(f, random_grid(f, 5, 3, 9));
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), -5, 0, 0x00112233, OFFSET_EDGE_COLOR), FX_SUCCESS);
        const int32_t unit = f.bits == 16 || f.bits == 48 ? 257 : 1;
        const Grid got = read_grid(bmp);
        for (int32_t i = 0; i < static_cast<int32_t>(got.v.size()); ++i)
            ASSERT_EQ(got.v[static_cast<size_t>(i)], (0x11 + 0x11 * (i % got.channels)) * unit) << f.name;
    }
}

TEST_F(OffsetTest, ProgressRunsToOneHundredAndAStopIsReturned) {
    const Grid old = random_grid(kGray8, 6, 10, 5);
    {
        Bitmap bmp = make_bitmap(kGray8, old);
        ProgressRecorder rec;
        rec.install();
        ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), 1, 3, 0, OFFSET_EDGE_COLOR), FX_SUCCESS);
        ProgressRecorder::remove();
        ASSERT_FALSE(rec.percents.empty());
        EXPECT_EQ(rec.percents.front(), 0);
        EXPECT_EQ(rec.percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
    }
    for (int32_t stopAt : {1, 2, 5}) {
        Bitmap bmp = make_bitmap(kGray8, old);
        ProgressRecorder rec;
        rec.stop_at = stopAt;
        rec.stop_value = -77;
        rec.install();
        EXPECT_EQ(Qx_OffsetBitmap(bmp.get(), 1, 3, 0, OFFSET_EDGE_WRAP), -77) << "stop at " << stopAt;
        ProgressRecorder::remove();
        EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), 0);
    }
}

// Unwatched, the rows move along the cycles of the row permutation, cut
// into pieces for the threads: shifts with one cycle (gcd 1), a few long
// cycles cut by many pieces, many short cycles inside one piece, the half
// height and shifts past one row short of the height, in every mode, on a
// rectangle that starts below the top, against the closed form at every
// thread count.
class OffsetThreadsTest : public qx::test::ThreadCountTest {};

TEST_F(OffsetThreadsTest, EveryThreadCountMatchesTheClosedForm) {
    const RECT shape{1, 3, 6, 3 + 240};  // 240 rows: 16 x 3 x 5
    const int32_t shifts[] = {1, -1, 7, -7, 45, -48, 80, 120, -120, 239, -239, 240, -240, 1000, 5, 16};
    uint32_t seed = 500;
    for (const Format& f : {kBgr24, kGray16})
        for (uint32_t mode = 0; mode <= 3; ++mode)
            for (int32_t v : shifts) {
                const Grid old = random_grid(f, 8, 250, seed++);
                const Grid expected = expected_offset(old, shape, 3, v, 0x00102030, mode, f.bits);
                for (int32_t threads : qx::test::kThreadCounts) {
                    KrnSetThreadCount(threads);
                    Bitmap bmp = make_bitmap(f, old);
                    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &shape, DIS_REGION_SET), FX_SUCCESS);
                    ASSERT_EQ(Qx_OffsetBitmap(bmp.get(), 3, v, 0x00102030, mode), FX_SUCCESS);
                    EXPECT_EQ(read_grid(bmp), expected)
                        << f.name << " mode " << mode << " shift " << v << ", " << threads << " threads";
                }
            }
}

// Every allocation of the pieces fails cleanly on eight threads, the
// picture as it was.
TEST_F(OffsetThreadsTest, AllocationFailuresOnEightThreadsLeaveThePicture) {
    KrnSetThreadCount(8);
    const Grid old = random_grid(kBgr24, 9, 301, 41);
    for (uint32_t mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Bitmap bmp;
        EXPECT_GT(qx::test::sweep_allocation_failures(
                      [&] { return Qx_OffsetBitmap(bmp.get(), -4, 43, 0x123456, mode); },
                      [](int32_t r) { return r == FX_ERR_NO_MEMORY; }, [&] { bmp = make_bitmap(kBgr24, old); },
                      [&](int32_t failed, int32_t) {
                          if (failed != 0) {
                              EXPECT_EQ(read_grid(bmp), old) << "allocation " << failed << " failed";
                          }
                      }),
                  0);
        EXPECT_EQ(read_grid(bmp), expected_offset(old, RECT{0, 0, 9, 301}, -4, 43, 0x123456, mode, 24));
    }
}

TEST_F(OffsetTest, AllocationFailuresLeaveNothingBehind) {
    // 24-bit rows are moved in place with a few rows kept aside; 12-bit gray
    // goes through the engine and a duplicate.
    for (Format f : {kBgr24, kGray12}) {
        const Grid old = random_grid(f, 6, 5, 8);
        for (uint32_t mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE(testing::Message() << f.name << " mode " << mode);
            Bitmap bmp;
            const int64_t made = qx::test::sweep_allocation_failures(
                [&] { return Qx_OffsetBitmap(bmp.get(), -2, 1, 0x123456, mode); }, FX_ERR_NO_MEMORY,
                [&] { bmp = make_bitmap(f, old); });
            EXPECT_GT(made, f.bits == 12 ? 3 : 0);
            if (f.bits != 12) {
                EXPECT_EQ(read_grid(bmp), expected_offset(old, RECT{0, 0, 6, 5}, -2, 1, 0x123456, mode, f.bits));
            }
        }
    }
}

}  // namespace
