// Contour filter: 5x5 gradients of the gray picture, quantised strength and
// direction, suppression along the edge, corner thinning, then either the
// thin edges as an image or the chains traced through them drawn with pens
// (or straight segments approximating them) on a converted copy. Works on
// the stored rows of the whole bitmap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/artistic/contour_filter";

using qx::fx::DeviceContext;
using qx::fx::RowEngine;
using qx::fx::SelectedPen;
using qx::fx::SilencedProgress;
using qx::fx::TrackedBlock;
using qx::fx::TrackedDescriptor;

// Weights for the change from left to right: positive where the right side is brighter. The
// columns cancel out, so an even area gives 0.
constexpr int32_t kHorizontal[5][5] = {{-10, -10, 0, 10, 10},
                                       {-17, -17, 0, 17, 17},
                                       {-20, -20, 0, 20, 20},
                                       {-17, -17, 0, 17, 17},
                                       {-10, -10, 0, 10, 10}};
// The same weights turned: positive where the rows with smaller y are brighter.
constexpr int32_t kVertical[5][5] = {{10, 17, 20, 17, 10},
                                     {10, 17, 20, 17, 10},
                                     {0, 0, 0, 0, 0},
                                     {-10, -17, -20, -17, -10},
                                     {-10, -17, -20, -17, -10}};

// Lowest q = |b| 100 / |a| of each step d = 0 .. 64 of the angle.
constexpr int32_t kStepBounds[65] = {0,   1,   4,   6,   9,   11,  14,  16,  19,  21,   24,   26,   29,
                                     32,  34,  37,  40,  43,  46,  49,  52,  55,  58,   62,   65,   69,
                                     72,  76,  80,  84,  88,  93,  98,  102, 108, 113,  119,  125,  131,
                                     138, 146, 154, 162, 172, 182, 193, 205, 218, 233,  250,  269,  291,
                                     316, 345, 379, 421, 472, 537, 622, 737, 901, 1162, 1626, 2714, 8185};

// COLORREF has red in the low byte, so these are three reds, three greens and three blues, each
// going 255, 230, 205. draw_segments cycles through them.
constexpr COLORREF kSegmentColours[9] = {0x0000FF, 0x0000E6, 0x0000CD, 0x00FF00, 0x00E600,
                                         0x00CD00, 0xFF0000, 0xE60000, 0xCD0000};

// The direction of (a, b) in 1/256 turns.
int32_t direction_code(int32_t a, int32_t b) {
    if (a == 0 && b == 0) return 0;
    // The axes are settled first, which also keeps a zero a out of the division below.
    if (a == 0) return b > 0 ? 64 : 192;
    if (b == 0) return a > 0 ? 0 : 128;
    // The product is formed in 64 bits. For a = b = 100, q is 100, which lies between the bounds
    // 98 of step 32 and 102 of step 33, so d is 32, an eighth of a turn.
    const int64_t q = static_cast<int64_t>(std::abs(b)) * 100 / std::abs(a);
    int32_t d = 0;
    while (d < 64 && kStepBounds[d + 1] <= q) ++d;
    // d covers one quarter, and the signs mirror it into the other three: d = 32 becomes 32, 96,
    // 160 or 224.
    if (b > 0) return a > 0 ? d : 128 - d;
    if (a < 0) return 128 + d;
    // Step 0 must give 0, since 256 would be outside the 0..255 that a direction byte holds.
    return d == 0 ? 0 : 256 - d;
}

// In C++ the remainder takes the sign of the dividend, so -28 % 256 is -28; adding 256 and
// reducing again gives 228.
int32_t mod256(int32_t v) { return ((v % 256) + 256) % 256; }

// Tells whether v lies within t steps of d on the circle of 256. When the window crosses the seam
// at 0, both are turned by half a circle first: d = 2, v = 250, t = 10 become 130 and 122, which
// agree. With t at most 64, as contour_filter ensures, the turned window cannot reach the seam.
bool agrees(int32_t d, int32_t v, int32_t t) {
    if (d - t < 0 || d + t >= 256) {
        const int32_t dd = mod256(d - 128), vv = mod256(v - 128);
        return vv >= dd - t && vv <= dd + t;
    }
    return v >= d - t && v <= d + t;
}

