// Effects whose rows are computed in bands on several threads: at 1, 2, 3 and
// 8 threads every effect gives the pixels one thread gives, its progress
// callback sees the same values in the same order, a stop at any report
// leaves the same pixels and returns the same code, and allocation failures
// end the call with -1 and nothing left behind. The pictures are taller than
// one band and their heights are not multiples of the band height.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::kThreadCounts;
using qx::test::ProgressRecorder;


// A picture with a band of rows that repeat, so that filters see both flat
// areas and noise.
Bitmap picture(int32_t w, int32_t h, int32_t bits, int32_t order, uint32_t seed, int32_t orientation = 1) {
    Bitmap upright(w, h, bits, order);
    upright.randomize(seed);
    // Copies row h/3 over the rows up to h/2 - 1. At a height of 45, rows 15 to 21 are equal, with
    // noise above and below them.
    for (int32_t y = h / 3; y < h / 2; ++y) upright.set_row(y, upright.row(h / 3));
    if (orientation == 1) return upright;
    Bitmap turned;
    // A failure is only recorded here: the ASSERT macros return without a value and so cannot be
    // used in a function that returns a Bitmap.
    EXPECT_EQ(KrnChangeOrientation(turned.get(), upright.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7), FX_SUCCESS);
    return turned;
}

// The effects work in place, so a case holds a maker and not a picture: each run gets a fresh one
// with the same content. The call receives just the descriptor and takes its other pictures from
// inputs().
struct Case {
    std::string name;
    std::function<Bitmap()> make;
    std::function<int32_t(BitmapDescriptor*)> call;
};

// Inputs shared by the cases (read only).
struct Inputs {
    // One set serves all cases and runs, so an effect that wrote to a source, mask, map or texture
    // would disturb the cases after it. At 45 rows as made, the sources are shorter than every
    // picture the cases build.
    Bitmap colour = picture(61, 45, 24, COLOR_ORDER_BGR, 3);
    Bitmap deep = picture(61, 45, 48, COLOR_ORDER_BGR, 4, 6);
    Bitmap gray = picture(61, 45, 8, COLOR_ORDER_GRAY, 5, 3);
    Bitmap gray16 = picture(61, 45, 16, COLOR_ORDER_GRAY, 6);
    Bitmap texture = picture(7, 5, 24, COLOR_ORDER_BGR, 7);
};

Inputs& inputs() {
    // Built on the first call and kept until the process ends, since nothing deletes it.
    // ParallelEffectsTest::SetUp makes that first call.
    static Inputs* i = new Inputs;
    return *i;
}

// One coordinate is negative, so the texture's origin is tried on both sides of zero. It lives at
// namespace scope because a lambda without captures passes its address.
const POINT kOrigin{2, -3};

// A 5 x 5 element with offsets that differ by position (the general path).
struct Element5 {
    // Three leading integers followed by 25 matrix values, all int32_t and so without padding. The
    // cast in element5 relies on BinaryFilter starting with the same fields in the same order; a
    // change to that struct has to be repeated here.
    int32_t StructSize = QX_BINARY_FILTER_STRUCT_SIZE, UseMaximum = 0, Dimension = 5;
    int32_t Matrix[25] = {256, 0, 3, 0, 256, 1, -2, 0, 5, 0, 0, 0, 0, 0, 7, 256, 2, 0, -1, 256, 0, 0, 256, 4, 0};
};
const BinaryFilter* element5() {
    // Static, so the pointer stays valid after the function returns, for as long as the effect and
    // its workers read from it.
    static const Element5 e;
    return reinterpret_cast<const BinaryFilter*>(&e);
}

// A picture with a region, for the effects that keep to it.
Bitmap with_region(int32_t bits, int32_t order, uint32_t seed) {
    Bitmap b = picture(57, 101, bits, order, seed);
    // The rectangle leaves a margin on all four sides of the 57 x 101 picture. The ellipse in it
    // gives rows of different selected widths and leaves some rows without any selected pixel.
    const RECT r{5, 9, 50, 93};
    DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET);
    return b;
}

