// Hidden messages: a text, or a file's bytes and name, hidden in the low bits
// of the samples and read back. The stored format lives in message_format.h;
// this module adds the entry checks, the clean-up and the file handling.
//
// Both sides work on the stored row bytes themselves (KrnGetRow/KrnPutRow,
// KrnGetRowBytesAt): the format places bits in the samples in stored order,
// and the row engine's samples are not the stored bytes for every format
// (colour rows come as blue, green, red whatever the ColorOrder; descending
// gray palettes come as levels). The row engine only counts the embedding's
// progress.
//
// The picture handed to the extraction is untrusted: every length in its
// header is checked against what the bitmap can hold before anything is
// allocated or read, stored strings are read only within their stored
// lengths, and a stored file name chooses only the last component of the path
// written, never the folder.
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/entry_checks.h"
#include "common/guards.h"
#include "hidden_message/message_format.h"
#include "qx/effects.h"

namespace {

constexpr const char* kModule = "effects/hidden_message/hidden_message";

namespace fmt = qx::fx::message;
using qx::fx::RegionSetAside;
using qx::fx::RestoredOrientation;
using qx::fx::RowEngine;
using qx::fx::TrackedBlock;

// ---- small owners ---------------------------------------------------------------

bool valid_handle(HANDLE h) { return h != nullptr && h != QX_INVALID_HANDLE; }

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }
    bool valid() const { return valid_handle(h_); }
    HANDLE get() const { return h_; }
    void close() {
        if (valid_handle(h_)) KrnCloseFile(h_, __LINE__, kModule);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// A tracked block that may hold password bytes: wiped before it is freed.
template <class T>
class WipedBlock {
public:
    explicit WipedBlock(int32_t line) : block_(kModule, line) {}
    WipedBlock(const WipedBlock&) = delete;
    WipedBlock& operator=(const WipedBlock&) = delete;
    ~WipedBlock() { fmt::wipe(block_.get(), bytes_); }
    bool allocate(int64_t count) {
        bytes_ = 0;
        if (!block_.allocate(count, true)) return false;
        bytes_ = count * static_cast<int64_t>(sizeof(T));
        return true;
    }
    T* get() const { return block_.get(); }

private:
    TrackedBlock<T> block_;  // destroyed after the wipe
    int64_t bytes_ = 0;
};

// ---- choices shared by both directions ---------------------------------------------

struct Password {
    const char16_t* text = nullptr;
    int32_t chars = 0;
    bool is_default = false;
};

// The caller's password, or the default copied into a field of its own.
// Empty passwords and those the one-byte length field cannot hold are
// refused: the scrambling cycles over the characters and the stored length
// is 2 x (characters + 1).
int32_t choose_password(const char16_t* given, WipedBlock<char16_t>& field, Password* out) {
    if (given == nullptr) {
        if (!field.allocate(fmt::kPasswordFieldChars)) return FX_ERR_NO_MEMORY;
        std::memcpy(field.get(), fmt::kDefaultPassword, sizeof fmt::kDefaultPassword);
        *out = {field.get(), fmt::kDefaultPasswordChars, true};
        return FX_SUCCESS;
    }
    const int64_t chars = fmt::string_chars(given);
    if (chars == 0 || chars > fmt::kMaxStoredChars) return FX_ERR_INVALID_PARAMETER;
    *out = {given, static_cast<int32_t>(chars), false};
    return FX_SUCCESS;
}

// The caller's start pixel or (Width / 8, Height / 8); outside the bitmap: -13.
int32_t choose_position(const BitmapDescriptor* bitmap, const POINT* given, TrackedBlock<POINT>& fallback,
                        POINT* out) {
    if (given == nullptr) {
        if (!fallback.allocate(1, true)) return FX_ERR_NO_MEMORY;
        fallback->x = bitmap->Width / 8;
        fallback->y = bitmap->Height / 8;
        given = fallback.get();
    }
    if (given->x < 0 || given->x >= bitmap->Width || given->y < 0 || given->y >= bitmap->Height)
        return FX_ERR_INVALID_PARAMETER;
    *out = *given;
    return FX_SUCCESS;
}

int32_t bitmap_checks(const BitmapDescriptor* bitmap) {
    if (bitmap == nullptr || !qx::fx::is_allocated(bitmap)) return FX_ERR_NO_BITMAP;
    if (bitmap->StructSize != QX_BITMAP_STRUCT_SIZE) return FX_ERR_STRUCT_SIZE;
    if (qx::fx::is_gray32(bitmap)) return FX_ERR_GRAY32_NOT_SUPPORTED;
    return FX_SUCCESS;
}

int32_t step(void* tracker, int32_t percent) { return UtlProgressStep(tracker, percent); }

// ---- embedding ------------------------------------------------------------------------

// Writes the codewords into rows y0 .. y0 + X (X from the capacity rule),
// starting at sample K x x0 of row y0; rows after the last codeword are
// written back unchanged.
template <class S>
int32_t write_codewords(BitmapDescriptor* bitmap, POINT start, int32_t depthClass, const uint16_t* words,
                        int64_t wordCount, int64_t required) {
    RowEngine engine;
    if (const int32_t r = engine.open(bitmap, 2); r != FX_SUCCESS) return r;
    TrackedBlock<uint8_t> row(kModule, __LINE__);
    if (!row.allocate(bitmap->BytesPerLine)) return FX_ERR_NO_MEMORY;

    const int64_t firstRowBytes = fmt::row_segment(bitmap, start, start.y).bytes;  // b1
    const int64_t fullRowBytes = int64_t{bitmap->Width} * bitmap->BitsPerPixel / 8;  // bw
    const int64_t extraRows = required <= firstRowBytes ? 0 : (required - firstRowBytes + fullRowBytes - 1) / fullRowBytes;
    const int32_t lastRow = static_cast<int32_t>(start.y + extraRows);  // below Height: R <= A
    const RECT rect{0, start.y, bitmap->Width, lastRow + 1};
    if (const int32_t r = UtlRowBeginRectProgress(engine.get(), 25 * depthClass + 26, 99, &rect); r != FX_SUCCESS)
        return r;

    // Rows already written stay written when a later row fails or progress
    // stops the call; the core hears of the change in every case.
    bool changed = false;
    auto rows = [&]() -> int32_t {
        int64_t first = 0;  // samples placed so far
        for (int32_t y = start.y; y <= lastRow; ++y) {
            const int32_t got = KrnGetRow(bitmap, row.get(), y, bitmap->BytesPerLine);
            if (got != bitmap->BytesPerLine) return got < 0 ? got : FX_ERR_NO_BITMAP;
            const fmt::Segment segment = fmt::row_segment(bitmap, start, y);
            const int64_t samples = segment.bytes / static_cast<int64_t>(sizeof(S));
            fmt::place_segment<S>(row.get() + segment.offset, samples, first, words, wordCount);
            first += samples;
            const int32_t put = KrnPutRow(bitmap, row.get(), y, bitmap->BytesPerLine);
            if (put != bitmap->BytesPerLine) return put < 0 ? put : FX_ERR_NO_BITMAP;
            changed = true;
            if (const int32_t r = UtlRowStep(engine.get()); r != FX_SUCCESS) return r;
        }
        return FX_SUCCESS;
    };
    const int32_t result = rows();
    if (changed) KrnBitmapChanged(bitmap);
    return result;
}

// The hidden file's bytes, read whole. The capacity is checked from the size
// before the block is allocated, so a file that cannot fit is never read.
int32_t read_file(const char16_t* name, int64_t headerAndStrings, int32_t depthClass, int64_t available,
                  TrackedBlock<uint8_t>& data, int32_t* messageBytes) {
    FileHandle file(KrnCreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, __LINE__, kModule));
    if (!file.valid()) return FX_ERR_FILE_OPEN;
    const int64_t size = KrnGetFileSize(file.get());
    if (size < 0) return FX_ERR_FILE_READ;
    if (size > INT32_MAX || fmt::required_bytes(headerAndStrings + size, depthClass) > available)
        return FX_ERR_MESSAGE_TOO_LARGE;
    if (size > 0) {
        if (!data.allocate(size, true)) return FX_ERR_NO_MEMORY;
        int64_t done = 0;
        if (KrnRewindFile(file.get()) != FX_SUCCESS || KrnReadFile(file.get(), data.get(), size, &done) != FX_SUCCESS ||
            done != size)
            return FX_ERR_FILE_READ;
    }
    *messageBytes = static_cast<int32_t>(size);
    return FX_SUCCESS;
}

