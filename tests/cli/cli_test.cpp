// The qxfx program, run as a user runs it, on small pictures written in
// the test; its results are compared with the library called directly.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "cli_runner.h"
#include "codec_oracle.h"
#include "other_user.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::TempDir;

using qx::test::cli::Outcome;
using qx::test::cli::read_text;

// Counts newlines, so text without a final newline counts one line fewer. A check for 1 therefore
// also proves that the message is terminated, and empty text gives 0.
size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Fixture for the tests of the program. A test writes its pictures into dir_ through the codec
// module, runs qxfx on them as a separate process, then reads the results back in this process.
// gtest builds a new CliTest for each test, so dir_ is not shared between tests, while the codec
// module is static and serves the whole suite.
class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    // Released here, while the test program is still running, and not left to the destruction of
    // statics at exit.
    static void TearDownTestSuite() { codecs_.reset(); }
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can call
    // through codecs() without checking for a null function themselves.
    void SetUp() override { ASSERT_NE(codecs_->load, nullptr) << "codecs sibling not found"; }
    const CodecModule& codecs() const { return *codecs_; }

    // Runs the program with its outputs caught in dir_. run_qxfx removes both capture files before
    // it returns, so a later listing of dir_ does not show them.
    Outcome qxfx(const std::vector<std::string>& args) const { return qx::test::cli::run_qxfx(dir_, args); }

    // A random picture written as PNG; returns its path.
    std::string picture(const std::string& name, int32_t bits, int32_t order, uint32_t seed) const {
        // The size matters to other tests: the error messages of add-border and the cell sizes of
        // picturize are worked out from 17 x 11.
        Bitmap b(17, 11, bits, order);
        b.randomize(seed);
        const std::string path = dir_.file(name);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns a string. After a failed save the caller carries
        // on with the path.
        EXPECT_EQ(codecs().save_file(path, b.get()), FX_SUCCESS);
        return path;
    }

    static std::unique_ptr<CodecModule> codecs_;
    TempDir dir_;
};
// The out-of-class definition that the static member needs. It is empty until SetUpTestSuite fills
// it.
std::unique_ptr<CodecModule> CliTest::codecs_;

// A caller's kernel as the effect takes it.
std::vector<int32_t> filter_record(int32_t divisor, int32_t bias, int32_t dimension, const std::vector<int32_t>& m) {
    // The record is a run of 32-bit integers: four header fields, then the coefficients row by
    // row. A 3 x 3 kernel gives 4 + 9 = 13 integers. Nothing here checks that m holds dimension *
    // dimension values, so the caller must pass a matching pair.
    std::vector<int32_t> record = {QX_SPATIAL_FILTER_STRUCT_SIZE, divisor, bias, dimension};
    record.insert(record.end(), m.begin(), m.end());
    return record;
}

// One effect expressed twice: as command line words and as a call of the library. The two must
// agree in every parameter, and where the options leave one out, the direct call spells out the
// default the program is expected to use, such as 500 for the depth of emboss.
struct EffectCase {
    // The command and its options; the input and output paths are appended by the test.
    std::vector<std::string> options;
    // A std::function and not a plain function pointer, since one of the cases captures its
    // kernel.
    std::function<int32_t(BitmapDescriptor*)> direct;
};

