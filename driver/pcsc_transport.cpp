// A PC/SC reader with a MIFARE Classic card (pcsc_reader.h does the work): indices 100 to 199,
// and on Linux a port mapped to "pcsc:<reader name>".
#include "transport.h"
#include "uPublicDll.h"

namespace skerrick {

static_assert(kPcscAnswerTooLong == kBadLength && kPcscNoAnswer == kNoAnswer,
              "both transports report with the same codes");

namespace {

bool pcsc_claims(std::int32_t port_index) {
    int reader_index = -1;
    std::string reader_name;
    return pcsc_port(port_index, &reader_index, &reader_name);
}

int pcsc_open_port(driver_state& state, std::int32_t port_index) {
    int reader_index = -1;
    std::string reader_name;
    pcsc_port(port_index, &reader_index, &reader_name);
    if (pcsc_open(state.pcsc, *state.pcsc_platform, reader_index, reader_name) != 0) {
        return -1;
    }
    state.port_name = std::string("pcsc:") + state.pcsc.reader.data();
    return 0;
}

bool pcsc_is_open(const driver_state& state) {
    return state.pcsc.open;
}

int pcsc_exchange_frame(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
                        std::uint8_t* answer, std::uint8_t* answer_length) {
    const int status =
        pcsc_exchange(state.pcsc, *state.pcsc_platform, frame, count, answer, answer_length);
    // A reader's 0000 would read as success to every caller, as on the serial line.
    if (status == 0) {
        *answer_length = 0;
        return kNoAnswer;
    }
    return status;
}

void pcsc_close_port(driver_state& state) {
    pcsc_close(state.pcsc, *state.pcsc_platform);
}

}  // namespace

extern const Transport kPcscTransport = {
    "pcsc", pcsc_claims, pcsc_open_port, pcsc_is_open, pcsc_exchange_frame, pcsc_close_port,
};

}  // namespace skerrick
