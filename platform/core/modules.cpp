// Operating-system module calls. A sibling is loaded only from the folder of
// this library itself, by its full path: never through the search path or
// the current folder. Where modules cannot be loaded at run time
// (QX_LINKED_SIBLINGS), the siblings are linked in and found in a table.
#include <cctype>
#include <cstring>

#include "os.h"
#include "text.h"

#if defined(QX_LINKED_SIBLINGS)
#  include "linked_modules.h"
#elif defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace qx::core::os {

#if defined(QX_LINKED_SIBLINGS)

namespace {
// The folder the linked siblings are said to be in: a name the caller can
// give never holds a folder, so only the file name part is ever compared.
constexpr const char* kLinkedFolder = "/";

bool same_name(const char* a, const std::string& b) {
    if (std::strlen(a) != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

std::string own_folder() { return kLinkedFolder; }

// The module handle is the table entry's address.
intptr_t load_module(const std::string& path) {
    const size_t folder = std::strlen(kLinkedFolder);
    if (path.compare(0, folder, kLinkedFolder) != 0) return 0;
    const std::string file = path.substr(folder);
    for (const LinkedModule* m = linked_modules(); m && m->file; ++m)
        if (same_name(m->file, file)) return reinterpret_cast<intptr_t>(m);
    return 0;
}

void* module_symbol(intptr_t module, const char* name) {
    const auto* m = reinterpret_cast<const LinkedModule*>(module);
    if (!m || !name) return nullptr;
    for (const LinkedSymbol* s = m->symbols; s && s->name; ++s)
        if (std::strcmp(s->name, name) == 0) return s->address;
    return nullptr;
}

void free_module(intptr_t) {}

std::string module_file_name(const std::string& name) { return name; }

#else

namespace {
// An address inside this library, to ask the system where it was loaded from.
void anchor() {}
}  // namespace

#endif

#if defined(QX_LINKED_SIBLINGS)
// The table above serves every call.
#elif defined(_WIN32)

std::string own_folder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &self))
        return {};
    std::wstring path(260, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() > 32768) return {};
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    path.resize(slash + 1);
    const std::u16string u(path.begin(), path.end());
    std::string utf8;
    if (!utf16_to_utf8(u.c_str(), &utf8, true)) return {};
    return utf8;
}

intptr_t load_module(const std::string& path) {
    std::u16string u;
    if (!utf8_to_utf16(path, &u)) return 0;
    std::wstring w(u.begin(), u.end());
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    HMODULE m = LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return reinterpret_cast<intptr_t>(m);
}

void* module_symbol(intptr_t module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void free_module(intptr_t module) {
    if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

std::string module_file_name(const std::string& name) { return name; }

#else  // POSIX

std::string own_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};  // only a full path says where we are
    path.resize(slash + 1);
    return path;
}

intptr_t load_module(const std::string& path) {
    if (path.empty() || path[0] != '/') return 0;  // dlopen searches unless the name has a slash
    return reinterpret_cast<intptr_t>(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* module_symbol(intptr_t module, const char* name) {
    return dlsym(reinterpret_cast<void*>(module), name);
}

void free_module(intptr_t module) {
    if (module) dlclose(reinterpret_cast<void*>(module));
}

// "QXFIL15U.DLL" -> "libqxfil15u.so"
std::string module_file_name(const std::string& name) {
    std::string base = name;
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dll") == 0) base.resize(base.size() - 4);
    return "lib" + base + ".so";
}

#endif

}  // namespace qx::core::os
