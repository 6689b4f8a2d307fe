// The POSIX name mapping of serial ports, apart so that it can be checked on its own.
#pragma once

#include <string>

namespace skerrick {

// Device path for a Windows-style port name: "COM<n>" and "\\.\COM<n>" (n >= 1) give the value
// of the environment variable SKERRICK_COM<n> when it is set and not empty, otherwise
// /dev/ttyS<n-1>. Any other name gives the empty text (nothing to open).
std::string posix_device_path(const char* device_name);

}  // namespace skerrick
