// Commands of the convolution family: spatial filter, emboss, sharpen,
// high-pass, mask convolution, user filter, unsharp mask.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Both limits are held as 64-bit values, so they can be compared with a 64-bit sum without
// narrowing it first.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The type of the start value sets the type of the running total. With a plain 0 the additions
// would be stored in an int, and large coefficients could overflow before the range check sees the
// sum. A kernel without values sums to 0.
int64_t kernel_sum(const Kernel& k) { return std::accumulate(k.values.begin(), k.values.end(), int64_t{0}); }

// There are two ways in: a built-in filter by number, or the user's own kernel with divisor and
// bias. For a kernel of rows 1 2 1, 2 4 2 and 1 2 1 the default divisor is the sum, 16, so flat
// areas keep their value.
const Registration spatial_filter{
    "convolution",
    Command{
        .name = "spatial-filter",
        .summary = "Correlate the picture with a built-in 3x3 filter or a square kernel of your own",
        .rule = "Every sample becomes clamp(sum(k s) / divisor + bias), the kernel laid over its neighbourhood as it "
                "is written (a correlation; the quotient truncated toward zero, edges repeating the nearest pixel). "
                "--filter takes one of 33 built-in 3x3 kernels instead.",
        .exports = "Qx_SpatialFilterBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::optional_integer(
                    "filter", 0, SPATIAL_BUILTIN_COUNT - 1,
                    "built-in filter: 0-7 emboss N, NE, E, SE, S, SW, W, NW; 8-15 gradient in the same "
                    "directions; 16-21 Laplacian 4, 8, weighted, diagonal, vertical, horizontal; 22-23 Sobel "
                    "horizontal, vertical; 24-25 Prewitt horizontal, vertical; 26-28 shift diagonal, vertical, "
                    "horizontal; 29-32 line horizontal, vertical, rising, falling",
                    "none: give --filter or --kernel"),
                param::kernel("kernel", true, "your own kernel, top row first"),
                param::optional_integer("divisor", kInt32Min, kInt32Max,
                                        "the weighted sum is divided by it, truncating toward zero; not 0",
                                        "the sum of the coefficients, or 1 when that is 0"),
                param::integer("bias", kInt32Min, kInt32Max, 0,
                               "added after the division, on the 8-bit scale (x 257 for 16-bit samples)"),
            },
        .check =
            [](const Invocation& in) {
                // Equal flags cover both mistakes with one test: neither option given, or both.
                const bool builtin = in.given("filter"), own = in.given("kernel");
                if (builtin == own) in.usage_error("give either --filter N or --kernel ROWS");
                // Bias has a default value, so the test asks whether it was given. Even --bias 0
                // is refused next to --filter.
                if (builtin && (in.given("divisor") || in.given("bias")))
                    in.usage_error("--divisor and --bias go with --kernel, not with --filter");
                if (own) {
                    // The divisor has no default, so its value is read after given() has confirmed
                    // it.
                    if (in.given("divisor") && in.integer("divisor") == 0)
                        in.usage_error("--divisor 0 divides by zero");
                    // The sum matters when it has to act as the divisor, which is a 32-bit field.
                    // Two coefficients of 2000000000 add up to 4000000000, above the limit of
                    // 2147483647, and then need an explicit --divisor. A sum of 0 passes, since
                    // the run lambda replaces it.
                    const int64_t sum = kernel_sum(in.kernel("kernel"));
                    if (!in.given("divisor") && (sum < kInt32Min || sum > kInt32Max))
                        in.usage_error("the coefficients sum to " + std::to_string(sum) +
                                       ", beyond a 32-bit divisor: give --divisor");
                }
            },
        .run = [](Invocation& in) -> int32_t {
            // The built-in path returns at once and passes the wrapped number where the other path
            // passes a filter record.
            if (in.given("filter"))
                return Qx_SpatialFilterBitmap(in.picture(), QX_BUILTIN_FILTER(in.integer("filter")));
            const Kernel& k = in.kernel("kernel");
            // Kept in 64 bits until the cast below. The check lambda has limited both sources of
            // this value to the 32-bit range.
            const int64_t divisor = in.given("divisor") ? in.integer("divisor") : kernel_sum(k);
            // The row count serves as both sides of the matrix, so the code depends on the kernel
            // being square.
            const int32_t d = k.rows;
            // The record ends in a matrix of d x d coefficients.
            auto storage = std::make_unique<int32_t[]>(4 + static_cast<size_t>(d) * static_cast<size_t>(d));
            // The buffer holds four header words and then the matrix, so a 3 x 3 kernel takes 4 +
            // 9 = 13 words, or 52 bytes. The unique_ptr still owns it, and the pointer is good
            // until the lambda returns.
            auto* filter = reinterpret_cast<SpatialFilter*>(storage.get());
            filter->StructSize = QX_SPATIAL_FILTER_STRUCT_SIZE;
            // Coefficients that cancel out, such as 8 in the middle of eight times -1, sum to 0.
            // Dividing by 1 then leaves the weighted sum as it is.
            filter->Divisor = divisor == 0 ? 1 : static_cast<int32_t>(divisor);
            filter->Bias = static_cast<int32_t>(in.integer("bias"));
            filter->Dimension = d;
            // Copies the coefficients in their stored order. The count comes from the kernel, so
            // it must not exceed the d x d words reserved above.
            std::memcpy(filter->Matrix, k.values.data(), k.values.size() * sizeof(int32_t));
            return Qx_SpatialFilterBitmap(in.picture(), filter);
        },
    }};

