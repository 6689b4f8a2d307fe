// The order in which the session tries keys, in-process over the simulator's card model: keys
// that opened a sector of the card are tried first on the others (a key map), after the key
// chosen for the sector. Logins are counted on the link.
#include <gtest/gtest.h>

#include <fstream>

#include "command_line.h"
#include "rf_build_config.h"
#include "session.h"
#include "sim_card_link.h"

namespace skerrick_tool {
namespace {

using nlohmann::ordered_json;

// The key of the cards below: in no built-in list, last in the key file.
constexpr const char* kCardKey = "C4D2E6F80A1B";
constexpr const char* kSector5KeyA = "5A5A0B0B5A5A";
constexpr int kFillerKeys = 30;

rfsim::Key key_bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    parse_hex(hex, &bytes);
    rfsim::Key k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

std::string initial_key() {
    return upper(SKERRICK_INITIAL_KEY);
}

// Every sector opens with kCardKey as key A and as key B.
rfsim::Card shared_key_card() {
    return rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, key_bytes(kCardKey));
}

// kFillerKeys keys that open nothing, then kCardKey.
std::string key_file() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path =
        ::testing::TempDir() + info->test_suite_name() + "_" + info->name() + "_keys.txt";
    std::ofstream out(path);
    for (int i = 0; i < kFillerKeys; ++i) {
        out << "E1E2E3E4" << (i < 10 ? "000" : "00") << i << "\n";
    }
    out << kCardKey << "\n";
    return path;
}

int builtin_count() {
    return static_cast<int>(builtin_keys(SKERRICK_INITIAL_KEY).size());
}

ordered_json run(SimCardLink& link, std::vector<std::string> args) {
    args.insert(args.begin(), {"skerrick", "--json", "--show-keys", "--keys", key_file()});
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    Settings settings;
    std::vector<Step> steps;
    int exit_code = 0;
    Failure failure;
    EXPECT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), &settings, &steps,
                                   &exit_code));
    EXPECT_TRUE(load_key_file(&settings, &failure)) << failure.message;
    EXPECT_TRUE(check_steps(&steps, settings, &failure)) << failure.message;
    Session session(link, settings);
    EXPECT_TRUE(session.run_all(steps, &failure)) << failure.message;
    return session.results();
}

// The logins of one sector, in order.
std::vector<std::string> logins_of(const SimCardLink& link, int sector) {
    std::vector<std::string> out;
    const std::string prefix = "login " + std::to_string(sector) + " ";
    for (const std::string& c : link.calls()) {
        if (c.rfind(prefix, 0) == 0) {
            out.push_back(c.substr(prefix.size()));
        }
    }
    return out;
}

std::size_t login_count(const SimCardLink& link) {
    std::size_t n = 0;
    for (const std::string& c : link.calls()) {
        n += c.rfind("login ", 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(KeySearch, AKeyThatOpenedOneSectorIsTriedFirstOnTheOthers) {
    SimCardLink link(shared_key_card());
    const ordered_json results = run(link, {"keys"});
    const ordered_json& table = results[0]["sectors"];
    ASSERT_EQ(table.size(), 16u);
    for (const ordered_json& row : table) {
        EXPECT_EQ(row["key_a"], kCardKey);
        EXPECT_EQ(row["key_b"], kCardKey);
    }
    // The whole list once, for sector 0's key B (the built-in keys, the fillers, the key).
    const int list = builtin_count() + kFillerKeys + 1;
    EXPECT_EQ(logins_of(link, 0).size(), static_cast<std::size_t>(list + 2));
    // Every later sector: key B at once from the map; key A after the chosen (initial) key.
    for (int sector = 1; sector < 16; ++sector) {
        SCOPED_TRACE(sector);
        EXPECT_EQ(logins_of(link, sector),
                  (std::vector<std::string>{std::string("B ") + kCardKey, "A " + initial_key(),
                                            std::string("A ") + kCardKey}));
    }
    // Without the map each sector would cost the whole list twice: 16 * 2 * list logins.
    EXPECT_EQ(login_count(link), static_cast<std::size_t>(list + 2 + 15 * 3));
}

TEST(KeySearch, TheChosenKeyStaysFirst) {
    rfsim::Card card = shared_key_card();
    const rfsim::Key a5 = key_bytes(kSector5KeyA);
    std::copy(
        a5.begin(), a5.end(),
        card.image.begin() + skerrick_tool::trailer_block(card.layout, 5) * rfsim::kBlockSize);
    SimCardLink link(card);
    const ordered_json results = run(link, {"key", "set", kSector5KeyA, "--sector", "5", "keys"});
    EXPECT_EQ(results[1]["sectors"][5]["key_a"], kSector5KeyA);
    // The map holds kCardKey by now, but the key chosen for sector 5 is tried before it.
    EXPECT_EQ(logins_of(link, 5), (std::vector<std::string>{std::string("B ") + kCardKey,
                                                            std::string("A ") + kSector5KeyA}));
}

TEST(KeySearch, ReadsTryTheMapBeforeTheList) {
    SimCardLink link(shared_key_card());
    const ordered_json results = run(link, {"read", "4", "read", "8"});
    EXPECT_EQ(results.size(), 2u);
    // Sector 1 went through the list; sector 2 takes the key it found after the chosen key.
    EXPECT_EQ(logins_of(link, 1).back(), std::string("A ") + kCardKey);
    EXPECT_EQ(logins_of(link, 2),
              (std::vector<std::string>{"A " + initial_key(), std::string("A ") + kCardKey}));
}

}  // namespace
}  // namespace skerrick_tool
