// Raw ISO/IEC 14443-3 frames through the simulated PN532's InCommunicateThru, with the bit
// framing and CRC settings libnfc writes: request, anticollision and select on both cascade
// levels, the halt, and a gen1a card's unlock with its reads and writes of any block.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pn532.h"
#include "reader.h"
#include "sim_test_util.h"

namespace rfsim {
namespace {

using rfsim_test::bytes;
using rfsim_test::hex;
using rfsim_test::key_of;
using rfsim_test::kTestKey;

// The chip as libnfc's raw tools set it: the host adds and checks every CRC_A itself.
class RawFrames : public ::testing::Test {
  protected:
    void use(Card card) { reader_ = std::make_unique<Reader>(std::vector<Card>{card}); }
    std::string chip(const std::string& data) {
        const auto reply = chip_.handle(bytes("D4" + data), *reader_);
        return reply.error ? "ERROR" : hex(reply.data);
    }
    // One raw frame of `bits` bits in its last byte (8: whole bytes), its CRC_A added when asked.
    std::string raw(const std::string& frame, int bits = 8, bool crc = false) {
        chip("08633D" + hex({static_cast<std::uint8_t>(bits & 7)}));
        auto b = bytes(frame);
        if (crc) {
            const std::uint16_t c = pn532::crc_a(b.data(), b.size());
            b.push_back(static_cast<std::uint8_t>(c & 0xFF));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return chip("42" + hex(b));
    }
    std::string with_crc(const std::string& h) {
        auto b = bytes(h);
        const std::uint16_t c = pn532::crc_a(b.data(), b.size());
        return h + hex({static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
    }

    std::unique_ptr<Reader> reader_;
    pn532::Chip chip_;
};

TEST(CrcA, IsTheOneLibnfcSends) {
    const auto halt = bytes("5000"), write = bytes("A000");
    EXPECT_EQ(pn532::crc_a(halt.data(), halt.size()), 0xCD57);
    EXPECT_EQ(pn532::crc_a(write.data(), write.size()), 0xB15F);
}

TEST_F(RawFrames, AGenuineCardIsFoundOnBothCascadeLevelsAndAnswersNoUnlock) {
    use(make_default_card(bytes("04A1B2C3D4E5F6"), key_of(kTestKey),
                          skerrick_tool::layout_of(skerrick_tool::CardSize::k4)));
    ASSERT_EQ(chip("08630200630300"), "D509");  // CRC left to the host both ways
    EXPECT_EQ(raw("26", 7), "D543004200");
    EXPECT_EQ(raw("9320"),
              "D5430088"
              "04A1B2"
              "9F");  // CT, UID0..2, BCC1
    EXPECT_EQ(raw("937088"
                  "04A1B2"
                  "9F",
                  8, true),
              "D54300" + with_crc("04"))
        << "more to come";
    EXPECT_EQ(raw("9520"),
              "D54300"
              "C3D4E5F6"
              "04");  // UID3..6, BCC2
    EXPECT_EQ(raw("9570"
                  "C3D4E5F6"
                  "04",
                  8, true),
              "D54300" + with_crc("18"));
    EXPECT_EQ(raw("9570"
                  "C3D4E5F6"
                  "04"
                  "0000"),
              "D54301")
        << "a wrong CRC: silence";
    EXPECT_EQ(raw("5000", 8, true), "D54301") << "the halt is never answered";
    EXPECT_EQ(raw("26", 7), "D54301") << "a halted card answers no REQA";
    EXPECT_EQ(raw("40", 7), "D54301") << "a genuine card answers no unlock";
    EXPECT_EQ(raw("52", 7), "D543004200") << "WUPA wakes it";
    EXPECT_EQ(raw("3000", 8, true), "D54301") << "no read without authentication";
}

TEST_F(RawFrames, AGen1aCardUnlocksForReadsAndWritesOfAnyBlock) {
    Card card = rfsim_test::default_card();
    card.magic = Magic::gen1a;
    use(card);
    ASSERT_EQ(chip("08630200630300"), "D509");
    EXPECT_EQ(raw("5000", 8, true), "D54301");
    EXPECT_EQ(raw("40", 7), "D543000A");
    EXPECT_EQ(chip("06633C").substr(4, 2), "14") << "4 valid bits: the ACK";
    EXPECT_EQ(raw("43"), "D543000A");
    EXPECT_EQ(
        raw("3000", 8, true),
        "D54300" + with_crc(hex(std::vector<std::uint8_t>(reader_->card(0).image.begin(),
                                                          reader_->card(0).image.begin() + 16))));
    const std::string block0 =
        "0102030404080400"
        "4659255849102302";
    EXPECT_EQ(raw("A000", 8, true), "D543000A");
    EXPECT_EQ(raw(block0, 8, true), "D543000A");
    EXPECT_EQ(hex(card_uid(reader_->card(0))), "01020304");
    // Through InDataExchange too (as nfc-mfclassic W writes), any block, no login.
    EXPECT_EQ(chip("400130"
                   "3F"),
              "D54100" + hex(std::vector<std::uint8_t>(reader_->card(0).image.begin() + 63 * 16,
                                                       reader_->card(0).image.begin() + 64 * 16)));
    EXPECT_EQ(chip("4001A0"
                   "07" +
                   std::string(32, 'C')),
              "D54100");
    EXPECT_EQ(hex(std::vector<std::uint8_t>(reader_->card(0).image.begin() + 7 * 16,
                                            reader_->card(0).image.begin() + 8 * 16)),
              std::string(32, 'C'));
    // The field off and on ends the unlock.
    EXPECT_EQ(chip("320100"), "D533");
    EXPECT_EQ(chip("320101"), "D533");
    EXPECT_EQ(chip("400130"
                   "07"),
              "D54127");
}

}  // namespace
}  // namespace rfsim
