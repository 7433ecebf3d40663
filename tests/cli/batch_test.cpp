// qxfx over many pictures at once (--output-dir): every output is the one
// the one-file form writes for its input, whatever the number of jobs; a bad
// file is named and the rest are written; what can be refused without
// reading a picture is refused before anything is written; an interrupted
// or failing batch leaves no file half-written.
#include <sched.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "../../cli/default_jobs.h"
#include "cli_runner.h"
#include "codec_oracle.h"
#include "qx_test_support.h"

namespace {

namespace fs = std::filesystem;
using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::TempDir;

using qx::test::cli::Outcome;
using qx::test::cli::read_text;
using qx::test::cli::shell_quoted;

// Every name in a folder, hidden ones too, sorted; empty when there is no folder.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class BatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    static void TearDownTestSuite() { codecs_.reset(); }
    void SetUp() override { ASSERT_NE(codecs_->load, nullptr) << "codecs sibling not found"; }

    // Runs qxfx with the arguments; `before` is shell text put ahead of it
    // (limits, a stdin).
    Outcome qxfx(const std::vector<std::string>& args, const std::string& before = "",
                 const std::string& input = "/dev/null") const {
        return qx::test::cli::run_qxfx(dir_, args, before, input);
    }

    // A random picture of the kind, written as PNG under the folder.
    std::string picture(const std::string& path, int32_t bits, int32_t order, uint32_t seed, int32_t w = 23,
                        int32_t h = 17) const {
        fs::create_directories(fs::path(path).parent_path());
        Bitmap b(w, h, bits, order);
        b.randomize(seed);
        EXPECT_EQ(codecs_->save_file(path, b.get()), FX_SUCCESS);
        return path;
    }

    // What the one-file form writes for one input.
    std::vector<uint8_t> alone(std::vector<std::string> args, const std::string& input, const std::string& ext) const {
        const std::string out = dir_.file("alone" + ext);
        args.push_back("-q");
        args.push_back(input);
        if (ext != ".json") args.push_back(out);
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (ext == ".json") return std::vector<uint8_t>(r.out.begin(), r.out.end());
        auto bytes = qx::test::file_bytes(out);
        std::remove(out.c_str());
        return bytes;
    }

    static std::unique_ptr<CodecModule> codecs_;
    TempDir dir_;
};
std::unique_ptr<CodecModule> BatchTest::codecs_;

// A file that is no picture and one that is not there, between good ones:
// each is named on its own line, the good ones are written as the one-file
// form writes them, and the summary names the two with their reasons.
TEST_F(BatchTest, GoesOnPastABadFileAndSumsUp) {
    const std::string a = picture(dir_.file("in/a.png"), 24, COLOR_ORDER_BGR, 1);
    const std::string bad = dir_.file("in/bad.png");
    qx::test::write_bytes(bad, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0});
    const std::string missing = dir_.file("in/missing.png");
    const std::string c = picture(dir_.file("in/c.png"), 16, COLOR_ORDER_GRAY, 2);
    const std::string out = dir_.file("out");
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(out);
        const Outcome r = qxfx({"emboss", "--depth", "600", a, bad, missing, c, "--output-dir", out, "--jobs", jobs});
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 3u) << r.err;
        // The failures' own lines come in the order the files end; the summary last.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "qxfx: cannot read " + bad + ": a PNG file that is cut short or damaged (-110)"),
                  lines.end())
            << r.err;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "qxfx: cannot read " + missing + ": no such file (-14)"),
                  lines.end())
            << r.err;
        EXPECT_EQ(lines[2], "qxfx: emboss: 2 of 4 failed: " + bad + " (a PNG file that is cut short or damaged), " + missing +
                                " (no such file)");
        EXPECT_EQ(entries(out), (std::vector<std::string>{"a.png", "c.png"}));
        EXPECT_EQ(qx::test::file_bytes(out + "/a.png"), alone({"emboss", "--depth", "600"}, a, ".png"));
        EXPECT_EQ(qx::test::file_bytes(out + "/c.png"), alone({"emboss", "--depth", "600"}, c, ".png"));
    }
}

