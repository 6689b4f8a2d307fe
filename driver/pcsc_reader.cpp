#include "pcsc_reader.h"

#include <algorithm>
#include <cstring>

#include "card_application.h"

namespace skerrick {

namespace {

using namespace application;

constexpr std::uint8_t kKeySlot = 0;              // the reader's volatile key slot for every login
constexpr std::uint32_t kResponseCapacity = 258;  // 256 data bytes and the status word

// Codes that mean the card is not (or no longer) reachable in the reader. The rest (the service
// or the reader gone, handles that went stale with a restarted service) mean no answer.
bool card_gone(std::uint32_t code) {
    switch (code) {
        case scard::kNoSmartcard:
        case scard::kRemovedCard:
        case scard::kResetCard:
        case scard::kUnpoweredCard:
        case scard::kUnresponsiveCard:
        case scard::kUnknownCard:
        case scard::kProtoMismatch:
        case scard::kSharingViolation:
        case scard::kNotTransacted:
            return true;
        default:
            return false;
    }
}

void forget_card(PcscSession& s, const PcscPlatform& p, std::uint32_t disposition) {
    if (s.connected) {
        p.disconnect(&s, disposition);
    }
    s.connected = false;
    s.card = 0;
    s.login_sector = -1;
}

// The exchange result for a failed PC/SC call; a card handle that failed is let go.
int failure(PcscSession& s, const PcscPlatform& p, std::uint32_t code) {
    forget_card(s, p, scard::kLeaveCard);
    return card_gone(code) ? sw::kNotFound : kPcscNoAnswer;
}

// Connects when no card is connected; 0 or the exchange result of the failure.
int ensure_card(PcscSession& s, const PcscPlatform& p) {
    if (s.connected) {
        return 0;
    }
    const std::uint32_t code = p.connect(&s);
    if (code != scard::kSuccess) {
        s.connected = false;
        return failure(s, p, code);
    }
    s.connected = true;
    s.login_sector = -1;
    return 0;
}

struct Response {
    std::uint8_t bytes[kResponseCapacity];
    std::uint32_t length = 0;
};

// Sends an APDU; the status word of the response, or the failure's code. The response holds at
// least the status word on success.
int transmit(PcscSession& s, const PcscPlatform& p, const std::vector<std::uint8_t>& apdu,
             Response& r) {
    r.length = 0;
    if (const int not_there = ensure_card(s, p); not_there != 0) {
        return not_there;
    }
    r.length = kResponseCapacity;
    const std::uint32_t code =
        p.transmit(&s, apdu.data(), static_cast<std::uint32_t>(apdu.size()), r.bytes, &r.length);
    if (code != scard::kSuccess) {
        r.length = 0;
        return failure(s, p, code);
    }
    if (r.length < 2 || r.length > kResponseCapacity) {
        // The reader answered, but without the card's status word: the card left the field
        // while the command was under way (vpcd reports it so when its card disconnects).
        r.length = 0;
        forget_card(s, p, scard::kLeaveCard);
        return sw::kNotFound;
    }
    return r.bytes[r.length - 2] * 256 + r.bytes[r.length - 1];
}

// A transmitted command's result as an answer frame: the response as it came, or the failure.
int pass_on(int result, const Response& r, std::uint8_t* answer, std::uint8_t* answer_length) {
    if (result < 0) {
        return result;
    }
    if (r.length < 2) {
        return status_only(result, answer, answer_length);  // refused before anything was sent
    }
    return answer_with(r.bytes, r.length - 2, result, answer, answer_length);
}

int login(PcscSession& s, const PcscPlatform& p, const Command& c, Response& r) {
    if (const int refused = check_login(c); refused != 0) {
        return refused;
    }
    s.login_sector = -1;
    std::vector<std::uint8_t> load{0xFF, 0x82, 0x00, kKeySlot, kKeyLength};
    load.insert(load.end(), c.data, c.data + kKeyLength);
    const int loaded = transmit(s, p, load, r);
    if (loaded != sw::kOk) {
        return loaded;
    }
    const std::uint8_t block = static_cast<std::uint8_t>(c.p1 * kBlocksPerSector);
    const std::uint8_t key_type = c.p2 == kLoginKeyA ? 0x60 : 0x61;
    const int result =
        transmit(s, p, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, key_type, kKeySlot}, r);
    if (result == sw::kOk) {
        s.login_sector = c.p1;
    }
    return result;
}

int read_write(PcscSession& s, const PcscPlatform& p, const Command& c, Response& r) {
    if (const int refused = check_read_write(c); refused != 0) {
        return refused;
    }
    const bool write = is_write(c);
    const int block = absolute_block(s.login_sector, c.p2);
    if (block < 0 || block > 0xFF) {
        return sw::kSecurity;
    }
    std::vector<std::uint8_t> apdu{0xFF, static_cast<std::uint8_t>(write ? 0xD6 : 0xB0), 0x00,
                                   static_cast<std::uint8_t>(block),
                                   static_cast<std::uint8_t>(kBlockLength)};
    if (write) {
        apdu.insert(apdu.end(), c.data, c.data + kBlockLength);
    }
    return transmit(s, p, apdu, r);
}

int close_card(PcscSession& s, const PcscPlatform& p, const Command& c) {
    if (const int refused = check_close(c); refused != 0) {
        return refused;
    }
    forget_card(s, p, c.p1 == kCloseHalt ? scard::kResetOnClose : scard::kLeaveCard);
    return sw::kOk;
}

// The command carried by a frame, as a status word for the card application's commands that
// answer with none of the card's data, or via `r` for those that pass the card's response on.
int run(PcscSession& s, const PcscPlatform& p, const Command& c, Response& r) {
    if (c.cla == kClassSelect) {
        // Selecting the application is connecting to the card: a storage card has no
        // applications of its own.
        if (c.ins != kInsSelect) {
            return sw::kUnknownIns;
        }
        const int connected = ensure_card(s, p);
        return connected == 0 ? sw::kOk : connected;
    }
    if (c.cla != kClassReader) {
        return sw::kUnknownClass;
    }
    switch (c.ins) {
        case kInsRequest:
            if (const int refused = check_no_data(c); refused != 0) {
                return refused;
            }
            return transmit(s, p, {0xFF, 0xCA, 0x00, 0x00, 0x00}, r);
        case kInsLogin:
            return login(s, p, c, r);
        case kInsReadWrite:
            return read_write(s, p, c, r);
        case kInsClose:
            return close_card(s, p, c);
        default:
            return sw::kUnknownIns;
    }
}

}  // namespace

