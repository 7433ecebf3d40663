// Extraction from pictures made to attack the reader: headers with lengths
// the bitmap cannot hold, stored strings without their zero, stored file
// names that try to choose where a file is written, and random low bits.
// The pictures are built with the test's own encoder of the format.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "message_test_support.h"
#include "other_user.h"

namespace {

using namespace msgtest;
using qx::test::Bitmap;
using qx::test::LeakCheckedTest;

class HostilePictureTest : public LeakCheckedTest {};

constexpr int32_t kW = 64, kH = 64;
const POINT kStart{kW / 8, kH / 8};

// A 24-bit carrier with the stream planted at the default position,
// scrambled with `key`.
Bitmap carrier_with(const StreamSpec& spec, const std::u16string& key, uint32_t seed = 1) {
    Bitmap bmp(kW, kH, 24);
    bmp.randomize(seed);
    Bytes stream = build_stream(spec);
    scramble(stream, key);
    auto words = codewords(stream);
    // Only as many codewords as fit: hostile headers claim more than follows.
    const size_t room = static_cast<size_t>(((kH - kStart.y) * kW - kStart.x) * 3 / 16);
    if (words.size() > room) words.resize(room);
    plant(bmp, kStart, words);
    return bmp;
}

// The smallest stream length whose R = 16 (floor(8E / 9) + 1) exceeds A (class 1).
int64_t smallest_stream_over(int64_t available) {
    const int64_t q = available / 16;  // floor(8E / 9) must reach q
    return (9 * q + 7) / 8;
}

TEST_F(HostilePictureTest, HeaderLengthsAreCheckedBeforeAnythingIsAllocated) {
    const std::u16string key = u"k";
    const int64_t available = ((kH - kStart.y) * int64_t{kW} - kStart.x) * 3;  // A
    struct Case {
        const char* what;
        int32_t m;
        uint8_t kind;
        int n, p;
    } cases[] = {
        {"M = -1", -1, 1, 0, 0},
        {"M = INT32_MIN", INT32_MIN, 1, 0, 0},
        {"M = 0x7FFFFFFF", 0x7FFFFFFF, 1, 0, 0},
        {"M = A + 1", static_cast<int32_t>(available + 1), 1, 0, 0},
        {"R just above A", static_cast<int32_t>(smallest_stream_over(available) - 8), 1, 0, 0},
        {"P odd", 4, 1, 0, 3},
        {"N odd", 4, 2, 5, 0},
        {"P = 255", 4, 1, 0, 255},
        {"file without a name", 4, 2, 0, 0},
        {"kind 0", 4, 0, 0, 0},
        {"kind 3", 4, 3, 0, 0},
        {"kind 255", 4, 255, 0, 0},
    };
    for (const Case& c : cases) {
        StreamSpec s;
        s.m = c.m;
        s.m_given = true;
        s.kind = c.kind;
        s.n_override = c.n;
        s.p_override = c.p;
        s.body = Bytes(4, 0);
        Bitmap bmp = carrier_with(s, key);
        const int64_t allocationsBefore = KrnAllocationCount();
        MessageOptions o = options();
        o.Password = key.c_str();
        EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_ERR_NO_MESSAGE) << c.what;
        EXPECT_EQ(o.Message, nullptr);
        // Header read only: tracker, position, header and row buffer; never the message block.
        EXPECT_LE(KrnAllocationCount() - allocationsBefore, 4) << c.what;
    }
    // The largest message that fits is read (the boundary is not off by one).
    StreamSpec fits;
    const int64_t maxE = smallest_stream_over(available) - 1;  // largest E with R <= A
    ASSERT_LE(required_bytes(maxE, 1), available);
    ASSERT_GT(required_bytes(maxE + 1, 1), available);
    fits.body = Bytes(static_cast<size_t>(maxE - 8), 0x41);
    fits.body.back() = 0;
    fits.body[fits.body.size() - 2] = 0;
    Bitmap bmp = carrier_with(fits, key);
    MessageOptions o = options();
    o.Password = key.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_SUCCESS);
    EXPECT_EQ(std::memcmp(o.Message, fits.body.data(), fits.body.size()), 0);
    release_outputs(o);
}

