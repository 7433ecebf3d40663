// What travels with a picture besides its pixels: the EXIF orientation of
// photos, the ICC colour profile carried from input to output, the depth a
// save gives up, the pixel limit and the codes that tell one file's failure
// from the module's.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "codec_oracle.h"
#include "qx_test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::TempDir;

class PictureInfoTest : public qx::test::LeakCheckedTest {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    static void TearDownTestSuite() { codecs_.reset(); }
    void SetUp() override {
        ASSERT_NE(codecs_->load_ex, nullptr) << "codecs sibling or its entry points not found";
        ASSERT_NE(codecs_->save_ex, nullptr);
        ASSERT_NE(codecs_->release, nullptr);
        ASSERT_NE(codecs_->set_limit, nullptr);
        LeakCheckedTest::SetUp();
    }
    const CodecModule& codecs() const { return *codecs_; }
    static QxPictureInfo fresh_info() {
        QxPictureInfo info{};
        info.StructSize = sizeof info;
        return info;
    }

    static std::unique_ptr<CodecModule> codecs_;
    TempDir dir_;
};
std::unique_ptr<CodecModule> PictureInfoTest::codecs_;

// Six flat 8x8 blocks in three columns and two rows: no turn or mirror of
// the picture maps it onto itself, and JPEG keeps each block's colour.
Bitmap blocks() {
    static const uint8_t colours[6][3] = {{0xE0, 0x20, 0x20}, {0x20, 0xE0, 0x20}, {0x20, 0x20, 0xE0},
                                          {0xE0, 0xE0, 0x20}, {0x20, 0xE0, 0xE0}, {0x80, 0x80, 0x80}};
    Bitmap b(24, 16, 24);
    for (int32_t y = 0; y < 16; ++y) {
        std::vector<uint8_t> row(72);
        for (int32_t x = 0; x < 24; ++x) std::memcpy(&row[static_cast<size_t>(3 * x)], colours[(y / 8) * 3 + x / 8], 3);
        EXPECT_EQ(KrnPutRow(b.get(), row.data(), y, 72), 72);
    }
    return b;
}

// A TIFF structure with one IFD entry, the orientation.
std::vector<uint8_t> exif_tiff(int32_t orientation, bool little) {
    auto u16 = [&](std::vector<uint8_t>& v, uint32_t x) {
        if (little) {
            v.push_back(static_cast<uint8_t>(x));
            v.push_back(static_cast<uint8_t>(x >> 8));
        } else {
            v.push_back(static_cast<uint8_t>(x >> 8));
            v.push_back(static_cast<uint8_t>(x));
        }
    };
    auto u32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        if (little) {
            u16(v, x & 0xFFFF);
            u16(v, x >> 16);
        } else {
            u16(v, x >> 16);
            u16(v, x & 0xFFFF);
        }
    };
    std::vector<uint8_t> t;
    t.push_back(little ? 'I' : 'M');
    t.push_back(little ? 'I' : 'M');
    u16(t, 42);
    u32(t, 8);
    u16(t, 2);  // two entries: another tag first, then the orientation
    u16(t, 0x010F);  // Make, ASCII, 4 bytes held in the entry
    u16(t, 2);
    u32(t, 4);
    t.insert(t.end(), {'q', 'x', 'f', 0});
    u16(t, 0x0112);
    u16(t, 3);
    u32(t, 1);
    u16(t, static_cast<uint32_t>(orientation));
    u16(t, 0);
    u32(t, 0);  // no next IFD
    return t;
}

// A JPEG with an APP1 Exif segment after its JFIF segment; the picture data
// are untouched, so it decodes to exactly the stored pixels of `jpeg`.
std::vector<uint8_t> with_exif(const std::vector<uint8_t>& jpeg, int32_t orientation, bool little) {
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    const auto tiff = exif_tiff(orientation, little);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    const size_t at = 4 + ((size_t{jpeg[4]} << 8) | jpeg[5]);  // after SOI and APP0
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(at));
    const size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
    return out;
}

