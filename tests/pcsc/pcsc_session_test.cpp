// The driver over PC/SC against a real pcscd with the vpcd reader driver and rfsim --vpcd as
// its card: peer tools see our card as theirs, the driver's session gives the results it gives
// over the serial line, a dump equals the card's image, and the faults end in the codes the
// driver already uses, never in a hang. pcscd is this program's own for its whole run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "control_server.h"
#include "image.h"
#include "pcscd_process.h"
#include "rfsim_process.h"
#include "skerrick.h"
#include "skerrick_library.h"
#include "uPublicDll.h"
#include "urfSimCom.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif

using namespace rfsim_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int32_t kFirstPcscPort = 100;
constexpr int kSerialPort = 14;  // COM15, a pty of its own rfsim
constexpr int kPn532Port = 215;  // a PN532 on COM16, another rfsim's pty
constexpr const char* kUid = "5A3C9E17";
constexpr const char* kKey = "7d3a91c4e8b2";
constexpr const char* kCardNo = "5A3C9E1700000000";
constexpr const char* kBaseKey = "0123456789ABCDEF";
const char* const kAtr = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A";

rftest::PcscdProcess* g_pcscd = nullptr;

class PcscdEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pcscd_.start(error)) << error;
        g_pcscd = &pcscd_;
    }
    void TearDown() override {
        pcscd_.stop();
        g_pcscd = nullptr;
    }

  private:
    rftest::PcscdProcess pcscd_;
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PcscdEnvironment);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char chunk[512];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) {
            out.append(chunk, n);
        }
        ::pclose(p);
    }
    return out;
}

// A card image of the default layout with a pattern in every data block but block 0.
std::string patterned_image(const std::string& name) {
    const auto uid = bytes(kUid);
    rfsim::Card card = rfsim::make_default_card({uid[0], uid[1], uid[2], uid[3]}, key_of(kTestKey));
    for (int block = 1; block < block_count(card.layout); ++block) {
        if (!is_trailer(card.layout, block)) {
            for (int i = 0; i < rfsim::kBlockSize; ++i) {
                card.image[block * rfsim::kBlockSize + i] =
                    static_cast<std::uint8_t>(block * 16 + i);
            }
        }
    }
    const std::string path = temp_path(name);
    std::string error;
    EXPECT_TRUE(rfsim::save_image(path, card.image, error)) << error;
    return path;
}

// The driver's operations on a state record of its own, over the system's transports.
struct InProcess {
    skerrick::driver_state state;
    ~InProcess() { skerrick::link_end(state); }
    int link(std::int32_t port) {
        skerrick::link_begin(state);
        return skerrick::rf_link_com(state, port);
    }
    // "status data" of a read of an index of the sector logged in to.
    std::string read(int index) {
        std::uint8_t answer[256];
        std::uint8_t length = 0;
        const int result = skerrick::read_block(state, index, answer, &length);
        return std::to_string(result) +
               (result == skerrick::sw::kOk ? " " + skerrick::answer_to_hex(answer, length) : "");
    }
    std::string card_number() {
        char number[9];
        skerrick::rf_rd_cardnum(state, number);
        return number;
    }
};

// rf_card again and again until a card answers (the reader notices a card within its polling
// period) or the seconds pass: 0, or -1.
int card_search_within(InProcess& d, double seconds) {
    const auto start = Clock::now();
    int found = -1;
    while (found != 0 && seconds_since(start) < seconds) {
        found = skerrick::rf_card(d.state);
    }
    return found;
}

