// Photos as cameras write them, through the qxfx program: the EXIF
// orientation shown, the colour profile carried to the output, the warning
// when the output holds fewer bits, and the pixel limit named with the way
// to raise it.
#include <sys/wait.h>

#include <cstdlib>
#include <memory>

#include "cli_runner.h"
#include "codec_oracle.h"
#include "pixel_limit_setting.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::TempDir;

using qx::test::cli::Outcome;

// The tests build their inputs with the codec module in this process, run qxfx as a separate
// program, and read its outputs back through the same module. The module is shared by the suite,
// while the folder is new for each test.
class PhotoCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    static void TearDownTestSuite() { codecs_.reset(); }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can call the
    // module without checking it again.
    void SetUp() override { ASSERT_NE(codecs_->load_ex, nullptr) << "codecs sibling not found"; }
    const CodecModule& codecs() const { return *codecs_; }

    // qxfx with the given arguments, after the shell assignments in `env`.
    Outcome qxfx(const std::vector<std::string>& args, const std::string& env = "") const {
        // The assignments stand before the program in the shell command, so they hold for that one
        // run and leave this process's environment alone.
        return qx::test::cli::run_qxfx(dir_, args, env);
    }

    static std::unique_ptr<CodecModule> codecs_;
    TempDir dir_;
};
std::unique_ptr<CodecModule> PhotoCliTest::codecs_;

// An APP1 Exif segment with the orientation, after the JFIF segment.
std::vector<uint8_t> tagged(const std::vector<uint8_t>& jpeg, uint8_t orientation) {
    // The 34 is the segment's length, big-endian: it counts its own two bytes and what follows,
    // but not the two marker bytes. The table has 36 bytes, so one more entry here means a larger
    // length too.
    const std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                          0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0};
    // Two bytes of start marker and two of segment marker come first, then the length at bytes 4
    // and 5, which counts itself. So 4 plus the length is the first byte after the segment: a
    // length of 16 gives 20. The input must start with those two markers and have at least six
    // bytes.
    const size_t at = 4 + ((size_t{jpeg[4]} << 8) | jpeg[5]);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
    return out;
}

