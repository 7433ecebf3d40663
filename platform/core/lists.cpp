// Bitmap lists: a list owns the pixel storages of its items; an item
// descriptor handed out refers to the listed storage itself.
#include <cstring>
#include <mutex>

#include "core_internal.h"

namespace qx::core {
namespace {

// Keeps ordered lists of bitmap descriptors behind registry handles. Inserting copies a descriptor
// in and marks its storage as listed, which makes the list responsible for releasing it. Deleting
// items, or the end of the list itself, releases those storages. Calls look the list up by handle,
// hold a shared pointer to it while they work, and take the list's own mutex before touching its
// items.
class ListObject final : public Object {
public:
    ListObject() : Object(ObjectType::List) {}
    ~ListObject() override {
        for (const BitmapDescriptor& item : items) release_storage(item.CoreStorageId);
    }
    std::mutex mutex;
    std::vector<BitmapDescriptor> items;
};

std::shared_ptr<ListObject> list_of(HBITMAPLIST list) {
    return registry_get<ListObject>(handle_id(list), ObjectType::List);
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API int32_t KrnCreateBitmapList(HBITMAPLIST* list) {
    if (!list) return FX_ERR_NULL_ARGUMENT;
    *list = nullptr;
    return guarded([&]() -> int32_t {
        const uint32_t id = registry_create<ListObject>(Kind::Handle);
        if (id == 0) return FX_ERR_NO_MEMORY;
        *list = to_handle<HBITMAPLIST>(id);
        return FX_SUCCESS;
    });
}

QX_API void KrnDestroyBitmapList(HBITMAPLIST list) {
    // The lookup keeps a handle that is not a list from being removed. A call still holding the
    // list's shared pointer delays the release of its storages until it ends.
    if (list_of(list)) registry_remove(handle_id(list));
}

QX_API int32_t KrnInsertListItem(HBITMAPLIST list, int32_t position, BitmapDescriptor* bitmap) {
    return guarded([&]() -> int32_t {
        auto l = list_of(list);
        if (!l) return FX_ERR_INVALID_PARAMETER;
        std::shared_ptr<Storage> storage;
        const int32_t check = check_bitmap(bitmap, &storage);
        if (check != FX_SUCCESS) return check;
        std::lock_guard lock(l->mutex);
        if (storage->listed) return FX_ERR_INVALID_PARAMETER;  // one owner only
        const int32_t n = static_cast<int32_t>(l->items.size());
        // -1 appends. With 3 items, positions 0 to 3 are accepted, and 3 also appends.
        if (position == -1) position = n;
        if (position < 0 || position > n) return FX_ERR_INVALID_PARAMETER;
        l->items.insert(l->items.begin() + position, *bitmap);
        // Set after the insertion, so if that throws the storage is not left marked as owned by a
        // list.
        storage->listed = true;
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnDeleteListItems(HBITMAPLIST list, int32_t index, int32_t count) {
    return guarded([&]() -> int32_t {
        auto l = list_of(list);
        if (!l) return FX_ERR_INVALID_PARAMETER;
        // The items go out of the list first (a copy that may fail, with the
        // list unchanged), their storages after the lock is left.
        std::vector<BitmapDescriptor> removed;
        {
            std::lock_guard lock(l->mutex);
            const int32_t n = static_cast<int32_t>(l->items.size());
            if (index < 0 || index > n) return FX_ERR_INVALID_PARAMETER;
            // -1 means through to the end: with 5 items and index 2, count becomes 3. An index
            // equal to the item count is accepted and leaves nothing to remove.
            if (count == -1) count = n - index;
            // Compared by subtraction because index + count could overflow for a huge count.
            if (count < 0 || count > n - index) return FX_ERR_INVALID_PARAMETER;
            removed.assign(l->items.begin() + index, l->items.begin() + index + count);
            l->items.erase(l->items.begin() + index, l->items.begin() + index + count);
        }
        for (const BitmapDescriptor& item : removed) release_storage(item.CoreStorageId);
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnGetListCount(HBITMAPLIST list, int32_t* count) {
    if (!count) return FX_ERR_NULL_ARGUMENT;
    auto l = list_of(list);
    if (!l) return FX_ERR_INVALID_PARAMETER;
    std::lock_guard lock(l->mutex);
    *count = static_cast<int32_t>(l->items.size());
    return FX_SUCCESS;
}

QX_API int32_t KrnGetListItem(HBITMAPLIST list, int32_t index, BitmapDescriptor* descriptor, int32_t structSize) {
    if (!descriptor) return FX_ERR_NULL_ARGUMENT;
    if (structSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    auto l = list_of(list);
    if (!l) return FX_ERR_INVALID_PARAMETER;
    std::lock_guard lock(l->mutex);
    // Unlike insertion, the index must name an existing item, so the item count itself is refused.
    if (index < 0 || index >= static_cast<int32_t>(l->items.size())) return FX_ERR_INVALID_PARAMETER;
    // The caller's copy shares the storage but does not own it: deleting the item from the list
    // releases those pixels.
    std::memcpy(descriptor, &l->items[static_cast<size_t>(index)], sizeof *descriptor);
    return FX_SUCCESS;
}
