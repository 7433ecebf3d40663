// KrnReplaceFile, KrnDeleteFile and replacements written with
// KrnCreateReplacementFile on real files of a scratch folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "other_user.h"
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

// ---- replacements: a new version of a file written as a copy over it -------

namespace {

// Writes `content` as a replacement of `path` and commits it; the first
// code that is not 1.
int32_t replace(const fs::path& path, const std::string& content) {
    const std::u16string name = u16(path.string());
    HANDLE handle = QX_INVALID_HANDLE;
    if (const int32_t r = KrnCreateReplacementFile(name.c_str(), &handle, __LINE__, "test"); r != FX_SUCCESS) {
        if (handle != QX_INVALID_HANDLE) return 99;  // a refusal hands out no handle
        return r;
    }
    int64_t done = 0;
    if (KrnWriteFile(handle, content.data(), static_cast<int64_t>(content.size()), &done) != 1) {
        KrnCloseFile(handle, __LINE__, "test");
        return FX_ERR_FILE_WRITE;
    }
    return KrnCommitReplacementFile(handle, __LINE__, "test");
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

KrnOutstanding outstanding() {
    KrnOutstanding o{};
    KrnGetOutstanding(&o);
    return o;
}

bool same(const KrnOutstanding& a, const KrnOutstanding& b) {
    return a.Blocks == b.Blocks && a.Bitmaps == b.Bitmaps && a.Handles == b.Handles && a.Globals == b.Globals;
}

TEST_F(FileReplaceTest, AReplacementTakesThePlaceOfTheOldFileOnlyWhenCommitted) {
    const fs::path target = dir_ / "picture.png";
    std::ofstream(target) << "old";
    const KrnOutstanding before = outstanding();
    const std::u16string name = u16(target.string());

    // While it is written, readers see the old file; the new one waits
    // beside it under a hidden name.
    HANDLE handle = QX_INVALID_HANDLE;
    ASSERT_EQ(KrnCreateReplacementFile(name.c_str(), &handle, __LINE__, "test"), 1);
    int64_t done = 0;
    ASSERT_EQ(KrnWriteFile(handle, "new", 3, &done), 1);
    EXPECT_EQ(slurp(target), "old");
    const std::vector<std::string> during = names_in(dir_);
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".picture.png.tmp", 0), 0u) << during[0];
    ASSERT_EQ(KrnCommitReplacementFile(handle, __LINE__, "test"), 1);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"picture.png"}));
    // The handle ended with the commit.
    EXPECT_EQ(KrnCommitReplacementFile(handle, __LINE__, "test"), FX_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(same(outstanding(), before));

    // Closed without a commit, the replacement is discarded.
    ASSERT_EQ(KrnCreateReplacementFile(name.c_str(), &handle, __LINE__, "test"), 1);
    ASSERT_EQ(KrnWriteFile(handle, "half", 4, &done), 1);
    KrnCloseFile(handle, __LINE__, "test");
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"picture.png"}));
    EXPECT_TRUE(same(outstanding(), before));

    // A name that does not exist yet is created.
    EXPECT_EQ(replace(dir_ / "fresh.png", "made"), 1);
    EXPECT_EQ(slurp(dir_ / "fresh.png"), "made");
}

TEST_F(FileReplaceTest, ReplacementRefusalsLeaveEverythingAsItWas) {
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "folder" / "keep") << "k";
    std::ofstream(dir_ / "plain") << "p";
    const std::u16string good = u16((dir_ / "x.png").string());
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(7));
    const char16_t lone[] = {u'x', 0xD800, 0};
    struct Case {
        const char* what;
        std::u16string name;
        int32_t expected;
    };
    for (const Case& c : std::vector<Case>{
             {"a folder", u16((dir_ / "folder").string()), FX_ERR_FILE_WRITE},
             {"a missing folder", u16((dir_ / "missing" / "x.png").string()), FX_ERR_FILE_OPEN},
             {"a file as a folder", u16((dir_ / "plain" / "x.png").string()), FX_ERR_FILE_OPEN},
             {"an empty name", u"", FX_ERR_INVALID_PARAMETER},
             {"a lone surrogate", lone, FX_ERR_INVALID_PARAMETER},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KrnCreateReplacementFile(c.name.c_str(), &handle, __LINE__, "test"), c.expected);
        EXPECT_EQ(handle, QX_INVALID_HANDLE);
        if (c.expected != FX_ERR_FILE_OPEN) {
            EXPECT_EQ(KrnCheckReplacementFile(c.name.c_str()), c.expected);
        }
    }
    EXPECT_EQ(KrnCreateReplacementFile(nullptr, &handle, __LINE__, "test"), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnCreateReplacementFile(good.c_str(), nullptr, __LINE__, "test"), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(KrnCheckReplacementFile(good.c_str()), 1);
    EXPECT_EQ(KrnCommitReplacementFile(QX_INVALID_HANDLE, __LINE__, "test"), FX_ERR_INVALID_PARAMETER);
    // A handle of KrnCreateFile is not a replacement.
    const std::u16string plain = u16((dir_ / "plain").string());
    HANDLE reading = KrnCreateFile(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr, __LINE__, "test");
    ASSERT_NE(reading, QX_INVALID_HANDLE);
    EXPECT_EQ(KrnCommitReplacementFile(reading, __LINE__, "test"), FX_ERR_INVALID_PARAMETER);
    KrnCloseFile(reading, __LINE__, "test");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_EQ(slurp(dir_ / "folder" / "keep"), "k");
}

