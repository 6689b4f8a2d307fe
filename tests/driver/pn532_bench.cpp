// Benchmark (a program, not a test), over a PN532 on a paced line (rfsim --pn532 --pace 115200):
// - a full read of the 64 blocks of a 1K card through the exports, against the serial reader's
//   floor of 8.0 s and against the line's own floor;
// - a full read of the 256 blocks of a 4K card (rfsim --type 4k) as `skerrick dump` reads it
//   (the command's link over the driver's layers in-process: one login a sector, then its
//   blocks), against the line's own floor;
// - a key search as `skerrick --keys FILE keys` runs it (the command's session over the driver's
//   layers in-process), on a card whose sector keys are the last 32 of a 200-key file, against
//   the line's own floor for the logins it made.
// The line's floor is the bytes of the frames at 115200 baud, 10 bits a byte.
#include <gtest/gtest.h>  // the test helpers of rfsim_process.h
#include <stdlib.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "card.h"
#include "command_line.h"
#include "pn532.h"
#include "rf_build_config.h"
#include "rfsim_process.h"
#include "session.h"
#include "skerrick_library.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif

namespace {

// Bytes on the line, both directions, of each command: the host's frame (00 00 FF LEN LCS D4
// code ... DCS 00, 9 bytes around its parameters), the chip's ACK (6) and its answer frame
// (00 00 FF LEN LCS D5 code+1 ... DCS 00, 9 bytes around its data).
constexpr int kFrame = 9;
constexpr int kAck = 6;
// A login: InDataExchange Tg, 60|61, block, key (6), UID (4) out; status back.
constexpr int kLoginBytes = (kFrame + 13) + kAck + (kFrame + 1);
// A block read: InDataExchange Tg, 30, block out; status and 16 bytes back.
constexpr int kReadBytes = (kFrame + 3) + kAck + (kFrame + 17);
// A refused authentication leaves the card idle: it answers nothing until it is activated again.
// The cheapest activation the chip offers is InSelect of the listed target (Tg out, status
// back), 26 bytes, cheaper than listing the field again (InListPassiveTarget: 36). So a failed
// login costs at least 38 + 26 = 64 bytes, a successful one 38.
constexpr int kReselectBytes = (kFrame + 1) + kAck + (kFrame + 1);
constexpr int kFailedLoginBytes = kLoginBytes + kReselectBytes;
static_assert(kLoginBytes == 38 && kReadBytes == 44 && kFailedLoginBytes == 64);
constexpr double kBaud = 115200.0;
constexpr double kSeedFloorSeconds = 8.0;

double line_seconds(double bytes) {
    return bytes * 10.0 / kBaud;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int full_reads(const std::string& device, int rounds) {
    setenv("SKERRICK_COM7", device.c_str(), 1);
    rftest::SkerrickLibrary d(SKERRICK_LIBRARY);
    if (!d.ok() || d.link_begin() != 0 || d.rf_link_com(206) != 0 || d.rf_card() != 0) {
        std::fprintf(stderr, "pn532_bench: no link: %s\n", d.error().c_str());
        return 1;
    }
    const double line_floor = line_seconds(16.0 * kLoginBytes + 64.0 * kReadBytes);
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        d.rfsim_card();  // the first block of each sector logs in again
        char buffer[40];
        const auto start = std::chrono::steady_clock::now();
        for (int block = 0; block < 64; ++block) {
            if (d.rf_rd_card(0, 0, block, 16, buffer) != 0) {
                std::fprintf(stderr, "pn532_bench: block %d unreadable\n", block);
                return 1;
            }
        }
        const double s = since(start);
        best = s < best ? s : best;
        std::printf("round %d: %.3f s\n", round + 1, s);
    }
    d.link_end();
    std::printf("full 1K read over the PN532 at 115200: %.3f s (best of %d)\n", best, rounds);
    std::printf("  / serial reader's floor %.1f s: %.3f\n", kSeedFloorSeconds,
                best / kSeedFloorSeconds);
    std::printf("  / the line's own floor %.3f s: %.2f\n", line_floor, best / line_floor);
    return 0;
}

// The command's link, counting the logins that pass through it and those the card accepted.
class CountingLink final : public skerrick_tool::CardLink {
  public:
    explicit CountingLink(std::unique_ptr<skerrick_tool::CardLink> inner)
        : inner_(std::move(inner)) {}
    int logins = 0, accepted = 0;