// A growable list of records of N int32 in a movable global block.
template <int N>
class GlobalList {
public:
    GlobalList() = default;
    // The destructor frees the block, so a copy would free it a second time.
    GlobalList(const GlobalList&) = delete;
    GlobalList& operator=(const GlobalList&) = delete;
    ~GlobalList() {
        unlock();
        if (handle_ != nullptr) KrnGlobalFreeHandle(handle_, __LINE__, kModule);
    }
    // False when memory runs out. Grows by doubling, so that long chains
    // do not copy the list once per record.
    bool append(const int32_t (&record)[N]) {
        if (count_ == capacity_) {
            // A movable block may change address when it grows. Unlocking clears data_, so the
            // lock further down fetches the new address; pointers obtained earlier from record()
            // are stale after this.
            unlock();
            const int64_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
            const int64_t bytes = grown * N * static_cast<int64_t>(sizeof(int32_t));
            HGLOBAL h = handle_ == nullptr ? KrnGlobalAllocHandle(KRN_GLOBAL_MOVEABLE, bytes, __LINE__, kModule)
                                           : KrnGlobalReAllocHandle(handle_, bytes, __LINE__, kModule);
            // handle_ still names the old block when growing fails, so the records so far survive
            // and the destructor frees them.
            if (h == nullptr) return false;
            handle_ = h;
            capacity_ = grown;
        }
        int32_t* data = lock();
        if (data == nullptr) return false;
        std::memcpy(data + count_ * N, record, sizeof record);
        ++count_;
        return true;
    }
    int64_t size() const { return count_; }
    // Locks once and keeps the pointer, so repeated calls are cheap and need one unlock between
    // them. It returns null as long as nothing has been appended.
    int32_t* lock() {
        if (data_ == nullptr && handle_ != nullptr) data_ = static_cast<int32_t*>(GlobalLock(handle_));
        return data_;
    }
    void unlock() {
        if (data_ != nullptr) GlobalUnlock(handle_);
        data_ = nullptr;
    }
    // i must be below size(). The pointer holds until an append to the same list makes it grow.
    const int32_t* record(int64_t i) { return lock() + i * N; }

private:
    HGLOBAL handle_ = nullptr;
    int32_t* data_ = nullptr;
    int64_t count_ = 0;
    int64_t capacity_ = 0;
};

// What the conversion callback needs: rows so far and the detached callback.
struct ConversionProgress {
    int32_t total;
    int32_t percent;
    // The percentage reported last; the callback is called only when the value changes.
    int32_t last;
    KrnProgressCallback callback;
    void* userData;
};

int32_t QX_CALLBACK conversion_progress(BitmapDescriptor* beingConverted, int32_t rows, void* user) {
    auto* record = static_cast<ConversionProgress*>(user);
    const int32_t before = record->total;
    record->total += rows;
    // Maps the rows done onto 90..100: after 500 of 1000 rows MulDiv gives 50, a tenth of that is
    // 5, and 95 is reported.
    record->percent = MulDiv(before + rows, 100, beingConverted->Height) / 10 + 90;
    if (record->percent == record->last) return FX_SUCCESS;
    record->last = record->percent;
    // The callback's code goes back to the conversion as its own result; without a callback the
    // conversion simply carries on.
    return record->callback != nullptr ? record->callback(record->percent, record->userData) : FX_SUCCESS;
}

// One object does one run on one bitmap. The stages hand their results on in blocks of w_ x h_
// values indexed by at(), each stage reading what the one before it wrote, so their order in run()
// is fixed. The engine and the progress object belong to the caller and must outlive it.
class Contour {
public:
    Contour(BitmapDescriptor* bitmap, HROWENGINE engine, int32_t threshold, int32_t tolerance, int32_t deviation,
            int32_t type, SilencedProgress& progress)
        : bitmap_(bitmap),
          engine_(engine),
          w_(bitmap->Width),
          h_(bitmap->Height),
          threshold_(threshold),
          tolerance_(tolerance),
          deviation_(deviation),
          type_(type),
          hasRegion_(DisHasRegion(bitmap) != 0),
          progress_(progress) {
        // The top of the percentage range that run() divides among its stages.
        k_ = (type == CONTOUR_LINES_BLACK || (type == CONTOUR_LINES_GRAY && !hasRegion_)) ? 90 : 100;
    }

