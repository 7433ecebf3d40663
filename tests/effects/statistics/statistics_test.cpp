// Bitmap statistics against an independent computation from the raw stored
// samples: a plain loop collects every pixel's level, and count, mean,
// population deviation, median (rank floor(n/2) from 1), extremes and percent
// are computed from that list in double precision.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

class StatisticsTest : public LeakCheckedTest {};

// Tests of refused and stopped calls look for this value afterwards: if Mean still holds it, the
// call wrote no mean. The pictures in those tests have unsigned samples, so a real mean there
// could not be negative.
constexpr double kUnset = -12345.0;

// Gives every field a recognisable wrong value, so a field that a successful call forgets to write
// shows up. That matters most for an empty range, where zeros are expected and a zero-filled
// struct would hide the omission. Reserved is the exception: expect_matches wants 0x5EED still in
// place after success.
StatisticsInfo sentinel() {
    StatisticsInfo s;
    s.Reserved = 0x5EED;
    s.StdDev = s.Mean = s.Percent = kUnset;
    s.Median = s.Maximum = s.Minimum = -7;
    s.PixelCount = s.TotalPixelCount = 77;
    return s;
}

// Joins two stored bytes, low byte first: 0x34, 0x12 give 0x1234. The position counts samples and
// not bytes, so 48-bit callers pass 3 * x plus the sample's place in the pixel.
uint32_t word(const std::vector<uint8_t>& row, int32_t i) { return row[2 * i] | (row[2 * i + 1] << 8); }

// Index and level of every pixel for a channel, as the histogram rules give them.
struct Entry {
    // The index is what a requested range is compared with; the level is what enters the mean,
    // median and extremes. They differ only where a window of significant bits is narrower than
    // the sample's full scale.
    int64_t index, level;
};

// Widens a w-bit value to b bits by repeating its bit pattern, the last copy cut to its top b % w
// bits. With w = 7, b = 16 and i = 65, two copies give 8385, the shift by 2 gives 33540, and 65 >>
// 5 = 2 makes 33542. Zero stays zero and all ones stay all ones, so a window's ends land on the
// ends of the full scale. It needs w between 1 and b.
int64_t replicate(int64_t i, int32_t w, int32_t b) {
    if (w == b) return i;
    int64_t r = 0;
    for (int32_t k = 0; k < b / w; ++k) r = (r << w) | i;
    // When w divides b, the shift is by zero and i >> w is zero as well, so the whole copies stand
    // unchanged.
    return (r << (b % w)) | (i >> (w - b % w));
}

// Lists one entry per pixel in row order; oracle sorts the levels, so that order has no influence
// on the figures. The channel is used for colour pictures only: gray depths give the same entries
// for all four channel numbers.
std::vector<Entry> pixel_entries(const Bitmap& bmp, uint32_t channel) {
    const BitmapDescriptor* d = bmp.get();
    std::vector<Entry> out;
    for (int32_t y = 0; y < d->Height; ++y) {
        const auto row = bmp.row(y);
        for (int32_t x = 0; x < d->Width; ++x) {
            int64_t v = 0;
            if (d->BitsPerPixel == 8) {
                v = row[x];
            } else if (d->BitsPerPixel == 12 || d->BitsPerPixel == 16) {
                // A negative bound stands for the sample's own limit, bit 0 below and bit 11 or 15
                // above. This gives the same window whether LastSignificantBit is still -1 or has
                // already been written back by an earlier call.
                const int32_t first = d->FirstSignificantBit < 0 ? 0 : d->FirstSignificantBit;
                const int32_t last = d->LastSignificantBit < 0 ? d->BitsPerPixel - 1 : d->LastSignificantBit;
                const int32_t w = last - first + 1;
                // A 12-bit sample occupies a 16-bit word; the mask keeps the word's upper four
                // bits out of the index.
                const int64_t raw = (d->BitsPerPixel == 12 ? word(row, x) & 0xFFF : word(row, x));
                // Moves the window down to bit 0 and cuts off what lies above it. For bits 3..9, w
                // is 7 and the mask 127, so raw 0x03F8 gives index 127.
                const int64_t i = (raw >> first) & ((int64_t{1} << w) - 1);
                out.push_back({i, replicate(i, w, d->BitsPerPixel == 12 ? 12 : 16)});
                continue;
            } else {
                const bool deep = d->BitsPerPixel == 48;
                // Colour samples are stored blue, green, red, while channel 1 selects red, 2 green
                // and 3 blue; hence the crossed order in the selection below.
                const int64_t b = deep ? word(row, 3 * x) : row[3 * x];
                const int64_t g = deep ? word(row, 3 * x + 1) : row[3 * x + 1];
                const int64_t r = deep ? word(row, 3 * x + 2) : row[3 * x + 2];
                // Channel 0 is a weighted sum in fixed point with 15 fractional bits; adding
                // 16384, half of 32768, makes the shift round to nearest. Pure red 255 gives
                // (2498490 + 16384) >> 15 = 76.
                v = channel == 1 ? r : channel == 2 ? g : channel == 3 ? b : (9798 * r + 19235 * g + 3736 * b + 16384) >> 15;
            }
            out.push_back({v, v});
        }
    }
    return out;
}

