// UTF-8 (the JSON side) to and from UTF-16 (the control's strings).
#pragma once

#include <string>

#include "com_types.h"

// `utf8` must be valid UTF-8 (the JSON parser has checked it).
std::basic_string<OLECHAR> Utf8ToUtf16(const std::string& utf8);
// An unpaired surrogate becomes U+FFFD, so the answer is always valid UTF-8.
std::string Utf16ToUtf8(const OLECHAR* text, std::size_t length);
