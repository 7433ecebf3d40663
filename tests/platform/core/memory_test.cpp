// Tracked memory, global blocks, the fail-N switch and the small services.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

#include "qx_test_support.h"

namespace qx::test {
namespace {

class MemoryTest : public LeakCheckedTest {};

TEST_F(MemoryTest, RefusesNegativeAndOverflowingSizes) {
    struct Case {
        int64_t count, size;
    };
    // Every pair is either negative or has a product past the signed 64-bit range. Two of them
    // reach 2^64, which would wrap to 0 and pass for a tiny request if the sizes were multiplied
    // without a check: 2^32 x 2^32 and 2^62 x 4.
    const Case cases[] = {{-1, 1},
                          {1, -1},
                          {std::numeric_limits<int64_t>::max(), 2},
                          {int64_t{1} << 32, int64_t{1} << 32},
                          {int64_t{1} << 62, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(KrnAlloc(c.count, c.size, __LINE__, "memory_test"), nullptr) << c.count << " x " << c.size;
        EXPECT_EQ(KrnAllocZeroed(c.count, c.size, __LINE__, "memory_test"), nullptr);
        EXPECT_EQ(KrnGlobalAlloc(c.count, c.size, __LINE__, "memory_test"), nullptr);
    }
    // With 4-byte pointers 2^31 + 1 still fits the int64_t argument, so it takes a limit on the
    // size itself to refuse it. Where pointers are wider the request is an ordinary one and is not
    // made.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(KrnAlloc(1, (int64_t{1} << 31) + 1, __LINE__, "memory_test"), nullptr);
    }
}

TEST_F(MemoryTest, BlocksAreCountedZeroedAndReleased) {
    const KrnOutstanding before = outstanding();
    auto* block = static_cast<uint8_t*>(KrnAllocZeroed(100, 3, __LINE__, "memory_test"));
    ASSERT_NE(block, nullptr);
    // Callers get 16-byte alignment, whatever the element size; here the elements are 3 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0) << i;
    // The count is of blocks, not elements or bytes: 100 elements of 3 bytes add one.
    EXPECT_EQ(outstanding().Blocks, before.Blocks + 1);
    KrnMemSet(block, 0x1AB, 300);  // only the low byte counts
    EXPECT_EQ(block[299], 0xAB);
    KrnMemCopy(block, block + 1, 10);  // overlapping copies are fine
    KrnFree(block, __LINE__, "memory_test");
    EXPECT_EQ(outstanding().Blocks, before.Blocks);
    // Releasing null is accepted and does nothing that this test has to undo.
    KrnFree(nullptr, __LINE__, "memory_test");
}

TEST_F(MemoryTest, FailsExactlyTheNthAllocation) {
    // The allocation count only has meaning as a difference, since earlier tests may have raised
    // it already.
    const int64_t start = KrnAllocationCount();
    KrnFailAllocation(3);
    void* a = KrnAlloc(1, 8, __LINE__, "memory_test");
    void* b = KrnAlloc(1, 8, __LINE__, "memory_test");
    void* c = KrnAlloc(1, 8, __LINE__, "memory_test");
    void* d = KrnAlloc(1, 8, __LINE__, "memory_test");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);  // the switch fires once
    // The refused call counts as well: four calls, three blocks, a difference of 4. Loops that
    // fail allocation n and stop once fewer than n were made depend on this.
    EXPECT_EQ(KrnAllocationCount() - start, 4);
    for (void* p : {a, b, d}) KrnFree(p, __LINE__, "memory_test");

