// The control's conversion of caller texts into the driver's narrow buffers and of the driver's
// results and output texts into result strings, through CRfCard over the recording test driver,
// in the UTF-8 default locale.
//
// Property: no crash, no sanitizer report, every method returns S_OK with a result string, and
// - a caller text that does not fit its buffer is refused (-9002) and the driver is not called;
//   one that fits reaches the driver zero-filled, and an ASCII text byte for byte;
// - the result is "<code>|" or "<code>|<text>|" with the driver's code, at most 112 characters;
//   the text is the driver's output up to its first zero byte or its buffer's size less one,
//   exactly so when that is ASCII; output that is not valid UTF-8 gives an empty result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "rfcard.h"
#include "test_support.h"
#include "text_convert.h"

namespace {

struct Method {
    const char* name;
    int texts;        // caller texts (each into a 30-byte buffer, rf_wr_card's into 60)
    int output_size;  // 0: a code result
};

constexpr Method kMethods[] = {
    {"rf_rd_card", 0, 60},      {"rf_rd_cardnum", 0, 30}, {"Encry_Id", 2, 100},
    {"rf_load_key_look", 2, 0}, {"rf_wr_card", 1, 0},
};

bool ascii(const std::u16string& s) {
    for (const char16_t c : s) {
        if (c == 0 || c >= 0x80) {
            return false;
        }
    }
    return true;
}

std::u16string u16_of(const std::string& ascii_text) {
    return std::u16string(ascii_text.begin(), ascii_text.end());
}

HRESULT call(CRfCard& card, int method, int code, BSTR* texts, BSTR* retstr) {
    switch (method) {
        case 0:
            return card.rf_rd_card(code, 1, 2, 16, retstr);
        case 1:
            return card.rf_rd_cardnum(retstr);
        case 2:
            return card.Encry_Id(texts[0], texts[1], retstr);
        case 3:
            return card.rf_load_key_look(texts[0], texts[1], retstr);
        default:
            return card.rf_wr_card(0, 1, 2, 16, texts[0], retstr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CRfCard card(VariantFolder("full"));
    static TestDriver driver(VariantFolder("full"));
    RF_FUZZ_CHECK(driver.ok());

    rf_fuzz::Input in(data, size);
    const int method = in.byte() % (sizeof kMethods / sizeof kMethods[0]);
    const Method& m = kMethods[method];
    const int code = static_cast<int>(in.u32());
    const std::string output = in.sized_text(120);
    std::u16string texts[2];
    BSTR bstrs[2] = {nullptr, nullptr};
    for (int i = 0; i < m.texts; ++i) {
        const std::size_t units = in.byte() % 70;
        for (std::size_t u = 0; u < units && !in.empty(); ++u) {
            texts[i].push_back(static_cast<char16_t>(in.u16()));
        }
        bstrs[i] = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(texts[i].data()),
                                     static_cast<unsigned int>(texts[i].size()));
    }

    driver.Reset();
    driver.Script(m.name, code, output, false);
    BSTR result = nullptr;
    RF_FUZZ_CHECK(call(card, method, code, bstrs, &result) == S_OK);
    RF_FUZZ_CHECK(result != nullptr);
    const std::u16string got = Take(result);
    for (BSTR b : bstrs) {
        SysFreeString(b);
    }
    RF_FUZZ_CHECK(got.size() <= 112);

    // The caller texts: refused when one does not fit, else as the driver received them: the
    // converted text, zero-filled to its buffer's size and so always terminated (a text with a
    // zero character in it reaches the driver cut there).
    const std::size_t text_size = method == 4 ? 60 : 30;
    char expected[2][60] = {};
    bool refused = false;
    for (int i = 0; i < m.texts; ++i) {
        refused = refused ||
                  !WideToAnsi(reinterpret_cast<const OLECHAR*>(texts[i].data()),
                              static_cast<unsigned int>(texts[i].size()), expected[i], text_size);
    }
    const std::vector<TdrvCall> calls = driver.Calls();
    if (refused) {
        RF_FUZZ_CHECK(calls.empty());
        RF_FUZZ_CHECK(got == (m.output_size ? u"-9002||" : u"-9002|"));
        return 0;
    }
    RF_FUZZ_CHECK(calls.size() == 1);
    const int first_text = method == 4 ? 4 : 0;
    for (int i = 0; i < m.texts; ++i) {
        const TdrvArg& arg = calls[0].args[first_text + i];
        RF_FUZZ_CHECK(arg.kind == kTdrvText);
        RF_FUZZ_CHECK(static_cast<std::size_t>(arg.size) == text_size);
        RF_FUZZ_CHECK(std::memcmp(arg.bytes, expected[i], text_size) == 0);
        RF_FUZZ_CHECK(arg.bytes[text_size - 1] == 0);
        if (ascii(texts[i])) {
            RF_FUZZ_CHECK(std::string(reinterpret_cast<const char*>(arg.bytes)) ==
                          std::string(texts[i].begin(), texts[i].end()));
        }
    }

    // The result string.
    const std::u16string prefix = u16_of(std::to_string(code) + "|");
    if (m.output_size == 0) {
        RF_FUZZ_CHECK(got == prefix);
        return 0;
    }
    const std::size_t cap = static_cast<std::size_t>(m.output_size) - 1;
    const std::string shown = output.substr(0, std::min(output.find('\0'), cap));
    const std::u16string shown16(shown.begin(), shown.end());
    if (ascii(shown16)) {
        RF_FUZZ_CHECK(got == prefix + shown16 + u"|");
    } else if (!got.empty()) {
        RF_FUZZ_CHECK(got.compare(0, prefix.size(), prefix) == 0 && got.back() == u'|');
    }
    return 0;
}
