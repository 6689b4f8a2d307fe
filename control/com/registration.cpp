// Registration of the server: the two scripts through the registrar over the Windows registry,
// and the type library.
#include <string>

#include "pavona_module.h"
#include "registrar.h"
#include "resource.h"
#include "win32_text.h"

namespace {

const char kAppId[] = "{573A714C-1EDD-4316-AE5E-7D7E578772F3}";

using rfwin::Utf8;
using rfwin::Wide;
using HandleKey = rfwin::RegistryKey;

// The Windows registry; the classes root is the current user's classes under per-user
// registration.
class WindowsRegistry : public pavona::RegistryTarget {
  public:
    explicit WindowsRegistry(bool perUser) : perUser_(perUser) {}

    long CreateKey(pavona::RegRoot root, const std::string& path) override {
        HandleKey key;
        // Also succeeds when the key is already there, and creates missing parents on the way. The
        // handle is closed on return; SetString opens the key again by its path.
        return RegCreateKeyExW(Root(root), Path(root, path).c_str(), 0, nullptr, 0,
                               KEY_READ | KEY_WRITE, nullptr, key.out(), nullptr);
    }

    long SetString(pavona::RegRoot root, const std::string& path, const std::string& name,
                   const std::string& data) override {
        HandleKey key;
        // Opens without creating, so a missing key comes back as an error status. Register calls
        // CreateKey on the same path first.
        const long opened =
            RegOpenKeyExW(Root(root), Path(root, path).c_str(), 0, KEY_SET_VALUE, key.out());
        if (opened != ERROR_SUCCESS) {
            return opened;
        }
        const std::wstring text = Wide(data);
        // REG_SZ data is counted in bytes and includes the terminator: "abc" gives (3 + 1) * 2 =
        // 8.
        const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(key.get(), name.empty() ? nullptr : Wide(name).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    }

    long DeleteTree(pavona::RegRoot root, const std::string& path) override {
        const long status = RegDeleteTreeW(Root(root), Path(root, path).c_str());
        // Unregistering twice, or after a partial registration, must not stop at a key that is
        // already gone.
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }

  private:
    HKEY Root(pavona::RegRoot root) const {
        switch (root) {
            case pavona::RegRoot::classesRoot:
                // Works together with Path, and both must test the same condition. Under per-user
                // registration the classes path CLSID\X becomes Software\Classes\CLSID\X below
                // HKEY_CURRENT_USER. The other two roots are not redirected.
                return perUser_ ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
            case pavona::RegRoot::currentUser:
                return HKEY_CURRENT_USER;
            case pavona::RegRoot::localMachine:
                break;
        }
        return HKEY_LOCAL_MACHINE;
    }
    std::wstring Path(pavona::RegRoot root, const std::string& path) const {
        const bool classes = perUser_ && root == pavona::RegRoot::classesRoot;
        return (classes ? L"Software\\Classes\\" : L"") + Wide(path);
    }
    bool perUser_;
};

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A buffer that is too small yields a cut-off path and a return value equal to its size,
        // so only a smaller n means the path is complete. Otherwise the buffer doubles, from 260
        // to 520 and so on. An empty string reports failure.
        const DWORD n =
            GetModuleFileNameW(gPavonaModule.instance, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::wstring();
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool PerUser() {
    return gPavonaModule.perUser != 0;
}

HRESULT RunScript(int id, pavona::RegMode mode) {
    HRSRC found = FindResourceW(gPavonaModule.instance, MAKEINTRESOURCEW(id), L"REGISTRY");
    HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(gPavonaModule.instance, found);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr) {
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    // Resource data carries no terminator, so the length has to come from SizeofResource.
    const std::string text(static_cast<const char*>(bytes),
                           SizeofResource(gPavonaModule.instance, found));
    pavona::RegScript script;
    std::string error;
    // The whole script is parsed before the first registry call, so a script that can't be read
    // leaves the registry untouched.
    if (!pavona::ParseRegScript(text, {{"MODULE", Utf8(ModulePath())}, {"APPID", kAppId}}, &script,
                                &error)) {
        return DISP_E_EXCEPTION;  // the registrar's status for a script it cannot read
    }
    WindowsRegistry registry(PerUser());
    const long status = pavona::RunRegScript(script, mode, registry);
    // Wraps the Win32 status as an HRESULT: ERROR_ACCESS_DENIED, 5, becomes 0x80070005.
    return status == 0 ? S_OK : HRESULT_FROM_WIN32(status);
}

// An entry of OLEAUT32.DLL for per-user registration, when it has one.
template <typename Function>
Function PerUserEntry(const char* name) {
    // GetModuleHandleW adds no reference, so there is nothing to free. A null result, for a
    // missing module or entry, makes the callers use the machine-wide function instead.
    HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
    return oleaut == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(oleaut, name)));
}

using RegisterFn = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using UnregisterFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// Releases the type library on every return path, including those where loading failed and the
// pointer is still null. Like HandleKey it is not copyable, because each copy would release the
// same reference.
class TypeLibHandle {
  public:
    TypeLibHandle() = default;
    ~TypeLibHandle() {
        if (lib_ != nullptr) {
            lib_->lpVtbl->Release(lib_);
        }
    }
    TypeLibHandle(const TypeLibHandle&) = delete;
    TypeLibHandle& operator=(const TypeLibHandle&) = delete;
    ITypeLib** out() { return &lib_; }
    ITypeLib* get() const { return lib_; }

