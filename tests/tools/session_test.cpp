// The command's session in-process, over the simulator's card model: each step as the command
// line gives it, its results and what it left on the card. Restores and writes: session_write_test.
#include <gtest/gtest.h>

#include <csignal>

#include "session_test_support.h"
#include "value_block.h"

namespace skerrick_tool {
namespace session_test {
namespace {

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
        {{"read", "--sector", "-1"}, kBadInput, "--sector: takes 0 to 39", "a block is required"},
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
}  // namespace session_test
}  // namespace skerrick_tool
