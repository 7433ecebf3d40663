// KrnReplaceFile and KrnDeleteFile on real files of a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qx/core.h"

namespace {

namespace fs = std::filesystem;

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_ = fs::path(QX_TEST_SCRATCH_DIR);
};

TEST_F(FileReplaceTest, ReplacesAnExistingFileAndAcceptsBothSeparators) {
    std::ofstream(dir_ / "new.tmp") << "new";
    std::ofstream(dir_ / "target.txt") << "old contents";
    // '\' separates components on every platform, as in KrnCreateFile.
    const std::u16string from = u16(dir_.string()) + u"\\new.tmp", to = u16((dir_ / "target.txt").string());
    ASSERT_EQ(KrnReplaceFile(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(slurp(dir_ / "target.txt"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "new.tmp"));
    // Into a name that does not exist yet.
    std::ofstream(dir_ / "a.tmp") << "a";
    const std::u16string a = u16((dir_ / "a.tmp").string()), fresh = u16((dir_ / "fresh.txt").string());
    ASSERT_EQ(KrnReplaceFile(a.c_str(), fresh.c_str()), 1);
    EXPECT_EQ(slurp(dir_ / "fresh.txt"), "a");
}

TEST_F(FileReplaceTest, RefusesFoldersMissingSourcesAndBadNames) {
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "folder" / "keep") << "k";
    std::ofstream(dir_ / "src") << "s";
    const std::u16string src = u16((dir_ / "src").string()), folder = u16((dir_ / "folder").string()),
                         missing = u16((dir_ / "missing").string());
    EXPECT_EQ(KrnReplaceFile(src.c_str(), folder.c_str()), FX_ERR_FILE_WRITE);
    EXPECT_EQ(slurp(dir_ / "folder" / "keep"), "k");
    EXPECT_EQ(KrnReplaceFile(missing.c_str(), src.c_str()), FX_ERR_FILE_WRITE);
    EXPECT_EQ(slurp(dir_ / "src"), "s");
    EXPECT_EQ(KrnReplaceFile(nullptr, src.c_str()), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnReplaceFile(src.c_str(), u""), FX_ERR_INVALID_PARAMETER);
    const char16_t lone[] = {u'x', 0xD800, 0};
    EXPECT_EQ(KrnReplaceFile(src.c_str(), lone), FX_ERR_INVALID_PARAMETER);
}

TEST_F(FileReplaceTest, DeletesFilesOnly) {
    std::ofstream(dir_ / "gone") << "g";
    fs::create_directories(dir_ / "stays");
    const std::u16string gone = u16((dir_ / "gone").string()), stays = u16((dir_ / "stays").string());
    EXPECT_EQ(KrnDeleteFile(gone.c_str()), 1);
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    EXPECT_EQ(KrnDeleteFile(gone.c_str()), FX_ERR_FILE_WRITE);
    EXPECT_EQ(KrnDeleteFile(stays.c_str()), FX_ERR_FILE_WRITE);
    EXPECT_TRUE(fs::is_directory(dir_ / "stays"));
    EXPECT_EQ(KrnDeleteFile(nullptr), FX_ERR_INVALID_PARAMETER);
}

}  // namespace
