// Operating-system file calls: POSIX on Linux, the wide Win32 API on
// Windows. Nothing else of the core touches the file system.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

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

namespace {

// The folder part of a path with its trailing '/', empty for a bare name.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ".name.tmpXXXXXXXX" beside `path`, hidden where a leading dot hides. A long
// name is cut (at a character boundary) so that the temporary name still
// fits where the name itself did.
std::string temporary_name(const std::string& path, uint32_t tag) {
    const std::string folder = folder_of(path);
    std::string leaf = path.substr(folder.size());
    // The longest temporary leaf is then 1 + 200 + 4 + 8 = 213 bytes, inside the usual limit of
    // 255 for one name.
    constexpr size_t kLongest = 200;
    if (leaf.size() > kLongest) {
        // leaf[cut] is the first byte dropped; as long as it continues a UTF-8 character, the cut
        // moves back. With a three-byte character at 199 to 201, leaf[200] continues it and
        // leaf[199] starts it, so 199 bytes stay.
        size_t cut = kLongest;
        while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
        leaf.resize(cut);
    }
    std::string name = folder + "." + leaf + ".tmp";
    // The lowest four bits come first: a tag of 0x1234abcd ends the name in "dcba4321".
    for (int i = 0; i < 8; ++i, tag >>= 4) name.push_back("0123456789abcdef"[tag & 15u]);
    return name;
}

// The multiplier is odd, so the product modulo 2^32 differs for each counter value until the
// counter wraps. The random part makes it unlikely that two processes, which both start counting
// at 0, try the same names.
uint32_t fresh_tag() {
    static std::atomic<uint32_t> counter{0};
    uint32_t tag = counter.fetch_add(1) * 2654435761u;
    try {
        std::random_device device;
        tag ^= device();
    } catch (...) {
        // No source of randomness: the counter alone, and the retries on a
        // name that exists, still give a fresh name.
    }
    return tag;
}

}  // namespace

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
// Goes on until all bytes are moved, so a short transfer is no error: the count falls below bytes
// only when a call moves nothing. A failed call gives -1, whatever was moved before it.
int64_t transfer(NativeFile file, void* buffer, int64_t bytes, bool write) {
    int64_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < bytes) {
        // The count must fit a DWORD: 2.5 GiB go in pieces of 1, 1 and 0.5 GiB.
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
    // "C:" stays as it is, since "C:*" lists the current folder of the drive, and "C:\*" would
    // list its root.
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
        // Widened before the shift, which would otherwise push the high half out of 32 bits: 1 and
        // 5 give 4294967301.
        e.size = e.folder ? 0 : (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries->push_back(std::move(e));
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return true;
}

// Links are not followed here: the path stays as given. A name that does not exist, or whose
// folder is missing, gives true with exists unset; with a missing folder the creation in
// create_beside then fails.
bool find_replace_target(const std::string& path, ReplaceTarget* target) {
    *target = ReplaceTarget{};
    target->path = path;
    const std::wstring w = wide(path);
    if (w.empty()) return false;
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    target->exists = true;
    target->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    target->writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    return true;
}

// CREATE_NEW never opens a file that is already there; only a taken name leads to another try, as
// a new tag helps against nothing else. Opened without sharing, the file must be closed before it
// is renamed or removed.
NativeFile create_beside(const ReplaceTarget& target, std::string* temporary) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = temporary_name(target.path, fresh_tag());
        const std::wstring w = wide(name);
        if (w.empty()) return kNoFile;
        HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *temporary = name;
            return reinterpret_cast<NativeFile>(h);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return kNoFile;
    }
    return kNoFile;
}

NativeFile open_existing_for_writing(const std::string& path) {
    const std::wstring w = wide(path);
    if (w.empty()) return kNoFile;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(h);
}

// The file's access follows its folder's: nothing of the old file to carry.
bool adopt_attributes(NativeFile, const ReplaceTarget&) { return true; }
bool adopt_attributes(const std::string&, const ReplaceTarget&) { return true; }

// kNoFile counts as closed well, since KrnReplaceFile hands put_in_place no open file.
bool close_checked(NativeFile file) { return file == kNoFile || CloseHandle(native(file)) != 0; }

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy,
// which could stop halfway.
bool rename_over(const std::string& from, const std::string& to) {
    const std::wstring a = wide(from), b = wide(to);
    return !a.empty() && !b.empty() && MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const std::string& path) {
    const std::wstring w = wide(path);
    return !w.empty() && DeleteFileW(w.c_str()) != 0;
}