    int32_t run() {
        const int64_t pixels = static_cast<int64_t>(w_) * h_;
        const bool edges = type_ == CONTOUR_EDGES_GRAY;
        const int32_t k = k_;
        // Gives each stage an equal share of 1..k: for the edge image, five stages with k = 100
        // run 1..20, 21..40 and so on up to 81..100; for the line types, six with k = 90 run 1..15
        // up to 76..90.
        auto range = [&](int32_t stage) -> std::pair<int32_t, int32_t> {
            // stage 0 reading ... 4 thinning, 5 writing (type 0) or tracing
            if (edges) {
                const int32_t s = std::min(stage, 4);  // the writing shares the thinning's range
                return {s * k / 5 + 1, (s + 1) * k / 5};
            }
            return {stage * k / 6 + 1, (stage + 1) * k / 6};
        };

        // Reading.
        if (const int32_t r = begin(range(0)); r != FX_SUCCESS) return r;
        if (!row_.allocate_bytes(static_cast<int64_t>(UtlRowBytes(engine_)) + 16) || !gray_.allocate(pixels))
            return FX_ERR_NO_MEMORY;
        for (int32_t y = 0; y < h_; ++y) {
            if (const int32_t r = UtlRowReadAt(engine_, row_.get(), y, 0, 0); r != FX_SUCCESS) return r;
            // Packs the gray samples, one byte per pixel, without row padding, so that all later
            // stages can use at().
            std::memcpy(gray_.get() + static_cast<int64_t>(y) * w_, row_.get(), static_cast<size_t>(w_));
            // One step per row drives the progress, and any code other than FX_SUCCESS ends the
            // run here, as it does in the later stages.
            if (const int32_t r = UtlRowStep(engine_); r != FX_SUCCESS) return r;
        }

        // Gradients.
        if (const int32_t r = begin(range(1)); r != FX_SUCCESS) return r;
        // gradients() writes no window result for the outer two rows and columns but reads them
        // when scaling, so the blocks have to start at zero. The blocks of the next two stages
        // rely on the same.
        if (!gx_.allocate(pixels, true) || !gy_.allocate(pixels, true)) return FX_ERR_NO_MEMORY;
        if (const int32_t r = gradients(); r != FX_SUCCESS) return r;

        // Strength and direction.
        if (const int32_t r = begin(range(2)); r != FX_SUCCESS) return r;
        if (!strength_.allocate(pixels, true) || !direction_.allocate(pixels, true)) return FX_ERR_NO_MEMORY;
        if (const int32_t r = strength_and_direction(); r != FX_SUCCESS) return r;
        // Nothing after this stage reads the gradients, so their memory is given back before the
        // next blocks are allocated.
        gx_.reset();
        gy_.reset();

        // Suppression.
        if (const int32_t r = begin(range(3)); r != FX_SUCCESS) return r;
        if (!thin_.allocate(pixels, true) || !thinDirection_.allocate(pixels, true)) return FX_ERR_NO_MEMORY;
        if (const int32_t r = suppress(); r != FX_SUCCESS) return r;

        // Thinning.
        if (const int32_t r = begin(range(4)); r != FX_SUCCESS) return r;
        if (const int32_t r = thinning(); r != FX_SUCCESS) return r;
        strength_.reset();
        direction_.reset();

        // Must come before trace(), which clears thin_ as it goes. For gray lines this stage has
        // no progress range of its own, so the pair of zeros is not used.
        if (edges || type_ == CONTOUR_LINES_GRAY)
            if (const int32_t r = write_thin_edges(edges ? range(5) : std::pair<int32_t, int32_t>{0, 0});
                r != FX_SUCCESS)
                return r;
        if (edges) return FX_SUCCESS;

        if (const int32_t r = begin(range(5)); r != FX_SUCCESS) return r;
        if (const int32_t r = trace(); r != FX_SUCCESS) return r;
        // The row stages are over. The callback is taken off and kept in record_, so that the
        // conversion in draw() reports through conversion_progress.
        progress_.detach();
        record_ = ConversionProgress{0, 90, 90, progress_.callback(), progress_.user_data()};
        // With nothing traced there is nothing to draw, and the conversion and the fill in draw()
        // are skipped too.
        if (chains_.size() == 0) return FX_SUCCESS;
        if (type_ == CONTOUR_SEGMENTS) {
            if (const int32_t r = approximate_all(); r != FX_SUCCESS) return r;
            if (segments_.size() == 0) return FX_SUCCESS;
        }
        return draw();
    }

private:
    int32_t begin(std::pair<int32_t, int32_t> r) { return UtlRowBeginProgress(engine_, r.first, r.second); }
    // 64-bit arguments make the product 64-bit, so large pictures do not overflow the index.
    int64_t at(int64_t x, int64_t y) const { return y * w_ + x; }

