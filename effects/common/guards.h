// RAII owners for what the effects take from the toolkit, so that every
// path out of an effect releases what it took, in reverse order.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "qx/utilities.h"

namespace qx::fx {

// Runs the body of an export: nothing may leave it but a result code.
template <class Body>
int32_t c_boundary(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return FX_ERR_NO_MEMORY;
    } catch (...) {
        return FX_ERR_NO_MEMORY;
    }
}

// A block of the tracked allocator, owned.
template <class T>
class TrackedBlock {
public:
    TrackedBlock() = default;
    TrackedBlock(const char* module, int32_t line) : module_(module), line_(line) {}
    TrackedBlock(const TrackedBlock&) = delete;
    TrackedBlock& operator=(const TrackedBlock&) = delete;
    TrackedBlock(TrackedBlock&& other) noexcept
        : ptr_(std::exchange(other.ptr_, nullptr)), module_(other.module_), line_(other.line_) {}
    ~TrackedBlock() { reset(); }

    // count elements of T; false when the allocation fails.
    bool allocate(int64_t count, bool zeroed = false) {
        reset();
        void* p = zeroed ? KrnAllocZeroed(count, static_cast<int64_t>(sizeof(T)), line_, module_)
                         : KrnAlloc(count, static_cast<int64_t>(sizeof(T)), line_, module_);
        ptr_ = static_cast<T*>(p);
        return ptr_ != nullptr;
    }
    // A block of `bytes` bytes seen as T.
    bool allocate_bytes(int64_t bytes) {
        reset();
        ptr_ = static_cast<T*>(KrnAlloc(bytes, 1, line_, module_));
        return ptr_ != nullptr;
    }
    // Takes over a block the toolkit allocated (for example a row buffer).
    void adopt(void* block) {
        reset();
        ptr_ = static_cast<T*>(block);
    }
    void reset() {
        if (ptr_ != nullptr) KrnFree(ptr_, line_, module_);
        ptr_ = nullptr;
    }
    T* get() const { return ptr_; }
    T& operator[](int64_t i) const { return ptr_[i]; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
    const char* module_ = "";
    int32_t line_ = 0;
};

// A row engine, freed on every path.
class RowEngine {
public:
    RowEngine() = default;
    RowEngine(const RowEngine&) = delete;
    RowEngine& operator=(const RowEngine&) = delete;
    ~RowEngine() {
        if (engine_ != nullptr) UtlRowFree(engine_);
    }
    int32_t open(BitmapDescriptor* bitmap, int32_t flags) {
        HROWENGINE e = nullptr;
        const int32_t r = UtlRowOpen(bitmap, &e, flags);
        if (r == FX_SUCCESS) engine_ = e;
        return r;
    }
    HROWENGINE get() const { return engine_; }
    int32_t sample_bits() const { return UtlRowSampleBits(engine_); }
    int32_t channels() const { return UtlRowChannels(engine_); }
    int32_t row_bytes() const { return UtlRowBytes(engine_); }

private:
    HROWENGINE engine_ = nullptr;
};

// A working bitmap of the effect's own; its pixel data is released on every path.
class WorkingBitmap {
public:
    WorkingBitmap() { std::memset(&d_, 0, sizeof d_); }
    WorkingBitmap(const WorkingBitmap&) = delete;
    WorkingBitmap& operator=(const WorkingBitmap&) = delete;
    ~WorkingBitmap() { release(); }
    void release() {
        if (d_.Flags & BITMAP_ALLOCATED) KrnFreeBitmap(&d_);
        d_.Flags &= ~BITMAP_ALLOCATED;
    }
    BitmapDescriptor* get() { return &d_; }
    BitmapDescriptor* operator->() { return &d_; }

private:
    BitmapDescriptor d_;
};

// Detaches the calling thread's progress callback for nested work and puts
// it back on every path.
class SilencedProgress {
public:
    SilencedProgress() { KrnSwapProgressCallback(nullptr, nullptr, &callback_, &userData_); }
    SilencedProgress(const SilencedProgress&) = delete;
    SilencedProgress& operator=(const SilencedProgress&) = delete;
    ~SilencedProgress() { KrnSwapProgressCallback(callback_, userData_, nullptr, nullptr); }

private:
    KrnProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
};

// Re-stores a bitmap in another orientation and puts the caller's order back
// on every path. Putting it back needs memory and can fail: finish() hands
// that failure to the caller when the effect itself succeeded, instead of
// reporting success with the bitmap left in another order.
class RestoredOrientation {
public:
    explicit RestoredOrientation(BitmapDescriptor* bitmap)
        : bitmap_(bitmap), saved_(bitmap != nullptr ? bitmap->Orientation : 0) {}
    RestoredOrientation(const RestoredOrientation&) = delete;
    RestoredOrientation& operator=(const RestoredOrientation&) = delete;
    ~RestoredOrientation() { restore(); }

    int32_t change_to(int32_t orientation) {
        if (bitmap_->Orientation == orientation) return FX_SUCCESS;
        const int32_t r = KrnChangeOrientation(nullptr, bitmap_, QX_BITMAP_STRUCT_SIZE, orientation, 0);
        changed_ = changed_ || r == FX_SUCCESS;
        return r;
    }
    // Brings the bitmap to orientation 1 when it is stored otherwise.
    int32_t begin() { return change_to(ORIENTATION_TOP_LEFT); }
    // Puts the saved order back; the effect's result, or the restore's
    // failure when the effect had succeeded. After a failed effect a failed
    // re-store (it needs a working buffer) is tried once more, so a passing
    // shortage does not also leave the caller's bitmap in another order.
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

// A region handle of the display library, released on every path.
class RegionHandle {
public:
    RegionHandle() = default;
    RegionHandle(const RegionHandle&) = delete;
    RegionHandle& operator=(const RegionHandle&) = delete;
    ~RegionHandle() { reset(); }
    // Where a call that makes a handle puts it (the previous one is released).
    HRGN* out() {
        reset();
        return &handle_;
    }
    HRGN get() const { return handle_; }
    void reset() {
        if (handle_ == nullptr) return;
        KrnReleaseResource(3, handle_, __LINE__, "effects/common/guards");
        KrnDeleteObject(handle_, __LINE__, "effects/common/guards");
        handle_ = nullptr;
    }

private:
    HRGN handle_ = nullptr;
};

// Sets the bitmap's region aside for work on the whole picture and puts it
// back exactly on every path.
class RegionSetAside {
public:
    explicit RegionSetAside(BitmapDescriptor* bitmap) : bitmap_(bitmap) {}
    RegionSetAside(const RegionSetAside&) = delete;
    RegionSetAside& operator=(const RegionSetAside&) = delete;
    int32_t set_aside() {
        if (!DisHasRegion(bitmap_)) return FX_SUCCESS;
        HRGN handle = nullptr;
        const int32_t r = DisGetRegionHandle(bitmap_, nullptr, &handle);
        if (r != FX_SUCCESS) return r;
        handle_ = handle;
        DisFreeRegion(bitmap_);
        return FX_SUCCESS;
    }
    ~RegionSetAside() {
        if (handle_ == nullptr) return;
        DisSetRegionHandle(bitmap_, nullptr, handle_, DIS_REGION_SET);
        KrnReleaseResource(3, handle_, __LINE__, "effects/common/guards");
        KrnDeleteObject(handle_, __LINE__, "effects/common/guards");
    }

private:
    BitmapDescriptor* bitmap_;
    HRGN handle_ = nullptr;
};

}  // namespace qx::fx
