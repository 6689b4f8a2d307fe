#include "handling.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "head_meter.h"
#include "session.h"
#include "skerrick_errors.h"
#include "utf.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// A DNS name that resolves elsewhere (rebinding) never matches: only the loopback literals and
// "localhost", with the service's own port.
bool HostAllowed(const std::string& host, int port) {
    const std::string h = Lower(host);
    for (const char* name : {"127.0.0.1", "[::1]", "localhost"}) {
        const std::string n = name;
        // With port 47290, "LOCALHOST:47290" matches and plain "localhost" does not. The bare name
        // counts only on port 80, which clients leave out of the header because it is the default
        // for http.
        if (h == n + ":" + std::to_string(port) || (port == 80 && h == n)) {
            return true;
        }
    }
    return false;
}

const AllowedOrigin* FindOrigin(const BridgeConfig& config, const std::string& origin) {
    const std::string o = Lower(origin);
    for (const AllowedOrigin& allowed : config.origins) {
        if (allowed.origin == o) {
            return &allowed;
        }
    }
    return nullptr;
}

std::string ErrorBody(const char* code, const std::string& message) {
    nlohmann::json j;
    j["error"] = {{"code", code}, {"message", message}};
    // The replace handler turns invalid UTF-8 into a substitute character; the default one would
    // throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply Error(int status, const char* code, const std::string& message) {
    Reply r;
    r.status = status;
    r.body = ErrorBody(code, message);
    return r;
}

void AddCors(Reply& r, const std::string& origin) {
    r.headers.emplace_back("Access-Control-Allow-Origin", origin);
    // Tells caches that the answer depends on the asking origin, so one page's reply is not served
    // to another.
    r.headers.emplace_back("Vary", "Origin");
}

// The error code of a status the HTTP layer set by itself.
const char* CodeForStatus(int status) {
    static const std::pair<int, const char*> kCodes[] = {
        {400, "bad_request"},        {403, "refused"},   {404, "not_found"},
        {405, "method_not_allowed"}, {408, "timed_out"}, {413, "too_large"},
        {431, "head_too_large"},
    };
    for (const auto& [s, code] : kCodes) {
        if (s == status) {
            return code;
        }
    }
    return "failed";
}

std::string TooLarge() {
    return "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
}

// The origin the checks let through; valid only after Screen gave nullopt.
std::string AllowedOriginOf(const RequestHead& head) {
    return head.origins.empty() ? std::string() : head.origins.front();
}

// The decimal code in front of the first bar of a result string, or "-" (never its text).
std::string ResultCode(const std::string& result) {
    const std::size_t bar = result.find('|');
    // Eleven characters are the longest 32-bit number, "-2147483648". "0|ok" gives "0", while
    // "|ok" and a text without a bar give "-".
    if (bar == std::string::npos || bar == 0 || bar > 11) {
        return "-";
    }
    for (std::size_t i = 0; i < bar; ++i) {
        // A minus sign counts only in first place. A lone "-" before the bar passes as well, and
        // reads the same as no code.
        if (!std::isdigit(static_cast<unsigned char>(result[i])) && !(i == 0 && result[i] == '-')) {
            return "-";
        }
    }
    return result.substr(0, bar);
}

// "CODE", with the code's meaning for a card method: "CODE (meaning)".
std::string LoggedCode(const BridgeMethod& m, const std::string& result) {
    const std::string code = ResultCode(result);
    if (code == "-" || !ReachesDriver(m)) {
        return code;
    }
    const long long value = std::strtoll(code.c_str(), nullptr, 10);
    // Eleven digits can reach 99999999999, so the code is parsed as long long and checked before
    // the cast; beyond 32 bits it is logged without a meaning.
    if (value < INT32_MIN || value > INT32_MAX) {
        return code;
    }
    return code + " (" + ResultMeaning(m, static_cast<std::int32_t>(value)) + ")";
}

