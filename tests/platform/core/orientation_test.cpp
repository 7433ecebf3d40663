// Storage orders: the pixel layout of each orientation against the table of
// bitmap.h, exact round trips, regions that follow, and the kernel turn.
#include <random>

#include "core_test_util.h"

namespace qx::test {
namespace {

// The empty subclass gives the TEST_F cases below their suite name and whatever LeakCheckedTest
// sets up. The table test of KrnOrientationTransform makes no bitmap, so it is a plain TEST in a
// suite of its own.
class OrientationTest : public LeakCheckedTest {};

// Picture pixel (x, y) held by stored (r, c) in orientation o, for a picture
// of pw x ph pixels (the table in bitmap.h).
void picture_of(int32_t o, int32_t r, int32_t c, int32_t pw, int32_t ph, int32_t* x, int32_t* y) {
    // From 5 up, r runs along the picture's width and c along its height, so the stored bitmap is
    // ph wide and pw high. With o = 6 and a 7 x 5 picture, stored (0, 0) gives x = 6, y = 0 and
    // stored (0, 4) gives x = 6, y = 4: row 0 is the right column read downwards.
    switch (o) {
        case 1: *x = c, *y = r; break;
        case 2: *x = pw - 1 - c, *y = r; break;
        case 3: *x = pw - 1 - c, *y = ph - 1 - r; break;
        case 4: *x = c, *y = ph - 1 - r; break;
        case 5: *x = r, *y = c; break;
        case 6: *x = pw - 1 - r, *y = c; break;
        case 7: *x = pw - 1 - r, *y = ph - 1 - c; break;
        default: *x = r, *y = ph - 1 - c; break;
    }
}

TEST_F(OrientationTest, EachOrientationStoresThePictureAsDocumented) {
    for (int32_t bits : {1, 4, 8, 24, 48}) {
        for (int32_t o = 1; o <= 8; ++o) {
            SCOPED_TRACE(testing::Message() << bits << " bits, orientation " << o);
            // The sides differ, so a turn that forgets to swap width and height shows at once. The
            // comparison below indexes this bitmap directly by picture coordinates, which relies
            // on it being stored top-down.
            Bitmap picture(7, 5, bits);
            picture.randomize(static_cast<uint32_t>(bits * 10 + o));
            Bitmap stored;
            ASSERT_EQ(KrnChangeOrientation(stored.get(), picture.get(), 168, o, 7), 1);
            EXPECT_EQ(stored->Orientation, o);
            const bool turned = o >= 5;
            // The two size checks are assertions because the pixel loops below take their limits
            // from these fields, and picture_of gives coordinates inside 7 x 5 for the right shape
            // only.
            ASSERT_EQ(stored->Width, turned ? 5 : 7);
            ASSERT_EQ(stored->Height, turned ? 7 : 5);
            EXPECT_EQ(stored->BytesPerLine, expected_bytes_per_line(stored->Width, bits));
            for (int32_t r = 0; r < stored->Height; ++r)
                for (int32_t c = 0; c < stored->Width; ++c) {
                    int32_t x, y;
                    picture_of(o, r, c, 7, 5, &x, &y);
                    // KrnGetPixelColor takes the row before the column, hence (r, c) on one side
                    // and (y, x) on the other.
                    ASSERT_EQ(KrnGetPixelColor(stored.get(), r, c), KrnGetPixelColor(picture.get(), y, x))
                        << "stored " << r << "," << c;
                }
        }
    }
}

TEST_F(OrientationTest, InPlaceRoundTripsAreExactForEveryPairAndFormat) {
    for (const Format& f : all_formats()) {
        for (int32_t from = 1; from <= 8; ++from) {
            Bitmap b(9, 4, f.bits, f.order, from);
            b.randomize(static_cast<uint32_t>(from));
            b->Orientation |= 0x3400;  // the upper bits are kept
            const auto original = stored_rows(b);
            // The same bitmap serves all eight targets without being filled again, so each trip
            // must bring back the exact rows for the next one to start from. A mismatch therefore
            // ends the test instead of spoiling later pairs.
            for (int32_t to = 1; to <= 8; ++to) {
                SCOPED_TRACE(testing::Message() << f.name() << " " << from << " -> " << to);
                ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, to, 0), 1);
                // The orientation sits in the low bits and must be replaced, not merged with the
                // old one: going from 3 to 6 has to give 0x3406, whereas or-ing onto the old value
                // would leave 0x3407.
                EXPECT_EQ(b->Orientation, 0x3400 | to);
                ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, from, 0), 1);
                EXPECT_EQ(b->Orientation, 0x3400 | from);
                ASSERT_EQ(b->Width, 9);
                ASSERT_EQ(stored_rows(b), original);
            }
        }
    }
}

