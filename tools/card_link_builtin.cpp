// The driver's layers in-process, on a state record owned by the link.
#include <cstdint>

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
    int least_login_ms() const override {
        return state_.transport == &skerrick::kSerialTransport ? skerrick::kPollIntervalMs : 0;
    }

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

    int login(int sector, const Key& key) override {
        // The login cache of the driver's own block access must not outlive a login made here.
        state_.logged_sector = -1;
        const int r = key.type == KeyType::a ? skerrick::login_key_a(state_, sector, key.hex)
                                             : skerrick::login_key_b(state_, sector, key.hex);
        return mapped(r);
    }
    int read(int block, Block* out) override {
        std::uint8_t answer[skerrick::kAnswerCapacity] = {};
        std::uint8_t length = 0;
        const int r = skerrick::read_block(state_, block % 4, answer, &length);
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
        return mapped(skerrick::write_block(state_, block % 4, to_hex(data)));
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
    static int mapped(int r) { return r == skerrick::sw::kOk ? 0 : r; }
    // Only the PN532 sends raw frames: the serial reader's card application and PC/SC's
    // storage-card commands have none.
    int raw(int r) const {
        return state_.transport != &skerrick::kPn532Transport ? kNoRawFrames : r;
    }
    void use_key_a(const std::string& key) {
        state_.login_key = key;
        state_.logged_sector = -1;
    }

    skerrick::driver_state state_;
};

}  // namespace

std::string derive_login_key(const std::string& cardno, const std::string& basekey) {
    return upper(skerrick::derive_key(cardno, basekey));
}

std::unique_ptr<CardLink> make_builtin_link() {
    return std::make_unique<BuiltinLink>();
}

}  // namespace skerrick_tool