// Each output is the one-file form's, byte for byte, with one job or four:
// on every picture kind, with a command that draws random numbers (each file
// starts from the generator's first state), a blend whose second picture is
// shared by all files, a measurement written as NAME.json, and outputs of
// another format.
TEST_F(BatchTest, EveryJobCountWritesWhatOneFileWrites) {
    struct Kind {
        const char* name;
        int32_t bits, order;
    };
    const Kind kinds[] = {{"colour24", 24, COLOR_ORDER_BGR}, {"gray16", 16, COLOR_ORDER_GRAY},
                          {"gray8", 8, COLOR_ORDER_GRAY},    {"colour48", 48, COLOR_ORDER_BGR},
                          {"colour24b", 24, COLOR_ORDER_BGR}, {"gray8b", 8, COLOR_ORDER_GRAY}};
    std::vector<std::string> inputs;
    uint32_t seed = 10;
    for (const Kind& k : kinds) inputs.push_back(picture(dir_.file(std::string("in/") + k.name + ".png"), k.bits, k.order, seed++, 41, 29));
    const std::string src = picture(dir_.file("src.png"), 24, COLOR_ORDER_BGR, 3, 41, 29);
    struct Case {
        std::vector<std::string> command;
        std::string ext;  // of the outputs
        std::vector<std::string> extra;  // batch options
    };
    const Case cases[] = {
        {{"cubism", "--space", "4", "--length", "6"}, ".png", {}},
        {{"gaussian", "--radius", "4"}, ".png", {}},
        {{"alpha-blend", "--src", src, "--opacity", "100"}, ".png", {}},
        {{"oilify", "--dimension", "7"}, ".jpg", {"--format", "jpg", "--quality", "70"}},
        {{"stats"}, ".json", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        std::map<std::string, std::vector<uint8_t>> expected;
        for (const std::string& in : inputs) {
            std::vector<std::string> single = c.command;
            if (c.ext == ".jpg") single.insert(single.end(), {"--quality", "70"});
            const std::string name = fs::path(in).stem().string() + c.ext;
            if (c.ext == ".jpg") {
                const std::string out = dir_.file("alone.jpg");
                single.insert(single.end(), {"-q", in, out});
                ASSERT_EQ(qxfx(single).status, 0);
                expected[name] = qx::test::file_bytes(out);
            } else {
                expected[name] = alone(single, in, c.ext);
            }
        }
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(jobs);
            const std::string out = dir_.file(std::string("out") + jobs);
            fs::remove_all(out);
            std::vector<std::string> args = c.command;
            args.push_back(dir_.file("in"));
            args.insert(args.end(), {"--output-dir", out, "--jobs", jobs});
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const Outcome r = qxfx(args);
            ASSERT_EQ(r.status, 0) << r.err;
            // Nothing on stderr when all went well and it is not a terminal,
            // but the warning of a 16-bit picture written as JPEG.
            for (const std::string& line : lines_of(r.err))
                EXPECT_NE(line.find("JPEG holds 8 bits a sample"), std::string::npos) << line;
            std::vector<std::string> names;
            for (const auto& [name, bytes] : expected) names.push_back(name);
            ASSERT_EQ(entries(out), names);
            for (const auto& [name, bytes] : expected) EXPECT_TRUE(qx::test::file_bytes(out + "/" + name) == bytes) << name;
        }
    }
}

