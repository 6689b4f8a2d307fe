// Two origins and two simulated readers through the bridge, our driver library for the control
// and rfsim: the origin that links holds the driver, so a read-only page can neither close a
// writer's link nor move it to the other reader, and the writer's block write lands on the card
// it linked to. Once the writer unlinks, the read-only page links the other reader and reads its
// own card, with the writer's block nowhere on it. A key one origin loaded never serves the next.
//
// The simulators' lines are COM30 and COM31 (port indices 29 and 30).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_service.h"
#include "handling.h"
#include "rfsim_process.h"

namespace {

const char kWriter[] = "https://till.example.org";
const char kReadOnly[] = "https://kiosk.example.org";
constexpr int kPort = 47291;
constexpr int kWriterReader = 29;
constexpr int kOtherReader = 30;
const char kWriterCard[] = "5A6B7C8D";
const char kOtherCard[] = "1F2E3D4C";
const char kData[] = "00112233445566778899AABBCCDDEEFF";

class TwoReaders : public ::testing::Test {
  protected:
    TwoReaders() : card_(PathString(RF_BRIDGE_DRIVERS "/rfdll32-readers")) {}

    void SetUp() override {
        config_.origins = {{kWriter, false}, {kReadOnly, true}};
        const std::pair<rfsim_test::RfsimProcess*, std::pair<int, const char*>> sims[] = {
            {&writerSim_, {kWriterReader, kWriterCard}}, {&otherSim_, {kOtherReader, kOtherCard}}};
        for (const auto& [sim, what] : sims) {
            ASSERT_TRUE(sim->start({"--uid", what.second}));
            ASSERT_FALSE(sim->path().empty()) << sim->errors();
            setenv(("SKERRICK_COM" + std::to_string(what.first + 1)).c_str(), sim->path().c_str(),
                   1);
        }
    }

    // One call as the service makes it: the result string, or the status and error code.
    std::string Call(const char* origin, const char* method, const nlohmann::json& args) {
        RequestHead head;
        head.method = "POST";
        head.path = "/call";
        head.hosts = {"127.0.0.1:" + std::to_string(kPort)};
        head.origins = {origin};
        const Reply r =
            Handle(config_, kPort, head, nlohmann::json{{"method", method}, {"args", args}}.dump(),
                   [this, origin](const BridgeMethod& m, CallArgs a) {
                       return card_.Call(m, std::move(a), origin);
                   });
        const auto j = nlohmann::json::parse(r.body);
        return r.status == 200
                   ? j["result"].get<std::string>()
                   : std::to_string(r.status) + " " + j["error"]["code"].get<std::string>();
    }