// The zero defaults are themselves the expected answer for a range without pixels; only the total
// is filled in that case.
struct Expected {
    uint32_t count = 0, total = 0;
    double mean = 0, stdDev = 0, percent = 0;
    int32_t median = 0, minimum = 0, maximum = 0;
};

// Selects pixels by index, both bounds included, but collects their levels. Everything after that
// works on the plain sorted list, without a histogram, so it shares no shortcut with a computation
// by counts.
Expected oracle(const std::vector<Entry>& entries, int64_t lo, int64_t hi) {
    Expected e;
    e.total = static_cast<uint32_t>(entries.size());
    std::vector<int64_t> levels;
    for (const Entry& p : entries)
        if (p.index >= lo && p.index <= hi) levels.push_back(p.level);
    // Leaves before the divisions by the number of levels and before front() and back(), which
    // need a non-empty list. The total has been set already, because it counts the whole picture
    // whatever the range.
    if (levels.empty()) return e;
    std::sort(levels.begin(), levels.end());
    e.count = static_cast<uint32_t>(levels.size());
    double sum = 0;
    for (int64_t l : levels) sum += static_cast<double>(l);
    e.mean = sum / static_cast<double>(levels.size());
    double sq = 0;
    // Needs the finished mean, hence a second pass. The sum is later divided by n and not n - 1,
    // so a single pixel gives a deviation of 0 instead of a division by zero.
    for (int64_t l : levels) sq += (static_cast<double>(l) - e.mean) * (static_cast<double>(l) - e.mean);
    e.stdDev = std::sqrt(sq / static_cast<double>(levels.size()));
    const size_t half = levels.size() / 2;
    // Rank n/2 counted from 1 is position n/2 - 1 from 0: four levels give the second smallest,
    // three give the smallest. With one level the rank is 0, and without the guard the unsigned
    // subtraction would wrap around.
    e.median = static_cast<int32_t>(levels[half == 0 ? 0 : half - 1]);
    e.minimum = static_cast<int32_t>(levels.front());
    e.maximum = static_cast<int32_t>(levels.back());
    // The share is taken of the whole picture, not of the pixels in the range.
    e.percent = static_cast<double>(e.count) * 100.0 / static_cast<double>(e.total);
    return e;
}

