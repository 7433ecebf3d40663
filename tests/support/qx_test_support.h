// Shared helpers of the unit tests: bitmaps made from sample values, leak
// checks through the core's tracked allocator, allocation-failure sweeps and
// a scriptable progress callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "qx/core.h"
#include "qx/display.h"

// In the namespace of KrnOutstanding, so that gtest's comparisons find them.
inline bool operator==(const KrnOutstanding& a, const KrnOutstanding& b) {
    return a.Blocks == b.Blocks && a.Bitmaps == b.Bitmaps && a.Engines == b.Engines && a.Handles == b.Handles &&
           a.Globals == b.Globals;
}

inline std::ostream& operator<<(std::ostream& os, const KrnOutstanding& o) {
    return os << "{blocks " << o.Blocks << ", bitmaps " << o.Bitmaps << ", engines " << o.Engines << ", handles "
              << o.Handles << ", globals " << o.Globals << "}";
}

namespace qx::test {

inline KrnOutstanding outstanding() {
    KrnOutstanding o{};
    KrnGetOutstanding(&o);
    return o;
}

// Fails the test when the case leaves a tracked object behind.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = outstanding(); }
    void TearDown() override {
        KrnFailAllocation(0);
        KrnSwapProgressCallback(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(outstanding(), before_) << "tracked objects left behind";
    }

private:
    KrnOutstanding before_{};
};

// A leak-checked test that may change the library's thread count: the count
// the test found is put back afterwards, so no test leaks its setting.
class ThreadCountTest : public LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        saved_threads_ = KrnGetThreadCount();
    }
    void TearDown() override {
        KrnSetThreadCount(saved_threads_);
        LeakCheckedTest::TearDown();
    }

private:
    int32_t saved_threads_ = 0;
};

// Thread counts that split a picture into one band, an even and an odd
// number of bands, and more bands than most test pictures have rows for.
inline constexpr int32_t kThreadCounts[] = {1, 2, 3, 8};

