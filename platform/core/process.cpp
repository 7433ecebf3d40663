// The process-wide calls of os.h: pinning this library and the process id.
#include "os.h"

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <unistd.h>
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

#else

void keep_loaded() {}

uint64_t process_id() { return static_cast<uint64_t>(getpid()); }

#endif

}  // namespace qx::core::os
