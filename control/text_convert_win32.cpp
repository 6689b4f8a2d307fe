#include <clocale>
#include <cstdlib>

#include "text_convert.h"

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

void SelectUserLocale() {
    setlocale(LC_ALL, "");
}

void NarrowToWide(const char* text, OLECHAR* out, std::size_t capacity) {
    std::size_t converted = 0;
    out[0] = L'\0';
    // On an invalid sequence mbstowcs_s leaves `out` empty.
    if (mbstowcs_s(&converted, out, capacity, text, _TRUNCATE) != 0) {
        out[0] = L'\0';
    }
}
