// The progress tracker, UtlRingToWindow and UtlColorToSamples.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "qx/utilities.h"
#include "qx_test_support.h"

namespace qx::test {
namespace {

// ---- UtlRingToWindow -------------------------------------------------------------

std::vector<int> window_of(int32_t count, int32_t centre) {
    // Each slot holds its own index and the ring holds pointers to the slots, so reading back
    // through the window tells which ring entry landed where. The slots get their full size up
    // front because growing the vector later could move them and leave the ring's pointers
    // dangling.
    std::vector<int> slots(static_cast<size_t>(count));
    std::vector<void*> ring(static_cast<size_t>(count)), window(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        slots[static_cast<size_t>(i)] = i;
        ring[static_cast<size_t>(i)] = &slots[static_cast<size_t>(i)];
    }
    UtlRingToWindow(ring.data(), window.data(), count, centre);
    std::vector<int> out;
    // The window starts out all null, so an entry the call never wrote comes out as -1, which
    // matches no expected index.
    for (void* p : window) out.push_back(p == nullptr ? -1 : *static_cast<int*>(p));
    return out;
}

// The centre entry lands at window index count / 2. For count 5 and centre 3 the window starts at
// ring slot 3 - 2 = 1 and wraps after 4, giving 1 2 3 4 0. With an even count the extra entry sits
// before the centre: count 4 and centre 0 start at -2, which is slot 2.
TEST(RingToWindow, HandComputedWindows) {
    EXPECT_EQ(window_of(5, 2), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(window_of(5, 3), (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(window_of(5, 0), (std::vector<int>{3, 4, 0, 1, 2}));
    EXPECT_EQ(window_of(4, 2), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(window_of(4, 0), (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(window_of(1, 0), (std::vector<int>{0}));
}

// window[k] = ring[(centre - count / 2 + k) mod count] with the remainder in 0..count-1.
TEST(RingToWindow, MatchesTheFormulaForEveryCentre) {
    for (int32_t count = 1; count <= 9; ++count) {
        // Centres run up to two whole turns below zero and almost two above, so one wrap by a
        // single count is not enough to pass.
        for (int32_t centre = -2 * count; centre < 2 * count; ++centre) {
            std::vector<int> expected;
            for (int32_t k = 0; k < count; ++k) {
                int32_t slot = (centre - count / 2 + k) % count;
                // The % operator keeps the sign of the dividend: for count 5, centre 0, k 0 it
                // gives -2, which becomes slot 3.
                if (slot < 0) slot += count;
                expected.push_back(slot);
            }
            EXPECT_EQ(window_of(count, centre), expected) << "count " << count << " centre " << centre;
        }
    }
}

TEST(RingToWindow, EmptyCountTouchesNothing) {
    void* ring[1] = {nullptr};
    // The window entry starts as a non-null pointer that differs from ring[0], so both copying the
    // null entry and clearing the window would show.
    void* window[1] = {ring};
    UtlRingToWindow(ring, window, 0, 0);
    UtlRingToWindow(ring, window, -3, 1);
    EXPECT_EQ(window[0], static_cast<void*>(ring));
}

// ---- UtlColorToSamples --------------------------------------------------------------

template <class T>
std::array<T, 5> samples_of(COLORREF colour, int32_t bits, int32_t count) {
    std::array<T, 5> s;
    // The marker narrows to 0xCD for 8-bit samples. At most three of the five elements are
    // expected to change, so the rest reveal a write past the requested count.
    s.fill(static_cast<T>(0xABCD));
    UtlColorToSamples(s.data(), colour, bits, count);
    return s;
}

TEST(ColorToSamples, ThreeSamplesAreBlueGreenRed) {
    // 0x00336699: R 0x99 = 153, G 0x66 = 102, B 0x33 = 51
    using A8 = std::array<uint8_t, 5>;
    using A16 = std::array<uint16_t, 5>;
    EXPECT_EQ(samples_of<uint8_t>(0x00336699u, 8, 3), (A8{51, 102, 153, 0xCD, 0xCD}));
    // A 16-bit sample is the 8-bit one times 257, which maps 255 to 65535: 51 becomes 13107, 102
    // becomes 26214 and 153 becomes 39321.
    EXPECT_EQ(samples_of<uint16_t>(0x00336699u, 16, 3), (A16{13107, 26214, 39321, 0xABCD, 0xABCD}));
    // the flag byte is not part of the colour
    EXPECT_EQ(samples_of<uint8_t>(0x04336699u, 8, 3), (A8{51, 102, 153, 0xCD, 0xCD}));
}

TEST(ColorToSamples, OneSampleIsTheFillGray) {
    using A8 = std::array<uint8_t, 5>;
    using A16 = std::array<uint16_t, 5>;
    // (5 * 102 + 2 * 153 + 51 + 4) / 8 = 871 / 8 = 108
    EXPECT_EQ(samples_of<uint8_t>(0x00336699u, 8, 1), (A8{108, 0xCD, 0xCD, 0xCD, 0xCD}));
    // The gray is rounded to 8 bits first and widened afterwards, so the result is exactly 108 *
    // 257 = 27756.
    EXPECT_EQ(samples_of<uint16_t>(0x00336699u, 16, 1), (A16{108 * 257, 0xABCD, 0xABCD, 0xABCD, 0xABCD}));
    // White stays in range despite the rounding term: (8 * 255 + 4) / 8 = 2044 / 8 = 255.
    EXPECT_EQ(samples_of<uint8_t>(0x00FFFFFFu, 8, 1)[0], 255);
    EXPECT_EQ(samples_of<uint16_t>(0x00FFFFFFu, 16, 1)[0], 65535);
    // a 16-bit gray level carried in the low 16 bits
    EXPECT_EQ(samples_of<uint16_t>(KRN_COLOR_GRAY16 | 0x1234u, 16, 1)[0], 0x1234);
    // 8-bit samples keep the colour rule: R 0x34 = 52, G 0x12 = 18, B 0 -> (90 + 104 + 4) / 8 = 24
    EXPECT_EQ(samples_of<uint8_t>(KRN_COLOR_GRAY16 | 0x1234u, 8, 1)[0], 24);
}

TEST(ColorToSamples, UnsupportedShapesLeaveTheBufferAlone) {
    EXPECT_EQ(samples_of<uint8_t>(0x00336699u, 12, 3)[0], 0xCD);
    EXPECT_EQ(samples_of<uint8_t>(0x00336699u, 8, 2)[0], 0xCD);
    EXPECT_EQ(samples_of<uint8_t>(0x00336699u, 8, 0)[0], 0xCD);
    // There is no buffer to inspect here; the test passes if the call returns.
    UtlColorToSamples(nullptr, 0, 8, 3);
}

// ---- progress tracker ---------------------------------------------------------------

class TrackerTest : public LeakCheckedTest {
protected:
    // A block as a non-zeroing allocator may hand it out.
    void* dirty_block() {
        // The caller owns the block and gives it back with KrnFree.
        void* block = KrnAlloc(UTL_PROGRESS_TRACKER_SIZE, 1, __LINE__, "helpers_test");
        EXPECT_NE(block, nullptr);
        std::memset(block, 0xA5, UTL_PROGRESS_TRACKER_SIZE);
        return block;
    }
};

TEST_F(TrackerTest, ReportsOnlyChangedPercents) {
    void* tracker = dirty_block();
    ASSERT_EQ(UtlProgressInit(tracker), 1);
    ProgressRecorder recorder;
    recorder.install();
    // Nine steps make four reports. The first 0 counts as a change because nothing has been
    // reported since Init.
    for (int32_t p : {0, 0, 5, 5, 5, 40, 40, 100, 100}) EXPECT_EQ(UtlProgressStep(tracker, p), 1);
    EXPECT_EQ(recorder.percents, (std::vector<int32_t>{0, 5, 40, 100}));
    // a repeated value that reappears after another is reported again
    EXPECT_EQ(UtlProgressStep(tracker, 40), 1);
    EXPECT_EQ(recorder.percents.back(), 40);
    KrnFree(tracker, __LINE__, "helpers_test");
}

// Init must not depend on zeroed memory: a dirty block whose bytes happen to
// look like a last report of any value still reports its first step.
TEST_F(TrackerTest, InitSetsEveryByte) {
    for (uint8_t fill : {0x00, 0xFF, 0xA5}) {
        void* tracker = KrnAlloc(UTL_PROGRESS_TRACKER_SIZE, 1, __LINE__, "helpers_test");
        ASSERT_NE(tracker, nullptr);
        std::memset(tracker, fill, UTL_PROGRESS_TRACKER_SIZE);
        ASSERT_EQ(UtlProgressInit(tracker), 1);
        std::array<uint8_t, UTL_PROGRESS_TRACKER_SIZE> image{};
        std::memcpy(image.data(), tracker, image.size());
        // Every byte now differs from the first fill, so a byte that Init skips cannot match the
        // saved image.
        std::memset(tracker, fill ^ 0x5A, UTL_PROGRESS_TRACKER_SIZE);
        ASSERT_EQ(UtlProgressInit(tracker), 1);
        EXPECT_EQ(std::memcmp(image.data(), tracker, image.size()), 0) << "Init left bytes of the block as they were";
        ProgressRecorder recorder;
        recorder.install();
        // These are the values an all-zero or all-ones 32-bit field would read as, so neither 0
        // nor -1 may be mistaken for an earlier report.
        const int32_t percent = fill == 0 ? 0 : -1;
        EXPECT_EQ(UtlProgressStep(tracker, percent), 1);
        EXPECT_EQ(recorder.percents, (std::vector<int32_t>{percent}));
        ProgressRecorder::remove();
        KrnFree(tracker, __LINE__, "helpers_test");
    }
}

TEST_F(TrackerTest, TheCallbacksAnswerIsReturned) {
    void* tracker = dirty_block();
    ASSERT_EQ(UtlProgressInit(tracker), 1);
    ProgressRecorder recorder;
    recorder.stop_at = 2;
    recorder.stop_value = 0;
    recorder.install();
    EXPECT_EQ(UtlProgressStep(tracker, 10), 1);
    EXPECT_EQ(UtlProgressStep(tracker, 20), 0);
    // The 20 counts as reported even though the callback answered 0. That answer is not kept for
    // later steps, so a caller has to act on it when it is returned.
    EXPECT_EQ(UtlProgressStep(tracker, 20), 1) << "an unchanged percent makes no call";
    KrnFree(tracker, __LINE__, "helpers_test");
}

// The callback is looked up on every step; without one nothing counts as
// reported, so the value reaches the callback once it is back.
TEST_F(TrackerTest, StepsWithoutACallback) {
    void* tracker = dirty_block();
    ASSERT_EQ(UtlProgressInit(tracker), 1);
    // With no callback installed the step still succeeds, so callers can report progress
    // unconditionally.
    EXPECT_EQ(UtlProgressStep(tracker, 30), 1);
    ProgressRecorder recorder;
    recorder.install();
    EXPECT_EQ(UtlProgressStep(tracker, 30), 1);
    EXPECT_EQ(recorder.percents, (std::vector<int32_t>{30}));
    KrnFree(tracker, __LINE__, "helpers_test");
}

TEST_F(TrackerTest, Refusals) {
    EXPECT_EQ(UtlProgressInit(nullptr), FX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(UtlProgressStep(nullptr, 1), FX_ERR_NULL_ARGUMENT);
    void* tracker = dirty_block();
    // The fill pattern must not pass for an initialised tracker, so Init has to come before the
    // first step.
    EXPECT_EQ(UtlProgressStep(tracker, 1), FX_ERR_INVALID_PARAMETER) << "never initialised";
    KrnFree(tracker, __LINE__, "helpers_test");
}

}  // namespace
}  // namespace qx::test