// Refused before any picture is read, with one line and nothing written:
// two inputs for one output name (names that differ only in case too), an
// output that is its input, an output whose format cannot be told, a JPEG
// quality for a PNG output, a folder without pictures, a command that reads
// no picture, and the batch options without --output-dir.
TEST_F(BatchTest, RefusesWhatCannotWorkBeforeStarting) {
    const std::string a = picture(dir_.file("one/a.png"), 24, COLOR_ORDER_BGR, 4);
    const std::string a2 = picture(dir_.file("two/a.png"), 24, COLOR_ORDER_BGR, 5);
    const std::string aj = dir_.file("two/a.jpg");
    fs::copy_file(a, aj);
    const std::string upper = picture(dir_.file("two/A.PNG"), 24, COLOR_ORDER_BGR, 6);
    const std::string gif = dir_.file("two/b.gif");
    fs::copy_file(a, gif);
    fs::create_directories(dir_.file("empty"));
    qx::test::write_bytes(dir_.file("empty/notes.txt"), {'x'});
    const std::string out = dir_.file("out");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"emboss", a, a2, "--output-dir", out},
         "qxfx: emboss: " + a + " and " + a2 + " would both be written to " + out + "/a.png (-13)"},
        {{"emboss", a2, aj, "--format", "png", "--output-dir", out},
         "qxfx: emboss: " + a2 + " and " + aj + " would both be written to " + out + "/a.png (-13)"},
        {{"emboss", a, upper, "--format", "png", "--output-dir", out},
         "qxfx: emboss: " + a + " and " + upper + " would both be written to " + out + "/A.png (-13)"},
        {{"emboss", a, "--output-dir", dir_.file("one")},
         "qxfx: emboss: " + dir_.file("one") + "/a.png is the input " + a + " itself: write into another --output-dir (-13)"},
        {{"emboss", a, gif, "--output-dir", out},
         "qxfx: emboss: cannot tell the format of " + out + "/b.gif: name it .png, .jpg or .jpeg (or give --format) (-13)"},
        {{"emboss", a, aj, "--quality", "50", "--output-dir", out},
         "qxfx: emboss: --quality is for a .jpg or .jpeg OUTPUT; a PNG is written without loss (" + out +
             "/a.png; --format jpg writes JPEGs) (-13)"},
        {{"emboss", dir_.file("empty"), "--output-dir", out},
         "qxfx: emboss: no picture to work on: the folders named hold no .png, .jpg or .jpeg file (-13)"},
        {{"hide", "--message", "m", a, "--format", "jpg", "--output-dir", out},
         "qxfx: hide: cannot hide a message in a JPEG picture: its lossy coding destroys the low bits; write a .png (-13)"},
        {{"emboss", "--jobs", "0", a, "--output-dir", out}, "qxfx: emboss: --jobs 0 is outside 1..256 (-13)"},
        {{"emboss", "--format", "gif", a, "--output-dir", out}, "qxfx: emboss: --format gif: give png, jpg or jpeg (-13)"},
        {{"emboss", "--jobs", "2", a, dir_.file("x.png")},
         "qxfx: emboss: --jobs goes with --output-dir DIR (several inputs) (-13)"},
        {{"emboss", a, a2, aj}, "qxfx: emboss: The following argument was not expected: " + aj +
                                    " (several inputs go with --output-dir DIR) (-13)"},
        {{"curve-points", "--output-dir", out},
         "qxfx: curve-points: --output-dir: this command reads no picture, so there is nothing to run over several "
         "files (-13)"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& s : c.args) label += " " + s;
        SCOPED_TRACE(label);
        const Outcome r = qxfx(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line + "\n");
        EXPECT_FALSE(fs::exists(out)) << "nothing made";
        EXPECT_FALSE(fs::exists(dir_.file("one/a.jpg")));
    }
    // A second picture that cannot be read stops the batch before it starts.
    const Outcome r = qxfx({"alpha-blend", "--src", dir_.file("none.png"), a, "--output-dir", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qxfx: cannot read " + dir_.file("none.png") + ": no such file (-14)\n");
    EXPECT_TRUE(entries(out).empty());
}

// A folder gives its pictures (not hidden files, other files or its
// subfolders'), a quoted glob its matches; one that matches nothing is a
// file that is not there.
TEST_F(BatchTest, FoldersAndGlobs) {
    picture(dir_.file("in/b.png"), 8, COLOR_ORDER_GRAY, 7);
    picture(dir_.file("in/a.JPG"), 24, COLOR_ORDER_BGR, 8);  // a PNG under another name: read by its content
    picture(dir_.file("in/.hidden.png"), 8, COLOR_ORDER_GRAY, 9);
    picture(dir_.file("in/sub/deep.png"), 8, COLOR_ORDER_GRAY, 10);
    qx::test::write_bytes(dir_.file("in/notes.txt"), {'x'});
    picture(dir_.file("more/x1.png"), 8, COLOR_ORDER_GRAY, 11);
    picture(dir_.file("more/x2.png"), 8, COLOR_ORDER_GRAY, 12);
    picture(dir_.file("more/y.png"), 8, COLOR_ORDER_GRAY, 13);
    const std::string out = dir_.file("out");
    Outcome r = qxfx({"sharpen", "-q", dir_.file("in"), dir_.file("more") + "/x*.png", "--output-dir", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(out), (std::vector<std::string>{"a.JPG", "b.png", "x1.png", "x2.png"}));
    const auto jpeg = qx::test::file_bytes(out + "/a.JPG");
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_TRUE(jpeg[0] == 0xFF && jpeg[1] == 0xD8) << "the output's format follows its name";

    fs::remove_all(out);
    const std::string nothing = dir_.file("more") + "/z*.png";
    r = qxfx({"sharpen", "-q", nothing, dir_.file("more/y.png"), "--output-dir", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).back(), "qxfx: sharpen: 1 of 2 failed: " + nothing + " (no such file)");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"y.png"}));
}