    // Applies both 5x5 weight tables around each pixel, then scales the two results by one common
    // factor so that the largest becomes 255. A window needs two pixels on every side, so the
    // outer two rows and columns stay 0.
    int32_t gradients() {
        int32_t m = 0;
        if (h_ > 4) {
            for (int32_t y = 2; y < h_ - 2; ++y)
                for (int32_t x = 2; x < w_ - 2; ++x) {
                    int32_t sx = 0, sy = 0;
                    for (int32_t j = 0; j < 5; ++j) {
                        const uint8_t* g = gray_.get() + at(x - 2, y - 2 + j);
                        for (int32_t i = 0; i < 5; ++i) {
                            sx += kHorizontal[j][i] * g[i];
                            sy += kVertical[j][i] * g[i];
                        }
                    }
                    // Each half of a table sums to 148, so a sum is at most 148 x 255 = 37740 and
                    // becomes 1509 here, which fits int16_t.
                    sx /= 25;
                    sy /= 25;
                    gx_[at(x, y)] = static_cast<int16_t>(sx);
                    gy_[at(x, y)] = static_cast<int16_t>(sy);
                    m = std::max({m, std::abs(sx), std::abs(sy)});
                }
        }
        // An even or very small picture has no gradient at all; 1 avoids dividing by zero and
        // leaves the zeros as they are.
        if (m == 0) m = 1;
        for (int32_t y = 0; y < h_; ++y) {
            for (int32_t x = 0; x < w_; ++x) {
                // With m = 600 a value of -300 becomes -127. The same m serves both directions,
                // since separate ones would bend the angle computed from the pair.
                gx_[at(x, y)] = static_cast<int16_t>(gx_[at(x, y)] * 255 / m);
                gy_[at(x, y)] = static_cast<int16_t>(gy_[at(x, y)] * 255 / m);
            }
            if (const int32_t r = UtlRowStep(engine_); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    }

    // Strength is |a| + |b|, rescaled so that the strongest pixel gets 255. Pixels not above the
    // threshold keep strength 0 and direction 0.
    int32_t strength_and_direction() {
        const int64_t pixels = static_cast<int64_t>(w_) * h_;
        int32_t smax = 0;
        for (int64_t i = 0; i < pixels; ++i) smax = std::max(smax, std::abs(gx_[i]) + std::abs(gy_[i]));
        if (smax == 0) smax = 1;
        for (int32_t y = 0; y < h_; ++y) {
            for (int32_t x = 0; x < w_; ++x) {
                const int64_t i = at(x, y);
                const int32_t a = gx_[i], b = gy_[i];
                const int32_t s = std::abs(a) + std::abs(b);
                // The threshold is compared with the sum before rescaling, which can reach 510. As
                // the threshold is at least 1, s is at least 2 here and the stored strength at
                // least 2 x 255 / 510 = 1, so a strength of 0 always means that the pixel did not
                // pass.
                if (s > threshold_) {
                    strength_[i] = static_cast<uint8_t>(s * 255 / smax);
                    // The quarter turn makes the direction run along the edge instead of across
                    // it. For a = 120, b = -80 the step is 24, the code 232, and 232 + 64 wraps to
                    // 40.
                    direction_[i] = static_cast<uint8_t>(mod256(direction_code(a, b) + 64));
                }
            }
            if (const int32_t r = UtlRowStep(engine_); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    }

    // Keeps a pixel only where it is a ridge: no weaker than its two neighbours across the edge,
    // with directions that agree. It reads strength_ and writes thin_, so the result does not
    // depend on the scan order.
    int32_t suppress() {
        for (int32_t y = 0; y < h_; ++y) {
            // Border pixels lack a neighbour and stay 0 in thin_, but their rows still take a
            // progress step.
            if (y >= 1 && y < h_ - 1)
                for (int32_t x = 1; x < w_ - 1; ++x) {
                    const int64_t i = at(x, y);
                    if (strength_[i] == 0) continue;
                    const int32_t d = direction_[i];
                    int64_t n1 = 0, n2 = 0;
                    // Four sectors of 32 steps, each together with its opposite, pick the
                    // neighbours. Direction 64, an upright edge, compares left and right;
                    // directions near 0 or 128, a level edge, compare above and below.
                    if ((d >= 16 && d <= 47) || (d >= 144 && d <= 175)) {
                        n1 = at(x - 1, y - 1), n2 = at(x + 1, y + 1);
                    } else if ((d >= 48 && d <= 79) || (d >= 176 && d <= 207)) {
                        n1 = at(x - 1, y), n2 = at(x + 1, y);
                    } else if ((d >= 80 && d <= 111) || (d >= 208 && d <= 239)) {
                        n1 = at(x + 1, y - 1), n2 = at(x - 1, y + 1);
                    } else {
                        n1 = at(x, y - 1), n2 = at(x, y + 1);
                    }
                    // A neighbour below the threshold takes part with its direction 0. Equal
                    // strengths pass, so a plateau of equal pixels is kept whole.
                    if (agrees(d, direction_[n1], tolerance_) && agrees(d, direction_[n2], tolerance_) &&
                        strength_[i] >= strength_[n1] && strength_[i] >= strength_[n2]) {
                        thin_[i] = strength_[i];
                        thinDirection_[i] = direction_[i];
                    }
                }
            if (const int32_t r = UtlRowStep(engine_); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    }

    // Removes a pixel that has both a horizontal and a vertical neighbour. Those two touch
    // diagonally, so trace(), which looks at all eight neighbours, can still step between them.
    int32_t thinning() {
        for (int32_t y = 0; y < h_; ++y) {
            if (y >= 1 && y < h_ - 1)
                for (int32_t x = 1; x < w_ - 1; ++x) {
                    const int64_t i = at(x, y);
                    if (thin_[i] == 0) continue;
                    const bool left = thin_[i - 1] != 0, right = thin_[i + 1] != 0;
                    const bool above = thin_[i - w_] != 0, below = thin_[i + w_] != 0;
                    if ((above && (right || left)) || (below && (left || right))) {
                        // Working in place matters. In a 2 x 2 block the first pixel goes, the
                        // next two then lack a partner and stay, and the last one goes, leaving a
                        // diagonal; judged from a copy, all four would vanish.
                        thin_[i] = 0;
                        thinDirection_[i] = 0;
                    }
                }
            if (const int32_t r = UtlRowStep(engine_); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    }

    int32_t write_thin_edges(std::pair<int32_t, int32_t> writing) {
        const bool edges = type_ == CONTOUR_EDGES_GRAY;
        // With a region the bitmap keeps its format, and the thin edges go back through the row
        // engine.
        if (hasRegion_) {
            if (edges)
                if (const int32_t r = begin(writing); r != FX_SUCCESS) return r;
            for (int32_t y = 0; y < h_; ++y) {
                std::memcpy(row_.get(), thin_.get() + at(0, y), static_cast<size_t>(w_));
                UtlRowPutAt(engine_, row_.get(), y, 0, 0);
            }
            return FX_SUCCESS;
        }
        // The bitmap becomes 8-bit gray, in its own storage order.
        const uint32_t flags = bitmap_->Flags;
        const int32_t kind = ((flags & BITMAP_MEMORY_DEFAULT) || !(flags & BITMAP_ALTERNATE_STORAGE)) ? MEMORY_DEFAULT
                                                                                                      : MEMORY_ALTERNATE;
        // The new pixels are made first, so that a failure leaves the
        // caller's bitmap as it was instead of without pixels.
        BitmapDescriptor fresh;
        std::memset(&fresh, 0, sizeof fresh);
        if (const int32_t r = KrnCreateBitmap(&fresh, QX_BITMAP_STRUCT_SIZE, kind, w_, h_, 0, 0, nullptr,
                                              bitmap_->Orientation, nullptr, 0);
            r != FX_SUCCESS)
            return r;
        KrnFreeBitmap(bitmap_);
        // The descriptor now owns the new pixels, so fresh must not be freed after this.
        std::memcpy(bitmap_, &fresh, sizeof fresh);
        if (edges)
            if (const int32_t r = begin(writing); r != FX_SUCCESS) return r;
        KrnLockBitmapData(bitmap_);
        int32_t result = FX_SUCCESS;
        // A failing step ends the loop through result instead of returning, so the bitmap is
        // unlocked in either case.
        for (int32_t y = 0; y < h_ && result == FX_SUCCESS; ++y) {
            KrnPutRow(bitmap_, thin_.get() + at(0, y), y, w_);
            result = UtlRowStep(engine_);
        }
        KrnUnlockBitmapData(bitmap_);
        return result;
    }

    // Scans for a pixel left in thin_ and follows it from neighbour to neighbour until none is
    // left, adding {row, column, position} records to chains_. Position 1 marks the start of a
    // chain, and the position in its last record is its length, which approximate_all() uses to
    // walk backwards.
    int32_t trace() {
        // Row and column offsets, starting at the right and going round by way of above. The first
        // hit is taken, so this order decides which way a chain goes at a fork; the other branch
        // is picked up later as a chain of its own.
        static constexpr int32_t kNeighbours[8][2] = {{0, 1}, {-1, 1}, {-1, 0}, {-1, -1},
                                                      {0, -1}, {1, -1}, {1, 0},  {1, 1}};
        for (int32_t y = 1; y < h_ - 1; ++y) {
            for (int32_t x = 1; x < w_ - 1; ++x) {
                if (thin_[at(x, y)] == 0) continue;
                int32_t position = 1;
                if (!chains_.append({y, x, position})) return FX_ERR_NO_MEMORY;
                // Clearing the pixel as soon as it is recorded puts it in one chain only and makes
                // the walk end, even on a closed loop.
                thin_[at(x, y)] = 0;
                int32_t cy = y, cx = x;
                for (bool found = true; found;) {
                    found = false;
                    for (const auto& n : kNeighbours) {
                        const int32_t ny = cy + n[0], nx = cx + n[1];
                        if (ny < 0 || ny >= h_ || nx < 0 || nx >= w_ || thin_[at(nx, ny)] == 0) continue;
                        if (!chains_.append({ny, nx, ++position})) return FX_ERR_NO_MEMORY;
                        thin_[at(nx, ny)] = 0;
                        cy = ny;
                        cx = nx;
                        found = true;
                        break;
                    }
                }
            }
            if (const int32_t r = UtlRowStep(engine_); r != FX_SUCCESS) return r;
        }
        return UtlRowStep(engine_);
    }

    // Points of the straight line from record s to record e: (row, column) pairs.
    int64_t rasterise(const int32_t* s, const int32_t* e, int32_t* out) const {
        // Steps along the longer axis and moves on the other when m falls below zero, which gives
        // max(dr, dc) + 1 points, both ends included. From (0, 0) to (2, 5) they are (0,0), (0,1),
        // (1,2), (1,3), (2,4), (2,5).
        int32_t row = s[0], col = s[1];
        const int32_t row1 = e[0], col1 = e[1];
        const int32_t dr = std::abs(row1 - row), dc = std::abs(col1 - col);
        const int32_t sr = row1 > row ? 1 : -1, sc = col1 > col ? 1 : -1;
        int64_t n = 0;
        auto put = [&] {
            out[2 * n] = row;
            out[2 * n + 1] = col;
            ++n;
        };
        put();
        if (dr < dc) {
            int32_t m = dc / 2;
            while (col != col1) {
                m -= dr;
                if (m < 0) row += sr;
                col += sc;
                put();
                if (m < 0) m += dc;
            }
        } else if (dr != 0) {
            int32_t m = dr / 2;
            while (row != row1) {
                row += sr;
                m -= dc;
                if (m < 0) col += sc;
                put();
                if (m < 0) m += dr;
            }
        }
        return n;
    }

    // The chains from the last one back, each split where it strays from
    // its chord by more than the deviation. The splits are walked with an
    // explicit stack (chains can be long) in the order recursion would take.
    int32_t approximate_all() {
        int64_t longest = 0;
        for (int64_t k = chains_.size() - 1; k >= 0;) {
            // The position in a chain's last record is its length, so subtracting it lands on the
            // last record of the chain before.
            const int64_t length = chains_.record(k)[2];
            longest = std::max(longest, length);
            k -= std::max<int64_t>(length, 1);
        }
        TrackedBlock<int32_t> points(kModule, __LINE__);
        TrackedBlock<int64_t> stack(kModule, __LINE__);
        // Every split leaves three ranges where one was: a chain of L records
        // never needs more than 2 L + 1 pending ranges at once.
        const int64_t stackPairs = 2 * longest + 8;
        // Neighbouring records are at most one pixel apart in each direction, so the line between
        // two records of a chain has no more points than the chain has records.
        if (!points.allocate(2 * (longest + 1)) || !stack.allocate(2 * stackPairs)) return FX_ERR_NO_MEMORY;
        // A split can emit overlapping segments; this bounds their number
        // (splitting stops once it is reached) so that no chain can make
        // the work grow without end.
        const int64_t budget = 64 * chains_.size() + 1024;
        for (int64_t k = chains_.size() - 1; k >= 0;) {
            const int64_t length = std::max<int64_t>(chains_.record(k)[2], 1);
            int64_t top = 0;
            stack[0] = k - length + 1;
            stack[1] = k;
            top = 1;
            while (top > 0) {
                --top;
                const int64_t s = stack[2 * top], e = stack[2 * top + 1];
                const int64_t a = e - s + 1;
                if (a < 1) continue;  // a split at the very end leaves nothing after it
                int64_t h = 0, g = 0;
                // Ranges of up to four records become a segment without a test, as does everything
                // once the budget is used up.
                if (a > 4 && segments_.size() < budget) {
                    const int32_t* rs = chains_.record(s);
                    const int32_t rsRow = rs[0], rsCol = rs[1];
                    const int64_t n = rasterise(rs, chains_.record(e), points.get());
                    // The two ends touch although more than four records lie between them, so the
                    // path curls back on itself and its chord says little. The distance from the
                    // first record is measured instead.
                    if (n == 2) {
                        for (int64_t j = s; j <= e; ++j) {
                            const int32_t* rj = chains_.record(j);
                            const int64_t d = std::abs(rj[1] - rsCol) + std::abs(rj[0] - rsRow);
                            if (d > g) g = d, h = j - s + 1;
                        }
                    } else {
                        // Compares the i-th record with the i-th point of the line, rows plus
                        // columns. Only a larger distance replaces the last, so the first of
                        // several equal ones decides the split.
                        for (int64_t i = 0; i < std::min(n, a); ++i) {
                            const int32_t* ri = chains_.record(s + i);
                            const int64_t d = std::abs(points[2 * i + 1] - ri[1]) + std::abs(points[2 * i] - ri[0]);
                            if (d > g) g = d, h = i;
                        }
                    }
                }
                // With s = 0, e = 9 and the farthest record at h = 4 the ranges are 0..3, 1..4 and
                // 4..9. The stack gives back the last one first, so 4..9 is handled next.
                if (g > deviation_ && top + 3 <= stackPairs) {
                    const int64_t ranges[3][2] = {{s, s + h - 1}, {s + 1, s + h}, {s + h, e}};
                    for (const auto& r : ranges) {
                        stack[2 * top] = r[0];
                        stack[2 * top + 1] = r[1];
                        ++top;
                    }
                    continue;
                }
                const int32_t* from = chains_.record(s);
                const int32_t* to = chains_.record(e);
                // Appending may move segments_ but not chains_, so both record pointers are still
                // good here.
                if (!segments_.append({from[0], from[1], to[0], to[1]})) return FX_ERR_NO_MEMORY;
            }
            k -= length;
        }
        return FX_SUCCESS;
    }

    // Converts, wipes the surface to the paper colour and draws the lines. With a region it all
    // happens on a copy that is then combined into the bitmap; without one the bitmap itself is
    // the surface.
    int32_t draw() {
        TrackedDescriptor copy(kModule, __LINE__);
        BitmapDescriptor* surface = bitmap_;
        if (hasRegion_) {
            if (!copy.allocate_initialised()) return FX_ERR_NO_MEMORY;
            surface = copy.get();
        }
        auto convert = [&](int32_t bits) {
            return KrnConvertBits(bitmap_, surface, QX_BITMAP_STRUCT_SIZE, bits, 1, 0, nullptr, 0,
                                  &conversion_progress, &record_);
        };
        int32_t r = FX_SUCCESS;
        COLORREF paper = 0xFFFFFF;
        if (type_ == CONTOUR_LINES_BLACK) {
            r = convert(1);
        } else if (type_ == CONTOUR_LINES_GRAY) {
            // Gray lines go on black paper, the other types on white. Without a region
            // write_thin_edges() has already made the bitmap 8-bit gray, so no conversion is
            // needed.
            paper = 0;
            if (hasRegion_) r = convert(8);
        } else {
            r = convert(8);
        }
        if (r != FX_SUCCESS) return r;
        if (const int32_t f = KrnFillBitmap(surface, paper); f != FX_SUCCESS) return f;
        {
            DeviceContext dc(surface);
            if (dc.get() == nullptr) return FX_ERR_NO_MEMORY;
            if (type_ == CONTOUR_LINES_BLACK) SelectObject(dc.get(), GetStockObject(BLACK_PEN));
            if (const int32_t d = type_ == CONTOUR_SEGMENTS ? draw_segments(dc.get()) : draw_chains(dc.get());
                d != FX_SUCCESS)
                return d;
        }
        if (hasRegion_) {
            const int32_t o = bitmap_->Orientation & 0xFF;
            // Orientations 5 to 8 swap the sides, so a picture stored as 640 x 480 is combined as
            // 480 x 640.
            const bool turned = o >= 5 && o <= 8;
            const int32_t w = turned ? h_ : w_, h = turned ? w_ : h_;
            if (const int32_t c = UtlCombineBitmap(bitmap_, 0, 0, w, h, surface, 0, 0, UTL_COMBINE_COPY);
                c != FX_SUCCESS)
                return c;
        }
        return FX_SUCCESS;
    }

    // Draws each record back to the one before it. LineTo leaves out its end point, so each line
    // paints the pixel of the current record; a chain of one record draws no line. A new chain
    // takes the next pen, except for black lines, which keep the stock pen chosen in draw().
    int32_t draw_chains(HDC dc) {
        static constexpr COLORREF kRgb[3] = {0x0000FF, 0x00FF00, 0xFF0000};
        SelectedPen pen(dc, kModule, __LINE__);
        int32_t gray = 0, colour = 0;
        for (int64_t k = 0; k < chains_.size(); ++k) {
            const int32_t* rec = chains_.record(k);
            MoveToEx(dc, rec[1], rec[0], nullptr);
            if (rec[2] == 1) {
                if (type_ == CONTOUR_LINES_GRAY) {
                    // Goes through 1 to 5, giving levels 51, 102, 153, 204 and 255. It skips 0,
                    // which could not be seen on the black paper.
                    gray = gray % 5 + 1;
                    const COLORREF level = static_cast<COLORREF>(51 * gray);
                    if (!pen.select(1, level | (level << 8) | (level << 16))) return FX_ERR_NO_MEMORY;
                } else if (type_ == CONTOUR_LINES_RGB) {
                    if (!pen.select(1, kRgb[colour])) return FX_ERR_NO_MEMORY;
                    colour = (colour + 1) % 3;
                }
            } else {
                // Safe to index because the first record of the list has position 1 and takes the
                // other branch.
                const int32_t* previous = chains_.record(k - 1);
                LineTo(dc, previous[1], previous[0]);
            }
        }
        return FX_SUCCESS;
    }

    // Colours follow the order in segments_, which starts with the last chain, and repeat after
    // nine segments.
    int32_t draw_segments(HDC dc) {
        for (int64_t k = 0; k < segments_.size(); ++k) {
            const int32_t* seg = segments_.record(k);
            MoveToEx(dc, seg[1], seg[0], nullptr);
            SelectedPen pen(dc, kModule, __LINE__);
            if (!pen.select(2, kSegmentColours[k % 9])) return FX_ERR_NO_MEMORY;
            LineTo(dc, seg[3], seg[2]);
        }
        return FX_SUCCESS;
    }

    BitmapDescriptor* bitmap_;
    HROWENGINE engine_;
    int32_t w_, h_;
    int32_t threshold_, tolerance_, deviation_, type_;
    bool hasRegion_;
    SilencedProgress& progress_;
    int32_t k_ = 100;
    ConversionProgress record_{0, 90, 90, nullptr, nullptr};
    TrackedBlock<uint8_t> row_{kModule, __LINE__};
    TrackedBlock<uint8_t> gray_{kModule, __LINE__};
    TrackedBlock<int16_t> gx_{kModule, __LINE__};
    TrackedBlock<int16_t> gy_{kModule, __LINE__};
    TrackedBlock<uint8_t> strength_{kModule, __LINE__};
    TrackedBlock<uint8_t> direction_{kModule, __LINE__};
    // The edges that survive suppression and thinning, as strengths; trace() empties it.
    TrackedBlock<uint8_t> thin_{kModule, __LINE__};
    TrackedBlock<uint8_t> thinDirection_{kModule, __LINE__};
    // Records of row, column and position in the chain, the position counting from 1.
    GlobalList<3> chains_;
    // Records of start row, start column, end row and end column.
    GlobalList<4> segments_;
};

// Refuses unsuitable bitmaps and arguments before anything is touched, then runs Contour over an
// opened row engine.
int32_t contour_filter(BitmapDescriptor* bitmap, uint16_t threshold, uint16_t angleTolerance, int16_t maxDeviation,
                       int32_t outputType) {
    if (bitmap == nullptr || !qx::fx::is_allocated(bitmap)) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    if (qx::fx::has_signed_samples(bitmap)) return FX_ERR_SIGNED_NOT_SUPPORTED;
    // The deviation is checked only for segments, the one type that uses it.
    if (outputType < 0 || (outputType > 3 && outputType != CONTOUR_SEGMENTS) ||
        (outputType == CONTOUR_SEGMENTS && (maxDeviation > 255 || maxDeviation < 0)))
        return FX_ERR_INVALID_PARAMETER;
    // The casts fold both ends into one test: 0 - 1 becomes 65535 and is refused. That leaves
    // 1..64 for the tolerance and 1..254 for the threshold.
    if (static_cast<uint16_t>(angleTolerance - 1) > 63 || static_cast<uint16_t>(threshold - 1) > 253)
        return FX_ERR_INVALID_PARAMETER;

    KrnPrepareBitmap(nullptr, bitmap, bitmap->StructSize, 1);
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 18); r != FX_SUCCESS) return r;
    int32_t result = FX_SUCCESS;
    {
        SilencedProgress progress{SilencedProgress::Deferred{}};
        result = Contour(bitmap, engine.get(), threshold, angleTolerance, maxDeviation, outputType, progress).run();
        // Reached whatever run() returned, so the callback is attached again after a failure too,
        // and before the closing report of 100 percent.
        progress.reattach();
    }
    if (result == FX_SUCCESS) result = UtlRowBeginProgress(engine.get(), 100, 100);
    // The change is announced only when the whole run, the last progress report included, has
    // succeeded.
    if (result == FX_SUCCESS) KrnBitmapChanged(bitmap);
    return result;
}

}  // namespace

QX_API int32_t Qx_ContourFilterBitmap(BitmapDescriptor* bitmap, uint16_t threshold, uint16_t angleTolerance,
                                      int16_t maxDeviation, int32_t outputType) {
    return qx::fx::c_boundary(
        [&] { return contour_filter(bitmap, threshold, angleTolerance, maxDeviation, outputType); });
}
