#include "pn532.h"

#include <algorithm>

#include "card_image.h"

namespace rfsim {
namespace pn532 {
namespace {

// Commands.
constexpr std::uint8_t kDiagnose = 0x00;
constexpr std::uint8_t kGetFirmwareVersion = 0x02;
constexpr std::uint8_t kGetGeneralStatus = 0x04;
constexpr std::uint8_t kReadRegister = 0x06;
constexpr std::uint8_t kWriteRegister = 0x08;
constexpr std::uint8_t kSetParameters = 0x12;
constexpr std::uint8_t kSamConfiguration = 0x14;
constexpr std::uint8_t kPowerDown = 0x16;
constexpr std::uint8_t kRfConfiguration = 0x32;
constexpr std::uint8_t kInDataExchange = 0x40;
constexpr std::uint8_t kInCommunicateThru = 0x42;
constexpr std::uint8_t kInDeselect = 0x44;
constexpr std::uint8_t kInListPassiveTarget = 0x4A;
constexpr std::uint8_t kInRelease = 0x52;
constexpr std::uint8_t kInSelect = 0x54;

// MIFARE Classic commands carried by InDataExchange.
constexpr std::uint8_t kAuthA = 0x60;
constexpr std::uint8_t kAuthB = 0x61;
constexpr std::uint8_t kRead = 0x30;
constexpr std::uint8_t kWrite = 0xA0;
constexpr std::uint8_t kDecrement = 0xC0;
constexpr std::uint8_t kIncrement = 0xC1;
constexpr std::uint8_t kRestore = 0xC2;
constexpr std::uint8_t kTransfer = 0xB0;

// A card's NAK (an operation its access conditions refuse, or no login) comes to the chip as a
// 4-bit frame, which it reports as a framing error during a MIFARE operation.
constexpr std::uint8_t kNakStatus = 0x05;

// What a 1K card answers to the anticollision: ATQA (SENS_RES) 00 04, SAK (SEL_RES) 08.
constexpr std::uint8_t kSensRes[2] = {0x00, 0x04};
constexpr std::uint8_t kSelRes = 0x08;

// The largest frame the chip takes (its buffer holds 264 data bytes).
constexpr std::size_t kMaxData = 265;

// Reset values of the registers a host reads while it sets the chip up (the CIU block, 6301 to
// 633F); any other address reads 00 until written.
constexpr std::pair<std::uint16_t, std::uint8_t> kResetRegisters[] = {
    {0x6301, 0x3B}, {0x6302, 0x00}, {0x6303, 0x00}, {0x6304, 0x80}, {0x6305, 0x00}, {0x6306, 0x10},
    {0x6307, 0x84}, {0x6308, 0x84}, {0x6309, 0x4D}, {0x630A, 0x00}, {0x630B, 0x00}, {0x630C, 0x62},
    {0x630D, 0x00}, {0x630E, 0x00}, {0x630F, 0x00}, {0x6316, 0x00}, {0x6317, 0x00}, {0x6318, 0x88},
    {0x6319, 0x26}, {0x631A, 0x87}, {0x631B, 0x00}, {0x631C, 0x00}, {0x631D, 0x00}, {0x6331, 0x20},
    {0x6332, 0x80}, {0x6333, 0x00}, {0x6334, 0x14}, {0x6335, 0x00}, {0x6336, 0x00}, {0x6337, 0x21},
    {0x6338, 0x00}, {0x633A, 0x00}, {0x633B, 0x08}, {0x633C, 0x10}, {0x633D, 0x00}, {0x633E, 0x80},
};

std::string hex(std::uint8_t b) {
    return skerrick_tool::to_hex(&b, 1);
}

std::uint8_t checksum(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

Chip::Reply answer(std::uint8_t command, std::initializer_list<std::uint8_t> rest = {}) {
    // Built byte by byte: g++ 12 at -O3 takes an insert after a two-byte start for an overrun.
    Chip::Reply r;
    r.data.reserve(2 + rest.size());
    r.data.push_back(kChipToHost);
    r.data.push_back(static_cast<std::uint8_t>(command + 1));
    for (const std::uint8_t b : rest) {
        r.data.push_back(b);
    }
    return r;
}

Chip::Reply error_reply(const std::string& why) {
    Chip::Reply r;
    r.error = true;
    r.notes.push_back(why);
    return r;
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A value block: the value, its inverse, the value again, then the address byte, its inverse,
// the address and its inverse.
bool value_block(const std::uint8_t* b, std::uint32_t& value, std::uint8_t& address) {
    const std::uint32_t v = le32(b), inverse = le32(b + 4), again = le32(b + 8);
    if (inverse != ~v || again != v || b[12] != b[14] || b[13] != b[15] ||
        b[13] != static_cast<std::uint8_t>(~b[12])) {
        return false;
    }
    value = v;
    address = b[12];
    return true;
}

void put_value_block(std::uint8_t* b, std::uint32_t value, std::uint8_t address) {
    put_le32(b, value);
    put_le32(b + 4, ~value);
    put_le32(b + 8, value);
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
}

}  // namespace

const std::vector<std::uint8_t>& ack_frame() {
    static const std::vector<std::uint8_t> kAck{0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    return kAck;
}

const std::vector<std::uint8_t>& nack_frame() {
    static const std::vector<std::uint8_t> kNack{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    return kNack;
}

const std::vector<std::uint8_t>& error_frame() {
    static const std::vector<std::uint8_t> kError{0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};
    return kError;
}

std::vector<std::uint8_t> information_frame(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f{0x00, 0x00, 0xFF};
    if (data.size() <= 254) {
        const auto len = static_cast<std::uint8_t>(data.size());
        f.push_back(len);
        f.push_back(static_cast<std::uint8_t>(0x100 - len));
    } else {
        const auto m = static_cast<std::uint8_t>(data.size() >> 8);
        const auto l = static_cast<std::uint8_t>(data.size() & 0xFF);
        f.insert(f.end(), {0xFF, 0xFF, m, l, static_cast<std::uint8_t>(0x100 - ((m + l) & 0xFF))});
    }
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(checksum(data.data(), data.size()));
    f.push_back(0x00);
    return f;
}

// ---- Framer

void Framer::feed(const std::uint8_t* data, std::size_t n, std::uint64_t now,
                  std::vector<Event>& out) {
    if (n == 0) {
        return;
    }
    tick(now, out);  // a frame cut off before a quiet gap ends first
    last_ = now;
    buffer_.insert(buffer_.end(), data, data + n);
    parse(out);
}

void Framer::parse(std::vector<Event>& out) {
    const auto skip = [this](std::size_t count) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(count));
    };
    for (;;) {
        // Everything before a start code 00 FF is skipped (a trailing 00 may begin one).
        std::size_t start = 0;
        while (start + 1 < buffer_.size() &&
               !(buffer_[start] == 0x00 && buffer_[start + 1] == 0xFF)) {
            ++start;
        }
        if (start + 1 >= buffer_.size()) {
            const bool zero = !buffer_.empty() && buffer_.back() == 0x00;
            buffer_.clear();
            if (zero) {
                buffer_.push_back(0x00);
            }
            return;
        }
        skip(start);
        const std::vector<std::uint8_t>& p = buffer_;
        if (p.size() < 4) {
            return;
        }
        const std::uint8_t len = p[2], lcs = p[3];
        if ((len == 0x00 && lcs == 0xFF) || (len == 0xFF && lcs == 0x00)) {
            out.push_back({len == 0x00 ? Event::ack : Event::nack, {}});
            skip(4);
            continue;
        }
        std::size_t header = 4, length = len;
        bool header_ok = ((len + lcs) & 0xFF) == 0 && len != 0;
        if (len == 0xFF && lcs == 0xFF) {
            if (p.size() < 7) {
                return;
            }
            header = 7;
            length = static_cast<std::size_t>(p[4]) << 8 | p[5];
            header_ok = ((p[4] + p[5] + p[6]) & 0xFF) == 0 && length != 0;
        }
        if (!header_ok || length > kMaxData) {
            // A wrong length checksum: the start code is passed over and the search goes on.
            out.push_back(
                {Event::bad_checksum,
                 std::vector<std::uint8_t>(p.begin(), p.begin() + static_cast<long>(header))});
            skip(2);
            continue;
        }
        if (p.size() < header + length + 1) {
            return;
        }
        std::vector<std::uint8_t> data(p.begin() + static_cast<long>(header),
                                       p.begin() + static_cast<long>(header + length));
        const std::uint8_t dcs = p[header + length];
        if (checksum(data.data(), data.size()) != dcs) {
            out.push_back({Event::bad_checksum,
                           std::vector<std::uint8_t>(
                               p.begin(), p.begin() + static_cast<long>(header + length + 1))});
        } else {
            out.push_back({Event::frame, std::move(data)});
        }
        skip(header + length + 1);
    }
}

void Framer::tick(std::uint64_t now, std::vector<Event>& out) {
    const auto due = deadline();
    if (due && now >= *due) {
        out.push_back({Event::dropped, std::move(buffer_)});
        buffer_.clear();
    }
}

std::optional<std::uint64_t> Framer::deadline() const {
    // Only a frame begun (a start code and more) waits for its rest.
    if (buffer_.size() < 2) {
        return std::nullopt;
    }
    return last_ + gap_ms_;
}

// ---- Chip

Chip::Chip() {
    for (const auto& r : kResetRegisters) {
        registers_[r.first] = r.second;
    }
}

std::uint8_t Chip::read_register(std::uint16_t address) const {
    const auto it = registers_.find(address);
    return it == registers_.end() ? 0x00 : it->second;
}

Chip::Reply Chip::handle(const std::vector<std::uint8_t>& d, Reader& reader) {
    if (d.size() < 2 || d[0] != kHostToChip) {
        return error_reply("pn532: not a host frame (TFI is not D4): error frame");
    }
    const std::uint8_t command = d[1];
    const std::size_t n = d.size() - 2;  // parameter bytes
    const std::uint8_t* p = d.data() + 2;
    switch (command) {
        case kDiagnose:
            // Test 00 echoes its data (the host's line check); the ROM and RAM tests pass.
            if (n >= 1 && p[0] == 0x00) {
                Reply r = answer(command);
                r.data.insert(r.data.end(), p, p + n);
                return r;
            }
            if (n >= 1 && (p[0] == 0x01 || p[0] == 0x02)) {
                return answer(command, {0x00});
            }
            return error_reply("pn532: diagnose test not offered: error frame");
        case kGetFirmwareVersion:
            return answer(command, {0x32, 0x01, 0x06, 0x07});
        case kGetGeneralStatus: {
            Reply r = answer(command, {0x00, static_cast<std::uint8_t>(field_ ? 1 : 0),
                                       static_cast<std::uint8_t>(target_ ? 1 : 0)});
            if (target_) {
                r.data.insert(r.data.end(), {0x01, 0x00, 0x00, 0x00});
            }
            r.data.push_back(0x00);  // SAM status
            return r;
        }
        case kReadRegister: {
            if (n == 0 || n % 2 != 0) {
                return error_reply("pn532: register read needs address pairs: error frame");
            }
            Reply r = answer(command);
            for (std::size_t i = 0; i < n; i += 2) {
                r.data.push_back(read_register(static_cast<std::uint16_t>(p[i] << 8 | p[i + 1])));
            }
            return r;
        }
        case kWriteRegister:
            if (n == 0 || n % 3 != 0) {
                return error_reply("pn532: register write needs address and value: error frame");
            }
            for (std::size_t i = 0; i < n; i += 3) {
                registers_[static_cast<std::uint16_t>(p[i] << 8 | p[i + 1])] = p[i + 2];
            }
            return answer(command);
        case kSetParameters:
            if (n != 1) {
                return error_reply("pn532: SetParameters takes one byte: error frame");
            }
            return answer(command);
        case kSamConfiguration:
            if (n < 1 || p[0] < 0x01 || p[0] > 0x04) {
                return error_reply("pn532: SAM mode not 1 to 4: error frame");
            }
            return answer(command);
        case kPowerDown:
            return answer(command, {0x00});
        case kRfConfiguration:
            if (n < 1) {
                return error_reply("pn532: RFConfiguration without an item: error frame");
            }
            if (p[0] == 0x01 && n >= 2) {
                const bool on = (p[1] & 0x01) != 0;
                if (field_ && !on) {
                    // The field off powers every card down: logins and halts end.
                    for (int i = 0; i < reader.card_count(); ++i) {
                        drop_login(reader.card(i));
                        reader.card(i).halted = false;
                    }
                    target_ = selected_ = false;
                    buffer_valid_ = false;
                }
                field_ = on;
            }
            return answer(command);
        case kInDataExchange:
            return data_exchange(d, reader);
        case kInCommunicateThru: {
            // Raw frames to the target. A halt (50 00) is modelled: the card halts and, as it
            // must, answers nothing. Any other raw frame (a probe for special cards, RATS) gets
            // no answer from a MIFARE Classic card either.
            Card* card = target_card(reader, 0x01);
            Reply r = answer(command, {status::kTimeout});
            if (card != nullptr && n == 2 && p[0] == 0x50 && p[1] == 0x00) {
                card->halted = true;
                drop_login(*card);
                selected_ = false;
                r.notes.push_back("pn532: the card halts");
            } else {
                r.notes.push_back("pn532: raw frame not modelled: time-out status");
            }
            return r;
        }
        case kInDeselect:
        case kInRelease: {
            // Both end the card's session with a halt; a released target must be listed again.
            if (n < 1) {
                return error_reply("pn532: no target number: error frame");
            }
            Card* card = target_ ? target_card(reader, p[0] == 0 ? 0x01 : p[0]) : nullptr;
            if (card != nullptr) {
                card->halted = true;
                drop_login(*card);
            }
            if (!target_ && p[0] != 0) {
                return answer(command, {status::kNotAcceptable});
            }
            selected_ = false;
            if (command == kInRelease) {
                target_ = false;
            }
            buffer_valid_ = false;
            return answer(command, {status::kOk});
        }
        case kInSelect: {
            if (n < 1 || !target_ || p[0] != 0x01) {
                return answer(command, {status::kNotAcceptable});
            }
            const int index = reader.in_field();
            if (index != target_card_ || card_uid(reader.card(index)) != target_uid_) {
                return answer(command, {status::kTimeout});
            }
            // The select wakes the card: its login starts afresh.
            reader.card(index).halted = false;
            drop_login(reader.card(index));
            selected_ = true;
            return answer(command, {status::kOk});
        }
        case kInListPassiveTarget:
            return list_passive_target(d, reader);
        default:
            return error_reply("pn532: command " + hex(command) + " not offered: error frame");
    }
}

Chip::Reply Chip::list_passive_target(const std::vector<std::uint8_t>& d, Reader& reader) {
    if (d.size() < 4 || d[2] < 1 || d[2] > 2) {
        return error_reply("pn532: InListPassiveTarget needs MaxTg 1 or 2 and BrTy: error frame");
    }
    const std::uint8_t brty = d[3];
    target_ = selected_ = false;
    buffer_valid_ = false;
    Reply none = answer(kInListPassiveTarget, {0x00});
    if (brty != 0x00) {
        none.notes.push_back("pn532: only ISO 14443 A at 106 kbps is modelled: no target");
        return none;
    }
    const int index = reader.in_field();
    if (!field_ || index < 0 || reader.card(index).halted) {
        return none;
    }
    Card& card = reader.card(index);
    const Uid uid = card_uid(card);
    // Initiator data names the UID to select; another card does not answer.
    if (d.size() > 4 &&
        (d.size() - 4 != uid.size() || !std::equal(uid.begin(), uid.end(), d.begin() + 4))) {
        return none;
    }
    drop_login(card);
    target_ = selected_ = true;
    target_card_ = index;
    target_uid_ = uid;
    Reply r = answer(kInListPassiveTarget, {0x01, 0x01, kSensRes[0], kSensRes[1], kSelRes,
                                            static_cast<std::uint8_t>(uid.size())});
    r.data.insert(r.data.end(), uid.begin(), uid.end());
    return r;
}

Card* Chip::target_card(Reader& reader, std::uint8_t tg) {
    if (!target_ || !selected_ || (tg & 0x3F) != 0x01) {
        return nullptr;
    }
    const int index = reader.in_field();
    if (index != target_card_ || index < 0 || card_uid(reader.card(index)) != target_uid_) {
        return nullptr;
    }
    return &reader.card(index);
}

Chip::Reply Chip::data_exchange(const std::vector<std::uint8_t>& d, Reader& reader) {
    if (d.size() < 3) {
        return error_reply("pn532: InDataExchange without a target number: error frame");
    }
    if (!target_ || !selected_ || (d[2] & 0x3F) != 0x01) {
        return answer(kInDataExchange, {status::kNotAcceptable});
    }
    Card* card = target_card(reader, d[2]);
    if (card == nullptr) {
        Reply r = answer(kInDataExchange, {status::kTimeout});
        r.notes.push_back("pn532: the target left the field: time-out status");
        return r;
    }
    return mifare(d.data() + 3, d.size() - 3, *card);
}

Chip::Reply Chip::mifare(const std::uint8_t* c, std::size_t n, Card& card) {
    Reply nak = answer(kInDataExchange, {kNakStatus});
    Reply ok = answer(kInDataExchange, {status::kOk});
    Reply silence = answer(kInDataExchange, {status::kTimeout});
    if (n < 2) {
        silence.notes.push_back("pn532: no MIFARE command: the card stays silent");
        return silence;
    }
    const std::uint8_t op = c[0];
    const int block = c[1];
    if (!has_block(card.layout, block)) {
        silence.notes.push_back("pn532: block " + std::to_string(block) + " is not on a " +
                                card.layout.name + " card");
        return silence;
    }
    switch (op) {
        case kAuthA:
        case kAuthB: {
            if (n != 12) {
                return silence;
            }
            Key key;
            std::copy(c + 2, c + 8, key.begin());
            const Uid uid = card_uid(card);
            const bool uid_ok = std::equal(uid.begin(), uid.end(), c + 8);
            const LoginResult result = login(card, sector_of(card.layout, block),
                                             op == kAuthA ? KeyType::A : KeyType::B, key);
            if (!uid_ok || result != LoginResult::ok) {
                // The card then drops out of the session; a failed login leaves none.
                drop_login(card);
                Reply r = answer(kInDataExchange, {status::kAuthError});
                r.notes.push_back(result == LoginResult::blocked
                                      ? sector_blocked_note(sector_of(card.layout, block))
                                      : "pn532: authentication failed");
                return r;
            }
            buffer_valid_ = false;
            return ok;
        }
        case kRead: {
            if (n != 2) {
                return silence;
            }
            Block out{};
            if (read_block(card, block, out) != AccessResult::ok) {
                drop_login(card);
                return nak;
            }
            Reply r = ok;
            r.data.insert(r.data.end(), out.begin(), out.end());
            return r;
        }
        case kWrite: {
            if (n != 2 + kBlockSize) {
                return silence;
            }
            Block data;
            std::copy(c + 2, c + 2 + kBlockSize, data.begin());
            const WriteResult w = write_block(card, block, data);
            if (w.result != AccessResult::ok) {
                drop_login(card);
                return nak;
            }
            if (w.sector_blocked_now) {
                ok.notes.push_back(sector_blocked_note(sector_of(card.layout, block)));
            }
            return ok;
        }
        case kDecrement:
        case kIncrement:
        case kRestore:
            if (n != 6) {
                return silence;
            }
            return value_operation(op, block, c + 2, card);
        case kTransfer:
            if (n != 2) {
                return silence;
            }
            return transfer(block, card);
        default:
            silence.notes.push_back("pn532: MIFARE command " + hex(op) +
                                    " not modelled: the card stays silent");
            return silence;
    }
}

namespace {

// The access bits of `block` when the login holds for its sector and it is a data block.
const DataAccess* data_access(const Card& card, int block, AccessBits& bits) {
    if (card.login_sector != sector_of(card.layout, block) || is_trailer(card.layout, block)) {
        return nullptr;
    }
    const auto decoded = sector_access(card, card.login_sector);
    if (!decoded) {
        return nullptr;
    }
    bits = *decoded;
    return &kDataAccess[bits[access_group(card.layout, block)]];
}

}  // namespace

Chip::Reply Chip::value_operation(std::uint8_t op, int block, const std::uint8_t* operand,
                                  Card& card) {
    AccessBits bits{};
    const DataAccess* access = data_access(card, block, bits);
    std::uint32_t value = 0;
    std::uint8_t address = 0;
    const std::uint8_t* stored = card.image.data() + block * kBlockSize;
    if (access == nullptr ||
        !allowed(op == kIncrement ? access->increment : access->decrement, card, bits) ||
        !value_block(stored, value, address)) {
        drop_login(card);
        buffer_valid_ = false;
        Reply r = answer(kInDataExchange, {kNakStatus});
        r.notes.push_back("pn532: value operation refused (access or not a value block)");
        return r;
    }
    const std::uint32_t by = le32(operand);
    buffer_value_ = static_cast<std::int32_t>(op == kIncrement   ? value + by
                                              : op == kDecrement ? value - by
                                                                 : value);
    buffer_address_ = address;
    buffer_valid_ = true;
    return answer(kInDataExchange, {status::kOk});
}

Chip::Reply Chip::transfer(int block, Card& card) {
    AccessBits bits{};
    const DataAccess* access = data_access(card, block, bits);
    // The transfer is ruled by the block's decrement, transfer and restore right.
    if (access == nullptr || !buffer_valid_ || !allowed(access->decrement, card, bits)) {
        drop_login(card);
        buffer_valid_ = false;
        Reply r = answer(kInDataExchange, {kNakStatus});
        r.notes.push_back("pn532: transfer refused");
        return r;
    }
    put_value_block(card.image.data() + block * kBlockSize,
                    static_cast<std::uint32_t>(buffer_value_), buffer_address_);
    return answer(kInDataExchange, {status::kOk});
}

// ---- Line

Line::Line(std::uint64_t gap_ms, long pace_baud) : framer_(gap_ms), pace_baud_(pace_baud) {}

void Line::input(Session& session, const std::uint8_t* data, std::size_t n, std::uint64_t now) {
    if (pace_baud_ > 0) {
        // The host's bytes take their time on their own wire too: an answer starts no sooner
        // than the last of them would have arrived.
        const std::uint64_t byte_us = 10'000'000ULL / static_cast<std::uint64_t>(pace_baud_);
        arrived_us_ = std::max(arrived_us_, now * 1000) + n * byte_us;
    }
    std::vector<Framer::Event> events;
    framer_.feed(data, n, now, events);
    for (const auto& e : events) {
        handle(session, e, now);
    }
}

void Line::tick(Session& session, std::uint64_t now) {
    std::vector<Framer::Event> events;
    framer_.tick(now, events);
    for (const auto& e : events) {
        handle(session, e, now);
    }
}

std::string trace_data(const std::vector<std::uint8_t>& data, bool show_keys) {
    // D4 40 Tg 60|61 block key(6) uid(4): the key is bytes 5 to 10.
    const bool auth = data.size() == 15 && data[0] == kHostToChip && data[1] == kInDataExchange &&
                      (data[3] == kAuthA || data[3] == kAuthB);
    std::string s;
    for (std::size_t i = 0; i < data.size(); ++i) {
        s += (i > 0 ? " " : "") + (!show_keys && auth && i >= 5 && i < 11 ? "**" : hex(data[i]));
    }
    return s;
}

void Line::handle(Session& session, const Framer::Event& e, std::uint64_t now) {
    const bool show = session.options().show_keys;
    switch (e.kind) {
        case Framer::Event::ack: {
            // The host aborts: the frames not yet begun are dropped; one on its way ends whole.
            session.trace_line("pn532 > ACK (abort)");
            const auto begun = std::find_if(queue_.begin(), queue_.end(),
                                            [](const Pending& p) { return p.frame_start; });
            queue_.erase(begun, queue_.end());
            line_free_us_ = queue_.empty() ? 0 : queue_.back().due * 1000;
            return;
        }
        case Framer::Event::nack:
            session.trace_line("pn532 > NACK");
            if (!last_answer_.empty()) {
                send(session, last_answer_, now, true);
            }
            return;
        case Framer::Event::bad_checksum:
            session.trace_line("pn532 > " + trace_data(e.data, show) +
                               "   (checksum wrong: not acknowledged)");
            return;
        case Framer::Event::dropped:
            session.trace_line("pn532 > " + trace_data(e.data, show) +
                               "   (frame cut off: the rest never came)");
            return;
        case Framer::Event::frame:
            break;
    }
    Faults& faults = session.faults();
    if (faults.remove_after == 0) {
        faults.remove_after = -1;
        session.reader().remove();
        session.note("fault: the card left the field before this command");
    } else if (faults.remove_after > 0) {
        --faults.remove_after;
    }
    session.trace_line("pn532 > " + trace_data(e.data, show));
    send(session, ack_frame(), now, false);
    const Chip::Reply reply = chip_.handle(e.data, session.reader());
    for (const auto& note : reply.notes) {
        session.note(note);
    }
    std::vector<std::uint8_t> frame = reply.error ? error_frame() : information_frame(reply.data);
    last_answer_ = frame;
    if (faults.silent) {
        faults.silent = false;
        session.note("fault: answer dropped");
        return;
    }
    if (faults.garbage > 0) {
        session.note("fault: answer replaced by " + std::to_string(faults.garbage) +
                     " noise bytes");
        std::uint32_t noise = 0x2545F491u;
        frame.assign(static_cast<std::size_t>(faults.garbage), 0);
        for (auto& b : frame) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            b = static_cast<std::uint8_t>(noise);
        }
        faults.garbage = 0;
    }
    // A real chip's answer data is traced without its frame.
    session.trace_line("pn532 < " +
                       (reply.error ? std::string("error frame") : trace_data(reply.data, show)));
    send(session, std::move(frame), now, true);
}

void Line::send(Session& session, std::vector<std::uint8_t> bytes, std::uint64_t now,
                bool answer_frame) {
    Faults& faults = session.faults();
    std::uint64_t due_ms = now;
    if (answer_frame && faults.late_ms > 0) {
        session.note("fault: answer " + std::to_string(faults.late_ms) + " ms late");
        due_ms += static_cast<std::uint64_t>(faults.late_ms);
        faults.late_ms = 0;
    }
    if (!queue_.empty() && pace_baud_ <= 0) {
        due_ms = std::max(due_ms, queue_.back().due);  // answers never overtake each other
    }
    std::size_t pieces = 1;
    std::uint64_t gap = 0;
    if (answer_frame && faults.pieces > 1) {
        pieces = std::min<std::size_t>(static_cast<std::size_t>(faults.pieces), bytes.size());
        gap = static_cast<std::uint64_t>(faults.piece_gap_ms);
        session.note("fault: answer in " + std::to_string(pieces) + " pieces, " +
                     std::to_string(gap) + " ms apart");
        faults.pieces = 0;
        faults.piece_gap_ms = 0;
    }
    if (pace_baud_ <= 0) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t length = bytes.size() / pieces + (i < bytes.size() % pieces ? 1 : 0);
            queue_.push_back(
                {due_ms + i * gap,
                 std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(at + length)),
                 i == 0});
            at += length;
        }
        return;
    }
    // Paced: each byte (10 bits at 8N1) goes out once the line has carried the one before; the
    // bytes of a frame due in the same millisecond go out together.
    const std::uint64_t byte_us = 10'000'000ULL / static_cast<std::uint64_t>(pace_baud_);
    std::uint64_t t = std::max({line_free_us_, due_ms * 1000, arrived_us_});
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (pieces > 1 && i > 0 && i % ((bytes.size() + pieces - 1) / pieces) == 0) {
            t += gap * 1000;
        }
        t += byte_us;
        const std::uint64_t due = (t + 999) / 1000;
        if (i > 0 && queue_.back().due == due) {
            queue_.back().bytes.push_back(bytes[i]);
        } else {
            queue_.push_back({due, {bytes[i]}, i == 0});
        }
    }
    line_free_us_ = t;
}

bool Line::fault_applies(const std::string& kind) const {
    return kind != "oversize" && kind != "extra" && kind != "power-cut";
}

std::vector<std::vector<std::uint8_t>> Line::due_output(std::uint64_t now) {
    std::vector<std::vector<std::uint8_t>> out;
    while (!queue_.empty() && queue_.front().due <= now) {
        out.push_back(std::move(queue_.front().bytes));
        queue_.pop_front();
    }
    return out;
}

std::optional<std::uint64_t> Line::next_deadline() const {
    std::optional<std::uint64_t> due = framer_.deadline();
    if (!queue_.empty() && (!due || queue_.front().due < *due)) {
        due = queue_.front().due;
    }
    return due;
}

}  // namespace pn532
}  // namespace rfsim
