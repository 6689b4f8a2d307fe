#include "urfSimCom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace skerrick {

namespace {

using namespace skerrick_tool::application;

constexpr int kCardNumberDigits = 8;

// The data an answer of success carries for each command: the card request the card's serial
// number (4, 7 or 10 bytes, single to triple size), a read one block, every other command none.
struct AnswerData {
    int lengths[3];
};
constexpr AnswerData kNoData = {{0, 0, 0}};
constexpr AnswerData kSerialNumber = {{4, 7, 10}};
constexpr int kBlockData = static_cast<int>(kBlockLength);
constexpr AnswerData kOneBlock = {{kBlockData, kBlockData, kBlockData}};

// Whether an answer of success is this command's: its length byte counts exactly the bytes that
// came, and they hold data of a length the command answers with. Anything else (a late answer of
// another command, or one run into the start of this one's) would pass off another command's
// bytes as this one's result.
bool fits(const std::uint8_t* answer, std::uint8_t answer_length, const AnswerData& data) {
    if (answer_length < 4 || answer[1] + 2 != answer_length) {
        return false;
    }
    const int data_length = answer_length - 4;
    return std::find(std::begin(data.lengths), std::end(data.lengths), data_length) !=
           std::end(data.lengths);
}

// Runs a command; its answer goes to the caller (when one is given) on success only. A success
// whose answer does not fit the command is refused with -3.
int command_with_answer(driver_state& state, const std::string& frame_text, const AnswerData& data,
                        std::uint8_t* answer, std::uint8_t* answer_length) {
    std::uint8_t own[kAnswerCapacity];
    std::uint8_t own_length = 0;
    const int result = exchange_hex(state, frame_text, own, &own_length);
    if (result != sw::kOk) {
        return result;
    }
    if (!fits(own, own_length, data)) {
        return kBadLength;
    }
    if (answer != nullptr) {
        std::memcpy(answer, own, own_length);
        *answer_length = own_length;
    }
    return result;
}

// Runs a command whose answer is its status word alone.
int command(driver_state& state, const std::string& frame_text) {
    return command_with_answer(state, frame_text, kNoData, nullptr, nullptr);
}

// A card search: tries request_card up to `tries` times, sleeping after each failure.
int search_card(driver_state& state, int tries, std::uint32_t sleep_ms) {
    std::uint8_t answer[kAnswerCapacity] = {};
    std::uint8_t answer_length = 0;
    for (int i = 0; i < tries; ++i) {
        if (request_card(state, 0, answer, &answer_length) == sw::kOk) {
            // answer_to_hex skips the two leading bytes, so these eight digits are the first four
            // bytes after them. If no try succeeds, the previous card_number stays.
            state.card_number = answer_to_hex(answer, answer_length).substr(0, kCardNumberDigits);
            return 0;
        }
        // Also runs after the last failure, so ten tries at 100 ms sleep for 1000 ms in total,
        // besides the time of the exchanges.
        state.platform->sleep_ms(sleep_ms);
    }
    return -1;
}

}  // namespace

