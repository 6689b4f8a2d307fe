#include "reader.h"

#include <algorithm>
#include <cstdio>

namespace rfsim {

namespace {

namespace app = skerrick_tool::application;

constexpr std::size_t kHeader = app::kHeaderLength;
enum : std::uint8_t { kCla, kIns, kP1, kP2, kP3 };  // the header's bytes

Answer status(std::uint16_t sw) {
    Answer a;
    a.sw = sw;
    return a;
}

// A missing login and a denied access get the same status word, so the host cannot tell them
// apart. A blocked sector has its own.
std::uint16_t access_status(AccessResult r) {
    switch (r) {
        case AccessResult::ok:
            return sw::kOk;
        case AccessResult::blocked:
            return sw::kSectorBlocked;
        case AccessResult::no_login:
        case AccessResult::denied:
            break;
    }
    return sw::kSecurity;
}

// A login names a sector whose blocks are 4 * sector + index (the card application's numbering,
// application_protocol.h): the card's sectors of four blocks.
bool login_sector_named(const CardLayout& layout, int sector) {
    return sector >= 0 && sector < layout.small_sectors;
}

// Commands without data carry exactly the header; commands with data as many bytes as P3 says.
bool shape_ok(const std::uint8_t* c, std::size_t n, std::size_t data_length) {
    // P3 is not looked at here when there is no data, so callers that care about its value test it
    // themselves.
    if (data_length == 0) {
        return n == kHeader;
    }
    return n == kHeader + data_length && c[kP3] == data_length;
}

}  // namespace

const char* const kPowerCutNote = "power cut: the write was not stored and the card left the field";

std::string sector_blocked_note(int sector) {
    char note[96];
    std::snprintf(note, sizeof note,
                  "sector %d: access bytes do not match their inverted copy; "
                  "the sector is blocked for good",
                  sector);
    return note;
}

Reader::Reader(std::vector<Card> cards, bool empty_field) : cards_(std::move(cards)) {
    if (!cards_.empty() && !empty_field) {
        in_field_ = 0;
    }
}

// Only stores the card; the field stays as it is until place() or next(). Growing the vector may
// move the cards, so pointers and references to them do not survive this call.
int Reader::add_card(const Card& card) {
    cards_.push_back(card);
    return card_count() - 1;
}

bool Reader::place(int index) {
    if (index < 0 || index >= card_count()) {
        return false;
    }
    // Comes after the index check, so a bad index leaves the current card in place. Placing the
    // card that is already there also ends its login and halt.
    remove();
    in_field_ = index;
    return true;
}

void Reader::remove() {
    if (in_field_ >= 0) {
        power_down(cards_[in_field_]);  // the next placing powers it up fresh
    }
    in_field_ = -1;
}

int Reader::next() {
    if (cards_.empty()) {
        return -1;
    }
    // An empty field starts again at card 0. With three cards, index 2 is followed by (2 + 1) % 3
    // = 0; a single card is followed by itself, placed afresh.
    const int next = in_field_ < 0 ? 0 : (in_field_ + 1) % card_count();
    place(next);
    return next;
}

const CardLayout& Reader::field_layout() const {
    return in_field_ < 0 ? skerrick_tool::kLayout1K : cards_[in_field_].layout;
}

Card* Reader::active_card() {
    // A halted card counts as absent, so login and read_write answer "not found" until a request
    // wakes it.
    if (in_field_ < 0 || cards_[in_field_].halted) {
        return nullptr;
    }
    return &cards_[in_field_];
}

Answer Reader::handle(const std::uint8_t* c, std::size_t n) {
    if (n < kHeader) {
        return status(sw::kWrongLength);
    }
    if (c[kCla] == app::kClassSelect) {
        if (c[kIns] != app::kInsSelect) {
            return status(sw::kUnknownIns);
        }
        return select(c, n);
    }
    if (c[kCla] != app::kClassReader) {
        return status(sw::kUnknownClass);
    }
    switch (c[kIns]) {
        case app::kInsRequest:
            return request(c, n);
        case app::kInsLogin:
            return login(c, n);
        case app::kInsReadWrite:
            return read_write(c, n);
        case app::kInsClose:
            return close(c, n);
        default:
            return status(sw::kUnknownIns);
    }
}

Answer Reader::select(const std::uint8_t* c, std::size_t n) {
    constexpr auto kName = app::application_name_field();
    if (!shape_ok(c, n, kName.size())) {
        return status(sw::kWrongLength);
    }
    if (c[kP1] != app::kSelectByName || c[kP2] != 0x00) {
        return status(sw::kWrongP1P2);
    }
    // A well-formed select with another name also ends an earlier selection; one refused for its
    // length or P1/P2 leaves it unchanged.
    selected_ = std::equal(kName.begin(), kName.end(), c + kHeader);
    return status(selected_ ? sw::kOk : sw::kNotFound);
}

Answer Reader::request(const std::uint8_t* c, std::size_t n) {
    if (!shape_ok(c, n, 0) || c[kP3] != 0) {
        return status(sw::kWrongLength);
    }
    if (c[kP1] != 0 || c[kP2] != 0) {
        return status(sw::kWrongP1P2);
    }
    if (!selected_) {
        return status(sw::kNotSelected);
    }
    if (in_field_ < 0) {
        return status(sw::kNotFound);
    }
    Card& card = cards_[in_field_];
    Answer a;
    if (card.halted) {
        // The request wakes a halted card; its login stays dropped.
        card.halted = false;
        a.notes.push_back("halted card woken by the request");
    }
    const Uid uid = auth_uid(card);
    a.data.assign(uid.begin(), uid.end());
    return a;
}

Answer Reader::login(const std::uint8_t* c, std::size_t n) {
    Key key{};
    if (!shape_ok(c, n, key.size())) {
        return status(sw::kWrongLength);
    }
    if (!login_sector_named(field_layout(), c[kP1]) || c[kP2] > 1) {
        return status(sw::kWrongP1P2);
    }
    if (!selected_) {
        return status(sw::kNotSelected);
    }
    Card* card = active_card();
    if (!card) {
        return status(sw::kNotFound);
    }
    std::copy(c + kHeader, c + kHeader + key.size(), key.begin());
    switch (rfsim::login(*card, c[kP1], c[kP2] == app::kLoginKeyA ? KeyType::A : KeyType::B, key)) {
        case LoginResult::ok:
            return status(sw::kOk);
        case LoginResult::wrong_key:
            return status(sw::kAuthFailed);
        case LoginResult::blocked:
            break;
    }
    return status(sw::kSectorBlocked);
}

Answer Reader::read_write(const std::uint8_t* c, std::size_t n) {
    const bool write = c[kP1] == app::kWrite;
    if (!shape_ok(c, n, write ? kBlockSize : 0) ||
        (!write && c[kP3] != 0 && c[kP3] != kBlockSize)) {
        return status(sw::kWrongLength);
    }
    if ((c[kP1] != app::kRead && !write) || !has_block(field_layout(), c[kP2])) {
        return status(sw::kWrongP1P2);
    }
    if (!selected_) {
        return status(sw::kNotSelected);
    }
    Card* card = active_card();
    if (!card) {
        return status(sw::kNotFound);
    }
    const int block = app::absolute_block(card->login_sector, c[kP2]);
    if (write && power_cut_after_ == 0) {
        power_cut_after_ = -1;
        remove();
        Answer a;
        a.silent = true;
        a.notes.push_back(kPowerCutNote);
        return a;
    }
    if (block < 0) {
        return status(sw::kSecurity);
    }
    if (!write) {
        Block out{};
        const AccessResult r = read_block(*card, block, out);
        Answer a = status(access_status(r));
        if (r == AccessResult::ok) {
            a.data.assign(out.begin(), out.end());
        }
        return a;
    }
    Block data{};
    std::copy(c + kHeader, c + kHeader + kBlockSize, data.begin());
    const WriteResult r = write_block(*card, block, data);
    Answer a = status(access_status(r.result));
    if (r.result == AccessResult::ok && power_cut_after_ > 0) {
        --power_cut_after_;
    }
    if (r.sector_blocked_now) {
        a.notes.push_back(sector_blocked_note(sector_of(card->layout, block)));
    }
    return a;
}

Answer Reader::close(const std::uint8_t* c, std::size_t n) {
    if (!shape_ok(c, n, 0) || c[kP3] != 0) {
        return status(sw::kWrongLength);
    }
    if ((c[kP1] != app::kCloseHalt && c[kP1] != app::kCloseSession) || c[kP2] != 0) {
        return status(sw::kWrongP1P2);
    }
    if (!selected_) {
        return status(sw::kNotSelected);
    }
    // Ending the session works with an empty field and does not halt the card. Halting needs a
    // card but keeps the application selected.
    if (c[kP1] == app::kCloseSession) {
        selected_ = false;
        if (in_field_ >= 0) {
            drop_login(cards_[in_field_]);
        }
        return status(sw::kOk);
    }
    // Tests the field and not active_card(), so halting a card that is already halted succeeds
    // again.
    if (in_field_ < 0) {
        return status(sw::kNotFound);
    }
    Card& card = cards_[in_field_];
    drop_login(card);
    card.halted = true;
    return status(sw::kOk);
}

}  // namespace rfsim
