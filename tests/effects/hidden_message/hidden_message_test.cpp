// Embedding and extraction of hidden messages: the stored format pinned by
// hand-computed vectors, round trips over every depth class, entry checks in
// order, progress, allocation failures and the limits of the length fields.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hidden_message/message_format.h"
#include "message_test_support.h"

namespace {

using namespace msgtest;
using qx::test::Bitmap;
using qx::test::LeakCheckedTest;
using qx::test::ProgressRecorder;

// Exercises the embedding and extraction of hidden messages on bitmaps built in memory, checking
// return codes, pixels, the caller's options record and any file written. On the way in, a text or
// file becomes a byte stream that is scrambled with a password key, cut into 9-bit groups, turned
// into 16-bit codewords and spread over the low bits of the samples from a start pixel; extraction
// goes the other way and needs the same password and start. The coding tests call the helper
// functions directly, while the others go through the two Qx_ calls. Records filled by an
// extraction go to release_outputs before they are dropped.
class HiddenMessageTest : public LeakCheckedTest {};

// ---- the coding, by hand ---------------------------------------------------------

TEST(MessageCoding, GroupsAndCodewordsOfTheDocumentedExamples) {
    namespace f = qx::fx::message;
    // 61 62 63 -> 011000010 110001001 100011000 (+ zero fill)
    EXPECT_EQ(f::encode_group(0b011000010), 0x6053);
    // The nine bits split into three threes, each followed by its even-parity bit, and the fourth
    // nibble is the xor of the first three. Here 110 001 001 gives 1100, 0011, 0011, and C ^ 3 ^ 3
    // = C, hence 0xC33C.
    EXPECT_EQ(f::encode_group(0b110001001), 0xC33C);
    EXPECT_EQ(f::encode_group(0b100011000), 0x960F);
    // A value outside the "abc" stream, with three different nibbles: 101 100 011 gives A, 9, 6,
    // and A ^ 9 ^ 6 = 5.
    EXPECT_EQ(f::encode_group(0b101100011), 0xA965);
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    uint16_t words[3] = {};
    ASSERT_EQ(f::group_count(3), 3);
    // Three bytes are 24 bits but three groups take 27, so the last group, 100011, is filled with
    // three zero bits before it is encoded.
    f::encode_stream(abc, 3, words);
    EXPECT_EQ(words[0], 0x6053);
    EXPECT_EQ(words[1], 0xC33C);
    EXPECT_EQ(words[2], 0x960F);
    // Every group survives the round trip, and every codeword has even-parity
    // nibbles whose xor is zero (the fourth is the column parity).
    for (uint32_t g = 0; g < 512; ++g) {
        // 512 covers the whole range of a 9-bit group, so the loop checks the complete code table
        // and not a sample of it.
        const uint16_t w = f::encode_group(g);
        EXPECT_EQ(f::decode_group(w), g);
        EXPECT_EQ(((w >> 12) ^ (w >> 8) ^ (w >> 4) ^ w) & 0xF, 0);
        for (int n = 0; n < 4; ++n) EXPECT_EQ(__builtin_popcount((w >> (4 * n)) & 0xF) % 2, 0) << g;
    }
    // Codeword counts: G = ceil(8E/9); the capacity counts floor(8E/9) + 1.
    EXPECT_EQ(f::group_count(16), 15);
    // For 16 bytes, 8E = 128 and 128 / 9 is 14 remainder 2: rounding up and "floor plus one" both
    // give 15. They part only when 8E is a multiple of 9, as with 18 bytes below.
    EXPECT_EQ(f::read_codeword_count(16), 15);
    EXPECT_EQ(f::group_count(18), 16);
    EXPECT_EQ(f::read_codeword_count(18), 17);  // 8E = 144 is a multiple of 9
    // The capacity uses the larger read count times the bytes one codeword occupies: 15 * 16 = 240
    // in class 1, where a byte carries one bit, and 17 * 8 = 136 in class 2, where a 16-bit sample
    // carries four.
    EXPECT_EQ(f::required_bytes(16, 1), 240);
    EXPECT_EQ(f::required_bytes(18, 2), 136);
}

// Class 1 puts one codeword bit in each 8-bit sample, highest bit first; class 2 puts one nibble
// in each 16-bit sample, highest nibble first. The fill patterns make a change to a bit outside
// the carrier bits visible.
TEST(MessageCoding, PlacementOfTheFirstCodewordInBothClasses) {
    namespace f = qx::fx::message;
    // In binary 0110 0000 0101 0011. It has no repeated nibble and is not symmetric, so a wrong
    // bit or nibble order shows up in the result.
    const uint16_t word = 0x6053;
    uint8_t bytes[16];
    std::memset(bytes, 0xAA, sizeof bytes);  // 1010 1010: low bit 0
    f::place_segment<uint8_t>(bytes, 16, 0, &word, 1);
    std::string lsbs;
    for (uint8_t b : bytes) {
        lsbs.push_back(static_cast<char>('0' + (b & 1)));
        EXPECT_EQ(b & 0xFE, 0xAA);
    }
    // The string is built in sample order, so it reads like the codeword written from its highest
    // bit down.
    EXPECT_EQ(lsbs, "0110000001010011");

    uint8_t wide[8];
    std::memset(wide, 0xFF, sizeof wide);
    // Four samples hold the whole codeword. The fill is all ones, so the zero bits of the nibbles
    // must be cleared too: 0xFF with nibble 6 becomes 0xF6, and with nibble 0 becomes 0xF0.
    f::place_segment<uint16_t>(wide, 4, 0, &word, 1);
    // Little-endian words: nibbles 6, 0, 5, 3 in the low byte's low bits.
    const uint8_t expected[8] = {0xF6, 0xFF, 0xF0, 0xFF, 0xF5, 0xFF, 0xF3, 0xFF};
    // Comparing whole vectors also covers the high bytes, which have to stay 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 8), std::vector<uint8_t>(expected, expected + 8));
    // A segment that starts inside a codeword continues it.
    std::memset(bytes, 0, sizeof bytes);
    f::place_segment<uint8_t>(bytes, 6, 10, &word, 1);  // samples 10..15: bits 5..0 = 010011
    // The samples hold 0, 1, 0, 0, 1, 1 in order. The expression puts the first sample in bit 0,
    // so the expected literal is 010011 read backwards, 110010.
    EXPECT_EQ(bytes[0] | bytes[1] << 1 | bytes[2] << 2 | bytes[3] << 3 | bytes[4] << 4 | bytes[5] << 5, 0b110010);
}

TEST(MessageCoding, ScramblingUsesTheFirstLBytesOfTheUtf16Form) {
    namespace f = qx::fx::message;
    // "abc": L = 3 -> key bytes 61 00 62, repeating.
    const char16_t pw[] = u"abc";
    // The length given is in UTF-16 units, but the same number is used as the count of key bytes.
    // Three units are six bytes, of which only 61 00 62 are used, so the last character does not
    // enter the key here.
    const f::Key key(pw, 3);
    uint8_t data[7] = {0, 0, 0, 0, 0, 0, 0xFF};
    // Scrambling adds the key byte modulo 256; it is not an xor. The zero bytes show the key
    // itself, and the last byte wraps around: index 6 uses key byte 6 % 3 = 0, and 0xFF + 0x61 =
    // 0x160 leaves 0x60, where an xor would give 0x9E.
    f::scramble(data, 7, key);
    const uint8_t expected[7] = {0x61, 0x00, 0x62, 0x61, 0x00, 0x62, 0x60};
    EXPECT_EQ(std::vector<uint8_t>(data, data + 7), std::vector<uint8_t>(expected, expected + 7));
    // Adding is not its own inverse, so unscrambling is a separate function that subtracts: 0x60 -
    // 0x61 wraps back to 0xFF.
    f::unscramble(data, 7, key);
    EXPECT_EQ(data[6], 0xFF);
}

// ---- golden stored format ---------------------------------------------------------

// "A" with password "pw" at (0, 0). Stream (hand-assembled):
//   04 00 00 00 | 01 FF 00 06 | 70 00 77 00 00 00 | 41 00 00 00
// scrambled with key bytes 70 00 (L = 2):
//   74 00 70 00 71 FF 70 06 E0 00 E7 00 70 00 B1 00 70 00
// First groups by hand: 011101000 -> 0110 1010 0000 + 1100 = 0x6A0C;
// 000000001 -> 0x0033. The rest by an independent encoder. E = 18 and
// 8E = 144 is a multiple of 9, so R counts 17 codewords: 272 bytes.
const std::vector<uint16_t> kGoldenA = {0x6A0C, 0x0033, 0xC00C, 0x00FF, 0x0FF0, 0xF690, 0x0066, 0x690F,
                                        0x0033, 0xC693, 0x0066, 0x9009, 0x05C9, 0x3003, 0x0F0F, 0x0000};

// The same 16 codewords must come out of both depth classes, since the class decides only how
// codewords are spread over samples and not what they contain.
TEST_F(HiddenMessageTest, GoldenStoredFormatOfATinyMessage) {
    for (int bpp : {24, 16}) {
        // 24-bit: 8 x 12 pixels hold 288 bytes >= 272; 16-bit gray: 136 bytes needed.
        Bitmap bmp(8, 12, bpp, bpp == 16 ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR);
        const std::u16string text = u"A", pw = u"pw";
        // An explicit start is needed because the default lies at an eighth of the width and
        // height, (1, 1) here, and the message needs nearly the whole 24-bit bitmap.
        const POINT start{0, 0};
        MessageOptions o = options();
        // Extraction stores its result in the same field, so Message is a pointer to non-const
        // units. The cast drops const only to fill the record.
        o.Message = const_cast<QX_WCHAR*>(text.c_str());
        o.Password = pw.c_str();
        o.Position = &start;
        ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS) << bpp;
        EXPECT_EQ(lift(bmp, start, kGoldenA.size()), kGoldenA) << bpp;
        // Nothing after the last codeword changed (the bitmap started at zero).
        const size_t usedBytes = kGoldenA.size() * (bpp == 24 ? 16 : 8);
        const Bytes all = bmp.pixels();
        EXPECT_TRUE(std::all_of(all.begin() + static_cast<std::ptrdiff_t>(usedBytes), all.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

// The shipped default password pinned: "abc", no password, a 24-bit 100 x 100
// zero bitmap. Stream 08 00 00 00 01 FF 00 00 61 00 62 00 63 00 00 00 (E = 16,
// G = 15, R = 240), scrambled with "QxfxHidden..." -> 59 00 78 00 67 FF 78 00
// A9 00 CB 00 C7 00 64 00; the data start at pixel (12, 12).
TEST_F(HiddenMessageTest, GoldenVectorOfTheDefaultPassword) {
    // The expected codewords hold bytes scrambled with this exact key, so they mean nothing in a
    // build that uses another default.
    if (std::u16string(qx::fx::message::kDefaultPassword) != u"QxfxHiddenMessageDefaultKey01")
        GTEST_SKIP() << "built with another default password";
    Bitmap bmp(100, 100, 24);
    const std::u16string text = u"abc";
    // With Password left null the default key scrambles the stream, but no password is stored: the
    // eighth header byte, its length, is 00 in the stream above, against 06 for "pw".
    MessageOptions o = options();
    o.Message = const_cast<QX_WCHAR*>(text.c_str());
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
    const std::vector<uint16_t> expected = {0x5C5C, 0x0033, 0xF00F, 0x00CC, 0x6FF6, 0xF6C5, 0x0000, 0x5A3C,
                                            0x0033, 0x9A9A, 0x00CC, 0x3C0F, 0x039A, 0x9009, 0x0000};
    EXPECT_EQ(lift(bmp, POINT{12, 12}, expected.size()), expected);
    // Exactly the 240 bytes from pixel (12, 12) of row 12 may differ from zero.
    const Bytes all = bmp.pixels();
    // A row of 100 24-bit pixels is 300 bytes and pixel 12 starts 36 bytes into it, so the data
    // cover bytes 3636 to 3875 and end inside row 12.
    const size_t first = 12 * 300 + 36;
    for (size_t i = 0; i < all.size(); ++i)
        if (i < first || i >= first + 240) { ASSERT_EQ(all[i], 0) << i; }
}

// ---- round trips -----------------------------------------------------------------------

struct Carrier {
    // Becomes the first part of the parameterised test's name, so it must be unique among the
    // carriers and made of letters, digits or underscores.
    const char* name;
    int32_t bpp;
    int32_t color_order;
    int gray_kind;  // 8-bit: palette 1 ascending, 2 descending
};

// Builds a bitmap filled from a seed. Tests that need the same starting pixels twice call it again
// with the same seed, so equal arguments have to give equal content.
Bitmap make_carrier(const Carrier& c, int32_t w, int32_t h, uint32_t seed) {
    std::vector<COLORREF> palette(256);
    for (int i = 0; i < 256; ++i) {
        // Kind 2 runs from white down to black: index 0 gets level 255 and index 255 gets level 0.
        // Any other kind gets the ascending ramp.
        const uint32_t level = c.gray_kind == 2 ? 255u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
        // Repeats the level in all three colour bytes, for example 5 becomes 0x050505, so the
        // entry is gray whichever byte is red or blue.
        palette[static_cast<size_t>(i)] = level * 0x010101u;
    }
    // The palette is handed over for 8-bit bitmaps only; the other depths ignore the ramp built
    // above.
    Bitmap b(w, h, c.bpp, c.color_order, 1, c.bpp == 8 ? palette.data() : nullptr);
    b.randomize(seed);
    return b;
}

// One combination of the table: which carrier, file or text as payload, own or default password,
// and latest possible or default start.
struct RoundTrip {
    Carrier carrier;
    bool file;
    bool password;
    bool last_row;
};

// Besides naming the test, the result names the scratch folder of the case, so two combinations
// must not give the same string.
std::string round_trip_name(const ::testing::TestParamInfo<RoundTrip>& info) {
    const RoundTrip& r = info.param;
    return std::string(r.carrier.name) + (r.file ? "_file" : "_text") + (r.password ? "_password" : "_default") +
           (r.last_row ? "_lastRow" : "_defaultPosition");
}

class MessageRoundTrip : public LeakCheckedTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(MessageRoundTrip, ReadsBackWhatWasHiddenAndChangesOnlyTheLowBits) {
    const RoundTrip p = GetParam();
    const int32_t w = 96, h = 80;
    Bitmap bmp = make_carrier(p.carrier, w, h, 7);
    // If the palette were not recognised as the intended gray ramp, the case would fail for a
    // reason that has nothing to do with the message.
    if (p.carrier.bpp == 8) { ASSERT_EQ(KrnGrayKind(bmp.get()), p.carrier.gray_kind); }
    ScratchFolder scratch(std::string("roundtrip_") + round_trip_name({p, 0}));
    const fs::path inFolder = scratch.path() / "in", outFolder = scratch.path() / "out";
    fs::create_directories(inFolder);
    fs::create_directories(outFolder);

    // The two escaped characters check that both bytes of a unit are kept: one lies above ASCII
    // with a zero high byte, the other has a high byte of 4E.
    const std::u16string text = u"Hidden \u00e9\u4e2d text, plus a few more characters.";
    const std::u16string password = u"s3cret pass";
    Bytes fileBytes(120);
    // A fixed seed gives the same payload in each run, and its bytes take values from the whole
    // range, zeros not excluded.
    std::mt19937 gen(3);
    for (auto& b : fileBytes) b = static_cast<uint8_t>(gen());
    const fs::path source = inFolder / "payload.bin";
    write_all(source, fileBytes);
    const std::u16string sourceName = u16(source.string());

    // Stream length, for the last-row position and the changed range.
    const int64_t pBytes = p.password ? 2 * static_cast<int64_t>(password.size() + 1) : 0;
    // The stream is an 8-byte header, the optional password, then either the text or the full
    // source path followed by the 120 file bytes. Strings take two bytes a unit plus a two-byte
    // zero: the 43-unit text without a password gives 8 + 88 = 96.
    const int64_t e = p.file ? 8 + pBytes + 2 * static_cast<int64_t>(sourceName.size() + 1) + 120
                             : 8 + pBytes + 2 * static_cast<int64_t>(text.size() + 1);
    const int dc = depth_class_of(bmp.get());
    const int64_t pixelBytes = p.carrier.bpp / 8;
    // The default start, (12, 10) for 96 x 80. The record gets no position in that case, so this
    // value serves only to work out which bytes may change.
    POINT start{w / 8, h / 8};
    if (p.last_row) {  // the latest start that still fits: the last codeword ends in the last row
        // Rounds up to whole pixels, because a start can lie only on a pixel. For E = 96 in
        // 24-bit: 86 codewords, 1376 bytes, 459 pixels.
        const int64_t pixels = (required_bytes(e, dc) + pixelBytes - 1) / pixelBytes;
        const int64_t index = int64_t{w} * h - pixels;
        // Turns the pixel index into column and row. Continuing the example, 7680 - 459 = 7221,
        // which is column 21 of row 75.
        start = {static_cast<int32_t>(index % w), static_cast<int32_t>(index / w)};
        // A negative index would mean the payload does not fit at all. The file case depends on
        // the length of the scratch path, so this is not fixed in advance.
        ASSERT_GE(index, 0);
    }
    const Bytes before = bmp.pixels();
    const int32_t changesBefore = KrnBitmapChangedCount(bmp.get());

    MessageOptions in = options();
    if (p.file) in.FileName = const_cast<QX_WCHAR*>(sourceName.c_str());
    else in.Message = const_cast<QX_WCHAR*>(text.c_str());
    // Leaving the field null selects the default password. An empty string is not the same thing
    // and is refused.
    if (p.password) in.Password = password.c_str();
    if (p.last_row) in.Position = &start;
    const MessageOptions inCopy = in;
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &in), FX_SUCCESS);
    EXPECT_EQ(std::memcmp(&in, &inCopy, sizeof in), 0) << "the caller's record is only read";
    // A successful embedding counts as exactly one change of the bitmap, however many rows it
    // writes.
    EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), changesBefore + 1);