// Counts, median and extremes must agree exactly. Mean and deviation get a tolerance relative to
// their size, but not below that for 1.0, because the oracle adds pixel by pixel and rounding
// depends on the order of the additions. The long double test further down pins the exact bits.
void expect_matches(const StatisticsInfo& s, const Expected& e) {
    EXPECT_EQ(s.Reserved, 0x5EED);
    EXPECT_EQ(s.PixelCount, e.count);
    EXPECT_EQ(s.TotalPixelCount, e.total);
    EXPECT_EQ(s.Median, e.median);
    EXPECT_EQ(s.Minimum, e.minimum);
    EXPECT_EQ(s.Maximum, e.maximum);
    EXPECT_NEAR(s.Mean, e.mean, 1e-9 * std::max(1.0, std::fabs(e.mean)));
    EXPECT_NEAR(s.StdDev, e.stdDev, 1e-7 * std::max(1.0, e.stdDev));
    EXPECT_DOUBLE_EQ(double{s.Percent}, e.percent);
}

// A picture whose levels concentrate on a few values, so that ranges cut
// through populated levels and medians land on repeated values.
Bitmap random_picture(int32_t bits, int32_t order, uint32_t seed, int32_t w = 37, int32_t h = 23) {
    Bitmap bmp(w, h, bits, order);
    bmp.randomize(seed);
    return bmp;
}

// Bounds of -1 leave the whole sample significant. They are -1 for each 8-bit and colour kind in
// the table below.
struct PictureKind {
    int32_t bits, order;
    int32_t first, last;  // significant bits of 12/16-bit gray
};

TEST_F(StatisticsTest, MatchesIndependentComputationOnRandomPictures) {
    // The windows cover one at the bottom of the word, one at the top and two of 7 bits. Seven
    // divides neither 16 nor 12, so those two reach the cut last copy in replicate.
    const PictureKind kinds[] = {
        {8, COLOR_ORDER_GRAY, -1, -1},  {12, COLOR_ORDER_GRAY, -1, -1}, {16, COLOR_ORDER_GRAY, -1, -1},
        {16, COLOR_ORDER_GRAY, 0, 11},  {16, COLOR_ORDER_GRAY, 4, 15},  {16, COLOR_ORDER_GRAY, 3, 9},
        {12, COLOR_ORDER_GRAY, 2, 8},   {24, COLOR_ORDER_BGR, -1, -1},  {48, COLOR_ORDER_BGR, -1, -1},
    };
    std::mt19937 gen(99);
    for (const PictureKind& k : kinds) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            Bitmap bmp = random_picture(k.bits, k.order, seed * 31 + static_cast<uint32_t>(k.bits));
            bmp->FirstSignificantBit = k.first;
            bmp->LastSignificantBit = k.last;
            const bool bitRange = k.bits == 12 || k.bits == 16;
            const int32_t b = k.bits == 12 ? 12 : 16;
            const int32_t first = k.first < 0 ? 0 : k.first;
            const int32_t last = k.last < 0 ? k.bits - 1 : k.last;
            const int32_t w = last - first + 1;
            // Ranges are given on the full scale, while the histogram has one entry per value of
            // the window. For bits 3..9 of a 16-bit sample these are 65536 and 128; without a
            // window they are equal.
            const int64_t fullScale = bitRange ? (int64_t{1} << b) : (k.bits == 48 ? 65536 : 256);
            const int64_t entries = bitRange ? (int64_t{1} << w) : fullScale;
            for (uint32_t channel = 0; channel <= 3; ++channel) {
                const auto pixels = pixel_entries(bmp, channel);
                for (int trial = 0; trial < 4; ++trial) {
                    // The first trial takes the full scale, so every picture is also measured once
                    // as a whole.
                    uint32_t start = 0, end = static_cast<uint32_t>(fullScale - 1);
                    if (trial > 0) {
                        start = static_cast<uint32_t>(gen() % fullScale);
                        // The modulus is at least 1, because start is below fullScale, and end
                        // falls in start..fullScale - 1. The range is therefore never reversed,
                        // which the call would refuse.
                        end = static_cast<uint32_t>(start + gen() % (fullScale - start));
                    }
                    SCOPED_TRACE(::testing::Message() << "bits " << k.bits << " window " << k.first << ".." << k.last
                                                      << " channel " << channel << " range " << start << ".." << end);
                    // Turns full-scale bounds into histogram indices. For bits 3..9 the shift is
                    // 16 - 7 = 9, so a range of 1000..40000 selects entries 1..78. An entry
                    // touched by a bound counts with all its pixels.
                    const int32_t shift = bitRange ? b - w : 0;
                    const Expected e =
                        oracle(pixels, start >> shift, std::min<int64_t>(end >> shift, entries - 1));
                    StatisticsInfo s = sentinel();
                    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, channel, start, end), FX_SUCCESS);
                    expect_matches(s, e);
                }
            }
        }
    }
}

