/*
 * Exercises six groups of utility calls: colour rows split into components and joined again,
 * seeded noise, the edge effect, object measurement, thinning to a skeleton and filling holes in a
 * region. Most tests build a small Bitmap, pass its descriptor to the call, then read samples,
 * rows or region membership back and compare them with values worked out by hand. The operations
 * work on the bitmap itself, so anything needed from the picture beforehand is cloned or read
 * before the call. Thinning is also compared with a slow reference that runs on a padded copy of
 * the thresholded picture. Refused arguments and failing allocations are covered next to the
 * results.
 */
#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "qx/utilities.h"
#include "samples.h"

namespace {

using namespace qx::test;

class Components : public LeakCheckedTest {};

// Red is fixed during one pass while i runs through the 65536 blue and green pairs, so 256 passes
// reach all 2^24 colours. For i = 0x1234 the pixel has B 0x34 and G 0x12.
TEST_F(Components, EveryColourRoundTripsExactly) {
    // All 2^24 colours, one row of 4096 pixels per red-green block.
    std::vector<uint8_t> row(3 * 65536), back(3 * 65536);
    // One int16_t per row byte is what the loop reads, 196608 in all; the buffer holds twice that.
    std::vector<int16_t> parts(4 * row.size() / 2);
    for (int32_t r = 0; r < 256; ++r) {
        for (int32_t i = 0; i < 65536; ++i) {
            row[3 * i] = static_cast<uint8_t>(i & 0xFF);       // B
            row[3 * i + 1] = static_cast<uint8_t>(i >> 8);     // G
            row[3 * i + 2] = static_cast<uint8_t>(r);          // R
        }
        // The length counts samples, not pixels: 3 * 65536 here, and 3 for the single pixel of the
        // next test.
        ASSERT_EQ(UtlRowToComponents(row.data(), parts.data(), static_cast<int32_t>(row.size())), FX_SUCCESS);
        for (int32_t i = 0; i < 65536; ++i) {
            // The third component is the luminance, which must stay within 0..255 for real
            // colours. The other two are differences and can be negative, hence the signed 16-bit
            // storage.
            ASSERT_GE(parts[3 * i + 2], 0);
            ASSERT_LE(parts[3 * i + 2], 255);
        }
        ASSERT_EQ(UtlComponentsToRow(back.data(), parts.data(), static_cast<int32_t>(row.size())), FX_SUCCESS);
        ASSERT_EQ(back, row) << "red " << r;
    }
}

// Co = R - B, t = B + Co / 2, Cg = G - t and Y = t + Cg / 2, with halves rounded down: -25 / 2
// must give -13. Rounding toward zero would give -12 and a Y of 113.
TEST_F(Components, HandValuesAndClampingOnTheWayBack) {
    // B 50, G 100, R 200: Co 150, t 125, Cg -25, Y 125 + (-13) = 112.
    const uint8_t px[3] = {50, 100, 200};
    int16_t c[6] = {};
    ASSERT_EQ(UtlRowToComponents(px, c, 3), FX_SUCCESS);
    EXPECT_EQ(c[0], 150);
    EXPECT_EQ(c[1], -25);
    EXPECT_EQ(c[2], 112);
    // Undoing the steps with Y = 400 gives t = 400 + 13 = 413, G = 413 - 25 = 388, B = 413 - 75 =
    // 338 and R = 338 + 150 = 488, all above 255.
    c[2] = 400;  // a luminance pushed out of range clamps every sample
    uint8_t out[3] = {};
    ASSERT_EQ(UtlComponentsToRow(out, c, 3), FX_SUCCESS);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(UtlRowToComponents(nullptr, c, 3), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlComponentsToRow(out, nullptr, 3), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlRowToComponents(px, c, -3), FX_ERR_INVALID_PARAMETER);
}

class Noise : public LeakCheckedTest {};

TEST_F(Noise, TheFirstDrawIsThePublishedSplitMix64Value) {
    // SplitMix64 from state 0 first gives 0xE220A8397B1DCDAF.
    Bitmap bmp = [] {
        Bitmap b(1, 1, 8, COLOR_ORDER_GRAY);
        // set_row takes the stored row with its padding to a multiple of four bytes: one gray
        // pixel needs 4 values, and the six-pixel rows further down need 8.
        b.set_row(0, {128, 0, 0, 0});
        return b;
    }();
    ASSERT_EQ(UtlAddNoise(bmp.get(), 10, 0, 0), FX_SUCCESS);
    // A range of 10 allows 21 offsets, -10..10. The draw modulo 21 is 16, so the offset is 6 and
    // the sample becomes 134. The remainder is taken unsigned because the draw has its top bit
    // set; as an int64_t it would be negative.
    EXPECT_EQ(read_samples(bmp).v[0], 128 + static_cast<int64_t>(0xE220A8397B1DCDAFull % 21) - 10);
}

TEST_F(Noise, SeedsChannelsAndRanges) {
    Bitmap base(16, 12, 24, COLOR_ORDER_BGR);
    Samples mid = read_samples(base);
    // Mid-gray leaves room for 20 steps either way, so clamping at 0 or 255 can't hide a wrong
    // offset.
    for (auto& v : mid.v) v = 128;
    write_samples(base, mid);

    Bitmap a = base.clone(), b = base.clone(), c = base.clone();
    ASSERT_EQ(UtlAddNoise(a.get(), 20, 0, 42), FX_SUCCESS);
    ASSERT_EQ(UtlAddNoise(b.get(), 20, 0, 42), FX_SUCCESS);
    ASSERT_EQ(UtlAddNoise(c.get(), 20, 0, 43), FX_SUCCESS);
    EXPECT_EQ(a.pixels(), b.pixels());
    EXPECT_NE(a.pixels(), c.pixels());
    for (int64_t v : read_samples(a).v) EXPECT_LE(std::abs(v - 128), 20);

    // Channel 1 may change only the red sample, index 2 in BGR order. Channel 4 gives the three
    // samples of a pixel one common offset, and a range of 0 leaves the picture as it was.
    Bitmap red = base.clone(), mono = base.clone(), none = base.clone();
    ASSERT_EQ(UtlAddNoise(red.get(), 20, 1, 7), FX_SUCCESS);
    ASSERT_EQ(UtlAddNoise(mono.get(), 20, 4, 7), FX_SUCCESS);
    ASSERT_EQ(UtlAddNoise(none.get(), 0, 0, 7), FX_SUCCESS);
    EXPECT_EQ(none.pixels(), base.pixels());
    const Samples r = read_samples(red), m = read_samples(mono);
    bool redMoved = false;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(r.at(x, y, 0), 128);
            EXPECT_EQ(r.at(x, y, 1), 128);
            // An offset of 0 is a legal draw, so a single unmoved red sample proves nothing; at
            // least one in the whole picture has to move.
            redMoved = redMoved || r.at(x, y, 2) != 128;
            EXPECT_EQ(m.at(x, y, 0), m.at(x, y, 1));
            EXPECT_EQ(m.at(x, y, 1), m.at(x, y, 2));
        }
    EXPECT_TRUE(redMoved);

