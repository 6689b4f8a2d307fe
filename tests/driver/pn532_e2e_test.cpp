// The 47 exports over a PN532 on a pseudo-terminal (rfsim --pn532) against the same session over
// the serial reader (rfsim): the same results, the same card image; a card taken away gives the
// code it gives over PC/SC, a reader that vanishes -4.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rfsim_process.h"
#include "sim_test_util.h"
#include "skerrick.h"
#include "skerrick_library.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif

using namespace rfsim_test;

namespace {

constexpr const char* kCardNo = "5A3C9E1700000000";
constexpr const char* kBaseKey = "0123456789ABCDEF";
constexpr const char* kWrongKey = "A1B2C3D4E5F6";

// One simulator and the driver linked to it through a port index.
struct SimRun {
    SimRun(bool pn532, const std::string& tag) : pn532_(pn532) {
        socket_ = temp_path(tag + ".sock");
        image_ = temp_path(tag + ".mfd");
        std::vector<std::string> args{"--control", socket_, "--trace", "--show-keys"};
        if (pn532) {
            args.push_back("--pn532");
        }
        started_ = sim_.start(args) && !sim_.path().empty();
    }
    ~SimRun() {
        driver_.link_end();
        unsetenv("SKERRICK_COM7");
        unsetenv("SKERRICK_COM8");
        std::remove(image_.c_str());
    }
    // Index 206 is the PN532 on serial port index 6 (COM7); index 6 is the serial reader there.
    int link(int index) {
        setenv("SKERRICK_COM7", sim_.path().c_str(), 1);
        EXPECT_EQ(driver_.link_begin(), 0);
        return driver_.rf_link_com(index);
    }
    int link() { return link(pn532_ ? 206 : 6); }
    std::string image() {
        EXPECT_EQ(ctl(socket_, "save " + image_ + " 1"), "ok");
        return read_file(image_);
    }

    bool pn532_;
    std::string socket_, image_;
    RfsimProcess sim_;
    bool started_ = false;
    rftest::SkerrickLibrary driver_{SKERRICK_LIBRARY};
};

// The session: every result and every text handed out, in order.
std::vector<std::string> session(SimRun& r) {
    std::vector<std::string> log;
    auto& d = r.driver_;
    const auto result = [&log](const char* what, int code) {
        log.push_back(std::string(what) + " " + std::to_string(code));
    };
    const auto text = [&log](const char* what, int code, const char* buffer) {
        log.push_back(std::string(what) + " " + std::to_string(code) + " " +
                      (code == 0 ? buffer : ""));
    };
    char buffer[64];
    result("link", r.link());
    result("card", d.rf_card());
    text("number", d.rf_rd_cardnum(buffer), buffer);
    result("write 9", d.rf_wr_card(0, 0, 9, 0, "00112233445566778899aabbccddeeff"));
    text("read 9", d.rf_rd_card(0, 0, 9, 18, buffer), buffer);
    result("text 10", d.rf_wr_cardc(0, 0, 10, 0, "Hello, card!"));
    text("text read 10", d.rf_rd_cardc(0, 0, 10, 16, buffer), buffer);
    result("checked 14", d.rf_wr_card_mac(0, 0, 14, 0, "0102030405060708090A0B0C0D0E0F"));
    result("block 0", d.rf_wr_card(0, 0, 0, 0, "00"));
    result("purse", d.rf_wr_bala_mf1("000003E8"
                                     "0000000000000000000000"));
    text("purse read", d.rf_rd_bala_mf1(buffer), buffer);
    result("search", d.rfsim_card());
    text("read 4 after search", d.rf_rd_card(0, 0, 4, 16, buffer), buffer);
    result("key change", d.rf_modi_key_look(kCardNo, kBaseKey));
    result("derived key", d.rf_load_key_look(kCardNo, kBaseKey));
    result("write 8", d.rf_wr_card(0, 0, 8, 0, "CAFE"));
    text("read 8", d.rf_rd_card(0, 0, 8, 16, buffer), buffer);
    result("wrong key", d.rf_load_key(0, kWrongKey));
    text("read 20 wrong key", d.rf_rd_card(0, 0, 20, 16, buffer), buffer);
    result("idle", d.rf_beep(3));
    result("clse", d.rfsim_clse(0));
    result("card again", d.rf_card());
    result("end", d.link_end());
    return log;
}

// Hex of the blocks where two images differ, for the failure message.
std::string differing_blocks(const std::string& a, const std::string& b) {
    std::string out;
    for (std::size_t block = 0; block * 16 < std::min(a.size(), b.size()); ++block) {
        if (a.compare(block * 16, 16, b, block * 16, 16) != 0) {
            out += " " + std::to_string(block);
        }
    }
    return out;
}

// Each session loads the library afresh: its state record (the login key among it) is one per
// process while the library stays loaded.
TEST(Pn532Transport, TheSessionGivesTheResultsAndTheCardImageOfTheSerialReader) {
    std::vector<std::string> want, got;
    std::string want_image, got_image;
    {
        SimRun serial(false, "pn532_ref");
        ASSERT_TRUE(serial.started_);
        ASSERT_TRUE(serial.driver_.ok()) << serial.driver_.error();
        want = session(serial);
        want_image = serial.image();
    }
    {
        SimRun pn532(true, "pn532_chip");
        ASSERT_TRUE(pn532.started_);
        got = session(pn532);
        got_image = pn532.image();
        if (::testing::Test::HasFailure() || got != want || got_image != want_image) {
            std::fprintf(stderr, "PN532 side:\n%s", pn532.sim_.errors().c_str());
        }
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i], want[i]);
    }
    EXPECT_EQ(want[0], "link 0");
    EXPECT_EQ(want[4], "read 9 0 00112233445566778899AABBCCDDEEFF9000");
    EXPECT_EQ(got_image.size(), 1024u);
    EXPECT_TRUE(got_image == want_image)
        << "blocks that differ:" << differing_blocks(got_image, want_image);
}

