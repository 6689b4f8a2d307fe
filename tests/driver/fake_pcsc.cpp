#include "fake_pcsc.h"

#include <algorithm>
#include <cstring>

namespace skerrick_test {

namespace {

FakePcsc* g_fake = nullptr;

using skerrick::PcscSession;

std::uint32_t fake_open(PcscSession* s) {
    g_fake->calls.push_back("open");
    if (g_fake->open_result == skerrick::scard::kSuccess) {
        // Counted on success only, so a close that follows a failed open takes loaded to -1.
        ++g_fake->loaded;
        s->library = g_fake;
        s->context = 7;
        s->context_valid = true;
    }
    return g_fake->open_result;
}

std::uint32_t fake_list(PcscSession*, std::vector<std::string>* names) {
    g_fake->calls.push_back("list");
    *names = g_fake->readers;
    return g_fake->list_result;
}

std::uint32_t fake_connect(PcscSession* s) {
    g_fake->calls.push_back(std::string("connect ") + s->reader.data());
    std::uint32_t result = skerrick::scard::kSuccess;
    // Scripted results are used up from the front: with one error queued, the first connect fails
    // and the second succeeds.
    if (!g_fake->connect_results.empty()) {
        result = g_fake->connect_results.front();
        g_fake->connect_results.pop_front();
    }
    if (result == skerrick::scard::kSuccess) {
        s->card = 99;
        s->protocol = 2;
        g_fake->connected = true;
    }
    return result;
}

std::uint32_t fake_transmit(PcscSession*, const std::uint8_t* command, std::uint32_t length,
                            std::uint8_t* response, std::uint32_t* response_length) {
    g_fake->calls.push_back("transmit");
    const Bytes apdu(command, command + length);
    g_fake->apdus.push_back(apdu);
    Bytes out;
    const std::uint32_t result =
        g_fake->respond ? g_fake->respond(apdu, &out) : skerrick::scard::kSuccess;
    if (result != skerrick::scard::kSuccess) {
        *response_length = 0;
        return result;
    }
    if (!g_fake->respond) {
        // A card: its serial number for GET DATA, zeros for READ BINARY, success for the rest.
        if (apdu.size() > 1 && apdu[1] == 0xCA) {
            out = {0x1A, 0x2B, 0x3C, 0x4D};
        } else if (apdu.size() > 1 && apdu[1] == 0xB0) {
            out.assign(16, 0x00);
        }
        out.push_back(0x90);
        out.push_back(0x00);
    }
    // A reader never writes past the buffer it is given.
    const std::uint32_t n =
        std::min<std::uint32_t>(*response_length, static_cast<std::uint32_t>(out.size()));
    if (n > 0) {  // an empty response has no data pointer to copy from
        std::memcpy(response, out.data(), n);
    }
    *response_length = n;
    return result;
}

std::uint32_t fake_disconnect(PcscSession*, std::uint32_t disposition) {
    g_fake->calls.push_back("disconnect " + std::to_string(disposition));
    g_fake->connected = false;
    return skerrick::scard::kSuccess;
}

void fake_close(PcscSession*) {
    g_fake->calls.push_back("close");
    --g_fake->loaded;
}

// Entries are matched by position, so their order must follow the members of PcscPlatform.
constexpr skerrick::PcscPlatform kFakeTable = {
    fake_open, fake_list, fake_connect, fake_transmit, fake_disconnect, fake_close,
};

}  // namespace

FakePcsc::FakePcsc() {
    g_fake = this;
}

FakePcsc::~FakePcsc() {
    g_fake = nullptr;
}

const skerrick::PcscPlatform& FakePcsc::platform() {
    return kFakeTable;
}

}  // namespace skerrick_test
