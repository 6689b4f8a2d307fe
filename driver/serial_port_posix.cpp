// Serial port, clock and environment on POSIX: termios devices, opened exclusively and set fully
// raw, found through the name mapping of serial_port_posix.h.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial_port.h"
#include "serial_port_posix.h"
#include "transport.h"

namespace skerrick {

namespace {

static_assert(sizeof(termios) <= sizeof(PortSettings::native),
              "the termios record must fit the carried settings block");

// Port number of a "COM<n>" or "\\.\COM<n>" name, or 0 when the name is not one.
long com_number(std::string name) {
    const std::string device_prefix = "\\\\.\\";
    if (name.compare(0, device_prefix.size(), device_prefix) == 0) {
        name.erase(0, device_prefix.size());
    }
    if (name.compare(0, 3, "COM") != 0 || name.size() == 3 || name.size() > 12) {
        return 0;
    }
    long number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

}  // namespace

std::string posix_device_path(const char* device_name) {
    const long number = com_number(device_name);
    if (number < 1) {
        return std::string();
    }
    const PortRoute route =
        resolve_port(static_cast<std::int32_t>(number - 1), system_environment());
    return route.transport->reach == Reach::serial_line ? route.device : std::string();
}

std::string default_line_device(std::int32_t line) {
    return "/dev/ttyS" + std::to_string(line);
}

Environment system_environment() {
    return [](const std::string& name) -> const char* { return std::getenv(name.c_str()); };
}

bool write_fully(int fd, const std::uint8_t* data, std::uint32_t count, std::uint32_t* written,
                 WriteCall write_call) {
    *written = 0;
    while (*written < count) {
        const ssize_t n = write_call(fd, data + *written, count - *written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return *written > 0;
        }
        *written += static_cast<std::uint32_t>(n);
    }
    return true;
}

namespace {

termios* native_termios(PortSettings* settings) {
    return reinterpret_cast<termios*>(settings->native);
}

speed_t speed_for(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 230400:
            return B230400;
        default:
            return B115200;
    }
}

std::uint32_t baud_for(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

PortHandle posix_open(const char* device_name) {
    const std::string path = posix_device_path(device_name);
    if (path.empty()) {
        return kNoPort;
    }
    // Non-blocking only for the open itself, so a line without carrier cannot hold it up.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return kNoPort;
    }
    // The exclusive lock belongs to this descriptor, so it ends with the close or with the
    // process, and root holds to it too (TIOCEXCL would outlive a host that never closes and
    // lock out every later host that is not root).
    const int flags = ::fcntl(fd, F_GETFL);
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return kNoPort;
    }
    return fd;
}

bool posix_get_settings(PortHandle port, PortSettings* settings) {
    termios line{};
    if (::tcgetattr(static_cast<int>(port), &line) != 0) {
        return false;
    }
    std::memcpy(settings->native, &line, sizeof line);
    settings->BaudRate = baud_for(::cfgetospeed(&line));
    switch (line.c_cflag & CSIZE) {
        case CS5:
            settings->ByteSize = 5;
            break;
        case CS6:
            settings->ByteSize = 6;
            break;
        case CS7:
            settings->ByteSize = 7;
            break;
        default:
            settings->ByteSize = 8;
            break;
    }
    settings->Parity = (line.c_cflag & PARENB) == 0 ? 0 : ((line.c_cflag & PARODD) ? 1 : 2);
    settings->StopBits = (line.c_cflag & CSTOPB) ? 2 : 0;
    return true;
}

bool posix_set_settings(PortHandle port, const PortSettings* settings) {
    PortSettings copy = *settings;
    termios& line = *native_termios(&copy);
    // Fully raw: no echo, no line editing, no CR/LF translation, no software or hardware flow
    // control, and reads that return at once with what is waiting.
    ::cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | PARODD | CSIZE);
    line.c_cflag |= CLOCAL | CREAD;
    switch (settings->ByteSize) {
        case 5:
            line.c_cflag |= CS5;
            break;
        case 6:
            line.c_cflag |= CS6;
            break;
        case 7:
            line.c_cflag |= CS7;
            break;
        default:
            line.c_cflag |= CS8;
            break;
    }
    if (settings->Parity == 1) {
        line.c_cflag |= PARENB | PARODD;
    } else if (settings->Parity == 2) {
        line.c_cflag |= PARENB;
    }
    if (settings->StopBits != 0) {
        line.c_cflag |= CSTOPB;
    }
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    const speed_t speed = speed_for(settings->BaudRate);
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
    return ::tcsetattr(static_cast<int>(port), TCSANOW, &line) == 0;
}

bool posix_write(PortHandle port, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t* written) {
    return write_fully(static_cast<int>(port), data, count, written, ::write);
}

bool posix_bytes_waiting(PortHandle port, std::uint32_t* count) {
    const int fd = static_cast<int>(port);
    // A hung-up line (pty master closed, adapter unplugged) still answers FIONREAD on some
    // devices; the poll flags tell that it is gone.
    pollfd probe{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&probe, 1, 0);
    } while (ready < 0 && errno == EINTR);  // a host's signal is not a device gone
    if (ready < 0 || (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
    }
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) {
        return false;
    }
    *count = static_cast<std::uint32_t>(waiting);
    return true;
}

bool posix_read(PortHandle port, std::uint8_t* data, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(port), data, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        *got = static_cast<std::uint32_t>(n);
        return true;
    }
}

void posix_close(PortHandle port) {
    // Closing the descriptor also ends its exclusive lock.
    ::close(static_cast<int>(port));
}

void posix_sleep_ms(std::uint32_t ms) {
    timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

std::uint32_t posix_tick_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

constexpr SerialPlatform kPosixPlatform = {
    posix_open, posix_get_settings, posix_set_settings, posix_write,   posix_bytes_waiting,
    posix_read, posix_close,        posix_sleep_ms,     posix_tick_ms,
};

}  // namespace

const SerialPlatform& system_serial_platform() {
    return kPosixPlatform;
}

}  // namespace skerrick
