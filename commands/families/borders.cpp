// Commands of the borders family: a border around the input, a frame picture over it.
#include <climits>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// With the defaults the border lies outside and is 10 pixels wide on each side, so a 100 x 80
// picture becomes 120 x 100. The same widths with --location inside cover the outer pixels and
// leave the size alone.
const Registration add_border{
    "borders",
    Command{
        .name = "add-border",
        .summary = "Paint a solid, gradient or tiled border inside or around the picture, with bevels and a shadow",
        .rule = "A border of the given widths inside the picture or around it (then the picture grows by them): a "
                "solid colour, a gradient or a tiled pattern, then bevels or rings lightened or darkened by "
                "effect-intensity / 1000, and a shadow that fades over --shadow-size pixels.",
        .exports = "Qx_AddBorder",
        .region = RegionUse::None,
        .writes = "the input's depth and kind; an outside border enlarges it by the widths",
        .output_size = [](Invocation& in) -> std::pair<int64_t, int64_t> {
            // Computes the resulting width and height from the options alone, before anything is
            // painted. It has to stay in step with the widths and location that the run lambda
            // passes on.
            const BitmapDescriptor* b = in.picture();
            if (in.choice("location") != BORDER_OUTSIDE) return {b->Width, b->Height};
            // The sums are made in 64 bits: a large picture plus two borders of up to 1000000 each
            // could pass the 32-bit limit.
            return {int64_t{b->Width} + in.integer("left") + in.integer("right"),
                    int64_t{b->Height} + in.integer("top") + in.integer("bottom")};
        },
        .sized_by = "--left, --top, --right and --bottom",
        .params =
            {
                param::integer("left", 0, 1000000, 10, "border width on the left"),
                param::integer("top", 0, 1000000, 10, "border width at the top"),
                param::integer("right", 0, 1000000, 10, "border width on the right"),
                param::integer("bottom", 0, 1000000, 10, "border width at the bottom"),
                param::choice("location", {{"inside", BORDER_INSIDE}, {"outside", BORDER_OUTSIDE}}, BORDER_OUTSIDE,
                              "over the picture's outer pixels, or around it (the picture grows)"),
                param::choice("style",
                              {{"solid", BORDER_STYLE_SOLID},
                               {"gradient", BORDER_STYLE_GRADIENT},
                               {"pattern", BORDER_STYLE_PATTERN}},
                              BORDER_STYLE_SOLID, "what the border is painted with"),
                param::colour("color", 0x000000, "solid colour, first gradient colour"),
                param::colour("gradient-color", 0xFFFFFF, "second gradient colour"),
                param::choice("gradient-style", {{"inside-out", 0}, {"tubes", 1}, {"bars", 2}}, 0,
                              "first colour inside to second outside, tubes along the sides, or bars with corner rings"),
                param::picture("pattern", "the tile of the pattern style"),
                param::choice("edge-effect",
                              {{"none", BORDER_EDGE_NONE},
                               {"bevel", BORDER_EDGE_BEVEL},
                               {"bevel-inverted", BORDER_EDGE_BEVEL_INVERTED},
                               {"rings", BORDER_EDGE_RINGS}},
                              BORDER_EDGE_NONE, "rings of the border lightened or darkened"),
                param::integer("effect-intensity", INT32_MIN, INT32_MAX, 300,
                               "edge-effect amount, -1000..1000 (beyond, the border refuses it)"),
                param::choice("effect-direction", {{"middle", 0}, {"outer", 1}}, 1,
                              "rings: where the strongest change goes"),
                param::flag("shadow", "draw a shadow around the picture's place"),
                param::integer("shadow-size", 0, 1000000, 10, "shadow length in pixels"),
                param::choice("shadow-direction",
                              {{"top-left", BORDER_SHADOW_TOP_LEFT},
                               {"bottom-right", BORDER_SHADOW_BOTTOM_RIGHT},
                               {"all-around", BORDER_SHADOW_ALL_AROUND}},
                              BORDER_SHADOW_BOTTOM_RIGHT, "where the shadow falls"),
                param::flag("shadow-fade", "change linearly from dark to light instead of fading the darkening"),
            },
        .check =
            [](const Invocation& in) {
                // The pattern style cannot paint without a tile. The reverse is accepted: a
                // pattern given with another style is still handed over, and the style stays as
                // chosen.
                if (in.choice("style") == BORDER_STYLE_PATTERN && !in.given("pattern"))
                    in.usage_error("--style pattern needs --pattern");
            },
        .run = [](Invocation& in) -> int32_t {
            // Value initialisation zeroes the record, so a field that is not assigned below
            // reaches the call as zero and not as stack garbage.
            BorderOptions o{};
            o.StructSize = QX_BORDER_OPTIONS_STRUCT_SIZE;
            // The four widths are limited to 0..1000000 by their parameters, so the narrowing
            // casts cannot change them.
            o.LeftWidth = static_cast<int32_t>(in.integer("left"));
            o.TopWidth = static_cast<int32_t>(in.integer("top"));
            o.RightWidth = static_cast<int32_t>(in.integer("right"));
            o.BottomWidth = static_cast<int32_t>(in.integer("bottom"));
            // The choice tables for location, style, edge effect and shadow direction hold the
            // BORDER_ constants themselves, so the chosen number goes straight into the record. A
            // new choice needs the value the effect expects, not a running index.
            o.Location = static_cast<int32_t>(in.choice("location"));
            o.Style = static_cast<int32_t>(in.choice("style"));
            o.EdgeEffect = static_cast<int32_t>(in.choice("edge-effect"));
            // Null is possible here just for the solid and gradient styles, because the check
            // lambda refuses the pattern style without a picture.
            o.PatternBitmap = in.given("pattern") ? in.other_picture("pattern") : nullptr;
            o.GradientStyle = static_cast<int32_t>(in.choice("gradient-style"));
            o.Color = in.colour("color");
            o.GradientColor = in.colour("gradient-color");
            // Passed on without clamping. The parameter accepts the whole 32-bit range, so a value
            // such as 1500 gets as far as the call, whose refusal is explained below.
            o.EffectIntensity = static_cast<int32_t>(in.integer("effect-intensity"));
            o.EffectDirection = static_cast<int32_t>(in.choice("effect-direction"));
            o.Shadow = in.flag("shadow") ? 1 : 0;
            o.ShadowSize = static_cast<int32_t>(in.integer("shadow-size"));
            o.ShadowDirection = static_cast<int32_t>(in.choice("shadow-direction"));
            o.ShadowFade = in.flag("shadow-fade") ? 1 : 0;
            const int32_t r = Qx_AddBorder(in.picture(), &o);
            // This one code is put into words as an effect-intensity outside its limits, quoting
            // the value that was sent. Other errors leave in.failure untouched.
            if (r == FX_ERR_OUT_OF_RANGE)
                in.failure = "--effect-intensity " + std::to_string(o.EffectIntensity) + " is outside -1000..1000";
            // The text only supplements the result: the code from the call is returned unchanged,
            // on success as well as on failure.
            return r;
        },
    }};

