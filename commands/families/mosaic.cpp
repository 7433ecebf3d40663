// Commands of the picture-mosaic family: cells rebuilt from a folder of
// pictures, or one tile tinted by every cell.
#include "table.h"
#include "picture.h"
#include "qx/effects.h"

namespace qx {
namespace {

const Registration picturize{
    "mosaic",
    Command{
        .name = "picturize",
        .summary = "Rebuild the picture from the best-matching pictures of a folder",
        .exports = "Qx_PicturizeBitmap",
        .params =
            {
                param::required(param::file("folder", "folder of tile pictures (PNG or JPEG)")),
                param::integer("cell-width", 1, 1 << 20, 16, "cell width in pixels"),
                param::integer("cell-height", 1, 1 << 20, 16, "cell height in pixels"),
                param::flag("preload", "load the folder once instead of for every cell"),
                param::choice("resize", {{"none", 0}, {"nearest", PICTURIZE_RESIZE_MODE0}, {"bilinear", PICTURIZE_RESIZE_MODE2}},
                              PICTURIZE_RESIZE_MODE2, "how tiles of another size are fitted to the cell"),
                param::choice("use", {{"any", 0}, {"unique", PICTURIZE_UNIQUE}, {"balanced", PICTURIZE_BALANCED}}, 0,
                              "place every tile at most once, or all tiles evenly"),
                param::flag("fit-cells", "shrink the cells until they divide the picture"),
            },
        .run = [](Invocation& in) -> int32_t {
            std::u16string folder;
            if (!to_utf16(in.file("folder"), &folder)) in.usage_error("the folder name is not UTF-8");
            uint32_t flags = static_cast<uint32_t>(in.choice("resize") | in.choice("use"));
            if (in.flag("preload")) flags |= PICTURIZE_PRELOAD;
            if (in.flag("fit-cells")) flags |= PICTURIZE_FIT_CELLS;
            return Qx_PicturizeBitmap(in.picture(), folder.c_str(), flags, static_cast<int32_t>(in.integer("cell-width")),
                                      static_cast<int32_t>(in.integer("cell-height")), nullptr, nullptr);
        },
    }};

const Registration picturize_single{
    "mosaic",
    Command{
        .name = "picturize-single",
        .summary = "Repeat one tile in every cell, tinted by the cell's average colour",
        .exports = "Qx_PicturizeBitmapSingle",
        .region = RegionUse::None,
        .params =
            {
                param::required(param::picture("tile", "the tile picture")),
                param::at_most(param::integer("cell-width", 1, 1 << 20, 16, "cell width in pixels"),
                               [](Invocation& in) -> int64_t { return in.picture()->Width; }, "the picture's width"),
                param::at_most(param::integer("cell-height", 1, 1 << 20, 16, "cell height in pixels"),
                               [](Invocation& in) -> int64_t { return in.picture()->Height; },
                               "the picture's height"),
                param::integer("blend", 0, 1000, 300, "how much of the cell's average is mixed in"),
            },
        .run = [](Invocation& in) -> int32_t {
            return Qx_PicturizeBitmapSingle(in.picture(), in.other_picture("tile"),
                                            static_cast<int32_t>(in.integer("cell-width")),
                                            static_cast<int32_t>(in.integer("cell-height")),
                                            static_cast<uint32_t>(in.integer("blend")));
        },
    }};

}  // namespace

void keep_mosaic() {}

}  // namespace qx