// A PNG with an eXIf chunk right after its header chunk.
std::vector<uint8_t> png_with_exif(const std::vector<uint8_t>& png, int32_t orientation) {
    std::vector<uint8_t> out(png.begin(), png.begin() + 33);
    qx::test::append_chunk(out, "eXIf", exif_tiff(orientation, false));
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// The picture a viewer shows for stored pixels `s` under `orientation`,
// from the definition of the eight values: picture pixel (x, y) of a W x H
// picture is stored at (r, c) as below.
std::vector<COLORREF> shown(Bitmap& s, int32_t orientation, int32_t* w, int32_t* h) {
    const int32_t sw = s->Width, sh = s->Height;
    const bool turned = orientation >= 5;
    *w = turned ? sh : sw;
    *h = turned ? sw : sh;
    std::vector<COLORREF> out;
    for (int32_t y = 0; y < *h; ++y)
        for (int32_t x = 0; x < *w; ++x) {
            int32_t r = 0, c = 0;
            switch (orientation) {
                case 1: r = y, c = x; break;
                case 2: r = y, c = *w - 1 - x; break;
                case 3: r = *h - 1 - y, c = *w - 1 - x; break;
                case 4: r = *h - 1 - y, c = x; break;
                case 5: r = x, c = y; break;
                case 6: r = *w - 1 - x, c = y; break;
                case 7: r = *w - 1 - x, c = *h - 1 - y; break;
                case 8: r = x, c = *h - 1 - y; break;
            }
            out.push_back(KrnGetPixelColor(s.get(), r, c));
        }
    return out;
}

std::vector<COLORREF> colours_of(const BitmapDescriptor* upright) {
    std::vector<COLORREF> out;
    for (int32_t y = 0; y < upright->Height; ++y)
        for (int32_t x = 0; x < upright->Width; ++x) out.push_back(KrnGetPixelColor(upright, y, x));
    return out;
}

TEST_F(PictureInfoTest, EveryExifOrientationIsReadFromJpegAndPng) {
    Bitmap picture = blocks();
    ASSERT_EQ(codecs().save_file(dir_.file("plain.jpg"), picture.get(), QX_SAVE_BY_EXTENSION, 100), FX_SUCCESS);
    ASSERT_EQ(codecs().save_file(dir_.file("plain.png"), picture.get()), FX_SUCCESS);
    const auto jpeg = qx::test::file_bytes(dir_.file("plain.jpg"));
    const auto png = qx::test::file_bytes(dir_.file("plain.png"));
    Bitmap storedJpeg, storedPng;
    ASSERT_EQ(codecs().load_file(dir_.file("plain.jpg"), storedJpeg.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().load_file(dir_.file("plain.png"), storedPng.get()), FX_SUCCESS);

    for (int32_t o = 1; o <= 8; ++o) {
        for (const bool isPng : {false, true}) {
            SCOPED_TRACE(std::string(isPng ? "PNG" : "JPEG") + " orientation " + std::to_string(o));
            const std::string path = dir_.file(isPng ? "tagged.png" : "tagged.jpg");
            qx::test::write_bytes(path, isPng ? png_with_exif(png, o) : with_exif(jpeg, o, o % 2 == 0));
            int32_t w = 0, h = 0;
            const auto expected = shown(isPng ? storedPng : storedJpeg, o, &w, &h);

            // Kept as stored, with the orientation in the descriptor.
            Bitmap kept;
            QxPictureInfo info = fresh_info();
            ASSERT_EQ(codecs().load_file_ex(path, kept.get(), &info), FX_SUCCESS);
            EXPECT_EQ(info.Orientation, o);
            EXPECT_EQ(kept->Orientation & 0xFF, o);
            EXPECT_EQ(kept->Width, 24);
            EXPECT_EQ(kept->Height, 16);
            Bitmap upright;
            ASSERT_EQ(KrnChangeOrientation(upright.get(), kept.get(), 168, ORIENTATION_TOP_LEFT, 7), FX_SUCCESS);
            EXPECT_EQ(upright->Width, w);
            EXPECT_EQ(upright->Height, h);
            EXPECT_EQ(colours_of(upright.get()), expected);

            // The plain entry point turns the pixels upright.
            Bitmap turned;
            ASSERT_EQ(codecs().load_file(path, turned.get()), FX_SUCCESS);
            EXPECT_EQ(turned->Orientation, ORIENTATION_TOP_LEFT);
            EXPECT_EQ(colours_of(turned.get()), expected);

            // Saved, the picture is written as shown and loads back upright.
            QxPictureInfo again = fresh_info();
            ASSERT_EQ(codecs().save_file_ex(dir_.file("out.png"), kept.get(), &info), FX_SUCCESS);
            Bitmap back;
            ASSERT_EQ(codecs().load_file_ex(dir_.file("out.png"), back.get(), &again), FX_SUCCESS);
            EXPECT_EQ(again.Orientation, 1) << "no tag is written";
            EXPECT_EQ(back->Orientation, ORIENTATION_TOP_LEFT);
            EXPECT_EQ(colours_of(back.get()), expected);
        }
    }
}

TEST_F(PictureInfoTest, DamagedOrOddExifIsIgnored) {
    Bitmap picture = blocks();
    ASSERT_EQ(codecs().save_file(dir_.file("plain.jpg"), picture.get()), FX_SUCCESS);
    const auto jpeg = qx::test::file_bytes(dir_.file("plain.jpg"));
    std::vector<std::vector<uint8_t>> files;
    files.push_back(with_exif(jpeg, 0, false));
    files.push_back(with_exif(jpeg, 9, true));
    auto badOffset = with_exif(jpeg, 6, false);
    const size_t tiff = 4 + ((size_t{jpeg[4]} << 8) | jpeg[5]) + 4 + 6;
    badOffset[tiff + 4] = 0x7F;  // IFD offset far beyond the segment
    files.push_back(badOffset);
    // A TIFF structure cut inside its first entry, as the last bytes of the
    // file (a read past the segment would leave the file): no picture, and
    // no read beyond what is there (the sanitizer build watches).
    const std::vector<uint8_t> shortTiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01};
    for (size_t cut = 0; cut <= shortTiff.size(); ++cut) {
        std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<uint8_t>(2 + 6 + cut), 'E', 'x', 'i', 'f', 0, 0};
        file.insert(file.end(), shortTiff.begin(), shortTiff.begin() + static_cast<ptrdiff_t>(cut));
        qx::test::write_bytes(dir_.file("short.jpg"), file);
        Bitmap b;
        EXPECT_EQ(codecs().load_file(dir_.file("short.jpg"), b.get()), QX_ERR_NOT_A_PICTURE) << cut;
    }
    for (const auto& bytes : files) {
        qx::test::write_bytes(dir_.file("odd.jpg"), bytes);
        Bitmap b;
        QxPictureInfo info = fresh_info();
        ASSERT_EQ(codecs().load_file_ex(dir_.file("odd.jpg"), b.get(), &info), FX_SUCCESS);
        EXPECT_EQ(info.Orientation, 1);
        EXPECT_EQ(b->Orientation, 1);
    }
}