  private:
    ITypeLib* lib_ = nullptr;
};

HRESULT RegisterTypeLibrary() {
    std::wstring path = ModulePath();
    TypeLibHandle lib;
    // REGKIND_NONE loads the library without registering it, which leaves the choice between
    // per-user and machine-wide registration to the code below.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.out());
    if (FAILED(hr)) {
        return hr;
    }
    // The folder of the library's help file, when it names one.
    std::wstring helpDir;
    BSTR helpFile = nullptr;
    // Index -1 asks about the library itself instead of one of its types. The returned string
    // belongs to the caller, hence the SysFreeString.
    if (SUCCEEDED(lib.get()->lpVtbl->GetDocumentation(lib.get(), -1, nullptr, nullptr, nullptr,
                                                      &helpFile)) &&
        helpFile != nullptr) {
        const std::wstring file(helpFile, SysStringLen(helpFile));
        // C:\App\card.hlp gives C:\App. A name without any slash leaves helpDir empty, and a null
        // folder is passed on.
        const std::wstring::size_type slash = file.find_last_of(L"\\/");
        if (slash != std::wstring::npos) {
            helpDir = file.substr(0, slash);
        }
        SysFreeString(helpFile);
    }
    OLECHAR* dir = helpDir.empty() ? nullptr : &helpDir[0];
    RegisterFn perUser = PerUser() ? PerUserEntry<RegisterFn>("RegisterTypeLibForUser") : nullptr;
    return perUser != nullptr ? perUser(lib.get(), &path[0], dir)
                              : RegisterTypeLib(lib.get(), &path[0], dir);
}

HRESULT UnregisterTypeLibrary() {
    TypeLibHandle lib;
    HRESULT hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, lib.out());
    if (FAILED(hr)) {
        return hr;
    }
    TLIBATTR* attr = nullptr;
    hr = lib.get()->lpVtbl->GetLibAttr(lib.get(), &attr);
    if (FAILED(hr)) {
        return hr;
    }
    // Copied because the attribute block must not be read once it has been handed back with
    // ReleaseTLibAttr. The identity comes from the library in this module, so no version numbers
    // need to be kept in step here.
    const TLIBATTR a = *attr;
    lib.get()->lpVtbl->ReleaseTLibAttr(lib.get(), attr);
    UnregisterFn perUser =
        PerUser() ? PerUserEntry<UnregisterFn>("UnRegisterTypeLibForUser") : nullptr;
    return perUser != nullptr
               ? perUser(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind)
               : UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
}

// Runs the steps in the system's default locale and puts the thread's own back afterwards.
class SystemThreadLocale {
  public:
    // The previous locale is read before it is replaced. The destructor puts it back on every
    // return path, so the calling thread does not keep the system locale.
    SystemThreadLocale() : previous_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemThreadLocale() { SetThreadLocale(previous_); }
    SystemThreadLocale(const SystemThreadLocale&) = delete;
    SystemThreadLocale& operator=(const SystemThreadLocale&) = delete;

  private:
    LCID previous_;
};

}  // namespace

HRESULT RegisterServer() {
    const SystemThreadLocale locale;
    // Each step runs only if the one before succeeded. A failure leaves the earlier steps in
    // place; undoing them takes a call to UnregisterServer with everyStep.
    HRESULT hr = RunScript(IDR_PAVONA, pavona::RegMode::registering);
    if (SUCCEEDED(hr)) {
        hr = RunScript(IDR_RFCARD, pavona::RegMode::registering);
    }
    if (SUCCEEDED(hr)) {
        hr = RegisterTypeLibrary();
    }
    return hr;
}

HRESULT UnregisterServer(UnregisterMode mode) {
    const SystemThreadLocale locale;
    const bool all = mode == UnregisterMode::everyStep;
    HRESULT hr = RunScript(IDR_RFCARD, pavona::RegMode::unregistering);
    if (SUCCEEDED(hr) || all) {
        const HRESULT step = UnregisterTypeLibrary();
        // Keeps the first failure. In everyStep mode, if the class script fails and the type
        // library step succeeds, the result is still the class script's status. In stopAtFailure
        // mode hr is a success whenever this line is reached, so it takes the step's result.
        hr = FAILED(hr) ? hr : step;
    }
    if (SUCCEEDED(hr) || all) {
        const HRESULT step = RunScript(IDR_PAVONA, pavona::RegMode::unregistering);
        hr = FAILED(hr) ? hr : step;
    }
    return hr;
}