std::string byte_hex(std::int32_t value) {
    // Eight digits and the zero byte, the longest case: -1 prints as "FFFFFFFF". Two is only the
    // minimum width, so 256 gives "100" and would shift every digit after it in a frame.
    char text[9];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

namespace {

// A request frame up to its data, as hex text: start, length, class, instruction, P1, P2 and
// P3. The length and P3 follow from the data length the command takes, whatever the caller's
// text holds; P1 and P2 come as byte_hex made them.
std::string request_head(std::uint8_t cla, std::uint8_t ins, const std::string& p1,
                         const std::string& p2, std::size_t data_length) {
    // The caller must append exactly 2 * data_length digits, or the frame disagrees with its own
    // length fields. A 12-digit key, for example, is announced as "06" in P3.
    return byte_hex(kRequestStart) +
           byte_hex(static_cast<std::int32_t>(kHeaderLength + data_length)) + byte_hex(cla) +
           byte_hex(ins) + p1 + p2 + byte_hex(static_cast<std::int32_t>(data_length));
}

int login(driver_state& state, std::int32_t sector, std::uint8_t key_type, const std::string& key) {
    // substr cuts a longer key but does not pad a shorter one, so the caller has to supply all the
    // digits. logged_sector is not updated here; that is left to the callers.
    return command(state, request_head(kClassReader, kInsLogin, byte_hex(sector),
                                       byte_hex(key_type), kKeyLength) +
                              key.substr(0, 2 * kKeyLength));
}

}  // namespace

int select_application(driver_state& state) {
    std::string text =
        request_head(kClassSelect, kInsSelect, byte_hex(kSelectByName), byte_hex(0), kNameLength);
    // P3 has already announced kNameLength bytes, so the field must supply exactly that many.
    for (const std::uint8_t b : application_name_field()) {
        text += byte_hex(b);
    }
    return command(state, text);
}

int request_card(driver_state& state, std::int32_t p, std::uint8_t* answer,
                 std::uint8_t* answer_length) {
    return command_with_answer(state,
                               request_head(kClassReader, kInsRequest, byte_hex(p), byte_hex(0), 0),
                               kSerialNumber, answer, answer_length);
}

int login_key_a(driver_state& state, std::int32_t sector, const std::string& key) {
    return login(state, sector, kLoginKeyA, key);
}

int login_key_b(driver_state& state, std::int32_t sector, const std::string& key) {
    return login(state, sector, kLoginKeyB, key);
}

int read_block(driver_state& state, std::int32_t block, std::uint8_t* answer,
               std::uint8_t* answer_length) {
    return command_with_answer(
        state, request_head(kClassReader, kInsReadWrite, byte_hex(kRead), byte_hex(block), 0),
        kOneBlock, answer, answer_length);
}

int write_block(driver_state& state, std::int32_t block, const std::string& data) {
    // As with the key, data is cut but never padded; it must hold at least 2 * kBlockLength
    // digits.
    return command(state, request_head(kClassReader, kInsReadWrite, byte_hex(kWrite),
                                       byte_hex(block), kBlockLength) +
                              data.substr(0, 2 * kBlockLength));
}

int close_command(driver_state& state, std::int32_t p) {
    return command(state, request_head(kClassReader, kInsClose, byte_hex(p), byte_hex(0), 0));
}

int link_begin(driver_state& state) {
    // Only the record changes here; nothing is sent. The login is forgotten so that the first
    // block access of the new link logs in again.
    state.link_state = link_begun;
    state.card_number = " ";
    state.logged_sector = -1;
    return 0;
}

int rf_link_com(driver_state& state, std::int32_t port_index) {
    state.card_number = " ";
    // Without a preceding link_begin the call does nothing more and still returns 0, so 0 alone
    // does not prove that a port is open.
    if (state.link_state != link_begun) {
        return 0;
    }
    const int opened = open_port(state, port_index);
    if (opened != 0) {
        return opened;
    }
    // A failed selection leaves the port open. A repeated call then finds it open and only sends
    // the selection again; link_end closes it.
    const int selected = select_application(state);
    return selected == sw::kOk ? 0 : selected;
}

void rf_unlink_com(driver_state& state) {
    // Only marks the state: the port stays open until link_end, and rf_link_com needs a new
    // link_begin.
    state.link_state = link_unlinked;
}

int link_end(driver_state& state) {
    state.link_state = link_ended;
    if (state.transport != nullptr) {
        // Has to precede close_port, which drops the transport the command travels through. Its
        // result is ignored so that the port is closed even when the reader does not answer.
        close_command(state, kCloseSession);
    }
    close_port(state);
    return 0;
}

int rf_card(driver_state& state) {
    state.platform->sleep_ms(1);
    return search_card(state, 10, 100);
}

int rfsim_card(driver_state& state) {
    // The result is ignored, and the search follows either way. It is shorter than rf_card's:
    // three tries, with at most 330 ms of sleep between and after them.
    close_command(state, kCloseHalt);
    state.platform->sleep_ms(1);
    return search_card(state, 3, 110);
}

int rf_rd_cardnum(const driver_state& state, char* buffer) {
    // The buffer needs room for nine bytes. Before a successful search the number is " ", so the
    // caller gets one blank and the zero byte.
    const std::size_t length = std::min<std::size_t>(state.card_number.size(), kCardNumberDigits);
    std::memcpy(buffer, state.card_number.data(), length);
    buffer[length] = '\0';
    return 0;
}

int rfsim_clse(driver_state& state, std::int32_t p) {
    if (p < 0 || p > 255) {
        return -1;
    }
    // Success is the status word 0x9000 here, not 0 as in the other link functions.
    return close_command(state, p);
}

}  // namespace skerrick
