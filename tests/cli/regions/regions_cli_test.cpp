// The region options of qxfx and its region measurements, run as a user
// runs them. Coordinates are stored pixels; a rect X,Y,W,H holds the pixels
// X <= x < X+W, Y <= y < Y+H.
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "codec_oracle.h"
#include "qx/display.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::CodecModule;
using qx::test::TempDir;
using qx::test::cli::Outcome;

// Small enough to compare pixel by pixel, and with unequal sides so that swapped coordinates show.
// The shapes in the tests are chosen for this size: a rect of width 20 at column 0 spans a full
// row.
constexpr int32_t kWidth = 20, kHeight = 14;

// The tests compare what qxfx writes or prints with one of two references: the library called in
// this process on the same input, or a plain predicate on x and y. SetUp writes the input picture
// anew for each test, and masks are indexed by row first, then column.
class RegionCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codecs_ = std::make_unique<CodecModule>(); }
    static void TearDownTestSuite() { codecs_.reset(); }
    void SetUp() override {
        ASSERT_NE(codecs_->load, nullptr) << "codecs sibling not found";
        Bitmap b(kWidth, kHeight, 24, COLOR_ORDER_BGR);
        // The fixed seed gives the same picture in each run, so a failing pixel can be found
        // again.
        b.randomize(7);
        input_ = dir_.file("in.png");
        ASSERT_EQ(codecs_->save_file(input_, b.get()), FX_SUCCESS);
    }

    Outcome qxfx(const std::vector<std::string>& args) const { return qx::test::cli::run_qxfx(dir_, args); }

    Bitmap load(const std::string& path) const {
        Bitmap b;
        b->StructSize = QX_BITMAP_STRUCT_SIZE;
        // EXPECT and not ASSERT, because GoogleTest's fatal checks need a function that returns
        // void.
        EXPECT_EQ(codecs_->load_file(path, b.get()), FX_SUCCESS) << path;
        return b;
    }

    // The mask qxfx region-mask writes for these options: one bool a pixel.
    std::vector<std::vector<bool>> cli_mask(const std::vector<std::string>& options) const {
        std::vector<std::string> args = {"region-mask", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        const std::string out = dir_.file("mask.png");
        args.push_back(input_);
        args.push_back(out);
        const Outcome r = qxfx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::vector<bool>> m(kHeight, std::vector<bool>(kWidth, false));
        // After a failed run the caller gets a mask with no members, and no attempt is made to
        // load a file that may not be there.
        if (r.status != 0) return m;
        Bitmap b = load(out);
        EXPECT_EQ(b->BitsPerPixel, 8);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                // The row is the second argument and the column the third. A value other than
                // black or white would mean that the mask has soft edges, which a bool could not
                // show.
                const COLORREF c = KrnGetPixelColor(b.get(), y, x);
                EXPECT_TRUE(c == 0 || c == 0xFFFFFF) << x << "," << y << ": " << std::hex << c;
                m[y][x] = c != 0;
            }
        return m;
    }

    // The library's own membership of a region set on the input.
    static std::vector<std::vector<bool>> library_mask(BitmapDescriptor* with_region) {
        // Membership is made visible by painting: the region is moved to a separate gray bitmap,
        // that is filled with white, and the pixels that turned non-zero are the members. The
        // bitmap passed in keeps its pixels.
        std::vector<std::vector<bool>> m(kHeight, std::vector<bool>(kWidth, false));
        Bitmap gray(kWidth, kHeight, 8, COLOR_ORDER_GRAY);
        HRGN region = nullptr;
        EXPECT_EQ(DisGetRegionHandle(with_region, nullptr, &region), FX_SUCCESS);
        EXPECT_EQ(DisSetRegionHandle(gray.get(), nullptr, region, DIS_REGION_SET), FX_SUCCESS);
        // The handle is given up before the fill, so the fill works from what the gray bitmap was
        // given and not from this handle. The release comes before the delete.
        KrnReleaseResource(3, region, __LINE__, "regions_cli_test");
        KrnDeleteObject(region, __LINE__, "regions_cli_test");
        EXPECT_EQ(KrnFillBitmap(gray.get(), 0xFFFFFF), FX_SUCCESS);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) m[y][x] = KrnGetPixelColor(gray.get(), y, x) != 0;
        return m;
    }

    static std::unique_ptr<CodecModule> codecs_;
    TempDir dir_;
    std::string input_;
};
std::unique_ptr<CodecModule> RegionCliTest::codecs_;

