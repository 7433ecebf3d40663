// Commands of the edge, line and binary filter family.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Detector types by name (the constant's name without EDGE_, in kebab-case);
// the numbers are accepted too, decimal or hexadecimal, without being listed.
std::vector<ChoiceName> edge_types() {
    // Called while edge_detector below is being initialised. The table is local, so it does not
    // depend on the initialisation order of another file. The 64-bit value type takes the
    // constants without narrowing.
    const std::pair<const char*, int64_t> named[] = {
        {"sobel-vertical", EDGE_SOBEL_VERTICAL},     {"sobel-horizontal", EDGE_SOBEL_HORIZONTAL},
        {"sobel-all", EDGE_SOBEL_ALL},               {"prewitt-vertical", EDGE_PREWITT_VERTICAL},
        {"prewitt-horizontal", EDGE_PREWITT_HORIZONTAL}, {"prewitt-all", EDGE_PREWITT_ALL},
        {"laplace-1", EDGE_LAPLACE_1},               {"laplace-2", EDGE_LAPLACE_2},
        {"laplace-3", EDGE_LAPLACE_3},               {"laplace-4", EDGE_LAPLACE_4},
        {"laplace-vertical", EDGE_LAPLACE_VERTICAL}, {"laplace-horizontal", EDGE_LAPLACE_HORIZONTAL},
        {"gradient-n", EDGE_GRADIENT_N},             {"gradient-ne", EDGE_GRADIENT_NE},
        {"gradient-e", EDGE_GRADIENT_E},             {"gradient-se", EDGE_GRADIENT_SE},
        {"gradient-s", EDGE_GRADIENT_S},             {"gradient-sw", EDGE_GRADIENT_SW},
        {"gradient-w", EDGE_GRADIENT_W},             {"gradient-nw", EDGE_GRADIENT_NW},
    };
    // A new detector needs a row in the table above and nothing else here, since the loop takes
    // whatever the table holds, in its order.
    std::vector<ChoiceName> choices;
    // The names are string literals with static storage, so they stay valid after the local table
    // is gone.
    for (const auto& [name, value] : named) choices.push_back({name, value});
    return choices;
}

// The mask is a plain integer here, not a named choice as in edge-detector, so the help text is
// the user's key to the numbers. It has to change together with EDGE_MASK_COUNT, which sets the
// upper bound.
const Registration anti_alias{
    "edges",
    Command{
        .name = "anti-alias",
        .summary = "Smooth only around the edges one of fourteen 3x3 masks finds",
        .rule = "Where the chosen 3x3 edge mask responds above --threshold on the picture as it was, the --dimension "
                "square around the sample takes the values of a copy smoothed by a box mean of that size; flat areas "
                "keep their pixels.",
        .exports = "Qx_AntiAliasBitmap",
        .params =
            {
                param::level("threshold", 64, "a mask response above it is an edge"),
                param::integer("dimension", 1, 255, 3, "side of the smoothed neighbourhood; 1 changes nothing"),
                param::integer("filter", 0, EDGE_MASK_COUNT - 1, EDGE_MASK_LAPLACE_2,
                               "edge mask: 0-3 Laplacian 1-4, 4 vertical and 5 horizontal second difference, "
                               "6-13 gradient N, NE, E, SE, S, SW, W, NW"),
            },
        .run = [](Invocation& in) -> int32_t {
            // A value declared with param::level is read with in.level, and one declared with
            // param::integer with in.integer. The accessor has to follow the declaration when a
            // parameter changes its kind.
            return Qx_AntiAliasBitmap(in.picture(), static_cast<uint32_t>(in.level("threshold")),
                                      static_cast<int32_t>(in.integer("dimension")),
                                      static_cast<uint32_t>(in.integer("filter")));
        },
    }};

// The divisors bring a straight step back to its own height. Where the row below is 100 brighter
// than the row above, Sobel gives 100 * 2 + 100 + 100 = 400, and 400 / 4 = 100; Prewitt gives 300
// / 3 = 100. Both exceed a threshold of 64, so the sample becomes an edge.
const Registration edge_detector{
    "edges",
    Command{
        .name = "edge-detector",
        .summary = "Turn the picture into an edge map: the largest value on edges, 0 elsewhere",
        .rule = "Every sample becomes its largest value (255 or 65535) where an edge is found, else 0: Sobel |G| / 4 "
                "or Prewitt |G| / 3 strictly above --threshold, G = (below - above) 2^s + the diagonal differences (s 1 "
                "for Sobel, 0 for Prewitt), or the positive response of one of the 3x3 masks.",
        .exports = "Qx_EdgeDetectorBitmap",
        .params =
            {
                param::level("threshold", 64, "a response above it is an edge"),
                param::choice("type", edge_types(), EDGE_SOBEL_ALL, "the detector, by name or number"),
            },
        .run = [](Invocation& in) -> int32_t {
            // in.choice yields the detector's number whether the user typed a name or a number, so
            // no lookup is needed here.
            return Qx_EdgeDetectorBitmap(in.picture(), static_cast<uint32_t>(in.level("threshold")),
                                         static_cast<uint32_t>(in.choice("type")));
        },
    }};