TEST(Pn532Transport, ALinuxPortMappedToPn532OpensThePn532OnThatDevice) {
    SimRun r(true, "pn532_mapped");
    ASSERT_TRUE(r.started_);
    setenv("SKERRICK_COM8", ("pn532:" + r.sim_.path()).c_str(), 1);
    EXPECT_EQ(r.driver_.link_begin(), 0);
    EXPECT_EQ(r.driver_.rf_link_com(7), 0);
    EXPECT_EQ(r.driver_.rf_card(), 0);
    char number[16] = "";
    EXPECT_EQ(r.driver_.rf_rd_cardnum(number), 0);
    EXPECT_STREQ(number, kTestUid);
}

TEST(Pn532Transport, ACardTakenAwayGivesTheCodeOfPcscAndTheNextCardIsFound) {
    SimRun r(true, "pn532_removed");
    ASSERT_TRUE(r.started_);
    ASSERT_EQ(r.link(), 0);
    ASSERT_EQ(r.driver_.rf_card(), 0);
    char buffer[64];
    ASSERT_EQ(r.driver_.rf_rd_card(0, 0, 5, 16, buffer), 0);
    ASSERT_EQ(ctl(r.socket_, "remove"), "ok");
    EXPECT_EQ(r.driver_.rf_rd_card(0, 0, 5, 16, buffer), SKERRICK_SW_NOT_FOUND);
    EXPECT_EQ(r.driver_.rf_card(), -1);
    ASSERT_EQ(ctl(r.socket_, "place 1"), "ok");
    EXPECT_EQ(r.driver_.rf_card(), 0);
    EXPECT_EQ(r.driver_.rf_rd_card(0, 0, 5, 16, buffer), 0);
}

// The close of a session halts the card; the next session, here or in another program, finds it
// all the same, as it would on the serial reader.
TEST(Pn532Transport, ACardTheLastSessionLeftHaltedIsFoundByTheNext) {
    SimRun r(true, "pn532_again");
    ASSERT_TRUE(r.started_);
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_EQ(r.link(), 0);
        EXPECT_EQ(r.driver_.rf_card(), 0);
        char number[16] = "";
        EXPECT_EQ(r.driver_.rf_rd_cardnum(number), 0);
        EXPECT_STREQ(number, kTestUid);
        EXPECT_EQ(r.driver_.link_end(), 0);
    }
}

TEST(Pn532Transport, AReaderThatVanishesGivesMinusFourAtOnce) {
    SimRun r(true, "pn532_gone");
    ASSERT_TRUE(r.started_);
    ASSERT_EQ(r.link(), 0);
    ASSERT_EQ(r.driver_.rf_card(), 0);
    r.sim_.stop();
    char buffer[64];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.driver_.rf_rd_card(0, 0, 5, 16, buffer), SKERRICK_ETIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(Pn532Transport, NoChipOnTheLineMeansNoPort) {
    SimRun r(false, "pn532_none");  // the serial reader's line: nothing answers the PN532's frames
    ASSERT_TRUE(r.started_);
    EXPECT_EQ(r.link(206), -1);
}

}  // namespace
