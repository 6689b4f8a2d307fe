// The bridge's request handling without sockets or driver: settings, host and origin checks,
// CORS and preflight, sizes, JSON calls and their errors, read-only origins, the log line, text
// conversion and the call queue's order.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_queue.h"
#include "config.h"
#include "file_text.h"
#include "handling.h"
#include "methods.h"
#include "rfdll32.h"
#include "session.h"
#include "utf.h"

namespace {

// The tests hand this port to Handle and Screen as an argument, while TestConfig leaves the
// configured port at its default, so the host check must follow the argument.
// MissingOrRepeatedHostIsRefused writes the number out as 47123, so change both together.
constexpr int kPort = 47123;
// Kept in the normal form that NormaliseOrigin gives, with lower case and no closing slash, since
// tests compare CORS headers with it byte for byte. Some log line tests spell the same address out
// and must change with it.
const char kAllowed[] = "http://127.0.0.1:8080";
const char kReader[] = "https://kiosk.example.org";

// The second field of each entry is readOnly: kAllowed may call writing methods, kReader may not.
BridgeConfig TestConfig() {
    BridgeConfig c;
    c.origins = {{kAllowed, false}, {kReader, true}};
    return c;
}

// Builds a head that passes the host, origin, path and method checks, so that a test can spoil one
// field and know what caused the refusal. An empty origin gives a request with no Origin header at
// all, not one with an empty value. Hosts and origins are lists because a request can repeat a
// header.
RequestHead Post(const std::string& origin = kAllowed) {
    RequestHead h;
    h.method = "POST";
    h.path = "/call";
    h.hosts = {"127.0.0.1:" + std::to_string(kPort)};
    if (!origin.empty()) {
        h.origins = {origin};
    }
    return h;
}

// Returns the first header whose name matches exactly, case included. The marker for a missing
// header differs from an empty value, so a test can prove that a header was not sent.
std::string Header(const Reply& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) {
            return v;
        }
    }
    return "<none>";
}

std::string ErrorCode(const Reply& r) {
    // The last argument turns parse exceptions off: a body that is not JSON becomes a discarded
    // value and ends in the marker below, so the comparison fails with a readable text.
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.contains("error")) {
        return "<no error>";
    }
    return j["error"]["code"].get<std::string>();
}

// Records the calls that reach it and answers with a fixed result string.
struct FakeRunner {
    // This list and args grow by one entry per call, so the same index in both belongs to the same
    // call. An empty list proves that a request was refused before it reached the runner.
    std::vector<std::string> called;
    std::vector<std::vector<std::string>> args;  // "i:5" or the text as UTF-8
    // The parts are divided by '|' and the log line takes its code from the first one, here 0.
    std::string answer = "0|1A2B3C4D|";

    // The returned function holds a pointer to this object and writes into it, so the FakeRunner
    // must outlive the Handle call that uses it. The string it returns counts as a call that was
    // made; an empty optional would mean that the driver was busy.
    CallRunner Runner() {
        return [this](const BridgeMethod& m, CallArgs a) {
            called.push_back(m.name);
            std::vector<std::string> shown;
            for (std::size_t i = 0; i < a.size(); ++i) {
                // The kinds string is read in step with the arguments: 'i' means the number member
                // is used, any other letter the text member. A handler that passed more arguments
                // than kinds has letters would break this loop.
                if (m.kinds[i] == 'i') {
                    shown.push_back("i:" + std::to_string(a[i].number));
                } else {
                    // The length comes from the BSTR itself, not from a search for a terminator.
                    // SysStringLen gives 0 for a null BSTR, so an empty text is recorded as "" in
                    // either form.
                    shown.push_back(Utf16ToUtf8(a[i].text.get(), SysStringLen(a[i].text.get())));
                }
            }
            args.push_back(shown);
            return answer;
        };
    }
};

Reply Call(FakeRunner& fake, const std::string& body, const RequestHead& head = Post()) {
    return Handle(TestConfig(), kPort, head, body, fake.Runner());
}

// Valid arguments for any method: 7 for integers, "AB" for texts.
nlohmann::json SampleArgs(const BridgeMethod& m) {
    // Starting from an explicit array matters for methods without parameters: a default json value
    // would be null, while this gives []. The kinds "ssis" give ["AB","AB",7,"AB"].
    nlohmann::json args = nlohmann::json::array();
    for (const char* k = m.kinds; *k != '\0'; ++k) {
        if (*k == 'i') {
            args.push_back(7);
        } else {
            args.push_back("AB");
        }
    }
    return args;
}

std::string Body(const BridgeMethod& m) {
    return nlohmann::json{{"method", m.name}, {"args", SampleArgs(m)}}.dump();
}