// Example with dimension 2 and threshold 32: samples 10 and 20 on one side, 90 and 100 on the
// other, give sums of 30 and 190. The difference of -160 divided by 2 is -80, and its absolute
// value 80 exceeds 32, so the sample takes the edge colour.
const Registration edge_statistical{
    "edges",
    Command{
        .name = "edge-statistical",
        .summary = "Paint pixels whose side means differ along one of four directions",
        .rule = "A sample is painted in --edge-color where, along one of four directions (across, down, both "
                "diagonals), the sum of the --dimension samples on one side minus the sum on the other, divided by the "
                "dimension, exceeds --threshold in absolute value; in --background-color elsewhere.",
        .exports = "Qx_EdgeDetectStatisticalBitmap",
        .params =
            {
                param::integer("dimension", 1, 1000, 2, "samples averaged on each side"),
                param::level("threshold", 32, "a difference of the means above it is an edge"),
                param::colour("edge-color", 0xFFFFFF, "colour of the edges"),
                param::colour("background-color", 0x000000, "colour of everything else"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The edge colour comes before the background colour. Both have the same type, so
            // swapping them would compile and exchange edges with the rest.
            return Qx_EdgeDetectStatisticalBitmap(in.picture(), static_cast<int32_t>(in.integer("dimension")),
                                                  static_cast<uint32_t>(in.level("threshold")),
                                                  in.colour("edge-color"), in.colour("background-color"));
        },
    }};

// Shares the dimension, threshold and colour defaults with edge-statistical, but tests one line
// instead of four. The angle stops at half a turn either way, and since the absolute difference
// counts, opposite directions describe the same line.
const Registration edge_direction{
    "edges",
    Command{
        .name = "edge-direction",
        .summary = "Paint pixels whose side means differ along a line at a given angle",
        .rule = "As edge-statistical, along the one line at --angle (hundredths of a degree, positive up and to the "
                "right): a sample is painted in --edge-color where the mean difference of the --dimension samples on its "
                "two sides exceeds --threshold in absolute value.",
        .exports = "Qx_DirectionEdgeStatisticalBitmap",
        .params =
            {
                param::integer("dimension", 1, 1000, 2, "samples averaged on each side"),
                param::level("threshold", 32, "a difference of the means above it is an edge"),
                param::integer("angle", -18000, 18000, 0,
                               "direction in hundredths of a degree; positive points up and to the right"),
                param::colour("edge-color", 0xFFFFFF, "colour of the edges"),
                param::colour("background-color", 0x000000, "colour of everything else"),
            },
        .run = [](Invocation& in) -> int32_t {
            // The angle sits between the threshold and the two colours, so the argument list is
            // not simply that of edge-statistical with one value appended.
            return Qx_DirectionEdgeStatisticalBitmap(in.picture(), static_cast<int32_t>(in.integer("dimension")),
                                                     static_cast<uint32_t>(in.level("threshold")),
                                                     static_cast<int32_t>(in.integer("angle")),
                                                     in.colour("edge-color"), in.colour("background-color"));
        },
    }};

// A matrix value of 0 makes a position take part unchanged, while 256 leaves it out. Dilating the
// samples 10, 40, 90 with the values 0, 0, 256 gives 40, because the 90 is not looked at.
const Registration binary_filter{
    "edges",
    Command{
        .name = "binary-filter",
        .summary = "Erode or dilate with a built-in 3x3 element or a square element of your own",
        .rule = "Every sample becomes the maximum (dilate) or the minimum (erode) of s + v over the element's "
                "positions, the element centred on the pixel (v its value on the 8-bit scale, 256 for a position not in "
                "it; edges repeated).",
        .exports = "Qx_BinaryFilterBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::optional_integer("element", 0, BINARY_BUILTIN_COUNT - 1,
                                        "built-in element: 0-3 dilate square, horizontal line, vertical line, "
                                        "diagonal cross; 4-7 erode the same",
                                        "none: give --element or --matrix"),
                param::kernel("matrix", true,
                              "your own element, top row first: 256 leaves a position out, any other value "
                              "is added to the sample (8-bit units)"),
                param::choice("operation", {{"erode", 0}, {"dilate", 1}}, 1,
                              "with --matrix: minimum (erode) or maximum (dilate)"),
            },
        .check =
            [](const Invocation& in) {
                // Equality catches two mistakes at once: both options given, or neither. The run
                // step relies on this, since it reads the matrix whenever --element is absent.
                if (in.given("element") == in.given("matrix"))
                    in.usage_error("give either --element N or --matrix ROWS");
                // --operation has a default, so this must ask whether the user gave it; testing
                // its value would reject every use of --element.
                if (in.given("element") && in.given("operation"))
                    in.usage_error("--operation goes with --matrix; a built-in element has its own");
            },
        .run = [](Invocation& in) -> int32_t {
            // A built-in element travels in the same argument as a filter structure, made from its
            // number by the macro. The number also settles the operation: 1 dilates with a
            // horizontal line, 5 erodes with the same line.
            if (in.given("element"))
                return Qx_BinaryFilterBitmap(in.picture(), QX_BUILTIN_BINARY_FILTER(in.integer("element")));
            // A reference into the invocation, not a copy; it is used here only to fill the block
            // below.
            const Kernel& k = in.kernel("matrix");
            const int32_t n = k.rows;
            // One block holds the header and the matrix behind it: three 32-bit slots for the
            // fields set below, then n x n values. For n = 3 that is 12 slots, or 48 bytes. The
            // factors are widened to size_t before multiplying, so the product is not formed in 32
            // bits.
            auto storage = std::make_unique<int32_t[]>(3 + static_cast<size_t>(n) * static_cast<size_t>(n));
            // A view into the block, not an owner: storage must stay alive until the library call
            // has returned.
            auto* filter = reinterpret_cast<BinaryFilter*>(storage.get());
            // The size field takes a fixed constant and does not grow with n; the matrix extent is
            // told by Dimension.
            filter->StructSize = QX_BINARY_FILTER_STRUCT_SIZE;
            // The choice values 0 for erode and 1 for dilate are picked to fit this field
            // directly. Renumbering them would swap minimum and maximum.
            filter->UseMaximum = static_cast<int32_t>(in.choice("operation"));
            filter->Dimension = n;
            // Copies the whole kernel, top row first. The block was sized from the row count
            // alone, so this depends on the kernel being square, with rows x rows values of 32
            // bits.
            std::memcpy(filter->Matrix, k.values.data(), k.values.size() * sizeof(int32_t));
            return Qx_BinaryFilterBitmap(in.picture(), filter);
        },
    }};

