// Skerrick.dll's PC/SC transport under Wine, against the stand-in winscard.dll placed beside
// this program (the simulator's card model in-process): the link session through the exports,
// block access through the driver's own layers on the same transport, and the failures.
#include <windows.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "loaded_library.h"
#include "skerrick_library.h"
#include "uPublicDll.h"
#include "urfSimCom.h"

namespace {

constexpr int kFirstPcscPort = 100;
constexpr const char* kKey = "7d3a91c4e8b2";

using SetFlag = void(__stdcall*)(BOOL);
using SetText = void(__stdcall*)(const char*);
using SetCount = void(__stdcall*)(int);
using Dump = void(__stdcall*)(char*);

class PcscDll : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loaded here first, so the card model stays for the whole test, and to be sure the
        // stand-in (not Wine's own) is what the driver will find.
        ASSERT_TRUE(standin_.ok()) << "winscard.dll not loaded: " << standin_.error();
        ASSERT_NE(standin_.find<Dump>("StandinDump"), nullptr)
            << "the winscard.dll loaded is not the stand-in";
        ASSERT_TRUE(driver_.ok()) << driver_.error();
        standin_.find<SetFlag>("StandinSetService")(TRUE);
        standin_.find<SetText>("StandinSetReaders")("Stand-in Reader 00|Stand-in Reader 01");
        standin_.find<SetFlag>("StandinSetCardPresent")(TRUE);
        standin_.find<SetCount>("StandinRemoveAfter")(-1);
    }
    void TearDown() override {
        driver_.link_end();
        skerrick::link_end(state_);
    }
    int link(int port) {
        driver_.link_begin();
        return driver_.rf_link_com(port);
    }
    std::string card_number() {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(driver_.rf_rd_cardnum(buffer), 0);
        return buffer;
    }
    void steer(const char* name, BOOL value) { standin_.find<SetFlag>(name)(value); }
    std::string image() {
        char text[2049];
        standin_.find<Dump>("StandinDump")(text);
        return text;
    }
    std::string read(int index) {
        std::uint8_t answer[256];
        std::uint8_t length = 0;
        const int r = skerrick::read_block(state_, index, answer, &length);
        return r == skerrick::sw::kOk ? skerrick::answer_to_hex(answer, length) : std::to_string(r);
    }

    const rftest::LoadedLibrary standin_{L"winscard.dll"};
    rftest::SkerrickLibrary driver_;
    skerrick::driver_state state_;  // the driver's layers in this program, same transport
};

TEST_F(PcscDll, LinkSessionOnTheFirstReader) {
    EXPECT_EQ(link(kFirstPcscPort), 0);
    EXPECT_EQ(driver_.rf_card(), 0);
    EXPECT_EQ(card_number(), "5A3C9E17");
    EXPECT_EQ(driver_.rfsim_card(), 0);
    EXPECT_EQ(driver_.rfsim_clse(0x80), 0x9000);
    EXPECT_EQ(driver_.link_end(), 0);
}

TEST_F(PcscDll, NoReaderOrNoServiceGiveMinusOne) {
    EXPECT_EQ(link(kFirstPcscPort + 2), -1);  // two readers only
    standin_.find<SetText>("StandinSetReaders")("");
    EXPECT_EQ(link(kFirstPcscPort), -1);
    standin_.find<SetText>("StandinSetReaders")("Stand-in Reader 00");
    steer("StandinSetService", FALSE);
    EXPECT_EQ(link(kFirstPcscPort), -1);
    steer("StandinSetService", TRUE);
    EXPECT_EQ(link(kFirstPcscPort), 0);
}

TEST_F(PcscDll, NoCardAtLinkThenACardPlaced) {
    steer("StandinSetCardPresent", FALSE);
    EXPECT_EQ(link(kFirstPcscPort), 0x6A82);
    EXPECT_EQ(driver_.rf_card(), -1);
    steer("StandinSetCardPresent", TRUE);
    EXPECT_EQ(driver_.rf_card(), 0);
    EXPECT_EQ(card_number(), "5A3C9E17");
}

TEST_F(PcscDll, CardOperationsThroughTheExports) {
    const auto rd = driver_.rf_rd_card;
    const auto wr = driver_.rf_wr_card;
    const auto read_block = [&](int block) {
        char buffer[40] = "";
        const int r = rd(0, 0, block, 16, buffer);
        return r == 0 ? std::string(buffer) : std::to_string(r);
    };
    ASSERT_EQ(link(kFirstPcscPort), 0);
    ASSERT_EQ(driver_.rf_card(), 0);
    EXPECT_EQ(wr(0, 0, 9, 0, "A1A2A3A4A5A6A7A8A9AAABACADAEAF10"), 0);
    EXPECT_EQ(read_block(9), "A1A2A3A4A5A6A7A8A9AAABACADAEAF10");
    EXPECT_EQ(wr(0, 0, 0, 0, ""), 0x6982);  // block 0 is read-only
    EXPECT_EQ(driver_.rf_wr_bala_mf1("000003E8000000000000000000AB"), 0);
    char purse[40] = "";
    EXPECT_EQ(driver_.rf_rd_bala_mf1(purse), 0);
    EXPECT_STREQ(purse, "000003E8000000000000000000AB00");
    EXPECT_EQ(driver_.rf_modi_key_look("5A3C9E1700000000", "0123456789ABCDEF"), 0);
    EXPECT_NE(image().substr(11 * 32 + 20, 12), "7D3A91C4E8B2");  // key B of sector 2 changed
    driver_.rf_load_key(0, "000000000000");
    EXPECT_EQ(read_block(20), std::to_string(0x6300));  // the reader's 6300 passed through
    driver_.rf_load_key(0, kKey);
    std::string dump;
    for (int block = 0; block < 64; ++block) {
        dump += read_block(block);
    }
    std::string expected = image();
    for (int sector = 0; sector < 16; ++sector) {
        const std::size_t trailer = static_cast<std::size_t>(sector * 4 + 3) * 32;
        expected.replace(trailer, 12, std::string(12, '0'));       // key A never reads back
        expected.replace(trailer + 20, 12, std::string(12, '0'));  // nor this key B
    }
    EXPECT_EQ(dump, expected);
}

TEST_F(PcscDll, ACardTakenAwayMidSessionGivesNoCard) {
    skerrick::link_begin(state_);
    ASSERT_EQ(skerrick::rf_link_com(state_, kFirstPcscPort), 0);
    ASSERT_EQ(skerrick::login_key_a(state_, 1, kKey), skerrick::sw::kOk);
    standin_.find<SetCount>("StandinRemoveAfter")(0);
    EXPECT_EQ(read(0), std::to_string(0x6A82));
    EXPECT_EQ(skerrick::rf_card(state_), -1);
    steer("StandinSetCardPresent", TRUE);
    EXPECT_EQ(skerrick::rf_card(state_), 0);
    EXPECT_EQ(read(0), std::to_string(0x6982));  // its login left with it
}

}  // namespace