    // Only the low bit (8-bit samples) or low nibble (16-bit samples) of the
    // samples from the start to the last codeword may change.
    const Bytes after = bmp.pixels();
    const int64_t first = (int64_t{start.y} * w + start.x) * pixelBytes;
    // Uses the count of codewords written and not the capacity count, which can be one higher and
    // would let a stray write after the message pass.
    const int64_t used = qx::fx::message::group_count(e) * (dc == 1 ? 16 : 8);
    const uint8_t lowMask = dc == 1 ? 0x01 : 0x0F;
    for (int64_t i = 0; i < static_cast<int64_t>(after.size()); ++i) {
        // In class 2 the nibble sits in the low byte of a little-endian sample, so only even
        // offsets from the start may change; the high bytes are checked in full.
        const bool carrier = i >= first && i < first + used && (dc == 1 || (i - first) % 2 == 0);
        const uint8_t allowed = carrier ? lowMask : 0;
        // The carrier bits are masked out on both sides, since they may or may not change by
        // chance. A mask of 0 makes the other bytes compare exactly.
        ASSERT_EQ(after[static_cast<size_t>(i)] & ~allowed, before[static_cast<size_t>(i)] & ~allowed) << i;
    }
    if (p.last_row) { EXPECT_LE(first + used, static_cast<int64_t>(after.size())); }