std::vector<Case> cases() {
    // The makers shared by several cases. Their heights of 97, 99, 101 and 131 rows are all odd,
    // and the last argument, where given, stores the picture in another orientation.
    auto colour = [] { return picture(57, 101, 24, COLOR_ORDER_BGR, 11); };
    auto colourTurned = [] { return picture(57, 101, 24, COLOR_ORDER_BGR, 12, 5); };
    auto deep = [] { return picture(43, 99, 48, COLOR_ORDER_BGR, 13, 4); };
    auto gray = [] { return picture(50, 131, 8, COLOR_ORDER_GRAY, 14); };
    auto gray16 = [] { return picture(50, 97, 16, COLOR_ORDER_GRAY, 15, 2); };
    return {
        {"alpha blend 24-bit", colour, [](BitmapDescriptor* b) {
             // Negative coordinates in both the target and the source position put part of the
             // rectangle outside the pictures, so clipping has to come out the same for every
             // split into bands.
             return Qx_AlphaBlendBitmap(b, -3, 4, 60, 90, inputs().colour.get(), 1, -2, 170);
         }},
        {"alpha blend turned", colourTurned, [](BitmapDescriptor* b) {
             return Qx_AlphaBlendBitmap(b, 2, 1, 40, 100, inputs().colour.get(), 0, 0, 90);
         }},
        {"alpha blend 48-bit", deep, [](BitmapDescriptor* b) {
             return Qx_AlphaBlendBitmap(b, 0, 0, 43, 99, inputs().deep.get(), 5, 3, 40000);
         }},
        {"alpha blend onto itself", gray, [](BitmapDescriptor* b) {
             // Source and target are the same picture, with different positions. Rows written by
             // one band can be rows another band has yet to read, so an effect whose result
             // depended on which band finished first would show different pixels.
             return Qx_AlphaBlendBitmap(b, 3, 5, 40, 120, b, 0, 0, 100);
         }},
        {"alpha blend 16-bit gray", gray16, [](BitmapDescriptor* b) {
             return Qx_AlphaBlendBitmap(b, 0, 2, 50, 95, inputs().gray16.get(), 0, 0, 12345);
         }},
        {"feather blend", colour, [](BitmapDescriptor* b) {
             return Qx_FeatherAlphaBlendBitmap(b, 0, 0, 40, 30, inputs().colour.get(), 0, 0, inputs().gray.get(), 2, -5);
         }},
        {"feather blend, mask is the picture", gray, [](BitmapDescriptor* b) {
             // The mask is the picture being written, with a row offset of 3. Masks read after
             // their rows have been changed would give other pixels than masks read before.
             return Qx_FeatherAlphaBlendBitmap(b, 0, 0, 50, 131, inputs().gray.get(), 0, 0, b, 0, 3);
         }},
        {"transparency blend", gray, [](BitmapDescriptor* b) {
             // The two null pointers leave out the texture and its origin; the last case of the
             // list makes the same call with both.
             return Qx_TextureAlphaBlendBitmap(b, 1, 1, 45, 40, inputs().gray.get(), 0, 0, inputs().gray.get(), 200,
                                               nullptr, nullptr);
         }},
        {"mosaic 24-bit", colour, [](BitmapDescriptor* b) { return Qx_MosaicBitmap(b, 7); }},
        {"mosaic 16-bit gray, tiles across bands", gray16, [](BitmapDescriptor* b) { return Qx_MosaicBitmap(b, 45); }},
        {"mosaic bottom-up", [] { return picture(40, 77, 24, COLOR_ORDER_BGR, 16, 4); },
         [](BitmapDescriptor* b) { return Qx_MosaicBitmap(b, 5); }},
        {"displacement", colour, [](BitmapDescriptor* b) {
             return Qx_DisplaceMapBitmap(b, inputs().colour.get(), 30, 8, 0x00405060, DISPLACE_EDGE_COLOR);
         }},
        {"displacement 48-bit, resized map", deep, [](BitmapDescriptor* b) {
             // The map has 24 bits and other dimensions than the 43 x 99 picture of 48 bits, so
             // both the resizing and the difference in depth are exercised.
             return Qx_DisplaceMapBitmap(b, inputs().colour.get(), 60, 12, 0, DISPLACE_EDGE_REPEAT | DISPLACE_RESIZE_MAP);
         }},
        {"displacement with a region", [] {
             // The region is set inside the maker, because each run builds a new picture and would
             // otherwise work without one.
             Bitmap b = picture(57, 101, 8, COLOR_ORDER_GRAY, 17);
             const RECT r{5, 9, 50, 93};
             DisSetRegionRect(b.get(), nullptr, &r, DIS_REGION_SET);
             return b;
         },
         [](BitmapDescriptor* b) { return Qx_DisplaceMapBitmap(b, inputs().gray.get(), 20, 10, 0, DISPLACE_EDGE_KEEP); }},
        {"motion blur 0 degrees", colour, [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 15, 0, 0); }},
        {"motion blur 90 degrees, 16-bit gray", gray16,
         [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 9, 9000, 1); }},
        {"motion blur 45 degrees", colour, [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 15, 4500, 0); }},
        {"motion blur 135 degrees, 16-bit gray", gray16,
         [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 21, 13500, 1); }},
        {"motion blur 30 degrees, 48-bit", deep, [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 15, 3000, 0); }},
        {"motion blur, line longer than a band", gray, [](BitmapDescriptor* b) {
             // Angles are in hundredths of a degree, so this is -60 degrees. With a length of 101
             // on a picture of 131 rows, a pixel's line runs far beyond its own band, and the rows
             // it needs there must still be the original ones.
             return Qx_MotionBlurBitmap(b, 101, -6000, 0);
         }},
        {"motion blur with a region", [] {
             Bitmap b = picture(57, 101, 24, COLOR_ORDER_BGR, 18);
             const RECT r{4, 7, 51, 95};
             DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET);
             return b;
         },
         [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 11, 4500, 0); }},
        {"offset wrap down, 24-bit", [] { return picture(57, 301, 24, COLOR_ORDER_BGR, 26); },
         [](BitmapDescriptor* b) { return Qx_OffsetBitmap(b, 13, 9, 0, OFFSET_EDGE_WRAP); }},
        {"offset wrap up in waves, 16-bit gray", [] { return picture(50, 297, 16, COLOR_ORDER_GRAY, 27); },
         [](BitmapDescriptor* b) { return Qx_OffsetBitmap(b, -7, -60, 0, OFFSET_EDGE_WRAP); }},
        {"offset repeat, sideways only", colour,
         [](BitmapDescriptor* b) { return Qx_OffsetBitmap(b, -20, 0, 0, OFFSET_EDGE_REPEAT); }},
        {"offset colour up, 48-bit bottom-up", [] { return picture(43, 299, 48, COLOR_ORDER_BGR, 28, 4); },
         [](BitmapDescriptor* b) { return Qx_OffsetBitmap(b, 5, -3, 0x00336699, OFFSET_EDGE_COLOR); }},
        {"offset keep in a region", [] { return with_region(8, COLOR_ORDER_GRAY, 29); },
         [](BitmapDescriptor* b) { return Qx_OffsetBitmap(b, 4, 30, 0, OFFSET_EDGE_KEEP); }},
        {"colour halftone", [] { return picture(57, 201, 24, COLOR_ORDER_BGR, 30); },
         [](BitmapDescriptor* b) { return Qx_ColorHalfToneBitmap(b, 6, 1500, 7500, 0, 4500); }},
        {"colour halftone 16-bit gray, large dots", gray16,
         [](BitmapDescriptor* b) { return Qx_ColorHalfToneBitmap(b, 40, 0, 0, 0, -3000); }},
        {"colour halftone 48-bit with a region", [] {
             // A region on a 48-bit bottom-up picture: the order of rows in memory and the order
             // in the region are opposite here.
             Bitmap b = picture(43, 199, 48, COLOR_ORDER_BGR, 31, 4);
             const RECT r{3, 20, 40, 180};
             DisSetRegionEllipse(b.get(), nullptr, &r, DIS_REGION_SET);
             return b;
         },
         [](BitmapDescriptor* b) { return Qx_ColorHalfToneBitmap(b, 9, 9000, 18000, -4500, 0); }},
        // Depths the row engine converts.
        {"motion blur 45 degrees, 32-bit", [] { return picture(41, 97, 32, COLOR_ORDER_BGR, 34); },
         [](BitmapDescriptor* b) { return Qx_MotionBlurBitmap(b, 9, -4500, 0); }},
        {"Sobel both ways, 12-bit gray", [] { return picture(41, 97, 12, COLOR_ORDER_GRAY, 35); },
         [](BitmapDescriptor* b) { return Qx_EdgeDetectorBitmap(b, 300, EDGE_SOBEL_ALL); }},
        {"offset wrap, 12-bit gray", [] { return picture(41, 97, 12, COLOR_ORDER_GRAY, 36); },
         [](BitmapDescriptor* b) { return Qx_OffsetBitmap(b, 5, 40, 0, OFFSET_EDGE_WRAP); }},
        {"oilify 4-bit", [] { return picture(41, 97, 4, COLOR_ORDER_GRAY, 37); },
         [](BitmapDescriptor* b) { return Qx_OilifyBitmap(b, 5); }},
        {"oilify 24-bit", colour, [](BitmapDescriptor* b) { return Qx_OilifyBitmap(b, 5); }},
        {"oilify 16-bit gray", gray16, [](BitmapDescriptor* b) { return Qx_OilifyBitmap(b, 4); }},
        {"oilify 8-bit gray, side past the levels' limit", gray,
         [](BitmapDescriptor* b) { return Qx_OilifyBitmap(b, 67); }},
        {"oilify 48-bit bottom-up", deep, [](BitmapDescriptor* b) { return Qx_OilifyBitmap(b, 7); }},
        {"Sobel both ways", colour, [](BitmapDescriptor* b) { return Qx_EdgeDetectorBitmap(b, 40, EDGE_SOBEL_ALL); }},
        {"Prewitt across columns, 16-bit gray", gray16,
         [](BitmapDescriptor* b) { return Qx_EdgeDetectorBitmap(b, 3000, EDGE_PREWITT_VERTICAL); }},
        {"Sobel across rows, 48-bit", deep,
         [](BitmapDescriptor* b) { return Qx_EdgeDetectorBitmap(b, 9000, EDGE_SOBEL_HORIZONTAL); }},
        {"edge mask with a region", [] { return with_region(8, COLOR_ORDER_GRAY, 19); },
         [](BitmapDescriptor* b) { return Qx_EdgeDetectorBitmap(b, 10, 0x403); }},
        {"Sobel both ways with a region", [] { return with_region(24, COLOR_ORDER_BGR, 20); },
         [](BitmapDescriptor* b) { return Qx_EdgeDetectorBitmap(b, 30, EDGE_SOBEL_ALL); }},
        {"statistical edges", colour, [](BitmapDescriptor* b) {
             return Qx_EdgeDetectStatisticalBitmap(b, 3, 20, 0x00FFFFFF, 0x00102030);
         }},
        {"statistical edges, sides past the picture, 16-bit gray", gray16, [](BitmapDescriptor* b) {
             // A side of 120 is larger than either dimension of the 50 x 97 picture, so each
             // pixel's window is cut off by the picture's edges.
             return Qx_EdgeDetectStatisticalBitmap(b, 120, 900, 0x00FFFFFF, 0);
         }},
        {"statistical edges with a region", [] { return with_region(8, COLOR_ORDER_GRAY, 21); },
         [](BitmapDescriptor* b) { return Qx_EdgeDetectStatisticalBitmap(b, 4, 12, 0x00FFFFFF, 0); }},
        {"direction edges", deep, [](BitmapDescriptor* b) {
             return Qx_DirectionEdgeStatisticalBitmap(b, 5, 3000, 3000, 0x00FFFFFF, 0x00406080);
         }},
        {"direction edges with a region", [] { return with_region(24, COLOR_ORDER_BGR, 22); },
         [](BitmapDescriptor* b) { return Qx_DirectionEdgeStatisticalBitmap(b, 7, 15, -12000, 0x00FFFFFF, 0); }},
        {"anti-alias 3 x 3", colour, [](BitmapDescriptor* b) { return Qx_AntiAliasBitmap(b, 20, 3, 1); }},
        {"anti-alias 7 x 7, 16-bit gray", gray16, [](BitmapDescriptor* b) { return Qx_AntiAliasBitmap(b, 900, 7, 8); }},
        {"anti-alias 4 x 4, 48-bit", deep, [](BitmapDescriptor* b) { return Qx_AntiAliasBitmap(b, 3000, 4, 0); }},
        {"anti-alias with a region", [] { return with_region(8, COLOR_ORDER_GRAY, 24); },
         [](BitmapDescriptor* b) { return Qx_AntiAliasBitmap(b, 8, 5, 12); }},
        {"anti-alias 3 x 3 with a region", [] { return with_region(24, COLOR_ORDER_BGR, 25); },
         [](BitmapDescriptor* b) { return Qx_AntiAliasBitmap(b, 15, 3, 6); }},
        {"deinterlace, odd field averaged, odd height", colour,
         [](BitmapDescriptor* b) { return Qx_DeinterlaceBitmap(b, DEINTERLACE_ODD_FIELD | DEINTERLACE_AVERAGE); }},
        {"deinterlace, even field repeated, 48-bit bottom-up", [] { return picture(43, 98, 48, COLOR_ORDER_BGR, 32, 4); },
         [](BitmapDescriptor* b) { return Qx_DeinterlaceBitmap(b, DEINTERLACE_EVEN_FIELD | DEINTERLACE_DUPLICATE); }},
        {"deinterlace, even field averaged, 16-bit gray with a region", [] { return with_region(16, COLOR_ORDER_GRAY, 33); },
         [](BitmapDescriptor* b) { return Qx_DeinterlaceBitmap(b, DEINTERLACE_EVEN_FIELD | DEINTERLACE_AVERAGE); }},
        {"deinterlace, odd field repeated, even height", gray16,
         [](BitmapDescriptor* b) { return Qx_DeinterlaceBitmap(b, DEINTERLACE_ODD_FIELD | DEINTERLACE_DUPLICATE); }},
        {"smooth edges", colour, [](BitmapDescriptor* b) { return Qx_SmoothEdgesBitmap(b, 60, 10); }},
        {"smooth edges 16-bit gray with a region", [] { return with_region(16, COLOR_ORDER_GRAY, 23); },
         [](BitmapDescriptor* b) { return Qx_SmoothEdgesBitmap(b, 90, 500); }},
        {"binary filter 3 x 3", colour,
         [](BitmapDescriptor* b) { return Qx_BinaryFilterBitmap(b, QX_BUILTIN_BINARY_FILTER(0)); }},
        {"binary filter cross, 16-bit gray", gray16,
         [](BitmapDescriptor* b) { return Qx_BinaryFilterBitmap(b, QX_BUILTIN_BINARY_FILTER(7)); }},
        {"binary filter 5 x 5, bottom-up 48-bit", deep,
         [](BitmapDescriptor* b) { return Qx_BinaryFilterBitmap(b, element5()); }},
        {"binary filter 5 x 5, 8-bit gray", gray, [](BitmapDescriptor* b) { return Qx_BinaryFilterBitmap(b, element5()); }},
        {"binary filter on 1-bit rows", [] { return picture(77, 131, 1, COLOR_ORDER_GRAY, 38); },
         [](BitmapDescriptor* b) { return Qx_BinaryFilterBitmap(b, QX_BUILTIN_BINARY_FILTER(4)); }},
        {"binary filter 5 x 5 on 1-bit rows with a region", [] { return with_region(1, COLOR_ORDER_GRAY, 39); },
         [](BitmapDescriptor* b) { return Qx_BinaryFilterBitmap(b, element5()); }},
        {"texture blend", colour, [](BitmapDescriptor* b) {
             // The texture measures only 7 x 5 against a rectangle of 50 x 44. Source, mask,
             // texture and origin are all given, so this call reads three shared pictures at once.
             return Qx_TextureAlphaBlendBitmap(b, 4, 2, 50, 44, inputs().colour.get(), 3, 1, inputs().gray.get(), 220,
                                               inputs().texture.get(), &kOrigin);
         }},
    };
}