// An absolute folder, in the platform's form (JSON-escaped), and a relative one.
#ifdef _WIN32
constexpr const char kAbsoluteFolder[] = R"(C:\\Pavona)";
#else
constexpr const char kAbsoluteFolder[] = "/opt/pavona";
#endif

TEST(Config, AcceptsTheDocumentedForm) {
    const ConfigResult r =
        ParseConfig(R"({"port": 5000, "driverFolder": ")" + std::string(kAbsoluteFolder) + R"(",
        "origins": [{"origin": "HTTPS://Till.Example.org:443/"},
                    {"origin": "http://127.0.0.1:8080", "readOnly": true}]})");
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->port, 5000);
    EXPECT_EQ(nlohmann::json(*r.config->driverFolder).dump(),
              "\"" + std::string(kAbsoluteFolder) + "\"");
    ASSERT_EQ(r.config->origins.size(), 2u);
    EXPECT_EQ(r.config->origins[0].origin, "https://till.example.org");
    EXPECT_FALSE(r.config->origins[0].readOnly);
    EXPECT_EQ(r.config->origins[1].origin, "http://127.0.0.1:8080");
    EXPECT_TRUE(r.config->origins[1].readOnly);
}

TEST(Config, TheExampleFileIsValid) {
    // Reads the example file from the path the build passes in, so that an edit to the example
    // which the parser would refuse fails here. The size is asserted before the second entry is
    // read.
    const ConfigResult r = ParseConfig(rftest::read_file(RF_BRIDGE_EXAMPLE));
    ASSERT_TRUE(r.config) << r.error;
    EXPECT_EQ(r.config->port, kDefaultPort);
    ASSERT_EQ(r.config->origins.size(), 2u);
    EXPECT_TRUE(r.config->origins[1].readOnly);
}

TEST(Config, DefaultsToTheDocumentedPortAndNoOrigin) {
    const ConfigResult r = ParseConfig("{}");
    ASSERT_TRUE(r.config);
    EXPECT_EQ(r.config->port, kDefaultPort);
    EXPECT_TRUE(r.config->origins.empty());
    EXPECT_FALSE(r.config->driverFolder);
}

TEST(Config, RefusesWhatCouldOpenTheServiceToAnyPage) {
    const char* const kRefused[] = {
        R"({"origins": [{"origin": "*"}]})",
        R"({"origins": [{"origin": "null"}]})",
        R"({"origins": [{"origin": "file://"}]})",
        R"({"origins": [{"origin": "http://a.example/path"}]})",
        R"({"origins": [{"origin": "http://a.example:"}]})",
        R"({"origins": [{"origin": "http://a.example:99999"}]})",
        R"({"origins": [{"origin": "http://"}]})",
        R"({"origins": [{"origin": "http://a b"}]})",
        R"({"origins": [{"origin": "http://[zz]"}]})",
        R"({"origins": ["http://a.example"]})",
        R"({"origins": [{"origin": "http://a.example", "readOnly": "yes"}]})",
        R"({"origins": [{"origin": "http://a.example", "readonly": true}]})",
        R"({"origins": [{"origin": "http://a.example"}, {"origin": "HTTP://A.example:80"}]})",
        R"({"origins": {"origin": "http://a.example"}})",
        R"({"port": 70000})",
        R"({"port": -1})",
        R"({"port": "47290"})",
        R"({"driverFolder": ""})",
        R"({"driverFolder": "drivers"})",
        R"({"driverFolder": "./pavona"})",
        R"({"allow": []})",
        R"([])",
        "not json",
    };
    for (const char* text : kRefused) {
        SCOPED_TRACE(text);
        const ConfigResult r = ParseConfig(text);
        EXPECT_FALSE(r.config);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(Config, NormalisesOriginsAsBrowsersSendThem) {
    // Each pair holds the input and the expected result; an empty result means refused. A port is
    // dropped only if it is the default of its own scheme, so :80 goes from http but stays on
    // https. Leading zeros go as well: 08080 becomes 8080.
    const std::pair<const char*, const char*> kCases[] = {
        {"http://Example.ORG", "http://example.org"},
        {"http://example.org:80", "http://example.org"},
        {"https://example.org:443/", "https://example.org"},
        {"https://example.org:80", "https://example.org:80"},
        {"http://127.0.0.1:08080", "http://127.0.0.1:8080"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"ftp://example.org", ""},
        {"http://example.org/x", ""},
    };
    for (const auto& [in, out] : kCases) {
        EXPECT_EQ(NormaliseOrigin(in), out) << in;
    }
}

TEST(Screen, TakesOnlyLoopbackNamesWithTheServicePort) {
    const std::string p = std::to_string(kPort);
    const std::pair<std::string, bool> kCases[] = {
        {"127.0.0.1:" + p, true},
        {"[::1]:" + p, true},
        {"localhost:" + p, true},
        {"LocalHost:" + p, true},
        {"127.0.0.1", false},
        {"127.0.0.1:" + std::to_string(kPort + 1), false},
        {"rebind.example.org:" + p, false},
        {"localhost.example.org:" + p, false},
        {"127.0.0.2:" + p, false},
        {"0.0.0.0:" + p, false},
        {"::1:" + p, false},
        {"", false},
    };
    for (const auto& [host, ok] : kCases) {
        SCOPED_TRACE(host);
        FakeRunner fake;
        RequestHead head = Post();
        head.hosts = {host};
        const Reply r = Call(fake, R"({"method":"rf_card","args":[]})", head);
        EXPECT_EQ(r.status, ok ? 200 : 403);
        EXPECT_EQ(fake.called.size(), ok ? 1u : 0u);
        // The origin in this head is an allowed one, yet the refusal carries no CORS header: the
        // host is judged first, and a page that came in under a wrong host name cannot read the
        // answer.
        if (!ok) {
            EXPECT_EQ(ErrorCode(r), "host_refused");
            EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), "<none>");
        }
    }
}

