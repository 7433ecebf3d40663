// The codecs sibling, whichever backend it was built on: round trips of
// every kind it keeps, files of other kinds made by this suite's own PNG
// encoder (and by libpng, where it exists), hostile or missing files, and
// allocation failures. Where libpng exists it also reads back what the
// sibling writes, sample by sample.
#include <algorithm>
#include <functional>
#include <memory>

#include "codec_oracle.h"
#include "other_user.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::kPngGray;
using qx::test::kPngGrayAlpha;
using qx::test::kPngPalette;
using qx::test::kPngRgb;
using qx::test::kPngRgba;
using qx::test::RawPng;
using qx::test::TempDir;
#if QX_TEST_HAVE_LIBPNG
using qx::test::PngFile;
#endif

class CodecsTest : public qx::test::LeakCheckedTest {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    static void TearDownTestSuite() { codecs_.reset(); }
    void SetUp() override {
        ASSERT_NE(codecs_->load, nullptr) << "codecs sibling or its entry points not found";
        ASSERT_NE(codecs_->save, nullptr);
        LeakCheckedTest::SetUp();
    }
    const CodecModule& codecs() const { return *codecs_; }

    static std::unique_ptr<CodecModule> codecs_;
    TempDir dir_;
};
std::unique_ptr<CodecModule> CodecsTest::codecs_;

