// The command's session in-process, over the simulator's card model: each step as the command
// line gives it, its results and what it left on the card.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "access_bits.h"
#include "card_decode.h"
#include "command_line.h"
#include "rf_build_config.h"
#include "session.h"
#include "sim_card_link.h"
#include "value_block.h"

namespace skerrick_tool {
namespace {

using nlohmann::ordered_json;

constexpr const char* kOtherKey = "0A1B2C3D4E5F";
constexpr const char* kKeyB5 = "B5B5B5B5B5B5";

rfsim::Key key_bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    parse_hex(hex, &bytes);
    rfsim::Key k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

const std::string& initial_key() {
    static const std::string key = upper(SKERRICK_INITIAL_KEY);
    return key;
}

rfsim::Card default_card() {
    return rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, key_bytes(initial_key()));
}

Block block_of(const rfsim::Card& card, int block) {
    Block b{};
    std::copy(card.image.begin() + block * kBlockSize,
              card.image.begin() + (block + 1) * kBlockSize, b.begin());
    return b;
}

void set_block(rfsim::Card* card, int block, const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(parse_hex(hex, &bytes));
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kBlockSize));
    std::copy(bytes.begin(), bytes.end(), card->image.begin() + block * kBlockSize);
}

CardImage image_of(const rfsim::Card& card) {
    CardImage image;
    for (int b = 0; b < kBlockCount; ++b) {
        image.blocks[b] = block_of(card, b);
    }
    return image;
}

std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + info->test_suite_name() + "_" + info->name() + "_" + name;
}

std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string read_file(const std::string& path) {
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
Outcome run(SimCardLink& link, std::vector<std::string> args) {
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

std::size_t writes(const SimCardLink& link) {
    std::size_t n = 0;
    for (const std::string& c : link.calls()) {
        n += c.rfind("write ", 0) == 0 ? 1 : 0;
    }
    return n;
}

// Sector 6 readable and writable only with key B (data 011), key B not in any list.
rfsim::Card card_with_a_key_b_sector() {
    rfsim::Card card = default_card();
    const auto bytes = access_bytes({3, 3, 3, 3});
    set_block(&card, 27, initial_key() + to_hex(bytes.data(), 3) + "69" + kKeyB5);
    set_block(&card, 24, "24242424242424242424242424242424");
    return card;
}

TEST(SessionDump, TheWholeCardIntoAFile) {
    SimCardLink link(default_card());
    set_block(&link.card(), 5, "00112233445566778899AABBCCDDEEFF");
    const std::string path = temp_path("card.mfd");
    const Outcome o = run(link, {"dump", path});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[0]["blocks_read"], 64);
    const std::string content = read_file(path);
    EXPECT_EQ(content, std::string(link.card().image.begin(), link.card().image.end()));
}

TEST(SessionDump, AnUnopenedSectorIsUnknownInTheFile) {
    SimCardLink link(card_with_a_key_b_sector());
    const std::string path = temp_path("card.json");
    const Outcome o = run(link, {"dump", path});
    EXPECT_EQ(o.exit_code, kDumpIncomplete) << o.message;
    EXPECT_EQ(o.results[0]["unknown_sectors"], ordered_json({6}));
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::json, read_file(path), &image, &error)) << error;
    EXPECT_FALSE(block_known(image, 24));
    EXPECT_TRUE(block_known(image, 20));
    EXPECT_EQ(writes(link), 0u);
}

TEST(SessionDump, AKeyBGivenIsRecordedOnlyWhereItLogsIn) {
    SimCardLink link(card_with_a_key_b_sector());
    struct Case {
        const char* key_b;
        bool recorded;
    };
    for (const Case c : {Case{kOtherKey, false}, Case{kKeyB5, true}}) {
        SCOPED_TRACE(c.key_b);
        const std::string path = temp_path(std::string(c.key_b) + ".json");
        const Outcome o = run(link, {"dump", path, "--key-b", c.key_b});
        EXPECT_EQ(o.exit_code, c.recorded ? kOk : kDumpIncomplete) << o.message;
        CardImage image;
        std::string error;
        ASSERT_TRUE(parse_image(ImageFormat::json, read_file(path), &image, &error)) << error;
        EXPECT_EQ(image.unknown.test(27 * kBlockSize + 10), !c.recorded);
        EXPECT_EQ(to_hex(image.blocks[27].data() + 10, 6) == kKeyB5, c.recorded);
        EXPECT_NE(to_hex(image.blocks[27].data() + 10, 6), kOtherKey);
    }
}