    int open(int port) override { return inner_->open(port); }
    int find_card(std::string* number) override { return inner_->find_card(number); }
    void close() override { inner_->close(); }
    bool key_b_supported() const override { return inner_->key_b_supported(); }
    int least_login_ms() const override { return inner_->least_login_ms(); }
    bool card_answer(skerrick_tool::CardAnswer* answer) const override {
        return inner_->card_answer(answer);
    }
    bool reaches_large_sectors() const override { return inner_->reaches_large_sectors(); }
    int login(int sector, int first_block, const skerrick_tool::Key& key) override {
        const int r = inner_->login(sector, first_block, key);
        ++logins;
        accepted += r == 0 ? 1 : 0;
        return r;
    }
    int read(int block, skerrick_tool::Block* out) override { return inner_->read(block, out); }
    int write(int block, const skerrick_tool::Block& data) override {
        return inner_->write(block, data);
    }
    int read_purse(const std::string& key_a, std::string* record) override {
        return inner_->read_purse(key_a, record);
    }
    int write_purse(const std::string& key_a, const std::string& record) override {
        return inner_->write_purse(key_a, record);
    }
    int change_keys(const std::string& key_a, const std::string& cardno, const std::string& basekey,
                    int sector) override {
        return inner_->change_keys(key_a, cardno, basekey, sector);
    }

  private:
    std::unique_ptr<skerrick_tool::CardLink> inner_;
};

// A whole 4K card read through the command's link: each sector logged in to once with key A,
// then each of its blocks read (the blocks of a 16-block sector past its first four by their
// absolute number).
int full_4k_reads(int rounds) {
    rfsim_test::RfsimProcess sim;
    if (!sim.start({"--pn532", "--pace", "115200", "--type", "4k"}) || sim.path().empty()) {
        std::fprintf(stderr, "pn532_bench: rfsim did not start\n");
        return 1;
    }
    setenv("SKERRICK_COM7", sim.path().c_str(), 1);
    const skerrick_tool::CardLayout& card = skerrick_tool::layout_of(skerrick_tool::CardSize::k4);
    const skerrick_tool::Key key{skerrick_tool::KeyType::a,
                                 skerrick_tool::upper(SKERRICK_INITIAL_KEY)};
    std::unique_ptr<skerrick_tool::CardLink> link = skerrick_tool::make_builtin_link();
    std::string number;
    if (link->open(206) != 0 || link->find_card(&number) != 0) {
        std::fprintf(stderr, "pn532_bench: no link to the 4K card\n");
        return 1;
    }
    const int sectors = skerrick_tool::sector_count(card);
    const int blocks = skerrick_tool::block_count(card);
    const double line_floor =
        line_seconds(double(sectors) * kLoginBytes + double(blocks) * kReadBytes);
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int sector = 0; sector < sectors; ++sector) {
            const int first = skerrick_tool::first_block(card, sector);
            if (link->login(sector, first, key) != 0) {
                std::fprintf(stderr, "pn532_bench: sector %d refused the login\n", sector);
                return 1;
            }
            for (int b = first; b <= skerrick_tool::trailer_block(card, sector); ++b) {
                skerrick_tool::Block block{};
                if (link->read(b, &block) != 0) {
                    std::fprintf(stderr, "pn532_bench: block %d unreadable\n", b);
                    return 1;
                }
            }
        }
        const double s = since(start);
        best = s < best ? s : best;
        std::printf("round %d: %.3f s\n", round + 1, s);
    }
    link->close();
    std::printf("full 4K read over the PN532 at 115200: %.3f s (best of %d)\n", best, rounds);
    std::printf("  / the line's own floor %.3f s: %.2f\n", line_floor, best / line_floor);
    return 0;
}

constexpr int kFileKeys = 200;

// Key i of the file: 12 hex digits no list of the field holds.
std::string file_key(int i) {
    char text[13];
    std::snprintf(text, sizeof text, "5EA7%08X", static_cast<unsigned>(0x1000 + i * 7919));
    return text;
}

