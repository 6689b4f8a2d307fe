// The control's core over our RFDLL32 against a real rfsim: the control loads the library from
// its own folder (the test program's) and each card method reaches the simulated card.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "rfcard.h"
#include "rfdll32.h"
#include "rfsim_process.h"
#include "test_support.h"

namespace {

constexpr const char* kCard = "5A6B7C8D";

class Rfdll32ThroughControl : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start({"--uid", kCard, "--control", socket_}));
        ASSERT_FALSE(sim_.path().empty()) << sim_.errors();
        setenv("SKERRICK_COM21", sim_.path().c_str(), 1);
        card_.reset(new CRfCard());
    }
    // The library's link outlives a control object, as it would in a host process: each test
    // ends it, so the next one opens its own simulator's line.
    void TearDown() override {
        call(&CRfCard::rf_unlink_com);
        card_.reset();
        sim_.stop();
    }

    // One call's result string.
    template <typename Method, typename... Args>
    std::string call(Method method, Args... args) {
        BSTR out = nullptr;
        EXPECT_EQ(((*card_).*method)(args..., &out), S_OK);
        const std::u16string text = Take(out);
        return std::string(text.begin(), text.end());
    }
    std::string linked_card() {
        EXPECT_EQ(call(&CRfCard::rf_link_com, 20), "0|");
        EXPECT_EQ(call(&CRfCard::rf_card), "0|");
        return call(&CRfCard::rf_rd_cardnum);
    }

    std::string socket_ = rfsim_test::temp_path("rfdll32.sock");
    rfsim_test::RfsimProcess sim_;
    std::unique_ptr<CRfCard> card_;
};

TEST_F(Rfdll32ThroughControl, LinkInOneCallThenCardNumber) {
    EXPECT_EQ(linked_card(), std::string("0|") + kCard + "|");
}

TEST_F(Rfdll32ThroughControl, BlocksAndPurseReachTheCard) {
    linked_card();
    const std::string data = "00112233445566778899AABBCCDDEEFF";
    Bstr send(u"00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(call(&CRfCard::rf_wr_card, 0, 0, 5, 16, static_cast<BSTR>(send)), "0|");
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 5, 16), "0|" + data + "|");
    EXPECT_EQ(call(&CRfCard::rd_card, 0, 0, 5, 4), "0|00112233|");
    Bstr record(u"000003E8");
    EXPECT_EQ(call(&CRfCard::rf_wr_bala_mf1, static_cast<BSTR>(record)), "0|");
    EXPECT_EQ(call(&CRfCard::rf_rd_bala_mf1_look), "0|000003E80000000000000000000000|");
    // A wrong login key: the card's status word comes through (6300 = 25344).
    Bstr wrong(u"000000000000");
    EXPECT_EQ(call(&CRfCard::rf_load_key, 0, static_cast<BSTR>(wrong)), "0|");
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 20, 16), "25344||");
}

// The control's writes go through the driver's checks: a trailer whose access bytes break the
// inverted-copy rule, a hex text with a character that is not a hex digit and a malformed key
// are refused before anything is sent, and the card keeps what it had.
TEST_F(Rfdll32ThroughControl, RefusedWritesAndKeysLeaveTheCardAsItWas) {
    linked_card();
    const std::string trailer = call(&CRfCard::rf_rd_card, 0, 0, 7, 16);
    ASSERT_EQ(trailer.substr(0, 2), "0|");
    Bstr empty(u""), zeros(u"00000000000000000000000000000000");
    EXPECT_EQ(call(&CRfCard::rf_wr_card, 0, 0, 7, 16, static_cast<BSTR>(empty)), "-1|");
    EXPECT_EQ(call(&CRfCard::wr_card, 0, 0, 7, 16, static_cast<BSTR>(zeros)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_wr_card_mac, 0, 0, 7, 16, static_cast<BSTR>(zeros)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 7, 16), trailer);
    Bstr data(u"0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(call(&CRfCard::rf_wr_card, 0, 0, 5, 16, static_cast<BSTR>(data)), "0|")
        << "the sector still takes writes";
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 5, 16), "0|0123456789ABCDEF0123456789ABCDEF|");

    Bstr record(u"000001F4"), blank(u"0000 01F4"), letter(u"1Z2345");
    EXPECT_EQ(call(&CRfCard::rf_wr_bala_mf1, static_cast<BSTR>(record)), "0|");
    EXPECT_EQ(call(&CRfCard::rf_wr_bala_mf1, static_cast<BSTR>(blank)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_rd_bala_mf1), "0|000001F40000000000000000000000|");
    EXPECT_EQ(call(&CRfCard::rf_wr_card_mac, 0, 0, 5, 16, static_cast<BSTR>(letter)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 5, 16), "0|0123456789ABCDEF0123456789ABCDEF|");

    Bstr short_key(u"7d3a91c4e8b"), cardno(u"5A6B7C8D0000000"), base(u"0123456789ABCDEF");
    EXPECT_EQ(call(&CRfCard::rf_load_key, 0, static_cast<BSTR>(short_key)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_load_key_look, static_cast<BSTR>(cardno), static_cast<BSTR>(base)),
              "-1|");
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 20, 4).substr(0, 2), "0|")
        << "the initial key still logs in";
}

