// The command's session on every card size (Mini, 1K, 2K, 4K) in-process, over the simulator's
// card model: the size as the card tells it, every block of each size reached, the bounds named
// in messages, and the serial reader's limit on a 4K card's 16-block sectors.
#include <gtest/gtest.h>

#include "session_test_support.h"
#include "value_block.h"

namespace skerrick_tool {
namespace session_test {
namespace {

// A card of the size whose every data block holds its own number, so that a block read from
// the wrong place shows.
rfsim::Card sized_card(CardSize size) {
    rfsim::Card card = rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, key_bytes(initial_key()),
                                                layout_of(size));
    for (int b = 1; b < block_count(card.layout); ++b) {
        if (!is_trailer(card.layout, b)) {
            std::fill_n(card.image.begin() + b * kBlockSize, kBlockSize,
                        static_cast<std::uint8_t>(b));
        }
    }
    return card;
}

bool logged_in_to(const SimCardLink& link, int sector) {
    const std::string call = "login " + std::to_string(sector) + " ";
    for (const std::string& c : link.calls()) {
        if (c.rfind(call, 0) == 0) {
            return true;
        }
    }
    return false;
}

struct SizeCase {
    CardSize size;
    std::vector<std::string> options;  // --size where the card's answer cannot tell it
    int blocks;
};

const SizeCase kSizes[] = {
    {CardSize::mini, {}, 20},
    {CardSize::k1, {}, 64},
    {CardSize::k2, {"--size", "2k"}, 128},
    {CardSize::k4, {}, 256},
};

TEST(SessionSizes, EverySizeDumpsAsTheCardHoldsIt) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(layout_of(c.size).name);
        for (bool reader_tells : {true, false}) {
            SCOPED_TRACE(reader_tells ? "SAK from the reader" : "SAK from block 0");
            SimCardLink link(sized_card(c.size));
            if (!reader_tells) {
                link.as_serial_reader();
            }
            if (!reader_tells && c.size == CardSize::k4) {
                continue;  // the serial reader's limit: SessionSizes.TheSerialReader...
            }
            const std::string path = temp_path("card.mfd");
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"dump", path});
            const Outcome o = run(link, args);
            ASSERT_EQ(o.exit_code, kOk) << o.message;
            EXPECT_EQ(o.results[0]["blocks_read"], c.blocks);
            EXPECT_EQ(read_file(path),
                      std::string(link.card().image.begin(), link.card().image.end()));
        }
    }
}