    MessageOptions out = options();
    if (p.password) out.Password = password.c_str();
    if (p.last_row) out.Position = &start;
    const std::u16string folder = u16(outFolder.string());
    out.OutputFolder = folder.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
    EXPECT_EQ(bmp.pixels(), after) << "extraction never changes the bitmap";
    // The input fields must still hold the caller's own pointers afterwards; extraction fills in
    // only Message or FileName.
    EXPECT_EQ(out.Password, p.password ? password.c_str() : nullptr);
    EXPECT_EQ(out.Position, p.last_row ? &start : nullptr);
    if (p.file) {
        EXPECT_EQ(out.Message, nullptr);
        ASSERT_NE(out.FileName, nullptr);
        // The stream carries the full source path, but just its last part is joined to the output
        // folder, so the file does not land back in the source folder.
        EXPECT_EQ(fs::path(narrow(out.FileName)), outFolder / "payload.bin");
        EXPECT_EQ(read_all(outFolder / "payload.bin"), fileBytes);
        // One entry and no more, which also shows that no temporary file is left next to the
        // result.
        EXPECT_EQ(snapshot(outFolder), std::set<std::string>{"payload.bin"});
    } else {
        ASSERT_NE(out.Message, nullptr);
        EXPECT_EQ(std::u16string(out.Message), text);
        // Index text.size() is the stored zero unit; the one after it is a further zero that is
        // not part of the stored text.
        EXPECT_EQ(out.Message[text.size() + 1], 0) << "two zero bytes after the stored text";
        EXPECT_TRUE(snapshot(outFolder).empty());
    }
    // The returned text or name belongs to the caller, so it is given back here, after the last
    // use of the pointers.
    release_outputs(out);
}

