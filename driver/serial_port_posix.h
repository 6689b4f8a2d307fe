// The POSIX parts of the serial port that are checked on their own: the name mapping and the
// write loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace skerrick {

// Device path for a Windows-style port name: "COM<n>" and "\\.\COM<n>" (n >= 1) give the device
// the port resolver (transport.h) finds for port index n-1 when it is a serial line's: the value
// of SKERRICK_COM<n> when it is set and not empty (without the prefix of a transport that runs
// on a serial line, such as "pn532:"), otherwise /dev/ttyS<n-1>. A port of a reader chosen by
// name or position ("pcsc:<name>", indices 100 to 199) and any other name give the empty text
// (nothing to open).
std::string posix_device_path(const char* device_name);

using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t count);

// Writes count bytes with as many calls of write_call (::write) as it takes; a call interrupted
// by a signal is retried. *written receives the number written. False when nothing could be
// written or a call wrote nothing at all (a device that takes no bytes would otherwise hold the
// host for ever); true with *written short of count when a call failed after some bytes went.
bool write_fully(int fd, const std::uint8_t* data, std::uint32_t count, std::uint32_t* written,
                 WriteCall write_call);

}  // namespace skerrick
