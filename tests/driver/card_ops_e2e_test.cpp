// The card operations of libSkerrick.so, loaded by name, against a real rfsim on a
// pseudo-terminal: block access across card searches, the purse through a power cut, and the key
// change checked on the saved card image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "key_formula.h"
#include "rfsim_process.h"
#include "sim_test_util.h"
#include "skerrick.h"
#include "skerrick_library.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif

using namespace rfsim_test;

namespace {

constexpr int kPortIndex = 5;  // COM6
constexpr const char* kCardNo = "5A3C9E1700000000";
constexpr const char* kBaseKey = "0123456789ABCDEF";

class CardOpsAgainstRfsim : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start({"--control", socket_, "--trace", "--show-keys"}));
        ASSERT_FALSE(sim_.path().empty()) << sim_.errors();
        setenv("SKERRICK_COM6", sim_.path().c_str(), 1);
        ASSERT_TRUE(driver_.ok()) << driver_.error();
        ASSERT_EQ(driver_.link_begin(), 0);
        ASSERT_EQ(driver_.rf_link_com(kPortIndex), 0);
        ASSERT_EQ(driver_.rf_card(), 0);
    }
    void TearDown() override {
        driver_.link_end();
        unsetenv("SKERRICK_COM6");
        if (HasFailure()) {
            std::fprintf(stderr, "rfsim trace:\n%s", sim_.errors().c_str());
        }
        std::remove(image_.c_str());
    }
    std::string control(const std::string& command) { return ctl(socket_, command); }
    std::string read_hex(int block) {
        char buffer[40] = "untouched";
        EXPECT_EQ(driver_.rf_rd_card(0, 0, block, 16, buffer), 0) << "block " << block;
        return buffer;
    }
    // The card's image as the simulator saves it: 64 blocks of 16 bytes, trailers with keys.
    std::string saved_block(int block) {
        EXPECT_EQ(control("save " + image_ + " 1"), "ok");
        const std::string image = read_file(image_);
        EXPECT_EQ(image.size(), 1024u);
        return hex(
            std::vector<std::uint8_t>(image.begin() + 16 * block, image.begin() + 16 * block + 16));
    }
    std::size_t count_in_trace(const std::string& frame) {
        const std::string trace = sim_.errors();
        std::size_t n = 0;
        for (std::size_t at = trace.find(frame); at != std::string::npos;
             at = trace.find(frame, at + 1)) {
            ++n;
        }
        return n;
    }

    std::string socket_ = temp_path("cardops.sock");
    std::string image_ = temp_path("cardops.mfd");
    RfsimProcess sim_;
    rftest::SkerrickLibrary driver_{SKERRICK_LIBRARY};
};

const char* const kLoginSector3 = "> 80 0B 40 08 03 00 06";

