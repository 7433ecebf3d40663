// One row per export of the effects library, each a small call on 8-bit
// gray, 24-bit colour and 16-bit gray pictures stored bottom-up or
// transposed, with a region where the export reads one. Every row gets the
// same treatment: each tracked allocation of the call fails in turn, the
// progress callback stops the call at each of its reports in turn, and
// after every failing or stopped call nothing is left behind, the caller's
// region and storage order are as they were and every bitmap is still
// sound.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qx/codecs.h"
#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

namespace fs = std::filesystem;
using qx::test::Bitmap;
using qx::test::region_snapshot;

// The layouts the table runs on. picture() turns a value into bit depth and colour order, and
// storage_order() gives the orientation that goes with it. Rows that accept every layout take
// their format list from kAll.
enum class Format { Gray8, Bgr24, Gray16 };
constexpr Format kAll[] = {Format::Gray8, Format::Bgr24, Format::Gray16};

const char* name_of(Format f) { return f == Format::Gray8 ? "gray8" : f == Format::Bgr24 ? "bgr24" : "gray16"; }

// Bottom-up for the gray pictures, transposed for colour (its quarter turn
// is the one that needs a block of its own).
int32_t storage_order(Format f) { return f == Format::Bgr24 ? 5 : f == Format::Gray8 ? 4 : 8; }

// Random pixels from a seed the caller fixes. The sweeps count allocations and reports in one run
// and then repeat the call on fresh inputs, so every run of a row has to start from the same kind
// of picture, made with the same seed.
Bitmap picture(Format f, int32_t w, int32_t h, uint32_t seed, int32_t orientation) {
    Bitmap b = f == Format::Bgr24 ? Bitmap(w, h, 24, COLOR_ORDER_BGR, orientation)
                                  : Bitmap(w, h, f == Format::Gray8 ? 8 : 16, COLOR_ORDER_GRAY, orientation);
    b.randomize(seed);
    return b;
}

// The inputs of one call, made again before every run.
struct Inputs {
    // Set by reset() before prepare runs, because same_format_other() reads it to pick the layout
    // of the second picture.
    Format format = Format::Gray8;
    Bitmap bitmap;  // the picture the export changes or reads
    Bitmap other;   // a second picture: source, map, tile, frame, pattern, texture
    Bitmap mask;    // an 8-bit gray mask
    Bitmap made;    // an empty descriptor the export fills (the faded mask)
    MessageOptions message{};
    // Owned here because message only holds raw pointers into these strings and into start. A
    // string this short usually keeps its characters inside the object, so an Inputs that was
    // copied or moved after prepare would leave message pointing into the old one. The fixture
    // therefore holds it through a unique_ptr and never relocates it.
    std::u16string text = u"table", password = u"pw";
    POINT start{0, 0};
    BorderOptions border{};
    FrameOptions frame{};
    std::vector<int32_t> table;
    std::vector<POINT> points;
    HBITMAPLIST list = nullptr;
    ~Inputs() {
        if (list != nullptr) KrnDestroyBitmapList(list);
    }
    // What an export handed to the caller on success.
    void release_outputs() {
        // AddMessage reads its text through the same field in which ExtractMessage returns one, so
        // a pointer still equal to text.data() is the row's own string and must not be freed. The
        // fields are cleared afterwards, which makes a second call harmless. This has to run
        // before the outstanding counts are compared, or a legitimate result would count as
        // something left behind.
        if (message.Message != nullptr && message.Message != text.data()) KrnGlobalFree(message.Message, __LINE__, "t");
        if (message.FileName != nullptr) KrnGlobalFree(message.FileName, __LINE__, "t");
        message.Message = nullptr;
        message.FileName = nullptr;
        made = Bitmap();
    }
};

// Tile pictures on disk for the folder mosaic, written once through the
// codecs sibling; empty when this build has none.
struct TileFolder {
    std::u16string path;
    // Runs at program exit, since the only instance is a function-local static. The error_code
    // form of remove_all is used because an exception leaving a destructor would end the program.
    // An empty path means that no folder was made.
    ~TileFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(fs::path(path), ec);
    }
};

