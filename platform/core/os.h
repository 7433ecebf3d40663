// The operating-system calls of the core library, behind an interface of
// standard types only: files.cpp and modules.cpp implement it (POSIX on
// Linux, the wide Win32 API on Windows) without the toolkit headers, whose
// Windows-style names would collide with the system's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::core::os {

// ---- files (files.cpp); paths are UTF-8 with '/' separators ---------------

using NativeFile = intptr_t;
inline constexpr NativeFile kNoFile = -1;

NativeFile open_file(const std::string& path, bool write);
void close_file(NativeFile file);
// Moves up to `bytes`; the number moved, -1 on an error.
int64_t read_file(NativeFile file, void* buffer, int64_t bytes);
int64_t write_file(NativeFile file, const void* buffer, int64_t bytes);
int64_t file_size(NativeFile file);
bool rewind_file(NativeFile file);

struct FolderEntry {
    std::string name;  // UTF-8
    bool folder = false;
    bool other = false;  // neither a folder nor a regular file (nor a link to either)
    int64_t size = 0;
};
// Every entry of the folder ("" = the current one) but "." and "..", in the
// order the system gives; false when the folder cannot be read.
bool list_folder(const std::string& folder, std::vector<FolderEntry>* entries);

// ---- modules (modules.cpp) -------------------------------------------------

// The folder holding this library, with a trailing separator; empty when
// it cannot be found.
std::string own_folder();
// Loads exactly that file (no search); 0 on failure.
intptr_t load_module(const std::string& path);
void* module_symbol(intptr_t module, const char* name);
void free_module(intptr_t module);
// The file name of a sibling called `name` ("QXFIL15U.DLL") on this system.
std::string module_file_name(const std::string& name);

}  // namespace qx::core::os
