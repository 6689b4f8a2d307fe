// Text conversion between the control's wide strings and the driver's narrow texts.
// Windows: WideCharToMultiByte with the system ANSI code page for parameters; results are read
// with MultiByteToWideChar in the user's default ANSI code page.
// POSIX: the character set of the user's default locale (from LC_ALL, LC_CTYPE, LANG), applied to
// the calling thread for the one conversion.
// Neither side touches a process-wide locale: the C runtime's locale belongs to the host.
#pragma once

#include <cstddef>

#include "com_types.h"

// Converts `length` wide characters into the zero-filled buffer of `size` bytes as narrow ANSI
// text; a character without an ANSI equivalent becomes the platform's replacement character.
// Returns false, with the buffer left zero, when the text would need more than size - 1 bytes.
bool WideToAnsi(const OLECHAR* text, unsigned int length, char* buffer, std::size_t size);

// Converts a zero-terminated narrow text of the user's default code page into `out`, at most
// `capacity` wide characters including the terminator. An invalid multibyte sequence gives an
// empty text.
void NarrowToWide(const char* text, OLECHAR* out, std::size_t capacity);

// The length of the longest prefix of the `length` bytes at `text` that ends on a character
// boundary of the user's default code page, so that cutting there never leaves half of a
// double-byte character behind. Bytes after an invalid sequence are kept as they are.
std::size_t WholeCharacterLength(const char* text, std::size_t length);
