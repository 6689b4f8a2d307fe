// Block access, the purse blocks and the key operations on the fake line and clock, against a
// scripted card that answers every frame and records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "application_protocol.h"
#include "card_image.h"
#include "fake_serial.h"
#include "key_formula.h"
#include "skerrick.h"
#include "uMCard.h"
#include "urfSimCom.h"

namespace {

using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;
using skerrick_test::FakeLink;
using skerrick_test::hex_of;

namespace sw = skerrick_tool::application::sw;
const std::string kZeros32(32, '0');
const char* const kCardNo = "5A3C9E1701234567";
const char* const kBaseKey = "7D3A91C4E8B210FE";
// A trailer in the transport setting as a card reads it back (keys as zeros).
const char* const kTransportTrailerRead = "000000000000FF078069000000000000";

// Lets keys be compared without regard to case, since the driver sends a key's bytes whichever
// case it was loaded in. The cast to unsigned char matters: std::tolower is undefined for a
// negative char value.
std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}
// Login frames are described with their key in lower case.
std::string login_a(int sector, const std::string& key = SKERRICK_INITIAL_KEY) {
    // Must match the text that describe() builds character for character. The result serves as an
    // expected frame and also as the lookup key in ScriptedCard's `standing` and `once`, where a
    // mismatch would silently leave the answer at success.
    return "login A " + std::to_string(sector) + " " + lower(key);
}
// The key-B twin of login_a. Block access logs in with key A and the key change with key B, so a
// swapped key type shows up in the frame list.
std::string login_b(int sector, const std::string& key = SKERRICK_INITIAL_KEY) {
    return "login B " + std::to_string(sector) + " " + lower(key);
}
// The index counts within the sector, not over the card: block 13 is read as login to sector 13 /
// 4 = 3, then index 13 % 4 = 1.
std::string read_of(int index) {
    return "read " + std::to_string(index);
}
// Write frames are described with their data as it went out (upper case).
std::string write_of(int index, std::string digits) {
    // describe() gets upper-case digits from to_hex, so a caller's "aabb" has to be raised here or
    // the comparison would fail on case alone.
    for (char& c : digits) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return "write " + std::to_string(index) + " " + digits;
}

// Names a frame by what it asks, so expected sequences read as a list of commands.
std::string describe(const Bytes& f) {
    // Two digits stand for one byte, so the data after the seven header bytes starts at digit 14
    // in the frames below.
    const std::string digits = skerrick_tool::to_hex(f.data(), f.size());
    // A login is seven header bytes and six key bytes. In 80 0B 40 08 03 00 06 the 08 at byte 3
    // marks the login, byte 4 is sector 3 and byte 5 is 0 for key A. The twelve digits after it
    // are the key.
    if (f.size() == 13 && f[3] == 0x08) {
        return std::string(f[5] == 0 ? "login A " : "login B ") + std::to_string(f[4]) + " " +
               lower(digits.substr(14, 12));
    }
    // The size is tested before the bytes are looked at, so a short frame cannot be indexed past
    // its end. Byte 5 is the index in the sector the card is logged in to; the sector itself is
    // not in the frame.
    if (f.size() == 7 && f[3] == 0x02 && f[4] == 0x01) {
        return read_of(f[5]);
    }
    // 23 bytes are the seven of the header and the sixteen of a full block, so a write that
    // carried less data would fall through to the raw form below and fail its comparison.
    if (f.size() == 23 && f[3] == 0x02 && f[4] == 0x02) {
        return write_of(f[5], digits.substr(14));
    }
    // Other frames, such as the card search, appear as their bytes separated by blanks, for
    // example "80 05 40 0A 00 00 00".
    return hex_of(f);
}

// A card behind the fake line. Reads answer the block of that index; every frame is answered
// with success unless a one-shot or standing answer is set for its description.
struct ScriptedCard : FakeLink {
    // Keyed by the index within a sector, so one entry answers in every sector: blocks 12 and 16
    // both read entry 0. An index without an entry reads as zeros.
    std::map<int, std::string> blocks;             // index -> 32 digits
    // Keeps applying to each matching frame, unlike `once`, which wins when both match.
    std::map<std::string, int> standing;           // description -> status word
    // Just the front entry is compared. A frame that does not match it leaves the queue as it is,
    // so entries must be listed in the order the frames will come.
    std::deque<std::pair<std::string, int>> once;  // next matching frame -> status word
    // Filled before the status is chosen, so refused frames are recorded as well as successful
    // ones.
    std::vector<std::string> frames;

    ScriptedCard() {
        open();
        state.login_key = SKERRICK_INITIAL_KEY;
        line.responder = [this](const Bytes& frame) -> Bytes {
            const std::string what = describe(frame);
            frames.push_back(what);
            int status = sw::kOk;
            if (!once.empty() && once.front().first == what) {
                status = once.front().second;
                once.pop_front();
            } else if (standing.count(what) != 0) {
                status = standing[what];
            }
            Bytes data;
            if (status == sw::kOk && frame.size() == 7 && frame[3] == 0x02 && frame[4] == 0x01) {
                data = bytes_of_hex(blocks.count(frame[5]) ? blocks[frame[5]] : kZeros32);
            } else if (status == sw::kOk && frame.size() == 7 && frame[3] == 0x0A) {
                data = bytes_of_hex("1A 2B 3C 4D");  // the card request: its serial number
            }
            Bytes answer(data.size() + 4);
            answer[0] = 0x60;
            answer[1] = static_cast<std::uint8_t>(data.size() + 2);
            std::copy(data.begin(), data.end(), answer.begin() + 2);
            answer[data.size() + 2] = static_cast<std::uint8_t>(status >> 8);
            answer[data.size() + 3] = static_cast<std::uint8_t>(status & 0xFF);
            return answer;
        };
    }
    int read(int block, int len, char* buffer, int as_text = 0) {
        return skerrick::read_block_text(state, block, len, buffer, as_text);
    }
    int read(int block) {
        char buffer[64];
        return read(block, 16, buffer);
    }
    int write(int block, const std::string& send, int as_text = 0) {
        return skerrick::write_block_text(state, block, send, as_text);
    }
};

using Frames = std::vector<std::string>;

// ---- Login cache ------------------------------------------------------------------------------