int32_t add_message(BitmapDescriptor* bitmap, const MessageOptions* options, RestoredOrientation& orientation) {
    if (const int32_t r = bitmap_checks(bitmap); r != FX_SUCCESS) return r;
    if (options == nullptr) return FX_ERR_NULL_ARGUMENT;
    const MessageOptions copy = *options;  // the caller's record is only read
    if (copy.Message == nullptr && copy.FileName == nullptr) return FX_ERR_INVALID_PARAMETER;

    if (const int32_t r = orientation.begin(); r != FX_SUCCESS) return r;
    const int32_t depthClass = fmt::depth_class(bitmap);
    if (depthClass == 0) return FX_ERR_BITS_PER_PIXEL;

    TrackedBlock<uint8_t> header(kModule, __LINE__);
    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!header.allocate(fmt::kHeaderBytes, true) || !tracker.allocate(UTL_PROGRESS_TRACKER_SIZE, true))
        return FX_ERR_NO_MEMORY;

    TrackedBlock<POINT> defaultPosition(kModule, __LINE__);
    POINT start{};
    if (const int32_t r = choose_position(bitmap, copy.Position, defaultPosition, &start); r != FX_SUCCESS) return r;

    WipedBlock<char16_t> defaultPassword(__LINE__);
    Password password;
    if (const int32_t r = choose_password(copy.Password, defaultPassword, &password); r != FX_SUCCESS) return r;

    fmt::Header h;
    h.marker = fmt::kMarker;
    h.kind = fmt::kKindText;
    h.password_bytes = password.is_default ? 0 : static_cast<uint8_t>(fmt::stored_string_bytes(password.chars));
    const int64_t available = fmt::available_bytes(bitmap, start);

    // The message part: the text with its zero, or the file's bytes.
    TrackedBlock<uint8_t> fileBytes(kModule, __LINE__);
    const uint8_t* messagePart = nullptr;
    int64_t nameChars = 0;
    if (copy.Message != nullptr) {
        const int64_t bytes = fmt::stored_string_bytes(fmt::string_chars(copy.Message));
        if (bytes > INT32_MAX) return FX_ERR_MESSAGE_TOO_LARGE;
        h.message_bytes = static_cast<int32_t>(bytes);
    } else {
        nameChars = fmt::string_chars(copy.FileName);
        if (nameChars > fmt::kMaxStoredChars) return FX_ERR_INVALID_PARAMETER;
        h.kind = fmt::kKindFile;
        h.name_bytes = static_cast<uint8_t>(fmt::stored_string_bytes(nameChars));
        const int64_t headerAndStrings = fmt::kHeaderBytes + h.password_bytes + h.name_bytes;
        if (const int32_t r = read_file(copy.FileName, headerAndStrings, depthClass, available, fileBytes,
                                        &h.message_bytes);
            r != FX_SUCCESS)
            return r;
        messagePart = fileBytes.get();
    }

    const int64_t streamBytes = fmt::stream_bytes(h);
    const int64_t required = fmt::required_bytes(streamBytes, depthClass);
    if (required > available) return FX_ERR_MESSAGE_TOO_LARGE;

    WipedBlock<uint8_t> stream(__LINE__);
    if (!stream.allocate(streamBytes)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = UtlProgressInit(tracker.get()); r != FX_SUCCESS) return r;
    if (const int32_t r = step(tracker.get(), 16); r != FX_SUCCESS) return r;

    const int64_t wordCount = fmt::group_count(streamBytes);
    WipedBlock<uint16_t> words(__LINE__);
    if (!words.allocate(wordCount)) return FX_ERR_NO_MEMORY;
    fmt::write_header(h, header.get());
    uint8_t* out = stream.get();
    std::memcpy(out, header.get(), fmt::kHeaderBytes);
    int64_t at = fmt::kHeaderBytes;
    if (h.password_bytes != 0) {
        fmt::put_utf16le(password.text, password.chars + 1, out + at);
        at += h.password_bytes;
    }
    if (h.name_bytes != 0) {
        fmt::put_utf16le(copy.FileName, nameChars + 1, out + at);
        at += h.name_bytes;
    }
    if (copy.Message != nullptr) fmt::put_utf16le(copy.Message, h.message_bytes / 2, out + at);
    else if (h.message_bytes > 0) std::memcpy(out + at, messagePart, static_cast<size_t>(h.message_bytes));
    if (const int32_t r = step(tracker.get(), 17); r != FX_SUCCESS) return r;

    fmt::scramble(out, streamBytes, fmt::Key(password.text, password.chars));
    if (const int32_t r = step(tracker.get(), 25); r != FX_SUCCESS) return r;
    fmt::encode_stream(out, streamBytes, words.get());
    if (const int32_t r = step(tracker.get(), 25 * (depthClass + 1)); r != FX_SUCCESS) return r;

    int32_t written = FX_SUCCESS;
    {
        RegionSetAside region(bitmap);  // the region does not limit the embedding
        if (const int32_t r = region.set_aside(); r != FX_SUCCESS) return r;
        written = region.finish(
            depthClass == 1 ? write_codewords<uint8_t>(bitmap, start, depthClass, words.get(), wordCount, required)
                            : write_codewords<uint16_t>(bitmap, start, depthClass, words.get(), wordCount, required));
    }
    if (written != FX_SUCCESS) return written;
    return step(tracker.get(), 100);
}

