// The session's restores and writes in-process: the guards that keep a card's data and its
// sectors, what a partial image leaves alone, the keys a restore tries, Ctrl+C.
#include <gtest/gtest.h>

#include <csignal>

#include "session_test_support.h"
#include "value_block.h"

namespace skerrick_tool {
namespace session_test {
namespace {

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

}  // namespace
}  // namespace session_test
}  // namespace skerrick_tool
