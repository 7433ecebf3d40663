// hide-message and extract-message run as a user runs them, on the bundled
// sample picture: round trips, the password kept off the command line and
// out of every output, and JPEG outputs refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace {

namespace fs = std::filesystem;

using qx::test::cli::Outcome;
using qx::test::cli::read_text;

// GoogleTest builds a new fixture object for each test, so the scratch folder and pw.txt are made
// afresh and no test sees another's carrier.
class HiddenMessageCli : public ::testing::Test {
protected:
    // The file ends in a newline, and the checks below search for the phrase without it. Hide and
    // reveal read the same file, so the round trip does not depend on how the line end is treated.
    void SetUp() override { std::ofstream(dir_ / "pw.txt") << "correct horse\n"; }

    // Run in the scratch folder, so that relative names land there.
    Outcome qxfx(const std::vector<std::string>& args) const {
        // The "cd" is shell text placed before the program; quoting keeps a folder name with
        // spaces in one word.
        return qx::test::cli::run_qxfx(scratch_, args, "cd " + qx::test::cli::shell_quoted(dir_.string()) + " &&");
    }

    qx::test::TempDir scratch_;
    // Members are initialised in the order they are declared, so this must stay below scratch_.
    const fs::path dir_{scratch_.file("")};
};

TEST_F(HiddenMessageCli, TextRoundTripWithAPasswordFile) {
    // The message holds a two-byte UTF-8 letter. The "o" after \xB6 is no hex digit, so the escape
    // ends there.
    const Outcome hide = qxfx({"hide", "-q", "--message", "meet at n\xC3\xB6on", "--password-file", "pw.txt",
                               QX_SAMPLE_PICTURE, "carrier.png"});
    ASSERT_EQ(hide.status, 0) << hide.err;
    const Outcome reveal = qxfx({"reveal", "-q", "--password-file", "pw.txt", "carrier.png"});
    ASSERT_EQ(reveal.status, 0) << reveal.err;
    EXPECT_NE(reveal.out.find("\"text\": \"meet at n\xC3\xB6on\""), std::string::npos) << reveal.out;
    for (const Outcome* o : {&hide, &reveal}) {
        EXPECT_EQ(o->out.find("correct horse"), std::string::npos);
        EXPECT_EQ(o->err.find("correct horse"), std::string::npos);
    }
    // Without the password: a failure naming its code, and no text.
    const Outcome wrong = qxfx({"reveal", "-q", "carrier.png"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.find("(-911)") != std::string::npos || wrong.err.find("(-912)") != std::string::npos)
        << wrong.err;
    EXPECT_EQ(wrong.out.find("meet"), std::string::npos);
}

TEST_F(HiddenMessageCli, FileRoundTripAtAGivenPosition) {
    // The temporary stream closes at the end of this statement, so the text is on disk before qxfx
    // reads it.
    std::ofstream(dir_ / "notes.txt") << "line one\nline two\n";
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(qxfx({"hide", "-q", "--file", "notes.txt", "--position", "5,9", QX_SAMPLE_PICTURE, "f.png"})
                  .status,
              0);
    const Outcome reveal = qxfx({"reveal", "-q", "--position", "5,9", "--output-folder", "out", "f.png"});
    ASSERT_EQ(reveal.status, 0) << reveal.err;
    // Reveal was told just the folder; the name notes.txt came out of the carrier.
    EXPECT_EQ(read_text((dir_ / "out" / "notes.txt").string()), "line one\nline two\n");
    EXPECT_NE(reveal.out.find("\"file\": \"out/notes.txt\""), std::string::npos) << reveal.out;
}

TEST_F(HiddenMessageCli, RefusedArguments) {
    // The upper-case extension shows that the refusal does not hang on the spelling ".jpg".
    const Outcome jpeg = qxfx({"hide", "-q", "--message", "x", QX_SAMPLE_PICTURE, "lossy.JPG"});
    EXPECT_EQ(jpeg.status, 2);
    EXPECT_NE(jpeg.err.find("JPEG"), std::string::npos) << jpeg.err;
    EXPECT_FALSE(fs::exists(dir_ / "lossy.JPG"));
    EXPECT_EQ(qxfx({"hide", "-q", QX_SAMPLE_PICTURE, "a.png"}).status, 2);
    EXPECT_EQ(qxfx({"hide", "-q", "--message", "x", "--file", "pw.txt", QX_SAMPLE_PICTURE, "a.png"}).status, 2);
    EXPECT_EQ(qxfx({"hide", "-q", "--message", "x", "--password-file", "pw.txt", "--ask-password",
                    QX_SAMPLE_PICTURE, "a.png"})
                  .status,
              2);
    EXPECT_EQ(qxfx({"hide", "-q", "--message", "x", "--password", "visible", QX_SAMPLE_PICTURE, "a.png"}).status,
              2)
        << "there is no option that puts the password on the command line";
    // The four refused runs above name the same output, so one check covers them.
    EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

}  // namespace