TEST(LoginCache, LogsInOnlyWhenTheSectorChanges) {
    // Each case runs its own steps on a new card and then compares the whole frame list, so a
    // superfluous login fails the test just as a missing one does.
    struct Case {
        const char* name;
        void (*run)(ScriptedCard&);
        Frames frames;
    };
    const Case kCases[] = {
        {"blocks 12, 13, then 16",
         [](ScriptedCard& c) {
             // Blocks 12 and 13 share sector 3 and block 16 is the first of sector 4, so three
             // reads need two logins.
             c.read(12);
             c.read(13);
             c.read(16);
         },
         {login_a(3), read_of(0), read_of(1), login_a(4), read_of(0)}},
        {"link_begin forgets the sector",
         [](ScriptedCard& c) {
             // Block 1 lies in the sector just logged in to, so the second login in the list can
             // come only from the cache having been cleared.
             c.read(0);
             skerrick::link_begin(c.state);
             c.read(1);
         },
         {login_a(0), read_of(0), login_a(0), read_of(1)}},
        {"a failed login forgets the sector cached before",
         [](ScriptedCard& c) {
             // Caches sector 3 first. The failed login to sector 5 must not leave that claim
             // standing: block 13 then has to log in to sector 3 again.
             c.read(12);
             c.standing[login_a(5)] = sw::kAuthFailed;
             EXPECT_EQ(c.read(20), sw::kAuthFailed);
             // -1 is the value for no sector logged in. It equals no sector number, so the next
             // access sends a login whatever its block.
             EXPECT_EQ(c.state.logged_sector, -1);
             c.read(13);
         },
         {login_a(3), read_of(0), login_a(5), login_a(3), read_of(1)}},
        {"a write whose login fails sends no write",
         [](ScriptedCard& c) {
             // Block 8 opens sector 2. The login's status becomes the result of the write, and the
             // data frame must not follow it.
             c.standing[login_a(2)] = sw::kAuthFailed;
             EXPECT_EQ(c.write(8, "1234"), sw::kAuthFailed);
         },
         {login_a(2)}},
        {"a new login key is first sent at the next change of sector",
         [](ScriptedCard& c) {
             // Loading a key leaves the cache alone, so block 13 is still read under the old
             // login. Block 4 is in sector 1, and its login is the first to carry the derived key.
             c.read(12);
             skerrick::load_look_key(c.state, "0123456789ABCDEF", "FEDCBA9876543210");
             c.read(13);
             c.read(4);
         },
         {login_a(3), read_of(0), read_of(1),
          login_a(1, skerrick::derive_key("0123456789ABCDEF", "FEDCBA9876543210")), read_of(0)}},
        {"a card search keeps the cache; the card keeps its login here",
         [](ScriptedCard& c) {
             // The search sends its own frame but does not reset the cached sector. This scripted
             // card does not check for a login, so block 13 is read straight away; a card that had
             // dropped its login would refuse it and start the retry tested below.
             c.read(12);
             skerrick::rf_card(c.state);
             c.read(13);
         },
         {login_a(3), read_of(0), "80 05 40 0A 00 00 00", read_of(1)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        c.run(card);
        EXPECT_EQ(card.frames, c.frames);
    }
}

// A card drops its login when it is halted or selected anew; the cache does not know.
TEST(LoginCache, AnAccessRefusedForWantOfALoginItDidNotSendLogsInAndRetriesOnce) {
    // Each case reads block 13 with a given cache state. The retry hangs on one question: whether
    // the access relied on the cache or had just logged in itself.
    struct Case {
        const char* name;
        bool first_access_logs_in;  // the cache did not claim the sector
        std::deque<std::pair<std::string, int>> answers;
        int result;
        Frames frames;
        int logged_sector_after;
    };
    // Besides the frames, the cached sector after the call matters. It stays 3 when the new login
    // succeeded, even if the repeated read is refused again, and becomes -1 when the login itself
    // fails.
    const Case kCases[] = {
        {"cached, refused: login and retry",
         false,
         {{read_of(1), sw::kSecurity}},
         0,
         {read_of(1), login_a(3), read_of(1)},
         3},
        {"cached, refused twice: only one retry",
         false,
         {{read_of(1), sw::kSecurity}, {login_a(3), sw::kOk}, {read_of(1), sw::kSecurity}},
         sw::kSecurity,
         {read_of(1), login_a(3), read_of(1)},
         3},
        {"cached, refused, the new login fails",
         false,
         {{read_of(1), sw::kSecurity}, {login_a(3), sw::kAuthFailed}},
         sw::kAuthFailed,
         {read_of(1), login_a(3)},
         -1},
        {"cached, another refusal is passed on",
         false,
         {{read_of(1), 0x6A86}},
         0x6A86,
         {read_of(1)},
         3},
        {"own login, refused: no retry",
         true,
         {{read_of(1), sw::kSecurity}},
         sw::kSecurity,
         {login_a(3), read_of(1)},
         3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        // Reading block 12 caches sector 3. The frames of that step are cleared so that the list
        // holds the access under test alone.
        if (!c.first_access_logs_in) {
            card.read(12);
            card.frames.clear();
        }
        card.once = c.answers;
        // The marker text shows whether a failing read has written to the caller's buffer, be it
        // only a zero byte.
        char buffer[64] = "untouched";
        EXPECT_EQ(card.read(13, 16, buffer), c.result);
        EXPECT_EQ(card.frames, c.frames);
        EXPECT_EQ(card.state.logged_sector, c.logged_sector_after);
        if (c.result != 0) {
            EXPECT_STREQ(buffer, "untouched");
        }
    }
}

// Both the plain block write and the purse write are refused once and must send the same data
// again after the login.
TEST(LoginCache, WritesRetryLikeReads) {
    ScriptedCard card;
    card.read(12);
    card.frames.clear();
    // Block 13 is index 1 of the cached sector 3, and "AB" goes out padded to 32 digits. The
    // one-shot refusal hits the first attempt, so the second one succeeds.
    card.once = {{write_of(1, "AB" + std::string(30, '0')), sw::kSecurity}};
    EXPECT_EQ(card.write(13, "AB"), 0);
    const std::string digits = "AB" + std::string(30, '0');
    EXPECT_EQ(card.frames, (Frames{write_of(1, digits), login_a(3), write_of(1, digits)}));

    // The purse write goes through the same step.
    card.frames.clear();
    // An empty record is fifteen zero bytes with sum 0, so its check byte is 255 - 0 = FF.
    const std::string checked = std::string(30, '0') + "FF";
    // The refusal falls on block 12. The login that repairs it also serves block 13, so the second
    // copy goes out without another one.
    card.once = {{write_of(0, checked), sw::kSecurity}};
    EXPECT_EQ(skerrick::write_balance(card.state, ""), 0);
    EXPECT_EQ(card.frames, (Frames{write_of(0, checked), login_a(3), write_of(0, checked),
                                   write_of(1, checked)}));
}

// ---- Reads and writes ------------------------------------------------------------------------

TEST(BlockRead, HexReadHandsOutTwiceLenDigits) {
    // A read can yield at most 36 digits: the sixteen block bytes and the two status bytes 90 00.
    // A length of 18 or more gets them all, a smaller one is cut to two digits per byte, and zero
    // or less gives the empty text with result 0.
    const std::string block = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        int len;
        std::string text;
    };
    const Case kCases[] = {
        {0, ""},
        {-3, ""},
        {8, block.substr(0, 16)},
        {16, block},
        {18, block + "9000"},
        {40, block + "9000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.len);
        ScriptedCard card;
        // Block 6 is index 2 of sector 1, which is why the data sits in entry 2.
        card.blocks[2] = block;
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(card.read(6, c.len, buffer), 0);
        EXPECT_EQ(std::string(buffer), c.text);
        // The character at the text's length is the terminating zero. The one after it must still
        // hold the fill, or the driver wrote more than the length allows.
        EXPECT_EQ(buffer[c.text.size() + 1], 'x') << "nothing beyond the zero byte";
    }
}

TEST(BlockRead, TextReadDecodesOnlyTheBlockBytesAndHandsOutAtMostTwiceLen) {
    // In the text form `len` still limits the output to twice its value in characters, although
    // each byte decodes to one: length 2 gives "ABCD". The status bytes are not decoded, so 18
    // yields no more than 16 does.
    struct Case {
        const char* block;
        int len;
        const char* text;
    };
    const Case kCases[] = {
        {"41424344454647484950515253545556", 16, "ABCDEFGHIPQRSTUV"},
        {"41424344454647484950515253545556", 18, "ABCDEFGHIPQRSTUV"},  // no 0x90 at the end
        {"41424344454647484950515253545556", 2, "ABCD"},
        {"41424344454647484950515253545556", 0, ""},
        {"41004243000000000000000000000000", 16, "ABC"},  // zero bytes end each group
        {"00000000000000000000000000000000", 16, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.block) + " len " + std::to_string(c.len));
        ScriptedCard card;
        card.blocks[1] = c.block;
        char buffer[80];
        EXPECT_EQ(card.read(1, c.len, buffer, 1), 0);
        EXPECT_STREQ(buffer, c.text);
    }
}

// A short text is filled with zero digits on the right and a long one loses everything after the
// 32nd digit. Since sixteen bytes go out either way, a short write also clears the rest of the
// block.
TEST(BlockWrite, HexTextIsPaddedOrCutTo32Digits) {
    struct Case {
        const char* send;
        std::string digits;
    };
    const Case kCases[] = {
        {"1234", "1234" + std::string(28, '0')},
        {"", kZeros32},
        {"00112233445566778899aabbccddeeff0123456789", "00112233445566778899aabbccddeeff"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.send);
        ScriptedCard card;
        EXPECT_EQ(card.write(9, c.send), 0);
        // Block 9 is index 1 of sector 2. write_of raises the case, so the lower-case input is
        // compared by value.
        EXPECT_EQ(card.frames, (Frames{login_a(2), write_of(1, c.digits)}));
    }
}

// One character fills one byte, so the text is cut after 16 characters: the twenty letters end at
// P, code 50. "AB" takes four digits and leaves 28 zeros.
TEST(BlockWrite, TextVariantWritesTheCharacterCodes) {
    struct Case {
        const char* send;
        std::string digits;
    };
    const Case kCases[] = {
        {"AB", "4142" + std::string(28, '0')},
        {"ABC", "414243" + std::string(26, '0')},
        {"ABCDEFGHIJKLMNOPQRST", "4142434445464748494A4B4C4D4E4F50"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.send);
        ScriptedCard card;
        EXPECT_EQ(card.write(0, c.send, 1), 0);
        EXPECT_EQ(card.frames, (Frames{login_a(0), write_of(0, c.digits)}));
    }
}

// Every hex write path: the frame conversion would send zeros from the first character that is
// not a hex digit on (and the check byte would count it as 0), so such a text is refused before
// anything, the login included, is sent. What would not be sent is not looked at.
struct HexWritePath {
    // One row for each way that hex text reaches a block, so that the two tests below hold all of
    // them to the same rule.
    const char* name;
    int (*write)(skerrick::driver_state&, const std::string&);
    // 32 for a plain block, 30 where the driver works out the sixteenth byte itself. A character
    // at or after this position does not reach the card.
    std::size_t digits_sent;  // of the caller's text
};
// The first two write block 9 and the purse write goes to blocks 12 and 13. The lambdas capture
// nothing, which is what lets them convert to plain function pointers.
const HexWritePath kHexWritePaths[] = {
    {"block write",
     [](skerrick::driver_state& s, const std::string& t) {
         return skerrick::write_block_text(s, 9, t, 0);
     },
     32},
    {"check-byte write",
     [](skerrick::driver_state& s, const std::string& t) {
         return skerrick::write_checked_block(s, 9, t);
     },
     30},
    {"purse write",
     [](skerrick::driver_state& s, const std::string& t) { return skerrick::write_balance(s, t); },
     30},
};

TEST(HexWrite, ATextWithANonHexCharacterInThePartSentIsRefusedWithNothingSent) {
    for (const HexWritePath& path : kHexWritePaths) {
        // The samples put the bad character at the start, in the middle and at the end. The last
        // one puts it at the final position sent: 31 zeros and "g" for a plain block, 29 and "g"
        // for the checked ones, so a check that stops one digit early is caught.
        for (const std::string& send :
             std::vector<std::string>{"0000 01F4", "G1", "00-1F4", "1Z2345", "000001F4\t",
                                      "0x0001F4", std::string(path.digits_sent - 1, '0') + "g"}) {
            SCOPED_TRACE(std::string(path.name) + ": " + send);
            ScriptedCard card;
            // Caches sector 3 so that the last check can show the refusal leaves the cache as it
            // was, not merely that it was empty.
            card.read(12);
            card.frames.clear();
            EXPECT_EQ(path.write(card.state, send), -1);
            EXPECT_TRUE(card.frames.empty());
            EXPECT_EQ(card.state.logged_sector, 3);
        }
    }
}

// The counterpart of the test above: a check that looked at the whole text would refuse input
// whose surplus part is dropped anyway.
TEST(HexWrite, CharactersBeyondThePartSentAreNotLookedAt) {
    for (const HexWritePath& path : kHexWritePaths) {
        SCOPED_TRACE(path.name);
        const std::string digits(path.digits_sent, 'a');
        Frames exact;
        {
            // The inner scope ends this card before the second is made, so both writes start with
            // an empty cache and their frame lists can be compared whole, logins included.
            ScriptedCard card;
            EXPECT_EQ(path.write(card.state, digits), 0);
            exact = card.frames;
        }
        EXPECT_FALSE(exact.empty());
        ScriptedCard card;
        EXPECT_EQ(path.write(card.state, digits + "Z -"), 0);
        EXPECT_EQ(card.frames, exact);
    }
}

// The text refused above as hex is valid here: the blank goes out as its code 20 between the codes
// 30 and 30. Nine characters give 18 digits, and 14 zeros fill the block.
TEST(HexWrite, TheTextVariantSendsAnyCharacterByItsCode) {
    ScriptedCard card;
    EXPECT_EQ(card.write(9, "0000 01F4", 1), 0);
    EXPECT_EQ(card.frames, (Frames{login_a(2), write_of(1,
                                                        "3030303020303146340000000000000"
                                                        "0")}));
}

// A trailer whose access bytes break the inverted-copy rule blocks its sector for good.
TEST(TrailerWrite, InconsistentAccessBytesAreRefusedWithNothingSent) {
    // The first three access bytes hold each group of four bits twice, once inverted. In FF 07 80
    // the 7 in the second byte is the inverse of the 8 in the third; in FF 06 80 the 6 is not, so
    // the trailer is refused.
    struct Case {
        const char* access;  // bytes 6 to 9
        bool consistent;
    };
    const Case kCases[] = {
        {"FF078069", true},   // transport setting
        {"7F078869", true},   // key B writes
        {"FF0780AA", true},   // byte 9 is free
        {"00F0FF00", true},   // every bit set
        {"00000000", false},  // an all-zero block
        {"FF078169", false},  // one bit of C2 flipped
        {"FF068069", false},  // one bit of ~C3 flipped
        {"7F078069", false},
    };
    for (const Case& c : kCases) {
        // A trailer is key A in digits 0 to 11, the access bytes in 12 to 19 and key B in 20 to
        // 31.
        const std::string trailer = std::string(SKERRICK_INITIAL_KEY) + c.access + "FFFFFFFFFFFF";
        EXPECT_EQ(skerrick::trailer_access_consistent(trailer), c.consistent) << c.access;
        // Blocks 7 and 63 are the last of their sectors and so trailers. Block 6 is a data block,
        // where the same digits are plain data and must go through.
        for (const int block : {7, 63, 6}) {
            SCOPED_TRACE(std::string(c.access) + " to block " + std::to_string(block));
            const bool sent = c.consistent || block % 4 != 3;
            // Replacing the last byte with the check byte alters the end of key B but not the
            // access bytes, so the checked write must reach the same verdict as the plain one.
            const std::string checked = skerrick::checked_block_text(trailer.substr(0, 30));
            ScriptedCard card;
            EXPECT_EQ(card.write(block, trailer), sent ? 0 : -1);
            EXPECT_EQ(skerrick::write_checked_block(card.state, block, trailer.substr(0, 30)),
                      sent ? 0 : -1);
            // One login covers both writes because they are in the same sector. When they are
            // refused the list is empty, which shows the check comes before the login.
            EXPECT_EQ(card.frames, sent ? (Frames{login_a(block / 4), write_of(block % 4, trailer),
                                                  write_of(block % 4, checked)})
                                        : Frames{});
        }
    }
    // The text variant: the codes of "ABCDEFGHIJKLMNOP" put 47 48 49 where the access bytes are.
    ScriptedCard card;
    // The check looks at the bytes that would be sent, not at the caller's text. The second write,
    // to data block 6, shows that the same text is allowed outside a trailer.
    EXPECT_EQ(card.write(7, "ABCDEFGHIJKLMNOP", 1), -1);
    EXPECT_EQ(card.write(6, "ABCDEFGHIJKLMNOP", 1), 0);
    EXPECT_EQ(card.frames, (Frames{login_a(1), write_of(2, "4142434445464748494A4B4C4D4E4F50")}));
}

// The sector number has one byte in the login frame, so 255 * 4 + 3 = 1023 is the last block that
// can be named.
TEST(BlockAccess, BlocksOutsideZeroTo1023AreRefusedWithNothingSent) {
    // Without the range check, block 1024 would give sector 256, whose low byte is 0. Division in
    // C++ rounds toward zero, so -1 / 4 is sector 0, and -4 / 4 is -1, the very value that marks
    // an empty cache.
    for (const int block : {-1, -4, 1024, 4096, INT32_MIN}) {
        SCOPED_TRACE(block);
        ScriptedCard card;
        char buffer[40] = "untouched";
        EXPECT_EQ(card.read(block, 16, buffer), -1);
        EXPECT_EQ(card.read(block, 16, buffer, 1), -1);
        EXPECT_EQ(card.write(block, "12"), -1);
        EXPECT_EQ(skerrick::write_checked_block(card.state, block, "12"), -1);
        // Looks at the line's raw writes, so a frame of any kind would be noticed.
        EXPECT_TRUE(card.line.writes.empty());
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(card.state.logged_sector, -1);
    }
    ScriptedCard card;
    // The upper limit itself is accepted and splits into sector 255, index 3.
    EXPECT_EQ(card.read(1023), 0);
    EXPECT_EQ(card.frames, (Frames{login_a(255), read_of(3)}));
}

// Neither status starts the login-and-retry path, so the caller gets the card's own code.
TEST(BlockAccess, ResultsOtherThanSuccessArePassedThrough) {
    ScriptedCard card;
    card.standing[read_of(0)] = 0x6A86;
    EXPECT_EQ(card.read(0), 0x6A86);
    card.standing[write_of(1, kZeros32)] = 0x6700;
    EXPECT_EQ(card.write(1, ""), 0x6700);
    // With the port closed the result is -1, the same value as for a refused argument, so a caller
    // cannot tell the two apart by the result.
    skerrick::close_port(card.state);
    EXPECT_EQ(card.read(5), -1) << "no port";
}

// ---- Purse -------------------------------------------------------------------------------------

TEST(CheckedBlock, CheckByteIs255MinusTheLow8BitsOfTheSum) {
    // The sum runs over the fifteen data bytes after padding, and the check byte goes into the
    // sixteenth place.
    struct Case {
        const char* send;
        std::string digits;
    };
    // A named string, because the case table keeps its c_str() pointer; a temporary would be gone
    // before the loop reads it. Fifteen bytes of 0x22 add up to 510 = 0x1FE, and 255 - 0xFE = 1.
    const std::string all22(30, '2');
    // In the last case fifteen bytes of 0xFF sum to 0xEF1, and 255 - 0xF1 = 0x0E. The caller's
    // digits keep their case while the computed byte is in upper case, so the comparison is exact.
    const Case kCases[] = {
        {"", std::string(30, '0') + "FF"},
        {all22.c_str(), all22 + "01"},  // sum 0x1FE
        {"0102", "0102" + std::string(26, '0') + "FC"},
        {"ffffffffffffffffffffffffffffff77", std::string(30, 'f') + "0E"},  // last two ignored
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.send);
        EXPECT_EQ(skerrick::checked_block_text(c.send), c.digits);
        ScriptedCard card;
        EXPECT_EQ(skerrick::write_checked_block(card.state, 6, c.send), 0);
        EXPECT_EQ(card.frames, (Frames{login_a(1), write_of(2, c.digits)}));
    }
}

// Both blocks get the identical record, check byte included. The order counts: if the write stops
// after block 12, block 13 still holds the previous record whole.
TEST(PurseWrite, WritesBlock12ThenBlock13WithOneLogin) {
    ScriptedCard card;
    EXPECT_EQ(skerrick::write_balance(card.state, "000001F4"), 0);
    const std::string digits = skerrick::checked_block_text("000001F4");
    EXPECT_EQ(card.frames, (Frames{login_a(3), write_of(0, digits), write_of(1, digits)}));
    EXPECT_EQ(card.state.logged_sector, 3);
}

// Going on to block 13 after a failure could spoil the remaining good copy, so the first error
// ends the write and is returned unchanged.
TEST(PurseWrite, Block13IsNotWrittenWhenBlock12Fails) {
    for (const int failure : {0x6982, 0x6A86, -4}) {
        SCOPED_TRACE(failure);
        ScriptedCard card;
        const std::string digits = skerrick::checked_block_text("01");
        // -4 is the result when no answer comes. The cache is empty, so the unanswered frame is
        // the login; the single recorded write shows that it is neither repeated nor followed by
        // data.
        if (failure == -4) {
            card.line.responder = nullptr;  // silence
            EXPECT_EQ(skerrick::write_balance(card.state, "01"), -4);
            EXPECT_EQ(card.line.writes.size(), 1u);
            continue;
        }
        // The login here is the call's own, so a refusal of the write is passed on without a
        // retry.
        card.standing[write_of(0, digits)] = failure;
        EXPECT_EQ(skerrick::write_balance(card.state, "01"), failure);
        EXPECT_EQ(card.frames, (Frames{login_a(3), write_of(0, digits)}));
    }
}

// The copy that read_balance hands out, for every combination of valid copies.
TEST(PurseRead, ChoosesTheCopyByOneTable) {
    // The two records differ after the leading number as well, so the text handed out tells which
    // copy was chosen. 000000FF is the smaller number.
    const std::string a = skerrick::checked_block_text("00000100AAAAAAAA");
    const std::string b = skerrick::checked_block_text("000000FFBBBBBBBB");
    // The right check bytes would be 56 for `a` and 14 for `b`, so 00 makes both copies invalid
    // while their data stays the same.
    const std::string a_bad = a.substr(0, 30) + "00";
    const std::string b_bad = b.substr(0, 30) + "00";
    // Same leading number as `a` with other data behind it, to make the choice on a tie visible.
    const std::string same = skerrick::checked_block_text("00000100CCCCCCCC");
    struct Case {
        const char* name;
        std::string block12, block13;
        int result;
        std::string out;
    };
    // Validity is settled first; the leading numbers count only when both copies pass. Then the
    // smaller number wins, and a tie goes to block 13. With no valid copy the result is -2 and the
    // buffer is left alone.
    const Case kCases[] = {
        {"both valid, 13 smaller", a, b, 0, b.substr(0, 30)},
        {"both valid, 12 smaller", b, a, 0, b.substr(0, 30)},
        {"both valid, equal leading digits: block 13", a, same, 0, same.substr(0, 30)},
        {"only 12 valid", a, b_bad, 0, a.substr(0, 30)},
        {"only 13 valid, though 12 is smaller", b_bad, a, 0, a.substr(0, 30)},
        {"neither valid", a_bad, b_bad, -2, "untouched"},
        // Exactly the first 8 digits count: the 8th decides, the 9th does not.
        {"8th digit smaller in 12", skerrick::checked_block_text("0000010A"),
         skerrick::checked_block_text("0000010B"), 0,
         skerrick::checked_block_text("0000010A").substr(0, 30)},
        {"8th digit smaller in 13", skerrick::checked_block_text("0000010B"),
         skerrick::checked_block_text("0000010A"), 0,
         skerrick::checked_block_text("0000010A").substr(0, 30)},
        {"9th digit smaller in 12: equal, block 13", skerrick::checked_block_text("000001000"),
         skerrick::checked_block_text("00000100F"), 0,
         skerrick::checked_block_text("00000100F").substr(0, 30)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        // Indices 0 and 1 of sector 3 are blocks 12 and 13.
        card.blocks[0] = c.block12;
        card.blocks[1] = c.block13;
        char buffer[40] = "untouched";
        EXPECT_EQ(skerrick::read_balance(card.state, buffer), c.result);
        EXPECT_EQ(std::string(buffer), c.out);
        // Both blocks are read in every case, even if the first is already invalid, since the
        // choice needs both.
        EXPECT_EQ(card.frames, (Frames{login_a(3), read_of(0), read_of(1)}));
    }
}

TEST(PurseRead, AFailedReadOfEitherBlockHasItsOwnCode) {
    // Reading replaces the card's status by a code for the block: -3 for block 12, its login
    // included, and -4 for block 13. The same -4 from write_balance means that no answer came, so
    // the two functions' codes must not be mixed up.
    struct Case {
        std::string description;
        int code;
        int result;
    };
    const Case kCases[] = {
        {read_of(0), 0x6A86, -3},
        {login_a(3), sw::kAuthFailed, -3},
        {read_of(1), 0x6700, -4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.description);
        ScriptedCard card;
        // Block 12 is valid here. In the last case it is still not handed out: a block that cannot
        // be read fails the call, unlike one that reads but has a wrong check byte.
        card.blocks[0] = skerrick::checked_block_text("01");
        card.standing[c.description] = c.code;
        char buffer[40] = "untouched";
        EXPECT_EQ(skerrick::read_balance(card.state, buffer), c.result);
        EXPECT_STREQ(buffer, "untouched");
    }
}

// ---- Key derivation -----------------------------------------------------------------------------

std::string derived_by_formula(const std::uint8_t c[8], const std::uint8_t k[8]) {
    // Takes the key from the test helper's formula, so the driver's derive_key is compared with a
    // separate calculation and not with itself.
    const auto d = skerrick_test::derived_key_by_formula(c, k);
    return skerrick_tool::to_hex(d.data(), d.size());
}

// In lower case: the driver takes either.
std::string hex_text(const std::uint8_t bytes[8]) {
    // The digits are lowered while the expected keys come straight from to_hex, so the comparison
    // also shows that the case of the input does not reach the result.
    return lower(skerrick_tool::to_hex(bytes, 8));
}

TEST(DeriveKey, MatchesTheFormulaForManyInputs) {
    // A fixed seed gives the same 500 pairs in every run, so a failure can be repeated. The
    // arithmetic is unsigned and wraps at 32 bits by definition.
    std::uint32_t seed = 0x12345678u;
    for (int run = 0; run < 500; ++run) {
        std::uint8_t c[8], k[8];
        for (int i = 0; i < 8; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the high bytes of the seed, because the low bits of such a generator repeat
            // after short periods.
            c[i] = static_cast<std::uint8_t>(seed >> 24);
            k[i] = static_cast<std::uint8_t>(seed >> 16);
        }
        // ASSERT ends the test at the first mismatch, so a broken formula prints one pair and not
        // hundreds.
        ASSERT_EQ(skerrick::derive_key(hex_text(c), hex_text(k)), derived_by_formula(c, k))
            << hex_text(c) << " " << hex_text(k);
    }
    EXPECT_EQ(skerrick::derive_key("0000000000000000", "0000000000000000"), "000000000000");
}

// Guards against an input byte being dropped or read twice. Sixteen positions with three changes
// each give 48 derived keys to compare with the base.
TEST(DeriveKey, EveryInputByteChangesTheKey) {
    const std::uint8_t c0[8] = {0x5A, 0x3C, 0x9E, 0x17, 0x01, 0x23, 0x45, 0x67};
    const std::uint8_t k0[8] = {0x7D, 0x3A, 0x91, 0xC4, 0xE8, 0xB2, 0x10, 0xFE};
    const std::string base = skerrick::derive_key(hex_text(c0), hex_text(k0));
    // 0 to 7 pick a byte of the card number and 8 to 15 one of the base key.
    for (int which = 0; which < 16; ++which) {
        // The lowest bit, the highest bit and all bits at once, so a byte that is masked or
        // shifted on its way in is noticed too.
        for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE("byte " + std::to_string(which) + " xor " + std::to_string(flip));
            std::uint8_t c[8], k[8];
            std::memcpy(c, c0, 8);
            std::memcpy(k, k0, 8);
            (which < 8 ? c[which] : k[which - 8]) ^= flip;
            EXPECT_NE(skerrick::derive_key(hex_text(c), hex_text(k)), base);
        }
    }
}

TEST(DeriveKey, ReadsSixteenCharactersOfEachTextAsHexPairs) {
    const std::string key = skerrick::derive_key("5A3C9E1701234567", "7D3A91C4E8B210FE");
    EXPECT_EQ(skerrick::derive_key("5a3c9e1701234567FFFF", "7d3a91c4e8b210feXYZ"), key)
        << "either case; characters after the 16th do not count";
    // A character that is not a hex digit counts 0 in its place: "G1" is 0x01.
    EXPECT_EQ(skerrick::derive_key("G100000000000000", "0000000000000000"),
              skerrick::derive_key("0100000000000000", "0000000000000000"));
}

// ---- Key loading and key change ----------------------------------------------------------------

TEST(LoadLookKey, SetsTheDerivedKeyOrASpaceForShortTexts) {
    skerrick::driver_state state;
    EXPECT_EQ(skerrick::load_look_key(state, "5A3C9E1701234567", "7D3A91C4E8B210FE"), 0);
    EXPECT_EQ(state.login_key, skerrick::derive_key("5A3C9E1701234567", "7D3A91C4E8B210FE"));
    EXPECT_EQ(state.look_card_text, "5A3C9E1701234567");
    EXPECT_EQ(state.look_base_text, "7D3A91C4E8B210FE");
    state.logged_sector = 3;
    EXPECT_EQ(skerrick::load_look_key(state, "0123456789ABCDEF", "FEDCBA9876543210"), 0);
    EXPECT_EQ(state.login_key, skerrick::derive_key("0123456789ABCDEF", "FEDCBA9876543210"));
    EXPECT_EQ(state.logged_sector, 3) << "the cache is not touched";
}

// A card number or base key that does not start with 16 hex digits would log in with a key of
// the wrong length (a frame shorter than its length byte says) or one derived from other digits.
TEST(LoadLookKey, TextsThatDoNotStartWith16HexDigitsAreRefusedAndTheKeyKept) {
    struct Case {
        const char* cardno;
        const char* key;
    };
    const Case kCases[] = {
        {"5A3C9E170123456", "7D3A91C4E8B210FE"},  // 15 characters
        {"5A3C9E1701234567", "7D3A91C4E8B210F"},  // 15 characters
        {"", ""},
        {"5A3C9E17 1234567", "7D3A91C4E8B210FE"},  // a blank inside
        {"G A3C9E1701234567", "7D3A91C4E8B210FE"},
        {"5A3C9E1701234567", "7D3A91C4E8B210FZ"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.cardno) + " / " + c.key);
        ScriptedCard card;
        ASSERT_EQ(skerrick::load_look_key(card.state, kCardNo, kBaseKey), 0);
        EXPECT_EQ(skerrick::load_look_key(card.state, c.cardno, c.key), -1);
        EXPECT_EQ(card.state.look_card_text, kCardNo);
        EXPECT_EQ(card.state.look_base_text, kBaseKey);
        EXPECT_EQ(card.read(4), 0);
        EXPECT_EQ(card.frames,
                  (Frames{login_a(1, skerrick::derive_key(kCardNo, kBaseKey)), read_of(0)}));
    }
    // Characters after the 16th are not looked at.
    ScriptedCard card;
    EXPECT_EQ(skerrick::load_look_key(card.state, "5A3C9E1701234567 x", "7D3A91C4E8B210FE-"), 0);
    EXPECT_EQ(card.state.login_key, skerrick::derive_key(kCardNo, kBaseKey));
}

