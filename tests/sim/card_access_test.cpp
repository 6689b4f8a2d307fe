// The card's access conditions, walked for every C1 C2 C3 of data blocks and trailers with both
// keys, against the datasheet's tables written out here in the datasheet's own row order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card.h"
#include "sim_test_util.h"

using namespace rfsim;
using rfsim_test::default_card;
using rfsim_test::key_of;

namespace {

// The two keys differ in every byte from each other and, in the first byte, from the 0xC3 filler
// written later, so one look at a key field tells whether a write reached it.
const Key kKeyA = key_of("A0A1A2A3A4A5");
const Key kKeyB = key_of("B0B1B2B3B4B5");
constexpr int kSector = 5;

// "A", "B", "AB" or "-" (never), as the datasheet writes them.
struct DataRow {
    // C1 comes first, so bits_of gives it the weight 4.
    const char* bits;  // C1 C2 C3
    const char* read;
    const char* write;
};
constexpr DataRow kDataSheetData[] = {
    {"000", "AB", "AB"}, {"010", "AB", "-"}, {"100", "AB", "B"}, {"110", "AB", "B"},
    {"001", "AB", "-"},  {"011", "B", "B"},  {"101", "B", "-"},  {"111", "-", "-"},
};

// Reading key A has no column, since no condition allows it; the trailer test expects zeros there
// for each row.
struct TrailerRow {
    const char* bits;
    const char* key_a_write;
    const char* access_read;
    const char* access_write;
    const char* key_b_read;
    const char* key_b_write;
};
constexpr TrailerRow kDataSheetTrailer[] = {
    {"000", "A", "A", "-", "A", "A"},  {"010", "-", "A", "-", "A", "-"},
    {"100", "B", "AB", "-", "-", "B"}, {"110", "-", "AB", "-", "-", "-"},
    {"001", "A", "A", "A", "A", "A"},  {"011", "B", "AB", "B", "-", "B"},
    {"101", "-", "AB", "B", "-", "-"}, {"111", "-", "AB", "-", "-", "-"},
};

// Takes exactly three characters, each '0' or '1', and checks nothing. "011" gives 0 + 2 + 1 = 3
// and "100" gives 4, the form that AccessBits holds per block.
std::uint8_t bits_of(const char* text) {
    return static_cast<std::uint8_t>((text[0] - '0') << 2 | (text[1] - '0') << 1 | (text[2] - '0'));
}

// A table cell grants a key when the key's letter occurs in it: "AB" grants both, "-" neither.
bool grants(const char* who, KeyType key) {
    return std::strchr(who, key == KeyType::A ? 'A' : 'B') != nullptr;
}

std::uint8_t* trailer(Card& card, int sector) {
    return card.image.data() + trailer_block(card.layout, sector) * kBlockSize;
}

// A card whose sector kSector has these access bits and the keys kKeyA, kKeyB.
Card card_with(const AccessBits& bits) {
    Card card = default_card();
    std::uint8_t* t = trailer(card, kSector);
    std::copy(kKeyA.begin(), kKeyA.end(), t + kKeyAOffset);
    const auto access = encode_access(bits);
    // Only the three access bytes are replaced. The general-purpose byte behind them keeps the
    // default card's value, which TrailerAccess later expects as 0x69.
    std::copy(access.begin(), access.end(), t + kAccessOffset);
    std::copy(kKeyB.begin(), kKeyB.end(), t + kKeyBOffset);
    return card;
}

// The login is state kept in the card, so this has to come before a test's reads and writes.
// ASSERT_EQ needs a void function and leaves only this helper: after a failed login the calling
// test goes on.
void log_in(Card& card, KeyType key) {
    ASSERT_EQ(login(card, kSector, key, key == KeyType::A ? kKeyA : kKeyB), LoginResult::ok);
}

Block filled(std::uint8_t v) {
    Block b;
    b.fill(v);
    return b;
}

TEST(AccessBytes, EncodeAndDecodeAgreeForEveryCombination) {
    for (int n = 0; n < 4096; ++n) {
        // Four groups of three bits make 12 bits, hence 4096 combinations. For example n = 1234
        // splits into 2, 2, 3 and 2, since 2 + 2*8 + 3*64 + 2*512 = 1234.
        const AccessBits bits{
            static_cast<std::uint8_t>(n & 7), static_cast<std::uint8_t>(n >> 3 & 7),
            static_cast<std::uint8_t>(n >> 6 & 7), static_cast<std::uint8_t>(n >> 9 & 7)};
        const auto bytes = encode_access(bits);
        const auto back = decode_access(bytes.data());
        // An assertion rather than an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(*back, bits) << n;
    }
}

TEST(AccessBytes, KnownLayouts) {
    // Transport configuration and the default card's trailer.
    const auto t = encode_access({0, 0, 0, 1});
    // Each nibble holds one condition bit for all four blocks, the trailer in its top bit:
    // inverted C2 and C1, then C1 and inverted C3, then C3 and C2. With only the trailer's C3 set,
    // C3 is 8, its inverse 7, and the bytes come out as FF 07 80.
    EXPECT_EQ(rfsim_test::hex({t.begin(), t.end()}), "FF0780");
    const auto d = encode_access(kDefaultAccess);
    EXPECT_EQ(rfsim_test::hex({d.begin(), d.end()}), "7F0788");
}

// Twelve condition bits, each stored once plain and once inverted, fill all 24 bits of the three
// bytes. Any single flip therefore makes one pair disagree, and decode_access has to return no
// value.
TEST(AccessBytes, AnyFlippedBitBreaksTheInvertedCopy) {
    const auto good = encode_access(kDefaultAccess);
    for (int byte = 0; byte < 3; ++byte) {
        for (int b = 0; b < 8; ++b) {
            auto bad = good;
            bad[byte] ^= static_cast<std::uint8_t>(1 << b);
            EXPECT_FALSE(decode_access(bad.data()).has_value()) << byte << ":" << b;
        }
    }
}

TEST(DataBlockAccess, EveryCombinationWithEitherKey) {
    for (const DataRow& row : kDataSheetData) {
        for (KeyType key : {KeyType::A, KeyType::B}) {
            SCOPED_TRACE(std::string(row.bits) + (key == KeyType::A ? " key A" : " key B"));
            // Block 1 takes the bits; the trailer stays 011, where key B is a credential.
            Card card = card_with({0, bits_of(row.bits), 0, 3});
            const int block = first_block(card.layout, kSector) + 1;
            card.image[block * kBlockSize] = 0x42;
            log_in(card, key);
            Block out{};
            const bool may_read = grants(row.read, key);
            EXPECT_EQ(read_block(card, block, out),
                      may_read ? AccessResult::ok : AccessResult::denied);
            if (may_read) {
                EXPECT_EQ(out[0], 0x42);
            }
            const bool may_write = grants(row.write, key);
            EXPECT_EQ(write_block(card, block, filled(0x77)).result,
                      may_write ? AccessResult::ok : AccessResult::denied);
            EXPECT_EQ(card.image[block * kBlockSize], may_write ? 0x77 : 0x42);
        }
    }
}

TEST(TrailerAccess, EveryCombinationWithEitherKey) {
    for (const TrailerRow& row : kDataSheetTrailer) {
        for (KeyType key : {KeyType::A, KeyType::B}) {
            SCOPED_TRACE(std::string(row.bits) + (key == KeyType::A ? " key A" : " key B"));
            const AccessBits bits{0, 0, 0, bits_of(row.bits)};
            Card card = card_with(bits);
            log_in(card, key);
            // A readable key B is data, not a credential: it grants nothing.
            const bool b_is_credential = grants(row.key_b_read, KeyType::A) == false;
            const auto may = [&](const char* who) {
                return grants(who, key) && (key == KeyType::A || b_is_credential);
            };
            const int block = trailer_block(card.layout, kSector);
            Block out{};
            const bool readable = may(row.access_read) || may(row.key_b_read);
            ASSERT_EQ(read_block(card, block, out),
                      readable ? AccessResult::ok : AccessResult::denied);
            if (readable) {
                for (int i = 0; i < 6; ++i) {
                    EXPECT_EQ(out[kKeyAOffset + i], 0) << "key A never reads back";
                    EXPECT_EQ(out[kKeyBOffset + i], may(row.key_b_read) ? kKeyB[i] : 0);
                }
                const auto access = encode_access(bits);
                EXPECT_EQ(out[kAccessOffset], may(row.access_read) ? access[0] : 0);
            }

            // Rewrite every field; each changes only where this key may write it.
            Block data = filled(0xC3);
            const auto access = encode_access(bits);
            std::copy(access.begin(), access.end(), data.begin() + kAccessOffset);
            data[kAccessOffset + 3] =
                0x11;  // the general-purpose byte travels with the access bytes
            const bool any = may(row.key_a_write) || may(row.access_write) || may(row.key_b_write);
            EXPECT_EQ(write_block(card, block, data).result,
                      any ? AccessResult::ok : AccessResult::denied);
            const std::uint8_t* t = trailer(card, kSector);
            EXPECT_EQ(t[kKeyAOffset], may(row.key_a_write) ? 0xC3 : kKeyA[0]);
            EXPECT_EQ(t[kAccessOffset + 3], may(row.access_write) ? 0x11 : 0x69);
            EXPECT_EQ(t[kKeyBOffset], may(row.key_b_write) ? 0xC3 : kKeyB[0]);
        }
    }
}

// Data condition 000 would let either key read and write, so the refusals can come only from key B
// being readable in the trailer. The login with key A at the end shows that the block itself is
// accessible.
TEST(DataBlockAccess, ReadableKeyBLogsInButGrantsNothing) {
    Card card = card_with({0, 0, 0, 0});  // trailer 000: key B readable
    log_in(card, KeyType::B);
    Block out{};
    EXPECT_EQ(read_block(card, kSector * 4, out), AccessResult::denied);
    EXPECT_EQ(write_block(card, kSector * 4, filled(1)).result, AccessResult::denied);
    log_in(card, KeyType::A);
    EXPECT_EQ(read_block(card, kSector * 4, out), AccessResult::ok);
}

TEST(Card, DefaultCardHasUidCheckByteAndTheGivenKeys) {
    Card card = default_card();
    EXPECT_EQ(rfsim_test::hex({card.image.begin(), card.image.begin() + 5}),
              std::string(rfsim_test::kTestUid) + "EF");  // 5A^3C^9E^17
    for (int s = 0; s < sector_count(card.layout); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(login(card, s, KeyType::A, key_of(rfsim_test::kTestKey)), LoginResult::ok);
        EXPECT_EQ(login(card, s, KeyType::B, key_of(rfsim_test::kTestKey)), LoginResult::ok);
        EXPECT_EQ(sector_access(card, s), kDefaultAccess);
    }
}

// The conditions of sector 0's data blocks allow writing, as block 1 shows under the same login;
// block 0 is refused by a rule of its own, and the UID must survive.
TEST(Card, BlockZeroIsReadOnlyEvenInTransportConfiguration) {
    Card card = default_card();
    ASSERT_EQ(login(card, 0, KeyType::A, key_of(rfsim_test::kTestKey)), LoginResult::ok);
    Block out{};
    EXPECT_EQ(read_block(card, 0, out), AccessResult::ok);
    EXPECT_EQ(write_block(card, 0, filled(0)).result, AccessResult::denied);
    EXPECT_EQ(write_block(card, 1, filled(9)).result, AccessResult::ok);
    EXPECT_EQ(card_uid(card), (Uid{0x5A, 0x3C, 0x9E, 0x17}));
}

// A gen2 card takes block 0 as any data block: under the access bits and only after a login;
// the UID it then answers is the new one.
TEST(Card, AGen2CardWritesBlockZeroUnderItsAccessBits) {
    Card card = default_card();
    card.magic = Magic::gen2;
    const Block block0 = rfsim_test::block_of("01020304040804006263646566676869");
    EXPECT_EQ(write_block(card, 0, block0).result, AccessResult::no_login);
    ASSERT_EQ(login(card, 0, KeyType::B, key_of(rfsim_test::kTestKey)), LoginResult::ok);
    EXPECT_EQ(write_block(card, 0, block0).result, AccessResult::ok);
    EXPECT_EQ(card_uid(card), (Uid{0x01, 0x02, 0x03, 0x04}));
    // Read-only data blocks (010) keep block 0 too.
    const auto read_only = encode_access({2, 0, 0, 3});
    std::copy(read_only.begin(), read_only.end(), trailer(card, 0) + kAccessOffset);
    EXPECT_EQ(write_block(card, 0, filled(7)).result, AccessResult::denied);
    EXPECT_EQ(card_uid(card), (Uid{0x01, 0x02, 0x03, 0x04}));
}

TEST(Card, LoginHoldsForOneSectorUntilAnotherOrAFailedLogin) {
    Card card = default_card();
    const Key k = key_of(rfsim_test::kTestKey);
    Block out{};
    ASSERT_EQ(login(card, 3, KeyType::A, k), LoginResult::ok);
    // With four blocks to a sector, 13 lies in sector 3 (12 to 15) and 16 is the first block of
    // sector 4.
    EXPECT_EQ(read_block(card, 13, out), AccessResult::ok);
    EXPECT_EQ(read_block(card, 16, out), AccessResult::no_login) << "other sector";
    ASSERT_EQ(login(card, 4, KeyType::A, k), LoginResult::ok);
    EXPECT_EQ(read_block(card, 13, out), AccessResult::no_login) << "sector 3 login replaced";
    EXPECT_EQ(read_block(card, 16, out), AccessResult::ok);
    EXPECT_EQ(login(card, 4, KeyType::A, key_of("000000000000")), LoginResult::wrong_key);
    EXPECT_EQ(read_block(card, 16, out), AccessResult::no_login) << "failed login ends it";
}

TEST(Card, InconsistentAccessBytesAreTakenAndBlockTheSectorForGood) {
    Card card = default_card();
    const Key k = key_of(rfsim_test::kTestKey);
    ASSERT_EQ(login(card, 2, KeyType::B, k), LoginResult::ok);
    Block data{};
    std::copy(k.begin(), k.end(), data.begin());
    std::copy(k.begin(), k.end(), data.begin() + kKeyBOffset);
    data[kAccessOffset] = 0x12;  // not the inverse of the rest
    data[kAccessOffset + 1] = 0x34;
    data[kAccessOffset + 2] = 0x56;
    const WriteResult r = write_block(card, trailer_block(card.layout, 2), data);
    EXPECT_EQ(r.result, AccessResult::ok);
    EXPECT_TRUE(r.sector_blocked_now);
    Block out{};
    EXPECT_EQ(read_block(card, 8, out), AccessResult::no_login) << "the login ended";
    EXPECT_EQ(login(card, 2, KeyType::A, k), LoginResult::blocked);
    EXPECT_EQ(login(card, 2, KeyType::B, k), LoginResult::blocked);
    EXPECT_EQ(login(card, 3, KeyType::A, k), LoginResult::ok) << "other sectors unaffected";
}

}  // namespace
