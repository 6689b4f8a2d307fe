// The PC/SC storage-card commands on the in-process card model, and the vpcd message layer.
#include <gtest/gtest.h>

#include <string>

#include "sim_test_util.h"
#include "storage_card.h"
#include "vpcd.h"

using namespace rfsim;
using rfsim_test::bytes;
using rfsim_test::default_card;
using rfsim_test::hex;

namespace {

// Sends commands written as hex to a storage card model and compares status words and data, then
// does the same through vpcd messages. The small builders make the login, read and update
// commands; a login needs a key loaded into a slot first, and a read or write needs a login to the
// block's sector. The later tests cover the splitting of the byte stream into messages, faults
// armed through the session, and the hiding of keys in traces.
const std::string kKey = rfsim_test::kTestKey;
// Must stand after kKey: globals of one source file are initialised in the order they are written.
const std::string kLoadKey0 = "FF82000006" + kKey;
// The five data bytes are version 01, 00, block, key type (60 is key A, 61 key B) and slot:
// auth(4) gives FF860000050100046000.
std::string auth(int block, const std::string& type = "60", const std::string& slot = "00") {
    char s[32];
    std::snprintf(s, sizeof s, "FF860000050100%02X", block);
    return s + type + slot;
}
std::string read_cmd(int block, const std::string& le = "10") {
    char s[16];
    std::snprintf(s, sizeof s, "FFB000%02X", block);
    return s + le;
}
// The length byte 10 is fixed, so data32 must be 32 digits, one whole block of 16 bytes.
std::string update_cmd(int block, const std::string& data32) {
    char s[16];
    std::snprintf(s, sizeof s, "FFD600%02X10", block);
    return s + data32;
}

// The card works on the reader, so the reader is declared first. GoogleTest builds a new fixture
// for each test, so no login or loaded key carries over.
class StorageCardTest : public ::testing::Test {
  protected:
    Reader reader{{default_card()}};
    StorageCard card{reader};