class ParallelEffectsTest : public qx::test::ThreadCountTest {
protected:
    void SetUp() override {
        // Builds the shared pictures before the base class sets up. If the first call came from
        // inside an effect's arguments instead, the allocation sweep would make the building of
        // these pictures fail and not the effect.
        inputs();
        ThreadCountTest::SetUp();
    }
};

// All that a caller can observe of one run. The percents stay empty when no recorder was passed.
struct Outcome {
    int32_t result = 0;
    std::vector<uint8_t> pixels;
    std::vector<int32_t> percents;
};

// Runs a case from a fresh picture and gathers what came of it. The recorder goes in after the
// picture is made, so reports from building or turning the picture do not mix with the effect's
// own, and it is removed before the pixels are collected.
Outcome run(const Case& c, int32_t threads, ProgressRecorder* recorder) {
    KrnSetThreadCount(threads);
    Bitmap b = c.make();
    Outcome o;
    if (recorder != nullptr) recorder->install();
    o.result = c.call(b.get());
    // Done without a condition: it ends every run with no callback installed, also when none was
    // passed.
    ProgressRecorder::remove();
    if (recorder != nullptr) o.percents = recorder->percents;
    // Taken whatever the result was, since a stopped effect must leave the same partly finished
    // pixels at every thread count.
    o.pixels = b.pixels();
    return o;
}