// Runs each of the 8 cases on each of the 4 kinds of picture. The same input file goes once
// through the program and once through the library in this process, and the decoded pixels must be
// equal.
TEST_F(CliTest, WritesWhatTheLibraryComputes) {
    // The same 25 coefficients, row by row, as the five rows of the --kernel text below; change
    // both together. They sum to 35, so a run that ignored --divisor -7 and took the sum would
    // divide by another number.
    const std::vector<int32_t> five = {1, 2, 3, 2, 1, 0, -1, 4, -1, 0, 2, 0, 9, 0, 2, 0, -1, 4, -1, 0, 1, 2, 3, 2, 1};
    const EffectCase cases[] = {
        {{"emboss", "--direction", "5", "--depth", "250"}, [](BitmapDescriptor* b) { return Qx_EmbossBitmap(b, 5, 250); }},
        {{"emboss"}, [](BitmapDescriptor* b) { return Qx_EmbossBitmap(b, 0, 500); }},
        {{"sharpen", "--sharpness", "-300"}, [](BitmapDescriptor* b) { return Qx_SharpenBitmap(b, -300); }},
        {{"sharpen"}, [](BitmapDescriptor* b) { return Qx_SharpenBitmap(b, 500); }},
        {{"spatial-filter", "--filter", "22"},
         [](BitmapDescriptor* b) { return Qx_SpatialFilterBitmap(b, QX_BUILTIN_FILTER(22)); }},
        {{"spatial-filter", "--kernel", "1,2,3,2,1;0,-1,4,-1,0;2,0,9,0,2;0,-1,4,-1,0;1,2,3,2,1", "--divisor", "-7",
          "--bias", "10"},
         [five](BitmapDescriptor* b) {
             // The effect receives a pointer into the vector's storage, so the record has to stay
             // alive until the call returns. It is a local of the lambda for that reason and not a
             // temporary inside the cast.
             const auto record = filter_record(-7, 10, 5, five);
             return Qx_SpatialFilterBitmap(b, reinterpret_cast<const SpatialFilter*>(record.data()));
         }},
        // Without --divisor: the sum of the coefficients (9), or 1 when it is 0.
        {{"spatial-filter", "--kernel", "1,1,1;1,1,1;1,1,1"},
         [](BitmapDescriptor* b) {
             const auto record = filter_record(9, 0, 3, std::vector<int32_t>(9, 1));
             return Qx_SpatialFilterBitmap(b, reinterpret_cast<const SpatialFilter*>(record.data()));
         }},
        {{"spatial-filter", "--kernel=-1,-1,-1;-1,8,-1;-1,-1,-1"},
         [](BitmapDescriptor* b) {
             // Eight times -1 plus 8 is 0, the sum for which the divisor falls back to 1. The
             // option is also written in its joined form here, --kernel=ROWS.
             const auto record = filter_record(1, 0, 3, {-1, -1, -1, -1, 8, -1, -1, -1, -1});
             return Qx_SpatialFilterBitmap(b, reinterpret_cast<const SpatialFilter*>(record.data()));
         }},
    };
    struct Kind {
        const char* name;
        // bits counts the whole pixel and not one channel: 48-bit colour is three channels of 16
        // bits.
        int32_t bits, order;
    };
    const Kind kinds[] = {{"24-bit colour", 24, COLOR_ORDER_BGR}, {"16-bit gray", 16, COLOR_ORDER_GRAY},
                          {"8-bit gray", 8, COLOR_ORDER_GRAY}, {"48-bit colour", 48, COLOR_ORDER_BGR}};
    for (const Kind& k : kinds) {
        // The bit count doubles as the seed. The file name is the same for each kind, so the
        // picture of the previous kind is overwritten.
        const std::string in = picture("in.png", k.bits, k.order, static_cast<uint32_t>(k.bits));
        for (const EffectCase& c : cases) {
            std::string label = k.name;
            for (const auto& o : c.options) label += " " + o;
            // Puts the kind and the options into any failure message of this round; without it the
            // 32 rounds could not be told apart.
            SCOPED_TRACE(label);
            const std::string out = dir_.file("out.png");
            std::vector<std::string> args = c.options;
            args.push_back(in);
            args.push_back(out);
            const Outcome r = qxfx(args);
            // Fatal, because out.png is reused: after a failed run the checks below could read the
            // output of an earlier case.
            ASSERT_EQ(r.status, 0) << r.err;
            // The command is run without --quiet, yet its stderr is a file, so no progress bar may
            // appear there.
            EXPECT_EQ(r.err, "") << "nothing on stderr when it is not a terminal";

            Bitmap expected, got;
            // The expected picture starts from the decoded file and not from the bitmap that was
            // saved, so both sides begin with what the loader makes of in.png.
            ASSERT_EQ(codecs().load_file(in, expected.get()), FX_SUCCESS);
            ASSERT_EQ(c.direct(expected.get()), FX_SUCCESS);
            ASSERT_EQ(codecs().load_file(out, got.get()), FX_SUCCESS);
            // Compared with the kind's own depth and not with expected, so a loader or effect that
            // changed the depth on both sides would still be caught.
            EXPECT_EQ(got->BitsPerPixel, k.bits) << "the depth is kept";
            EXPECT_EQ(got->ColorOrder, expected->ColorOrder);
            EXPECT_EQ(got.pixels(), expected.pixels());
        }
    }
}

// Two commands that should reach the same result by different options: the outputs are compared
// with each other, not with a direct call.
TEST_F(CliTest, EmbossAtDepth500IsBuiltInFilter0) {
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 11);
    ASSERT_EQ(qxfx({"emboss", "--direction", "0", "--depth", "500", in, dir_.file("a.png")}).status, 0);
    ASSERT_EQ(qxfx({"spatial-filter", "--filter", "0", in, dir_.file("b.png")}).status, 0);
    Bitmap a, b, original;
    ASSERT_EQ(codecs().load_file(dir_.file("a.png"), a.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().load_file(dir_.file("b.png"), b.get()), FX_SUCCESS);
    ASSERT_EQ(codecs().load_file(in, original.get()), FX_SUCCESS);
    EXPECT_EQ(a.pixels(), b.pixels());
    // Without this check the test would also pass if both commands had copied the input unchanged.
    EXPECT_NE(a.pixels(), original.pixels()) << "the filter did something";
}

TEST_F(CliTest, JpegOutputByName) {
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 12);
    // No option names the format and the input is a PNG, so the extension .jpeg is what selects
    // the encoder.
    ASSERT_EQ(qxfx({"sharpen", in, dir_.file("out.jpeg")}).status, 0);
    const auto bytes = qx::test::file_bytes(dir_.file("out.jpeg"));
    // Fatal, since the next line indexes the first two bytes. FF D8 is the marker that opens a
    // JPEG stream.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8);
}