    // 16-bit samples: the range is on the 8-bit scale.
    Bitmap deep(9, 9, 16, COLOR_ORDER_GRAY);
    Samples d = read_samples(deep);
    for (auto& v : d.v) v = 32768;
    write_samples(deep, d);
    ASSERT_EQ(UtlAddNoise(deep.get(), 5, 0, 1), FX_SUCCESS);
    int64_t spread = 0;
    for (int64_t v : read_samples(deep).v) {
        // One 8-bit step is 65535 / 255 = 257 on the 16-bit scale, so a range of 5 allows offsets
        // up to 1285.
        EXPECT_LE(std::abs(v - 32768), 5 * 257);
        spread = std::max(spread, std::abs(v - 32768));
    }
    // Noise applied without scaling would stay within 5 and fail here.
    EXPECT_GT(spread, 255);
}

TEST_F(Noise, ChecksAndRegion) {
    Bitmap bmp = random_bitmap(kGray8, 6, 6, 1);
    expect_bitmap_checks(bmp, [](BitmapDescriptor* d) { return UtlAddNoise(d, 3, 0, 1); });
    // Each pair spoils one argument: the range just below 0 and just above 255, then the channel
    // just below 0 and just above 4.
    for (auto [range, channel] : {std::pair{-1, 0}, {256, 0}, {3, -1}, {3, 5}})
        EXPECT_EQ(UtlAddNoise(bmp.get(), range, channel, 1), FX_ERR_INVALID_PARAMETER);
    // Right and bottom are exclusive, so the region is columns 1..2 and rows 1..3, six pixels. It
    // stays set for the allocation sweep at the end.
    set_region_rect(bmp, 1, 1, 3, 4);
    const Samples before = read_samples(bmp);
    ASSERT_EQ(UtlAddNoise(bmp.get(), 50, 0, 9), FX_SUCCESS);
    const Samples after = read_samples(bmp);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            if (!DisIsPixelInRegion(bmp.get(), y, x)) {
                // DisIsPixelInRegion takes the row before the column, while at() takes x first.
                // Pixels inside the region aren't compared, since they may draw an offset of 0.
                EXPECT_EQ(after.at(x, y, 0), before.at(x, y, 0));
            }
    sweep_allocation_failures([&] { return UtlAddNoise(bmp.get(), 5, 4, 2); }, FX_ERR_NO_MEMORY);
}

