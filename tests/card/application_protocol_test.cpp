#include "application_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "skerrick_errors.h"

namespace skerrick_tool {
namespace application {
namespace {

// The words the card application answers, written out here on their own so that a value
// changed in the header is caught.
struct Named {
    int value;
    std::uint16_t constant;
};
const Named kNamed[] = {
    {0x9000, sw::kOk},           {0x6300, sw::kAuthFailed},    {0x6700, sw::kWrongLength},
    {0x6982, sw::kSecurity},     {0x6983, sw::kSectorBlocked}, {0x6985, sw::kNotSelected},
    {0x6A82, sw::kNotFound},     {0x6A86, sw::kWrongP1P2},     {0x6D00, sw::kUnknownIns},
    {0x6E00, sw::kUnknownClass},
};

// The driver's text of a status word, null for a word its table lacks.
const char* driver_text(int code) {
    return skerrick_find_text(skerrick_status_words, std::size(skerrick_status_words), code);
}

// Every named word is explained by the driver's table for hosts, each in its own text, and the
// table explains no word the application does not answer.
TEST(StatusWords, TheDriversTableExplainsExactlyTheNamedWords) {
    std::set<int> named;
    std::set<std::string> texts;
    for (const Named& n : kNamed) {
        EXPECT_EQ(n.constant, n.value);
        named.insert(n.constant);
        const char* text = driver_text(n.constant);
        ASSERT_NE(text, nullptr) << std::hex << n.value;
        EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
    }
    std::set<int> explained;
    for (const skerrick_result_text& t : skerrick_status_words) {
        explained.insert(t.code);
    }
    EXPECT_EQ(named, explained);
    EXPECT_STREQ(skerrick_strerror(0x6A00, SKERRICK_CONTEXT_LINK), "status word of the card");
}

TEST(ApplicationFrames, SelectCarriesTheNamePaddedWithZeros) {
    const std::uint8_t expected[kNameLength] = {'A', 'c', 'c', 'o', 'u', 'n', 't', 'e',
                                                'r', ' ', 'A', 'p', 'p', 0,   0,   0};
    const auto field = application_name_field();
    EXPECT_TRUE(std::equal(field.begin(), field.end(), expected));
}

TEST(ApplicationFrames, BlockIndexBelongsToTheLogin) {
    struct Case {
        int login_sector;
        std::uint8_t p2;
        int block;
    } const cases[] = {
        {3, 0, 12}, {3, 3, 15}, {0, 2, 2}, {-1, 1, -1}, {-1, 4, 4}, {5, 9, 9}, {15, 63, 63},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(absolute_block(c.login_sector, c.p2), c.block)
            << c.login_sector << " " << int{c.p2};
    }
}

}  // namespace
}  // namespace application
}  // namespace skerrick_tool
