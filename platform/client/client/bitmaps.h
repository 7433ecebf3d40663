// Bitmaps a client makes for its own work.
#pragma once

#include <cstdint>
#include <cstring>

#include "client/blocks.h"
#include "qx/core.h"

namespace qx::client {

// A descriptor on the stack; its pixel data is released on every path.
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

// A descriptor in a tracked block (so that a shortage of the descriptor
// itself is one of the allocations the core can fail), zero-filled; its
// pixel data is released before the block.
class TrackedDescriptor {
public:
    TrackedDescriptor(const char* module, int32_t line) : block_(module, line) {}
    TrackedDescriptor(const TrackedDescriptor&) = delete;
    TrackedDescriptor& operator=(const TrackedDescriptor&) = delete;
    ~TrackedDescriptor() { release(); }
    bool allocate() {
        release();
        if (!block_.allocate_bytes(QX_BITMAP_STRUCT_SIZE)) return false;
        std::memset(block_.get(), 0, QX_BITMAP_STRUCT_SIZE);
        return true;
    }
    // The same, initialised as an empty bitmap of the toolkit.
    bool allocate_initialised() {
        if (!allocate()) return false;
        KrnInitBitmap(block_.get(), QX_BITMAP_STRUCT_SIZE, 0, 0, 0);
        return true;
    }
    // Frees the pixel data and keeps the descriptor.
    void release_pixels() {
        if (block_ && (block_->Flags & BITMAP_ALLOCATED) != 0) KrnFreeBitmap(block_.get());
        if (block_) block_->Flags &= ~BITMAP_ALLOCATED;
    }
    void release() {
        release_pixels();
        block_.reset();
    }
    BitmapDescriptor* get() const { return block_.get(); }
    BitmapDescriptor* operator->() const { return block_.get(); }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    TrackedBlock<BitmapDescriptor> block_;
};

}  // namespace qx::client
