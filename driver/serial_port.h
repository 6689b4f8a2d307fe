// Serial port and clock: the only operations the reader link needs of the platform.
//
// One implementation per platform (serial_port_posix.cpp, serial_port_win32.cpp) fills a
// SerialPlatform table; unit tests install a fake one. Nothing above this header includes a
// platform header.
//
// Choices of the POSIX implementation:
// - Exclusive open is an flock(LOCK_EX | LOCK_NB) on the opened descriptor: it ends with the
//   close or the process and binds root too (the terminal's TIOCEXCL flag would outlive a host
//   that exits without closing and shut out every later host that is not root).
// - Calls interrupted by a signal (write, read, poll, sleep) are retried, not reported.
// - A write call that takes no byte at all is a failure, not something to retry for ever.
// - A hung-up line (poll reports an error or hang-up) fails the bytes-waiting query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skerrick {

// Handle of an open port; kNoPort (the value CreateFileA gives on failure) means none.
using PortHandle = std::intptr_t;
constexpr PortHandle kNoPort = -1;

// The port's settings block as the platform reports it. The link overwrites the four line
// fields and writes the block back; everything else is carried through unchanged in `native`
// (a DCB on Windows, a termios record on POSIX).
struct PortSettings {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;    // 0 = none
    std::uint8_t StopBits = 0;  // 0 = one stop bit
    alignas(8) unsigned char native[128] = {};
};

struct SerialPlatform {
    // Opens a device by its Windows-style name ("COM3", "\\.\COM10"): read and write, no
    // sharing, synchronous. Returns kNoPort on failure.
    PortHandle (*open)(const char* device_name);
    // Reads the current settings of the port. False on failure.
    bool (*get_settings)(PortHandle port, PortSettings* settings);
    // Applies the settings (the four line fields and the carried native block).
    bool (*set_settings)(PortHandle port, const PortSettings* settings);
    // Writes count bytes in one call; *written receives the number written. False on failure.
    bool (*write)(PortHandle port, const std::uint8_t* data, std::uint32_t count,
                  std::uint32_t* written);
    // Number of received bytes waiting. False when the query fails (device gone).
    bool (*bytes_waiting)(PortHandle port, std::uint32_t* count);
    // Reads up to count bytes that are already waiting; *got receives the number read.
    bool (*read)(PortHandle port, std::uint8_t* data, std::uint32_t count, std::uint32_t* got);
    void (*close)(PortHandle port);
    void (*sleep_ms)(std::uint32_t ms);
    // Millisecond tick count; wraps around at 2^32.
    std::uint32_t (*tick_ms)();
};

// The table of the platform the library was built for.
const SerialPlatform& system_serial_platform();

// The device of serial port index n when no variable names one: /dev/ttyS<n> on POSIX, the
// port's COM name on Windows (what the port resolver, transport.h, falls back to).
std::string default_line_device(std::int32_t line);

}  // namespace skerrick