    BridgeConfig config_;
    CardService card_;
    rfsim_test::RfsimProcess writerSim_;
    rfsim_test::RfsimProcess otherSim_;
};

TEST_F(TwoReaders, AReadOnlyPageCannotSteerTheWritersLinkAndGetsItsOwnReaderAfterIt) {
    const nlohmann::json none = nlohmann::json::array();
    const std::string block4 = "0|" + std::string(32, '0') + "|";
    ASSERT_EQ(Call(kWriter, "rf_link_com", {kWriterReader}), "0|") << writerSim_.errors();
    ASSERT_EQ(Call(kWriter, "rf_card", none), "0|");
    EXPECT_EQ(Call(kWriter, "rf_rd_cardnum", none), std::string("0|") + kWriterCard + "|");

    // What the read-only page tried before: close the link and take the other reader.
    EXPECT_EQ(Call(kReadOnly, "rf_unlink_com", none), "409 busy");
    EXPECT_EQ(Call(kReadOnly, "rf_link_com", {kOtherReader}), "409 busy");
    EXPECT_EQ(Call(kReadOnly, "rf_card", none), "409 busy");
    EXPECT_EQ(Call(kReadOnly, "rf_rd_card", {0, 0, 4, 16}), "409 busy");

    // The writer links again as it would and writes: the block lands on its own card.
    EXPECT_EQ(Call(kWriter, "rf_link_com", {kWriterReader}), "0|");
    EXPECT_EQ(Call(kWriter, "rf_card", none), "0|");
    EXPECT_EQ(Call(kWriter, "rf_rd_cardnum", none), std::string("0|") + kWriterCard + "|");
    EXPECT_EQ(Call(kWriter, "rf_wr_card", {0, 0, 4, 16, kData}), "0|");
    EXPECT_EQ(Call(kWriter, "rf_rd_card", {0, 0, 4, 16}), std::string("0|") + kData + "|");
    EXPECT_EQ(Call(kWriter, "rf_unlink_com", none), "0|");

    EXPECT_EQ(Call(kReadOnly, "rf_link_com", {kOtherReader}), "0|") << otherSim_.errors();
    EXPECT_EQ(Call(kReadOnly, "rf_card", none), "0|");
    EXPECT_EQ(Call(kReadOnly, "rf_rd_cardnum", none), std::string("0|") + kOtherCard + "|");
    EXPECT_EQ(Call(kReadOnly, "rf_rd_card", {0, 0, 4, 16}), block4);
    // Now the writer waits for the read-only page.
    EXPECT_EQ(Call(kWriter, "rf_link_com", {kWriterReader}), "409 busy");
    EXPECT_EQ(Call(kReadOnly, "rf_unlink_com", none), "0|");

    // Back with the writer, after a reset: its card kept the block.
    EXPECT_EQ(Call(kWriter, "rf_link_com", {kWriterReader}), "0|");
    EXPECT_EQ(Call(kWriter, "rf_card", none), "0|");
    EXPECT_EQ(Call(kWriter, "rf_rd_card", {0, 0, 4, 16}), std::string("0|") + kData + "|");
    EXPECT_EQ(Call(kWriter, "rf_unlink_com", none), "0|");
}

// A card whose keys are not the driver's initial key: a read succeeds only after rf_load_key of
// the card's key, so a key carried over from one origin to the next would show as a read that
// succeeds without one.
TEST_F(TwoReaders, AKeyOneOriginLoadedDoesNotServeTheNextOrigin) {
    const char kCardKey[] = "A1B2C3D4E5F6";
    const nlohmann::json none = nlohmann::json::array();
    const std::string zeros = "0|" + std::string(32, '0') + "|";
    const std::string wrongKey = std::to_string(0x6300) + "||";
    otherSim_.stop();
    ASSERT_TRUE(otherSim_.start({"--uid", kOtherCard, "--key", kCardKey}));
    setenv(("SKERRICK_COM" + std::to_string(kOtherReader + 1)).c_str(), otherSim_.path().c_str(),
           1);

    ASSERT_EQ(Call(kWriter, "rf_link_com", {kOtherReader}), "0|") << otherSim_.errors();
    ASSERT_EQ(Call(kWriter, "rf_card", none), "0|");
    EXPECT_EQ(Call(kWriter, "rf_rd_card", {0, 0, 4, 16}), wrongKey) << "the initial key fails";
    Call(kWriter, "rf_load_key", {0, kCardKey});
    EXPECT_EQ(Call(kWriter, "rf_rd_card", {0, 0, 5, 16}), zeros);
    EXPECT_EQ(Call(kWriter, "rf_unlink_com", none), "0|");

    // The next origin on the same reader and card: the driver starts again from its initial key.
    ASSERT_EQ(Call(kReadOnly, "rf_link_com", {kOtherReader}), "0|");
    ASSERT_EQ(Call(kReadOnly, "rf_card", none), "0|");
    EXPECT_EQ(Call(kReadOnly, "rf_rd_card", {0, 0, 5, 16}), wrongKey);
    Call(kReadOnly, "rf_load_key", {0, kCardKey});
    EXPECT_EQ(Call(kReadOnly, "rf_rd_card", {0, 0, 6, 16}), zeros);
    EXPECT_EQ(Call(kReadOnly, "rf_unlink_com", none), "0|");

    // And the read-only page's key does not serve the writer either.
    ASSERT_EQ(Call(kWriter, "rf_link_com", {kOtherReader}), "0|");
    ASSERT_EQ(Call(kWriter, "rf_card", none), "0|");
    EXPECT_EQ(Call(kWriter, "rf_rd_card", {0, 0, 6, 16}), wrongKey);
    EXPECT_EQ(Call(kWriter, "rf_unlink_com", none), "0|");
}

}  // namespace