// The folder is made on the first call and the same path is returned from then on. The test asks
// for it before it counts the mosaic's allocations, so that loading the codecs and writing the
// tiles stay outside the counted call. An empty path makes the test skip the row.
const std::u16string& tile_folder() {
    static TileFolder folder{[] {
        HMODULE codecs = KrnLoadLibrary(QX_CODECS_MODULE_NAME);
        if (codecs == nullptr) return std::u16string();
        auto save = reinterpret_cast<QxSaveBitmapFn>(KrnGetProcAddress(codecs, QX_SAVE_BITMAP_NAME));
        // The random part of the name keeps test processes that run side by side from sharing a
        // folder, which the first one to exit would delete under the others.
        const fs::path dir = fs::temp_directory_path() / ("qx_table_" + std::to_string(std::random_device{}() % 1000000));
        fs::create_directories(dir);
        // The low byte is red, so the three tiles are red, green and blue, each at 200 (0xC8).
        const COLORREF colours[] = {0x0000C8, 0x00C800, 0xC80000};
        for (int i = 0; i < 3; ++i) {
            Bitmap t(3, 2, 24);
            KrnFillBitmap(t.get(), colours[i]);
            save((dir / ("t" + std::to_string(i) + ".png")).u16string().c_str(), t.get(), 168, QX_SAVE_PNG, 0);
        }
        KrnFreeLibrary(codecs);
        return dir.u16string();
    }()};
    return folder.path;
}

struct Row {
    const char* name;
    std::vector<Format> formats;  // empty: the export takes no picture
    bool region;                  // the picture carries a region the export reads
    std::function<void(Inputs&)> prepare;  // after the picture is made, before the call
    std::function<int32_t(Inputs&)> call;
    // The rows fill this record by position, so one that needs a later flag has to spell out the
    // size as well: "11, 8, true" reaches skipsUnloadableTiles and "11, 8, false, true" reaches
    // lastStopKeepsResult. A field inserted between these would silently shift the values of such
    // rows.
    int32_t width = 11, height = 8;
    // The folder mosaic skips a tile file the codecs cannot load, and the
    // codecs cannot tell a shortage from a file that is no picture: a failed
    // allocation there may leave the call a success with one tile fewer.
    bool skipsUnloadableTiles = false;
    // The region resize reports 100 % after the new region is in place and
    // keeps it when that last report stops the call.
    bool lastStopKeepsResult = false;
};

// The filter record ends in an array of one coefficient, and rest supplies the memory directly
// behind it for the other eight. Read in rows of three, the kernel is 0 -1 0, -1 5 -1, 0 -1 0,
// with a sum of 1. It is static because the function returns its address.
SpatialFilter* sharpen_kernel() {
    static struct {
        SpatialFilter f;
        int32_t rest[8];
    } k{{20, 1, 0, 3, {0}}, {-1, 0, -1, 5, -1, 0, -1, 0}};
    return &k.f;
}
// Laid out like the sharpen kernel, with one coefficient in the record and five behind it: 1, 2,
// 1, 1, 0, 1, which add up to 6. A change to the kernel's size has to change the length of rest
// too.
UserFilter* user_kernel() {
    static struct {
        UserFilter f;
        int32_t rest[5];
    } k{{36, 3, 2, 1, 0, 6, 0, USER_FILTER_SUM, {1}}, {2, 1, 1, 0, 1}};
    return &k.f;
}
// The first cell is the 0 in the record and the other eight follow in rest. In rows of three that
// is 0 1 0, 1 1 1, 0 1 0, a plus sign.
BinaryFilter* binary_element() {
    static struct {
        BinaryFilter f;
        int32_t rest[8];
    } k{{16, 1, 3, {0}}, {1, 0, 1, 1, 1, 0, 1, 0}};
    return &k.f;
}

// Smaller than the 11 x 8 picture and always stored with orientation 4. Colour pictures use 5 and
// 16-bit gray ones 8, so for those two formats the export gets two bitmaps in different storage
// orders, and both orders are checked after a failure.
void same_format_other(Inputs& in) { in.other = picture(in.format, 7, 6, 77, 4); }
// The mask is 8-bit gray whatever the picture's format is, so the colour and 16-bit runs mix bit
// depths in one call.
void gray_mask(Inputs& in) {
    in.mask = Bitmap(9, 7, 8, COLOR_ORDER_GRAY, 4);
    in.mask.randomize(91);
}

