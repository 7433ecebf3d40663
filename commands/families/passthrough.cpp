// Commands of the operations the effects library passes through from the
// utilities library.
#include <cstdint>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Offers filters, noise, picture combination and measurements of binary pictures as commands, with
// the computing left to the effects library. Each run lambda reads its parameters from the
// Invocation by name, narrows them to the library's 32-bit types and returns the status code. In
// most cases the library changes the input picture in place and nothing else is left to do. Two
// commands go on after a successful call: one copies a result structure into JSON, the other turns
// the filled region into a mask.
const Registration average{
    "passthrough",
    Command{
        .name = "average",
        .summary = "Box mean of a square of pixels",
        .rule = "Every sample becomes floor(S / n^2), S the sum of the n x n square around it (n = --size, edges "
                "repeated).",
        .exports = "Qx_AverageFilterBitmap",
        .params = {param::integer("size", 1, 65535, 3, "side of the square")},
        .run = [](Invocation& in) -> int32_t {
            // The division rounds down: with size 3, a sum of 1000 over the 9 samples gives 111. A
            // size of 1 leaves the picture as it is, each sample being its own mean.
            return Qx_AverageFilterBitmap(in.picture(), static_cast<int32_t>(in.integer("size")));
        },
    }};

// The deviation follows from the box width. A box of side 2 radius + 1 has the variance radius
// (radius + 1) / 3, and three passes add up to radius (radius + 1). For radius 2 that is 6, a
// deviation of about 2.45.
const Registration gaussian{
    "passthrough",
    Command{
        .name = "gaussian",
        .summary = "Gaussian smoothing (three box passes of 2 radius + 1, sigma about radius + 1/2)",
        .rule = "Three passes of a box mean of side 2 radius + 1 over rows and columns (each mean rounded to "
                "nearest): a Gaussian of standard deviation sqrt(radius (radius + 1)), about radius + 1/2.",
        .exports = "Qx_GaussianFilterBitmap",
        .params = {param::integer("radius", 1, 32767, 2, "box radius of each of the three passes")},
        .run = [](Invocation& in) -> int32_t {
            // The radius counts pixels to each side of the centre, whereas the size of the average
            // command is the full side. Radius 1 here corresponds to boxes of side 3.
            return Qx_GaussianFilterBitmap(in.picture(), static_cast<int32_t>(in.integer("radius")));
        },
    }};