// Stored rows without padding; the unused low bits of the last byte of a
// 1-bit row are cleared (PNG does not promise to keep them).
std::vector<uint8_t> picture_bytes(const Bitmap& b) {
    const BitmapDescriptor* d = b.get();
    const int32_t used = (d->Width * d->BitsPerPixel + 7) / 8;
    const int32_t spare = used * 8 - d->Width * d->BitsPerPixel;
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < d->Height; ++y) {
        auto r = b.row(y);
        r.resize(static_cast<size_t>(used));
        if (spare > 0) r.back() = static_cast<uint8_t>(r.back() & (0xFF << spare));
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

struct RoundTripCase {
    const char* name;
    int32_t bits;
    int32_t order;
    int file_depth;
    int file_color_type;
};

// What each kind becomes in the file, and that it comes back unchanged.
TEST_F(CodecsTest, PngRoundTripKeepsEveryKindAndItsPixels) {
    const RoundTripCase cases[] = {
        {"1-bit gray", 1, COLOR_ORDER_BGR, 1, kPngGray},
        {"8-bit gray", 8, COLOR_ORDER_GRAY, 8, kPngGray},
        {"16-bit gray", 16, COLOR_ORDER_GRAY, 16, kPngGray},
        {"24-bit B,G,R", 24, COLOR_ORDER_BGR, 8, kPngRgb},
        {"24-bit R,G,B", 24, COLOR_ORDER_RGB, 8, kPngRgb},
        {"48-bit B,G,R", 48, COLOR_ORDER_BGR, 16, kPngRgb},
        {"48-bit R,G,B", 48, COLOR_ORDER_RGB, 16, kPngRgb},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap original(13, 7, c.bits, c.order);  // odd width: row padding and a partial byte
        original.randomize(static_cast<uint32_t>(c.bits * 10 + c.order));
        const std::string path = dir_.file("round.png");
        ASSERT_EQ(codecs().save_file(path, original.get()), FX_SUCCESS);

        EXPECT_EQ(qx::test::png_kind(qx::test::file_bytes(path)), std::make_pair(c.file_depth, c.file_color_type));
#if QX_TEST_HAVE_LIBPNG
        PngFile file;
        ASSERT_TRUE(qx::test::read_png_file(path, &file)) << "libpng accepts every checksum";
        EXPECT_EQ(file.width, 13u);
        EXPECT_EQ(file.height, 7u);
#endif

        Bitmap loaded;
        ASSERT_EQ(codecs().load_file(path, loaded.get(), 0, c.order == COLOR_ORDER_RGB ? 0 : 1), FX_SUCCESS);
        EXPECT_EQ(loaded->BitsPerPixel, c.bits);
        EXPECT_EQ(loaded->Orientation & 0xFF, ORIENTATION_TOP_LEFT);
        if (c.bits == 16) {
            EXPECT_EQ(loaded->ColorOrder, COLOR_ORDER_GRAY);
        }
        if (c.bits <= 8) {
            EXPECT_EQ(KrnGrayKind(loaded.get()), 1);
        }
        if (c.bits >= 24) {
            EXPECT_EQ(loaded->ColorOrder, c.order);
        }
        EXPECT_EQ(picture_bytes(loaded), picture_bytes(original));
    }
}

#if QX_TEST_HAVE_LIBPNG
// The file itself, decoded by libpng without transformations: sample order
// and big-endian 16-bit samples.
TEST_F(CodecsTest, PngFileHoldsRgbOrderAndBigEndianSamples) {
    Bitmap bgr(2, 1, 24, COLOR_ORDER_BGR);
    bgr.set_row(0, {10, 20, 30, 40, 50, 60, 0, 0});
    ASSERT_EQ(codecs().save_file(dir_.file("c.png"), bgr.get()), FX_SUCCESS);
    PngFile file;
    ASSERT_TRUE(qx::test::read_png_file(dir_.file("c.png"), &file));
    EXPECT_EQ(file.rows[0], (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));

    Bitmap deep(2, 1, 16, COLOR_ORDER_GRAY);
    deep.set_row(0, {0x34, 0x12, 0xCD, 0xAB});  // words 0x1234, 0xABCD
    ASSERT_EQ(codecs().save_file(dir_.file("g.png"), deep.get()), FX_SUCCESS);
    ASSERT_TRUE(qx::test::read_png_file(dir_.file("g.png"), &file));
    EXPECT_EQ(file.rows[0], (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));

    // A 1-bit bitmap whose palette runs white to black is written as gray
    // with the bits turned over, so the picture stays the same.
    const COLORREF descending[2] = {0xFFFFFF, 0x000000};
    Bitmap inverse(8, 1, 1, COLOR_ORDER_BGR, 1, descending);
    inverse.set_row(0, {0xF0, 0, 0, 0});
    ASSERT_EQ(codecs().save_file(dir_.file("i.png"), inverse.get()), FX_SUCCESS);
    ASSERT_TRUE(qx::test::read_png_file(dir_.file("i.png"), &file));
    EXPECT_EQ(file.depth, 1);
    EXPECT_EQ(file.rows[0], (std::vector<uint8_t>{0x0F}));
}
#endif

// The picture is written, not the stored order.
TEST_F(CodecsTest, SaveWritesThePictureOfAnyOrientation) {
    const int32_t w = 5, h = 3;
    Bitmap bottomUp(w, h, 8, COLOR_ORDER_GRAY, ORIENTATION_BOTTOM_LEFT);
    bottomUp.randomize(7);
    ASSERT_EQ(codecs().save_file(dir_.file("b.png"), bottomUp.get()), FX_SUCCESS);
    Bitmap loaded;
    ASSERT_EQ(codecs().load_file(dir_.file("b.png"), loaded.get()), FX_SUCCESS);
    ASSERT_EQ(loaded->Width, w);
    ASSERT_EQ(loaded->Height, h);
    for (int32_t y = 0; y < h; ++y) {
        const auto got = loaded.row(y), stored = bottomUp.row(h - 1 - y);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + w, stored.begin())) << "picture row " << y;
    }
    EXPECT_EQ(bottomUp->Orientation & 0xFF, ORIENTATION_BOTTOM_LEFT) << "the caller's bitmap is left alone";

    // Transposed: stored row r holds picture column r; the descriptor's
    // Width and Height describe the storage.
    Bitmap transposed(h, w, 8, COLOR_ORDER_GRAY, ORIENTATION_LEFT_TOP);
    transposed.randomize(8);
    ASSERT_EQ(codecs().save_file(dir_.file("t.png"), transposed.get()), FX_SUCCESS);
    Bitmap back;
    ASSERT_EQ(codecs().load_file(dir_.file("t.png"), back.get()), FX_SUCCESS);
    ASSERT_EQ(back->Width, w);
    ASSERT_EQ(back->Height, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            EXPECT_EQ(back.row(y)[static_cast<size_t>(x)], transposed.row(x)[static_cast<size_t>(y)]) << x << "," << y;
}