// The two halves of the depth scale meet at 500. There the divisor is (8250 - 8000) / 500 + 1 = 1
// with k = 1, the plain filter. Depth 0 divides by 8250 / 500 + 1 = 17, and depth 1000 instead
// multiplies by k = 8250 / 500 + 1 = 17.
const Registration emboss{
    "convolution",
    Command{
        .name = "emboss",
        .summary = "Emboss: relief lit from one of eight directions",
        .rule = "A 3x3 spatial filter of bias 128 with +k on the lit neighbour and -k on the opposite one: a depth d "
                "up to 500 keeps k = 1 and divides by (8250 - 16 d) / 500 + 1; above 500 the divisor is 1 and k = ((d - "
                "500) 16 + 250) / 500 + 1 (integer divisions).",
        .exports = "Qx_EmbossBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::integer("direction", 0, 7, 0,
                               "where the light comes from: 0 north, 1 north-east, ... 7 north-west"),
                param::integer("depth", 0, 1000, 500,
                               "relief depth: 500 is the plain built-in emboss, 1000 the deepest"),
            },
        .run = [](Invocation& in) -> int32_t {
            // Both ranges start at 0, so the casts to unsigned cannot turn a negative number into
            // a huge one.
            return Qx_EmbossBitmap(in.picture(), static_cast<uint32_t>(in.integer("direction")),
                                   static_cast<uint32_t>(in.integer("depth")));
        },
    }};

// In both formulas the divisor equals the sum of the kernel, so flat areas keep their value.
// Sharpness 500 gives w = 500 * 71 / 999 + 9 = 44 and divides by 36; 1000 gives w = 9 and divides
// by 1; -1000 gives w = 1 and divides by 9, the plain mean.
const Registration sharpen{
    "convolution",
    Command{
        .name = "sharpen",
        .summary = "Sharpen (positive) or soften (negative) the picture",
        .rule = "A 3x3 spatial filter: a sharpness s above 0 gives the centre w = (1000 - s) 71 / 999 + 9 against -1 "
                "around it, divided by w - 8; below 0 a weighted mean, centre w = (s + 1000) 71 / 999 + 1 and 1 around "
                "it, divided by w + 8 (integer divisions).",
        .exports = "Qx_SharpenBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::integer("sharpness", -1000, 1000, 500,
                               "negative softens (-1000 is the 3x3 mean), positive sharpens, 0 changes nothing"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The sign selects between sharpening and softening, so the value has to stay signed
            // on its way to the call.
            return Qx_SharpenBitmap(in.picture(), static_cast<int32_t>(in.integer("sharpness")));
        },
    }};