// Builds the whole table anew on each call; the test body and the name generator both use it. The
// lambdas that use the local helper capture it by value, because they outlive this function inside
// the returned rows. Rows are addressed by their index, and the number of rows is repeated as 50
// in the count test and in the instantiation.
std::vector<Row> rows() {
    const std::vector<Format> all(std::begin(kAll), std::end(kAll));
    const std::vector<Format> colourAndDeep{Format::Bgr24, Format::Gray16};
    auto bitmap = [](Inputs& in) { return in.bitmap.get(); };
    std::vector<Row> r = {
        {"SpatialFilter", all, true, {}, [=](Inputs& in) { return Qx_SpatialFilterBitmap(bitmap(in), sharpen_kernel()); }},
        {"Emboss", all, true, {}, [=](Inputs& in) { return Qx_EmbossBitmap(bitmap(in), 3, 700); }},
        {"Sharpen", all, true, {}, [=](Inputs& in) { return Qx_SharpenBitmap(bitmap(in), -300); }},
        {"HighPassFilter", all, true, {}, [=](Inputs& in) { return Qx_HighPassFilterBitmap(bitmap(in), 2, 50); }},
        {"MaskConvolution", all, true, {}, [=](Inputs& in) { return Qx_MaskConvolutionBitmap(bitmap(in), 1000, 300, 5, 2); }},
        {"UserFilter", all, true, {}, [=](Inputs& in) { return Qx_UserFilterBitmap(bitmap(in), user_kernel()); }},
        {"UnsharpMask", all, true, {}, [=](Inputs& in) { return Qx_UnsharpMaskBitmap(bitmap(in), 120, 2, 0, 1); }},
        {"AverageFilter", all, true, {}, [=](Inputs& in) { return Qx_AverageFilterBitmap(bitmap(in), 3); }},
        {"GaussianFilter", all, true, {}, [=](Inputs& in) { return Qx_GaussianFilterBitmap(bitmap(in), 2); }},
        {"AddNoise", all, true, {}, [=](Inputs& in) { return Qx_AddBitmapNoise(bitmap(in), 30, 2, 99); }},
        {"EdgeDetectEffect", all, true, {}, [=](Inputs& in) { return Qx_EdgeDetectEffectBitmap(bitmap(in), 250, 3); }},
        {"Combine", all, true, same_format_other,
         [=](Inputs& in) { return Qx_CombineBitmap(bitmap(in), 1, 2, 7, 5, in.other.get(), 3, 0, UTL_COMBINE_XOR); }},
        {"GetObjectInfo", all, true, {},
         [=](Inputs& in) {
             UtlObjectInfo info{};
             info.StructSize = sizeof info;
             return Qx_GetObjectInfo(bitmap(in), &info, 100);
         }},
        {"Skeleton", all, true, {}, [=](Inputs& in) { return Qx_SkeletonBitmap(bitmap(in), 90); }},
        {"HolesRemoval", all, true, {}, [=](Inputs& in) { return Qx_HolesRemovalBitmapRgn(bitmap(in)); }},
        {"GetCurvePoints", {}, false, {},
         [](Inputs& in) {
             in.table.assign(256, 0);
             const POINT pts[3] = {{0, 0}, {128, 200}, {255, 255}};
             int32_t filled = 0;
             return Qx_GetCurvePoints(in.table.data(), pts, 3, &filled, 0);
         }},
        {"GetUserLookUpTable", {}, false, {},
         [](Inputs& in) {
             in.table.assign(256, 0);
             const POINT pts[2] = {{0, 10}, {255, 200}};
             int32_t filled = 0;
             return Qx_GetUserLookUpTable(in.table.data(), 256, pts, 2, &filled);
         }},
        {"GetFunctionalLookupTable", {}, false, {},
         [](Inputs& in) {
             in.table.assign(256, 0);
             return Qx_GetFunctionalLookupTable(in.table.data(), 256, 0, 255, 5, LUT_LINEAR);
         }},
        {"Picturize", all, false, {},
         [=](Inputs& in) {
             return Qx_PicturizeBitmap(bitmap(in), tile_folder().c_str(), 0, 3, 2, nullptr, nullptr);
         },
         11, 8, true},
        {"PicturizeSingle", all, false, same_format_other,
         [=](Inputs& in) { return Qx_PicturizeBitmapSingle(bitmap(in), in.other.get(), 3, 2, 300); }},
        {"PicturizeList", all, false,
         [](Inputs& in) {
             // ASSERT_EQ is allowed here because the lambda returns void. When it fails it leaves
             // only this lambda, and the test goes on with the inputs as they are.
             ASSERT_EQ(KrnCreateBitmapList(&in.list), 1);
             for (uint8_t v : {20, 120, 220}) {
                 Bitmap t(2, 2, 8, COLOR_ORDER_GRAY);
                 KrnFillBitmap(t.get(), v);
                 ASSERT_EQ(KrnInsertListItem(in.list, -1, t.get()), 1);
                 t->Flags &= ~BITMAP_ALLOCATED;  // the list owns it
             }
         },
         [=](Inputs& in) { return Qx_PicturizeBitmapList(bitmap(in), 2, 2, 700, in.list); }},
        {"AntiAlias", all, true, {}, [=](Inputs& in) { return Qx_AntiAliasBitmap(bitmap(in), 20, 3, 1); }},
        {"EdgeDetector", all, true, {}, [=](Inputs& in) { return Qx_EdgeDetectorBitmap(bitmap(in), 20, EDGE_SOBEL_ALL); }},
        {"EdgeDetectStatistical", all, true, {},
         [=](Inputs& in) { return Qx_EdgeDetectStatisticalBitmap(bitmap(in), 2, 20, 0xFFFFFF, 0); }},
        {"DirectionEdgeStatistical", all, true, {},
         [=](Inputs& in) { return Qx_DirectionEdgeStatisticalBitmap(bitmap(in), 2, 20, 45, 0xFFFFFF, 0); }},
        {"BinaryFilter", all, true, {}, [=](Inputs& in) { return Qx_BinaryFilterBitmap(bitmap(in), binary_element()); }},
        {"SmoothEdges", all, true, {}, [=](Inputs& in) { return Qx_SmoothEdgesBitmap(bitmap(in), 70, 2); }},
        {"Deinterlace", all, true, {}, [=](Inputs& in) { return Qx_DeinterlaceBitmap(bitmap(in), 0x12); }},
        {"GetStatisticsInfo", all, true, {},
         [=](Inputs& in) {
             StatisticsInfo s{};
             return Qx_GetBitmapStatisticsInfo(bitmap(in), &s, 0, 0, 255);
         }},
        {"Cubism", all, true, {},
         [=](Inputs& in) {
             return Qx_CubismBitmap(bitmap(in), 4, 6, 0, 0, 0, CUBISM_OVER_COLOR | CUBISM_SQUARES | CUBISM_RANDOM_ANGLE);
         }},
        {"Oilify", all, true, {}, [=](Inputs& in) { return Qx_OilifyBitmap(bitmap(in), 3); }},
        {"Mosaic", all, true, {}, [=](Inputs& in) { return Qx_MosaicBitmap(bitmap(in), 3); }},
        {"MotionBlur", all, true, {}, [=](Inputs& in) { return Qx_MotionBlurBitmap(bitmap(in), 4, 3000, 0); }},
        {"MotionBlurVerticalOneSided", all, true, {},
         [=](Inputs& in) { return Qx_MotionBlurBitmap(bitmap(in), 3, 9000, 1); }},
        {"ColorHalfTone", all, true, {}, [=](Inputs& in) { return Qx_ColorHalfToneBitmap(bitmap(in), 5, 1500, 7500, 0, 4500); }},
        {"ContourFilter", all, true, {},
         [=](Inputs& in) { return Qx_ContourFilterBitmap(bitmap(in), 40, 30, 2, CONTOUR_SEGMENTS); }},
        {"DisplaceMap", all, true, same_format_other,
         [=](Inputs& in) { return Qx_DisplaceMapBitmap(bitmap(in), in.other.get(), 50, 50, 0, DISPLACE_EDGE_REPEAT); }},
        {"Offset", all, true, {},
         [=](Inputs& in) { return Qx_OffsetBitmap(bitmap(in), -2, 1, 0x123456, OFFSET_EDGE_WRAP); }},
        {"AlphaBlend", all, true, same_format_other,
         [=](Inputs& in) { return Qx_AlphaBlendBitmap(bitmap(in), 1, 1, 6, 5, in.other.get(), 0, 1, 99); }},
        {"FeatherAlphaBlend", all, true,
         [](Inputs& in) {
             same_format_other(in);
             gray_mask(in);
         },
         [=](Inputs& in) {
             return Qx_FeatherAlphaBlendBitmap(bitmap(in), 1, 1, 6, 5, in.other.get(), 0, 0, in.mask.get(), 1, 0);
         }},
        {"TextureAlphaBlend", all, true,
         [](Inputs& in) {
             same_format_other(in);
             gray_mask(in);
         },
         [=](Inputs& in) {
             static const POINT origin{1, 1};
             return Qx_TextureAlphaBlendBitmap(bitmap(in), 1, 1, 6, 5, in.other.get(), 0, 0, in.mask.get(), 60,
                                               in.mask.get(), &origin);
         }},
        {"CreateFadedMask", all, true, {},
         [=](Inputs& in) {
             // The mask goes into in.made, which release_outputs() replaces with an empty bitmap
             // after a success. inputs() does not list it, so after a failed call only the
             // outstanding counts would show a mask left allocated.
             return Qx_CreateFadedMask(bitmap(in), in.made.get(), 168, 3, 64, 1, 0, 0, 255, 0x00C800);
         }},
        {"AddBorder", all, true,
         [](Inputs& in) {
             in.border = BorderOptions{};
             in.border.StructSize = QX_BORDER_OPTIONS_STRUCT_SIZE;
             in.border.LeftWidth = 2, in.border.TopWidth = 1, in.border.RightWidth = 1, in.border.BottomWidth = 2;
             in.border.Location = BORDER_OUTSIDE;
             in.border.Style = BORDER_STYLE_SOLID;
             in.border.Color = 0x405060;
             in.border.EdgeEffect = BORDER_EDGE_RINGS;
             in.border.EffectIntensity = 300;
             in.border.Shadow = 1;
             in.border.ShadowSize = 2;
             in.border.ShadowDirection = BORDER_SHADOW_ALL_AROUND;
         },
         [=](Inputs& in) { return Qx_AddBorder(bitmap(in), &in.border); }},
        {"AddFrame", all, true,
         [](Inputs& in) {
             in.other = Bitmap(9, 7, 24, COLOR_ORDER_BGR, 4);
             KrnFillBitmap(in.other.get(), 0x808080);
             // A hole of 3 x 3 pixels, right and bottom being exclusive. It leaves 3 columns on
             // the left and right and 2 rows above and below in the 9 x 7 frame, so it is in the
             // same place whether rows are counted from the top or the bottom. The region limits
             // the second fill to the hole and is dropped afterwards, so that the frame reaches
             // the export without one.
             const RECT hole{3, 2, 6, 5};
             ASSERT_EQ(DisSetRegionRect(in.other.get(), nullptr, &hole, DIS_REGION_SET), 1);
             ASSERT_EQ(KrnFillBitmap(in.other.get(), 0x00FF00), 1);
             DisFreeRegion(in.other.get());
             in.frame = FrameOptions{};
             in.frame.StructSize = QX_FRAME_OPTIONS_STRUCT_SIZE;
             in.frame.Frame = in.other.get();
             in.frame.CopyFrame = 1;
             in.frame.UseHoleColor = 1;
             in.frame.HoleColor = 0x00FF00;
             in.frame.FitPicture = 1;
         },
         [=](Inputs& in) { return Qx_AddFrame(bitmap(in), &in.frame); }},
        {"AddMessage", colourAndDeep, true,
         [](Inputs& in) {
             in.message = MessageOptions{};
             in.message.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
             in.message.Message = in.text.data();
             in.message.Password = in.password.c_str();
             in.message.Position = &in.start;
         },
         [=](Inputs& in) { return Qx_AddMessageToBitmap(bitmap(in), &in.message); }, 16, 16},
        {"ExtractMessage", colourAndDeep, true,
         [](Inputs& in) {
             in.message = MessageOptions{};
             in.message.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
             in.message.Message = in.text.data();
             in.message.Password = in.password.c_str();
             in.message.Position = &in.start;
             // The message is hidden while the inputs are made, before any allocation is set to
             // fail or a stopping callback is installed, so the sweeps hit only the extraction.
             ASSERT_EQ(Qx_AddMessageToBitmap(in.bitmap.get(), &in.message), 1);
             // Must come after the embedding, which reads this field. With null here, whatever
             // stands in the field after the call came from the export, and release_outputs()
             // frees it.
             in.message.Message = nullptr;
         },
         [=](Inputs& in) { return Qx_ExtractMessageFromBitmap(bitmap(in), &in.message); }, 16, 16},
        {"ResizeRegion", all, true, {}, [=](Inputs& in) { return Qx_ResizeBitmapRgn(bitmap(in), 1, 1, 0); }, 11, 8,
         false, true},
        {"GetContourPoints", all, true, {},
         [=](Inputs& in) {
             POINT* points = nullptr;
             int32_t count = 0;
             const int32_t r = Qx_GetRgnContourPoints(bitmap(in), nullptr, &points, &count, 1);
             // The points are freed inside the call because Inputs has no place for them. This
             // happens whatever the result is, so the outstanding counts balance for a success as
             // well as for a failure.
             if (points != nullptr) KrnGlobalFree(points, __LINE__, "t");
             return r;
         }},
        {"GetPerimeterLength", all, true, {},
         [=](Inputs& in) {
             int32_t length = 0;
             return Qx_GetRgnPerimeterLength(bitmap(in), nullptr, &length);
         }},
        {"GetFeretsDiameter", {}, false, {},
         [](Inputs& in) {
             // The farthest pair is (4, 1) and (-3, 2), the points with index 1 and 3, at the
             // square root of 50, about 7.07. The row does not check the distance, only the result
             // code and what is left behind.
             in.points = {{0, 0}, {4, 1}, {2, 6}, {-3, 2}};
             int32_t d = 0;
             uint32_t i = 0, j = 0;
             return Qx_GetFeretsDiameter(in.points.data(), 4, &d, &i, &j);
         }},
    };
    return r;
}

