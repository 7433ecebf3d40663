// Blocks of the toolkit's tracked allocator, owned: every path out of a
// client releases what it took, and the core's counts see every block.
#pragma once

#include <cstdint>
#include <utility>

#include "qx/core.h"

namespace qx::client {

// A block of `count` elements of T.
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

    // false when the allocation fails (a negative count always does).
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

// A ring of `count` row buffers of `bytes` bytes each, in one table of
// slots; every row is released on every path. A ring made with fewer rows
// than slots (`filled` < count) leaves the remaining slots null.
template <class T>
class RowRing {
public:
    RowRing(const char* module, int32_t line) : slots_(module, line), module_(module), line_(line) {}
    RowRing(const RowRing&) = delete;
    RowRing& operator=(const RowRing&) = delete;
    ~RowRing() { reset(); }

    bool allocate(int64_t count, int64_t bytes) { return allocate(count, bytes, count); }
    bool allocate(int64_t count, int64_t bytes, int64_t filled) {
        reset();
        if (!slots_.allocate(count, true)) return false;
        count_ = count;
        for (int64_t i = 0; i < filled && i < count; ++i) {
            slots_[i] = static_cast<T*>(KrnAlloc(bytes, 1, line_, module_));
            if (slots_[i] == nullptr) return false;
        }
        return true;
    }
    void reset() {
        for (int64_t i = 0; i < count_; ++i)
            if (slots_[i] != nullptr) KrnFree(slots_[i], line_, module_);
        count_ = 0;
        slots_.reset();
    }
    T*& operator[](int64_t i) const { return slots_[i]; }
    T** slots() const { return slots_.get(); }
    int64_t size() const { return count_; }

private:
    TrackedBlock<T*> slots_;
    int64_t count_ = 0;
    const char* module_;
    int32_t line_;
};

}  // namespace qx::client
