#include <gtest/gtest.h>

#include "card_image.h"
#include "key_list.h"

namespace skerrick_tool {
namespace {

// A key no two sectors or types share: type in the first byte, sector in the last.
std::string key_of(int type, int sector) {
    const std::uint8_t bytes[6] = {static_cast<std::uint8_t>(0xA0 + type), 0x11, 0x22, 0x33, 0x44,
                                   static_cast<std::uint8_t>(sector)};
    return to_hex(bytes, 6);
}

std::string bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(parse_hex(hex, &bytes)) << hex;
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> expected_keys(int sectors) {
    std::vector<std::string> keys;
    for (int type = 0; type < 2; ++type) {
        for (int s = 0; s < sectors; ++s) {
            keys.push_back(key_of(type, s));
        }
    }
    return keys;
}

std::string key_bin(int sectors) {
    std::string out;
    for (const std::string& k : expected_keys(sectors)) {
        out += bytes_of(k);
    }
    return out;
}

// A dump whose data bytes are 0x3C and whose trailers hold this sector's keys, access bytes
// between them. Sectors from 32 on hold 16 blocks, as on a 4K card.
std::string dump(int sectors) {
    std::string out;
    for (int s = 0; s < sectors; ++s) {
        const int blocks = s < 32 ? 4 : 16;
        out += std::string(static_cast<std::size_t>((blocks - 1) * kBlockSize), '\x3C');
        out += bytes_of(key_of(0, s) + "7F078869" + key_of(1, s));
    }
    return out;
}

TEST(KeyFile, EachFormIsKnownByItsContentAndGivesItsKeysInOrder) {
    struct Case {
        const char* what;
        std::string content;
        KeyFileForm form;
        std::vector<std::string> keys;
    };
    std::string list_of_binary_size;  // 16 keys and a comment: 192 bytes, the size of a key.bin
    for (int i = 0; i < 13; ++i) {
        list_of_binary_size += key_of(0, i) + "\n";
    }
    list_of_binary_size += "#" + std::string(192 - list_of_binary_size.size() - 2, 'x') + "\n";
    const std::vector<std::string> both = expected_keys(13);
    const std::vector<std::string> thirteen(both.begin(), both.begin() + 13);
    const Case kCases[] = {
        {"mct keys, bom, crlf, lower case",
         "\xEF\xBB\xBF# dict\r\na0112233440a\r\n\r\nFFFFFFFFFFFF\r\n",
         KeyFileForm::list,
         {"A0112233440A", "FFFFFFFFFFFF"}},
        {"pm3 dic, comments after keys",
         "a0a1a2a3a4a5 # MAD\n  d3f7d3f7d3f7\t\n",
         KeyFileForm::list,
         {"A0A1A2A3A4A5", "D3F7D3F7D3F7"}},
        {"a text of a key.bin's size", list_of_binary_size, KeyFileForm::list, thirteen},
        {"key.bin mini", key_bin(5), KeyFileForm::key_bin, expected_keys(5)},
        {"key.bin 1k", key_bin(16), KeyFileForm::key_bin, expected_keys(16)},
        {"key.bin 2k", key_bin(32), KeyFileForm::key_bin, expected_keys(32)},
        {"key.bin 4k", key_bin(40), KeyFileForm::key_bin, expected_keys(40)},
        {"dump mini", dump(5), KeyFileForm::dump, expected_keys(5)},
        {"dump 1k", dump(16), KeyFileForm::dump, expected_keys(16)},
        {"dump 2k", dump(32), KeyFileForm::dump, expected_keys(32)},
        {"dump 4k", dump(40), KeyFileForm::dump, expected_keys(40)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> keys{"kept"};
        std::string error;
        KeyFileForm form = c.form == KeyFileForm::list ? KeyFileForm::dump : KeyFileForm::list;
        ASSERT_TRUE(parse_key_list(c.content, &keys, &error, &form)) << error;
        EXPECT_EQ(form, c.form);
        EXPECT_EQ(keys, c.keys);
    }
    EXPECT_EQ(dump(40).size(), 4096u);
    EXPECT_EQ(list_of_binary_size.size(), 192u);
}

TEST(KeyFile, AKeyFoundTwiceIsListedOnce) {
    std::string bin = key_bin(16);
    bin.replace(16 * 6, 6, bytes_of(key_of(0, 3)));  // sector 0's key B is sector 3's key A
    std::vector<std::string> keys;
    std::string error;
    ASSERT_TRUE(parse_key_list(bin, &keys, &error)) << error;
    EXPECT_EQ(keys.size(), 31u);
    EXPECT_EQ(keys[16], key_of(1, 1));
}

TEST(KeyFile, ATextThatIsNoKeyListIsRefusedWithItsLine) {
    struct Case {
        const char* what;
        std::string content;
        const char* message;
    };
    const Case kCases[] = {
        {"short key", "FFFFFFFFFFFF\nFFFFFFFFFFF\n", "line 2 is not a key"},
        {"bom then junk",
         "\xEF\xBB\xBF"
         "key: FFFFFFFFFFFF\n",
         "line 1 is not a key"},
        {"binary of no card's size", key_bin(16).substr(1), "line 1 is not a key"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> keys{"kept"};
        std::string error;
        EXPECT_FALSE(parse_key_list(c.content, &keys, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(keys, std::vector<std::string>{"kept"});
    }
}

TEST(KeyFile, KeyBinIsWrittenAsTheClientLaysItOutAndReadsBack) {
    std::vector<SectorKeys> found(16);
    for (int s = 0; s < 16; ++s) {
        found[s] = {key_of(0, s), key_of(1, s)};
    }
    found[4].a.clear();  // not found
    found[9].b.clear();
    const std::string bin = encode_key_bin(found);
    ASSERT_EQ(bin.size(), 192u);
    EXPECT_EQ(bin.substr(0, 6), bytes_of(key_of(0, 0)));
    EXPECT_EQ(bin.substr(4 * 6, 6), bytes_of("FFFFFFFFFFFF"));
    EXPECT_EQ(bin.substr(16 * 6, 6), bytes_of(key_of(1, 0)));
    EXPECT_EQ(bin.substr((16 + 9) * 6, 6), bytes_of("FFFFFFFFFFFF"));
    EXPECT_EQ(bin.substr(31 * 6, 6), bytes_of(key_of(1, 15)));
    std::vector<std::string> keys;
    std::string error;
    KeyFileForm form = KeyFileForm::list;
    ASSERT_TRUE(parse_key_list(bin, &keys, &error, &form)) << error;
    EXPECT_EQ(form, KeyFileForm::key_bin);
    EXPECT_EQ(keys[4], "FFFFFFFFFFFF");
    EXPECT_EQ(keys[5], key_of(0, 5));
    EXPECT_EQ(encode_key_bin(std::vector<SectorKeys>(40)).size(), 480u);
}

}  // namespace
}  // namespace skerrick_tool