// The region in picture coordinates: a call that changes the picture's size
// and fails keeps the region on the same picture pixels, which sit at other
// stored positions in a bitmap stored bottom-up.
std::vector<int32_t> picture_region(BitmapDescriptor* b) {
    // Works on an upright copy, so the caller's bitmap keeps its storage order. The copy needs
    // allocations of its own, which is why this is called only while no allocation is set to fail,
    // and it is gone again before the outstanding counts are taken.
    Bitmap upright;
    EXPECT_EQ(KrnChangeOrientation(upright.get(), b, QX_BITMAP_STRUCT_SIZE, ORIENTATION_TOP_LEFT, 7), 1);
    return region_snapshot(upright.get());
}

// Whether a bitmap the call was given is still one the toolkit can work with.
std::string broken(const BitmapDescriptor* b) {
    // Returns the first problem found, or an empty string. The order matters: the row buffer is
    // sized from BytesPerLine and the loop runs over Height, so both are checked before any row is
    // read.
    if (b->StructSize != QX_BITMAP_STRUCT_SIZE) return "StructSize changed";
    if (!(b->Flags & BITMAP_ALLOCATED)) return "the pixels were released";
    if (b->Width < 1 || b->Height < 1) return "size " + std::to_string(b->Width) + "x" + std::to_string(b->Height);
    // The bits of a row rounded up to whole bytes, in 64 bits so that a damaged width cannot
    // overflow. A stored row of 11 pixels at 24 bits has 264 bits and needs 33 bytes; as the
    // length must also be a multiple of 4, the smallest one accepted is 36.
    const int64_t need = (static_cast<int64_t>(b->Width) * b->BitsPerPixel + 7) / 8;
    if (b->BytesPerLine < need || b->BytesPerLine % 4 != 0) return "BytesPerLine " + std::to_string(b->BytesPerLine);
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    for (int32_t y = 0; y < b->Height; ++y)
        if (KrnGetRow(b, row.data(), y, b->BytesPerLine) != b->BytesPerLine) return "row " + std::to_string(y) + " unreadable";
    BitmapDescriptor copy{};
    if (KrnCopyBitmap(&copy, b, QX_BITMAP_STRUCT_SIZE) != FX_SUCCESS) return "cannot be copied";
    KrnFreeBitmap(&copy);
    return "";
}