struct ForeignCase {
    const char* name;
    RawPng spec;
    std::vector<std::vector<uint8_t>> rows;
    int32_t bits_requested;
    int32_t expect_bits;
    std::vector<uint8_t> expect_row0;  // stored bytes of the first row
    bool expect_dropped;
};

// Files of kinds the codec does not write itself, from this suite's own
// encoder and, where it exists, from libpng.
TEST_F(CodecsTest, LoadsOtherKindsOfPngAndTellsOfDroppedAlpha) {
    const std::vector<uint8_t> palette = {255, 0, 0, 0, 0, 255};
    std::vector<std::vector<uint8_t>> gradient(9, std::vector<uint8_t>(27));
    for (size_t y = 0; y < 9; ++y)
        for (size_t i = 0; i < 27; ++i) gradient[y][i] = static_cast<uint8_t>(y * 27 + i);
    const ForeignCase cases[] = {
        {"RGBA 8", {2, 1, 8, kPngRgba}, {{1, 2, 3, 99, 4, 5, 6, 0}}, 0, 24, {3, 2, 1, 6, 5, 4}, true},
        {"gray+alpha 8", {2, 1, 8, kPngGrayAlpha}, {{7, 1, 9, 2}}, 0, 8, {7, 9}, true},
        {"gray+alpha 16", {1, 1, 16, kPngGrayAlpha}, {{0xAB, 0xCD, 0, 0}}, 0, 16, {0xCD, 0xAB}, true},
        {"RGBA 16", {1, 1, 16, kPngRgba}, {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}}, 0, 48,
         {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, true},
        {"palette", {3, 1, 8, kPngPalette, false, palette}, {{0, 1, 0}}, 0, 24, {0, 0, 255, 255, 0, 0, 0, 0, 255},
         false},
        {"2-bit palette", {3, 1, 2, kPngPalette, false, palette}, {{0x10}}, 0, 24, {0, 0, 255, 255, 0, 0, 0, 0, 255},
         false},
        {"palette with transparency", {2, 1, 8, kPngPalette, false, palette, {0}}, {{1, 0}}, 0, 24,
         {255, 0, 0, 0, 0, 255}, true},
        {"2-bit gray scaled up", {4, 1, 2, kPngGray}, {{0x1B}}, 0, 8, {0, 85, 170, 255}, false},
        {"4-bit gray scaled up", {2, 1, 4, kPngGray}, {{0x1F}}, 0, 8, {17, 255}, false},
        {"interlaced RGB", {9, 9, 8, kPngRgb, true}, gradient, 0, 24,
         {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 17, 16, 15, 20, 19, 18, 23, 22, 21, 26, 25, 24}, false},
        {"16-bit gray as 24-bit", {2, 1, 16, kPngGray}, {{0xAB, 0x01, 0x10, 0xFF}}, 24, 24,
         {0xAB, 0xAB, 0xAB, 0x10, 0x10, 0x10}, false},
        {"1-bit gray as 24-bit", {3, 1, 1, kPngGray}, {{0xA0}}, 24, 24, {255, 255, 255, 0, 0, 0, 255, 255, 255}, false},
        {"16-bit RGB as 24-bit", {1, 1, 16, kPngRgb}, {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}, 24, 24,
         {0x55, 0x33, 0x11}, false},
    };
    const char* makers[] = {"own encoder", "libpng"};
    for (const char* maker : makers) {
        if (!QX_TEST_HAVE_LIBPNG && maker == makers[1]) continue;
        for (const ForeignCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + maker);
            const std::string path = dir_.file("foreign.png");
            if (maker == makers[0]) {
                qx::test::write_bytes(path, qx::test::encode_png(c.spec, c.rows));
            } else {
#if QX_TEST_HAVE_LIBPNG
                qx::test::PngSpec spec{c.spec.width, c.spec.height, c.spec.depth, c.spec.color_type,
                                       c.spec.interlaced};
                for (size_t i = 0; i + 2 < c.spec.palette.size(); i += 3)
                    spec.palette.push_back({c.spec.palette[i], c.spec.palette[i + 1], c.spec.palette[i + 2]});
                spec.trns = c.spec.trns;
                qx::test::write_png_file(path, spec, c.rows);
#endif
            }
            Bitmap loaded;
            int32_t dropped = -1;
            ASSERT_EQ(codecs().load_file(path, loaded.get(), c.bits_requested, COLOR_ORDER_BGR, &dropped), FX_SUCCESS);
            EXPECT_EQ(loaded->BitsPerPixel, c.expect_bits);
            EXPECT_EQ(dropped, c.expect_dropped ? 1 : 0);
            auto row = loaded.row(0);
            row.resize(c.expect_row0.size());
            EXPECT_EQ(row, c.expect_row0);
            if (c.spec.interlaced)  // every pass in its place
                for (int32_t y = 1; y < 9; ++y) {
                    auto got = loaded.row(y);
                    got.resize(27);
                    for (size_t x = 0; x < 9; ++x) std::swap(got[3 * x], got[3 * x + 2]);
                    EXPECT_EQ(got, gradient[static_cast<size_t>(y)]) << "row " << y;
                }
        }
    }
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The same pixels on every platform: a hash of the whole picture, and where
// libpng exists a comparison with what it decodes.
TEST_F(CodecsTest, LoadsTheBundledSample) {
    const std::string path = std::string(QX_SAMPLES_DIR) + "/coffee.png";
#if QX_TEST_HAVE_LIBPNG
    PngFile file;
    ASSERT_TRUE(qx::test::read_png_file(path, &file));
#endif
    for (int32_t bits : {0, 24}) {
        Bitmap loaded;
        int32_t dropped = -1;
        ASSERT_EQ(codecs().load_file(path, loaded.get(), bits, COLOR_ORDER_BGR, &dropped), FX_SUCCESS);
        EXPECT_EQ(loaded->Width, 600);
        EXPECT_EQ(loaded->Height, 400);
        EXPECT_EQ(loaded->BitsPerPixel, 24);
        EXPECT_EQ(loaded->ColorOrder, COLOR_ORDER_BGR);
        EXPECT_EQ(dropped, 0);
        EXPECT_EQ(fnv1a(picture_bytes(loaded)), 0x3dd4b81fe21aeb6eull);
#if QX_TEST_HAVE_LIBPNG
        for (int32_t y : {0, 199, 399}) {
            const auto row = loaded.row(y);
            const auto& expect = file.rows[static_cast<size_t>(y)];
            for (size_t x = 0; x < 600; x += 37)
                ASSERT_TRUE(row[3 * x] == expect[3 * x + 2] && row[3 * x + 1] == expect[3 * x + 1] &&
                            row[3 * x + 2] == expect[3 * x])
                    << "pixel " << x << "," << y;
        }
#endif
    }
}