TEST_F(ParallelEffectsTest, EveryThreadCountGivesThePixelsOfOne) {
    for (const Case& c : cases()) {
        const Outcome one = run(c, 1, nullptr);
        // The reference has to succeed; otherwise a case refused at every thread count would
        // compare equal and prove nothing.
        ASSERT_EQ(one.result, FX_SUCCESS) << c.name;
        for (int32_t threads : kThreadCounts) {
            const Outcome many = run(c, threads, nullptr);
            EXPECT_EQ(many.result, one.result) << c.name << ", " << threads << " threads";
            // Compared inside EXPECT_TRUE so that a failure prints the case and the thread count
            // and not two long lists of bytes.
            EXPECT_TRUE(many.pixels == one.pixels) << c.name << ", " << threads << " threads";
        }
    }
}

TEST_F(ParallelEffectsTest, ProgressAndStopsAreThoseOfOneThread) {
    for (const Case& c : cases()) {
        ProgressRecorder all;
        const Outcome one = run(c, 1, &all);
        ASSERT_EQ(one.result, FX_SUCCESS) << c.name;
        for (int32_t threads : kThreadCounts) {
            ProgressRecorder recorder;
            const Outcome many = run(c, threads, &recorder);
            // Comparing the whole lists covers the number of reports, their values and their order
            // at once.
            EXPECT_EQ(many.percents, one.percents) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(many.pixels == one.pixels) << c.name << ", " << threads << " threads";
        }
        // A stop at every report (the first, the last and a few between).
        const int32_t reports = static_cast<int32_t>(one.percents.size());
        // With ten reports the stops are 1, 2, 5, 9 and 10. Short lists produce values out of
        // range or twice: one report gives 1, 2, 0, 0, 1, of which the check in the loop keeps the
        // two ones. A repeated stop costs time but does no harm.
        std::vector<int32_t> stops{1, 2, reports / 2, reports - 1, reports};
        for (int32_t stopAt : stops) {
            if (stopAt < 1 || stopAt > reports) continue;
            ProgressRecorder alone;
            alone.stop_at = stopAt;
            alone.stop_value = 23;
            // A stop has its own one-thread reference, because the pixels of a stopped run are not
            // those of the finished one above.
            const Outcome stoppedOne = run(c, 1, &alone);
            for (int32_t threads : kThreadCounts) {
                ProgressRecorder recorder;
                recorder.stop_at = stopAt;
                recorder.stop_value = 23;
                const Outcome stopped = run(c, threads, &recorder);
                const std::string where = c.name + ", stop at report " + std::to_string(stopAt) + ", " +
                                          std::to_string(threads) + " threads";
                EXPECT_EQ(stopped.result, stoppedOne.result) << where;
                // Equal lists also mean that no further report arrives after the stop, even if
                // other workers already have later bands in hand.
                EXPECT_EQ(stopped.percents, stoppedOne.percents) << where;
                EXPECT_TRUE(stopped.pixels == stoppedOne.pixels) << where;
            }
        }
    }
}