// The mean and the deviation as a walk over the histogram in long double
// gives them, level by level from the lowest, each level's product with its
// count added to the sum: the reported figures are these to the last bit,
// on pictures with few pixels and with many at high levels.
TEST_F(StatisticsTest, MeanAndDeviationAreThoseOfTheLongDoubleWalk) {
    struct Kind {
        int32_t bits, order, first, last, width, height;
    };
    // Sizes run from 851 to 64000 pixels, and one kind has a 7-bit window whose levels come from
    // bit replication.
    const Kind kinds[] = {{8, COLOR_ORDER_GRAY, -1, -1, 37, 23},   {16, COLOR_ORDER_GRAY, -1, -1, 320, 200},
                          {16, COLOR_ORDER_GRAY, 3, 9, 61, 40},    {12, COLOR_ORDER_GRAY, -1, -1, 200, 150},
                          {24, COLOR_ORDER_BGR, -1, -1, 300, 200}, {48, COLOR_ORDER_BGR, -1, -1, 250, 200}};
    std::mt19937 gen(5);
    for (const Kind& k : kinds) {
        Bitmap bmp = random_picture(k.bits, k.order, static_cast<uint32_t>(k.bits + k.width), k.width, k.height);
        bmp->FirstSignificantBit = k.first;
        bmp->LastSignificantBit = k.last;
        const bool bitRange = k.bits == 12 || k.bits == 16;
        // Zero when the window is the whole sample; for bits 3..9 it is 16 - 7 = 9, as in the test
        // above.
        const int32_t shift = bitRange && k.first >= 0 ? (k.bits == 12 ? 12 : 16) - (k.last - k.first + 1) : 0;
        const int64_t fullScale = bitRange ? (k.bits == 12 ? 4096 : 65536) : (k.bits == 48 ? 65536 : 256);
        for (uint32_t channel = 0; channel <= 3; ++channel) {
            const auto pixels = pixel_entries(bmp, channel);
            for (int trial = 0; trial < 3; ++trial) {
                uint32_t start = 0, end = static_cast<uint32_t>(fullScale - 1);
                if (trial > 0) {
                    // Drawing the start from the lower half makes an empty selection less likely;
                    // the assertion on byIndex below would end the test on one.
                    start = static_cast<uint32_t>(gen() % (fullScale / 2));
                    end = static_cast<uint32_t>(start + gen() % (fullScale - start));
                }
                SCOPED_TRACE(::testing::Message() << k.bits << " bits, channel " << channel << ", range " << start
                                                  << ".." << end);
                // The map's ascending keys fix the order of the floating-point additions. A
                // container with another order could change the last bits that this test compares
                // exactly.
                std::map<int64_t, std::pair<int64_t, uint64_t>> byIndex;  // index: level, count
                for (const Entry& p : pixels)
                    if (p.index >= (start >> shift) && p.index <= (end >> shift)) {
                        byIndex[p.index].first = p.level;
                        ++byIndex[p.index].second;
                    }
                ASSERT_FALSE(byIndex.empty());
                long double weighted = 0.0L;
                uint64_t count = 0;
                for (const auto& [index, lc] : byIndex) {
                    // One product per level and not one addition per pixel: the two round
                    // differently, and the comparison below has no tolerance.
                    weighted += static_cast<long double>(lc.first) * static_cast<long double>(lc.second);
                    count += lc.second;
                }
                const long double mean = weighted / static_cast<long double>(count);
                long double squares = 0.0L;
                for (const auto& [index, lc] : byIndex) {
                    // Uses the mean while it is still long double; rounding it to double first
                    // could change the deviation's last bits.
                    const long double d = static_cast<long double>(lc.first) - mean;
                    squares += d * d * static_cast<long double>(lc.second);
                }
                StatisticsInfo s = sentinel();
                ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, channel, start, end), FX_SUCCESS);
                // The only rounding to double comes here, at the end. The deviation below likewise
                // takes its square root in long double, since std::sqrt is overloaded for that
                // type.
                EXPECT_EQ(double{s.Mean}, static_cast<double>(mean));
                EXPECT_EQ(double{s.StdDev}, static_cast<double>(std::sqrt(squares / static_cast<long double>(count))));
            }
        }
    }
}