class EdgeEffect : public LeakCheckedTest {};

TEST_F(EdgeEffect, FlatIsMidGrayAndAStepIsLitOnItsLowerRightSide) {
    Bitmap flat(5, 4, 8, COLOR_ORDER_GRAY);
    ASSERT_EQ(UtlEdgeDetectEffect(flat.get(), 100, 0), FX_SUCCESS);
    for (int64_t v : read_samples(flat).v) EXPECT_EQ(v, 128);

    // A vertical step 0 | 200 between columns 2 and 3 of a 6x3 picture:
    // column 2 sees D = 2*200 + 200 + 0 - 0 - 0 - 0 = 600, v = 600 * 100 / 400 = 150;
    // column 3 sees D = 2*200 + 200 + 200 - 0 - 0 - 200 = 600 as well;
    // columns 0, 1, 4, 5 are flat: 128.
    Bitmap step(6, 3, 8, COLOR_ORDER_GRAY);
    // The last two values are row padding, not pixels.
    for (int32_t y = 0; y < 3; ++y) step.set_row(y, {0, 0, 0, 200, 200, 200, 0, 0});
    ASSERT_EQ(UtlEdgeDetectEffect(step.get(), 100, 0), FX_SUCCESS);
    const Samples s = read_samples(step);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(s.at(1, y, 0), 128);
        EXPECT_EQ(s.at(2, y, 0), 255);  // 128 + 150, clamped
        EXPECT_EQ(s.at(3, y, 0), 255);
        EXPECT_EQ(s.at(4, y, 0), 128);
    }
    // Level 20 gives v = 30: 158; a threshold of 30 suppresses it.
    Bitmap soft(6, 3, 8, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 3; ++y) soft.set_row(y, {0, 0, 0, 200, 200, 200, 0, 0});
    Bitmap quiet = soft.clone();
    // The threshold is exclusive: v = 600 * 20 / 400 = 30 passes a threshold of 29 but not one of
    // 30, where the pixel falls back to 128.
    ASSERT_EQ(UtlEdgeDetectEffect(soft.get(), 20, 29), FX_SUCCESS);
    ASSERT_EQ(UtlEdgeDetectEffect(quiet.get(), 20, 30), FX_SUCCESS);
    EXPECT_EQ(read_samples(soft).at(2, 1, 0), 158);
    EXPECT_EQ(read_samples(quiet).at(2, 1, 0), 128);
}

TEST_F(EdgeEffect, Checks) {
    Bitmap bmp = random_bitmap(kBgr48, 6, 6, 1);
    expect_bitmap_checks(bmp, [](BitmapDescriptor* d) { return UtlEdgeDetectEffect(d, 100, 0); });
    // Levels 0 and 1001 and thresholds -1 and 256 are refused, each paired with a valid other
    // argument so that the code can come from one cause only.
    for (auto [level, threshold] : {std::pair{0, 0}, {1001, 0}, {100, -1}, {100, 256}})
        EXPECT_EQ(UtlEdgeDetectEffect(bmp.get(), level, threshold), FX_ERR_INVALID_PARAMETER);
    sweep_allocation_failures([&] { return UtlEdgeDetectEffect(bmp.get(), 300, 2); }, FX_ERR_NO_MEMORY);
}

// ---- binary objects ------------------------------------------------------------

