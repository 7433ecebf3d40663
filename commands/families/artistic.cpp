// Commands of the artistic family: cubism, oil paint, mosaic, motion blur,
// colour halftone, contour, displacement map, offset.
#include <algorithm>
#include <climits>
#include <string>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// The longest --length the cubes of --space may have on a w x h work area
// (the reach shrinks as the length grows, so a halving search finds it).
int64_t longest_cubes(int64_t w, int64_t h, int64_t space) {
    // The casts below would change a --space outside this range, so it is not searched. The answer
    // is then 100000, the declared ceiling of --length, and this limit adds nothing to it.
    if (space < 1 || space > UINT32_MAX) return 100000;
    // Throughout the search fits is a length taken as within reach and beyond one taken as out of
    // reach. Neither starting value is tested: 0 paints nothing, and 100001 is one past the
    // declared ceiling, so that 100000 itself can still be the answer.
    int64_t fits = 0, beyond = 100001;  // 0 paints no cube
    while (beyond - fits > 1) {
        // The first probe is (0 + 100001) / 2 = 50000. While the gap is 2 or more, mid lies
        // strictly between the two ends, so each pass moves one of them and the loop ends after at
        // most 17 probes.
        const int64_t mid = (fits + beyond) / 2;
        // The run below asks this same predicate when it explains a failure, so the declared limit
        // and the message agree whenever they look at the same area.
        if (qx_cubism_within_reach(w, h, static_cast<uint32_t>(space), static_cast<uint32_t>(mid)))
            fits = mid;
        else
            beyond = mid;
    }
    // Here beyond is fits + 1. The result is 0 when not even a length of 1 is within reach.
    return fits;
}

// Two limits depend on the loaded picture and so are given as functions of the invocation: --space
// by the shorter side, --length by the picture's size and the chosen --space. Both look at the
// whole picture, which is why the run measures the work area again if the effect refuses. In this
// and the other entries the designated initialisers must keep the order in which Command declares
// its fields, or the code does not compile.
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
                                   const BitmapDescriptor* b = in.picture();
                                   // A 640 x 480 picture allows a --space up to 479. A picture one
                                   // pixel wide or high gives 0, which is below the declared
                                   // minimum of 1.
                                   return int64_t{std::min(b->Width, b->Height)} - 1;
                               },
                               "one less than the picture's shorter side"),
                param::at_most(param::integer("length", 0, 100000, 16,
                                              "cube side in pixels (7/8 to 9/8 of it); 0 paints no cube"),
                               [](Invocation& in) -> int64_t {
                                   const BitmapDescriptor* b = in.picture();
                                   // The limit moves with --space, so a --length that is accepted
                                   // at one spacing can be too long at a smaller one. The --space
                                   // read here may be any integer as far as longest_cubes is
                                   // concerned, since it checks the range itself.
                                   return longest_cubes(b->Width, b->Height, in.integer("space"));
                               },
                               "the longest cubes at this --space whose boxes cover the picture at most " +
                                   std::to_string(QX_CUBISM_MAX_COVER) + " times over, or " +
                                   std::to_string(QX_CUBISM_MAX_BOX_PIXELS) + " pixels in all"),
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
            // Whether the angle was given matters, not its value: an explicit --angle 0 fixes
            // every cube at 0, while leaving the option out asks for a random angle per cube.
            const bool fixed = in.given("angle");
            // Background, shape and angle mode travel in one flags word, so exactly one value of
            // each group is combined here. The angle flag must agree with the angle argument
            // passed below.
            const uint32_t flags = static_cast<uint32_t>(in.choice("background")) |
                                   static_cast<uint32_t>(in.choice("shape")) |
                                   (fixed ? CUBISM_FIXED_ANGLE : CUBISM_RANDOM_ANGLE);
            const auto space = static_cast<uint32_t>(in.integer("space"));
            const auto length = static_cast<uint32_t>(in.integer("length"));
            // The result is kept rather than returned at once, because a refusal may need a fuller
            // message. The 0 passed when no angle was given goes together with
            // CUBISM_RANDOM_ANGLE. The seeding above has to come before this call for --seed to
            // govern the random order, jitter and angles.
            const int32_t r = Qx_CubismBitmap(in.picture(), space, length, static_cast<int32_t>(in.integer("brightness")),
                                              fixed ? static_cast<int32_t>(in.integer("angle")) : 0, in.colour("color"),
                                              flags);
            // Within a region the work area is the region's bounds, which
            // the declared limit (on the whole picture) does not see.
            RECT area{0, 0, in.picture()->Width, in.picture()->Height};
            // The area starts as the whole picture and is replaced only when a region is set. A
            // small region in a large picture can therefore fail the reach test below although
            // --length passed its declared limit.
            if (DisHasRegion(in.picture())) DisGetRegionBounds(in.picture(), nullptr, &area);
            // Widened before subtracting, so the difference is taken in 64 bits. The right and
            // bottom edges are exclusive: left 10 and right 60 make a width of 50.
            const int64_t w = int64_t{area.right} - area.left, h = int64_t{area.bottom} - area.top;
            // FX_ERR_INVALID_PARAMETER can have other causes, so the message is written only if
            // the reach test really fails for this area. A length of 0 is left out because it
            // paints no cube. The suggested maximum is searched on the same w and h, not on the
            // whole picture, and can itself be 0 when no cube fits at this spacing.
            if (r == FX_ERR_INVALID_PARAMETER && length > 0 && !qx_cubism_within_reach(w, h, space, length))
                in.failure = "--space " + std::to_string(space) + " with --length " + std::to_string(length) +
                             ": the cubes' boxes would cover the " + std::to_string(w) + " x " + std::to_string(h) +
                             " work area more than " + std::to_string(QX_CUBISM_MAX_COVER) + " times over; take a " +
                             "larger --space or a --length of at most " + std::to_string(longest_cubes(w, h, space));
            // The code goes back unchanged; in.failure only adds an explanation to it.
            return r;
        },
    }};

