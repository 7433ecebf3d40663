// Files, folder enumeration and the sibling-module loader.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pixel_limit_setting.h"
#include "qx_test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Widens each byte to one UTF-16 unit, so the input has to be ASCII. A multi-byte UTF-8 character
// would turn into several wrong units, which is why tests with other characters append a u""
// literal instead.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Gives each test an empty folder of its own under the temp directory. The base class is set up
// first and torn down last, so the folder work happens inside its leak check.
class FilesTest : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        folder_ = fs::temp_directory_path() / ("qx_core_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed before TearDown can leave a folder of the same name. Its old files
        // would show up in the tests that compare a whole listing.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        fs::remove_all(folder_);
        LeakCheckedTest::TearDown();
    }
    fs::path folder_;
};

TEST_F(FilesTest, WriteThenReadBackWithBackslashNames) {
    const std::string data = "hidden bytes\0 and more", more(100000, 'x');
    // Windows-style separators are accepted.
    std::string name = folder_.string() + "\\message.bin";
    const std::u16string wide = u16(name);
    HANDLE out = KrnCreateFile(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr, __LINE__, "services_test");
    ASSERT_NE(out, QX_INVALID_HANDLE);
    int64_t done = 0;
    EXPECT_EQ(KrnWriteFile(out, data.data(), static_cast<int64_t>(data.size()), &done), 1);
    EXPECT_EQ(done, static_cast<int64_t>(data.size()));
    // The second write goes on where the first ended, so the file holds data followed by more. The
    // count in done is for one call, not a running total.
    EXPECT_EQ(KrnWriteFile(out, more.data(), static_cast<int64_t>(more.size()), &done), 1);
    EXPECT_EQ(KrnReadFile(out, nullptr, 0, &done), 0) << "a write handle does not read";
    KrnCloseFile(out, __LINE__, "services_test");

    HANDLE in = KrnCreateFile(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr, __LINE__, "services_test");
    ASSERT_NE(in, QX_INVALID_HANDLE);
    const int64_t size = KrnGetFileSize(in);
    EXPECT_EQ(size, static_cast<int64_t>(data.size() + more.size()));
    std::string back(static_cast<size_t>(size), '\0');
    ASSERT_EQ(KrnReadFile(in, back.data(), size, &done), 1);
    EXPECT_EQ(back, data + more);
    // The read above consumed the whole file, so even one byte more fails and sets done to 0.
    EXPECT_EQ(KrnReadFile(in, back.data(), 1, &done), 0) << "past the end";
    EXPECT_EQ(done, 0);
    // After rewinding, the same handle reads from the first byte again, the 'h' of data.
    ASSERT_EQ(KrnRewindFile(in), 1);
    char first = 0;
    ASSERT_EQ(KrnReadFile(in, &first, 1, &done), 1);
    EXPECT_EQ(first, 'h');
    KrnCloseFile(in, __LINE__, "services_test");
    EXPECT_EQ(KrnGetFileSize(in), -1) << "closed handle";

    const std::u16string missing = u16(folder_.string() + "/none.bin");
    EXPECT_EQ(KrnCreateFile(missing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr,
                            __LINE__, "services_test"),
              QX_INVALID_HANDLE);
    // The file exists at this point, so the refusal comes from the pairing of read access with
    // CREATE_ALWAYS and not from a missing file.
    EXPECT_EQ(KrnCreateFile(wide.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr, __LINE__,
                            "services_test"),
              QX_INVALID_HANDLE)
        << "only read/open-existing and write/create-always";
    // 0xD800 is the first half of a surrogate pair with no second half after it. Such a name has
    // no valid UTF-8 form, so the create call has to fail.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(KrnCreateFile(lone, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr, __LINE__, "services_test"),
              QX_INVALID_HANDLE);
}

TEST_F(FilesTest, NonAsciiNamesBecomeUtf8) {
    // The two characters take different paths to UTF-8: U+00E9 is one UTF-16 unit and becomes two
    // bytes, while U+1F600 is a surrogate pair and becomes four.
    const std::u16string name = u16(folder_.string() + "/") + u"caf\u00e9_\U0001F600.txt";
    HANDLE out = KrnCreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr, __LINE__,
                               "services_test");
    ASSERT_NE(out, QX_INVALID_HANDLE);
    KrnCloseFile(out, __LINE__, "services_test");
    EXPECT_TRUE(fs::exists(folder_ / fs::u8path("caf\xc3\xa9_\xf0\x9f\x98\x80.txt")));
}

