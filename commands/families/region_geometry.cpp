// Measurements of the region given with --region (and --grow / --shrink),
// and a picture of it.
#include "table.h"
#include "qx/effects.h"

namespace qx {
namespace {

constexpr const char* kFile = "commands/region_geometry";

// The contour's points, released with the block's owner call.
struct ContourPoints {
    // The struct can be copied but has no copy handling, and two copies would free one block
    // twice. The commands below therefore keep a single local and pass out the addresses of its
    // fields.
    POINT* points = nullptr;
    int32_t count = 0;
    ~ContourPoints() {
        // Runs on every return of the commands below, failed calls included, and skips the free
        // when no block was ever handed over.
        if (points != nullptr) KrnGlobalFree(points, __LINE__, kFile);
    }
};

const Registration perimeter{
    "region_geometry",
    Command{
        .name = "region-perimeter",
        .summary = "Number of boundary pixels of the --region (JSON)",
        .rule = "The number of the region's boundary pixels: those with a 4-neighbour outside it.",
        .exports = "Qx_GetRgnPerimeterLength",
        .output = Output::Json,
        .run = [](Invocation& in) -> int32_t {
            int32_t length = 0;
            const int32_t r = Qx_GetRgnPerimeterLength(in.picture(), nullptr, &length);
            // The error goes back before the JSON is touched, so a perimeter stands there only
            // after success.
            if (r != FX_SUCCESS) return r;
            in.json()["perimeter"] = length;
            return r;
        },
    }};

const Registration contour{
    "region_geometry",
    Command{
        .name = "region-contour",
        .summary = "Boundary pixels of the --region, row by row or traced (JSON)",
        .rule = "The region's boundary pixels (those with a 4-neighbour outside it), row by row, or with --traced in "
                "a depth-first walk over 8-neighbours from the leftmost pixel of the top row.",
        .exports = "Qx_GetRgnContourPoints",
        .output = Output::Json,
        .params = {param::flag("traced",
                               "in the order of a walk from the top-left boundary pixel; a boundary in several "
                               "pieces gives no points")},
        .run = [](Invocation& in) -> int32_t {
            ContourPoints c;
            const int32_t r =
                Qx_GetRgnContourPoints(in.picture(), nullptr, &c.points, &c.count, in.flag("traced") ? 1u : 0u);
            if (r != FX_SUCCESS) return r;
            // Starting from an explicit array makes a contour of no points come out as [] and not
            // as null.
            nlohmann::json points = nlohmann::json::array();
            // The pair in braces becomes an array of its own, so the point (3, 7) is written as
            // [3, 7].
            for (int32_t i = 0; i < c.count; ++i) points.push_back({c.points[i].x, c.points[i].y});
            in.json()["count"] = c.count;
            in.json()["points"] = std::move(points);
            return r;
        },
    }};

const Registration feret{
    "region_geometry",
    Command{
        .name = "feret",
        .summary = "Feret's diameter (x 1000) of the --region's contour points and the indices of the pair (JSON)",
        .rule = "The largest distance between two of the region's boundary pixels, x 1000 and truncated, and the "
                "first pair of them at that distance.",
        .exports = "Qx_GetFeretsDiameter, Qx_GetRgnContourPoints",
        .output = Output::Json,
        .params = {param::flag("traced", "take the points in traced order (the indices then refer to it)")},
        .run = [](Invocation& in) -> int32_t {
            ContourPoints c;
            int32_t r = Qx_GetRgnContourPoints(in.picture(), nullptr, &c.points, &c.count, in.flag("traced") ? 1u : 0u);
            if (r != FX_SUCCESS) return r;
            // In thousandths of a pixel: (0, 0) and (3, 4) lie 5 apart and give 5000, while (0, 0)
            // and (1, 1) give 1414 after truncation.
            int32_t diameter = 0;
            uint32_t first = 0, second = 0;
            // The indices count into c.points as passed here. They can be looked up in the list of
            // region-contour as long as both commands run with the same --traced choice.
            r = Qx_GetFeretsDiameter(c.points, static_cast<uint32_t>(c.count), &diameter, &first, &second);
            if (r != FX_SUCCESS) return r;
            in.json()["diameter"] = diameter;
            in.json()["first"] = first;
            in.json()["second"] = second;
            return r;
        },
    }};

const Registration mask{
    "region_geometry",
    Command{
        .name = "region-mask",
        .summary = "The --region as an 8-bit gray picture: 255 inside, 0 outside",
        .rule = "255 inside the region and 0 outside it, as an 8-bit gray picture.",
        .writes = "an 8-bit gray mask the size of the input: 255 inside the region, 0 outside",
        .run = [](Invocation& in) -> int32_t { return region_as_mask(in.picture()); },
    }};

}  // namespace

// Works on the picture itself and returns the first failing code. Once the region has been
// detached a failure can leave the picture half converted and without its region, so the caller
// must not go on using it as the original.
int32_t region_as_mask(BitmapDescriptor* b) {
    if (!DisHasRegion(b)) return FX_ERR_NO_REGION;
    HRGN region = nullptr;
    int32_t r = DisGetRegionHandle(b, nullptr, &region);
    if (r != FX_SUCCESS) return r;
    // The region is detached so that the conversion and the fill with 0 cover the whole picture;
    // the handle fetched above keeps the shape for the second fill.
    DisFreeRegion(b);
    r = KrnGrayScaleBitmap(b, 8);
    if (r == FX_SUCCESS) r = KrnFillBitmap(b, 0);
    if (r == FX_SUCCESS) r = DisSetRegionHandle(b, nullptr, region, DIS_REGION_SET);
    // With the region attached again this fill stays inside it, leaving the 0 of the first fill
    // outside. Swapping the two fills would lose the mask.
    if (r == FX_SUCCESS) r = KrnFillBitmap(b, 0xFFFFFFu);
    // Reached after success and failure alike: the bitmap lets go of the region before the handle
    // is released and deleted.
    DisFreeRegion(b);
    KrnReleaseResource(3, region, __LINE__, kFile);
    KrnDeleteObject(region, __LINE__, kFile);
    return r;
}

// Does nothing when called. A reference to it from another file makes a linker take this object
// file out of a static library, and with it the Registration objects above, which have internal
// linkage and cannot be named from outside.
void keep_region_geometry() {}

}  // namespace qx
