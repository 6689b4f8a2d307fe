// A CardLink over the simulator's card model, in-process: the session's steps run against a card
// in milliseconds. Every call is logged ("login 2 B 7D3A91C4E8B2", "read 8", "write 8") and the
// card can leave the field after a given number of calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "application_protocol.h"
#include "card.h"
#include "card_link.h"

namespace skerrick_tool {

class SimCardLink final : public CardLink {
  public:
    explicit SimCardLink(rfsim::Card card) : card_(card) {}

    rfsim::Card& card() { return card_; }
    const std::vector<std::string>& calls() const { return calls_; }
    // The card leaves the field after this many more calls (-1: it stays).
    void leave_after(int calls) { calls_left_ = calls; }
    // Runs before each call: a test's hook (an interrupt, say).
    void on_call(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }

    int open(int) override { return 0; }
    int find_card(std::string* number) override {
        if (!present_) {
            return -1;
        }
        const rfsim::Uid uid = rfsim::card_uid(card_);
        *number = to_hex(uid.data(), uid.size());
        return 0;
    }
    void close() override {}
    bool key_b_supported() const override { return true; }
    std::string reader_name() const override { return "the card model"; }
    // A link that sends no raw frames, as the serial reader and PC/SC.
    void without_raw_frames() { raw_frames_ = false; }

    // The gen1a back door as the card model's magic card gives it: the unlock answered by a
    // gen1a card only, any block read and written while open.
    int gen1a_unlock() override {
        if (!raw_frames_) {
            return kNoRawFrames;
        }
        if (!call("gen1a unlock")) {
            return application::sw::kNotFound;
        }
        rfsim::drop_login(card_);
        unlocked_ = card_.magic == rfsim::Magic::gen1a;
        return unlocked_ ? 0 : application::sw::kNotFound;
    }
    int gen1a_read(int block, Block* out) override {
        if (!call("gen1a read " + std::to_string(block)) || !unlocked_) {
            return application::sw::kNotFound;
        }
        std::copy_n(card_.image.begin() + block * kBlockSize, kBlockSize, out->begin());
        return 0;
    }
    int gen1a_write(int block, const Block& data) override {
        if (!call("gen1a write " + std::to_string(block)) || !unlocked_) {
            return application::sw::kNotFound;
        }
        std::copy(data.begin(), data.end(), card_.image.begin() + block * kBlockSize);
        return 0;
    }
    int gen1a_end() override {
        if (!raw_frames_) {
            return kNoRawFrames;
        }
        unlocked_ = false;
        rfsim::drop_login(card_);
        return call("gen1a end") ? 0 : application::sw::kNotFound;
    }

    bool card_answer(CardAnswer* answer) const override {
        if (!reports_answer_) {
            return false;
        }
        const rfsim::Uid uid = rfsim::card_uid(card_);
        const std::uint16_t atqa = rfsim::card_atqa(card_);
        *answer = {std::vector<std::uint8_t>(uid.begin(), uid.end()),
                   {static_cast<std::uint8_t>(atqa & 0xFF), static_cast<std::uint8_t>(atqa >> 8)},
                   card_.layout.sak};
        return true;
    }
    bool reaches_large_sectors() const override { return reaches_large_; }
    // As the serial reader: no answer told at the search, no block of a 16-block sector.
    void as_serial_reader() {
        reports_answer_ = false;
        reaches_large_ = false;
    }

    int login(int sector, int, const Key& key) override {
        if (!call("login " + std::to_string(sector) + " " + key_name(key.type) + " " + key.hex)) {
            return application::sw::kNotFound;
        }
        std::vector<std::uint8_t> bytes;
        parse_hex(key.hex, &bytes);
        rfsim::Key k{};
        std::copy(bytes.begin(), bytes.end(), k.begin());
        switch (rfsim::login(card_, sector,
                             key.type == KeyType::a ? rfsim::KeyType::A : rfsim::KeyType::B, k)) {
            case rfsim::LoginResult::ok:
                return 0;
            case rfsim::LoginResult::wrong_key:
                return application::sw::kAuthFailed;
            case rfsim::LoginResult::blocked:
                break;
        }
        return application::sw::kSectorBlocked;
    }
    int read(int block, Block* out) override {
        if (!call("read " + std::to_string(block))) {
            return application::sw::kNotFound;
        }
        return status(rfsim::read_block(card_, block, *out));
    }
    int write(int block, const Block& data) override {
        if (!call("write " + std::to_string(block))) {
            return application::sw::kNotFound;
        }
        return status(rfsim::write_block(card_, block, data).result);
    }
    // The driver's purse and key change are not modelled here.
    int read_purse(const std::string&, std::string*) override { return kNotThroughLibrary; }
    int write_purse(const std::string&, const std::string&) override { return kNotThroughLibrary; }
    int change_keys(const std::string&, const std::string&, const std::string&, int) override {
        return kNotThroughLibrary;
    }

  private:
    bool call(const std::string& what) {
        calls_.push_back(what);
        if (hook_) {
            hook_(what);
        }
        if (calls_left_ == 0) {
            present_ = false;
        }
        if (calls_left_ > 0) {
            --calls_left_;
        }
        return present_;
    }
    static int status(rfsim::AccessResult r) {
        switch (r) {
            case rfsim::AccessResult::ok:
                return 0;
            case rfsim::AccessResult::blocked:
                return application::sw::kSectorBlocked;
            case rfsim::AccessResult::no_login:
            case rfsim::AccessResult::denied:
                break;
        }
        return application::sw::kSecurity;
    }

    rfsim::Card card_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> hook_;
    int calls_left_ = -1;
    bool present_ = true;
    bool reports_answer_ = true;
    bool reaches_large_ = true;
    bool raw_frames_ = true;
    bool unlocked_ = false;
};

}  // namespace skerrick_tool
