/*
 * Converts between test text and system strings, locates the driver variants, and reads back what
 * the test driver recorded. A test names a variant folder, and TestDriver opens the library there,
 * looks up its recording functions and clears earlier records. The test then scripts results,
 * exercises the control, and fetches the calls, which FormatArgs turns into one comparable line.
 * The recording state belongs to the loaded library, so TestDriver objects on the same module
 * share it. Paths and directory changes have one version for Windows and one for POSIX.
 */
#include "test_support.h"

#include <cstdio>
#include <cstring>

#include "driver_library.h"
#include "loaded_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

Bstr::Bstr(const char16_t* text) {
    if (text == nullptr) {
        return;
    }
    // Copied unit by unit because OLECHAR and char16_t are different types on Windows. Empty text
    // reaches the allocation with length 0 and gives an empty string, not null.
    std::vector<OLECHAR> wide;
    for (const char16_t* p = text; *p != u'\0'; ++p) {
        wide.push_back(static_cast<OLECHAR>(*p));
    }
    s_ = SysAllocStringLen(wide.data(), static_cast<unsigned int>(wide.size()));
}

// Copies by stored length, so embedded zeros survive. The caller's pointer is set to null after
// the free, so it cannot be used or freed again by mistake.
std::u16string Take(BSTR& s) {
    if (s == nullptr) {
        return u"<null>";
    }
    std::u16string out;
    for (unsigned int i = 0; i < SysStringLen(s); ++i) {
        out.push_back(static_cast<char16_t>(s[i]));
    }
    SysFreeString(s);
    s = nullptr;
    return out;
}

// Widens byte by byte, which is right for ASCII only; a UTF-8 sequence would become several wrong
// characters.
std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

#ifdef _WIN32

PathString VariantFolder(const char* variant) {
    PathString folder = OwnFolder() + L"\\drivers\\";
    for (const char* p = variant; *p != '\0'; ++p) {
        folder.push_back(static_cast<wchar_t>(*p));
    }
    return folder;
}

bool DriverLoaded() {
    return rftest::LoadedLibrary::is_loaded(DriverFileName());
}

CurrentDirectory::CurrentDirectory(const PathString& folder) {
    wchar_t buffer[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    previous_ = buffer;
    SetCurrentDirectoryW(folder.c_str());
}

CurrentDirectory::~CurrentDirectory() {
    SetCurrentDirectoryW(previous_.c_str());
}

namespace {
const PathString kSeparator = L"\\";
}  // namespace

#else

PathString VariantFolder(const char* variant) {
    return OwnFolder() + "/drivers/" + variant;
}

// The lookup goes by full path, so a new variant folder must be added to this list to be noticed.
bool DriverLoaded() {
    for (const char* variant : {"full", "partial", "planted"}) {
        if (rftest::LoadedLibrary::is_loaded(VariantFolder(variant) + "/" + DriverFileName())) {
            return true;
        }
    }
    return false;
}

CurrentDirectory::CurrentDirectory(const PathString& folder) {
    char buffer[PATH_MAX] = {};
    if (getcwd(buffer, sizeof buffer) != nullptr) {
        previous_ = buffer;
    }
    // An empty previous_ tells the destructor that there is nothing to restore, either because the
    // old folder is unknown or because the change failed.
    if (chdir(folder.c_str()) != 0) {
        previous_.clear();
    }
}

CurrentDirectory::~CurrentDirectory() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
        std::perror("chdir");
    }
}

namespace {
const PathString kSeparator = "/";
}  // namespace

#endif

TestDriver::TestDriver(const PathString& folder)
    : library_(folder + kSeparator + DriverFileName()) {
    script_ = library_.find<decltype(script_)>("tdrv_script");
    count_ = library_.find<decltype(count_)>("tdrv_call_count");
    get_ = library_.find<decltype(get_)>("tdrv_get_call");
    reset_ = library_.find<decltype(reset_)>("tdrv_reset");
    // reset_ doubles as the flag behind ok(), so it is cleared when any other function is missing.
    // Check ok() before using the other methods, which call these pointers directly.
    if (script_ == nullptr || count_ == nullptr || get_ == nullptr) {
        reset_ = nullptr;
    }
    if (reset_ != nullptr) {
        reset_();
    }
}

void TestDriver::Script(const char* name, int result, const std::string& text,
                        bool terminate) const {
    // The terminator is included by counting one byte more of c_str(): "AB" is sent as 3 bytes, or
    // as 2 when terminate is false.
    script_(name, result, text.c_str(), static_cast<int>(text.size() + (terminate ? 1 : 0)));
}

std::vector<TdrvCall> TestDriver::Calls() const {
    std::vector<TdrvCall> calls(static_cast<std::size_t>(count_()));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        get_(static_cast<int>(i), &calls[i]);
    }
    return calls;
}

namespace {

std::string Bytes(const unsigned char* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // Printable ASCII stays as it is; other bytes become escapes such as \x0A, so failure
        // messages stay readable.
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            out.push_back(static_cast<char>(p[i]));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            out += hex;
        }
    }
    return out;
}

// For a text of size 4, the bytes "AB", 0, 0 give "t4:AB". A nonzero last byte adds "<not
// zero-filled>", and no zero at all gives "t4:<unterminated>". Defects thus change the result and
// fail a plain comparison.
std::string FormatArg(const TdrvArg& a) {
    const std::size_t size = static_cast<std::size_t>(a.size);
    switch (a.kind) {
        case kTdrvInt:
            return "i:" + std::to_string(a.value);
        case kTdrvText: {
            const void* zero = std::memchr(a.bytes, 0, size);
            if (zero == nullptr) {
                return "t" + std::to_string(a.size) + ":<unterminated>";
            }
            const std::size_t n = static_cast<const unsigned char*>(zero) - a.bytes;
            std::string s = "t" + std::to_string(a.size) + ":" + Bytes(a.bytes, n);
            for (std::size_t i = n; i < size; ++i) {
                if (a.bytes[i] != 0) {
                    return s + "<not zero-filled>";
                }
            }
            return s;
        }
        case kTdrvOut:
            for (std::size_t i = 0; i < size; ++i) {
                if (a.bytes[i] != 0) {
                    return "o" + std::to_string(a.size) + "<not zero-filled>";
                }
            }
            return "o" + std::to_string(a.size);
        default:
            return "?";
    }
}

}  // namespace

std::string FormatArgs(const TdrvCall& call) {
    std::string out;
    for (int i = 0; i < call.argc; ++i) {
        if (i > 0) {
            out += ",";
        }
        out += FormatArg(call.args[i]);
    }
    return out;
}
