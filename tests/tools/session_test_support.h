// The session in-process for its tests: a card of the simulator's model, files in the test's
// temporary folder, and one run of the command as its command line makes it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "access_bits.h"
#include "card_decode.h"
#include "command_line.h"
#include "rf_build_config.h"
#include "session.h"
#include "sim_card_link.h"

namespace skerrick_tool {
namespace session_test {

using nlohmann::ordered_json;

constexpr const char* kOtherKey = "0A1B2C3D4E5F";
constexpr const char* kKeyB5 = "B5B5B5B5B5B5";

inline rfsim::Key key_bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    parse_hex(hex, &bytes);
    rfsim::Key k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

inline const std::string& initial_key() {
    static const std::string key = upper(SKERRICK_INITIAL_KEY);
    return key;
}

inline rfsim::Card default_card() {
    return rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, key_bytes(initial_key()));
}

inline Block block_of(const rfsim::Card& card, int block) {
    Block b{};
    std::copy(card.image.begin() + block * kBlockSize,
              card.image.begin() + (block + 1) * kBlockSize, b.begin());
    return b;
}

inline void set_block(rfsim::Card* card, int block, const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(parse_hex(hex, &bytes));
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kBlockSize));
    std::copy(bytes.begin(), bytes.end(), card->image.begin() + block * kBlockSize);
}

inline CardImage image_of(const rfsim::Card& card) {
    CardImage image;
    for (int b = 0; b < kBlockCount; ++b) {
        image.blocks[b] = block_of(card, b);
    }
    return image;
}

inline std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + info->test_suite_name() + "_" + info->name() + "_" + name;
}

inline std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int exit_code = kOk;
    std::string message;
    ordered_json results;
};

// One run of the command over the link, as `skerrick --json ARGS...` would make it.
inline Outcome run(SimCardLink& link, std::vector<std::string> args) {
    args.insert(args.begin(), {"skerrick", "--json"});
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    Settings settings;
    std::vector<Step> steps;
    Outcome o;
    ::testing::internal::CaptureStderr();
    const bool parsed = parse_command_line(static_cast<int>(argv.size()), argv.data(), &settings,
                                           &steps, &o.exit_code);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (!parsed) {
        o.message = said;
        return o;
    }
    Failure failure;
    if (!load_key_file(&settings, &failure) || !check_steps(&steps, settings, &failure)) {
        return {failure.exit_code, failure.message, ordered_json::array()};
    }
    Session session(link, settings);
    const bool ok = session.run_all(steps, &failure);
    o.results = session.results();
    if (!ok) {
        o.exit_code = failure.exit_code;
        o.message = failure.message;
    }
    return o;
}

inline std::size_t writes(const SimCardLink& link) {
    std::size_t n = 0;
    for (const std::string& c : link.calls()) {
        n += c.rfind("write ", 0) == 0 ? 1 : 0;
    }
    return n;
}

// Sector 6 readable and writable only with key B (data 011), key B not in any list.
inline rfsim::Card card_with_a_key_b_sector() {
    rfsim::Card card = default_card();
    const auto bytes = access_bytes({3, 3, 3, 3});
    set_block(&card, 27, initial_key() + to_hex(bytes.data(), 3) + "69" + kKeyB5);
    set_block(&card, 24, "24242424242424242424242424242424");
    return card;
}

}  // namespace session_test
}  // namespace skerrick_tool
