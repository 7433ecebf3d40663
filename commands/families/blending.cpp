// Commands of the blending family: a second picture laid over the input.
#include <climits>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Half of the opacity scale the two pictures blend on (the row format of the blend).
int32_t half_opacity(const BitmapDescriptor* dst, const BitmapDescriptor* src) {
    // The scale depends on both pictures, so depth and grayness are read for each. The tests below
    // are ordered: an 8-bit side can settle the scale before the 12-bit flag counts.
    const bool grayDst = KrnGrayKind(dst) != 0, graySrc = KrnGrayKind(src) != 0;
    const int32_t bd = dst->BitsPerPixel, bs = src->BitsPerPixel;
    const bool twelve = bd == 12 || bs == 12;
    // A gray destination of 8 bits or fewer settles the answer whatever the source is. This has to
    // come before the 12-bit case: an 8-bit gray input under a 12-bit source gives 128, not 2048.
    if (grayDst && bd <= 8) return 128;
    // A colour picture of at most 32 bits on either side also means the 8-bit scale, so a 24-bit
    // input under a 48-bit source gives 128. A gray source of 8 bits does not count here: under a
    // 16-bit gray input it falls through to 32768.
    if ((bd <= 32 && !grayDst) || (bs <= 32 && !graySrc)) {
        if (!(grayDst && graySrc && (bd == 16 || bd == 12 || bs == 16 || bs == 12))) return 128;
    }
    // What gets here blends on a wide scale. One 12-bit picture is enough for 2048, half of 4096;
    // otherwise the half is 32768, half of 65536.
    return twelve ? 2048 : 32768;
}

