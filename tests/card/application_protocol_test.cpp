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

TEST(StatusWords, EveryNamedWordHasItsOwnText) {
    ASSERT_EQ(std::size(kNamed), kStatusMeanings.size());
    std::set<std::string> texts;
    for (const Named& n : kNamed) {
        EXPECT_EQ(n.constant, n.value);
        const char* meaning = status_meaning(n.constant);
        ASSERT_NE(meaning, nullptr) << std::hex << n.value;
        EXPECT_NE(std::string(meaning), "") << std::hex << n.value;
        EXPECT_TRUE(texts.insert(meaning).second) << "shared text: " << meaning;
    }
}

TEST(StatusWords, TextsShowTheWordInFourDigits) {
    struct Case {
        int status;
        const char* text;
    } const cases[] = {
        {0x6982, "6982 no login for the block"},
        {0x9000, "9000 done"},
        {0x6300, "6300 login refused: wrong key"},
        {0x6A00, "6A00 not a status word of the card application"},
        {0x0000, "0000 not a status word of the card application"},
        {0x6283, "6283 not a status word of the card application"},
        {-4, "-4 not a status word of the card application"},
        {0x19000, "102400 not a status word of the card application"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_text(c.status), c.text);
    }
    EXPECT_EQ(status_meaning(0x6A00), nullptr);
    EXPECT_EQ(status_meaning(0x19000), nullptr) << "not 9000 with a bit above the word";
}

// The driver's public table explains the same words to hosts, in its own words.
TEST(StatusWords, TheDriversTableExplainsTheSameWords) {
    std::set<int> ours, drivers;
    for (const StatusMeaning& m : kStatusMeanings) {
        ours.insert(m.sw);
    }
    for (const skerrick_result_text& t : skerrick_status_words) {
        drivers.insert(t.code);
    }
    EXPECT_EQ(ours, drivers);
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
