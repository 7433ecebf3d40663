// The command library as a C++ program uses it: pictures that own their
// pixels, typed values checked against the table, runs by name, refusals as
// one line and a code, the table as JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "qx/codecs.h"
#include "qx/commands.hpp"
#include "qx/display.h"
#include "qx/effects.h"
#include "other_user.h"
#include "pixel_limit_setting.h"
#include "qx_test_support.h"

namespace {

using qx::test::LeakCheckedTest;

// 8-bit colour samples with a different value in every sample.
std::vector<uint8_t> ramp(int32_t w, int32_t h, int32_t channels) {
    std::vector<uint8_t> v(static_cast<size_t>(w * h * channels));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 13);
    return v;
}

qx::Picture colour_picture(int32_t w, int32_t h) {
    const auto pixels = ramp(w, h, 3);
    qx::PixelLayout l;
    l.width = w, l.height = h, l.bits = 8, l.channels = 3;
    return qx::Picture::from_pixels(l, pixels.data());
}

std::vector<uint8_t> pixels_of(const qx::Picture& p) {
    qx::PixelLayout l = p.layout();
    std::vector<uint8_t> out(l.row_bytes() * static_cast<size_t>(l.height));
    EXPECT_EQ(p.to_pixels(l, out.data()), 1);
    return out;
}

class Commands : public LeakCheckedTest {};

TEST_F(Commands, EmbossByNameGivesWhatTheExportGives) {
    qx::Picture viaRun = colour_picture(23, 17);
    qx::Picture direct = viaRun.copy();
    const qx::Result r = qx::run("emboss", viaRun, {{"depth", 600}, {"direction", 3}});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.message.empty());
    ASSERT_EQ(Qx_EmbossBitmap(direct.get(), 3, 600), 1);
    EXPECT_EQ(pixels_of(viaRun), pixels_of(direct));
}

TEST_F(Commands, DefaultsAreTheTablesDefaults) {
    qx::Picture viaRun = colour_picture(9, 8);
    qx::Picture direct = viaRun.copy();
    ASSERT_TRUE(qx::run("emboss", viaRun).ok());
    ASSERT_EQ(Qx_EmbossBitmap(direct.get(), 0, 500), 1);
    EXPECT_EQ(pixels_of(viaRun), pixels_of(direct));
}

// Each refusal: the value, the line the command-line tool prints after the
// command's name, and that it counts as wrong arguments.
TEST_F(Commands, RefusalsAreOneLineAndAUsageCode) {
    struct Case {
        const char* command;
        qx::Values values;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"emboss", {{"depth", 1001}}, "--depth 1001 is outside 0..1000"},
        {"emboss", {{"depth", "12x"}}, "--depth '12x' is not a whole number"},
        {"emboss", {{"depth", 2.5}}, "--depth takes a whole number"},
        {"emboss", {{"loudness", 3}}, "emboss has no option --loudness"},
        {"no-such-effect", {}, "unknown command no-such-effect"},
        {"spatial-filter", {}, "give either --filter N or --kernel ROWS"},
        {"spatial-filter", {{"kernel", qx::Kernel{2, 3, {1, 2, 3, 4, 5, 6}}}}, "--kernel is not square (2 rows of 3)"},
        {"spatial-filter", {{"kernel", qx::Kernel{2, 2, {1, 2, 3}}}}, "--kernel holds 3 values, not 2 rows of 2"},
        {"alpha-blend", {}, "--src is required"},
        {"edge-detector", {{"type", "fancy"}}, nullptr},
    };
    for (const Case& c : cases) {
        qx::Picture p = colour_picture(8, 8);
        const std::vector<uint8_t> before = pixels_of(p);
        const qx::Result r = qx::run(c.command, p, c.values);
        EXPECT_FALSE(r.ok()) << c.command;
        EXPECT_TRUE(r.usage) << c.command;
        EXPECT_EQ(r.code, FX_ERR_INVALID_PARAMETER) << c.command;
        if (c.message != nullptr) {
            EXPECT_EQ(r.message, c.message);
        }
        EXPECT_EQ(r.message.find('\n'), std::string::npos);
        EXPECT_EQ(pixels_of(p), before) << c.command << ": a refused run changed the picture";
    }
}

