// The few COM types the control's core uses. On Windows they come from the system headers; on
// POSIX this header declares small equivalents with the same meaning, so the core builds and is
// tested natively.
#pragma once

#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <oleauto.h>

#include <string>

// Entry points of the outside driver remove their own arguments from the stack.
#define RF_API __stdcall
// A wide string literal of the platform's OLECHAR type.
#define RF_WIDE(s) L##s

// File system paths as the platform's library loader takes them.
using PathString = std::wstring;
#define RF_PATH(s) L##s

#else

#include <cstddef>
#include <cstdint>
#include <string>

#define RF_API
#define RF_WIDE(s) u##s

using PathString = std::string;
#define RF_PATH(s) s

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using OLECHAR = char16_t;
// A length-prefixed, zero-terminated UTF-16 string; the null pointer is the empty string.
using BSTR = OLECHAR*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

// Same semantics as their Windows namesakes: SysAllocString(nullptr) is null, SysAllocString of
// an empty text is a valid empty string, null on allocation failure; SysStringLen(nullptr) is 0.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, unsigned int length);
unsigned int SysStringLen(BSTR text);
void SysFreeString(BSTR text);

#endif