// A gray picture of the given 8-bit levels, one pixel each.
Bitmap gray_levels(const std::vector<uint8_t>& levels) {
    Bitmap bmp(static_cast<int32_t>(levels.size()), 1, 8, COLOR_ORDER_GRAY);
    // The row is as long as the bitmap's stored line, which may be longer than the levels; the
    // bytes left over stay zero.
    std::vector<uint8_t> row(static_cast<size_t>(bmp->BytesPerLine), 0);
    std::copy(levels.begin(), levels.end(), row.begin());
    bmp.set_row(0, row);
    return bmp;
}

TEST_F(StatisticsTest, FlatPictureAndRangesWithoutPixels) {
    Bitmap bmp(10, 10, 8, COLOR_ORDER_GRAY);
    KrnFillBitmap(bmp.get(), 0x070707);
    StatisticsInfo s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 255), FX_SUCCESS);
    EXPECT_EQ(s.PixelCount, 100u);
    EXPECT_EQ(s.TotalPixelCount, 100u);
    EXPECT_EQ(double{s.Percent}, 100.0);
    EXPECT_EQ(double{s.Mean}, 7.0);
    EXPECT_EQ(double{s.StdDev}, 0.0);
    EXPECT_EQ(s.Median, 7);
    EXPECT_EQ(s.Minimum, 7);
    EXPECT_EQ(s.Maximum, 7);

    s = sentinel();
    // Starts one level above the only one present. An empty range is a success whose figures are
    // zeros, not an error that leaves the sentinel, and the total still counts all 100 pixels.
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 8, 255), FX_SUCCESS);
    EXPECT_EQ(s.PixelCount, 0u);
    EXPECT_EQ(s.TotalPixelCount, 100u);
    EXPECT_EQ(double{s.Percent}, 0.0);
    EXPECT_EQ(double{s.Mean}, 0.0);
    EXPECT_EQ(double{s.StdDev}, 0.0);
    EXPECT_EQ(s.Median, 0);
    EXPECT_EQ(s.Minimum, 0);
    EXPECT_EQ(s.Maximum, 0);
    EXPECT_EQ(s.Reserved, 0x5EED);

    // A range starting beyond the histogram holds nothing; an end beyond it is limited to the last entry.
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 300, 70000), FX_SUCCESS);
    EXPECT_EQ(s.PixelCount, 0u);
    EXPECT_EQ(s.TotalPixelCount, 100u);
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 0xFFFFFFFFu), FX_SUCCESS);
    EXPECT_EQ(s.PixelCount, 100u);
}

TEST_F(StatisticsTest, MedianIsThePixelOfRankHalf) {
    struct Case {
        std::vector<uint8_t> levels;
        int32_t median;
    };
    // Ranks worked out: four levels give rank 2, so 20; three unsorted ones give rank 1, the
    // smallest, so 10; six give rank 3, the last 9. An even count takes the lower middle pixel and
    // does not average the two.
    for (const Case& c : {Case{{10, 20, 30, 40}, 20}, Case{{30, 10, 20}, 10}, Case{{99}, 99}, Case{{5, 5, 200}, 5},
                          Case{{1, 2}, 1}, Case{{9, 9, 9, 250, 250, 250}, 9}}) {
        Bitmap bmp = gray_levels(c.levels);
        StatisticsInfo s = sentinel();
        ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 255), FX_SUCCESS);
        EXPECT_EQ(s.Median, c.median) << ::testing::PrintToString(c.levels);
    }
}

