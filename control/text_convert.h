// Text conversion between the control's wide strings and the driver's narrow texts.
// Windows: WideCharToMultiByte with the system ANSI code page, setlocale and mbstowcs_s.
// POSIX: the character set of the user's default locale (from LC_ALL, LC_CTYPE, LANG), applied to
// the calling thread for the one conversion, so the process's own locale is left alone.
#pragma once

#include <cstddef>

#include "com_types.h"

// Converts `length` wide characters into the zero-filled buffer of `size` bytes as narrow ANSI
// text; a character without an ANSI equivalent becomes the platform's replacement character.
// Returns false, with the buffer left zero, when the text would need more than size - 1 bytes.
bool WideToAnsi(const OLECHAR* text, unsigned int length, char* buffer, std::size_t size);

// Selects the user's default locale for the following NarrowToWide (Windows: setlocale for every
// category; POSIX: nothing to do, NarrowToWide reads that locale itself).
void SelectUserLocale();

// Converts a zero-terminated narrow text of the user's default locale into `out`, at most
// `capacity` wide characters including the terminator. An invalid multibyte sequence gives an
// empty text.
void NarrowToWide(const char* text, OLECHAR* out, std::size_t capacity);