TEST_F(CardOpsAgainstRfsim, BlocksAreWrittenAndReadInBothVariants) {
    EXPECT_EQ(driver_.rf_wr_card(0, 0, 9, 0, "00112233445566778899aabbccddeeff"), 0);
    EXPECT_EQ(read_hex(9), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(saved_block(9), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(driver_.rf_wr_cardc(0, 0, 10, 0, "Hello, card!"), 0);
    char text[40];
    EXPECT_EQ(driver_.rf_rd_cardc(0, 0, 10, 16, text), 0);
    EXPECT_STREQ(text, "Hello, card!");
    char hex18[40];
    EXPECT_EQ(driver_.rf_rd_card(0, 0, 10, 18, hex18), 0);
    EXPECT_STREQ(hex18,
                 "48656C6C6F2C20636172642100000000"
                 "9000");
    // Block 0 holds the serial number and its check byte, and cannot be written.
    EXPECT_EQ(read_hex(0).substr(0, 8), kTestUid);
    EXPECT_EQ(driver_.rf_wr_card(0, 0, 0, 0, "00"), 0x6982);
}

// The card drops its login at every card search; the driver's cache does not know that, so the
// first access after it is refused, and the driver logs in and repeats it.
TEST_F(CardOpsAgainstRfsim, BlockAccessAfterACardSearchLogsInAgain) {
    EXPECT_EQ(driver_.rf_wr_card(0, 0, 12, 0, "AA"), 0);
    EXPECT_EQ(count_in_trace(kLoginSector3), 1u);
    ASSERT_EQ(driver_.rfsim_card(), 0);
    EXPECT_EQ(read_hex(12), "AA" + std::string(30, '0'));
    EXPECT_EQ(count_in_trace(kLoginSector3), 2u) << "one new login after the search";
    ASSERT_EQ(driver_.rfsim_card(), 0);
    EXPECT_EQ(driver_.rf_wr_card(0, 0, 13, 0, "BB"), 0);
    EXPECT_EQ(read_hex(13), "BB" + std::string(30, '0'));
    EXPECT_EQ(count_in_trace(kLoginSector3), 3u);
}

// The power fails after block 12 is stored: block 13 keeps the old record. Both copies are valid,
// so the read hands out the one with the smaller leading number.
TEST_F(CardOpsAgainstRfsim, PurseCutAfterBlock12ResolvesByTheCopyTable) {
    const std::string old_record = "000001F4" + std::string(22, '0');
    ASSERT_EQ(driver_.rf_wr_bala_mf1(old_record.c_str()), 0);
    char purse[40];
    ASSERT_EQ(driver_.rf_rd_bala_mf1(purse), 0);
    EXPECT_EQ(purse, old_record);

    // The new record has a larger leading number: the old copy in block 13 wins.
    const std::string new_record = "00000258" + std::string(22, '0');
    ASSERT_EQ(control("fault power-cut 1"), "ok");
    EXPECT_EQ(driver_.rf_wr_bala_mf1(new_record.c_str()), -4) << "no answer to the cut write";
    EXPECT_EQ(saved_block(12).substr(0, 30), new_record);
    EXPECT_EQ(saved_block(13).substr(0, 30), old_record);
    EXPECT_EQ(control("place 1"), "ok");
    ASSERT_EQ(driver_.rf_card(), 0);
    std::memset(purse, 'x', sizeof purse);
    EXPECT_EQ(driver_.rf_rd_bala_mf1(purse), 0);
    EXPECT_EQ(purse, old_record);

    // Written in full, the new record reads back.
    ASSERT_EQ(driver_.rf_wr_bala_mf1(new_record.c_str()), 0);
    ASSERT_EQ(driver_.rf_rd_bala_mf1(purse), 0);
    EXPECT_EQ(purse, new_record);
}

TEST_F(CardOpsAgainstRfsim, KeyChangeOfSectorsTwoAndThreeShowsOnTheSavedImage) {
    const std::string access2 = saved_block(11).substr(12, 8);
    const std::string access3 = saved_block(15).substr(12, 8);
    EXPECT_EQ(driver_.rf_modi_key_look(kCardNo, kBaseKey), 0);

    // The derived key, by the formula, for these inputs.
    const std::uint8_t c[8] = {0x5A, 0x3C, 0x9E, 0x17, 0, 0, 0, 0};
    const std::uint8_t k[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const auto d = skerrick_test::derived_key_by_formula(c, k);
    const std::string derived = hex(std::vector<std::uint8_t>(d.begin(), d.end()));
    for (const int trailer : {11, 15}) {
        SCOPED_TRACE("trailer block " + std::to_string(trailer));
        const std::string block = saved_block(trailer);
        EXPECT_EQ(block.substr(0, 12), kTestKey) << "key A is the initial key";
        EXPECT_EQ(block.substr(12, 8), trailer == 11 ? access2 : access3);
        EXPECT_EQ(block.substr(20, 12), derived) << "key B is the derived key";
    }
    EXPECT_EQ(saved_block(7).substr(20, 12), kTestKey) << "sector 1 untouched";

    // Key B is no longer the initial key: the card refuses the next change's login.
    EXPECT_EQ(driver_.rf_modi_key_look(kCardNo, kBaseKey), 0x6300);
    // Key A still opens the sector for block access.
    EXPECT_EQ(driver_.rf_wr_card(0, 0, 14, 0, "5A"), 0);
    EXPECT_EQ(read_hex(14).substr(0, 2), "5A");
}

TEST_F(CardOpsAgainstRfsim, AWrongLoginKeyIsReportedAndNothingIsRead) {
    EXPECT_EQ(driver_.rf_load_key(0, "A0A1A2A3A4A5"), 0);
    char buffer[40] = "untouched";
    EXPECT_EQ(driver_.rf_rd_card(0, 0, 20, 16, buffer), 0x6300);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(driver_.rf_load_key(0, kTestKey), 0);
    EXPECT_EQ(driver_.rf_rd_card(0, 0, 20, 16, buffer), 0);
}

}  // namespace