// A write that fails (here past a file-size limit) leaves neither the
// output nor its temporary file, and the other files are written.
TEST_F(BatchTest, AFailingWriteLeavesNothingHalfWritten) {
    const std::string small = picture(dir_.file("in/small.png"), 8, COLOR_ORDER_GRAY, 14, 8, 8);
    const std::string big = picture(dir_.file("in/big.png"), 24, COLOR_ORDER_BGR, 15, 200, 150);
    const std::string out = dir_.file("out");
    // 16 blocks of 512 bytes: the small picture fits, the noisy large one not.
    const Outcome r = qxfx({"add-noise", big, small, "--output-dir", out, "--jobs", "2"},
                           "trap '' XFSZ; ulimit -f 16 &&");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err).back(), "qxfx: add-noise: 1 of 2 failed: " + big + " (writing failed)") << r.err;
    EXPECT_EQ(entries(out), (std::vector<std::string>{"small.png"}));
    EXPECT_EQ(qx::test::file_bytes(out + "/small.png"), alone({"add-noise"}, small, ".png"));
}

// An interrupt stops the batch: the file being worked on is given up, no
// new one is started, every output written is whole, no temporary file is
// left, and the summary says how far it got (status 128 + the signal). The
// signal is sent once the first output is there, while the second picture,
// a large one, is in an effect that takes far longer than that.
TEST_F(BatchTest, AnInterruptLeavesOnlyWholeFiles) {
    const std::string first = picture(dir_.file("in/p0.png"), 24, COLOR_ORDER_BGR, 16, 48, 32);
    const std::string large = picture(dir_.file("in/p1.png"), 24, COLOR_ORDER_BGR, 17, 800, 600);
    const std::string last = picture(dir_.file("in/p2.png"), 24, COLOR_ORDER_BGR, 18, 48, 32);
    const std::string out = dir_.file("out");
    const std::string status = dir_.file("status.txt"), err = dir_.file("err.txt");
    const std::string script = "'" QX_CLI_PATH "' oilify --dimension 63 " + shell_quoted(first) + " " +
                               shell_quoted(large) + " " + shell_quoted(last) + " --output-dir " + shell_quoted(out) +
                               " --jobs 1 2>" + shell_quoted(err) + " </dev/null & pid=$!; while [ ! -e " +
                               shell_quoted(out + "/p0.png") +
                               " ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done; kill -TERM $pid; wait $pid; " +
                               "echo $? >" + shell_quoted(status);
    ASSERT_EQ(std::system(("sh -c " + shell_quoted(script)).c_str()), 0);
    EXPECT_EQ(read_text(status), "143\n") << "128 + SIGTERM";
    EXPECT_EQ(entries(out), (std::vector<std::string>{"p0.png"})) << "no temporary file, nothing after the signal";
    EXPECT_EQ(qx::test::file_bytes(out + "/p0.png"), alone({"oilify", "--dimension", "63"}, first, ".png"));
    EXPECT_EQ(read_text(err), "qxfx: oilify: interrupted: 1 of 3 written to " + out + "\n");
}

// A password asked for at the prompt is asked once and hides the message in
// every file.
TEST_F(BatchTest, APromptIsAnsweredOnceForTheBatch) {
    const std::string a = picture(dir_.file("in/a.png"), 24, COLOR_ORDER_BGR, 17, 64, 48);
    const std::string b = picture(dir_.file("in/b.png"), 24, COLOR_ORDER_BGR, 18, 64, 48);
    const std::string answer = dir_.file("answer.txt");
    qx::test::write_bytes(answer, {'s', 'e', 'c', 'r', 'e', 't', '\n'});
    const std::string out = dir_.file("out");
    const Outcome r = qxfx({"hide", "--message", "hello", "--ask-password", a, b, "--output-dir", out, "--jobs", "2"},
                           "", answer);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "password: \n") << "one prompt";
    const std::string password = dir_.file("password.txt");
    qx::test::write_bytes(password, {'s', 'e', 'c', 'r', 'e', 't'});
    for (const char* name : {"a.png", "b.png"}) {
        const Outcome shown = qxfx({"reveal", "--password-file", password, out + "/" + name});
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find("\"hello\""), std::string::npos) << name << ": " << shown.out;
    }
}

