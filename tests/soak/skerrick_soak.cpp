// skerrick-soak: the reader driver against rfsim with faults armed at random, checked against a
// model of what the driver acknowledged.
//
// Loads libSkerrick.so by name as a host does and runs a given number of operations on one
// card: block writes with known content, block reads, purse writes and reads, card searches.
// Before an operation it may arm one fault through rfsim's control socket (an answer late, in
// pieces, garbled, followed by noise, too long or missing; the card leaving the field; the power
// cut after a given number of stored blocks, which between the purse's two writes leaves them
// apart) or let the line vanish (rfsim stops, saving the card, and starts again on a new line;
// the host then links again). At the end the card image is compared with the model:
// - every write that returned success is on the card, unless a later write of the same block
//   failed in a way that may or may not have stored it (then the block holds one of those);
// - every block read returned content the model allows, and every purse read a record that was
//   written (after an acknowledged purse write with none failing since: exactly that record);
// - both purse copies on the card are valid checked blocks holding written records.
// It prints the operations, the faults armed and every mismatch; the exit status is 0 without
// mismatch, 1 with one, 2 for a usage error and 3 when the set-up failed.
//
// The next operation follows at once, also after one that ran into the 5 s silence time-out:
// an answer later than the time-out, arriving while the next request is already out, must not
// pass for that request's answer (every card search checks the number it gets).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "control_client.h"
#include "skerrick_library.h"

extern char** environ;

namespace {

enum ExitCode { kPassed = 0, kMismatch = 1, kUsageError = 2, kSetupFailed = 3 };

const char kUsage[] =
    "usage: skerrick-soak [--ops N] [--seed S] [--fault-percent P] [--library PATH]\n"
    "                     [--rfsim PATH] [--quiet]\n"
    "Runs N operations (default 200) of the reader driver against rfsim, arming a random fault\n"
    "before P percent of them (default 30), and checks the card against what was acknowledged.\n"
    "Exit codes: 0 no mismatch, 1 mismatches, 2 usage error, 3 set-up failed.\n";

constexpr int kPortIndex = 24;  // "\\.\COM25", resolved through SKERRICK_COM25
constexpr const char* kUid = "5A3C9E17";
constexpr int kModelBlocks[] = {4, 5, 6, 8, 9, 10, 14, 16, 17, 18, 20, 21, 22};

struct Options {
    long ops = 200;
    unsigned seed = 1;
    int fault_percent = 30;
    std::string library = SOAK_SKERRICK_LIBRARY;
    std::string rfsim = SOAK_RFSIM_PROGRAM;
    bool quiet = false;
};

// The driver's entry points, bound by the test support's loader from skerrick.h's list.
using Driver = rftest::SkerrickEntryPoints;

// One rfsim process: a card, a control socket, the card saved to `image` when it stops.
class Simulator {
  public:
    Simulator(std::string program, std::string dir)
        : program_(std::move(program)), socket_(dir + "/rfsim.sock"), image_(dir + "/card.mfd") {}
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts rfsim (with the saved card after the first start); the pty path, or empty.
    std::string start() {
        std::vector<std::string> args{program_, "--control", socket_, "--save", image_};
        if (started_) {
            args.insert(args.end(), {"--card", image_});
        } else {
            args.insert(args.end(), {"--uid", kUid});
        }
        int out[2];
        if (pipe(out) != 0) {
            return "";
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program_.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string path;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (rc == 0 && poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') {
            path += c;
        }
        close(out[0]);
        if (rc != 0) {
            pid_ = -1;
        }
        started_ = true;
        return path;
    }
    // Stops rfsim through its control channel (it saves the card); true when it exited 0.
    bool stop() {
        if (pid_ <= 0) {
            return true;
        }
        std::string reply;
        if (command("quit", reply) != true) {
            kill(pid_, SIGTERM);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool command(const std::string& line, std::string& reply) {
        std::string error;
        if (!rfsim::send_control(socket_, line, reply, error)) {
            reply = error;
            return false;
        }
        return reply.rfind("ok", 0) == 0;
    }

  private:
    std::string program_;
    std::string socket_;
    std::string image_;
    pid_t pid_ = -1;
    bool started_ = false;
};

std::string random_hex(std::mt19937& rng, std::size_t digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < digits; ++i) {
        s += kDigits[rng() % 16];
    }
    return s;
}

// 255 - (sum of the 15 bytes of a 30-digit record mod 256), as two digits.
std::string check_byte(const std::string& record) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 30; i += 2) {
        sum += static_cast<unsigned>(std::stoul(record.substr(i, 2), nullptr, 16));
    }
    char out[3];
    std::snprintf(out, sizeof out, "%02X", 255u - (sum & 0xFFu));
    return out;
}

struct Counts {
    std::map<std::string, long> ops, failed, faults;
    std::vector<std::string> mismatches;
};

class Soak {
  public:
    Soak(const Options& o, Driver d, Simulator& sim) : o_(o), d_(d), sim_(sim), rng_(o.seed) {}

