// The simulator's control channel: command lines of any content, each followed by a card
// request on the line, so that the faults they arm act on real answers.
//
// Property: no crash, no sanitizer report, every reply is one line that starts with "ok" or
// "error", and whatever was armed, the line's output drains in a bounded number of steps with
// a bounded number of bytes. "save" commands are not run: they would write files wherever the
// fuzzer points them.
#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "fuzz_input.h"
#include "session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One line of the input, up to a newline or 200 bytes.
std::string next_line(rf_fuzz::Input& in) {
    std::string line;
    while (!in.empty() && line.size() < 200) {
        const char c = static_cast<char>(in.byte());
        if (c == '\n') {
            break;
        }
        line += c;
    }
    return line;
}

bool is_save(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t\r\f\v");
    return start != std::string::npos && line.compare(start, 4, "save") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const rfsim::Key key{0x7D, 0x3A, 0x91, 0xC4, 0xE8, 0xB2};
    rfsim::Session session(rfsim::Reader({rfsim::make_default_card({1, 2, 3, 4}, key),
                                          rfsim::make_default_card({5, 6, 7, 8}, key)}),
                           rfsim::SessionOptions{1000, false});
    const Bytes select{0x80, 0x15, 0xA0, 0xA4, 0x04, 0x00, 0x10, 'A', 'c', 'c', 'o', 'u',
                       'n',  't',  'e',  'r',  ' ',  'A',  'p',  'p', 0,   0,   0};
    const Bytes request{0x80, 0x05, 0x40, 0x0A, 0x00, 0x00, 0x00};
    std::uint64_t now = 0;
    session.input(select.data(), select.size(), now);
    for (int lines = 0; lines < 32 && !in.empty(); ++lines) {
        const std::string line = next_line(in);
        if (is_save(line)) {
            continue;
        }
        const rfsim::ControlReply reply = rfsim::run_control(session, line);
        RF_FUZZ_CHECK(reply.line.find('\n') == std::string::npos);
        RF_FUZZ_CHECK(reply.line.rfind("ok", 0) == 0 || reply.line.rfind("error", 0) == 0);
        if (reply.quit) {
            break;
        }
        session.input(request.data(), request.size(), now);
        std::size_t bytes = 0;
        int steps = 0;
        for (auto due = session.next_deadline(); due; due = session.next_deadline()) {
            RF_FUZZ_CHECK(++steps < 2000);
            now = std::max(now, *due);
            session.tick(now);
            for (const Bytes& piece : session.due_output(now)) {
                bytes += piece.size();
            }
        }
        RF_FUZZ_CHECK(bytes <= 8192);
        session.take_trace();
    }
    return 0;
}