// A small but well-formed ICC profile of the given colour space: the
// header, one tag (the media white point) and padding up to `bytes` that
// does not compress away (libpng refuses an iCCP chunk much shorter than a
// real profile's).
std::vector<uint8_t> profile(const char* space, size_t bytes = 600) {
    std::vector<uint8_t> p(std::max<size_t>(bytes, 164), 0);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    be32(0, static_cast<uint32_t>(p.size()));
    be32(8, 0x02100000);  // version 2.1
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    be32(68, 0x0000F6D6);  // the D50 illuminant
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    be32(128, 1);  // one tag
    std::memcpy(&p[132], "wtpt", 4);
    be32(136, 144);
    be32(140, 20);
    std::memcpy(&p[144], "XYZ ", 4);
    be32(152, 0x0000F6D6);
    be32(156, 0x00010000);
    be32(160, 0x0000D32D);
    std::mt19937 gen(static_cast<uint32_t>(bytes));
    for (size_t i = 164; i < p.size(); ++i) p[i] = static_cast<uint8_t>(gen());
    return p;
}

TEST_F(PictureInfoTest, TheColourProfileIsCarriedThroughEveryFormat) {
    Bitmap colour(20, 12, 24);
    colour.randomize(7);
    Bitmap deep(20, 12, 48);
    deep.randomize(8);
    struct Case {
        const char* first;
        const char* second;
        size_t bytes;
    };
    // The large profile needs several APP2 segments in a JPEG.
    for (const Case& c : {Case{"a.png", "b.png", 600}, Case{"a.jpg", "b.jpg", 600}, Case{"a.png", "b.jpg", 3000},
                          Case{"a.jpg", "b.png", 3000}, Case{"a.jpg", "b.jpg", 200000}}) {
        SCOPED_TRACE(std::string(c.first) + " -> " + c.second + ", " + std::to_string(c.bytes) + " bytes");
        const std::vector<uint8_t> icc = profile("RGB ", c.bytes);
        QxPictureInfo given = fresh_info();
        std::vector<uint8_t> mine = icc;
        given.IccProfile = mine.data();
        given.IccProfileBytes = static_cast<uint32_t>(mine.size());
        ASSERT_EQ(codecs().save_file_ex(dir_.file(c.first), colour.get(), &given), FX_SUCCESS);

        QxPictureInfo loaded = fresh_info();
        Bitmap b;
        ASSERT_EQ(codecs().load_file_ex(dir_.file(c.first), b.get(), &loaded), FX_SUCCESS);
        ASSERT_NE(loaded.IccProfile, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(loaded.IccProfile, loaded.IccProfile + loaded.IccProfileBytes), icc);
        ASSERT_EQ(codecs().save_file_ex(dir_.file(c.second), b.get(), &loaded), FX_SUCCESS);
        codecs().release(&loaded);
        EXPECT_EQ(loaded.IccProfile, nullptr);

        QxPictureInfo last = fresh_info();
        Bitmap d;
        ASSERT_EQ(codecs().load_file_ex(dir_.file(c.second), d.get(), &last), FX_SUCCESS);
        ASSERT_NE(last.IccProfile, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(last.IccProfile, last.IccProfile + last.IccProfileBytes), icc);
        codecs().release(&last);
    }
    // A profile that does not describe the file's colours is left out: a
    // gray one on a colour picture, a colour one on a gray picture.
    Bitmap grayPicture(8, 8, 8, COLOR_ORDER_GRAY);
    for (const auto& [space, picture] : {std::pair{"GRAY", colour.get()}, std::pair{"RGB ", grayPicture.get()}}) {
        std::vector<uint8_t> icc = profile(space);
        QxPictureInfo given = fresh_info();
        given.IccProfile = icc.data();
        given.IccProfileBytes = static_cast<uint32_t>(icc.size());
        for (const char* name : {"m.png", "m.jpg"}) {
            ASSERT_EQ(codecs().save_file_ex(dir_.file(name), picture, &given), FX_SUCCESS);
            QxPictureInfo loaded = fresh_info();
            Bitmap b;
            ASSERT_EQ(codecs().load_file_ex(dir_.file(name), b.get(), &loaded), FX_SUCCESS);
            EXPECT_EQ(loaded.IccProfile, nullptr) << space << " " << name;
            codecs().release(&loaded);
        }
    }
    // A file without a profile gives none, and releasing nothing is fine.
    QxPictureInfo none = fresh_info();
    Bitmap b;
    ASSERT_EQ(codecs().save_file(dir_.file("plain.png"), colour.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().load_file_ex(dir_.file("plain.png"), b.get(), &none), FX_SUCCESS);
    EXPECT_EQ(none.IccProfile, nullptr);
    EXPECT_EQ(none.IccProfileBytes, 0u);
    codecs().release(&none);
    // (The deep picture keeps its profile through a PNG too.)
    std::vector<uint8_t> icc = profile("RGB ");
    QxPictureInfo given = fresh_info();
    given.IccProfile = icc.data();
    given.IccProfileBytes = static_cast<uint32_t>(icc.size());
    ASSERT_EQ(codecs().save_file_ex(dir_.file("deep.png"), deep.get(), &given), FX_SUCCESS);
    QxPictureInfo loaded = fresh_info();
    Bitmap d;
    ASSERT_EQ(codecs().load_file_ex(dir_.file("deep.png"), d.get(), &loaded), FX_SUCCESS);
    EXPECT_EQ(loaded.IccProfileBytes, icc.size());
    EXPECT_EQ(loaded.SampleBits, 16);
    codecs().release(&loaded);
}

TEST_F(PictureInfoTest, ASaveSaysWhenItWritesFewerBitsThanThePictureHas) {
    struct Case {
        int32_t bits, order;
        const char* name;
        int32_t written, reduced;
    };
    for (const Case& c : {Case{48, COLOR_ORDER_BGR, "a.jpg", 8, 1}, Case{48, COLOR_ORDER_BGR, "a.png", 16, 0},
                          Case{16, COLOR_ORDER_GRAY, "b.jpg", 8, 1}, Case{16, COLOR_ORDER_GRAY, "b.png", 16, 0},
                          Case{12, COLOR_ORDER_GRAY, "c.jpg", 8, 1}, Case{24, COLOR_ORDER_BGR, "d.jpg", 8, 0},
                          Case{8, COLOR_ORDER_GRAY, "e.jpg", 8, 0}}) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit to " + c.name);
        Bitmap b(6, 4, c.bits, c.order);
        QxPictureInfo info = fresh_info();
        info.ReducedDepth = -1;
        ASSERT_EQ(codecs().save_file_ex(dir_.file(c.name), b.get(), &info), FX_SUCCESS);
        EXPECT_EQ(info.SampleBits, c.written);
        EXPECT_EQ(info.ReducedDepth, c.reduced);
    }
    QxPictureInfo wrong = fresh_info();
    wrong.StructSize = 8;
    Bitmap b(6, 4, 24);
    EXPECT_EQ(codecs().save_file_ex(dir_.file("w.png"), b.get(), &wrong), FX_ERR_STRUCT_SIZE);
    EXPECT_EQ(codecs().load_file_ex(dir_.file("w.png"), b.get(), &wrong), FX_ERR_STRUCT_SIZE);
}

