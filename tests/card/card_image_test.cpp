#include "card_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "test_images.h"

namespace skerrick_tool {
namespace {

// A card with every byte distinct enough to catch a shifted or swapped block.
CardImage sample_image() {
    return patterned_image();
}

TEST(CardImage, FormatFollowsTheExtension) {
    struct Case {
        const char* path;
        bool known;
        ImageFormat format;
    };
    // The ending is compared without regard to case and taken from the last path component, so
    // dir.mfd/card has none. The .pm3.json ending needs its leading dot: card-pm3.json is plain
    // json. In the rows that are not known the format is a filler and is not compared.
    const Case kCases[] = {
        {"card.mfd", true, ImageFormat::mfd},
        {"dir.x/card.BIN", true, ImageFormat::mfd},
        {"c.eml", true, ImageFormat::eml},
        {"C:\\cards\\a.Json", true, ImageFormat::json},
        {"card.txt", false, ImageFormat::mfd},
        {"card", false, ImageFormat::mfd},
        {"dir.mfd/card", false, ImageFormat::mfd},
        {"a/b.mct", true, ImageFormat::mct},
        {"hf-mf-01020304.PM3.json", true, ImageFormat::proxmark},
        {"dir.pm3.json/card.json", true, ImageFormat::json},
        {"card-pm3.json", true, ImageFormat::json},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        ImageFormat f = ImageFormat::eml;
        ASSERT_EQ(format_from_path(c.path, &f), c.known);
        if (c.known) {
            EXPECT_EQ(f, c.format);
        }
    }
}

constexpr ImageFormat kAllFormats[] = {ImageFormat::mfd, ImageFormat::eml, ImageFormat::json,
                                       ImageFormat::mct, ImageFormat::proxmark};

// Read back, the file gives the same image, and written again the same bytes.
TEST(CardImage, EveryFormRoundTripsTheWholeCardByteForByte) {
    const CardImage image = sample_image();
    for (ImageFormat f : kAllFormats) {
        SCOPED_TRACE(static_cast<int>(f));
        std::string text, error;
        ASSERT_TRUE(encode_image(f, image, EncodeOptions{}, &text, &error)) << error;
        EXPECT_EQ(text, encode_image(f, image));
        CardImage back;
        // A stale mark, as if the image had been used before: the parser has to clear it, which
        // the check for none() below proves.
        back.unknown.set(5);
        ASSERT_TRUE(parse_image(f, text, &back, &error)) << error;
        EXPECT_EQ(back.blocks, image.blocks);
        EXPECT_TRUE(back.unknown.none());
        std::string again;
        ASSERT_TRUE(encode_image(f, back, EncodeOptions{}, &again, &error)) << error;
        EXPECT_EQ(again, text);
    }
}

CardImage partly_read_image() {
    return partly_read(sample_image());
}

TEST(CardImage, JsonAndMctMarkUnknownBytesAndRoundTripThemByteForByte) {
    const CardImage image = partly_read_image();
    for (ImageFormat f : {ImageFormat::json, ImageFormat::mct}) {
        SCOPED_TRACE(static_cast<int>(f));
        std::string text, error;
        ASSERT_TRUE(encode_image(f, image, EncodeOptions{}, &text, &error)) << error;
        // An unknown byte is written as two dashes: the trailer of sector 6 is 12 dashes and then
        // the 20 digits of bytes 6 to 15. In block 41 a single pair stands between 14 and 16
        // digits.
        EXPECT_NE(text.find("------------" + to_hex(&image.blocks[27][6], 10)), std::string::npos)
            << text;
        EXPECT_NE(
            text.find(to_hex(&image.blocks[41][0], 7) + "--" + to_hex(&image.blocks[41][8], 8)),
            std::string::npos);
        CardImage back;
        ASSERT_TRUE(parse_image(f, text, &back, &error)) << error;
        EXPECT_EQ(back.unknown, image.unknown);
        for (int b = 0; b < kBlockCount; ++b) {
            for (int i = 0; i < kBlockSize; ++i) {
                // The test asks nothing of the value a parser leaves in an unknown byte; the marks
                // themselves were compared above.
                if (!image.unknown[b * 16 + i]) {
                    EXPECT_EQ(back.blocks[b][i], image.blocks[b][i]) << b << " " << i;
                }
            }
        }
        std::string again;
        ASSERT_TRUE(encode_image(f, back, EncodeOptions{}, &again, &error)) << error;
        EXPECT_EQ(again, text);
    }
    const auto doc = nlohmann::json::parse(encode_image(ImageFormat::json, image));
    EXPECT_EQ(doc["sectors"][2]["access"], "--------");
    EXPECT_EQ(doc["sectors"][6]["key_a"], "------------");
    EXPECT_EQ(doc["sectors"][6]["key_b"], to_hex(&image.blocks[27][10], 6));
}

TEST(CardImage, FormsWithoutUnknownBytesRefuseAPartlyReadCardUnlessAskedForThePartialForm) {
    const CardImage image = partly_read_image();
    EXPECT_EQ(partial_sectors(image), (std::vector<int>{2, 6, 10}));
    EXPECT_TRUE(partial_sectors(sample_image()).empty());
    for (ImageFormat f : {ImageFormat::mfd, ImageFormat::eml, ImageFormat::proxmark}) {
        SCOPED_TRACE(static_cast<int>(f));
        std::string text = "kept", error;
        EXPECT_FALSE(encode_image(f, image, EncodeOptions{}, &text, &error));
        EXPECT_EQ(text, "kept");
        EXPECT_NE(error.find("sector(s) 2, 6, 10"), std::string::npos) << error;

        ASSERT_TRUE(encode_image(f, image, EncodeOptions{true}, &text, &error)) << error;
        CardImage back;
        ASSERT_TRUE(parse_image(f, text, &back, &error)) << error;
        EXPECT_TRUE(back.unknown.none());
        for (int b = 0; b < kBlockCount; ++b) {
            SCOPED_TRACE(b);
            const int s = sector_of(b);
            const bool partial = s == 2 || s == 6 || s == 10;
            if (!partial) {
                EXPECT_EQ(back.blocks[b], image.blocks[b]);
                continue;
            }
            if (!is_trailer(b)) {
                for (int i = 0; i < kBlockSize; ++i) {
                    EXPECT_EQ(back.blocks[b][i],
                              image.unknown[b * 16 + i] ? 0 : image.blocks[b][i]);
                }
                continue;
            }
            // Keys as known, FF where not; the access bytes as read (these are valid), the
            // transport ones where they are unknown (sector 2).
            const Block& t = back.blocks[b];
            EXPECT_TRUE(access_bytes_valid(t));
            EXPECT_EQ(to_hex(&t[6], 4), s == 2 ? "FF078069" : to_hex(&image.blocks[b][6], 4));
            for (int i : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}) {
                EXPECT_EQ(t[i], image.unknown[b * 16 + i] ? 0xFF : image.blocks[b][i]) << i;
            }
        }
        EXPECT_EQ(to_hex(&back.blocks[11][0], 6), "FFFFFFFFFFFF");
        EXPECT_EQ(to_hex(&back.blocks[27][10], 6), to_hex(&image.blocks[27][10], 6));
    }
}

// A partial dump of a card whose trailer bytes came back broken (all zeros, as a card that could
// not be read gives) is never written with those access bytes.
TEST(CardImage, APartialDumpNeverCarriesATrailerThatLocksItsSector) {
    CardImage image;
    for (int i = 4 * 64; i < 5 * 64; ++i) {
        image.unknown.set(i);
    }
    std::string text, error;
    ASSERT_TRUE(encode_image(ImageFormat::mfd, image, EncodeOptions{true}, &text, &error));
    CardImage back;
    ASSERT_TRUE(parse_image(ImageFormat::mfd, text, &back, &error)) << error;
    for (int s = 0; s < kSectorCount; ++s) {
        // Sector 4 alone is marked unread and gets a rebuilt trailer. The other fifteen hold zeros
        // that count as read, are written as they are and fail the check, so the comparison with s
        // == 4 has to hold both ways.
        EXPECT_EQ(access_bytes_valid(back.blocks[s * 4 + 3]), s == 4) << s;
    }
    EXPECT_EQ(to_hex(back.blocks[19]), "FFFFFFFFFFFFFF078069FFFFFFFFFFFF");
}

TEST(CardImage, MctReadsMissingAndUnreadSectorsAsUnknownEitherCaseAndCrLf) {
    const CardImage image = sample_image();
    // Sector 1 comes before sector 0 and the rest have no header at all: the order is free, and a
    // sector left out or carrying the dead-sector note counts as unknown, not as an error.
    std::string text = "+Sector: 1\r\n";
    for (int b = 4; b < 8; ++b) {
        std::string line = to_hex(image.blocks[b]);
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        text += line + "\r\n";
    }
    text += "\r\n+Sector: 0\r\n*No keys found or dead sector\r\n";
    CardImage back;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::mct, text, &back, &error)) << error;
    EXPECT_EQ(partial_sectors(back),
              (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    for (int b = 4; b < 8; ++b) {
        EXPECT_EQ(back.blocks[b], image.blocks[b]);
    }
}

TEST(CardImage, ProxmarkJsonHasTheClientsLayoutAndIsToldApartByItsContent) {
    CardImage image = sample_image();
    const std::uint8_t block0[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x22, 0x08, 0x04, 0x00,
                                     0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
    std::copy(block0, block0 + 16, image.blocks[0].begin());
    const std::uint8_t transport[4] = {0xFF, 0x07, 0x80, 0x69};
    std::copy(transport, transport + 4, image.blocks[7].begin() + 6);
    const std::string text = encode_image(ImageFormat::proxmark, image);
    const auto doc = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(doc["FileType"], "mfc v2");
    EXPECT_EQ(doc["Card"]["UID"], "DEADBEEF");
    EXPECT_EQ(doc["Card"]["ATQA"], "0400");
    EXPECT_EQ(doc["Card"]["SAK"], "08");
    ASSERT_EQ(doc["blocks"].size(), 64u);
    EXPECT_EQ(doc["blocks"]["17"], to_hex(image.blocks[17]));
    EXPECT_EQ(doc["blocks"].begin().key(), "0");
    const auto& s1 = doc["SectorKeys"]["1"];
    EXPECT_EQ(s1["KeyA"], to_hex(&image.blocks[7][0], 6));
    EXPECT_EQ(s1["KeyB"], to_hex(&image.blocks[7][10], 6));
    EXPECT_EQ(s1["AccessConditions"], "FF078069");
    EXPECT_EQ(s1["AccessConditionsText"]["block4"],
              "read AB; write AB; increment AB; decrement transfer restore AB");
    EXPECT_EQ(s1["AccessConditionsText"]["block7"],
              "write A by A; read/write ACCESS by A; read/write B by A");
    EXPECT_EQ(s1["AccessConditionsText"]["UserData"], "69");
    // key B rewrites the trailer (7F0788): data blocks 000, trailer 011
    EXPECT_EQ(doc["SectorKeys"]["2"]["AccessConditionsText"]["block11"],
              "write A by B; read ACCESS by AB; write ACCESS by B; write B by B");

    // Either JSON form is read as whichever it is.
    for (ImageFormat named : {ImageFormat::json, ImageFormat::proxmark}) {
        for (ImageFormat written : {ImageFormat::json, ImageFormat::proxmark}) {
            CardImage back;
            std::string error;
            ASSERT_TRUE(parse_image(named, encode_image(written, image), &back, &error)) << error;
            EXPECT_EQ(back.blocks, image.blocks);
        }
    }
    // A file as the client writes it, key order and extra fields its own.
    auto client = doc;
    client["Created"] = "proxmark3";
    client["Card"]["ATS"] = "";
    CardImage back;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::json, client.dump(2), &back, &error)) << error;
    EXPECT_EQ(back.blocks, image.blocks);
}