TEST_F(FilesTest, EnumerationListsEveryEntryInByteOrder) {
    for (const char* file : {"b.txt", "a.bin", "Z", "\xc3\xa4.txt", "_x"}) std::ofstream(folder_ / fs::u8path(file)) << "12345";
    // Opening the file again truncates it, so a.bin grows from 5 bytes to 7 and its size can be
    // told from the others.
    std::ofstream(folder_ / "a.bin") << "1234567";
    fs::create_directory(folder_ / "dir");
    const std::u16string pattern = u16(folder_.string() + "\\*.*");
    KrnFindData data;
    HANDLE search = KrnFindFirstFile(pattern.c_str(), &data);
    ASSERT_NE(search, QX_INVALID_HANDLE);
    std::vector<std::u16string> names;
    std::vector<uint32_t> attributes;
    std::vector<int64_t> sizes;
    // KrnFindFirstFile has already filled data with the first entry, so the body must run before
    // KrnFindNextFile overwrites it.
    do {
        names.emplace_back(data.FileName);
        attributes.push_back(data.FileAttributes);
        sizes.push_back(data.FileSize);
    } while (KrnFindNextFile(search, &data));
    KrnFindClose(search);
    const std::vector<std::u16string> expected = {u"Z", u"_x", u"a.bin", u"b.txt", u"dir", u"\u00e4.txt"};
    EXPECT_EQ(names, expected);
    // The three vectors are filled in step, so index 4 is dir, 0 is Z, 2 is a.bin and 3 is b.txt.
    EXPECT_EQ(attributes[4], 0x10u);
    EXPECT_EQ(attributes[0] & 0x10u, 0u);
    EXPECT_EQ(sizes[2], 7);
    EXPECT_EQ(sizes[3], 5);
}

#ifndef _WIN32
// Links are reported as what they point to. A link without a target and a pipe are neither file
// nor folder and share a third value.
TEST_F(FilesTest, EnumerationTellsRegularFilesFromEverythingElse) {
    std::ofstream(folder_ / "file") << "12345";
    fs::create_directory(folder_ / "folder");
    fs::create_symlink(folder_ / "file", folder_ / "link-to-file");
    fs::create_directory_symlink(folder_ / "folder", folder_ / "link-to-folder");
    fs::create_symlink(folder_ / "missing", folder_ / "link-to-nothing");
    ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);
    KrnFindData data;
    HANDLE search = KrnFindFirstFile(u16(folder_.string() + "/*.*").c_str(), &data);
    ASSERT_NE(search, QX_INVALID_HANDLE);
    std::map<std::u16string, uint32_t> attributes;
    do attributes[data.FileName] = data.FileAttributes;
    while (KrnFindNextFile(search, &data));
    KrnFindClose(search);
    const std::map<std::u16string, uint32_t> expected = {{u"file", 0x80u},          {u"folder", 0x10u},
                                                         {u"link-to-file", 0x80u},  {u"link-to-folder", 0x10u},
                                                         {u"link-to-nothing", 0x40u}, {u"pipe", 0x40u}};
    EXPECT_EQ(attributes, expected);
}
#endif

TEST_F(FilesTest, EmptyOrMissingFoldersFindNothing) {
    KrnFindData data;
    // An empty folder yields no handle at all, so there are no "." or ".." entries for a caller to
    // skip.
    EXPECT_EQ(KrnFindFirstFile(u16(folder_.string() + "/*.*").c_str(), &data), QX_INVALID_HANDLE);
    EXPECT_EQ(KrnFindFirstFile(u16(folder_.string() + "/nothing/*.*").c_str(), &data), QX_INVALID_HANDLE);
    EXPECT_EQ(KrnFindFirstFile(u16(folder_.string() + "/*.png").c_str(), &data), QX_INVALID_HANDLE);
}

using Answer = int (*)(int);

// File names of the test sibling on this system.
#ifdef _WIN32
constexpr const char* kTestModuleFile = "QXTSTM15U.DLL";
constexpr const char* kCwdOnlyModuleFile = "QXCWDONLY.DLL";
#else
// Callers keep using the Windows-style name: QXTSTM15U.DLL is found here as lib, the lower-case
// stem and .so.
constexpr const char* kTestModuleFile = "libqxtstm15u.so";
constexpr const char* kCwdOnlyModuleFile = "libqxcwdonly.so";
#endif

class ModulesTest : public LeakCheckedTest {};

