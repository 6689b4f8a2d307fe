// Transports: what carries a request frame of the card application to a reader and brings the
// answer back in the serial reader's layout (60 L data SW1 SW2). One is chosen when the port
// opens, by the first row of the table (transport.cpp) that claims the port index, and kept in
// the state record until the port closes; the layers above call it through exchange and never
// learn which one it is. A new transport is a new file with its row and one line in the table.
#pragma once

#include <cstdint>

namespace skerrick {

struct driver_state;

struct Transport {
    const char* name;
    // Whether this transport serves the port index. The last row, the serial line, takes every
    // index the others leave.
    bool (*claims)(std::int32_t port_index);
    // Opens the port: 0, or -1. is_open tells afterwards whether the transport holds the port
    // (it may hold it after a -1, as the serial line does when its settings cannot be read).
    int (*open)(driver_state& state, std::int32_t port_index);
    bool (*is_open)(const driver_state& state);
    // One request frame and its answer, with the results exchange (uPublicDll.h) documents.
    int (*exchange)(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
                    std::uint8_t* answer, std::uint8_t* answer_length);
    // Frees what open took.
    void (*close)(driver_state& state);
};

// The rows.
extern const Transport kSerialTransport;  // serial_transport.cpp
extern const Transport kPcscTransport;    // pcsc_transport.cpp
extern const Transport kPn532Transport;   // pn532_transport.cpp

// The transport that serves the port index (never null).
const Transport& transport_for(std::int32_t port_index);

}  // namespace skerrick