TEST_F(OrientationTest, CopyModeMatchesInPlaceAndLeavesTheSourceAlone) {
    Bitmap b(6, 3, 24, COLOR_ORDER_BGR, 4);
    b.randomize(5);
    const auto original = stored_rows(b);
    Bitmap copy;
    // The copy has to be made before the in-place change below, because that one alters b, which
    // is the source here. Going from 4 to 6 also swaps the sides, so a 6 x 3 source is stored as 3
    // x 6.
    ASSERT_EQ(KrnChangeOrientation(copy.get(), b.get(), 168, 6, 7), 1);
    EXPECT_EQ(stored_rows(b), original);
    EXPECT_EQ(b->Orientation, 4);
    ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 6, 0), 1);
    EXPECT_EQ(stored_rows(copy), stored_rows(b));
    // Orientations run from 1 to 8, so 9 is refused. The next line changes only the size argument,
    // from 168 to 169, and expects the struct size error for an otherwise valid request.
    EXPECT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 9, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnChangeOrientation(nullptr, b.get(), 169, 1, 0), FX_ERR_STRUCT_SIZE);
}

// Flips and half turns now swap the pixels where they are; the copy into a
// destination still re-stores through a fresh block, so it is the oracle.
TEST_F(OrientationTest, InPlaceChangesMatchTheCopyForEveryPairAndFormat) {
    for (const Format& f : all_formats()) {
        // The sizes cover even and odd sides and a single column. When pixels are swapped in
        // place, an odd side has a middle line that must stay where it is, and a width of 1 leaves
        // a horizontal flip nothing to swap.
        for (const auto& [w, h] : {std::pair{9, 4}, std::pair{5, 7}, std::pair{1, 3}}) {
            for (int32_t from = 1; from <= 8; ++from) {
                for (int32_t to = 1; to <= 8; ++to) {
                    SCOPED_TRACE(testing::Message() << f.name() << " " << w << "x" << h << " " << from << " -> " << to);
                    Bitmap b(w, h, f.bits, f.order, from);
                    b.randomize(static_cast<uint32_t>(from * 8 + to));
                    Bitmap copy;
                    // The oracle is taken first, while b still holds the source pixels; the next
                    // call overwrites them.
                    ASSERT_EQ(KrnChangeOrientation(copy.get(), b.get(), 168, to, 7), 1);
                    ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, to, 0), 1);
                    EXPECT_EQ(b->Width, copy->Width);
                    EXPECT_EQ(b->Height, copy->Height);
                    EXPECT_EQ(stored_rows(b), stored_rows(copy));
                }
            }
        }
    }
}

// The restore of a guard cannot run short: a change that keeps the storage
// shape allocates nothing, and a quarter turn made with the way back kept
// turns back with every allocation failing.
TEST_F(OrientationTest, TheWayBackNeedsNoMemory) {
    for (const Format& f : all_formats()) {
        for (int32_t from = 1; from <= 8; ++from) {
            for (int32_t to = 1; to <= 8; ++to) {
                SCOPED_TRACE(testing::Message() << f.name() << " " << from << " -> " << to);
                Bitmap b(7, 3, f.bits, f.order, from);
                b.randomize(static_cast<uint32_t>(from + 16 * to));
                const auto original = stored_rows(b);
                // Orientations 1 to 4 keep the picture's sides and 5 to 8 swap them. So 2 -> 3 and
                // 6 -> 8 keep the storage shape, while 2 -> 6 is a quarter turn and needs a block
                // of another shape.
                const bool sameShape = (from >= 5) == (to >= 5);
                // The count is read after the bitmap and its snapshot exist, so the difference
                // below belongs to the orientation change alone: none for the same shape, exactly
                // one for a quarter turn.
                const int64_t start = KrnAllocationCount();
                ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, to, KRN_ORIENTATION_KEEP_WAY_BACK), 1);
                EXPECT_EQ(KrnAllocationCount() - start, sameShape ? 0 : 1);
                KrnFailAllocation(1);
                // The result is held in a variable so that failing allocations are switched off
                // again before the assertion. A failed ASSERT returns from the test at once and
                // would otherwise leave the failure mode on for the tests that follow.
                const int32_t back = KrnChangeOrientation(nullptr, b.get(), 168, from, 0);
                KrnFailAllocation(0);
                ASSERT_EQ(back, 1);
                EXPECT_EQ(b->Orientation, from);
                EXPECT_EQ(stored_rows(b), original);
            }
        }
    }
    // Without the flag a quarter turn keeps nothing: the way back allocates.
    Bitmap b(7, 3, 24, COLOR_ORDER_BGR, 1);
    // Going from 1 to 5 changes the storage shape, and the last argument is 0 instead of the keep
    // flag, so the return to 1 has to ask for a new block and meets the forced failure.
    ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 5, 0), 1);
    KrnFailAllocation(1);
    EXPECT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, 1, 0), FX_ERR_NO_MEMORY);
    KrnFailAllocation(0);
    EXPECT_EQ(b->Orientation, 5) << "a failed turn changes nothing";
}