// The same host session on either transport; every result in order.
std::vector<std::string> host_session(std::int32_t port) {
    InProcess d;
    std::vector<std::string> r;
    const auto note = [&r](const std::string& what, const std::string& result) {
        r.push_back(what + " -> " + result);
    };
    note("rf_link_com", std::to_string(d.link(port)));
    note("rf_card", std::to_string(skerrick::rf_card(d.state)));
    note("card number", d.card_number());
    note("login A sector 1", std::to_string(skerrick::login_key_a(d.state, 1, kKey)));
    note("read 1.0", d.read(0));
    note("write 1.1",
         std::to_string(skerrick::write_block(d.state, 1, "0123456789ABCDEF0123456789ABCDEF")));
    note("read 1.1", d.read(1));
    note("login A sector 2, wrong key",
         std::to_string(skerrick::login_key_a(d.state, 2, "000000000000")));
    note("read after the failed login", d.read(0));
    note("login B sector 3", std::to_string(skerrick::login_key_b(d.state, 3, kKey)));
    note("read trailer 3.3", d.read(3));
    note("login A sector 0", std::to_string(skerrick::login_key_a(d.state, 0, kKey)));
    note("read 0.0", d.read(0));
    note("write 0.0", std::to_string(skerrick::write_block(d.state, 0, std::string(32, '0'))));
    note("rfsim_card", std::to_string(skerrick::rfsim_card(d.state)));
    note("read after the halt", d.read(1));
    note("rfsim_clse 0x80", std::to_string(skerrick::rfsim_clse(d.state, 0x80)));
    note("link_end", std::to_string(skerrick::link_end(d.state)));
    return r;
}

// libSkerrick.so as a host loads it.
struct Exports : rftest::SkerrickLibrary {
    Exports() : SkerrickLibrary(SKERRICK_LIBRARY) {}
    // "result text" of a hex read of a whole block.
    std::string read(int block) {
        char buffer[40] = "";
        const int r = rf_rd_card(0, 0, block, 16, buffer);
        return std::to_string(r) + (r == 0 ? std::string(" ") + buffer : "");
    }
};

// The host session of the card operations through the exports; every result in order.
std::vector<std::string> exports_session(Exports& x, std::int32_t port) {
    std::vector<std::string> r;
    const auto note = [&r](const std::string& what, const std::string& result) {
        r.push_back(what + " -> " + result);
    };
    char text[40];
    note("link_begin", std::to_string(x.link_begin()));
    note("rf_link_com", std::to_string(x.rf_link_com(port)));
    note("rf_card", std::to_string(x.rf_card()));
    x.rf_rd_cardnum(text);
    note("card number", text);
    note("write 9", std::to_string(x.rf_wr_card(0, 0, 9, 0, "00112233445566778899aabbccddeeff")));
    note("read 9", x.read(9));
    note("read 0", x.read(0));
    note("write 0", std::to_string(x.rf_wr_card(0, 0, 0, 0, "")));
    note("read trailer 7", x.read(7));
    note("purse write", std::to_string(x.rf_wr_bala_mf1("000003E8000000000000000000AB")));
    std::memset(text, 0, sizeof text);
    note("purse read", std::to_string(x.rf_rd_bala_mf1(text)) + " " + text);
    note("read 12", x.read(12));
    note("key change", std::to_string(x.rf_modi_key_look(kCardNo, kBaseKey)));
    note("read 8 after it", x.read(8));
    note("read trailer 11", x.read(11));
    note("second key change (key B is not the initial key now)",
         std::to_string(x.rf_modi_key_look(kCardNo, kBaseKey)));
    x.rf_load_key(0, "000000000000");
    note("read 20 with a wrong key", x.read(20));
    x.rf_load_key(0, kKey);
    note("read 20 with the initial key", x.read(20));
    note("rfsim_card", std::to_string(x.rfsim_card()));
    note("read 21 after the halt", x.read(21));
    note("rfsim_clse 0x80", std::to_string(x.rfsim_clse(0x80)));
    note("link_end", std::to_string(x.link_end()));
    return r;
}

