// The driver's layers in-process, on a state record owned by the link.
#include <array>
#include <cstdint>
#include <vector>

#include "card_link.h"
#include "pn532_transport.h"
#include "transport.h"
#include "uMCard.h"
#include "urfSimCom.h"

namespace skerrick_tool {

namespace {

class BuiltinLink final : public CardLink {
  public:
    int open(int port) override {
        skerrick::link_begin(state_);
        return skerrick::rf_link_com(state_, port);
    }
    int find_card(std::string* number) override {
        if (skerrick::rf_card(state_) != 0) {
            return -1;
        }
        char text[16] = {};
        skerrick::rf_rd_cardnum(state_, text);
        *number = text;
        return 0;
    }
    void close() override { skerrick::link_end(state_); }
    bool key_b_supported() const override { return true; }
    int least_login_ms() const override { return serial() ? skerrick::kPollIntervalMs : 0; }
    bool card_answer(CardAnswer* answer) const override {
        std::uint8_t uid[10] = {}, length = 0, sak = 0;
        std::array<std::uint8_t, 2> atqa{};
        if (!skerrick::pn532_card_answer(state_, uid, &length, atqa.data(), &sak)) {
            return false;
        }
        *answer = {std::vector<std::uint8_t>(uid, uid + length), atqa, sak};
        return true;
    }
    bool reaches_large_sectors() const override { return !serial(); }

    std::string reader_name() const override {
        if (state_.transport == &skerrick::kPn532Transport) {
            return "the PN532";
        }
        return state_.transport == &skerrick::kPcscTransport ? "a PC/SC reader"
                                                             : "the serial reader";
    }

    int gen1a_unlock() override { return raw(skerrick::gen1a_unlock(state_)); }
    int gen1a_read(int block, Block* out) override {
        return raw(skerrick::gen1a_read(state_, block, out->data()));
    }
    int gen1a_write(int block, const Block& data) override {
        return raw(skerrick::gen1a_write(state_, block, data.data()));
    }
    int gen1a_end() override {
        state_.logged_sector = -1;
        return raw(skerrick::gen1a_end(state_));
    }

    // The card application's frames name a sector of four blocks (protocol sector = block / 4):
    // a card's sector is logged in to as the protocol sector of its first block. The PC/SC and
    // PN532 transports authenticate on that block and take a read or write of a block index 4 or
    // more as an absolute block, which reaches every block of a 16-block sector after one login.
    int login(int sector, int first_block, const Key& key) override {
        (void)sector;
        // The login cache of the driver's own block access must not outlive a login made here.
        state_.logged_sector = -1;
        logged_protocol_sector_ = -1;
        const int p = skerrick::protocol_sector(first_block);
        if (serial() && p >= kSerialProtocolSectors) {
            return kBeyondReader;
        }
        const int r = key.type == KeyType::a ? skerrick::login_key_a(state_, p, key.hex)
                                             : skerrick::login_key_b(state_, p, key.hex);
        if (r == skerrick::sw::kOk) {
            logged_protocol_sector_ = p;
        }
        return mapped(r);
    }
    int read(int block, Block* out) override {
        std::uint8_t answer[skerrick::kAnswerCapacity] = {};
        std::uint8_t length = 0;
        int p2 = 0;
        if (!frame_block(block, &p2)) {
            return kBeyondReader;
        }
        const int r = skerrick::read_block(state_, p2, answer, &length);
        if (r != skerrick::sw::kOk) {
            return mapped(r);
        }
        // Start byte, length byte, 16 block bytes, status word.
        if (length != 2 + kBlockSize + 2) {
            return skerrick::kBadLength;
        }
        std::copy(answer + 2, answer + 2 + kBlockSize, out->begin());
        return 0;
    }
    int write(int block, const Block& data) override {
        int p2 = 0;
        if (!frame_block(block, &p2)) {
            return kBeyondReader;
        }
        return mapped(skerrick::write_block(state_, p2, to_hex(data)));
    }

    int read_purse(const std::string& key_a, std::string* record) override {
        use_key_a(key_a);
        char buffer[64] = {};
        const int r = skerrick::read_balance(state_, buffer);
        if (r == 0) {
            *record = buffer;
        }
        return r;
    }
    int write_purse(const std::string& key_a, const std::string& record) override {
        use_key_a(key_a);
        return skerrick::write_balance(state_, record);
    }
    int change_keys(const std::string& key_a, const std::string& cardno, const std::string& basekey,
                    int sector) override {
        use_key_a(key_a);
        return skerrick::change_sector_keys(state_, cardno, basekey, sector);
    }

  private:
    // The serial reader's card application takes block indices 0 to 3 of the sector logged in
    // to: its protocol sectors 0 to 31 are a 4K card's 4-block sectors, the rest it cannot name.
    static constexpr int kSerialProtocolSectors = 32;

    bool serial() const { return state_.transport == &skerrick::kSerialTransport; }
    // P2 of a read or write of the block: its index in the protocol sector logged in to, else
    // (a 16-block sector's block past the first four) the absolute block, which the serial
    // reader does not take.
    bool frame_block(int block, int* p2) const {
        if (skerrick::protocol_sector(block) == logged_protocol_sector_ || block < 4) {
            *p2 = skerrick::protocol_index(block);
            return true;
        }
        *p2 = block;
        return !serial();
    }
    static int mapped(int r) { return r == skerrick::sw::kOk ? 0 : r; }
    // Only the PN532 sends raw frames: the serial reader's card application and PC/SC's
    // storage-card commands have none.
    int raw(int r) const {
        return state_.transport != &skerrick::kPn532Transport ? kNoRawFrames : r;
    }
    void use_key_a(const std::string& key) {
        state_.login_key = key;
        state_.logged_sector = -1;
        logged_protocol_sector_ = -1;
    }

    skerrick::driver_state state_;
    int logged_protocol_sector_ = -1;
};

}  // namespace

std::string derive_login_key(const std::string& cardno, const std::string& basekey) {
    return upper(skerrick::derive_key(cardno, basekey));
}

std::unique_ptr<CardLink> make_builtin_link() {
    return std::make_unique<BuiltinLink>();
}

}  // namespace skerrick_tool