TEST_F(CliTest, AlphaIsDroppedWithOneWarning) {
    const std::string in = dir_.file("rgba.png");
    // Two RGBA pixels in one row, (1, 2, 3, 4) and (5, 6, 7, 8). The 4 and the 8 are the alpha
    // values, the bytes that must be gone from the output.
    qx::test::write_png_file(in, {2, 1, 8, PNG_COLOR_TYPE_RGBA}, {{1, 2, 3, 4, 5, 6, 7, 8}});
    // Sharpness 0 is expected to leave the colours alone, so the output bytes can be compared with
    // the input's. Had the nearly transparent pixels been blended with a background, the values
    // would no longer be 1, 2, 3 and 5, 6, 7.
    const Outcome r = qxfx({"sharpen", "--sharpness", "0", in, dir_.file("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("alpha"), std::string::npos) << r.err;
    // The output is read with the PNG reader of the test support and not with codecs(), so the
    // colour type and the row bytes are those of the file itself.
    qx::test::PngFile file;
    ASSERT_TRUE(qx::test::read_png_file(dir_.file("out.png"), &file));
    EXPECT_EQ(file.color_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(file.rows[0], (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));
}

// On a terminal the progress bar is drawn on stderr; --quiet leaves it out.
TEST_F(CliTest, ProgressBarOnATerminalOnly) {
    // The test needs script(1), which runs a command on a pseudo-terminal. Where it is not
    // installed the test is skipped, not failed.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to provide a terminal";
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 14);
    // Runs sharpen under script(1) and returns what the terminal showed. -c gives the command, -q
    // leaves out script's own messages and -e hands on the exit status of the command. The
    // typescript goes to /dev/null, and the terminal text is taken from script's standard output.
    auto on_terminal = [&](const std::string& options) {
        const std::string log = dir_.file("terminal.txt");
        // The command is nested: double quotes hold it for script, single quotes hold the paths
        // inside it. options is pasted in unquoted, so it may be several words or, as in the first
        // call, none.
        const std::string command = "script -qec \"'" QX_CLI_PATH "' sharpen " + options + " '" + in + "' '" +
                                    dir_.file("out.png") + "'\" /dev/null >'" + log + "' 2>&1";
        const int raw = std::system(command.c_str());
        const std::string text = read_text(log);
        std::remove(log.c_str());
        // WEXITSTATUS has a meaning only when WIFEXITED holds, hence the order of the two. The
        // status is the program's own thanks to script's -e.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << text;
        return text;
    };
    const std::string drawn = on_terminal("");
    EXPECT_NE(drawn.find("100%"), std::string::npos) << drawn;
    // The search is for any percent sign, so a bar stopped before 100% would fail this as well.
    EXPECT_EQ(on_terminal("--quiet").find('%'), std::string::npos);
}

// A command line that must be refused, shared by two tests that use message differently: the first
// looks for it within the line, the second, ErrorsNameWhatIsInTheWay, compares the entire line and
// adds the newline itself.
struct ErrorCase {
    std::vector<std::string> args;  // "IN" and "OUT" stand for the files
    // In the cases here, 2 goes with a command line that is refused with code -13, and 1 with a
    // failure that carries another code, such as -14 for a missing file.
    int status;
    std::string message;  // part of the one line on stderr
};

// Runs each bad command line and checks four things: the exit status, a single line on stderr in a
// fixed form, an empty stdout, and a folder that still holds the two inputs and nothing else.
TEST_F(CliTest, BadInputGetsOneLineAStatusAndNoOutput) {
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 13);
    const std::string corrupt = dir_.file("corrupt.png");
    // The eight bytes of the PNG signature followed by three zeros. The file is thus recognised as
    // a PNG but ends inside the 4-byte length of its first chunk, which makes it a damaged file
    // and not one of unknown format.
    qx::test::write_bytes(corrupt, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0});
    const std::string missing = dir_.file("missing.png");
    // Some values sit just past a limit: depth 1001 for 0..1000, filter 33 for 0..32. In the
    // kernel 2147483647,1;0,0 the coefficients fit 32 bits but their sum, 2147483648, does not, so
    // no default divisor can be formed and the message asks for one. The 20-digit depth is too
    // large even for 64 bits and is reported like text that is not a number.
    const ErrorCase cases[] = {
        {{"emboss", "--depth", "1001", "IN", "OUT"}, 2, "qxfx: emboss: --depth 1001 is outside 0..1000 (-13)"},
        {{"emboss", "--direction", "-1", "IN", "OUT"}, 2, "--direction -1 is outside 0..7 (-13)"},
        {{"emboss", "--depth", "5x", "IN", "OUT"}, 2, "--depth '5x' is not a whole number (-13)"},
        {{"emboss", "--depth", "99999999999999999999", "IN", "OUT"}, 2, "is not a whole number (-13)"},
        {{"emboss", "--shine", "1", "IN", "OUT"}, 2, "--shine"},
        {{"emboss", "IN"}, 2, "OUTPUT"},
        {{"emboss", "IN", "OUT", "extra"}, 2, "extra"},
        {{"blur-everything", "IN", "OUT"}, 2, "unknown command blur-everything"},
        {{"--depth", "3"}, 2, "the command comes first"},
        {{"spatial-filter", "IN", "OUT"}, 2, "give either --filter N or --kernel ROWS (-13)"},
        {{"spatial-filter", "--filter", "3", "--kernel", "1", "IN", "OUT"}, 2, "give either"},
        {{"spatial-filter", "--filter", "33", "IN", "OUT"}, 2, "--filter 33 is outside 0..32 (-13)"},
        {{"spatial-filter", "--filter", "3", "--bias", "2", "IN", "OUT"}, 2, "go with --kernel"},
        {{"spatial-filter", "--kernel", "1,2;3", "IN", "OUT"}, 2, "rows of different lengths"},
        {{"spatial-filter", "--kernel", "1,2;3,4;5,6", "IN", "OUT"}, 2, "is not square"},
        {{"spatial-filter", "--kernel", "1,x;3,4", "IN", "OUT"}, 2, "'x', not a 32-bit integer"},
        {{"spatial-filter", "--kernel", "1,1;1,1", "--divisor", "0", "IN", "OUT"}, 2, "divides by zero"},
        {{"spatial-filter", "--kernel", "2147483647,1;0,0", "IN", "OUT"}, 2, "give --divisor"},
        {{"sharpen", "IN", "out.bmp"}, 2, "cannot tell the format of"},
        {{"sharpen", missing, "OUT"}, 1, "qxfx: cannot read " + missing + ": no such file (-14)"},
        {{"sharpen", corrupt, "OUT"}, 1, "qxfx: cannot read " + corrupt + ": a PNG file that is cut short or damaged (-110)"},
        {{"sharpen", "IN", dir_.file("no/such/folder/out.png")}, 1, "qxfx: cannot write"},
    };
    for (const ErrorCase& c : cases) {
        std::vector<std::string> args;
        std::string label;
        for (const std::string& a : c.args) {
            // A word is replaced only when it equals IN or OUT entirely; other words, and paths
            // already written out in a case, pass through as they are.
            args.push_back(a == "IN" ? in : a == "OUT" ? dir_.file("out.png") : a);
            label += " " + a;
        }
        SCOPED_TRACE(label);
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // rfind with position 0 can match only at the start of the string, so this is a test for
        // the prefix.
        EXPECT_EQ(r.err.rfind("qxfx: ", 0), 0u) << r.err;
        // With status 2 the code must be -13. With status 1 the code differs from case to case, so
        // only the closing parenthesis before the newline is checked here, and the number where
        // the case's message includes it.
        EXPECT_NE(r.err.find(c.status == 2 ? "(-13)\n" : ")\n"), std::string::npos) << "ends with its code: " << r.err;
        EXPECT_EQ(r.out, "");
        // Checked after each case, so a stray file is reported under the label of the command that
        // left it.
        EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"corrupt.png", "in.png"})) << "no output, no leftovers";
    }
}