TEST(Screen, PortEightyMayGoUnnamed) {
    RequestHead head = Post();
    // Clients leave port 80 out of the Host header, as it is the default of http, so a bare name
    // is right only when the service runs on that port. An empty result from Screen means that the
    // request may go on.
    head.hosts = {"localhost"};
    EXPECT_FALSE(Screen(TestConfig(), 80, head));
}

TEST(Screen, MissingOrRepeatedHostIsRefused) {
    // Two Host headers are refused even when both are right, so there is no question of which one
    // counts.
    for (const std::vector<std::string>& hosts :
         {std::vector<std::string>{}, {"127.0.0.1:47123", "127.0.0.1:47123"}}) {
        RequestHead head = Post();
        head.hosts = hosts;
        const std::optional<Reply> r = Screen(TestConfig(), kPort, head);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
    }
}

TEST(Screen, RefusesEveryOriginNotListedBeforeAnyMethod) {
    // Most of these are near misses of kAllowed: another port, another scheme, a closing slash, a
    // longer host that begins the same way. The last sends two Origin headers of which the first
    // is allowed, which must not be enough.
    const std::vector<std::vector<std::string>> kCases = {
        {},
        {"null"},
        {"*"},
        {"http://evil.example"},
        {"http://127.0.0.1:8081"},
        {"https://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/"},
        {"http://127.0.0.1:8080.evil.example"},
        {kAllowed, "http://evil.example"},
    };
    for (const auto& origins : kCases) {
        SCOPED_TRACE(origins.empty() ? "no Origin" : origins.back());
        // A preflight gets the same refusal as the call itself. Without CORS headers in that
        // answer the browser does not send the real request.
        for (const char* method : {"POST", "OPTIONS"}) {
            FakeRunner fake;
            RequestHead head = Post();
            head.method = method;
            head.origins = origins;
            const Reply r = Call(fake, R"({"method":"rf_rd_cardnum","args":[]})", head);
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(ErrorCode(r), "origin_refused");
            EXPECT_TRUE(fake.called.empty());
            for (const auto& [name, value] : r.headers) {
                // With a start position of 0, rfind can only return 0 when the name begins with
                // the prefix, so this covers any CORS header and not just the origin one.
                EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name;
            }
            EXPECT_NE(r.logLine.find("refused: origin"), std::string::npos);
        }
    }
}

TEST(Screen, OriginIsComparedWithoutCase) {
    FakeRunner fake;
    // The body leaves args out, which counts as an empty list and so suits a method without
    // parameters. For rf_rd_card the same omission is a wrong_arg_count.
    const Reply r = Call(fake, R"({"method":"rf_card"})", Post("HTTP://127.0.0.1:8080"));
    EXPECT_EQ(r.status, 200);
}

