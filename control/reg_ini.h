// Registry and INI file: the only operations the settings store needs of the platform.
//
// Each entry of RegIniPlatform is one platform call with the arguments the store gives it. On
// Windows (reg_ini_win32.cpp) they are RegOpenKeyExA on HKEY_LOCAL_MACHINE, RegQueryValueExA,
// RegSetValueExA, RegCloseKey, GetSystemDirectoryA, GetPrivateProfileIntA and
// WritePrivateProfileStringA. On POSIX (reg_ini_posix.cpp) they are file-backed equivalents with
// the same results, status codes and defaults, under one root directory:
//
//   root          $PAVONA_SETTINGS_ROOT when it holds an absolute path, else /var/lib/pavona
//   <root>/registry/HKEY_LOCAL_MACHINE/<key>/<subkey>/...
//                 one directory per key; each component of a key path is matched without regard
//                 to ASCII case, as the registry does. Keys are only opened, never created.
//   <key dir>/<value name>
//                 one regular file per value: the value type as 4 bytes, little-endian, then the
//                 data bytes. Value names match without regard to ASCII case; a new value's file
//                 name escapes every byte outside [A-Za-z0-9_-] as %XX, and the empty name is "@".
//                 A value is replaced through a temporary file and a rename, so a reader never
//                 sees half a value.
//   <root>/system32
//                 the system directory. An INI path has its backslashes read as slashes, so the
//                 store's "<system directory>\CardParam.ini" is <root>/system32/CardParam.ini.
//
// INI files are read the Windows way: sections and keys match without regard to ASCII case, the
// first match wins, lines starting with ';' are comments, blanks around keys and values and a pair
// of quotes around a value are dropped; a number is read as an optional sign, an optional 0x, 0o
// or 0b prefix and the digits up to the first other character, modulo 2^32. Writing rewrites the
// file (through a temporary file and a rename) with CR LF line ends, creating file, section and
// key as needed but never a directory.
#pragma once

#include <cstdint>

namespace pavona {

// An open registry key (an HKEY on Windows).
using RegKey = void*;

// Win32 status codes the POSIX layer reports, with the values Windows gives them.
constexpr long kRegSuccess = 0;            // ERROR_SUCCESS
constexpr long kRegNotFound = 2;           // ERROR_FILE_NOT_FOUND: key or value missing
constexpr long kRegAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr long kRegInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr long kRegMoreData = 234;         // ERROR_MORE_DATA: the data is longer than the buffer

// Value types, with their Windows numbers.
constexpr std::uint32_t kRegSz = 1;     // REG_SZ
constexpr std::uint32_t kRegDword = 4;  // REG_DWORD

// KEY_READ or KEY_WRITE.
enum class RegAccess { read, write };

struct RegIniPlatform {
    // RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, access, key): opens an existing key only.
    // 0 and *key set, or a nonzero status (kRegNotFound when missing, kRegAccessDenied).
    long (*open_machine_key)(const char* subkey, RegAccess access, RegKey* key);
    // RegQueryValueExA(key, name, nullptr, type, data, size): *size is the buffer size on entry
    // and the data length on return. kRegMoreData when the data does not fit.
    long (*query_value)(RegKey key, const char* name, std::uint32_t* type, unsigned char* data,
                        std::uint32_t* size);
    // RegSetValueExA(key, name, 0, type, data, size).
    long (*set_value)(RegKey key, const char* name, std::uint32_t type, const unsigned char* data,
                      std::uint32_t size);
    // RegCloseKey(key).
    void (*close_key)(RegKey key);
    // GetSystemDirectoryA(buffer, size): the path's length when it fits with its terminator,
    // else the size it needs; 0 on failure.
    unsigned (*system_directory)(char* buffer, unsigned size);
    // GetPrivateProfileIntA(section, key, default_value, path), as the 32-bit pattern it returns.
    std::uint32_t (*profile_int)(const char* section, const char* key, int default_value,
                                 const char* path);
    // WritePrivateProfileStringA(section, key, value, path): false when the file cannot be
    // written.
    bool (*write_profile_string)(const char* section, const char* key, const char* value,
                                 const char* path);
};

// The table of the platform the control was built for.
const RegIniPlatform& system_reg_ini_platform();

}  // namespace pavona