Bitmap binary(int32_t w, int32_t h, const std::vector<std::pair<int32_t, int32_t>>& on) {
    // Pixels not listed keep the value a new Bitmap starts with. The tests count on that being 0,
    // even for a threshold of 1.
    Bitmap b(w, h, 8, COLOR_ORDER_GRAY);
    Samples s = read_samples(b);
    for (auto [x, y] : on) s.at(x, y, 0) = 255;
    write_samples(b, s);
    return b;
}

class ObjectInfo : public LeakCheckedTest {};

TEST_F(ObjectInfo, ClosedFormShapes) {
    UtlObjectInfo info{};
    // The caller must fill in StructSize before the call; a wrong size is refused with
    // FX_ERR_STRUCT_SIZE.
    info.StructSize = sizeof info;
    // A 4 x 2 rectangle at (2, 3): centroid (3.5, 3.5), x variance 1.25,
    // y variance 0.25: axes 4 sqrt(1.25) and 2, along x.
    std::vector<std::pair<int32_t, int32_t>> rect;
    // Columns 2..5 lie 1.5, 0.5, 0.5 and 1.5 from their mean, so the variance is (2.25 + 0.25 +
    // 0.25 + 2.25) / 4 = 1.25. An axis is four times the square root of the variance.
    for (int32_t y = 3; y < 5; ++y)
        for (int32_t x = 2; x < 6; ++x) rect.push_back({x, y});
    Bitmap r = binary(9, 8, rect);
    ASSERT_EQ(UtlGetObjectInfo(r.get(), &info, 128), FX_SUCCESS);
    EXPECT_EQ(info.Area, 8);
    EXPECT_DOUBLE_EQ(info.CentroidX, 3.5);
    EXPECT_DOUBLE_EQ(info.CentroidY, 3.5);
    EXPECT_NEAR(info.Orientation, 0.0, 1e-12);
    EXPECT_NEAR(info.MajorAxis, 4 * std::sqrt(1.25), 1e-12);
    EXPECT_NEAR(info.MinorAxis, 2.0, 1e-12);
    EXPECT_EQ(info.Bounds.left, 2);
    EXPECT_EQ(info.Bounds.top, 3);
    // Right and bottom are exclusive: the last object column is 5 and the last row is 4.
    EXPECT_EQ(info.Bounds.right, 6);
    EXPECT_EQ(info.Bounds.bottom, 5);
    // A diagonal running down to the right: 45 degrees toward +y, no width.
    Bitmap d = binary(6, 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
    ASSERT_EQ(UtlGetObjectInfo(d.get(), &info, 1), FX_SUCCESS);
    EXPECT_NEAR(info.Orientation, std::numbers::pi / 4, 1e-12);
    // The tolerance is wider here because the square root magnifies rounding: a variance off by
    // 1e-14 already gives an axis of 4e-7.
    EXPECT_NEAR(info.MinorAxis, 0.0, 1e-6);
    // Rising diagonal: -45 degrees.
    Bitmap u = binary(6, 6, {{0, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 0}});
    ASSERT_EQ(UtlGetObjectInfo(u.get(), &info, 1), FX_SUCCESS);
    EXPECT_NEAR(info.Orientation, -std::numbers::pi / 4, 1e-12);
    // Nothing reaches the threshold.
    Bitmap none(4, 4, 8, COLOR_ORDER_GRAY);
    // An empty object is a success, not an error. The structure still holds the last diagonal,
    // with centroid x 2 and right edge 5, so the zeros below show that old results are
    // overwritten.
    ASSERT_EQ(UtlGetObjectInfo(none.get(), &info, 1), FX_SUCCESS);
    EXPECT_EQ(info.Area, 0);
    EXPECT_EQ(info.CentroidX, 0.0);
    EXPECT_EQ(info.Bounds.right, 0);
}

TEST_F(ObjectInfo, OnlyTheRegionCountsAndTheArgumentsAreChecked) {
    std::vector<std::pair<int32_t, int32_t>> all;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) all.push_back({x, y});
    Bitmap b = binary(6, 6, all);
    // Every pixel is set, but the region leaves just columns 1..3 of row 2: three pixels centred
    // on (2, 2).
    set_region_rect(b, 1, 2, 4, 3);
    UtlObjectInfo info{};
    info.StructSize = sizeof info;
    ASSERT_EQ(UtlGetObjectInfo(b.get(), &info, 200), FX_SUCCESS);
    EXPECT_EQ(info.Area, 3);
    EXPECT_DOUBLE_EQ(info.CentroidX, 2.0);
    EXPECT_DOUBLE_EQ(info.CentroidY, 2.0);
    expect_bitmap_checks(b, [&](BitmapDescriptor* d) { return UtlGetObjectInfo(d, &info, 1); });
    EXPECT_EQ(UtlGetObjectInfo(b.get(), nullptr, 1), FX_ERR_NULL_ARGUMENT);
    UtlObjectInfo wrong{};
    wrong.StructSize = 72;
    EXPECT_EQ(UtlGetObjectInfo(b.get(), &wrong, 1), FX_ERR_STRUCT_SIZE);
    // Zero is refused as a threshold here, whereas UtlSkeleton accepts it.
    EXPECT_EQ(UtlGetObjectInfo(b.get(), &info, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlGetObjectInfo(b.get(), &info, 256), FX_ERR_INVALID_PARAMETER);
    sweep_allocation_failures([&] { return UtlGetObjectInfo(b.get(), &info, 1); }, FX_ERR_NO_MEMORY);
}

class Skeleton : public LeakCheckedTest {};

TEST_F(Skeleton, ABarThinsToAOnePixelLine) {
    std::vector<std::pair<int32_t, int32_t>> bar;
    for (int32_t y = 2; y < 7; ++y)
        for (int32_t x = 2; x < 18; ++x) bar.push_back({x, y});
    Bitmap b = binary(20, 9, bar);
    // UtlSkeleton overwrites the picture, so the object has to be saved first to check that the
    // line stays inside it.
    const Samples before = read_samples(b);
    ASSERT_EQ(UtlSkeleton(b.get(), 128), FX_SUCCESS);
    const Samples s = read_samples(b);
    int64_t count = 0;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            const int64_t v = s.at(x, y, 0);
            ASSERT_TRUE(v == 0 || v == 255);
            if (v == 255) {
                ++count;
                EXPECT_EQ(before.at(x, y, 0), 255) << "skeleton outside the object";
                // The bar covers rows 2..6, so peeling evenly from above and below meets at row 4.
                EXPECT_EQ(y, 4) << "the line runs along the middle row";
            }
        }
    // Thinning may shorten the ends of the 16-pixel bar, but an empty or nearly empty result would
    // pass the checks in the loop, so half the length is demanded.
    EXPECT_GE(count, 8);
    // A line one pixel wide is already its own skeleton.
    std::vector<std::pair<int32_t, int32_t>> line;
    for (int32_t x = 1; x < 9; ++x) line.push_back({x, 3});
    Bitmap l = binary(10, 6, line);
    const auto lineBefore = l.pixels();
    ASSERT_EQ(UtlSkeleton(l.get(), 1), FX_SUCCESS);
    EXPECT_EQ(l.pixels(), lineBefore);
}

