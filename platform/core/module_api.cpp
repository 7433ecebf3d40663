// Sibling modules as registry handles.
#include "core_internal.h"
#include "os.h"
#include "text.h"

namespace qx::core {
namespace {

// Hands out sibling libraries as registry handles. KrnLoadLibrary accepts a bare name, loads that
// file from this library's own folder and wraps the system module in a registered object; the
// lookup calls go from handle to object to symbol. The module is unloaded by the object's
// destructor, so its lifetime follows the last shared reference.
class ModuleObject final : public Object {
public:
    ModuleObject() : Object(ObjectType::Module) {}
    ~ModuleObject() override { os::free_module(module); }
    intptr_t module = 0;
};

// A bare file name: no folder, drive or parent reference in it.
bool bare_name(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

QX_API HMODULE KrnLoadLibrary(const QX_WCHAR* fileName) {
    try {
        if (!fileName) return nullptr;
        std::string name;
        if (!utf16_to_utf8(fileName, &name, false) || !bare_name(name)) return nullptr;
        const std::string folder = os::own_folder();
        if (folder.empty()) return nullptr;
        // Ticked before the load, so a simulated failure leaves no module loaded;
        // registry_add_ticked below relies on this tick.
        if (!tick_allocation()) return nullptr;
        auto object = std::make_shared<ModuleObject>();
        object->module = os::load_module(folder + os::module_file_name(name));
        if (!object->module) return nullptr;
        const uint32_t id = registry_add_ticked(object, Kind::Handle);
        return id ? to_handle<HMODULE>(id) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

QX_API void* KrnGetProcAddress(HMODULE module, const char* name) {
    auto object = registry_get<ModuleObject>(handle_id(module), ObjectType::Module);
    if (!object || !name) return nullptr;
    return os::module_symbol(object->module, name);
}

QX_API KrnProc KrnGetProcFunction(HMODULE module, const char* name) {
    return reinterpret_cast<KrnProc>(KrnGetProcAddress(module, name));
}

QX_API void KrnFreeLibrary(HMODULE module) {
    // The type is checked first, so a handle of another kind is left in the registry.
    if (registry_get<ModuleObject>(handle_id(module), ObjectType::Module)) registry_remove(handle_id(module));
}