    // Another thread has its own countdown.
    KrnFailAllocation(1);
    // The countdown of 1 is armed on this thread, so the allocation on the other thread must
    // neither fail nor use it up.
    void* other = nullptr;
    std::thread([&] { other = KrnAlloc(1, 8, __LINE__, "memory_test"); }).join();
    EXPECT_NE(other, nullptr);
    KrnFree(other, __LINE__, "memory_test");
    // This call takes the failure still pending here, which also leaves the switch disarmed for
    // whatever runs next on this thread.
    EXPECT_EQ(KrnAlloc(1, 8, __LINE__, "memory_test"), nullptr);
}

// Large pixel blocks a thread released are taken again for the next large
// bitmap: it must still start zeroed whatever the released one held, copies
// and conversions into it must be whole, and the counts must not change.
TEST_F(MemoryTest, PixelsOfANewLargeBitmapStartZeroedAfterADirtyOneWasReleased) {
    struct Size {
        int32_t width, height, bits;
    };
    // 3.3 MB, the same again, a smaller one the kept block can hold, one it
    // could hold but would waste most of, a small one, and a larger one.
    const Size sizes[] = {{1100, 1000, 24}, {1100, 1000, 24}, {1000, 900, 24}, {1000, 300, 8},
                          {200, 100, 24},   {1300, 1100, 24}, {1100, 1000, 48}};
    const KrnOutstanding before = outstanding();
    // The order of the sizes matters: both bitmaps of a round are released at its end, so each
    // round after the first can be handed memory the one before it left dirty.
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "x" << s.bits);
        Bitmap fresh(s.width, s.height, s.bits, COLOR_ORDER_BGR);
        for (int32_t y = 0; y < s.height; ++y) {
            const auto row = fresh.row(y);
            ASSERT_TRUE(std::all_of(row.begin(), row.end(), [](uint8_t v) { return v == 0; })) << "row " << y;
        }
        // Without nonzero pixels here, the zero check of the next round would pass even on memory
        // that was never cleared.
        fresh.randomize(static_cast<uint32_t>(s.width + s.bits));
        // A copy of a dirty picture equals it; then both are released dirty.
        Bitmap copy = fresh.clone();
        ASSERT_EQ(copy.pixels(), fresh.pixels());
    }
    // A block kept for reuse must not show as outstanding after the bitmaps are gone.
    EXPECT_EQ(outstanding().Bitmaps, before.Bitmaps);
    EXPECT_EQ(outstanding().Blocks, before.Blocks);

    // The fail-N switch still reaches a copy that would take the kept block.
    Bitmap source(1100, 1000, 24, COLOR_ORDER_BGR);
    { Bitmap released = source.clone(); }
    const int64_t made = sweep_allocation_failures(
        [&] {
            // A successful copy is freed inside the lambda, so that repeated runs start from the
            // same state and leave nothing behind.
            BitmapDescriptor copy{};
            const int32_t r = KrnCopyBitmap(&copy, source.get(), 168);
            if (r == 1) KrnFreeBitmap(&copy);
            return r;
        },
        FX_ERR_NO_MEMORY);
    EXPECT_GT(made, 0);
}

TEST_F(MemoryTest, GlobalPointerBlocksGrowAndKeepTheirContents) {
    auto* p = static_cast<uint8_t*>(KrnGlobalAlloc(4, 8, __LINE__, "memory_test"));
    ASSERT_NE(p, nullptr);
    // The block is 4 x 8 = 32 bytes, so index 31 is its last; it starts zeroed without being asked
    // to.
    EXPECT_EQ(p[31], 0);
    for (int i = 0; i < 32; ++i) p[i] = static_cast<uint8_t>(i);
    // Growing may move the block, so p is not used again after this call.
    auto* q = static_cast<uint8_t*>(KrnGlobalReAlloc(p, 240000, __LINE__, "memory_test"));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], i);
    // The bytes added by growing are zeroed too, up to the last one.
    EXPECT_EQ(q[239999], 0);
    // A refused resize returns null but keeps the old block, so a caller must not overwrite its
    // only pointer with the result.
    KrnFailAllocation(1);
    EXPECT_EQ(KrnGlobalReAlloc(q, 480000, __LINE__, "memory_test"), nullptr);  // q stays valid
    EXPECT_EQ(q[5], 5);
    KrnGlobalFree(q, __LINE__, "memory_test");
}

