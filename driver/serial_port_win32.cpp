// Serial port, clock and environment on Win32: a COM port opened without sharing, synchronous I/O,
// the receive-queue count from ClearCommError, and the system tick count.
#include <windows.h>

#include <cstring>

#include "serial_port.h"
#include "transport.h"
#include "uPublicDll.h"

namespace skerrick {
namespace {

static_assert(sizeof(DCB) <= sizeof(PortSettings::native), "a DCB must fit the carried block");
static_assert(sizeof(HANDLE) == sizeof(PortHandle), "handles travel as PortHandle");

HANDLE to_handle(PortHandle port) {
    return reinterpret_cast<HANDLE>(port);
}

PortHandle win32_open(const char* device_name) {
    HANDLE h = CreateFileA(device_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    // INVALID_HANDLE_VALUE is -1, the same as kNoPort.
    return reinterpret_cast<PortHandle>(h);
}

// The DCB is read into the block the settings already carry, so every field GetCommState
// leaves alone keeps its value; the four line fields are then copied out of it.
bool win32_get_settings(PortHandle port, PortSettings* settings) {
    DCB dcb;
    std::memcpy(&dcb, settings->native, sizeof dcb);
    if (!GetCommState(to_handle(port), &dcb)) {
        return false;
    }
    std::memcpy(settings->native, &dcb, sizeof dcb);
    settings->BaudRate = dcb.BaudRate;
    settings->ByteSize = dcb.ByteSize;
    settings->Parity = dcb.Parity;
    settings->StopBits = dcb.StopBits;
    return true;
}

// Everything but the four line fields goes back as GetCommState reported it.
bool win32_set_settings(PortHandle port, const PortSettings* settings) {
    DCB dcb;
    std::memcpy(&dcb, settings->native, sizeof dcb);
    dcb.BaudRate = settings->BaudRate;
    dcb.ByteSize = settings->ByteSize;
    dcb.Parity = settings->Parity;
    dcb.StopBits = settings->StopBits;
    return SetCommState(to_handle(port), &dcb) != FALSE;
}

bool win32_write(PortHandle port, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t* written) {
    DWORD n = 0;
    const BOOL ok = WriteFile(to_handle(port), data, count, &n, nullptr);
    *written = n;
    return ok != FALSE;
}

// A device that went away makes ClearCommError fail; the count of an earlier poll must not be
// reused then, so the failure is reported.
bool win32_bytes_waiting(PortHandle port, std::uint32_t* count) {
    DWORD errors = 0;
    COMSTAT stat;
    std::memset(&stat, 0, sizeof stat);
    if (!ClearCommError(to_handle(port), &errors, &stat)) {
        *count = 0;
        return false;
    }
    *count = stat.cbInQue;
    return true;
}

bool win32_read(PortHandle port, std::uint8_t* data, std::uint32_t count, std::uint32_t* got) {
    DWORD n = 0;
    const BOOL ok = ReadFile(to_handle(port), data, count, &n, nullptr);
    *got = n;
    return ok != FALSE;
}

void win32_close(PortHandle port) {
    CloseHandle(to_handle(port));
}

void win32_sleep_ms(std::uint32_t ms) {
    Sleep(ms);
}

std::uint32_t win32_tick_ms() {
    return GetTickCount();
}

constexpr SerialPlatform kWin32Platform = {
    win32_open, win32_get_settings, win32_set_settings, win32_write,   win32_bytes_waiting,
    win32_read, win32_close,        win32_sleep_ms,     win32_tick_ms,
};

}  // namespace

const SerialPlatform& system_serial_platform() {
    return kWin32Platform;
}

std::string default_line_device(std::int32_t line) {
    return device_name(line);
}

// Windows hosts name their ports by index alone: no variable maps one.
Environment system_environment() {
    return [](const std::string&) -> const char* { return nullptr; };
}

}  // namespace skerrick