TEST_F(FileReplaceTest, EveryAllocationFailureLeavesTheOldFile) {
    const fs::path target = dir_ / "old.png";
    std::ofstream(target) << "old";
    for (int32_t n = 1;; ++n) {
        ASSERT_LT(n, 100);
        const KrnOutstanding before = outstanding();
        const int64_t start = KrnAllocationCount();
        KrnFailAllocation(n);
        const int32_t r = replace(target, "new");
        KrnFailAllocation(0);
        EXPECT_TRUE(same(outstanding(), before)) << n;
        if (KrnAllocationCount() - start < n) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(slurp(target), "new");
            break;
        }
        EXPECT_EQ(r, FX_ERR_NO_MEMORY) << n;
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"old.png"}));
    }
}

#ifdef _WIN32

// The read-only attribute refuses the file, as it refuses a copy over it.
TEST_F(FileReplaceTest, ReadOnlyFileIsRefused) {
    const fs::path target = dir_ / "locked.png";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(replace(target, "new"), KRN_ERR_FILE_NOT_WRITABLE);
    const std::u16string name = u16(target.string());
    EXPECT_EQ(KrnCheckReplacementFile(name.c_str()), KRN_ERR_FILE_NOT_WRITABLE);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"locked.png"}));
}

#else

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A picture that only its owner may read stays so: the new version takes
// the old file's permission bits, and is never readable by others while
// it is written.
TEST_F(FileReplaceTest, KeepsThePermissionBitsOfTheFileItReplaces) {
    const fs::path target = dir_ / "secret.png";
    for (const mode_t mode : {0600, 0640, 0604, 0660, 0755, 0700}) {
        SCOPED_TRACE(mode);
        std::ofstream(target) << "old";
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const std::u16string name = u16(target.string());
        HANDLE handle = QX_INVALID_HANDLE;
        ASSERT_EQ(KrnCreateReplacementFile(name.c_str(), &handle, __LINE__, "test"), 1);
        for (const std::string& n : names_in(dir_))
            if (n != "secret.png") {
                EXPECT_EQ(mode_of(dir_ / n), 0600u) << n;
            }
        ASSERT_EQ(KrnCommitReplacementFile(handle, __LINE__, "test"), 1);
        EXPECT_EQ(mode_of(target), mode);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    // A new file takes its bits from the umask, as any new file.
    for (const mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const mode_t saved = ::umask(mask);
        const int32_t r = replace(target, "new");
        ::umask(saved);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(mode_of(target), 0666u & ~mask);
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

// The superuser gives the new version the old file's owner and group, and
// a set-id bit survives the change of owner.
TEST_F(FileReplaceTest, KeepsTheOwnerAndGroupWhereTheSystemAllows) {
    const fs::path target = dir_ / "theirs.png";
    std::ofstream(target) << "old";
    struct stat st {};
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(target.c_str(), 04754), 0);
    }
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const uid_t owner = st.st_uid;
    const gid_t group = st.st_gid;
    const mode_t mode = st.st_mode & 07777;
    ASSERT_EQ(replace(target, "new"), 1);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(slurp(target), "new");
}

// A symbolic link is written through: the file at the end of its chain of
// links gets the new content (written beside that file, so the rename
// stays on its file system), and every link stays a link.
TEST_F(FileReplaceTest, WritesThroughSymbolicLinks) {
    const fs::path a = dir_ / "a", b = dir_ / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    std::ofstream(b / "real.png") << "old";
    ASSERT_EQ(::chmod((b / "real.png").c_str(), 0600), 0);
    fs::create_symlink("../b/real.png", a / "relative.png");
    fs::create_symlink(b / "real.png", a / "absolute.png");
    fs::create_symlink("relative.png", a / "chain.png");  // chain -> relative -> ../b/real.png
    fs::create_symlink(a / "chain.png", b / "back.png");  // back -> chain -> ...
    for (const fs::path& link : {a / "relative.png", a / "absolute.png", a / "chain.png", b / "back.png"}) {
        SCOPED_TRACE(link.string());
        const std::u16string name = u16(link.string());
        HANDLE handle = QX_INVALID_HANDLE;
        ASSERT_EQ(KrnCreateReplacementFile(name.c_str(), &handle, __LINE__, "test"), 1);
        EXPECT_EQ(names_in(a).size(), 3u) << "the new version is written beside the file, not the link";
        EXPECT_EQ(names_in(b).size(), 3u);
        int64_t done = 0;
        const std::string content = "via " + link.filename().string();
        ASSERT_EQ(KrnWriteFile(handle, content.data(), static_cast<int64_t>(content.size()), &done), 1);
        ASSERT_EQ(KrnCommitReplacementFile(handle, __LINE__, "test"), 1);
        EXPECT_EQ(slurp(b / "real.png"), content);
        EXPECT_EQ(mode_of(b / "real.png"), 0600u);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_symlink(a / "relative.png") && fs::is_symlink(a / "chain.png"));
        EXPECT_EQ(fs::read_symlink(a / "relative.png"), fs::path("../b/real.png"));
        EXPECT_EQ(names_in(a), (std::vector<std::string>{"absolute.png", "chain.png", "relative.png"}));
        EXPECT_EQ(names_in(b), (std::vector<std::string>{"back.png", "real.png"}));
    }

    // A link to nothing creates the file it names.
    fs::create_symlink("../b/later.png", a / "dangling.png");
    EXPECT_EQ(replace(a / "dangling.png", "made"), 1);
    EXPECT_EQ(slurp(b / "later.png"), "made");
    EXPECT_TRUE(fs::is_symlink(a / "dangling.png"));

    // A loop of links leads nowhere; a link to a folder is a folder.
    fs::create_symlink("loop2", a / "loop1");
    fs::create_symlink("loop1", a / "loop2");
    fs::create_symlink("../b", a / "folder.png");
    const std::vector<std::string> before = names_in(a);
    EXPECT_EQ(replace(a / "loop1", "x"), FX_ERR_FILE_OPEN);
    EXPECT_EQ(replace(a / "folder.png", "x"), FX_ERR_FILE_WRITE);
    EXPECT_EQ(names_in(a), before);
    EXPECT_EQ(names_in(b), (std::vector<std::string>{"back.png", "later.png", "real.png"}));

    // KrnReplaceFile follows the same links.
    std::ofstream(b / "moved") << "moved";
    const std::u16string from = u16((b / "moved").string()), to = u16((a / "relative.png").string());
    EXPECT_EQ(KrnReplaceFile(from.c_str(), to.c_str()), 1);
    EXPECT_EQ(slurp(b / "real.png"), "moved");
    EXPECT_TRUE(fs::is_symlink(a / "relative.png"));
    EXPECT_EQ(mode_of(b / "real.png"), 0600u);
}

