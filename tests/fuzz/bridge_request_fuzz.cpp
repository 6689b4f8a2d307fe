// The bridge's handling of one HTTP request: its head (method, path, Host and Origin headers,
// declared length, the private-network preflight) and its body, under settings with allowed and
// read-only origins.
//
// Property: no crash, no sanitizer report, and for any request
// - a call runs at most once, and only for POST /call with one Host naming loopback and the
//   service's port and one listed Origin; it gets the method the body names, with as many
//   arguments as its parameters, each the body's value (texts back in UTF-8 as they came);
// - a read-only origin never reaches a writing method;
// - `called` tells whether the call ran; every body is a JSON object holding "result" after a
//   call and "error" on a refusal (204 has none); a CORS header names only a listed origin;
// - the log line is printable ASCII; a call's names the method, the origin and the result's
//   code alone (never an argument or the result's text).
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "handling.h"
#include "methods.h"
#include "session.h"
#include "utf.h"

namespace {

constexpr int kPort = 47290;
// What a call answers after its code: never to be found in the log.
const std::string kResultText = "RESULTTEXT-5A6B7C8D";

const char* const kOrigins[] = {"http://127.0.0.1:8080", "https://kiosk.example.org",
                                "https://till.example.org"};

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

const AllowedOrigin* Listed(const BridgeConfig& config, const std::string& origin) {
    for (const AllowedOrigin& o : config.origins) {
        if (o.origin == Lower(origin)) {
            return &o;
        }
    }
    return nullptr;
}

std::vector<std::string> Hosts(rf_fuzz::Input& in) {
    const std::string port = std::to_string(kPort);
    const std::uint8_t pick = in.byte();
    const std::string choices[] = {"127.0.0.1:" + port, "[::1]:" + port, "LocalHost:" + port,
                                   "127.0.0.1:8080",    "127.0.0.1",     "evil.example:" + port};
    switch (pick % 9) {
        case 0:
            return {};
        case 1:
            return {in.sized_text(40)};
        case 2:
            return {choices[0], choices[1]};
        default:
            return {choices[pick % 6]};
    }
}

std::vector<std::string> Origins(rf_fuzz::Input& in) {
    const std::uint8_t pick = in.byte();
    const std::string listed = kOrigins[(pick >> 4) % 3];
    switch (pick % 7) {
        case 0:
            return {};
        case 1:
            return {in.sized_text(60)};
        case 2:
            return {listed, listed};
        case 3:
            return {Upper(listed)};
        case 4:
            return {listed + "/"};
        default:
            return {listed};
    }
}

std::string Pick(rf_fuzz::Input& in, const std::vector<std::string>& choices) {
    const std::uint8_t pick = in.byte();
    return pick < choices.size() ? choices[pick] : in.sized_text(20);
}

// A text of any bytes as the JSON parser lets it through: invalid UTF-8 replaced.
nlohmann::json Text(rf_fuzz::Input& in) {
    const std::string quoted = nlohmann::json(in.sized_text(40))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted);
}

// A JSON value for an argument: mostly of the right kinds, sometimes not.
nlohmann::json Argument(rf_fuzz::Input& in) {
    switch (in.byte() % 10) {
        case 0:
            return nullptr;
        case 1:
            return true;
        case 2:
            return 1.5;
        case 3:
            return static_cast<std::int64_t>(in.u32()) * 4;  // often past 32 bits
        case 4:
            return -static_cast<std::int64_t>(in.u32()) - 1;
        case 5:
            return in.u32();
        case 6:
            return nlohmann::json::array();
        case 7:
        case 8:
            return Text(in);
        default:
            return static_cast<std::int32_t>(in.u32());
    }
}

// A body built from the input: a call of one of the methods, with arguments of any kind.
std::string BuiltBody(rf_fuzz::Input& in) {
    nlohmann::json body = nlohmann::json::object();
    const BridgeMethod& m = kBridgeMethods[in.byte() % kBridgeMethodCount];
    const std::uint8_t shape = in.byte();
    body["method"] = (shape & 0x80) ? nlohmann::json(Upper(m.name)) : nlohmann::json(m.name);
    if ((shape & 0x40) == 0) {
        std::size_t count = std::string(m.kinds).size();
        if (shape & 0x20) {
            count = shape & 0x07;
        }
        nlohmann::json args = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) {
            const char kind = i < std::string(m.kinds).size() ? m.kinds[i] : 'i';
            if (in.byte() & 0x80) {
                args.push_back(Argument(in));
            } else if (kind == 'i') {
                args.push_back(static_cast<std::int32_t>(in.u32()));
            } else {
                args.push_back(Text(in));
            }
        }
        body["args"] = args;
    } else if (shape & 0x10) {
        body["args"] = "not a list";
    }
    return body.dump();
}

