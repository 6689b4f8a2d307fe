#include "transport.h"

#include <cstring>

#include "serial_port.h"

namespace skerrick {

namespace {

// Asked in this order; the serial line, which takes every port the others leave, comes last.
const Transport* const kTransports[] = {
    &kPcscTransport,
    &kPn532Transport,
    &kSerialTransport,
};

const Transport& last_row() {
    return *kTransports[sizeof kTransports / sizeof kTransports[0] - 1];
}

std::string variable_of(std::int32_t port_index) {
    return "SKERRICK_COM" + std::to_string(std::int64_t{port_index} + 1);
}

// The row whose prefix begins the value, or null.
const Transport* prefixed_row(const std::string& value) {
    for (const Transport* row : kTransports) {
        if (row->prefix != nullptr &&
            value.compare(0, std::strlen(row->prefix), row->prefix) == 0) {
            return row;
        }
    }
    return nullptr;
}

std::string value_of(const Environment& environment, const std::string& variable) {
    const char* value = environment ? environment(variable) : nullptr;
    return value != nullptr ? value : std::string();
}

// The device of a serial line: its variable's value (without a serial line row's prefix; a
// reader's prefix names no line), else the platform's default.
std::string line_device(std::int32_t line, const Environment& environment) {
    const std::string value = value_of(environment, variable_of(line));
    if (value.empty()) {
        return default_line_device(line);
    }
    const Transport* row = prefixed_row(value);
    if (row == nullptr) {
        return value;
    }
    return row->reach == Reach::serial_line ? value.substr(std::strlen(row->prefix))
                                            : std::string();
}

}  // namespace

TransportTable transport_table() {
    return {kTransports, sizeof kTransports / sizeof kTransports[0]};
}

PortRoute resolve_port(std::int32_t port_index, const Environment& environment) {
    PortRoute route;
    route.transport = &last_row();
    route.line = port_index;
    if (port_index < 0) {
        return route;
    }
    for (const Transport* row : kTransports) {
        if (row->first_port < 0 || port_index < row->first_port || port_index > row->last_port) {
            continue;
        }
        route.transport = row;
        if (row->reach == Reach::named_reader) {
            route.line = -1;
            route.position = port_index - row->first_port;
        } else {
            route.line = port_index - row->first_port;
            route.device = line_device(route.line, environment);
            route.variable = variable_of(route.line);
        }
        return route;
    }
    route.variable = variable_of(port_index);
    const std::string value = value_of(environment, route.variable);
    if (const Transport* row = value.empty() ? nullptr : prefixed_row(value); row != nullptr) {
        route.transport = row;
        route.device = value.substr(std::strlen(row->prefix));
        if (row->reach == Reach::named_reader) {
            route.line = -1;
        }
        return route;
    }
    route.device = line_device(port_index, environment);
    return route;
}

}  // namespace skerrick