// Pictures that hide files of the same name: in a batch each picture's file
// is written into a folder named after the picture inside --output-folder,
// so neither is lost, and each JSON names its own; a picture that hides a
// text leaves no folder.
TEST_F(BatchTest, RevealWritesEachPicturesFileIntoItsOwnFolder) {
    const std::string folder = dir_.file("notes");
    fs::create_directories(folder + "/first");
    fs::create_directories(folder + "/second");
    qx::test::write_bytes(folder + "/first/note.txt", {'o', 'n', 'e'});
    qx::test::write_bytes(folder + "/second/note.txt", {'t', 'w', 'o'});
    const std::string a = picture(dir_.file("in/a.png"), 24, COLOR_ORDER_BGR, 31, 64, 48);
    const std::string b = picture(dir_.file("in/b.png"), 24, COLOR_ORDER_BGR, 32, 64, 48);
    const std::string c = picture(dir_.file("in/c.png"), 24, COLOR_ORDER_BGR, 33, 64, 48);
    const std::string hidden = dir_.file("hidden");
    fs::create_directories(hidden);
    for (const auto& [picture, file] : {std::pair{a, folder + "/first/note.txt"}, std::pair{b, folder + "/second/note.txt"}}) {
        const Outcome r = qxfx({"hide", "--file", file, "-q", picture, hidden + "/" + fs::path(picture).filename().string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(qxfx({"hide", "--message", "hello", "-q", c, hidden + "/c.png"}).status, 0);

    const std::string files = dir_.file("files"), out = dir_.file("out");
    fs::create_directories(files);
    for (const char* jobs : {"1", "3"}) {
        const Outcome r = qxfx({"reveal", hidden, "--output-folder", files, "--output-dir", out, "--jobs", jobs});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(files + "/a/note.txt"), "one") << jobs << " jobs";
        EXPECT_EQ(read_text(files + "/b/note.txt"), "two") << jobs << " jobs";
        EXPECT_EQ(entries(files), (std::vector<std::string>{"a", "b"})) << "no folder for the text";
        EXPECT_NE(read_text(out + "/a.json").find(files + "/a/note.txt"), std::string::npos) << read_text(out + "/a.json");
        EXPECT_NE(read_text(out + "/c.json").find("\"hello\""), std::string::npos) << read_text(out + "/c.json");
    }
}

#if defined(__linux__)
// With no --jobs a batch runs one job per core the process may run on, not
// one per core of the machine: in a child confined to one processor, then to
// two; the library's thread setting is left as it was.
TEST(BatchJobsTest, OnePerCoreTheProcessMayRunOn) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> usable;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) usable.push_back(c);
    for (size_t n : {size_t{1}, size_t{2}}) {
        if (usable.size() < n) continue;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < n; ++i) CPU_SET(usable[i], &some);
            if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(101);
            if (KrnSetThreadCount(5) != FX_SUCCESS) _exit(102);
            const int64_t jobs = qx::cli::default_jobs();
            if (KrnGetThreadCount() != 5) _exit(103);
            _exit(static_cast<int>(jobs));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(n)) << n << " processors";
    }
}
#endif

// On a terminal one bar covers the batch and a line sums it up.
TEST_F(BatchTest, OneProgressBarOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to provide a terminal";
    for (int i = 0; i < 3; ++i) picture(dir_.file("in/p" + std::to_string(i) + ".png"), 24, COLOR_ORDER_BGR, 19 + i);
    const std::string out = dir_.file("out"), log = dir_.file("terminal.txt");
    const std::string command = "script -qec \"'" QX_CLI_PATH "' sharpen '" + dir_.file("in") + "' --output-dir '" +
                                out + "'\" /dev/null >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = read_text(log);
    EXPECT_NE(text.find("100%  3 of 3"), std::string::npos) << text;
    EXPECT_NE(text.find("qxfx: sharpen: 3 of 3 written to " + out), std::string::npos) << text;
    EXPECT_EQ(entries(out).size(), 3u);
}

}  // namespace
