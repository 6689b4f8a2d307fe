// The card application's answers to each command, success and refusal, through the in-process
// Reader.
#include <gtest/gtest.h>

#include <string>

#include "reader.h"
#include "sim_test_util.h"

using namespace rfsim;
using rfsim_test::bytes;
using rfsim_test::default_card;

namespace {

// The command strings are hex text: a class byte, an instruction byte, P1, P2 and P3, then any
// data. Halt and end of session share instruction 04 and differ only in P2, 00 against 80.
const std::string kKey = rfsim_test::kTestKey;
const std::string kSelect = rfsim_test::select_command("Accounter App");
const std::string kRequest = "400A000000";
const std::string kHalt = "4004000000";
const std::string kEndSession = "4004800000";
// The sector goes into P1, P2 00 picks key A and P3 06 is the key's length, so sector 2 gives
// "4008020006" and then the 12 key digits. The key B logins below are spelled out with P2 01.
std::string login_a(int sector, const std::string& key = kKey) {
    char head[16];
    std::snprintf(head, sizeof head, "4008%02X0006", sector);
    return head + key;
}
// P1 01 means read, and the block goes into P2 as two hex digits: block 13 gives "4002010D00".
std::string read_cmd(int block) {
    char s[16];
    std::snprintf(s, sizeof s, "400201%02X00", block);
    return s;
}
// P1 02 means write. P3 is fixed at hex 10, so data32 must be 32 hex digits (16 bytes); nothing
// here checks that.
std::string write_cmd(int block, const std::string& data32) {
    char s[16];
    std::snprintf(s, sizeof s, "400202%02X10", block);
    return s + data32;
}

class ReaderTest : public ::testing::Test {
  protected:
    Reader reader{{default_card()}};