// ---- extraction -------------------------------------------------------------------------

// Reads `wanted` codewords from the stored samples from the start position
// on; false when they would run past the last row.
template <class S, class Sink>
int32_t read_codewords(BitmapDescriptor* bitmap, POINT start, int64_t wanted, uint8_t* rowBuffer, Sink&& sink) {
    fmt::CodewordGatherer<S> gatherer;
    for (int32_t y = start.y; gatherer.words() < wanted; ++y) {
        if (y >= bitmap->Height) return FX_ERR_NO_MESSAGE;
        const fmt::Segment segment = fmt::row_segment(bitmap, start, y);
        const int64_t remaining = (wanted - gatherer.words()) * fmt::codeword_bytes(sizeof(S) == 1 ? 1 : 2);
        const int32_t bytes = static_cast<int32_t>(segment.bytes < remaining ? segment.bytes : remaining);
        const int32_t column = y == start.y ? start.x : 0;
        if (const int32_t r = KrnLockBitmapData(bitmap); r != FX_SUCCESS) return r;
        const int32_t got = KrnGetRowBytesAt(bitmap, rowBuffer, y, column, bytes);
        KrnUnlockBitmapData(bitmap);
        if (got < 0) return got;
        if (got < bytes) return FX_ERR_NO_MESSAGE;
        gatherer.feed(rowBuffer, bytes / static_cast<int32_t>(sizeof(S)), wanted, sink);
    }
    return FX_SUCCESS;
}

