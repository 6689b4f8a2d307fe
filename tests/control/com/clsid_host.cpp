// A small script host: creates the control by its class identifier and hands it to JScript or
// VBScript as the named item "card", runs a script file, then prints the script's variable
// "out". Exit code 0 only when the script ran without a script error.
//
//   clsid_host <JScript|VBScript> <script file>
#include <windows.h>
// After windows.h, which it needs.
#include <activscp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pavona_h.h"

namespace {

// IActiveScriptParse (32-bit); the import library lacks its identifier.
const IID kIidActiveScriptParse = {
    0xbb1a2ae2, 0xa4f9, 0x11cf, {0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64}};

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted: the two UTF-8 bytes C3 A9 give n = 1 and a string of one character. Empty input
// gives n = 0 and an empty result.
std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

// Takes a counted length instead of looking for a terminator, so a BSTR with a null character
// inside is written whole. A length of 0 prints just the newline.
void Print(const wchar_t* text, UINT length) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
}

// The reference counts are constants because the object is a local of Run: no Release by the
// engine can destroy it. In exchange the engine must let go of it before Run's frame ends.
class Site : public IActiveScriptSite {
  public:
    explicit Site(IUnknown* card) : card_(card) {}
    // Set by OnScriptError and read by Run after both parses, so a reported script error makes the
    // exit code 1 whatever the parse calls return.
    bool failed = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IActiveScriptSite)) {
            *ppv = static_cast<IActiveScriptSite*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on main's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                                          ITypeInfo** info) override {
        // Both outputs are cleared before the name is looked at, so an unknown name leaves no
        // stale pointer with the engine.
        if (info != nullptr) {
            *info = nullptr;
        }
        if (item != nullptr) {
            *item = nullptr;
        }
        // Compared without regard to case, since VBScript names have no case.
        if (lstrcmpiW(name, L"card") != 0) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr) {
            // The engine receives a reference of its own and releases it later; Run's reference
            // stays untouched.
            card_->AddRef();
            *item = card_;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
        failed = true;
        // Zeroed first, so that the three SysFreeString calls below get null, which they accept,
        // when GetExceptionInfo fails. When it succeeds, the strings belong to this caller.
        EXCEPINFO e{};
        if (SUCCEEDED(error->GetExceptionInfo(&e)) && e.bstrDescription != nullptr) {
            std::fputs("script error: ", stdout);
            Print(e.bstrDescription, SysStringLen(e.bstrDescription));
        } else {
            std::puts("script error");
        }
        SysFreeString(e.bstrSource);
        SysFreeString(e.bstrDescription);
        SysFreeString(e.bstrHelpFile);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

  private:
    IUnknown* card_;
};

template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    // Overwrites p without releasing it, so it is meant for an empty Ref.
    void** out() { return reinterpret_cast<void**>(&p); }
};

int Run(const wchar_t* language, const std::wstring& code) {
    Ref<IUnknown> card;
    HRESULT hr =
        CoCreateInstance(CLSID_RfCard, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, card.out());
    if (FAILED(hr)) {
        std::printf("CoCreateInstance by class identifier: 0x%08lx\n", hr);
        return 2;
    }
    CLSID engineId{};
    Ref<IActiveScript> engine;
    Ref<IActiveScriptParse> parse;
    if (FAILED(CLSIDFromProgID(language, &engineId)) ||
        FAILED(CoCreateInstance(engineId, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                engine.out())) ||
        FAILED(engine.p->QueryInterface(kIidActiveScriptParse, parse.out()))) {
        std::puts("no script engine");
        return 2;
    }
    Site site(card.p);
    // The site comes first because the engine asks it for "card" through GetItemInfo. Once the
    // engine is started, ParseScriptText runs the code at once.
    if (FAILED(engine.p->SetScriptSite(&site)) || FAILED(parse.p->InitNew()) ||
        FAILED(engine.p->AddNamedItem(L"card", SCRIPTITEM_ISVISIBLE)) ||
        FAILED(engine.p->SetScriptState(SCRIPTSTATE_STARTED))) {
        std::puts("script engine refused to start");
        return 2;
    }
    EXCEPINFO e{};
    hr = parse.p->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 1, 0, nullptr, &e);
    VARIANT out;
    VariantInit(&out);
    // Evaluates the name as an expression in the same engine, so it sees the global the script
    // left. It runs even after a failed script, so that output gathered up to the error is still
    // printed.
    const HRESULT got = parse.p->ParseScriptText(L"out", nullptr, nullptr, nullptr, 0, 1,
                                                 SCRIPTTEXT_ISEXPRESSION, &out, &e);
    // Converted in place, so a number 5 prints as 5. A value that has no text form prints nothing
    // and does not change the exit code.
    if (SUCCEEDED(got) && SUCCEEDED(VariantChangeType(&out, &out, 0, VT_BSTR))) {
        Print(out.bstrVal, SysStringLen(out.bstrVal));
    }
    VariantClear(&out);
    // Makes the engine drop its site while site still exists; as a later local, site is destroyed
    // before engine and parse.
    engine.p->Close();
    // The conditional binds last, so 1 covers all three failures; 2 is kept for a setup that
    // failed.
    return FAILED(hr) || FAILED(got) || site.failed ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::puts("usage: clsid_host <JScript|VBScript> <script file>");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::puts("cannot read the script");
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (FAILED(CoInitialize(nullptr))) {
        return 2;
    }
    // Run's Ref objects release their interfaces before it returns, which must happen before
    // CoUninitialize.
    const int rc = Run(argv[1], Wide(text.str()));
    CoUninitialize();
    return rc;
}