TEST_F(CodecsTest, JpegKeepsTheSizeAndKindWithinCompressionError) {
    // A smooth picture, where JPEG at quality 100 stays close.
    Bitmap colour(24, 16, 24, COLOR_ORDER_BGR);
    for (int32_t y = 0; y < 16; ++y) {
        std::vector<uint8_t> r(static_cast<size_t>(colour->BytesPerLine));
        for (int32_t x = 0; x < 24; ++x) {
            r[3 * x] = static_cast<uint8_t>(x * 4);
            r[3 * x + 1] = static_cast<uint8_t>(y * 6);
            r[3 * x + 2] = 128;
        }
        colour.set_row(y, r);
    }
    const std::string path = dir_.file("photo.JPG");  // the extension in any case
    ASSERT_EQ(codecs().save_file(path, colour.get(), QX_SAVE_BY_EXTENSION, 100), FX_SUCCESS);
    const auto bytes = qx::test::file_bytes(path);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) << "a JPEG file";
    Bitmap loaded;
    ASSERT_EQ(codecs().load_file(path, loaded.get()), FX_SUCCESS);
    ASSERT_EQ(loaded->Width, 24);
    ASSERT_EQ(loaded->Height, 16);
    ASSERT_EQ(loaded->BitsPerPixel, 24);
    const auto a = picture_bytes(colour), b = picture_bytes(loaded);
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 6);

    // Gray stays gray; 16-bit gray becomes 8-bit gray JPEG. (stb's encoder
    // writes colour only: there gray comes back as three equal channels.)
    Bitmap deep(8, 8, 16, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 8; ++y) deep.set_row(y, std::vector<uint8_t>(16, 0x80));
    ASSERT_EQ(codecs().save_file(dir_.file("g.jpeg"), deep.get()), FX_SUCCESS);
    Bitmap gray;
    ASSERT_EQ(codecs().load_file(dir_.file("g.jpeg"), gray.get()), FX_SUCCESS);
