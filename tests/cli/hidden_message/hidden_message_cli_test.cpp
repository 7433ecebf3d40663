// hide-message and extract-message run as a user runs them, on the bundled
// sample picture: round trips, the password kept off the command line and
// out of every output, and JPEG outputs refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HiddenMessageCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(QX_CLI_SCRATCH_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "pw.txt") << "correct horse\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome qxfx(const std::vector<std::string>& args) const {
        std::string command = "cd '" + dir_.string() + "' && '" QX_CLI_PATH "'";
        for (const std::string& a : args) command += " '" + a + "'";
        command += " >stdout.txt 2>stderr.txt </dev/null";
        Outcome r;
        const int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir_ / "stdout.txt");
        r.err = slurp(dir_ / "stderr.txt");
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        return r;
    }

    fs::path dir_;
};

TEST_F(HiddenMessageCli, TextRoundTripWithAPasswordFile) {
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
    std::ofstream(dir_ / "notes.txt") << "line one\nline two\n";
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(qxfx({"hide", "-q", "--file", "notes.txt", "--position", "5,9", QX_SAMPLE_PICTURE, "f.png"})
                  .status,
              0);
    const Outcome reveal = qxfx({"reveal", "-q", "--position", "5,9", "--output-folder", "out", "f.png"});
    ASSERT_EQ(reveal.status, 0) << reveal.err;
    EXPECT_EQ(slurp(dir_ / "out" / "notes.txt"), "line one\nline two\n");
    EXPECT_NE(reveal.out.find("\"file\": \"out/notes.txt\""), std::string::npos) << reveal.out;
}

TEST_F(HiddenMessageCli, RefusedArguments) {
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
    EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

}  // namespace