TEST_F(Skeleton, Checks) {
    Bitmap b = random_bitmap(kBgr24, 7, 7, 3);
    expect_bitmap_checks(b, [](BitmapDescriptor* d) { return UtlSkeleton(d, 100); });
    EXPECT_EQ(UtlSkeleton(b.get(), -1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlSkeleton(b.get(), 256), FX_ERR_INVALID_PARAMETER);
    sweep_allocation_failures([&] { return UtlSkeleton(b.get(), 100); }, FX_ERR_NO_MEMORY);
}

// The thinning as it was first written: whole passes over the mask until a
// pass changes nothing. The skeleton must give what it gives.
void thin_by_passes(std::vector<uint8_t>& m, int64_t w, int64_t h) {
    // Mask values must be exactly 0 or 1, since neighbours are summed and compared with 1. The
    // outermost rows and columns are never visited because each test reads one pixel around;
    // callers must pad the mask with a clear border.
    auto at = [&](int64_t x, int64_t y) -> int { return m[y * w + x]; };
    for (bool changed = true; changed;) {
        changed = false;
        for (int step = 0; step < 2; ++step) {
            // Pixels are marked first and cleared after the sweep, so each decision within a step
            // sees the same mask. Clearing at once would let the scan order eat into the shape.
            // The second step does see what the first removed.
            std::vector<int64_t> marks;
            for (int64_t y = 1; y + 1 < h; ++y)
                for (int64_t x = 1; x + 1 < w; ++x) {
                    if (!at(x, y)) continue;
                    // Neighbours run clockwise from the top: p[0] above, p[2] right, p[4] below,
                    // p[6] left, with the diagonals at odd indices.
                    const int p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y), at(x + 1, y + 1),
                                      at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
                    int b = 0, a = 0;
                    for (int i = 0; i < 8; ++i) {
                        // b counts set neighbours and a counts the changes from clear to set
                        // around the ring, with the index wrapping from 7 to 0.
                        b += p[i];
                        a += (p[i] == 0 && p[(i + 1) % 8] == 1) ? 1 : 0;
                    }
                    // Fewer than two neighbours means a line end or a lone pixel, and more than
                    // six is the interior. With a != 1, removal could break a connection: the
                    // middle of a horizontal line has b = 2 and a = 2 and stays.
                    if (b < 2 || b > 6 || a != 1) continue;
                    // The first step removes a pixel if its right or lower neighbour is clear, or
                    // both its upper and left ones are. The second step mirrors this. Alternating
                    // the sides keeps the remaining line near the middle.
                    const bool keep = step == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                                                : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]);
                    if (!keep) marks.push_back(y * w + x);
                }
            for (int64_t i : marks) m[static_cast<size_t>(i)] = 0;
            // Each further pass needs at least one cleared pixel, so the loop must end.
            changed = changed || !marks.empty();
        }
    }
}