TEST(LoadKey, AKeyWhoseFirst12CharactersAreNotHexDigitsIsRefusedAndTheOldOneKept) {
    // A key differing from the initial one, so that falling back to the default would not pass for
    // keeping the old key.
    const std::string previous = "B0B1B2B3B4B5";
    struct Case {
        const char* key;
        int result;
        std::string sent;  // the key of the next login
    };
    // Both length and digits are checked, over the first twelve characters: eleven good digits
    // fail, as does a blank in twelfth place, while text after the twelfth is ignored.
    const Case kCases[] = {
        {"7d3a91c4e8b", -1, previous},  // 11 digits
        {"GGGGGGGGGGGG", -1, previous},
        {"", -1, previous},
        {"A0A1A2A3A4A ", -1, previous},
        {"a0a1a2a3a4a5", 0, "a0a1a2a3a4a5"},
        {"A0A1A2A3A4A5 and more", 0, "A0A1A2A3A4A5"},  // logins send the first 12
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        ScriptedCard card;
        ASSERT_EQ(skerrick::load_key(card.state, previous), 0);
        EXPECT_EQ(skerrick::load_key(card.state, c.key), c.result);
        EXPECT_EQ(card.read(4), 0);
        // The key is judged by the login frame it leads to, so how much of a longer text the
        // record stores does not matter here.
        EXPECT_EQ(card.frames, (Frames{login_a(1, c.sent), read_of(0)}));
    }
}