// Takes the command names from the output of list and uses them to drive the help checks, so a
// newly listed command is covered without a change here.
TEST_F(CliTest, ListAndHelpComeFromTheTable) {
    const Outcome list = qxfx({"list"});
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> names;
    std::istringstream lines(list.out);
    // A command's line starts with two spaces, and its name runs from column 2 to the next space.
    // In "  emboss  ..." that space is at 8, so 8 - 2 = 6 characters are taken. When no space
    // follows, find returns npos and substr stops at the end of the line.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    // Guards the loop below: if the layout of the list changed and no names were found, that loop
    // would pass without checking anything.
    for (const char* expected : {"spatial-filter", "emboss", "sharpen"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected << " in:\n" << list.out;

    for (const std::string& name : names) {
        const Outcome help = qxfx({name, "--help"});
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_NE(help.out.find("Usage: qxfx " + name), std::string::npos) << help.out;
    }

    const Outcome emboss = qxfx({"emboss", "--help"});
    for (const char* part : {"--direction INT", "(0..7, default 0)", "--depth INT", "(0..1000, default 500)", "INPUT",
                             "OUTPUT", "--quiet"})
        EXPECT_NE(emboss.out.find(part), std::string::npos) << part << " in:\n" << emboss.out;
    const Outcome sharpen = qxfx({"sharpen", "--help"});
    EXPECT_NE(sharpen.out.find("(-1000..1000, default 500)"), std::string::npos) << sharpen.out;
    const Outcome spatial = qxfx({"spatial-filter", "--help"});
    for (const char* part : {"--filter INT", "(0..32", "--kernel ROWS", "--divisor INT",
                             "default the sum of the coefficients, or 1 when that is 0", "--bias INT"})
        EXPECT_NE(spatial.out.find(part), std::string::npos) << part << " in:\n" << spatial.out;

    // Every option in one form, "--name WORD  help (range, default ...)":
    // the region's resize options too, and a choice lists each name once,
    // its numbers accepted without being listed.
    for (const char* part : {"--grow INT", "grow the region by this many pixels (1..1073741824)", "--shrink INT"})
        EXPECT_NE(sharpen.out.find(part), std::string::npos) << part << " in:\n" << sharpen.out;
    EXPECT_EQ(sharpen.out.find(" in ["), std::string::npos) << sharpen.out;
    const Outcome edges = qxfx({"edge-detector", "--help"});
    EXPECT_NE(edges.out.find("(sobel-vertical|sobel-horizontal|sobel-all|"), std::string::npos) << edges.out;
    EXPECT_NE(edges.out.find("default sobel-all)"), std::string::npos) << edges.out;
    // 0x101 is 257, so the same number is looked for in both notations. The leading | matches a
    // number standing as one of the listed choices.
    for (const char* number : {"0x101", "|257", "|259"}) EXPECT_EQ(edges.out.find(number), std::string::npos) << number;
    // From here to the end of the test this name hides the fixture's picture(), which is why the
    // input is built and saved by hand.
    const std::string picture = dir_.file("in.png");
    Bitmap in(6, 5, 24, COLOR_ORDER_BGR);
    in.randomize(3);
    ASSERT_EQ(codecs_->save_file(picture, in.get()), FX_SUCCESS);
    std::vector<std::vector<uint8_t>> maps;
    // Three spellings of one type: 0x103 is 259, and both must give the result of sobel-all.
    for (const char* type : {"sobel-all", "259", "0x103"}) {
        const Outcome r = qxfx({"edge-detector", "-q", "--type", type, picture, dir_.file("edges.png")});
        ASSERT_EQ(r.status, 0) << type << ": " << r.err;
        // The bytes are kept in memory because the next round writes to the same edges.png. The
        // fatal check above ensures that all three entries exist before they are indexed.
        maps.push_back(qx::test::file_bytes(dir_.file("edges.png")));
    }
    EXPECT_EQ(maps[0], maps[1]);
    EXPECT_EQ(maps[0], maps[2]);

    // A command that does not keep the input's depth and kind says what it writes.
    for (const auto& [command, says] : std::vector<std::pair<std::string, std::string>>{
             {"contour", "1-bit black on white (lines-black)"},
             {"faded-mask", "OUTPUT is a 24-bit colour mask"},
             {"region-mask", "OUTPUT is an 8-bit gray mask"},
             {"holes-removal", "OUTPUT is the filled region as an 8-bit gray mask"}}) {
        const Outcome help = qxfx({command, "--help"});
        EXPECT_NE(help.out.find(says), std::string::npos) << help.out;
    }
    // The counterpart of the loop above: emboss keeps the depth and kind of its input, so its help
    // has no such sentence.
    EXPECT_EQ(emboss.out.find("OUTPUT is "), std::string::npos) << emboss.out;

    const Outcome main = qxfx({"--help"});
    EXPECT_EQ(main.status, 0);
    for (const std::string& name : names) EXPECT_NE(main.out.find(name), std::string::npos) << name;
    // No arguments at all is an error with status 2, unlike --help, which gives 0.
    EXPECT_EQ(qxfx({}).status, 2);
}

}  // namespace

namespace {

// A flat 24-bit picture of one colour (0x00BBGGRR), written as PNG.
std::string flat_picture(const CodecModule& codecs, const std::string& path, int32_t w, int32_t h, COLORREF c) {
    // A free function and not a member of the fixture, so the codec module is passed in. It
    // returns the path so that a call can serve directly as an initialiser.
    Bitmap b(w, h, 24, COLOR_ORDER_BGR);
    EXPECT_EQ(KrnFillBitmap(b.get(), c), FX_SUCCESS);
    EXPECT_EQ(codecs.save_file(path, b.get()), FX_SUCCESS);
    return path;
}

// What a user meets when a file, a folder or a picture's size is in the
// way: one line naming it, before any work is done where that is known.
TEST_F(CliTest, ErrorsNameWhatIsInTheWay) {
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 5);  // 17 x 11
    // The folder has a .png name, so the output format can be told from it and the refusal is
    // about its being a folder.
    const std::string folder = dir_.file("a-folder.png");
    std::filesystem::create_directory(folder);
    const std::string tiles = dir_.file("tiles");
    std::filesystem::create_directory(tiles);
    // The one tile is 4 x 4, so the case that asks for 5 x 5 cells with --resize none finds a
    // readable folder but no picture that fits.
    flat_picture(codecs(), tiles + "/t.png", 4, 4, 0xC8C8C8);
    const std::string missing = dir_.file("missing");
    // The sizes in the messages follow from the 17 x 11 input and a border of 10 on the sides not
    // given: 1000000 + 17 + 10 = 1000027 wide and 11 + 10 + 10 = 31 high. With --left 70000 the
    // width is 70027, too wide for a JPEG though a PNG could hold it, so the limit depends on the
    // output's name.
    const ErrorCase cases[] = {
        {{"emboss", "-q", "IN", folder}, 1, "qxfx: cannot write " + folder + ": it is a folder (-5)"},
        {{"emboss", "-q", "IN", missing + "/out.png"}, 1,
         "qxfx: cannot write " + missing + "/out.png: the folder " + missing + " does not exist (-14)"},
        {{"reveal", "-q", "--output-folder", missing, "IN"}, 2,
         "qxfx: reveal: --output-folder " + missing + " does not exist; make it first (-13)"},
        {{"reveal", "-q", "--output-folder", in, "IN"}, 2, "qxfx: reveal: --output-folder " + in + " is not a folder (-13)"},
        {{"hide", "-q", "--file", missing, "IN", "OUT"}, 2, "qxfx: hide: --file " + missing + ": no such file (-13)"},
        {{"hide", "-q", "--file", tiles, "IN", "OUT"}, 2,
         "qxfx: hide: --file " + tiles + " is a folder; give a file to hide (-13)"},
        {{"add-border", "-q", "--left", "1000000", "IN", "OUT"}, 2,
         "qxfx: add-border: the output would be 1000027 x 31 pixels; a PNG holds at most 1000000 on a side (-13)"},
        {{"add-border", "-q", "--left", "70000", "IN", dir_.file("out.jpg")}, 2,
         "qxfx: add-border: the output would be 70027 x 31 pixels; a JPEG holds at most 65500 on a side (-13)"},
        {{"add-border", "-q", "--edge-effect", "rings", "--effect-intensity", "1001", "IN", "OUT"}, 1,
         "qxfx: add-border: --effect-intensity 1001 is outside -1000..1000 (-11)"},
        {{"picturize", "-q", "--folder", tiles, "--resize", "none", "--cell-width", "5", "--cell-height", "5", "IN",
          "OUT"},
         1, "qxfx: picturize: no picture of " + tiles + " is 5 x 5 pixels, the cell's size, as --resize none needs (-10)"},
        {{"picturize", "-q", "--folder", missing, "IN", "OUT"}, 2,
         "qxfx: picturize: --folder " + missing + " does not exist (-13)"},
        {{"picturize", "-q", "--folder", in, "IN", "OUT"}, 2, "qxfx: picturize: --folder " + in + " is not a folder (-13)"},
        {{"picturize", "-q", "--folder", tiles, "--preload", "--per-cell", "IN", "OUT"}, 2,
         "qxfx: picturize: give --preload or --per-cell, not both (-13)"},
        {{"picturize-list", "-q", "--tile-list", missing, "IN", "OUT"}, 1,
         "qxfx: picturize-list: the tile list " + missing + " cannot be read (-14)"},
    };
    for (const ErrorCase& c : cases) {
        std::vector<std::string> args;
        std::string label;
        for (const std::string& a : c.args) {
            args.push_back(a == "IN" ? in : a == "OUT" ? dir_.file("out.png") : a);
            label += " " + a;
        }
        SCOPED_TRACE(label);
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, c.status);
        // The entire text is compared, so an additional warning or a second line fails the case
        // too.
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir_.file("out.png")));
        EXPECT_FALSE(std::filesystem::exists(dir_.file("out.jpg")));
    }
}