TEST_F(ModulesTest, LoadsASiblingBesideTheCoreLibrary) {
    HMODULE m = KrnLoadLibrary(u"QXTSTM15U.DLL");
    ASSERT_NE(m, nullptr) << "libqxtstm15u.so beside libqxkrn";
    // The cast must match the exported function's signature, since nothing checks it. The module
    // adds 40, so 2 gives 42.
    auto answer = reinterpret_cast<Answer>(KrnGetProcAddress(m, "qx_test_module_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(2), 42);
    EXPECT_EQ(KrnGetProcAddress(m, "no_such_function"), nullptr);
    HMODULE again = KrnLoadLibrary(u"qxtstm15u.dll");  // case does not matter
    ASSERT_NE(again, nullptr);
    // Each successful load is paired with its own free, the second one included.
    KrnFreeLibrary(again);
    KrnFreeLibrary(m);
    EXPECT_EQ(KrnGetProcAddress(m, "qx_test_module_answer"), nullptr) << "released handle";
    // Makes the next counted allocation fail, so the load has to report null even though the
    // module is there.
    KrnFailAllocation(1);
    EXPECT_EQ(KrnLoadLibrary(u"QXTSTM15U.DLL"), nullptr);
}

TEST_F(ModulesTest, RefusesPathsAndNeverLooksInTheCurrentFolder) {
    // Covers separators of both kinds, a drive prefix without any separator, the parent folder, an
    // empty name and a plain name that matches no module.
    for (const char16_t* name : {u"../lib/QXTSTM15U.DLL", u"lib/QXTSTM15U.DLL", u"lib\\QXTSTM15U.DLL",
                                 u"C:QXTSTM15U.DLL", u"/QXTSTM15U.DLL", u"..", u"", u"QXMISSING.DLL"})
        EXPECT_EQ(KrnLoadLibrary(name), nullptr);
    EXPECT_EQ(KrnLoadLibrary(nullptr), nullptr);

    // A module that exists only in the current folder is not found.
    HMODULE m = KrnLoadLibrary(u"QXTSTM15U.DLL");
    // Shows first that loading by plain name works here, so the null further down is due to where
    // the copy lies.
    ASSERT_NE(m, nullptr);
    KrnFreeLibrary(m);
    const fs::path here = fs::current_path() / kCwdOnlyModuleFile;
    // Copies the real module, so the file in the current folder is a loadable one and only its
    // location can make the load fail.
    fs::copy_file(fs::path(QX_TEST_LIB_DIR) / kTestModuleFile, here, fs::copy_options::overwrite_existing);
    EXPECT_EQ(KrnLoadLibrary(u"QXCWDONLY.DLL"), nullptr);
    fs::remove(here);
}

// The pixel limit: a count set by the caller wins over the environment's,
// and a value the environment cannot give as a count above 0 sets none.
TEST(PixelLimit, SetLimitWinsAndUnreadableEnvironmentSetsNone) {
    {
        // Each case sits in its own block, so one PixelLimitSetting is destroyed before the next
        // is built.
        PixelLimitSetting none(0, nullptr);
        EXPECT_EQ(KrnGetPixelLimit(), 0);
        EXPECT_EQ(KrnSetPixelLimit(-1), FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(KrnGetPixelLimit(), 0) << "a refused count changes nothing";
        EXPECT_EQ(KrnSetPixelLimit(1234), FX_SUCCESS);
        EXPECT_EQ(KrnGetPixelLimit(), 1234);
        // Cut to 32 bits, 1 << 40 would be 0 and read as no limit at all.
        EXPECT_EQ(KrnSetPixelLimit(int64_t{1} << 40), FX_SUCCESS);
        EXPECT_EQ(KrnGetPixelLimit(), int64_t{1} << 40) << "counts beyond 32 bits";
    }
#ifndef _WIN32
    {
        PixelLimitSetting environment(0, "300000000");
        EXPECT_EQ(KrnGetPixelLimit(), 300000000);
        EXPECT_EQ(KrnSetPixelLimit(599), FX_SUCCESS);
        EXPECT_EQ(KrnGetPixelLimit(), 599) << "set by the caller";
        // Setting 0 is accepted, unlike -1, and withdraws the caller's count.
        EXPECT_EQ(KrnSetPixelLimit(0), FX_SUCCESS);
        EXPECT_EQ(KrnGetPixelLimit(), 300000000) << "back to the environment's";
        set_environment(QX_PIXEL_LIMIT_VARIABLE, "77");
        EXPECT_EQ(KrnGetPixelLimit(), 77) << "read again at every call";
    }
    // "-5" and "0" are numbers but not above 0, "12x" and "1e9" have characters after the digits,
    // and the last one is too large for int64_t.
    for (const char* unreadable : {"", "abc", "-5", "0", "12x", "1e9", "99999999999999999999"}) {
        PixelLimitSetting environment(0, unreadable);
        EXPECT_EQ(KrnGetPixelLimit(), 0) << "'" << unreadable << "'";
    }
#endif
}

}  // namespace
}  // namespace qx::test
