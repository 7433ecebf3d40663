// The current progress callback, one per thread so that effects running on
// several threads never see (or swap away) each other's callback.
#include "core_internal.h"

namespace {
thread_local KrnProgressCallback t_callback = nullptr;
thread_local void* t_userData = nullptr;
}  // namespace

QX_API void KrnSwapProgressCallback(KrnProgressCallback callback, void* userData, KrnProgressCallback* oldCallback,
                                    void** oldUserData) {
    if (oldCallback) *oldCallback = t_callback;
    if (oldUserData) *oldUserData = t_userData;
    t_callback = callback;
    t_userData = userData;
}

QX_API KrnProgressCallback KrnGetProgressCallback(void** userData) {
    if (userData) *userData = t_userData;
    return t_callback;
}