#if QX_CODECS_STB
    EXPECT_EQ(gray->BitsPerPixel, 24);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(gray.row(3)[9 + i], 0x80, 1) << "sample " << i;
#else
    EXPECT_EQ(gray->BitsPerPixel, 8);
    EXPECT_EQ(KrnGrayKind(gray.get()), 1);
    EXPECT_NEAR(gray.row(3)[3], 0x80, 1);
#endif

    // An explicit format wins over the name.
    ASSERT_EQ(codecs().save_file(dir_.file("really-png.jpg"), gray.get(), QX_SAVE_PNG), FX_SUCCESS);
    EXPECT_EQ(qx::test::file_bytes(dir_.file("really-png.jpg"))[1], 'P');
}

// Callers find the entry points by their plain names (no __stdcall
// decoration on Windows) in the module the core loads by its file name.
TEST_F(CodecsTest, EntryPointsAreFoundByTheirPlainNames) {
    HMODULE module = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(KrnGetProcAddress(module, QX_LOAD_BITMAP_NAME), reinterpret_cast<void*>(codecs().load));
    EXPECT_EQ(KrnGetProcAddress(module, QX_SAVE_BITMAP_NAME), reinterpret_cast<void*>(codecs().save));
    EXPECT_EQ(KrnGetProcAddress(module, "_Qx_LoadBitmap@28"), nullptr);
    EXPECT_EQ(KrnGetProcAddress(module, "Qx_Nothing"), nullptr);
    KrnFreeLibrary(module);
}

// Names beyond ASCII and either folder separator, through the core's files.
TEST_F(CodecsTest, SavesAndLoadsUnderAnyName) {
    Bitmap original(6, 4, 24);
    original.randomize(11);
    std::u16string folder = qx::test::u16(dir_.file(""));
    folder.back() = u'\\';
    for (const std::u16string leaf : {u"\u00e9t\u00e9.png", u"\u5199\u771f.jpg", u"\U0001F4F7.png"}) {
        const std::u16string path = folder + leaf;
        ASSERT_EQ(codecs().save(path.c_str(), original.get(), 168, 0, 100), FX_SUCCESS);
        Bitmap loaded;
        ASSERT_EQ(codecs().load(path.c_str(), loaded.get(), 168, 0, 1, nullptr, nullptr), FX_SUCCESS);
        EXPECT_EQ(loaded->Width, 6);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir_.file("")) / std::filesystem::path(leaf)));
    }
    EXPECT_EQ(dir_.entries().size(), 3u) << "no temporaries";
    const char16_t lone[] = {u'x', 0xD800, u'.', u'p', u'n', u'g', 0};
    EXPECT_EQ(codecs().save(lone, original.get(), 168, 0, 0), FX_ERR_FILE_OPEN) << "an unpaired surrogate";
}

