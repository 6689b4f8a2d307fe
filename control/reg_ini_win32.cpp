// Registry and INI file through advapi32 and kernel32.
#include <windows.h>

#include "reg_ini.h"

namespace pavona {
namespace {

// The opened handle passes to the caller, who must release it through close_key. On failure *key
// is set to null, so it never keeps an earlier handle.
long open_machine_key(const char* subkey, RegAccess access, RegKey* key) {
    HKEY opened = nullptr;
    // KEY_WRITE carries no right to query values, so a key opened for writing serves set_value but
    // not query_value.
    const REGSAM sam = access == RegAccess::read ? KEY_READ : KEY_WRITE;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, sam, &opened);
    *key = status == ERROR_SUCCESS ? opened : nullptr;
    return status;
}

long query_value(RegKey key, const char* name, std::uint32_t* type, unsigned char* data,
                 std::uint32_t* size) {
    // DWORD is unsigned long on Windows, a different type from std::uint32_t, so the call fills
    // locals that are copied out whatever the status. Neither type nor size may be null here.
    DWORD got_type = 0;
    DWORD got_size = *size;
    const LONG status =
        RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &got_type, data, &got_size);
    *type = got_type;
    *size = got_size;
    return status;
}

long set_value(RegKey key, const char* name, std::uint32_t type, const unsigned char* data,
               std::uint32_t size) {
    return RegSetValueExA(static_cast<HKEY>(key), name, 0, type, data, size);
}

void close_key(RegKey key) {
    RegCloseKey(static_cast<HKEY>(key));
}

unsigned system_directory(char* buffer, unsigned size) {
    return GetSystemDirectoryA(buffer, size);
}

std::uint32_t profile_int(const char* section, const char* key, int default_value,
                          const char* path) {
    return GetPrivateProfileIntA(section, key, default_value, path);
}

bool write_profile_string(const char* section, const char* key, const char* value,
                          const char* path) {
    return WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

// The entries are matched by position, so they must follow the member order of RegIniPlatform.
constexpr RegIniPlatform kWin32RegIni = {
    open_machine_key, query_value,          set_value, close_key, system_directory,
    profile_int,      write_profile_string,
};

}  // namespace

const RegIniPlatform& system_reg_ini_platform() {
    return kWin32RegIni;
}

}  // namespace pavona
