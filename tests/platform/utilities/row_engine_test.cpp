// The row engine: samples per (stored format x open flags) on hand-made 2x2
// bitmaps, conversions back on write, padded reads, region confinement per
// begin variant, progress sequences and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core_access.h"
#include "row_test_support.h"

namespace qx::test {
namespace {

// Inverts the index, so index 10 gets level 245. The order runs downwards, which makes a sample
// read through such a palette differ from the stored index.
uint32_t descending(uint32_t i) { return 255 - i; }
// Neighbouring indexes share a level: 154 and 155 both give 77. The levels end at 127, and the
// pairs supply the ties that the nearest-entry write case needs.
uint32_t half(uint32_t i) { return i / 2; }

std::vector<COLORREF> palette16() {
    // Entries the picture does not use are mid gray, so a wrongly decoded nibble shows up as 128
    // samples instead of passing for black or white.
    std::vector<COLORREF> p(16, 0x00808080u);
    p[0] = 0;
    p[1] = 0x00102030u;  // R 0x30, G 0x20, B 0x10
    p[15] = 0x00FFFFFFu;
    return p;
}

std::vector<COLORREF> palette256() {
    // Entries from 5 up stay black like entry 0. The picture uses indexes 1 to 4 only; their
    // colours occur once each, so writing them back can find the same index again.
    std::vector<COLORREF> p(256, 0);
    p[1] = 0x00102030u;
    p[2] = 0x00FFFFFFu;
    p[3] = 0x000000FFu;  // red
    p[4] = 0x00FF0000u;  // blue
    return p;
}

// The fields are name, bits per pixel, colour order and palette. The name is also the key by which
// rows_of picks the picture. gray16 and rgb555 are both 16 bits deep and differ only in the colour
// order, so that field decides between one gray level and packed 5-5-5 colour.
const Format kGray8{"gray8", 8, COLOR_ORDER_BGR, {}};
const Format kGray12{"gray12", 12, COLOR_ORDER_GRAY, {}};
const Format kGray16{"gray16", 16, COLOR_ORDER_GRAY, {}};
const Format kBgr24{"bgr24", 24, COLOR_ORDER_BGR, {}};
const Format kRgb24{"rgb24", 24, COLOR_ORDER_RGB, {}};
const Format kBgr32{"bgr32", 32, COLOR_ORDER_BGR, {}};
const Format kBgr48{"bgr48", 48, COLOR_ORDER_BGR, {}};
const Format kRgb48{"rgb48", 48, COLOR_ORDER_RGB, {}};
const Format kBgra64{"bgra64", 64, COLOR_ORDER_BGR, {}};
const Format kRgb555{"rgb555", 16, COLOR_ORDER_BGR, {}};
const Format kPal1Gray{"pal1-gray", 1, COLOR_ORDER_BGR, {0x000000u, 0xFFFFFFu}};
// COLORREF keeps red in the low byte, so index 0 is red and index 1 is blue. Row byte 0x80 holds
// the pixels 1, 0 and reads as B,G,R samples 255,0,0 and 0,0,255.
const Format kPal1Colour{"pal1-colour", 1, COLOR_ORDER_BGR, {0x0000FFu, 0xFF0000u}};
const Format kPal4Colour{"pal4-colour", 4, COLOR_ORDER_BGR, palette16()};
const Format kPal8Colour{"pal8-colour", 8, COLOR_ORDER_BGR, palette256()};
const Format kPal8Descending{"pal8-descending", 8, COLOR_ORDER_BGR, gray_palette(256, descending)};
const Format kPal8Half{"pal8-half", 8, COLOR_ORDER_BGR, gray_palette(256, half)};

using Rows = std::vector<std::vector<uint8_t>>;

// The 2x2 picture of each format (see the expected samples below).
Rows rows_of(const Format& f) {
    // A name without a branch below falls through to the last return, so a new format that needs
    // its own picture also needs a branch here. Multi-byte values are little endian: the gray12
    // bytes 0xBC, 0x0A are level 0x0ABC.
    const std::string n = f.name;
    if (n == "gray8") return {{0, 200}, {17, 255}};
    if (n == "gray12") return {{0xBC, 0x0A, 0xFF, 0x0F}, {0x01, 0x00, 0x00, 0x08}};
    if (n == "gray16") return {{0x34, 0x12, 0xFF, 0xFF}, {0x80, 0x00, 0x00, 0x80}};
    // The rgb24 and bgr32 pictures hold the same colours as this one in another byte layout, which
    // lets the three formats share one list of expected samples. The 48 and 64-bit pictures are
    // paired in the same way.
    if (n == "bgr24") return {{10, 20, 30, 255, 0, 128}, {0, 0, 0, 1, 2, 3}};
    if (n == "rgb24") return {{30, 20, 10, 128, 0, 255}, {0, 0, 0, 3, 2, 1}};
    if (n == "bgr32") return {{10, 20, 30, 99, 255, 0, 128, 7}, {0, 0, 0, 0, 1, 2, 3, 4}};
    if (n == "bgr48")
        return {{0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x00},
                {0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30}};
    if (n == "rgb48")
        return {{0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x80},
                {0, 0, 0, 0, 0, 0, 0x00, 0x30, 0x00, 0x20, 0x00, 0x10}};
    if (n == "bgra64")
        return {{0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF, 0xCD, 0xAB, 0x00, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
                {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0xFF, 0xFF}};
    // The first pixel is 0x401F: red 16, green 0, blue 31. Bit replication widens red to (16 << 3)
    // | (16 >> 2) = 132, so the B,G,R samples are 255, 0, 132.
    if (n == "rgb555") return {{0x1F, 0x40, 0x41, 0x51}, {0x00, 0x00, 0xFF, 0x7F}};
    if (n == "pal1-gray" || n == "pal1-colour") return {{0x80}, {0x40}};
    if (n == "pal4-colour") return {{0x1F}, {0x01}};
    if (n == "pal8-colour") return {{1, 2}, {3, 4}};
    return {{0, 255}, {10, 100}};  // 8-bit gray palettes
}

// One opening of a format with given flags. The flags decide bits and channels, and samples holds
// row 0 followed by row 1, with three-channel pixels in B,G,R order whatever order the format
// stores.
struct ReadCase {
    const Format* format;
    int32_t flags;
    int32_t bits;
    int32_t channels;
    std::vector<uint32_t> samples;  // both rows
};

// Turns gray samples into the three-channel form of the same picture: {0, 200} becomes {0, 0, 0,
// 200, 200, 200}.
std::vector<uint32_t> triple(const std::vector<uint32_t>& gray) {
    std::vector<uint32_t> out;
    for (uint32_t v : gray) out.insert(out.end(), {v, v, v});
    return out;
}

// Expected samples, computed by hand from the value rules: 8 -> 16 bits x 257,
// 16 -> 8 bits >> 8, 12-bit level x 16, gray (9798 R + 19235 G + 3736 B +
// 16384) >> 15 at the stored precision, 5-bit values widened by bit
// replication, palettes through their colours.
std::vector<ReadCase> read_cases() {
    const std::vector<uint32_t> bgr24{10, 20, 30, 255, 0, 128, 0, 0, 0, 1, 2, 3};
    // First pixel, R 30, G 20, B 10: (293940 + 384700 + 37360 + 16384) >> 15 = 732384 >> 15 = 22.
    // The 16-bit gray cases expect 22 x 257 = 5654, because gray is formed at the stored 8 bits
    // and widened afterwards.
    const std::vector<uint32_t> gray24{22, 67, 0, 2};
    const std::vector<uint32_t> bgr48{258, 772, 65535, 32768, 0, 255, 0, 0, 0, 4096, 8192, 12288};
    const std::vector<uint32_t> bgr48to8{1, 3, 255, 128, 0, 0, 0, 0, 0, 16, 32, 48};
    // Gray of 48-bit pixels is formed from the full 16-bit samples and only then cut to 8 bits.
    // The second pixel shows the order: 3812 >> 8 = 14, while cutting the samples to 8 bits first
    // would give 15.
    const std::vector<uint32_t> gray48{20078, 3812, 0, 8950};
    const std::vector<uint32_t> rgb555{255, 0, 132, 8, 82, 165, 0, 0, 0, 255, 255, 255};
    // In this table flags 2 keeps the natural layout of the format and 34 cuts it to 8 bits with
    // the channels kept. 18 and 50 give one 8-bit channel, 35 three 8-bit channels, 66 three
    // 16-bit channels and 258 one 16-bit channel.
    return {
        {&kGray8, 2, 8, 1, {0, 200, 17, 255}},
        {&kGray8, 18, 8, 1, {0, 200, 17, 255}},
        {&kGray8, 34, 8, 1, {0, 200, 17, 255}},
        {&kGray8, 50, 8, 1, {0, 200, 17, 255}},
        {&kGray8, 35, 8, 3, triple({0, 200, 17, 255})},
        {&kGray8, 66, 16, 3, triple({0, 51400, 4369, 65535})},
        {&kGray8, 258, 16, 1, {0, 51400, 4369, 65535}},

        {&kGray12, 2, 16, 1, {43968, 65520, 16, 32768}},
        {&kGray12, 258, 16, 1, {43968, 65520, 16, 32768}},
        {&kGray12, 18, 8, 1, {171, 255, 0, 128}},
        {&kGray12, 34, 8, 1, {171, 255, 0, 128}},
        {&kGray12, 35, 8, 3, triple({171, 255, 0, 128})},
        {&kGray12, 66, 16, 3, triple({43968, 65520, 16, 32768})},

        {&kGray16, 2, 16, 1, {4660, 65535, 128, 32768}},
        {&kGray16, 258, 16, 1, {4660, 65535, 128, 32768}},
        {&kGray16, 18, 8, 1, {18, 255, 0, 128}},
        {&kGray16, 34, 8, 1, {18, 255, 0, 128}},
        {&kGray16, 50, 8, 1, {18, 255, 0, 128}},
        {&kGray16, 35, 8, 3, triple({18, 255, 0, 128})},
        {&kGray16, 66, 16, 3, triple({4660, 65535, 128, 32768})},

        {&kBgr24, 2, 8, 3, bgr24},
        {&kBgr24, 34, 8, 3, bgr24},
        {&kBgr24, 35, 8, 3, bgr24},
        {&kBgr24, 18, 8, 1, gray24},
        {&kBgr24, 50, 8, 1, gray24},
        {&kBgr24, 258, 16, 1, {5654, 17219, 0, 514}},
        {&kBgr24, 66, 16, 3, {2570, 5140, 7710, 65535, 0, 32896, 0, 0, 0, 257, 514, 771}},
        {&kRgb24, 2, 8, 3, bgr24},
        {&kRgb24, 18, 8, 1, gray24},
        {&kBgr32, 2, 8, 3, bgr24},
        {&kBgr32, 18, 8, 1, gray24},

        {&kBgr48, 2, 16, 3, bgr48},
        {&kBgr48, 66, 16, 3, bgr48},
        {&kBgr48, 34, 8, 3, bgr48to8},
        {&kBgr48, 35, 8, 3, bgr48to8},
        {&kBgr48, 258, 16, 1, gray48},
        {&kBgr48, 18, 8, 1, {78, 14, 0, 34}},
        {&kRgb48, 2, 16, 3, bgr48},
        {&kRgb48, 258, 16, 1, gray48},
        {&kBgra64, 2, 16, 3, bgr48},
        {&kBgra64, 258, 16, 1, gray48},

        {&kRgb555, 2, 8, 3, rgb555},
        {&kRgb555, 18, 8, 1, {69, 98, 0, 255}},
        {&kRgb555, 66, 16, 3, {65535, 0, 33924, 2056, 21074, 42405, 0, 0, 0, 65535, 65535, 65535}},

        {&kPal1Gray, 2, 8, 1, {255, 0, 0, 255}},
        {&kPal1Gray, 258, 16, 1, {65535, 0, 0, 65535}},
        {&kPal1Gray, 66, 16, 3, triple({65535, 0, 0, 65535})},
        {&kPal1Colour, 2, 8, 3, {255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0}},
        {&kPal1Colour, 18, 8, 1, {29, 76, 76, 29}},
        {&kPal4Colour, 2, 8, 3, {16, 32, 48, 255, 255, 255, 0, 0, 0, 16, 32, 48}},
        {&kPal4Colour, 18, 8, 1, {35, 255, 0, 35}},
        {&kPal8Colour, 2, 8, 3, {16, 32, 48, 255, 255, 255, 0, 0, 255, 255, 0, 0}},
        {&kPal8Colour, 18, 8, 1, {35, 255, 76, 29}},
        {&kPal8Colour, 258, 16, 1, {8995, 65535, 19532, 7453}},
        {&kPal8Descending, 2, 8, 1, {255, 0, 245, 155}},
        {&kPal8Descending, 35, 8, 3, triple({255, 0, 245, 155})},
        // an ascending gray palette: natural samples are the raw index
        {&kPal8Half, 2, 8, 1, {0, 255, 10, 100}},
        {&kPal8Half, 18, 8, 1, {0, 127, 5, 50}},
        {&kPal8Half, 258, 16, 1, {0, 32639, 1285, 12850}},
    };
}

class RowEngineTest : public LeakCheckedTest {};

// Opens each format with the flags of its case and compares the reported layout before the
// samples, since the samples only make sense in that layout. The trace names format and flags, as
// the loop runs every case through the same lines.
TEST_F(RowEngineTest, SamplesOfEveryFormatAndFlags) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(std::string(c.format->name) + " flags " + std::to_string(c.flags));
        Bitmap bmp = make_bitmap(*c.format, 2, rows_of(*c.format));
        Engine e(bmp.get(), c.flags);
        ASSERT_EQ(e.result(), 1);
        EXPECT_EQ(e.bits(), c.bits);
        EXPECT_EQ(e.channels(), c.channels);
        // Only a lower bound: the engine may report more bytes than two pixels need. For bgr48
        // with flags 2 the bound is 2 * 3 * 16 / 8 = 12 bytes.
        EXPECT_GE(UtlRowBytes(e.get()), 2 * c.channels * c.bits / 8);
        EXPECT_EQ(e.read_all(2, 2), c.samples);
    }
}

// Rows are read backwards and before any begin, so a read may depend neither on row order nor on a
// begin. The begin in the middle must not disturb later reads either, and UtlRowReadAt has to
// deliver the same samples as UtlRowRead.
TEST_F(RowEngineTest, ReadsNeedNoBeginAndRepeat) {
    Bitmap bmp = make_bitmap(kBgr24, 2, rows_of(kBgr24));
    Engine e(bmp.get(), 2);
    const auto row1 = e.read(1, 2);
    const auto row0 = e.read(0, 2);
    EXPECT_EQ(e.read(1, 2), row1);
    EXPECT_EQ(UtlRowBegin(e.get()), 1);
    EXPECT_EQ(e.read(0, 2), row0);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(UtlRowReadAt(e.get(), buffer.data(), 1, 0, 0), 1);
    // Two pixels of three channels make the 6 samples of the row.
    EXPECT_EQ(e.unpack(buffer.data(), 6), row1);
}

// Writing back what was read leaves the stored pixels as they were, and a
// second read gives the first one again.
TEST_F(RowEngineTest, WriteOfReadSamplesRoundTrips) {
    const int32_t allFlags[] = {2, 18, 34, 35, 50, 66, 258};
    const Format* formats[] = {&kGray8,  &kGray12, &kGray16, &kBgr24,     &kRgb24,      &kBgr32,
                               &kBgr48,  &kRgb48,  &kBgra64, &kRgb555,    &kPal1Gray,   &kPal1Colour,
                               &kPal4Colour, &kPal8Colour, &kPal8Descending, &kPal8Half};
    for (const Format* f : formats) {
        for (int32_t flags : allFlags) {
            SCOPED_TRACE(std::string(f->name) + " flags " + std::to_string(flags));
            Bitmap bmp = make_bitmap(*f, 2, rows_of(*f));
            // Taken before the first write, so the later comparison is against the untouched
            // picture.
            const auto stored = bmp.pixels();
            Engine e(bmp.get(), flags);
            ASSERT_EQ(e.result(), 1);
            const auto first = e.read_all(2, 2);
            for (int32_t y = 0; y < 2; ++y) {
                // read_all returns both rows in one list, so row y starts at y * samples_per_row
                // and is cut out before it is packed into the engine's sample layout.
                const std::vector<uint32_t> row(first.begin() + y * e.samples_per_row(2),
                                                first.begin() + (y + 1) * e.samples_per_row(2));
                ASSERT_EQ(UtlRowWrite(e.get(), e.pack(row).data(), y, 0, 0), 1);
            }
            // Gray samples of a colour palette or 5-5-5 colour land on the
            // nearest storable colour, whose gray differs: only the
            // information-keeping cases must round trip.
            const bool colourStore = f == &kRgb555 || f == &kPal1Colour || f == &kPal4Colour || f == &kPal8Colour;
            // With rgb555 and flags 18 the first pixel reads as gray 69. Five bits per channel can
            // only hold 66 near it, so the second read gives 66 and the comparison would fail
            // without any error in the engine.
            if (!(colourStore && e.channels() == 1)) {
                EXPECT_EQ(e.read_all(2, 2), first);
            }
            // (the unused fourth byte of 32-bit pixels is written as 0)
            if (flags == 2 && f != &kBgr32) {
                // Other flags may change the bytes and still keep the samples: gray16 level 0x1234
                // reads as 18 with flags 18 and is stored as 18 * 257 = 0x1212, which reads as 18
                // again.
                EXPECT_EQ(bmp.pixels(), stored) << "natural samples must store back exactly";
            }
        }
    }
}

// A conversion on the way into the bitmap. The samples are given in the layout the flags select,
// B,G,R for three channels, and the stored bytes in the bitmap's own layout.
struct WriteCase {
    const Format* format;
    int32_t flags;
    std::vector<uint32_t> samples;  // one row of two pixels
    std::vector<uint8_t> stored;    // expected stored bytes of row 0
};

TEST_F(RowEngineTest, WritesConvertToTheStoredFormat) {
    // Traces of the first entries: B 10, G 20, R 30 has gray 22, and 22 * 257 = 0x1616. Sample
    // 0x1238 gives 0x1240 >> 4 = 0x124, stored low byte first, while 0xFFFF would round up to
    // 0x1000 and is clamped to 0xFFF. Sample 0xAB repeats its high nibble and becomes 0xABA.
    const std::vector<WriteCase> cases = {
        // three 8-bit samples into 16-bit gray: gray at 8 bits, x 257
        {&kGray16, 35, {10, 20, 30, 255, 255, 255}, {0x16, 0x16, 0xFF, 0xFF}},
        // 16-bit samples into 12-bit gray: (s + 8) >> 4, clamped
        {&kGray12, 2, {0x1238, 0xFFFF}, {0x24, 0x01, 0xFF, 0x0F}},
        // 8-bit samples into 12-bit gray: bit replication
        {&kGray12, 18, {0xAB, 0xFF}, {0xBA, 0x0A, 0xFF, 0x0F}},
        // gray into colour: replicated
        {&kBgr24, 18, {7, 250}, {7, 7, 7, 250, 250, 250}},
        {&kBgr48, 258, {0x1234, 0}, {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0, 0, 0, 0, 0, 0}},
        // 16-bit samples into 8-bit colour: >> 8; R,G,B storage gets them swapped
        {&kRgb24, 66, {0x0100, 0x0200, 0x03FF, 0xFFFF, 0, 0}, {3, 2, 1, 0, 0, 255}},
        // 32 bits: the fourth byte is written as 0
        {&kBgr32, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 0, 4, 5, 6, 0}},
        // 64 bits: alpha stays as stored (0xABCD, 0x0000)
        {&kBgra64, 2, {1, 2, 3, 4, 5, 6}, {1, 0, 2, 0, 3, 0, 0xCD, 0xAB, 4, 0, 5, 0, 6, 0, 0, 0}},
        // palettes: the nearest entry
        {&kPal8Colour, 2, {250, 250, 250, 20, 30, 40}, {2, 1}},
        {&kPal8Descending, 2, {254, 3}, {1, 252}},
        {&kPal8Half, 2, {77, 200}, {77, 200}},  // raw index
        {&kPal8Half, 18, {77, 200}, {154, 254}},  // nearest level, first entry on ties: 77 = 154 / 2, 127 = 254 / 2
        {&kPal1Colour, 2, {200, 0, 10, 0, 0, 240}, {0x80}},
        // 5-5-5: the top five bits of each 8-bit value
        {&kRgb555, 2, {255, 0, 132, 8, 82, 165}, {0x1F, 0x40, 0x41, 0x51}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.format->name) + " flags " + std::to_string(c.flags));
        // The bitmap starts with the picture from rows_of, not blank. The 64-bit case relies on
        // this: its expected alpha words 0xABCD and 0x0000 are those of that picture.
        Bitmap bmp = make_bitmap(*c.format, 2, rows_of(*c.format));
        const auto row1 = bmp.row(1);
        Engine e(bmp.get(), c.flags);
        ASSERT_EQ(e.result(), 1);
        ASSERT_EQ(UtlRowWrite(e.get(), e.pack(c.samples).data(), 0, 0, 0), 1);
        const auto row0 = bmp.row(0);
        // Compares only as many leading bytes as the case lists; whatever the row holds after them
        // is left out of the comparison.
        EXPECT_EQ(std::vector<uint8_t>(row0.begin(), row0.begin() + static_cast<ptrdiff_t>(c.stored.size())), c.stored);
        EXPECT_EQ(bmp.row(1), row1) << "another row changed";
    }
}

