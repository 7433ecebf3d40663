// PNG compression levels of Qx_SaveBitmapWithOptions, whichever backend
// encodes: every level writes the same pixels, level 0 stores the rows as
// they are, the others compress a smooth picture to a fraction, and the
// saves that name no level keep writing level 6.
#include <memory>

#include "codec_oracle.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::TempDir;

// The data of the IDAT chunks of a PNG file, joined.
std::vector<uint8_t> picture_data(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> data;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length = (size_t{file[at]} << 24) | (size_t{file[at + 1]} << 16) | (size_t{file[at + 2]} << 8) |
                              file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    return data;
}

// A zlib stream made of stored blocks only, read by the deflate format's
// rules: each block's header bits say "stored", its length is followed by
// its complement, and the last block ends where the checksum starts.
bool stored_only(const std::vector<uint8_t>& z) {
    size_t at = 2;
    for (;;) {
        if (at + 5 > z.size() || (z[at] & 0x06) != 0) return false;
        const size_t length = z[at + 1] | (size_t{z[at + 2]} << 8);
        const size_t complement = z[at + 3] | (size_t{z[at + 4]} << 8);
        if ((length ^ complement) != 0xFFFF) return false;
        const bool last = (z[at] & 1) != 0;
        at += 5 + length;
        if (last) return at + 4 == z.size();
    }
}

class PngCompressionTest : public qx::test::LeakCheckedTest {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    static void TearDownTestSuite() { codecs_.reset(); }
    void SetUp() override {
        ASSERT_NE(codecs_->module, nullptr);
        save_ = reinterpret_cast<QxSaveBitmapWithOptionsFn>(
            KrnGetProcFunction(codecs_->module, QX_SAVE_BITMAP_WITH_OPTIONS_NAME));
        ASSERT_NE(save_, nullptr);
        LeakCheckedTest::SetUp();
    }
    int32_t save(const std::string& path, const Bitmap& b, int32_t compression, int32_t format = QX_SAVE_BY_EXTENSION,
                 int32_t quality = 0) const {
        QxSaveOptions o{};
        o.StructSize = sizeof o;
        o.Format = format;
        o.Quality = quality;
        o.Compression = compression;
        const std::u16string name = qx::test::u16(path);
        return save_(name.c_str(), b.get(), QX_BITMAP_STRUCT_SIZE, &o, nullptr);
    }
    static std::unique_ptr<CodecModule> codecs_;
    QxSaveBitmapWithOptionsFn save_ = nullptr;
    TempDir dir_;
};
std::unique_ptr<CodecModule> PngCompressionTest::codecs_;

// A picture of slow ramps: what deflate compresses well.
Bitmap smooth(int32_t bits, int32_t order) {
    Bitmap b(64, 48, bits, order);
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    for (int32_t y = 0; y < b->Height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i / 3 + static_cast<size_t>(y)) & 0xFF);
        b.set_row(y, row);
    }
    return b;
}

TEST_F(PngCompressionTest, EveryLevelWritesTheSamePixels) {
    struct Kind {
        const char* name;
        int32_t bits, order;
    };
    for (const Kind& k : {Kind{"1-bit gray", 1, COLOR_ORDER_BGR}, Kind{"8-bit gray", 8, COLOR_ORDER_GRAY},
                          Kind{"16-bit gray", 16, COLOR_ORDER_GRAY}, Kind{"24-bit colour", 24, COLOR_ORDER_BGR},
                          Kind{"48-bit colour", 48, COLOR_ORDER_BGR}}) {
        SCOPED_TRACE(k.name);
        Bitmap picture(40, 23, k.bits, k.order);  // 40: no spare bits in a 1-bit row
        picture.randomize(static_cast<uint32_t>(k.bits));
        for (int32_t level = -1; level <= 9; ++level) {
            SCOPED_TRACE(level);
            const std::string path = dir_.file("p.png");
            ASSERT_EQ(save(path, picture, level), FX_SUCCESS);
            Bitmap back;
            ASSERT_EQ(codecs_->load_file(path, back.get()), FX_SUCCESS);
            EXPECT_EQ(back->BitsPerPixel, k.bits);
            EXPECT_EQ(back.pixels(), picture.pixels());
#if QX_TEST_HAVE_LIBPNG
            qx::test::PngFile independent;
            EXPECT_TRUE(qx::test::read_png_file(path, &independent)) << "libpng reads it";
#endif
            if (level == 0) {
                EXPECT_TRUE(stored_only(picture_data(qx::test::file_bytes(path))));
            }
        }
    }
}

