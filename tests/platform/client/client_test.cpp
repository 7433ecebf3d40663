// The client layer's owners: what they take is released on every path, and
// what they set aside comes back or its failure is reported.
#include <type_traits>

#include "client/client.h"
#include "qx_test_support.h"

namespace {

using qx::test::Bitmap;
using qx::test::region_snapshot;

class ClientTest : public qx::test::LeakCheckedTest {};

TEST_F(ClientTest, RowRingReleasesEveryRowWhicheverAllocationFails) {
    const int64_t made = qx::test::sweep_allocation_failures(
        [] {
            qx::client::RowRing<uint16_t> ring("client_test", __LINE__);
            return ring.allocate(5, 64) ? 1 : FX_ERR_NO_MEMORY;
        },
        FX_ERR_NO_MEMORY);
    EXPECT_EQ(made, 6) << "the table of slots and five rows";

    qx::client::RowRing<uint8_t> partial("client_test", __LINE__);
    ASSERT_TRUE(partial.allocate(4, 16, 2));
    EXPECT_NE(partial[0], nullptr);
    EXPECT_NE(partial[1], nullptr);
    EXPECT_EQ(partial[2], nullptr);
    EXPECT_EQ(partial[3], nullptr);
    EXPECT_EQ(partial.slots()[1], partial[1]);
}

TEST_F(ClientTest, WorkRectIsTheRegionsBoundsClippedToTheBitmap) {
    struct Case {
        bool region;
        RECT shape, expected;
    };
    const Case cases[] = {
        {false, {}, {0, 0, 10, 6}},
        {true, {2, 1, 5, 4}, {2, 1, 5, 4}},
        {true, {-3, -2, 4, 3}, {0, 0, 4, 3}},
        {true, {7, 4, 20, 30}, {7, 4, 10, 6}},
    };
    for (const Case& c : cases) {
        Bitmap b(10, 6, 8, COLOR_ORDER_GRAY);
        if (c.region) {
            ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &c.shape, DIS_REGION_SET), 1);
        }
        bool hasRegion = !c.region;
        const RECT r = qx::client::work_rect(b.get(), &hasRegion);
        EXPECT_EQ(hasRegion, c.region && DisHasRegion(b.get()) != 0);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
    }
}

// A put-back the display library refuses reaches the caller, and the kept
// region is not dropped with it: the next put-back restores it.
TEST_F(ClientTest, AFailedPutBackIsReportedAndTheRegionIsNotLost) {
    Bitmap b(8, 8, 24);
    const RECT shape{1, 2, 6, 5};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &shape, DIS_REGION_SET), 1);
    const auto before = region_snapshot(b.get());
    {
        qx::client::RegionSetAside aside(b.get());
        ASSERT_EQ(aside.set_aside(), 1);
        EXPECT_EQ(DisHasRegion(b.get()), 0);
        b->Width += 1;  // an edited geometry: the display library now refuses the bitmap
        const int32_t r = aside.finish(1);
        EXPECT_NE(r, 1) << "the failed put-back is the call's result";
        EXPECT_LT(r, 0);
        b->Width -= 1;
        EXPECT_EQ(aside.put_back(), 1);
    }
    EXPECT_EQ(region_snapshot(b.get()), before);
}

TEST_F(ClientTest, AFailedSetAsideLeavesTheRegionAlone) {
    Bitmap b(8, 8, 24);
    const RECT shape{1, 2, 6, 5};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &shape, DIS_REGION_SET), 1);
    const auto before = region_snapshot(b.get());
    qx::test::sweep_allocation_failures(
        [&] {
            qx::client::RegionSetAside aside(b.get());
            if (const int32_t r = aside.set_aside(); r != 1) return r;
            if (DisHasRegion(b.get()) != 0) return -999;
            return aside.finish(1);
        },
        FX_ERR_NO_MEMORY);
    EXPECT_EQ(region_snapshot(b.get()), before);

    // Without a region the bitmap gets none back, whatever the client set.
    Bitmap plain(8, 8, 24);
    {
        qx::client::RegionSetAside aside(plain.get());
        ASSERT_EQ(aside.set_aside(), 1);
        ASSERT_EQ(DisSetRegionRect(plain.get(), nullptr, &shape, DIS_REGION_SET), 1);
    }
    EXPECT_EQ(DisHasRegion(plain.get()), 0);
}

