// The port resolver: which transport a port index means in a given environment, and its device
// or reader.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pcsc_reader.h"
#include "pn532_transport.h"
#include "transport.h"
#include "uPublicDll.h"

namespace {

using skerrick::PortRoute;
using skerrick::resolve_port;

struct Variables {
    std::map<std::string, std::string> values;
    skerrick::Environment environment() const {
        return [this](const std::string& name) -> const char* {
            const auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        };
    }
};

// The default device of a serial line on the platform under test.
std::string line_device(int line) {
    return skerrick::default_line_device(line);
}

struct Case {
    int index;
    const skerrick::Transport* transport;
    int line;
    int position;
    std::string device;
    std::string variable;
};

void expect_routes(const std::vector<Case>& cases, const Variables& v) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const PortRoute route = resolve_port(c.index, v.environment());
        EXPECT_EQ(route.transport, c.transport);
        EXPECT_EQ(route.line, c.line);
        EXPECT_EQ(route.position, c.position);
        EXPECT_EQ(route.device, c.device);
        EXPECT_EQ(route.variable, c.variable);
    }
}

TEST(PortRoute, AnEmptyEnvironmentLeavesTheIndexRangesAndTheSerialLine) {
    expect_routes(
        {
            {0, &skerrick::kSerialTransport, 0, -1, line_device(0), "SKERRICK_COM1"},
            {2, &skerrick::kSerialTransport, 2, -1, line_device(2), "SKERRICK_COM3"},
            {99, &skerrick::kSerialTransport, 99, -1, line_device(99), "SKERRICK_COM100"},
            {100, &skerrick::kPcscTransport, -1, 0, "", ""},
            {150, &skerrick::kPcscTransport, -1, 50, "", ""},
            {199, &skerrick::kPcscTransport, -1, 99, "", ""},
            // A PN532's port names its line, whose variable names the device.
            {200, &skerrick::kPn532Transport, 0, -1, line_device(0), "SKERRICK_COM1"},
            {202, &skerrick::kPn532Transport, 2, -1, line_device(2), "SKERRICK_COM3"},
            {255, &skerrick::kPn532Transport, 55, -1, line_device(55), "SKERRICK_COM56"},
            {256, &skerrick::kSerialTransport, 256, -1, line_device(256), "SKERRICK_COM257"},
            {-1, &skerrick::kSerialTransport, -1, -1, "", ""},
        },
        Variables{});
}

TEST(PortRoute, APortsVariableNamesItsDeviceAndItsPrefixTheTransport) {
    Variables v;
    v.values = {
        {"SKERRICK_COM3", "/dev/pts/7"},         {"SKERRICK_COM4", "pn532:/dev/pts/8"},
        {"SKERRICK_COM5", "pcsc:Reader One 01"}, {"SKERRICK_COM6", ""},  // empty counts as unset
        {"SKERRICK_COM7", "/dev/pn532:x"},    // a prefix only counts at the start
        {"SKERRICK_COM203", "/dev/pts/9"},    // not the variable of port 202: its line's is
        {"SKERRICK_COM101", "pn532:/dev/y"},  // the PC/SC range comes first
    };
    expect_routes(
        {
            {2, &skerrick::kSerialTransport, 2, -1, "/dev/pts/7", "SKERRICK_COM3"},
            {3, &skerrick::kPn532Transport, 3, -1, "/dev/pts/8", "SKERRICK_COM4"},
            {4, &skerrick::kPcscTransport, -1, -1, "Reader One 01", "SKERRICK_COM5"},
            {5, &skerrick::kSerialTransport, 5, -1, line_device(5), "SKERRICK_COM6"},
            {6, &skerrick::kSerialTransport, 6, -1, "/dev/pn532:x", "SKERRICK_COM7"},
            // Ports 200 to 255: the PN532 on the line of their index less 200, whatever that line's
            // variable says; a reader's prefix there names no line.
            {202, &skerrick::kPn532Transport, 2, -1, "/dev/pts/7", "SKERRICK_COM3"},
            {203, &skerrick::kPn532Transport, 3, -1, "/dev/pts/8", "SKERRICK_COM4"},
            {204, &skerrick::kPn532Transport, 4, -1, "", "SKERRICK_COM5"},
            {100, &skerrick::kPcscTransport, -1, 0, "", ""},
        },
        v);
}

// Every row's range and prefix lead to that row, so no row is shadowed by another, and the
// serial line, which takes what the others leave, is the last.
TEST(PortRoute, EveryRowIsReachedByItsRangeAndItsPrefix) {
    const skerrick::TransportTable table = skerrick::transport_table();
    ASSERT_GT(table.count, 1u);
    EXPECT_EQ(table.rows[table.count - 1], &skerrick::kSerialTransport);
    for (std::size_t i = 0; i + 1 < table.count; ++i) {
        const skerrick::Transport* row = table.rows[i];
        SCOPED_TRACE(row->name);
        ASSERT_GE(row->first_port, 0);
        ASSERT_NE(row->prefix, nullptr);
        EXPECT_EQ(resolve_port(row->first_port, nullptr).transport, row);
        EXPECT_EQ(resolve_port(row->last_port, nullptr).transport, row);
        Variables v;
        v.values["SKERRICK_COM9"] = std::string(row->prefix) + "x";
        const PortRoute route = resolve_port(8, v.environment());
        EXPECT_EQ(route.transport, row);
        EXPECT_EQ(route.device, "x");
    }
    EXPECT_EQ(skerrick::kPcscTransport.first_port, skerrick::kPcscFirstPort);
    EXPECT_EQ(skerrick::kPn532Transport.first_port, skerrick::kPn532FirstPort);
}

}  // namespace