    bool set_up() {
        if (!link(sim_.start())) {
            return false;
        }
        for (const int block : kModelBlocks) {
            const std::string data = random_hex(rng_, 32);
            if (d_.rf_wr_card(0, 0, block, 16, data.c_str()) != 0) {
                std::fprintf(stderr, "skerrick-soak: set-up write of block %d failed\n", block);
                return false;
            }
            blocks_[block] = {data};
        }
        purse_record_ = random_hex(rng_, 30);
        if (d_.rf_wr_bala_mf1(purse_record_.c_str()) != 0) {
            std::fprintf(stderr, "skerrick-soak: set-up purse write failed\n");
            return false;
        }
        purse_ = {purse_record_};
        written_records_ = {purse_record_};
        return true;
    }

    void run() {
        for (long i = 0; i < o_.ops; ++i) {
            const std::string fault =
                static_cast<int>(rng_() % 100) < o_.fault_percent ? arm_fault() : std::string();
            operation(fault);
            if (fault == "vanish") {
                relink();
            } else if (fault.rfind("remove", 0) == 0 || fault.rfind("power-cut", 0) == 0) {
                control("fault clear");
                control("place 1");
            }
            if (!o_.quiet && (i + 1) % 50 == 0) {
                std::fprintf(stderr, "skerrick-soak: %ld operations, %zu mismatches\n", i + 1,
                             counts_.mismatches.size());
            }
        }
    }

    void check_card() {
        control("fault clear");
        control("place 1");
        std::string dump;
        if (!sim_.command("dump 1", dump) || dump.size() != 3 + 2048) {
            mismatch("the card image could not be read back: " + dump);
            return;
        }
        const std::string image = dump.substr(3);
        for (const int block : kModelBlocks) {
            const std::string on_card = image.substr(32 * block, 32);
            if (blocks_[block].count(on_card) == 0) {
                mismatch("block " + std::to_string(block) + " holds " + on_card +
                         ", not what was written");
            }
        }
        for (const int block : {12, 13}) {
            const std::string copy = image.substr(32 * block, 32);
            const std::string record = copy.substr(0, 30);
            if (check_byte(record) != copy.substr(30)) {
                mismatch("purse block " + std::to_string(block) + " is corrupt: " + copy);
            } else if (purse_.count(record) == 0) {
                mismatch("purse block " + std::to_string(block) +
                         " holds a record not written: " + record);
            }
        }
    }

    int report() const {
        std::printf("operations:");
        long total = 0;
        for (const auto& [name, n] : counts_.ops) {
            total += n;
            const auto f = counts_.failed.find(name);
            std::printf(" %s %ld (%ld failed)", name.c_str(), n,
                        f == counts_.failed.end() ? 0 : f->second);
        }
        std::printf("; %ld in all\nfaults armed:", total);
        long faults = 0;
        for (const auto& [name, n] : counts_.faults) {
            faults += n;
            std::printf(" %s %ld", name.c_str(), n);
        }
        std::printf("; %ld in all\nmismatches: %zu\n", faults, counts_.mismatches.size());
        for (const std::string& m : counts_.mismatches) {
            std::printf("  %s\n", m.c_str());
        }
        return counts_.mismatches.empty() ? kPassed : kMismatch;
    }

  private:
    bool link(const std::string& path) {
        if (path.empty()) {
            std::fprintf(stderr, "skerrick-soak: rfsim did not start\n");
            return false;
        }
        setenv(("SKERRICK_COM" + std::to_string(kPortIndex + 1)).c_str(), path.c_str(), 1);
        d_.link_begin();
        const int linked = d_.rf_link_com(kPortIndex);
        const int found = linked == 0 ? d_.rf_card() : -1;
        if (linked != 0 || found != 0) {
            std::fprintf(stderr, "skerrick-soak: link %d, card search %d\n", linked, found);
            return false;
        }
        return true;
    }

    // The line goes away with rfsim and comes back on a new one; the host links again.
    void relink() {
        d_.link_end();
        if (!sim_.stop()) {
            mismatch("rfsim did not save the card when it stopped");
        }
        if (!link(sim_.start())) {
            mismatch("the link could not be made again after the line came back");
        }
    }

    void control(const std::string& line) {
        std::string reply;
        if (!sim_.command(line, reply)) {
            mismatch("control command '" + line + "' refused: " + reply);
        }
    }

    // Arms one fault and returns its name (with its arguments), or "vanish".
    std::string arm_fault() {
        std::string f;
        switch (rng_() % 11) {
            case 0:
                f = "late " + std::to_string(100 + rng_() % 4000);
                break;
            case 1:
                f = "late " + std::to_string(5300 + rng_() % 700);
                break;
            case 2:
                f = "pieces " + std::to_string(2 + rng_() % 7) + " " +
                    std::to_string(rng_() % 1500);
                break;
            case 3:
                f = "silent";
                break;
            case 4:
                f = "extra " + std::to_string(1 + rng_() % 8);
                break;
            case 5:
                f = "garbage " + std::to_string(1 + rng_() % 40);
                break;
            case 6:
                f = "oversize";
                break;
            case 7:
                f = "remove " + std::to_string(rng_() % 3);
                break;
            case 8:
            case 9:
                f = "power-cut " + std::to_string(rng_() % 2);
                break;
            default:
                ++counts_.faults["vanish"];
                return "vanish";
        }
        ++counts_.faults[f.substr(0, f.find(' '))];
        control("fault " + f);
        return f;
    }

