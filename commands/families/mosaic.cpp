// Commands of the picture-mosaic family: cells rebuilt from a folder of
// pictures, or from a list of tiles ranked by brightness, or one tile tinted
// by every cell.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "table.h"
#include "picture.h"
#include "qx/core.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Loading the folder once is 50 to 80 times faster than reading it again
// for every cell and gives the same mosaic; it is the default while the
// folder's files together stay below this size, whose pictures then fit in
// memory many times over.
constexpr uintmax_t kPreloadBytes = uintmax_t{64} << 20;

// The bytes of the regular files of the folder (links followed); -1 when
// it cannot be read.
intmax_t folder_bytes(const std::string& folder) {
    // Two error codes are kept apart. This one belongs to the walk through the folder and decides
    // the result; the one inside the loop concerns a single entry and only causes that entry to be
    // left out of the total.
    std::error_code error;
    uintmax_t total = 0;
    // The error-code forms of the constructor and of increment report trouble without throwing,
    // which a range-based for loop would not do. Subfolders are not entered.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        // Any regular file counts, picture or not, so a large unrelated file in the folder can
        // push the total over the preload limit.
        const uintmax_t size = it->file_size(e);
        if (!e) total += size;
    }
    // A walk that breaks off midway gives -1 and not the partial sum, which could be far too small
    // and make a large folder look fit for preloading.
    return error ? -1 : static_cast<intmax_t>(total);
}

// A cell larger than the picture is cut to it: the mosaic is the same, and
// no tile is scaled to a size the picture never shows.
int32_t capped(int64_t cell, int32_t side) { return static_cast<int32_t>(std::min<int64_t>(cell, std::max(side, 1))); }

// Tiles come from a folder that the library reads itself; run only settles the flags and the cell
// size. The zeros for resize none and use any mean that no flag bit is set for them.
const Registration picturize{
    "mosaic",
    Command{
        .name = "picturize",
        .summary = "Rebuild the picture from the best-matching pictures of a folder",
        .rule = "The picture is cut into cells from its top-left corner, and each cell gets the folder's picture, "
                "scaled to the cell, with the least sum of absolute sample differences from it (ties keep the earlier "
                "name); without --use unique no cell repeats the tile on its left or above it.",
        .exports = "Qx_PicturizeBitmap",
        .params =
            {
                param::required(param::file("folder", "folder of tile pictures (PNG or JPEG)")),
                param::integer("cell-width", 1, 1 << 20, 16, "cell width in pixels"),
                param::integer("cell-height", 1, 1 << 20, 16, "cell height in pixels"),
                param::flag("preload",
                            "load the folder once, also when its files total more than 64 MB (below that it "
                            "is the default)"),
                param::flag("per-cell", "read the folder again for every cell instead of loading it once "
                                        "(slow; for folders whose pictures do not fit in memory)"),
                param::choice("resize", {{"none", 0}, {"nearest", PICTURIZE_RESIZE_MODE0}, {"bilinear", PICTURIZE_RESIZE_MODE2}},
                              PICTURIZE_RESIZE_MODE2, "how tiles of another size are fitted to the cell"),
                param::choice("use", {{"any", 0}, {"unique", PICTURIZE_UNIQUE}, {"balanced", PICTURIZE_BALANCED}}, 0,
                              "place every tile at most once, or all tiles evenly"),
                param::flag("fit-cells", "shrink the cells until they divide the picture"),
            },
        .check =
            [](const Invocation& in) {
                // The two flags pull the same decision in opposite directions, and run would let
                // --preload win without a word.
                if (in.flag("preload") && in.flag("per-cell")) in.usage_error("give --preload or --per-cell, not both");
                // Passing an error code keeps the file system queries from throwing. Its value is
                // not looked at: a folder that cannot be queried counts as no directory and ends
                // in one of the two messages.
                std::error_code error;
                if (!std::filesystem::is_directory(in.file("folder"), error))
                    in.usage_error("--folder " + in.file("folder") +
                                   (std::filesystem::exists(in.file("folder"), error) ? " is not a folder"
                                                                                      : " does not exist"));
            },
        .run = [](Invocation& in) -> int32_t {
            const std::string& name = in.file("folder");
            // The library takes the folder name as UTF-16, while the command line and folder_bytes
            // use the narrow string, so both forms are kept.
            std::u16string folder;
            if (!to_utf16(name, &folder)) in.usage_error("the folder name is not UTF-8");
            // Resize and use are separate choices whose values are flag bits, so they can be
            // joined with a bitwise or.
            uint32_t flags = static_cast<uint32_t>(in.choice("resize") | in.choice("use"));
            const intmax_t bytes = folder_bytes(name);
            // Without either flag the folder's size decides: 40 MB is loaded once, 100 MB is read
            // again for each cell, and exactly 64 MB still counts as small. A size of -1 means
            // unknown and does not lead to preloading, though --preload still forces it.
            if (in.flag("preload") ||
                (!in.flag("per-cell") && bytes >= 0 && static_cast<uintmax_t>(bytes) <= kPreloadBytes))
                flags |= PICTURIZE_PRELOAD;
            if (in.flag("fit-cells")) flags |= PICTURIZE_FIT_CELLS;
            BitmapDescriptor* b = in.picture();
            // For a picture 300 pixels wide, a cell width of 1000 becomes 300 and one of 16 stays
            // 16. A side of 0 would still give a cell of 1, so the cell size is never zero.
            const int32_t cw = capped(in.integer("cell-width"), b->Width);
            const int32_t ch = capped(in.integer("cell-height"), b->Height);
            const int32_t r = Qx_PicturizeBitmap(b, folder.c_str(), flags, cw, ch, nullptr, nullptr);
            // Only the text is added here, the code is returned as it is. Without resizing, a tile
            // must match the cell exactly, so the message gives the size after capping, which may
            // be smaller than the one typed in.
            if (r == FX_ERR_NOT_FOUND)
                in.failure = in.choice("resize") == 0
                                 ? "no picture of " + name + " is " + std::to_string(cw) + " x " + std::to_string(ch) +
                                       " pixels, the cell's size, as --resize none needs"
                                 : "no picture of " + name + " could be read as a tile";
            return r;
        },
    }};