// Cells larger than the picture are cut to it (the mosaic is the same, and
// no tile is scaled to a size never shown); the folder is loaded once by
// default, with the mosaic reading it for every cell gives.
TEST_F(CliTest, PicturizeCutsCellsAndLoadsTheFolderOnce) {
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 9);  // 17 x 11
    const std::string tiles = dir_.file("tiles");
    std::filesystem::create_directory(tiles);
    for (int i = 0; i < 4; ++i) {
        // The tiles are 5 x 3, a size that none of the cells asked for below has. The different
        // seeds are there to make four distinct tiles.
        Bitmap t(5, 3, 24, COLOR_ORDER_BGR);
        t.randomize(static_cast<uint32_t>(40 + i));
        ASSERT_EQ(codecs().save_file(tiles + "/t" + std::to_string(i) + ".png", t.get()), FX_SUCCESS);
    }
    // Builds the mosaic with the given options and returns the bytes of the file. Each call writes
    // the same m.png, so results are compared through the returned copies.
    const auto mosaic = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"picturize", "-q", "--folder", tiles};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        args.push_back(dir_.file("m.png"));
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return qx::test::file_bytes(dir_.file("m.png"));
    };
    // A cell of exactly 17 x 11 covers the picture with a single cell. The huge cell of the next
    // line must come down to the same file.
    const auto whole = mosaic({"--cell-width", "17", "--cell-height", "11"});
    EXPECT_EQ(mosaic({"--cell-width", "1048576", "--cell-height", "1048576"}), whole);
    // 17 is not a multiple of 4 nor 11 of 3, so the grid does not divide the picture evenly.
    // Default, --per-cell and --preload must still agree to the byte.
    const auto byDefault = mosaic({"--cell-width", "4", "--cell-height", "3"});
    EXPECT_EQ(mosaic({"--cell-width", "4", "--cell-height", "3", "--per-cell"}), byDefault);
    EXPECT_EQ(mosaic({"--cell-width", "4", "--cell-height", "3", "--preload"}), byDefault);
    // Both ways of reading the folder must choose the same tiles under these rules too. As the two
    // files come from separate runs, the choice also has to be repeatable from run to run.
    for (const char* use : {"any", "balanced"})
        EXPECT_EQ(mosaic({"--cell-width", "6", "--cell-height", "4", "--use", use}),
                  mosaic({"--cell-width", "6", "--cell-height", "4", "--use", use, "--per-cell"}))
            << use;
}