TEST(Screen, PreflightOfAnAllowedOriginNamesThatOriginOnly) {
    RequestHead head = Post();
    head.method = "OPTIONS";
    const std::optional<Reply> r = Screen(TestConfig(), kPort, head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    // The reply repeats the one origin that asked, not a wildcard. As the answer thus depends on
    // the request, Vary: Origin keeps a cache from giving it to another origin.
    EXPECT_EQ(Header(*r, "Access-Control-Allow-Origin"), kAllowed);
    EXPECT_EQ(Header(*r, "Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(Header(*r, "Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_EQ(Header(*r, "Vary"), "Origin");
    EXPECT_EQ(Header(*r, "Access-Control-Allow-Private-Network"), "<none>");

    // The header for private network access is sent only when the preflight asked for it; the same
    // head without the flag got none just above.
    head.privateNetworkPreflight = true;
    EXPECT_EQ(Header(*Screen(TestConfig(), kPort, head), "Access-Control-Allow-Private-Network"),
              "true");
}

TEST(Screen, HelloTellsAnAllowedOriginWhetherItMayWrite) {
    for (const auto& [origin, readOnly] : {std::pair<const char*, bool>{kAllowed, false},
                                           std::pair<const char*, bool>{kReader, true}}) {
        FakeRunner fake;
        RequestHead head = Post(origin);
        head.path = "/hello";
        // An empty body is fine here, though the same body sent to /call is bad_json: /hello
        // answers from the settings and the origin alone and calls no method.
        const Reply r = Call(fake, "", head);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(nlohmann::json::parse(r.body)["readOnly"], readOnly);
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), origin);
        EXPECT_TRUE(fake.called.empty());
    }
    // An origin that is not listed does not even learn that much: /hello comes after the origin
    // check.
    FakeRunner fake;
    RequestHead head = Post("http://evil.example");
    head.path = "/hello";
    EXPECT_EQ(Call(fake, "", head).status, 403);
}

TEST(Screen, WrongPathMethodOrSizeReachNoMethod) {
    struct Case {
        const char* method;
        const char* path;
        std::size_t length;
        int status;
    };
    // The body sent below is short in each case, so the two 413 replies come from the declared
    // length alone. All of these requests have an allowed origin, and their errors carry the CORS
    // header so that the page can read the status.
    const Case kCases[] = {
        {"POST", "/", 10, 404},    {"POST", "/call/x", 10, 404}, {"GET", "/call", 0, 405},
        {"PUT", "/call", 10, 405}, {"POST", "/call", 4097, 413}, {"POST", "/call", 100000000, 413},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        FakeRunner fake;
        RequestHead head = Post();
        head.method = c.method;
        head.path = c.path;
        head.contentLength = c.length;
        const Reply r = Call(fake, R"({"method":"rf_card"})", head);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(fake.called.empty());
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kAllowed);
    }
}

TEST(Handle, ABodyOverTheLimitIsRefusedWhateverItsDeclaredLength) {
    FakeRunner fake;
    std::string body = R"({"method":"rf_card","args":[],"pad":")";
    // The filler alone is as long as the limit, so the text around it takes the body over. The
    // head declares no such length, and the body is valid JSON, which leaves the real size as the
    // only ground for refusal.
    body += std::string(kMaxBodyBytes, 'x') + "\"}";
    const Reply r = Call(fake, body);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(ErrorCode(r), "too_large");
    EXPECT_TRUE(fake.called.empty());
}

TEST(Handle, MalformedCallsGetAClearErrorAndNoCall) {
    // The integers sit just outside 32 bits: 2147483648 is one above the highest value and
    // -2147483649 one below the lowest. 18446744073709551615 would turn into -1 if it were cut to
    // 32 bits, so the range must be checked first. 3.0 is refused because JSON parsing makes it a
    // floating-point value, whole or not. Method names are compared with case, and a stray 0xff
    // byte is not valid UTF-8.
    const std::pair<const char*, const char*> kCases[] = {
        {"", "bad_json"},
        {"{", "bad_json"},
        {"[]", "bad_json"},
        {R"("rf_card")", "bad_json"},
        {R"({"method":"rf_rd_card","args":[1,2,3,4)", "bad_json"},
        {"{\"method\":\"rf_beep\",\"args\":[\"\xff\"]}", "bad_json"},
        {R"({"args":[]})", "bad_request"},
        {R"({"method":5})", "bad_request"},
        {R"({"method":"rf_card","args":{}})", "bad_request"},
        {R"({"method":"rf_card","args":"x"})", "bad_request"},
        {R"({"method":"nope"})", "unknown_method"},
        {R"({"method":"RF_CARD"})", "unknown_method"},
        {R"({"method":"QueryInterface"})", "unknown_method"},
        {R"({"method":"rf_rd_card","args":[1,2,3]})", "wrong_arg_count"},
        {R"({"method":"rf_rd_card","args":[1,2,3,4,5]})", "wrong_arg_count"},
        {R"({"method":"rf_rd_card"})", "wrong_arg_count"},
        {R"({"method":"rf_card","args":[1]})", "wrong_arg_count"},
        {R"({"method":"rf_beep","args":["3"]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[3.5]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[3.0]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[2147483648]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[-2147483649]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[18446744073709551615]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[null]})", "wrong_arg_type"},
        {R"({"method":"rf_beep","args":[true]})", "wrong_arg_type"},
        {R"({"method":"rf_load_key_look","args":["12345678", 5]})", "wrong_arg_type"},
        {R"({"method":"rf_load_key_look","args":["12345678", null]})", "wrong_arg_type"},
        {R"({"method":"rf_load_key_look","args":[["a"], "b"]})", "wrong_arg_type"},
    };
    for (const auto& [body, code] : kCases) {
        SCOPED_TRACE(body);
        FakeRunner fake;
        const Reply r = Call(fake, body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(ErrorCode(r), code);
        EXPECT_TRUE(fake.called.empty());
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kAllowed);
    }
}

