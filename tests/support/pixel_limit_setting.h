// The process's pixel limit set for one test and put back after it: the
// core's setting (KrnSetPixelLimit) and the environment variable it reads
// while none is set.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "qx/core.h"

namespace qx::test {

// The Windows tests leave the environment alone: a DLL's C runtime need not
// share the program's copy of it.
inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    (void)name;
    (void)value;
#else
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
#endif
}

// A picture beyond the default bounds is 200 million pixels or more: a
// second or two in an optimised build, minutes under the address sanitizer,
// where the tests that make one check only the refusals.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

class PixelLimitSetting {
public:
    // `set` for KrnSetPixelLimit (0: none), `environment` for the variable
    // (null: not there; ignored on Windows).
    PixelLimitSetting(int64_t set, const char* environment) {
        if (const char* old = std::getenv(QX_PIXEL_LIMIT_VARIABLE)) saved_ = old;
        set_environment(QX_PIXEL_LIMIT_VARIABLE, environment);
        KrnSetPixelLimit(set);
    }
    ~PixelLimitSetting() {
        KrnSetPixelLimit(0);
        set_environment(QX_PIXEL_LIMIT_VARIABLE, saved_ ? saved_->c_str() : nullptr);
    }
    PixelLimitSetting(const PixelLimitSetting&) = delete;
    PixelLimitSetting& operator=(const PixelLimitSetting&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace qx::test