// Checks the arguments against the method's parameters and converts them; an error reply
// otherwise.
std::optional<Reply> TakeArgs(const BridgeMethod& m, const nlohmann::json& list, CallArgs& out) {
    // Each character stands for one parameter, 'i' for a 32-bit whole number and any other for a
    // text, so the length is the number of arguments expected.
    const std::string kinds = m.kinds;
    if (list.size() != kinds.size()) {
        return Error(400, "wrong_arg_count",
                     std::string(m.name) + " takes " + std::to_string(kinds.size()) + " argument" +
                         (kinds.size() == 1 ? "" : "s") + ", got " + std::to_string(list.size()));
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const nlohmann::json& a = list[i];
        const std::string where =
            "argument " + std::to_string(i + 1) + " of " + std::string(m.name);
        CallArg arg;
        if (kinds[i] == 'i') {
            bool fits = false;
            if (a.is_number_integer()) {
                // The parser keeps non-negative numbers as unsigned and negative ones as signed.
                // Each is compared in its own type, so 18446744073709551615 is refused instead of
                // turning into -1.
                if (a.is_number_unsigned()) {
                    fits = a.get<std::uint64_t>() <= INT32_MAX;
                } else {
                    const std::int64_t v = a.get<std::int64_t>();
                    fits = v >= INT32_MIN && v <= INT32_MAX;
                }
            }
            if (!fits) {
                return Error(400, "wrong_arg_type",
                             where + " must be a whole number from -2147483648 to 2147483647");
            }
            arg.number = static_cast<LONG>(a.get<std::int64_t>());
        } else {
            if (!a.is_string()) {
                return Error(400, "wrong_arg_type", where + " must be a text");
            }
            // The length is passed along, so a zero character inside the text does not cut it
            // short.
            const auto wide = Utf8ToUtf16(a.get_ref<const std::string&>());
            arg.text.reset(SysAllocStringLen(wide.data(), static_cast<unsigned int>(wide.size())));
            if (!arg.text) {
                return Error(500, "out_of_memory", "no memory for " + where);
            }
        }
        // If a later argument fails, the ones converted so far stay in `out`; Handle then returns
        // the error and drops them without running the call.
        out.push_back(std::move(arg));
    }
    return std::nullopt;
}

}  // namespace

const char* ResultMeaning(const BridgeMethod& method, std::int32_t code) {
    if (code == CRfCard::kNoEntryPoint) {
        return "the driver library lacks this entry point, or none is loaded";
    }
    if (code == CRfCard::kTextTooLong) {
        return "a text too long for the driver, nothing called";
    }
    // RFDLL32_NOT_SUPPORTED: rfdll32.h declares the entry points with the control's argument
    // lists, which clash with skerrick.h's, so the value is held against it by the tests.
    if (code == -100) {
        return "not supported by the driver library";
    }
    const std::string name = method.name;
    // The key loads refuse a malformed text with -1 before any port is used.
    if (code == -1 && name == "rf_load_key") {
        return "key text refused (12 hex digits needed)";
    }
    if (code == -1 && name == "rf_load_key_look") {
        return "card number or base key unusable (16 hex digits each)";
    }
    skerrick_result_context context = SKERRICK_CONTEXT_LINK;
    if (name == "rf_rd_bala_mf1" || name == "rf_rd_bala_mf1_look") {
        context = SKERRICK_CONTEXT_PURSE_READ;
    } else if (name.rfind("rf_modi_key", 0) == 0) {
        context = SKERRICK_CONTEXT_KEY_CHANGE;
    }
    return skerrick_strerror(code, context);
}

std::string LogSafe(const std::string& text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        // The limit counts the characters kept, not the dots: with a limit of 40, a text of 40
        // bytes stays whole and one of 41 becomes 43 characters.
        if (out.size() == limit) {
            out += "...";
            break;
        }
        out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return out;
}

std::optional<Reply> Screen(const BridgeConfig& config, int port, const RequestHead& head) {
    // A missing Host and a repeated one are both refused, as there is then no single name to
    // judge.
    if (head.hosts.size() != 1 || !HostAllowed(head.hosts.front(), port)) {
        Reply r = Error(403, "host_refused",
                        "the Host header must name 127.0.0.1, [::1] or localhost with port " +
                            std::to_string(port));
        r.logLine = "refused: Host " +
                    (head.hosts.empty() ? std::string("missing") : LogSafe(head.hosts.front()));
        return r;
    }
    // Exactly one Origin header is needed, so a request without one, such as from a plain
    // command-line client, is refused. The two refusals up to here carry no CORS headers.
    const AllowedOrigin* allowed =
        head.origins.size() == 1 ? FindOrigin(config, head.origins.front()) : nullptr;
    if (allowed == nullptr) {
        Reply r = Error(403, "origin_refused", "this origin may not use the card service");
        r.logLine = "refused: origin " +
                    (head.origins.empty() ? std::string("missing") : LogSafe(head.origins.front()));
        return r;
    }
    const std::string& origin = head.origins.front();
    if (head.method == "OPTIONS" && head.path != kCallPath && head.path != kHelloPath) {
        Reply r = Error(404, "not_found", std::string("calls go to POST ") + kCallPath);
        AddCors(r, origin);
        return r;
    }
    // A preflight is answered here and never reaches the driver. It allows POST with a
    // Content-Type header, and the browser may keep the answer for 600 seconds, ten minutes.
    if (head.method == "OPTIONS") {
        Reply r;
        r.status = 204;
        AddCors(r, origin);
        r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
        r.headers.emplace_back("Access-Control-Max-Age", "600");
        // Sent only when the preflight asked for it.
        if (head.privateNetworkPreflight) {
            r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
        }
        return r;
    }
    std::optional<Reply> r;
    if (head.path == kHelloPath && head.method == "POST") {
        r = Reply{};
        r->body =
            nlohmann::json{{"service", "pavona-bridge"}, {"readOnly", allowed->readOnly}}.dump();
    } else if (head.path != kCallPath) {
        // A hello sent with GET ends here too and gets 404; the 405 answer below is for the call
        // path alone.
        r = Error(404, "not_found", std::string("calls go to POST ") + kCallPath);
    } else if (head.method != "POST") {
        r = Error(405, "method_not_allowed", "calls are POST requests");
        r->headers.emplace_back("Allow", "POST, OPTIONS");
    } else if (head.contentLength && *head.contentLength > kMaxBodyBytes) {
        // Judging by the declared length allows a refusal before the body is read. A length equal
        // to the limit passes, and a request that declares none is measured in Handle.
        r = Error(413, "too_large", TooLarge());
    }
    if (r) {
        AddCors(*r, origin);
    }
    return r;
}

