// Commands of the convolution family beyond the spatial filter, emboss and
// sharpen: high-pass, mask convolution, user filter, unsharp mask.
#include <cstdint>
#include <vector>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Describes convolution commands as static data and hands the work to the effects library; no
// pixel arithmetic happens here. Each Registration is a file-scope constant that pairs a family
// name with a Command. The params give names, ranges and defaults, and the run lambda reads the
// values back from the Invocation by the same names, so a renamed parameter has to change in both
// places. The run lambdas return the library's status code unchanged. Only the user filter needs
// more: a check across several parameters, and a packed block of 32-bit words built before its
// call.
constexpr int64_t kInt32Min = INT32_MIN;
constexpr int64_t kInt32Max = INT32_MAX;

// Worked by the rule below for an 8-bit sample o = 100 whose surroundings also average 100: h =
// (100 - 100 + 255) / 2 = 127. At opacity 50 the result is (127 * 50 + 100 * 50) / 100 = 113, at
// opacity 100 it is 127.
const Registration high_pass{
    "convolution",
    Command{
        .name = "high-pass",
        .summary = "Keep the fine detail, flatten the broad tones to mid-gray, blended by an opacity",
        .rule = "Every sample o becomes (h opacity + o (100 - opacity)) / 100 with h = (o - b + MAX) / 2, b the mean "
                "of the square of side 2 radius + 1 around it and MAX 255 or 65535; every division rounds down, so a "
                "flat picture turns mid-gray.",
        .exports = "Qx_HighPassFilterBitmap",
        .params =
            {
                param::integer("radius", 1, 1 << 20, 5, "box blur radius: the blur covers 2 radius + 1 pixels"),
                param::integer("opacity", 0, 100, 100, "percent of the high-pass result blended in"),
            },
        .run = [](Invocation& in) -> int32_t {
            // Values inside the declared ranges fit 32 bits, so these casts lose nothing. Raising
            // a maximum in params means checking the cast here as well.
            return Qx_HighPassFilterBitmap(in.picture(), static_cast<int32_t>(in.integer("radius")),
                                           static_cast<uint32_t>(in.integer("opacity")));
        },
    }};

// Angle and depth are both in hundredths: 4500 turns the mask by 45 degrees, and a depth of 250
// scales it by 2.5. The numbers beside the type names are what the library receives, so the names
// may change but the numbers may not.
const Registration mask_convolution{
    "convolution",
    Command{
        .name = "mask-convolution",
        .summary = "Directional relief or edges from a turned mask of any size",
        .rule = "One of four zero-sum masks of side --size, turned by --angle (hundredths of a degree) and scaled by "
                "--depth / 100, is spread bilinearly onto integer taps; every sample becomes the bias (128 or 32768 for "
                "the relief types, 0 for the edge types) plus the taps' weighted samples, clamped to the sample range.",
        .exports = "Qx_MaskConvolutionBitmap",
        .params =
            {
                param::integer("angle", kInt32Min, kInt32Max, 0, "turn of the mask in hundredths of a degree"),
                param::integer("depth", 0, UINT32_MAX, 100, "strength in hundredths"),
                param::integer("size", 3, QX_MASK_CONVOLUTION_MAX_SIZE, 3, "side of the mask in pixels"),
                param::choice("type", {{"relief-line", 0}, {"edge-pair", 1}, {"relief-border", 2}, {"edge-border", 3}},
                              0, "mask: relief types add mid-gray, edge types keep only the edges"),
            },
        .run = [](Invocation& in) -> int32_t {
            // Depth may go up to UINT32_MAX and therefore needs the unsigned cast; as int32_t,
            // anything above 2147483647 would turn negative. The angle is signed, so a turn in
            // either direction can be given.
            return Qx_MaskConvolutionBitmap(in.picture(), static_cast<int32_t>(in.integer("angle")),
                                            static_cast<uint32_t>(in.integer("depth")),
                                            static_cast<uint32_t>(in.integer("size")),
                                            static_cast<uint32_t>(in.choice("type")));
        },
    }};