bool is_folder(const std::string& path) {
    const std::wstring w = wide(path);
    if (w.empty()) return false;
    const DWORD attributes = GetFileAttributesW(w.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else  // POSIX

// O_CLOEXEC keeps the descriptor out of programs started with exec. Mode 0666 counts only for a
// file created here and is narrowed by the umask.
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
        // A pipe may take or give fewer bytes than asked; the next round starts at p + done. Of 10
        // bytes, 4 may go first and the other 6 after that.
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
        // stat follows links, so a link to a folder is listed as a folder. FIFOs, sockets and
        // devices become other, with size 0.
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

// Follows links by hand, because a rename over a link would replace the link and not the file it
// leads to. FIFOs and devices are settled first and keep the name given; the walk ends at a file,
// a folder or a name not yet taken.
bool find_replace_target(const std::string& path, ReplaceTarget* target) {
    *target = ReplaceTarget{};
    // Named through any links, the system's own (/dev/stdout leads to a pipe
    // by a name readlink cannot give back).
    if (struct stat st; stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        target->path = path;
        target->exists = true;
        target->special = true;
        // Only these errors say that the caller may not write; after any other the target still
        // counts as writable, and the write itself decides.
        if (access(path.c_str(), W_OK) != 0)
            target->writable = !(errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY);
        return true;
    }
    std::string at = path;
    // As many links as the system itself follows in one name.
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {
            // Other errors, such as a folder that may not be searched, leave it open whether a
            // file is there, so the name is refused.
            if (errno != ENOENT) return false;
            target->path = at;  // a new file (also where a link points to nothing yet)
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            // hops counts the links already followed: 40 are followed and the next one fails,
            // which also ends a loop such as a to b to a.
            if (hops >= 40) return false;
            // Some file systems, /proc among them, give a link's size as 0; the guess of 256
            // serves there. The extra byte elsewhere lets a link of 10 bytes come back as 10 out
            // of 11 and so count as complete.
            std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
            for (;;) {
                const ssize_t n = readlink(at.c_str(), link.data(), link.size());
                if (n < 0) return false;
                // readlink cuts a long result without an error and adds no terminator, so a full
                // buffer may hold only a part.
                if (static_cast<size_t>(n) < link.size()) {
                    link.resize(static_cast<size_t>(n));
                    break;
                }
                link.resize(link.size() * 2);  // the link grew since lstat
            }
            if (link.empty()) return false;
            // A relative link counts from the folder of the link itself: a/b holding c leads to
            // a/c.
            at = link[0] == '/' ? link : folder_of(at) + link;
            continue;
        }
        target->path = at;
        target->exists = true;
        target->folder = S_ISDIR(st.st_mode);
        target->mode = static_cast<uint32_t>(st.st_mode & 07777);
        target->owner = static_cast<int64_t>(st.st_uid);
        target->group = static_cast<int64_t>(st.st_gid);
        if (access(at.c_str(), W_OK) != 0)
            target->writable = !(errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY);
        return true;
    }
}

NativeFile create_beside(const ReplaceTarget& target, std::string* temporary) {
    // Never wider than the file it replaces while its content is written.
    const mode_t mode = target.exists ? 0600 : 0666;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = temporary_name(target.path, fresh_tag());
        int fd;
        do {
            // O_EXCL fails on any name already there, even a dangling link, so no other file is
            // opened. An existing target's mode follows later through adopt_attributes; a new file
            // keeps 0666 less the umask.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            *temporary = name;
            return fd;
        }
        if (errno != EEXIST) return kNoFile;
    }
    return kNoFile;
}

NativeFile open_existing_for_writing(const std::string& path) {
    int fd;
    do {
        // Without O_CREAT or O_TRUNC nothing is created or emptied. On a FIFO the open waits until
        // a reader is there.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

bool adopt_attributes(NativeFile file, const ReplaceTarget& target) {
    if (!target.exists) return true;
    const int fd = static_cast<int>(file);
    const auto owner = static_cast<uid_t>(target.owner);
    const auto group = static_cast<gid_t>(target.group);
    if (fchown(fd, owner, group) != 0) {
        // Only the superuser gives a file away; a member of the file's group
        // may still give the new file that group. File systems without
        // owners keep their own.
        if (errno == EPERM) {
            // An owner of -1 means no change. A second EPERM is accepted: the new file then keeps
            // the group it was created with.
            if (fchown(fd, static_cast<uid_t>(-1), group) != 0 && errno != EPERM) return false;
        } else if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
            return false;
        }
    }
    // After the owner: a change of owner clears the set-id bits.
    if (fchmod(fd, static_cast<mode_t>(target.mode)) == 0) return true;
    // File systems with one mode for every file refuse the change but
    // already give the new file that mode.
    struct stat st;
    return fstat(fd, &st) == 0 && static_cast<uint32_t>(st.st_mode & 07777) == target.mode;
}

// For KrnReplaceFile, whose source is not open. Read access is enough, since fchown and fchmod do
// not depend on how the file was opened. O_NOFOLLOW refuses a source that is itself a link, so the
// file behind it is not changed.
bool adopt_attributes(const std::string& path, const ReplaceTarget& target) {
    if (!target.exists) return true;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool kept = adopt_attributes(fd, target);
    ::close(fd);
    return kept;
}

// Linux closes the file even when close reports EINTR.
bool close_checked(NativeFile file) { return file == kNoFile || ::close(static_cast<int>(file)) == 0 || errno == EINTR; }

// The name leads to the old file or the new one at every moment; between two file systems the call
// fails.
bool rename_over(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// stat follows links, so KrnDeleteFile refuses a link to a folder as well. A missing name gives
// false and fails later in remove_file.
bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#endif

}  // namespace qx::core::os