// Takes the mode of each channel, not its mean: among the values 10, 10, 10, 90 and 200 the result
// is 10, where a mean would give 64. Channels are counted separately, so the resulting colour need
// not occur anywhere in the neighbourhood. The region field is set to WholePicture here and in
// mosaic; the other entries leave it at its default.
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
            // The declared range of 1 to 255 makes the narrowing cast lossless. The default of 5
            // counts 25 samples for each channel of a pixel, and the count grows with the square
            // of the dimension.
            return Qx_OilifyBitmap(in.picture(), static_cast<int32_t>(in.integer("dimension")));
        },
    }};

// Truncation makes tiles lean slightly dark: a 2 x 2 tile with samples 10, 11, 11 and 11 sums to
// 43 and becomes 10, not 11. Tiles are laid from the top-left corner, so at size 8 a picture 20
// pixels wide has tiles starting at columns 0, 8 and 16, with only 4 columns left for the last.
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
            return Qx_MosaicBitmap(in.picture(), static_cast<int32_t>(in.integer("tile-size")));
        },
    }};

// Angles are hundredths of a degree over a full turn either way, so one direction can be written
// twice: -27000 is 9000 less 36000. That is why the help names both values together.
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
            // The length is unsigned and the angle signed, matching their declared ranges: 0 to
            // 1000 and -36000 to 36000. The flag is passed as 1 or 0.
            return Qx_MotionBlurBitmap(in.picture(), static_cast<uint32_t>(in.integer("length")),
                                       static_cast<int32_t>(in.integer("angle")), in.flag("unidirectional") ? 1 : 0);
        },
    }};

