// File handles and folder searches as registry objects over the system calls
// of files.cpp.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core_internal.h"
#include "file_replace.h"
#include "os.h"
#include "text.h"

namespace qx::core {
namespace {

// Holds one open file behind a handle. Calls take a shared_ptr to it from the registry, so a
// handle closed in one thread leaves the file open until a call still running in another has
// ended. An empty temporary with direct false marks a file of KrnCreateFile, which cannot be
// committed.
class FileObject final : public Object {
public:
    FileObject() : Object(ObjectType::File) {}
    // Closing comes first because Windows does not delete a file that create_beside still holds
    // open without sharing. After a commit native is kNoFile and close_file passes over it.
    ~FileObject() override {
        os::close_file(native);
        if (!temporary.empty()) os::remove_file(temporary);
    }
    os::NativeFile native = os::kNoFile;
    bool reading = false;
    // Guards native and its file position, and keeps a commit from taking native away during a
    // read or write.
    std::mutex mutex;
    // A replacement (KrnCreateReplacementFile): the file written, removed
    // again unless it was moved over the target.
    std::string temporary;
    os::ReplaceTarget target;
    // A replacement of a FIFO or a device, written into it as it is.
    bool direct = false;
};

// A snapshot of the folder, read and sorted once by KrnFindFirstFile; next is the index of the
// first entry not yet looked at. Later changes in the folder do not show.
class FindObject final : public Object {
public:
    FindObject() : Object(ObjectType::Find) {}
    std::vector<os::FolderEntry> entries;
    size_t next = 0;
    std::mutex mutex;
};

std::shared_ptr<FileObject> file_of(HANDLE handle) {
    return registry_get<FileObject>(handle_id(handle), ObjectType::File);
}

// A false return leaves *data untouched. The copy writes no terminator: the zero behind the name
// is there from the memset, which is why a name of QX_MAX_PATH units is already too long.
bool fill_find_data(const os::FolderEntry& e, KrnFindData* data) {
    std::u16string name;
    if (!utf8_to_utf16(e.name, &name) || name.size() >= QX_MAX_PATH) return false;
    std::memset(data, 0, sizeof *data);
    data->FileAttributes = e.folder ? 0x10u : e.other ? 0x40u : 0x80u;
    data->FileSize = e.size;
    std::copy(name.begin(), name.end(), data->FileName);
    return true;
}

// The next entry whose name fits into a KrnFindData.
bool next_entry(FindObject& find, KrnFindData* data) {
    while (find.next < find.entries.size())
        if (fill_find_data(find.entries[find.next++], data)) return true;
    return false;
}

}  // namespace
}  // namespace qx::core

using namespace qx;
using namespace qx::core;

// Two combinations are accepted, GENERIC_READ with OPEN_EXISTING and GENERIC_WRITE with
// CREATE_ALWAYS; anything else, such as both access bits at once, gives QX_INVALID_HANDLE before
// the disk is touched.
QX_API HANDLE KrnCreateFile(const QX_WCHAR* name, uint32_t access, uint32_t, void*, uint32_t disposition, uint32_t,
                            HANDLE, int32_t, const char*) {
    try {
        if (!name) return QX_INVALID_HANDLE;
        const bool read = access == GENERIC_READ && disposition == OPEN_EXISTING;
        const bool write = access == GENERIC_WRITE && disposition == CREATE_ALWAYS;
        if (!read && !write) return QX_INVALID_HANDLE;
        std::string path;
        if (!utf16_to_utf8(name, &path, true) || path.empty()) return QX_INVALID_HANDLE;
        // Asked before the open, which would already have emptied an existing file when writing.
        if (!tick_allocation()) return QX_INVALID_HANDLE;
        auto file = std::make_shared<FileObject>();
        file->native = os::open_file(path, write);
        if (file->native == os::kNoFile) return QX_INVALID_HANDLE;
        file->reading = read;
        const uint32_t id = registry_add_ticked(file, Kind::Handle);
        return id ? to_handle<HANDLE>(id) : QX_INVALID_HANDLE;
    } catch (...) {
        return QX_INVALID_HANDLE;
    }
}

// Writing goes through KrnWriteFile on the returned handle; KrnCommitReplacementFile then puts the
// file in place, while KrnCloseFile alone discards the temporary file.
QX_API int32_t KrnCreateReplacementFile(const QX_WCHAR* destination, HANDLE* handle, int32_t, const char*) {
    return guarded([&]() -> int32_t {
        if (handle == nullptr) return FX_ERR_NULL_ARGUMENT;
        *handle = QX_INVALID_HANDLE;
        std::string path;
        if (destination == nullptr || !utf16_to_utf8(destination, &path, true) || path.empty())
            return FX_ERR_INVALID_PARAMETER;
        if (!tick_allocation()) return FX_ERR_NO_MEMORY;
        auto file = std::make_shared<FileObject>();
        if (const int32_t r = replacement_target(path, &file->target); r != FX_SUCCESS) return r;
        // A FIFO's reader waits for the bytes under its name, and a device
        // renamed over would be gone: what is written goes straight in, and
        // there is no all-or-nothing to be had.
        file->direct = file->target.special;
        file->native = file->direct ? os::open_existing_for_writing(file->target.path)
                                    : os::create_beside(file->target, &file->temporary);
        if (file->native == os::kNoFile) return FX_ERR_FILE_OPEN;
        const uint32_t id = registry_add_ticked(file, Kind::Handle);
        if (id == 0) return FX_ERR_NO_MEMORY;  // (the temporary file went with the object)
        *handle = to_handle<HANDLE>(id);
        return FX_SUCCESS;
    });
}