TEST(SessionRestore, DataBlocksWrittenTrailersAndBlockZeroKept) {
    SimCardLink link(default_card());
    CardImage image = image_of(link.card());
    for (int b : {1, 4, 13, 62}) {
        image.blocks[b].fill(static_cast<std::uint8_t>(b));
    }
    image.blocks[7][0] = 0x11;  // a trailer's key: kept without --trailers
    const std::string path = write_file("image.mfd", encode_image(ImageFormat::mfd, image));
    const Outcome o = run(link, {"restore", path, "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[0]["written"], 47);
    for (int b = 1; b < kBlockCount; ++b) {
        SCOPED_TRACE(b);
        if (!is_trailer(b)) {
            EXPECT_EQ(block_of(link.card(), b), image.blocks[b]);
        }
    }
    EXPECT_EQ(block_of(link.card(), 7), block_of(default_card(), 7));
}

TEST(SessionRestore, AnotherCardsImageIsRefusedWithNothingWritten) {
    SimCardLink link(default_card());
    CardImage image = image_of(link.card());
    image.blocks[0][0] = 0x11;
    image.blocks[4].fill(0x44);
    const std::string path = write_file("other.mfd", encode_image(ImageFormat::mfd, image));
    const Outcome o = run(link, {"restore", path, "--yes"});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_NE(o.message.find("the image is of card 113C9E17"), std::string::npos) << o.message;
    EXPECT_EQ(writes(link), 0u);
    EXPECT_EQ(link.card().image, default_card().image);
}

TEST(SessionRestore, TrailersWithInvalidAccessBytesAreRefusedBeforeTheSession) {
    SimCardLink link(default_card());
    CardImage image = image_of(link.card());
    image.blocks[11][8] = 0x89;
    const std::string path = write_file("bad.mfd", encode_image(ImageFormat::mfd, image));
    const Outcome o = run(link, {"restore", path, "--trailers", "--yes"});
    EXPECT_EQ(o.exit_code, kBadInput);
    EXPECT_NE(o.message.find("block 11 is the trailer of sector 2"), std::string::npos);
    EXPECT_TRUE(link.calls().empty());
}

TEST(SessionRestore, ForceTakesAnotherCardsImageButNeverATrailerThatLocks) {
    SimCardLink link(default_card());
    CardImage image = image_of(link.card());
    image.blocks[0][0] = 0x11;
    image.blocks[11][8] = 0x89;
    const std::string path = write_file("other.mfd", encode_image(ImageFormat::mfd, image));
    Outcome o = run(link, {"restore", path, "--trailers", "--force", "--yes"});
    EXPECT_EQ(o.exit_code, kBadInput);
    EXPECT_NE(o.message.find("would lock the sector for good"), std::string::npos) << o.message;
    EXPECT_TRUE(link.calls().empty());
    o = run(link, {"key", "set", "--b", initial_key(), "restore", path, "--force", "--yes"});
    EXPECT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(block_of(link.card(), 11), block_of(default_card(), 11));
}

TEST(SessionRestore, UnknownBlocksOfAPartialImageAreLeftAsTheyAre) {
    SimCardLink link(default_card());
    CardImage image = image_of(link.card());
    for (int b = 20; b < 24; ++b) {
        image.blocks[b].fill(0xEE);
        for (int i = 0; i < kBlockSize; ++i) {
            image.unknown.set(static_cast<std::size_t>(b * kBlockSize + i));
        }
    }
    image.blocks[4].fill(0x44);
    const std::string path = write_file("partial.json", encode_image(ImageFormat::json, image));
    const Outcome o = run(link, {"restore", path, "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[0]["skipped"], ordered_json({20, 21, 22}));
    EXPECT_EQ(block_of(link.card(), 4), image.blocks[4]);
    EXPECT_EQ(block_of(link.card(), 20), Block{});
}

TEST(SessionRestore, APartialRawDumpNeverReplacesWhatItCouldNotRead) {
    SimCardLink link(card_with_a_key_b_sector());
    const rfsim::Card before = link.card();
    const std::string path = temp_path("partial.mfd");
    Outcome o = run(link, {"dump", path, "--partial"});
    ASSERT_EQ(o.exit_code, kDumpIncomplete) << o.message;
    const std::string raw = read_file(path);
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(kImageSize));
    // What was read is kept: the access bytes of sector 6 and its key A; its data is unknown.
    EXPECT_EQ(to_hex(reinterpret_cast<const std::uint8_t*>(raw.data()) + 27 * 16, 16),
              initial_key() + to_hex(block_of(before, 27).data() + 6, 4) + "FFFFFFFFFFFF");
    const std::string marks = read_file(path + ".unknown");
    EXPECT_NE(marks.find("\n24 ????????????????\n"), std::string::npos) << marks;
    EXPECT_NE(marks.find("\n27 ..........??????\n"), std::string::npos) << marks;
    o = run(link, {"key", "set", "--b", kKeyB5, "--sector", "6", "restore", path, "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[1]["skipped"], ordered_json({24, 25, 26}));
    EXPECT_EQ(link.card().image, before.image);
    // Nor its trailer, whose key B the dump could not read.
    o = run(link, {"key", "set", "--b", initial_key(), "key", "set", "--b", kKeyB5, "--sector", "6",
                   "restore", path, "--trailers", "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[2]["skipped"], ordered_json({24, 25, 26, 27}));
    EXPECT_EQ(link.card().image, before.image);
}

TEST(SessionWrite, ATrailerTheCardWouldApplyOnlyInPartIsNotWritten) {
    // Sector 7, trailer 100: key B may write the keys, no key the access bits.
    rfsim::Card card = default_card();
    const auto fixed = access_bytes({0, 0, 0, 4});
    const std::string access = to_hex(fixed.data(), 3) + "69";
    set_block(&card, 31, initial_key() + access + initial_key());
    SimCardLink link(card);
    Outcome o = run(link, {"key", "set", "--b", initial_key(), "write", "31",
                           "A0A1A2A3A4A57F078869B0B1B2B3B4B5"});
    EXPECT_EQ(o.exit_code, kCardFailed);
    EXPECT_NE(o.message.find("would keep part of it: nothing written"), std::string::npos)
        << o.message;
    EXPECT_EQ(writes(link), 0u);
    EXPECT_EQ(block_of(link.card(), 31), block_of(card, 31));
    // The keys alone, the access bytes as they are: applied whole.
    o = run(link, {"key", "set", "--b", initial_key(), "write", "31",
                   "A0A1A2A3A4A5" + access + "B0B1B2B3B4B5"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(to_hex(block_of(link.card(), 31)).substr(6 * 2, 8), access);
}

TEST(SessionWrite, AccessBitsNoKeyCanChangeAgainNeedForce) {
    SimCardLink link(default_card());
    const std::string fixed = initial_key() + "00F0FF69" + initial_key();
    Outcome o = run(link, {"key", "set", "--b", initial_key(), "write", "7", fixed});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_NE(o.message.find("let no key change them again"), std::string::npos) << o.message;
    EXPECT_EQ(writes(link), 0u);
    EXPECT_EQ(block_of(link.card(), 7), block_of(default_card(), 7));
    o = run(link, {"key", "set", "--b", initial_key(), "write", "7", fixed, "--force"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;

    // The same for a restore of such a trailer: its own flag, --force does not imply it.
    SimCardLink other(default_card());
    CardImage image = image_of(other.card());
    std::vector<std::uint8_t> bytes;
    parse_hex(fixed, &bytes);
    std::copy(bytes.begin(), bytes.end(), image.blocks[7].begin());
    const std::string path = write_file("fixed.mfd", encode_image(ImageFormat::mfd, image));
    o = run(other, {"key", "set", "--b", initial_key(), "restore", path, "--trailers", "--force",
                    "--yes"});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_NE(o.message.find("--fixed-access"), std::string::npos) << o.message;
    EXPECT_EQ(writes(other), 0u);
    EXPECT_EQ(other.card().image, default_card().image);
    o = run(other, {"key", "set", "--b", initial_key(), "restore", path, "--trailers",
                    "--fixed-access", "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(block_of(other.card(), 7), image.blocks[7]);

    // A card that holds such bits already (trailer 100): its own dump restores without the flag.
    rfsim::Card held = default_card();
    const auto bits = access_bytes({0, 0, 0, 4});
    set_block(&held, 7, initial_key() + to_hex(bits.data(), 3) + "69" + initial_key());
    SimCardLink third(held);
    CardImage own = image_of(held);
    own.blocks[4].fill(0x44);
    const std::string same = write_file("same.mfd", encode_image(ImageFormat::mfd, own));
    o = run(third, {"key", "set", "--b", initial_key(), "restore", same, "--trailers", "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(block_of(third.card(), 4), own.blocks[4]);
    EXPECT_EQ(block_of(third.card(), 7), block_of(held, 7));
}

TEST(SessionNumbers, EveryNumberIsDecimal) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<int> blocks_read;
        long long value;  // of block 60 after the run, when it ran
    };
    const Case cases[] = {
        {{"value", "set", "60", "0100", "value", "read", "60"}, kOk, {}, 100},
        {{"value", "set", "60", "08", "value", "read", "60"}, kOk, {}, 8},
        {{"value", "set", "60", "-012", "value", "read", "60"}, kOk, {}, -12},
        {{"read", "--sector", "010"}, kOk, {40, 41, 42, 43}, 0},
        {{"read", "010"}, kOk, {10}, 0},
        {{"read", "04-07"}, kOk, {4, 5, 6, 7}, 0},
        {{"read", "4", "--len", "016"}, kOk, {4}, 0},
        {{"value", "set", "60", "0x10"}, kBadInput, {}, 0},
        {{"read", "0x10"}, kBadInput, {}, 0},
        {{"read", "--sector", "0x1"}, kBadInput, {}, 0},
        {{"read", "+4"}, kBadInput, {}, 0},
        {{"value", "set", "60", "1", "--addr", "0x1"}, kBadInput, {}, 0},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) {
            words += a + " ";
        }
        SCOPED_TRACE(words);
        SimCardLink link(default_card());
        const Outcome o = run(link, c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.message;
        if (c.exit_code != kOk) {
            EXPECT_TRUE(link.calls().empty());
            continue;
        }
        if (!c.blocks_read.empty()) {
            std::vector<int> read;
            for (const auto& r : o.results) {
                read.push_back(r["block"].get<int>());
            }
            EXPECT_EQ(read, c.blocks_read);
        } else {
            EXPECT_EQ(o.results.back()["value"].get<long long>(), c.value);
        }
    }
    Settings settings;
    std::vector<Step> steps;
    int exit_code = 0;
    std::vector<std::string> words = {"skerrick", "--port", "010", "card"};
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    ASSERT_TRUE(parse_command_line(4, argv.data(), &settings, &steps, &exit_code));
    EXPECT_EQ(settings.port, 10);
}

TEST(SessionLostCard, KeysDumpAndInfoStopAtOnce) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {{"keys"}, kNoCard},
        {{"dump", "card.json"}, kNoCard},
        {{"info"}, kNoCard},
        {{"restore", "image.mfd", "--yes"}, kNoCard},
    };
    const std::string image =
        write_file("image.mfd", encode_image(ImageFormat::mfd, image_of(default_card())));
    for (Case c : cases) {
        SCOPED_TRACE(c.args[0]);
        if (c.args[0] == "dump") {
            c.args[1] = temp_path(c.args[1]);
        } else if (c.args[0] == "restore") {
            c.args[1] = image;
        }
        SimCardLink link(default_card());
        link.leave_after(6);
        const Outcome o = run(link, c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.message;
        EXPECT_NE(o.message.find("6A82"), std::string::npos) << o.message;
        // One call into the empty field, not one for every key and sector.
        EXPECT_EQ(link.calls().size(), 7u);
        if (c.args[0] == "dump") {
            EXPECT_EQ(read_file(c.args[1]), "");
        }
    }
}

TEST(SessionValue, ALostReadBackSaysTheValueMayBeWritten) {
    rfsim::Card card = default_card();
    set_block(&card, 8, to_hex(encode_value_block({100, 8})));
    SimCardLink link(card);
    link.leave_after(3);  // login, read, write; the read back finds no card
    const Outcome o = run(link, {"value", "add", "8", "5"});
    EXPECT_EQ(o.exit_code, kNoCard) << o.message;
    EXPECT_NE(o.message.find("the value may already be written: read it (skerrick value read 8)"),
              std::string::npos)
        << o.message;
    EXPECT_EQ(o.message.find("did not read back as written"), std::string::npos) << o.message;
    ValueBlock v;
    ASSERT_TRUE(decode_value_block(block_of(link.card(), 8), &v));
    EXPECT_EQ(v.value, 105);
}

TEST(SessionInterrupt, RestoreFinishesTheBlockInFlightAndSaysWhatItWrote) {
    SimCardLink link(default_card());
    CardImage image = image_of(link.card());
    for (int b = 1; b < kBlockCount; ++b) {
        if (!is_trailer(b)) {
            image.blocks[b].fill(static_cast<std::uint8_t>(b));
        }
    }
    const std::string path = write_file("image.mfd", encode_image(ImageFormat::mfd, image));
    link.on_call([](const std::string& call) {
        if (call == "write 5") {
            std::raise(SIGINT);
        }
    });
    const Outcome o = run(link, {"restore", path, "--yes"});
    EXPECT_EQ(o.exit_code, kInterrupted) << o.message;
    EXPECT_NE(o.message.find("after 4 of 47 blocks: blocks 1, 2, 4, 5 written (sector 0 whole, "
                             "sector 1 in part)"),
              std::string::npos)
        << o.message;
    for (int b = 1; b < 12; ++b) {
        SCOPED_TRACE(b);
        if (!is_trailer(b)) {
            EXPECT_EQ(block_of(link.card(), b) == image.blocks[b], b <= 5);
        }
    }
}

TEST(SessionInterrupt, ValueStopsBeforeItsWriteOrSaysItWrote) {
    struct Case {
        const char* at;
        long long value_after;
        const char* said;
    };
    for (const Case c : {Case{"read 8", 100, "nothing written"},
                         Case{"write 8", 105, "after block 8 was written (value 105)"}}) {
        SCOPED_TRACE(c.at);
        rfsim::Card card = default_card();
        set_block(&card, 8, to_hex(encode_value_block({100, 8})));
        SimCardLink link(card);
        link.on_call([&](const std::string& call) {
            if (call == c.at) {
                std::raise(SIGINT);
            }
        });
        const Outcome o = run(link, {"value", "add", "8", "5", "read", "4"});
        EXPECT_EQ(o.exit_code, kInterrupted) << o.message;
        EXPECT_NE(o.message.find(c.said), std::string::npos) << o.message;
        ValueBlock v;
        ASSERT_TRUE(decode_value_block(block_of(link.card(), 8), &v));
        EXPECT_EQ(v.value, c.value_after);
        EXPECT_NE(link.calls().back(), "read 4");
    }
}

TEST(SessionRestore, TheImagesOwnKeysAndTheListsLogIn) {
    rfsim::Card card = default_card();
    // Sector 1 opens with the well-known FF key only; sector 2 with a key only the image holds.
    set_block(&card, 7, std::string("FFFFFFFFFFFF") + "FF078069" + "FFFFFFFFFFFF");
    set_block(&card, 11, std::string(kOtherKey) + "FF078069" + kOtherKey);
    SimCardLink link(card);
    CardImage image = image_of(card);
    image.blocks[5].fill(0x55);
    image.blocks[9].fill(0x99);
    const std::string path = write_file("image.json", encode_image(ImageFormat::json, image));
    const Outcome o = run(link, {"restore", path, "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(block_of(link.card(), 5), image.blocks[5]);
    EXPECT_EQ(block_of(link.card(), 9), image.blocks[9]);
}

TEST(SessionRestore, ReadOnlyBlocksThatMatchAreNoReasonToRefuse) {
    rfsim::Card card = default_card();
    // Sector 5: block 20 read-only for both keys (010), the others as usual.
    const auto bits = access_bytes({2, 0, 0, 3});
    set_block(&card, 23, initial_key() + to_hex(bits.data(), 3) + "69" + initial_key());
    set_block(&card, 20, "20202020202020202020202020202020");
    SimCardLink link(card);
    CardImage image = image_of(card);
    image.blocks[21].fill(0x21);
    std::string path = write_file("same.mfd", encode_image(ImageFormat::mfd, image));
    Outcome o =
        run(link, {"key", "set", "--b", initial_key(), "restore", path, "--trailers", "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[1]["unchanged"], ordered_json({20}));
    EXPECT_EQ(block_of(link.card(), 21), image.blocks[21]);

    // Differing, it is named, and nothing is written unless --skip-unwritable.
    image.blocks[20].fill(0x77);
    image.blocks[22].fill(0x22);
    path = write_file("differs.mfd", encode_image(ImageFormat::mfd, image));
    const std::size_t before = writes(link);
    o = run(link, {"restore", path, "--yes"});
    EXPECT_EQ(o.exit_code, kCardFailed);
    EXPECT_NE(o.message.find("no key given may write block 20 of sector 5"), std::string::npos)
        << o.message;
    EXPECT_EQ(writes(link), before);
    o = run(link, {"restore", path, "--skip-unwritable", "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[0]["unwritable"], ordered_json({20}));
    EXPECT_EQ(block_of(link.card(), 22), image.blocks[22]);
    EXPECT_EQ(to_hex(block_of(link.card(), 20)), "20202020202020202020202020202020");
}

TEST(SessionRestore, AnImageWithNoKnownBlockIsRefused) {
    SimCardLink link(default_card());
    const std::string path = write_file("empty.mct", "");
    const Outcome o = run(link, {"restore", path, "--yes"});
    EXPECT_EQ(o.exit_code, kBadInput) << o.message;
    EXPECT_NE(o.message.find("nothing to restore"), std::string::npos) << o.message;
    EXPECT_TRUE(link.calls().empty());
}

TEST(SessionRestore, TheQuestionTakesYesInAnyCase) {
    for (const char* yes : {"y", "Y", "yes", "YES", "Yes"}) {
        EXPECT_TRUE(confirmed(yes)) << yes;
    }
    for (const char* no : {"", "n", "no", "yess", " y"}) {
        EXPECT_FALSE(confirmed(no)) << no;
    }
}

TEST(SessionKeys, TheChosenKeyAndTypeAreTriedFirst) {
    struct Case {
        std::vector<std::string> args;
        std::string first_login;
    };
    const Case cases[] = {
        {{"read", "8"}, "login 2 A " + initial_key()},
        {{"key", "set", "--b", kOtherKey, "read", "8"}, std::string("login 2 B ") + kOtherKey},
        {{"key", "set", "--b", kOtherKey, "--sector", "2", "read", "8"},
         std::string("login 2 B ") + kOtherKey},
        {{"key", "set", "--b", kOtherKey, "key", "set", kKeyB5, "read", "8"},
         std::string("login 2 A ") + kKeyB5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_login);
        SimCardLink link(default_card());
        run(link, c.args);
        ASSERT_FALSE(link.calls().empty());
        EXPECT_EQ(link.calls()[0], c.first_login);
    }
}

TEST(SessionMessages, SayWhatIsWrong) {
    rfsim::Card card = default_card();
    set_block(&card, 12, "00112233000000000000000000000000");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* said;
        const char* not_said;
    };
    const Case cases[] = {
        {{"read", "--sector", "-1"}, kBadInput, "--sector: takes 0 to 15", "a block is required"},
        {{"read", "4-7", "--len", "4"}, kBadInput, "--len reads part of one block", ""},
        {{"read", "--sector", "1", "--len", "4"}, kBadInput, "--len reads part of one block", ""},
        {{"value", "read", "12"}, kRefused, "is not a value block", "nothing written"},
        {{"value", "add", "12", "1"}, kRefused, "nothing written", ""},
        {{"frobnicate"},
         kBadInput,
         "'frobnicate' is not a subcommand; the subcommands: card, read",
         "A subcommand is required"},
        {{"--port", "3", "frob", "read", "4"}, kBadInput, "'frob' is not a subcommand", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        SimCardLink link(card);
        const Outcome o = run(link, c.args);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.message;
        EXPECT_NE(o.message.find(c.said), std::string::npos) << o.message;
        if (*c.not_said != 0) {
            EXPECT_EQ(o.message.find(c.not_said), std::string::npos) << o.message;
        }
        EXPECT_EQ(writes(link), 0u);
    }
}

TEST(SessionRead, TextOverARangeMasksTheTrailer) {
    SimCardLink link(default_card());
    set_block(&link.card(), 4, "48656C6C6F0000000000000000000000");
    Outcome o = run(link, {"read", "--sector", "1", "--text"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    ASSERT_EQ(o.results.size(), 4u);
    EXPECT_EQ(o.results[0]["text"], "Hello");
    EXPECT_EQ(o.results[3]["data"],
              "************" + to_hex(block_of(link.card(), 7).data() + 6, 4) + "************");
    o = run(link, {"read", "7", "--text"});
    EXPECT_EQ(o.exit_code, kBadInput);
    o = run(link, {"--show-keys", "read", "4-7", "--text"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_TRUE(o.results[3].contains("text"));
}

TEST(SessionKeys, KeyAAndKeyBOfEachSector) {
    rfsim::Card card = default_card();
    // Sector 3: key A from the built-in list (FF), key B from the key file; sector 4: key B
    // readable (transport trailer), so no key B is reported as opening it.
    set_block(&card, 15, std::string("FFFFFFFFFFFF") + "7F078869" + kOtherKey);
    set_block(&card, 19, initial_key() + "FF078069" + kOtherKey);
    SimCardLink link(card);
    const std::string keys = write_file("keys.txt", std::string(kOtherKey) + "\n");
    const Outcome o = run(link, {"--keys", keys, "--show-keys", "keys"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    const ordered_json& table = o.results[0]["sectors"];
    ASSERT_EQ(table.size(), 16u);
    EXPECT_EQ(table[0]["key_a"], initial_key());
    EXPECT_EQ(table[0]["key_b"], initial_key());
    EXPECT_EQ(table[3]["key_a"], "FFFFFFFFFFFF");
    EXPECT_EQ(table[3]["key_b"], kOtherKey);
    // A key B that reads back logs in, but opens nothing.
    EXPECT_TRUE(table[3]["key_b_opens"].get<bool>());
    EXPECT_EQ(table[4]["key_b"], kOtherKey);
    EXPECT_FALSE(table[4]["key_b_opens"].get<bool>());
    EXPECT_EQ(writes(link), 0u);
}

TEST(SessionValue, SetAddSubReadAndARefusedBlock) {
    SimCardLink link(default_card());
    Outcome o = run(link, {"value", "set", "8", "1000", "value", "add", "8", "234", "value", "sub",
                           "8", "34", "value", "read", "8"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[3]["value"], 1200);
    EXPECT_EQ(o.results[3]["address"], 8);
    const Block b = block_of(link.card(), 8);
    EXPECT_EQ(to_hex(b),
              "B0040000"
              "4FFBFFFF"
              "B0040000"
              "08F708F7");

    set_block(&link.card(), 10, "00112233000000000000000000000000");
    o = run(link, {"value", "add", "10", "1"});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_EQ(to_hex(block_of(link.card(), 10)), "00112233000000000000000000000000");
    o = run(link, {"value", "set", "8", "2147483647", "value", "add", "8", "1"});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_NE(o.message.find("would leave the 32-bit range"), std::string::npos);
}

}  // namespace
}  // namespace skerrick_tool