// One flat tile of gray 200 on a flat picture of colour A, blend 0: every
// sample becomes floor(200 A / 255), so (102, 51, 255) gives (80, 40, 200).
TEST_F(CliTest, PicturizeListTintsTheListedTiles) {
    // A COLORREF holds red in its lowest byte: 102 is red, 51 green and 255 blue.
    const std::string in = flat_picture(codecs(), dir_.file("in.png"), 12, 8, 102 | (51 << 8) | (255 << 16));
    const std::string tile = flat_picture(codecs(), dir_.file("tile.png"), 3, 3, 0xC8C8C8);
    const std::string list = dir_.file("tiles.txt");
    // The list is the bare path with no newline after it, so a last line without an end must still
    // be read as a name.
    qx::test::write_bytes(list, std::vector<uint8_t>(tile.begin(), tile.end()));
    // The cell is 100 wide on a picture of 12, so it has to be cut to the picture here as well;
    // with a height of 4 the 8 rows take two cells.
    const Outcome r = qxfx({"picturize-list", "-q", "--tile-list", list, "--blend", "0", "--cell-width", "100",
                            "--cell-height", "4", in, dir_.file("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    Bitmap out;
    out->StructSize = QX_BITMAP_STRUCT_SIZE;
    ASSERT_EQ(codecs().load_file(dir_.file("out.png"), out.get()), FX_SUCCESS);
    // Fatal, because the loop below reads pixels up to column 11. KrnGetPixelColor takes the row
    // first, then the column.
    ASSERT_EQ(out->Width, 12);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x)
            EXPECT_EQ(KrnGetPixelColor(out.get(), y, x), static_cast<COLORREF>(80 | (40 << 8) | (200 << 16)))
                << x << "," << y;

    // The same list, now empty. It can be read but names nothing, which gives status 1 and code
    // -2, not the -14 of a list that cannot be read.
    qx::test::write_bytes(list, {});
    const Outcome empty = qxfx({"picturize-list", "-q", "--tile-list", list, in, dir_.file("out2.png")});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "qxfx: picturize-list: the tile list " + list + " names no picture (-2)\n");
}

}  // namespace