// Every row of the bitmap as the row engine gives it with `flags`.
std::vector<std::vector<uint8_t>> engine_rows(Bitmap& b, int32_t flags) {
    HROWENGINE e = nullptr;
    // ASSERT_EQ can't be used in a function that returns a value. A failed open leaves the handle
    // null and yields no rows, which the caller's size check catches.
    EXPECT_EQ(UtlRowOpen(b.get(), &e, flags), FX_SUCCESS);
    std::vector<std::vector<uint8_t>> rows;
    if (e == nullptr) return rows;
    for (int32_t y = 0; y < b->Height; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(UtlRowBytes(e)));
        EXPECT_EQ(UtlRowRead(e, row.data(), y, 0, 0), FX_SUCCESS);
        rows.push_back(std::move(row));
    }
    UtlRowFree(e);
    return rows;
}

// Blobs of many sizes (thick ones need many steps to thin) over scattered
// noise: every bit of a pixel inside a blob is mostly set, outside mostly
// clear, so each format's samples land on both sides of the threshold.
Bitmap blobs(int32_t w, int32_t h, int32_t bits, int32_t order, int32_t orientation, uint32_t seed) {
    Bitmap b(w, h, bits, order, orientation);
    // Raw generator output with a modulo gives the same picture for a seed on every platform; the
    // standard distributions don't promise that.
    std::mt19937 gen(seed);
    struct Disc {
        int32_t x, y, rx, ry;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 6; ++i) {
        // Radii run from 1 to w / 3, so the divisions by them below are defined. The width and
        // height must be at least 3, or the modulo would be by zero.
        const int32_t rx = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(w / 3));
        const int32_t ry = 1 + static_cast<int32_t>(gen() % static_cast<uint32_t>(h / 3));
        // The braces fix the order of the two draws, x before y; function arguments would leave it
        // to the compiler.
        discs.push_back({static_cast<int32_t>(gen() % static_cast<uint32_t>(w)),
                         static_cast<int32_t>(gen() % static_cast<uint32_t>(h)), rx, ry});
    }
    // A 12-bit pixel is stored in a 16-bit word.
    const int32_t pixelBits = bits == 12 ? 16 : bits;
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine), 0);
        for (int32_t x = 0; x < w; ++x) {
            bool on = gen() % 16 == 0;
            for (const Disc& d : discs) {
                const double dx = double(x - d.x) / d.rx, dy = double(y - d.y) / d.ry;
                // Membership toggles instead of adding up, so two overlapping discs cancel out and
                // noise pixels punch holes inside a disc.
                on = on != (dx * dx + dy * dy <= 1.0);
            }
            for (int32_t k = 0; k < pixelBits; ++k) {
                if (bits == 12 && k % 16 >= 12) continue;  // the word's top four bits are not the level
                const bool set = on ? gen() % 8 != 0 : gen() % 8 == 0;
                // With 4-bit pixels, x = 3 and k = 1 give bit 13: byte 1, mask 0x80 >> 5 = 0x04.
                // With 16-bit pixels, x = 1 and k = 9 give bit 25: byte 3, mask 1 << 1, low byte
                // first.
                const int64_t bit = int64_t{x} * pixelBits + k;
                // Bytes hold their pixels from the top bit down.
                if (set) row[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(pixelBits < 8 ? 0x80 >> (bit % 8)
                                                                                                 : 1 << (bit % 8));
            }
        }
        b.set_row(y, row);
    }
    return b;
}