TEST(Handle, ArgumentsArriveInOrderWithTheirFullRange) {
    FakeRunner fake;
    // Rf_Card_Back takes "isssiiii", which mixes both kinds. The numbers include both ends of the
    // 32-bit range, and the texts include an empty one and an emoji written as a surrogate pair,
    // which must arrive as one character of four UTF-8 bytes.
    const Reply r = Call(fake, R"({"method":"Rf_Card_Back","args":[-2147483648,"u\u00e9","",
        "\u4e2d\ud83d\ude00",2147483647,0,-1,4]})");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(fake.called, std::vector<std::string>{"Rf_Card_Back"});
    const std::vector<std::string> expected = {
        "i:-2147483648", "u\xc3\xa9", "",     "\xe4\xb8\xad\xf0\x9f\x98\x80",
        "i:2147483647",  "i:0",       "i:-1", "i:4"};
    EXPECT_EQ(fake.args[0], expected);
}

TEST(Handle, TheAnswerHoldsTheResultStringAsItStands) {
    // The status is 200 for negative codes and even for an empty result: it says that the call was
    // made, not that the card operation worked. The page has to read the code in the result
    // itself.
    for (const char* result : {"0|1A2B3C4D|", "-3|", "5||", "", "0|\xe4\xb8\xad|"}) {
        FakeRunner fake;
        fake.answer = result;
        const Reply r = Call(fake, R"({"method":"rf_rd_cardnum","args":[]})");
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.called);
        EXPECT_EQ(nlohmann::json::parse(r.body)["result"], result);
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kAllowed);
    }
}

TEST(Handle, TheLogNamesTheCallButNeverItsArgumentsOrText) {
    FakeRunner fake;
    fake.answer = "0|SECRETRESULT|";
    const Reply r = Call(
        fake,
        R"({"method":"rf_modi_keya_look_other","args":["0A0B0C0D","FFEEDDCCBBAA",3,"A1B2C3D4E5F6"]})");
    ASSERT_EQ(r.status, 200);
    // The line holds the method, the origin, the code and its meaning, and nothing else. Of the
    // result only the part before the first '|' is used, so card data behind it stays out of the
    // log.
    EXPECT_EQ(r.logLine, "call rf_modi_keya_look_other from http://127.0.0.1:8080: 0 (success)");
    for (const char* secret : {"FFEEDDCCBBAA", "A1B2C3D4E5F6", "0A0B0C0D", "SECRETRESULT"}) {
        EXPECT_EQ(r.logLine.find(secret), std::string::npos) << secret;
    }
    // An unknown name may be a mistyped key: it is not logged.
    FakeRunner other;
    EXPECT_TRUE(Call(other, R"({"method":"FFEEDDCCBBAA"})").logLine.empty());
}

// The same code means different things after different methods; the log shows the driver's text.
static_assert(RFDLL32_NOT_SUPPORTED == -100,
              "the driver library's own code, as the log explains it");
TEST(Handle, TheLogGivesTheMeaningOfACardMethodsCode) {
    struct Case {
        const char* method;
        const char* answer;
        const char* logged;
    };
    const Case cases[] = {
        {"rf_rd_card", "-4|", "-4 (no complete answer from the reader within 5 s)"},
        {"rf_wr_card", "-2|", "-2 (writing to the serial port failed)"},
        {"rf_rd_bala_mf1", "-2||",
         "-2 (neither purse copy (blocks 12 and 13) has a valid check byte)"},
        {"rf_rd_bala_mf1_look", "-3||", "-3 (reading purse block 12 failed)"},
        {"rf_modi_key_look", "-1|",
         "-1 (card number or base key unusable (16 hex digits each), or no port open)"},
        {"rf_link_com", "-1|", "-1 (no serial port open (or the port could not be opened))"},
        {"rf_load_key", "-1|", "-1 (key text refused (12 hex digits needed))"},
        {"rf_load_key_look", "-1|", "-1 (card number or base key unusable (16 hex digits each))"},
        {"rf_rd_card", "25344|", "25344 (authentication failed (wrong key))"},
        {"rf_card", "-9001|",
         "-9001 (the driver library lacks this entry point, or none is loaded)"},
        {"rf_load_key_look", "-9002|", "-9002 (a text too long for the driver, nothing called)"},
        {"rf_version", "-100|", "-100 (not supported by the driver library)"},
        {"rf_beep", "-77|", "-77 (unknown code)"},
        {"rf_rd_card", "x|", "-"},
        {"readCommReg", "3|", "3"},  // a settings method's result is not the driver's
    };
    for (const Case& c : cases) {
        FakeRunner fake;
        fake.answer = c.answer;
        const BridgeMethod* m = FindMethod(c.method);
        ASSERT_NE(m, nullptr) << c.method;
        const Reply r = Call(fake, Body(*m));
        ASSERT_EQ(r.status, 200) << c.method;
        EXPECT_EQ(r.logLine,
                  std::string("call ") + c.method + " from http://127.0.0.1:8080: " + c.logged);
        EXPECT_EQ(nlohmann::json::parse(r.body)["result"], c.answer) << "the result as it stands";
    }
}