    // The reader keeps selection, login and field state from one call to the next, so the order of
    // commands within a test matters.
    Answer run(const std::string& hex) {
        const auto c = bytes(hex);
        return reader.handle(c.data(), c.size());
    }
    // The name is also that of the namespace with the status words. Both work side by side because
    // a name before "::" is looked up without regard to functions or data members.
    std::uint16_t sw(const std::string& hex) { return run(hex).sw; }
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    void select_and_login(int sector) {
        ASSERT_EQ(sw(kSelect), sw::kOk);
        ASSERT_EQ(sw(login_a(sector)), sw::kOk);
    }
};

TEST_F(ReaderTest, EveryCardCommandBeforeSelectIsRefused) {
    for (const std::string& c : {kRequest, login_a(3), read_cmd(1),
                                 write_cmd(1, std::string(32, '0')), kHalt, kEndSession}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(sw(c), sw::kNotSelected);
    }
}

TEST_F(ReaderTest, SelectNeedsTheExactName) {
    struct Case {
        const char* name;
        std::string command;
        std::uint16_t sw;
    };
    // The name field is 16 bytes. The short name announces 13 (0D) and carries just the 26 digits
    // of the text itself, so its length is consistent but still not accepted; the next case
    // announces 15 (0F) before the full field.
    const Case cases[] = {
        {"exact", kSelect, sw::kOk},
        {"other name", rfsim_test::select_command("Accounter Apq"), sw::kNotFound},
        {"lower case", rfsim_test::select_command("accounter app"), sw::kNotFound},
        {"trailing byte", kSelect.substr(0, kSelect.size() - 2) + "20", sw::kNotFound},
        {"short name", "A0A404000D" + kSelect.substr(10, 26), sw::kWrongLength},
        {"P3 disagrees", "A0A404000F" + kSelect.substr(10), sw::kWrongLength},
        {"P1 P2", "A0A4000010" + kSelect.substr(10), sw::kWrongP1P2},
        {"instruction", "A0B0040010" + kSelect.substr(10), sw::kUnknownIns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sw(c.command), c.sw);
        // One reader serves the whole table. With the exact name first, the case after it also
        // shows that a refused select drops an earlier selection.
        EXPECT_EQ(reader.selected(), c.sw == sw::kOk);
    }
}

TEST_F(ReaderTest, RequestAnswersTheUid) {
    ASSERT_EQ(sw(kSelect), sw::kOk);
    const Answer a = run(kRequest);
    EXPECT_EQ(a.sw, sw::kOk);
    EXPECT_EQ(rfsim_test::hex(a.data), rfsim_test::kTestUid);
    // The application stays selected when the card goes, so the answer is "not found" and not "not
    // selected".
    reader.remove();
    EXPECT_EQ(sw(kRequest), sw::kNotFound);
    EXPECT_TRUE(run(kRequest).data.empty());
}

TEST_F(ReaderTest, MalformedCommandsGetStatusWords) {
    select_and_login(3);
    struct Case {
        const char* what;
        std::string command;
        std::uint16_t sw;
    };
    // The cases share one login to sector 3. The read with Le 16 succeeds only because the
    // malformed commands before it, bad logins included, leave that login in place. Sector 16 and
    // block 64 are the first numbers past the card's end.
    const Case cases[] = {
        {"empty", "", sw::kWrongLength},
        {"short header", "400A00", sw::kWrongLength},
        {"unknown class", "000A000000", sw::kUnknownClass},
        {"unknown instruction", "40FF000000", sw::kUnknownIns},
        {"request with data", "400A000001AA", sw::kWrongLength},
        {"request Le", "400A000010", sw::kWrongLength},
        {"request P1", "400A010000", sw::kWrongP1P2},
        {"login short key", "4008030005" + kKey.substr(0, 10), sw::kWrongLength},
        {"login P3 disagrees", "4008030007" + kKey, sw::kWrongLength},
        {"login sector 16", login_a(16), sw::kWrongP1P2},
        {"login key kind 2", "4008030206" + kKey, sw::kWrongP1P2},
        {"read direction 3", "4002030100", sw::kWrongP1P2},
        {"read block 64", read_cmd(64), sw::kWrongP1P2},
        {"read with Le 16", "4002010110", sw::kOk},
        {"read with Le 5", "4002010105", sw::kWrongLength},
        {"write 15 bytes", "400202010F" + std::string(30, '0'), sw::kWrongLength},
        {"close P1 1", "4004010000", sw::kWrongP1P2},
        {"close with data", "400400000100", sw::kWrongLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sw(c.command), c.sw);
    }
}

TEST_F(ReaderTest, LoginsCheckKeyAAndKeyB) {
    ASSERT_EQ(sw(kSelect), sw::kOk);
    EXPECT_EQ(sw(login_a(2)), sw::kOk);
    EXPECT_EQ(sw("4008020106" + kKey), sw::kOk) << "key B";
    EXPECT_EQ(sw(login_a(2, "000000000000")), sw::kAuthFailed);
    EXPECT_EQ(sw(read_cmd(0)), sw::kSecurity) << "the failed login ended the session";
}

TEST_F(ReaderTest, ReadAndWriteTheLoggedInSectorByIndexOrAbsoluteNumber) {
    select_and_login(3);
    const std::string data = "00112233445566778899AABBCCDDEEFF";
    EXPECT_EQ(sw(write_cmd(1, data)), sw::kOk);
    const Answer by_index = run(read_cmd(1));
    EXPECT_EQ(by_index.sw, sw::kOk);
    EXPECT_EQ(rfsim_test::hex(by_index.data), data);
    EXPECT_EQ(rfsim_test::hex(run(read_cmd(13)).data), data) << "absolute block 13";
    // Numbers 0 to 3 count within the sector and larger ones are absolute. Sector 3 begins at
    // block 12, so index 1 and block 13 are the same block, while 16 belongs to sector 4 and 4 to
    // sector 1.
    EXPECT_EQ(sw(read_cmd(16)), sw::kSecurity) << "outside the logged-in sector";
    EXPECT_EQ(sw(write_cmd(4, data)), sw::kSecurity);
    const Answer t = run(read_cmd(3));
    EXPECT_EQ(rfsim_test::hex(t.data), "0000000000007F078869000000000000")
        << "keys masked by the access conditions";
}

TEST_F(ReaderTest, ReadWithoutLoginIsRefused) {
    ASSERT_EQ(sw(kSelect), sw::kOk);
    EXPECT_EQ(sw(read_cmd(1)), sw::kSecurity);
    EXPECT_EQ(sw(read_cmd(13)), sw::kSecurity);
}

TEST_F(ReaderTest, HaltDropsTheLoginAndTheRequestWakesTheCard) {
    select_and_login(3);
    EXPECT_EQ(sw(kHalt), sw::kOk);
    EXPECT_EQ(sw(read_cmd(1)), sw::kNotFound) << "a halted card does not answer";
    EXPECT_EQ(sw(login_a(3)), sw::kNotFound);
    EXPECT_EQ(sw(kRequest), sw::kOk);
    EXPECT_EQ(sw(read_cmd(1)), sw::kSecurity) << "awake again, but logged out";
    EXPECT_EQ(sw(login_a(3)), sw::kOk);
    EXPECT_EQ(sw(read_cmd(1)), sw::kOk);
}

TEST_F(ReaderTest, EndOfSessionDeselects) {
    select_and_login(3);
    EXPECT_EQ(sw(kEndSession), sw::kOk);
    EXPECT_FALSE(reader.selected());
    EXPECT_EQ(sw(read_cmd(1)), sw::kNotSelected);
    ASSERT_EQ(sw(kSelect), sw::kOk);
    EXPECT_EQ(sw(read_cmd(1)), sw::kSecurity) << "the session's login ended with it";
}

TEST_F(ReaderTest, RemovalEndsTheLoginAndSeveralCardsTakeTurns) {
    const auto u = bytes("01020304");
    // The second card has the same key, so the refused reads below come from the lost login and
    // not from a key that differs.
    reader.add_card(make_default_card({u[0], u[1], u[2], u[3]}, rfsim_test::key_of(kKey)));
    select_and_login(3);
    // next() returns the index of the card now in the field and wraps from the last one to the
    // first.
    EXPECT_EQ(reader.next(), 1);
    EXPECT_EQ(rfsim_test::hex(run(kRequest).data), "01020304");
    EXPECT_EQ(sw(read_cmd(1)), sw::kSecurity);
    EXPECT_EQ(reader.next(), 0);
    EXPECT_EQ(rfsim_test::hex(run(kRequest).data), rfsim_test::kTestUid);
    EXPECT_EQ(sw(read_cmd(1)), sw::kSecurity) << "the first card left the field in between";
    reader.remove();
    EXPECT_EQ(sw(login_a(3)), sw::kNotFound);
}

TEST_F(ReaderTest, KeyChangeWithKeyBAsTheDriverDoesIt) {
    ASSERT_EQ(sw(kSelect), sw::kOk);
    ASSERT_EQ(sw("4008020106" + kKey), sw::kOk);
    const Answer old = run(read_cmd(3));
    ASSERT_EQ(old.sw, sw::kOk);
    // Digits 12 to 19 are trailer bytes 6 to 9. They are written back as read because a trailer is
    // replaced whole, and inconsistent access bits would block the sector. The keys must be
    // supplied anew, since key A reads back as zeros.
    const std::string access = rfsim_test::hex(old.data).substr(12, 8);
    const std::string derived = "0A0B0C0D0E0F";
    EXPECT_EQ(sw(write_cmd(3, kKey + access + derived)), sw::kOk);
    EXPECT_EQ(sw("4008020106" + derived), sw::kOk) << "new key B";
    EXPECT_EQ(sw(login_a(2)), sw::kOk) << "key A is the initial key";
    EXPECT_EQ(sw(read_cmd(8)), sw::kOk);
}

TEST_F(ReaderTest, PowerCutAfterNWrittenBlocks) {
    select_and_login(3);
    // The count is of writes still let through: with 1, the first write is stored, and the second
    // gets no answer and takes the card out of the field. The cut is then used up, which reads as
    // -1.
    reader.arm_power_cut(1);
    const std::string a(32, 'A'), b(32, 'B');
    EXPECT_EQ(sw(write_cmd(0, a)), sw::kOk);
    const Answer cut = run(write_cmd(1, b));
    EXPECT_TRUE(cut.silent);
    EXPECT_EQ(reader.in_field(), -1);
    EXPECT_EQ(rfsim_test::hex(
                  {reader.card(0).image.begin() + 12 * 16, reader.card(0).image.begin() + 13 * 16}),
              a);
    EXPECT_EQ(reader.card(0).image[13 * 16], 0x00) << "block 13 not written";
    EXPECT_EQ(reader.power_cut_armed(), -1);
}

TEST_F(ReaderTest, BlockedSectorRefusesLogins) {
    ASSERT_EQ(sw(kSelect), sw::kOk);
    ASSERT_EQ(sw("4008040106" + kKey), sw::kOk);
    // Access bits are stored with their complements, and 12 34 56 does not agree: the low digit of
    // 12 is 2, whose complement is D, but the high digit of 34 is 3. The write itself still
    // succeeds and only adds a note; the harm shows at the next login, even with the right key.
    const Answer a = run(write_cmd(3, kKey + "12345669" + kKey));
    EXPECT_EQ(a.sw, sw::kOk);
    ASSERT_EQ(a.notes.size(), 1u);
    EXPECT_NE(a.notes[0].find("blocked"), std::string::npos);
    EXPECT_EQ(sw(login_a(4)), sw::kSectorBlocked);
}

}  // namespace
