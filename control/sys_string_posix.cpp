/*
 * Implements the BSTR functions on malloc. The length travels in front of the characters, so a
 * string may contain zero characters, and it has to be released with SysFreeString, because its
 * pointer is not the one malloc returned.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "com_types.h"

// Layout: a 4-byte byte count, the characters, a zero character; the string points past the count.
BSTR SysAllocStringLen(const OLECHAR* text, unsigned int length) {
    // Keeps the block size within 32 bits: with 2-byte characters the longest accepted length is
    // 2147483644.
    if (length > (UINT32_MAX - sizeof(std::uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
        return nullptr;
    }
    const std::uint32_t bytes = length * sizeof(OLECHAR);
    void* block = std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR));
    if (block == nullptr) {
        return nullptr;
    }
    // The count leaves out the terminator: "ab" stores 4.
    std::memcpy(block, &bytes, sizeof bytes);
    BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(std::uint32_t));
    if (text != nullptr) {
        std::memcpy(s, text, bytes);
    } else {
        std::memset(s, 0, bytes);
    }
    s[length] = u'\0';
    return s;
}

// Null stays null, while an empty text gives an allocated string of length 0.
BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    unsigned int length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

unsigned int SysStringLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
    return bytes / sizeof(OLECHAR);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
    }
}
