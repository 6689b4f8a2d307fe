// Transports: what carries a request frame of the card application to a reader and brings the
// answer back in the serial reader's layout (60 L data SW1 SW2). Which one serves a port index
// is decided by resolve_port alone, from the rows of the table (transport.cpp); the one chosen
// when the port opens stays in the state record, with a record of its own, until the port
// closes. The layers above call it through exchange and never learn which one it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace skerrick {

struct driver_state;
struct PortRoute;

// What a transport opens.
enum class Reach {
    serial_line,   // a serial line: the device is its path (POSIX) or COM name (Windows)
    named_reader,  // a reader of a system service, by its position in the list or its name
};

// A transport's own state while its port is open, behind the table: each transport derives its
// record from this and is the only one to look inside.
struct TransportRecord {
    virtual ~TransportRecord() = default;
};

struct Transport {
    const char* name;
    // How a port comes to this row, as resolve_port reads it: the port indices first_port to
    // last_port (none when first_port is -1), and, on POSIX, a port whose SKERRICK_COM<n> value
    // begins with prefix (none when null). The last row of the table takes every other port.
    std::int32_t first_port;
    std::int32_t last_port;
    const char* prefix;
    Reach reach;
    // Opens the port the route names: 0, or -1. is_open tells afterwards whether the transport
    // holds the port (it may hold it after a -1, as the serial line does when its settings
    // cannot be read).
    int (*open)(driver_state& state, const PortRoute& route);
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

// The table, in the order resolve_port asks it; its last row takes every port the others leave.
struct TransportTable {
    const Transport* const* rows;
    std::size_t count;
};
TransportTable transport_table();

// The environment the resolver reads: a variable's value, or null when it is not set.
using Environment = std::function<const char*(const std::string& name)>;
// The process's own (serial_port_posix.cpp, serial_port_win32.cpp): POSIX hosts map ports
// through SKERRICK_COM<n>; on Windows nothing is read, ports are named by index alone.
Environment system_environment();

// Where a port index leads.
struct PortRoute {
    const Transport* transport = nullptr;
    // A serial line's row: the serial port index of the line (COM<line+1>).
    std::int32_t line = -1;
    // A named reader's row: its position in the system's list, or -1 when chosen by name.
    std::int32_t position = -1;
    // A serial line's device (on POSIX its path, empty when the port names none; on Windows its
    // COM name), or the name of a reader chosen by name.
    std::string device;
    // The variable that names this port's device (for ports 200 to 255, their line's), empty
    // where none does (a reader chosen by position).
    std::string variable;
};

// The one answer to which transport a port index means, and its device or reader:
// 1. an index inside a row's range is that row's: a serial line's row takes the line
//    index - first_port (its device as 3. gives it, without a line row's prefix), a named
//    reader's row the position index - first_port;
// 2. else SKERRICK_COM<index+1> beginning with a row's prefix chooses that row, the rest of the
//    value being the device path or the reader's name;
// 3. else the serial line: the variable's value when set and not empty, else the platform's
//    default device. A negative index names no device.
PortRoute resolve_port(std::int32_t port_index, const Environment& environment);

// The record of the open port's transport, as that transport's own type (the caller is the
// transport whose record it is).
template <typename Record>
Record& record_of(const std::unique_ptr<TransportRecord>& record) {
    return static_cast<Record&>(*record);
}

// A table a test gives one transport in place of its system one (its way out of the process,
// such as the PC/SC library's calls): the row it is for, and the table as that row's type.
struct PlatformStandIn {
    const Transport* transport = nullptr;
    const void* table = nullptr;
};

}  // namespace skerrick