TEST_F(Rfdll32ThroughControl, UnlinkClosesThePortSoTheNextLinkOpensItAgain) {
    linked_card();
    EXPECT_EQ(call(&CRfCard::rf_unlink_com), "0|");
    EXPECT_EQ(call(&CRfCard::rf_card), "-1|");  // no port any more
    EXPECT_EQ(linked_card(), std::string("0|") + kCard + "|");
}

TEST_F(Rfdll32ThroughControl, KeyChangeOnceThenRefused) {
    linked_card();
    Bstr cardno(u"5A6B7C8D00000000"), base(u"0123456789ABCDEF");
    EXPECT_EQ(call(&CRfCard::rf_modi_key_look, static_cast<BSTR>(cardno), static_cast<BSTR>(base)),
              "0|");
    // Key B is the derived key now: the key-B login with the initial key fails.
    EXPECT_EQ(call(&CRfCard::rf_modi_key_look_other, static_cast<BSTR>(cardno),
                   static_cast<BSTR>(base), 2),
              "25344|");
}

TEST_F(Rfdll32ThroughControl, NamesTheDriverDoesNotCarryAnswerNotSupportedWithEmptyText) {
    const std::string code = std::to_string(RFDLL32_NOT_SUPPORTED);
    Bstr a(u"A"), b(u"B"), c(u"C");
    EXPECT_EQ(call(&CRfCard::rf_link_com1, 20), code + "|");
    EXPECT_EQ(call(&CRfCard::Clear_CpuCardId), code + "|");
    EXPECT_EQ(call(&CRfCard::rf_rd_serial), code + "||");
    EXPECT_EQ(call(&CRfCard::rf_restore_key, static_cast<BSTR>(a), static_cast<BSTR>(b), 2),
              code + "|");
    EXPECT_EQ(call(&CRfCard::rf_rd_bala_mf2), code + "||");
    EXPECT_EQ(call(&CRfCard::rf_rd_bala_mf2_look), code + "||");
    EXPECT_EQ(call(&CRfCard::rf_version), code + "|");
    EXPECT_EQ(call(&CRfCard::rd_money), code + "||");
    EXPECT_EQ(call(&CRfCard::Un_LockCpuCard, static_cast<BSTR>(a), static_cast<BSTR>(b),
                   static_cast<BSTR>(c)),
              code + "|");
    EXPECT_EQ(call(&CRfCard::Anly_CpuCard, static_cast<BSTR>(a), static_cast<BSTR>(b),
                   static_cast<BSTR>(c)),
              code + "|");
    EXPECT_EQ(call(&CRfCard::Encry_Id, static_cast<BSTR>(a), static_cast<BSTR>(b)), code + "||");
    // Names the reader driver carries as doing nothing do nothing here too.
    EXPECT_EQ(call(&CRfCard::rf_beep, 3), "0|");
    EXPECT_EQ(call(&CRfCard::Rf_Card_Back, 1, static_cast<BSTR>(a), static_cast<BSTR>(b),
                   static_cast<BSTR>(c), 2, 3, 4, 5),
              "0|");
    EXPECT_EQ(call(&CRfCard::rf_modi_keya_look_other, static_cast<BSTR>(a), static_cast<BSTR>(b), 2,
                   static_cast<BSTR>(c)),
              "0|");
}

}  // namespace
