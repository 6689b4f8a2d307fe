// The card operations on the fake line against the simulator's card model in process: the card's
// own rules (login lost at a halt, trailer access, block 0 read-only) without a pty, on the fake
// clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "reader.h"
#include "session.h"
#include "uMCard.h"
#include "urfSimCom.h"

namespace {

using skerrick_test::Bytes;
using skerrick_test::FakeLink;

rfsim::Key initial_key() {
    const Bytes b = skerrick_test::bytes_of_hex(SKERRICK_INITIAL_KEY);
    rfsim::Key key{};
    std::copy(b.begin(), b.end(), key.begin());
    return key;
}

// A fake line whose far end is the simulator's reader with one default card.
struct ModelLink : FakeLink {
    rfsim::Reader reader{{rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, initial_key())}};
    std::vector<std::string> frames;
    ModelLink() {
        line.responder = [this](const Bytes& frame) -> Bytes {
            frames.push_back(skerrick_test::hex_of(frame));
            const rfsim::Answer a = reader.handle(frame.data() + 2, frame.size() - 2);
            // Sized once and filled in place (an insert into a two-byte vector trips a false
            // array-bounds warning of GCC 12 at -O3).
            Bytes out(a.data.size() + 4);
            out[0] = rfsim::kAnswerStart;
            out[1] = static_cast<std::uint8_t>(a.data.size() + 2);
            std::copy(a.data.begin(), a.data.end(), out.begin() + 2);
            out[out.size() - 2] = static_cast<std::uint8_t>(a.sw >> 8);
            out[out.size() - 1] = static_cast<std::uint8_t>(a.sw & 0xFF);
            return out;
        };
        skerrick::link_begin(state);
        EXPECT_EQ(skerrick::rf_link_com(state, 2), 0);
        EXPECT_EQ(skerrick::rf_card(state), 0);
    }
    std::string image_block(int block) const {
        const auto& image = reader.card(0).image;
        return skerrick_test::hex_of(
            Bytes(image.begin() + 16 * block, image.begin() + 16 * block + 16));
    }
    std::size_t logins() const {
        std::size_t n = 0;
        for (const auto& f : frames) {
            n += f.rfind("80 0B 40 08", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

TEST(CardModel, APurseReadAfterAHaltLogsInAgainOnce) {
    ModelLink link;
    EXPECT_EQ(skerrick::write_balance(link.state, "000001F4"), 0);
    EXPECT_EQ(link.logins(), 1u);
    ASSERT_EQ(skerrick::rfsim_card(link.state), 0);  // halts the card: its login is gone
    char purse[40];
    EXPECT_EQ(skerrick::read_balance(link.state, purse), 0);
    EXPECT_EQ(std::string(purse), "000001F4" + std::string(22, '0'));
    EXPECT_EQ(link.logins(), 2u);
    EXPECT_EQ(link.image_block(12), link.image_block(13));
}

TEST(CardModel, KeyChangeLeavesKeyAAndTheAccessBytesAndSetsKeyB) {
    ModelLink link;
    const std::string access = link.image_block(15).substr(18, 11);  // "7F 07 88 69"
    EXPECT_EQ(skerrick::change_sector_keys(link.state, "5A3C9E1700000000", "0123456789ABCDEF", 3),
              0);
    const std::string derived = skerrick::derive_key("5A3C9E1700000000", "0123456789ABCDEF");
    std::string derived_spaced;
    for (std::size_t i = 0; i < derived.size(); i += 2) {
        derived_spaced += (i ? " " : "") + derived.substr(i, 2);
    }
    const std::string trailer = link.image_block(15);
    const rfsim::Key key_a = initial_key();
    EXPECT_EQ(trailer.substr(0, 17), skerrick_test::hex_of(Bytes(key_a.begin(), key_a.end())));
    EXPECT_EQ(trailer.substr(18, 11), access);
    EXPECT_EQ(trailer.substr(30), derived_spaced);
    EXPECT_EQ(link.image_block(11).substr(30), link.image_block(11).substr(0, 17))
        << "sector 2 keeps key B = key A";
    EXPECT_EQ(skerrick::change_sector_keys(link.state, "5A3C9E1700000000", "0123456789ABCDEF", 3),
              rfsim::sw::kAuthFailed);
}

TEST(CardModel, TheSerialNumberBlockIsReadOnly) {
    ModelLink link;
    char block[40];
    EXPECT_EQ(skerrick::read_block_text(link.state, 0, 4, block, 0), 0);
    EXPECT_STREQ(block, "5A3C9E17");
    EXPECT_EQ(skerrick::write_block_text(link.state, 0, "00", 0), rfsim::sw::kSecurity);
}

// What comes back instead of the answer of a frame the card carried out.
struct LostAnswer {
    const char* name;
    Bytes bytes;
};
const LostAnswer kLostAnswers[] = {
    {"no answer", {}},
    {"a garbled status word", skerrick_test::bytes_of_hex("60 02 12 34")},
};

// Login frames to sector 5 (key A or key B).
bool login_to_sector_5(const Bytes& frame) {
    return frame.size() == 13 && frame[3] == 0x08 && frame[4] == 5;
}

// While it lives, the card carries out every frame but the answers of those `which` names are
// lost.
class AnswersLost {
  public:
    AnswersLost(ModelLink& link, bool (*which)(const Bytes&), const Bytes& lost)
        : link_(link), respond_(link.line.responder) {
        link.line.responder = [respond = respond_, which, lost](const Bytes& frame) {
            const Bytes answer = respond(frame);
            return which(frame) ? lost : answer;
        };
    }
    ~AnswersLost() { link_.line.responder = respond_; }
    AnswersLost(const AnswersLost&) = delete;
    AnswersLost& operator=(const AnswersLost&) = delete;

  private:
    ModelLink& link_;
    std::function<Bytes(const Bytes&)> respond_;
};

// Found by the fault soak: the card carries out a login whose answer is lost (or garbled), so it
// is logged in to the new sector while the driver still named the old one; the block index of
// the next access to the old sector then reached a block of the new one.
TEST(CardModel, ALoginWhoseAnswerIsLostLeavesNoWriteInTheWrongSector) {
    for (const LostAnswer& c : kLostAnswers) {
        SCOPED_TRACE(c.name);
        ModelLink link;
        const std::string untouched = link.image_block(21);
        ASSERT_EQ(skerrick::write_block_text(link.state, 17, std::string(32, '1'), 0), 0);
        {
            const AnswersLost lost(link, login_to_sector_5, c.bytes);
            EXPECT_NE(skerrick::write_block_text(link.state, 21, std::string(32, '2'), 0), 0);
        }
        EXPECT_EQ(skerrick::write_block_text(link.state, 17, std::string(32, '3'), 0), 0);
        EXPECT_EQ(link.image_block(17), skerrick_test::hex_of(Bytes(16, 0x33)));
        EXPECT_EQ(link.image_block(21), untouched) << "written through the wrong login";
    }
}

TEST(CardModel, AKeyChangeOfAnotherSectorLeavesNoWriteInTheWrongSector) {
    // The key change logs the card in to sector 5 with key B; the cache named sector 3.
    ModelLink link;
    const std::string untouched = link.image_block(21);
    char purse[40];
    ASSERT_EQ(skerrick::read_block_text(link.state, 12, 16, purse, 0), 0);
    ASSERT_EQ(skerrick::change_sector_keys(link.state, "5A3C9E1700000000", "0123456789ABCDEF", 5),
              0);
    EXPECT_EQ(skerrick::write_block_text(link.state, 13, std::string(32, '4'), 0), 0);
    EXPECT_EQ(link.image_block(13), skerrick_test::hex_of(Bytes(16, 0x44)));
    EXPECT_EQ(link.image_block(21), untouched) << "written through the key change's login";
}

// The card carries out the key change's key-B login to sector 5 but its answer is lost or
// garbled: the card is logged in to sector 5, so a cache still naming sector 3 would send the
// next block-13 write (index 1) into block 21 and report success.
TEST(CardModel, AKeyChangeWhoseKeyBLoginFailsLeavesNoWriteInTheWrongSector) {
    for (const LostAnswer& c : kLostAnswers) {
        SCOPED_TRACE(c.name);
        ModelLink link;
        const std::string untouched = link.image_block(21);
        char block[40];
        ASSERT_EQ(skerrick::read_block_text(link.state, 12, 16, block, 0), 0);
        {
            const AnswersLost lost(link, login_to_sector_5, c.bytes);
            EXPECT_NE(
                skerrick::change_sector_keys(link.state, "5A3C9E1700000000", "0123456789ABCDEF", 5),
                0);
        }
        EXPECT_EQ(skerrick::write_block_text(link.state, 13, std::string(32, '5'), 0), 0);
        EXPECT_EQ(link.image_block(13), skerrick_test::hex_of(Bytes(16, 0x55)));
        EXPECT_EQ(link.image_block(21), untouched) << "written through the key change's login";
    }
}

// The faults of hex texts and trailers on a card that keeps what it is sent: nothing reaches it.
TEST(CardModel, RefusedWritesLeaveTheCardAsItWas) {
    ModelLink link;
    ASSERT_EQ(skerrick::write_balance(link.state, "000001F4"), 0);
    const std::string purse = link.image_block(12);
    for (const char* send : {"0000 01F4", "G1", "00-1F4"}) {
        EXPECT_EQ(skerrick::write_balance(link.state, send), -1) << send;
    }
    char out[40];
    EXPECT_EQ(skerrick::read_balance(link.state, out), 0);
    EXPECT_EQ(std::string(out), "000001F4" + std::string(22, '0'));
    EXPECT_EQ(link.image_block(12), purse);
    EXPECT_EQ(link.image_block(13), purse);

    const std::string block8 = link.image_block(8);
    EXPECT_EQ(skerrick::write_checked_block(link.state, 8, "1Z2345"), -1);
    EXPECT_EQ(link.image_block(8), block8);

    // An all-zero trailer: refused, and the sector stays usable.
    const std::string trailer = link.image_block(7);
    EXPECT_EQ(skerrick::write_block_text(link.state, 7, "", 0), -1);
    EXPECT_EQ(link.image_block(7), trailer);
    EXPECT_EQ(skerrick::write_block_text(link.state, 5, std::string(32, '6'), 0), 0);
    EXPECT_EQ(skerrick::read_block_text(link.state, 5, 16, out, 0), 0);
    EXPECT_EQ(std::string(out), std::string(32, '6'));
}

// A read answered 9000 whose length is not that of one block: the status word or more than a
// block would be handed out as the block, and a trailer rewrite would take zeros for its
// access bytes and block the sector.
TEST(CardModel, AReadAnswerThatIsNotOneBlockIsRefused) {
    struct Case {
        const char* name;
        Bytes answer;
    };
    std::string thirty_two;
    for (int i = 0; i < 32; ++i) {
        thirty_two += "41";
    }
    const Case kCases[] = {
        {"the status word only", skerrick_test::bytes_of_hex("60 02 90 00")},
        {"32 bytes", skerrick_test::bytes_of_hex("60 22" + thirty_two + "90 00")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ModelLink link;
        const std::string trailer = link.image_block(23);
        const auto respond = link.line.responder;
        link.line.responder = [&](const Bytes& frame) {
            const Bytes answer = respond(frame);
            return frame.size() == 7 && frame[3] == 0x02 && frame[4] == 0x01 ? c.answer : answer;
        };
        char buffer[600] = "untouched";
        EXPECT_EQ(skerrick::read_block_text(link.state, 20, 100, buffer, 0), -3);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(skerrick::read_block_text(link.state, 20, 16, buffer, 1), -3);
        EXPECT_EQ(
            skerrick::change_sector_keys(link.state, "5A3C9E1700000000", "0123456789ABCDEF", 5),
            -3);
        EXPECT_EQ(link.image_block(23), trailer) << "the trailer was rewritten";
    }
}

}  // namespace