TEST(SessionSizes, A2KCardAnswersAsA1KWithoutSize) {
    SimCardLink link(sized_card(CardSize::k2));
    const Outcome o = run(link, {"card"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[0]["size"], "1K");
    const Outcome told = run(link, {"--size", "2k", "card"});
    EXPECT_EQ(told.results[0]["size"], "2K");
}

TEST(SessionSizes, BlocksAndSectorsOfEachSizeAndTheirBounds) {
    struct Case {
        CardSize size;
        std::vector<std::string> args;
        int exit_code;
        std::vector<int> blocks;  // read, in order
        const char* said;
    };
    const Case cases[] = {
        {CardSize::k4, {"read", "200"}, kOk, {200}, ""},
        {CardSize::k4, {"read", "126-130"}, kOk, {126, 127, 128, 129, 130}, ""},
        {CardSize::k4,
         {"read", "--sector", "39"},
         kOk,
         {240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255},
         ""},
        {CardSize::mini, {"read", "--sector", "4"}, kOk, {16, 17, 18, 19}, ""},
        {CardSize::mini,
         {"read", "20"},
         kBadInput,
         {},
         "block 20 is outside the card (blocks 0 to 19 of this Mini card)"},
        {CardSize::k1,
         {"read", "--sector", "16"},
         kBadInput,
         {},
         "sector 16 is outside this 1K card (sectors 0 to 15)"},
        {CardSize::k2,
         {"--size", "2k", "write", "128", "00"},
         kBadInput,
         {},
         "block 128 is outside the card (blocks 0 to 127 of this 2K card)"},
        {CardSize::k1,
         {"key", "change", "5A3C9E1700000000", "0123456789ABCDEF", "--sector", "16"},
         kBadInput,
         {},
         "sector 16 is not a 4-block sector of this 1K card"},
        {CardSize::k4,
         {"key", "change", "5A3C9E1700000000", "0123456789ABCDEF", "--sector", "32"},
         kBadInput,
         {},
         "--sector: takes 0 to 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        SimCardLink link(sized_card(c.size));
        const Outcome o = run(link, c.args);
        ASSERT_EQ(o.exit_code, c.exit_code) << o.message;
        EXPECT_NE(o.message.find(c.said), std::string::npos) << o.message;
        ASSERT_EQ(o.results.size(), c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(o.results[i]["block"], c.blocks[i]);
            if (!is_trailer(link.card().layout, c.blocks[i])) {
                EXPECT_EQ(o.results[i]["data"],
                          to_hex(block_of(link.card(), c.blocks[i]).data(), kBlockSize));
            }
        }
        EXPECT_EQ(writes(link), 0u);
    }
}

TEST(SessionSizes, ValueAndWriteInA16BlockSector) {
    SimCardLink link(sized_card(CardSize::k4));
    Outcome o = run(link, {"value", "set", "201", "1234"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    o = run(link, {"value", "add", "201", "66"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    ValueBlock v;
    ASSERT_TRUE(decode_value_block(block_of(link.card(), 201), &v));
    EXPECT_EQ(v.value, 1300);
    o = run(link, {"write", "250", "CAFE"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(to_hex(block_of(link.card(), 250)), "CAFE0000000000000000000000000000");
    // Neighbours of the 16-block sector untouched.
    EXPECT_EQ(block_of(link.card(), 249)[0], 249);
    EXPECT_EQ(block_of(link.card(), 202)[0], 202);
}

TEST(SessionSizes, TheSerialReaderSaysWhat16BlockSectorsNeed) {
    SimCardLink link(sized_card(CardSize::k4));
    link.as_serial_reader();
    const Outcome read = run(link, {"--size", "4k", "read", "130"});
    EXPECT_EQ(read.exit_code, kCardFailed) << read.message;
    EXPECT_NE(read.message.find("blocks 128 to 255 (the 16-block sectors) need a PC/SC or PN532 "
                                "reader"),
              std::string::npos)
        << read.message;
    // A dump reads the 4-block sectors and names the rest, without trying them.
    const std::string path = temp_path("card.json");
    const Outcome dump = run(link, {"dump", path});
    EXPECT_EQ(dump.exit_code, kDumpIncomplete) << dump.message;
    EXPECT_EQ(dump.results[0]["blocks_read"], 128);
    EXPECT_EQ(dump.results[0]["unreadable"].size(), 128u);
    EXPECT_FALSE(logged_in_to(link, 32));
    EXPECT_TRUE(logged_in_to(link, 31));
    const Outcome keys = run(link, {"keys"});
    ASSERT_EQ(keys.exit_code, kOk) << keys.message;
    EXPECT_EQ(keys.results[0]["sectors"].size(), 32u);
    EXPECT_EQ(keys.results[0]["unreached_sectors"].size(), 8u);
}

TEST(SessionSizes, RestoreOfA4KImageAndOfAnotherSize) {
    SimCardLink link(sized_card(CardSize::k4));
    const std::string path = temp_path("card.mfd");
    ASSERT_EQ(run(link, {"dump", path}).exit_code, kOk);
    set_block(&link.card(), 140, "0102030405060708090A0B0C0D0E0F10");
    set_block(&link.card(), 4, "0102030405060708090A0B0C0D0E0F10");
    const Outcome o = run(link, {"restore", path, "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(read_file(path), std::string(link.card().image.begin(), link.card().image.end()));
    // A 1K card's image on a 4K card: refused, whatever --force says.
    SimCardLink small(sized_card(CardSize::k1));
    const std::string small_path = temp_path("small.mfd");
    ASSERT_EQ(run(small, {"dump", small_path}).exit_code, kOk);
    const std::size_t before = writes(link);
    const Outcome other = run(link, {"restore", small_path, "--yes", "--force"});
    EXPECT_EQ(other.exit_code, kRefused) << other.message;
    EXPECT_NE(other.message.find("the image is of a 1K card, the card in the field is a 4K"),
              std::string::npos)
        << other.message;
    EXPECT_EQ(writes(link), before);
}

TEST(SessionSizes, InfoOfA4KCardDecodesEach16BlockSectorsGroups) {
    rfsim::Card card = sized_card(CardSize::k4);
    // Sector 33 (blocks 144 to 159): blocks 144-148 transport, 149-153 read-only (010), 154-158
    // value blocks (110), the trailer as shipped (001).
    const auto access = access_bytes({0, 2, 6, 1});
    set_block(&card, 159, initial_key() + to_hex(access.data(), 3) + "69" + initial_key());
    SimCardLink link(card);
    const Outcome o = run(link, {"info"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    const ordered_json& d = o.results[0];
    EXPECT_EQ(d["size"], "4K");
    EXPECT_EQ(d["answer_fits_size"], true);
    ASSERT_EQ(d["sectors"].size(), 40u);
    const ordered_json& blocks = d["sectors"][33]["blocks"];
    ASSERT_EQ(blocks.size(), 16u);
    const std::pair<int, const char*> bits[] = {{0, "000"},  {4, "000"},  {5, "010"}, {9, "010"},
                                                {10, "110"}, {14, "110"}, {15, "001"}};
    for (const auto& [index, want] : bits) {
        EXPECT_EQ(blocks[index]["block"], 144 + index);
        EXPECT_EQ(blocks[index]["bits"], want) << "block " << 144 + index;
    }
}

TEST(SessionSizes, ViewChecksSakAndAtqaAgainstTheSize) {
    // A 4K image whose block 0 says SAK 08 (a 1K card's): a reader would take it for a 1K card.
    rfsim::Card card = sized_card(CardSize::k4);
    card.image[5] = 0x08;
    const std::string path =
        write_file("card.mfd", std::string(card.image.begin(), card.image.end()));
    SimCardLink link(sized_card(CardSize::k1));
    const Outcome o = run(link, {"view", path});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(o.results[0]["size"], "4K");
    EXPECT_EQ(o.results[0]["answer_fits_size"], false);
    const Outcome mini = run(link, {"view", write_file("mini.mfd", [] {
                                        const rfsim::Card m = sized_card(CardSize::mini);
                                        return std::string(m.image.begin(), m.image.end());
                                    }())});
    EXPECT_EQ(mini.results[0]["size"], "Mini");
    EXPECT_EQ(mini.results[0]["answer_fits_size"], true);
    EXPECT_EQ(mini.results[0]["sectors"].size(), 5u);
}

}  // namespace
}  // namespace session_test
}  // namespace skerrick_tool