// An all-or-nothing rename makes a new file: the name written gets the new
// content and the file's other names keep the old one.
TEST_F(FileReplaceTest, OtherHardLinksKeepTheOldContent) {
    std::ofstream(dir_ / "one.png") << "old";
    fs::create_hard_link(dir_ / "one.png", dir_ / "two.png");
    ASSERT_EQ(replace(dir_ / "one.png", "new"), 1);
    EXPECT_EQ(slurp(dir_ / "one.png"), "new");
    EXPECT_EQ(slurp(dir_ / "two.png"), "old");
    EXPECT_EQ(fs::hard_link_count(dir_ / "two.png"), 1u);
}

// A file the user may not write is refused as cp refuses it, although its
// folder would allow the rename; so is a link to one. Under root, who may
// write anything, the calls run as another user.
TEST_F(FileReplaceTest, RefusesAFileTheUserMayNotWrite) {
    // A folder every user can reach and write, for the other user.
    char pattern[] = "/tmp/qx-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::permissions(p / "closed", fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(p, ec);
        }
    } cleanup{folder};
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const bool root = geteuid() == 0;
    auto make = [&](const fs::path& p, mode_t mode, bool mine) {
        std::ofstream(p) << "old";
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        if (root && mine) {
            ASSERT_EQ(::chown(p.c_str(), qx::test::unprivileged_uid(), qx::test::unprivileged_gid()), 0);
        }
    };
    make(folder / "mine-read-only.png", 0444, true);
    make(folder / "mine.png", 0640, true);
    if (root) make(folder / "theirs.png", 0644, false);  // the superuser's, readable by all
    fs::create_symlink("mine-read-only.png", folder / "link.png");
    // A folder the user may not write: the file in it is writable, its
    // temporary file cannot be made.
    fs::create_directories(folder / "closed");
    make(folder / "closed" / "open.png", 0666, true);
    if (root) {
        ASSERT_EQ(::chown((folder / "closed").c_str(), qx::test::unprivileged_uid(), qx::test::unprivileged_gid()),
                  0);
    }
    ASSERT_EQ(::chmod((folder / "closed").c_str(), 0555), 0);

    struct Case {
        std::string name;
        int32_t expected;
    };
    std::vector<Case> cases = {{"mine-read-only.png", KRN_ERR_FILE_NOT_WRITABLE},
                               {"link.png", KRN_ERR_FILE_NOT_WRITABLE},
                               {"closed/open.png", FX_ERR_FILE_OPEN},
                               {"mine.png", 1}};
    if (root) cases.push_back({"theirs.png", KRN_ERR_FILE_NOT_WRITABLE});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / c.name;
        const int replaced = qx::test::as_unprivileged([&] { return replace(target, "new"); });
        if (replaced == qx::test::kNoOtherUser) GTEST_SKIP() << "cannot run as another user";
        EXPECT_EQ(replaced, c.expected);
        EXPECT_EQ(slurp(target), c.expected == 1 ? "new" : "old");
        if (c.expected != FX_ERR_FILE_OPEN) {
            const std::u16string name = u16(target.string());
            EXPECT_EQ(qx::test::as_unprivileged([&] { return KrnCheckReplacementFile(name.c_str()); }), c.expected);
        }
        if (c.expected == KRN_ERR_FILE_NOT_WRITABLE) {
            std::ofstream(folder / "source") << "moved";
            const std::u16string from = u16((folder / "source").string()), to = u16(target.string());
            EXPECT_EQ(qx::test::as_unprivileged([&] { return KrnReplaceFile(from.c_str(), to.c_str()); }),
                      KRN_ERR_FILE_NOT_WRITABLE);
            EXPECT_EQ(slurp(target), "old");
            fs::remove(folder / "source");
        }
    }
    EXPECT_EQ(names_in(folder), (std::vector<std::string>(root ? std::vector<std::string>{"closed", "link.png",
                                                                                          "mine-read-only.png",
                                                                                          "mine.png", "theirs.png"}
                                                                 : std::vector<std::string>{"closed", "link.png",
                                                                                            "mine-read-only.png",
                                                                                            "mine.png"})))
        << "no temporary file left";
    EXPECT_EQ(mode_of(folder / "mine.png"), 0640u);
}