    void mismatch(const std::string& what) {
        counts_.mismatches.push_back(what);
        if (!o_.quiet) {
            std::fprintf(stderr, "skerrick-soak: MISMATCH %s\n", what.c_str());
        }
    }

    void count(const std::string& name, int result) {
        ++counts_.ops[name];
        if (result != 0) {
            ++counts_.failed[name];
        }
    }

    int operation(const std::string& fault) {
        if (fault == "vanish") {
            sim_.stop();  // the line is gone while the operation runs
        }
        const int block = kModelBlocks[rng_() % (sizeof kModelBlocks / sizeof kModelBlocks[0])];
        const std::string where = " (fault: " + (fault.empty() ? "none" : fault) + ")";
        switch (rng_() % 5) {
            case 0: {
                const std::string data = random_hex(rng_, 32);
                const int r = d_.rf_wr_card(0, 0, block, 16, data.c_str());
                count("block-write", r);
                if (r == 0) {
                    blocks_[block] = {data};
                } else {
                    blocks_[block].insert(data);  // may or may not have been stored
                }
                return r;
            }
            case 1: {
                char buffer[64] = {};
                const int r = d_.rf_rd_card(0, 0, block, 16, buffer);
                count("block-read", r);
                if (r == 0) {
                    if (blocks_[block].count(buffer) == 0) {
                        mismatch("block " + std::to_string(block) + " read " + buffer +
                                 ", not what was written" + where);
                    } else {
                        blocks_[block] = {buffer};
                    }
                }
                return r;
            }
            case 2: {
                const std::string record = random_hex(rng_, 30);
                const int r = d_.rf_wr_bala_mf1(record.c_str());
                count("purse-write", r);
                written_records_.insert(record);
                if (r == 0) {
                    purse_ = {record};
                } else {
                    purse_.insert(record);
                }
                return r;
            }
            case 3: {
                char buffer[64] = {};
                const int r = d_.rf_rd_bala_mf1(buffer);
                count("purse-read", r);
                if (r == 0 && purse_.count(buffer) == 0) {
                    mismatch(std::string("purse read ") + buffer +
                             (written_records_.count(buffer) ? ", a record overwritten since"
                                                             : ", a record never written") +
                             where);
                } else if (r == -2) {
                    mismatch("purse read found neither copy valid" + where);
                }
                return r;
            }
            default: {
                const int r = d_.rf_card();
                count("card-search", r);
                char number[16] = {};
                d_.rf_rd_cardnum(number);
                if (r == 0 && std::strcmp(number, kUid) != 0) {
                    mismatch(std::string("card search gave the number ") + number + where);
                }
                return r;
            }
        }
    }

    const Options& o_;
    Driver d_;
    Simulator& sim_;
    std::mt19937 rng_;
    std::map<int, std::set<std::string>> blocks_;  // what each block may hold
    std::set<std::string> purse_;                  // records each purse copy may hold
    std::set<std::string> written_records_;
    std::string purse_record_;
    Counts counts_;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--ops" && has_value) {
            o.ops = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--seed" && has_value) {
            o.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--fault-percent" && has_value) {
            o.fault_percent = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else if (a == "--library" && has_value) {
            o.library = argv[++i];
        } else if (a == "--rfsim" && has_value) {
            o.rfsim = argv[++i];
        } else if (a == "--quiet") {
            o.quiet = true;
        } else {
            return false;
        }
    }
    return o.ops >= 0 && o.fault_percent >= 0 && o.fault_percent <= 100;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    const rftest::SkerrickLibrary driver(options.library.c_str());
    if (!driver.ok()) {
        std::fprintf(stderr, "skerrick-soak: %s: %s\n", options.library.c_str(),
                     driver.error().c_str());
        return kSetupFailed;
    }
    char dir_template[] = "/tmp/skerrick-soak.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        std::perror("skerrick-soak: mkdtemp");
        return kSetupFailed;
    }
    int status = kSetupFailed;
    {
        Simulator sim(options.rfsim, dir);
        Soak soak(options, driver, sim);
        std::printf("skerrick-soak: %ld operations, seed %u, faults before %d%% of them\n",
                    options.ops, options.seed, options.fault_percent);
        std::fflush(stdout);
        if (soak.set_up()) {
            const auto start = std::chrono::steady_clock::now();
            soak.run();
            soak.check_card();
            status = soak.report();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            std::printf("time: %lld s\n", static_cast<long long>(seconds));
        }
        driver.link_end();
    }
    const std::string d = dir;
    for (const char* name : {"/card.mfd", "/rfsim.sock"}) {
        unlink((d + name).c_str());
    }
    rmdir(dir);
    return status;
}
