// Commands of the artistic family: cubism, oil paint, mosaic, motion blur.
#include <algorithm>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// A namespace-scope object, constructed during static initialisation, so the command exists
// without a call from this file. Designated initialisers must follow the declaration order of
// Command's members, so a new field goes where the struct has it. --angle and --seed are optional
// integers without a default value, which is why the run step asks in.given about them first.
const Registration cubism{
    "artistic",
    Command{
        .name = "cubism",
        .summary = "Repaint the picture as shaded, soft-edged cubes laid in random order on a jittered grid",
        .rule = "Cubes of side 7/8 to 9/8 of --length on a grid of step --space, jittered at random, each in the "
                "colour of the pixel under its centre shifted by brightness / 1000 of the range, shaded across, its "
                "edges softened, painted in random order; one --seed gives the same picture every time.",
        .exports = "Qx_CubismBitmap",
        .params =
            {
                param::at_most(param::integer("space", 1, 100000, 12, "grid step between cubes in pixels"),
                               [](Invocation& in) -> int64_t {
                                   // The bound depends on the picture, so it is a function of the
                                   // invocation and not a constant.
                                   const BitmapDescriptor* b = in.picture();
                                   // A 640 x 480 picture allows steps up to 479. The default of 12
                                   // lies within the bound once the shorter side has at least 13
                                   // pixels.
                                   return int64_t{std::min(b->Width, b->Height)} - 1;
                               },
                               "one less than the picture's shorter side"),
                param::integer("length", 0, 100000, 16, "cube side in pixels (7/8 to 9/8 of it); 0 paints no cube"),
                param::integer("brightness", -1000, 1000, 0, "shift of the cube colours in thousandths of the range"),
                param::optional_integer("angle", -36000, 36000,
                                        "turn every cube by this angle in hundredths of a degree", "a random angle per cube"),
                param::colour("color", 0x000000, "background of --background color"),
                param::choice("background", {{"image", CUBISM_OVER_IMAGE}, {"color", CUBISM_OVER_COLOR}},
                              CUBISM_OVER_IMAGE, "what lies under the cubes: the picture or --color"),
                param::choice("shape", {{"squares", CUBISM_SQUARES}, {"rectangles", CUBISM_RECTANGLES}},
                              CUBISM_SQUARES, "squares, or rectangles of independent width and height"),
                param::optional_integer("seed", 0, 4294967295LL, "seed of the random generator", "seed 1"),
            },
        .run = [](Invocation& in) -> int32_t {
            // "seed 1" unless another is given: every run starts its own
            // sequence, so a second run on the same thread paints the same.
            KrnSeedRand(in.given("seed") ? static_cast<uint32_t>(in.integer("seed")) : 1u);
            // Presence is tested, not the value: --angle 0 means every cube stays at angle 0,
            // while leaving the option out means a random angle per cube.
            const bool fixed = in.given("angle");
            // One value from each of three groups (background, shape, angle mode) is joined into a
            // single word. Both choices have defaults, so without options this is
            // CUBISM_OVER_IMAGE | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE.
            const uint32_t flags = static_cast<uint32_t>(in.choice("background")) |
                                   static_cast<uint32_t>(in.choice("shape")) |
                                   (fixed ? CUBISM_FIXED_ANGLE : CUBISM_RANDOM_ANGLE);
            // Has to come after KrnSeedRand, or the picture would depend on earlier runs. The
            // declared ranges keep the narrowing casts lossless. For random angles the angle
            // argument is just 0, and the flag carries the meaning.
            return Qx_CubismBitmap(in.picture(), static_cast<uint32_t>(in.integer("space")),
                                   static_cast<uint32_t>(in.integer("length")),
                                   static_cast<int32_t>(in.integer("brightness")),
                                   fixed ? static_cast<int32_t>(in.integer("angle")) : 0, in.colour("color"), flags);
        },
    }};

// Channels are counted separately, so a result can be a colour that no pixel had. In a 3 x 3
// square with 10, 10, 10, 12, 12, 90, 91, 92, 93 the winner is 10, although the mean is about 46.
const Registration oilify{
    "artistic",
    Command{
        .name = "oilify",
        .summary = "Oil paint: every sample becomes the most frequent value of its channel nearby",
        .rule = "Every sample becomes the most frequent value of its channel in the n x n square around it (n = "
                "--dimension, edges repeated); 16-bit samples are counted by their high byte and take the truncated mean "
                "of the winning bin's samples.",
        .exports = "Qx_OilifyBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::integer("dimension", 1, 255, 5, "side of the square neighbourhood in pixels; 1 changes nothing"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The library's status goes back unchanged, as in the other commands here.
            return Qx_OilifyBitmap(in.picture(), static_cast<int32_t>(in.integer("dimension")));
        },
    }};

// Truncation rounds the mean down: a 2 x 2 tile with the samples 10, 11, 11, 11 sums to 43 and
// becomes 10, not 11.
const Registration mosaic{
    "artistic",
    Command{
        .name = "mosaic",
        .summary = "Square tiles painted in their average colour",
        .rule = "Square tiles of side --tile-size from the top-left corner take the per-channel mean of their "
                "samples, truncated.",
        .exports = "Qx_MosaicBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::integer("tile-size", 1, 65535, 8, "tile side in pixels; 1 changes nothing"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The size is not checked again here: its declaration limits it to 1 to 65535, which
            // fits int32_t.
            return Qx_MosaicBitmap(in.picture(), static_cast<int32_t>(in.integer("tile-size")));
        },
    }};

// The angle range covers a full turn either way, so 9000 and -27000 name the same direction, and
// 4500 points up and to the right. No region use is named, so Command's default applies, unlike in
// oilify and mosaic.
const Registration motion_blur{
    "artistic",
    Command{
        .name = "motion-blur",
        .summary = "Smear the picture along a straight line, as if the camera moved",
        .rule = "Every sample becomes the truncated mean of its channel along a segment of --length pixels at "
                "--angle (hundredths of a degree, 0 toward the right, positive upward), centred on the pixel or, "
                "--unidirectional, only ahead of it; samples beyond the picture repeat its edge.",
        .exports = "Qx_MotionBlurBitmap",
        .params =
            {
                param::integer("length", 0, 1000, 15, "length of the blur in pixels; below 3 changes nothing"),
                param::integer("angle", -36000, 36000, 0,
                               "direction in hundredths of a degree: 0 to the right, 9000 up (one-sided at exactly 9000 or -27000: down the columns)"),
                param::flag("unidirectional", "blur only ahead of each pixel, in the direction of --angle"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The length is declared from 0 up, so the cast to unsigned cannot wrap.
            return Qx_MotionBlurBitmap(in.picture(), static_cast<uint32_t>(in.integer("length")),
                                       static_cast<int32_t>(in.integer("angle")), in.flag("unidirectional") ? 1 : 0);
        },
    }};

}  // namespace

// Empty, but the one name here with external linkage. A reference to it from another file makes a
// linker take this object file out of a static library, and the Registration objects come along
// with it.
void keep_cubism_oilify_mosaic_motion_blur() {}

}  // namespace qx
