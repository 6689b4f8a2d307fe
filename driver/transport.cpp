#include "transport.h"

namespace skerrick {

namespace {

// Asked in this order; the serial line, which claims every index, comes last.
const Transport* const kTransports[] = {
    &kPcscTransport,
    &kPn532Transport,
    &kSerialTransport,
};

}  // namespace

const Transport& transport_for(std::int32_t port_index) {
    for (const Transport* transport : kTransports) {
        if (transport->claims(port_index)) {
            return *transport;
        }
    }
    return kSerialTransport;
}

}  // namespace skerrick