int pcsc_open(PcscSession& session, const PcscPlatform& platform, int reader_index,
              const std::string& reader_name) {
    session = PcscSession{};
    if (platform.open(&session) != scard::kSuccess) {
        session = PcscSession{};
        return -1;
    }
    std::vector<std::string> names;
    const bool listed = platform.list_readers(&session, &names) == scard::kSuccess;
    const auto named = std::find(names.begin(), names.end(), reader_name);
    std::string chosen;
    if (listed && reader_index >= 0 && static_cast<std::size_t>(reader_index) < names.size()) {
        chosen = names[static_cast<std::size_t>(reader_index)];
    } else if (listed && reader_index < 0 && named != names.end()) {
        chosen = *named;
    }
    if (!chosen.empty() && chosen.size() < session.reader.size()) {
        std::memcpy(session.reader.data(), chosen.c_str(), chosen.size() + 1);
    } else {
        platform.close(&session);
        session = PcscSession{};
        return -1;
    }
    session.open = true;
    return 0;
}

void pcsc_close(PcscSession& session, const PcscPlatform& platform) {
    if (!session.open) {
        return;
    }
    forget_card(session, platform, scard::kLeaveCard);
    platform.close(&session);
    session = PcscSession{};
}

int pcsc_exchange(PcscSession& session, const PcscPlatform& platform, const std::uint8_t* frame,
                  std::uint32_t count, std::uint8_t* answer, std::uint8_t* answer_length) {
    *answer_length = 0;
    Command c{};
    if (const int refused = parse_request(frame, count, &c); refused != 0) {
        return status_only(refused, answer, answer_length);
    }
    Response r;
    return pass_on(run(session, platform, c, r), r, answer, answer_length);
}

}  // namespace skerrick
