// Cards of every size and both UID lengths in the card model and on each face: the default card's
// block 0, the 16-block sectors' access bits, the bounds each face names, and the SAK and ATQA
// the PN532 lists.
#include <gtest/gtest.h>

#include <string>

#include "card.h"
#include "pn532.h"
#include "reader.h"
#include "sim_test_util.h"
#include "storage_card.h"

namespace rfsim {
namespace {

using rfsim_test::bytes;
using rfsim_test::hex;
using rfsim_test::key_of;
using rfsim_test::kTestKey;
using skerrick_tool::CardSize;
using skerrick_tool::layout_of;

const Uid kUid4 = bytes("5A3C9E17");
const Uid kUid7 = bytes("04A1B2C3D4E5F6");

std::string block_hex(const Card& card, int block) {
    return to_hex(card.image.data() + block * kBlockSize, kBlockSize);
}

// Block 0 of each size and UID length: the UID, for 4 bytes its BCC, the SAK, the ATQA lower byte
// first, then the manufacturer bytes; block 1 stays empty.
TEST(CardSizes, DefaultCardsHoldTheirSizesSakAndAtqaInBlockZero) {
    const struct {
        CardSize size;
        const Uid& uid;
        const char* block0;
    } cases[] = {
        {CardSize::mini, kUid4, "5A3C9E17EF09040062636465666768 69"},
        {CardSize::k1, kUid4, "5A3C9E17EF08040062636465666768 69"},
        {CardSize::k2, kUid4, "5A3C9E17EF08040062636465666768 69"},
        {CardSize::k4, kUid4, "5A3C9E17EF18020062636465666768 69"},
        {CardSize::k1, kUid7, "04A1B2C3D4E5F608440062636465 6667"},
        {CardSize::k4, kUid7, "04A1B2C3D4E5F618420062636465 6667"},
    };
    for (const auto& c : cases) {
        const Card card = make_default_card(c.uid, key_of(kTestKey), layout_of(c.size));
        SCOPED_TRACE(std::string(card.layout.name) + " " + hex(c.uid));
        EXPECT_EQ(card.image.size(), static_cast<std::size_t>(byte_count(layout_of(c.size))));
        EXPECT_EQ(block_hex(card, 0), hex(bytes(c.block0)));
        EXPECT_EQ(block_hex(card, 1), std::string(32, '0'));
        EXPECT_EQ(card_uid(card), c.uid);
        EXPECT_EQ(auth_uid(card), Uid(c.uid.end() - 4, c.uid.end()));
        // Read back from its image, the card is the same size with the same UID.
        const Card again = card_from_image(card.image);
        EXPECT_EQ(again.layout, card.layout);
        EXPECT_EQ(card_uid(again), c.uid);
        EXPECT_EQ(card_atqa(again), skerrick_tool::atqa_of(card.layout, int(c.uid.size())));
        // Every sector opens with the key, the 16-block ones too.
        for (int s = 0; s < sector_count(card.layout); ++s) {
            Card open = card;
            ASSERT_EQ(login(open, s, KeyType::B, key_of(kTestKey)), LoginResult::ok) << s;
        }
    }
}

// Sector 33 of a 4K card (blocks 144 to 159): groups of five blocks under one C1 C2 C3 each,
// here group 1 (blocks 149 to 153) read-only, the others transport, the trailer 011.
TEST(CardSizes, ASixteenBlockSectorsGroupsOfFiveShareTheirAccessBits) {
    Card card = make_default_card(kUid4, key_of(kTestKey), layout_of(CardSize::k4));
    const auto access = encode_access({0, 2, 0, 3});
    std::copy(access.begin(), access.end(), card.image.begin() + 159 * kBlockSize + kAccessOffset);
    ASSERT_EQ(login(card, 33, KeyType::B, key_of(kTestKey)), LoginResult::ok);
    Block data{};
    data.fill(0x5A);
    for (int b = 144; b < 159; ++b) {
        const bool read_only = b >= 149 && b <= 153;
        EXPECT_EQ(write_block(card, b, data).result,
                  read_only ? AccessResult::denied : AccessResult::ok)
            << b;
        Block out{};
        EXPECT_EQ(read_block(card, b, out), AccessResult::ok) << b;
    }
    // The login holds for this sector's 16 blocks only.
    Block out{};
    EXPECT_EQ(read_block(card, 143, out), AccessResult::no_login);
    EXPECT_EQ(read_block(card, 160, out), AccessResult::no_login);
    // The trailer is the sector's last block: key B reads its access bytes back.
    ASSERT_EQ(read_block(card, 159, out), AccessResult::ok);
    EXPECT_EQ(to_hex(out.data() + kAccessOffset, 3), to_hex(access.data(), 3));
}

// The card application numbers blocks 4 * sector + index, so on a 4K card it logs in to the
// 4-block sectors 0 to 31 only; the storage-card commands reach every block by number.
TEST(CardSizes, EachFaceNamesTheCardsOwnBounds) {
    Reader reader({make_default_card(kUid7, key_of(kTestKey), layout_of(CardSize::k4))});
    const auto run = [&](const std::string& h) {
        const auto c = bytes(h);
        return reader.handle(c.data(), c.size());
    };
    ASSERT_EQ(run(rfsim_test::select_command("Accounter App")).sw, sw::kOk);
    EXPECT_EQ(hex(run("400A000000").data), "C3D4E5F6") << "the serial number: the UID's last four";
    EXPECT_EQ(run(std::string("4008") + "1F" + "0006" + kTestKey).sw, sw::kOk);
    EXPECT_EQ(run("4002017F00").sw, sw::kOk) << "block 127, the last of sector 31";
    EXPECT_EQ(run(std::string("4008") + "20" + "0006" + kTestKey).sw, sw::kWrongP1P2);

    StorageCard storage(reader);
    const auto apdu = [&](const std::string& h) {
        const auto c = bytes(h);
        return storage.handle(c.data(), c.size());
    };
    EXPECT_EQ(hex(apdu("FFCA000000").data), hex(kUid7));
    ASSERT_EQ(apdu(std::string("FF82000006") + kTestKey).sw, sw::kOk);
    EXPECT_EQ(apdu("FF860000050100CF6000").sw, sw::kOk) << "block 207, sector 36";
    EXPECT_EQ(apdu("FFB000C010").sw, sw::kOk) << "block 192, the sector's first";
    EXPECT_EQ(apdu("FFB000BF10").sw, sw::kSecurity) << "block 191, sector 35";
    EXPECT_EQ(apdu("FFB0010010").sw, sw::kNotFound) << "no block 256";
}

// The PN532 lists each card with its size's SAK and ATQA and its whole UID, and authenticates
// with the UID's last four bytes.
TEST(CardSizes, ThePn532ListsEachSizeAndUidLengthWithItsSakAndAtqa) {
    const struct {
        CardSize size;
        const Uid& uid;
        const char* listed;  // Tg, SENS_RES, SEL_RES, UID length, UID
    } cases[] = {
        {CardSize::mini, kUid4, "01 0004 09 04 5A3C9E17"},
        {CardSize::k1, kUid4, "01 0004 08 04 5A3C9E17"},
        {CardSize::k2, kUid7, "01 0044 08 07 04A1B2C3D4E5F6"},
        {CardSize::k4, kUid4, "01 0002 18 04 5A3C9E17"},
        {CardSize::k4, kUid7, "01 0042 18 07 04A1B2C3D4E5F6"},
    };
    for (const auto& c : cases) {
        const Card card = make_default_card(c.uid, key_of(kTestKey), layout_of(c.size));
        SCOPED_TRACE(std::string(card.layout.name) + " " + hex(c.uid));
        Reader reader({card});
        pn532::Chip chip;
        EXPECT_EQ(hex(chip.handle(bytes("D44A0100"), reader).data),
                  "D54B01" + hex(bytes(c.listed)));
        const int last = block_count(card.layout) - 1;
        const std::string tail = hex(Uid(c.uid.end() - 4, c.uid.end()));
        const std::string block = hex({static_cast<std::uint8_t>(last)});
        EXPECT_EQ(hex(chip.handle(bytes("D4400160" + block + kTestKey + tail), reader).data),
                  "D54100");
        EXPECT_EQ(hex(chip.handle(bytes("D4400130" + block), reader).data).substr(0, 6), "D54100");
    }
}

// InAutoPoll (as nfc-poll sends it) finds the card under the generic type A or the MIFARE type and
// gives its target data; InListPassiveTarget selects a 7-byte UID named plainly or cascaded.
TEST(CardSizes, ThePn532PollsAndSelectsACardWithASevenByteUid) {
    Reader reader({make_default_card(kUid7, key_of(kTestKey), layout_of(CardSize::k4))});
    pn532::Chip chip;
    const std::string target =
        "01004218"
        "07" +
        hex(kUid7);
    EXPECT_EQ(hex(chip.handle(bytes("D460140220102311120 4"), reader).data),
              "D5610110"
              "0C" +
                  target);
    EXPECT_EQ(hex(chip.handle(bytes("D460FF0100"), reader).data),
              "D5610100"
              "0C" +
                  target);
    EXPECT_EQ(hex(chip.handle(bytes("D46001012311"), reader).data), "D56100")
        << "no type that finds a MIFARE card";
    EXPECT_TRUE(chip.handle(bytes("D4600101"), reader).error) << "no type at all";
    EXPECT_EQ(hex(chip.handle(bytes("D44A010088" + hex(kUid7)), reader).data), "D54B01" + target);
    EXPECT_EQ(hex(chip.handle(bytes("D44A0100" + hex(kUid7)), reader).data), "D54B01" + target);
    EXPECT_EQ(hex(chip.handle(bytes("D44A010088" + hex(kUid4) + "EEEE"), reader).data), "D54B00");
    reader.remove();
    EXPECT_EQ(hex(chip.handle(bytes("D460140210"), reader).data), "D56100");
}

}  // namespace
}  // namespace rfsim
