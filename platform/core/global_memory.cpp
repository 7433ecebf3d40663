// The global blocks of the Windows-style API: pointer blocks counted as
// globals, and movable handle blocks, which live in the registry.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "memory.h"
#include "registry.h"

namespace qx::core {
namespace {

// Allocates zeroed blocks of two sorts and finds them again by address. A plain block is known by
// its entry in one map, which carries its size and whether it still counts as outstanding. A
// handle block is a registry object that owns its memory, and a second map leads from that memory
// back to the registry id. One mutex guards both maps and the changing state of the handle
// objects. The general free takes a plain address, a handle block's data or the handle itself,
// tried in that order.
struct GlobalPointerBlock {
    int64_t bytes = 0;
    bool tracked = true;
};

class GlobalHandleObject final : public Object {
public:
    GlobalHandleObject() : Object(ObjectType::GlobalHandle) {}
    // The object owns its memory, so an early return in KrnGlobalAllocHandle frees it simply by
    // dropping the shared pointer.
    ~GlobalHandleObject() override { std::free(data); }
    uint8_t* data = nullptr;
    // The size asked for, which may be 0 although one byte is then really allocated.
    int64_t bytes = 0;
    int32_t flags = 0;
    int32_t locks = 0;
};

// Not recursive: a function holding it must not call another that takes it, such as
// free_global_handle or KrnGlobalAlloc.
std::mutex g_globalMutex;
std::unordered_map<void*, GlobalPointerBlock>& pointer_blocks() {
    static std::unordered_map<void*, GlobalPointerBlock> blocks;
    return blocks;
}
// Data pointer of a handle block -> its registry id.
std::unordered_map<void*, uint32_t>& handle_data() {
    static std::unordered_map<void*, uint32_t> data;
    return data;
}

std::shared_ptr<GlobalHandleObject> global_handle(HGLOBAL handle) {
    return registry_get<GlobalHandleObject>(handle_id(handle), ObjectType::GlobalHandle);
}

void free_global_handle(uint32_t id) {
    auto object = registry_get<GlobalHandleObject>(id, ObjectType::GlobalHandle);
    if (!object) return;
    {
        // The address leaves the map while `object` still keeps the memory alive. Were the memory
        // freed first, a new block could get the same address and be taken for this handle.
        std::lock_guard lock(g_globalMutex);
        if (object->data) handle_data().erase(object->data);
    }
    registry_remove(id);
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API void* KrnGlobalAlloc(int64_t count, int64_t size, int32_t, const char*) {
    // Negative when an argument is negative or the product is too large, so the multiplication
    // never overflows.
    const int64_t bytes = block_bytes(count, size);
    if (bytes < 0) return nullptr;
    try {
        if (!tick_allocation()) return nullptr;
        // A size of 0 still allocates one byte, so null always means failure.
        void* block = std::calloc(1, static_cast<size_t>(bytes > 0 ? bytes : 1));
        if (!block) return nullptr;
        std::lock_guard lock(g_globalMutex);
        try {
            pointer_blocks()[block] = GlobalPointerBlock{bytes, true};
        } catch (...) {
            std::free(block);
            return nullptr;
        }
        // Counted once the map holds the block, so the failure paths above have no count to undo.
        adjust_count(Kind::Global, +1);
        return block;
    } catch (...) {
        return nullptr;
    }
}

QX_API void* KrnGlobalReAlloc(void* block, int64_t bytes, int32_t line, const char* file) {
    // Must come before the lock, because KrnGlobalAlloc takes the same mutex.
    if (!block) return KrnGlobalAlloc(1, bytes, line, file);
    if (bytes < 0 || bytes > max_block_bytes()) return nullptr;
    std::lock_guard lock(g_globalMutex);
    auto& blocks = pointer_blocks();
    auto it = blocks.find(block);
    if (it == blocks.end()) return nullptr;
    // Ticked after the lookup, so an unknown address does not use up the fail-N countdown. A
    // refusal here or by realloc leaves the old block and its entry as they were.
    if (!tick_allocation()) return nullptr;
    void* grown = std::realloc(block, static_cast<size_t>(bytes > 0 ? bytes : 1));
    if (!grown) return nullptr;
    GlobalPointerBlock info = it->second;
    const int64_t old = info.bytes;
    // realloc leaves the added bytes undefined. A block cut from 100 to 40 bytes and grown back to
    // 100 has bytes 40 to 99 cleared, since the recorded size is the last one asked for.
    if (bytes > old) std::memset(static_cast<uint8_t*>(grown) + old, 0, static_cast<size_t>(bytes - old));
    info.bytes = bytes;
    blocks.erase(it);
    try {
        blocks[grown] = info;
    } catch (...) {
        // The map cannot hold the block any more: release it rather than lose it.
        std::free(grown);
        if (info.tracked) adjust_count(Kind::Global, -1);
        return nullptr;
    }
    return grown;
}

QX_API void KrnGlobalFree(void* block, int32_t, const char*) {
    if (!block) return;
    uint32_t handleOwner = 0;
    {
        std::lock_guard lock(g_globalMutex);
        auto& blocks = pointer_blocks();
        auto it = blocks.find(block);
        if (it != blocks.end()) {
            // A block already untracked has left the count and must not lower it twice.
            if (it->second.tracked) adjust_count(Kind::Global, -1);
            blocks.erase(it);
            std::free(block);
            return;
        }
        auto h = handle_data().find(block);
        if (h != handle_data().end()) handleOwner = h->second;
    }
    // Neither map knows the address, so its value is read as a handle. This runs after the lock is
    // left because free_global_handle takes it again.
    if (handleOwner == 0) handleOwner = handle_id(block);
    free_global_handle(handleOwner);
}

QX_API HGLOBAL KrnGlobalAllocHandle(int32_t flags, int64_t bytes, int32_t, const char*) {
    if (bytes < 0 || bytes > max_block_bytes()) return nullptr;
    try {
        if (!tick_allocation()) return nullptr;
        auto object = std::make_shared<GlobalHandleObject>();
        object->data = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(bytes > 0 ? bytes : 1)));
        if (!object->data) return nullptr;
        object->bytes = bytes;
        object->flags = flags;
        const uint32_t id = registry_add_ticked(object, Kind::Global);
        if (id == 0) return nullptr;
        std::lock_guard lock(g_globalMutex);
        try {
            handle_data()[object->data] = id;
        } catch (...) {
            // Without its address entry the block could not be found by its data pointer, so the
            // registration is undone and the call fails as a whole.
            registry_remove(id);
            return nullptr;
        }
        return to_handle<HGLOBAL>(id);
    } catch (...) {
        return nullptr;
    }
}

QX_API HGLOBAL KrnGlobalReAllocHandle(HGLOBAL handle, int64_t bytes, int32_t, const char*) {
    auto object = global_handle(handle);
    if (!object || bytes < 0 || bytes > max_block_bytes()) return nullptr;
    std::lock_guard lock(g_globalMutex);
    // GlobalLock has handed out the data address, which realloc could make invalid.
    if (object->locks > 0) return nullptr;  // a locked block does not move
    if (!tick_allocation()) return nullptr;
    auto& data = handle_data();
    try {
        data.reserve(data.size() + 1);
    } catch (...) {
        return nullptr;
    }
    void* grown = std::realloc(object->data, static_cast<size_t>(bytes > 0 ? bytes : 1));
    if (!grown) return nullptr;
    if (bytes > object->bytes)
        std::memset(static_cast<uint8_t*>(grown) + object->bytes, 0, static_cast<size_t>(bytes - object->bytes));
    // The entry is keyed by address and has to follow the block; the registry id, and with it the
    // caller's handle, stays the same.
    data.erase(object->data);
    object->data = static_cast<uint8_t*>(grown);
    object->bytes = bytes;
    data[object->data] = handle_id(handle);
    return handle;
}

QX_API void KrnGlobalFreeHandle(HGLOBAL handle, int32_t, const char*) { free_global_handle(handle_id(handle)); }

QX_API void* GlobalLock(HGLOBAL handle) {
    auto object = global_handle(handle);
    if (!object) return nullptr;
    std::lock_guard lock(g_globalMutex);
    ++object->locks;
    return object->data;
}

QX_API int32_t GlobalUnlock(HGLOBAL handle) {
    auto object = global_handle(handle);
    if (!object) return 0;
    std::lock_guard lock(g_globalMutex);
    if (object->locks > 0) --object->locks;
    // Tells whether locks remain: after two GlobalLock calls the first unlock returns 1 and the
    // second 0. A further unlock also returns 0 and leaves the count at 0.
    return object->locks > 0 ? 1 : 0;
}

// Takes a block out of the outstanding count without freeing it. Kind 1 looks among the pointer
// blocks, kind 3 among the handle blocks; other kinds do nothing.
QX_API void KrnUntrackGlobal(int32_t kind, void* block, int32_t, const char*) {
    if (!block) return;
    if (kind == 1) {
        std::lock_guard lock(g_globalMutex);
        auto it = pointer_blocks().find(block);
        if (it != pointer_blocks().end() && it->second.tracked) {
            // The entry stays in the map, so the block can still be resized and freed; the cleared
            // flag makes a second call harmless to the count.
            it->second.tracked = false;
            adjust_count(Kind::Global, -1);
        }
        return;
    }
    if (kind == 3) {
        // The argument may be the handle or the address of its data; the handle reading is tried
        // first, then the map.
        auto object = global_handle(static_cast<HGLOBAL>(block));
        if (!object) {
            uint32_t id = 0;
            {
                std::lock_guard lock(g_globalMutex);
                auto h = handle_data().find(block);
                if (h != handle_data().end()) id = h->second;
            }
            object = registry_get<GlobalHandleObject>(id, ObjectType::GlobalHandle);
        }
        if (object) registry_untrack(*object);
    }
}