TEST_F(MemoryTest, HandleBlocksLockAndAreFreedThroughHandleOrPointer) {
    HGLOBAL h = KrnGlobalAllocHandle(KRN_GLOBAL_ZEROINIT, 16, __LINE__, "memory_test");
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 0);
    p[0] = 7;
    EXPECT_EQ(GlobalUnlock(h), 0);  // no lock left
    // Resizing needs the block unlocked. The handle stays the same while the memory may move, so
    // the pointer has to be fetched again with GlobalLock.
    ASSERT_EQ(KrnGlobalReAllocHandle(h, 1000, __LINE__, "memory_test"), h);
    p = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[999], 0);
    EXPECT_EQ(KrnGlobalReAllocHandle(h, 2000, __LINE__, "memory_test"), nullptr) << "a locked block does not move";
    KrnGlobalFree(p, __LINE__, "memory_test");  // the locked pointer releases the handle block
    EXPECT_EQ(GlobalLock(h), nullptr) << "stale handle";

    HGLOBAL h2 = KrnGlobalAllocHandle(KRN_GLOBAL_MOVEABLE, 8, __LINE__, "memory_test");
    ASSERT_NE(h2, nullptr);
    KrnGlobalFree(h2, __LINE__, "memory_test");  // the handle itself
    KrnGlobalFreeHandle(h2, __LINE__, "memory_test");  // twice: refused quietly
}