TEST_F(ClientTest, PutBackMovesTheRegionWhenAsked) {
    Bitmap b(12, 12, 8, COLOR_ORDER_GRAY);
    const RECT shape{1, 2, 4, 3};
    ASSERT_EQ(DisSetRegionRect(b.get(), nullptr, &shape, DIS_REGION_SET), 1);
    qx::client::RegionSetAside aside(b.get());
    ASSERT_EQ(aside.set_aside(), 1);
    ASSERT_EQ(aside.put_back(3, 5), 1);  // rows, then columns
    RECT moved{};
    ASSERT_EQ(DisGetRegionBounds(b.get(), nullptr, &moved), 1);
    EXPECT_EQ(moved.left, 6);
    EXPECT_EQ(moved.top, 5);
    EXPECT_EQ(moved.right, 9);
    EXPECT_EQ(moved.bottom, 6);
}

// The same bitmap named twice: restoring in reverse order gives the
// caller's order back.
TEST_F(ClientTest, AliasedBitmapsGetTheirOrientationBack) {
    for (int32_t o = 1; o <= 8; ++o) {
        Bitmap b(5, 3, 24, COLOR_ORDER_BGR, o);
        b.randomize(static_cast<uint32_t>(o));
        const auto pixels = b.pixels();
        BitmapDescriptor* const both[2] = {b.get(), b.get()};
        qx::client::RestoredOrientations<2> guard(both, 2);
        ASSERT_EQ(guard.to_picture_order(), 1);
        EXPECT_EQ(b->Orientation, 1);
        EXPECT_EQ(guard.finish(1), 1);
        EXPECT_EQ(b->Orientation, o);
        EXPECT_EQ(b.pixels(), pixels);
    }
}

TEST_F(ClientTest, DeviceContextWithThePaletteReleasesBothOnEveryPath) {
    // Sixteen palette entries repeated: a fill through the context lands on
    // the entry of its colour. Whichever creation fails, the context and the
    // palette go.
    COLORREF palette[256] = {};
    for (int32_t i = 0; i < 256; ++i) palette[i] = static_cast<COLORREF>(0x010203 * (i % 8) + 0x100000 * (i / 8 % 2));
    Bitmap b(6, 4, 8, COLOR_ORDER_BGR, 1, palette);
    auto fill = [&]() -> int32_t {
        qx::client::DeviceContext dc(b.get());
        if (dc.get() == nullptr) return FX_ERR_NO_MEMORY;
        dc.select_palette(b.get(), "client_test", __LINE__);
        qx::client::Brush brush(palette[5], "client_test", __LINE__);
        if (brush.get() == nullptr) return FX_ERR_NO_MEMORY;
        const RECT all{0, 0, 6, 4};
        return FillRect(dc.get(), &all, brush.get()) != 0 ? 1 : FX_ERR_NO_MEMORY;
    };
    // A palette that cannot be made leaves a plain context, which still fills.
    qx::test::sweep_allocation_failures(
        fill, [](int32_t r) { return r == FX_ERR_NO_MEMORY || r == 1; }, {});
    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(b.row(0)[0], 5);
    EXPECT_EQ(b.row(3)[5], 5);
    // A bitmap without a palette keeps a plain context.
    Bitmap colour(3, 2, 24);
    qx::client::DeviceContext plain(colour.get());
    plain.select_palette(colour.get(), "client_test", __LINE__);
    EXPECT_NE(plain.get(), nullptr);
}

TEST_F(ClientTest, SampleTypeFollowsTheSampleSize) {
    const auto size = [](int32_t bits) {
        return qx::client::by_sample_type(bits, [](auto s) { return static_cast<int32_t>(sizeof(s)); });
    };
    EXPECT_EQ(size(16), 2);
    EXPECT_EQ(size(8), 1);
    EXPECT_EQ(size(1), 1);
}

TEST_F(ClientTest, SilencedProgressPutsTheCallbackBack) {
    qx::test::ProgressRecorder recorder;
    recorder.install();
    {
        qx::client::SilencedProgress quiet;
        EXPECT_EQ(quiet.user_data(), &recorder);
        KrnProgressCallback now = nullptr;
        void* data = nullptr;
        KrnSwapProgressCallback(nullptr, nullptr, &now, &data);
        EXPECT_EQ(now, nullptr);
    }
    KrnProgressCallback back = nullptr;
    void* data = nullptr;
    KrnSwapProgressCallback(nullptr, nullptr, &back, &data);
    EXPECT_EQ(data, &recorder);
}

}  // namespace