TEST_F(HostilePictureTest, HeaderThatRunsPastTheLastRow) {
    Bitmap bmp(64, 64, 24);
    const POINT late{60, 63};  // 4 pixels = 12 samples left, the header needs 128
    MessageOptions o = options();
    o.Position = &late;
    EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_ERR_NO_MESSAGE);
}

struct NameCase {
    const char* stored;     // the stored name (ASCII), '\' as is
    const char* written;    // the file expected in the folder, or null when refused
};

// Each stored name with and without OutputFolder: nothing appears outside
// the folder chosen (the scratch root stands for "everywhere else").
TEST_F(HostilePictureTest, StoredFileNamesChooseOnlyTheLastComponent) {
    const NameCase cases[] = {
        {"..\\..\\evil.txt", "evil.txt"},
        {"../../evil.txt", "evil.txt"},
        {"C:\\Windows\\Temp\\x", "x"},
        {"a\\..//..//x", "x"},
        {"\\\\?\\C:\\x", "x"},
        {"\\\\server\\share\\report.txt", "report.txt"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\report.txt", "report.txt"},
        {"plain.txt", "plain.txt"},
        {"", nullptr},
        {"dir\\", nullptr},
        {"dir/", nullptr},
        {"..", nullptr},
        {"a\\..", nullptr},
        {".", nullptr},
        {"C:x", nullptr},
        {"C:", nullptr},
        {"x\\a:stream", nullptr},
        {"x\\CON", nullptr},
        {"x\\nul.txt", nullptr},
        {"x\\com1", nullptr},
        {"x\\LPT9.log", nullptr},
        {"trailing.", nullptr},
        {"trailing ", nullptr},
        {"what?.txt", nullptr},
        {"a*b", nullptr},
        {"pipe|name", nullptr},
        {"quote\"name", nullptr},
        {"tab\tname", nullptr},
        {"<angle>", nullptr},
    };
    const std::u16string key = u"key";
    ScratchFolder root("hostile_names");
    const fs::path folder = root.path() / "chosen", cwd = root.path() / "cwd";
    fs::create_directories(folder);
    fs::create_directories(cwd);
    const fs::path previous = fs::current_path();
    fs::current_path(cwd);
    for (const NameCase& c : cases) {
        for (bool withFolder : {true, false}) {
            for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
            for (const auto& e : fs::directory_iterator(cwd)) fs::remove_all(e.path());
            const auto before = snapshot(root.path());
            StreamSpec s;
            s.kind = 2;
            s.name = utf16z(u16(c.stored));
            s.body = Bytes{'p', 'w', 'n', 'd'};
            Bitmap bmp = carrier_with(s, key);
            MessageOptions o = options();
            o.Password = key.c_str();
            const std::u16string f = u16(folder.string());
            if (withFolder) o.OutputFolder = f.c_str();
            const int32_t r = Qx_ExtractMessageFromBitmap(bmp.get(), &o);
            const fs::path target = withFolder ? folder : cwd;
            auto after = snapshot(root.path());
            if (c.written == nullptr) {
                EXPECT_EQ(r, FX_ERR_NO_MESSAGE) << c.stored;
                EXPECT_EQ(after, before) << c.stored;
                EXPECT_EQ(o.FileName, nullptr);
            } else {
                ASSERT_EQ(r, FX_SUCCESS) << c.stored;
                const std::string rel = fs::relative(target / c.written, root.path()).string();
                EXPECT_EQ(read_all(target / c.written), s.body) << c.stored;
                after.erase(rel);
                EXPECT_EQ(after, before) << c.stored << ": nothing but " << rel;
                ASSERT_NE(o.FileName, nullptr);
                const fs::path reported = narrow(o.FileName);
                EXPECT_EQ(fs::weakly_canonical(reported.is_absolute() ? reported : cwd / reported),
                          fs::weakly_canonical(target / c.written))
                    << c.stored;
            }
            release_outputs(o);
        }
    }
    fs::current_path(previous);
}

TEST_F(HostilePictureTest, StoredStringsAreReadOnlyWithinTheirLengths) {
    const std::u16string key = u"key";
    ScratchFolder root("hostile_strings");
    const std::u16string f = root.u16path();
    // A name whose N bytes hold no zero: refused, whatever follows it.
    StreamSpec s;
    s.kind = 2;
    const std::u16string raw = u"name.txt";
    for (char16_t u : raw) {
        s.name.push_back(static_cast<uint8_t>(u));
        s.name.push_back(static_cast<uint8_t>(u >> 8));
    }
    s.body = Bytes{0, 0, 0, 0};  // zeros right after the name field
    Bitmap bmp = carrier_with(s, key);
    MessageOptions o = options();
    o.Password = key.c_str();
    o.OutputFolder = f.c_str();
    EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_ERR_NO_MESSAGE);
    EXPECT_TRUE(snapshot(root.path()).empty());

    // A text without any zero: the block still ends in two zero bytes.
    StreamSpec t;
    t.body = Bytes{'a', 0, 'b', 0, 'c', 0};
    Bitmap text = carrier_with(t, key);
    o = options();
    o.Password = key.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(text.get(), &o), FX_SUCCESS);
    EXPECT_EQ(std::u16string(o.Message), u"abc");
    release_outputs(o);
}