// 8-bit samples into 12-bit gray and back give the same samples for every value.
TEST_F(RowEngineTest, TwelveBitKeepsEveryEightBitValue) {
    // One row of 256 pixels has room for each 8-bit value once. Tracing 0xAB: it is stored as
    // 0xABA, read as 0xABA * 16 = 0xABA0, and >> 8 gives 0xAB back.
    Bitmap bmp(256, 1, 12, COLOR_ORDER_GRAY);
    Engine e(bmp.get(), 18);
    std::vector<uint32_t> ramp(256);
    for (uint32_t i = 0; i < 256; ++i) ramp[i] = i;
    ASSERT_EQ(UtlRowWrite(e.get(), e.pack(ramp).data(), 0, 0, 0), 1);
    EXPECT_EQ(e.read(0, 256), ramp);
}

TEST_F(RowEngineTest, OpenRefusals) {
    Bitmap bmp(2, 2, 24);
    // Starts as a non-null value that is no engine, so the null check after the refused open
    // proves that UtlRowOpen cleared the output itself. The value is never used as an engine.
    HROWENGINE engine = reinterpret_cast<HROWENGINE>(&bmp);
    EXPECT_EQ(UtlRowOpen(nullptr, &engine, 2), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(UtlRowOpen(bmp.get(), nullptr, 2), FX_ERR_NULL_ARGUMENT);
    // 0, 1 and 16 lack the bit 2 that the flags of the reading table share, and 0x1000 is a bit
    // none of them uses. The next three ask for layouts that exclude each other, such as 16 with 1
    // (one channel against three) or 32 with 256 (8 bits against 16). -1 sets every bit.
    for (int32_t flags : {0, 1, 16, 2 | 0x1000, 2 | 16 | 1, 2 | 16 | 64, 2 | 32 | 256, -1}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(UtlRowOpen(bmp.get(), &engine, flags), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(engine, nullptr);
    }
    BitmapDescriptor empty{};
    // The descriptor is valid and has a size and depth, but no pixel storage was allocated for it.
    // Open must tell this apart from a null argument.
    ASSERT_EQ(KrnInitBitmap(&empty, 168, 4, 4, 24), 1);
    EXPECT_EQ(UtlRowOpen(&empty, &engine, 2), FX_ERR_NO_BITMAP);
    EXPECT_EQ(engine, nullptr);
}

// The bitmap has two rows, so -1 and 2 are the nearest rows outside it, and the two extreme values
// would overflow a row offset computed before the range check. The remaining arguments of these
// calls are valid, which leaves the row as the only reason to refuse.
TEST_F(RowEngineTest, RowAndArgumentRefusals) {
    Bitmap bmp = make_bitmap(kGray8, 2, rows_of(kGray8));
    Engine e(bmp.get(), 2);
    std::vector<uint8_t> buffer(64, 0);
    for (int32_t row : {-1, 2, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(UtlRowRead(e.get(), buffer.data(), row, 0, 0), KRN_ERR_BAD_ROW);
        EXPECT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 2, row, 1, 8), KRN_ERR_BAD_ROW);
        EXPECT_EQ(UtlRowWrite(e.get(), buffer.data(), row, 0, 0), KRN_ERR_BAD_ROW);
        EXPECT_EQ(UtlRowWriteAt(e.get(), buffer.data(), row, 0, 0), KRN_ERR_BAD_ROW);
        EXPECT_EQ(UtlRowPutAt(e.get(), buffer.data(), row, 0, 0), KRN_ERR_BAD_ROW);
    }
    EXPECT_EQ(UtlRowRead(e.get(), nullptr, 0, 0, 0), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlRowWrite(e.get(), nullptr, 0, 0, 0), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlRowRead(nullptr, buffer.data(), 0, 0, 0), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlRowBegin(nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlRowStep(nullptr), FX_ERR_NULL_ARGUMENT);
    // This function returns a pointer and has no error code to give, so null is its refusal.
    // UtlRowFree on the next line has no result at all and must simply accept null.
    EXPECT_EQ(UtlRowAllocBuffer(nullptr), nullptr);
    UtlRowFree(nullptr);
    // The buffer handed to the refused writes is all zero, so a row that was stored after all
    // would wipe out 200, 17 or 255.
    EXPECT_EQ(bmp.pixels(), (std::vector<uint8_t>{0, 200, 17, 255})) << "a refused write changed pixels";
}

// The storage is freed while the engine is still open. The engine must therefore look at the
// bitmap on each call instead of relying on what it found when it was opened.
TEST_F(RowEngineTest, ReleasedStorageIsRefused) {
    Bitmap bmp = make_bitmap(kGray8, 2, rows_of(kGray8));
    Engine e(bmp.get(), 2);
    ASSERT_EQ(KrnFreeBitmap(bmp.get()), 1);
    std::vector<uint8_t> buffer(64, 0);
    EXPECT_EQ(UtlRowRead(e.get(), buffer.data(), 0, 0, 0), FX_ERR_NO_BITMAP);
    EXPECT_EQ(UtlRowWrite(e.get(), buffer.data(), 0, 0, 0), FX_ERR_NO_BITMAP);
}

// A caller may store any value in the first 32 bits of the engine. Reading is tried with 0 there
// and begin, write and read with -1, so the engine must not take state or a validity mark from
// that field.
TEST_F(RowEngineTest, ReservedFirstFieldMayBeOverwritten) {
    Bitmap bmp = make_bitmap(kBgr24, 2, rows_of(kBgr24));
    Engine e(bmp.get(), 2);
    *reinterpret_cast<int32_t*>(e.get()) = 0;
    EXPECT_EQ(e.read_all(2, 2), (std::vector<uint32_t>{10, 20, 30, 255, 0, 128, 0, 0, 0, 1, 2, 3}));
    *reinterpret_cast<int32_t*>(e.get()) = -1;
    EXPECT_EQ(UtlRowBegin(e.get()), 1);
    EXPECT_EQ(UtlRowWrite(e.get(), e.pack({1, 2, 3, 4, 5, 6}).data(), 1, 0, 0), 1);
    EXPECT_EQ(e.read(1, 2), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

// ---- padded reads ---------------------------------------------------------------

TEST_F(RowEngineTest, PaddedReadRepeatsTheEndPixels) {
    // width is the width of the bitmap and readWidth the number of pixels asked for. The expected
    // list holds readWidth + 2 pixels: the first one twice, the middle, and the last one read
    // twice.
    struct Case {
        const Format* format;
        int32_t flags;
        int32_t width;
        std::vector<uint8_t> row;
        int32_t readWidth;
        std::vector<uint32_t> expected;
    };
    // When fewer pixels are read than the row has, the repeated end is the last pixel read:
    // reading 2 of {1, 2, 3, 4} gives {1, 1, 2, 2}, and the 3 does not appear.
    const std::vector<Case> cases = {
        {&kBgr24, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, {1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9}},
        {&kGray16, 2, 2, {0x01, 0x10, 0x02, 0x20}, 2, {0x1001, 0x1001, 0x2002, 0x2002}},
        {&kGray8, 2, 1, {42}, 1, {42, 42, 42}},
        {&kGray8, 2, 4, {1, 2, 3, 4}, 2, {1, 1, 2, 2}},  // narrower than the row
        {&kBgr48, 2, 1, {1, 0, 2, 0, 3, 0}, 1, {1, 2, 3, 1, 2, 3, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format->name) + " width " + std::to_string(c.width));
        Bitmap bmp = make_bitmap(*c.format, c.width, {c.row});
        Engine e(bmp.get(), c.flags);
        // exactly the size callers allocate, so a sanitizer sees any overrun
        const size_t size = static_cast<size_t>(UtlRowBytes(e.get()) + 4 * e.channels());
        // The 4 bytes per channel on top of the row cover the two extra pixels at 16 bits, 2
        // pixels of 2 bytes. At 8 bits they take only half of that, so some bytes must stay
        // untouched.
        auto buffer = std::make_unique<uint8_t[]>(size);
        // A fill pattern that none of the expected rows contains, so a byte written behind the
        // padded row can be told from the fill.
        std::fill(buffer.get(), buffer.get() + size, 0xEE);
        ASSERT_EQ(UtlRowReadPadded(e.get(), buffer.get(), c.readWidth, 0, e.channels(), e.bits()), 1);
        const int32_t count = (c.readWidth + 2) * e.channels();
        EXPECT_EQ(e.unpack(buffer.get(), count), c.expected);
        // For the first case (3 + 2) * 3 = 15 samples of 8 bits take 15 bytes; from there to the
        // end of the buffer the fill must remain.
        const size_t used = static_cast<size_t>(count * e.bits() / 8);
        EXPECT_TRUE(std::all_of(buffer.get() + used, buffer.get() + size, [](uint8_t b) { return b == 0xEE; }))
            << "bytes after the padded row changed";
    }
}

// The channels and bits passed in must be those of the opened engine, here 3 and 8; they check the
// caller's buffer layout and do not request a conversion. The width must lie between 1 and the
// bitmap's 3. The last call uses matching values on the same engine and succeeds, so the refusals
// come from the arguments alone.
TEST_F(RowEngineTest, PaddedReadRefusesAMismatch) {
    Bitmap bmp(3, 1, 24);
    Engine e(bmp.get(), 2);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 3, 0, 1, 8), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 3, 0, 3, 16), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 4, 0, 3, 8), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 0, 0, 3, 8), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 3, 0, 3, 8), 1);
}

