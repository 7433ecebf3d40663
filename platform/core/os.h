// The operating-system calls of the core library, behind an interface of
// standard types only: files.cpp, modules.cpp and process.cpp implement it
// (POSIX on Linux, the wide Win32 API on Windows) without the toolkit
// headers, whose Windows-style names would collide with the system's.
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

// ---- writing a new version of a file (files.cpp) ---------------------------

// The file that a new version written to `path` takes the place of.
struct ReplaceTarget {
    // The name given or, when it is a symbolic link, the file at the end of
    // its chain of links: the new version goes there and the links stay.
    std::string path;
    bool exists = false;
    bool folder = false;
    bool writable = true;  // the caller may write the existing file (as access(W_OK) says)
    // A FIFO, a device or a socket: a reader (or the device) waits on it as
    // it is, so it is written into instead of renamed over.
    bool special = false;
    uint32_t mode = 0;     // POSIX permission bits of the existing file
    int64_t owner = -1, group = -1;
};
// false when the name leads nowhere a file can be: a loop of links, a
// folder on the way that cannot be searched, a component that is a file.
bool find_replace_target(const std::string& path, ReplaceTarget* target);
// A new empty file in the target's folder under a name no file had, open
// for writing; its name in *temporary. While it stands for an existing
// file only its owner can read it. kNoFile when it cannot be created.
NativeFile create_beside(const ReplaceTarget& target, std::string* temporary);
// The existing file itself, open for writing; never creates one.
NativeFile open_existing_for_writing(const std::string& path);
// Gives the new file the existing file's permission bits and, where the
// system lets the caller, its owner and group; false when the permission
// bits cannot be had. Nothing to do for a target that does not exist.
bool adopt_attributes(NativeFile file, const ReplaceTarget& target);
bool adopt_attributes(const std::string& path, const ReplaceTarget& target);
// Closes and says whether the system kept everything written.
bool close_checked(NativeFile file);
// Moves `from` over `to` in one step: a reader sees the old file or the new one.
bool rename_over(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
bool is_folder(const std::string& path);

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

// ---- the process (process.cpp) ----------------------------------------------

// Keeps this library loaded until the process ends, whatever its callers
// unload (Windows; elsewhere nothing is needed: see threads.cpp).
void keep_loaded();
// The id of the running process.
uint64_t process_id();
// The processors this process may run on (its affinity, as taskset or a
// container's cpuset leave it), at least 1; 0 where the system cannot say.
int32_t usable_processors();

}  // namespace qx::core::os
