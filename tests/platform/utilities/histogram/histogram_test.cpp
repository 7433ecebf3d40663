// Histograms of hand-made pictures: which sample each channel counts, the
// index rules of every depth, signed samples and the refusals.
#include <algorithm>
#include <vector>

#include "qx/utilities.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

class HistogramTest : public LeakCheckedTest {};

std::vector<uint32_t> histogram_of(const Bitmap& bmp, uint32_t channel, int32_t entries, int32_t expected = 1) {
    std::vector<uint32_t> h(static_cast<size_t>(entries), 0xDEADu);
    EXPECT_EQ(UtlGetHistogram(bmp.get(), h.data(), entries, channel, 0, 100), expected);
    return h;
}

// The non-zero entries as (index, count) pairs.
std::vector<std::pair<int32_t, uint32_t>> populated(const std::vector<uint32_t>& h) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i] != 0) out.emplace_back(static_cast<int32_t>(i), h[i]);
    return out;
}
using Pairs = std::vector<std::pair<int32_t, uint32_t>>;

// Two pixels of a 24-bit B,G,R picture: (R, G, B) = (200, 100, 10) and (0, 0, 255).
Bitmap two_colour_pixels(int32_t bits) {
    Bitmap bmp(2, 1, bits, COLOR_ORDER_BGR);
    std::vector<uint8_t> row(static_cast<size_t>(bmp->BytesPerLine), 0);
    if (bits == 24) {
        const uint8_t bytes[] = {10, 100, 200, 255, 0, 0};
        std::copy(std::begin(bytes), std::end(bytes), row.begin());
    } else {  // 48: the same levels x 257
        const uint16_t words[] = {10 * 257, 100 * 257, 200 * 257, 255 * 257, 0, 0};
        for (int i = 0; i < 6; ++i) {
            row[2 * i] = static_cast<uint8_t>(words[i] & 255);
            row[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
    }
    bmp.set_row(0, row);
    return bmp;
}

TEST_F(HistogramTest, ColourChannels) {
    Bitmap bmp = two_colour_pixels(24);
    // Gray by (9798 R + 19235 G + 3736 B + 16384) >> 15, worked by hand:
    // (1959600 + 1923500 + 37360 + 16384) >> 15 = 120; (952680 + 16384) >> 15 = 29.
    EXPECT_EQ(populated(histogram_of(bmp, 0, 256)), (Pairs{{29, 1}, {120, 1}}));
    EXPECT_EQ(populated(histogram_of(bmp, 1, 256)), (Pairs{{0, 1}, {200, 1}}));
    EXPECT_EQ(populated(histogram_of(bmp, 2, 256)), (Pairs{{0, 1}, {100, 1}}));
    EXPECT_EQ(populated(histogram_of(bmp, 3, 256)), (Pairs{{10, 1}, {255, 1}}));

    Bitmap deep = two_colour_pixels(48);
    EXPECT_EQ(populated(histogram_of(deep, 1, 65536)), (Pairs{{0, 1}, {200 * 257, 1}}));
    EXPECT_EQ(populated(histogram_of(deep, 3, 65536)), (Pairs{{10 * 257, 1}, {255 * 257, 1}}));
    // (9798 x 51400 + 19235 x 25700 + 3736 x 2570 + 16384) >> 15 = 30748; (3736 x 65535 + 16384) >> 15 = 7472
    EXPECT_EQ(populated(histogram_of(deep, 0, 65536)), (Pairs{{7472, 1}, {30748, 1}}));
}

// The gray level of every direct-colour depth and order against the formula
// on the stored samples, on rows shorter and longer than the blocks the
// levels are formed in.
TEST_F(HistogramTest, GrayLevelOfColourPicturesMatchesTheFormula) {
    struct Depth {
        int32_t bits, bytesPerSample, samplesPerPixel;
    };
    for (const Depth d : {Depth{24, 1, 3}, Depth{32, 1, 4}, Depth{48, 2, 3}, Depth{64, 2, 4}}) {
        for (int32_t order : {COLOR_ORDER_BGR, COLOR_ORDER_RGB}) {
            for (int32_t width : {1, 7, 1100}) {
                SCOPED_TRACE(::testing::Message() << d.bits << " bits, order " << order << ", width " << width);
                Bitmap bmp(width, 3, d.bits, order);
                bmp.randomize(static_cast<uint32_t>(d.bits + width + order));
                // The last row: the brightest pixel, then the brightest non-gray pixel, where the
                // sum exceeds the largest sample.
                std::vector<uint8_t> bright(static_cast<size_t>(bmp->BytesPerLine), 0xFF);
                if (width > 1) bright[static_cast<size_t>(d.samplesPerPixel * d.bytesPerSample)] = 0xFE;
                bmp.set_row(2, bright);
                const int32_t entries = d.bytesPerSample == 1 ? 256 : 65536;
                std::vector<uint32_t> expected(static_cast<size_t>(entries), 0);
                for (int32_t y = 0; y < 3; ++y) {
                    const std::vector<uint8_t> row = bmp.row(y);
                    for (int32_t x = 0; x < width; ++x) {
                        uint64_t v[3];
                        for (int32_t k = 0; k < 3; ++k) {
                            const size_t at = static_cast<size_t>((x * d.samplesPerPixel + k) * d.bytesPerSample);
                            v[k] = d.bytesPerSample == 1 ? row[at] : static_cast<uint64_t>(row[at] | (row[at + 1] << 8));
                        }
                        const uint64_t r = order == COLOR_ORDER_BGR ? v[2] : v[0];
                        const uint64_t b = order == COLOR_ORDER_BGR ? v[0] : v[2];
                        // A gray pixel keeps its value; others are limited to the largest sample.
                        const uint64_t level = std::min<uint64_t>((9798 * r + 19235 * v[1] + 3736 * b + 16384) >> 15,
                                                                  static_cast<uint64_t>(entries - 1));
                        ++expected[static_cast<size_t>(r == v[1] && v[1] == b ? r : level)];
                    }
                }
                EXPECT_EQ(histogram_of(bmp, 0, entries), expected);
            }
        }
    }
}

// Every 8-bit colour once, 4096 colours to a one-row picture (R and G
// across the row, B and the top bits of G from picture to picture): each
// row's gray histogram counts its colours' levels by the 32-bit formula of
// the test above, so a level formed wrongly for any (R, G, B) shows in its row.
TEST_F(HistogramTest, GrayLevelOfEveryEightBitColourMatchesTheFormula) {
    Bitmap bmp(4096, 1, 24, COLOR_ORDER_BGR);
    std::vector<uint8_t> row(static_cast<size_t>(bmp->BytesPerLine), 0);
    int32_t wrongRows = 0;
    for (uint32_t y = 0; y < 4096; ++y) {
        std::vector<uint32_t> expected(256, 0);
        for (uint32_t x = 0; x < 4096; ++x) {
            const uint32_t colour = y * 4096 + x;
            const uint32_t r = colour & 255, g = (colour >> 8) & 255, b = colour >> 16;
            row[3 * x] = static_cast<uint8_t>(b);
            row[3 * x + 1] = static_cast<uint8_t>(g);
            row[3 * x + 2] = static_cast<uint8_t>(r);
            const uint32_t level = std::min<uint32_t>((9798 * r + 19235 * g + 3736 * b + 16384) >> 15, 255);
            ++expected[r == g && g == b ? r : level];
        }
        bmp.set_row(0, row);
        if (histogram_of(bmp, 0, 256) != expected && ++wrongRows <= 3) ADD_FAILURE() << "colours " << y * 4096 << "..";
    }
    EXPECT_EQ(wrongRows, 0);
}

// Pictures large enough that each worker counts the levels of pixel pairs
// (one thread to three), and at eight threads, where it does not; 16-bit
// gray large enough for eight workers with counts of their own: every
// channel of 8- and 16-bit gray and 24- and 32-bit colour against the levels
// worked out here, on an odd width (rows ending in a lone pixel, and in
// pixels after the last wide step of the gray level), with smooth stretches
// where neighbours repeat a level and noise where they do not.
TEST_F(HistogramTest, LargePicturesCountEveryPixelOnceOnEveryThreadCount) {
    const int32_t saved = KrnGetThreadCount();
    struct Depth {
        int32_t bits, order, samplesPerPixel, bytesPerSample, width, height;
    };
    for (const Depth d : {Depth{8, COLOR_ORDER_GRAY, 1, 1, 1501, 1100}, Depth{24, COLOR_ORDER_BGR, 3, 1, 1501, 1100},
                          Depth{32, COLOR_ORDER_BGR, 4, 1, 1501, 1100}, Depth{16, COLOR_ORDER_GRAY, 1, 2, 1601, 1320}}) {
        const int32_t entries = d.bytesPerSample == 1 ? 256 : 65536;
        Bitmap bmp(d.width, d.height, d.bits, d.order);
        bmp.randomize(static_cast<uint32_t>(d.bits));
        std::vector<std::vector<uint8_t>> rows;
        for (int32_t y = 0; y < d.height; ++y) {
            std::vector<uint8_t> row = bmp.row(y);
            if (y % 3 != 0)  // a gentle ramp, as in photographs
                for (int32_t i = 0; i < d.width * d.samplesPerPixel * d.bytesPerSample; ++i)
                    row[static_cast<size_t>(i)] = static_cast<uint8_t>((i / 40 + y / 5) + (row[static_cast<size_t>(i)] & 3));
            bmp.set_row(y, row);
            rows.push_back(std::move(row));
        }
        for (uint32_t channel = 0; channel <= 3; ++channel) {
            std::vector<uint32_t> expected(static_cast<size_t>(entries), 0);
            for (const std::vector<uint8_t>& row : rows)
                for (int32_t x = 0; x < d.width; ++x) {
                    const uint8_t* p = row.data() + static_cast<size_t>(x * d.samplesPerPixel * d.bytesPerSample);
                    uint32_t level = d.bytesPerSample == 1 ? p[0] : static_cast<uint32_t>(p[0] | (p[1] << 8));
                    if (d.samplesPerPixel > 1) {
                        const uint32_t b = p[0], g = p[1], r = p[2];
                        const uint32_t pick[4] = {(9798 * r + 19235 * g + 3736 * b + 16384) >> 15, r, g, b};
                        level = pick[channel];
                    }
                    ++expected[level];
                }
            for (int32_t threads : qx::test::kThreadCounts) {
                KrnSetThreadCount(threads);
                EXPECT_EQ(histogram_of(bmp, channel, entries), expected)
                    << d.bits << " bits, channel " << channel << ", " << threads << " threads";
            }
        }
    }
    KrnSetThreadCount(saved);
}

TEST_F(HistogramTest, GrayDepthsAndBitWindows) {
    Bitmap eight(3, 2, 8, COLOR_ORDER_GRAY);
    std::vector<uint8_t> row(static_cast<size_t>(eight->BytesPerLine), 0);
    row[0] = 5;
    row[1] = 5;
    row[2] = 250;
    eight.set_row(0, row);
    for (uint32_t channel = 0; channel <= 3; ++channel)
        EXPECT_EQ(populated(histogram_of(eight, channel, 256)), (Pairs{{0, 3}, {5, 2}, {250, 1}}));

    // 16-bit words 0xABCD, 0x0001: every bit, then bits 4..11, then 0..11 with -1 first.
    Bitmap sixteen(2, 1, 16, COLOR_ORDER_GRAY);
    std::vector<uint8_t> words(static_cast<size_t>(sixteen->BytesPerLine), 0);
    words[0] = 0xCD;
    words[1] = 0xAB;
    words[2] = 0x01;
    sixteen.set_row(0, words);
    EXPECT_EQ(populated(histogram_of(sixteen, 0, 65536)), (Pairs{{1, 1}, {0xABCD, 1}}));
    sixteen->FirstSignificantBit = 4;
    sixteen->LastSignificantBit = 11;
    EXPECT_EQ(populated(histogram_of(sixteen, 2, 256)), (Pairs{{0x00, 1}, {0xBC, 1}}));
    sixteen->FirstSignificantBit = -1;
    sixteen->LastSignificantBit = 11;
    EXPECT_EQ(populated(histogram_of(sixteen, 0, 4096)), (Pairs{{1, 1}, {0xBCD, 1}}));
    // More entries than needed: the rest are zero; fewer: refused.
    auto wide = histogram_of(sixteen, 0, 5000);
    EXPECT_EQ(populated(wide), (Pairs{{1, 1}, {0xBCD, 1}}));
    histogram_of(sixteen, 0, 4095, FX_ERR_INVALID_PARAMETER);

    // 12-bit: the level in the low 12 bits.
    Bitmap twelve(2, 1, 12, COLOR_ORDER_GRAY);
    std::vector<uint8_t> w12(static_cast<size_t>(twelve->BytesPerLine), 0);
    w12[0] = 0xFF;
    w12[1] = 0x0F;
    w12[2] = 0x10;
    twelve.set_row(0, w12);
    EXPECT_EQ(populated(histogram_of(twelve, 0, 4096)), (Pairs{{0x010, 1}, {0xFFF, 1}}));
}

TEST_F(HistogramTest, SignedSamplesUseTheirRawPattern) {
    Bitmap eight(2, 1, 8, COLOR_ORDER_GRAY);
    std::vector<uint8_t> row(static_cast<size_t>(eight->BytesPerLine), 0);
    row[0] = 0xFF;  // -1
    row[1] = 0x80;  // -128
    eight.set_row(0, row);
    eight->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(populated(histogram_of(eight, 0, 256)), (Pairs{{0x80, 1}, {0xFF, 1}}));

    // Colour: gray of the signed values, floored. R = -128, G = B = 0:
    // (9798 x -128 + 16384) >> 15 = -38 -> 218; R = G = B = -1 -> -1 -> 255.
    Bitmap colour(2, 1, 24, COLOR_ORDER_BGR);
    std::vector<uint8_t> c(static_cast<size_t>(colour->BytesPerLine), 0);
    c[2] = 0x80;
    c[3] = c[4] = c[5] = 0xFF;
    colour.set_row(0, c);
    colour->Flags |= BITMAP_SIGNED;
    EXPECT_EQ(populated(histogram_of(colour, 0, 256)), (Pairs{{218, 1}, {255, 1}}));
    EXPECT_EQ(populated(histogram_of(colour, 1, 256)), (Pairs{{0x80, 1}, {0xFF, 1}}));
}

TEST_F(HistogramTest, Refusals) {
    Bitmap bmp(2, 2, 24, COLOR_ORDER_BGR);
    std::vector<uint32_t> h(256);
    EXPECT_EQ(UtlGetHistogram(nullptr, h.data(), 256, 0, 0, 100), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlGetHistogram(bmp.get(), nullptr, 256, 0, 0, 100), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlGetHistogram(bmp.get(), h.data(), 256, 4, 0, 100), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlGetHistogram(bmp.get(), h.data(), 255, 0, 0, 100), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlGetHistogram(bmp.get(), h.data(), -1, 0, 0, 100), FX_ERR_INVALID_PARAMETER);
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 2, 2, 24);
    EXPECT_EQ(UtlGetHistogram(&unallocated, h.data(), 256, 0, 0, 100), FX_ERR_NO_BITMAP);

    Bitmap gray(2, 2, 16, COLOR_ORDER_GRAY);
    std::vector<uint32_t> big(65536);
    for (auto [first, last] : {std::pair{5, 3}, std::pair{0, 16}, std::pair{-3, 4}, std::pair{0, 40}}) {
        gray->FirstSignificantBit = first;
        gray->LastSignificantBit = last;
        EXPECT_EQ(UtlGetHistogram(gray.get(), big.data(), 65536, 0, 0, 100), FX_ERR_INVALID_PARAMETER)
            << first << ".." << last;
    }
}

TEST_F(HistogramTest, ProgressAndStop) {
    Bitmap bmp(8, 40, 24, COLOR_ORDER_BGR);
    std::vector<uint32_t> h(256);
    qx::test::ProgressRecorder recorder;
    recorder.install();
    ASSERT_EQ(UtlGetHistogram(bmp.get(), h.data(), 256, 0, 20, 60), FX_SUCCESS);
    qx::test::ProgressRecorder::remove();
    ASSERT_FALSE(recorder.percents.empty());
    EXPECT_EQ(recorder.percents.front(), 20);
    EXPECT_EQ(recorder.percents.back(), 60);
    EXPECT_EQ(h[0], 320u);

    qx::test::ProgressRecorder stopper;
    stopper.stop_at = 2;
    stopper.stop_value = -77;
    stopper.install();
    EXPECT_EQ(UtlGetHistogram(bmp.get(), h.data(), 256, 0, 0, 100), -77);
    qx::test::ProgressRecorder::remove();
}

TEST_F(HistogramTest, AllocationFailuresLeaveNothingBehind) {
    Bitmap bmp(5, 5, 48, COLOR_ORDER_BGR);
    std::vector<uint32_t> h(65536);
    const int64_t made = qx::test::sweep_allocation_failures(
        [&] { return UtlGetHistogram(bmp.get(), h.data(), 65536, 2, 0, 100); }, FX_ERR_NO_MEMORY);
    EXPECT_GT(made, 0);
}

TEST_F(HistogramTest, RemapIsTheIdentity) {
    Bitmap bmp(2, 2, 16, COLOR_ORDER_GRAY);
    std::vector<uint32_t> h = {4, 0, 9, 1};
    int32_t entries = 4;
    EXPECT_EQ(UtlRemapHistogram(bmp.get(), h.data(), 4, &entries, 0), FX_SUCCESS);
    EXPECT_EQ(h, (std::vector<uint32_t>{4, 0, 9, 1}));
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(UtlRemapHistogram(bmp.get(), h.data(), -1, &entries, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRemapHistogram(bmp.get(), h.data(), 4, nullptr, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRemapHistogram(bmp.get(), h.data(), 4, &entries, 4), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRemapHistogram(nullptr, h.data(), 4, &entries, 0), FX_ERR_INVALID_PARAMETER);
}

}  // namespace