int32_t read_stream(BitmapDescriptor* bitmap, POINT start, int32_t depthClass, int64_t codewords, uint8_t* rowBuffer,
                    uint8_t* out, int64_t outBytes) {
    fmt::ByteAssembler bytes(out, outBytes);
    auto sink = [&](uint16_t word) { bytes.push(word); };
    const int32_t r = depthClass == 1 ? read_codewords<uint8_t>(bitmap, start, codewords, rowBuffer, sink)
                                      : read_codewords<uint16_t>(bitmap, start, codewords, rowBuffer, sink);
    if (r != FX_SUCCESS) return r;
    return bytes.bytes() == outBytes ? FX_SUCCESS : FX_ERR_NO_MESSAGE;
}

// The caller's message block: zero-filled global memory, locked, taken out of
// tracking only when it is handed over.
class MessageBlock {
public:
    MessageBlock() = default;
    MessageBlock(const MessageBlock&) = delete;
    MessageBlock& operator=(const MessageBlock&) = delete;
    ~MessageBlock() { release(); }
    bool allocate(int64_t bytes) {
        handle_ = KrnGlobalAllocHandle(KRN_GLOBAL_ZEROINIT, bytes, __LINE__, kModule);
        if (handle_ == nullptr) return false;
        data_ = static_cast<uint8_t*>(GlobalLock(handle_));
        return data_ != nullptr;
    }
    uint8_t* data() const { return data_; }
    void release() {
        if (handle_ != nullptr) KrnGlobalFreeHandle(handle_, __LINE__, kModule);
        handle_ = nullptr;
        data_ = nullptr;
    }
    // The block becomes the caller's (released with KrnGlobalFree).
    uint8_t* hand_over() {
        KrnUntrackGlobal(3, handle_, __LINE__, kModule);
        handle_ = nullptr;
        return std::exchange(data_, nullptr);
    }

private:
    HGLOBAL handle_ = nullptr;
    uint8_t* data_ = nullptr;
};