TEST_F(CodecsTest, RefusesBadArguments) {
    Bitmap b;
    const std::u16string name = qx::test::u16(dir_.file("x.png"));
    EXPECT_EQ(codecs().load(nullptr, b.get(), 168, 0, 1, nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(codecs().load(name.c_str(), nullptr, 168, 0, 1, nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(codecs().load(name.c_str(), b.get(), 167, 0, 1, nullptr, nullptr), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(codecs().load(name.c_str(), b.get(), 168, 8, 1, nullptr, nullptr), FX_ERR_BITS_PER_PIXEL);
    EXPECT_EQ(codecs().load(name.c_str(), b.get(), 168, 0, 2, nullptr, nullptr), FX_ERR_INVALID_PARAMETER);

    Bitmap picture(4, 4, 24);
    EXPECT_EQ(codecs().save(nullptr, picture.get(), 168, 0, 0), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(codecs().save(name.c_str(), picture.get(), 169, 0, 0), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(codecs().save(name.c_str(), picture.get(), 168, 3, 0), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(codecs().save(name.c_str(), picture.get(), 168, 2, 101), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(codecs().save(name.c_str(), picture.get(), 168, 2, -1), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(codecs().save_file(dir_.file("x.bmp"), picture.get()), FX_ERR_INVALID_PARAMETER);
    BitmapDescriptor unallocated{};
    KrnInitBitmap(&unallocated, 168, 4, 4, 24);
    EXPECT_EQ(codecs().save_file(dir_.file("x.png"), &unallocated), FX_ERR_NO_BITMAP);
    EXPECT_TRUE(dir_.entries().empty()) << "nothing written";
}

// Every damaged or foreign file is "not a picture" (-110, which a caller
// going through a folder skips), allocates nothing that stays, and leaves
// the descriptor without pixels.
TEST_F(CodecsTest, DamagedAndForeignFilesAreRefused) {
    Bitmap good(40, 30, 24);
    good.randomize(3);
    ASSERT_EQ(codecs().save_file(dir_.file("good.png"), good.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().save_file(dir_.file("good.jpg"), good.get()), FX_SUCCESS);
    const auto png = qx::test::file_bytes(dir_.file("good.png"));
    const auto jpeg = qx::test::file_bytes(dir_.file("good.jpg"));

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"png signature only", {png.begin(), png.begin() + 8}},
        {"png header only", {png.begin(), png.begin() + 33}},
        {"png cut in half", {png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2)}},
        {"png without its end", {png.begin(), png.end() - 20}},
        {"jpeg cut in half", {jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)}},
        {"jpeg start only", {jpeg.begin(), jpeg.begin() + 3}},
    };
    auto flipped = png;
    flipped[png.size() / 2] ^= 0x55;  // inside the picture data: its checksum fails
    files.push_back({"png with a damaged byte", flipped});
    auto badMarker = jpeg;
    for (size_t i = 2; i + 1 < badMarker.size(); ++i)
        if (badMarker[i] == 0xFF && badMarker[i + 1] == 0xDA) {  // start of scan: turn it into garbage
            badMarker[i + 1] = 0x01;
            break;
        }
    files.push_back({"jpeg without its scan", badMarker});

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file("bad.img");
        qx::test::write_bytes(path, bytes);
        Bitmap b;
        EXPECT_EQ(codecs().load_file(path, b.get()), QX_ERR_NOT_A_PICTURE);
        EXPECT_EQ(b->Flags & BITMAP_ALLOCATED, 0u);
    }
    Bitmap b;
    EXPECT_EQ(codecs().load_file(dir_.file("missing.png"), b.get()), FX_ERR_FILE_OPEN);
    EXPECT_EQ(codecs().load_file(dir_.file(""), b.get()), QX_ERR_NOT_A_PICTURE) << "a folder";
}

// Random damage anywhere in a file: a picture or a refusal, never a crash or a
// leak (the run under the sanitizers is what watches for the rest).
TEST_F(CodecsTest, RandomlyDamagedFilesNeverCrashOrLeak) {
    Bitmap good(23, 19, 24);
    good.randomize(4);
    ASSERT_EQ(codecs().save_file(dir_.file("good.png"), good.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().save_file(dir_.file("good.jpg"), good.get()), FX_SUCCESS);
    std::mt19937 gen(2024);
    for (const char* name : {"good.png", "good.jpg"}) {
        const auto original = qx::test::file_bytes(dir_.file(name));
        for (int round = 0; round < 300; ++round) {
            auto bytes = original;
            const int flips = 1 + static_cast<int>(gen() % 4);
            for (int i = 0; i < flips; ++i) bytes[gen() % bytes.size()] = static_cast<uint8_t>(gen());
            if (gen() % 4 == 0) bytes.resize(gen() % bytes.size());
            qx::test::write_bytes(dir_.file("damaged"), bytes);
            Bitmap b;
            const int32_t r = codecs().load_file(dir_.file("damaged"), b.get());
            // (Damage in a size or precision field reads as such a picture.)
            ASSERT_TRUE(r == FX_SUCCESS || r == QX_ERR_NOT_A_PICTURE || r == QX_ERR_PICTURE_TOO_LARGE ||
                        r == QX_ERR_UNSUPPORTED_PICTURE)
                << name << " round " << round << ": " << r;
            EXPECT_EQ((b->Flags & BITMAP_ALLOCATED) != 0, r == FX_SUCCESS);
        }
    }
}

// A header announcing a picture too big to hold is refused before any
// pixel storage is asked for: the one tracked allocation is the file's
// handle.
TEST_F(CodecsTest, RefusesHugePicturesBeforeAllocating) {
    std::vector<uint8_t> png = qx::test::png_start({30000, 10000, 8, kPngRgb});
    qx::test::append_chunk(png, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
    qx::test::append_chunk(png, "IEND", {});
    // Baseline frame of 65000 x 65000, one component, a scan of two bytes.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFD, 0xE8, 0xFD, 0xE8, 1, 1, 0x11, 0,
                                       0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0, 0, 0xFF, 0xD9};
    for (const auto& [name, bytes] : {std::pair{"huge.png", png}, std::pair{"huge.jpg", jpeg}}) {
        SCOPED_TRACE(name);
        qx::test::write_bytes(dir_.file(name), bytes);
        Bitmap b;
        const int64_t before = KrnAllocationCount();
        EXPECT_EQ(codecs().load_file(dir_.file(name), b.get()), QX_ERR_PICTURE_TOO_LARGE);
        EXPECT_EQ(KrnAllocationCount() - before, 1);
    }
}

// Every tracked allocation of a call failing in turn. Each failure gives
// -1 and leaves nothing behind; the one that denies the file's handle gives
// `open_failure` (-1 too for a load, which can tell a file it could open
// from one the system refuses, and for a save, whose replacement file says
// that its handle could not be had).
void sweep_with_file(const std::function<int32_t()>& call, int32_t open_failure) {
    int file_failures = 0;
    for (int32_t n = 1; n < 100000; ++n) {
        const KrnOutstanding before = qx::test::outstanding();
        const int64_t start = KrnAllocationCount();
        KrnFailAllocation(n);
        const int32_t result = call();
        KrnFailAllocation(0);
        const int64_t made = KrnAllocationCount() - start;
        EXPECT_EQ(qx::test::outstanding(), before) << "left behind when allocation " << n << " failed";
        if (made < n) {
            EXPECT_EQ(result, FX_SUCCESS) << "run without a failure should succeed";
            EXPECT_EQ(file_failures, open_failure == FX_ERR_NO_MEMORY ? 0 : 1) << "the file's handle is one allocation";
            return;
        }
        if (result == open_failure && open_failure != FX_ERR_NO_MEMORY)
            ++file_failures;
        else
            EXPECT_EQ(result, FX_ERR_NO_MEMORY) << "allocation " << n << " failed";
    }
    ADD_FAILURE() << "allocation sweep did not end";
}

TEST_F(CodecsTest, EveryAllocationFailureIsReportedAndCleanedUp) {
    Bitmap picture(9, 5, 48, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);  // the save makes an upright copy
    picture.randomize(5);
    for (const char* name : {"p.png", "p.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(codecs().save_file(dir_.file(name), picture.get()), FX_SUCCESS);
        sweep_with_file(
            [&] {
                Bitmap b;
                const int32_t r = codecs().load_file(dir_.file(name), b.get());
                EXPECT_EQ((b->Flags & BITMAP_ALLOCATED) != 0, r == FX_SUCCESS);
                return r;
            },
            FX_ERR_NO_MEMORY);
        sweep_with_file([&] { return codecs().save_file(dir_.file(std::string("q") + name), picture.get()); },
                        FX_ERR_NO_MEMORY);
    }
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"p.jpg", "p.png", "qp.jpg", "qp.png"})) << "no temporaries";
}

// A failed save leaves what was there before and no temporary file.
TEST_F(CodecsTest, FailedSaveLeavesTheOldFileAndNoPartialFile) {
    const std::string path = dir_.file("keep.png");
    qx::test::write_bytes(path, {'o', 'l', 'd'});
    Bitmap unsupported(4, 4, 24);
    unsupported->BitsPerPixel = 2;  // a depth no encoder takes
    EXPECT_EQ(codecs().save_file(path, unsupported.get()), FX_ERR_BITS_PER_PIXEL);
    unsupported->BitsPerPixel = 24;
    Bitmap upsideDown(4, 4, 24, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);
    KrnFailAllocation(1);  // the upright copy cannot be made
    EXPECT_EQ(codecs().save_file(path, upsideDown.get()), FX_ERR_NO_MEMORY);
    KrnFailAllocation(0);
    EXPECT_EQ(qx::test::file_bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"keep.png"}));

    // Over an existing file, a save that works replaces it.
    ASSERT_EQ(codecs().save_file(path, upsideDown.get()), FX_SUCCESS);
    EXPECT_EQ(qx::test::file_bytes(path)[1], 'P');
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"keep.png"}));
    EXPECT_EQ(codecs().save_file(dir_.file("no/such/folder.png"), upsideDown.get()), FX_ERR_FILE_OPEN);
}