TEST_F(PhotoCliTest, APhotoTakenUprightComesOutAsItIsShown) {
    // The sides differ, so a quarter turn shows in the size: 24 x 16 stored becomes 16 x 24 shown.
    Bitmap stored(24, 16, 24);
    stored.randomize(11);
    ASSERT_EQ(codecs().save_file(dir_.file("plain.jpg"), stored.get(), QX_SAVE_BY_EXTENSION, 100), FX_SUCCESS);
    qx::test::write_bytes(dir_.file("turned.jpg"), tagged(qx::test::file_bytes(dir_.file("plain.jpg")), 6));
    // What a viewer shows: the plain entry point turns the picture upright.
    Bitmap shown;
    // The reference is decoded from the JPEG and not taken from `stored`, because JPEG coding
    // changes the samples.
    ASSERT_EQ(codecs().load_file(dir_.file("turned.jpg"), shown.get()), FX_SUCCESS);
    ASSERT_EQ(shown->Width, 16);
    ASSERT_EQ(shown->Height, 24);

    // Sharpness 0 is expected to leave the pixels alone and PNG loses nothing, so the exact
    // comparison below tests the turning by itself.
    const Outcome r = qxfx({"sharpen", "--sharpness", "0", dir_.file("turned.jpg"), dir_.file("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    Bitmap out;
    QxPictureInfo info{};
    info.StructSize = sizeof info;
    // The extended call reports the orientation found in the file, which the plain one would
    // already have applied to the pixels.
    ASSERT_EQ(codecs().load_file_ex(dir_.file("out.png"), out.get(), &info), FX_SUCCESS);
    EXPECT_EQ(info.Orientation, 1) << "written as shown, with no tag";
    EXPECT_EQ(out->Orientation, ORIENTATION_TOP_LEFT);
    EXPECT_EQ(out.pixels(), shown.pixels());
    // A region is given in the picture as it is shown: the right half of
    // the upright picture is 8 pixels wide.
    const Outcome mask = qxfx({"region-mask", "--region", "rect:8,0,8,24", dir_.file("turned.jpg"), dir_.file("m.png")});
    ASSERT_EQ(mask.status, 0) << mask.err;
    Bitmap m;
    ASSERT_EQ(codecs().load_file(dir_.file("m.png"), m.get()), FX_SUCCESS);
    ASSERT_EQ(m->Width, 16);
    ASSERT_EQ(m->Height, 24);
    // The row comes before the column here. Columns 7 and 8 are the two sides of the region's left
    // edge, and row 20 exists only in the upright picture, as the stored one has 16 rows.
    EXPECT_EQ(KrnGetPixelColor(m.get(), 20, 7) & 0xFF, 0u);
    EXPECT_EQ(KrnGetPixelColor(m.get(), 20, 8) & 0xFF, 255u);
}

TEST_F(PhotoCliTest, TheInputsColourProfileReachesTheOutput) {
    std::vector<uint8_t> icc(700, 0);
    const uint8_t header[] = {0, 0, 0x02, 0xBC};  // 700 bytes
    std::memcpy(icc.data(), header, 4);
    icc[8] = 2, icc[9] = 0x10;
    std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
    std::memcpy(&icc[36], "acsp", 4);
    const uint8_t d50[] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&icc[68], d50, 12);
    icc[131] = 1;  // one tag, the white point
    std::memcpy(&icc[132], "wtpt\0\0\0\x90\0\0\0\x14XYZ ", 16);
    std::memcpy(&icc[152], d50, 12);
    // The tag's data ends at 152 + 12 = 164. The varied filler behind it makes a profile that is
    // cut short or shifted compare unequal, which a run of zeros could hide.
    for (size_t i = 164; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    Bitmap picture(20, 10, 24);
    picture.randomize(12);
    QxPictureInfo given{};
    given.StructSize = sizeof given;
    // This is a plain pointer into `icc`, so the vector must not be resized or destroyed before
    // the save has run.
    given.IccProfile = icc.data();
    given.IccProfileBytes = static_cast<uint32_t>(icc.size());
    ASSERT_EQ(codecs().save_file_ex(dir_.file("in.png"), picture.get(), &given), FX_SUCCESS);
    // One round for each output format, since the two store a profile in different ways.
    for (const char* out : {"out.jpg", "out.png"}) {
        const Outcome r = qxfx({"sharpen", dir_.file("in.png"), dir_.file(out)});
        ASSERT_EQ(r.status, 0) << r.err;
        Bitmap b;
        QxPictureInfo info{};
        info.StructSize = sizeof info;
        ASSERT_EQ(codecs().load_file_ex(dir_.file(out), b.get(), &info), FX_SUCCESS);
        ASSERT_NE(info.IccProfile, nullptr) << out;
        EXPECT_EQ(std::vector<uint8_t>(info.IccProfile, info.IccProfile + info.IccProfileBytes), icc) << out;
        // The profile bytes are compared before the info is handed back, as the pointer is not to
        // be used after that.
        codecs().release(&info);
    }
}

TEST_F(PhotoCliTest, SixteenBitsWrittenAsJpegGiveOneWarning) {
    // 48 bits a pixel are three samples of 16 bits; the shallow picture's 24 are three of 8.
    Bitmap deep(9, 7, 48);
    deep.randomize(13);
    ASSERT_EQ(codecs().save_file(dir_.file("deep.png"), deep.get()), FX_SUCCESS);
    Bitmap shallow(9, 7, 24);
    ASSERT_EQ(codecs().save_file(dir_.file("shallow.png"), shallow.get()), FX_SUCCESS);
    const Outcome toJpeg = qxfx({"sharpen", dir_.file("deep.png"), dir_.file("out.jpg")});
    ASSERT_EQ(toJpeg.status, 0) << toJpeg.err;
    // The whole error text is compared, so a repeated warning or a second message fails the test.
    EXPECT_EQ(toJpeg.err, "qxfx: warning: " + dir_.file("out.jpg") +
                              ": JPEG holds 8 bits a sample; the picture's deeper levels are rounded\n");
    // Neither pair loses depth: PNG can hold the 16-bit samples, and the shallow picture has just
    // the 8 bits JPEG holds.
    for (const auto& [in, out] : {std::pair{"deep.png", "out.png"}, std::pair{"shallow.png", "s.jpg"}}) {
        const Outcome r = qxfx({"sharpen", dir_.file(in), dir_.file(out)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << in << " -> " << out;
    }
}

TEST_F(PhotoCliTest, APictureOverThePixelLimitIsNamedWithItsSizeAndTheWayToRaiseIt) {
    Bitmap picture(30, 20, 24);
    ASSERT_EQ(codecs().save_file(dir_.file("in.png"), picture.get()), FX_SUCCESS);
    // 30 x 20 is 600 pixels, so 599 is the largest limit that refuses it. The run with 600 further
    // down shows that a picture exactly at the limit is let in.
    const Outcome refused = qxfx({"sharpen", dir_.file("in.png"), dir_.file("out.png")}, "QXFX_MAX_PIXELS=599");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qxfx: cannot read " + dir_.file("in.png") +
                               ": the picture has 30 x 20 pixels, more than the limit of 599; set QXFX_MAX_PIXELS "
                               "to a larger number of pixels to read it (-111)\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.png")));
    // The default's bound on decoded bytes says so: the file only announces
    // 16384 x 16384 pixels of 16-bit colour.
    std::vector<uint8_t> bomb = qx::test::png_start({16384, 16384, 16, qx::test::kPngRgb});
    qx::test::append_chunk(bomb, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
    qx::test::append_chunk(bomb, "IEND", {});
    qx::test::write_bytes(dir_.file("bomb.png"), bomb);
    // 16384 x 16384 is 268435456 pixels. At 6 bytes each, 1 GiB holds 1073741824 / 6 = 178956970
    // whole pixels, the number the message must give.
    const Outcome bombed = qxfx({"sharpen", dir_.file("bomb.png"), dir_.file("out.png")});
    EXPECT_EQ(bombed.status, 1);
    EXPECT_EQ(bombed.err, "qxfx: cannot read " + dir_.file("bomb.png") +
                              ": the picture has 16384 x 16384 pixels, more than the limit of 178956970 for 16-bit "
                            "colour, whose pixels take 6 bytes (1 GiB at most); set QXFX_MAX_PIXELS to a larger "
                            "number of pixels to read it (-111)\n");
    const Outcome raised = qxfx({"sharpen", dir_.file("in.png"), dir_.file("out.png")}, "QXFX_MAX_PIXELS=600");
    EXPECT_EQ(raised.status, 0) << raised.err;
    // A JPEG of 12-bit samples says so.
    const std::vector<uint8_t> deep = {0xFF, 0xD8, 0xFF, 0xC1, 0, 11, 12, 0, 8, 0, 8, 1, 1, 0x11, 0,
                                       0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0, 0, 0xFF, 0xD9};
    qx::test::write_bytes(dir_.file("deep.jpg"), deep);
    // The refusal has its own code, -112, and names no setting, since a higher pixel limit would
    // not help.
    const Outcome twelve = qxfx({"sharpen", dir_.file("deep.jpg"), dir_.file("o.png")});
    EXPECT_EQ(twelve.status, 1);
    EXPECT_EQ(twelve.err, "qxfx: cannot read " + dir_.file("deep.jpg") +
                              ": a JPEG of 12-bit samples, which this build cannot decode (-112)\n");
}

// A picture over the default limit, let in by a raised QXFX_MAX_PIXELS, can
// take an outside border: the bound on what a command makes follows the
// same setting. A limit that lets the picture in but not the bordered one
// is named in the refusal. (1-bit: 200,024,449 pixels are 25 MB.)
TEST_F(PhotoCliTest, APictureLetInByARaisedLimitTakesAnOutsideBorder) {
    {
        // The inner scope frees this bitmap before the program runs, so the two do not hold the
        // large picture at once.
        Bitmap big(14143, 14143, 1, COLOR_ORDER_GRAY);
        ASSERT_EQ(codecs().save_file(dir_.file("big.png"), big.get()), FX_SUCCESS);
    }
    const std::vector<std::string> args = {"add-border", "--left", "1", "--top", "1", "--right", "1", "--bottom",
                                           "1", dir_.file("big.png"), dir_.file("out.png")};
    // A pixel on each side gives 14145 x 14145 = 200081025. This limit is one less, yet above the
    // 200024449 of the input, so reading succeeds and making the border is what gets refused.
    const Outcome tight = qxfx(args, "QXFX_MAX_PIXELS=200081024");
    EXPECT_EQ(tight.status, 1);
    EXPECT_EQ(tight.err, "qxfx: add-border: --left, --top, --right and --bottom would make a picture of 14145 x "
                         "14145 pixels, more than the 200081024 pixels a made picture may have; set QXFX_MAX_PIXELS "
                         "to a larger number of pixels to make it (-111)\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out.png")));
    // A sanitized build stops here, with the refusal checked but without the full-size run.
    if (qx::test::kSanitizedBuild) return;
    const Outcome raised = qxfx(args, "QXFX_MAX_PIXELS=200081025");
    ASSERT_EQ(raised.status, 0) << raised.err;
    // The assignment given to qxfx reached that program alone. This process reads the result
    // itself, so it needs the same limit in force before the load below.
    qx::test::PixelLimitSetting same(200081025, nullptr);
    Bitmap out;
    ASSERT_EQ(codecs().load_file(dir_.file("out.png"), out.get()), FX_SUCCESS);
    EXPECT_EQ(out->Width, 14145);
    EXPECT_EQ(out->Height, 14145);
    EXPECT_EQ(out->BitsPerPixel, 1);
}

}  // namespace