// (Which of two compressing levels gives the smaller file of a small picture
// is not promised: the benchmark shows the trade on a photo.)
TEST_F(PngCompressionTest, CompressingLevelsMakeASmoothPictureMuchSmallerThanStored) {
    for (const int32_t bits : {24, 48}) {
        SCOPED_TRACE(bits);
        Bitmap picture = smooth(bits, COLOR_ORDER_BGR);
        std::vector<size_t> sizes;
        for (const int32_t level : {0, 1, 9}) {
            ASSERT_EQ(save(dir_.file("s.png"), picture, level), FX_SUCCESS);
            sizes.push_back(picture_data(qx::test::file_bytes(dir_.file("s.png"))).size());
        }
        const size_t rows = (static_cast<size_t>(picture->Width) * static_cast<size_t>(bits / 8) + 1) * 48;
        EXPECT_GT(sizes[0], rows) << "stored: the rows, their filter bytes and the blocks' headers";
        EXPECT_LT(sizes[1], sizes[0] / 4);
        EXPECT_LT(sizes[2], sizes[0] / 4);
    }
}

// Qx_SaveBitmap and Qx_SaveBitmapEx write what they always wrote: level 6;
// the default of the options is QX_PNG_DEFAULT_LEVEL.
TEST_F(PngCompressionTest, SavesWithoutALevelWriteLevelSix) {
    Bitmap picture = smooth(24, COLOR_ORDER_BGR);
    ASSERT_EQ(codecs_->save_file(dir_.file("classic.png"), picture.get()), FX_SUCCESS);
    ASSERT_EQ(codecs_->save_file_ex(dir_.file("classic-ex.png"), picture.get(), nullptr), FX_SUCCESS);
    ASSERT_EQ(save(dir_.file("six.png"), picture, 6), FX_SUCCESS);
    ASSERT_EQ(save(dir_.file("default.png"), picture, QX_PNG_COMPRESSION_DEFAULT), FX_SUCCESS);
    ASSERT_EQ(save(dir_.file("named.png"), picture, QX_PNG_DEFAULT_LEVEL), FX_SUCCESS);
    const auto six = qx::test::file_bytes(dir_.file("six.png"));
    EXPECT_EQ(qx::test::file_bytes(dir_.file("classic.png")), six);
    EXPECT_EQ(qx::test::file_bytes(dir_.file("classic-ex.png")), six);
    EXPECT_EQ(qx::test::file_bytes(dir_.file("default.png")), qx::test::file_bytes(dir_.file("named.png")));
}

TEST_F(PngCompressionTest, OptionsAreChecked) {
    Bitmap picture(8, 8, 24);
    picture.randomize(3);
    const std::u16string name = qx::test::u16(dir_.file("x.png"));
    EXPECT_EQ(save_(name.c_str(), picture.get(), QX_BITMAP_STRUCT_SIZE, nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    QxSaveOptions o{};
    o.StructSize = sizeof o - 4;
    EXPECT_EQ(save_(name.c_str(), picture.get(), QX_BITMAP_STRUCT_SIZE, &o, nullptr), FX_ERR_STRUCT_SIZE);
    for (const int32_t level : {-2, 10, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(save(dir_.file("x.png"), picture, level), FX_ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(save(dir_.file("x.png"), picture, 0, QX_SAVE_PNG, 101), FX_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(dir_.entries().empty());
    // A JPEG has no PNG level: the same file whatever is given.
    ASSERT_EQ(save(dir_.file("a.jpg"), picture, 0, QX_SAVE_BY_EXTENSION, 75), FX_SUCCESS);
    ASSERT_EQ(save(dir_.file("b.jpg"), picture, 9, QX_SAVE_BY_EXTENSION, 75), FX_SUCCESS);
    EXPECT_EQ(qx::test::file_bytes(dir_.file("a.jpg")), qx::test::file_bytes(dir_.file("b.jpg")));
}

}  // namespace