// Levels are given on the 8-bit scale whatever the picture's depth: the
// effect gets them x 257 on 16-bit samples and x 16 on 12-bit ones.
TEST_F(Commands, LevelsAreOnTheEightBitScale) {
    struct Case {
        int32_t bits;
        int64_t scale;
    };
    for (const Case& c : {Case{8, 1}, Case{12, 16}, Case{16, 257}}) {
        qx::PixelLayout l;
        l.width = 16, l.height = 12, l.channels = 1, l.bits = c.bits;
        std::vector<uint16_t> words(16 * 12);
        std::vector<uint8_t> bytes(16 * 12);
        for (size_t i = 0; i < words.size(); ++i) {
            // Columns of steps 0, 20, 40, ... on the 8-bit scale.
            const auto level = static_cast<uint32_t>((i % 16) / 4 * 20 + (i / 16) % 3);
            words[i] = static_cast<uint16_t>(c.bits == 16 ? level * 257 : level * 16);
            bytes[i] = static_cast<uint8_t>(level);
        }
        const void* samples = c.bits == 8 ? static_cast<const void*>(bytes.data()) : words.data();
        for (const char* command : {"edge-detector", "smooth-edges", "unsharp-mask"}) {
            SCOPED_TRACE(std::string(command) + " on " + std::to_string(c.bits) + " bits");
            qx::Picture viaRun = qx::Picture::from_pixels(l, samples);
            qx::Picture direct = qx::Picture::from_pixels(l, samples);
            const int64_t t = 15;
            ASSERT_TRUE(qx::run(command, viaRun, {{"threshold", t}}).ok());
            const auto scaled = static_cast<int32_t>(t * c.scale);
            int32_t r;
            if (std::string(command) == "edge-detector")
                r = Qx_EdgeDetectorBitmap(direct.get(), static_cast<uint32_t>(scaled), EDGE_SOBEL_ALL);
            else if (std::string(command) == "smooth-edges")
                r = Qx_SmoothEdgesBitmap(direct.get(), 50, static_cast<uint32_t>(scaled));
            else
                r = Qx_UnsharpMaskBitmap(direct.get(), 100, 2, scaled, 1);
            ASSERT_EQ(r, 1);
            EXPECT_EQ(pixels_of(viaRun), pixels_of(direct));
        }
    }
}