// Words of a 16-bit gray picture, one pixel each.
Bitmap gray16_words(const std::vector<uint16_t>& words, int32_t bits = 16) {
    Bitmap bmp(static_cast<int32_t>(words.size()), 1, bits, COLOR_ORDER_GRAY);
    std::vector<uint8_t> row(static_cast<size_t>(bmp->BytesPerLine), 0);
    // Low byte first, the order in which word() reads them back.
    for (size_t i = 0; i < words.size(); ++i) {
        row[2 * i] = static_cast<uint8_t>(words[i] & 255);
        row[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    bmp.set_row(0, row);
    return bmp;
}

TEST_F(StatisticsTest, SignificantBitsAreReportedOnTheFullScale) {
    // In a 12-bit window 4095 widens to 65520 + 15 = 65535, and 1 becomes 1 << 4 = 16 with nothing
    // from its upper bits. Those are the extremes expected below.
    Bitmap bmp = gray16_words({4095, 1, 1, 4095});
    bmp->FirstSignificantBit = 0;
    bmp->LastSignificantBit = 11;
    StatisticsInfo s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 65535), FX_SUCCESS);
    EXPECT_EQ(s.Maximum, 65535);
    EXPECT_EQ(s.Minimum, 16);
    EXPECT_EQ(s.PixelCount, 4u);
    // 65535 >> 4 = index 4095 only: the upper half.
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 65520, 65535), FX_SUCCESS);
    EXPECT_EQ(s.PixelCount, 2u);
    EXPECT_EQ(double{s.Mean}, 65535.0);

    Bitmap whole = gray16_words({7, 9});
    whole->LastSignificantBit = -1;
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(whole.get(), &s, 0, 0, 65535), FX_SUCCESS);
    // The call changes the caller's descriptor: -1 is replaced by the number of the top bit, 15
    // here.
    EXPECT_EQ(whole->LastSignificantBit, 15);
    EXPECT_EQ(double{s.Mean}, 8.0);
}

TEST_F(StatisticsTest, SignedSamplesAreReordered) {
    // 16-bit gray with every bit significant: signed levels.
    Bitmap bmp = gray16_words({0x8000, 0x7FFF, 0x0000, 0xFFFF});
    bmp->Flags |= BITMAP_SIGNED;
    StatisticsInfo s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 65535), FX_SUCCESS);
    EXPECT_EQ(s.Minimum, -32768);
    EXPECT_EQ(s.Maximum, 32767);
    EXPECT_EQ(s.Median, -1);  // rank 2 of -32768, -1, 0, 32767
    EXPECT_DOUBLE_EQ(double{s.Mean}, -0.5);
    // Index 0 now holds the most negative value.
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 0), FX_SUCCESS);
    EXPECT_EQ(s.PixelCount, 1u);
    EXPECT_EQ(s.Minimum, -32768);

    // 8-bit: reordered indices, no signed adjustment.
    Bitmap eight = gray_levels({0x80, 0x00, 0xFF, 0xFF});
    eight->Flags |= BITMAP_SIGNED;
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(eight.get(), &s, 0, 0, 255), FX_SUCCESS);
    EXPECT_EQ(s.Minimum, 0);    // -128
    EXPECT_EQ(s.Maximum, 128);  // 0
    EXPECT_EQ(s.Median, 127);   // -1, rank 2 of four
}