// ---- region confinement ------------------------------------------------------------

// An 8 x 3 bitmap whose region has two runs on row 1: [1, 3) and [5, 7).
// Every variant writes all rows with 0xFF samples; `confined` says whether
// only region pixels may change.
enum class Start { Never, Begin, BeginRegion, BeginProgress, BeginRegionProgress, BeginRect, BeginRectProgress };

int32_t start(HROWENGINE e, Start s) {
    // Covers two pixels of row 0 only. The tests still expect writes to every row to land after a
    // rectangle begin, because the rectangle sets the progress total and does not confine.
    const RECT rect{0, 0, 2, 1};
    switch (s) {
        // Leaves the engine without a begin and returns 1 so that callers can check each variant
        // in the same way.
        case Start::Never: return 1;
        case Start::Begin: return UtlRowBegin(e);
        case Start::BeginRegion: return UtlRowBeginRegion(e);
        case Start::BeginProgress: return UtlRowBeginProgress(e, 10, 90);
        case Start::BeginRegionProgress: return UtlRowBeginRegionProgress(e, 10, 90);
        case Start::BeginRect: return UtlRowBeginRect(e, &rect);
        case Start::BeginRectProgress: return UtlRowBeginRectProgress(e, 0, 100, &rect);
    }
    // Reached only by a variant the switch does not handle. Callers expect 1, so a new enumerator
    // without a case fails its test at once.
    return 0;
}

