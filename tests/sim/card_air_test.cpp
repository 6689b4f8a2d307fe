// The chip's settings for raw frames that libnfc's tools change (CRC each way, parity, the last
// byte's bits) and the card's own state behind them: which answers reach the host, which frames
// the card ignores, and how long a gen1a card's back door stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_air.h"
#include "pn532.h"
#include "reader.h"
#include "sim_test_util.h"

namespace rfsim {
namespace {

using rfsim_test::bytes;
using rfsim_test::hex;

struct Step {
    const char* host;    // the command after D4 (registers written with 08 ... go first)
    const char* answer;  // the chip's answer data
};

void run(const std::vector<Step>& steps, Reader& reader, pn532::Chip& chip) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.host);
        EXPECT_EQ(hex(chip.handle(bytes(std::string("D4") + s.host), reader).data), s.answer);
    }
}

TEST(CardAir, TheChipAddsAndChecksTheCrcWhereItsRegistersSay) {
    Reader reader({rfsim_test::default_card()});
    pn532::Chip chip;
    run(
        {
            {"08633D07", "D509"},
            {"4226", "D54301"},  // CRC on at reset: a CRC after 7 bits is no frame
            {"08630200", "D509"},
            {"4226", "D54302"},  // the ATQA carries no CRC while the chip checks one
            {"08630300", "D509"},
            {"4226", "D543000400"},
            {"08633D00", "D509"},
            {"429320", "D543005A3C9E17EF"},
            {"08630280630380633D00", "D509"},  // the chip adds and strips the select's CRC
            {"4293705A3C9E17EF", "D5430008"},
            {"425000", "D54301"},  // halted, with the CRC the chip added
            {"06633C", "D50710"},  // nothing received: no last bits
        },
        reader, chip);
    EXPECT_TRUE(reader.card(0).halted);
}

TEST(CardAir, WithTheParityOffTheHostSendsAndGetsEachBytesParityBit) {
    Reader reader({rfsim_test::default_card()});
    pn532::Chip chip;
    run(
        {
            {"08630200630300630D10", "D509"},
            {"08633D07", "D509"},
            {"4226", "D54300040002"},  // 7 bits sent without parity, the ATQA back with its two
            {"08633D02", "D509"},
            {"429340", "D54301"},                // 93 20 with 93's parity bit wrong: ignored
            {"42934100", "D543005A797ABAF80E"},  // 93 20 as 18 bits; UID and BCC as 45 bits
            {"06633C", "D50715"},
        },
        reader, chip);
}

TEST(CardAir, AHaltedOrMerelyRequestedCardIgnoresTheListedTargetsCommands) {
    Reader reader({rfsim_test::default_card()});
    pn532::Chip chip;
    run(
        {
            {"4A0100", "D54B0101000408045A3C9E17"},
            {"425000", "D54301"},
            {"40013004", "D54101"},  // what nfc-mfclassic R meets on a genuine card
            {"08633D07630200630300", "D509"},
            {"4252", "D543000400"},  // woken, ready but not selected
            {"08633D00", "D509"},
            {"40013004", "D54101"},
        },
        reader, chip);
}

TEST(CardAir, AGen1aBackDoorOpensOnlyInTurnAndClosesWithAHaltOrTheCardLeaving) {
    Card card = rfsim_test::default_card();
    card.magic = Magic::gen1a;
    Reader reader({card});
    pn532::Chip chip;
    const std::string block4 = "40013004";
    const std::string silent = "D54101", zeros = "D54100" + std::string(32, '0');
    run(
        {
            {"4A0100", "D54B0101000408045A3C9E17"},
            {"08630200630300", "D509"},
            {"4243", "D54301"},  // 43 before 40
            {"08633D07", "D509"},
            {"4240", "D543000A"},
            {"08633D00", "D509"},
            {"429320", "D54301"},  // not ready: the unlock goes on only with 43
            {"4243", "D54301"},
            {"08633D07", "D509"},
            {"4240", "D543000A"},
            {"08633D00", "D509"},
            {"4243", "D543000A"},
            {block4.c_str(), zeros.c_str()},
            {"42500057CD", "D54301"},  // the halt closes it
            {block4.c_str(), silent.c_str()},
            {"08633D07", "D509"},
            {"4240", "D543000A"},
            {"08633D00", "D509"},
            {"4243", "D543000A"},
        },
        reader, chip);
    reader.remove();
    reader.place(0);
    run({{block4.c_str(), silent.c_str()}}, reader, chip);
}

TEST(CardAir, TheCrcIsTheOneLibnfcComputes) {
    // nfc-anticol's select of the default card, its CRC_A computed by libnfc.
    auto frame = bytes("93705A3C9E17EF");
    append_crc_a(frame);
    EXPECT_EQ(hex(frame), "93705A3C9E17EF9265");
    EXPECT_TRUE(crc_a_ok(frame));
    frame.back() ^= 1;
    EXPECT_FALSE(crc_a_ok(frame));
}

}  // namespace
}  // namespace rfsim
