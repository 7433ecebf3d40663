// Bitmaps re-stored in another orientation for the work, and put back in
// the caller's order on every path.
#pragma once

#include <cstdint>

#include "client/bitmaps.h"
#include "client/progress.h"
#include "qx/core.h"

namespace qx::client {

// One bitmap. Each change keeps the way back (KRN_ORIENTATION_KEEP_WAY_BACK):
// flips and half turns need no memory and a quarter turn's block is held
// for the turn back, so the restore cannot run short; a shortage fails the
// change, before the work has touched anything. finish() still hands any
// failure of the restore to the caller rather than report success with the
// bitmap left in another order.
class RestoredOrientation {
public:
    explicit RestoredOrientation(BitmapDescriptor* bitmap)
        : bitmap_(bitmap), saved_(bitmap != nullptr ? bitmap->Orientation : 0) {}
    RestoredOrientation(const RestoredOrientation&) = delete;
    RestoredOrientation& operator=(const RestoredOrientation&) = delete;
    ~RestoredOrientation() { restore(); }

    int32_t change_to(int32_t orientation) {
        if (bitmap_->Orientation == orientation) return FX_SUCCESS;
        const int32_t r =
            KrnChangeOrientation(nullptr, bitmap_, QX_BITMAP_STRUCT_SIZE, orientation, KRN_ORIENTATION_KEEP_WAY_BACK);
        changed_ = changed_ || r == FX_SUCCESS;
        return r;
    }
    // Brings the bitmap to orientation 1 when it is stored otherwise.
    int32_t begin() { return change_to(ORIENTATION_TOP_LEFT); }
    // Puts the saved order back; the work's result, or the restore's
    // failure when the work had succeeded. After failed work a failed
    // re-store is tried once more.
    int32_t finish(int32_t result) {
        int32_t r = restore();
        if (r != FX_SUCCESS && result != FX_SUCCESS) {
            changed_ = true;
            r = restore();
        }
        return result == FX_SUCCESS && r != FX_SUCCESS ? r : result;
    }

private:
    int32_t restore() {
        if (!changed_) return FX_SUCCESS;
        changed_ = false;
        return KrnChangeOrientation(nullptr, bitmap_, QX_BITMAP_STRUCT_SIZE, saved_, 0);
    }
    BitmapDescriptor* bitmap_;
    int32_t saved_;
    bool changed_ = false;
};

// Up to N bitmaps of one call, with progress silenced while they are
// re-stored. Every orientation is remembered before any is changed and
// they are restored in reverse order: with aliased bitmaps that puts the
// caller's order back whichever alias was converted first.
template <int32_t N>
class RestoredOrientations {
public:
    RestoredOrientations(BitmapDescriptor* const* bitmaps, int32_t count) : count_(count < N ? count : N) {
        for (int32_t i = 0; i < count_; ++i) {
            bitmaps_[i] = bitmaps[i];
            saved_[i] = bitmaps[i]->Orientation;
        }
    }
    RestoredOrientations(const RestoredOrientations&) = delete;
    RestoredOrientations& operator=(const RestoredOrientations&) = delete;
    ~RestoredOrientations() { restore(); }

    int32_t to_picture_order() {
        SilencedProgress quiet;
        for (int32_t i = 0; i < count_; ++i) {
            const int32_t r = KrnChangeOrientation(nullptr, bitmaps_[i], bitmaps_[i]->StructSize, 1,
                                                   KRN_ORIENTATION_KEEP_WAY_BACK);
            if (r != FX_SUCCESS) return r;
            changed_ = i + 1;
        }
        return FX_SUCCESS;
    }
    // Puts every changed bitmap back; a re-store that fails is tried once
    // more, and the first failure is returned.
    int32_t restore() {
        SilencedProgress quiet;
        int32_t result = FX_SUCCESS;
        for (int32_t i = changed_ - 1; i >= 0; --i) {
            const int32_t r = KrnChangeOrientation(nullptr, bitmaps_[i], bitmaps_[i]->StructSize, saved_[i], 0);
            if (r != FX_SUCCESS) {
                if (result == FX_SUCCESS) result = r < 0 ? r : FX_ERR_NO_MEMORY;
                KrnChangeOrientation(nullptr, bitmaps_[i], bitmaps_[i]->StructSize, saved_[i], 0);
            }
        }
        changed_ = 0;
        return result;
    }
    // The work's result, or the restore's failure when the work had succeeded.
    int32_t finish(int32_t result) {
        const int32_t r = restore();
        return result == FX_SUCCESS && r != FX_SUCCESS ? r : result;
    }

private:
    BitmapDescriptor* bitmaps_[N] = {};
    int32_t saved_[N] = {};
    int32_t count_ = 0;
    int32_t changed_ = 0;
};

// An input the work only reads, in the storage order the work needs: the
// caller's bitmap itself when it is stored that way, otherwise a private
// copy re-stored in that order. The caller's bitmap is never re-stored, not
// even for a while, so one picture can be shared by calls on several
// threads at once.
class OrientedInput {
public:
    OrientedInput() = default;
    OrientedInput(const OrientedInput&) = delete;
    OrientedInput& operator=(const OrientedInput&) = delete;

    // 1, or the code of the copy that failed.
    int32_t prepare(BitmapDescriptor* bitmap, int32_t orientation) {
        copy_.release();
        bitmap_ = bitmap;
        if ((bitmap->Orientation & 0xFF) == (orientation & 0xFF)) return FX_SUCCESS;
        SilencedProgress quiet;
        const int32_t r = KrnChangeOrientation(copy_.get(), bitmap, QX_BITMAP_STRUCT_SIZE, orientation & 0xFF, 7);
        if (r != FX_SUCCESS) return r;
        bitmap_ = copy_.get();
        return FX_SUCCESS;
    }
    // The caller's bitmap or the copy; null before prepare().
    BitmapDescriptor* get() const { return bitmap_; }

private:
    WorkingBitmap copy_;
    BitmapDescriptor* bitmap_ = nullptr;
};

}  // namespace qx::client
