/*
 * Prepares the serial line, either as a new pseudo-terminal pair or as an existing device, with
 * the same raw 115200 8N1 settings for both. Failures put a message in error and return false or
 * an empty UniqueFd. take_controlling_terminal works on the slave, so open_raw_pty has to succeed
 * first.
 */
#include "serve_device.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rfsim {

namespace {

void raw_115200(termios& t) {
    cfmakeraw(&t);
    // XON and XOFF bytes pass as plain data, which binary traffic needs.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
}

void set_flags(int fd, bool nonblocking) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (nonblocking) {
        // The existing flags are read first so that only O_NONBLOCK is added.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

}  // namespace

bool open_raw_pty(Pty& pty, std::string& error) {
    termios t{};
    raw_115200(t);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &t, nullptr) != 0) {
        error = errno_text("openpty");
        return false;
    }
    // From here pty closes both descriptors, also when ttyname fails.
    pty.master.reset(master);
    pty.slave.reset(slave);
    set_flags(master, true);
    set_flags(slave, false);
    const char* name = ttyname(slave);
    if (!name) {
        error = errno_text("ttyname");
        return false;
    }
    pty.slave_path = name;
    return true;
}

bool take_controlling_terminal(const Pty& pty, std::string& error) {
    // TIOCSCTTY works only for a session leader without a controlling terminal, which setsid
    // provides.
    if (setsid() < 0) {
        error = errno_text("setsid");
        return false;
    }
    if (ioctl(pty.slave.get(), TIOCSCTTY, 0) != 0) {
        error = errno_text("TIOCSCTTY");
        return false;
    }
    return true;
}

UniqueFd open_serial_device(const std::string& path, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = errno_text(path);
        return fd;
    }
    termios t{};
    // tcgetattr fails on anything but a terminal, so this also rejects ordinary files.
    if (tcgetattr(fd.get(), &t) != 0) {
        error = errno_text(path + ": not a serial device");
        return UniqueFd();
    }
    raw_115200(t);
    if (tcsetattr(fd.get(), TCSANOW, &t) != 0) {
        error = errno_text(path + ": cannot set 115200 8N1");
        return UniqueFd();
    }
    return fd;
}

}  // namespace rfsim
