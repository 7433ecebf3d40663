// The object registry: every handle and pixel storage is a 32-bit id into
// one table. Ids are never reused, so a stale handle finds nothing instead
// of somebody else's object; lookups hand out shared ownership, so an object
// released on one thread stays intact for a lookup in flight on another.
// The raw-pointer services of core_access.h (region_of, storage_view) give
// up that share: their pointers are good only while the handle or bitmap is.
#include <mutex>
#include <unordered_map>

#include "registry.h"

namespace qx::core {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Object>> objects;
    uint32_t next = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static destructor that might release a handle
    return *r;
}

}  // namespace

uint32_t registry_add_ticked(std::shared_ptr<Object> object, Kind kind) {
    if (!object) return 0;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.next == 0 || r.next > 0xFFFFFFFEu) return 0;  // id space used up; -1 stays an invalid handle
    const uint32_t id = r.next;
    r.objects.emplace(id, object);  // may throw bad_alloc: nothing counted yet
    ++r.next;
    object->counted_as = kind;
    object->counted = true;
    adjust_count(kind, +1);
    return id;
}

uint32_t registry_add(std::shared_ptr<Object> object, Kind kind) {
    if (!tick_allocation()) return 0;
    return registry_add_ticked(std::move(object), kind);
}

std::shared_ptr<Object> registry_find(uint32_t id) {
    if (id == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.objects.find(id);
    return it == r.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> registry_remove(uint32_t id) {
    if (id == 0) return nullptr;
    std::shared_ptr<Object> object;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.objects.find(id);
        if (it == r.objects.end()) return nullptr;
        object = std::move(it->second);
        r.objects.erase(it);
        if (object->counted) {
            object->counted = false;
            adjust_count(object->counted_as, -1);
        }
    }
    return object;  // destroyed outside the lock when the caller drops it
}

void registry_untrack(Object& object) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (object.counted) {
        object.counted = false;
        adjust_count(object.counted_as, -1);
    }
}

HRGN register_region(region::Region region) {
    try {
        return to_handle<HRGN>(registry_create<RegionObject>(Kind::Handle, std::move(region)));
    } catch (...) {
        return nullptr;
    }
}

region::Region* region_of(HRGN handle) {
    auto object = registry_get<RegionObject>(handle_id(handle), ObjectType::Region);
    return object ? &object->region : nullptr;
}

}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API int32_t KrnDeleteObject(void* handle, int32_t, const char*) {
    auto object = registry_find(handle_id(handle));
    if (!object || !object->deletable()) return 0;
    if (object->stock()) return 1;
    object.reset();
    return registry_remove(handle_id(handle)) ? 1 : 0;
}

QX_API int32_t KrnReleaseResource(int32_t kind, void* handle, int32_t, const char*) {
    if (kind != 3) return FX_ERR_INVALID_PARAMETER;
    auto object = registry_find(handle_id(handle));
    if (!object) return FX_ERR_INVALID_PARAMETER;
    // The display library keeps no other reference to a region handle or a
    // palette, so there is nothing to let go of before KrnDeleteObject.
    return object->type() == ObjectType::Region || object->type() == ObjectType::Palette ? FX_SUCCESS
                                                                                          : FX_ERR_INVALID_PARAMETER;
}
