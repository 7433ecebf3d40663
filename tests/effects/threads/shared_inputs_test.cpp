// Inputs a call only reads, shared by calls on several threads: a blend's
// source, mask and texture, a frame copied with CopyFrame 1, a displacement
// map and a picturize tile, each stored in every orientation. Every call must
// give the picture one call alone gives, and the shared input must come out
// exactly as it went in (pixels and orientation). Run under the thread
// sanitizer, a call that re-stores a shared input in place is reported even
// when the pictures happen to come out right.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qx/effects.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;

constexpr int32_t kThreads = 8;
constexpr int32_t kCallsPerThread = 30;
constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 12;

// A random picture of w x h (in picture order) stored in `orientation`.
Bitmap random_picture(int32_t w, int32_t h, int32_t bits, int32_t order, uint32_t seed, int32_t orientation) {
    Bitmap upright(w, h, bits, order);
    upright.randomize(seed);
    if (orientation == ORIENTATION_TOP_LEFT) return upright;
    Bitmap turned;
    EXPECT_EQ(KrnChangeOrientation(turned.get(), upright.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7), FX_SUCCESS);
    return turned;
}

struct Snapshot {
    std::vector<uint8_t> pixels;
    int32_t orientation = 0;
    int32_t width = 0, height = 0;
    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << s.width << " x " << s.height << " in orientation " << s.orientation << ", " << s.pixels.size() << " bytes";
}

Snapshot snapshot_of(const Bitmap& b) {
    return {b.pixels(), b.get()->Orientation, b.get()->Width, b.get()->Height};
}

// One kind of shared input: how to make it, and one call that reads it while
// changing only `target`.
struct Kind {
    std::string name;
    std::function<Bitmap(int32_t orientation)> shared;
    std::function<int32_t(BitmapDescriptor* target, BitmapDescriptor* shared)> call;
    int32_t targetBits = 24;
};

const POINT kTextureOrigin{3, -2};

// A frame whose white hole is a rectangle of the picture, stored in `orientation`.
Bitmap frame_picture(int32_t orientation) {
    Bitmap upright(kWidth, kHeight, 24);
    upright.randomize(41);
    const RECT hole{4, 3, 12, 9};
    DisSetRegionRect(upright.get(), nullptr, &hole, DIS_REGION_SET);
    KrnFillBitmap(upright.get(), 0x00FFFFFF);
    DisFreeRegion(upright.get());
    if (orientation == ORIENTATION_TOP_LEFT) return upright;
    Bitmap turned;
    EXPECT_EQ(KrnChangeOrientation(turned.get(), upright.get(), QX_BITMAP_STRUCT_SIZE, orientation, 7), FX_SUCCESS);
    return turned;
}

int32_t add_frame(BitmapDescriptor* target, BitmapDescriptor* frame, int32_t fit) {
    FrameOptions o{};
    o.StructSize = QX_FRAME_OPTIONS_STRUCT_SIZE;
    o.Frame = frame;
    o.CopyFrame = 1;
    o.UseHoleColor = 1;
    o.HoleColor = 0x00FFFFFF;
    o.FitPicture = fit;
    o.Quality = 1;
    return Qx_AddFrame(target, &o);
}