class OverPcsc : public ::testing::Test {
  protected:
    // rfsim as the virtual card of the first vpcd reader; returns once the reader sees it.
    void serve(std::vector<std::string> options = {}, bool card_expected = true) {
        ASSERT_NE(g_pcscd, nullptr);
        options.insert(options.end(), {"--vpcd", std::to_string(rftest::kVpcdPort), "--control",
                                       socket_, "--trace"});
        ASSERT_TRUE(vicc_.start(options));
        ASSERT_EQ(vicc_.path(), "vpcd 127.0.0.1:35963") << vicc_.errors();
        if (card_expected) {
            ASSERT_TRUE(wait_for_card()) << vicc_.errors();
        }
    }
    bool wait_for_card() {
        const auto start = Clock::now();
        while (seconds_since(start) < 10) {
            InProcess probe;
            if (probe.link(kFirstPcscPort) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string control(const std::string& command) {
        std::string reply, error;
        return rfsim::send_control(socket_, command, reply, error) ? reply : "no reply: " + error;
    }
    // The card's image as the card lets key A read it: trailers without their keys.
    std::string image_as_read() {
        std::string image = control("dump").substr(3);
        for (int sector = 0; sector < skerrick_tool::kSectorCount; ++sector) {
            const std::size_t trailer =
                static_cast<std::size_t>(trailer_block(skerrick_tool::kLayout1K, sector)) * 32;
            image.replace(trailer, 12, std::string(12, '0'));       // key A
            image.replace(trailer + 20, 12, std::string(12, '0'));  // key B, not readable
        }
        return image;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "rfsim trace:\n%s", vicc_.errors().c_str());
        }
        vicc_.stop();
        // The reader notices the card gone within its polling period.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::string socket_ = temp_path("vpcd.sock");
    RfsimProcess vicc_;
};

TEST_F(OverPcsc, PcscScanReportsTheStorageCardAtr) {
    serve({"--uid", kUid});
    const std::string out = run_command("timeout 20 pcsc_scan -t 2");
    EXPECT_NE(out.find(std::string("ATR: ") + kAtr), std::string::npos) << out;
    EXPECT_NE(out.find("MIFARE Classic 1K"), std::string::npos) << out;
}

TEST_F(OverPcsc, ScriptorGetsTheSerialNumberAndReadsABlockAfterAuthenticating) {
    serve({"--card", patterned_image("scriptor.mfd")});
    const std::string script = temp_path("scriptor.txt");
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "FF CA 00 00 00\nFF 82 00 00 06 7D 3A 91 C4 E8 B2\n"
                     "FF 86 00 00 05 01 00 14 60 00\nFF B0 00 15 10\n");
        std::fclose(f);
    }
    const std::string out = run_command(std::string("timeout 20 scriptor -r \"") +
                                        rftest::kVpcdReader + "\" " + script);
    ::unlink(script.c_str());
    EXPECT_NE(out.find("< 5A 3C 9E 17 90 00"), std::string::npos) << out;
    // Block 21 (sector 5): 50 51 ... 5F.
    EXPECT_NE(out.find("< 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F \n90 00"),
              std::string::npos)
        << out;
}

TEST_F(OverPcsc, HostSessionGivesTheResultsItGivesOverTheSerialLine) {
    serve({"--uid", kUid});
    const std::vector<std::string> pcsc = host_session(kFirstPcscPort);

    RfsimProcess serial;
    ASSERT_TRUE(serial.start({"--uid", kUid}));
    ::setenv("SKERRICK_COM15", serial.path().c_str(), 1);
    const std::vector<std::string> line = host_session(kSerialPort);
    ::unsetenv("SKERRICK_COM15");

    ASSERT_EQ(pcsc.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        EXPECT_EQ(pcsc[i], line[i]);
    }
    EXPECT_EQ(pcsc[2], "card number -> 5A3C9E17");
    EXPECT_EQ(pcsc[6], "read 1.1 -> 36864 0123456789ABCDEF0123456789ABCDEF9000");
    EXPECT_EQ(pcsc[7], "login A sector 2, wrong key -> 25344");  // 6300 passed through
}