TEST(Handle, ReadOnlyOriginsMayCallEveryReadingMethodAndNoWritingOne) {
    std::set<std::string> writing;
    // Walking the whole table means that a newly added method is tested here without further work,
    // with arguments made from its kinds.
    for (const BridgeMethod& m : kBridgeMethods) {
        SCOPED_TRACE(m.name);
        FakeRunner fake;
        const Reply r = Call(fake, Body(m), Post(kReader));
        if (m.writes) {
            writing.insert(m.name);
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(ErrorCode(r), "read_only");
            EXPECT_TRUE(fake.called.empty());
            EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kReader);
        } else {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(fake.called.size(), 1u);
        }
        // The same body from the origin with full rights must succeed, which shows that a 403
        // above is due to the read-only flag and not to the arguments.
        FakeRunner full;
        EXPECT_EQ(Call(full, Body(m)).status, 200);
    }
    // Block and purse writes, key changes and settings writes.
    const std::set<std::string> expected = {"rf_modi_key_look",
                                            "rf_restore_key",
                                            "rf_modi_key_look_other",
                                            "rf_modi_keya_look_other",
                                            "rf_wr_card",
                                            "rf_wr_bala_mf1_look",
                                            "rf_wr_bala_mf1",
                                            "rf_wr_card_mac",
                                            "rf_wr_cardc",
                                            "wr_card",
                                            "write_card",
                                            "Rf_Card_Back",
                                            "writePsamIndexReg",
                                            "writePsamIndexIni",
                                            "writeCommReg",
                                            "writeCommIni",
                                            "writeCpuCardTypeReg",
                                            "writeCpuCardTypeIni",
                                            "writeCard_TypeReg",
                                            "writeCard_TypeIni",
                                            "writeM1EnModeReg",
                                            "writeM1EnModeIni",
                                            "writeCommbkIni"};
    // Comparing whole sets catches a writing method that lost its flag as well as a reading one
    // that gained it. A new writing method must be added to the list above.
    EXPECT_EQ(writing, expected);
}

TEST(Handle, ErrorRepliesOfTheHttpLayerCarryCorsOnlyForAllowedOrigins) {
    // ErrorReply is called without Screen before it, so it has to look up the origin itself before
    // it adds CORS headers.
    const Reply allowed = ErrorReply(TestConfig(), Post(), 413);
    EXPECT_EQ(allowed.status, 413);
    EXPECT_EQ(ErrorCode(allowed), "too_large");
    EXPECT_EQ(Header(allowed, "Access-Control-Allow-Origin"), kAllowed);
    const Reply other = ErrorReply(TestConfig(), Post("http://evil.example"), 400);
    EXPECT_EQ(Header(other, "Access-Control-Allow-Origin"), "<none>");
}

TEST(Methods, TheTableHasEveryMethodOnceWithItsParameters) {
    std::set<std::string> names;
    for (const BridgeMethod& m : kBridgeMethods) {
        names.insert(m.name);
        // Comparing addresses shows that the lookup returns the table's own entry. If two entries
        // shared a name, one of them would fail here, and the set of names would be smaller than
        // the table.
        EXPECT_EQ(FindMethod(m.name), &m);
    }
    EXPECT_EQ(names.size(), kBridgeMethodCount);
    // The order of the letters is the order of the arguments in the JSON call: i is an integer, s
    // a text.
    EXPECT_STREQ(FindMethod("Rf_Card_Back")->kinds, "isssiiii");
    EXPECT_STREQ(FindMethod("rf_modi_keya_look_other")->kinds, "ssis");
    EXPECT_STREQ(FindMethod("rf_wr_card")->kinds, "iiiis");
    EXPECT_STREQ(FindMethod("rf_rd_cardnum")->kinds, "");
    EXPECT_STREQ(FindMethod("writeCommbkIni")->kinds, "i");
    // The whole name must match; a trailing space makes it unknown.
    EXPECT_EQ(FindMethod("rf_rd_cardnum "), nullptr);
}