QX_API int32_t KrnCommitReplacementFile(HANDLE handle, int32_t, const char*) {
    return guarded([&]() -> int32_t {
        auto file = file_of(handle);
        if (!file || (file->temporary.empty() && !file->direct)) return FX_ERR_INVALID_PARAMETER;
        registry_remove(handle_id(handle));  // the handle ends here, whatever follows
        // Waits for a read or write in progress. Declared after file, the lock is released before
        // the object and its mutex can go.
        std::lock_guard lock(file->mutex);
        // put_in_place and close_checked close the file even on failure; leaving kNoFile behind
        // keeps the destructor from closing it a second time.
        const os::NativeFile native = std::exchange(file->native, os::kNoFile);
        if (std::exchange(file->direct, false)) return os::close_checked(native) ? FX_SUCCESS : FX_ERR_FILE_WRITE;
        const int32_t r = put_in_place(native, file->temporary, file->target);
        if (r == FX_SUCCESS) file->temporary.clear();
        return r;
    });
}

QX_API void KrnCloseFile(HANDLE handle, int32_t, const char*) {
    if (file_of(handle)) registry_remove(handle_id(handle));
}

QX_API int64_t KrnGetFileSize(HANDLE handle) {
    auto file = file_of(handle);
    if (!file) return -1;
    std::lock_guard lock(file->mutex);
    return os::file_size(file->native);
}

// Returns 1 only for a full read: with 100 bytes asked and 40 left, the result is 0 and *done is
// 40. An error also gives 0, with *done 0 even if earlier parts were read.
QX_API int32_t KrnReadFile(HANDLE handle, void* buffer, int64_t bytes, int64_t* done) {
    if (done) *done = 0;
    auto file = file_of(handle);
    if (!file || !file->reading || bytes < 0 || (!buffer && bytes > 0)) return 0;
    std::lock_guard lock(file->mutex);
    const int64_t moved = os::read_file(file->native, buffer, bytes);
    if (done) *done = std::max<int64_t>(moved, 0);
    return moved == bytes ? 1 : 0;
}

QX_API int32_t KrnWriteFile(HANDLE handle, const void* buffer, int64_t bytes, int64_t* done) {
    if (done) *done = 0;
    auto file = file_of(handle);
    if (!file || file->reading || bytes < 0 || (!buffer && bytes > 0)) return 0;
    std::lock_guard lock(file->mutex);
    const int64_t moved = os::write_file(file->native, buffer, bytes);
    if (done) *done = std::max<int64_t>(moved, 0);
    return moved == bytes ? 1 : 0;
}

QX_API int32_t KrnRewindFile(HANDLE handle) {
    auto file = file_of(handle);
    if (!file) return 0;
    std::lock_guard lock(file->mutex);
    return os::rewind_file(file->native) ? 1 : 0;
}

QX_API HANDLE KrnFindFirstFile(const QX_WCHAR* pattern, KrnFindData* data) {
    try {
        if (!pattern || !data) return QX_INVALID_HANDLE;
        std::string path;
        if (!utf16_to_utf8(pattern, &path, true)) return QX_INVALID_HANDLE;
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
        if (mask != "*.*" && mask != "*") return QX_INVALID_HANDLE;
        if (!tick_allocation()) return QX_INVALID_HANDLE;
        auto find = std::make_shared<FindObject>();
        if (!os::list_folder(folder, &find->entries)) return QX_INVALID_HANDLE;
        // std::string compares its chars as unsigned char: byte-wise order.
        std::sort(find->entries.begin(), find->entries.end(),
                  [](const os::FolderEntry& a, const os::FolderEntry& b) { return a.name < b.name; });
        // The first entry is delivered here, so a folder without a usable entry fails like one
        // that cannot be read, and KrnFindNextFile goes on from the entry after it.
        if (!next_entry(*find, data)) return QX_INVALID_HANDLE;
        const uint32_t id = registry_add_ticked(find, Kind::Handle);
        return id ? to_handle<HANDLE>(id) : QX_INVALID_HANDLE;
    } catch (...) {
        return QX_INVALID_HANDLE;
    }
}

QX_API int32_t KrnFindNextFile(HANDLE search, KrnFindData* data) {
    auto find = registry_get<FindObject>(handle_id(search), ObjectType::Find);
    if (!find || !data) return 0;
    std::lock_guard lock(find->mutex);
    return next_entry(*find, data) ? 1 : 0;
}

QX_API void KrnFindClose(HANDLE search) {
    if (registry_get<FindObject>(handle_id(search), ObjectType::Find)) registry_remove(handle_id(search));
}
