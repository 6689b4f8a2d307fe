// What the command needs of its platform: loading the driver library, terminals, the folder of
// the program, the serial device of a port, and files replaced only when complete.
#pragma once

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
// The folder of this program with a trailing separator, or empty when unknown.
std::string program_folder();
bool file_exists(const std::string& path);

bool stderr_is_terminal();
bool stdin_is_terminal();

// Whether the driver will find a device for this zero-based port index. On POSIX, `device`
// (when not empty) becomes the port's device through SKERRICK_COM<n>; the device must be a
// character device. On Windows every index is left to the driver to open.
bool prepare_port(int port, const std::string& device, std::string* error);

// A file written under a temporary name beside its final one and renamed over it only by
// commit(); dropped when the object goes without a commit.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file now, so that a folder that cannot take it fails early.
    bool create(const std::string& path, std::string* error);
    bool commit(const std::string& content, std::string* error);

  private:
    std::string path_;
    std::string temp_;
    void* handle_ = nullptr;
};

}  // namespace skerrick_tool
