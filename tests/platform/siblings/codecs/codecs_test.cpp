// The codecs sibling: round trips of every kind it keeps, the file it
// writes read back with libpng itself, files written by libpng read by it,
// and hostile or missing files.
#include <algorithm>
#include <memory>

#include "codec_oracle.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::PngFile;
using qx::test::PngSpec;
using qx::test::TempDir;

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
        {"1-bit gray", 1, COLOR_ORDER_BGR, 1, PNG_COLOR_TYPE_GRAY},
        {"8-bit gray", 8, COLOR_ORDER_GRAY, 8, PNG_COLOR_TYPE_GRAY},
        {"16-bit gray", 16, COLOR_ORDER_GRAY, 16, PNG_COLOR_TYPE_GRAY},
        {"24-bit B,G,R", 24, COLOR_ORDER_BGR, 8, PNG_COLOR_TYPE_RGB},
        {"24-bit R,G,B", 24, COLOR_ORDER_RGB, 8, PNG_COLOR_TYPE_RGB},
        {"48-bit B,G,R", 48, COLOR_ORDER_BGR, 16, PNG_COLOR_TYPE_RGB},
        {"48-bit R,G,B", 48, COLOR_ORDER_RGB, 16, PNG_COLOR_TYPE_RGB},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap original(13, 7, c.bits, c.order);  // odd width: row padding and a partial byte
        original.randomize(static_cast<uint32_t>(c.bits * 10 + c.order));
        const std::string path = dir_.file("round.png");
        ASSERT_EQ(codecs().save_file(path, original.get()), FX_SUCCESS);

        PngFile file;
        ASSERT_TRUE(qx::test::read_png_file(path, &file));
        EXPECT_EQ(file.width, 13u);
        EXPECT_EQ(file.height, 7u);
        EXPECT_EQ(file.depth, c.file_depth);
        EXPECT_EQ(file.color_type, c.file_color_type);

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
    PngSpec spec;
    std::vector<std::vector<uint8_t>> rows;
    int32_t bits_requested;
    int32_t expect_bits;
    std::vector<uint8_t> expect_row0;  // stored bytes of the first row
    bool expect_dropped;
};

// Files of kinds the codec does not write itself, made by libpng.
TEST_F(CodecsTest, LoadsWhatLibpngWritesAndTellsOfDroppedAlpha) {
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
    const ForeignCase cases[] = {
        {"RGBA 8", {2, 1, 8, PNG_COLOR_TYPE_RGBA}, {{1, 2, 3, 99, 4, 5, 6, 0}}, 0, 24, {3, 2, 1, 6, 5, 4}, true},
        {"gray+alpha 8", {2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA}, {{7, 1, 9, 2}}, 0, 8, {7, 9}, true},
        {"RGBA 16", {1, 1, 16, PNG_COLOR_TYPE_RGBA}, {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}}, 0, 48,
         {0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, true},
        {"palette", {3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, palette}, {{0, 1, 0}}, 0, 24,
         {0, 0, 255, 255, 0, 0, 0, 0, 255}, false},
        {"palette with transparency", {2, 1, 8, PNG_COLOR_TYPE_PALETTE, false, palette, {0}}, {{1, 0}}, 0, 24,
         {255, 0, 0, 0, 0, 255}, true},
        {"2-bit gray scaled up", {4, 1, 2, PNG_COLOR_TYPE_GRAY}, {{0x1B}}, 0, 8, {0, 85, 170, 255}, false},
        {"interlaced RGB", {9, 9, 8, PNG_COLOR_TYPE_RGB, true},
         std::vector<std::vector<uint8_t>>(9, std::vector<uint8_t>(27, 200)), 0, 24,
         std::vector<uint8_t>(27, 200), false},
        {"16-bit gray as 24-bit", {2, 1, 16, PNG_COLOR_TYPE_GRAY}, {{0xAB, 0x01, 0x10, 0xFF}}, 24, 24,
         {0xAB, 0xAB, 0xAB, 0x10, 0x10, 0x10}, false},
        {"1-bit gray as 24-bit", {3, 1, 1, PNG_COLOR_TYPE_GRAY}, {{0xA0}}, 24, 24,
         {255, 255, 255, 0, 0, 0, 255, 255, 255}, false},
        {"16-bit RGB as 24-bit", {1, 1, 16, PNG_COLOR_TYPE_RGB}, {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}, 24, 24,
         {0x55, 0x33, 0x11}, false},
    };
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("foreign.png");
        qx::test::write_png_file(path, c.spec, c.rows);
        Bitmap loaded;
        int32_t dropped = -1;
        ASSERT_EQ(codecs().load_file(path, loaded.get(), c.bits_requested, COLOR_ORDER_BGR, &dropped), FX_SUCCESS);
        EXPECT_EQ(loaded->BitsPerPixel, c.expect_bits);
        EXPECT_EQ(dropped, c.expect_dropped ? 1 : 0);
        auto row = loaded.row(0);
        row.resize(c.expect_row0.size());
        EXPECT_EQ(row, c.expect_row0);
    }
}