TEST(KeyChange, RewritesTheTrailerKeepingItsAccessBytes) {
    ScriptedCard card;
    // As a card reads a trailer back: key A as zeros, the access bytes, key B as zeros.
    card.blocks[3] =
        "000000000000"
        "7F078869"
        "000000000000";
    const std::string derived = skerrick::derive_key(kCardNo, kBaseKey);
    // The steps for a sector are the key-B login, the read of index 3 and the write of the same
    // index.
    EXPECT_EQ(skerrick::change_sector_keys(card.state, kCardNo, kBaseKey, 6), 0);
    // The block read back cannot simply be patched and returned: key A reads as zeros, and writing
    // those would replace the real key. So just the access bytes are taken from the read, and both
    // keys are put in anew.
    const std::string trailer = std::string(SKERRICK_INITIAL_KEY) + "7F078869" + derived;
    EXPECT_EQ(card.frames, (Frames{login_b(6), read_of(3), write_of(3, trailer)}));
    // A pause of 50 ms is the last sleep recorded, after the trailer write.
    EXPECT_EQ(card.line.sleeps.back(), 50u);
}

// The key-B login and the new key A are the initial-key setting; the login key, whatever it
// became, serves the key-A logins of block access only.
TEST(KeyChange, LogsInAndWritesKeyAWithTheInitialKeyWhateverTheLoginKey) {
    // Changes the login key in both possible ways, through a plain key and a derived one, and
    // expects the key change to ignore it.
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ inside the lambdas needs a plain return. It leaves just
        // the lambda, so the case would carry on after a failed load.
        void (*load)(skerrick::driver_state&);
        std::string login_key;
    };
    const Case kCases[] = {
        {"rf_load_key",
         [](skerrick::driver_state& s) { ASSERT_EQ(skerrick::load_key(s, "A0A1A2A3A4A5"), 0); },
         "A0A1A2A3A4A5"},
        {"rf_load_key_look",
         [](skerrick::driver_state& s) {
             ASSERT_EQ(skerrick::load_look_key(s, "0123456789ABCDEF", "FEDCBA9876543210"), 0);
         },
         skerrick::derive_key("0123456789ABCDEF", "FEDCBA9876543210")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        card.blocks[3] = kTransportTrailerRead;
        c.load(card.state);
        // A precondition of the test: if the loaded key were equal to the initial one, the frames
        // could not show which of the two was used.
        ASSERT_NE(lower(c.login_key), lower(SKERRICK_INITIAL_KEY));
        EXPECT_EQ(skerrick::change_sector_keys(card.state, kCardNo, kBaseKey, 6), 0);
        // Sector 1 needs a key-A login, which must still carry the loaded key after the change has
        // used the initial one.
        EXPECT_EQ(card.read(4), 0);
        const std::string trailer = std::string(SKERRICK_INITIAL_KEY) + "FF078069" +
                                    skerrick::derive_key(kCardNo, kBaseKey);
        EXPECT_EQ(card.frames, (Frames{login_b(6), read_of(3), write_of(3, trailer),
                                       login_a(1, c.login_key), read_of(0)}));
    }
}

