// Tracked memory (memory.cpp): the fail-N switch and the allocation
// accounts behind every tracked object, the outstanding counts, and the pixel
// blocks of the storages. Below the registry: it knows no object.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "core_access.h"

namespace qx::core {

// Ticks the calling thread's fail-N countdown and allocation count without
// counting an object in; false when this allocation is to fail.
bool tick_allocation();
// A thread's fail-N countdown and allocation count.
struct AllocationAccount {
    std::atomic<int64_t> countdown{0};
    std::atomic<int64_t> allocations{0};
};
// The account the calling thread ticks, and a switch of it (a worker takes
// the account of the thread whose call it works for); the previous one is
// returned.
AllocationAccount* current_account();
AllocationAccount* use_account(AllocationAccount* account);
// Adjusts the outstanding count of a kind without ticking.
void adjust_count(Kind kind, int delta);
// The largest block the platform can address (2^31 on 32-bit targets).
int64_t max_block_bytes();
// count x size in 64 bits, with room for a block's header; -1 when negative,
// overflowing or too large.
int64_t block_bytes(int64_t count, int64_t size);
// The largest pixel storage of one bitmap (see KrnCreateBitmap): 2^31
// bytes on 32-bit targets, 2^32 on 64-bit ones.
int64_t max_pixel_bytes();

// Gives back a pixel block that PixelBuffer::allocate made.
void release_pixels(uint8_t* data, int64_t capacity);

// A pixel buffer: plain malloc'd bytes, freed on destruction.
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Allocates `bytes` zeroed bytes; empty() afterwards when it failed.
    // counted: goes through the fail-N switch (the buffer is part of a
    // tracked storage, so it is not counted as an object of its own).
    static PixelBuffer allocate(int64_t bytes, bool counted = true);
    PixelBuffer(PixelBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    PixelBuffer& operator=(PixelBuffer&& o) noexcept {
        if (this != &o) {
            release_pixels(data_, capacity_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            capacity_ = std::exchange(o.capacity_, 0);
        }
        return *this;
    }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer() { release_pixels(data_, capacity_); }
    uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;  // bytes the block holds, at least size_
};

}  // namespace qx::core