TEST_F(HostilePictureTest, FailedWriteLeavesTheExistingFileIntact) {
    const std::u16string key = u"key";
    ScratchFolder root("hostile_write");
    const std::u16string f = root.u16path();
    // The name is taken by a folder: the write fails and the folder, its
    // content and the rest of the folder stay as they were.
    fs::create_directories(root.path() / "report.txt");
    write_all(root.path() / "report.txt" / "keep", Bytes{1, 2});
    write_all(root.path() / "other.txt", Bytes{3});
    StreamSpec s;
    s.kind = 2;
    s.name = utf16z(u"C:\\x\\report.txt");
    s.body = Bytes(100, 0xEE);
    Bitmap bmp = carrier_with(s, key);
    const auto before = snapshot(root.path());
    MessageOptions o = options();
    o.Password = key.c_str();
    o.OutputFolder = f.c_str();
    EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_ERR_FILE_WRITE);
    EXPECT_EQ(snapshot(root.path()), before);
    EXPECT_EQ(read_all(root.path() / "report.txt" / "keep"), (Bytes{1, 2}));
    EXPECT_EQ(o.FileName, nullptr);

    // A folder that does not exist: the file cannot be created.
    const std::u16string missing = u16((root.path() / "missing").string());
    o = options();
    o.Password = key.c_str();
    o.OutputFolder = missing.c_str();
    EXPECT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_ERR_FILE_OPEN);
    EXPECT_EQ(snapshot(root.path()), before);

    // An existing file is replaced whole on success.
    fs::remove_all(root.path() / "report.txt");
    write_all(root.path() / "report.txt", Bytes(500, 0x11));
    o = options();
    o.Password = key.c_str();
    o.OutputFolder = f.c_str();
    ASSERT_EQ(Qx_ExtractMessageFromBitmap(bmp.get(), &o), FX_SUCCESS);
    EXPECT_EQ(read_all(root.path() / "report.txt"), Bytes(100, 0xEE));
    EXPECT_EQ(snapshot(root.path()), (std::set<std::string>{"other.txt", "report.txt"}));
    release_outputs(o);
}

#ifndef _WIN32

