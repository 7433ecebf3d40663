// Tracked memory: counted blocks with their owner's name and line, the
// fail-N switch for tests, the outstanding counts and the pixel blocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "memory.h"
#include "qx/core.h"

namespace qx::core {
namespace {

std::atomic<int32_t> g_counts[5];

// The calling thread's fail-N countdown and allocation count. A worker that
// runs a task of a call uses the calling thread's, so the switch reaches the
// allocations made on the call's behalf.
thread_local AllocationAccount t_ownAccount;
thread_local AllocationAccount* t_account = nullptr;

AllocationAccount& account() { return t_account != nullptr ? *t_account : t_ownAccount; }

constexpr uint32_t kBlockMagic = 0x4B524E42u;  // live block
constexpr uint32_t kFreedMagic = 0x4B524E46u;  // released block

// Precedes every block; 32 bytes keep the caller's block 16-byte aligned.
// malloc promises only 8 bytes on some 32-bit targets, so the header sits at
// the first 16-byte boundary of the allocation and remembers how far in.
struct alignas(16) BlockHeader {
    uint32_t magic;
    int32_t line;
    const char* file;
    int64_t bytes;
    int64_t offset;  // from the start of the allocation to the header
};
constexpr size_t kAlignment = 16;
static_assert(sizeof(BlockHeader) % 16 == 0);

void* allocate_block(int64_t count, int64_t size, int32_t line, const char* file, bool zero) {
    const int64_t bytes = block_bytes(count, size);
    if (bytes < 0) return nullptr;
    if (!tick_allocation()) return nullptr;
    const size_t total = sizeof(BlockHeader) + kAlignment + static_cast<size_t>(bytes);
    void* raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1);
    auto* header = reinterpret_cast<BlockHeader*>(aligned);
    header->magic = kBlockMagic;
    header->line = line;
    header->file = file;
    header->bytes = bytes;
    header->offset = static_cast<int64_t>(aligned - start);
    adjust_count(Kind::Block, +1);
    return header + 1;
}

// The last large pixel block a thread released stays with the thread for the
// next large buffer: the system hands out fresh memory of that size as
// untouched pages, and an effect that copies a whole picture would spend most
// of its time faulting them in. Only the memory is kept; the buffer that
// takes it is zeroed and counted, and fails under the fail-N switch, exactly
// as a fresh one. Address-sanitizer builds release every block, so that a use
// after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define QX_REUSE_PIXELS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_REUSE_PIXELS 0
#endif
#endif
#ifndef QX_REUSE_PIXELS
#define QX_REUSE_PIXELS 1
#endif

constexpr int64_t kReusedBytes = int64_t{1} << 20;  // smaller blocks go straight back

struct ReusedPixels {
    uint8_t* data = nullptr;
    int64_t capacity = 0;
    ReusedPixels() = default;
    ReusedPixels(const ReusedPixels&) = delete;
    ReusedPixels& operator=(const ReusedPixels&) = delete;
    ~ReusedPixels() { std::free(data); }
};
thread_local ReusedPixels t_reusedPixels;

// The kept block when it holds `bytes` without wasting more than as much again.
uint8_t* take_reused(int64_t bytes, int64_t* capacity) {
    if (!QX_REUSE_PIXELS || bytes < kReusedBytes) return nullptr;
    ReusedPixels& kept = t_reusedPixels;
    if (kept.data == nullptr || kept.capacity < bytes || kept.capacity / 2 > bytes) return nullptr;
    *capacity = kept.capacity;
    kept.capacity = 0;
    return std::exchange(kept.data, nullptr);
}

// A kept block is cleared on the call's threads when it is large: one
// thread clearing a whole picture is a serial pass of the memory bandwidth
// that the threads of the effect then wait for. Pieces are whole megabytes,
// so each thread clears long runs of its own.
constexpr int64_t kParallelZeroBytes = int64_t{8} << 20;
constexpr int64_t kZeroPieceBytes = int64_t{2} << 20;

struct ZeroPieces {
    uint8_t* data;
    int64_t bytes;
};

int32_t QX_CALLBACK zero_piece(int32_t index, int32_t, void* context) {
    const auto* z = static_cast<const ZeroPieces*>(context);
    const int64_t start = int64_t{index} * kZeroPieceBytes;
    std::memset(z->data + start, 0, static_cast<size_t>(std::min(kZeroPieceBytes, z->bytes - start)));
    return FX_SUCCESS;
}

void zero_bytes(uint8_t* data, int64_t bytes) {
    const int32_t threads = bytes >= kParallelZeroBytes ? KrnCallThreads() : 1;
    if (threads > 1) {
        ZeroPieces pieces{data, bytes};
        const auto count = static_cast<int32_t>((bytes + kZeroPieceBytes - 1) / kZeroPieceBytes);
        if (KrnParallelFor(count, threads, &zero_piece, &pieces) == FX_SUCCESS) return;
    }
    std::memset(data, 0, static_cast<size_t>(bytes));
}

}  // namespace