// On a flat 8-bit area the sample equals the mean, so h = 255 / 2 = 127. With opacity 50, a flat
// tone of 200 becomes (127 * 50 + 200 * 50) / 100 = 163 after rounding down.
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
            // The largest radius, 1 << 20, makes a square of side 2097153, which still fits a
            // 32-bit integer.
            return Qx_HighPassFilterBitmap(in.picture(), static_cast<int32_t>(in.integer("radius")),
                                           static_cast<uint32_t>(in.integer("opacity")));
        },
    }};

// The angle counts hundredths of a degree, so 4500 turns the mask by 45 degrees. Depth counts
// hundredths as well, and its default of 100 leaves the mask's weights unscaled.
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
            // Depth may go up to UINT32_MAX, so it is cast to an unsigned type; the angle may be
            // negative and stays signed.
            return Qx_MaskConvolutionBitmap(in.picture(), static_cast<int32_t>(in.integer("angle")),
                                            static_cast<uint32_t>(in.integer("depth")),
                                            static_cast<uint32_t>(in.integer("size")),
                                            static_cast<uint32_t>(in.choice("type")));
        },
    }};

// For a kernel 1 2 1 over the samples 10 20 30, with divisor 1 and bias 0, the products are 10, 40
// and 30: sum gives 80, max gives 40 and min gives 10.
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
                    // Marks the number as a level, and the run lambda correspondingly reads it
                    // with in.level instead of in.integer. The largest accepted value is 8355967,
                    // and 8355967 * 257 = 2147483519 stays just below the 32-bit limit.
                    p.level = true;
                    return p;
                }(),
                param::choice("type", {{"sum", 0}, {"max", 1}, {"min", 2}}, 0,
                              "weighted sum, largest or smallest product"),
            },
        .check =
            [](const Invocation& in) {
                // The divisor defaults to 1 here, so its value can be read without asking whether
                // it was given.
                if (in.integer("divisor") == 0) in.usage_error("--divisor 0 divides by zero");
                const Kernel& k = in.kernel("kernel");
                // The declared range cannot know the kernel's size, so the upper end is checked
                // here. Positions count from 0: a kernel of three columns accepts 0, 1 and 2.
                if (in.given("center-x") && in.integer("center-x") >= k.columns)
                    in.usage_error("--center-x lies outside the kernel");
                if (in.given("center-y") && in.integer("center-y") >= k.rows)
                    in.usage_error("--center-y lies outside the kernel");
            },
        .run = [](Invocation& in) -> int32_t {
            const Kernel& k = in.kernel("kernel");
            // The record is built as plain 32-bit words, so their order has to match the fields of
            // UserFilter. A missing centre becomes half the size, rounded down: 3 columns give
            // column 1, and 4 columns give column 2, the right one of the middle pair.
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
            // The coefficients follow the eight header words, so a kernel of 3 x 2 makes 14 words
            // in all. Appending can move the vector's storage, which is why data() is taken
            // afterwards.
            words.insert(words.end(), k.values.begin(), k.values.end());
            return Qx_UserFilterBitmap(in.picture(), reinterpret_cast<const UserFilter*>(words.data()));
        },
    }};

// The threshold is compared with the amplified difference and then subtracted from it, so the
// change starts from zero without a jump. With s = 120, b = 100, amount 200 and threshold 5, the
// difference 20 grows to 40 and the result is 120 + 40 - 5 = 155.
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
            // The threshold is a level and is read with in.level, while amount and radius are
            // plain numbers. The color-type choices are numbered 1 and 2, so 0 is not a value this
            // command sends.
            return Qx_UnsharpMaskBitmap(in.picture(), static_cast<int32_t>(in.integer("amount")),
                                        static_cast<int32_t>(in.integer("radius")),
                                        static_cast<int32_t>(in.level("threshold")),
                                        static_cast<int32_t>(in.choice("color-type")));
        },
    }};

}  // namespace

// Gives code elsewhere a name to refer to, so that a linker taking this file from a library
// includes its registrations.
void keep_convolution() {}

}  // namespace qx