const Carrier kCarriers[] = {
    {"gray16", 16, COLOR_ORDER_GRAY, 0}, {"bgr48", 48, COLOR_ORDER_BGR, 0}, {"bgr24", 24, COLOR_ORDER_BGR, 0},
    {"rgb24", 24, COLOR_ORDER_RGB, 0},   {"gray8", 8, COLOR_ORDER_BGR, 1},  {"grayInverted8", 8, COLOR_ORDER_BGR, 2},
};

// Builds the full product: six carriers times two payloads, two passwords and two positions, 48
// cases. Other tests pick carriers by index (1 is bgr48, 2 is bgr24, 4 is gray8), so new entries
// belong at the end of the array.
std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> out;
    for (const Carrier& c : kCarriers)
        for (bool file : {false, true})
            for (bool password : {false, true})
                for (bool lastRow : {false, true}) out.push_back({c, file, password, lastRow});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, MessageRoundTrip, ::testing::ValuesIn(round_trips()), round_trip_name);

TEST_F(HiddenMessageTest, OrientationIsRestoredAndTheDataFollowThePicture) {
    Bitmap topDown = make_carrier(kCarriers[2], 40, 30, 5);
    // Both bitmaps start from the same picture; only the row order in memory is then changed in
    // one of them.
    Bitmap bottomUp = topDown.clone();
    // 168 is the structure size expected in this argument; the entry checks below show 167 and 169
    // being refused in the descriptor.
    ASSERT_EQ(KrnChangeOrientation(nullptr, bottomUp.get(), 168, ORIENTATION_BOTTOM_LEFT, 0), FX_SUCCESS);
    const std::u16string text = u"orientation";
    for (Bitmap* b : {&topDown, &bottomUp}) {
        MessageOptions o = options();
        o.Message = const_cast<QX_WCHAR*>(text.c_str());
        ASSERT_EQ(Qx_AddMessageToBitmap(b->get(), &o), FX_SUCCESS);
    }
    // The embedding may turn the bitmap while it works but has to hand it back in the orientation
    // it came in.
    EXPECT_EQ(bottomUp->Orientation, ORIENTATION_BOTTOM_LEFT);
    MessageOptions out = options();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bottomUp.get(), &out), FX_SUCCESS);
    EXPECT_EQ(bottomUp->Orientation, ORIENTATION_BOTTOM_LEFT);
    EXPECT_EQ(std::u16string(out.Message), text);
    release_outputs(out);
    ASSERT_EQ(KrnChangeOrientation(nullptr, bottomUp.get(), 168, ORIENTATION_TOP_LEFT, 0), FX_SUCCESS);
    // Turned back to top-down, both bitmaps must agree byte for byte, which shows that the start
    // pixel and the direction follow the visible picture and not the memory rows.
    EXPECT_EQ(bottomUp.pixels(), topDown.pixels());
}

TEST_F(HiddenMessageTest, RegionDoesNotLimitTheEmbeddingAndIsKept) {
    Bitmap bmp(40, 30, 24);
    // Right and bottom are exclusive, so the region has 5 x 5 = 25 pixels, the number counted
    // further down.
    const RECT inside{30, 20, 35, 25};  // far from the start pixel (5, 3)
    ASSERT_EQ(DisSetRegionRect(bmp.get(), nullptr, &inside, DIS_REGION_SET), FX_SUCCESS);
    const std::u16string text = u"region";
    MessageOptions o = options();
    o.Message = const_cast<QX_WCHAR*>(text.c_str());
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
    RECT bounds{};
    ASSERT_NE(DisHasRegion(bmp.get()), 0);
    ASSERT_EQ(DisGetRegionBounds(bmp.get(), nullptr, &bounds), FX_SUCCESS);
    EXPECT_EQ(bounds.left, 30);
    EXPECT_EQ(bounds.top, 20);
    EXPECT_EQ(bounds.right, 35);
    EXPECT_EQ(bounds.bottom, 25);
    int64_t pixels = 0;
    ASSERT_EQ(DisCountRegionPixels(bmp.get(), &pixels), FX_SUCCESS);
    // The bounds alone would not notice a region that had lost pixels inside them, so the pixels
    // are counted as well.
    EXPECT_EQ(pixels, 25);
    MessageOptions out = options();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
    EXPECT_EQ(std::u16string(out.Message), text);
    release_outputs(out);
}

// ---- capacity and limits -------------------------------------------------------------

TEST_F(HiddenMessageTest, CapacityBoundaryIsExact) {
    // "abc" with the default password needs R = 240 bytes. On an 8-bit gray
    // 100 x 100 bitmap, start (60, 97) leaves A = 240, (61, 97) leaves 239.
    const std::u16string text = u"abc";
    // The space runs from the start pixel to the end of the bitmap at one byte a pixel: (60, 97)
    // leaves 40 in its row plus two rows of 100, which is 240; one column further leaves 239.
    for (int32_t x0 : {60, 61}) {
        Bitmap bmp = make_carrier(kCarriers[4], 100, 100, 11);
        const Bytes before = bmp.pixels();
        const POINT start{x0, 97};
        MessageOptions o = options();
        o.Message = const_cast<QX_WCHAR*>(text.c_str());
        o.Position = &start;
        const int32_t changes = KrnBitmapChangedCount(bmp.get());
        if (x0 == 60) {
            ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
            MessageOptions out = options();
            out.Position = &start;
            ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);  // last codeword in the last row
            EXPECT_EQ(std::u16string(out.Message), text);
            release_outputs(out);
        } else {
            // A refusal for lack of space must come before the first write, so neither the pixels
            // nor the change count may move.
            EXPECT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_ERR_MESSAGE_TOO_LARGE);
            EXPECT_EQ(bmp.pixels(), before);
            EXPECT_EQ(KrnBitmapChangedCount(bmp.get()), changes);
        }
    }
}