Reply Handle(const BridgeConfig& config, int port, const RequestHead& head, const std::string& body,
             const CallRunner& run) {
    // Past this point the head has one allowed origin, the call path and POST, and the steps below
    // rely on that.
    if (std::optional<Reply> screened = Screen(config, port, head)) {
        return *screened;
    }
    const std::string origin = AllowedOriginOf(head);
    // The steps sit in a lambda so that each early return still comes out through the one AddCors
    // at the end.
    Reply r = [&]() -> Reply {
        if (body.size() > kMaxBodyBytes) {
            return Error(413, "too_large", TooLarge());
        }
        const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            return Error(400, "bad_json", "the body must be a JSON object");
        }
        const auto name = j.find("method");
        if (name == j.end() || !name->is_string()) {
            return Error(400, "bad_request", "\"method\" must name the method to call");
        }
        const BridgeMethod* m = FindMethod(name->get<std::string>());
        if (m == nullptr) {
            return Error(400, "unknown_method",
                         "no method named \"" + LogSafe(name->get<std::string>(), 40) + "\"");
        }
        // Not tested for null: Screen has just found this origin in the same settings.
        const AllowedOrigin* allowed = FindOrigin(config, origin);
        // Decided before the arguments are looked at, so a read-only origin gets 403 for a writing
        // method even when its arguments are wrong.
        if (m->writes && allowed->readOnly) {
            Reply refused = Error(403, "read_only",
                                  std::string(m->name) + " writes, and this origin may only read");
            refused.logLine =
                "refused: " + std::string(m->name) + " from read-only origin " + LogSafe(origin);
            return refused;
        }
        const auto args = j.find("args");
        // A missing "args" counts as an empty list, which suits a method without parameters; an
        // explicit null is not a list and is refused. The constant is static so that the reference
        // below stays valid.
        static const nlohmann::json kNoArgs = nlohmann::json::array();
        const nlohmann::json& list = args == j.end() ? kNoArgs : *args;
        if (!list.is_array()) {
            return Error(400, "bad_request", "\"args\" must be a list");
        }
        CallArgs taken;
        if (std::optional<Reply> bad = TakeArgs(*m, list, taken)) {
            return *bad;
        }
        const std::optional<std::string> ran = run(*m, std::move(taken));
        // No value means the runner called nothing because another origin holds the driver. That
        // differs from an empty string, which is a result.
        if (!ran) {
            Reply busy = Error(409, "busy",
                               "another page holds the card reader; try again once it has "
                               "unlinked or after " +
                                   std::to_string(kSessionIdle.count()) + " s without calls");
            busy.logLine = "busy: " + std::string(m->name) + " from " + LogSafe(origin);
            return busy;
        }
        const std::string& result = *ran;
        Reply ok;
        ok.body = nlohmann::json{{"result", result}}.dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
        // Set on this path alone, once the method has run. A failure code from the card still
        // makes a normal reply, and the page finds it in "result".
        ok.called = true;
        // The log gets the code and its meaning but not the rest of the result, which may hold
        // card data.
        ok.logLine = "call " + std::string(m->name) + " from " + LogSafe(origin) + ": " +
                     LoggedCode(*m, result);
        return ok;
    }();
    AddCors(r, origin);
    return r;
}

Reply ErrorReply(const BridgeConfig& config, const RequestHead& head, int status) {
    std::string message = "the request could not be read";
    if (status == 413) {
        message = TooLarge();
    } else if (status == 431) {
        message = "the request head is longer than " + std::to_string(kMaxHeadBytes) +
                  " bytes or " + std::to_string(kMaxHeadLines) + " lines";
    } else if (status == 408) {
        message = "the request did not arrive in time";
    }
    Reply r = Error(status, CodeForStatus(status), message);
    if (head.origins.size() == 1 && FindOrigin(config, head.origins.front()) != nullptr) {
        AddCors(r, head.origins.front());
    }
    return r;
}