// A FIFO's reader and a device wait on the name as it is: the bytes go
// straight in, and the name keeps its kind (renamed over, a FIFO would
// leave its reader waiting for ever and a device node would be gone).
TEST_F(FileReplaceTest, FifosAndDevicesAreWrittenIntoNotRenamedOver) {
    const fs::path fifo = dir_ / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe.png", dir_ / "link.png");
    const KrnOutstanding before = outstanding();
    for (const fs::path& name : {fifo, dir_ / "link.png"}) {
        SCOPED_TRACE(name.string());
        std::string read;
        std::thread reader([&] { read = slurp(fifo); });
        EXPECT_EQ(KrnCheckReplacementFile(u16(name.string()).c_str()), 1);
        EXPECT_EQ(replace(name, "picture bytes"), 1);
        reader.join();
        EXPECT_EQ(read, "picture bytes");
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.png", "pipe.png"})) << "no temporary file";
    }
    // Discarded, what was written has already gone to the reader; the FIFO stays.
    {
        std::string read;
        std::thread reader([&] { read = slurp(fifo); });
        HANDLE handle = QX_INVALID_HANDLE;
        ASSERT_EQ(KrnCreateReplacementFile(u16(fifo.string()).c_str(), &handle, __LINE__, "test"), 1);
        int64_t done = 0;
        EXPECT_EQ(KrnWriteFile(handle, "half", 4, &done), 1);
        KrnCloseFile(handle, __LINE__, "test");
        reader.join();
        EXPECT_EQ(read, "half");
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    }
    // A file is not moved over one.
    std::ofstream(dir_ / "source") << "moved";
    EXPECT_EQ(KrnReplaceFile(u16((dir_ / "source").string()).c_str(), u16(fifo.string()).c_str()), FX_ERR_FILE_WRITE);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(slurp(dir_ / "source"), "moved");
    EXPECT_TRUE(same(outstanding(), before));

    // A device of its own (the null device's numbers), where it may be made.
    const fs::path device = dir_ / "null.png";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
    EXPECT_EQ(replace(device, "gone"), 1);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.png", "null.png", "pipe.png", "source"}));
}

#endif

}  // namespace