TEST_F(PictureInfoTest, ThePixelLimitIsReportedAndCanBeRaised) {
    Bitmap b(20, 10, 24);
    ASSERT_EQ(codecs().save_file(dir_.file("p.png"), b.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().save_file(dir_.file("p.jpg"), b.get()), FX_SUCCESS);
    EXPECT_EQ(codecs().set_limit(0), QX_DEFAULT_PIXEL_LIMIT);
    EXPECT_EQ(codecs().set_limit(199), 199);
    for (const char* name : {"p.png", "p.jpg"}) {
        Bitmap refused;
        QxPictureInfo info = fresh_info();
        EXPECT_EQ(codecs().load_file_ex(dir_.file(name), refused.get(), &info), QX_ERR_PICTURE_TOO_LARGE) << name;
        EXPECT_EQ(info.Width, 20);
        EXPECT_EQ(info.Height, 10);
        EXPECT_EQ(info.PixelLimit, 199);
        EXPECT_EQ(refused->Flags & BITMAP_ALLOCATED, 0u);
    }
    EXPECT_EQ(codecs().set_limit(200), 200);
    Bitmap fits;
    EXPECT_EQ(codecs().load_file(dir_.file("p.png"), fits.get()), FX_SUCCESS) << "the limit itself is allowed";
    // Without a limit of its own, the process takes the environment's.
    EXPECT_EQ(codecs().set_limit(-1), QX_DEFAULT_PIXEL_LIMIT);
#ifndef _WIN32
    setenv(QX_PIXEL_LIMIT_VARIABLE, "150", 1);
    EXPECT_EQ(codecs().set_limit(0), 150);
    Bitmap refused;
    EXPECT_EQ(codecs().load_file(dir_.file("p.jpg"), refused.get()), QX_ERR_PICTURE_TOO_LARGE);
    EXPECT_EQ(codecs().set_limit(1000), 1000) << "a limit set by the caller wins";
    EXPECT_EQ(codecs().set_limit(-1), 150);
    for (const char* bad : {"", "abc", "-5", "12x"}) {
        setenv(QX_PIXEL_LIMIT_VARIABLE, bad, 1);
        EXPECT_EQ(codecs().set_limit(0), QX_DEFAULT_PIXEL_LIMIT) << "'" << bad << "'";
    }
    unsetenv(QX_PIXEL_LIMIT_VARIABLE);
#endif
}

// The default keeps out what a small file can announce: more than 200
// million pixels, or more than 1 GiB of decoded pixels (16-bit colour takes
// 6 bytes a pixel); the limit reported is the one for the picture's kind,
// and nothing is allocated for a refused picture but the file's handle.
TEST_F(PictureInfoTest, TheDefaultLimitBoundsPixelsAndDecodedBytes) {
    ASSERT_EQ(codecs().set_limit(-1), QX_DEFAULT_PIXEL_LIMIT);
    const int64_t deepColour = QX_DEFAULT_DECODED_LIMIT / 6;  // 178956970
    ASSERT_EQ(deepColour, 178956970);
    struct Case {
        const char* what;
        uint32_t width, height;
        int depth, color_type;
        int64_t limit;
    };
    for (const Case& c : {
             Case{"16384 x 16384 16-bit colour (1.6 GB)", 16384, 16384, 16, qx::test::kPngRgb, deepColour},
             Case{"13378 x 13378 16-bit colour, just over 1 GiB", 13378, 13378, 16, qx::test::kPngRgb, deepColour},
             Case{"16-bit colour with alpha", 13378, 13378, 16, qx::test::kPngRgba, deepColour},
             Case{"14143 x 14143 8-bit colour, just over 200 million", 14143, 14143, 8, qx::test::kPngRgb,
                  QX_DEFAULT_PIXEL_LIMIT},
             Case{"16-bit gray of 16384 x 16384", 16384, 16384, 16, qx::test::kPngGray, QX_DEFAULT_PIXEL_LIMIT},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> png = qx::test::png_start({c.width, c.height, c.depth, c.color_type});
        qx::test::append_chunk(png, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
        qx::test::append_chunk(png, "IEND", {});
        qx::test::write_bytes(dir_.file("bomb.png"), png);
        Bitmap refused;
        QxPictureInfo info = fresh_info();
        const int64_t before = KrnAllocationCount();
        EXPECT_EQ(codecs().load_file_ex(dir_.file("bomb.png"), refused.get(), &info), QX_ERR_PICTURE_TOO_LARGE);
        EXPECT_EQ(KrnAllocationCount() - before, 1) << "only the file's handle";
        EXPECT_EQ(info.PixelLimit, c.limit);
        EXPECT_EQ(info.Width, static_cast<int32_t>(c.width));
    }
    // A photo of a 200-megapixel camera stays within the pixel limit, and
    // one of 100 megapixels in 16-bit colour within the decoded bytes.
    EXPECT_LE(int64_t{16320} * 12240, QX_DEFAULT_PIXEL_LIMIT);
    EXPECT_LE(int64_t{11648} * 8736 * 6, QX_DEFAULT_DECODED_LIMIT);
}

TEST_F(PictureInfoTest, JpegsOfTwelveBitSamplesHaveTheirOwnCode) {
    // A baseline frame of 8 x 8 pixels with 12-bit precision and one
    // component, and a scan of two bytes.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC1, 0, 11, 12, 0, 8, 0, 8, 1, 1, 0x11, 0,
                                       0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0, 0, 0xFF, 0xD9};
    qx::test::write_bytes(dir_.file("deep.jpg"), jpeg);
    Bitmap b;
    QxPictureInfo info = fresh_info();
    EXPECT_EQ(codecs().load_file_ex(dir_.file("deep.jpg"), b.get(), &info), QX_ERR_UNSUPPORTED_PICTURE);
    EXPECT_EQ(info.SampleBits, 12);
    EXPECT_EQ(b->Flags & BITMAP_ALLOCATED, 0u);
}

#ifndef _WIN32
TEST_F(PictureInfoTest, AFifoIsNotAPictureAndIsNeverOpened) {
    const std::string fifo = dir_.file("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Released by a writer if the load ever blocks on it.
    std::atomic<bool> done{false}, opened{false};
    std::thread watcher([&] {
        while (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Bitmap b;
    EXPECT_EQ(codecs().load_file(fifo, b.get()), QX_ERR_NOT_A_PICTURE);
    done = true;
    watcher.join();
    EXPECT_FALSE(opened);
}
#endif

}  // namespace