// A 4K card's image in any form is refused, naming 1K as what is supported.
TEST(CardImage, FourKImagesAreRefusedNamingOneK) {
    // The forms give a 4K card away differently: the raw, EML and JSON ones by 256 blocks, the MCT
    // text by a sector number past 15 with 16 blocks under it.
    std::string eml4k, mct4k = "+Sector: 0\n";
    for (int b = 0; b < 256; ++b) {
        eml4k += std::string(32, '0') + "\n";
    }
    for (int b = 0; b < 4; ++b) {
        mct4k += std::string(32, 'F') + "\n";
    }
    mct4k += "+Sector: 39\n";
    for (int b = 0; b < 16; ++b) {
        mct4k += std::string(32, 'F') + "\n";
    }
    auto own = nlohmann::ordered_json::parse(encode_image(ImageFormat::json, sample_image()));
    // Without the sector list the block count is the one thing wrong, so the refusal cannot come
    // from the two parts disagreeing.
    own.erase("sectors");
    for (int b = 64; b < 256; ++b) {
        own["blocks"].push_back(std::string(32, '0'));
    }
    auto pm3 = nlohmann::ordered_json::parse(encode_image(ImageFormat::proxmark, sample_image()));
    for (int b = 64; b < 256; ++b) {
        pm3["blocks"][std::to_string(b)] = std::string(32, '0');
    }
    struct Case {
        ImageFormat format;
        std::string content;
    };
    const Case kCases[] = {{ImageFormat::mfd, std::string(4096, '\0')},
                           {ImageFormat::eml, eml4k},
                           {ImageFormat::mct, mct4k},
                           {ImageFormat::json, own.dump()},
                           {ImageFormat::proxmark, pm3.dump()}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        CardImage image;
        std::string error;
        EXPECT_FALSE(parse_image(c.format, c.content, &image, &error));
        EXPECT_NE(error.find("4K card"), std::string::npos) << error;
        EXPECT_NE(error.find("supports 1K cards only"), std::string::npos) << error;
    }
}