// The anchor's upper limit cannot be stated in params, because it depends on the size of the
// kernel given in the same call. The declared range only keeps it non-negative and within 32 bits;
// check compares it with the kernel.
const Registration user_filter{
    "convolution",
    Command{
        .name = "user-filter",
        .summary = "Your own rectangular kernel with a free anchor: weighted sum, maximum or minimum product",
        .rule = "With the kernel's anchor on the pixel and s the samples under it (edges repeated): sum gives "
                "clamp(bias + sum(k s) / divisor); max and min give clamp(bias + P / divisor), P the largest or smallest "
                "product k s.",
        .exports = "Qx_UserFilterBitmap",
        .params =
            {
                param::required(param::kernel("kernel", false, "coefficients, top row first")),
                param::optional_integer("center-x", 0, kInt32Max, "kernel column on the output pixel",
                                        "the middle column"),
                param::optional_integer("center-y", 0, kInt32Max, "kernel row on the output pixel", "the middle row"),
                param::integer("divisor", kInt32Min, kInt32Max, 1, "the result is divided by it; not 0"),
                [] {
                    // 8-bit scale, as every level: the range keeps x 257 inside 32 bits.
                    Param p = param::integer("bias", kInt32Min / 257, kInt32Max / 257, 0,
                                             "added after the division (8-bit scale: x 257 for 16-bit pictures, "
                                             "x 16 for 12-bit)");
                    // Marks the bias as a level, so that run can fetch it with in.level, scaled to
                    // the picture's depth. The limits are divided by 257 for that reason: 8355967
                    // * 257 = 2147483519 still fits int32_t, one step more would not.
                    p.level = true;
                    return p;
                }(),
                param::choice("type", {{"sum", 0}, {"max", 1}, {"min", 2}}, 0,
                              "weighted sum, largest or smallest product"),
            },
        .check =
            [](const Invocation& in) {
                // Zero lies inside the divisor's declared range, which covers negative and
                // positive values alike, so it has to be refused separately. Run does not test it
                // again.
                if (in.integer("divisor") == 0) in.usage_error("--divisor 0 divides by zero");
                const Kernel& k = in.kernel("kernel");
                // The anchor is zero-based, so a kernel of 5 columns accepts 0 to 4. An anchor
                // that was not given is skipped here, since run derives it from the kernel and it
                // then lies inside.
                if (in.given("center-x") && in.integer("center-x") >= k.columns)
                    in.usage_error("--center-x lies outside the kernel");
                if (in.given("center-y") && in.integer("center-y") >= k.rows)
                    in.usage_error("--center-y lies outside the kernel");
            },
        .run = [](Invocation& in) -> int32_t {
            // A reference is enough: the kernel belongs to the Invocation, which outlives this
            // call.
            const Kernel& k = in.kernel("kernel");
            // The order of these eight words is the layout the library reads through UserFilter,
            // so none may be moved, added or dropped on its own. A missing anchor becomes the
            // middle by integer division: 3 columns give column 1, 4 columns give column 2, the
            // right one of the two middle columns.
            std::vector<int32_t> words = {
                QX_USER_FILTER_STRUCT_SIZE,
                k.columns,
                k.rows,
                static_cast<int32_t>(in.given("center-x") ? in.integer("center-x") : k.columns / 2),
                static_cast<int32_t>(in.given("center-y") ? in.integer("center-y") : k.rows / 2),
                static_cast<int32_t>(in.integer("divisor")),
                static_cast<int32_t>(in.level("bias")),
                static_cast<int32_t>(in.choice("type")),
            };
            // The coefficients follow the header directly in the same block. Inserting may move
            // the vector's storage, so words.data() must not be taken before this line.
            words.insert(words.end(), k.values.begin(), k.values.end());
            return Qx_UserFilterBitmap(in.picture(), reinterpret_cast<const UserFilter*>(words.data()));
        },
    }};

// Worked by the rule below with s = 120, b = 100, amount 100 and threshold 5: d = 20 and g = 1,
// and 20 is above 5, so the sample becomes 120 + 20 - 5 = 135. Taking the threshold off again
// avoids a jump between samples just below and just above it.
const Registration unsharp_mask{
    "convolution",
    Command{
        .name = "unsharp-mask",
        .summary = "Sharpen by the difference from a blurred copy, above a threshold",
        .rule = "With b the Gaussian blur of --radius, d = s - b and g = amount / 100, a sample whose |d g| is above "
                "--threshold becomes s + d g - sign(d) threshold, rounded and clamped; the others keep their value. "
                "--color-type luminance changes only the luminance of 8-bit colour pictures.",
        .exports = "Qx_UnsharpMaskBitmap",
        .params =
            {
                param::integer("amount", 0, kInt32Max, 100, "percent of the difference added back"),
                param::integer("radius", 1, 32767, 2, "blur radius"),
                param::level("threshold", 0, "differences up to this size are left alone"),
                param::choice("color-type", {{"samples", 1}, {"luminance", 2}}, 1,
                              "sharpen every sample, or only the luminance of 8-bit colour pictures"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The threshold is read with in.level, matching its param::level declaration, while
            // amount and radius are plain integers that do not depend on the sample depth.
            return Qx_UnsharpMaskBitmap(in.picture(), static_cast<int32_t>(in.integer("amount")),
                                        static_cast<int32_t>(in.integer("radius")),
                                        static_cast<int32_t>(in.level("threshold")),
                                        static_cast<int32_t>(in.choice("color-type")));
        },
    }};

}  // namespace

// Does nothing itself, but is the one name here that other files can refer to, as the
// registrations sit in an unnamed namespace. When this object comes from a static library, a
// reference to such a function makes the linker take it in, and the registrations with it.
void keep_high_pass_mask_user_unsharp() {}

}  // namespace qx