TEST_F(HiddenMessageTest, LengthFieldLimitsAndEmptyPasswords) {
    Bitmap bmp(200, 200, 24);
    const std::u16string text = u"limits";
    // The password length is stored in one byte and includes the two-byte zero: 2 * (126 + 1) =
    // 254 fits, 2 * (127 + 1) = 256 does not.
    const std::u16string longest(126, u'p'), tooLong(127, u'p'), empty;
    auto embed = [&](const std::u16string& pw) {
        MessageOptions o = options();
        o.Message = const_cast<QX_WCHAR*>(text.c_str());
        o.Password = pw.c_str();
        return Qx_AddMessageToBitmap(bmp.get(), &o);
    };
    const Bytes before = bmp.pixels();
    // The refused calls run before the successful one, so the bitmap can be compared with its
    // untouched state.
    EXPECT_EQ(embed(tooLong), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(embed(empty), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bmp.pixels(), before);
    ASSERT_EQ(embed(longest), FX_SUCCESS);  // P = 254 still fits its byte

    MessageOptions out = options();
    out.Password = longest.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
    EXPECT_EQ(std::u16string(out.Message), text);
    release_outputs(out);
    // Extraction applies the same limits to the password as embedding, so neither value reaches
    // the search for a message.
    for (const std::u16string* pw : {&tooLong, &empty}) {
        out = options();
        out.Password = pw->c_str();
        EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(out.Message, nullptr);
    }

    // File names: 126 characters are stored whole, 127 are refused before the file is opened.
    ScratchFolder scratch("limits");
    const std::string folder = scratch.path().string() + "/";
    // Pads the file name so that the whole path has exactly 126 characters, since the limit
    // applies to the path and not to the last part. The scratch folder's path has to be shorter
    // than 126 characters, because the subtraction is unsigned.
    const std::string name126 = folder + std::string(126 - folder.size(), 'n');
    ASSERT_EQ(name126.size(), 126u);
    write_all(name126, Bytes{1, 2, 3});
    const std::u16string n126 = u16(name126), n127 = u16(name126 + "x");
    // The file with the 127-character path really exists, so the refusal can only come from the
    // length of the name.
    write_all(name126 + "x", Bytes{1, 2, 3});
    MessageOptions o = options();
    o.FileName = const_cast<QX_WCHAR*>(n127.c_str());
    EXPECT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_ERR_INVALID_PARAMETER);
    o.FileName = const_cast<QX_WCHAR*>(n126.c_str());
    // Written over the password message still in the bitmap; the extraction below has to find this
    // newer one with the default password.
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
    out = options();
    const std::u16string outFolder = u16(folder + "out");
    fs::create_directories(folder + "out");
    out.OutputFolder = outFolder.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
    EXPECT_EQ(read_all(folder + "out/" + std::string(126 - folder.size(), 'n')), (Bytes{1, 2, 3}));
    release_outputs(out);
}

TEST_F(HiddenMessageTest, EmptyFileRoundTrips) {
    ScratchFolder scratch("empty_file");
    write_all(scratch.path() / "empty.txt", Bytes{});
    const std::u16string name = u16((scratch.path() / "empty.txt").string());
    Bitmap bmp(64, 64, 24);
    MessageOptions o = options();
    o.FileName = const_cast<QX_WCHAR*>(name.c_str());
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
    fs::create_directories(scratch.path() / "out");
    // The existing file has content, so an extraction that skipped writing because there were no
    // bytes to write would leave 9, 9, 9 behind and fail.
    write_all(scratch.path() / "out" / "empty.txt", Bytes{9, 9, 9});  // replaced
    const std::u16string folder = u16((scratch.path() / "out").string());
    MessageOptions out = options();
    out.OutputFolder = folder.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
    EXPECT_TRUE(read_all(scratch.path() / "out" / "empty.txt").empty());
    EXPECT_EQ(snapshot(scratch.path() / "out"), std::set<std::string>{"empty.txt"});
    release_outputs(out);
}

// ---- entry checks, in order ---------------------------------------------------------------