namespace {

// --quality sets the JPEG quality of every command that writes a picture:
// the default is 90, lower gives a smaller file, and a PNG refuses it.
TEST_F(CliTest, QualityOfAJpegOutput) {
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 21);
    // Runs a command on in with the output as out.jpg and returns the bytes of the file. The path
    // in stays the same while the picture behind it is replaced further down.
    const auto jpeg = [&](const std::string& command, std::vector<std::string> options) {
        std::vector<std::string> args = {command, "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        args.push_back(dir_.file("out.jpg"));
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return qx::test::file_bytes(dir_.file("out.jpg"));
    };
    // The loop variable is a std::string made from each literal, so the comparison with
    // "region-mask" compares text and not pointers.
    for (const std::string command : {"emboss", "add-noise", "region-mask"}) {
        SCOPED_TRACE(command);
        // region-mask is given a region in each of its runs; for the others the list stays empty,
        // so q90 and q10 then hold the quality alone.
        std::vector<std::string> region;
        if (command == "region-mask") region = {"--region", "ellipse:1,1,12,8"};
        std::vector<std::string> q90 = region, q10 = region;
        q90.insert(q90.end(), {"--quality", "90"});
        q10.insert(q10.end(), {"--quality", "10"});
        // Whole files are compared. For add-noise this also relies on two runs without further
        // options producing the same noise.
        EXPECT_EQ(jpeg(command, region), jpeg(command, q90));
        EXPECT_NE(jpeg(command, q10), jpeg(command, q90));
    }
    // add-frame's own --quality is its scaling; the JPEG one is --jpeg-quality there.
    const Outcome frameHelp = qxfx({"add-frame", "--help"});
    EXPECT_EQ(frameHelp.status, 0) << frameHelp.err;
    EXPECT_NE(frameHelp.out.find("--jpeg-quality INT"), std::string::npos) << frameHelp.out;
    // Replaces the 17 x 11 picture under the same path. In so small a JPEG the headers and tables
    // take up a large share; at 200 x 150 the size is governed by the picture data, which is what
    // the quality changes.
    Bitmap big(200, 150, 24, COLOR_ORDER_BGR);
    big.randomize(4);
    ASSERT_EQ(codecs().save_file(in, big.get()), FX_SUCCESS);
    EXPECT_LT(jpeg("sharpen", {"--quality", "20"}).size(), jpeg("sharpen", {"--quality", "95"}).size());
    // Each entry is the value, the output name and the message. The last one has a valid value and
    // is refused for the name out.png alone.
    for (const auto& [value, output, says] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"0", "out.jpg", "--quality 0 is outside 1..100"},
             {"high", "out.jpg", "--quality 'high' is not a whole number"},
             {"50", "out.png", "--quality is for a .jpg or .jpeg OUTPUT; a PNG is written without loss"}}) {
        const Outcome r = qxfx({"emboss", "--quality", value, in, dir_.file(output)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "qxfx: emboss: " + says + " (-13)\n");
    }
}

}  // namespace

namespace {

// An output the user may not write is refused before any work with one line
// naming it, as cp refuses it, and stays as it was; under root, who may
// write anything, the tool runs as another user.
TEST_F(CliTest, AnOutputTheUserMayNotWriteIsRefusedByName) {
    namespace fs = std::filesystem;
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 8);
    const std::string out = picture("out.png", 24, COLOR_ORDER_BGR, 9);
    const auto before = qx::test::file_bytes(out);
    // Takes away the write permission of the file but not of its folder. A rename over the file
    // would still be permitted there, so the system would not stop a tool that replaces its output
    // that way; the refusal has to come from the tool looking at the file itself.
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (geteuid() == 0) {
        // The other user writes the tool's messages into the folder.
        fs::permissions(fs::path(out).parent_path(), fs::perms::all);
        // Makes the user who runs the tool the owner of the file, as is the case when the test
        // does not run as root.
        ASSERT_EQ(::chown(out.c_str(), qx::test::unprivileged_uid(), qx::test::unprivileged_gid()), 0);
    }
    const std::string err = dir_.file("refused.txt");
    // Built by hand and not through qxfx(), because the shell has to be started inside
    // as_unprivileged. stderr goes to a file of its own, which is read back afterwards.
    const std::string command =
        "'" QX_CLI_PATH "' sharpen -q '" + in + "' '" + out + "' >/dev/null 2>'" + err + "' </dev/null";
    const int status = qx::test::as_unprivileged([&] {
        // The program may lie where the other user cannot reach or run it. 126 reports that and
        // leads to a skip below, while 125, for a run that did not exit normally, fails the check
        // for status 1.
        if (::access(QX_CLI_PATH, X_OK) != 0) return 126;
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 125;
    });
    if (status == qx::test::kNoOtherUser || status == 126) GTEST_SKIP() << "cannot run the tool as another user";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_text(err), "qxfx: cannot write " + out + ": the file is read-only for this user (-103)\n");
    // A refusal that had already truncated or partly written the file would show up here.
    EXPECT_EQ(qx::test::file_bytes(out), before);
}