TEST_F(ParallelEffectsTest, AllocationFailuresOnEightThreadsLeaveNothingBehind) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        KrnSetThreadCount(8);
        // Made once, outside the sweep, so the failures hit the effect's allocations and not the
        // maker's. Repeated calls find the picture already changed by earlier ones, which is
        // harmless here, as no pixels are compared.
        Bitmap b = c.make();
        EXPECT_GT(qx::test::sweep_allocation_failures([&] { return c.call(b.get()); }, FX_ERR_NO_MEMORY), 0);
    }
}

// The statistics count blocks of rows on several threads into one histogram
// per worker: the same figures, progress and stops as one thread.
TEST_F(ParallelEffectsTest, StatisticsAreThoseOfOneThread) {
    struct Kind {
        int32_t bits, order;
        uint32_t end;
    };
    // The ends are chosen with the fixed start of 3 below: 200 and 40000 cut off high levels,
    // while 255 and 65535 reach the top of their scale.
    for (const Kind& k : {Kind{24, COLOR_ORDER_BGR, 200}, Kind{8, COLOR_ORDER_GRAY, 255},
                          Kind{16, COLOR_ORDER_GRAY, 40000}, Kind{48, COLOR_ORDER_BGR, 65535}}) {
        // One picture serves all thread counts and channels; its pixels are only measured, so no
        // fresh copy is made per run as for the effects.
        Bitmap b = picture(37, 301, k.bits, k.order, 21);
        for (uint32_t channel = 0; channel <= 3; ++channel) {
            const std::string where =
                std::to_string(k.bits) + " bits, channel " + std::to_string(channel);
            auto measure = [&](int32_t threads, ProgressRecorder* recorder, StatisticsInfo* info) {
                KrnSetThreadCount(threads);
                // Clears the padding bytes as well as the fields. The results are compared with
                // memcmp, and value-initialising the struct alone does not promise equal padding;
                // a field the call leaves alone is equal too.
                std::memset(info, 0, sizeof *info);
                if (recorder != nullptr) recorder->install();
                const int32_t r = Qx_GetBitmapStatisticsInfo(b.get(), info, channel, 3, k.end);
                ProgressRecorder::remove();
                return r;
            };
            StatisticsInfo one{};
            ProgressRecorder all;
            ASSERT_EQ(measure(1, &all, &one), FX_SUCCESS) << where;
            for (int32_t threads : kThreadCounts) {
                StatisticsInfo many{};
                ProgressRecorder recorder;
                ASSERT_EQ(measure(threads, &recorder, &many), FX_SUCCESS) << where;
                // Demands the same bits, without tolerance: mean and deviation may not depend on
                // how the rows were shared among the workers or on the order in which their
                // histograms were joined.
                EXPECT_EQ(std::memcmp(&many, &one, sizeof one), 0) << where << ", " << threads << " threads";
                EXPECT_EQ(recorder.percents, all.percents) << where << ", " << threads << " threads";
                // Assumes at least three reports in a full run. With fewer, the stop at 3 would
                // not be reached, the call would succeed, and the check for 9 would fail.
                for (int32_t stopAt : {1, 3, static_cast<int32_t>(all.percents.size())}) {
                    ProgressRecorder stopper;
                    stopper.stop_at = stopAt;
                    stopper.stop_value = 9;
                    StatisticsInfo stopped{};
                    EXPECT_EQ(measure(threads, &stopper, &stopped), 9) << where << ", stop " << stopAt;
                    // The report that asks for the stop is itself recorded, so the count equals
                    // stopAt exactly; one more would mean that a worker went on reporting after
                    // the stop.
                    EXPECT_EQ(static_cast<int32_t>(stopper.percents.size()), stopAt) << where;
                }
            }
        }
    }
}

}  // namespace