TEST_F(HiddenMessageTest, EmbeddingChecksInTheirOrder) {
    Bitmap rgb(20, 20, 24), rgb32(20, 20, 32), colour16(20, 20, 16, COLOR_ORDER_BGR), gray12(20, 20, 12, COLOR_ORDER_GRAY);
    std::vector<COLORREF> colours(256);
    // Leaves the third colour byte at zero, for example entry 5 is 0x000505, so the channels
    // differ and the palette does not count as gray.
    for (int i = 0; i < 256; ++i) colours[static_cast<size_t>(i)] = static_cast<COLORREF>(i) * 0x000101u;  // not gray
    Bitmap palette8(20, 20, 8, COLOR_ORDER_BGR, 1, colours.data());
    BitmapDescriptor unallocated{};
    // The descriptor is set up but gets no pixel memory, which must be reported in the same way as
    // a null bitmap.
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    // Copies a valid descriptor and spoils one field, so only that field can cause the refusal.
    // The copies are not released; the original bitmap still owns the pixels.
    BitmapDescriptor size167 = *rgb.get();
    size167.StructSize = 167;
    BitmapDescriptor gray32 = *rgb32.get();
    gray32.ColorOrder = COLOR_ORDER_GRAY;

    const std::u16string text = u"x", empty, tooLong(127, u'q'), missing = u"/nonexistent/qx/none.bin";
    // Each point lies one step outside a different edge of the 20 x 20 bitmap, where valid
    // coordinates run from 0 to 19.
    const POINT left{-1, 0}, right{20, 0}, below{0, 20}, above{0, -1};
    MessageOptions ok = options();
    ok.Message = const_cast<QX_WCHAR*>(text.c_str());
    MessageOptions neither = options();
    MessageOptions badPosEmptyPw = ok;
    badPosEmptyPw.Position = &left;
    badPosEmptyPw.Password = empty.c_str();
    // Two faults with different codes: an empty password gives an invalid parameter and the
    // missing file an open error, so the result tells which check comes first.
    MessageOptions emptyPwMissingFile = options();
    emptyPwMissingFile.FileName = const_cast<QX_WCHAR*>(missing.c_str());
    emptyPwMissingFile.Password = empty.c_str();
    MessageOptions missingFile = options();
    missingFile.FileName = const_cast<QX_WCHAR*>(missing.c_str());
    MessageOptions tooLongPw = ok;
    tooLongPw.Password = tooLong.c_str();
    // Returns a copy of the valid record that keeps the pointer, so the points have to outlive the
    // table below.
    auto at = [&](const POINT* p) {
        MessageOptions o = ok;
        o.Position = p;
        return o;
    };
    const MessageOptions atLeft = at(&left), atRight = at(&right), atBelow = at(&below), atAbove = at(&above);

    struct Case {
        // Many rows carry a second, later fault on purpose. The descriptor rows pass null options,
        // for example, and must still report the descriptor, which pins the order of the checks.
        const char* what;
        BitmapDescriptor* bitmap;
        const MessageOptions* options;
        int32_t expected;
    } cases[] = {
        {"null bitmap", nullptr, &ok, FX_ERR_NO_BITMAP},
        {"unallocated", &unallocated, nullptr, FX_ERR_NO_BITMAP},
        {"StructSize 167", &size167, nullptr, FX_ERR_STRUCT_SIZE},
        {"gray 32-bit", &gray32, nullptr, FX_ERR_GRAY32_NOT_SUPPORTED},
        {"null options", rgb32.get(), nullptr, FX_ERR_NULL_ARGUMENT},
        {"no message, no file, before the depth", rgb32.get(), &neither, FX_ERR_INVALID_PARAMETER},
        {"32-bit colour before the position", rgb32.get(), &atLeft, FX_ERR_BITS_PER_PIXEL},
        {"16-bit colour", colour16.get(), &ok, FX_ERR_BITS_PER_PIXEL},
        {"8-bit colour palette", palette8.get(), &ok, FX_ERR_BITS_PER_PIXEL},
        {"12-bit gray", gray12.get(), &ok, FX_ERR_BITS_PER_PIXEL},
        {"x -1", rgb.get(), &atLeft, FX_ERR_INVALID_PARAMETER},
        {"x Width", rgb.get(), &atRight, FX_ERR_INVALID_PARAMETER},
        {"y Height", rgb.get(), &atBelow, FX_ERR_INVALID_PARAMETER},
        {"y -1", rgb.get(), &atAbove, FX_ERR_INVALID_PARAMETER},
        {"position and empty password", rgb.get(), &badPosEmptyPw, FX_ERR_INVALID_PARAMETER},
        {"empty password before the file", rgb.get(), &emptyPwMissingFile, FX_ERR_INVALID_PARAMETER},
        {"127-character password", rgb.get(), &tooLongPw, FX_ERR_INVALID_PARAMETER},
        {"missing file", rgb.get(), &missingFile, FX_ERR_FILE_OPEN},
    };
    const Bytes before = rgb.pixels();
    for (const Case& c : cases) EXPECT_EQ(Qx_AddMessageToBitmap(c.bitmap, c.options), c.expected) << c.what;
    // Compared once after the loop, as no case may change the bitmap, whichever check stopped it.
    EXPECT_EQ(rgb.pixels(), before);

    // A folder cannot be read as a file.
    ScratchFolder scratch("checks");
    const std::u16string folder = scratch.u16path();
    MessageOptions dir = options();
    dir.FileName = const_cast<QX_WCHAR*>(folder.c_str());
    // Large enough that the capacity check does not hide the error expected from opening or
    // reading the folder.
    Bitmap roomy(400, 400, 24);
    const int32_t r = Qx_AddMessageToBitmap(roomy.get(), &dir);
    // Some platforms let a folder be opened and fail only on the read, while others refuse the
    // open, so both codes are accepted.
    EXPECT_TRUE(r == FX_ERR_FILE_READ || r == FX_ERR_FILE_OPEN) << r;
    // A file too large for the bitmap is refused before it is read.
    write_all(scratch.path() / "big.bin", Bytes(2000, 7));
    // The bitmap has 1200 bytes in all, while 2000 payload bytes need more than 28,000 carrier
    // bytes at one bit each.
    const std::u16string big = u16((scratch.path() / "big.bin").string());
    MessageOptions large = options();
    large.FileName = const_cast<QX_WCHAR*>(big.c_str());
    EXPECT_EQ(Qx_AddMessageToBitmap(rgb.get(), &large), FX_ERR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(rgb.pixels(), before);
}

TEST_F(HiddenMessageTest, ExtractionChecksInTheirOrder) {
    Bitmap rgb(20, 20, 24), rgb32(20, 20, 32);
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    BitmapDescriptor size169 = *rgb.get();
    // One above the expected size, where the embedding test uses one below: the size must match
    // exactly, and a larger structure is refused as well.
    size169.StructSize = 169;
    BitmapDescriptor gray32 = *rgb32.get();
    gray32.ColorOrder = COLOR_ORDER_GRAY;
    const std::u16string empty;
    const POINT outside{20, 0};
    MessageOptions plain = options(), badPos = options(), emptyPw = options(), both = options();
    badPos.Position = &outside;
    emptyPw.Password = empty.c_str();
    both.Position = &outside;
    both.Password = empty.c_str();
    MessageOptions* none = nullptr;
    struct Case {
        const char* what;
        BitmapDescriptor* bitmap;
        MessageOptions* options;
        int32_t expected;
    } cases[] = {
        {"null bitmap", nullptr, none, FX_ERR_NO_BITMAP},
        {"unallocated", &unallocated, none, FX_ERR_NO_BITMAP},
        {"StructSize 169", &size169, none, FX_ERR_STRUCT_SIZE},
        {"gray 32-bit", &gray32, none, FX_ERR_GRAY32_NOT_SUPPORTED},
        {"null options", rgb32.get(), none, FX_ERR_NULL_ARGUMENT},
        {"32-bit colour before the position", rgb32.get(), &badPos, FX_ERR_BITS_PER_PIXEL},
        {"position", rgb.get(), &both, FX_ERR_INVALID_PARAMETER},
        {"empty password", rgb.get(), &emptyPw, FX_ERR_INVALID_PARAMETER},
        {"no message", rgb.get(), &plain, FX_ERR_NO_MESSAGE},
    };
    for (const Case& c : cases) {
        // A copy of the record taken before the call. The rows with null options have nothing to
        // copy and get an empty record that is not compared.
        MessageOptions saved = c.options != nullptr ? *c.options : MessageOptions{};
        EXPECT_EQ(Qx_ExtractMessageFromBitmap(c.bitmap, c.options), c.expected) << c.what;
        // Compares the raw bytes, so a failed extraction may not touch any field, outputs
        // included.
        if (c.options != nullptr) { EXPECT_EQ(std::memcmp(c.options, &saved, sizeof saved), 0) << c.what; }
    }
}

TEST_F(HiddenMessageTest, WrongPositionOrPasswordNeverGivesTheText) {
    Bitmap bmp = make_carrier(kCarriers[2], 60, 60, 21);
    const std::u16string text = u"the secret text", pw = u"right", wrong = u"wrong", prefix = u"righ",
                         longer = u"right!";
    MessageOptions o = options();
    o.Message = const_cast<QX_WCHAR*>(text.c_str());
    o.Password = pw.c_str();
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
    // One pixel to the right skips three samples in 24-bit, so the reading starts three bits into
    // the first codeword and the groups no longer line up.
    const POINT shifted{8, 7};  // the default is (7, 7)
    MessageOptions out = options();
    out.Password = pw.c_str();
    out.Position = &shifted;
    EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_ERR_NO_MESSAGE);
    // The null entry stands for the default password. A prefix and an extension of the right
    // password are the hard cases: both keys begin with 72 00 69 00, so the first header bytes
    // still unscramble correctly.
    for (const std::u16string* given : {static_cast<const std::u16string*>(nullptr), &wrong, &prefix, &longer}) {
        out = options();
        out.Password = given != nullptr ? given->c_str() : nullptr;
        const int32_t r = Qx_ExtractMessageFromBitmap(bmp.get(), &out);
        // Which code comes back depends on how far the wrongly unscrambled header still looks
        // valid, so either is accepted. What counts is that no text is returned.
        EXPECT_TRUE(r == FX_ERR_NO_MESSAGE || r == FX_ERR_PASSWORD_MISMATCH) << r;
        EXPECT_EQ(out.Message, nullptr);
    }
}