TEST_F(StatisticsTest, RemapKeepsTheCountsAndWidensSmallHistograms) {
    // A 4-bit window has 16 entries; with the remap flag the histogram is widened to 256 first.
    Bitmap bmp = random_picture(16, COLOR_ORDER_GRAY, 5);
    bmp->FirstSignificantBit = 6;
    bmp->LastSignificantBit = 9;
    StatisticsInfo plain = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &plain, 0, 0, 65535), FX_SUCCESS);
    bmp->Flags |= BITMAP_REMAP;
    // The lengths lie below, at and above the window's 16 entries, with zero as the lower limit.
    // None may alter the figures, and mean and deviation are compared without tolerance.
    for (int32_t length : {0, 5, 16, 1000}) {
        bmp->RemapLength = length;
        StatisticsInfo remapped = sentinel();
        ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &remapped, 0, 0, 65535), FX_SUCCESS);
        EXPECT_EQ(remapped.PixelCount, plain.PixelCount);
        EXPECT_EQ(remapped.Median, plain.Median);
        EXPECT_EQ(double{remapped.Mean}, double{plain.Mean});
        EXPECT_EQ(double{remapped.StdDev}, double{plain.StdDev});
    }
    // A negative length is refused before any figure is written.
    bmp->RemapLength = -1;
    StatisticsInfo s = sentinel();
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 65535), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(double{s.Mean}, kUnset);
}

TEST_F(StatisticsTest, EntryChecksInOrder) {
    Bitmap bmp(4, 4, 8, COLOR_ORDER_GRAY);
    StatisticsInfo s = sentinel();
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(nullptr, &s, 0, 0, 255), FX_ERR_NULL_ARGUMENT);

    BitmapDescriptor spoiled = *bmp.get();
    spoiled.StructSize = 167;
    spoiled.LastSignificantBit = -1;
    // The null result, channel 9 and the reversed range 5..1 are faults as well, so the code
    // returned shows which check comes first. LastSignificantBit staying -1 shows that the
    // write-back comes later still.
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(&spoiled, nullptr, 9, 5, 1), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(spoiled.LastSignificantBit, -1);

    BitmapDescriptor gray32 = *bmp.get();
    gray32.BitsPerPixel = 32;
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(&gray32, nullptr, 9, 5, 1), FX_ERR_GRAY32_NOT_SUPPORTED);

    // The write-back of LastSignificantBit happens before the parameter checks.
    bmp->LastSignificantBit = -1;
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), nullptr, 0, 0, 255), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bmp->LastSignificantBit, 7);
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 6, 5), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 4, 0, 255), FX_ERR_INVALID_PARAMETER);
    // This value would be -1 if read as signed; a check of the upper limit alone on a signed
    // number would let it through.
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0xFFFFFFFFu, 0, 255), FX_ERR_INVALID_PARAMETER);
    // The same struct went through each refused call above that was given one, so this single look
    // covers them all.
    EXPECT_EQ(double{s.Mean}, kUnset);
    EXPECT_EQ(s.PixelCount, 77u);

    // Neither the allocated flag nor BITMAP_SIGNED is refused.
    bmp->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 255), FX_SUCCESS);
}

TEST_F(StatisticsTest, SignificantBitWindowsOutsideTheSampleAreRefused) {
    struct Case {
        int32_t bits, first, last;
    };
    // The windows are reversed, reach past the sample's top bit, or use a negative bound other
    // than -1. A 12-bit sample ends at bit 11, so 0..15 is refused although its word has 16 bits.
    for (const Case& c : {Case{16, 5, 3}, Case{16, 0, 31}, Case{16, 0, 16}, Case{16, -2, 7}, Case{12, 0, 12},
                          Case{12, 0, 15}, Case{16, 0, -5}}) {
        Bitmap bmp(3, 3, c.bits, COLOR_ORDER_GRAY);
        bmp->FirstSignificantBit = c.first;
        bmp->LastSignificantBit = c.last;
        StatisticsInfo s = sentinel();
        EXPECT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 65535), FX_ERR_INVALID_PARAMETER)
            << c.bits << " bits, " << c.first << ".." << c.last;
        EXPECT_EQ(double{s.Mean}, kUnset);
    }
}