TEST_F(Skeleton, EqualsThinningByWholePassesOnEveryFormatAndOrientation) {
    struct Case {
        int32_t bits, order, orientation, threshold;
        bool region;
    };
    const std::vector<Case> cases = {
        {1, COLOR_ORDER_BGR, 1, 128, false},   {4, COLOR_ORDER_BGR, 1, 100, false},
        {8, COLOR_ORDER_BGR, 4, 128, false},   {8, COLOR_ORDER_GRAY, 1, 128, true},
        {12, COLOR_ORDER_GRAY, 6, 90, false},  {16, COLOR_ORDER_GRAY, 1, 128, false},
        {16, COLOR_ORDER_BGR, 1, 128, false},  {24, COLOR_ORDER_RGB, 2, 128, false},
        {24, COLOR_ORDER_BGR, 1, 200, true},   {32, COLOR_ORDER_BGR, 7, 128, false},
        {48, COLOR_ORDER_BGR, 1, 128, true},   {64, COLOR_ORDER_BGR, 5, 0, false},
        {8, COLOR_ORDER_GRAY, 8, 128, false},  {16, COLOR_ORDER_GRAY, 3, 128, true},
    };
    uint32_t seed = 11;
    for (const Case& c : cases)
        for (auto [w, h] : {std::pair{61, 47}, {23, 90}}) {
            SCOPED_TRACE(testing::Message() << c.bits << "-bit order " << c.order << " orientation " << c.orientation
                                            << " threshold " << c.threshold << (c.region ? " region " : " ") << w
                                            << "x" << h);
            Bitmap b = blobs(w, h, c.bits, c.order, c.orientation, ++seed);
            if (c.region) set_region_ellipse(b, 3, 5, w - 4, h - 2);
            // The gray rows, one byte per pixel, decide what is object; the rows read with flags 2
            // hold the samples in which the result is compared. Both have to be read before
            // UtlSkeleton changes the picture.
            const auto gray = engine_rows(b, 18);
            const auto before = engine_rows(b, 2);
            ASSERT_EQ(gray.size(), static_cast<size_t>(h));
            const int32_t W = b->Width, H = b->Height;  // as the engine sees them
            // The clear margin of one pixel lets the reference thin pixels on the bitmap's edge
            // too, so pixel (x, y) sits at column x + 1 and row y + 1 of the mask.
            std::vector<uint8_t> m(static_cast<size_t>(W + 2) * (H + 2), 0);
            auto inside = [&](int32_t x, int32_t y) { return !c.region || DisIsPixelInRegion(b.get(), y, x) == 1; };
            int64_t objects = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    if (inside(x, y) && gray[static_cast<size_t>(y)][static_cast<size_t>(x)] >= c.threshold) {
                        m[static_cast<size_t>(y + 1) * (W + 2) + x + 1] = 1;
                        ++objects;
                    }
            ASSERT_GT(objects, 0);
            thin_by_passes(m, W + 2, H + 2);

            ASSERT_EQ(UtlSkeleton(b.get(), c.threshold), FX_SUCCESS);
            const auto after = engine_rows(b, 2);
            HROWENGINE e = nullptr;
            ASSERT_EQ(UtlRowOpen(b.get(), &e, 2), FX_SUCCESS);
            const int32_t channels = UtlRowChannels(e), sampleBytes = UtlRowSampleBits(e) / 8;
            // Freed before the comparisons, because a failing ASSERT leaves the test at once and
            // would skip it.
            UtlRowFree(e);
            const int32_t pixelBytes = channels * sampleBytes;
            int64_t kept = 0;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const auto* got = &after[static_cast<size_t>(y)][static_cast<size_t>(x) * pixelBytes];
                    const auto* was = &before[static_cast<size_t>(y)][static_cast<size_t>(x) * pixelBytes];
                    const bool line = m[static_cast<size_t>(y + 1) * (W + 2) + x + 1] != 0;
                    kept += line;
                    for (int32_t i = 0; i < pixelBytes; ++i) {
                        // 12-bit levels come as value x 16: white reads 0xFFF0.
                        const int white = c.bits == 12 && i % 2 == 0 ? 0xF0 : 0xFF;
                        // Outside the region the old bytes must survive; inside, the picture
                        // becomes white on the line and black elsewhere, whatever the pixel held
                        // before.
                        const int expected = !inside(x, y) ? was[i] : line ? white : 0;
                        ASSERT_EQ(got[i], expected) << "pixel " << x << "," << y;
                    }
                }
            EXPECT_GT(kept, 0);
            // Together with the check above, this rules out cases that prove nothing, where the
            // object vanishes or has nothing to thin.
            EXPECT_LT(kept, objects);
        }
}

