// What the command needs of its platform: loading the driver library, terminals, the serial
// device of a port, and files replaced only when complete.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace skerrick_tool {

// One loaded library, closed when the object goes.
class DriverLibrary {
  public:
    DriverLibrary() = default;
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Loads the file; on failure false and the loader's reason in *error.
    bool open(const std::string& path, std::string* error);
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
};

// The driver's file name on this platform ("libSkerrick.so.1", "Skerrick.dll").
std::string driver_file_name();

bool stderr_is_terminal();
bool stdout_is_terminal();

// Whether the driver will find a device for this zero-based port index, as the driver's port
// resolver (transport.h) routes it. On POSIX, `device` (when not empty) becomes the port's
// device through the variable that names it (SKERRICK_COM<n>; for ports 200 to 255 that of their
// line, COM<port-199>); a serial line's device (also a PN532's) must be a character device,
// a PC/SC reader is left to the driver. On Windows every index is left to the driver to open.
// A refusal sets *usage when the options were wrong (--device where no device can be named)
// rather than the device missing.
bool prepare_port(int port, const std::string& device, std::string* error, bool* usage);

// A port the driver could not open: true with the device's name in *device when another program
// holds it (the driver opens ports exclusively).
bool port_held_elsewhere(int port, std::string* device);

// Reads a regular file of at most `cap` bytes (never a FIFO, a device or a folder, which could
// block or have no end). False with a message naming the file otherwise.
bool read_regular_file(const std::string& path, std::size_t cap, std::string* content,
                       std::string* error);

// A file written under a temporary name beside its final one and renamed over it only by
// commit(); dropped when the object goes without a commit, and on POSIX also when the program is
// interrupted (SIGINT, SIGTERM, SIGHUP) before it.
class PendingFile {
  public:
    PendingFile();
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file now, so that a folder that cannot take it fails early.
    bool create(const std::string& path, std::string* error);
    bool commit(const std::string& content, std::string* error);

  private:
    struct Pending;  // the temporary file, as the platform keeps it
    std::unique_ptr<Pending> pending_;
};

}  // namespace skerrick_tool