// Example with amount 50 and threshold 8: for v = 200 and b = 100, o g is 50, so the sample
// becomes 200 - 50 - 8 = 142. For v = 110 and b = 100 it is 5, not above 8, and the sample stays
// 110.
const Registration smooth_edges{
    "edges",
    Command{
        .name = "smooth-edges",
        .summary = "Pull strong transitions toward a blurred copy, keeping flat areas and fine texture",
        .rule = "With b a blurred copy, o = v - b and g = amount / 100, a sample whose |o g| is above --threshold "
                "becomes v - o g - sign(o) threshold, rounded and clamped; flat areas and fine texture, where |o g| "
                "stays below it, keep their values.",
        .exports = "Qx_SmoothEdgesBitmap",
        .params =
            {
                param::integer("amount", 0, 100, 50, "percent of the difference to the blurred copy"),
                param::level("threshold", 8, "scaled differences up to it are kept"),
            },
        .run = [](Invocation& in) -> int32_t {
            // Amount goes first and threshold second. Both are passed as uint32_t, so a swap would
            // not be noticed by the compiler.
            return Qx_SmoothEdgesBitmap(in.picture(), static_cast<uint32_t>(in.integer("amount")),
                                        static_cast<uint32_t>(in.level("threshold")));
        },
    }};

// Rows are counted from 0, so the odd field starts at the second row. Averaging rounds down: 10
// above and 13 below give floor(23 / 2) = 11.
const Registration deinterlace{
    "edges",
    Command{
        .name = "deinterlace",
        .summary = "Keep one field of an interlaced frame and rebuild the other",
        .rule = "The rows of one field are kept and those of the other rebuilt: each a copy of a neighbouring kept "
                "row (duplicate) or floor((above + below) / 2) per sample (average).",
        .exports = "Qx_DeinterlaceBitmap",
        .region = RegionUse::WholePicture,
        .params =
            {
                param::choice("field", {{"odd", DEINTERLACE_ODD_FIELD}, {"even", DEINTERLACE_EVEN_FIELD}},
                              DEINTERLACE_ODD_FIELD, "the rows kept: odd (1, 3, 5 ...) or even (0, 2, 4 ...)"),
                param::choice("rebuild", {{"duplicate", DEINTERLACE_DUPLICATE}, {"average", DEINTERLACE_AVERAGE}},
                              DEINTERLACE_AVERAGE, "copy a kept neighbour or average the two around"),
            },
        .run = [](Invocation& in) -> int32_t {
            // Field and rebuild method share one flag word. Both have defaults, so each part is
            // present even when the user gives neither option.
            return Qx_DeinterlaceBitmap(in.picture(),
                                        static_cast<uint32_t>(in.choice("field") | in.choice("rebuild")));
        },
    }};

}  // namespace

// Gives other files a name to refer to, since the registrations above have internal linkage.
// Without such a reference a linker may leave this object file out of a static library, and its
// commands would be missing.
void keep_edges() {}

}  // namespace qx
