#include <array>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "text_convert.h"

namespace {

// The environment that chooses the user's character set, and the locale built from it. Building
// a locale reads and parses locale files, far more than a conversion costs, so each thread
// keeps the one it built and builds another only when the environment names another.
class ThreadLocale {
  public:
    ThreadLocale() = default;
    ~ThreadLocale() {
        if (locale_ != nullptr) {
            freelocale(locale_);
        }
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

    // The locale of the user's character set as the environment names it now; null when even
    // the "C" locale cannot be built.
    locale_t Current() {
        bool same = locale_ != nullptr;
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const char* value = std::getenv(kNames[i]);
            Setting now{value != nullptr, value != nullptr ? value : ""};
            if (now.set != settings_[i].set || now.value != settings_[i].value) {
                same = false;
                settings_[i] = std::move(now);
            }
        }
        if (!same) {
            if (locale_ != nullptr) {
                freelocale(locale_);
            }
            locale_ = newlocale(LC_CTYPE_MASK, "", nullptr);
            if (locale_ == nullptr) {
                locale_ = newlocale(LC_CTYPE_MASK, "C", nullptr);
            }
        }
        return locale_;
    }

  private:
    struct Setting {
        bool set = false;
        std::string value;
    };
    // What newlocale(..., "", ...) reads for the character set, and where it looks for locales.
    static constexpr std::array<const char*, 4> kNames = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
    std::array<Setting, kNames.size()> settings_;
    locale_t locale_ = nullptr;
};

// The user's default locale, current on this thread for the life of the object; the thread's
// locale before it is restored afterwards, and no process-wide locale is touched.
class UserLocale {
  public:
    UserLocale() {
        thread_local ThreadLocale cache;
        const locale_t user = cache.Current();
        if (user != nullptr) {
            previous_ = uselocale(user);
            active_ = true;
        }
    }
    ~UserLocale() {
        if (active_) {
            uselocale(previous_);
        }
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

  private:
    locale_t previous_ = nullptr;
    bool active_ = false;
};

constexpr char32_t kReplacement = U'?';

// Reads one code point of UTF-16 text; a lone surrogate becomes the replacement character.
char32_t NextCodePoint(const OLECHAR* text, unsigned int length, unsigned int& i) {
    const char32_t unit = text[i++];
    if (unit >= 0xD800 && unit <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        const char32_t low = text[i++];
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return kReplacement;
    }
    return unit;
}

void AppendUtf16(char32_t c, OLECHAR* out, std::size_t& n) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out[n++] = static_cast<OLECHAR>(0xD800 + (c >> 10));
        out[n++] = static_cast<OLECHAR>(0xDC00 + (c & 0x3FF));
    } else {
        out[n++] = static_cast<OLECHAR>(c);
    }
}

}  // namespace

bool WideToAnsi(const OLECHAR* text, unsigned int length, char* buffer, std::size_t size) {
    if (length == 0) {
        return true;
    }
    if (size == 0 || length > size - 1) {
        return false;
    }
    UserLocale user;
    char narrow[256] = {};  // size - 1 bytes at most; every buffer of the control is smaller
    if (size > sizeof narrow) {
        return false;
    }
    std::size_t used = 0;
    std::mbstate_t state{};
    for (unsigned int i = 0; i < length;) {
        const char32_t c = NextCodePoint(text, length, i);
        char bytes[MB_LEN_MAX];
        std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            n = std::wcrtomb(bytes, static_cast<wchar_t>(kReplacement), &state);
        }
        if (used + n > size - 1) {
            return false;
        }
        std::memcpy(narrow + used, bytes, n);
        used += n;
    }
    std::memcpy(buffer, narrow, used);
    return true;
}

std::size_t WholeCharacterLength(const char* text, std::size_t length) {
    UserLocale user;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < length) {
        const std::size_t used = std::mbrlen(text + i, length - i, &state);
        if (used == static_cast<std::size_t>(-2)) {
            return i;  // the last character is cut short
        }
        if (used == static_cast<std::size_t>(-1)) {
            return length;
        }
        i += used == 0 ? 1 : used;
    }
    return length;
}

void NarrowToWide(const char* text, OLECHAR* out, std::size_t capacity) {
    UserLocale user;
    std::size_t n = 0;
    std::size_t remaining = std::strlen(text);
    std::mbstate_t state{};
    out[0] = u'\0';
    while (remaining > 0) {
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, text, remaining, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            out[0] = u'\0';
            return;
        }
        const std::size_t units = static_cast<char32_t>(c) >= 0x10000 ? 2 : 1;
        if (n + units > capacity - 1) {
            break;  // truncation, as mbstowcs_s with _TRUNCATE
        }
        AppendUtf16(static_cast<char32_t>(c), out, n);
        text += used;
        remaining -= used;
    }
    out[n] = u'\0';
}