TEST_F(OverPcsc,
       TheCardOperationsThroughTheExportsGiveTheResultsTheyGiveOverTheSerialLineAndAPn532) {
    serve({"--uid", kUid});
    Exports x;
    ASSERT_TRUE(x.ok()) << x.error();
    const std::vector<std::string> pcsc = exports_session(x, kFirstPcscPort);
    const std::string pcsc_image = control("dump");

    RfsimProcess serial;
    const std::string serial_socket = temp_path("serial.sock");
    ASSERT_TRUE(serial.start({"--uid", kUid, "--control", serial_socket}));
    ::setenv("SKERRICK_COM15", serial.path().c_str(), 1);
    const std::vector<std::string> line = exports_session(x, kSerialPort);
    ::unsetenv("SKERRICK_COM15");
    std::string serial_image, error;
    ASSERT_TRUE(rfsim::send_control(serial_socket, "dump", serial_image, error)) << error;

    // The PN532 on COM16, through the port indices 200 and up.
    RfsimProcess chip;
    const std::string chip_socket = temp_path("pn532.sock");
    ASSERT_TRUE(chip.start({"--pn532", "--uid", kUid, "--control", chip_socket}));
    ::setenv("SKERRICK_COM16", chip.path().c_str(), 1);
    const std::vector<std::string> pn532 = exports_session(x, kPn532Port);
    ::unsetenv("SKERRICK_COM16");
    std::string pn532_image;
    ASSERT_TRUE(rfsim::send_control(chip_socket, "dump", pn532_image, error)) << error;

    ASSERT_EQ(pcsc.size(), line.size());
    ASSERT_EQ(pn532.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        EXPECT_EQ(pcsc[i], line[i]);
        EXPECT_EQ(pn532[i], line[i]);
    }
    EXPECT_EQ(pcsc[5], "read 9 -> 0 00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(pcsc[10], "purse read -> 0 000003E8000000000000000000AB00");
    EXPECT_EQ(pcsc[12], "key change -> 0");
    // The three cards end the same, keys included: the key change wrote the same trailers.
    EXPECT_EQ(pcsc_image, serial_image);
    EXPECT_EQ(pn532_image, serial_image);
}

TEST_F(OverPcsc, TheExportsLinkFindTheCardAndEnd) {
    serve({"--uid", "0311137F"});
    Exports x;
    ASSERT_TRUE(x.ok()) << x.error();
    const auto link_begin = x.link_begin;
    const auto rf_link_com = x.rf_link_com;
    const auto rf_card = x.rf_card;
    const auto rfsim_card = x.rfsim_card;
    const auto rf_rd_cardnum = x.rf_rd_cardnum;
    const auto rfsim_clse = x.rfsim_clse;
    const auto link_end = x.link_end;
    char number[9] = "xxxxxxxx";
    EXPECT_EQ(link_begin(), 0);
    EXPECT_EQ(rf_link_com(kFirstPcscPort), 0);
    EXPECT_EQ(rf_card(), 0);
    EXPECT_EQ(rf_rd_cardnum(number), 0);
    EXPECT_STREQ(number, "0311137F");
    EXPECT_EQ(rfsim_card(), 0);
    EXPECT_EQ(rfsim_clse(0x80), 0x9000);
    EXPECT_EQ(link_end(), 0);
    // By name on Linux.
    ::setenv("SKERRICK_COM3", (std::string("pcsc:") + rftest::kVpcdReader).c_str(), 1);
    EXPECT_EQ(link_begin(), 0);
    EXPECT_EQ(rf_link_com(2), 0);
    EXPECT_EQ(rf_card(), 0);
    EXPECT_EQ(link_end(), 0);
    ::unsetenv("SKERRICK_COM3");
}

TEST_F(OverPcsc, ADumpOfAll64BlocksEqualsTheCardImage) {
    serve({"--card", patterned_image("dump.mfd")});
    InProcess d;
    ASSERT_EQ(d.link(kFirstPcscPort), 0);
    std::string dump;
    for (int sector = 0; sector < skerrick_tool::kSectorCount; ++sector) {
        ASSERT_EQ(skerrick::login_key_a(d.state, sector, kKey), skerrick::sw::kOk);
        for (int index = 0; index < 4; ++index) {
            const std::string r = d.read(index);
            ASSERT_EQ(r.substr(0, 6), "36864 ") << sector << "." << index;
            dump += r.substr(6, 32);
        }
    }
    EXPECT_EQ(dump, image_as_read());
}

TEST_F(OverPcsc, ADumpOfAll64BlocksThroughTheExportsEqualsTheCardImage) {
    serve({"--card", patterned_image("dump_exports.mfd")});
    Exports x;
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_EQ(x.link_begin(), 0);
    ASSERT_EQ(x.rf_link_com(kFirstPcscPort), 0);
    ASSERT_EQ(x.rf_card(), 0);
    std::string dump;
    for (int block = 0; block < skerrick_tool::kBlockCount; ++block) {
        const std::string r = x.read(block);
        ASSERT_EQ(r.substr(0, 2), "0 ") << "block " << block << ": " << r;
        dump += r.substr(2);
    }
    EXPECT_EQ(x.link_end(), 0);
    EXPECT_EQ(dump, image_as_read());
}

// skerrick's dump of a 4K and of a Mini card: the size by the SAK in block 0 (the driver keeps
// no ATR), a 16-block sector's blocks by their absolute numbers after one login.
TEST_F(OverPcsc, SkerrickDumpsOfA4KAndAMiniCardEqualTheCardImage) {
    const std::pair<const char*, const char*> sizes[] = {{"4k", "256 of 256 blocks read"},
                                                         {"mini", "20 of 20 blocks read"}};
    for (const auto& [type, said] : sizes) {
        SCOPED_TRACE(type);
        serve({"--uid", kUid, "--type", type});
        const std::string path = temp_path(std::string("skerrick_") + type + ".mfd");
        const std::string out =
            run_command(std::string(SKERRICK_HOST) + " --port 100 dump " + path + "; echo rc=$?");
        EXPECT_NE(out.find(said), std::string::npos) << out;
        EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::string hex;
        for (unsigned char c : bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", c);
            hex += two;
        }
        std::string image = control("dump").substr(3);
        for (char& c : image) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(hex, image);
        TearDown();
    }
}

TEST_F(OverPcsc, BlockWritesLandInTheCardImage) {
    serve({"--uid", kUid});
    InProcess d;
    ASSERT_EQ(d.link(kFirstPcscPort), 0);
    ASSERT_EQ(skerrick::login_key_a(d.state, 12 / 4, kKey), skerrick::sw::kOk);
    ASSERT_EQ(skerrick::write_block(d.state, 12 % 4, "FFEEDDCCBBAA99887766554433221100"),
              skerrick::sw::kOk);
    EXPECT_EQ(control("dump").substr(3 + 12 * 32, 32), "FFEEDDCCBBAA99887766554433221100");
}

TEST_F(OverPcsc, NoCardAtLinkThenOnePlaced) {
    serve({"--uid", kUid, "--no-card"}, false);
    InProcess d;
    EXPECT_EQ(d.link(kFirstPcscPort), 0x6A82);  // the port is open, the field empty
    EXPECT_EQ(skerrick::rf_card(d.state), -1);
    ASSERT_EQ(control("place 1"), "ok");
    EXPECT_EQ(card_search_within(d, 10), 0);
    EXPECT_EQ(d.card_number(), kUid);
}

TEST_F(OverPcsc, ACardTakenAwayMidSessionGivesNoCardThenComesBack) {
    serve({"--uid", kUid});
    InProcess d;
    ASSERT_EQ(d.link(kFirstPcscPort), 0);
    ASSERT_EQ(skerrick::login_key_a(d.state, 1, kKey), skerrick::sw::kOk);
    ASSERT_EQ(control("remove"), "ok");
    const auto start = Clock::now();
    EXPECT_EQ(d.read(0), std::to_string(0x6A82));
    EXPECT_EQ(skerrick::rf_card(d.state), -1);  // ten tries of about 100 ms
    EXPECT_LT(seconds_since(start), 5.0);
    ASSERT_EQ(control("place 1"), "ok");
    ASSERT_EQ(card_search_within(d, 10), 0);
    EXPECT_EQ(d.read(0), std::to_string(0x6982));  // its login left with it
    EXPECT_EQ(skerrick::login_key_a(d.state, 1, kKey), skerrick::sw::kOk);
}

// The card loses power during the write and leaves the field: the reader is still there, so
// the write answers "no card" (the serial reader of the simulator answers nothing then, -4).
TEST_F(OverPcsc, ThePowerFailingDuringAWriteStoresNothingAndGivesNoCard) {
    serve({"--uid", kUid});
    InProcess d;
    ASSERT_EQ(d.link(kFirstPcscPort), 0);
    ASSERT_EQ(skerrick::login_key_a(d.state, 3, kKey), skerrick::sw::kOk);
    ASSERT_EQ(control("fault power-cut 1"), "ok");
    EXPECT_EQ(skerrick::write_block(d.state, 0, std::string(32, 'A')), skerrick::sw::kOk);
    const auto start = Clock::now();
    EXPECT_EQ(skerrick::write_block(d.state, 1, std::string(32, 'B')), 0x6A82);
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_EQ(skerrick::rf_card(d.state), -1);  // the card is out of the field
    const std::string image = control("dump 1").substr(3);
    EXPECT_EQ(image.substr(12 * 32, 32), std::string(32, 'A'));
    EXPECT_EQ(image.substr(13 * 32, 32), std::string(32, '0'));
}

TEST_F(OverPcsc, AReaderThatIsNotThereGivesMinusOne) {
    serve({"--uid", kUid});
    InProcess d;
    EXPECT_EQ(d.link(kFirstPcscPort + 50), -1);
    ::setenv("SKERRICK_COM3", "pcsc:No Such Reader 00 00", 1);
    InProcess named;
    EXPECT_EQ(named.link(2), -1);
    ::unsetenv("SKERRICK_COM3");
}

TEST_F(OverPcsc, AnUnprivilegedHostUsesTheReader) {
    serve({"--uid", kUid});
    // The build tree may lie where nobody cannot reach (a checkout under /root), so the host and
    // the driver it loads from beside itself are copied to a folder every user may enter.
    char folder[] = "/tmp/pcsc-host-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string stage = "chmod 0755 " + dir + " && cp " + SKERRICK_HOST + " " +
                              SKERRICK_LIBRARY + " " + dir + "/ && chmod 0755 " + dir + "/*";
    ASSERT_EQ(std::system(stage.c_str()), 0);
    const std::string program = SKERRICK_HOST;
    const std::string host = dir + program.substr(program.find_last_of('/'));
    const std::string out = run_command(std::string("setpriv --reuid=65534 --regid=65534 "
                                                    "--clear-groups ") +
                                        host + " --port 100 card; echo rc=$?");
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
    EXPECT_NE(out.find("card number: 5A3C9E17"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

TEST_F(OverPcsc, AHostWhoseLibraryPathHasAnEmptyEntryStillFindsPcscLite) {
    serve({"--uid", kUid});
    // The empty entry would be the current directory: pcsc-lite comes from its own folder.
    const std::string out = run_command(std::string("LD_LIBRARY_PATH=/nonexistent: ") +
                                        SKERRICK_HOST + " --port 100 card; echo rc=$?");
    EXPECT_NE(out.find("card number: 5A3C9E17"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

// Last: it stops the service under a linked session and starts it again.
TEST_F(OverPcsc, TheServiceGoingAwayGivesNoAnswerThenNoPortNeverAHang) {
    serve({"--uid", kUid});
    InProcess d;
    ASSERT_EQ(d.link(kFirstPcscPort), 0);
    g_pcscd->stop();
    const auto start = Clock::now();
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    EXPECT_EQ(skerrick::request_card(d.state, 0, answer, &length), skerrick::kNoAnswer);
    EXPECT_EQ(skerrick::link_end(d.state), 0);
    EXPECT_EQ(d.link(kFirstPcscPort), -1);  // no service: no port
    EXPECT_LT(seconds_since(start), 5.0);
    std::string error;
    ASSERT_TRUE(g_pcscd->start(error)) << error;
    EXPECT_TRUE(wait_for_card());
}

}  // namespace
