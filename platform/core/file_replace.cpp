// Moving a finished file over its final name and removing a file, for
// writers that must not leave a half-written file under the final name.
#include "file_replace.h"

#include <string>

#include "core_internal.h"
#include "text.h"

namespace qx::core {

int32_t replacement_target(const std::string& name, os::ReplaceTarget* target) {
    if (!os::find_replace_target(name, target)) return FX_ERR_FILE_OPEN;
    if (target->folder) return FX_ERR_FILE_WRITE;
    // As cp refuses: a file the caller may not write is not replaced
    // either, although the folder would allow the rename.
    if (target->exists && !target->writable) return KRN_ERR_FILE_NOT_WRITABLE;
    return FX_SUCCESS;
}

int32_t put_in_place(os::NativeFile file, const std::string& temporary, const os::ReplaceTarget& target) {
    os::ReplaceTarget now = target;
    int32_t r = FX_SUCCESS;
    {
        os::ReplaceTarget seen;
        r = replacement_target(target.path, &seen);
        // (A target that became a link meanwhile is replaced as found first.)
        if (r == FX_SUCCESS && seen.path == target.path) now = seen;
    }
    const bool adopted = r == FX_SUCCESS && (file == os::kNoFile ? os::adopt_attributes(temporary, now)
                                                                 : os::adopt_attributes(file, now));
    const bool closed = os::close_checked(file);
    if (r != FX_SUCCESS) return r;
    if (!adopted || !closed) return FX_ERR_FILE_WRITE;
    return os::rename_over(temporary, now.path) ? FX_SUCCESS : FX_ERR_FILE_WRITE;
}

}  // namespace qx::core

namespace {

bool native_name(const QX_WCHAR* name, std::string* out) {
    return name != nullptr && name[0] != 0 && qx::core::utf16_to_utf8(name, out, true) && !out->empty();
}

}  // namespace

QX_API int32_t KrnCheckReplacementFile(const QX_WCHAR* destination) {
    return qx::core::guarded([&]() -> int32_t {
        std::string to;
        if (!native_name(destination, &to)) return FX_ERR_INVALID_PARAMETER;
        qx::core::os::ReplaceTarget target;
        return qx::core::replacement_target(to, &target);
    });
}

QX_API int32_t KrnReplaceFile(const QX_WCHAR* source, const QX_WCHAR* destination) {
    return qx::core::guarded([&]() -> int32_t {
        std::string from, to;
        if (!native_name(source, &from) || !native_name(destination, &to)) return FX_ERR_INVALID_PARAMETER;
        qx::core::os::ReplaceTarget target;
        if (const int32_t r = qx::core::replacement_target(to, &target); r != FX_SUCCESS) return r;
        // A file moved over a FIFO or a device would put an end to it.
        if (target.special) return FX_ERR_FILE_WRITE;
        return qx::core::put_in_place(qx::core::os::kNoFile, from, target);
    });
}

QX_API int32_t KrnDeleteFile(const QX_WCHAR* name) {
    return qx::core::guarded([&]() -> int32_t {
        std::string path;
        if (!native_name(name, &path)) return FX_ERR_INVALID_PARAMETER;
        if (qx::core::os::is_folder(path)) return FX_ERR_FILE_WRITE;
        return qx::core::os::remove_file(path) ? FX_SUCCESS : FX_ERR_FILE_WRITE;
    });
}
