// Commands of the convolution family.
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Held in 64 bits so that they can be compared with a kernel sum that has itself left the 32-bit
// range.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The int64_t{0} start value sets the type of the running total. With a plain 0 two coefficients
// of 2000000000 would already overflow, where here they give 4000000000.
int64_t kernel_sum(const Kernel& k) { return std::accumulate(k.values.begin(), k.values.end(), int64_t{0}); }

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
                const bool builtin = in.given("filter"), own = in.given("kernel");
                // Equal flags mean that both options were given or neither was, so one test
                // refuses both cases.
                if (builtin == own) in.usage_error("give either --filter N or --kernel ROWS");
                // Asking whether the options were given, not what they hold, also catches an
                // explicit --bias 0, which has the same value as the default.
                if (builtin && (in.given("divisor") || in.given("bias")))
                    in.usage_error("--divisor and --bias go with --kernel, not with --filter");
                if (own) {
                    if (in.given("divisor") && in.integer("divisor") == 0)
                        in.usage_error("--divisor 0 divides by zero");
                    // Run narrows this same sum to 32 bits when it serves as the divisor, so it
                    // has to fit. Nine coefficients of 300000000 sum to 2700000000, above
                    // 2147483647, and need an explicit --divisor. A sum of 0 passes here because
                    // run replaces it with 1.
                    const int64_t sum = kernel_sum(in.kernel("kernel"));
                    if (!in.given("divisor") && (sum < kInt32Min || sum > kInt32Max))
                        in.usage_error("the coefficients sum to " + std::to_string(sum) +
                                       ", beyond a 32-bit divisor: give --divisor");
                }
            },
        .run = [](Invocation& in) -> int32_t {
            // One parameter of the call takes either a built-in filter, made from its number, or
            // the record that is assembled below.
            if (in.given("filter"))
                return Qx_SpatialFilterBitmap(in.picture(), QX_BUILTIN_FILTER(in.integer("filter")));
            const Kernel& k = in.kernel("kernel");
            // Either source fits 32 bits by now: the option through its declared range, the sum
            // through the check above.
            const int64_t divisor = in.given("divisor") ? in.integer("divisor") : kernel_sum(k);
            const int32_t d = k.rows;
            // The record ends in a matrix of d x d coefficients.
            auto storage = std::make_unique<int32_t[]>(4 + static_cast<size_t>(d) * static_cast<size_t>(d));
            // The block is made of int32_t words, four for the header fields and then the matrix.
            // A 3x3 kernel takes 4 + 9 = 13 words, or 52 bytes. The unique_ptr keeps it alive
            // until the call below has returned.
            auto* filter = reinterpret_cast<SpatialFilter*>(storage.get());
            filter->StructSize = QX_SPATIAL_FILTER_STRUCT_SIZE;
            // Kernels whose coefficients cancel out, such as edge filters, sum to 0 and are left
            // undivided. An explicit 0 never gets this far, since check refuses it.
            filter->Divisor = divisor == 0 ? 1 : static_cast<int32_t>(divisor);
            filter->Bias = static_cast<int32_t>(in.integer("bias"));
            filter->Dimension = d;
            // The length comes from the coefficient list but the room from rows times rows, so the
            // two agree only for a square kernel. A change to the accepted shapes must change the
            // allocation too.
            std::memcpy(filter->Matrix, k.values.data(), k.values.size() * sizeof(int32_t));
            return Qx_SpatialFilterBitmap(in.picture(), filter);
        },
    }};

// The two branches of the rule meet in the middle. Depth 0 divides by 8250 / 500 + 1 = 17, depth
// 500 by 250 / 500 + 1 = 1 with k = 1, and depth 1000 gives k = 8250 / 500 + 1 = 17 over a divisor
// of 1.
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
            // The declared ranges exclude negative values, so the casts to unsigned keep the
            // numbers as they are.
            return Qx_EmbossBitmap(in.picture(), static_cast<uint32_t>(in.integer("direction")),
                                   static_cast<uint32_t>(in.integer("depth")));
        },
    }};

// The divisor equals the sum of the coefficients, which keeps flat areas at their level. For 500
// the centre is 500 * 71 / 999 + 9 = 44 and the divisor 36; for -500 they are 36 and 44; for -1000
// the centre is 1 and the divisor 9, the plain mean.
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
            // The sign has to survive the cast, since it selects between sharpening and softening.
            return Qx_SharpenBitmap(in.picture(), static_cast<int32_t>(in.integer("sharpness")));
        },
    }};

}  // namespace

// Like the other empty keep function, it gives other files a name to refer to, so that a linker
// does not drop this object file and its commands from a static library.
void keep_spatial_filter_emboss_sharpen() {}

}  // namespace qx
