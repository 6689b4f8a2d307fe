// The POSIX platform table of reg_ini.h: the registry and the profile file as files under one
// root directory.
#include "reg_ini_posix.h"

namespace pavona {
namespace {

constexpr RegIniPlatform kPosixRegIni = {
    posix::open_machine_key,
    posix::query_value,
    posix::set_value,
    posix::close_key,
    posix::system_directory,
    posix::profile_int,
    posix::write_profile_string,
};

}  // namespace

const RegIniPlatform& system_reg_ini_platform() {
    return kPosixRegIni;
}

}  // namespace pavona
