// Writing a new version of a file the way users expect of a copy: through
// symbolic links to the file they lead to, keeping the old file's mode and
// owner, never over a file the caller could not write, and all or nothing.
#pragma once

#include <cstdint>
#include <string>

#include "os.h"

namespace qx::core {

// The file a new version written to `name` (UTF-8, '/' separators) takes
// the place of, in *target; FX_SUCCESS, or what refuses the write:
// FX_ERR_FILE_WRITE for a folder, KRN_ERR_FILE_NOT_WRITABLE for a file the
// caller may not write, FX_ERR_FILE_OPEN for a name that leads nowhere (a
// loop of links, a folder that cannot be searched).
int32_t replacement_target(const std::string& name, os::ReplaceTarget* target);

// Moves the complete file `temporary` (open as `file`, closed here either
// way) into the place of `target`, which is looked at again first: the old
// file may have changed while the new one was written. FX_SUCCESS, a code
// of replacement_target, or FX_ERR_FILE_WRITE; the temporary file is the
// caller's to remove on failure.
int32_t put_in_place(os::NativeFile file, const std::string& temporary, const os::ReplaceTarget& target);

}  // namespace qx::core