using Mask = std::vector<std::vector<bool>>;

// Builds the expected mask from a predicate in picture coordinates. It asks about pixels of the
// picture alone, so a shape that reaches outside is clipped without further work.
Mask from(const std::function<bool(int32_t, int32_t)>& inside) {
    Mask m(kHeight, std::vector<bool>(kWidth, false));
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) m[y][x] = inside(x, y);
    return m;
}

bool in_rect(int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t w, int32_t h) {
    // The far edges are excluded: with rx = 3 and w = 8 the columns are 3 to 10.
    return x >= rx && x < rx + w && y >= ry && y < ry + h;
}

// An effect limited by --region: outside the shape the input is kept; inside,
// the pixels are what the library makes with the same region set. High-pass
// is one whose writes the region confines.
TEST_F(RegionCliTest, RegionConfinesTheEffectToTheShape) {
    // Each case gives one shape twice, as the user types it and as the library call that must mean
    // the same.
    struct Case {
        const char* region;
        std::function<void(BitmapDescriptor*)> set;
    } cases[] = {
        {"rect:3,2,8,5",
         [](BitmapDescriptor* b) {
             // The option gives a width and a height, the RECT its far edges: 3 + 8 = 11 and 2 + 5
             // = 7.
             const RECT r{3, 2, 11, 7};
             ASSERT_EQ(DisSetRegionRect(b, nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
         }},
        {"ellipse:2,1,15,11",
         [](BitmapDescriptor* b) {
             // Converted the same way: 2 + 15 = 17 and 1 + 11 = 12.
             const RECT r{2, 1, 17, 12};
             ASSERT_EQ(DisSetRegionEllipse(b, nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
         }},
        {"polygon:1,1;18,3;6,12",
         [](BitmapDescriptor* b) {
             const POINT p[] = {{1, 1}, {18, 3}, {6, 12}};
             ASSERT_EQ(DisSetRegionPolygon(b, nullptr, p, 3, ALTERNATE, DIS_REGION_SET), FX_SUCCESS);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        const std::string out = dir_.file("out.png");
        const Outcome r = qxfx({"high-pass", "-q", "--region", c.region, input_, out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The input is loaded twice because `expected` is changed in place, while `original` must
        // stay as the measure of what changed.
        Bitmap original = load(input_), got = load(out), expected = load(input_);
        // A failed ASSERT in the lambda leaves just the lambda, not the test, so the comparisons
        // below still run.
        c.set(expected.get());
        const Mask inside = library_mask(expected.get());
        // The command line above gives no settings for the effect, so 5 and 100 have to match what
        // high-pass uses by default. The region must already be set when this call is made.
        ASSERT_EQ(Qx_HighPassFilterBitmap(expected.get(), 5, 100), FX_SUCCESS);
        int32_t changed = 0, members = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const COLORREF g = KrnGetPixelColor(got.get(), y, x);
                ASSERT_EQ(g, KrnGetPixelColor(expected.get(), y, x)) << x << "," << y;
                if (!inside[y][x]) {
                    ASSERT_EQ(g, KrnGetPixelColor(original.get(), y, x)) << x << "," << y;
                }
                members += inside[y][x];
                changed += g != KrnGetPixelColor(original.get(), y, x);
            }
        EXPECT_GT(members, 10);
        // Equal pictures alone would also pass if nothing had happened. The 8 x 5 rectangle has 40
        // members, so at least 21 of them must differ from the input.
        EXPECT_GT(changed, members / 2) << "the effect hardly ran inside the shape";
    }
}

// Effects that work on the whole picture by their definition (emboss,
// sharpen, the blends) are confined by qxfx itself: inside the shape the
// pixels are the library's result on the whole picture, outside the input
// is kept. The library alone changes pixels outside the shape, which is
// what the command table declares.
TEST_F(RegionCliTest, WholePictureEffectsAreConfinedByTheTool) {
    // The settings stand here twice, as options and as library arguments, and must be changed
    // together.
    struct Case {
        std::vector<std::string> args;
        std::function<int32_t(BitmapDescriptor*)> library;
    } cases[] = {
        {{"emboss", "--direction", "3", "--depth", "700"},
         [](BitmapDescriptor* b) { return Qx_EmbossBitmap(b, 3, 700); }},
        {{"sharpen", "--sharpness", "800"}, [](BitmapDescriptor* b) { return Qx_SharpenBitmap(b, 800); }},
    };
    // Each shape carries its own predicate, so this test needs no region from the library. The
    // second is the top row over the full width, where the pixels outside are the ones below it.
    const std::pair<const char*, std::function<bool(int32_t, int32_t)>> shapes[] = {
        {"rect:4,3,9,6", [](int32_t x, int32_t y) { return in_rect(x, y, 4, 3, 9, 6); }},
        {"rect:0,0,20,1", [](int32_t, int32_t y) { return y == 0; }},
    };
    for (const Case& c : cases) {
        for (const auto& [shape, inside] : shapes) {
            SCOPED_TRACE(c.args[0] + " " + shape);
            std::vector<std::string> args = c.args;
            const std::string out = dir_.file("out.png");
            args.insert(args.end(), {"-q", "--region", shape, input_, out});
            const Outcome r = qxfx(args);
            ASSERT_EQ(r.status, 0) << r.err;
            // `whole` is given no region, unlike the reference in the test above: the effect is to
            // be worked out on the complete picture and then cut to the shape.
            Bitmap original = load(input_), got = load(out), whole = load(input_);
            ASSERT_EQ(c.library(whole.get()), FX_SUCCESS);
            int32_t changedInside = 0, libraryOutside = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const COLORREF g = KrnGetPixelColor(got.get(), y, x);
                    const COLORREF before = KrnGetPixelColor(original.get(), y, x);
                    const COLORREF library = KrnGetPixelColor(whole.get(), y, x);
                    // Inside, the value must come from the whole-picture result, even next to the
                    // shape's edge, where an effect that sees just the shape could give something
                    // else.
                    if (inside(x, y)) {
                        ASSERT_EQ(g, library) << x << "," << y;
                        changedInside += g != before;
                    } else {
                        ASSERT_EQ(g, before) << x << "," << y;
                        libraryOutside += library != before;
                    }
                }
            // The bound is low because the one-row shape has no more than 20 pixels to change.
            EXPECT_GT(changedInside, 4) << "the effect hardly ran inside the shape";
            EXPECT_GT(libraryOutside, 20) << "the library should work outside the shape, or the case shows nothing";
        }
    }
}

// A command whose effect confines itself runs as before: its result is the
// library's with the region set, bit for bit.
TEST_F(RegionCliTest, SelfConfiningEffectsAreTheLibrarysWithTheRegion) {
    // The edge detector's last two library arguments, white and black, have no counterpart in the
    // options, so they must match what the command uses when they are left out.
    struct Case {
        std::vector<std::string> args;
        std::function<int32_t(BitmapDescriptor*)> library;
    } cases[] = {
        {{"edge-statistical", "--dimension", "2", "--threshold", "20"},
         [](BitmapDescriptor* b) { return Qx_EdgeDetectStatisticalBitmap(b, 2, 20, 0xFFFFFF, 0); }},
        {{"gaussian", "--radius", "2"}, [](BitmapDescriptor* b) { return Qx_GaussianFilterBitmap(b, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        const std::string out = dir_.file("out.png");
        args.insert(args.end(), {"-q", "--region", "ellipse:2,1,15,11", input_, out});
        const Outcome r = qxfx(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Bitmap got = load(out), expected = load(input_);
        const RECT e{2, 1, 17, 12};
        // The region goes on before the effect, since here the library does the confining. The
        // previous test leaves it off for the opposite reason.
        ASSERT_EQ(DisSetRegionEllipse(expected.get(), nullptr, &e, DIS_REGION_SET), FX_SUCCESS);
        ASSERT_EQ(c.library(expected.get()), FX_SUCCESS);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                ASSERT_EQ(KrnGetPixelColor(got.get(), y, x), KrnGetPixelColor(expected.get(), y, x)) << x << "," << y;
    }
}

TEST_F(RegionCliTest, RectangleMaskIsExactlyTheRectangle) {
    // Equality of the full masks checks both sides: no pixel missing inside the rectangle and none
    // set outside it.
    EXPECT_EQ(cli_mask({"--region", "rect:3,2,8,5"}), from([](int32_t x, int32_t y) { return in_rect(x, y, 3, 2, 8, 5); }));
    // Partly outside the picture: clipped to it.
    EXPECT_EQ(cli_mask({"--region", "rect:-2,10,5,9"}),
              from([](int32_t x, int32_t y) { return in_rect(x, y, -2, 10, 5, 9); }));
}

// A = rect 2,2 6x6, B = rect 5,4 8x6; each operator applies to the shapes
// after it, and the first shape is always the start.
TEST_F(RegionCliTest, RegionOperatorsCombineInCommandLineOrder) {
    // A covers columns and rows 2 to 7, B columns 5 to 12 and rows 4 to 9. They share 3 x 4 = 12
    // pixels, so the operators give different results: add 72, subtract 24, xor 60, intersect 12.
    const auto a = [](int32_t x, int32_t y) { return in_rect(x, y, 2, 2, 6, 6); };
    const auto b = [](int32_t x, int32_t y) { return in_rect(x, y, 5, 4, 8, 6); };
    // C touches neither A nor B. Subtracting it therefore changes nothing, while adding it brings
    // nine new pixels; that is how the cases with three shapes tell an operator that stays from
    // one that falls back to add.
    const auto c = [](int32_t x, int32_t y) { return in_rect(x, y, 15, 0, 3, 3); };
    const std::string A = "rect:2,2,6,6", B = "rect:5,4,8,6", C = "rect:15,0,3,3";
    // The options are kept as one list because their order is what is tested.
    struct Case {
        std::vector<std::string> options;
        std::function<bool(int32_t, int32_t)> expected;
    } cases[] = {
        {{"--region", A, "--region", B}, [&](int32_t x, int32_t y) { return a(x, y) || b(x, y); }},
        {{"--region", A, "--region-op", "add", "--region", B}, [&](int32_t x, int32_t y) { return a(x, y) || b(x, y); }},
        {{"--region", A, "--region-op", "subtract", "--region", B},
         [&](int32_t x, int32_t y) { return a(x, y) && !b(x, y); }},
        {{"--region", A, "--region-op", "xor", "--region", B}, [&](int32_t x, int32_t y) { return a(x, y) != b(x, y); }},
        {{"--region", A, "--region-op", "intersect", "--region", B},
         [&](int32_t x, int32_t y) { return a(x, y) && b(x, y); }},
        // The operator stays until the next one: (A - B) - C, then + C again.
        {{"--region", A, "--region-op", "subtract", "--region", B, "--region", C},
         [&](int32_t x, int32_t y) { return a(x, y) && !b(x, y); }},
        {{"--region", A, "--region-op", "subtract", "--region", B, "--region-op", "add", "--region", C},
         [&](int32_t x, int32_t y) { return (a(x, y) && !b(x, y)) || c(x, y); }},
    };
    for (const Case& k : cases) {
        std::string trace;
        for (const std::string& o : k.options) trace += o + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(cli_mask(k.options), from(k.expected));
    }
}

TEST_F(RegionCliTest, EllipseAndPolygonMatchTheLibrarysShapes) {
    Bitmap e = load(input_);
    const RECT box{2, 1, 17, 12};
    ASSERT_EQ(DisSetRegionEllipse(e.get(), nullptr, &box, DIS_REGION_SET), FX_SUCCESS);
    const Mask ellipse = cli_mask({"--region", "ellipse:2,1,15,11"});
    EXPECT_EQ(ellipse, library_mask(e.get()));
    // Inscribed: the centre is in, the box corners are out.
    EXPECT_TRUE(ellipse[6][9]);
    EXPECT_FALSE(ellipse[1][2]);
    EXPECT_FALSE(ellipse[11][16]);

    Bitmap p = load(input_);
    const POINT pts[] = {{1, 1}, {18, 3}, {6, 12}};
    ASSERT_EQ(DisSetRegionPolygon(p.get(), nullptr, pts, 3, ALTERNATE, DIS_REGION_SET), FX_SUCCESS);
    const Mask triangle = cli_mask({"--region", "polygon:1,1;18,3;6,12"});
    EXPECT_EQ(triangle, library_mask(p.get()));
    // Checks that do not lean on the library: a pixel well within the triangle, and the far corner
    // of its bounding box, column 18 and row 12, which lies outside.
    EXPECT_TRUE(triangle[4][8]);
    EXPECT_FALSE(triangle[12][18]);
}

TEST_F(RegionCliTest, GrowAndShrinkResizeTheRegion) {
    // Peeling one frame off a rectangle leaves the rectangle one pixel in.
    EXPECT_EQ(cli_mask({"--region", "rect:3,2,8,6", "--shrink", "1"}),
              from([](int32_t x, int32_t y) { return in_rect(x, y, 4, 3, 6, 4); }));
    // Two frames take two pixels off each side: the corner moves from 3,2 to 5,4 and the size goes
    // from 8 x 6 to 4 x 2.
    EXPECT_EQ(cli_mask({"--region", "rect:3,2,8,6", "--shrink", "2"}),
              from([](int32_t x, int32_t y) { return in_rect(x, y, 5, 4, 4, 2); }));
    // Growing is what the library's resize does with the same region.
    for (int32_t n : {1, 3}) {
        SCOPED_TRACE(n);
        Bitmap b = load(input_);
        // The same rectangle as 6,5,4,3 on the command line: columns 6 to 9 and rows 5 to 7.
        const RECT r{6, 5, 10, 8};
        ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET), FX_SUCCESS);
        ASSERT_EQ(Qx_ResizeBitmapRgn(b.get(), n, 1, 0), FX_SUCCESS);
        const Mask grown = cli_mask({"--region", "rect:6,5,4,3", "--grow", std::to_string(n)});
        EXPECT_EQ(grown, library_mask(b.get()));
        // It holds the rectangle and reaches n pixels beyond its sides.
        for (int32_t y = 5; y < 8; ++y)
            for (int32_t x = 6; x < 10; ++x) EXPECT_TRUE(grown[y][x]);
        // Row 6 is the rectangle's middle row, so the reach is measured straight out from the
        // sides and says nothing about the corners. For n = 3, columns 3 and 12 are in, 2 and 13
        // are out.
        EXPECT_TRUE(grown[6][6 - n]);
        EXPECT_TRUE(grown[6][9 + n]);
        EXPECT_FALSE(grown[6][6 - n - 1]);
        EXPECT_FALSE(grown[6][9 + n + 1]);
    }
}

// The toolkit keeps the whole region when a shrink would remove all of it;
// the tool refuses instead of working on what the user meant to leave out.
// An 8 x 6 rectangle loses a frame per step: 6 x 4, 4 x 2, then nothing.
TEST_F(RegionCliTest, ShrinkThatRemovesTheWholeRegionIsRefused) {
    // `says` is the part of the message that depends on the shape; the rest is put together below.
    struct Case {
        std::string region, shrink, says;
    };
    // The third shape is one pixel high, so the first step already takes all of it and there is no
    // smaller shrink to suggest. The 1000 shows that a number far past the limit gets the same
    // answer as the first one past it.
    for (const Case& c : {Case{"rect:3,2,8,6", "3", "the largest shrink that leaves something is 2"},
                          Case{"rect:3,2,8,6", "1000", "the largest shrink that leaves something is 2"},
                          Case{"rect:0,4,9,1", "1", "it is too thin to shrink at all"}}) {
        // One command that writes a picture and one that prints a measurement, so that the refusal
        // is seen to be the same for both kinds.
        for (const char* command : {"sharpen", "region-perimeter"}) {
            SCOPED_TRACE(c.region + " --shrink " + c.shrink + " " + command);
            std::vector<std::string> args = {command, "-q", "--region", c.region, "--shrink", c.shrink, input_};
            const std::string out = dir_.file("shrunk.png");
            // The measurement takes no output path, so the name is added for sharpen alone.
            if (std::string(command) == "sharpen") args.push_back(out);
            const Outcome r = qxfx(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "qxfx: " + std::string(command) + ": --shrink " + c.shrink +
                                 " removes the whole region; " + c.says + " (-13)\n");
            // A stream that cannot be opened is not good, which here means that no file was made.
            // No accepted run in this test writes to that name, so a leftover cannot confuse the
            // check.
            EXPECT_FALSE(std::ifstream(out).good()) << "a refused run wrote its output";
        }
    }
    // The largest useful shrink named is accepted and leaves the 4 x 2 core.
    EXPECT_EQ(cli_mask({"--region", "rect:3,2,8,6", "--shrink", "2"}),
              from([](int32_t x, int32_t y) { return in_rect(x, y, 5, 4, 4, 2); }));
}

// Where a region takes no part, it is refused in one line instead of being
// ignored (the output would be the one without it), and the help does not
// offer it.
TEST_F(RegionCliTest, CommandsThatTakeNoRegionRefuseIt) {
    // The tile is written first because two of the commands below need a second picture.
    const std::string tile = dir_.file("tile.png");
    {
        Bitmap t(4, 4, 24, COLOR_ORDER_BGR);
        t.randomize(2);
        ASSERT_EQ(codecs_->save_file(tile, t.get()), FX_SUCCESS);
    }
    const std::string out = dir_.file("out.png");
    // The first word of each row is the command, and the rest goes after the input path. "stats"
    // prints its result, so its row names no output.
    const std::vector<std::vector<std::string>> runs = {
        {"stats"},
        {"faded-mask", out},
        {"add-border", "--left", "3", out},
        {"add-frame", "--frame", tile, out},
        {"picturize-single", "--tile", tile, "--cell-width", "4", "--cell-height", "4", out},
        {"hide", "--message", "hi", out},
    };
    for (const auto& run : runs) {
        const std::string name = run[0];
        // The option with its value apart, the option joined by "=", and --shrink by itself. The
        // same message is expected for the three, and it names --region even where just --shrink
        // was given.
        for (const std::vector<std::string>& region :
             {std::vector<std::string>{"--region", "rect:1,1,5,5"}, {"--region=rect:1,1,5,5"},
              {"--shrink", "1"}}) {
            SCOPED_TRACE(name + " " + region[0]);
            std::vector<std::string> args = {name, "-q"};
            args.insert(args.end(), region.begin(), region.end());
            args.push_back(input_);
            args.insert(args.end(), run.begin() + 1, run.end());
            const Outcome r = qxfx(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "qxfx: " + name + ": " + name +
                                 " takes no --region: a region would change nothing in what it gives (-13)\n");
            EXPECT_FALSE(std::ifstream(out).good());
        }
        // Without the region the same run works.
        std::vector<std::string> args = {name, "-q", input_};
        // The command's own arguments are added as before, so this run differs from the refused
        // ones by the region options alone. It shows that those were the cause.
        args.insert(args.end(), run.begin() + 1, run.end());
        const Outcome ok = qxfx(args);
        EXPECT_EQ(ok.status, 0) << name << ": " << ok.err;
        // Without this the next command's check that a refused run wrote nothing would find the
        // file left by this one.
        std::remove(out.c_str());
        const Outcome help = qxfx({name, "--help"});
        EXPECT_EQ(help.out.find("--region"), std::string::npos) << help.out;
    }
}

// Filling the holes changes the region, not the pixels: the output is the
// filled region's mask. A ring (a rectangle minus its inside) fills to the
// whole rectangle.
TEST_F(RegionCliTest, HolesRemovalWritesTheFilledRegionAsAMask) {
    // The hole covers columns 5 to 9 and rows 4 to 7, well inside the outer columns 2 to 13 and
    // rows 2 to 10. It is closed on each side, so filling must give back the full 12 x 9
    // rectangle.
    std::vector<std::string> args = {"holes-removal", "-q", "--region", "rect:2,2,12,9", "--region-op",
                                     "subtract", "--region", "rect:5,4,5,4", input_, dir_.file("filled.png")};
    const Outcome r = qxfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bitmap filled = load(dir_.file("filled.png"));
    ASSERT_EQ(filled->BitsPerPixel, 8);
    // The rows are read as raw bytes below, which can stand for levels of gray only if the 8-bit
    // picture is a gray one.
    ASSERT_NE(KrnGrayKind(filled.get()), 0);
    for (int32_t y = 0; y < kHeight; ++y) {
        // The buffer has the length of a stored line, which can be more than the 20 pixels; the
        // loop looks at the pixels alone.
        std::vector<uint8_t> row(static_cast<size_t>(filled->BytesPerLine));
        ASSERT_GE(KrnGetRow(filled.get(), row.data(), y, filled->BytesPerLine), 0);
        for (int32_t x = 0; x < kWidth; ++x)
            EXPECT_EQ(row[static_cast<size_t>(x)], in_rect(x, y, 2, 2, 12, 9) ? 255 : 0) << x << "," << y;
    }
}

nlohmann::json json_of(const Outcome& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    // The parser throws on text that is not JSON, so it runs only after a success. After a failed
    // run the caller gets a null value, with the program's error text already reported.
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

TEST_F(RegionCliTest, PerimeterOfAFourByFourSquareIsTwelve) {
    // The perimeter is a count of boundary pixels, not a length along the edges: 16 pixels less
    // the 2 x 2 inside leave 12.
    EXPECT_EQ(json_of(qxfx({"region-perimeter", "--region", "rect:10,10,4,4", input_})),
              nlohmann::json::parse(R"({"perimeter": 12})"));
    // One pixel: its own boundary.
    EXPECT_EQ(json_of(qxfx({"region-perimeter", "--region", "rect:0,0,1,1", input_}))["perimeter"], 1);
}

TEST_F(RegionCliTest, ContourRowByRowAndTraced) {
    // Every pixel of a 3x2 rectangle is on its boundary.
    std::set<std::pair<int32_t, int32_t>> all;
    for (int32_t y = 10; y < 12; ++y)
        for (int32_t x = 10; x < 13; ++x) all.insert({x, y});
    const nlohmann::json rows = json_of(qxfx({"region-contour", "--region", "rect:10,10,3,2", input_}));
    ASSERT_EQ(rows["count"], 6);
    std::vector<std::pair<int32_t, int32_t>> listed;
    // A point is a pair with x first. The vector keeps the order and any repeats, so the
    // comparison below tests the row-by-row order as well as the pixels.
    for (const auto& p : rows["points"]) listed.push_back({p[0].get<int32_t>(), p[1].get<int32_t>()});
    EXPECT_EQ(listed, (std::vector<std::pair<int32_t, int32_t>>{{10, 10}, {11, 10}, {12, 10}, {10, 11}, {11, 11}, {12, 11}}));

    // Traced: the same pixels, each step to an 8-neighbour, from the top-left one.
    const nlohmann::json traced = json_of(qxfx({"region-contour", "--traced", "--region", "rect:2,2,5,4", input_}));
    ASSERT_EQ(traced["count"], 14);  // 2*5 + 2*4 - 4
    std::set<std::pair<int32_t, int32_t>> seen;
    // Starting from the first point makes the first step in the loop a step of zero, which passes
    // the distance checks.
    std::pair<int32_t, int32_t> last{traced["points"][0][0], traced["points"][0][1]};
    EXPECT_EQ(last, (std::pair<int32_t, int32_t>{2, 2}));
    for (const auto& p : traced["points"]) {
        const std::pair<int32_t, int32_t> at{p[0], p[1]};
        EXPECT_LE(std::abs(at.first - last.first), 1);
        EXPECT_LE(std::abs(at.second - last.second), 1);
        // The rectangle ends at column 2 + 5 - 1 = 6 and row 2 + 4 - 1 = 5, so a boundary pixel
        // lies on column 2 or 6 or on row 2 or 5.
        EXPECT_TRUE(in_rect(at.first, at.second, 2, 2, 5, 4) &&
                    (at.first == 2 || at.first == 6 || at.second == 2 || at.second == 5));
        seen.insert(at);
        last = at;
    }
    // A set drops repeats. With 14 points listed, 14 different ones seen and each on the boundary,
    // the trace visits the whole boundary and no pixel twice.
    EXPECT_EQ(seen.size(), 14u);
}

TEST_F(RegionCliTest, FeretDiameterOfALineAndASquare) {
    // Four pixels in a row: the ends are 3 apart.
    const nlohmann::json line = json_of(qxfx({"feret", "--region", "rect:5,5,4,1", input_}));
    // The diameter is in thousandths of a pixel, so 3 is printed as 3000. The two ends are counted
    // from the start of the line, not from the picture's edge: its columns are 5 to 8.
    EXPECT_EQ(line["diameter"], 3000);
    EXPECT_EQ(line["first"], 0);
    EXPECT_EQ(line["second"], 3);
    // 5x5 square: the diagonal 4*sqrt(2) = 5.656854..., truncated in thousandths.
    EXPECT_EQ(json_of(qxfx({"feret", "--region", "rect:1,1,5,5", input_}))["diameter"], 5656);
}

TEST_F(RegionCliTest, MeasurementWithoutRegionFailsWithNoRegion) {
    // The command line is well formed and the region is what is lacking, so the status is 1, not
    // the 2 of a usage error.
    for (const char* command : {"region-perimeter", "region-contour", "feret"}) {
        SCOPED_TRACE(command);
        const Outcome r = qxfx({command, input_});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        // One newline means one line of message, and the code in brackets must stand at its end.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("(-30)\n"), std::string::npos) << r.err;
    }
    const Outcome mask = qxfx({"region-mask", input_, dir_.file("m.png")});
    EXPECT_EQ(mask.status, 1);
    EXPECT_NE(mask.err.find("(-30)"), std::string::npos) << mask.err;
    // The failed run must leave no mask behind, not even an empty file.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("m.png")));
}

TEST_F(RegionCliTest, MalformedRegionOptionsAreUsageErrors) {
    // Each row has one mistake. Among the less plain ones, 2147483600 + 100 goes past the largest
    // 32-bit integer, 2147483647, though each number fits; a polygon of two points has no area; an
    // operator with no shape after it has nothing to act on; and --grow needs a region to resize.
    const std::vector<std::vector<std::string>> cases = {
        {"--region", "rect:1,2,3"},
        {"--region", "rect:a,2,3,4"},
        {"--region", "rect:1,2,0,4"},
        {"--region", "rect:1,2,3,-4"},
        {"--region", "rect:2147483600,0,100,1"},
        {"--region", "circle:1,2,3,4"},
        {"--region", "1,2,3,4"},
        {"--region", "polygon:1,2;3,4"},
        {"--region", "polygon:1,2;3;5,6"},
        {"--region", "ellipse:"},
        {"--region", "rect:0,0,4,4", "--region-op", "union", "--region", "rect:1,1,2,2"},
        {"--region", "rect:0,0,4,4", "--region-op", "add"},
        {"--grow", "2"},
        {"--region", "rect:0,0,4,4", "--grow", "1", "--shrink", "1"},
        {"--region", "rect:0,0,4,4", "--grow", "0"},
    };
    for (const auto& options : cases) {
        std::string trace;
        for (const std::string& o : options) trace += o + " ";
        SCOPED_TRACE(trace);
        // This command accepts a good region and names no output file, so a refusal here comes
        // from the options under test.
        std::vector<std::string> args = {"region-perimeter"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(input_);
        const Outcome r = qxfx(args);
        // "--grow 2" without a region gives 2, while the same command with no region options gives
        // 1 in the test above.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A reverse search that may start no later than position 0 finds the text at the very
        // beginning or not at all.
        EXPECT_EQ(r.err.rfind("qxfx: ", 0), 0u) << r.err;
    }
}

}  // namespace