TEST_F(StatisticsTest, ManyPixelsKeepExactPercentAndMean) {
    // 7000 x 7000 pixels: PixelCount x 100 does not fit 32 bits.
    Bitmap big(7000, 7000, 8, COLOR_ORDER_GRAY);
    KrnFillBitmap(big.get(), 0x030303);
    StatisticsInfo s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(big.get(), &s, 0, 0, 255), FX_SUCCESS);
    // Multiplied by 100 this is 4,900,000,000, above the 32-bit limit of 4,294,967,295; a wrapped
    // product would spoil the percent below.
    EXPECT_EQ(s.PixelCount, 49000000u);
    EXPECT_EQ(double{s.Percent}, 100.0);

    // 48-bit, many pixels at high levels: one pixel of 1 among 65534 x 1000 pixels of 65535.
    Bitmap deep(2000, 1000, 48, COLOR_ORDER_BGR);
    KrnFillBitmap(deep.get(), 0xFFFFFF);
    std::vector<uint8_t> row = deep.row(0);
    // These two bytes are the blue sample of the first pixel, low byte first, which is why channel
    // 3 is measured. Its levels add up to about 131 billion, also beyond 32 bits.
    row[0] = 1;
    row[1] = 0;
    deep.set_row(0, row);
    s = sentinel();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(deep.get(), &s, 3, 0, 65535), FX_SUCCESS);
    const double n = 2000.0 * 1000.0;
    EXPECT_DOUBLE_EQ(double{s.Mean}, (65535.0 * (n - 1) + 1.0) / n);
    EXPECT_EQ(s.Minimum, 1);
    EXPECT_EQ(s.Maximum, 65535);
}

TEST_F(StatisticsTest, AllocationFailuresLeaveNothingBehind) {
    for (const PictureKind k : {PictureKind{24, COLOR_ORDER_BGR, -1, -1}, PictureKind{16, COLOR_ORDER_GRAY, 2, 5}}) {
        Bitmap bmp = random_picture(k.bits, k.order, 3);
        bmp->FirstSignificantBit = k.first;
        bmp->LastSignificantBit = k.last;
        // With the flag and a length set, the allocations made for remapping are part of the sweep
        // too.
        bmp->Flags |= BITMAP_REMAP;
        bmp->RemapLength = 300;
        const int64_t made = qx::test::sweep_allocation_failures(
            [&] {
                StatisticsInfo s = sentinel();
                // For the 24-bit picture the end lies beyond the last of 256 entries and is
                // limited to it, so one call serves both kinds.
                return Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 1, 0, 65535);
            },
            FX_ERR_NO_MEMORY);
        // Zero is rejected, so the sweep cannot pass without having done anything.
        EXPECT_GT(made, 0);
    }
}

TEST_F(StatisticsTest, StopFromProgressCallbackIsReturned) {
    Bitmap bmp = random_picture(24, COLOR_ORDER_BGR, 8, 20, 50);
    qx::test::ProgressRecorder recorder;
    recorder.stop_at = 3;
    recorder.stop_value = 42;
    recorder.install();
    StatisticsInfo s = sentinel();
    // The callback's own value, 42, has to come back as the result, with no mean written.
    const int32_t r = Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 255);
    // Comes before the expectations, so that the recorder, a local object, is no longer installed
    // when it goes out of scope.
    qx::test::ProgressRecorder::remove();
    EXPECT_EQ(r, 42);
    EXPECT_EQ(double{s.Mean}, kUnset);

    qx::test::ProgressRecorder all;
    all.install();
    ASSERT_EQ(Qx_GetBitmapStatisticsInfo(bmp.get(), &s, 0, 0, 255), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    // An assertion and not an expectation, because back() on an empty vector is undefined. The
    // sort check below allows repeated values but no step backwards.
    ASSERT_FALSE(all.percents.empty());
    EXPECT_EQ(all.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(all.percents.begin(), all.percents.end()));
}

}  // namespace