    Answer run(const std::string& h) {
        const auto c = bytes(h);
        return card.handle(c.data(), c.size());
    }
    // Inside this class sw::kOk still names the constant: a name before :: is looked up among
    // namespaces and types, not methods.
    std::uint16_t sw(const std::string& h) { return run(h).sw; }
    // Logs in with key A from slot 0. A failed ASSERT returns from this helper only; the calling
    // test goes on and fails at its later checks.
    void login(int block) {
        ASSERT_EQ(sw(kLoadKey0), sw::kOk);
        ASSERT_EQ(sw(auth(block)), sw::kOk);
    }
};

TEST(StorageCardAtr, IsTheContactlessMifareClassic1kAtrWithItsCheckByte) {
    EXPECT_EQ(to_hex(kStorageCardAtr.data(), kStorageCardAtr.size()),
              "3B8F8001804F0CA000000306030001000000006A");
    std::uint8_t check = 0;
    // Starts at 1 because the check byte does not cover the first byte, 3B. The bytes from 8F up
    // to the last 00 XOR to 6A, and the final 6A brings that to zero.
    for (std::size_t i = 1; i < kStorageCardAtr.size(); ++i) {
        check ^= kStorageCardAtr[i];
    }
    EXPECT_EQ(check, 0);  // TCK makes T0 to TCK XOR to zero
}

TEST(StorageCardAtr, NamesEachSizeWithItsCheckByte) {
    const struct {
        skerrick_tool::CardSize size;
        const char* atr;
    } cases[] = {
        {skerrick_tool::CardSize::mini, "3B8F8001804F0CA000000306030026000000004D"},
        {skerrick_tool::CardSize::k1, "3B8F8001804F0CA000000306030001000000006A"},
        {skerrick_tool::CardSize::k2, "3B8F8001804F0CA000000306030036000000005D"},
        {skerrick_tool::CardSize::k4, "3B8F8001804F0CA0000003060300020000000069"},
    };
    for (const auto& c : cases) {
        const StorageCardAtr atr = storage_card_atr(skerrick_tool::layout_of(c.size));
        EXPECT_EQ(to_hex(atr.data(), atr.size()), c.atr);
    }
    // The vpcd face answers the ATR of the card in the field.
    Reader reader({make_default_card({1, 2, 3, 4}, rfsim_test::key_of(rfsim_test::kTestKey),
                                     skerrick_tool::layout_of(skerrick_tool::CardSize::k4))});
    StorageCard card(reader);
    EXPECT_EQ(card.atr(), storage_card_atr(skerrick_tool::layout_of(skerrick_tool::CardSize::k4)));
}

TEST_F(StorageCardTest, GetDataGivesTheUid) {
    const Answer a = run("FFCA000000");
    EXPECT_EQ(a.sw, sw::kOk);
    EXPECT_EQ(hex(a.data), rfsim_test::kTestUid);
    EXPECT_EQ(run("FFCA000004").sw, sw::kOk);
    // Ten bytes are asked for and the UID has four: all four come, with a warning status in place
    // of kOk.
    const Answer longer = run("FFCA00000A");
    EXPECT_EQ(longer.sw, storage_sw::kEndOfData);
    EXPECT_EQ(hex(longer.data), rfsim_test::kTestUid);
}

TEST_F(StorageCardTest, LoginReadWriteRoundTrip) {
    // Block 8 opens sector 2 (blocks 8 to 11), so this login also covers block 9.
    login(8);
    const std::string data = "00112233445566778899AABBCCDDEEFF";
    EXPECT_EQ(sw(update_cmd(9, data)), sw::kOk);
    const Answer a = run(read_cmd(9));
    EXPECT_EQ(a.sw, sw::kOk);
    EXPECT_EQ(hex(a.data), data);
    EXPECT_EQ(hex(run(read_cmd(9, "00")).data), data);  // Le 00: the whole block
    // A key-B login works through slot 1 as well.
    EXPECT_EQ(sw("FF82000106" + kKey), sw::kOk);
    // Logging in on trailer block 11 opens the whole sector; block 10 was not written and still
    // reads as zeros.
    EXPECT_EQ(sw(auth(11, "61", "01")), sw::kOk);
    EXPECT_EQ(hex(run(read_cmd(10)).data), std::string(32, '0'));
}

TEST_F(StorageCardTest, TrailerReadsWithKeyAAsZeros) {
    login(4);
    // Block 7 is the trailer of sector 1. Its access bytes 7F 07 88 give the trailer the bits C1
    // C2 C3 = 0 1 1, under which neither key can be read, so both key fields come back as zeros.
    EXPECT_EQ(hex(run(read_cmd(7)).data), "0000000000007F078869000000000000");
}

TEST_F(StorageCardTest, Refusals) {
    struct Case {
        const char* what;
        // Commands sent first to bring the card into the state the row needs; their answers are
        // not checked.
        std::vector<std::string> before;
        std::string command;
        std::uint16_t sw;
    };
    // A status 6Cxx carries the right length in its low byte: 6C04 for the 4-byte UID, 6C10 for a
    // 16-byte block. Block 64 is the first past the end, as a 1K card has blocks 0 to 63. The last
    // row logs in, then fails a second login with a zero key from slot 1, which must end the first
    // one.
    const std::vector<Case> cases = {
        {"short APDU", {}, "FFCA00", sw::kWrongLength},
        {"other class", {}, "00CA000000", sw::kUnknownClass},
        {"other instruction", {}, "FF88000000", sw::kUnknownIns},
        {"get data of historical bytes", {}, "FFCA010000", storage_sw::kNotSupported},
        {"get data bad P1", {}, "FFCA020000", storage_sw::kWrongParameters},
        {"get data Le too short", {}, "FFCA000002", 0x6C04},
        {"load keys non-volatile", {}, "FF82200006" + kKey, storage_sw::kNonVolatileUnavailable},
        {"load keys reader key", {}, "FF82800006" + kKey, storage_sw::kReaderKeyUnsupported},
        {"load keys slot 2", {}, "FF82000206" + kKey, storage_sw::kKeyNumberInvalid},
        {"load keys 5-byte key", {}, "FF820000057D3A91C4E8", storage_sw::kKeyLengthWrong},
        {"load keys Lc disagrees", {}, "FF82000006" + kKey + "00", sw::kWrongLength},
        {"authenticate empty slot", {}, auth(4, "60", "01"), storage_sw::kKeyNotUsable},
        {"authenticate key type 62", {kLoadKey0}, auth(4, "62"), storage_sw::kKeyTypeUnknown},
        {"authenticate slot 5", {kLoadKey0}, auth(4, "60", "05"), storage_sw::kKeyNumberInvalid},
        {"authenticate block 64", {kLoadKey0}, auth(64), sw::kNotFound},
        {"authenticate version 2", {kLoadKey0}, "FF860000050200046000", storage_sw::kNotSupported},
        {"authenticate wrong key", {"FF82000006000000000000"}, auth(4), sw::kAuthFailed},
        {"authenticate short data", {kLoadKey0}, "FF8600000401000460", sw::kWrongLength},
        {"read without login", {}, read_cmd(4), sw::kSecurity},
        {"read another sector", {kLoadKey0, auth(4)}, read_cmd(8), sw::kSecurity},
        {"read block 64", {kLoadKey0, auth(4)}, read_cmd(64), sw::kNotFound},
        {"read Le 8", {kLoadKey0, auth(4)}, read_cmd(4, "08"), 0x6C10},
        {"write block 0", {kLoadKey0, auth(0)}, update_cmd(0, std::string(32, '0')), sw::kSecurity},
        {"write 15 bytes",
         {kLoadKey0, auth(4)},
         "FFD600040F" + std::string(30, '0'),
         sw::kWrongLength},
        {"login lost after failed login",
         {kLoadKey0, auth(4), "FF82000106000000000000", auth(4, "60", "01")},
         read_cmd(4),
         sw::kSecurity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own reader and card, so a key or login left by one row cannot let the
        // next one through.
        Reader fresh{{default_card()}};
        StorageCard sc{fresh};
        for (const auto& b : c.before) {
            const auto bb = bytes(b);
            sc.handle(bb.data(), bb.size());
        }
        const auto cmd = bytes(c.command);
        EXPECT_EQ(sc.handle(cmd.data(), cmd.size()).sw, c.sw);
    }
}

TEST_F(StorageCardTest, NoCardInTheFieldAnswersNotFound) {
    reader.remove();
    // Even loading a key, which goes into a reader slot, is refused while no card is present.
    for (const std::string& c : {std::string("FFCA000000"), kLoadKey0, auth(4), read_cmd(4)}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(sw(c), sw::kNotFound);
    }
}

TEST_F(StorageCardTest, PowerCycleEndsTheLoginButKeepsTheKeySlots) {
    login(4);
    card.power_cycle();
    EXPECT_EQ(sw(read_cmd(4)), sw::kSecurity);
    EXPECT_EQ(sw(auth(4)), sw::kOk);  // slot 0 still holds the key
}

TEST_F(StorageCardTest, PowerCutWriteIsNotStoredAndTheCardLeaves) {
    login(4);
    // One more write is stored and the one after it is cut: block 4 takes its data, block 5 keeps
    // its zeros.
    reader.arm_power_cut(1);
    EXPECT_EQ(sw(update_cmd(4, std::string(32, '1'))), sw::kOk);
    const Answer cut = run(update_cmd(5, std::string(32, '2')));
    EXPECT_TRUE(cut.silent);
    EXPECT_EQ(reader.in_field(), -1);
    // Puts the reader's first card, index 0, back in the field; the -1 above means that none is
    // there.
    reader.place(0);
    login(4);
    EXPECT_EQ(hex(run(read_cmd(4)).data), std::string(32, '1'));
    EXPECT_EQ(hex(run(read_cmd(5)).data), std::string(32, '0'));
}

// vpcd messages ------------------------------------------------------------------------------

TEST(VpcdFramer, SplitsMessagesAcrossAndWithinReads) {
    VpcdFramer framer;
    std::vector<std::vector<std::uint8_t>> out;
    // Each message is a two-byte length, high byte first, and its body. The 13 bytes are fed as 3,
    // 4 and 6: the second feed ends after FF CA, and the third completes that message and brings
    // the last one whole. Finished messages are appended to out, which is not cleared between
    // feeds.
    const auto stream = bytes("0001 04 0005 FFCA000000 0001 01");
    framer.feed(stream.data(), 3, out);  // the first message, whole
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(hex(out[0]), "04");
    framer.feed(stream.data() + 3, 4, out);  // a part of the second
    EXPECT_EQ(out.size(), 1u);
    framer.feed(stream.data() + 7, stream.size() - 7, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(hex(out[1]), "FFCA000000");
    EXPECT_EQ(hex(out[2]), "01");
    EXPECT_EQ(hex(vpcd_frame(bytes("9000"))), "00029000");
}

TEST(VpcdEndpoint, ParsesHostAndPort) {
    VpcdEndpoint e;
    std::string error;
    ASSERT_TRUE(parse_vpcd_endpoint("35963", e, error));
    EXPECT_EQ(e.host, "127.0.0.1");
    EXPECT_EQ(e.port, 35963);
    ASSERT_TRUE(parse_vpcd_endpoint("localhost:4000", e, error));
    EXPECT_EQ(e.host, "localhost");
    EXPECT_EQ(e.port, 4000);
    // 0 and 65536 lie just outside the valid ports 1 to 65535; a host without a port, a port after
    // an empty host, and trailing letters are refused too.
    for (const char* bad : {"", "0", "65536", "x", ":35963", "host:", "host:12a"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_vpcd_endpoint(bad, e, error));
    }
}

class VpcdMessageTest : public ::testing::Test {
  protected:
    // The card uses the session's own reader, so the session comes first and a fault armed on it
    // acts on the card these messages reach.
    Session session{Reader{{default_card()}}, SessionOptions{}};
    StorageCard card{session.reader()};

    VpcdOutcome send(const std::string& h) { return vpcd_message(session, card, bytes(h)); }
};

TEST_F(VpcdMessageTest, ControlsAndCommands) {
    const VpcdOutcome atr = send("04");
    ASSERT_TRUE(atr.reply);
    EXPECT_EQ(hex(*atr.reply), "3B8F8001804F0CA000000306030001000000006A");
    // One-byte messages are controls: power off, power on and reset get no reply, while 04 above
    // asks for the ATR.
    for (const char* control : {"00", "01", "02"}) {
        SCOPED_TRACE(control);
        EXPECT_FALSE(send(control).reply);
    }
    const VpcdOutcome uid = send("FFCA000000");
    ASSERT_TRUE(uid.reply);
    EXPECT_EQ(hex(*uid.reply), std::string(rfsim_test::kTestUid) + "9000");
}

TEST_F(VpcdMessageTest, ResetEndsTheLogin) {
    send(kLoadKey0);
    ASSERT_EQ(hex(*send(auth(4)).reply), "9000");
    send("02");
    EXPECT_EQ(hex(*send(read_cmd(4)).reply), "6982");
}

TEST_F(VpcdMessageTest, RemoveFaultTakesTheCardAwayWithoutAnAnswer) {
    // The count is of commands still answered: the first UID request gets its reply, the second
    // finds the card gone.
    ASSERT_EQ(vpcd_control(session, "fault remove 1").line, "ok");
    EXPECT_TRUE(send("FFCA000000").reply);
    const VpcdOutcome gone = send("FFCA000000");
    EXPECT_TRUE(gone.card_left);
    EXPECT_FALSE(gone.reply);
    EXPECT_EQ(session.reader().in_field(), -1);
}

TEST_F(VpcdMessageTest, SerialLineFaultsAreRefused) {
    for (const char* f : {"fault pieces 3 100", "fault silent", "fault extra 2", "fault oversize",
                          "fault garbage 5"}) {
        SCOPED_TRACE(f);
        // rfind with position 0 tests only the start of the line, so the wording after "error" is
        // free.
        EXPECT_EQ(vpcd_control(session, f).line.rfind("error", 0), 0u);
    }
    for (const char* f : {"fault late 10", "fault remove", "fault power-cut 2", "fault clear"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(vpcd_control(session, f).line, "ok");
    }
}

TEST(ApduTrace, MasksKeys) {
    EXPECT_EQ(apdu_trace_hex(bytes(kLoadKey0), {}, false), "FF 82 00 00 06 ** ** ** ** ** **");
    EXPECT_EQ(apdu_trace_hex(bytes(kLoadKey0), {}, true), "FF 82 00 00 06 7D 3A 91 C4 E8 B2");
    // Key A fills the first six data bytes of a trailer and key B the last six; only the four
    // bytes between them stay readable.
    const auto trailer = bytes(update_cmd(7, "112233445566FF0780691122334455AA"));
    EXPECT_EQ(apdu_trace_hex(trailer, {}, false),
              "FF D6 00 07 10 ** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** **");
    const auto answer = bytes("000000000000FF0780690000000000009000");
    // An answer does not say which block it holds, so the command is passed along: block 7 is a
    // trailer and is masked, while the same bytes read from block 6 are shown.
    EXPECT_EQ(apdu_trace_hex(answer, bytes(read_cmd(7)), false),
              "** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** ** 90 00");
    EXPECT_EQ(apdu_trace_hex(answer, bytes(read_cmd(6)), false).substr(0, 5), "00 00");
}

}  // namespace
