// Moving a finished file over its final name and removing a file, for
// writers that must not leave a half-written file under the final name.
#include <filesystem>
#include <string>
#include <system_error>

#include "core_internal.h"
#include "text.h"

namespace {

bool native_path(const QX_WCHAR* name, std::filesystem::path* out) {
    if (name == nullptr || name[0] == 0) return false;
    std::string utf8;
    if (!qx::core::utf16_to_utf8(name, &utf8, true)) return false;
    *out = std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    return true;
}

}  // namespace

QX_API int32_t KrnReplaceFile(const QX_WCHAR* source, const QX_WCHAR* destination) {
    return qx::core::guarded([&]() -> int32_t {
        std::filesystem::path from, to;
        if (!native_path(source, &from) || !native_path(destination, &to)) return FX_ERR_INVALID_PARAMETER;
        std::error_code error;
        if (std::filesystem::is_directory(to, error)) return FX_ERR_FILE_WRITE;
        std::filesystem::rename(from, to, error);
        return error ? FX_ERR_FILE_WRITE : FX_SUCCESS;
    });
}

QX_API int32_t KrnDeleteFile(const QX_WCHAR* name) {
    return qx::core::guarded([&]() -> int32_t {
        std::filesystem::path path;
        if (!native_path(name, &path)) return FX_ERR_INVALID_PARAMETER;
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) return FX_ERR_FILE_WRITE;
        return std::filesystem::remove(path, error) && !error ? FX_SUCCESS : FX_ERR_FILE_WRITE;
    });
}
