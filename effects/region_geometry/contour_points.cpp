// The pixels of a region's boundary (the region minus the region shrunk by
// one step), row by row or in the order of a depth-first walk over
// 8-neighbours from the topmost-leftmost boundary pixel. The points array
// becomes the caller's; the bitmap's region is the same afterwards.
#include <algorithm>
#include <cstdint>

#include "common/guards.h"
#include "qx/effects.h"
#include "region_geometry/region_shrink.h"

namespace {

constexpr const char* kModule = "effects/region_geometry/contour_points";

// Growth increment of TraceStack, so the first push already allocates room for this many points.
constexpr int64_t kStackStep = 30000;  // points

using qx::fx::RegionHandle;
using qx::fx::RegionSetAside;
using qx::fx::TrackedBlock;

// The points array, released unless it is handed over.
class CallerPoints {
public:
    ~CallerPoints() {
        if (points_ != nullptr) KrnGlobalFree(points_, __LINE__, kModule);
    }
    // Room for exactly n points. The destructor still owns the block after the untrack call, so a
    // later failure in contour frees it; only release() ends that ownership.
    bool allocate(int64_t n) {
        points_ = static_cast<POINT*>(KrnGlobalAlloc(n, static_cast<int64_t>(sizeof(POINT)), __LINE__, kModule));
        if (points_ == nullptr) return false;
        KrnUntrackGlobal(1, points_, __LINE__, kModule);
        capacity_ = n;
        return true;
    }
    // Refuses a point beyond the capacity instead of writing past the block; both callers turn
    // that into FX_ERR_NO_MEMORY.
    bool append(int32_t x, int32_t y) {
        if (count_ >= capacity_) return false;
        points_[count_++] = POINT{x, y};
        return true;
    }
    int64_t count() const { return count_; }
    // Clearing the member keeps the destructor from freeing an array the caller now holds. count_
    // is left as it was.
    POINT* release() {
        POINT* p = points_;
        points_ = nullptr;
        return p;
    }

private:
    POINT* points_ = nullptr;
    int64_t capacity_ = 0, count_ = 0;
};

// One byte per pixel of the boundary's bounding rectangle, one block per row.
class VisitMap {
public:
    VisitMap() = default;
    VisitMap(const VisitMap&) = delete;
    VisitMap& operator=(const VisitMap&) = delete;
    // Runs before the member rows_ is destroyed, so the row pointers are still readable. It looks
    // at all height_ entries, which means rows not yet allocated must read as null, for instance
    // when allocate_row fails halfway.
    ~VisitMap() {
        if (rows_.get() == nullptr) return;
        for (int32_t y = 0; y < height_; ++y)
            if (rows_[y] != nullptr) KrnFree(rows_[y], __LINE__, kModule);
    }
    bool allocate_index(int32_t height) {
        height_ = height;
        return rows_.allocate(height, true);
    }
    bool allocate_row(int32_t y, int32_t width) {
        rows_[y] = static_cast<uint8_t*>(KrnAllocZeroed(width, 1, __LINE__, kModule));
        return rows_[y] != nullptr;
    }
    // Coordinates are relative to the bounding rectangle, not the bitmap, and are not checked;
    // callers subtract b.left and b.top first.
    uint8_t& at(int32_t x, int32_t y) const { return rows_[y][x]; }

private:
    TrackedBlock<uint8_t*> rows_{kModule, __LINE__};
    int32_t height_ = 0;
};

// The trace stack, grown in steps of kStackStep points.
class TraceStack {
public:
    TraceStack() = default;
    TraceStack(const TraceStack&) = delete;
    TraceStack& operator=(const TraceStack&) = delete;
    ~TraceStack() {
        if (block_ != nullptr) KrnFree(block_, __LINE__, kModule);
    }
    // When full, the points move to a block kStackStep larger. The old block is freed only after
    // the copy, so a failed allocation leaves the stack intact for the destructor.
    bool push(POINT p) {
        if (size_ == capacity_) {
            auto* bigger = static_cast<POINT*>(
                KrnAlloc(capacity_ + kStackStep, static_cast<int64_t>(sizeof(POINT)), __LINE__, kModule));
            if (bigger == nullptr) return false;
            if (size_ > 0) KrnMemCopy(bigger, block_, size_ * static_cast<int64_t>(sizeof(POINT)));
            if (block_ != nullptr) KrnFree(block_, __LINE__, kModule);
            block_ = bigger;
            capacity_ += kStackStep;
        }
        block_[size_++] = p;
        return true;
    }
    bool empty() const { return size_ == 0; }
    // Has no check of its own: call it only after empty() returned false.
    POINT pop() { return block_[--size_]; }

private:
    POINT* block_ = nullptr;
    int64_t size_ = 0, capacity_ = 0;
};

// Directions 0..7: left, up-left, up, up-right, right, down-right, down, down-left.
constexpr int32_t kDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Pairs with kDx by index. The order decides the walk: neighbours are pushed from 0 to 7 and
// popped in reverse, so down-left is tried first and left last.
constexpr int32_t kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Walks the boundary from its first pixel using an explicit stack, so depth is limited by memory
// and not by the call stack. For the ring around a 3 x 3 square the order is (0,0), (0,1), (0,2),
// (1,2), (2,2), (2,1), (2,0), (1,0). Only pixels connected to the start are found; of two separate
// squares the second is never reached, and contour sees the shortfall in the count.
int32_t trace(const BitmapDescriptor* bitmap, const RECT& b, int32_t* segments, VisitMap& map,
              CallerPoints& points) {
    int32_t start = b.top;
    int32_t n = 0;
    for (; start < b.bottom; ++start) {
        if (const int32_t r = DisGetRowSegments(bitmap, start, segments, &n); r != FX_SUCCESS)
            return r;
        if (n > 0) break;
    }
    if (start == b.bottom) return FX_SUCCESS;
    TraceStack stack;
    auto inside = [&](int32_t x, int32_t y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; };
    auto push_neighbours = [&](POINT p) {
        for (int32_t d = 0; d < 8; ++d) {
            const int32_t x = p.x + kDx[d], y = p.y + kDy[d];
            // The bounds test must come first, since the map has no byte for a pixel outside b.
            if (!inside(x, y) || map.at(x - b.left, y - b.top) != 0) continue;
            // Marking at push time, not at pop time, keeps a pixel from being queued again by each
            // of its neighbours. Bit 1 means queued, bit 2 means examined.
            map.at(x - b.left, y - b.top) = 1;
            if (!stack.push(POINT{x, y})) return false;
        }
        return true;
    };
    // segments still holds the first row that has any pixels, and its first value is the left end
    // of the leftmost run.
    const POINT first{segments[0], start};
    if (!points.append(first.x, first.y)) return FX_ERR_NO_MEMORY;
    map.at(first.x - b.left, first.y - b.top) = 3;
    if (!stack.push(first) || !push_neighbours(first)) return FX_ERR_NO_MEMORY;
    while (!stack.empty()) {
        const POINT p = stack.pop();
        if (!inside(p.x, p.y)) continue;
        uint8_t& visit = map.at(p.x - b.left, p.y - b.top);
        if (visit & 2) continue;
        // Set before the region test, so a pixel outside the region is also examined just once.
        visit = 3;
        if (!DisIsPixelInRegion(bitmap, p.y, p.x)) continue;
        if (!points.append(p.x, p.y)) return FX_ERR_NO_MEMORY;
        // p goes back beneath its neighbours; when it surfaces again the examined bit drops it, so
        // it is not listed twice.
        if (!stack.push(p) || !push_neighbours(p)) return FX_ERR_NO_MEMORY;
    }
    return FX_SUCCESS;
}

int32_t contour(BitmapDescriptor* bitmap, const DisRegionTransform* transform, POINT** pointsOut, int32_t* countOut,
                uint32_t mode) {
    if (bitmap == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (!(bitmap->Flags & BITMAP_ALLOCATED)) return FX_ERR_NO_BITMAP;
    if (pointsOut == nullptr || countOut == nullptr || mode > 1) return FX_ERR_INVALID_PARAMETER;
    *pointsOut = nullptr;
    *countOut = 0;
    if (!DisHasRegion(bitmap)) return FX_ERR_NO_REGION;

    // The work replaces the caller's region, which goes back on every path.
    RegionSetAside initial(bitmap);
    if (const int32_t r = initial.keep(); r != FX_SUCCESS) return r;
    // Must precede the shrink, the first step that alters the region, so that an early return from
    // here on puts the initial one back.
    initial.changing();
    bool vanished = false;
    {
        qx::fx::SilencedProgress silenced;
        if (const int32_t r = qx::fx::shrink_region_once(bitmap, &vanished); r != FX_SUCCESS) return r;
    }
    // A region one step removes entirely is all boundary; it is still in place then.
    if (!vanished)
        if (const int32_t r = DisSetRegionHandle(bitmap, nullptr, initial.kept(), DIS_REGION_XOR); r != FX_SUCCESS)
            return r;
    // The boundary is found first and transformed afterwards, so the points and their count n
    // describe the transformed boundary.
    if (transform != nullptr) {
        RegionHandle boundary;
        if (const int32_t r = DisGetRegionHandle(bitmap, nullptr, boundary.out()); r != FX_SUCCESS) return r;
        if (const int32_t r = DisSetRegionHandle(bitmap, transform, boundary.get(), DIS_REGION_SET); r != FX_SUCCESS)
            return r;
    }
    int64_t n = 0;
    if (const int32_t r = DisCountRegionPixels(bitmap, &n); r != FX_SUCCESS) return r;
    if (n == 0 || !DisHasRegion(bitmap)) return FX_ERR_NO_REGION;
    if (n > INT32_MAX) return FX_ERR_NO_MEMORY;  // more points than the count can say

    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate(32, true)) {
        UtlEarlyExit();
        return FX_ERR_NO_MEMORY;
    }
    CallerPoints points;
    // n sizes the array exactly, which is why it is counted after the XOR and the transform. A 5 x
    // 5 square shrinks to 3 x 3, leaving 25 - 9 = 16 points.
    if (!points.allocate(n)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressInit(tracker.get()); r != FX_SUCCESS) return r;
    RECT b{};
    if (const int32_t r = DisGetRegionBounds(bitmap, nullptr, &b); r != FX_SUCCESS) return r;
    const int32_t rows = b.bottom - b.top, columns = b.right - b.left;
    VisitMap map;
    if (!map.allocate_index(rows)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(tracker.get(), 5); r != FX_SUCCESS) return r;
    for (int32_t y = 0; y < rows; ++y)
        if (!map.allocate_row(y, columns)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(tracker.get(), 15); r != FX_SUCCESS) return r;
    int32_t maxSegments = 0;
    if (const int32_t r = DisMaxRowSegments(bitmap, &maxSegments); r != FX_SUCCESS) return r;
    TrackedBlock<int32_t> segments(kModule, __LINE__);
    // At least one left/right pair must fit, because trace reads segments[0].
    if (!segments.allocate(std::max(maxSegments, 2))) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressStep(tracker.get(), 25); r != FX_SUCCESS) return r;