class HolesRemoval : public LeakCheckedTest {};

TEST_F(HolesRemoval, EnclosedPartsJoinAndBaysDoNot) {
    Bitmap b(12, 10, 8, COLOR_ORDER_GRAY);
    // Filling holes changes the region alone, so the pixels are kept to show that they stay the
    // same.
    const auto pixels = b.pixels();
    // A ring: (2, 2)-(9, 8) minus (4, 4)-(7, 6).
    set_region_rect(b, 2, 2, 9, 8);
    const RECT inner{4, 4, 7, 6};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &inner, DIS_REGION_MINUS_SHAPE), FX_SUCCESS);
    EXPECT_EQ(DisIsPixelInRegion(b.get(), 5, 5), 0);
    ASSERT_EQ(UtlHolesRemoval(b.get()), FX_SUCCESS);
    int64_t count = 0;
    ASSERT_EQ(DisCountRegionPixels(b.get(), &count), FX_SUCCESS);
    // The ring starts with 42 - 6 = 36 pixels, and filling the 3 x 2 hole brings the count to the
    // full 7 x 6.
    EXPECT_EQ(count, 7 * 6);
    EXPECT_EQ(DisIsPixelInRegion(b.get(), 5, 5), 1);
    EXPECT_EQ(b.pixels(), pixels);

    // A U open at the bitmap's top edge keeps its bay.
    Bitmap u(8, 8, 8, COLOR_ORDER_GRAY);
    set_region_rect(u, 0, 0, 8, 6);
    // The bay, columns 3..4 of rows 0..3, meets the outside only across the top edge. It stays
    // open only if the bitmap's border counts as outside.
    const RECT bay{3, 0, 5, 4};
    ASSERT_EQ(DisSetRegionRect(u.get(), nullptr, &bay, DIS_REGION_MINUS_SHAPE), FX_SUCCESS);
    ASSERT_EQ(UtlHolesRemoval(u.get()), FX_SUCCESS);
    EXPECT_EQ(DisIsPixelInRegion(u.get(), 1, 3), 0);
    // A hole touching the ring only diagonally is still enclosed (4-connected outside).
    Bitmap d(6, 6, 8, COLOR_ORDER_GRAY);
    set_region_rect(d, 1, 1, 5, 5);
    const RECT pin{2, 2, 3, 3};
    ASSERT_EQ(DisSetRegionRect(d.get(), nullptr, &pin, DIS_REGION_MINUS_SHAPE), FX_SUCCESS);
    ASSERT_EQ(UtlHolesRemoval(d.get()), FX_SUCCESS);
    EXPECT_EQ(DisIsPixelInRegion(d.get(), 2, 2), 1);
}

TEST_F(HolesRemoval, Checks) {
    Bitmap b(6, 6, 8, COLOR_ORDER_GRAY);
    // No region is set yet, so the expected codes also show that the descriptor checks come before
    // the check for a region.
    expect_bitmap_checks(b, [](BitmapDescriptor* d) { return UtlHolesRemoval(d); });
    EXPECT_EQ(UtlHolesRemoval(b.get()), FX_ERR_NO_REGION);
    // Without a region the call would stop at FX_ERR_NO_REGION and the sweep would not get its
    // FX_ERR_NO_MEMORY.
    set_region_ellipse(b, 0, 0, 6, 6);
    sweep_allocation_failures([&] { return UtlHolesRemoval(b.get()); }, FX_ERR_NO_MEMORY);
}

}  // namespace