// The stored password compare: equal only for the same units and the same
// length; it reads every stored unit whatever the first difference.
TEST_F(HiddenMessageTest, StoredPasswordCompare) {
    // "pq" stored with a password "pq" header survives unscrambling with
    // "pq" only; plant streams whose header carries another password and
    // scramble them with the password given at extraction.
    struct Case {
        // An embedded zero needs the constructor with an explicit length, as in the last case; a
        // plain literal would end at the first zero.
        std::u16string stored;  // units stored in the P field (a zero is added unless `raw`)
        bool raw;
        std::u16string given;
        int32_t expected;
    } cases[] = {
        {u"key1", false, u"key1", FX_SUCCESS},
        {u"key2", false, u"key1", FX_ERR_PASSWORD_MISMATCH},  // last unit differs
        {u"xey1", false, u"key1", FX_ERR_PASSWORD_MISMATCH},  // first unit differs
        {u"key", false, u"key1", FX_ERR_PASSWORD_MISMATCH},   // stored is a prefix
        {u"key12", false, u"key1", FX_ERR_PASSWORD_MISMATCH}, // given is a prefix
        {u"key1", true, u"key1", FX_ERR_PASSWORD_MISMATCH},   // no terminator stored
        {std::u16string(u"key1\0zz", 7), false, u"key1", FX_ERR_PASSWORD_MISMATCH},  // junk after a zero
    };
    for (const Case& c : cases) {
        Bitmap bmp(64, 64, 24);
        StreamSpec s;
        // A raw password skips utf16z and is written unit by unit, low byte first, so that it
        // lacks the closing zero.
        s.password = c.raw ? Bytes() : utf16z(c.stored);
        if (c.raw)
            for (char16_t u : c.stored) {
                s.password.push_back(static_cast<uint8_t>(u));
                s.password.push_back(static_cast<uint8_t>(u >> 8));
            }
        s.body = utf16z(u"text");
        Bytes stream = build_stream(s);
        // Scrambled with the password given at extraction and not the stored one, so the header
        // unscrambles correctly and only the password compare can refuse the stream.
        scramble(stream, c.given);
        // (8, 8) is the default start of a 64 x 64 bitmap, which is why the extraction sets no
        // position.
        plant(bmp, POINT{8, 8}, codewords(stream));
        MessageOptions out = options();
        out.Password = c.given.c_str();
        EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), c.expected) << narrow(c.stored.c_str());
        if (c.expected == FX_SUCCESS) { EXPECT_EQ(std::u16string(out.Message), u"text"); }
        release_outputs(out);
    }
}

// ---- progress ----------------------------------------------------------------------------------

TEST_F(HiddenMessageTest, ProgressSequencesAndStops) {
    // Long enough to cross several rows, so that reports from the row loop can appear between the
    // fixed ones.
    const std::u16string text = u"progress of a message long enough to span several rows of the bitmap";
    for (int bpp : {24, 48}) {
        Bitmap bmp = make_carrier(bpp == 24 ? kCarriers[2] : kCarriers[1], 30, 40, 4);
        const Bytes before = bmp.pixels();
        MessageOptions o = options();
        o.Message = const_cast<QX_WCHAR*>(text.c_str());
        ProgressRecorder rec;
        rec.install();
        ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
        ProgressRecorder::remove();
        const int dc = bpp == 24 ? 1 : 2;
        ASSERT_GE(rec.percents.size(), 7u);
        // The first five reports are fixed: 16, 17, 25, 50, 51 for class 1 and 16, 17, 25, 75, 76
        // for class 2. The row reports that follow are not pinned; they only have to be in
        // ascending order and end with 99 and 100.
        EXPECT_EQ(std::vector<int32_t>(rec.percents.begin(), rec.percents.begin() + 5),
                  (std::vector<int32_t>{16, 17, 25, 25 * (dc + 1), 25 * dc + 26}));
        EXPECT_EQ(rec.percents[rec.percents.size() - 2], 99);
        EXPECT_EQ(rec.percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));

        // A stop at every report is returned; before the rows the bitmap is untouched.
        const std::vector<int32_t> full = rec.percents;
        // Reports are counted from 1. A fresh carrier with the same seed is made each time,
        // because a stop after the fifth report can leave rows already written.
        for (size_t i = 1; i <= full.size(); ++i) {
            Bitmap copy = make_carrier(bpp == 24 ? kCarriers[2] : kCarriers[1], 30, 40, 4);
            ProgressRecorder stop;
            stop.stop_at = static_cast<int32_t>(i);
            // A different value for each report proves that the callback's own value is returned
            // and that the stop happened at the intended report.
            stop.stop_value = -7000 - static_cast<int32_t>(i);
            stop.install();
            EXPECT_EQ(Qx_AddMessageToBitmap(copy.get(), &o), stop.stop_value) << i;
            // The recorder is local to the loop body, so it is taken out before it goes out of
            // scope.
            ProgressRecorder::remove();
            if (i <= 5) { EXPECT_EQ(copy.pixels(), before) << i; }
        }

        MessageOptions out = options();
        // Assigning a new recorder drops the percentages collected during the embedding.
        rec = ProgressRecorder();
        rec.install();
        ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
        ProgressRecorder::remove();
        release_outputs(out);
        // Seven reports, which is where the stop loop below and the one in the stopped-file test
        // get their bound; a change to this list has to be carried over to both.
        EXPECT_EQ(rec.percents, (std::vector<int32_t>{2, 14, 50, 75, 81, 99, 100}));
        for (int32_t i = 1; i <= 7; ++i) {
            ProgressRecorder stop;
            stop.stop_at = i;
            // Zero stops the call just as the negative values do and is passed back unchanged.
            stop.stop_value = 0;
            stop.install();
            out = options();
            EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), 0) << i;
            ProgressRecorder::remove();
            EXPECT_EQ(out.Message, nullptr) << "a stopped call leaves the record as it was";
        }
    }
}