TEST_F(OrientationTest, RegionFollowsThePixels) {
    for (int32_t o = 1; o <= 8; ++o) {
        Bitmap b(8, 5, 8);
        // The two rectangles differ in size and lie off centre, so no flip or half turn maps the
        // shape onto itself and a wrong mirror cannot pass unnoticed.
        const region::Region shape = region::Region::rect(1, 0, 3, 4).unite(region::Region::rect(5, 3, 8, 5));
        ASSERT_TRUE(core::set_bitmap_region(b.get(), shape));
        ASSERT_EQ(KrnChangeOrientation(nullptr, b.get(), 168, o, 0), 1);
        auto r = core::bitmap_region(b.get());
        ASSERT_NE(r, nullptr);
        for (int32_t row = 0; row < b->Height; ++row)
            for (int32_t c = 0; c < b->Width; ++c) {
                int32_t x, y;
                picture_of(o, row, c, 8, 5, &x, &y);
                // The region's contains takes the column first, unlike KrnGetPixelColor. Both
                // sides name the same pixel, once in stored and once in picture coordinates.
                ASSERT_EQ(r->contains(c, row), shape.contains(x, y)) << "orientation " << o << " at " << row << "," << c;
            }
    }
}

TEST(OrientationTransform, TableAndRefusals) {
    // Entry 0 is padding so that the orientation itself is the index.
    const int32_t flips[9] = {0, 0, 1, 0, 1, 1, 0, 1, 0};
    const int32_t angles[9] = {0, 0, 180, 180, 0, 90, 270, 270, 90};
    for (int32_t o = 1; o <= 8; ++o) {
        // Neither table holds -1, so an output that the call leaves unwritten fails the
        // comparison.
        int32_t flip = -1, angle = -1;
        ASSERT_EQ(KrnOrientationTransform(1, o, &flip, &angle), 1);
        EXPECT_EQ(flip, flips[o]) << o;
        EXPECT_EQ(angle, angles[o]) << o;
    }
    int32_t flip, angle;
    EXPECT_EQ(KrnOrientationTransform(2, 1, &flip, &angle), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnOrientationTransform(1, 0, &flip, &angle), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnOrientationTransform(1, 1, nullptr, &angle), FX_ERR_NULL_ARGUMENT);
}

using Kernel = std::vector<std::vector<int32_t>>;

// out(r, c) = sum K[i][j] * in(clamp(r + i - a), clamp(c + j - a))
std::vector<std::vector<int64_t>> correlate(const std::vector<std::vector<int64_t>>& in, const Kernel& k) {
    // The input needs at least one row, since the width is taken from in[0]. The kernel is square
    // with an odd side, so a = d / 2 is its centre: 1 for 3 and 2 for 5.
    const int32_t h = static_cast<int32_t>(in.size()), w = static_cast<int32_t>(in[0].size());
    const int32_t d = static_cast<int32_t>(k.size()), a = d / 2;
    std::vector<std::vector<int64_t>> out(static_cast<size_t>(h), std::vector<int64_t>(static_cast<size_t>(w)));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            int64_t sum = 0;
            // Clamping repeats the border pixels: at r = 0 with d = 3, i = 0 asks for row -1 and
            // reads row 0. This treats the four borders alike, which is why the turned kernel
            // matches on the edge pixels too.
            for (int32_t i = 0; i < d; ++i)
                for (int32_t j = 0; j < d; ++j)
                    sum += k[static_cast<size_t>(i)][static_cast<size_t>(j)] *
                           in[static_cast<size_t>(std::clamp(r + i - a, 0, h - 1))]
                             [static_cast<size_t>(std::clamp(c + j - a, 0, w - 1))];
            out[static_cast<size_t>(r)][static_cast<size_t>(c)] = sum;
        }
    return out;
}