// A program reading a FIFO named as OUTPUT gets the picture, byte for byte
// what a file of that name would hold, and the FIFO stays for the next run.
TEST_F(CliTest, AFifoAsOutputIsWrittenIntoForItsReader) {
    namespace fs = std::filesystem;
    const std::string in = picture("in.png", 24, COLOR_ORDER_BGR, 8);
    // The reference: the same command and input written to an ordinary file.
    ASSERT_EQ(qxfx({"emboss", "-q", in, dir_.file("plain.png")}).status, 0);
    const std::string fifo = dir_.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    // Opening a FIFO for reading blocks until a writer opens it, and the other way round, so the
    // reader needs a thread of its own beside the run of the tool. read_text gets its end of file
    // when the writer closes.
    std::thread reader([&] { read = read_text(fifo); });
    const Outcome r = qxfx({"emboss", "-q", in, fifo});
    // Joined before read is looked at: the thread writes that string, and nothing else orders the
    // two accesses.
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read, read_text(dir_.file("plain.png")));
    // symlink_status looks at the name itself. Had the tool renamed a finished file over it, a
    // regular file would be found here.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

}  // namespace

namespace {

// --compression sets the PNG level of every command that writes a picture:
// the pixels are the same at every level, level 0 stores them (the largest
// file), the default is QX_PNG_DEFAULT_LEVEL, and a JPEG refuses it.
TEST_F(CliTest, CompressionOfAPngOutput) {
    // A slow gradient and not random pixels: random bytes hardly compress, and level 9 could then
    // not come out at less than half of level 0.
    Bitmap smooth(96, 64, 24, COLOR_ORDER_BGR);
    std::vector<uint8_t> row(static_cast<size_t>(smooth->BytesPerLine));
    for (int32_t y = 0; y < smooth->Height; ++y) {
        // The value grows by one every 5 bytes and every 3 rows. For the 288 bytes of pixels in a
        // row it reaches at most 287 / 5 + 63 / 3 = 57 + 21 = 78, so it does not wrap in a byte.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i / 5 + static_cast<size_t>(y) / 3);
        smooth.set_row(y, row);
    }
    const std::string in = dir_.file("in.png");
    ASSERT_EQ(codecs().save_file(in, smooth.get()), FX_SUCCESS);
    // Returns the bytes of the file and its decoded pixels, since the tests need both: the bytes
    // change with the level, the pixels must not.
    const auto png = [&](const std::string& command, std::vector<std::string> options) {
        std::vector<std::string> args = {command, "-q"};
        // region-mask gets its region here, ahead of the options of the call, so the loop below
        // can treat the three commands alike.
        if (command == "region-mask") args.insert(args.end(), {"--region", "ellipse:10,10,60,40"});
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        args.push_back(dir_.file("out.png"));
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        Bitmap back;
        EXPECT_EQ(codecs().load_file(dir_.file("out.png"), back.get()), FX_SUCCESS);
        return std::pair{qx::test::file_bytes(dir_.file("out.png")), back.pixels()};
    };
    for (const std::string command : {"emboss", "sharpen", "region-mask"}) {
        SCOPED_TRACE(command);
        const auto stored = png(command, {"--compression", "0"});
        const auto tight = png(command, {"--compression", "9"});
        const auto plain = png(command, {});
        // Same bytes and not just the same size, so the default level must be exactly the constant
        // of the library.
        EXPECT_EQ(plain.first, png(command, {"--compression", std::to_string(QX_PNG_DEFAULT_LEVEL)}).first);
        EXPECT_GT(stored.first.size(), 2 * tight.first.size());
        EXPECT_EQ(stored.second, tight.second);
        EXPECT_EQ(plain.second, tight.second);
    }
    const Outcome frameHelp = qxfx({"add-frame", "--help"});
    EXPECT_NE(frameHelp.out.find("--compression INT"), std::string::npos) << frameHelp.out;
    // Each entry is the command, the value, the output name and the message. The two JPEG cases
    // differ in the option they point to, because add-frame uses --quality for its scaling.
    for (const auto& [command, value, output, says] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"emboss", "10", "out.png", "--compression 10 is outside 0..9"},
             {"emboss", "-1", "out.png", "--compression -1 is outside 0..9"},
             {"emboss", "fast", "out.png", "--compression 'fast' is not a whole number"},
             {"emboss", "3", "out.jpg", "--compression is for a .png OUTPUT; a JPEG's size is set by --quality"},
             {"add-frame", "3", "out.jpeg",
              "--compression is for a .png OUTPUT; a JPEG's size is set by --jpeg-quality"}}) {
        SCOPED_TRACE(command + " " + value + " " + output);
        std::vector<std::string> args = {command, "--compression", value, in, dir_.file(output)};
        // add-frame is also given a frame, so that the complaint is about --compression; the input
        // serves as that frame. Inserting at begin() + 1 keeps the command as the first word.
        if (command == "add-frame") args.insert(args.begin() + 1, {"--frame", in});
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "qxfx: " + command + ": " + says + " (-13)\n");
    }
}

}  // namespace