// Builds the parameters the three blend commands share and appends each command's own after them.
// rect_of reads these options back by name, so a name changed here has to change there too.
std::vector<Param> placement(std::vector<Param> extra) {
    // The limits are those of a 32-bit int, which keeps the casts in rect_of lossless. Width and
    // height have no fixed default because it depends on the source picture; rect_of fills it in.
    std::vector<Param> p = {
        param::required(param::picture("src", "the picture laid over the input")),
        param::integer("dst-x", INT_MIN, INT_MAX, 0, "left edge of the rectangle in the input"),
        param::integer("dst-y", INT_MIN, INT_MAX, 0, "top edge of the rectangle in the input"),
        param::optional_integer("width", INT_MIN, INT_MAX, "width of the rectangle", "the source's width"),
        param::optional_integer("height", INT_MIN, INT_MAX, "height of the rectangle", "the source's height"),
        param::integer("src-x", INT_MIN, INT_MAX, 0, "left edge of the rectangle in the source"),
        param::integer("src-y", INT_MIN, INT_MAX, 0, "top edge of the rectangle in the source"),
    };
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

// One size serves both pictures, since the blend is not scaled: the rectangle at dstX, dstY in the
// input matches the one at srcX, srcY in the source. Values are stored as given, negative ones
// included.
struct Rect {
    int32_t dstX, dstY, width, height, srcX, srcY;
};

// Turns the options into a rectangle. A missing width or height becomes the full size of the
// source, without subtracting the source offset: a source 100 pixels wide with --src-x 20 still
// asks the blend call for a width of 100.
Rect rect_of(Invocation& in, const BitmapDescriptor* src) {
    return {static_cast<int32_t>(in.integer("dst-x")), static_cast<int32_t>(in.integer("dst-y")),
            in.given("width") ? static_cast<int32_t>(in.integer("width")) : src->Width,
            in.given("height") ? static_cast<int32_t>(in.integer("height")) : src->Height,
            static_cast<int32_t>(in.integer("src-x")), static_cast<int32_t>(in.integer("src-y"))};
}

// Asks whether the option was given instead of testing its value, so an explicit --opacity 0 stays
// 0 and does not turn into half the scale.
int32_t opacity_of(Invocation& in, const BitmapDescriptor* dst, const BitmapDescriptor* src) {
    return in.given("opacity") ? static_cast<int32_t>(in.integer("opacity")) : half_opacity(dst, src);
}

// The fixed range reaches 65535, but the real top depends on the two pictures, so the lambda works
// it out from them: half 128 gives 2 * 128 - 1 = 255, 2048 gives 4095 and 32768 gives 65535. The
// registrations below use this object while they are being constructed, so it must stay defined
// above them in this file.
const Param kOpacity = param::at_most(
    param::optional_integer("opacity", 0, 65535,
                            "weight of the source: 0..255 for 8-bit samples, 0..65535 for 16-bit (0..4095 for 12-bit)",
                            "half the scale"),
    [](Invocation& in) -> int64_t { return 2 * int64_t{half_opacity(in.picture(), in.other_picture("src"))} - 1; },
    "the top of the scale the two pictures blend on: 255 for 8-bit samples, 4095 for 12-bit, 65535 for 16-bit");

// By the stated rule, with S = 256 an input sample of 200 under a source sample of 100 at opacity
// 64 becomes (200 * 192 + 100 * 64) / 256 = 175.
const Registration alpha{
    "blending",
    Command{
        .name = "alpha-blend",
        .summary = "Lay a rectangle of another picture over the input with one opacity",
        .rule = "In the rectangle d = floor((d (S - w) + s w) / S): s the second picture's sample, w the opacity, S "
                "256 for 8-bit samples and 65536 for 16-bit ones.",
        .exports = "Qx_AlphaBlendBitmap",
        .region = RegionUse::WholePicture,
        .params = placement({kOpacity}),
        .run = [](Invocation& in) -> int32_t {
            // The source is fetched first because its size supplies a missing width or height.
            BitmapDescriptor* src = in.other_picture("src");
            const Rect r = rect_of(in, src);
            // The default opacity is computed from the same two pictures that are blended, so it
            // lies on the scale that kOpacity's upper limit was taken from.
            return Qx_AlphaBlendBitmap(in.picture(), r.dstX, r.dstY, r.width, r.height, src, r.srcX, r.srcY,
                                       opacity_of(in, in.picture(), src));
        },
    }};

// There is no opacity option here: the required mask gives the weight sample by sample. White in
// this mask takes the source, the reverse of the mask in texture-blend, so one mask picture has
// opposite effects in the two commands.
const Registration feather{
    "blending",
    Command{
        .name = "feather-blend",
        .summary = "Lay another picture over the input, each sample weighted by a mask picture",
        .rule = "As alpha-blend, each sample weighted by the mask's matching sample m: d = floor((d (S - m) + s m) / "
                "S), so black in the mask keeps the input and white takes the second picture.",
        .exports = "Qx_FeatherAlphaBlendBitmap",
        .region = RegionUse::WholePicture,
        .params = placement({
            param::required(param::picture("mask", "weights of the source (0 keeps the input, white takes the source)")),
            param::integer("mask-x", INT_MIN, INT_MAX, 0, "mask column under the first blended column"),
            param::integer("mask-y", INT_MIN, INT_MAX, 0, "mask row under the first blended row"),
        }),
        .run = [](Invocation& in) -> int32_t {
            BitmapDescriptor* src = in.other_picture("src");
            const Rect r = rect_of(in, src);
            // The mask has its own offset, separate from the source's, so moving --src-x does not
            // move the mask along with it.
            return Qx_FeatherAlphaBlendBitmap(in.picture(), r.dstX, r.dstY, r.width, r.height, src, r.srcX, r.srcY,
                                              in.other_picture("mask"), static_cast<int32_t>(in.integer("mask-x")),
                                              static_cast<int32_t>(in.integer("mask-y")));
        },
    }};

// The texture shifts the mask around its middle. With S = 256, a mask sample of 128 under a
// texture sample of 128 stays 128 + 128 - 128 = 128, while a texture sample of 200 raises it to
// 200 and so keeps more of the input.
const Registration texture{
    "blending",
    Command{
        .name = "texture-blend",
        .summary = "Lay another picture over the input through a transparency mask, optionally modulated by a tiled texture",
        .rule = "With a the mask's sample (MAX keeps the input), modulated by the tiled texture t as v = clamp(a + t "
                "- S / 2), u = floor((s (S - v) + d v) / S) and then d = floor((d (S - w) + u w) / S) with the opacity "
                "w; without a mask, the plain blend of alpha-blend.",
        .exports = "Qx_TextureAlphaBlendBitmap",
        .region = RegionUse::WholePicture,
        .params = placement({
            kOpacity,
            param::picture("mask", "transparency (white keeps the input), covering the rectangle"),
            param::picture("texture", "tiled gray modulation of the mask (mid gray is neutral); needs --mask"),
            param::integer("texture-x", INT_MIN, INT_MAX, 0, "texture column at the rectangle's corner"),
            param::integer("texture-y", INT_MIN, INT_MAX, 0, "texture row at the rectangle's corner"),
        }),
        .check =
            [](const Invocation& in) {
                // The texture acts by changing mask samples, so without a mask it would have
                // nothing to work on. The combination is refused instead of being ignored
                // silently.
                if (in.given("texture") && !in.given("mask")) in.usage_error("--texture needs --mask");
            },
        .run = [](Invocation& in) -> int32_t {
            BitmapDescriptor* src = in.other_picture("src");
            const Rect r = rect_of(in, src);
            // A null mask selects the plain blend. The option is tested first, so other_picture is
            // asked just for pictures the user named.
            BitmapDescriptor* mask = in.given("mask") ? in.other_picture("mask") : nullptr;
            BitmapDescriptor* tex = in.given("texture") ? in.other_picture("texture") : nullptr;
            // The origin is passed even when there is no texture and is then 0, 0 by default. It
            // is a local whose address goes to the call, so it must outlive that call.
            const POINT origin{static_cast<int32_t>(in.integer("texture-x")), static_cast<int32_t>(in.integer("texture-y"))};
            return Qx_TextureAlphaBlendBitmap(in.picture(), r.dstX, r.dstY, r.width, r.height, src, r.srcX, r.srcY,
                                              mask, opacity_of(in, in.picture(), src), tex, &origin);
        },
    }};

// The input serves to carry the shape and to supply default sizes; its pixels are replaced by the
// mask at the end. With the defaults, the stated rule paints 32 frames of gray 0, 8, 16 and so on
// up to 31 * 8 = 248, so the length ends the fade before the maximum level does.
const Registration faded{
    "blending",
    Command{
        .name = "faded-mask",
        .summary = "Write a mask whose grays fall off from the edge of a shape (the output is the mask)",
        .rule = "One-pixel frames of rising gray are painted from the shape's edge, inward (or --outward within "
                "--margin): level 0 first, + --level-step after every --level-repeat frames, until --max-level or "
                "--fade-length frames; the rest is finished as --finish says.",
        .exports = "Qx_CreateFadedMask",
        .region = RegionUse::None,
        .writes = "a 24-bit colour mask the size of the shape's frame: grays that fall off from the edge of the shape, the fill colour where the fade does not reach",
        .params =
            {
                param::choice("shape", {{"ellipse", 0}, {"rectangle", 1}}, 0, "the shape the fade follows"),
                param::optional_integer("left", INT_MIN, INT_MAX, "left edge of the shape", "a quarter in"),
                param::optional_integer("top", INT_MIN, INT_MAX, "top edge of the shape", "a quarter in"),
                param::optional_integer("right", INT_MIN, INT_MAX, "right edge of the shape (exclusive)",
                                        "a quarter in"),
                param::optional_integer("bottom", INT_MIN, INT_MAX, "bottom edge of the shape (exclusive)",
                                        "a quarter in"),
                param::integer("fade-length", 1, 100000, 32, "number of frames to paint"),
                param::integer("level-step", 1, 255, 8, "gray increase after each group of frames"),
                param::integer("level-repeat", 1, 100000, 1, "frames painted with one gray"),
                param::integer("margin", 0, 100000, 16, "outward fades: room around the shape"),
                param::integer("max-level", 0, 255, 255, "the fade stops once the gray reaches it"),
                param::flag("outward", "fade outside the shape instead of inside"),
                param::flag("invert", "frames of 255 - level"),
                param::choice("finish", {{"fill", 0}, {"white", 2}, {"black", 6}}, 0,
                              "the area the fade does not reach: fill colour, white or black"),
                param::colour("fill-color", 0xFFFFFF, "colour of the area the fade does not cover"),
            },
        .run = [](Invocation& in) -> int32_t {
            BitmapDescriptor* picture = in.picture();
            // The defaults leave a quarter free on each side. Right and bottom subtract the same
            // truncated quarter, which keeps the shape centred: a width of 10 gives 10 / 4 = 2, so
            // left is 2 and right is 8, exclusive.
            const RECT shape{
                in.given("left") ? static_cast<int32_t>(in.integer("left")) : picture->Width / 4,
                in.given("top") ? static_cast<int32_t>(in.integer("top")) : picture->Height / 4,
                in.given("right") ? static_cast<int32_t>(in.integer("right")) : picture->Width - picture->Width / 4,
                in.given("bottom") ? static_cast<int32_t>(in.integer("bottom")) : picture->Height - picture->Height / 4};
            // The shape travels as the picture's region: Qx_CreateFadedMask below gets the picture
            // but no rectangle, so the region must be set before that call.
            int32_t r = in.choice("shape") == 0 ? DisSetRegionEllipse(picture, nullptr, &shape, DIS_REGION_SET)
                                                : DisSetRegionRect(picture, nullptr, &shape, DIS_REGION_SET);
            if (r != FX_SUCCESS) return r;
            if (in.flag("outward") && DisHasRegion(picture)) {
                // The mask is the shape's bounds with the margin on every side:
                // the call refuses one larger than the picture and than a made
                // picture may be; the user learns why before it is made.
                RECT bounds{};
                if ((r = DisGetRegionBounds(picture, nullptr, &bounds)) != FX_SUCCESS) return r;
                // The mask extends one pixel beyond the margin on each side. Bounds 100 wide with
                // a margin of 16 give grow = 17 and a width of 100 + 34 = 134.
                const int64_t grow = in.integer("margin") + 1;
                // The right edge is widened to 64 bits before the subtraction, so far-apart
                // coordinates cannot overflow the 32-bit type they are stored in.
                const int64_t w = int64_t{bounds.right} - bounds.left + 2 * grow;
                const int64_t h = int64_t{bounds.bottom} - bounds.top + 2 * grow;
                if (!qx_made_picture_allowed(w, h, 24, int64_t{picture->Width} * picture->Height)) {
                    // The refusal drops the region set above and puts its explanation in
                    // in.failure before the error code is returned. No mask has been made yet, so
                    // there is nothing else to release.
                    DisFreeRegion(picture);
                    in.failure =
                        made_picture_refusal("--outward --margin " + std::to_string(in.integer("margin")), w, h, 24);
                    return QX_ERR_PICTURE_TOO_LARGE;
                }
            }
            // The finish choices 0, 2 and 6 are flag values already, so they need no translation
            // and further flags can be combined with them.
            int32_t flags = static_cast<int32_t>(in.choice("finish"));
            if (in.flag("outward")) flags |= FADE_OUTWARD;
            if (in.flag("invert")) {
                flags |= FADE_INVERT;
                // White (2) and black (6) differ in a single bit, so an exclusive or turns each
                // into the other, which a plain or could not do. The test keeps the fill finish,
                // which adds no bits, out of the swap.
                if (flags & FADE_FINISH_PLAIN) flags ^= FADE_FINISH_SWAP;  // inverted grays swap black and white
            }
            // Zeroed so that the Flags test after a failure is meaningful even if the call gave up
            // before filling in the descriptor.
            BitmapDescriptor mask{};
            r = Qx_CreateFadedMask(picture, &mask, QX_BITMAP_STRUCT_SIZE, static_cast<int32_t>(in.integer("fade-length")),
                                   static_cast<int32_t>(in.integer("level-step")),
                                   static_cast<int32_t>(in.integer("level-repeat")),
                                   static_cast<int32_t>(in.integer("margin")), flags,
                                   static_cast<int32_t>(in.integer("max-level")), in.colour("fill-color"));
            // On failure the input picture stays in place, and a mask whose pixels were already
            // allocated is released here, since nothing else holds it.
            if (r != FX_SUCCESS) {
                if (mask.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&mask);
                return r;
            }
            // The mask becomes the picture that is written.
            KrnFreeBitmap(picture);
            *picture = mask;
            // The struct assignment handed the mask's pixels to the picture, so the local
            // descriptor must not be freed as well. The old pixels had to be freed before it,
            // because the assignment overwrites the descriptor that refers to them.
            return r;
        },
    }};

}  // namespace

// The registrations above have internal linkage and cannot be named from elsewhere. A reference to
// this empty function lets a linker pull the object file out of a static library, and the
// registrations come with it.
void keep_blending() {}

}  // namespace qx
