// The control's core under Wine over our RFDLL32.dll, against the native rfsim on COM27 (mapped
// by the runner): the control loads the DLL from its own folder and reaches the simulated card.
#include <gtest/gtest.h>

#include <string>

#include "rfcard.h"
#include "rfdll32.h"
#include "test_support.h"

#ifndef RF_TEST_CARD
#error "RF_TEST_CARD must name the simulated card's number"
#endif

namespace {

constexpr LONG kPortIndex = 26;  // COM27

class Rfdll32UnderWine : public ::testing::Test {
  protected:
    void TearDown() override { call(&CRfCard::rf_unlink_com); }

    template <typename Method, typename... Args>
    std::string call(Method method, Args... args) {
        BSTR out = nullptr;
        EXPECT_EQ((card_.*method)(args..., &out), S_OK);
        const std::u16string text = Take(out);
        return std::string(text.begin(), text.end());
    }

    CRfCard card_;
};

TEST_F(Rfdll32UnderWine, CardNumberBlocksAndPurse) {
    EXPECT_EQ(call(&CRfCard::rf_link_com, kPortIndex), "0|");
    EXPECT_EQ(call(&CRfCard::rf_card), "0|");
    EXPECT_EQ(call(&CRfCard::rf_rd_cardnum), std::string("0|") + RF_TEST_CARD + "|");
    Bstr send(u"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(call(&CRfCard::wr_card, 0, 0, 6, 16, static_cast<BSTR>(send)), "0|");
    EXPECT_EQ(call(&CRfCard::read_card, 0, 0, 6, 16), "0|A0A1A2A3A4A5A6A7A8A9AAABACADAEAF|");
    Bstr record(u"00000064");
    EXPECT_EQ(call(&CRfCard::rf_wr_bala_mf1_look, static_cast<BSTR>(record)), "0|");
    EXPECT_EQ(call(&CRfCard::rf_rd_bala_mf1), "0|000000640000000000000000000000|");
}

// The DLL's writes go through the driver's checks: an all-zero trailer and a record with a blank
// are refused before anything is sent; the trailer and the purse keep what they had.
TEST_F(Rfdll32UnderWine, TrailerAndNonHexWritesAreRefused) {
    EXPECT_EQ(call(&CRfCard::rf_link_com, kPortIndex), "0|");
    EXPECT_EQ(call(&CRfCard::rf_card), "0|");
    const std::string trailer = call(&CRfCard::rf_rd_card, 0, 0, 11, 16);
    ASSERT_EQ(trailer.substr(0, 2), "0|");
    Bstr zeros(u"00000000000000000000000000000000");
    EXPECT_EQ(call(&CRfCard::rf_wr_card, 0, 0, 11, 16, static_cast<BSTR>(zeros)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_rd_card, 0, 0, 11, 16), trailer);
    Bstr record(u"000000C8"), blank(u"0000 00C8");
    EXPECT_EQ(call(&CRfCard::rf_wr_bala_mf1, static_cast<BSTR>(record)), "0|");
    EXPECT_EQ(call(&CRfCard::rf_wr_bala_mf1, static_cast<BSTR>(blank)), "-1|");
    EXPECT_EQ(call(&CRfCard::rf_rd_bala_mf1), "0|000000C80000000000000000000000|");
}

// Eight arguments in, the stack intact: a later call still works.
TEST_F(Rfdll32UnderWine, NotSupportedNamesAndTheEightArgumentEntryPoint) {
    const std::string code = std::to_string(RFDLL32_NOT_SUPPORTED);
    Bstr a(u"A"), b(u"B"), c(u"C");
    EXPECT_EQ(call(&CRfCard::rf_version), code + "|");
    EXPECT_EQ(call(&CRfCard::Encry_Id, static_cast<BSTR>(a), static_cast<BSTR>(b)), code + "||");
    EXPECT_EQ(call(&CRfCard::rf_rd_serial), code + "||");
    EXPECT_EQ(call(&CRfCard::Rf_Card_Back, 1, static_cast<BSTR>(a), static_cast<BSTR>(b),
                   static_cast<BSTR>(c), 2, 3, 4, 5),
              "0|");
    EXPECT_EQ(call(&CRfCard::rf_link_com, kPortIndex), "0|");
    EXPECT_EQ(call(&CRfCard::rf_card), "0|");
}

}  // namespace