// The tiles named in a list file, one path a line, loaded into a list.
class TileList {
public:
    // The handle is still null if load was not called or could not open the list file. Otherwise
    // the list is destroyed along with the pictures it has taken over, on success and failure
    // alike.
    ~TileList() {
        if (list_ != nullptr) KrnDestroyBitmapList(list_);
    }
    // Lends the handle without giving it away; it is valid only as long as this object lives.
    HBITMAPLIST get() const { return list_; }
    // 1, or the code of the failure with *message naming the file.
    int32_t load(const std::string& listFile, std::string* message) {
        // Call this once per object, since a second call would overwrite the handle of the first
        // list. The file is opened before the list is created, so an unreadable file leaves
        // nothing to release.
        std::ifstream in(listFile);
        if (!in) {
            *message = "the tile list " + listFile + " cannot be read";
            return FX_ERR_FILE_OPEN;
        }
        int32_t r = KrnCreateBitmapList(&list_);
        if (r != FX_SUCCESS) return r;
        for (std::string line; std::getline(in, line);) {
            // std::getline removes the line feed only, so a list with Windows line ends would
            // leave a carriage return at the end of each path. This has to come before the test
            // for empty lines, or a blank line in such a file would be taken for a path. Spaces
            // are not trimmed.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            Picture tile;
            // The qx:: is needed: inside this class a plain load would find the member function
            // and hide the one that reads a picture. The first tile that fails ends the loading,
            // and message can then tell which one it was.
            r = qx::load(line, tile, message);
            if (r != FX_SUCCESS) return r;
            // Ownership changes hands only if this succeeds. On failure the function returns
            // before the reset below, so tile still holds its own pixels.
            r = KrnInsertListItem(list_, -1, tile.get());
            if (r != FX_SUCCESS) return r;
            // The list owns the pixels now; the descriptor must not free them.
            *tile.get() = BitmapDescriptor{};
            // Clearing the descriptor set its size field to zero too; putting it back leaves an
            // empty but properly marked descriptor for the end of the scope.
            tile.get()->StructSize = QX_BITMAP_STRUCT_SIZE;
        }
        // A list file without any path also ends here, with success and an empty list. The caller
        // turns that case into a message after the library has reported it.
        return FX_SUCCESS;
    }

private:
    // Owned by this object; null until load creates the list.
    HBITMAPLIST list_ = nullptr;
};

