// The process-wide calls of os.h: pinning this library and the process id.
#include "os.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <unistd.h>
#  if defined(__linux__)
#    include <sched.h>
#  endif
#endif

namespace qx::core::os {

#if defined(_WIN32)

namespace {
// An address inside this library, to name it to the system.
void anchor() {}
}  // namespace

void keep_loaded() {
    // Pinning cannot be undone; a failure leaves the library as it was.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&anchor), &self);
}

uint64_t process_id() { return GetCurrentProcessId(); }

int32_t usable_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 0;
    int32_t n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
}

#else

void keep_loaded() {}

uint64_t process_id() { return static_cast<uint64_t>(getpid()); }

int32_t usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
#else
    return 0;
#endif
}

#endif

}  // namespace qx::core::os
