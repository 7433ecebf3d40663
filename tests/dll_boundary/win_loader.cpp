/*
 * Wraps the Win32 calls that load a DLL, look up its exports, unload it and count this process's
 * threads, so that handles leave here only as plain pointers. The pointer from load_beside_program
 * goes to symbol and finally to release, which undoes one load. is_loaded takes no reference of
 * its own.
 */
#include "win_loader.h"

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the snapshot header needs its types.
#include <tlhelp32.h>

namespace qx::test::win {

void* load_beside_program(const std::u16string& file) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A result of MAX_PATH means the path was cut short, so it fails too.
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

bool is_loaded(const std::u16string& file) {
    const std::wstring name(file.begin(), file.end());
    return GetModuleHandleW(name.c_str()) != nullptr;
}

int thread_count() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    // The snapshot holds the threads of the whole system, hence the owner test below.
    const DWORD self = GetCurrentProcessId();
    int n = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    CloseHandle(snapshot);
    return n;
}

}  // namespace qx::test::win