void release_pixels(uint8_t* data, int64_t capacity) {
    if (data == nullptr) return;
    if (!QX_REUSE_PIXELS || capacity < kReusedBytes) {
        std::free(data);
        return;
    }
    ReusedPixels& kept = t_reusedPixels;
    std::free(kept.data);
    kept.data = data;
    kept.capacity = capacity;
}

int64_t block_bytes(int64_t count, int64_t size) {
    if (count < 0 || size < 0) return -1;
    if (size != 0 && count > max_block_bytes() / size) return -1;
    const int64_t bytes = count * size;
    if (bytes > max_block_bytes() - static_cast<int64_t>(sizeof(BlockHeader) + kAlignment)) return -1;
    return bytes;
}

int64_t max_block_bytes() {
    if constexpr (sizeof(void*) < 8) return int64_t{1} << 31;
    else return std::numeric_limits<int64_t>::max() / 2;
}

// Pixel storage is zeroed and then touched row by row: a size the machine
// could only give by swapping is refused rather than half-made.
int64_t max_pixel_bytes() {
    if constexpr (sizeof(void*) < 8) return max_block_bytes();
    else return int64_t{1} << 32;
}

AllocationAccount* current_account() { return &account(); }

AllocationAccount* use_account(AllocationAccount* a) { return std::exchange(t_account, a); }

bool tick_allocation() {
    AllocationAccount& a = account();
    a.allocations.fetch_add(1, std::memory_order_relaxed);
    int64_t left = a.countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (a.countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left != 1;
    }
    return true;
}

void adjust_count(Kind kind, int delta) { g_counts[static_cast<int>(kind)].fetch_add(delta, std::memory_order_relaxed); }

bool track(Kind kind, int delta) {
    if (delta > 0) {
        if (!tick_allocation()) return false;
    }
    adjust_count(kind, delta);
    return true;
}

PixelBuffer PixelBuffer::allocate(int64_t bytes, bool counted) {
    PixelBuffer buffer;
    if (bytes < 0 || bytes > max_pixel_bytes()) return buffer;
    if (counted && !tick_allocation()) return buffer;
    int64_t capacity = 0;
    if (uint8_t* reused = take_reused(bytes, &capacity)) {
        zero_bytes(reused, bytes);
        buffer.data_ = reused;
        buffer.size_ = bytes;
        buffer.capacity_ = capacity;
        return buffer;
    }
    buffer.data_ = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(bytes > 0 ? bytes : 1)));
    buffer.size_ = buffer.data_ ? bytes : 0;
    buffer.capacity_ = buffer.size_;
    return buffer;
}

}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API void* KrnAlloc(int64_t count, int64_t size, int32_t line, const char* file) {
    return allocate_block(count, size, line, file, false);
}

QX_API void* KrnAllocZeroed(int64_t count, int64_t size, int32_t line, const char* file) {
    return allocate_block(count, size, line, file, true);
}

QX_API void KrnFree(void* block, int32_t, const char*) {
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kBlockMagic) return;  // not ours, or released twice
    header->magic = kFreedMagic;
    adjust_count(Kind::Block, -1);
    std::free(reinterpret_cast<uint8_t*>(header) - header->offset);
}

QX_API void KrnMemSet(void* destination, int32_t byteValue, int64_t count) {
    if (!destination || count <= 0) return;
    std::memset(destination, byteValue & 0xFF, static_cast<size_t>(count));
}

QX_API void KrnMemCopy(void* destination, const void* source, int64_t count) {
    if (!destination || !source || count <= 0) return;
    std::memmove(destination, source, static_cast<size_t>(count));
}

QX_API void KrnGetOutstanding(KrnOutstanding* counts) {
    if (!counts) return;
    counts->Blocks = g_counts[static_cast<int>(Kind::Block)].load();
    counts->Bitmaps = g_counts[static_cast<int>(Kind::Bitmap)].load();
    counts->Engines = g_counts[static_cast<int>(Kind::Engine)].load();
    counts->Handles = g_counts[static_cast<int>(Kind::Handle)].load();
    counts->Globals = g_counts[static_cast<int>(Kind::Global)].load();
}

QX_API void KrnFailAllocation(int32_t n) { account().countdown.store(n > 0 ? n : 0, std::memory_order_relaxed); }

QX_API int64_t KrnAllocationCount(void) { return account().allocations.load(std::memory_order_relaxed); }