// An owned bitmap; released by the destructor.
class Bitmap {
public:
    Bitmap() { std::memset(&d_, 0, sizeof d_); }
    Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t colorOrder = COLOR_ORDER_BGR,
           int32_t orientation = 1, const COLORREF* palette = nullptr) {
        std::memset(&d_, 0, sizeof d_);
        const int32_t r = KrnCreateBitmap(&d_, 168, MEMORY_DEFAULT, width, height, bitsPerPixel, colorOrder, palette,
                                          orientation, nullptr, 0);
        if (r != 1) ADD_FAILURE() << "KrnCreateBitmap failed with " << r;
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap() {
        if (d_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d_);
    }

    // A duplicate made by the core library.
    Bitmap clone() const {
        Bitmap copy;
        EXPECT_EQ(KrnCopyBitmap(&copy.d_, &d_, 168), 1);
        return copy;
    }
    Bitmap(Bitmap&& other) noexcept : d_(other.d_) { std::memset(&other.d_, 0, sizeof other.d_); }
    Bitmap& operator=(Bitmap&& other) noexcept {
        if (this != &other) {
            if (d_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d_);
            d_ = other.d_;
            std::memset(&other.d_, 0, sizeof other.d_);
        }
        return *this;
    }

    BitmapDescriptor* get() { return &d_; }
    const BitmapDescriptor* get() const { return &d_; }
    BitmapDescriptor* operator->() { return &d_; }

    // Stored row bytes.
    std::vector<uint8_t> row(int32_t y) const {
        std::vector<uint8_t> bytes(static_cast<size_t>(d_.BytesPerLine));
        EXPECT_EQ(KrnGetRow(&d_, bytes.data(), y, d_.BytesPerLine), d_.BytesPerLine);
        return bytes;
    }
    void set_row(int32_t y, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(KrnPutRow(&d_, bytes.data(), y, static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
    }
    // Every stored row, without the padding at the end of each.
    std::vector<uint8_t> pixels() const {
        const int32_t used = (d_.Width * (d_.BitsPerPixel == 12 ? 16 : d_.BitsPerPixel) + 7) / 8;
        std::vector<uint8_t> all;
        for (int32_t y = 0; y < d_.Height; ++y) {
            auto r = row(y);
            all.insert(all.end(), r.begin(), r.begin() + used);
        }
        return all;
    }
    // Fills every used byte of the stored rows with random values.
    void randomize(uint32_t seed) {
        std::mt19937 gen(seed);
        const int32_t used = (d_.Width * (d_.BitsPerPixel == 12 ? 16 : d_.BitsPerPixel) + 7) / 8;
        for (int32_t y = 0; y < d_.Height; ++y) {
            std::vector<uint8_t> r(static_cast<size_t>(d_.BytesPerLine), 0);
            for (int32_t i = 0; i < used; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(gen());
            if (d_.BitsPerPixel == 12)  // only the low 12 bits of each word carry the level
                for (int32_t i = 1; i < used; i += 2) r[static_cast<size_t>(i)] &= 0x0F;
            set_row(y, r);
        }
    }

private:
    BitmapDescriptor d_;
};

// The bitmap's region as its bounds and a pixel mask over them (stored
// coordinates, independent of the bitmap's size), or empty when it has
// none: two equal snapshots are the same region.
inline std::vector<int32_t> region_snapshot(const BitmapDescriptor* bitmap) {
    std::vector<int32_t> shot;
    if (DisHasRegion(bitmap) == 0) return shot;
    RECT b{};
    DisGetRegionBounds(bitmap, nullptr, &b);
    shot = {b.left, b.top, b.right, b.bottom};
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x) shot.push_back(DisIsPixelInRegion(bitmap, y, x) != 0);
    return shot;
}

// Runs `call` with the n-th tracked allocation failing, for n = 1, 2, ...
// until a run makes fewer than n allocations. Each failing run must return
// a code `accept` takes and leave nothing behind; `reset` re-creates the
// inputs before each run, and `settle(n, result)` releases what a run
// handed to the caller and checks what it left (n is 0 for the run that
// met no failure) before the counts are compared. Returns the number of
// allocations of the successful run.
inline int64_t sweep_allocation_failures(const std::function<int32_t()>& call,
                                         const std::function<bool(int32_t)>& accept,
                                         const std::function<void()>& reset,
                                         const std::function<void(int32_t, int32_t)>& settle = {}) {
    for (int32_t n = 1; n < 100000; ++n) {
        if (reset) reset();
        const KrnOutstanding before = outstanding();
        const int64_t start = KrnAllocationCount();
        KrnFailAllocation(n);
        const int32_t result = call();
        KrnFailAllocation(0);
        const int64_t made = KrnAllocationCount() - start;
        const bool failed = made >= n;
        if (settle) settle(failed ? n : 0, result);
        EXPECT_EQ(outstanding(), before) << "left behind when allocation " << n << " failed";
        if (!failed) {
            EXPECT_EQ(result, 1) << "run without a failure should succeed";
            return made;
        }
        EXPECT_TRUE(accept(result)) << "allocation " << n << " failed with " << result;
    }
    ADD_FAILURE() << "allocation sweep did not end";
    return -1;
}

// The same where each failing run must return `expected_failure`.
inline int64_t sweep_allocation_failures(const std::function<int32_t()>& call, int32_t expected_failure,
                                         const std::function<void()>& reset = {}) {
    return sweep_allocation_failures(
        call, [expected_failure](int32_t r) { return r == expected_failure; }, reset);
}

// A progress callback that records what it gets and answers `stop_value`
// at call number `stop_at` (1-based; 0 never stops).
struct ProgressRecorder {
    std::vector<int32_t> percents;
    int32_t stop_at = 0;
    int32_t stop_value = 0;

    static int32_t QX_CALLBACK callback(int32_t percent, void* self) {
        auto* r = static_cast<ProgressRecorder*>(self);
        r->percents.push_back(percent);
        if (r->stop_at != 0 && static_cast<int32_t>(r->percents.size()) == r->stop_at) return r->stop_value;
        return 1;
    }
    void install() { KrnSwapProgressCallback(&callback, this, nullptr, nullptr); }
    static void remove() { KrnSwapProgressCallback(nullptr, nullptr, nullptr, nullptr); }
};

}  // namespace qx::test
