// The PN532 transport: the chip's host protocol on its high-speed UART (information frames with
// their checksums, ACK, NACK, the error frame) and the card application's commands carried as the
// chip's commands. Every command is acknowledged first, then answered; the line is polled at once
// a few hundred times after each arrival and then every millisecond, so a paced 115200 line
// costs little more than its bytes.
#include "pn532_transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "card_application.h"
#include "pn532_host.h"
#include "transport.h"
#include "uPublicDll.h"

namespace skerrick {

namespace {

using namespace application;
using namespace pn532_host;

constexpr std::uint8_t kHostToChip = 0xD4;
constexpr std::uint8_t kChipToHost = 0xD5;

// Chip commands.
constexpr std::uint8_t kSamConfiguration = 0x14;
constexpr std::uint8_t kInDataExchange = 0x40;
constexpr std::uint8_t kInDeselect = 0x44;
constexpr std::uint8_t kInListPassiveTarget = 0x4A;
constexpr std::uint8_t kInSelect = 0x54;

// MIFARE Classic commands inside InDataExchange.
constexpr std::uint8_t kAuthA = 0x60;
constexpr std::uint8_t kAuthB = 0x61;

// Status byte of the target commands (low six bits).
constexpr std::uint8_t kStatusTimeout = 0x01;  // the target did not answer: it left the field

constexpr std::uint8_t kTarget = 0x01;
constexpr std::uint32_t kAckTimeoutMs = 1000;
constexpr std::uint32_t kAnswerTimeoutMs = 2000;
constexpr std::uint32_t kPollMs = 1;
constexpr int kQuickPolls = 200;
constexpr int kNackRetries = 2;
constexpr std::size_t kMaxWaiting = 512;  // bytes taken from the line per read

// ---- The line ------------------------------------------------------------------------------

// One frame from the chip, as the reader of the line found it.
struct Incoming {
    enum Kind { ack, nack, error, information, bad } kind = bad;
    Bytes data;  // information: TFI and PD bytes
};

// Drops what an earlier exchange left on the line (a postamble, a late answer). False when the
// line is gone (its bytes-waiting query fails), so that a vanished reader is told before a write.
bool drain(const driver_state& s) {
    std::uint8_t scratch[kMaxWaiting];
    for (int round = 0; round < 64; ++round) {
        std::uint32_t waiting = 0;
        std::uint32_t got = 0;
        if (!s.platform->bytes_waiting(s.port_handle, &waiting)) {
            return false;
        }
        if (waiting == 0 ||
            !s.platform->read(s.port_handle, scratch,
                              std::min<std::uint32_t>(waiting, sizeof scratch), &got) ||
            got == 0) {
            return true;
        }
    }
    return true;
}

int write_bytes(const driver_state& s, const Bytes& bytes) {
    std::uint32_t written = 0;
    if (!s.platform->write(s.port_handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                           &written)) {
        return kWriteFailed;
    }
    return written == bytes.size() ? 0 : kBadLength;
}

Bytes information_frame(std::uint8_t command, const Bytes& params) {
    const std::uint8_t length = static_cast<std::uint8_t>(params.size() + 2);
    Bytes f{0x00,        0x00,   0xFF, length, static_cast<std::uint8_t>(0x100 - length),
            kHostToChip, command};
    std::uint8_t sum = static_cast<std::uint8_t>(kHostToChip + command);
    for (const std::uint8_t b : params) {
        f.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    f.push_back(static_cast<std::uint8_t>(0x100 - sum));
    f.push_back(0x00);
    return f;
}

// Takes the first whole frame off the front of `buffer`: true with *out set, false when more
// bytes are needed. Bytes before a start code are dropped.
bool take_frame(Bytes& buffer, Incoming* out) {
    for (;;) {
        std::size_t start = 0;
        while (start + 1 < buffer.size() && !(buffer[start] == 0x00 && buffer[start + 1] == 0xFF)) {
            ++start;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        if (buffer.size() < 4) {
            return false;
        }
        const std::uint8_t len = buffer[2];
        const std::uint8_t lcs = buffer[3];
        if (len == 0x00 && lcs == 0xFF) {
            buffer.erase(buffer.begin(), buffer.begin() + 4);
            out->kind = Incoming::ack;
            return true;
        }
        if (len == 0xFF && lcs == 0x00) {
            buffer.erase(buffer.begin(), buffer.begin() + 4);
            out->kind = Incoming::nack;
            return true;
        }
        if (static_cast<std::uint8_t>(len + lcs) != 0) {
            buffer.erase(buffer.begin(), buffer.begin() + 2);  // not a frame: look further on
            continue;
        }
        if (buffer.size() < 4u + len + 1u) {
            return false;
        }
        out->data.assign(buffer.begin() + 4, buffer.begin() + 4 + len);
        std::uint8_t sum = buffer[4u + len];
        for (const std::uint8_t b : out->data) {
            sum = static_cast<std::uint8_t>(sum + b);
        }
        buffer.erase(buffer.begin(), buffer.begin() + 4 + len + 1);
        if (sum != 0) {
            out->kind = Incoming::bad;
        } else if (len == 1 && out->data[0] == 0x7F) {
            out->kind = Incoming::error;
        } else {
            out->kind = Incoming::information;
        }
        return true;
    }
}

// The next frame from the chip within timeout_ms: 0 with *out, or -4 (silence, device gone).
int next_frame(const driver_state& s, Bytes& buffer, std::uint32_t timeout_ms, Incoming* out) {
    const SerialPlatform& port = *s.platform;
    const std::uint32_t start = port.tick_ms();
    std::uint8_t chunk[kMaxWaiting];
    int quick_polls = 0;
    for (;;) {
        if (take_frame(buffer, out)) {
            return 0;
        }
        std::uint32_t waiting = 0;
        if (!port.bytes_waiting(s.port_handle, &waiting)) {
            return kNoAnswer;
        }
        std::uint32_t got = 0;
        if (waiting > 0) {
            if (!port.read(s.port_handle, chunk, std::min<std::uint32_t>(waiting, sizeof chunk),
                           &got)) {
                return kNoAnswer;
            }
            buffer.insert(buffer.end(), chunk, chunk + std::min<std::uint32_t>(got, sizeof chunk));
        }
        if (got > 0) {
            quick_polls = 0;
        } else {
            if (port.tick_ms() - start > timeout_ms) {
                return kNoAnswer;
            }
            // Right after bytes came (or the wait began) the rest is due within microseconds at
            // 115200: look again at once a few hundred times before sleeping a millisecond.
            port.sleep_ms(quick_polls < kQuickPolls ? 0 : kPollMs);
            ++quick_polls;
        }
    }
}

}  // namespace

namespace pn532_host {

int command(const driver_state& s, std::uint8_t code, const Bytes& params, Bytes* reply,
            const Bytes& before) {
    if (!drain(s)) {
        return kNoAnswer;
    }
    Bytes out = before;
    const Bytes frame = information_frame(code, params);
    out.insert(out.end(), frame.begin(), frame.end());
    if (const int written = write_bytes(s, out); written != 0) {
        return written;
    }
    Bytes buffer;
    Incoming in;
    if (next_frame(s, buffer, kAckTimeoutMs, &in) != 0 || in.kind != Incoming::ack) {
        return kNoAnswer;
    }
    for (int nacks = 0;;) {
        if (next_frame(s, buffer, kAnswerTimeoutMs, &in) != 0) {
            return kNoAnswer;
        }
        if (in.kind == Incoming::bad && nacks < kNackRetries) {
            ++nacks;  // a garbled answer: the chip sends it again on a NACK
            if (write_bytes(s, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}) != 0) {
                return kNoAnswer;
            }
            continue;
        }
        if (in.kind == Incoming::ack) {
            continue;
        }
        if (in.kind != Incoming::information || in.data.size() < 2 || in.data[0] != kChipToHost ||
            in.data[1] != static_cast<std::uint8_t>(code + 1)) {
            return kNoAnswer;
        }
        reply->assign(in.data.begin() + 2, in.data.end());
        return 0;
    }
}

}  // namespace pn532_host

namespace {

// ---- Targets -------------------------------------------------------------------------------

void forget_target(Pn532Record& p) {
    p.target = false;
    p.uid_length = 0;
    p.login_sector = -1;
}

}  // namespace

namespace pn532_host {

int list_target(driver_state& s) {
    Pn532Record& p = pn532_of(s);
    forget_target(p);
    Bytes reply;
    if (const int sent = command(s, kInListPassiveTarget, {0x01, 0x00}, &reply); sent != 0) {
        return sent;
    }
    // NbTg, Tg, SENS_RES (2), SEL_RES, NFCIDLength, NFCID1.
    if (reply.empty() || reply[0] == 0) {
        return sw::kNotFound;
    }
    if (reply.size() < 6 || reply[5] == 0 || reply[5] > p.uid.size() ||
        reply.size() < 6u + reply[5]) {
        return kNoAnswer;
    }
    std::copy(reply.begin() + 6, reply.begin() + 6 + reply[5], p.uid.begin());
    p.uid_length = reply[5];
    p.sens_res = {reply[3], reply[2]};  // the chip gives it high byte first; the air low first
    p.sel_res = reply[4];
    p.target = true;
    return 0;
}

}  // namespace pn532_host

namespace {

// Selects target 1 again (the card wakes, its login is gone), or lists the field when the
// target is not there any more: 0, sw::kNotFound, or a link code.
int wake_target(driver_state& s) {
    Pn532Record& p = pn532_of(s);
    p.login_sector = -1;
    if (p.target) {
        Bytes reply;
        if (const int sent = command(s, kInSelect, {kTarget}, &reply); sent != 0) {
            return sent;
        }
        if (!reply.empty() && (reply[0] & 0x3F) == kStatusOk) {
            return 0;
        }
    }
    return list_target(s);
}

}  // namespace

namespace pn532_host {

int ensure_target(driver_state& s) {
    return pn532_of(s).target ? 0 : list_target(s);
}

}  // namespace pn532_host

namespace {

// A MIFARE command to target 1: its status byte (>= 0) with the card's data in *data, or a
// link code.
int to_card(driver_state& s, const Bytes& mifare, Bytes* data) {
    Bytes params{kTarget};
    params.insert(params.end(), mifare.begin(), mifare.end());
    Bytes reply;
    if (const int sent = command(s, kInDataExchange, params, &reply); sent != 0) {
        return sent;
    }
    if (reply.empty()) {
        return kNoAnswer;
    }
    data->assign(reply.begin() + 1, reply.end());
    return reply[0] & 0x3F;
}

// ---- The card application's commands -------------------------------------------------------

int login(driver_state& s, const Command& c) {
    if (const int refused = check_login(c); refused != 0) {
        return refused;
    }
    Pn532Record& p = pn532_of(s);
    if (const int there = ensure_target(s); there != 0) {
        return there;
    }
    p.login_sector = -1;
    Bytes mifare{c.p2 == kLoginKeyA ? kAuthA : kAuthB,
                 static_cast<std::uint8_t>(c.p1 * kBlocksPerSector)};
    mifare.insert(mifare.end(), c.data, c.data + kKeyLength);
    // The authentication takes the last four bytes of the identifier: all of a 4-byte UID, bytes
    // 3 to 6 of a 7-byte one (its cascade level 2).
    const int from = std::max(0, static_cast<int>(p.uid_length) - 4);
    mifare.insert(mifare.end(), p.uid.begin() + from, p.uid.begin() + p.uid_length);
    Bytes data;
    const int status = to_card(s, mifare, &data);
    if (status == kStatusOk) {
        p.login_sector = c.p1;
        return sw::kOk;
    }
    if (status == kStatusTimeout) {
        forget_target(p);
        return sw::kNotFound;
    }
    if (status < 0) {
        return status;
    }
    // A failed authentication leaves the card idle: select it again before the next command.
    wake_target(s);
    return sw::kAuthFailed;
}

int read_write(driver_state& s, const Command& c, std::uint8_t* answer,
               std::uint8_t* answer_length) {
    if (const int refused = check_read_write(c); refused != 0) {
        return status_only(refused, answer, answer_length);
    }
    Pn532Record& p = pn532_of(s);
    const bool write = is_write(c);
    const int block = absolute_block(p.login_sector, c.p2);
    if (block < 0 || block > 0xFF) {
        return status_only(sw::kSecurity, answer, answer_length);
    }
    if (const int there = ensure_target(s); there != 0) {
        return there < 0 ? there : status_only(there, answer, answer_length);
    }
    Bytes mifare{write ? kMifareWrite : kMifareRead, static_cast<std::uint8_t>(block)};
    if (write) {
        mifare.insert(mifare.end(), c.data, c.data + kBlockLength);
    }
    Bytes data;
    const int status = to_card(s, mifare, &data);
    if (status < 0) {
        return status;
    }
    if (status == kStatusOk) {
        if (write) {
            return status_only(sw::kOk, answer, answer_length);
        }
        if (data.size() != kBlockLength) {
            return kNoAnswer;
        }
        return answer_with(data.data(), kBlockLength, sw::kOk, answer, answer_length);
    }
    if (status == kStatusTimeout) {
        forget_target(p);
        return status_only(sw::kNotFound, answer, answer_length);
    }
    // The card refused (NAK): it has dropped its login and is idle until selected again.
    wake_target(s);
    return status_only(sw::kSecurity, answer, answer_length);
}

int close_card(driver_state& s, const Command& c) {
    if (const int refused = check_close(c); refused != 0) {
        return refused;
    }
    Pn532Record& p = pn532_of(s);
    p.login_sector = -1;
    if (p.target) {
        // The card is halted and stays target 1: the next card request selects it again.
        Bytes reply;
        if (const int sent = command(s, kInDeselect, {kTarget}, &reply); sent != 0) {
            return sent;
        }
    }
    return sw::kOk;
}

int run(driver_state& s, const Command& c, std::uint8_t* answer, std::uint8_t* answer_length) {
    int status = sw::kUnknownClass;
    if (c.cla == kClassSelect) {
        // Selecting the application is finding the card: the chip has no applications.
        status = c.ins != kInsSelect ? sw::kUnknownIns : ensure_target(s);
        status = status == 0 ? sw::kOk : status;
    } else if (c.cla == kClassReader) {
        switch (c.ins) {
            case kInsRequest:
                if ((status = check_no_data(c)) == 0 && (status = wake_target(s)) == 0) {
                    return answer_with(pn532_of(s).uid.data(), pn532_of(s).uid_length, sw::kOk,
                                       answer, answer_length);
                }
                break;
            case kInsLogin:
                status = login(s, c);
                break;
            case kInsReadWrite:
                return read_write(s, c, answer, answer_length);
            case kInsClose:
                status = close_card(s, c);
                break;
            default:
                status = sw::kUnknownIns;
                break;
        }
    }
    return status < 0 ? status : status_only(status, answer, answer_length);
}

// ---- The row ------------------------------------------------------------------------------

int pn532_open(driver_state& s, const PortRoute& route) {
    const std::string device = device_name(route.line);
    s.port_handle = s.platform->open(device.c_str());
    if (s.port_handle == kNoPort) {
        return -1;
    }
    PortSettings settings;
    Bytes reply;
    bool ready = s.platform->get_settings(s.port_handle, &settings);
    if (ready) {
        settings.BaudRate = 115200;
        settings.ByteSize = 8;
        settings.Parity = 0;
        settings.StopBits = 0;
        s.platform->set_settings(s.port_handle, &settings);
        // Wake the chip (a run of 55 and zeros before the first frame), normal SAM mode, the
        // field off and on again, and a bounded number of activation tries, so a listing with
        // no card ends at once. The field's drop powers the cards down: a card that the last
        // session left halted answers the listing again, as a new session expects.
        const Bytes wake{0x55, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        ready = command(s, kSamConfiguration, {0x01, 0x14, 0x01}, &reply, wake) == 0 &&
                command(s, kRfConfiguration, {kRfField, 0x00}, &reply) == 0 &&
                command(s, kRfConfiguration, {kRfField, 0x01}, &reply) == 0 &&
                command(s, kRfConfiguration, {0x05, 0xFF, 0x01, 0x02}, &reply) == 0;
    }
    if (!ready) {
        s.platform->close(s.port_handle);
        s.port_handle = kNoPort;
        return -1;
    }
    s.port_settings = settings;
    s.port_name = "pn532:" + device;
    s.transport_record = std::make_unique<Pn532Record>();
    return 0;
}

bool pn532_is_open(const driver_state& s) {
    return s.transport_record != nullptr;
}

int pn532_exchange(driver_state& s, const std::uint8_t* frame, std::uint32_t count,
                   std::uint8_t* answer, std::uint8_t* answer_length) {
    Command c{};
    if (const int refused = parse_request(frame, count, &c); refused != 0) {
        return status_only(refused, answer, answer_length);
    }
    return run(s, c, answer, answer_length);
}

void pn532_close(driver_state& s) {
    s.platform->close(s.port_handle);
    s.port_handle = kNoPort;
}

}  // namespace

bool pn532_card_answer(const driver_state& s, std::uint8_t* uid, std::uint8_t* uid_length,
                       std::uint8_t* atqa, std::uint8_t* sak) {
    if (s.transport != &kPn532Transport || !s.transport_record) {
        return false;
    }
    const Pn532Record& p = pn532_of(s);
    if (!p.target) {
        return false;
    }
    std::copy(p.uid.begin(), p.uid.begin() + p.uid_length, uid);
    *uid_length = p.uid_length;
    atqa[0] = p.sens_res[0];
    atqa[1] = p.sens_res[1];
    *sak = p.sel_res;
    return true;
}

extern const Transport kPn532Transport = {
    "pn532",    kPn532FirstPort, kPn532LastPort, "pn532:",    Reach::serial_line,
    pn532_open, pn532_is_open,   pn532_exchange, pn532_close,
};

}  // namespace skerrick