class Conformance : public qx::test::LeakCheckedTest {
protected:
    // Makes the inputs of one run.
    void reset(const Row& row, Format f, bool withPicture) {
        // Everything is rebuilt, since the previous run may have changed any of it. The format and
        // the region are set before prepare, which may use them, and the snapshots are taken after
        // it, so they describe exactly what the export is given.
        in_ = std::make_unique<Inputs>();
        in_->format = f;
        if (withPicture) {
            in_->bitmap = picture(f, row.width, row.height, 7, storage_order(f));
            if (row.region) {
                // For an 11 x 8 picture this is the box from (2, 1) to (9, 7). An ellipse has rows
                // of different lengths, so the comparison of the region's shape has more to go on
                // than its bounds.
                const RECT shape{2, 1, row.width - 2, row.height - 1};
                ASSERT_EQ(DisSetRegionEllipse(in_->bitmap.get(), nullptr, &shape, DIS_REGION_SET), 1);
            }
        }
        // Rows written with {} hold an empty function, and calling one would throw.
        if (row.prepare) row.prepare(*in_);
        orientations_.clear();
        for (Bitmap* b : inputs()) orientations_.push_back((*b)->Orientation);
        region_ = withPicture ? picture_region(in_->bitmap.get()) : std::vector<int32_t>();
        width_ = withPicture ? in_->bitmap->Width : 0;
        height_ = withPicture ? in_->bitmap->Height : 0;
    }
    // The bitmaps that hold pixels, in a fixed order. orientations_ is filled from this list and
    // later compared with it by position.
    std::vector<Bitmap*> inputs() {
        std::vector<Bitmap*> all;
        for (Bitmap* b : {&in_->bitmap, &in_->other, &in_->mask})
            if ((*b)->Flags & BITMAP_ALLOCATED) all.push_back(b);
        return all;
    }
    // After a call that did not succeed: everything the caller gave is as it was.
    void expect_left_as_given(const std::string& what, bool withPicture) {
        // Storage order, soundness and the region are compared, pixel values are not: a call that
        // is stopped halfway may already have changed some of them.
        const auto given = inputs();
        for (size_t i = 0; i < given.size(); ++i) {
            EXPECT_EQ((*given[i])->Orientation, orientations_[i]) << what << ": input " << i << " left in another order";
            EXPECT_EQ(broken(given[i]->get()), "") << what << ": input " << i;
        }
        if (!withPicture) return;
        const auto now = picture_region(in_->bitmap.get());
        if (in_->bitmap->Width == width_ && in_->bitmap->Height == height_) {
            EXPECT_EQ(now, region_) << what << ": the caller's region";
            return;
        }
        // A call that failed after growing the picture: where the region
        // lies on the larger picture is its own business, but it is the
        // caller's region, whole.
        ASSERT_EQ(now.size(), region_.size()) << what << ": the caller's region";
        // A picture without a region gives an empty snapshot, which has no bounds to index below.
        if (now.empty()) return;
        // The first four values are the bounds. Only their differences are compared, so a region
        // may have moved with the grown picture, but a box 7 wide must still be 7 wide. Everything
        // after the bounds has to match value for value, and the sizes were compared above, so
        // std::equal cannot run past the end of region_.
        EXPECT_EQ(now[2] - now[0], region_[2] - region_[0]) << what;
        EXPECT_EQ(now[3] - now[1], region_[3] - region_[1]) << what;
        EXPECT_TRUE(std::equal(now.begin() + 4, now.end(), region_.begin() + 4)) << what << ": the region's shape";
    }

