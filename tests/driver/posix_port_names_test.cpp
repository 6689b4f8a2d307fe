// The POSIX mapping from Windows-style port names to device paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serial_port_posix.h"

namespace {

TEST(PosixPortNames, FallBackToTtySOneBelowThePortNumber) {
    struct Case {
        const char* name;
        const char* path;
    };
    constexpr Case kCases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM9", "/dev/ttyS8"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"\\\\.\\COM16", "/dev/ttyS15"},
        {"\\\\.\\COM3", "/dev/ttyS2"},
        {"COM0", ""},
        {"COM", ""},
        {"COM-4", ""},
        {"COM3x", ""},
        {"com3", ""},
        {"LPT1", ""},
        {"", ""},
    };
    ::unsetenv("SKERRICK_COM1");
    ::unsetenv("SKERRICK_COM3");
    ::unsetenv("SKERRICK_COM9");
    ::unsetenv("SKERRICK_COM10");
    ::unsetenv("SKERRICK_COM16");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(skerrick::posix_device_path(c.name), c.path);
    }
}

TEST(PosixPortNames, TakeTheEnvironmentVariableOfTheirNumber) {
    ::setenv("SKERRICK_COM3", "/dev/pts/7", 1);
    ::setenv("SKERRICK_COM10", "/tmp/line10", 1);
    ::setenv("SKERRICK_COM4", "", 1);
    EXPECT_EQ(skerrick::posix_device_path("COM3"), "/dev/pts/7");
    EXPECT_EQ(skerrick::posix_device_path("\\\\.\\COM10"), "/tmp/line10");
    EXPECT_EQ(skerrick::posix_device_path("COM10"), "/tmp/line10");
    EXPECT_EQ(skerrick::posix_device_path("COM4"), "/dev/ttyS3");  // empty counts as unset
    ::unsetenv("SKERRICK_COM3");
    ::unsetenv("SKERRICK_COM10");
    ::unsetenv("SKERRICK_COM4");
}

// "pn532:<path>" marks a PN532 on the line; the line itself is the path. Other prefixes, and the
// prefix anywhere but at the start, stay part of the path.
TEST(PosixPortNames, APn532MappingNamesItsLine) {
    ::setenv("SKERRICK_COM5", "pn532:/dev/ttyUSB0", 1);
    ::setenv("SKERRICK_COM6", "/dev/pn532:x", 1);
    EXPECT_EQ(skerrick::posix_device_path("COM5"), "/dev/ttyUSB0");
    EXPECT_EQ(skerrick::posix_device_path("COM6"), "/dev/pn532:x");
    ::unsetenv("SKERRICK_COM5");
    ::unsetenv("SKERRICK_COM6");
}

}  // namespace
