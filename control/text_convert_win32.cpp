#include "text_convert.h"

namespace {

// The user's default ANSI code page, read without touching the C runtime's locale.
UINT UserAnsiCodePage() {
    DWORD cp = 0;
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(WCHAR)) == 0) {
        return CP_ACP;
    }
    return cp;
}

bool ValidText(UINT cp, const char* text, std::size_t length) {
    return length == 0 || MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text,
                                              static_cast<int>(length), nullptr, 0) > 0;
}

}  // namespace

bool WideToAnsi(const OLECHAR* text, unsigned int length, char* buffer, std::size_t size) {
    if (length == 0) {
        return true;
    }
    // Every character takes at least one byte, so longer texts cannot fit.
    if (size == 0 || length > size - 1) {
        return false;
    }
    const int wide = static_cast<int>(length);
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, wide, nullptr, 0, nullptr, nullptr);
    if (needed <= 0 || static_cast<std::size_t>(needed) > size - 1) {
        return false;
    }
    WideCharToMultiByte(CP_ACP, 0, text, wide, buffer, static_cast<int>(size - 1), nullptr,
                        nullptr);
    return true;
}

void NarrowToWide(const char* text, OLECHAR* out, std::size_t capacity) {
    out[0] = L'\0';
    if (capacity == 0) {
        return;
    }
    const int n = MultiByteToWideChar(UserAnsiCodePage(), MB_ERR_INVALID_CHARS, text, -1, out,
                                      static_cast<int>(capacity));
    // An invalid sequence (or a text that does not fit) leaves the result empty.
    if (n <= 0) {
        out[0] = L'\0';
    }
}

std::size_t WholeCharacterLength(const char* text, std::size_t length) {
    const UINT cp = UserAnsiCodePage();
    CPINFO info{};
    if (!GetCPInfo(cp, &info) || info.MaxCharSize < 2) {
        return length;
    }
    if (info.MaxCharSize == 2) {
        std::size_t i = 0;
        while (i < length) {
            const std::size_t step = IsDBCSLeadByteEx(cp, static_cast<BYTE>(text[i])) ? 2 : 1;
            if (i + step > length) {
                return i;
            }
            i += step;
        }
        return length;
    }
    // Longer sequences (UTF-8 and the like): drop at most one cut character.
    for (std::size_t cut = 0; cut < info.MaxCharSize && cut < length; ++cut) {
        if (ValidText(cp, text, length - cut)) {
            return length - cut;
        }
    }
    return length;
}