bool Printable(const std::string& s) {
    for (const char c : s) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

bool Ascii(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

struct Calls {
    int count = 0;
    const BridgeMethod* method = nullptr;
    CallArgs args;
};

void CheckCall(const Calls& calls, const BridgeConfig& config, const RequestHead& head,
               const std::string& body) {
    RF_FUZZ_CHECK(calls.count <= 1);
    if (calls.count == 0) {
        return;
    }
    RF_FUZZ_CHECK(head.method == "POST" && head.path == kCallPath);
    RF_FUZZ_CHECK(head.hosts.size() == 1 && head.origins.size() == 1);
    const std::string host = Lower(head.hosts[0]);
    const std::string port = ":" + std::to_string(kPort);
    RF_FUZZ_CHECK(host == "127.0.0.1" + port || host == "[::1]" + port ||
                  host == "localhost" + port);
    const AllowedOrigin* origin = Listed(config, head.origins[0]);
    RF_FUZZ_CHECK(origin != nullptr);
    RF_FUZZ_CHECK(!(calls.method->writes && origin->readOnly));

    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    RF_FUZZ_CHECK(j.is_object() && j.contains("method") && j["method"] == calls.method->name);
    const nlohmann::json args = j.contains("args") ? j["args"] : nlohmann::json::array();
    const std::string kinds = calls.method->kinds;
    RF_FUZZ_CHECK(args.is_array() && args.size() == kinds.size());
    RF_FUZZ_CHECK(calls.args.size() == kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == 'i') {
            RF_FUZZ_CHECK(args[i].is_number_integer());
            RF_FUZZ_CHECK(args[i].get<std::int64_t>() == calls.args[i].number);
        } else {
            RF_FUZZ_CHECK(args[i].is_string() && calls.args[i].text);
            const BSTR text = calls.args[i].text.get();
            RF_FUZZ_CHECK(Utf16ToUtf8(text, SysStringLen(text)) == args[i].get<std::string>());
        }
    }
}

void CheckReply(const Reply& reply, const Calls& calls, const BridgeConfig& config,
                const RequestHead& head, const std::string& result) {
    RF_FUZZ_CHECK(reply.called == (calls.count == 1));
    RF_FUZZ_CHECK(Printable(reply.logLine));
    if (reply.called) {
        // "call NAME from ORIGIN: CODE", the code digits or "-", for a card method followed by
        // " (" the code's meaning ")": no argument, no result text.
        const std::string start =
            "call " + std::string(calls.method->name) + " from " + head.origins[0] + ": ";
        RF_FUZZ_CHECK(reply.logLine.rfind(start, 0) == 0);
        std::string code = reply.logLine.substr(start.size());
        const std::size_t meaning = code.find(" (");
        if (meaning != std::string::npos) {
            RF_FUZZ_CHECK(ReachesDriver(*calls.method));
            code.resize(meaning);
            RF_FUZZ_CHECK(reply.logLine.substr(start.size() + meaning) ==
                          std::string(" (") + ResultMeaning(*calls.method, std::stoi(code)) + ")");
        }
        RF_FUZZ_CHECK(!code.empty() && code.size() <= 11);
        for (std::size_t i = 0; i < code.size(); ++i) {
            RF_FUZZ_CHECK(std::isdigit(static_cast<unsigned char>(code[i])) ||
                          (i == 0 && code[i] == '-'));
        }
        RF_FUZZ_CHECK(code == "-" || result.rfind(code + "|", 0) == 0);
    }
    for (const auto& [name, value] : reply.headers) {
        if (name == "Access-Control-Allow-Origin") {
            RF_FUZZ_CHECK(head.origins.size() == 1 && value == head.origins[0]);
            RF_FUZZ_CHECK(Listed(config, value) != nullptr);
        }
    }
    if (reply.status == 204) {
        RF_FUZZ_CHECK(head.method == "OPTIONS" && !reply.called);
        return;
    }
    const nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
    RF_FUZZ_CHECK(j.is_object());
    if (reply.called) {
        RF_FUZZ_CHECK(reply.status == 200 && j.contains("result") && j["result"].is_string());
        if (Ascii(result)) {
            RF_FUZZ_CHECK(j["result"] == result);
        }
    } else if (reply.status == 200) {
        RF_FUZZ_CHECK(head.path == kHelloPath && j.contains("service"));
    } else {
        RF_FUZZ_CHECK(reply.status >= 400 && j.contains("error"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const std::uint8_t setup = in.byte();
    BridgeConfig config;
    config.port = kPort;
    for (int i = 0; i < 3; ++i) {
        if (setup & (1 << i)) {
            config.origins.push_back({kOrigins[i], (setup & (8 << i)) != 0});
        }
    }

    RequestHead head;
    head.hosts = Hosts(in);
    head.origins = Origins(in);
    head.method = Pick(in, {"POST", "POST", "OPTIONS", "GET", "post"});
    head.path = Pick(in, {kCallPath, kCallPath, kHelloPath, "/call/", "/"});
    head.privateNetworkPreflight = (setup & 0x40) != 0;
    const std::uint8_t length = in.byte();
    const std::string body = (setup & 0x80) ? BuiltBody(in) : in.text(in.left() / 2 + 1);
    if (length & 1) {
        head.contentLength = (length & 2) ? body.size() : in.u16();
    }
    // The result's code part from the input (any bytes, so also invalid UTF-8), then the text.
    const std::string result = in.sized_text(12) + "|" + kResultText + "|";

    Calls calls;
    const CallRunner run = [&](const BridgeMethod& m, CallArgs args) {
        ++calls.count;
        calls.method = &m;
        calls.args = std::move(args);
        return result;
    };
    const Reply reply = Handle(config, kPort, head, body, run);
    CheckCall(calls, config, head, body);
    CheckReply(reply, calls, config, head, result);

    // What the HTTP layer answers by itself (a body over the limit, an unreadable request).
    const Reply error = ErrorReply(config, head, 400 + in.byte() % 100);
    RF_FUZZ_CHECK(!error.called && error.status >= 400);
    RF_FUZZ_CHECK(nlohmann::json::parse(error.body, nullptr, false).contains("error"));
    for (const auto& [name, value] : error.headers) {
        if (name == "Access-Control-Allow-Origin") {
            RF_FUZZ_CHECK(Listed(config, value) != nullptr);
        }
    }
    return 0;
}
