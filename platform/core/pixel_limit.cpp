// The process's pixel limit: what the caller set, else what the environment
// says. The codecs' loads and the effects' made pictures both read it here,
// so the two can never take one setting differently.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "qx/core.h"

namespace {

std::atomic<int64_t> g_set{0};  // 0: none set by the caller

// The environment is read at every call, not once: a caller that changes
// it between pictures gets the new value for the next one.
int64_t from_environment() {
    const char* text = std::getenv(QX_PIXEL_LIMIT_VARIABLE);
    if (text == nullptr) return 0;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno == 0 && end != text && *end == 0 && value > 0) return value;
    return 0;
}

}  // namespace

QX_API int32_t KrnSetPixelLimit(int64_t pixels) {
    if (pixels < 0) return FX_ERR_INVALID_PARAMETER;
    g_set.store(pixels);
    return FX_SUCCESS;
}

QX_API int64_t KrnGetPixelLimit(void) {
    const int64_t set = g_set.load();
    return set > 0 ? set : from_environment();
}