// Values inside the declared range that this picture cannot take are
// refused before the effect runs, naming the limit for this picture.
// Pictures the options alone would make huge are refused with the code of
// a picture beyond the pixel limit (not a usage error: the library's own
// refusal, named before the call), in one line naming the options.
TEST_F(Commands, PictureDependentLimitsNameTheLimit) {
    qx::Picture other = colour_picture(30, 20);
    struct Case {
        const char* command;
        qx::Values values;
        int32_t width, height;
        const char* message;
        int32_t code = FX_ERR_INVALID_PARAMETER;
    };
    const std::vector<Case> cases = {
        {"cubism", {{"space", 20}}, 30, 20,
         "--space 20 is above 19, the largest for this 30 x 20 picture (one less than the picture's shorter side)"},
        {"cubism", {}, 1, 1, "--space 12: no value fits this 1 x 1 picture (one less than the picture's shorter side)"},
        {"picturize-single", {{"tile", other}, {"cell-height", 21}}, 30, 20,
         "--cell-height 21 is above 20, the largest for this 30 x 20 picture (the picture's height)"},
        {"picturize-single", {{"tile", other}}, 8, 30,
         "--cell-width 16 is above 8, the largest for this 8 x 30 picture (the picture's width)"},
        {"alpha-blend", {{"src", other}, {"opacity", 256}}, 30, 20,
         "--opacity 256 is above 255, the largest for this 30 x 20 picture (the top of the scale the two pictures "
         "blend on: 255 for 8-bit samples, 4095 for 12-bit, 65535 for 16-bit)"},
        {"add-border", {{"left", 1000000}, {"right", 1000000}, {"top", 1000}}, 30, 20,
         "--left, --top, --right and --bottom would make a picture of 2000030 x 1030 pixels, more than the 200000000 "
         "pixels a made picture may have; set QXFX_MAX_PIXELS to a larger number of pixels to make it",
         QX_ERR_PICTURE_TOO_LARGE},
        {"add-border", {{"left", 1000000}, {"top", 1000000}, {"location", "outside"}, {"style", "gradient"}}, 8, 8,
         "--left, --top, --right and --bottom would make a picture of 1000018 x 1000018 pixels, more than the "
         "200000000 pixels a made picture may have; set QXFX_MAX_PIXELS to a larger number of pixels to make it",
         QX_ERR_PICTURE_TOO_LARGE},
        {"faded-mask",
         {{"shape", "rectangle"}, {"fade-length", 37778}, {"margin", 15745}, {"outward", true}, {"finish", "black"}},
         19, 12,
         "--outward --margin 15745 would make a picture of 31503 x 31498 pixels, more than the 200000000 pixels a "
         "made picture may have; set QXFX_MAX_PIXELS to a larger number of pixels to make it",
         QX_ERR_PICTURE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        qx::Picture p = colour_picture(c.width, c.height);
        const std::vector<uint8_t> before = pixels_of(p);
        const qx::Result r = qx::run(c.command, p, c.values);
        EXPECT_EQ(r.usage, c.code == FX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(p.get()->Width, c.width);
        EXPECT_EQ(pixels_of(p), before);
    }
    // The limit itself is accepted.
    qx::Picture p = colour_picture(30, 20);
    EXPECT_TRUE(qx::run("cubism", p, {{"space", 19}}).ok());
    EXPECT_TRUE(qx::run("alpha-blend", p, {{"src", other}, {"opacity", 255}}).ok());
    // Inside, the widths only cover the picture.
    EXPECT_TRUE(qx::run("add-border", p, {{"left", 1000000}, {"location", "inside"}}).ok());
}

// The refusal of a made picture names the bound in force: the process's
// pixel limit where it is above the default, else the default, and the
// setting that raises it. Under the limit set, the picture is made.
TEST_F(Commands, AMadePicturesRefusalNamesTheLimitInForce) {
    const qx::Values wide = {{"left", 1000000}, {"right", 1000000}, {"top", 1000}};  // 2000030 x 1030
    const struct {
        int64_t limit;
        const char* named;
    } cases[] = {{0, "200000000"}, {599, "200000000"}, {250000000, "250000000"}, {2060030899, "2060030899"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        qx::test::PixelLimitSetting setting(c.limit, nullptr);
        qx::Picture p = colour_picture(30, 20);
        const qx::Result r = qx::run("add-border", p, wide);
        EXPECT_EQ(r.code, QX_ERR_PICTURE_TOO_LARGE);
        EXPECT_EQ(r.message, std::string("--left, --top, --right and --bottom would make a picture of 2000030 x 1030 "
                                         "pixels, more than the ") +
                                 c.named +
                                 " pixels a made picture may have; set QXFX_MAX_PIXELS to a larger number of pixels "
                                 "to make it");
        EXPECT_EQ(p.get()->Width, 30);
    }
    // Beyond the 1 GiB of 16-bit colour, within the default's pixels.
    qx::test::PixelLimitSetting setting(0, nullptr);
    qx::Picture deep = [] {
        std::vector<uint16_t> samples(8 * 8 * 3, 1000);
        qx::PixelLayout l;
        l.width = 8, l.height = 8, l.bits = 16, l.channels = 3;
        return qx::Picture::from_pixels(l, samples.data());
    }();
    const qx::Result r = qx::run("add-border", deep, {{"left", 1000000}, {"right", 1000000}, {"top", 41}, {"bottom", 41}});
    EXPECT_EQ(r.code, QX_ERR_PICTURE_TOO_LARGE);
    EXPECT_EQ(r.message, "--left, --top, --right and --bottom would make a picture of 2000008 x 90 pixels at 48 bits, "
                         "more than the 1 GiB of pixels a made picture may have; set QXFX_MAX_PIXELS to a larger "
                         "number of pixels to make it");
}

// Cubism refuses cubes whose boxes would cover the work area more than 1024
// times over (-13 alone said nothing): the table declares the longest
// --length for the picture and --space, and that declared limit is exactly
// the export's own edge, read here from the refusal and tried on the export.
TEST_F(Commands, CubismsLongestLengthIsTheExportsOwnEdge) {
    const struct {
        int32_t w, h, space;
    } cases[] = {{200, 150, 2}, {120, 90, 1}, {300, 40, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " space " + std::to_string(c.space));
        qx::Picture p = colour_picture(c.w, c.h);
        const qx::Result r = qx::run("cubism", p, {{"space", c.space}, {"length", 100000}});
        ASSERT_TRUE(r.usage);
        const std::string head = "--length 100000 is above ";
        ASSERT_EQ(r.message.rfind(head, 0), 0u) << r.message;
        const int64_t longest = std::stoll(r.message.substr(head.size()));
        EXPECT_EQ(r.message, head + std::to_string(longest) + ", the largest for this " + std::to_string(c.w) + " x " +
                                 std::to_string(c.h) +
                                 " picture (the longest cubes at this --space whose boxes cover the picture at most "
                                 "1024 times over, or 16777216 pixels in all)");
        ASSERT_GT(longest, 0);
        EXPECT_EQ(Qx_CubismBitmap(p.get(), c.space, static_cast<uint32_t>(longest) + 1, 0, 0, 0,
                                  CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE),
                  FX_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(qx::run("cubism", p, {{"space", c.space}, {"length", longest}}).ok());
    }
    // Within a region the work area is the region's bounds, which the
    // declared limit on the whole picture cannot see: the export's refusal
    // is then named in the same words, with the bounds and the longest
    // length for them.
    qx::Picture p = colour_picture(600, 400);
    const std::vector<uint8_t> before = pixels_of(p);
    qx::RunOptions o;
    o.region.rect(10, 10, 300, 200);
    const qx::Result r = qx::run("cubism", p, {{"space", 5}, {"length", 66}}, o);
    EXPECT_FALSE(r.usage);
    EXPECT_EQ(r.code, FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(r.message,
              "--space 5 with --length 66: the cubes' boxes would cover the 300 x 200 work area more than 1024 times "
              "over; take a larger --space or a --length of at most 65");
    EXPECT_EQ(pixels_of(p), before);
    EXPECT_TRUE(qx::run("cubism", p, {{"space", 5}, {"length", 66}}).ok()) << "the whole picture takes it";
    // A step of 0 is refused on its own; the bound neither divides by it
    // nor names it.
    EXPECT_NE(qx_cubism_within_reach(600, 400, 0, 100000), 0);
}

// The default seed is the one the help names, whatever ran before on this
// thread: two runs without --seed paint alike, and alike with --seed 1.
TEST_F(Commands, CubismWithoutASeedStartsFromSeedOne) {
    qx::Picture first = colour_picture(40, 30), second = colour_picture(40, 30), seeded = colour_picture(40, 30);
    ASSERT_TRUE(qx::run("cubism", first, {{"space", 6}, {"length", 8}}).ok());
    KrnSeedRand(12345);
    ASSERT_TRUE(qx::run("cubism", second, {{"space", 6}, {"length", 8}}).ok());
    ASSERT_TRUE(qx::run("cubism", seeded, {{"space", 6}, {"length", 8}, {"seed", 1}}).ok());
    EXPECT_EQ(pixels_of(first), pixels_of(second));
    EXPECT_EQ(pixels_of(first), pixels_of(seeded));
    EXPECT_NE(pixels_of(first), pixels_of(colour_picture(40, 30)));
}

TEST_F(Commands, ChoicesByNameOrByNumber) {
    const qx::Entry* e = qx::find_command("edge-detector");
    ASSERT_NE(e, nullptr);
    const qx::Param* type = nullptr;
    for (const qx::Param& p : e->command.params)
        if (p.name == "type") type = &p;
    ASSERT_NE(type, nullptr);
    ASSERT_GE(type->choices.size(), 2u);
    const qx::ChoiceName& second = type->choices[1];
    qx::Picture byName = colour_picture(12, 10), byNumber = colour_picture(12, 10);
    ASSERT_TRUE(qx::run("edge-detector", byName, {{"type", second.name}}).ok());
    ASSERT_TRUE(qx::run("edge-detector", byNumber, {{"type", second.value}}).ok());
    EXPECT_EQ(pixels_of(byName), pixels_of(byNumber));
    qx::Picture p = colour_picture(4, 4);
    const qx::Result r = qx::run("edge-detector", p, {{"type", int64_t{123456789}}});
    EXPECT_TRUE(r.usage);
    EXPECT_NE(r.message.find("is not one of"), std::string::npos) << r.message;
}

// A whole-picture effect with a region changes the inside only; the
// picture leaves the run without the region it was given for it.
TEST_F(Commands, RegionConfinesAWholePictureEffect) {
    qx::Picture p = colour_picture(20, 20);
    const std::vector<uint8_t> before = pixels_of(p);
    qx::RunOptions o;
    o.region.rect(5, 5, 6, 4);
    ASSERT_TRUE(qx::run("sharpen", p, {{"sharpness", 1000}}, o).ok());
    EXPECT_EQ(DisHasRegion(p.get()), 0);
    const std::vector<uint8_t> after = pixels_of(p);
    bool insideChanged = false;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>((y * 20 + x) * 3 + c);
                const bool inside = x >= 5 && x < 11 && y >= 5 && y < 9;
                if (!inside) {
                    ASSERT_EQ(after[i], before[i]) << x << "," << y;
                } else {
                    insideChanged |= after[i] != before[i];
                }
            }
    EXPECT_TRUE(insideChanged);
}

TEST_F(Commands, RegionIsRefusedWhereItTakesNoPart) {
    qx::Picture p = colour_picture(10, 10);
    qx::RunOptions o;
    o.region.rect(1, 1, 4, 4);
    const qx::Values border = {{"left", 2}, {"top", 0}, {"right", 0}, {"bottom", 0}};
    const qx::Result r = qx::run("add-border", p, border, o);
    EXPECT_TRUE(r.usage);
    EXPECT_EQ(r.message, "add-border takes no --region: a region would change nothing in what it gives");
    EXPECT_EQ(p.width(), 10);
    EXPECT_TRUE(qx::run("add-border", p, border).ok());
    EXPECT_EQ(p.width(), 12);
}

TEST_F(Commands, RegionShapesInTheCommandLinesWords) {
    qx::Region r;
    EXPECT_THROW(r.add("circle:1,2,3"), qx::UsageError);
    EXPECT_THROW(r.add("rect:1,2,0,3"), qx::UsageError);
    EXPECT_THROW(r.add("polygon:1,2;3,4"), qx::UsageError);
    EXPECT_THROW(qx::Region::op_named("union"), qx::UsageError);
    qx::Region grownAlone;
    grownAlone.grow(3);
    EXPECT_THROW(grownAlone.validate(), qx::UsageError);

    // rect minus ellipse, as the region-mask sees it, against the same two
    // shapes set through the display library.
    qx::Region words;
    words.add("rect:0,0,16,12").add("ellipse:4,2,8,8", qx::Region::op_named("subtract"));
    qx::Picture viaWords = colour_picture(16, 12), viaCalls = colour_picture(16, 12);
    ASSERT_EQ(words.apply(viaWords.get()), 1);
    const RECT all{0, 0, 16, 12}, hole{4, 2, 12, 10};
    ASSERT_EQ(DisSetRegionRect(viaCalls.get(), nullptr, &all, DIS_REGION_SET), 1);
    ASSERT_EQ(DisSetRegionEllipse(viaCalls.get(), nullptr, &hole, DIS_REGION_MINUS_SHAPE), 1);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(DisIsPixelInRegion(viaWords.get(), y, x), DisIsPixelInRegion(viaCalls.get(), y, x)) << x << "," << y;
    EXPECT_EQ(DisIsPixelInRegion(viaWords.get(), 0, 0), 1);  // the rectangle's corner
    EXPECT_EQ(DisIsPixelInRegion(viaWords.get(), 6, 8), 0);  // the hole's centre
}

TEST_F(Commands, SecondPictureInMemoryOrByPath) {
    qx::Picture base = colour_picture(10, 10);
    qx::Picture src = colour_picture(10, 10);
    ASSERT_EQ(Qx_EmbossBitmap(src.get(), 0, 500), 1);
    qx::Picture inMemory = base.copy();
    const qx::Result r = qx::run("alpha-blend", inMemory, {{"src", src}, {"opacity", 200}});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(src.empty()) << "the caller's picture is the caller's";
    qx::Picture direct = base.copy();
    ASSERT_EQ(Qx_AlphaBlendBitmap(direct.get(), 0, 0, 10, 10, src.get(), 0, 0, 200), 1);
    EXPECT_EQ(pixels_of(inMemory), pixels_of(direct));

    qx::Picture p = base.copy();
    const qx::Result missing = qx::run("alpha-blend", p, {{"src", "/no/such/dir/src.png"}});
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.usage);
    EXPECT_EQ(missing.code, FX_ERR_FILE_OPEN);
    EXPECT_EQ(missing.message, "cannot read /no/such/dir/src.png: no such file");
}

TEST_F(Commands, MeasurementsComeAsJson) {
    // A flat gray picture: every statistic is the level.
    std::vector<uint8_t> flat(6 * 5, 77);
    qx::PixelLayout l;
    l.width = 6, l.height = 5, l.channels = 1, l.bits = 8;
    qx::Picture p = qx::Picture::from_pixels(l, flat.data());
    const qx::Result r = qx::run("stats", p, {{"channel", "gray"}});
    ASSERT_TRUE(r.ok()) << r.message;
    const auto j = nlohmann::json::parse(r.json);
    EXPECT_EQ(j["minimum"], 77);
    EXPECT_EQ(j["maximum"], 77);
    EXPECT_EQ(j["median"], 77);
    EXPECT_DOUBLE_EQ(j["mean"].get<double>(), 77.0);
    EXPECT_EQ(j["pixel_count"], 30);

    // A command that reads no picture.
    // The straight line y = x, in thousandths.
    const qx::Result curve =
        qx::run("curve-points", {{"points", std::vector<qx::Point>{{0, 0}, {255, 255}}}, {"linear", true}});
    ASSERT_TRUE(curve.ok()) << curve.message;
    const auto c = nlohmann::json::parse(curve.json);
    ASSERT_TRUE(c.contains("values"));
    EXPECT_EQ(c["values"][128], 128000);
}

// Every command and parameter is in the JSON of the table, with what a
// front end needs to build a form.
TEST_F(Commands, TableAsJsonDescribesEveryCommand) {
    const auto j = nlohmann::json::parse(qx::table_json());
    ASSERT_EQ(j.size(), qx::commands().size());
    std::set<std::string> names;
    for (const auto& c : j) {
        names.insert(c["name"].get<std::string>());
        const qx::Entry* e = qx::find_command(c["name"].get<std::string>());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(c["family"], e->family);
        EXPECT_EQ(c["params"].size(), e->command.params.size());
        for (size_t i = 0; i < e->command.params.size(); ++i) {
            const qx::Param& p = e->command.params[i];
            const auto& jp = c["params"][i];
            EXPECT_EQ(jp["name"], p.name);
            if (p.type == qx::ParamType::Integer) {
                EXPECT_EQ(jp["min"].get<double>(), p.min);
                EXPECT_EQ(jp["max"].get<double>(), p.max);
            }
            if (p.type == qx::ParamType::Choice) {
                EXPECT_EQ(jp["choices"].size(), p.choices.size());
            }
        }
    }
    EXPECT_TRUE(names.count("emboss"));
    const auto emboss = std::find_if(j.begin(), j.end(), [](const auto& c) { return c["name"] == "emboss"; });
    EXPECT_EQ((*emboss)["params"][1]["name"], "depth");
    EXPECT_EQ((*emboss)["params"][1]["default"], 500);
    EXPECT_EQ((*emboss)["region"], "whole-picture");
}

// Samples in and out of the caller's buffers, for every kind a buffer can
// hold: what goes in comes out.
TEST_F(Commands, PixelBuffersRoundTrip) {
    struct Case {
        int32_t bits, channels;
        bool rgb;
        size_t pad;
    };
    for (const Case& c : {Case{8, 1, true, 0}, Case{8, 3, true, 3}, Case{8, 3, false, 0}, Case{16, 1, true, 2},
                          Case{12, 1, true, 0}, Case{16, 3, true, 6}}) {
        qx::PixelLayout l;
        l.width = 7, l.height = 5, l.bits = c.bits, l.channels = c.channels, l.rgb = c.rgb;
        const size_t sb = c.bits == 8 ? 1 : 2;
        l.stride = static_cast<size_t>(l.width * c.channels) * sb + c.pad;
        std::vector<uint8_t> in(l.stride * 5, 0);
        for (int32_t y = 0; y < 5; ++y)
            for (size_t i = 0; i < static_cast<size_t>(l.width * c.channels); ++i) {
                const uint32_t v = static_cast<uint32_t>(y * 1000 + i * 37);
                uint8_t* at = in.data() + static_cast<size_t>(y) * l.stride + i * sb;
                if (sb == 1) {
                    *at = static_cast<uint8_t>(v);
                } else {
                    const auto w = static_cast<uint16_t>(c.bits == 12 ? v & 0xFFF : v);
                    std::memcpy(at, &w, 2);
                }
            }
        const qx::Picture p = qx::Picture::from_pixels(l, in.data());
        EXPECT_EQ(p.width(), 7);
        EXPECT_EQ(p.height(), 5);
        EXPECT_EQ(p.layout().bits, c.bits);
        EXPECT_EQ(p.layout().channels, c.channels);
        std::vector<uint8_t> out(in.size(), 0);
        ASSERT_EQ(p.to_pixels(l, out.data()), 1);
        for (int32_t y = 0; y < 5; ++y)
            EXPECT_EQ(0, std::memcmp(in.data() + static_cast<size_t>(y) * l.stride, out.data() + static_cast<size_t>(y) * l.stride,
                                     static_cast<size_t>(l.width * c.channels) * sb))
                << c.bits << " bits, " << c.channels << " channels, row " << y;
    }
}

// Stored R,G,B in, B,G,R out: the samples are swapped, and the picture is
// read as it is seen whatever its stored orientation.
TEST_F(Commands, PixelBuffersFollowOrderAndOrientation) {
    const uint8_t rgb[2 * 3] = {10, 20, 30, 40, 50, 60};  // one row of two pixels
    qx::PixelLayout l;
    l.width = 2, l.height = 1;
    qx::Picture p = qx::Picture::from_pixels(l, rgb);
    uint8_t bgr[6] = {};
    qx::PixelLayout asBgr = l;
    asBgr.rgb = false;
    ASSERT_EQ(p.to_pixels(asBgr, bgr), 1);
    const uint8_t expected[6] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(0, std::memcmp(bgr, expected, 6));

    // The same 2 x 3 gray picture stored top-down and bottom-up.
    const uint8_t gray[6] = {1, 2, 3, 4, 5, 6};
    qx::PixelLayout g;
    g.width = 2, g.height = 3, g.channels = 1;
    qx::Picture flipped = qx::Picture::from_pixels(g, gray);
    ASSERT_EQ(KrnChangeOrientation(nullptr, flipped.get(), QX_BITMAP_STRUCT_SIZE, ORIENTATION_BOTTOM_LEFT, 0), 1);
    uint8_t seen[6] = {};
    ASSERT_EQ(flipped.to_pixels(g, seen), 1);
    EXPECT_EQ(0, std::memcmp(seen, gray, 6));

    uint8_t wrong[6];
    qx::PixelLayout tooWide = g;
    tooWide.width = 3;
    EXPECT_EQ(flipped.to_pixels(tooWide, wrong), FX_ERR_INVALID_PARAMETER);
    qx::PixelLayout odd;
    odd.channels = 2;
    odd.width = odd.height = 1;
    EXPECT_THROW(qx::Picture::from_pixels(odd, gray), qx::Error);
}

TEST_F(Commands, PicturesMoveAndRelease) {
    const KrnOutstanding before = qx::test::outstanding();
    {
        qx::Picture a = colour_picture(4, 4);
        qx::Picture b = std::move(a);
        EXPECT_TRUE(a.empty());
        EXPECT_FALSE(b.empty());
        qx::Picture c = colour_picture(3, 3);
        c = std::move(b);  // c's own pixels are released
        EXPECT_EQ(c.width(), 4);
        EXPECT_EQ(qx::test::outstanding().Bitmaps, before.Bitmaps + 1);
    }
    EXPECT_EQ(qx::test::outstanding(), before);
}

TEST_F(Commands, LoadRunSaveAsTheHeaderShowsIt) {
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "qxfx_commands_test_emboss.png";
    {
        auto p = qx::load(QX_SAMPLE_PATH);
        qx::run("emboss", p, {{"depth", 600}}).throw_if_failed();
        qx::save(p, out.string());
        const qx::Picture back = qx::load(out.string());
        EXPECT_EQ(back.width(), p.width());
        EXPECT_EQ(pixels_of(back), pixels_of(p));
    }
    std::filesystem::remove(out);
    try {
        qx::load("/no/such/picture.png");
        ADD_FAILURE() << "loaded a file that is not there";
    } catch (const qx::Error& e) {
        EXPECT_EQ(e.code, FX_ERR_FILE_OPEN);
        EXPECT_STREQ(e.what(), "cannot read /no/such/picture.png: no such file");
    }
}

// A file that cannot be read is named with what is wrong with it, so that
// the user knows what to do: a picture cut short is not "not a picture",
// a folder or a FIFO is not a damaged file, and a file there is not missing.
TEST_F(Commands, WhatKeepsAFileFromBeingReadIsSaid) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "qxfx_commands_test_unreadable";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.png");
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    std::vector<uint8_t> sample;
    {
        std::FILE* f = std::fopen(QX_SAMPLE_PATH, "rb");
        ASSERT_NE(f, nullptr);
        uint8_t block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) sample.insert(sample.end(), block, block + n);
        std::fclose(f);
    }
    write("half.png", std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<ptrdiff_t>(sample.size() / 2)));
    write("cut.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
    write("text.png", {'h', 'e', 'l', 'l', 'o', '\n'});
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    const struct {
        const char* name;
        int32_t code;
        const char* why;
    } cases[] = {
        {"half.png", QX_ERR_NOT_A_PICTURE, "a PNG file that is cut short or damaged"},
        {"cut.jpg", QX_ERR_NOT_A_PICTURE, "a JPEG file that is cut short or damaged"},
        {"text.png", QX_ERR_NOT_A_PICTURE, "not a readable PNG or JPEG picture"},
        {"folder.png", QX_ERR_NOT_A_PICTURE, "it is a folder, not a picture"},
        {"pipe.png", QX_ERR_NOT_A_PICTURE, "not a regular file, which is all that is read"},
        {"missing.png", FX_ERR_FILE_OPEN, "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        qx::Picture p;
        std::string message;
        EXPECT_EQ(qx::load(path, p, &message), c.code);
        EXPECT_EQ(message, "cannot read " + path + ": " + c.why);
    }
    // A picture this user may not read is there all the same.
    fs::copy_file(QX_SAMPLE_PATH, dir / "locked.png");
    fs::permissions(dir / "locked.png", fs::perms::owner_write);
    fs::permissions(dir, fs::perms::all);
    const std::string locked = (dir / "locked.png").string();
    const int said = qx::test::as_unprivileged([&] {
        qx::Picture p;
        std::string message;
        const int32_t r = qx::load(locked, p, &message);
        return r == FX_ERR_FILE_OPEN &&
                       message == "cannot read " + locked + ": the file cannot be opened (is it readable for this user?)"
                   ? 1
                   : 0;
    });
    if (said == qx::test::kNoOtherUser) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(said, 1);
    // Nor is a folder that takes no new file missing.
    fs::create_directories(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const std::string closed = (dir / "closed" / "out.png").string();
    EXPECT_EQ(qx::test::as_unprivileged([&] {
                  const qx::Picture p = qx::load(QX_SAMPLE_PATH);
                  std::string message;
                  const int32_t r = qx::save(p, closed, &message, {});
                  return r == FX_ERR_FILE_OPEN && message == "cannot write " + closed +
                                                                 ": no new file can be made in the folder " +
                                                                 (dir / "closed").string() +
                                                                 " (is it writable for this user?)"
                             ? 1
                             : 0;
              }),
              1);
    fs::remove_all(dir);
}

// A shortage anywhere in a run fails it with the shortage's code, leaves
// nothing behind and gives the caller its picture back.
TEST_F(Commands, FailedAllocationsLeaveNothingBehind) {
    qx::Picture p;
    qx::test::sweep_allocation_failures(
        [&] {
            const qx::Result r = qx::run("sharpen", p, {{"sharpness", 700}}, [] {
                qx::RunOptions o;
                o.region.ellipse(1, 1, 8, 6);
                return o;
            }());
            EXPECT_FALSE(p.empty());
            return r.code;
        },
        FX_ERR_NO_MEMORY, [&] { p = colour_picture(12, 9); });
}

}  // namespace