// Right and bottom edges are exclusive: {1, 1, 3, 2} covers pixels 1 and 2 of row 1. The function
// returns void because ASSERT_TRUE needs that; a failure leaves only this helper, not the calling
// test.
void set_two_run_region(Bitmap& bmp) {
    const RECT rects[] = {{1, 1, 3, 2}, {5, 1, 7, 2}};
    ASSERT_TRUE(core::set_bitmap_region(bmp.get(), region::Region::from_rects(rects)));
}

// Stored 0/1 per pixel: which pixels became 0xFF.
std::vector<int> changed_mask(const Bitmap& bmp, int32_t bytesPerPixel) {
    // Gives 24 entries, row by row, for the 8 x 3 bitmaps of these tests. The first byte of a
    // pixel stands for the whole pixel, so this works only for formats of whole bytes, and the
    // bitmap must hold no 0xFF before the writes under test.
    std::vector<int> mask;
    for (int32_t y = 0; y < 3; ++y) {
        const auto r = bmp.row(y);
        for (int32_t x = 0; x < 8; ++x) mask.push_back(r[static_cast<size_t>(x * bytesPerPixel)] == 0xFF ? 1 : 0);
    }
    return mask;
}

const std::vector<int> kRegionMask = {0, 0, 0, 0, 0, 0, 0, 0,  //
                                      0, 1, 1, 0, 0, 1, 1, 0,  //
                                      0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<int> kEverything(24, 1);

// An engine that was never begun is confined, like one begun with a region variant; the plain,
// progress and rectangle begins lift the confinement. All variants write the same full rows, so
// the mask shows the effect of the begin alone.
TEST_F(RowEngineTest, WritesAreConfinedPerBeginVariant) {
    const struct {
        Start start;
        bool confined;
    } cases[] = {{Start::Never, true},          {Start::Begin, false},
                 {Start::BeginRegion, true},    {Start::BeginProgress, false},
                 {Start::BeginRegionProgress, true}, {Start::BeginRect, false},
                 {Start::BeginRectProgress, false}};
    for (const auto& c : cases) {
        // With 8 bits a pixel number is also its byte offset, while 24 bits need a factor of 3, so
        // both ends of a run are checked with and without scaling.
        for (int32_t bits : {8, 24}) {
            SCOPED_TRACE("variant " + std::to_string(static_cast<int>(c.start)) + ", bits " + std::to_string(bits));
            Bitmap bmp(8, 3, bits);
            set_two_run_region(bmp);
            Engine e(bmp.get(), 2);
            ASSERT_EQ(start(e.get(), c.start), 1);
            const auto ones = e.pack(std::vector<uint32_t>(static_cast<size_t>(8 * e.channels()), 255));
            for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(UtlRowWrite(e.get(), ones.data(), y, 0, 0), 1);
            EXPECT_EQ(changed_mask(bmp, bits / 8), c.confined ? kRegionMask : kEverything);
        }
    }
}

TEST_F(RowEngineTest, PutAtIsAlwaysConfinedAndWriteAtFollowsTheBegin) {
    for (Start s : {Start::Begin, Start::BeginRegion}) {
        Bitmap bmp(8, 3, 8);
        set_two_run_region(bmp);
        Engine e(bmp.get(), 2);
        ASSERT_EQ(start(e.get(), s), 1);
        const auto ones = e.pack(std::vector<uint32_t>(8, 255));
        // Comes before the UtlRowWriteAt loop: after a plain begin that loop sets every pixel, and
        // the confinement of UtlRowPutAt could no longer be seen.
        ASSERT_EQ(UtlRowPutAt(e.get(), ones.data(), 1, 0, 0), 1);
        EXPECT_EQ(changed_mask(bmp, 1), kRegionMask);
        for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(UtlRowWriteAt(e.get(), ones.data(), y, 0, 0), 1);
        EXPECT_EQ(changed_mask(bmp, 1), s == Start::Begin ? kEverything : kRegionMask);
    }
}

// No begin is made here, the state that confines writes when a region is set. With no region there
// is nothing to confine to, and whole rows must be stored.
TEST_F(RowEngineTest, WithoutARegionEveryWriteIsWhole) {
    Bitmap bmp(8, 3, 8);
    Engine e(bmp.get(), 2);
    const auto ones = e.pack(std::vector<uint32_t>(8, 255));
    for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(UtlRowWrite(e.get(), ones.data(), y, 0, 0), 1);
    EXPECT_EQ(changed_mask(bmp, 1), kEverything);
}

// Runs that start and end inside a byte of packed rows keep the neighbours.
TEST_F(RowEngineTest, ConfinedWritesKeepPackedNeighbours) {
    // At 4 bits the run [1, 3) covers the low nibble of byte 0 and the high nibble of byte 1. At 1
    // bit both runs lie in the same byte and together make the bits 0x66, so the other bits have
    // to be merged from the old row.
    for (int32_t bits : {1, 4}) {
        SCOPED_TRACE(bits);
        const std::vector<COLORREF> bw = {0x000000u, 0xFFFFFFu};
        std::vector<COLORREF> gray16(16);
        // Spreads the levels evenly in steps of 17 from 0 to 255 with equal red, green and blue.
        // Entry 15 is 15 * 17 = 255, so the 255 samples written below match an entry exactly.
        for (uint32_t i = 0; i < 16; ++i) gray16[i] = (i * 17) * 0x010101u;
        Bitmap bmp(8, 3, bits, COLOR_ORDER_BGR, 1, bits == 1 ? bw.data() : gray16.data());
        set_two_run_region(bmp);
        Engine e(bmp.get(), 2);
        ASSERT_EQ(e.channels(), 1);
        const auto ones = e.pack(std::vector<uint32_t>(8, 255));
        for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(UtlRowWrite(e.get(), ones.data(), y, 0, 0), 1);
        // Pixels smaller than a byte cannot go through changed_mask, so the mask is built from
        // samples read back through the engine.
        std::vector<int> mask;
        for (int32_t y = 0; y < 3; ++y)
            for (uint32_t v : e.read(y, 8)) mask.push_back(v == 255 ? 1 : 0);
        EXPECT_EQ(mask, kRegionMask);
    }
}

// ---- progress -------------------------------------------------------------------------

struct ProgressRun {
    std::vector<int32_t> percents;
    std::vector<int32_t> results;  // begin, then each write
};

// Runs a begin and a number of writes on a fresh bitmap with a recorder installed. Reports are
// counted from 1, so stopAt 3 answers the third report with stopValue, and the default 0 never
// matches. The results are collected and not checked, because some tests expect a begin or write
// to return something other than 1.
ProgressRun run_progress(int32_t height, const std::function<int32_t(HROWENGINE)>& begin, int32_t writes,
                         int32_t stopAt = 0, int32_t stopValue = 0) {
    ProgressRun run;
    Bitmap bmp(2, height, 8);
    Engine e(bmp.get(), 2);
    ProgressRecorder recorder;
    recorder.stop_at = stopAt;
    recorder.stop_value = stopValue;
    // Must come before the begin, which already delivers the first value.
    recorder.install();
    run.results.push_back(begin(e.get()));
    const auto row = e.pack({9, 9});
    // The row number wraps at the height, so a test may ask for more writes than the bitmap has
    // rows. The loop also goes on after a write has returned a stop value.
    for (int32_t i = 0; i < writes; ++i) run.results.push_back(UtlRowWrite(e.get(), row.data(), i % height, 0, 0));
    // The callback is detached while the local recorder is still alive, and its values are copied
    // out before it goes out of scope.
    ProgressRecorder::remove();
    run.percents = recorder.percents;
    return run;
}

// After k counted writes the value is start + span * k / total, rounded down, and the begin
// delivers the start value first. The total is the bitmap height unless a rectangle sets it.
TEST_F(RowEngineTest, ProgressSequencesOfTheBeginVariants) {
    EXPECT_EQ(run_progress(4, UtlRowBegin, 4).percents, (std::vector<int32_t>{0, 25, 50, 75, 100}));
    EXPECT_EQ(run_progress(4, UtlRowBeginRegion, 4).percents, (std::vector<int32_t>{0, 25, 50, 75, 100}));
    // 51 + 49 * k / 4 for k = 1..4: 63, 75, 87, 100
    const auto ranged = [](HROWENGINE e) { return UtlRowBeginProgress(e, 51, 100); };
    EXPECT_EQ(run_progress(4, ranged, 4).percents, (std::vector<int32_t>{51, 63, 75, 87, 100}));
    const auto regionRanged = [](HROWENGINE e) { return UtlRowBeginRegionProgress(e, 0, 50); };
    // 50 * k / 4 for k = 1..4 is 12.5, 25, 37.5 and 50, cut to whole percents.
    EXPECT_EQ(run_progress(4, regionRanged, 4).percents, (std::vector<int32_t>{0, 12, 25, 37, 50}));
    // a rectangle of two rows sets the total; later writes report nothing more
    const auto rect = [](HROWENGINE e) {
        const RECT r{0, 1, 2, 3};
        return UtlRowBeginRect(e, &r);
    };
    EXPECT_EQ(run_progress(4, rect, 4).percents, (std::vector<int32_t>{0, 50, 100}));
    // the rectangle is clipped to the bitmap: rows 2..3 of 4
    const auto rectProgress = [](HROWENGINE e) {
        const RECT r{0, 2, 2, 10};
        return UtlRowBeginRectProgress(e, 20, 30, &r);
    };
    // Two rows over a span of 10 give 20 + 5 and 20 + 10. Without the clipping the total would be
    // 8 rows and the two writes would report 21 and 22.
    EXPECT_EQ(run_progress(4, rectProgress, 2).percents, (std::vector<int32_t>{20, 25, 30}));
    // a closing begin of (100, 100) delivers 100 once
    const auto closing = [](HROWENGINE e) { return UtlRowBeginProgress(e, 100, 100); };
    // The span is zero, so the four writes bring no growth over the 100 already reported and stay
    // silent.
    EXPECT_EQ(run_progress(4, closing, 4).percents, (std::vector<int32_t>{100}));
}

TEST_F(RowEngineTest, ProgressReportsOnlyGrowingValues) {
    // Each row adds only 0.4 percent: after rows 1 and 2 the value is still 0 and is not repeated,
    // and row 3 reaches 1.2 and reports 1. With steps below one percent no value is skipped, so 0
    // to 100 appear once each.
    const ProgressRun run = run_progress(250, UtlRowBegin, 250);
    std::vector<int32_t> expected;
    for (int32_t p = 0; p <= 100; ++p) expected.push_back(p);
    EXPECT_EQ(run.percents, expected);
}

TEST_F(RowEngineTest, AStopFromTheCallbackIsReturnedAfterTheRowIsStored) {
    // reports: 0 (begin), 25 (row 0), 50 (row 1: answered with 0)
    const ProgressRun run = run_progress(4, UtlRowBegin, 2, 3, 0);
    // The entries are the begin, row 0 and row 1; the third report answers 0, and the write that
    // caused it returns that 0.
    EXPECT_EQ(run.results, (std::vector<int32_t>{1, 1, 0}));

    Bitmap bmp(2, 4, 8);
    Engine e(bmp.get(), 2);
    ProgressRecorder recorder;
    // The begin makes the first report, so the second comes from the write below. Its answer of
    // -77 must reach the caller unchanged, although the row is already in the bitmap by then.
    recorder.stop_at = 2;
    recorder.stop_value = -77;
    recorder.install();
    ASSERT_EQ(UtlRowBegin(e.get()), 1);
    EXPECT_EQ(UtlRowWrite(e.get(), e.pack({5, 6}).data(), 0, 0, 0), -77);
    EXPECT_EQ(bmp.row(0)[0], 5);
    EXPECT_EQ(bmp.row(0)[1], 6);
}

// The begin's own report is the first one, so stopAt 1 answers it and no writes are needed. The
// answer is passed on as it is, whether 7 or 0; with no callback installed the begin returns 1.
TEST_F(RowEngineTest, BeginReturnsTheCallbacksAnswer) {
    EXPECT_EQ(run_progress(4, UtlRowBegin, 0, 1, 7).results, (std::vector<int32_t>{7}));
    const auto closing = [](HROWENGINE e) { return UtlRowBeginProgress(e, 100, 100); };
    EXPECT_EQ(run_progress(4, closing, 0, 1, 0).results, (std::vector<int32_t>{0}));
    Bitmap bmp(2, 2, 8);
    Engine e(bmp.get(), 2);
    EXPECT_EQ(UtlRowBeginProgress(e.get(), 100, 100), 1) << "without a callback";
}

// The callback is looked up at report time: detached around a write, that
// write reports nothing; the callback installed later gets what follows.
TEST_F(RowEngineTest, ProgressGoesToTheCurrentCallback) {
    Bitmap bmp(2, 4, 8);
    Engine e(bmp.get(), 2);
    ProgressRecorder first, second;
    first.install();
    ASSERT_EQ(UtlRowBegin(e.get()), 1);
    const auto row = e.pack({1, 1});
    KrnProgressCallback saved = nullptr;
    void* savedData = nullptr;
    // Installs no callback and saves the current one with its data, so that the same pair can be
    // put back after the write.
    KrnSwapProgressCallback(nullptr, nullptr, &saved, &savedData);
    ASSERT_EQ(UtlRowWrite(e.get(), row.data(), 0, 0, 0), 1);
    KrnSwapProgressCallback(saved, savedData, nullptr, nullptr);
    ASSERT_EQ(UtlRowWrite(e.get(), row.data(), 1, 0, 0), 1);
    second.install();
    ASSERT_EQ(UtlRowWrite(e.get(), row.data(), 2, 0, 0), 1);
    // The write made while detached still counted: its 25 is lost, and the next write reports 50,
    // not 25. The second recorder likewise continues at 75 and gets no start value.
    EXPECT_EQ(first.percents, (std::vector<int32_t>{0, 50}));
    EXPECT_EQ(second.percents, (std::vector<int32_t>{75}));
}

// UtlRowWriteAt, UtlRowPutAt and the three kinds of read leave the progress alone, so four rounds
// of them add nothing to the initial 0. UtlRowStep counts one row without storing anything, which
// lets a caller pair it with the calls that do not count.
TEST_F(RowEngineTest, OnlyWriteAndStepCount) {
    Bitmap bmp(2, 4, 8);
    Engine e(bmp.get(), 2);
    ProgressRecorder recorder;
    recorder.install();
    ASSERT_EQ(UtlRowBeginProgress(e.get(), 0, 100), 1);
    const auto row = e.pack({1, 1});
    std::vector<uint8_t> buffer(64);
    for (int32_t y = 0; y < 4; ++y) {
        ASSERT_EQ(UtlRowWriteAt(e.get(), row.data(), y, 0, 0), 1);
        ASSERT_EQ(UtlRowPutAt(e.get(), row.data(), y, 0, 0), 1);
        ASSERT_EQ(UtlRowRead(e.get(), buffer.data(), y, 0, 0), 1);
        ASSERT_EQ(UtlRowReadAt(e.get(), buffer.data(), y, 0, 0), 1);
        ASSERT_EQ(UtlRowReadPadded(e.get(), buffer.data(), 2, y, 1, 8), 1);
    }
    EXPECT_EQ(recorder.percents, (std::vector<int32_t>{0}));
    EXPECT_EQ(UtlRowStep(e.get()), 1);
    EXPECT_EQ(UtlRowWrite(e.get(), row.data(), 0, 0, 0), 1);
    EXPECT_EQ(recorder.percents, (std::vector<int32_t>{0, 25, 50}));
    // Three reports have been made so far, 0, 25 and 50, so the fourth is the 75 of the next step,
    // and UtlRowStep must return its answer of 3.
    recorder.stop_at = 4;
    recorder.stop_value = 3;
    EXPECT_EQ(UtlRowStep(e.get()), 3);
}

// An engine that was never begun counts over 0..100 of the height, without a report of 0.
TEST_F(RowEngineTest, UnbegunEngineReportsWithoutTheFirstValue) {
    // The function passed in place of a begin never touches the engine. With a height of 2 the
    // writes give 100 * 1 / 2 = 50 and then 100.
    const ProgressRun run = run_progress(2, [](HROWENGINE) { return 1; }, 2);
    EXPECT_EQ(run.percents, (std::vector<int32_t>{50, 100}));
}

// ---- allocation ----------------------------------------------------------------------

TEST_F(RowEngineTest, AllocationFailuresLeaveNothingBehind) {
    for (const Format* f : {&kGray8, &kBgr24, &kPal8Colour, &kPal1Colour}) {
        SCOPED_TRACE(f->name);
        Bitmap bmp = make_bitmap(*f, 2, rows_of(*f));
        // Runs the whole life of an engine and can fail at either allocation. It must release what
        // it got on every path, because the sweep calls it repeatedly and anything left behind
        // would add up.
        const auto call = [&]() -> int32_t {
            HROWENGINE e = nullptr;
            const int32_t r = UtlRowOpen(bmp.get(), &e, 2);
            if (r != 1) {
                EXPECT_EQ(e, nullptr);
                return r;
            }
            void* buffer = UtlRowAllocBuffer(e);
            if (buffer == nullptr) {
                // The engine was already opened when the buffer failed, so it has to be freed
                // here; after a failed open there is nothing to free.
                UtlRowFree(e);
                return FX_ERR_NO_MEMORY;
            }
            const int32_t read = UtlRowRead(e, buffer, 1, 0, 0);
            KrnFree(buffer, __LINE__, "row_engine_test");
            UtlRowFree(e);
            return read;
        };
        // The count is the same for the palette formats, so neither a palette nor the read itself
        // may cost an allocation of its own.
        EXPECT_EQ(sweep_allocation_failures(call, FX_ERR_NO_MEMORY), 2) << "an engine and a buffer";
    }
}

TEST_F(RowEngineTest, EnginesAreCounted) {
    Bitmap bmp(2, 2, 8);
    // The test compares with the count at its start, so engines open elsewhere do not matter. Two
    // engines with different flags may be open on one bitmap at the same time, and each free
    // lowers the count by one.
    const int32_t before = outstanding().Engines;
    HROWENGINE a = nullptr, b = nullptr;
    ASSERT_EQ(UtlRowOpen(bmp.get(), &a, 2), 1);
    ASSERT_EQ(UtlRowOpen(bmp.get(), &b, 35), 1);
    EXPECT_EQ(outstanding().Engines, before + 2);
    UtlRowFree(a);
    UtlRowFree(b);
    EXPECT_EQ(outstanding().Engines, before);
}

// The buffer of UtlRowAllocBuffer holds a padded row of the widest samples.
TEST_F(RowEngineTest, AllocatedBufferHoldsAPaddedRow) {
    Bitmap bmp(5, 1, 48);
    Engine e(bmp.get(), 2);
    // A plain row takes 5 * 3 * 2 = 30 bytes, but the padded read below writes 7 pixels, 42 bytes.
    // The buffer from UtlRowAllocBuffer must therefore be larger than the plain row.
    EXPECT_GE(UtlRowBytes(e.get()), 5 * 3 * 2);
    void* buffer = UtlRowAllocBuffer(e.get());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(UtlRowReadPadded(e.get(), buffer, 5, 0, 3, 16), 1);
    KrnFree(buffer, __LINE__, "row_engine_test");
}

}  // namespace
}  // namespace qx::test