// A range of 20 changes an 8-bit sample by at most 20 and a 16-bit sample by at most 20 * 257 =
// 5140. Repeating a run with the same seed and settings repeats the noise; the seed has a fixed
// default, so this also holds when none is given.
const Registration add_noise{
    "passthrough",
    Command{
        .name = "add-noise",
        .summary = "Uniform noise of a given range on one channel, repeatable through its seed",
        .rule = "Every sample gains a uniform draw in -range .. +range (x 257 for 16-bit samples), clamped to the "
                "sample range; the draws come from a generator seeded with --seed, so one seed gives the same picture on "
                "every build.",
        .exports = "Qx_AddBitmapNoise",
        .params =
            {
                param::integer("range", 0, 255, 20, "largest change, on the 8-bit scale"),
                param::choice("channel", {{"all", 0}, {"red", 1}, {"green", 2}, {"blue", 3}, {"mono", 4}}, 0,
                              "every sample on its own, one colour, or one draw for the whole pixel"),
                param::integer("seed", 0, UINT32_MAX, 1, "seed of the generator"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The range is handed over on the 8-bit scale as typed in, not through in.level, so it
            // must not be scaled here as well. The seed uses all 32 bits and therefore needs the
            // unsigned cast.
            return Qx_AddBitmapNoise(in.picture(), static_cast<int32_t>(in.integer("range")),
                                     static_cast<int32_t>(in.choice("channel")),
                                     static_cast<uint32_t>(in.integer("seed")));
        },
    }};

// The weights add up to zero, which is why flat areas end at MID. At an upright step with 100 in
// the left column and 140 in the middle and right ones, D = 560 - 440 = 120; at level 100 this
// gives v = 120 * 100 / 400 = 30 and an 8-bit result of 158.
const Registration edge_effect{
    "passthrough",
    Command{
        .name = "edge-effect",
        .summary = "Edges in relief on mid-gray",
        .rule = "With D = 2 p(1,1) + p(1,0) + p(0,1) - 2 p(-1,-1) - p(-1,0) - p(0,-1) over the neighbours p(dx,dy) "
                "and v = trunc(D level / 400), a sample becomes MID + v where |v| is above --threshold and MID elsewhere "
                "(MID 128, or 32768 for 16-bit samples): flat areas turn mid-gray, edges light on their lower-right "
                "side.",
        .exports = "Qx_EdgeDetectEffectBitmap",
        .params =
            {
                param::integer("level", 1, 1000, 100, "gain in percent"),
                param::integer("threshold", 0, 255, 0, "smaller edges stay mid-gray (8-bit scale)"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The threshold stays on the 8-bit scale for this call too. It is declared as a plain
            // integer, unlike the threshold of unsharp-mask, which is a level.
            return Qx_EdgeDetectEffectBitmap(in.picture(), static_cast<int32_t>(in.integer("level")),
                                             static_cast<int32_t>(in.integer("threshold")));
        },
    }};

// With d = 200 and s = 100 in 8 bits, add gives 255, subtract 100, multiply floor(20000 / 255) =
// 78, average 150 and difference 100. The default width and height are simply the largest integers
// and rely on clipping, so leaving them out covers all that the two pictures share from the given
// corners on.
const Registration combine{
    "passthrough",
    Command{
        .name = "combine",
        .summary = "Combine a second picture into the input, sample by sample",
        .rule = "Every sample d of the rectangle meets the second picture's sample s: copy s, add min(d + s, MAX), "
                "subtract max(d - s, 0), multiply floor(d s / MAX), and d & s, or d | s, xor d ^ s, average floor((d + "
                "s) / 2), minimum, difference |d - s| or maximum.",
        .exports = "Qx_CombineBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::required(param::picture("source", "the picture combined into the input")),
                param::choice("operation",
                              {{"copy", UTL_COMBINE_COPY}, {"add", UTL_COMBINE_ADD}, {"subtract", UTL_COMBINE_SUBTRACT},
                               {"multiply", UTL_COMBINE_MULTIPLY}, {"and", UTL_COMBINE_AND}, {"or", UTL_COMBINE_OR},
                               {"xor", UTL_COMBINE_XOR}, {"average", UTL_COMBINE_AVERAGE},
                               {"minimum", UTL_COMBINE_MINIMUM}, {"difference", UTL_COMBINE_DIFFERENCE},
                               {"maximum", UTL_COMBINE_MAXIMUM}},
                              UTL_COMBINE_COPY, "how the samples combine"),
                param::integer("x", INT32_MIN, INT32_MAX, 0, "destination left"),
                param::integer("y", INT32_MIN, INT32_MAX, 0, "destination top"),
                param::integer("width", 0, INT32_MAX, INT32_MAX, "rectangle width (clipped)"),
                param::integer("height", 0, INT32_MAX, INT32_MAX, "rectangle height (clipped)"),
                param::integer("source-x", INT32_MIN, INT32_MAX, 0, "source left"),
                param::integer("source-y", INT32_MIN, INT32_MAX, 0, "source top"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The input picture is the destination and receives the result; x and y place the
            // rectangle in it, source-x and source-y say where reading starts in the second
            // picture. Negative positions are within the declared range.
            return Qx_CombineBitmap(in.picture(), static_cast<int32_t>(in.integer("x")),
                                    static_cast<int32_t>(in.integer("y")), static_cast<int32_t>(in.integer("width")),
                                    static_cast<int32_t>(in.integer("height")), in.other_picture("source"),
                                    static_cast<int32_t>(in.integer("source-x")),
                                    static_cast<int32_t>(in.integer("source-y")),
                                    static_cast<int32_t>(in.choice("operation")));
        },
    }};

// The factor 4 makes the axes full lengths. A solid disc of radius 10 has a variance of 10 * 10 /
// 4 = 25 in every direction, so both axes come out near 4 * 5 = 20, its diameter. By the formula
// the orientation is an angle in radians between -pi/2 and pi/2.
const Registration object_info{
    "passthrough",
    Command{
        .name = "object-info",
        .summary = "Area, centroid, orientation and axes of the object of a binary picture (JSON)",
        .rule = "Of the pixels whose 8-bit gray level is at least --threshold: their area, centroid, orientation 0.5 "
                "atan2(2 m11, m20 - m02) from the central moments, the axes 4 sqrt(l1) and 4 sqrt(l2) from the "
                "eigenvalues of their covariance, and their bounds.",
        .exports = "Qx_GetObjectInfo",
        .output = Output::Json,
        .params = {param::integer("threshold", 1, 255, 128, "gray levels from this on are the object")},
        .run = [](Invocation& in) -> int32_t {
            UtlObjectInfo info{};
            // The structure's size is set before the call, as the library's structures carry it in
            // their first use; the other fields start at zero.
            info.StructSize = sizeof info;
            const int32_t r = Qx_GetObjectInfo(in.picture(), &info, static_cast<int32_t>(in.integer("threshold")));
            // Leaving here keeps the zeroed fields out of the JSON when the measurement failed.
            if (r != FX_SUCCESS) return r;
            // Must stay a reference: with a plain auto the fields would be written to a copy and
            // lost.
            auto& j = in.json();
            j["area"] = info.Area;
            j["centroid_x"] = info.CentroidX;
            j["centroid_y"] = info.CentroidY;
            j["orientation"] = info.Orientation;
            j["major_axis"] = info.MajorAxis;
            j["minor_axis"] = info.MinorAxis;
            // Four numbers in the order left, top, right, bottom; a reader of the JSON depends on
            // that order, as they carry no names.
            j["bounds"] = {info.Bounds.left, info.Bounds.top, info.Bounds.right, info.Bounds.bottom};
            return r;
        },
    }};

// The threshold includes its own value: at 128 a gray level of 128 belongs to the object and 127
// does not. A threshold of 0 is allowed here and makes every pixel part of the object, while
// object-info starts at 1.
const Registration skeleton{
    "passthrough",
    Command{
        .name = "skeleton",
        .summary = "Thin the object of a binary picture to one-pixel lines (white on black)",
        .rule = "The pixels whose 8-bit gray level is at least --threshold are thinned (Zhang-Suen, until no pixel "
                "changes) to 8-connected lines one pixel wide, written white on black.",
        .exports = "Qx_SkeletonBitmap",
        .params = {param::integer("threshold", 0, 255, 128, "gray levels from this on are the object")},
        .run = [](Invocation& in) -> int32_t {
            // The skeleton replaces the input picture, so the gray levels it was derived from are
            // gone afterwards.
            return Qx_SkeletonBitmap(in.picture(), static_cast<int32_t>(in.integer("threshold")));
        },
    }};

// Being 4-connected, the outside does not leak through diagonal gaps: an area enclosed by pixels
// that touch only at their corners still counts as a hole and is filled. A bay that reaches the
// picture's border along pixel sides is left open.
const Registration holes_removal{
    "passthrough",
    Command{
        .name = "holes-removal",
        .summary = "Fill the holes of the region (give it with --region) and write the filled region as a mask",
        .rule = "Every 4-connected part of the picture outside the region that does not reach the picture's border "
                "joins the region, and the filled region is written as a mask: 255 inside, 0 outside.",
        .exports = "Qx_HolesRemovalBitmapRgn",
        .writes = "the filled region as an 8-bit gray mask the size of the input: 255 inside, 0 outside (as region-mask)",
        .run = [](Invocation& in) -> int32_t {
            // What changes is the region: the picture written is its mask.
            const int32_t r = Qx_HolesRemovalBitmapRgn(in.picture());
            // On failure the mask is not written, so the caller gets the code of the filling step
            // and not that of the mask.
            if (r != FX_SUCCESS) return r;
            // Has to follow the filling, since it draws the region as it stands at that moment;
            // the other way round the mask would still show the holes. Its own status becomes the
            // result of the command.
            return region_as_mask(in.picture());
        },
    }};

}  // namespace

// Has no effect when run; it gives other files something to refer to, so that the registrations
// above can be linked in from a static library.
void keep_passthrough() {}

}  // namespace qx