// A stop at any report, the last two included, writes no file (not even a
// temporary one) and leaves the caller's record as it was; a call that is
// let through writes the file under its name. The carrier is stored
// bottom-up, so the extraction turns it and puts it back.
TEST_F(HiddenMessageTest, AStoppedFileExtractionLeavesNoFileAndTheRecordUnchanged) {
    ScratchFolder scratch("stopped_file");
    const Bytes payload = {'h', 'i', 'd', 'd', 'e', 'n', ' ', 'f', 'i', 'l', 'e'};
    write_all(scratch.path() / "note.txt", payload);
    const std::u16string name = u16((scratch.path() / "note.txt").string());
    Bitmap bmp(40, 30, 24, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);
    bmp.randomize(5);
    MessageOptions o = options();
    o.FileName = const_cast<QX_WCHAR*>(name.c_str());
    ASSERT_EQ(Qx_AddMessageToBitmap(bmp.get(), &o), FX_SUCCESS);
    const fs::path outFolder = scratch.path() / "out";
    fs::create_directories(outFolder);
    const std::u16string folder = u16(outFolder.string());
    // Serves as a clean template: each round works on a copy and is compared with it byte by byte
    // afterwards.
    MessageOptions prepared = options();
    prepared.OutputFolder = folder.c_str();
    for (int32_t i = 1; i <= 7; ++i) {
        ProgressRecorder stop;
        stop.stop_at = i;
        stop.stop_value = -4000 - i;
        stop.install();
        MessageOptions out = prepared;
        EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), -4000 - i) << i;
        ProgressRecorder::remove();
        EXPECT_EQ(std::memcmp(&out, &prepared, sizeof out), 0) << "report " << i;
        EXPECT_TRUE(snapshot(outFolder).empty()) << "report " << i;
        // Checked after each stop, since the extraction has to put the orientation back on the
        // stopped paths as well as on success.
        EXPECT_EQ(bmp->Orientation, ORIENTATION_BOTTOM_LEFT);
    }
    MessageOptions out = prepared;
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &out), FX_SUCCESS);
    // The same bitmap still yields its file after seven stopped calls, so the stops did not harm
    // the hidden data.
    EXPECT_EQ(snapshot(outFolder), std::set<std::string>{"note.txt"});
    EXPECT_EQ(read_all(outFolder / "note.txt"), payload);
    ASSERT_NE(out.FileName, nullptr);
    release_outputs(out);
}

// ---- allocation failures ----------------------------------------------------------------------

// Every tracked allocation of a call failing in turn: the call fails with one
// of `codes`, leaves nothing behind and leaves the caller's record as it was.
using Call = int32_t(QX_CALL*)(BitmapDescriptor*, MessageOptions*);  // the exports' own convention
// Adapts the embedding to the Call type, because its options parameter is const and the function
// pointers would not match. Its address also lets sweep tell embedding from extraction.
int32_t QX_CALL embed_call(BitmapDescriptor* b, MessageOptions* o) { return Qx_AddMessageToBitmap(b, o); }

void sweep(Call call, BitmapDescriptor* bitmap, const MessageOptions& prepared, std::initializer_list<int32_t> codes,
           const std::function<void()>& check = {}) {
    // The lambdas below share this one record by reference; it is reset from `prepared` so that
    // one attempt does not see what another left in it.
    MessageOptions o = prepared;
    qx::test::sweep_allocation_failures(
        [&] { return call(bitmap, &o); },
        [&](int32_t result) { return std::find(codes.begin(), codes.end(), result) != codes.end(); },
        [&] { o = prepared; },
        [&](int32_t n, int32_t result) {
            if (result == FX_SUCCESS) {
                // After an extraction the record holds buffers to be given back. After the
                // embedding that succeeds with n at 0 it still holds the caller's own text or file
                // name, which must not be released.
                if (n != 0 || call != embed_call) release_outputs(o);
            } else {
                // Compares the raw record, so a failure part way through may not leave a
                // half-filled output pointer.
                EXPECT_EQ(std::memcmp(&o, &prepared, sizeof o), 0) << "allocation " << n << " changed the record";
            }
            if (n != 0 && check) check();
        });
}

TEST_F(HiddenMessageTest, AllocationFailuresLeakNothing) {
    ScratchFolder scratch("sweep");
    const fs::path out = scratch.path() / "out";
    fs::create_directories(out);
    write_all(scratch.path() / "data.bin", Bytes(50, 0x5A));
    const std::u16string text = u"sweep", pw = u"pw", name = u16((scratch.path() / "data.bin").string()),
                         folder = u16(out.string());
    for (bool withPassword : {false, true}) {
        // Two bitmaps of different depth classes, so the failures run through both sample sizes
        // and the text and file messages do not overwrite each other.
        Bitmap textBmp(48, 48, 24), fileBmp(48, 48, 16, COLOR_ORDER_GRAY);
        const Bytes clean = textBmp.pixels();
        MessageOptions o = options();
        o.Password = withPassword ? pw.c_str() : nullptr;
        // All three start from the same password setting, so what is embedded can be read back
        // with the matching password.
        MessageOptions embedText = o, embedFile = o, extractFile = o;
        embedText.Message = const_cast<QX_WCHAR*>(text.c_str());
        embedFile.FileName = const_cast<QX_WCHAR*>(name.c_str());
        extractFile.OutputFolder = folder.c_str();
        // The embedding sweeps come first because the extraction sweeps read the messages they
        // leave in the bitmaps.
        sweep(embed_call, textBmp.get(), embedText, {FX_ERR_NO_MEMORY});
        // Opening the payload file can be the step that fails for want of memory, so an open error
        // is accepted as well.
        sweep(embed_call, fileBmp.get(), embedFile, {FX_ERR_NO_MEMORY, FX_ERR_FILE_OPEN});
        sweep(&Qx_ExtractMessageFromBitmap, textBmp.get(), o, {FX_ERR_NO_MEMORY});
        // A failing look-up of the temporary name only tells that the name is free.
        sweep(&Qx_ExtractMessageFromBitmap, fileBmp.get(), extractFile,
              {FX_ERR_NO_MEMORY, FX_ERR_FILE_OPEN, FX_SUCCESS},
              [&] {  // no temporary file is ever left behind
                  // The folder may already hold data.bin from a successful run or from the first
                  // pass of the password loop, so either an empty folder or that single name is
                  // right.
                  const auto entries = snapshot(out);
                  EXPECT_TRUE(entries.empty() || entries == std::set<std::string>{"data.bin"});
              });
        // The sweep checks only the names in the folder after a failure; this confirms that the
        // content of the finished file is complete.
        EXPECT_EQ(read_all(out / "data.bin"), Bytes(50, 0x5A));
        // Shows that the embedding really wrote something, so the sweeps above did not run on a
        // bitmap without a message.
        EXPECT_NE(textBmp.pixels(), clean);
    }
}

}  // namespace