// Access bytes read back that break the inverted-copy rule (no card gives them) are not
// written back: the sector would be blocked for good.
TEST(KeyChange, AnInconsistentTrailerReadBackIsNotWritten) {
    ScriptedCard card;
    // In an all-zero trailer the access bits and their inverted copies are both 0, which cannot be
    // consistent.
    card.blocks[3] = kZeros32;
    // Code 23 covers two sectors, so the short frame list also shows that sector 3 is not begun
    // after sector 2 is refused.
    EXPECT_EQ(skerrick::change_sector_keys(card.state, kCardNo, kBaseKey, 23), -1);
    EXPECT_EQ(card.frames, (Frames{login_b(2), read_of(3)}));
}

// 23 is a code for the pair of sectors 2 and 3, in that order, and does not mean sector 23. Other
// values from 0 to 255 name their own sector.
TEST(KeyChange, SectorCode23ChangesSectorsTwoAndThreeAnyOtherCodeOneSector) {
    struct Case {
        int secno;
        std::vector<int> sectors;
    };
    const Case kCases[] = {{23, {2, 3}}, {2, {2}}, {5, {5}}, {0, {0}}, {255, {255}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.secno);
        ScriptedCard card;
        // Entry 3 answers the trailer read in whichever sector is logged in, so one entry serves
        // both sectors of the pair.
        card.blocks[3] =
            "000000000000"
            "FF078069"
            "000000000000";
        const std::string trailer = std::string(SKERRICK_INITIAL_KEY) + "FF078069" +
                                    skerrick::derive_key(kCardNo, kBaseKey);
        EXPECT_EQ(skerrick::change_sector_keys(card.state, kCardNo, kBaseKey, c.secno), 0);
        Frames want;
        // Each sector is finished, from login to write, before the next is begun.
        for (const int s : c.sectors) {
            want.insert(want.end(), {login_b(s), read_of(3), write_of(3, trailer)});
        }
        EXPECT_EQ(card.frames, want);
        // Counts just the 50 ms pauses, so sleeps of other lengths on the fake clock do not
        // disturb the result. One is expected for each sector.
        int pauses = 0;
        for (const auto ms : card.line.sleeps) {
            pauses += ms == 50 ? 1 : 0;
        }
        EXPECT_EQ(pauses, static_cast<int>(c.sectors.size()));
    }
}