    std::unique_ptr<Inputs> in_;
    std::vector<int32_t> orientations_;
    std::vector<int32_t> region_;
    int32_t width_ = 0, height_ = 0;
};

// One case per row, so that the rows run side by side and each has its own time limit.
class ConformanceRow : public Conformance, public testing::WithParamInterface<size_t> {};

TEST(ConformanceTable, HasARowForEveryExport) {
    // 49 exports; the vertical one-sided motion blur has a second row.
    EXPECT_EQ(rows().size(), 50u);
}

// Each format goes through four stages: a plain run that gives the expected result and the number
// of allocations, a run with a recording callback that gives the number of reports, one run for
// each allocation made to fail, and one run for each report made to stop the call. The two counts
// are the limits of the two loops.
TEST_P(ConformanceRow, SurvivesEveryFailureAndEveryStop) {
    const auto table = rows();
    ASSERT_LT(GetParam(), table.size());
    {
        const Row& row = table[GetParam()];
        const bool withPicture = !row.formats.empty();
        // A row without a picture still needs one pass through the loop. The format given here is
        // only a filler, as no picture is made from it.
        const std::vector<Format> formats = withPicture ? row.formats : std::vector<Format>{Format::Gray8};
        for (Format f : formats) {
            const std::string where = std::string(row.name) + (withPicture ? std::string(" on ") + name_of(f) : "");
            SCOPED_TRACE(where);
            if (std::string(row.name) == "Picturize" && tile_folder().empty()) continue;

            // The call as it is meant to run: its allocations, then (a callback
            // may cost allocations of its own) its reports.
            reset(row, f, withPicture);
            // Taken after reset(), so the inputs themselves count as held and only what the call
            // adds can make a difference.
            const KrnOutstanding before = qx::test::outstanding();
            const int64_t start = KrnAllocationCount();
            const int32_t expected = row.call(*in_);
            // Counts every allocation made during the call, including those already freed again,
            // because each of them is a point where the call can fail.
            const int64_t made = KrnAllocationCount() - start;
            in_->release_outputs();
            EXPECT_EQ(qx::test::outstanding(), before) << "the successful call left something behind";
            reset(row, f, withPicture);
            qx::test::ProgressRecorder counting;
            counting.install();
            EXPECT_EQ(row.call(*in_), expected);
            qx::test::ProgressRecorder::remove();
            in_->release_outputs();
            if (expected < 0) {
                ADD_FAILURE() << "the call itself fails with " << expected;
                // This is the unique_ptr's reset, which frees the inputs, not the fixture's
                // reset(), which would make new ones.
                in_.reset();
                continue;
            }
            const int32_t reports = static_cast<int32_t>(counting.percents.size());

            for (int64_t n = 1; n <= made; ++n) {
                reset(row, f, withPicture);
                const KrnOutstanding held = qx::test::outstanding();
                // Armed directly before the call and switched off directly after it. The checks
                // below allocate too, and a failure still pending would hit them instead of the
                // export.
                KrnFailAllocation(static_cast<int32_t>(n));
                const int32_t r = row.call(*in_);
                KrnFailAllocation(0);
                if (r >= 0) in_->release_outputs();
                const std::string what = where + ", allocation " + std::to_string(n) + " failing";
                EXPECT_EQ(qx::test::outstanding(), held) << what << " left something behind";
                // A result equal to the expected one is accepted only for the folder mosaic, which
                // may have gone on with one tile fewer. For the other rows a failed allocation has
                // to come back as a negative code.
                if (!(row.skipsUnloadableTiles && r == expected)) {
                    EXPECT_LT(r, 0) << what << " was reported as " << r;
                }
                // A call that returned the expected result has rightly changed its picture, so
                // there is nothing to compare it with.
                if (r != expected) expect_left_as_given(what, withPicture);
            }
            for (int32_t k = 1; k <= reports; ++k) {
                reset(row, f, withPicture);
                const KrnOutstanding held = qx::test::outstanding();
                qx::test::ProgressRecorder stopping;
                stopping.stop_at = k;
                // A positive value, so it cannot be mistaken for an error code, and it differs
                // from 1, the usual success. An export that replaced the stop by a code of its
                // own, or ignored it, would show up in the result.
                stopping.stop_value = 2;
                stopping.install();
                const int32_t r = row.call(*in_);
                qx::test::ProgressRecorder::remove();
                // A result that is neither an error nor the stop value means that the call ran to
                // its end, and then it may have handed over outputs that have to be freed before
                // the counts are compared.
                if (r >= 0 && r != 2) in_->release_outputs();
                const std::string what = where + ", stopped at report " + std::to_string(k) + " of " +
                                         std::to_string(reports);
                EXPECT_EQ(qx::test::outstanding(), held) << what << " left something behind";
                EXPECT_EQ(r, 2) << what << ": the stop is the call's result";
                if (!(row.lastStopKeepsResult && k == reports)) expect_left_as_given(what, withPicture);
            }
            // Frees the last inputs now. Otherwise they would live as long as the fixture object,
            // which is destroyed only after TearDown.
            in_.reset();
        }
    }
}

// The range must not go beyond the table, because the name generator indexes rows() unchecked
// while the tests are being registered. A row added without raising the 50 here would never run;
// the count test is there to notice that. The names become part of the test names, so they have to
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Exports, ConformanceRow, testing::Range<size_t>(0, 50),
                         [](const testing::TestParamInfo<size_t>& info) { return std::string(rows()[info.param].name); });

}  // namespace