// Reverses the rows first if asked, then turns clockwise; the order matters. Orientation 5 has
// flip 1 and angle 90: the entry at (i, j) moves to (d - 1 - i, j) and from there to (j, i), which
// is the transpose that storing rows as columns calls for.
Kernel turn(const Kernel& k, int32_t flip, int32_t angle) {
    const int32_t d = static_cast<int32_t>(k.size());
    Kernel f = k;
    if (flip) std::reverse(f.begin(), f.end());
    Kernel out(static_cast<size_t>(d), std::vector<int32_t>(static_cast<size_t>(d)));
    for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j < d; ++j) {
            int32_t ti = i, tj = j;
            if (angle == 90) ti = j, tj = d - 1 - i;
            if (angle == 180) ti = d - 1 - i, tj = d - 1 - j;
            if (angle == 270) ti = d - 1 - j, tj = i;
            out[static_cast<size_t>(ti)][static_cast<size_t>(tj)] = f[static_cast<size_t>(i)][static_cast<size_t>(j)];
        }
    return out;
}

std::vector<std::vector<int64_t>> gray_values(const Bitmap& b) {
    std::vector<std::vector<int64_t>> v;
    for (int32_t y = 0; y < b.get()->Height; ++y) {
        const auto row = b.row(y);
        // Takes one byte per pixel, so it fits 8-bit bitmaps only. Stopping at Width leaves out
        // any padding bytes at the end of the row.
        v.emplace_back(row.begin(), row.begin() + b.get()->Width);
    }
    return v;
}

// Filtering the stored rows with the turned kernel, then re-storing to 1,
// gives what filtering the top-down picture with the kernel gives.
TEST_F(OrientationTest, TurnedKernelOnStoredRowsEqualsKernelOnThePicture) {
    std::mt19937 gen(2024);
    for (int32_t dimension : {3, 5}) {
        for (int trial = 0; trial < 3; ++trial) {
            Kernel k(static_cast<size_t>(dimension), std::vector<int32_t>(static_cast<size_t>(dimension)));
            // Weights lie between -3 and 3, so sums may be negative. The remainder is cast to a
            // signed type before 3 is taken away; in unsigned arithmetic it would wrap.
            for (auto& row : k)
                for (int32_t& v : row) v = static_cast<int32_t>(gen() % 7) - 3;
            Bitmap picture(9, 6, 8);
            picture.randomize(gen());
            // The expected result is computed once in picture order and serves all eight
            // orientations.
            const auto expected = correlate(gray_values(picture), k);
            for (int32_t o = 1; o <= 8; ++o) {
                SCOPED_TRACE(testing::Message() << "D " << dimension << ", orientation " << o);
                Bitmap stored;
                ASSERT_EQ(KrnChangeOrientation(stored.get(), picture.get(), 168, o, 7), 1);
                int32_t flip, angle;
                ASSERT_EQ(KrnOrientationTransform(1, o, &flip, &angle), 1);
                const auto filtered = correlate(gray_values(stored), turn(k, flip, angle));
                // Results (offset into 16-bit gray) go back through the core's re-store.
                Bitmap result(stored->Width, stored->Height, 16, COLOR_ORDER_GRAY, o);
                for (int32_t r = 0; r < stored->Height; ++r) {
                    std::vector<uint8_t> bytes(static_cast<size_t>(result->BytesPerLine), 0);
                    for (int32_t c = 0; c < stored->Width; ++c) {
                        // The largest sum a 5 x 5 kernel can give is 25 * 3 * 255 = 19125, so
                        // after the offset the values lie between 13643 and 51893 and fit 16 bits
                        // unsigned. The low byte goes first: 13643 is stored as 0x4B, 0x35.
                        const int64_t v = filtered[static_cast<size_t>(r)][static_cast<size_t>(c)] + 32768;
                        bytes[2 * static_cast<size_t>(c)] = static_cast<uint8_t>(v & 255);
                        bytes[2 * static_cast<size_t>(c) + 1] = static_cast<uint8_t>(v >> 8);
                    }
                    result.set_row(r, bytes);
                }
                // Back in orientation 1 the result is 9 x 6 again, so the loops below can read it
                // in picture order and take the offset off.
                ASSERT_EQ(KrnChangeOrientation(nullptr, result.get(), 168, 1, 0), 1);
                for (int32_t y = 0; y < 6; ++y)
                    for (int32_t x = 0; x < 9; ++x)
                        ASSERT_EQ(static_cast<int64_t>(KrnGetPixelColor(result.get(), y, x)) - 32768,
                                  expected[static_cast<size_t>(y)][static_cast<size_t>(x)])
                            << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace qx::test
