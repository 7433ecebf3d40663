// The object registry (registry.cpp): every handle and pixel storage is a
// 32-bit id into one table, counted through the tracked memory's switch.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core_access.h"
#include "memory.h"
#include "region/region.h"

namespace qx::core {

// Types of registry objects. Drawing objects come with the device-context
// code; KrnDeleteObject releases the types whose deletable() says so.
enum class ObjectType {
    Storage,
    Region,
    List,
    File,
    Find,
    Module,
    GlobalHandle,
    Pen,
    Brush,
    Palette,
    DeviceContext,
    MemoryDC,
    CompatibleBitmap,
};

class Object {
public:
    explicit Object(ObjectType type) : type_(type) {}
    virtual ~Object() = default;
    ObjectType type() const { return type_; }
    // KrnDeleteObject may release it.
    virtual bool deletable() const { return false; }
    // Stock objects are never released.
    virtual bool stock() const { return false; }
    Kind counted_as = Kind::Handle;
    bool counted = true;  // still part of the outstanding counts

private:
    ObjectType type_;
};

// Adds an object, counted as `kind`, after the fail-N switch allowed it.
// Returns its id, 0 when the switch or the id space refuses.
uint32_t registry_add(std::shared_ptr<Object> object, Kind kind);
std::shared_ptr<Object> registry_find(uint32_t id);
// Removes the object and counts it out; null when the id is not live.
std::shared_ptr<Object> registry_remove(uint32_t id);
// Stops counting the object as outstanding (it stays live).
void registry_untrack(Object& object);

template <class T>
std::shared_ptr<T> registry_get(uint32_t id, ObjectType type) {
    auto object = registry_find(id);
    if (!object || object->type() != type) return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Creates a T (constructed from args) and registers it; the fail-N switch
// is consulted before anything is allocated. 0 on failure; bad_alloc leaks
// nothing.
template <class T, class... Args>
uint32_t registry_create(Kind kind, Args&&... args) {
    if (!tick_allocation()) return 0;
    std::shared_ptr<T> object = std::make_shared<T>(std::forward<Args>(args)...);
    return registry_add_ticked(std::move(object), kind);
}
// registry_add without the tick (the caller ticked already).
uint32_t registry_add_ticked(std::shared_ptr<Object> object, Kind kind);

template <class H>
H to_handle(uint32_t id) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(id));
}
inline uint32_t handle_id(const void* handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    return v > 0xFFFFFFFEu ? 0 : static_cast<uint32_t>(v);
}

class RegionObject final : public Object {
public:
    explicit RegionObject(region::Region r) : Object(ObjectType::Region), region(std::move(r)) {}
    bool deletable() const override { return true; }
    region::Region region;
};

}  // namespace qx::core