TEST_F(CodecsTest, LoadsTheBundledSample) {
    const std::string path = std::string(QX_SAMPLES_DIR) + "/coffee.png";
    PngFile file;
    ASSERT_TRUE(qx::test::read_png_file(path, &file));
    for (int32_t bits : {0, 24}) {
        Bitmap loaded;
        int32_t dropped = -1;
        ASSERT_EQ(codecs().load_file(path, loaded.get(), bits, COLOR_ORDER_BGR, &dropped), FX_SUCCESS);
        EXPECT_EQ(loaded->Width, 600);
        EXPECT_EQ(loaded->Height, 400);
        EXPECT_EQ(loaded->BitsPerPixel, 24);
        EXPECT_EQ(loaded->ColorOrder, COLOR_ORDER_BGR);
        EXPECT_EQ(dropped, 0);
        for (int32_t y : {0, 199, 399}) {
            const auto row = loaded.row(y);
            const auto& expect = file.rows[static_cast<size_t>(y)];
            for (size_t x = 0; x < 600; x += 37)
                ASSERT_TRUE(row[3 * x] == expect[3 * x + 2] && row[3 * x + 1] == expect[3 * x + 1] &&
                            row[3 * x + 2] == expect[3 * x])
                    << "pixel " << x << "," << y;
        }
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

    // Gray stays gray; 16-bit gray becomes 8-bit gray JPEG.
    Bitmap deep(8, 8, 16, COLOR_ORDER_GRAY);
    for (int32_t y = 0; y < 8; ++y) deep.set_row(y, std::vector<uint8_t>(16, 0x80));
    ASSERT_EQ(codecs().save_file(dir_.file("g.jpeg"), deep.get()), FX_SUCCESS);
    Bitmap gray;
    ASSERT_EQ(codecs().load_file(dir_.file("g.jpeg"), gray.get()), FX_SUCCESS);
    EXPECT_EQ(gray->BitsPerPixel, 8);
    EXPECT_EQ(KrnGrayKind(gray.get()), 1);
    EXPECT_NEAR(gray.row(3)[3], 0x80, 1);

    // An explicit format wins over the name.
    ASSERT_EQ(codecs().save_file(dir_.file("really-png.jpg"), gray.get(), QX_SAVE_PNG), FX_SUCCESS);
    EXPECT_EQ(qx::test::file_bytes(dir_.file("really-png.jpg"))[1], 'P');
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

// Every damaged file gives -100, allocates nothing that stays, and leaves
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
        EXPECT_EQ(codecs().load_file(path, b.get()), KRN_ERR_BAD_STORAGE);
        EXPECT_EQ(b->Flags & BITMAP_ALLOCATED, 0u);
    }
    Bitmap b;
    EXPECT_EQ(codecs().load_file(dir_.file("missing.png"), b.get()), FX_ERR_FILE_OPEN);
    EXPECT_EQ(codecs().load_file(dir_.file(""), b.get()), KRN_ERR_BAD_STORAGE) << "a folder";
}

// Random damage anywhere in a file: a picture or -100, never a crash or a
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
            ASSERT_TRUE(r == FX_SUCCESS || r == KRN_ERR_BAD_STORAGE) << name << " round " << round << ": " << r;
            EXPECT_EQ((b->Flags & BITMAP_ALLOCATED) != 0, r == FX_SUCCESS);
        }
    }
}

// A header announcing a picture too big to hold is refused before any
// pixel storage is asked for.
TEST_F(CodecsTest, RefusesHugePicturesBeforeAllocating) {
    const std::string path = dir_.file("huge.png");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 30000, 10000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);  // the header only
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    Bitmap b;
    const int64_t before = KrnAllocationCount();
    EXPECT_EQ(codecs().load_file(path, b.get()), KRN_ERR_BAD_STORAGE);
    EXPECT_EQ(KrnAllocationCount(), before);
}

TEST_F(CodecsTest, EveryAllocationFailureIsReportedAndCleanedUp) {
    Bitmap picture(9, 5, 48, COLOR_ORDER_BGR, ORIENTATION_BOTTOM_LEFT);  // the save makes an upright copy
    picture.randomize(5);
    ASSERT_EQ(codecs().save_file(dir_.file("p.png"), picture.get()), FX_SUCCESS);
    qx::test::sweep_allocation_failures(
        [&] {
            Bitmap b;
            return codecs().load_file(dir_.file("p.png"), b.get());
        },
        FX_ERR_NO_MEMORY);
    qx::test::sweep_allocation_failures([&] { return codecs().save_file(dir_.file("q.png"), picture.get()); },
                                        FX_ERR_NO_MEMORY);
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

}  // namespace