// Uses the pair code, whose full run takes six frames, so a count of 1, 2 or 3 shows that sector 3
// was left alone. A failure in sector 3 would come after sector 2 had already been changed.
TEST(KeyChange, AFailingStepStopsBeforeTheNextSector) {
    struct Case {
        const char* name;
        std::string frame;
        int code;
        std::size_t frames_sent;
    };
    // Spelled out in full because the refusal is looked up by the frame's description, which
    // includes the data.
    const std::string trailer =
        std::string(SKERRICK_INITIAL_KEY) + "FF078069" + skerrick::derive_key(kCardNo, kBaseKey);
    const Case kCases[] = {
        {"key-B login refused", login_b(2), sw::kAuthFailed, 1},
        {"trailer read refused", read_of(3), sw::kSecurity, 2},
        {"trailer write refused", write_of(3, trailer), 0x6982, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        card.blocks[3] = kTransportTrailerRead;
        card.standing[c.frame] = c.code;
        EXPECT_EQ(skerrick::change_sector_keys(card.state, kCardNo, kBaseKey, 23), c.code);
        EXPECT_EQ(card.frames.size(), c.frames_sent);
    }
}

// The inputs are checked before the first login: a bad text found later could leave one sector of
// the pair with its new key and the other without it.
TEST(KeyChange, UnusableInputsAreRefusedWithNothingSent) {
    struct Case {
        const char* cardno;
        const char* key;
        int secno;
    };
    // The sector has one byte in the login frame, hence the limits -1 and 256. The texts fail
    // either for their length or for a character that is not a hex digit.
    const Case kCases[] = {
        {"5A3C9E170123456", kBaseKey, 23},  // 15 characters
        {kCardNo, "7D3A91C4E8B210F", 23},
        {"", "", 2},
        {kCardNo, kBaseKey, -1},
        {kCardNo, kBaseKey, 256},
        {"5A3C9E17012345G7", kBaseKey, 23},
        {kCardNo, "7D3A91C4 8B210FE", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.cardno) + " / " + c.key + " / " + std::to_string(c.secno));
        ScriptedCard card;
        EXPECT_EQ(skerrick::change_sector_keys(card.state, c.cardno, c.key, c.secno), -1);
        EXPECT_TRUE(card.line.writes.empty());
    }
}