// A path of the core's global allocator handed to the caller on success.
class PathBlock {
public:
    PathBlock() = default;
    PathBlock(const PathBlock&) = delete;
    PathBlock& operator=(const PathBlock&) = delete;
    ~PathBlock() {
        if (path_ != nullptr) KrnGlobalFree(path_, __LINE__, kModule);
    }
    bool allocate(int64_t units) {
        path_ = static_cast<char16_t*>(KrnGlobalAlloc(units, 2, __LINE__, kModule));
        return path_ != nullptr;
    }
    char16_t* get() const { return path_; }
    char16_t* hand_over() {
        KrnUntrackGlobal(1, path_, __LINE__, kModule);
        return std::exchange(path_, nullptr);
    }

private:
    char16_t* path_ = nullptr;
};

// Constant-time comparison of the stored password (P bytes, UTF-16LE, ending
// in its zero) with the password in use: the time depends on the lengths
// only, never on where the first difference lies.
bool same_password(const uint8_t* stored, int64_t storedBytes, const Password& password) {
    const int64_t storedUnits = storedBytes / 2;
    const int64_t givenUnits = int64_t{password.chars} + 1;  // with the zero
    uint32_t difference = storedUnits == givenUnits ? 0u : 1u;
    for (int64_t i = 0; i < storedUnits; ++i) {
        const char16_t given = i < givenUnits ? password.text[i] : char16_t{0xFFFF};
        difference |= static_cast<uint32_t>(fmt::get_utf16le(stored, i) ^ given);
    }
    return difference == 0;
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The separator put between the caller's folder and the name.
#if defined(_WIN32)
constexpr char16_t kFolderSeparator = u'\\';
#else
constexpr char16_t kFolderSeparator = u'/';
#endif

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Names the file system takes as devices whatever the folder (checked on the
// part before the first dot, as the platform does).
bool is_device_name(const char16_t* name, int64_t units) {
    int64_t base = 0;
    while (base < units && name[base] != u'.') ++base;
    while (base > 0 && name[base - 1] == u' ') --base;
    auto is = [&](const char16_t* word) {
        int64_t n = 0;
        while (word[n] != 0) ++n;
        if (n != base) return false;
        for (int64_t i = 0; i < n; ++i)
            if (upper(name[i]) != word[i]) return false;
        return true;
    };
    if (is(u"CON") || is(u"PRN") || is(u"AUX") || is(u"NUL") || is(u"CONIN$") || is(u"CONOUT$")) return true;
    if (base == 4 && name[3] >= u'1' && name[3] <= u'9') {
        const char16_t a = upper(name[0]), b = upper(name[1]), c = upper(name[2]);
        if ((a == u'C' && b == u'O' && c == u'M') || (a == u'L' && b == u'P' && c == u'T')) return true;
    }
    return false;
}

// A last path component that names an ordinary file in the folder it is
// joined to, on every platform.
bool is_safe_file_name(const char16_t* name, int64_t units) {
    if (units == 0) return false;
    if (units == 1 && name[0] == u'.') return false;
    if (units == 2 && name[0] == u'.' && name[1] == u'.') return false;
    for (int64_t i = 0; i < units; ++i) {
        const char16_t c = name[i];
        if (c < 0x20 || c == 0x7F || c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' ||
            c == u'*')
            return false;
    }
    if (name[units - 1] == u'.' || name[units - 1] == u' ') return false;
    return !is_device_name(name, units);
}

// A file written as the core's replacement of its final name (through a
// link to the file it leads to, with the old file's mode, never over a file
// the caller may not write): discarded again on every path unless it is
// committed, which happens only once the call is sure to succeed (a stop by
// the last progress reports or a failure after the write leaves no file
// behind).
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (valid_handle(handle_)) KrnCloseFile(handle_, __LINE__, kModule);
    }
    int32_t write(const char16_t* path, const uint8_t* data, int64_t bytes) {
        if (const int32_t r = KrnCreateReplacementFile(path, &handle_, __LINE__, kModule); r != FX_SUCCESS) {
            handle_ = nullptr;
            return r;
        }
        int64_t done = 0;
        if (bytes > 0 && (KrnWriteFile(handle_, data, bytes, &done) != FX_SUCCESS || done != bytes))
            return FX_ERR_FILE_WRITE;
        return FX_SUCCESS;
    }
    // Moves the file over the final name.
    int32_t move_to() { return KrnCommitReplacementFile(std::exchange(handle_, nullptr), __LINE__, kModule); }

private:
    HANDLE handle_ = nullptr;
};