TEST_F(MemoryTest, UntrackedGlobalsStopCountingButCanStillBeFreed) {
    const KrnOutstanding before = outstanding();
    void* points = KrnGlobalAlloc(10, 8, __LINE__, "memory_test");
    HGLOBAL message = KrnGlobalAllocHandle(KRN_GLOBAL_ZEROINIT, 11, __LINE__, "memory_test");
    ASSERT_NE(points, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(outstanding().Globals, before.Globals + 2);
    // The first argument goes with the kind of block: 1 for a pointer from KrnGlobalAlloc, 3 for a
    // handle from KrnGlobalAllocHandle.
    KrnUntrackGlobal(1, points, __LINE__, "memory_test");
    KrnUntrackGlobal(3, message, __LINE__, "memory_test");
    EXPECT_EQ(outstanding(), before);
    void* locked = GlobalLock(message);
    ASSERT_NE(locked, nullptr);
    KrnGlobalFree(locked, __LINE__, "memory_test");
    KrnGlobalFree(points, __LINE__, "memory_test");
    // Freeing an untracked block must not lower the count a second time, or it would end two below
    // where it began.
    EXPECT_EQ(outstanding(), before);
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesOverflow) {
    struct Case {
        int32_t a, b, c, expected;
    };
    // 5 * 3 / 2 is 7.5 and gives 8; 94 / 189 is just under a half and gives 0. INT32_MAX * 2 / 2
    // needs a 64-bit product. -65536 * 65536 / 2 is exactly INT32_MIN, but divided by -2 it is
    // 2^31, one too large, hence -1. That code is also the proper result of -1 * 1 / 2, so -1
    // alone does not prove a failure.
    const Case cases[] = {
        {1, 1, 2, 1},        {-1, 1, 2, -1},          {1, -1, 2, -1},     {-1, -1, 2, 1},
        {5, 3, 2, 8},        {5, 3, -2, -8},          {7, 1, 3, 2},       {8, 1, 3, 3},
        {-8, 1, 3, -3},      {100, 50, 7, 714},       {94, 1, 188, 1},    {94, 1, 189, 0},
        {1, 1, 0, -1},       {INT32_MAX, 2, 2, INT32_MAX},                {INT32_MAX, INT32_MAX, 1, -1},
        {INT32_MIN, 1, 1, INT32_MIN},                 {INT32_MIN, -1, 1, -1},
        {65536, 65536, 65536, 65536},                 {-65536, 65536, 2, INT32_MIN}, {-65536, 65536, -2, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(Rand, ClassicSequencePerThread) {
    KrnSeedRand(1);
    EXPECT_EQ(KrnRand(), 41);
    EXPECT_EQ(KrnRand(), 18467);
    EXPECT_EQ(KrnRand(), 6334);
    // KrnRand never yields -1 in its range of 0 to 32767, so this value would show that the thread
    // stored nothing.
    int32_t first = -1;
    std::thread([&] { first = KrnRand(); }).join();  // a new thread starts from seed 1
    EXPECT_EQ(first, 41);
    // This is the fourth value of the sequence from seed 1: the draw on the other thread did not
    // advance this one.
    EXPECT_EQ(KrnRand(), 26500);
    KrnSeedRand(1);
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = KrnRand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

// The test compares only the addresses of these two and never calls them itself.
int32_t QX_CALLBACK first_callback(int32_t, void*) { return 1; }
int32_t QX_CALLBACK second_callback(int32_t, void*) { return 0; }

TEST(Progress, SwapReturnsThePreviousPairAndIsPerThread) {
    int data1 = 0, data2 = 0;
    // The out pointers may be null when the previous pair is not wanted.
    KrnSwapProgressCallback(&first_callback, &data1, nullptr, nullptr);
    KrnProgressCallback old = nullptr;
    void* oldData = nullptr;
    KrnSwapProgressCallback(&second_callback, &data2, &old, &oldData);
    EXPECT_EQ(old, &first_callback);
    EXPECT_EQ(oldData, &data1);
    void* current = nullptr;
    EXPECT_EQ(KrnGetProgressCallback(&current), &second_callback);
    EXPECT_EQ(current, &data2);
    // Starting from a non-null value makes the null seen below proof that the new thread has no
    // callback.
    KrnProgressCallback seen = &first_callback;
    std::thread([&] { seen = KrnGetProgressCallback(nullptr); }).join();
    EXPECT_EQ(seen, nullptr);
    // The registered data points at locals of this test, so the pair is cleared before they go out
    // of scope.
    KrnSwapProgressCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(KrnGetProgressCallback(nullptr), nullptr);
}

TEST(Rectangles, WindowsSemantics) {
    RECT r;
    ASSERT_EQ(SetRect(&r, 2, 3, 10, 8), 1);
    EXPECT_EQ(IsRectEmpty(&r), 0);
    // Left and top edges belong to the rectangle, right and bottom do not: x runs from 2 to 9 and
    // y from 3 to 7.
    EXPECT_EQ(PtInRect(&r, POINT{2, 3}), 1);
    EXPECT_EQ(PtInRect(&r, POINT{10, 3}), 0);
    EXPECT_EQ(PtInRect(&r, POINT{9, 8}), 0);
    EXPECT_EQ(PtInRect(&r, POINT{9, 7}), 1);
    RECT inflated;
    CopyRect(&inflated, &r);
    // Each amount applies to both sides, and a negative one shrinks: x goes from 2..10 to 1..11, y
    // from 3..8 to 5..6.
    InflateRect(&inflated, 1, -2);
    EXPECT_EQ(inflated.left, 1);
    EXPECT_EQ(inflated.right, 11);
    EXPECT_EQ(inflated.top, 5);
    EXPECT_EQ(inflated.bottom, 6);
    RECT both;
    const RECT other{5, 0, 20, 4};
    // The overlap takes the larger left and top and the smaller right and bottom: max(2, 5),
    // max(3, 0), min(10, 20), min(8, 4).
    EXPECT_EQ(IntersectRect(&both, &r, &other), 1);
    EXPECT_EQ(both.left, 5);
    EXPECT_EQ(both.top, 3);
    EXPECT_EQ(both.right, 10);
    EXPECT_EQ(both.bottom, 4);
    const RECT apart{20, 20, 30, 30};
    // Without an overlap the result is emptied rather than left alone; its right edge still held
    // 10 from the call before.
    EXPECT_EQ(IntersectRect(&both, &r, &apart), 0);
    EXPECT_EQ(both.right, 0);
    // A width of 10 does not help: a height of zero is enough to make it empty.
    const RECT flat{0, 5, 10, 5};
    EXPECT_EQ(IsRectEmpty(&flat), 1);
}

}  // namespace
}  // namespace qx::test