// The change logs in with key B, and the cache stands for key-A logins, so it is neither set nor
// cleared, even for the very sector that was changed.
TEST(KeyChange, LeavesTheLoginCacheAsItWas) {
    ScriptedCard card;
    card.blocks[3] = kTransportTrailerRead;
    card.read(12);
    EXPECT_EQ(skerrick::change_sector_keys(card.state, kCardNo, kBaseKey, 3), 0);
    EXPECT_EQ(card.state.logged_sector, 3);
    card.frames.clear();
    char buffer[40];
    // Both copies are valid, so the purse read succeeds and its frames show nothing but the two
    // reads.
    card.blocks[0] = card.blocks[1] = skerrick::checked_block_text("01");
    EXPECT_EQ(skerrick::read_balance(card.state, buffer), 0);
    EXPECT_EQ(card.frames, (Frames{read_of(0), read_of(1)})) << "no key-A login";
}

// ---- The exported functions -------------------------------------------------------------------

// The exports work on the process-wide record; this points it at a scripted card for one test.
struct ExportedCard : ScriptedCard {
    // The card's record becomes the live one, and the live one waits in its place.
    ExportedCard() { std::swap(skerrick::process_state(), state); }
    ~ExportedCard() { std::swap(skerrick::process_state(), state); }
    skerrick::driver_state& live() { return skerrick::process_state(); }
};

// The pointer must be tested before the login; otherwise the call would fail and still have
// changed the card's login and the cached sector.
TEST(CardExports, NullOutputBuffersAreRefusedWithNothingSent) {
    ExportedCard card;
    EXPECT_EQ(rf_rd_cardnum(nullptr), -1);
    EXPECT_EQ(rf_rd_card(0, 0, 4, 16, nullptr), -1);
    EXPECT_EQ(rd_card(0, 0, 4, 16, nullptr), -1);
    EXPECT_EQ(read_card(0, 0, 4, 16, nullptr), -1);
    EXPECT_EQ(rf_rd_cardc(0, 0, 4, 16, nullptr), -1);
    EXPECT_EQ(rf_rd_bala_mf1(nullptr), -1);
    EXPECT_EQ(rf_rd_bala_mf1_look(nullptr), -1);
    EXPECT_TRUE(card.line.writes.empty());
    EXPECT_EQ(card.live().logged_sector, -1);
}

TEST(CardExports, NullTextsReadAsTheEmptyText) {
    ExportedCard card;
    // Blocks 4, 5 and 6 are the three data blocks of sector 1, so one login serves all three
    // writes. A null text is written as zeros, and the checked write adds FF for its sum of 0.
    EXPECT_EQ(rf_wr_card(0, 0, 4, 1, nullptr), 0);
    EXPECT_EQ(rf_wr_cardc(0, 0, 5, 0, nullptr), 0);
    EXPECT_EQ(rf_wr_card_mac(0, 0, 6, 0, nullptr), 0);
    EXPECT_EQ(card.frames, (Frames{login_a(1), write_of(0, kZeros32), write_of(1, kZeros32),
                                   write_of(2, std::string(30, '0') + "FF")}));
    // The empty text is no key: refused, the key kept.
    EXPECT_EQ(rf_load_key(0, nullptr), -1);
    EXPECT_EQ(card.live().login_key, SKERRICK_INITIAL_KEY);
    EXPECT_EQ(rf_load_key(0, "A0A1A2A3A4A5"), 0);
    EXPECT_EQ(card.live().login_key, "A0A1A2A3A4A5");
    // One null text is enough for a refusal, and the key loaded just before has to survive it.
    EXPECT_EQ(rf_load_key_look(nullptr, kBaseKey), -1);
    EXPECT_EQ(card.live().login_key, "A0A1A2A3A4A5");
    card.frames.clear();
    EXPECT_EQ(rf_modi_key_look(kCardNo, nullptr), -1);
    EXPECT_EQ(rf_modi_key_look_other(nullptr, kBaseKey, 2), -1);
    EXPECT_TRUE(card.frames.empty());
}

