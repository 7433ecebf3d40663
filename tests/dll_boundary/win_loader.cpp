#include "win_loader.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qx::test::win {

void* load_beside_program(const std::u16string& file) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring path(self, n);
    path.resize(path.find_last_of(L"\\/") + 1);
    path.append(file.begin(), file.end());
    return LoadLibraryW(path.c_str());
}

void* symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void release(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace qx::test::win
