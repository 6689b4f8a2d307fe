#include "urfSimCom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace skerrick {

namespace {

constexpr int kCardNumberDigits = 8;

// Runs a command whose answer is dropped.
int command(driver_state& state, const std::string& frame_text) {
    std::uint8_t answer[kAnswerCapacity];
    std::uint8_t answer_length = 0;
    return exchange_hex(state, frame_text, answer, &answer_length);
}

// Runs a command whose answer goes to the caller on success only.
int command_with_answer(driver_state& state, const std::string& frame_text, std::uint8_t* answer,
                        std::uint8_t* answer_length) {
    std::uint8_t own[kAnswerCapacity];
    std::uint8_t own_length = 0;
    const int result = exchange_hex(state, frame_text, own, &own_length);
    if (result == kStatusSuccess) {
        std::memcpy(answer, own, own_length);
        *answer_length = own_length;
    }
    return result;
}

// A card search: tries request_card up to `tries` times, sleeping after each failure.
int search_card(driver_state& state, int tries, std::uint32_t sleep_ms) {
    std::uint8_t answer[kAnswerCapacity] = {};
    std::uint8_t answer_length = 0;
    for (int i = 0; i < tries; ++i) {
        if (request_card(state, 0, answer, &answer_length) == kStatusSuccess) {
            state.card_number = answer_to_hex(answer, answer_length).substr(0, kCardNumberDigits);
            return 0;
        }
        state.platform->sleep_ms(sleep_ms);
    }
    return -1;
}

}  // namespace

std::string byte_hex(std::int32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

int select_application(driver_state& state) {
    std::string name = std::string(kApplicationName).substr(0, 16);
    std::string text = "8015A0A4040010";
    for (const char c : name) {
        text += byte_hex(static_cast<unsigned char>(c));
    }
    for (std::size_t i = name.size(); i < 16; ++i) {
        text += "00";
    }
    return command(state, text);
}

int request_card(driver_state& state, std::int32_t p, std::uint8_t* answer,
                 std::uint8_t* answer_length) {
    return command_with_answer(state, "8005400A" + byte_hex(p) + "0000", answer, answer_length);
}

int login_key_a(driver_state& state, std::int32_t sector, const std::string& key) {
    return command(state, "800B4008" + byte_hex(sector) + "0006" + key.substr(0, 12));
}

int login_key_b(driver_state& state, std::int32_t sector, const std::string& key) {
    return command(state, "800B4008" + byte_hex(sector) + "0106" + key.substr(0, 12));
}

int read_block(driver_state& state, std::int32_t block, std::uint8_t* answer,
               std::uint8_t* answer_length) {
    return command_with_answer(state, "8005400201" + byte_hex(block) + "00", answer, answer_length);
}

int write_block(driver_state& state, std::int32_t block, const std::string& data) {
    return command(state, "8015400202" + byte_hex(block) + "10" + data.substr(0, 32));
}

int close_command(driver_state& state, std::int32_t p) {
    return command(state, "80054004" + byte_hex(p) + "0000");
}

int link_begin(driver_state& state) {
    state.link_state = link_begun;
    state.card_number = " ";
    state.logged_sector = -1;
    return 0;
}

int rf_link_com(driver_state& state, std::int32_t port_index) {
    state.card_number = " ";
    if (state.link_state != link_begun) {
        return 0;
    }
    const int opened = open_port(state, port_index);
    if (opened != 0) {
        return opened;
    }
    const int selected = select_application(state);
    return selected == kStatusSuccess ? 0 : selected;
}

void rf_unlink_com(driver_state& state) {
    state.link_state = link_unlinked;
}

int link_end(driver_state& state) {
    state.link_state = link_ended;
    if (state.transport != nullptr) {
        close_command(state, 0x80);
    }
    close_port(state);
    return 0;
}

int rf_card(driver_state& state) {
    state.platform->sleep_ms(1);
    return search_card(state, 10, 100);
}

int rfsim_card(driver_state& state) {
    close_command(state, 0);
    state.platform->sleep_ms(1);
    return search_card(state, 3, 110);
}

int rf_rd_cardnum(const driver_state& state, char* buffer) {
    const std::size_t length = std::min<std::size_t>(state.card_number.size(), kCardNumberDigits);
    std::memcpy(buffer, state.card_number.data(), length);
    buffer[length] = '\0';
    return 0;
}

int rfsim_clse(driver_state& state, std::int32_t p) {
    if (p < 0 || p > 255) {
        return -1;
    }
    return close_command(state, p);
}

}  // namespace skerrick