TEST(CardImage, MfdIsTheBlocksInOrder) {
    const CardImage image = sample_image();
    const std::string mfd = encode_image(ImageFormat::mfd, image);
    ASSERT_EQ(mfd.size(), 1024u);
    // Block b, byte i sits at b * 16 + i: 17 * 16 + 5 = 277, where the sample holds 119 + 65 + 1 =
    // 185. The cast matters where char is signed, as 185 would then read as -71.
    EXPECT_EQ(static_cast<std::uint8_t>(mfd[17 * 16 + 5]), image.blocks[17][5]);
}

TEST(CardImage, EmlIsSixtyFourLinesOfUpperCaseHexAndReadsEitherCaseAndCrLf) {
    const CardImage image = sample_image();
    const std::string eml = encode_image(ImageFormat::eml, image);
    ASSERT_EQ(eml.size(), 64u * 33u);
    EXPECT_EQ(eml.substr(0, 33), to_hex(image.blocks[0]) + "\n");
    std::string windows;
    for (char c : eml) {
        windows +=
            c == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(std::tolower(c)));
    }
    CardImage back;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::eml, windows, &back, &error)) << error;
    EXPECT_EQ(back.blocks, image.blocks);
}

TEST(CardImage, JsonCarriesTheSectorKeysAndAccessBytes) {
    const CardImage image = sample_image();
    const auto doc = nlohmann::json::parse(encode_image(ImageFormat::json, image));
    EXPECT_EQ(doc["format"], "skerrick-card-image");
    EXPECT_EQ(doc["blocks"].size(), 64u);
    EXPECT_EQ(doc["uid"], to_hex(image.blocks[0].data(), 4));
    ASSERT_EQ(doc["sectors"].size(), 16u);
    // 5 * 4 + 3 = 23; the last access byte is 05 because sample_image puts the sector number
    // there.
    const Block& t5 = image.blocks[23];
    EXPECT_EQ(doc["sectors"][5]["key_a"], to_hex(&t5[0], 6));
    EXPECT_EQ(doc["sectors"][5]["access"], "7F078805");
    EXPECT_EQ(doc["sectors"][5]["key_b"], to_hex(&t5[10], 6));
}