TEST(CardExports, TrailerAndNonHexWritesAreRefusedThroughEveryName) {
    ExportedCard card;
    // Blocks 7, 11, 15, 19 and 23 are all trailers. The short texts are filled with zeros, which
    // puts inconsistent access bytes into them.
    EXPECT_EQ(rf_wr_card(0, 0, 7, 0, nullptr), -1) << "zeros into a trailer";
    EXPECT_EQ(wr_card(0, 0, 11, 16, "00"), -1);
    EXPECT_EQ(write_card(0, 0, 15, 16, ""), -1);
    EXPECT_EQ(rf_wr_cardc(0, 0, 19, 16, "AB"), -1);
    EXPECT_EQ(rf_wr_card_mac(0, 0, 23, 0, nullptr), -1);
    // Block 8 is a data block, so these two are refused for the letter Z and not by the trailer
    // rule.
    EXPECT_EQ(rf_wr_card_mac(0, 0, 8, 0, "1Z2345"), -1);
    EXPECT_EQ(rf_wr_card(0, 0, 8, 0, "1Z2345"), -1);
    EXPECT_EQ(rf_wr_bala_mf1("0000 01F4"), -1);
    EXPECT_EQ(rf_wr_bala_mf1_look("00-1F4"), -1);
    EXPECT_EQ(rf_load_key(0, "7d3a91c4e8b"), -1);
    EXPECT_EQ(rf_load_key_look("5A3C9E170123456", kBaseKey), -1);
    EXPECT_TRUE(card.line.writes.empty());
    EXPECT_EQ(card.live().login_key, SKERRICK_INITIAL_KEY);
}

TEST(CardExports, NamesOfOneOperationGiveTheSameResults) {
    ExportedCard card;
    // Block 5 is index 1 of sector 1. The purse check further down reuses the same entries for
    // blocks 12 and 13.
    card.blocks[1] = "41424344454647484950515253545556";
    char a[40], b[40], c[40];
    // The first two arguments differ between the three names on purpose: equal results show that
    // they have no influence.
    EXPECT_EQ(rf_rd_card(7, 7, 5, 18, a), 0);
    EXPECT_EQ(rd_card(0, 0, 5, 18, b), 0);
    EXPECT_EQ(read_card(-1, -1, 5, 18, c), 0);
    EXPECT_STREQ(a, "414243444546474849505152535455569000");
    EXPECT_STREQ(b, a);
    EXPECT_STREQ(c, a);
    // Length 3 allows six characters in the text form, hence "ABCDEF" from a longer block.
    EXPECT_EQ(rf_rd_cardc(0, 0, 5, 3, a), 0);
    EXPECT_STREQ(a, "ABCDEF");

    card.blocks[0] = card.blocks[1] = skerrick::checked_block_text("0000012C");
    EXPECT_EQ(rf_rd_bala_mf1(a), 0);
    EXPECT_EQ(rf_rd_bala_mf1_look(b), 0);
    // The record comes back as 30 digits, the caller's eight and 22 zeros, without the check byte.
    EXPECT_STREQ(a, ("0000012C" + std::string(22, '0')).c_str());
    EXPECT_STREQ(b, a);

    // The purse reads have left sector 3 cached, so the writes to blocks 12 and 13 below need no
    // login and the list holds writes alone.
    card.frames.clear();
    EXPECT_EQ(wr_card(0, 0, 13, 0, "11"), 0);
    EXPECT_EQ(write_card(0, 0, 13, 0, "11"), 0);
    EXPECT_EQ(rf_wr_bala_mf1("22"), 0);
    EXPECT_EQ(rf_wr_bala_mf1_look("22"), 0);
    const std::string w = write_of(1, "11" + std::string(30, '0'));
    const std::string p12 = write_of(0, skerrick::checked_block_text("22"));
    const std::string p13 = write_of(1, skerrick::checked_block_text("22"));
    EXPECT_EQ(card.frames, (Frames{w, w, p12, p13, p12, p13}));
}

TEST(CardExports, StubsReturnZeroSendNothingAndChangeNothing) {
    ExportedCard card;
    // A value that no call here would set by chance, so a stub that cleared the cache or logged in
    // would be noticed.
    card.live().logged_sector = 7;
    const std::string key_before = card.live().login_key;
    EXPECT_EQ(unlink_com(1), 0);
    EXPECT_EQ(sfsetsec("a", "b"), 0);
    // Null pointers are accepted as well, since the stub has no use for its arguments.
    EXPECT_EQ(sfchksec(nullptr, nullptr), 0);
    EXPECT_EQ(sel_page(3), 0);
    EXPECT_EQ(sel_Card(3), 0);
    EXPECT_EQ(rf_wr_keya_card_mac(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(rf_wr_bala_mf44r31_2(9), 0);
    EXPECT_EQ(rf_rd_keya_card(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(rf_rd_bala_mf44r31_2(9), 0);
    EXPECT_EQ(rf_modi_keyb_look_other(1, 2, 3, 4), 0);
    EXPECT_EQ(rf_modi_keya_look_other(1, 2, 3, 4), 0);
    EXPECT_EQ(rf_load_keya_look(1, 2), 0);
    EXPECT_EQ(rf_keya_card(1, 2), 0);
    EXPECT_EQ(Rf_Card_Back(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(rf_beep(3), 0);
    EXPECT_EQ(POWER_ON(), 0);
    EXPECT_EQ(POWER_OFF(), 0);
    EXPECT_EQ(link_com(2), 0);
    EXPECT_EQ(inq_status(2), 0);
    EXPECT_EQ(create_keyb(1, 2, 3, 4), 0);
    EXPECT_EQ(create_keya(1, 2, 3, 4), 0);
    EXPECT_EQ(chk_secret(1, "x"), 0);
    EXPECT_TRUE(card.line.writes.empty());
    EXPECT_EQ(card.live().logged_sector, 7);
    EXPECT_EQ(card.live().login_key, key_before);
    // The port stays open through unlink_com and POWER_OFF, which is what lets the card search at
    // the end succeed.
    EXPECT_EQ(card.live().port_handle, skerrick_test::FakeLine::kHandle);
    EXPECT_EQ(rf_card(), 0) << "a card search still works after POWER_OFF";
}

TEST(CardExports, AFaultInsideACardOperationIsReportedAsMinusOne) {
    ExportedCard card;
    // Makes the fake line throw when a frame is written. Each export has to catch that and return
    // -1, so that no exception reaches a caller who loaded the library by name.
    card.line.throw_on_write = true;
    char buffer[40];
    EXPECT_EQ(rf_rd_card(0, 0, 4, 16, buffer), -1);
    EXPECT_EQ(rf_wr_bala_mf1("01"), -1);
    EXPECT_EQ(rf_modi_key_look(kCardNo, kBaseKey), -1);
}

}  // namespace