// Sector s opens with key A file_key(168 + 2s) and key B file_key(169 + 2s); key B is not
// readable, so it serves for logins.
bool write_search_files(const std::string& card_path, const std::string& keys_path) {
    std::ofstream keys(keys_path);
    for (int i = 0; i < kFileKeys; ++i) {
        keys << file_key(i) << "\n";
    }
    rfsim::Card card = rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, rfsim::Key{});
    for (int s = 0; s < skerrick_tool::sector_count(card.layout); ++s) {
        std::uint8_t* trailer =
            card.image.data() + skerrick_tool::trailer_block(card.layout, s) * rfsim::kBlockSize;
        std::vector<std::uint8_t> a, b;
        skerrick_tool::parse_hex(file_key(kFileKeys - 32 + 2 * s), &a);
        skerrick_tool::parse_hex(file_key(kFileKeys - 31 + 2 * s), &b);
        std::copy(a.begin(), a.end(), trailer + rfsim::kKeyAOffset);
        std::copy(b.begin(), b.end(), trailer + rfsim::kKeyBOffset);
    }
    std::ofstream image(card_path, std::ios::binary);
    image.write(reinterpret_cast<const char*>(card.image.data()),
                static_cast<std::streamsize>(card.image.size()));
    return keys.good() && image.good();
}

// ---- The simulator's own time for a login's frames, without the driver ----------------------

using Bytes = std::vector<std::uint8_t>;

// The host's frame (TFI D4) of a chip command, built by the simulator's own framing.
Bytes host_frame(std::uint8_t command, const Bytes& params) {
    Bytes data{0xD4, command};
    data.insert(data.end(), params.begin(), params.end());
    return rfsim::pn532::information_frame(data);
}

// Sends a frame and blocks until its ACK and its whole answer frame are in: the answer's status
// byte (the first after the answer code), or -1.
int host_command(int fd, const Bytes& frame, const Bytes& before = Bytes()) {
    Bytes out = before;
    out.insert(out.end(), frame.begin(), frame.end());
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        return -1;
    }
    Bytes got;
    // ACK (6), then 00 00 FF LEN LCS, LEN data bytes, DCS, 00.
    while (got.size() < 6 + 5 || got.size() < 6 + 5 + std::size_t{got[9]} + 2) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            return -1;
        }
        std::uint8_t chunk[64];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return -1;
        }
        got.insert(got.end(), chunk, chunk + n);
    }
    return got[9] > 2 ? got[13] : 0;  // no data after the answer code: 0
}

struct HostTimes {
    double failed = 0, accepted = 0;  // seconds per login
};

// A login as the driver makes it, straight on the line: authentication, and InSelect after a
// refusal; timed over `rounds` of each kind.
bool host_login_times(const std::string& device, const Bytes& uid, const Bytes& key,
                      HostTimes* times) {
    rfsim_test::Host host(device);
    if (!host.ok()) {
        return false;
    }
    termios raw{};
    tcgetattr(host.fd(), &raw);
    cfmakeraw(&raw);
    tcsetattr(host.fd(), TCSANOW, &raw);
    // The driver takes an answer once its checksum is in and closes the line: the postamble
    // after it may still come. Drop what comes until the line is quiet.
    for (pollfd p{host.fd(), POLLIN, 0}; poll(&p, 1, 20) > 0;) {
        std::uint8_t chunk[64];
        if (read(host.fd(), chunk, sizeof chunk) <= 0) {
            break;
        }
    }
    const Bytes wake{0x55, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (host_command(host.fd(), host_frame(0x14, {0x01, 0x14, 0x01}), wake) != 0 ||
        host_command(host.fd(), host_frame(0x32, {0x01, 0x00})) != 0 ||
        host_command(host.fd(), host_frame(0x32, {0x01, 0x01})) != 0 ||
        host_command(host.fd(), host_frame(0x4A, {0x01, 0x00})) != 1) {
        return false;
    }
    auto auth = [&](const Bytes& k) {
        Bytes params{0x01, 0x60, 0x04};
        params.insert(params.end(), k.begin(), k.end());
        params.insert(params.end(), uid.begin(), uid.end());
        return host_frame(0x40, params);
    };
    const Bytes wrong = auth(Bytes(6, 0xEE)), right = auth(key), reselect = host_frame(0x54, {1});
    constexpr int kRounds = 300;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        if (host_command(host.fd(), wrong) != 0x14 || host_command(host.fd(), reselect) != 0) {
            return false;
        }
    }
    times->failed = since(start) / kRounds;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        if (host_command(host.fd(), right) != 0) {
            return false;
        }
    }
    times->accepted = since(start) / kRounds;
    return true;
}