// Worked by the rule below with m = 4 tiles: each rank covers 256 / 4 = 64 brightness levels, so a
// cell with L = 130 takes the tile of rank floor(130 / 64) = 2, counted from 0.
const Registration picturize_list{
    "mosaic",
    Command{
        .name = "picturize-list",
        .summary = "Rebuild the picture from tiles ranked by brightness, each cell taking the tile of its brightness",
        .rule = "The listed tiles are ranked by mean luminance and each cell takes the tile of rank floor(L / (256 / "
                "m)), L the luminance of the cell's mean colour and m the number of tiles; the tile is then tinted by "
                "the cell's mean colour as picturize-single tints it.",
        .exports = "Qx_PicturizeBitmapList",
        .region = RegionUse::None,
        .params =
            {
                param::required(param::file("tile-list", "a text file naming the tile pictures, one path a line")),
                param::integer("cell-width", 1, 1 << 20, 16, "cell width in pixels (cut to the picture's width)"),
                param::integer("cell-height", 1, 1 << 20, 16, "cell height in pixels (cut to the picture's height)"),
                param::integer("blend", 0, 1000, 300, "how much of the cell's average is mixed in"),
            },
        .run = [](Invocation& in) -> int32_t {
            // Declared in this scope so that the list outlives the library call that reads it, and
            // is released on every way out of the lambda.
            TileList tiles;
            if (const int32_t r = tiles.load(in.file("tile-list"), &in.failure); r != FX_SUCCESS) return r;
            BitmapDescriptor* b = in.picture();
            // The cells are capped here in run, as picturize does it; the declared range knows
            // nothing of the picture's size.
            const int32_t r = Qx_PicturizeBitmapList(b, capped(in.integer("cell-width"), b->Width),
                                                     capped(in.integer("cell-height"), b->Height),
                                                     static_cast<uint32_t>(in.integer("blend")), tiles.get());
            // This is where a list file with nothing but blank lines shows up, because loading it
            // counts as a success.
            if (r == FX_ERR_NO_BITMAP) in.failure = "the tile list " + in.file("tile-list") + " names no picture";
            return r;
        },
    }};

// Worked by the rule below for a gray picture with t = 200, A = 128 and blend 500: m = floor(200 *
// 128 / 255) = 100, then 100 + (128 - 100) * 500 / 1000 = 114. The cell limits are lambdas, as the
// picture's size is not known when this table is built.
const Registration picturize_single{
    "mosaic",
    Command{
        .name = "picturize-single",
        .summary = "Repeat one tile in every cell, tinted by the cell's average colour",
        .rule = "Every cell holds the tile scaled to the cell, each sample t tinted by the cell's mean A: m = "
                "floor(t A / MAX), then m + (A - m) blend / 1000 (colour pictures: m + (lum(A) - lum(m)) blend / 1000 on "
                "every sample), clamped.",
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
            // No capping takes place here, unlike in the two commands above: the limits are
            // attached to the cell parameters through at_most.
            return Qx_PicturizeBitmapSingle(in.picture(), in.other_picture("tile"),
                                            static_cast<int32_t>(in.integer("cell-width")),
                                            static_cast<int32_t>(in.integer("cell-height")),
                                            static_cast<uint32_t>(in.integer("blend")));
        },
    }};

}  // namespace

// Serves the linker only, as the single externally visible function beside registrations that no
// other file can name.
void keep_mosaic() {}

}  // namespace qx
