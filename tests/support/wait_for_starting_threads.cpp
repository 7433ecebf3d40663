// Windows test programs only. A process that ends while one of its threads
// has not yet run its first instruction can crash in wine's own thread
// start-up after the program has printed its success; GoogleTest starts
// such a thread (a watcher of the thread's own values) the first time a
// thread uses SCOPED_TRACE or reports a failure, often just before the
// program ends. So the program waits at exit, a bounded time, until every
// other thread of the process has started, as the system's thread-attach
// call on that thread shows.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the snapshot header needs its types.
#include <tlhelp32.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

std::mutex& started_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<DWORD>& started() {
    static auto* s = new std::set<DWORD>;
    return *s;
}

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
    try {
        std::lock_guard lock(started_mutex());
        if (reason == DLL_THREAD_ATTACH) started().insert(GetCurrentThreadId());
        else started().erase(GetCurrentThreadId());
    } catch (...) {
    }
}

// Whether every other thread of the process has passed its thread-attach
// call; true when the system cannot list the threads.
bool all_started() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    bool all = true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::lock_guard lock(started_mutex());
    for (BOOL more = Thread32First(snapshot, &entry); more && all; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        all = started().count(entry.th32ThreadID) != 0;
    }
    CloseHandle(snapshot);
    return all;
}

// Two seconds at most: a thread that never starts does not hold the
// program up for longer.
void wait_for_starting_threads() {
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (!all_started() && GetTickCount64() < deadline) Sleep(1);
}

const int registered = std::atexit(wait_for_starting_threads);

}  // namespace

// The program's thread callbacks: the linker gathers the .CRT$XL? entries
// between the run time's own first and last.
extern "C" __attribute__((used, section(".CRT$XLF"))) const PIMAGE_TLS_CALLBACK qx_thread_started = on_thread;