#ifndef _WIN32

// A save over an existing picture keeps what a copy over it keeps: the
// permission bits (a picture only its owner may read stays so), a symbolic
// link (the picture it leads to is written, the link stays), and a picture
// the user may not write is refused and stays as it was.
TEST_F(CodecsTest, SaveOverAnExistingFileKeepsWhatACopyKeeps) {
    namespace fs = std::filesystem;
    Bitmap first(6, 4, 24), second(6, 4, 24);
    first.randomize(1);
    second.randomize(2);
    const auto loads_as = [&](const std::string& path, const Bitmap& expected) {
        Bitmap b;
        return codecs().load_file(path, b.get()) == FX_SUCCESS && picture_bytes(b) == picture_bytes(expected);
    };
    const auto mode_of = [](const std::string& p) { return fs::status(p).permissions() & fs::perms::mask; };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

    const std::string secret = dir_.file("secret.png");
    ASSERT_EQ(codecs().save_file(secret, first.get()), FX_SUCCESS);
    fs::permissions(secret, ownerOnly);
    ASSERT_EQ(codecs().save_file(secret, second.get()), FX_SUCCESS);
    EXPECT_TRUE(loads_as(secret, second));
    EXPECT_EQ(mode_of(secret), ownerOnly);

    fs::create_directories(dir_.file("photos"));
    const std::string real = dir_.file("photos/real.jpg"), link = dir_.file("link.jpg");
    ASSERT_EQ(codecs().save_file(real, first.get()), FX_SUCCESS);
    const std::vector<uint8_t> firstJpeg = qx::test::file_bytes(real);
    fs::create_symlink("photos/real.jpg", link);
    ASSERT_EQ(codecs().save_file(link, second.get()), FX_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(qx::test::file_bytes(real), firstJpeg);
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"link.jpg", "photos", "secret.png"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("photos")), fs::directory_iterator()), 1);

    fs::permissions(secret, readOnly);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(secret.c_str(), qx::test::unprivileged_uid(), qx::test::unprivileged_gid()), 0);
    }
    const int refused = qx::test::as_unprivileged([&] { return codecs().save_file(secret, first.get()); });
    if (refused == qx::test::kNoOtherUser) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(refused, KRN_ERR_FILE_NOT_WRITABLE);
    EXPECT_TRUE(loads_as(secret, second));
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"link.jpg", "photos", "secret.png"}));
}

#endif

}  // namespace
