// What the bridge answers to one HTTP request, apart from the sockets: the host and origin
// checks, CORS and preflight, the size limit, the JSON call and the JSON answer. Free of I/O so
// that every refusal can be shown to reach no method.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "methods.h"

// Request bodies larger than this are refused unread; the longest real call is far smaller.
constexpr std::size_t kMaxBodyBytes = 4096;
// The one path that takes calls.
constexpr const char* kCallPath = "/call";
// POST here answers {"service":"pavona-bridge","readOnly":...} and calls nothing, so a page can
// learn that the service is there and takes its origin.
constexpr const char* kHelloPath = "/hello";

struct RequestHead {
    std::string method;  // HTTP method
    std::string path;
    std::vector<std::string> hosts;    // every Host header
    std::vector<std::string> origins;  // every Origin header
    std::optional<std::size_t> contentLength;
    bool privateNetworkPreflight = false;  // Access-Control-Request-Private-Network: true
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // One line for the service's log; never holds an argument or a result text.
    std::string logLine;
    bool called = false;  // a method was called
};

// Runs one checked call and gives back the result string as UTF-8 ("" for a null string), or
// nullopt, having called nothing, while another origin holds the driver.
using CallRunner = std::function<std::optional<std::string>(const BridgeMethod&, CallArgs)>;

// The answer to a request head: a refusal, a preflight answer or a wrong path or method;
// nullopt when the request may go on to its body. `port` is the port the service listens on.
std::optional<Reply> Screen(const BridgeConfig& config, int port, const RequestHead& head);

// The whole answer: Screen, then the body's checks and the call. Calls `run` at most once.
Reply Handle(const BridgeConfig& config, int port, const RequestHead& head, const std::string& body,
             const CallRunner& run);

// The JSON error answer for a status the HTTP layer set by itself (for example a chunked body
// over the limit), with the CORS headers of an allowed origin.
Reply ErrorReply(const BridgeConfig& config, const RequestHead& head, int status);

// What a card method's result code means: the driver's text for it (skerrick_errors.h), or the
// control's or driver library's own codes.
const char* ResultMeaning(const BridgeMethod& method, std::int32_t code);

// A text fit for the log: printable ASCII, at most `limit` characters.
std::string LogSafe(const std::string& text, std::size_t limit = 100);