int key_search(const std::string& folder) {
    const std::string card_path = folder + "/search.mfd", keys_path = folder + "/keys.txt";
    if (!write_search_files(card_path, keys_path)) {
        std::fprintf(stderr, "pn532_bench: cannot write %s\n", card_path.c_str());
        return 1;
    }
    rfsim_test::RfsimProcess sim;
    if (!sim.start({"--pn532", "--pace", "115200", "--card", card_path}) || sim.path().empty()) {
        std::fprintf(stderr, "pn532_bench: rfsim did not start\n");
        return 1;
    }
    setenv("SKERRICK_COM7", sim.path().c_str(), 1);
    std::vector<std::string> args{"skerrick", "--json",  "--port", "206",
                                  "--keys",   keys_path, "keys"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    skerrick_tool::Settings settings;
    std::vector<skerrick_tool::Step> steps;
    skerrick_tool::Failure failure;
    int exit_code = 0;
    if (!skerrick_tool::parse_command_line(static_cast<int>(argv.size()), argv.data(), &settings,
                                           &steps, &exit_code) ||
        !skerrick_tool::load_key_file(&settings, &failure) ||
        !skerrick_tool::check_steps(&steps, settings, &failure)) {
        std::fprintf(stderr, "pn532_bench: the command line was refused\n");
        return 1;
    }
    CountingLink link(skerrick_tool::make_builtin_link());
    skerrick_tool::Session session(link, settings);
    if (!session.open(&failure)) {
        std::fprintf(stderr, "pn532_bench: %s\n", failure.message.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok = session.run(steps[0], &failure);
    const double s = since(start);
    session.close();
    const int sectors = skerrick_tool::sector_count(skerrick_tool::kLayout1K);
    if (!ok || link.accepted != 2 * sectors) {
        std::fprintf(stderr, "pn532_bench: the search found %d of %d keys\n", link.accepted,
                     2 * sectors);
        return 1;
    }
    const int failed = link.logins - link.accepted;
    const double floor =
        line_seconds(double(failed) * kFailedLoginBytes + double(link.accepted) * kLoginBytes);
    std::printf("key search over the PN532 at 115200: %.3f s for %d logins\n", s, link.logins);
    std::printf("  / the line's own floor %.3f s: %.2f\n", floor, s / floor);
    // The same logins made by a bare host that blocks on the line show what of the time is the
    // simulator's and what the command's.
    HostTimes host;
    std::vector<std::uint8_t> key;
    skerrick_tool::parse_hex(file_key(kFileKeys - 32 + 2), &key);  // sector 1's key A
    if (!host_login_times(sim.path(), {0x5A, 0x3C, 0x9E, 0x17}, key, &host)) {
        std::fprintf(stderr, "pn532_bench: the bare host's logins failed\n");
        return 1;
    }
    const double bare = failed * host.failed + link.accepted * host.accepted;
    std::printf(
        "  / the same logins' frames from a bare host %.3f s: %.2f (%.2f ms a refused login, "
        "%.2f ms an accepted one; the line's floor %.2f and %.2f)\n",
        bare, s / bare, host.failed * 1e3, host.accepted * 1e3,
        line_seconds(kFailedLoginBytes) * 1e3, line_seconds(kLoginBytes) * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    rfsim_test::RfsimProcess sim;
    if (!sim.start({"--pn532", "--pace", "115200"}) || sim.path().empty()) {
        std::fprintf(stderr, "pn532_bench: rfsim did not start\n");
        return 1;
    }
    char folder[] = "/tmp/pn532_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "pn532_bench: no folder for the search's files\n");
        return 1;
    }
    int r = full_reads(sim.path(), rounds);
    if (r == 0) {
        r = full_4k_reads(rounds);
    }
    if (r == 0) {
        r = key_search(folder);
    }
    std::remove((std::string(folder) + "/search.mfd").c_str());
    std::remove((std::string(folder) + "/keys.txt").c_str());
    rmdir(folder);
    return r;
}