// Each broken input is refused with a message and leaves the caller's image untouched.
TEST(CardImage, BrokenInputsAreRefused) {
    const CardImage good = sample_image();
    const std::string eml = encode_image(ImageFormat::eml, good);
    const std::string json = encode_image(ImageFormat::json, good);
    // Swaps the first match of `from`. The check names a text that was not found, so a case cannot
    // pass unnoticed on an undamaged file.
    auto edited = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    auto doc = nlohmann::json::parse(json);
    auto without_blocks = doc;
    without_blocks.erase("blocks");
    auto short_blocks = doc;
    short_blocks["blocks"].erase(63);
    auto wrong_sector = doc;
    // Block 11 ends in D0DDEAF70411, so the list and the blocks now give different keys; the
    // reader must refuse and not pick one.
    wrong_sector["sectors"][2]["key_b"] = "000000000000";
    auto wrong_format = doc;
    wrong_format["format"] = "other";
    auto format_not_text = doc;  // found by fuzzing: it made the reader throw
    format_not_text["format"] = nlohmann::json::array({1, 2});
    auto wrong_version = doc;
    wrong_version["version"] = 2;
    auto short_key = doc;
    short_key["sectors"][0]["key_a"] = "00";
    const std::string mct = encode_image(ImageFormat::mct, good);
    const auto pm3 = nlohmann::ordered_json::parse(encode_image(ImageFormat::proxmark, good));
    auto pm3_mfu = pm3;
    pm3_mfu["FileType"] = "mfu";
    auto pm3_missing = pm3;
    pm3_missing["blocks"].erase("9");
    auto pm3_dashes = pm3;
    // Dashes mark unknown bytes in the plain JSON form, but the Proxmark form has no such mark, so
    // they are an error there.
    pm3_dashes["blocks"]["3"] = std::string(32, '-');
    auto pm3_key = pm3;
    pm3_key["blocks"]["x1"] = std::string(32, '0');
    struct Case {
        const char* what;
        ImageFormat format;
        std::string content;
        const char* message;
    };
    const Case kCases[] = {
        {"mfd short", ImageFormat::mfd, std::string(1023, '\0'),
         "exactly 1024 bytes, this one 1023"},
        {"mfd long", ImageFormat::mfd, std::string(1025, '\0'), "this one 1025"},
        {"mfd empty", ImageFormat::mfd, "", "this one 0"},
        {"eml 63 lines", ImageFormat::eml, eml.substr(0, 63 * 33), "this one 63"},
        {"eml blank line", ImageFormat::eml, eml + "\n", "this one 65"},
        {"eml not hex", ImageFormat::eml,
         edited(eml, to_hex(good.blocks[9]), std::string(31, '0') + "G"),
         "line 10 is not 32 hex digits"},
        {"eml short line", ImageFormat::eml, edited(eml, to_hex(good.blocks[0]), "00"), "line 1"},
        {"json syntax", ImageFormat::json, json.substr(0, json.size() / 2), "not valid JSON"},
        {"json no blocks", ImageFormat::json, without_blocks.dump(), "\"blocks\" must be"},
        {"json 63 blocks", ImageFormat::json, short_blocks.dump(), "\"blocks\" must be"},
        {"json sector disagrees", ImageFormat::json, wrong_sector.dump(),
         "\"sectors\" entry 2 disagrees with block 11"},
        {"json other format", ImageFormat::json, wrong_format.dump(), "not a card image"},
        {"json format not a text", ImageFormat::json, format_not_text.dump(), "not a card image"},
        {"json other version", ImageFormat::json, wrong_version.dump(), "unknown image version"},
        {"json short key", ImageFormat::json, short_key.dump(), "\"sectors\" entry 0 needs"},
        {"json array", ImageFormat::json, "[]", "not a card image"},
        {"mct no header", ImageFormat::mct, mct.substr(mct.find('\n') + 1),
         "line 1 should be a \"+Sector: N\" header"},
        {"mct header junk", ImageFormat::mct, edited(mct, "+Sector: 3\n", "+Sector: 3x\n"),
         "line 16 should be"},
        {"mct sector twice", ImageFormat::mct, edited(mct, "+Sector: 3\n", "+Sector: 2\n"),
         "line 16: sector 2 appears twice"},
        {"mct three lines", ImageFormat::mct, mct.substr(0, mct.size() - 33),
         "line 80 (block 63 (sector 15)) is not 32 hex digits"},
        {"mct half a dash", ImageFormat::mct,
         edited(mct, to_hex(good.blocks[5]), "-" + to_hex(good.blocks[5]).substr(1)),
         "line 8 (block 5 (sector 1))"},
        {"pm3 other card", ImageFormat::proxmark, pm3_mfu.dump(), "\"FileType\": \"mfu\""},
        {"pm3 block missing", ImageFormat::json, pm3_missing.dump(), "block 9 is missing"},
        {"pm3 block dashes", ImageFormat::json, pm3_dashes.dump(), "\"blocks\" entry \"3\""},
        {"pm3 block key", ImageFormat::json, pm3_key.dump(), "\"x1\" is not a block number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CardImage image = good;
        std::string error;
        EXPECT_FALSE(parse_image(c.format, c.content, &image, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(image.blocks, good.blocks);
    }
}

TEST(CardImage, JsonWithoutSectorListTakesTheTrailersAsTheyAre) {
    auto doc = nlohmann::json::parse(encode_image(ImageFormat::json, sample_image()));
    // The list is optional when reading; where it is present it must agree with the blocks.
    doc.erase("sectors");
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::json, doc.dump(), &image, &error)) << error;
    EXPECT_EQ(image.blocks, sample_image().blocks);
}

TEST(AccessBytes, ValidOnlyWhenEveryBitSitsNextToItsInverse) {
    struct Case {
        std::uint8_t b6, b7, b8;
        bool valid;
    };
    // Byte 6 holds the inverses of C2 (high half) and C1 (low half), byte 7 holds C1 and the
    // inverse of C3, byte 8 holds C3 and C2. For 7F 07 88 the inverses 7 and F call for C2 = 8 and
    // C1 = 0, which are stored; the inverse 7 calls for C3 = 8, stored too. FF 07 81 fails because
    // F calls for C2 = 0 and 1 is stored.
    constexpr Case kCases[] = {
        {0xFF, 0x07, 0x80, true},   // transport configuration
        {0x7F, 0x07, 0x88, true},   // key B rewrites the trailer
        {0x0F, 0x00, 0xFF, true},   // C2 and C3 set, C1 clear (every block 011)
        {0x00, 0xF0, 0xFF, true},   // every bit set
        {0xFF, 0x0F, 0x00, true},   // every bit clear
        {0x00, 0x00, 0x00, false},  // all zero: locks the sector
        {0xFF, 0xFF, 0xFF, false}, {0xFF, 0x07, 0x81, false},  // one C2 bit without its inverse
        {0x7F, 0x17, 0x88, false},  // one C1 bit with its inverse also set
        {0x7F, 0x07, 0x98, false},  // one C3 bit flipped
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.b6) << " " << int(c.b7) << " " << int(c.b8));
        Block t{};
        t[6] = c.b6;
        t[7] = c.b7;
        t[8] = c.b8;
        t[9] = 0x55;  // the general-purpose byte never matters
        EXPECT_EQ(access_bytes_valid(t), c.valid);
    }
}

TEST(Hex, EvenLengthEitherCaseOnly) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(parse_hex("00aBfF", &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}));
    EXPECT_FALSE(parse_hex("abc", &bytes));
    EXPECT_FALSE(parse_hex("0x12", &bytes));
    EXPECT_FALSE(parse_hex("12 3", &bytes));
    // The three refused parses left `bytes` alone, so the first result is still there to be
    // written back in upper case.
    EXPECT_EQ(to_hex(bytes.data(), bytes.size()), "00ABFF");
}

}  // namespace
}  // namespace skerrick_tool
