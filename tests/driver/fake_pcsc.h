// A recording PC/SC function table: readers, connect results and an APDU responder scripted by
// the test, every call written down. One fake at a time is installed (its constructor does it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "pcsc_reader.h"

namespace skerrick_test {

class FakePcsc {
  public:
    FakePcsc();
    ~FakePcsc();
    FakePcsc(const FakePcsc&) = delete;
    FakePcsc& operator=(const FakePcsc&) = delete;

    static const skerrick::PcscPlatform& platform();

    std::uint32_t open_result = skerrick::scard::kSuccess;
    std::uint32_t list_result = skerrick::scard::kSuccess;
    std::vector<std::string> readers{"Reader Zero 00", "Reader One 01"};
    // Results of the next connects (success once these run out).
    std::deque<std::uint32_t> connect_results;
    // Answers an APDU: the PC/SC result, and the response bytes on success. Unset: a card with
    // the serial number 1A2B3C4D whose blocks read as zeros.
    std::function<std::uint32_t(const Bytes& apdu, Bytes* response)> respond;

    // Records.
    std::vector<std::string> calls;  // "open", "list", "connect NAME", "transmit", ...
    std::vector<Bytes> apdus;
    int loaded = 0;  // opens minus closes: what the table holds now
    bool connected = false;
};

// A state record wired to a fake line (for the clock) and a fake PC/SC table.
struct FakePcscLink {
    FakeLink serial;
    FakePcsc pcsc;
    skerrick::driver_state& state = serial.state;
    FakePcscLink() { state.stand_in = {&skerrick::kPcscTransport, &FakePcsc::platform()}; }
};

}  // namespace skerrick_test
