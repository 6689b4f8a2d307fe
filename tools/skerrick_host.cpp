// skerrick-host: one host session with the reader driver, as a desktop host would run it.
//
// Loads libSkerrick.so by name, links to the reader, searches for a card, prints its number and
// ends the link.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum ExitCode {
    kOk = 0,
    kUsageError = 2,
    kNoLibrary = 3,
    kNoSymbol = 4,
    kLinkFailed = 5,
    kNoCard = 6,
};

const char kUsage[] =
    "usage: skerrick-host [options]\n"
    "Runs one session with the reader driver: link, find the card, print its number, end the\n"
    "link.\n"
    "  --library PATH  driver library to load (default: libSkerrick.so beside this program,\n"
    "                  else by name through the loader's search path)\n"
    "  --port INDEX    zero-based serial port index given to the driver (default 2, COM3)\n"
    "  --device PATH   device for that port (sets SKERRICK_COM<INDEX+1>, e.g. a pty slave)\n"
    "  --sim           search with rfsim_card (close command first, 3 tries) instead of rf_card\n"
    "  --help          show this text\n"
    "Exit codes: 0 card number printed, 2 usage error, 3 library not loadable, 4 entry point\n"
    "missing, 5 link failed, 6 no card found.\n";

struct Options {
    std::string library;
    int port = 2;
    std::string device;
    bool sim = false;
};

using NoArgs = int (*)();
using LinkCom = int (*)(int);
using ReadCardNumber = int (*)(char*);

struct Driver {
    NoArgs link_begin = nullptr;
    LinkCom rf_link_com = nullptr;
    NoArgs card_search = nullptr;
    ReadCardNumber rf_rd_cardnum = nullptr;
    NoArgs link_end = nullptr;
};

// Closes the library when the session is over.
class Library {
  public:
    explicit Library(void* handle) : handle_(handle) {}
    ~Library() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* get() const { return handle_; }

  private:
    void* handle_;
};

// The Windows device name the driver builds for a port index.
std::string device_name(int port) {
    const int number = port + 1;
    return (number < 10 ? "COM" : "\\\\.\\COM") + std::to_string(number);
}

bool parse_port(const char* text, int* port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || v < 0 || v > 255) {
        return false;
    }
    *port = static_cast<int>(v);
    return true;
}

// Returns -1 to run, or an exit code.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return kOk;
        } else if (a == "--sim") {
            o->sim = true;
        } else if (a == "--library" && has_value) {
            o->library = argv[++i];
        } else if (a == "--device" && has_value) {
            o->device = argv[++i];
        } else if (a == "--port" && has_value && parse_port(argv[i + 1], &o->port)) {
            ++i;
        } else {
            std::fprintf(stderr, "skerrick-host: bad or incomplete option '%s'\n", a.c_str());
            std::fputs(kUsage, stderr);
            return kUsageError;
        }
    }
    return -1;
}

std::string beside_this_program() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    std::string dir(path, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    const std::string candidate = dir + "libSkerrick.so";
    return access(candidate.c_str(), F_OK) == 0 ? candidate : std::string();
}

void* open_library(const Options& o, std::string* tried) {
    std::string path = o.library;
    if (path.empty()) {
        path = beside_this_program();
    }
    if (path.empty()) {
        path = "libSkerrick.so";
    }
    *tried = path;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
bool resolve(void* library, const char* name, F* out) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "skerrick-host: the driver has no entry point '%s'\n", name);
        return false;
    }
    *out = reinterpret_cast<F>(symbol);
    return true;
}

bool resolve_driver(void* library, bool sim, Driver* d) {
    return resolve(library, "link_begin", &d->link_begin) &&
           resolve(library, "rf_link_com", &d->rf_link_com) &&
           resolve(library, sim ? "rfsim_card" : "rf_card", &d->card_search) &&
           resolve(library, "rf_rd_cardnum", &d->rf_rd_cardnum) &&
           resolve(library, "link_end", &d->link_end);
}

int run_session(const Driver& d, const Options& o) {
    const std::string port = device_name(o.port);
    d.link_begin();
    const int linked = d.rf_link_com(o.port);
    if (linked != 0) {
        std::fprintf(stderr, "skerrick-host: linking on %s (port index %d) failed with code %d\n",
                     port.c_str(), o.port, linked);
        d.link_end();
        return kLinkFailed;
    }
    std::printf("linked on %s\n", port.c_str());
    if (d.card_search() != 0) {
        std::fprintf(stderr, "skerrick-host: no card answered on %s\n", port.c_str());
        d.link_end();
        return kNoCard;
    }
    char number[64] = {};
    d.rf_rd_cardnum(number);
    std::printf("card number: %s\n", number);
    d.link_end();
    std::printf("link ended\n");
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse(argc, argv, &o);
    if (parsed >= 0) {
        return parsed;
    }
    if (!o.device.empty()) {
        const std::string var = "SKERRICK_COM" + std::to_string(o.port + 1);
        setenv(var.c_str(), o.device.c_str(), 1);
    }
    std::string tried;
    Library library(open_library(o, &tried));
    if (library.get() == nullptr) {
        std::fprintf(stderr, "skerrick-host: cannot load the driver library '%s': %s\n",
                     tried.c_str(), dlerror());
        return kNoLibrary;
    }
    Driver driver;
    if (!resolve_driver(library.get(), o.sim, &driver)) {
        return kNoSymbol;
    }
    std::fflush(stdout);
    return run_session(driver, o);
}
