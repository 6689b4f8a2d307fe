// The POSIX registry (registry_posix.cpp) and profile file (profile_posix.cpp) behind the
// platform table of reg_ini.h; each function behaves as the RegIniPlatform entry of its name.
#pragma once

#include <cstdint>

#include "reg_ini.h"

namespace pavona {
namespace posix {

long open_machine_key(const char* subkey, RegAccess access, RegKey* key);
long query_value(RegKey key, const char* name, std::uint32_t* type, unsigned char* data,
                 std::uint32_t* size);
long set_value(RegKey key, const char* name, std::uint32_t type, const unsigned char* data,
               std::uint32_t size);
void close_key(RegKey key);

unsigned system_directory(char* buffer, unsigned size);
std::uint32_t profile_int(const char* section, const char* key, int default_value,
                          const char* path);
bool write_profile_string(const char* section, const char* key, const char* value,
                          const char* path);

}  // namespace posix
}  // namespace pavona
