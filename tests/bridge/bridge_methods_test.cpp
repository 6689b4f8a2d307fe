// All 57 methods through the bridge's JSON path into a real control object over the recording
// test driver: each card method passes its arguments on in the type library's order and gives
// the control's own result string; each settings method reaches its own store and value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_service.h"
#include "handling.h"
#include "method_table.h"
#include "settings_env.h"
#include "test_support.h"

namespace {

constexpr int kPort = 40001;
const char kOrigin[] = "http://127.0.0.1:8080";

PathString FullDriverFolder() {
    return VariantFolder("full");
}

// The JSON arguments that give the entry point the arguments of `shown` ("i:-3", "t30:KEY",
// "o60" for an output buffer, which has no argument).
nlohmann::json ArgsFor(const std::string& shown) {
    nlohmann::json args = nlohmann::json::array();
    std::size_t start = 0;
    while (start < shown.size()) {
        std::size_t end = shown.find(',', start);
        if (end == std::string::npos) {
            end = shown.size();
        }
        const std::string item = shown.substr(start, end - start);
        if (item.rfind("i:", 0) == 0) {
            args.push_back(std::stoll(item.substr(2)));
        } else if (item[0] == 't') {
            args.push_back(item.substr(item.find(':') + 1));
        }
        start = end + 1;
    }
    return args;
}

class BridgeMethods : public ::testing::Test {
  protected:
    BridgeMethods() : driver_(FullDriverFolder()), card_(FullDriverFolder()) {
        config_.origins = {{kOrigin, false}};
    }

    // Status and result string (or error code) of one call.
    std::pair<int, std::string> Call(const std::string& method, const nlohmann::json& args) {
        RequestHead head;
        head.method = "POST";
        head.path = "/call";
        head.hosts = {"localhost:" + std::to_string(kPort)};
        head.origins = {kOrigin};
        const std::string body = nlohmann::json{{"method", method}, {"args", args}}.dump();
        const Reply r =
            Handle(config_, kPort, head, body, [this](const BridgeMethod& m, CallArgs a) {
                return card_.Call(m, std::move(a), kOrigin);
            });
        const auto j = nlohmann::json::parse(r.body);
        return {r.status, j.contains("result") ? j["result"].get<std::string>()
                                               : j["error"]["code"].get<std::string>()};
    }

    TestDriver driver_;
    CardService card_;
    BridgeConfig config_;
};

TEST_F(BridgeMethods, EveryCardMethodPassesItsArgumentsOnAndGivesTheControlsResult) {
    ASSERT_TRUE(driver_.ok());
    int result = 100;
    for (const MethodCase& m : kMethods) {
        SCOPED_TRACE(m.name);
        ++result;
        driver_.Reset();
        const std::string text = "T" + std::to_string(result);
        if (m.form == Form::kCodeText) {
            driver_.Script(m.name, -result, text);
        } else {
            driver_.ScriptCode(m.name, -result);
        }
        const auto [status, got] = Call(m.name, ArgsFor(m.args));
        EXPECT_EQ(status, 200);
        EXPECT_EQ(got, m.form == Form::kCodeText ? "-" + std::to_string(result) + "|" + text + "|"
                                                 : "-" + std::to_string(result) + "|");
        const std::vector<TdrvCall> calls = driver_.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_STREQ(calls[0].name, m.name);
        EXPECT_EQ(FormatArgs(calls[0]), m.args);
    }
}

TEST_F(BridgeMethods, TextsTheControlRefusesAreRefusedTheSameWay) {
    driver_.Reset();
    // 30 bytes do not fit a 30-byte buffer with its terminator; a double-byte text counts bytes
    // of the ANSI code page, not characters.
    EXPECT_EQ(Call("rf_load_key_look", {"12345678", std::string(30, 'F')}),
              (std::pair<int, std::string>{200, "-9002|"}));
    EXPECT_EQ(Call("rf_load_key_look", {"12345678", std::string(29, 'F')}).second, "0|");
    ASSERT_EQ(driver_.Calls().size(), 1u);
}

TEST_F(BridgeMethods, EverySettingsMethodReachesItsOwnStoreAndValue) {
    SettingsEnv env;
    EXPECT_EQ(Call("readCommReg", nlohmann::json::array()).second, "1||");
    EXPECT_EQ(Call("writeCommReg", {3}).second, "1|");
    env.CreateKey();
    struct Pair {
        const char* write;
        const char* read;
        int value;
    };
    const Pair kPairs[] = {
        {"writePsamIndexReg", "readPsamIndexReg", 11},
        {"writePsamIndexIni", "readPsamIndexIni", -12},
        {"writeCommReg", "readCommReg", 13},
        {"writeCommIni", "readCommIni", 14},
        {"writeCpuCardTypeReg", "readCpuCardTypeReg", 2147483647},
        {"writeCpuCardTypeIni", "readCpuCardTypeIni", -2147483647 - 1},
        {"writeCard_TypeReg", "readCard_TypeReg", 17},
        {"writeCard_TypeIni", "readCard_TypeIni", 18},
        {"writeM1EnModeReg", "readM1EnModeReg", 19},
        {"writeM1EnModeIni", "readM1EnModeIni", 20},
        {"writeCommbkIni", "readCommbkIni", 21},
    };
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.write);
        EXPECT_EQ(Call(p.write, {p.value}), (std::pair<int, std::string>{200, "0|"}));
    }
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.read);
        EXPECT_EQ(Call(p.read, nlohmann::json::array()),
                  (std::pair<int, std::string>{200, "0|" + std::to_string(p.value) + "|"}));
    }
    EXPECT_NE(env.ReadIni().find("dkCombkPort=21"), std::string::npos);
    EXPECT_TRUE(driver_.Calls().empty());
}

}  // namespace