// Unlike add-border, this command declares no output size. With --fit the result takes the size of
// the scaled frame, which depends on the hole and not simply on the options.
const Registration add_frame{
    "borders",
    Command{
        .name = "add-frame",
        .summary = "Lay a frame picture with a transparent hole over the picture",
        .rule = "The frame's pixels outside its hole are laid over the picture: the frame is stretched to the "
                "picture, or with --fit scaled so that its hole holds the picture, which is given a black border up to "
                "the frame's size.",
        .exports = "Qx_AddFrame",
        .region = RegionUse::None,
        .writes = "the input's depth and kind; fitting enlarges it to the scaled frame's size",
        .params =
            {
                param::required(param::picture("frame", "the frame picture")),
                param::optional_integer("hole-color", 0, 0xFFFFFF,
                                        "the hole is the frame's pixels of this colour (0xBBGGRR)",
                                        "the area around the frame's centre"),
                param::integer("tolerance", 0, 255, 16, "colour distance of the centre area"),
                param::flag("fit", "scale the frame's hole to the picture and pad the picture with black"),
                param::flag("quality", "resize the frame smoothly instead of by nearest pixels"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The record starts zeroed and states its size in StructSize, as the border record
            // does.
            FrameOptions o{};
            o.StructSize = QX_FRAME_OPTIONS_STRUCT_SIZE;
            o.Frame = in.other_picture("frame");
            o.CopyFrame = 1;
            // A separate switch is needed because 0 is a valid hole colour: --hole-color 0 means a
            // black hole, while leaving the option out means the area around the frame's centre.
            // Both cases store 0 in HoleColor.
            o.UseHoleColor = in.given("hole-color") ? 1 : 0;
            // The parameter's range of 0..0xFFFFFF fits a COLORREF, with red in the low byte:
            // 0x0000FF, or 255, selects a pure red hole.
            o.HoleColor = in.given("hole-color") ? static_cast<COLORREF>(in.integer("hole-color")) : 0;
            // The field is a single byte, and the option's 0..255 range fills it exactly. With a
            // wider range, 256 would wrap to 0 here.
            o.Tolerance = static_cast<uint8_t>(in.integer("tolerance"));
            o.FitPicture = in.flag("fit") ? 1 : 0;
            o.Quality = in.flag("quality") ? 1 : 0;
            // The result goes back as it is, with no text added to in.failure in this command.
            return Qx_AddFrame(in.picture(), &o);
        },
    }};

}  // namespace

// Empty, but visible outside this file, unlike the two registrations: code that refers to it makes
// the linker keep this object file when it comes from a library.
void keep_borders() {}

}  // namespace qx