// The extracted file goes over an existing one as a copy would: the old
// file's mode stays, a link is written through to its file, and a file the
// user may not write is refused and stays as it was.
TEST_F(HostilePictureTest, AnExtractedFileOverAnExistingOneKeepsWhatACopyKeeps) {
    const std::u16string key = u"key";
    ScratchFolder root("hostile_overwrite");
    const std::u16string f = root.u16path();
    StreamSpec s;
    s.kind = 2;
    s.name = utf16z(u"report.txt");
    s.body = Bytes(100, 0xEE);
    Bitmap bmp = carrier_with(s, key);
    const auto extract = [&] {
        MessageOptions o = options();
        o.Password = key.c_str();
        o.OutputFolder = f.c_str();
        const int32_t r = Qx_ExtractMessageFromBitmap(bmp.get(), &o);
        if (r == FX_SUCCESS) release_outputs(o);
        return r;
    };
    const fs::path report = root.path() / "report.txt";
    const auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    // (snapshot() would name a link by the file it leads to.)
    const auto names = [](const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    };

    write_all(report, Bytes(500, 0x11));
    fs::permissions(report, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(extract(), FX_SUCCESS);
    EXPECT_EQ(read_all(report), Bytes(100, 0xEE));
    EXPECT_EQ(mode_of(report), fs::perms::owner_read | fs::perms::owner_write);

    fs::remove(report);
    fs::create_directories(root.path() / "kept");
    const fs::path real = root.path() / "kept" / "real.txt";
    write_all(real, Bytes(7, 0x22));
    fs::create_symlink("kept/real.txt", report);
    ASSERT_EQ(extract(), FX_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(report));
    EXPECT_EQ(read_all(real), Bytes(100, 0xEE));
    EXPECT_EQ(names(root.path()), (std::set<std::string>{"kept", "report.txt"}));
    EXPECT_EQ(names(root.path() / "kept"), (std::set<std::string>{"real.txt"}));

    write_all(real, Bytes(7, 0x33));
    fs::permissions(real, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(real.c_str(), qx::test::unprivileged_uid(), qx::test::unprivileged_gid()), 0);
    }
    const int refused = qx::test::as_unprivileged(extract);
    if (refused == qx::test::kNoOtherUser) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(refused, KRN_ERR_FILE_NOT_WRITABLE);
    EXPECT_EQ(read_all(real), Bytes(7, 0x33));
    EXPECT_EQ(names(root.path()), (std::set<std::string>{"kept", "report.txt"}));
    EXPECT_EQ(names(root.path() / "kept"), (std::set<std::string>{"real.txt"}));
}

#endif

TEST_F(HostilePictureTest, RandomLowBitsNeverGiveAMessage) {
    const std::u16string pw = u"pw";
    int outcomes[2] = {0, 0};
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const int bpp = seed % 3 == 0 ? 48 : seed % 3 == 1 ? 24 : 16;
        Bitmap bmp(32, 24, bpp, bpp == 16 ? COLOR_ORDER_GRAY : COLOR_ORDER_BGR);
        bmp.randomize(seed);
        MessageOptions o = options();
        o.Password = seed % 2 == 0 ? pw.c_str() : nullptr;
        const int32_t r = Qx_ExtractMessageFromBitmap(bmp.get(), &o);
        ASSERT_TRUE(r == FX_ERR_NO_MESSAGE || r == FX_ERR_PASSWORD_MISMATCH) << seed << ": " << r;
        ++outcomes[r == FX_ERR_NO_MESSAGE ? 0 : 1];
        EXPECT_EQ(o.Message, nullptr);
    }
    EXPECT_GT(outcomes[0], 0);
}

// A header that survives planted with a plausible marker and random rest.
TEST_F(HostilePictureTest, RandomStreamsBehindAValidMarker) {
    const std::u16string key = u"z";
    std::mt19937 gen(99);
    ScratchFolder root("hostile_random");
    const std::u16string f = root.u16path();
    for (int i = 0; i < 300; ++i) {
        StreamSpec s;
        s.kind = static_cast<uint8_t>(1 + gen() % 2);
        s.m = static_cast<int32_t>(gen() % 512) - 16;
        s.m_given = true;
        s.n_override = static_cast<int>(gen() % 256);
        s.p_override = static_cast<int>(gen() % 2 == 0 ? 0 : gen() % 256);
        s.body = Bytes(gen() % 600);
        for (auto& b : s.body) b = static_cast<uint8_t>(gen());
        Bitmap bmp = carrier_with(s, key, static_cast<uint32_t>(i));
        MessageOptions o = options();
        o.Password = key.c_str();
        o.OutputFolder = f.c_str();
        const int32_t r = Qx_ExtractMessageFromBitmap(bmp.get(), &o);
        ASSERT_TRUE(r == FX_SUCCESS || r == FX_ERR_NO_MESSAGE || r == FX_ERR_PASSWORD_MISMATCH) << i << ": " << r;
        release_outputs(o);
        for (const auto& e : snapshot(root.path()))
            ASSERT_EQ(e.find('/'), std::string::npos) << "written outside the folder: " << e;
    }
}

}  // namespace
