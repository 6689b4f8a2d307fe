// The POSIX stand-in for system strings keeps their Windows semantics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "com_types.h"

namespace {

TEST(SysString, NullInGivesNullOutAndNullHasLengthZero) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // Freeing null must simply return; Bstr's destructor relies on this.
    SysFreeString(nullptr);
}

// An empty string is a real allocation with a terminator, distinct from null.
TEST(SysString, EmptyTextGivesAValidEmptyString) {
    BSTR s = SysAllocString(u"");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 0u);
    EXPECT_EQ(s[0], u'\0');
    SysFreeString(s);
}

TEST(SysString, CopiesTheTextWithItsLengthPrefixAndTerminator) {
    BSTR s = SysAllocString(u"0|\u5361|");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(std::u16string(s), u"0|\u5361|");
    std::uint32_t bytes = 0;
    // The prefix sits in the four bytes before the text and counts bytes, not characters: four
    // UTF-16 units give 8.
    std::memcpy(&bytes, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(bytes, 8u);
    SysFreeString(s);
}

// The terminator at index 3 is added beyond the given length and is not counted.
TEST(SysString, ExplicitLengthKeepsEmbeddedZeros) {
    const char16_t text[] = {u'a', u'\0', u'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);
}

// Doubled to bytes, this length no longer fits the 32-bit prefix.
TEST(SysString, AnImpossibleLengthFailsWithNull) {
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
