// A PC/SC reader with a MIFARE Classic card (pcsc_reader.h does the work): indices 100 to 199
// name the readers in the order the system lists them, and on Linux a port mapped to
// "pcsc:<reader name>" that reader.
#include <cstring>

#include "pcsc_reader.h"
#include "transport.h"
#include "uPublicDll.h"

namespace skerrick {

static_assert(kPcscAnswerTooLong == kBadLength && kPcscNoAnswer == kNoAnswer,
              "both transports report with the same codes");

namespace {

// The transport's own record: its session with the library and the calls it makes.
struct PcscRecord final : TransportRecord {
    PcscSession session;
    const PcscPlatform* platform = nullptr;
};

PcscRecord& pcsc_of(const driver_state& state) {
    return record_of<PcscRecord>(state.transport_record);
}

int pcsc_open_port(driver_state& state, const PortRoute& route) {
    auto record = std::make_unique<PcscRecord>();
    record->platform = state.stand_in.transport == &kPcscTransport
                           ? static_cast<const PcscPlatform*>(state.stand_in.table)
                           : &system_pcsc_platform();
    if (pcsc_open(record->session, *record->platform, route.position, route.device) != 0) {
        return -1;
    }
    state.port_name = std::string("pcsc:") + record->session.reader.data();
    state.transport_record = std::move(record);
    return 0;
}

bool pcsc_is_open(const driver_state& state) {
    return state.transport_record != nullptr && pcsc_of(state).session.open;
}

int pcsc_exchange_frame(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
                        std::uint8_t* answer, std::uint8_t* answer_length) {
    PcscRecord& pcsc = pcsc_of(state);
    const int status =
        pcsc_exchange(pcsc.session, *pcsc.platform, frame, count, answer, answer_length);
    // A reader's 0000 would read as success to every caller, as on the serial line.
    if (status == 0) {
        *answer_length = 0;
        return kNoAnswer;
    }
    return status;
}

void pcsc_close_port(driver_state& state) {
    PcscRecord& pcsc = pcsc_of(state);
    pcsc_close(pcsc.session, *pcsc.platform);
}

}  // namespace

extern const Transport kPcscTransport = {
    "pcsc",         kPcscFirstPort, kPcscLastPort,       "pcsc:",         Reach::named_reader,
    pcsc_open_port, pcsc_is_open,   pcsc_exchange_frame, pcsc_close_port,
};

}  // namespace skerrick
