// Commands of the hidden-message family. The password never travels as an
// argument (the process list shows those): it is read from a file or typed
// at the front end's prompt, and it is never printed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "table.h"
#include "picture.h"
#include "qx/effects.h"

namespace qx {
namespace {

// Overwritten before it is released.
struct SecretText {
    // Owns the buffer that password_of returns a pointer into, so the object has to outlive the
    // library call.
    std::u16string text;
    ~SecretText() {
        // Writes through a volatile pointer have to be carried out; plain stores to memory about
        // to be freed could be dropped as dead. The body runs before the string member releases
        // its buffer.
        volatile char16_t* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
};

// The same overwrite for the UTF-8 bytes. The string keeps its length and holds zeros afterwards.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// The password of the run: null (the library's default) unless
// --password-file or --ask-password is given.
const char16_t* password_of(const Invocation& in, SecretText& secret) {
    // The failure branches below count on usage_error not returning; otherwise the code would go
    // on with an unread or unsuitable password.
    std::string raw;
    if (in.given("password-file")) {
        // Binary mode keeps the bytes as stored, so line ends are handled below in the same way on
        // every platform.
        std::ifstream file(in.file("password-file"), std::ios::binary);
        if (!file) in.usage_error("cannot read the password file " + in.file("password-file"));
        raw.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (!raw.empty() && raw.back() == '\n') raw.pop_back();  // one trailing newline is not part of it
        // Handles Windows line ends: "abc\r\n" becomes "abc". With "abc\n\n" one newline stays and
        // counts as part of the password.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    } else if (in.flag("ask-password")) {
        // ask_secret is an optional callback, so it is tested before it is called.
        if (!in.ask_secret) in.usage_error("--ask-password needs a prompt, and there is none here: give --password-file");
        raw = in.ask_secret("password: ");
    } else {
        return nullptr;
    }
    const bool ok = to_utf16(raw, &secret.text);
    // Wiped before the result is looked at, so the bytes are cleared on the failure path too.
    wipe(raw);
    if (!ok) in.usage_error("the password is not UTF-8");
    // An empty file or an empty answer is an error and does not fall back to the default password,
    // which is reserved for giving neither option.
    if (secret.text.empty()) in.usage_error("the password is empty");
    // Counts UTF-16 units: a character outside the basic plane takes two, so 63 of those reach the
    // limit.
    if (secret.text.size() > 126) in.usage_error("the password is longer than 126 characters");
    // Points into secret.text and is valid while secret lives unchanged.
    return secret.text.c_str();
}

// password_of looks at the file first and would silently ignore the prompt flag if both were
// given. Giving neither is allowed.
void check_password_source(const Invocation& in) {
    if (in.given("password-file") && in.flag("ask-password"))
        in.usage_error("give --password-file or --ask-password, not both");
}

// Returns false and leaves out untouched when the option is absent, so the callers keep Position
// null and the default start applies.
bool position_of(const Invocation& in, POINT* out) {
    if (!in.given("position")) return false;
    const auto& pts = in.points("position");
    // Must come before pts[0] is read, as the list could be empty.
    if (pts.size() != 1) in.usage_error("--position takes one point x,y");
    *out = POINT{pts[0].x, pts[0].y};
    return true;
}

std::string lower(std::string s) {
    // Taking the character as unsigned char matters: std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Needs a non-null string that ends with a zero unit; the caller tests for null.
std::string to_utf8(const char16_t* s) {
    std::string out;
    for (; *s != 0; ++s) {
        uint32_t c = *s;
        // Reading s[1] stays within the string: at the last unit it is the terminating zero, which
        // fails the range test.
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step
            // below skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[1]) - 0xDC00);
            ++s;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // keeps the output well formed.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Example: U+00E9 becomes C3 A9, the top bits in the lead byte and the low six in the
            // next.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Example: U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::vector<Param> password_params() {
    return {
        param::file("password-file", "read the password from this file (one trailing newline is not part of it); "
                                     "without a password the library's default is used"),
        param::flag("ask-password", "ask for the password at a prompt, without echo"),
    };
}

// Both commands take their shared options from here, so the names and the meaning of the start
// position cannot drift apart between hiding and revealing. Moving out of the loop's vector is
// fine, as it is a temporary that lives until the loop ends.
std::vector<Param> with_common(std::vector<Param> params) {
    for (Param& p : password_params()) params.push_back(std::move(p));
    params.push_back(param::points("position", "first pixel of the hidden data as x,y (default: width/8,height/8)"));
    return params;
}

const Registration hide_message{
    "hidden_message",
    Command{
        .name = "hide",
        .summary = "Hide a text or a file in the low bits of the picture (PNG output only)",
        .rule = "The text or file, scrambled by the password, is spread with parity over the lowest bit of 8-bit "
                "samples (the low 4 bits of 16-bit ones) from the start pixel on; nothing else changes. The scrambling "
                "is no encryption: anyone can read the message back.",
        .exports = "Qx_AddMessageToBitmap",
        .region = RegionUse::None,
        .params = with_common({
            param::text("message", "the text to hide"),
            param::file("file", "the file to hide; its name is stored as given, so prefer a bare name"),
        }),
        .check =
            [](const Invocation& in) {
                // Rejects both and neither; the run step then takes a missing --message to mean
                // --file.
                if (in.given("message") == in.given("file")) in.usage_error("give --message or --file (one of them)");
                if (in.given("file")) {
                    // Named before any picture is read, as the password file is.
                    std::error_code error;
                    const std::string& name = in.file("file");
                    // The error_code overloads report failure as false instead of throwing.
                    // Folders are tested first because they would pass the existence test below.
                    if (std::filesystem::is_directory(name, error))
                        in.usage_error("--file " + name + " is a folder; give a file to hide");
                    if (!std::filesystem::exists(name, error)) in.usage_error("--file " + name + ": no such file");
                }
                check_password_source(in);
                // Lowercased so that "Photo.JPG" is caught as well.
                const std::string out = lower(in.output_name);
                const auto ends = [&](const std::string& tail) {
                    // The length test comes first, or the subtraction would wrap for names shorter
                    // than the tail.
                    return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
                };
                if (ends(".jpg") || ends(".jpeg"))
                    in.usage_error("cannot hide a message in a JPEG picture: its lossy coding destroys the low "
                                   "bits; write a .png");
            },
        .run = [](Invocation& in) -> int32_t {
            SecretText secret;
            // Zeroed, so that options left out reach the library as null pointers.
            MessageOptions o{};
            o.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
            // Declared outside the branches because o keeps raw pointers into them until the call
            // below.
            std::u16string text, file;
            if (in.given("message")) {
                if (!to_utf16(in.text("message"), &text)) in.usage_error("the text is not UTF-8");
                o.Message = text.data();
            } else {
                if (!to_utf16(in.file("file"), &file)) in.usage_error("the file name is not UTF-8");
                o.FileName = file.data();
            }
            // Read here and not in the check, so a prompt appears after the arguments have been
            // accepted.
            o.Password = password_of(in, secret);
            POINT start{};
            if (position_of(in, &start)) o.Position = &start;
            return Qx_AddMessageToBitmap(in.picture(), &o);
        },
    }};

const Registration extract_message{
    "hidden_message",
    Command{
        .name = "reveal",
        .summary = "Read back a hidden text (printed) or file (written to the output folder)",
        .rule = "Reads back what hide stored at the same position with the same password: a text is printed in the "
                "JSON, a file is written to --output-folder.",
        .exports = "Qx_ExtractMessageFromBitmap",
        .output = Output::Json,
        .params = with_common({
            param::file("output-folder", "folder for a hidden file (default: the current folder)"),
        }),
        .check =
            [](const Invocation& in) {
                check_password_source(in);
                std::error_code error;
                // A missing folder and a path that is no folder both fail this test; the message
                // then tells them apart.
                if (in.given("output-folder") && !std::filesystem::is_directory(in.file("output-folder"), error))
                    in.usage_error("--output-folder " + in.file("output-folder") +
                                   (std::filesystem::exists(in.file("output-folder"), error)
                                        ? " is not a folder"
                                        : " does not exist; make it first"));
            },
        .run = [](Invocation& in) -> int32_t {
            SecretText secret;
            MessageOptions o{};
            o.StructSize = QX_MESSAGE_OPTIONS_STRUCT_SIZE;
            std::u16string folder;
            if (in.given("output-folder")) {
                if (!to_utf16(in.file("output-folder"), &folder)) in.usage_error("the folder name is not UTF-8");
                // Left null when no folder is given, which stands for the current folder.
                o.OutputFolder = folder.c_str();
            }
            o.Password = password_of(in, secret);
            POINT start{};
            if (position_of(in, &start)) o.Position = &start;
            const int32_t r = Qx_ExtractMessageFromBitmap(in.picture(), &o);
            // The result fields of o are read only after success.
            if (r != FX_SUCCESS) return r;
            if (o.Message != nullptr) {
                in.json()["text"] = to_utf8(o.Message);
                // The text was allocated on the library's side, so it goes back through the
                // library's release call, after to_utf8 has made its own copy.
                KrnGlobalFree(o.Message, __LINE__, "commands/hidden_message");
            }
            // Tested separately from the text, so whichever field the library filled is reported
            // and released.
            if (o.FileName != nullptr) {
                in.json()["file"] = to_utf8(o.FileName);
                KrnGlobalFree(o.FileName, __LINE__, "commands/hidden_message");
            }
            return r;
        },
    }};

}  // namespace

// The externally visible name that lets another file pull these two registrations into the
// program.
void keep_hidden_message() {}

}  // namespace qx
