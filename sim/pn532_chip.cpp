// The PN532's own commands: set-up, registers, the RF field, target listing and selection, and
// InDataExchange handed to the card's MIFARE commands (pn532_mifare.cpp).
#include <algorithm>

#include "card_image.h"
#include "pn532_commands.h"

namespace rfsim {
namespace pn532 {
namespace {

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

}  // namespace

std::string hex(std::uint8_t b) {
    return skerrick_tool::to_hex(&b, 1);
}

Chip::Reply answer(std::uint8_t command, std::initializer_list<std::uint8_t> rest) {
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
                    raw_ = RawState::idle;
                }
                field_ = on;
            }
            return answer(command);
        case kInDataExchange:
            return data_exchange(d, reader);
        case kInCommunicateThru:
            return communicate_thru(p, n, reader);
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
        case kInAutoPoll:
            return auto_poll(d, reader);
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
    std::vector<std::uint8_t> target;
    if (!list_card(reader, d.data() + 4, d.size() - 4, target)) {
        return none;
    }
    Reply r = answer(kInListPassiveTarget, {0x01});
    r.data.insert(r.data.end(), target.begin(), target.end());
    return r;
}

// InAutoPoll: PollNr, Period, then the target types to look for. A MIFARE Classic card answers
// the generic type A search (00) and the MIFARE one (10); time is not modelled, so a field
// without one answers at once that no target was found.
Chip::Reply Chip::auto_poll(const std::vector<std::uint8_t>& d, Reader& reader) {
    constexpr std::size_t kMaxTypes = 15;
    if (d.size() < 5 || d.size() - 4 > kMaxTypes || d[2] == 0 || d[3] == 0) {
        return error_reply("pn532: InAutoPoll needs PollNr, Period and 1 to 15 types: error frame");
    }
    target_ = selected_ = false;
    buffer_valid_ = false;
    std::vector<std::uint8_t> target;
    for (std::size_t i = 4; i < d.size(); ++i) {
        const std::uint8_t type = d[i];
        if ((type == 0x00 || type == 0x10) && list_card(reader, nullptr, 0, target)) {
            Reply r = answer(kInAutoPoll, {0x01, type, static_cast<std::uint8_t>(target.size())});
            r.data.insert(r.data.end(), target.begin(), target.end());
            return r;
        }
    }
    return answer(kInAutoPoll, {0x00});
}

bool Chip::list_card(Reader& reader, const std::uint8_t* initiator, std::size_t n,
                     std::vector<std::uint8_t>& out) {
    const int index = reader.in_field();
    if (!field_ || index < 0 || reader.card(index).halted) {
        return false;
    }
    Card& card = reader.card(index);
    const Uid uid = card_uid(card);
    // Initiator data names the UID to select, a 7-byte one also cascaded (CT 88 before it, as
    // libnfc sends it); another card does not answer.
    if (n > 0) {
        Uid named(initiator, initiator + n);
        constexpr std::uint8_t kCascadeTag = 0x88;
        if (uid.size() == 7 && n == 8 && named[0] == kCascadeTag) {
            named.erase(named.begin());
        }
        if (named != uid) {
            return false;
        }
    }
    drop_login(card);
    raw_ = RawState::idle;  // a new selection: any unlock ends
    target_ = selected_ = true;
    target_card_ = index;
    target_uid_ = uid;
    // The card's ATQA (SENS_RES, the high byte first as the chip gives it) and SAK (SEL_RES).
    const std::uint16_t atqa = card_atqa(card);
    out = {0x01, static_cast<std::uint8_t>(atqa >> 8), static_cast<std::uint8_t>(atqa & 0xFF),
           card_sak(card), static_cast<std::uint8_t>(uid.size())};
    out.insert(out.end(), uid.begin(), uid.end());
    return true;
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
    if (Card* unlocked = unlocked_card(reader)) {
        return unlocked_access(d.data() + 3, d.size() - 3, *unlocked);
    }
    if (!target_ || !selected_ || (d[2] & 0x3F) != 0x01) {
        return answer(kInDataExchange, {status::kNotAcceptable});
    }
    Card* card = target_card(reader, d[2]);
    if (card == nullptr || card->halted) {
        Reply r = answer(kInDataExchange, {status::kTimeout});
        r.notes.push_back(card == nullptr ? "pn532: the target left the field: time-out status"
                                          : "pn532: the target is halted: time-out status");
        return r;
    }
    return mifare(d.data() + 3, d.size() - 3, *card);
}

}  // namespace pn532
}  // namespace rfsim
