// Magic cards in-process over the simulator's card model: uid set, restore --block0 and info on
// gen1a, gen2 and genuine cards, with and without a link that sends raw frames.
#include <gtest/gtest.h>

#include "session_test_support.h"

namespace skerrick_tool {
namespace session_test {
namespace {

void parse_hex_block(const std::string& hex, Block* out) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(parse_hex(hex, &bytes));
    ASSERT_EQ(bytes.size(), out->size());
    std::copy(bytes.begin(), bytes.end(), out->begin());
}

rfsim::Card card_of(rfsim::Magic magic) {
    rfsim::Card card = default_card();
    card.magic = magic;
    return card;
}

struct Kind {
    const char* name;
    rfsim::Magic magic;
    bool raw_frames;   // the link sends raw frames (the PN532)
    bool writable;     // block 0 takes the write
    const char* said;  // the gen1a unlock, as the results say it
};

const Kind kKinds[] = {
    {"gen1a", rfsim::Magic::gen1a, true, true, "answered"},
    {"gen2", rfsim::Magic::gen2, true, true, "not answered"},
    {"gen2 over a link without raw frames", rfsim::Magic::gen2, false, true, "not sent"},
    {"genuine", rfsim::Magic::none, true, false, "not answered"},
    {"genuine over a link without raw frames", rfsim::Magic::none, false, false, "not sent"},
    // A gen1a card where the unlock cannot be sent is not told from a genuine one.
    {"gen1a over a link without raw frames", rfsim::Magic::gen1a, false, false, "not sent"},
};

SimCardLink link_for(const Kind& k) {
    SimCardLink link(card_of(k.magic));
    if (!k.raw_frames) {
        link.without_raw_frames();
    }
    return link;
}

TEST(SessionUidSet, WritesTheUidAndItsBccOnMagicCardsOnly) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        SimCardLink link = link_for(k);
        const Block before = block_of(link.card(), 0);
        const Outcome o = run(link, {"uid", "set", "1122334F", "--yes"});
        const Block after = block_of(link.card(), 0);
        ASSERT_FALSE(o.results.empty()) << o.message;
        EXPECT_EQ(o.results[0]["gen1a_unlock"], k.said);
        if (!k.writable) {
            EXPECT_EQ(o.exit_code, kRefused);
            EXPECT_NE(o.message.find("genuine card"), std::string::npos) << o.message;
            EXPECT_NE(o.message.find("nothing written"), std::string::npos) << o.message;
            EXPECT_EQ(o.message.find("cannot be sent") != std::string::npos, !k.raw_frames)
                << o.message;
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(o.exit_code, kOk) << o.message;
        // The UID, its BCC (11^22^33^4F), and the card's SAK, ATQA and maker bytes as they were.
        Block want = before;
        const std::uint8_t uid[] = {0x11, 0x22, 0x33, 0x4F, 0x11 ^ 0x22 ^ 0x33 ^ 0x4F};
        std::copy(std::begin(uid), std::end(uid), want.begin());
        EXPECT_EQ(to_hex(after), to_hex(want));
        EXPECT_EQ(o.results[0]["block0"], to_hex(want));
        // A gen1a card is written through its back door, never by a logged-in write.
        EXPECT_EQ(writes(link) == 0, k.magic == rfsim::Magic::gen1a);
        // Every other block as it was.
        for (int b = 1; b < kBlockCount; ++b) {
            EXPECT_EQ(block_of(link.card(), b), block_of(default_card(), b)) << b;
        }
    }
}

TEST(SessionUidSet, ABlockZeroThatWouldNotSelectNeedsForce) {
    struct Case {
        std::string uid;
        bool force;
        int exit_code;
        const char* said;
    };
    const Case cases[] = {
        {"88112233", false, kRefused, "cascade tag"},
        {"88112233", true, kOk, ""},
        {"11223344556677", false, kRefused, "has a 4-byte UID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        SimCardLink link(card_of(rfsim::Magic::gen1a));
        std::vector<std::string> args{"uid", "set", c.uid, "--yes"};
        if (c.force) {
            args.push_back("--force");
        }
        const Block before = block_of(link.card(), 0);
        const Outcome o = run(link, args);
        EXPECT_EQ(o.exit_code, c.exit_code) << o.message;
        EXPECT_NE(o.message.find(c.said), std::string::npos) << o.message;
        EXPECT_EQ(block_of(link.card(), 0) != before, c.exit_code == kOk);
    }
}

TEST(SessionUidSet, ASevenByteUidCardKeepsEverythingAfterItsUid) {
    rfsim::Card card = rfsim::make_default_card({0x04, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F},
                                                key_bytes(initial_key()));
    card.magic = rfsim::Magic::gen1a;
    SimCardLink link(card);
    const Block before = block_of(link.card(), 0);
    Outcome o = run(link, {"uid", "set", "11223344", "--yes"});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_NE(o.message.find("has a 7-byte UID"), std::string::npos) << o.message;
    o = run(link, {"uid", "set", "04112233445566", "--yes"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(to_hex(block_of(link.card(), 0)), "04112233445566" + to_hex(before).substr(14));
}

TEST(SessionUidSet, TheUidLengthFromANumberOfEightDigitsIsBlockZerosCheckByte) {
    Block four{}, seven{};
    parse_hex_block("5A3C9E17EF0804006263646566676869", &four);
    parse_hex_block("041A2B3C4D5E6F084400626364656667", &seven);
    EXPECT_EQ(uid_length_of("5A3C9E17", four), 4);
    EXPECT_EQ(uid_length_of("041A2B3C", seven), 7);
    EXPECT_EQ(uid_length_of("041A2B3C4D5E6F", seven), 7);
}

TEST(SessionUidSet, TheUidTakesFourOrSevenBytesOfHex) {
    for (const char* uid : {"112233", "1122334455", "11223344556677FF", "1122334G"}) {
        SCOPED_TRACE(uid);
        SimCardLink link(card_of(rfsim::Magic::gen1a));
        const Outcome o = run(link, {"uid", "set", uid, "--yes"});
        EXPECT_EQ(o.exit_code, kBadInput);
        EXPECT_TRUE(link.calls().empty());
    }
}

TEST(SessionUidSet, NotConfirmedWritesNothing) {
    SimCardLink link(card_of(rfsim::Magic::gen1a));
    const Block before = block_of(link.card(), 0);
    std::istringstream no("n\n");
    std::streambuf* saved = std::cin.rdbuf(no.rdbuf());
    const Outcome o = run(link, {"uid", "set", "11223344"});
    std::cin.rdbuf(saved);
    EXPECT_EQ(o.exit_code, kRefused) << o.message;
    EXPECT_NE(o.message.find("not confirmed"), std::string::npos) << o.message;
    EXPECT_EQ(block_of(link.card(), 0), before);
}

// Another card's image: its own UID in block 0 and its own data in block 5.
std::string other_card_image() {
    rfsim::Card other =
        rfsim::make_default_card({0xC0, 0xFF, 0xEE, 0x11}, key_bytes(initial_key()));
    set_block(&other, 5, "00112233445566778899AABBCCDDEEFF");
    return write_file("other.mfd", std::string(other.image.begin(), other.image.end()));
}

TEST(SessionRestoreBlock0, ClonesAnotherCardOntoAMagicCardOnly) {
    const std::string image = other_card_image();
    const std::string wanted = read_file(image);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        SimCardLink link = link_for(k);
        const std::vector<std::uint8_t> before = link.card().image;
        const Outcome o = run(link, {"restore", image, "--block0", "--yes"});
        if (!k.writable) {
            EXPECT_EQ(o.exit_code, kRefused);
            EXPECT_NE(o.message.find("genuine card"), std::string::npos) << o.message;
            EXPECT_EQ(link.card().image, before);
            continue;
        }
        ASSERT_EQ(o.exit_code, kOk) << o.message;
        EXPECT_EQ(std::string(link.card().image.begin(), link.card().image.end()), wanted);
        EXPECT_TRUE(o.results[0]["block0"].get<bool>());
        EXPECT_EQ(o.results[0]["written"], 48);
    }
}

TEST(SessionRestoreBlock0, WithoutItAnotherCardsImageStillNeedsForce) {
    SimCardLink link(card_of(rfsim::Magic::gen1a));
    const Outcome o = run(link, {"restore", other_card_image(), "--yes"});
    EXPECT_EQ(o.exit_code, kRefused);
    EXPECT_NE(o.message.find("C0FFEE11"), std::string::npos) << o.message;
}

TEST(SessionRestoreBlock0, ABadBlockZeroIsRefusedBeforeTheCardUnlessForced) {
    rfsim::Card other = default_card();
    set_block(&other, 0, "C0FFEE11000804006263646566676869");  // BCC 00, not 10
    const std::string image =
        write_file("bad.mfd", std::string(other.image.begin(), other.image.end()));
    SimCardLink link(card_of(rfsim::Magic::gen1a));
    Outcome o = run(link, {"restore", image, "--block0", "--yes"});
    EXPECT_EQ(o.exit_code, kBadInput);
    EXPECT_NE(o.message.find("BCC 00"), std::string::npos) << o.message;
    EXPECT_TRUE(link.calls().empty());
    o = run(link, {"restore", image, "--block0", "--yes", "--force"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(to_hex(block_of(link.card(), 0)), "C0FFEE11000804006263646566676869");
}

TEST(SessionRestoreBlock0, ADryRunWritesNothing) {
    SimCardLink link(card_of(rfsim::Magic::gen1a));
    const std::vector<std::uint8_t> before = link.card().image;
    const Outcome o = run(link, {"restore", other_card_image(), "--block0", "--dry-run"});
    ASSERT_EQ(o.exit_code, kOk) << o.message;
    EXPECT_EQ(link.card().image, before);
    EXPECT_EQ(writes(link), 0u);
}

TEST(SessionInfo, SaysWhetherTheCardAnsweredTheGen1aUnlock) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        SimCardLink link = link_for(k);
        const Outcome o = run(link, {"info"});
        ASSERT_EQ(o.exit_code, kOk) << o.message;
        EXPECT_EQ(o.results[0]["gen1a_unlock"], k.said);
        EXPECT_EQ(writes(link), 0u);
    }
}

}  // namespace
}  // namespace session_test
}  // namespace skerrick_tool
