/*
 * Reports a failed property and gives targets one scratch folder with file helpers. The folder is
 * made on first use and removed by an exit handler, which abort skips, so a failed property leaves
 * it on disk.
 */
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fuzz_files.h"
#include "fuzz_input.h"

void rf_fuzz_fail(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

namespace rf_fuzz {

namespace {

// Returns 0 even if the removal fails, because any other value would stop nftw's walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;
}

void remove_private_folder() {
    remove_tree(private_folder());
}

}  // namespace

const std::string& private_folder() {
    // Never destroyed: the exit handler still needs it.
    static const std::string* folder = [] {
        // A relative TMPDIR is passed over, so the path holds after a change of working directory.
        const char* tmp = std::getenv("TMPDIR");
        std::string name =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/rf-fuzz-XXXXXX";
        // Replaces the X's in place, so name then holds the real path.
        if (::mkdtemp(&name[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(remove_private_folder);
        return new std::string(name);
    }();
    return *folder;
}

// FTW_DEPTH visits contents before their folder, which must be empty to be removed.
void remove_tree(const std::string& path) {
    ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write also ends here as false; flushing brings out errors on buffered
    // bytes.
    return static_cast<bool>(out.flush());
}

bool read_file(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace rf_fuzz