TEST(Methods, PavonaJsOffersTheSameMethodsWithTheSameParameters) {
    const std::string js = rftest::read_file(RF_PAVONA_JS);
    std::size_t listed = 0;
    // Entries are counted by their layout, eight spaces and then a bracket and a quote, so
    // reindenting the list in the script makes this count fail.
    for (std::size_t at = js.find("        [\""); at != std::string::npos;
         at = js.find("        [\"", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, kBridgeMethodCount);
    std::size_t last = 0;
    for (const BridgeMethod& m : kBridgeMethods) {
        const std::string entry = "[\"" + std::string(m.name) + "\", \"" + m.kinds + "\"]";
        const std::size_t at = js.find(entry);
        EXPECT_NE(at, std::string::npos) << entry;
        EXPECT_GT(at, last) << entry << " out of order";
        // A missing entry gives npos, the largest value, which passes the order check above.
        // Keeping the old position then stops one missing entry from making all later ones look
        // out of order.
        last = at == std::string::npos ? last : at;
    }
}

TEST(Handle, ACallRefusedAsBusyGetsAClearErrorWithCors) {
    const Reply r =
        Handle(TestConfig(), kPort, Post(), R"({"method":"rf_rd_cardnum","args":[]})",
               [](const BridgeMethod&, CallArgs) { return std::optional<std::string>(); });
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(ErrorCode(r), "busy");
    EXPECT_FALSE(r.called);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), kAllowed);
    EXPECT_EQ(r.logLine, std::string("busy: rf_rd_cardnum from ") + kAllowed);
}

TEST(Session, TheCardMethodsReachTheDriverAndTheSettingsMethodsDoNot) {
    int card = 0;
    for (const BridgeMethod& m : kBridgeMethods) {
        const std::string name = m.name;
        // Settings methods are told by their last three letters. The length test comes first
        // because size() - 3 is unsigned and would wrap around for a shorter name.
        const bool settings = name.size() > 3 && (name.compare(name.size() - 3, 3, "Reg") == 0 ||
                                                  name.compare(name.size() - 3, 3, "Ini") == 0);
        EXPECT_EQ(ReachesDriver(m), !settings) << name;
        card += ReachesDriver(m) ? 1 : 0;
    }
    // A fixed number, so that adding or removing a card method has to be a deliberate change here
    // too.
    EXPECT_EQ(card, 35);
}

// The session on a clock of its own: each step is a call from an origin, a given number of
// seconds after the start, and the verdict it gets.
TEST(Session, TheLinkIsHeldUntilUnlinkOrIdleTimeAndEveryHandoverResets) {
    using V = DriverSession::Verdict;
    // The steps keep references to these strings, so both must live as long as the cases. Putting
    // kAllowed straight into a step would refer to a temporary string.
    const std::string a = kAllowed;
    const std::string b = kReader;
    struct Step {
        const std::string& origin;
        const char* method;
        int second;
        V verdict;
    };
    const int idle = static_cast<int>(kSessionIdle.count());
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The idle case counts from second 20, the holder's last call, not from the link at 0: at 20 +
    // idle - 1 the other origin is still refused, at 20 + idle it gets the driver. So its refused
    // call did not prolong the hold. In the settings case, b's readCommReg does not make b the
    // last user, as a's next call runs without a reset.
    const Case kCases[] = {
        {"the first caller takes a fresh driver; its own calls never reset it",
         {{a, "rf_load_key", 0, V::run},
          {a, "rf_link_com", 1, V::run},
          {a, "rf_rd_card", 2, V::run}}},
        {"a link holds the driver; the settings are never held",
         {{a, "rf_link_com", 0, V::run},
          {b, "rf_unlink_com", 1, V::busy},
          {b, "rf_link_com", 2, V::busy},
          {b, "readCommReg", 3, V::run},
          {a, "rf_rd_card", 4, V::run}}},
        {"after rf_unlink_com the next origin gets the driver reset",
         {{a, "rf_link_com", 0, V::run},
          {a, "rf_unlink_com", 1, V::run},
          {b, "rf_rd_cardnum", 2, V::runAfterReset},
          {a, "rf_rd_cardnum", 3, V::runAfterReset}}},
        {"a failed link holds as well: the port may be open",
         {{a, "rf_link_com1", 0, V::run}, {b, "rf_card", 1, V::busy}}},
        {"the idle time counts from the holder's last call",
         {{a, "rf_link_com", 0, V::run},
          {a, "rf_card", 20, V::run},
          {b, "rf_card", 20 + idle - 1, V::busy},
          {b, "rf_card", 20 + idle, V::runAfterReset},
          {a, "rf_rd_card", 20 + idle + 1, V::runAfterReset}}},
        {"the new holder's own link holds against the old one",
         {{a, "rf_link_com", 0, V::run},
          {b, "rf_link_com", idle, V::runAfterReset},
          {a, "rf_unlink_com", idle + 1, V::busy},
          {b, "rf_rd_card", idle + 2, V::run}}},
        {"without a link nothing is held, yet each handover resets",
         {{a, "rf_load_key", 0, V::run},
          {b, "rf_rd_card", 1, V::runAfterReset},
          {b, "rf_rd_card", 2, V::run},
          {a, "rf_load_key", 3, V::runAfterReset}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // One session serves all steps of a case, so each verdict depends on the steps before it,
        // and the next case starts fresh.
        DriverSession session;
        const DriverSession::TimePoint start{};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + s.method);
            const BridgeMethod* m = FindMethod(s.method);
            ASSERT_NE(m, nullptr);
            // The time is passed in, so idle periods are tested without waiting.
            EXPECT_EQ(session.Admit(s.origin, *m, start + std::chrono::seconds(s.second)),
                      s.verdict);
        }
    }
}

