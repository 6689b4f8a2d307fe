#include "pcsc_reader.h"

#include <algorithm>
#include <cstring>

namespace skerrick {

namespace {

// Status words given as the card application gives them.
constexpr int kOk = 0x9000;
constexpr int kWrongLength = 0x6700;
constexpr int kSecurity = 0x6982;  // no login for the block
constexpr int kNoCard = 0x6A82;    // no card in the field
constexpr int kWrongP1P2 = 0x6A86;
constexpr int kUnknownIns = 0x6D00;
constexpr int kUnknownClass = 0x6E00;

constexpr std::uint8_t kRequestStart = 0x80;
constexpr std::uint8_t kAnswerStart = 0x60;
constexpr std::uint32_t kHeader = 5;  // class, instruction, P1, P2, P3 after start and length
constexpr std::uint8_t kKeySlot = 0;  // the reader's volatile key slot for every login
constexpr int kBlocksPerSector = 4;
constexpr std::uint32_t kKeyLength = 6;
constexpr std::uint32_t kBlockLength = 16;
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
    return card_gone(code) ? kNoCard : kPcscNoAnswer;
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
        return kNoCard;
    }
    return r.bytes[r.length - 2] * 256 + r.bytes[r.length - 1];
}

// The answer frame for a status word alone, or for a response (its data and status word).
int answer_with(const std::uint8_t* data, std::uint32_t data_length, int sw, std::uint8_t* answer,
                std::uint8_t* answer_length) {
    const std::uint32_t total = 2 + data_length + 2;
    if (total >= 256) {
        return kPcscAnswerTooLong;  // the length travels in one byte, like the serial link's
    }
    answer[0] = kAnswerStart;
    answer[1] = static_cast<std::uint8_t>(data_length + 2);
    if (data_length > 0) {
        std::memcpy(answer + 2, data, data_length);
    }
    answer[2 + data_length] = static_cast<std::uint8_t>(sw >> 8);
    answer[3 + data_length] = static_cast<std::uint8_t>(sw & 0xFF);
    *answer_length = static_cast<std::uint8_t>(total);
    return sw;
}

int status_only(int sw, std::uint8_t* answer, std::uint8_t* answer_length) {
    return answer_with(nullptr, 0, sw, answer, answer_length);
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

struct Command {
    std::uint8_t cla, ins, p1, p2, p3;
    const std::uint8_t* data;
    std::uint32_t data_length;
};

int login(PcscSession& s, const PcscPlatform& p, const Command& c, Response& r) {
    if (c.data_length != kKeyLength || c.p3 != kKeyLength) {
        return kWrongLength;
    }
    if (c.p2 > 1 || c.p1 * kBlocksPerSector > 0xFF) {
        return kWrongP1P2;
    }
    s.login_sector = -1;
    std::vector<std::uint8_t> load{0xFF, 0x82, 0x00, kKeySlot, kKeyLength};
    load.insert(load.end(), c.data, c.data + kKeyLength);
    const int loaded = transmit(s, p, load, r);
    if (loaded != kOk) {
        return loaded;
    }
    const std::uint8_t block = static_cast<std::uint8_t>(c.p1 * kBlocksPerSector);
    const std::uint8_t key_type = c.p2 == 0 ? 0x60 : 0x61;
    const int result =
        transmit(s, p, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, key_type, kKeySlot}, r);
    if (result == kOk) {
        s.login_sector = c.p1;
    }
    return result;
}

// Block index 0 to 3 of the sector logged in to, or an absolute block from 4 on (as the card
// application takes them); -1 when an index has no login to belong to.
int absolute_block(const PcscSession& s, std::uint8_t p2) {
    if (p2 >= kBlocksPerSector) {
        return p2;
    }
    return s.login_sector < 0 ? -1 : s.login_sector * kBlocksPerSector + p2;
}

int read_write(PcscSession& s, const PcscPlatform& p, const Command& c, Response& r) {
    const bool write = c.p1 == 0x02;
    if (write ? (c.data_length != kBlockLength || c.p3 != kBlockLength)
              : (c.data_length != 0 || (c.p3 != 0 && c.p3 != kBlockLength))) {
        return kWrongLength;
    }
    if (c.p1 != 0x01 && !write) {
        return kWrongP1P2;
    }
    const int block = absolute_block(s, c.p2);
    if (block < 0 || block > 0xFF) {
        return kSecurity;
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
    if (c.data_length != 0 || c.p3 != 0) {
        return kWrongLength;
    }
    if ((c.p1 != 0x00 && c.p1 != 0x80) || c.p2 != 0) {
        return kWrongP1P2;
    }
    forget_card(s, p, c.p1 == 0x00 ? scard::kResetOnClose : scard::kLeaveCard);
    return kOk;
}

// The command carried by a frame, as a status word for the card application's commands that
// answer with none of the card's data, or via `r` for those that pass the card's response on.
int run(PcscSession& s, const PcscPlatform& p, const Command& c, Response& r) {
    if (c.cla == 0xA0) {
        // Selecting the application is connecting to the card: a storage card has no
        // applications of its own.
        if (c.ins != 0xA4) {
            return kUnknownIns;
        }
        const int connected = ensure_card(s, p);
        return connected == 0 ? kOk : connected;
    }
    if (c.cla != 0x40) {
        return kUnknownClass;
    }
    switch (c.ins) {
        case 0x0A:
            if (c.data_length != 0 || c.p3 != 0) {
                return kWrongLength;
            }
            return transmit(s, p, {0xFF, 0xCA, 0x00, 0x00, 0x00}, r);
        case 0x08:
            return login(s, p, c, r);
        case 0x02:
            return read_write(s, p, c, r);
        case 0x04:
            return close_card(s, p, c);
        default:
            return kUnknownIns;
    }
}

}  // namespace

bool pcsc_port(std::int32_t port_index, int* reader_index, std::string* reader_name) {
    *reader_index = -1;
    reader_name->clear();
    if (port_index >= kPcscFirstPort && port_index <= kPcscLastPort) {
        *reader_index = port_index - kPcscFirstPort;
        return true;
    }
    *reader_name = pcsc_named_reader(static_cast<std::int64_t>(port_index) + 1);
    return !reader_name->empty();
}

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
    if (count < 2 || frame[0] != kRequestStart) {
        return status_only(kUnknownClass, answer, answer_length);  // no start byte
    }
    if (frame[1] != count - 2 || count < 2 + kHeader) {
        return status_only(kWrongLength, answer, answer_length);
    }
    const Command c{frame[2],           frame[3], frame[4], frame[5], frame[6], frame + 2 + kHeader,
                    count - 2 - kHeader};
    Response r;
    return pass_on(run(session, platform, c, r), r, answer, answer_length);
}

}  // namespace skerrick