// The output path: the stored name's last component in the caller's folder
// (or the current folder). FX_ERR_NO_MESSAGE for a name that is not an
// ordinary file name.
int32_t output_path(const char16_t* folder, const uint8_t* storedName, int64_t nameBytes, PathBlock& path,
                    int64_t* pathUnits) {
    const int64_t units = nameBytes / 2;
    int64_t end = 0;
    while (end < units && fmt::get_utf16le(storedName, end) != 0) ++end;
    if (end == units) return FX_ERR_NO_MESSAGE;  // no terminator within N bytes
    int64_t leaf = end;
    while (leaf > 0 && !is_separator(fmt::get_utf16le(storedName, leaf - 1))) --leaf;
    const int64_t leafUnits = end - leaf;

    TrackedBlock<char16_t> name(kModule, __LINE__);
    if (!name.allocate(leafUnits + 1, true)) return FX_ERR_NO_MEMORY;
    for (int64_t i = 0; i < leafUnits; ++i) name[i] = fmt::get_utf16le(storedName, leaf + i);
    if (!is_safe_file_name(name.get(), leafUnits)) return FX_ERR_NO_MESSAGE;

    const int64_t folderUnits = folder != nullptr ? fmt::string_chars(folder) : 0;
    const bool separator = folderUnits > 0 && !is_separator(folder[folderUnits - 1]);
    const int64_t total = folderUnits + (separator ? 1 : 0) + leafUnits;
    if (!path.allocate(total + 1)) return FX_ERR_NO_MEMORY;
    char16_t* p = path.get();
    if (folderUnits > 0) std::memcpy(p, folder, static_cast<size_t>(folderUnits) * 2);
    if (separator) p[folderUnits] = kFolderSeparator;
    std::memcpy(p + folderUnits + (separator ? 1 : 0), name.get(), static_cast<size_t>(leafUnits) * 2);
    p[total] = 0;
    *pathUnits = total;
    return FX_SUCCESS;
}

// A header that describes a stream this bitmap can hold from the start
// position; anything else is not a message (and is never allocated for).
bool plausible(const fmt::Header& h, int32_t depthClass, int64_t available) {
    if (h.marker != fmt::kMarker) return false;
    if (h.kind != fmt::kKindText && h.kind != fmt::kKindFile) return false;
    if (h.kind == fmt::kKindFile && h.name_bytes == 0) return false;
    if (h.message_bytes < 0 || h.password_bytes % 2 != 0 || h.name_bytes % 2 != 0) return false;
    return fmt::required_bytes(fmt::stream_bytes(h), depthClass) <= available;
}