TEST(Utf, RoundTripsEveryPlaneAndRepairsLoneSurrogates) {
    const std::string text = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
    const auto wide = Utf8ToUtf16(text);
    // The characters take one, two, three and four bytes in UTF-8. In UTF-16 the first three need
    // one unit each and the emoji two, which makes five; index 3 is therefore the first half of
    // its pair.
    ASSERT_EQ(wide.size(), 5u);
    EXPECT_EQ(static_cast<char16_t>(wide[3]), 0xD83D);
    EXPECT_EQ(Utf16ToUtf8(wide.data(), wide.size()), text);
    // Neither surrogate has its partner beside it. Each becomes U+FFFD, the bytes ef bf bd, and
    // the x between them is kept.
    const OLECHAR lone[] = {0xD800, 'x', 0xDC00};
    EXPECT_EQ(Utf16ToUtf8(lone, 3), "\xef\xbf\xbdx\xef\xbf\xbd");
}

TEST(CallQueue, RunsJobsOneAtATimeInTheOrderTheyArrived) {
    CallQueue queue;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    queue.Post([gate] { gate.wait(); });  // holds the queue while the others line up
    std::vector<int> order;
    for (int i = 0; i < 200; ++i) {
        queue.Post([&order, i] { order.push_back(i); });
    }
    // The gate opens only after all 200 jobs are posted, so they really wait in line. This also
    // needs Post to return without waiting for its job, or the test would hang at the first one.
    release.set_value();
    // Run returns when its own job is done. As that job is the last in line, the 200 before it
    // have finished too, and order can be read without a lock.
    queue.Run([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(CallQueue, CallsFromManyThreadsRunOnOneThreadNeverTogether) {
    CallQueue queue;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                queue.Run([&] {
                    // The counter must be 0 on entry; any other value means that a second job is
                    // running at this moment.
                    if (inside.fetch_add(1) != 0) {
                        overlaps.fetch_add(1);
                    }
                    // The set has no lock of its own and relies on the queue running one job at a
                    // time.
                    threads.insert(std::this_thread::get_id());
                    // Gives other threads a chance to run while the counter stands at 1, so that
                    // jobs which could overlap are more likely to do so.
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    done.fetch_add(1);
                });
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    // 8 clients with 50 calls each make 400. Run waits for its job, so once the clients are joined
    // no job is left open.
    EXPECT_EQ(done.load(), 400);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(threads.size(), 1u);
}

// Calls that follow each other closely find the queue's thread awake; a queue left idle sleeps
// (it never stays awake for long), and a call then wakes it once.
TEST(CallQueue, CloseCallsFindItAwakeAndAnIdleQueueSleeps) {
    CallQueue queue;
    queue.Run([] {});
    const std::size_t before = queue.wakeups();
    int ran = 0;
    for (int i = 0; i < 200; ++i) {
        queue.Run([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 200);
    // A loaded machine may hold the caller up past the short wait now and then, not for most.
    EXPECT_LT(queue.wakeups() - before, 100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t idle = queue.wakeups();
    queue.Run([&ran] { ++ran; });
    EXPECT_EQ(queue.wakeups(), idle + 1) << "asleep after the short wait";
}

// Calls longer than a caller's short wait: each caller sleeps and is woken by its result, from
// many threads, each result to its own caller.
TEST(CallQueue, CallersThatOutwaitTheShortWaitSleepAndAreWokenByTheirOwnResult) {
    CallQueue queue;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 6; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                int got = -1;
                queue.Run([&got, c, i] {
                    std::this_thread::sleep_for(CallQueue::kWaitSpin * 2);
                    got = c * 100 + i;
                });
                wrong += got == c * 100 + i ? 0 : 1;
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