    if (mode == 0) {
        int32_t reported = 0;
        for (int32_t j = 0; j < rows; ++j) {
            const int32_t y = b.top + j;
            int32_t count = 0;
            if (const int32_t r = DisGetRowSegments(bitmap, y, segments.get(), &count); r != FX_SUCCESS) return r;
            // Runs come as pairs with the right end excluded: 2, 5, 8, 9 yields x = 2, 3, 4 and 8.
            for (int32_t i = 0; i + 1 < count; i += 2)
                for (int32_t x = segments[i]; x < segments[i + 1]; ++x)
                    if (!points.append(x, y)) return FX_ERR_NO_MEMORY;
            // Rows map to 0..73, so reports stay within 25..98 before the final 100. The product
            // is 64-bit because 74 * j could overflow 32 bits. With 148 rows, j = 2 gives 1 and
            // reports 26.
            const int32_t p = static_cast<int32_t>(int64_t{74} * j / rows);
            if (p != reported && j != 0) {
                if (const int32_t r = UtlProgressStep(tracker.get(), 25 + p); r != FX_SUCCESS) return r;
                reported = p;
            }
        }
    } else {
        if (const int32_t r = trace(bitmap, b, segments.get(), map, points); r != FX_SUCCESS) return r;
    }
    if (const int32_t r = UtlProgressStep(tracker.get(), 100); r != FX_SUCCESS) return r;
    // A walk that could not reach every boundary pixel lists none.
    if (points.count() != n) return initial.finish(FX_SUCCESS);
    // The region is restored before the outputs are set: if that fails, the array is freed by its
    // owner and the caller keeps null and 0.
    if (const int32_t r = initial.finish(FX_SUCCESS); r != FX_SUCCESS) return r;
    *countOut = static_cast<int32_t>(n);
    *pointsOut = points.release();
    return FX_SUCCESS;
}

}  // namespace

// Once the arguments pass their checks, any failure leaves *points null and *count 0. Success can
// leave them so too, when the mode 1 walk misses part of the boundary, so callers must test the
// count as well as the result.
QX_API int32_t Qx_GetRgnContourPoints(BitmapDescriptor* bitmap, const DisRegionTransform* transform, POINT** points,
                                      int32_t* count, uint32_t mode) {
    return qx::fx::c_boundary([&] { return contour(bitmap, transform, points, count, mode); });
}