int32_t extract_message(BitmapDescriptor* bitmap, MessageOptions* options, RestoredOrientation& orientation) {
    if (const int32_t r = bitmap_checks(bitmap); r != FX_SUCCESS) return r;
    if (options == nullptr) return FX_ERR_NULL_ARGUMENT;
    MessageOptions copy = *options;  // written back on success only

    if (const int32_t r = orientation.begin(); r != FX_SUCCESS) return r;
    const int32_t depthClass = fmt::depth_class(bitmap);
    if (depthClass == 0) return FX_ERR_BITS_PER_PIXEL;

    TrackedBlock<uint8_t> tracker(kModule, __LINE__);
    if (!tracker.allocate(UTL_PROGRESS_TRACKER_SIZE, true)) return FX_ERR_NO_MEMORY;
    TrackedBlock<POINT> defaultPosition(kModule, __LINE__);
    POINT start{};
    if (const int32_t r = choose_position(bitmap, copy.Position, defaultPosition, &start); r != FX_SUCCESS) return r;
    WipedBlock<char16_t> defaultPassword(__LINE__);
    Password password;
    if (const int32_t r = choose_password(copy.Password, defaultPassword, &password); r != FX_SUCCESS) return r;
    const fmt::Key key(password.text, password.chars);

    WipedBlock<uint8_t> header(__LINE__);
    TrackedBlock<uint8_t> rowBuffer(kModule, __LINE__);
    if (!header.allocate(fmt::kHeaderBytes + 1) || !rowBuffer.allocate(bitmap->BytesPerLine))
        return FX_ERR_NO_MEMORY;
    if (const int32_t r = read_stream(bitmap, start, depthClass, fmt::kHeaderCodewords, rowBuffer.get(), header.get(),
                                      fmt::kHeaderBytes + 1);
        r != FX_SUCCESS)
        return r;
    fmt::unscramble(header.get(), fmt::kHeaderBytes, key);
    const fmt::Header h = fmt::read_header(header.get());
    if (!plausible(h, depthClass, fmt::available_bytes(bitmap, start))) return FX_ERR_NO_MESSAGE;

    if (const int32_t r = UtlProgressInit(tracker.get()); r != FX_SUCCESS) return r;
    if (const int32_t r = step(tracker.get(), 2); r != FX_SUCCESS) return r;

    // Two zero bytes after the message: a text is always terminated.
    MessageBlock block;
    if (!block.allocate(int64_t{h.message_bytes} + 2)) return FX_ERR_NO_MEMORY;

    const int64_t streamBytes = fmt::stream_bytes(h);
    WipedBlock<uint8_t> stream(__LINE__);
    if (!stream.allocate(streamBytes)) return FX_ERR_NO_MEMORY;
    if (const int32_t r = read_stream(bitmap, start, depthClass, fmt::read_codeword_count(streamBytes),
                                      rowBuffer.get(), stream.get(), streamBytes);
        r != FX_SUCCESS)
        return r;
    for (int32_t percent : {14, 50, 75})
        if (const int32_t r = step(tracker.get(), percent); r != FX_SUCCESS) return r;
    fmt::unscramble(stream.get(), streamBytes, key);
    if (const int32_t r = step(tracker.get(), 81); r != FX_SUCCESS) return r;

    const uint8_t* s = stream.get();
    const int64_t messageAt = fmt::kHeaderBytes + int64_t{h.password_bytes} + h.name_bytes;
    if (h.message_bytes > 0) std::memcpy(block.data(), s + messageAt, static_cast<size_t>(h.message_bytes));
    if (h.password_bytes != 0 && !same_password(s + fmt::kHeaderBytes, h.password_bytes, password))
        return FX_ERR_PASSWORD_MISMATCH;

    PathBlock path;
    TemporaryFile file;
    if ((h.kind & fmt::kKindFile) != 0) {
        int64_t pathUnits = 0;
        if (const int32_t r = output_path(copy.OutputFolder, s + fmt::kHeaderBytes + h.password_bytes, h.name_bytes,
                                          path, &pathUnits);
            r != FX_SUCCESS)
            return r;
        const int32_t r = file.write(path.get(), block.data(), h.message_bytes);
        block.release();
        if (r != FX_SUCCESS) return r;
    }
    if (const int32_t r = step(tracker.get(), 99); r != FX_SUCCESS) return r;
    if (const int32_t r = step(tracker.get(), 100); r != FX_SUCCESS) return r;
    // Everything that can still fail comes before the file takes its name
    // and the caller's record changes: a failed call leaves neither.
    if (const int32_t r = orientation.finish(FX_SUCCESS); r != FX_SUCCESS) return r;
    if ((h.kind & fmt::kKindFile) != 0) {
        if (const int32_t r = file.move_to(); r != FX_SUCCESS) return r;
    }

    if ((h.kind & fmt::kKindFile) != 0) {
        copy.Message = nullptr;
        copy.FileName = path.hand_over();
    } else {
        copy.Message = reinterpret_cast<QX_WCHAR*>(block.hand_over());
    }
    *options = copy;
    return FX_SUCCESS;
}

}  // namespace

QX_API int32_t Qx_AddMessageToBitmap(BitmapDescriptor* bitmap, const MessageOptions* options) {
    return qx::fx::c_boundary([&] {
        RestoredOrientation orientation(bitmap);
        return orientation.finish(add_message(bitmap, options, orientation));
    });
}

QX_API int32_t Qx_ExtractMessageFromBitmap(BitmapDescriptor* bitmap, MessageOptions* options) {
    return qx::fx::c_boundary([&] {
        RestoredOrientation orientation(bitmap);
        return orientation.finish(extract_message(bitmap, options, orientation));
    });
}
