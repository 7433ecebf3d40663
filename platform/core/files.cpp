// Operating-system file calls: POSIX on Linux, the wide Win32 API on
// Windows. Nothing else of the core touches the file system.
#include <algorithm>
#include <cerrno>

#include "os.h"
#include "text.h"

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace qx::core::os {

#ifdef _WIN32

namespace {

// UTF-8 path to a wide Win32 path; empty when it is not valid UTF-8.
std::wstring wide(const std::string& utf8) {
    std::u16string u;
    if (!utf8_to_utf16(utf8, &u)) return {};
    std::wstring w(u.begin(), u.end());
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}

HANDLE native(NativeFile f) { return reinterpret_cast<HANDLE>(f); }

}  // namespace

NativeFile open_file(const std::string& path, bool write) {
    const std::wstring w = wide(path);
    if (w.empty()) return kNoFile;
    HANDLE h = CreateFileW(w.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(h);
}

void close_file(NativeFile file) {
    if (file != kNoFile) CloseHandle(native(file));
}

namespace {
int64_t transfer(NativeFile file, void* buffer, int64_t bytes, bool write) {
    int64_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(bytes - done, int64_t{1} << 30));
        DWORD moved = 0;
        const BOOL ok = write ? WriteFile(native(file), p + done, chunk, &moved, nullptr)
                              : ReadFile(native(file), p + done, chunk, &moved, nullptr);
        if (!ok) return -1;
        if (moved == 0) break;
        done += moved;
    }
    return done;
}
}  // namespace

int64_t read_file(NativeFile file, void* buffer, int64_t bytes) { return transfer(file, buffer, bytes, false); }
int64_t write_file(NativeFile file, const void* buffer, int64_t bytes) {
    return transfer(file, const_cast<void*>(buffer), bytes, true);
}

int64_t file_size(NativeFile file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(native(file), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

bool rewind_file(NativeFile file) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(native(file), zero, nullptr, FILE_BEGIN) != 0;
}

bool list_folder(const std::string& folder, std::vector<FolderEntry>* entries) {
    std::wstring pattern = folder.empty() ? std::wstring(L".") : wide(folder);
    if (pattern.empty()) return false;
    if (pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(data.cFileName));
        if (name == u"." || name == u"..") continue;
        FolderEntry e;
        if (!utf16_to_utf8(name.c_str(), &e.name, false)) continue;
        e.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.size = e.folder ? 0 : (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries->push_back(std::move(e));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return true;
}

#else  // POSIX

NativeFile open_file(const std::string& path, bool write) {
    const int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

void close_file(NativeFile file) {
    if (file != kNoFile) ::close(static_cast<int>(file));
}

namespace {
int64_t transfer(NativeFile file, void* buffer, int64_t bytes, bool write) {
    int64_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < bytes) {
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(bytes - done, int64_t{1} << 30));
        const ssize_t moved = write ? ::write(static_cast<int>(file), p + done, chunk)
                                    : ::read(static_cast<int>(file), p + done, chunk);
        if (moved < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (moved == 0) break;
        done += moved;
    }
    return done;
}
}  // namespace

int64_t read_file(NativeFile file, void* buffer, int64_t bytes) { return transfer(file, buffer, bytes, false); }
int64_t write_file(NativeFile file, const void* buffer, int64_t bytes) {
    return transfer(file, const_cast<void*>(buffer), bytes, true);
}

int64_t file_size(NativeFile file) {
    struct stat st;
    return fstat(static_cast<int>(file), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool rewind_file(NativeFile file) { return lseek(static_cast<int>(file), 0, SEEK_SET) == 0; }

bool list_folder(const std::string& folder, std::vector<FolderEntry>* entries) {
    const std::string path = folder.empty() ? std::string(".") : folder;
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    struct Closer {
        DIR* d;
        ~Closer() { closedir(d); }
    } closer{dir};
    while (dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry e;
        e.name = name;
        struct stat st;
        const std::string full = path + (path.back() == '/' ? "" : "/") + name;
        if (stat(full.c_str(), &st) == 0) {
            e.folder = S_ISDIR(st.st_mode);
            e.other = !e.folder && !S_ISREG(st.st_mode);
            e.size = e.folder || e.other ? 0 : static_cast<int64_t>(st.st_size);
        } else {
            e.other = true;  // a link to nothing
        }
        entries->push_back(std::move(e));
    }
    return true;
}

#endif

}  // namespace qx::core::os