std::vector<Kind> kinds() {
    return {
        {"alpha blend source",
         [](int32_t o) { return random_picture(kWidth, kHeight, 24, COLOR_ORDER_BGR, 11, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* s) { return Qx_AlphaBlendBitmap(t, 1, 2, 13, 9, s, 2, 1, 150); }},
        {"16-bit alpha blend source",
         [](int32_t o) { return random_picture(kWidth, kHeight, 48, COLOR_ORDER_BGR, 12, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* s) { return Qx_AlphaBlendBitmap(t, 0, 0, 16, 12, s, 0, 0, 30000); },
         48},
        {"feather mask",
         [](int32_t o) { return random_picture(kWidth, kHeight, 8, COLOR_ORDER_GRAY, 13, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* m) {
             // The picture itself is the source: only the mask is shared.
             return Qx_FeatherAlphaBlendBitmap(t, 0, 0, 12, 10, t, 2, 1, m, 1, 1);
         }},
        {"transparency mask",
         [](int32_t o) { return random_picture(kWidth, kHeight, 8, COLOR_ORDER_GRAY, 14, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* m) {
             return Qx_TextureAlphaBlendBitmap(t, 1, 0, 12, 10, t, 0, 1, m, 200, nullptr, nullptr);
         }},
        {"texture",
         [](int32_t o) { return random_picture(5, 7, 24, COLOR_ORDER_BGR, 15, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* texture) {
             Bitmap mask(kWidth, kHeight, 8, COLOR_ORDER_GRAY);
             mask.randomize(16);
             return Qx_TextureAlphaBlendBitmap(t, 0, 0, 14, 11, t, 1, 1, mask.get(), 180, texture, &kTextureOrigin);
         }},
        {"frame stretched", frame_picture, [](BitmapDescriptor* t, BitmapDescriptor* f) { return add_frame(t, f, 0); }},
        {"frame fitted", frame_picture, [](BitmapDescriptor* t, BitmapDescriptor* f) { return add_frame(t, f, 1); }},
        {"displacement map",
         [](int32_t o) { return random_picture(kWidth, kHeight, 24, COLOR_ORDER_BGR, 17, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* m) { return Qx_DisplaceMapBitmap(t, m, 40, 30, 0x00336699, 0); }},
        {"resized displacement map",
         [](int32_t o) { return random_picture(7, 5, 24, COLOR_ORDER_BGR, 18, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* m) {
             return Qx_DisplaceMapBitmap(t, m, 60, 50, 0, DISPLACE_EDGE_REPEAT | DISPLACE_RESIZE_MAP);
         }},
        {"picturize tile",
         [](int32_t o) { return random_picture(6, 5, 24, COLOR_ORDER_BGR, 19, o); },
         [](BitmapDescriptor* t, BitmapDescriptor* tile) { return Qx_PicturizeBitmapSingle(t, tile, 4, 3, 400); }},
    };
}

class SharedInputTest : public qx::test::LeakCheckedTest {};

TEST_F(SharedInputTest, EveryThreadGetsThePictureOfOneCallAndTheInputStaysAsItWas) {
    for (const Kind& kind : kinds()) {
        for (int32_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(::testing::Message() << kind.name << ", orientation " << orientation);
            Bitmap shared = kind.shared(orientation);
            const Snapshot before = snapshot_of(shared);
            // The target in another orientation than the input, so that every
            // pair of orders is met across the cases.
            const int32_t targetOrientation = 1 + (orientation + 2) % 8;
            const Bitmap target = random_picture(kWidth, kHeight, kind.targetBits, COLOR_ORDER_BGR, 7, targetOrientation);

            Bitmap alone = target.clone();
            ASSERT_EQ(kind.call(alone.get(), shared.get()), FX_SUCCESS);
            const Snapshot expected = snapshot_of(alone);
            ASSERT_EQ(snapshot_of(shared), before) << "one call alone changed the input";

            std::atomic<int32_t> wrong{0}, failed{0};
            std::vector<std::thread> threads;
            for (int32_t t = 0; t < kThreads; ++t) {
                threads.emplace_back([&] {
                    for (int32_t i = 0; i < kCallsPerThread; ++i) {
                        Bitmap mine = target.clone();
                        if (kind.call(mine.get(), shared.get()) != FX_SUCCESS) ++failed;
                        else if (!(snapshot_of(mine) == expected)) ++wrong;
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            EXPECT_EQ(failed.load(), 0);
            EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kCallsPerThread << " calls";
            EXPECT_EQ(snapshot_of(shared), before);
        }
    }
}

}  // namespace