// Each ink is driven by the sample it absorbs, hence cyan with red, magenta with green and yellow
// with blue. The defaults are 108, 162, 90 and 45 degrees for cyan, magenta, yellow and black.
const Registration color_halftone{
    "artistic",
    Command{
        .name = "color-halftone",
        .summary = "Print the picture as round dots on rotated screens, one screen per colour",
        .rule = "White paper with soft round dots on a rotated screen per colour (yellow, magenta and cyan at their "
                "angles; a gray picture one screen at the black angle): the darker the picture under a dot's centre, the "
                "larger the dot, up to --max-dot-radius pixels.",
        .exports = "Qx_ColorHalfToneBitmap",
        .params =
            {
                param::integer("max-dot-radius", 5, 200, 6, "radius in pixels of the largest (darkest) dot"),
                param::integer("cyan-angle", INT_MIN, INT_MAX, 10800,
                               "screen angle of the red sample, hundredths of a degree"),
                param::integer("magenta-angle", INT_MIN, INT_MAX, 16200,
                               "screen angle of the green sample, hundredths of a degree"),
                param::integer("yellow-angle", INT_MIN, INT_MAX, 9000,
                               "screen angle of the blue sample, hundredths of a degree"),
                param::integer("black-angle", INT_MIN, INT_MAX, 4500,
                               "screen angle of a gray picture, hundredths of a degree"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The four angles share one type, so the compiler would not notice two of them
            // swapped; keep the order cyan, magenta, yellow, black. All four are passed for any
            // picture, though a gray one uses only the black angle and a colour one the other
            // three. Their range is that of int, which the casts keep whole.
            return Qx_ColorHalfToneBitmap(in.picture(), static_cast<uint32_t>(in.integer("max-dot-radius")),
                                          static_cast<int32_t>(in.integer("cyan-angle")),
                                          static_cast<int32_t>(in.integer("magenta-angle")),
                                          static_cast<int32_t>(in.integer("yellow-angle")),
                                          static_cast<int32_t>(in.integer("black-angle")));
        },
    }};

// The output type decides the pixel format of the result, so the picture can change kind, for
// example from colour to 1-bit; the writes field tells the user so. A tolerance of 16 is 16/256 of
// a turn, or 22.5 degrees, and the maximum of 64 is a quarter turn.
const Registration contour{
    "artistic",
    Command{
        .name = "contour",
        .summary = "Find the contours and render them as thin edges, traced lines or straight segments",
        .rule = "Edges from 5x5 gradients of the gray picture, stronger than --threshold, thinned across their "
                "direction (within --angle-tolerance in 1/256 turns), drawn as their strength, as traced chains, or as "
                "straight segments within --max-deviation pixels of the chains.",
        .exports = "Qx_ContourFilterBitmap",
        .writes = "a picture the size of the input in the output type's kind: 8-bit gray (edges-gray, lines-gray), 1-bit black on white (lines-black) or 8-bit palette colours (lines-rgb, segments)",
        .params =
            {
                param::integer("threshold", 1, 254, 20, "gradient strength an edge must exceed"),
                param::integer("angle-tolerance", 1, 64, 16,
                               "largest direction difference along an edge, in 1/256 turns"),
                param::integer("max-deviation", 0, 255, 2,
                               "largest distance of a traced line from its segment (segments only)"),
                param::choice("output-type",
                              {{"edges-gray", CONTOUR_EDGES_GRAY},
                               {"lines-black", CONTOUR_LINES_BLACK},
                               {"lines-gray", CONTOUR_LINES_GRAY},
                               {"lines-rgb", CONTOUR_LINES_RGB},
                               {"segments", CONTOUR_SEGMENTS}},
                              CONTOUR_LINES_BLACK, "how the contours are rendered"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The declared ranges, at most 254, 64 and 255, fit the 16-bit parameters, so widening
            // a range in the table means checking these casts as well. The deviation is passed for
            // every output type, although it matters only for segments.
            return Qx_ContourFilterBitmap(in.picture(), static_cast<uint16_t>(in.integer("threshold")),
                                          static_cast<uint16_t>(in.integer("angle-tolerance")),
                                          static_cast<int16_t>(in.integer("max-deviation")),
                                          static_cast<int32_t>(in.choice("output-type")));
        },
    }};

// With the default factor of 10, a picture 800 pixels wide is shifted by at most 800 * 10 / 200 =
// 40 pixels across. The maximum factor of 100 reaches half the width or height.
const Registration displace_map{
    "artistic",
    Command{
        .name = "displace-map",
        .summary = "Move every pixel by the red (across) and green (down) samples of a map picture",
        .rule = "Every pixel is interpolated (bilinear) from the position shifted by the map's red sample across and "
                "green sample down, 128 meaning no shift, the largest shift factor / 200 of the picture's width or "
                "height; the map is tiled, or scaled with --resize-map.",
        .exports = "Qx_DisplaceMapBitmap",
        .params =
            {
                param::required(param::picture("displacement-map",
                                               "the map: red and green 128 leave a pixel in place; tiled unless "
                                               "--resize-map")),
                param::integer("horizontal-factor", 0, 100, 10,
                               "strength across: the largest shift is factor/200 of the width"),
                param::integer("vertical-factor", 0, 100, 10,
                               "strength down: the largest shift is factor/200 of the height"),
                param::colour("fill-color", 0xFFFFFF, "colour of pixels moved in from outside (edge-mode color)"),
                param::choice("edge-mode",
                              {{"color", DISPLACE_EDGE_COLOR}, {"repeat", DISPLACE_EDGE_REPEAT},
                               {"keep", DISPLACE_EDGE_KEEP}},
                              DISPLACE_EDGE_REPEAT, "what a pixel taken from outside the picture becomes"),
                param::flag("resize-map", "stretch the map over the whole picture instead of tiling it"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The resize bit is joined to the edge mode in one flags word; without it the map is
            // tiled.
            const uint32_t flags =
                static_cast<uint32_t>(in.choice("edge-mode")) | (in.flag("resize-map") ? DISPLACE_RESIZE_MAP : 0u);
            // The map is declared as required, so there is no default for it here. The horizontal
            // factor comes before the vertical one, and both have the same type, so a swap would
            // compile. The fill colour is passed for every edge mode but shows only with color.
            return Qx_DisplaceMapBitmap(in.picture(), in.other_picture("displacement-map"),
                                        static_cast<uint32_t>(in.integer("horizontal-factor")),
                                        static_cast<uint32_t>(in.integer("vertical-factor")), in.colour("fill-color"),
                                        flags);
        },
    }};

// In wrap mode a shift of 40 on a picture 100 pixels wide moves column 0 to column 40 and brings
// columns 60 to 99 back at 0 to 39. Shifts are limited only by the range of int, so they may be
// larger than the picture.
const Registration offset{
    "artistic",
    Command{
        .name = "offset",
        .summary = "Move the picture by whole pixels and fill, repeat, keep or wrap what is uncovered",
        .rule = "The picture moves by whole pixels, --horizontal-shift to the right and --vertical-shift down; what "
                "is uncovered takes --fill-color, repeats the edge, keeps its old values, or is what left on the other "
                "side (wrap).",
        .exports = "Qx_OffsetBitmap",
        .params =
            {
                param::integer("horizontal-shift", INT_MIN, INT_MAX, 40, "pixels to the right (negative: left)"),
                param::integer("vertical-shift", INT_MIN, INT_MAX, 30, "stored rows down (negative: up)"),
                param::colour("fill-color", 0x000000, "colour of the uncovered pixels (edge-mode color)"),
                param::choice("edge-mode",
                              {{"color", OFFSET_EDGE_COLOR}, {"repeat", OFFSET_EDGE_REPEAT},
                               {"keep", OFFSET_EDGE_KEEP}, {"wrap", OFFSET_EDGE_WRAP}},
                              OFFSET_EDGE_WRAP, "what the uncovered pixels become"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The edge mode is the only flag, so it is passed alone. As with the map command, the
            // fill colour goes along whatever the mode.
            return Qx_OffsetBitmap(in.picture(), static_cast<int32_t>(in.integer("horizontal-shift")),
                                   static_cast<int32_t>(in.integer("vertical-shift")), in.colour("fill-color"),
                                   static_cast<uint32_t>(in.choice("edge-mode")));
        },
    }};

}  // namespace

// The registrations above have internal linkage, so this is the one symbol here that another unit
// can refer to. Such a reference makes the linker take this object file out of a static library,
// and the registrations come with it; the body has nothing to do.
void keep_artistic() {}

}  // namespace qx
