// Writes the installer's registry entries of the control from the control itself: runs its
// DllRegisterServer with the registry's roots redirected to a scratch key, then writes every key
// and value it made as a wixl include file. So the installer registers exactly what regsvr32
// registers, from the one declaration the control carries (its scripts and type library), with
// the module's path and folder replaced by the installer's names for them.
//
//   registry_capture <Pavona.dll> <file id> <folder id> <output .wxi>
//
// Runs under Wine at build time; exit code 0 only when the file was written.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "win32_text.h"

namespace {

struct Root {
    HKEY predefined;
    const wchar_t* name;  // the installer's name of the root
};
const Root kRoots[] = {
    {HKEY_CLASSES_ROOT, L"HKCR"}, {HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_CURRENT_USER, L"HKCU"}};

using Key = rfwin::RegistryKey;
using rfwin::Utf8;

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Square brackets are the installer's property syntax: written as its escapes.
std::wstring Formatted(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'[') {
            out += L"[\\[]";
        } else if (c == L']') {
            out += L"[\\]]";
        } else {
            out += c;
        }
    }
    return out;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct Names {
    std::wstring module;    // the control's full path at capture
    std::wstring folder;    // its folder, without the final backslash
    std::wstring fileId;    // the installer's id of the installed file
    std::wstring folderId;  // the installer's id of the installed folder
};

// A value as the installer writes it: the module's path and folder by the installer's names.
std::wstring InstallerValue(const std::wstring& data, const Names& names) {
    if (SamePath(data, names.module)) {
        return L"[#" + names.fileId + L"]";
    }
    if (SamePath(data, names.folder)) {
        return L"[" + names.folderId + L"]";
    }
    return Formatted(data);
}

bool Write(HKEY key, const std::wstring& root, const std::wstring& path, const Names& names,
           std::string* out, std::vector<std::wstring>* paths) {
    if (!path.empty()) {
        paths->push_back(path);
    }
    DWORD values = 0;
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::string where = "Root=\"" + Utf8(root) + "\" Key=\"" + XmlText(Utf8(path)) + "\"";
    if (values == 0 && subkeys == 0 && !path.empty()) {
        // A key that is there for its name alone: made at install, removed at uninstall.
        *out += "  <RegistryValue " + where + " Name=\"*\" Type=\"string\" Value=\"\"/>\n";
    }
    for (DWORD i = 0; i < values; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS) {
            return false;
        }
        std::vector<BYTE> data(bytes + sizeof(wchar_t));
        nameLength = 16384;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &bytes) !=
            ERROR_SUCCESS) {
            return false;
        }
        std::string typed;
        if (type == REG_SZ) {
            const std::wstring text(reinterpret_cast<const wchar_t*>(data.data()));
            typed = "Type=\"string\" Value=\"" + XmlText(Utf8(InstallerValue(text, names))) + "\"";
        } else if (type == REG_DWORD) {
            DWORD number = 0;
            memcpy(&number, data.data(), sizeof number);
            typed = "Type=\"integer\" Value=\"" + std::to_string(number) + "\"";
        } else {
            std::fprintf(stderr, "registry_capture: value of type %lu in %s\n", type,
                         Utf8(path).c_str());
            return false;
        }
        const std::string named =
            nameLength == 0 ? std::string() : " Name=\"" + XmlText(Utf8(name)) + "\"";
        *out += "  <RegistryValue " + where + named + " " + typed + "/>\n";
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return false;
        }
        Key sub;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, sub.out()) != ERROR_SUCCESS) {
            return false;
        }
        const std::wstring subPath = path.empty() ? name : path + L"\\" + name;
        if (!Write(sub.get(), root, subPath, names, out, paths)) {
            return false;
        }
    }
    return true;
}

std::wstring FullPath(const wchar_t* path) {
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(full, n);
}

bool Exists(HKEY root, const std::wstring& path) {
    Key key;
    return path.empty() ||
           RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS;
}

std::wstring Parent(const std::wstring& path) {
    const std::wstring::size_type slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A row for each key the control's unregistration removes while it keeps the parent.
std::string OwnKeys(HKEY redirected, const std::wstring& root,
                    const std::vector<std::wstring>& paths) {
    std::string out;
    for (const std::wstring& path : paths) {
        if (!Exists(redirected, path) && Exists(redirected, Parent(path))) {
            out += "  <RegistryValue Root=\"" + Utf8(root) + "\" Key=\"" + XmlText(Utf8(path)) +
                   "\" Name=\"-\" Type=\"string\" Value=\"\"/>\n";
        }
    }
    return out;
}

using ServerFn = HRESULT(STDAPICALLTYPE*)();

ServerFn Entry(HMODULE module, const char* name) {
    return module == nullptr
               ? nullptr
               : reinterpret_cast<ServerFn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: registry_capture <Pavona.dll> <file id> <folder id> <out>\n");
        return 2;
    }
    Names names;
    names.module = FullPath(argv[1]);
    names.folder = names.module.substr(0, names.module.find_last_of(L"\\/"));
    names.fileId = argv[2];
    names.folderId = argv[3];

    // Each root goes to a scratch key of its own below the current user's, for this process.
    const std::wstring scratch =
        L"Software\\rfstack-registry-capture-" + std::to_wstring(GetCurrentProcessId());
    Key redirected[3];
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        ok = RegCreateKeyExW(HKEY_CURRENT_USER, (scratch + L"\\" + kRoots[i].name).c_str(), 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, redirected[i].out(),
                             nullptr) == ERROR_SUCCESS;
    }
    HRESULT registered = E_FAIL;
    HRESULT unregistered = E_FAIL;
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!-- Made by registry_capture from the control's DllRegisterServer. -->\n"
        "<Include>\n";
    if (ok) {
        for (int i = 0; i < 3 && ok; ++i) {
            ok = RegOverridePredefKey(kRoots[i].predefined, redirected[i].get()) == ERROR_SUCCESS;
        }
        HMODULE module = ok ? LoadLibraryW(names.module.c_str()) : nullptr;
        const ServerFn registerServer = Entry(module, "DllRegisterServer");
        const ServerFn unregisterServer = Entry(module, "DllUnregisterServer");
        registered = registerServer == nullptr ? E_FAIL : registerServer();
        std::vector<std::wstring> paths[3];
        for (int i = 0; i < 3 && ok && SUCCEEDED(registered); ++i) {
            ok = Write(redirected[i].get(), kRoots[i].name, L"", names, &text, &paths[i]);
        }
        if (ok && SUCCEEDED(registered) && unregisterServer != nullptr) {
            unregistered = unregisterServer();
        }
        for (int i = 0; i < 3 && SUCCEEDED(unregistered); ++i) {
            text += OwnKeys(redirected[i].get(), kRoots[i].name, paths[i]);
        }
        if (module != nullptr) {
            FreeLibrary(module);
        }
        for (const Root& root : kRoots) {
            RegOverridePredefKey(root.predefined, nullptr);
        }
    }
    text += "</Include>\n";
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch.c_str());
    if (!ok || FAILED(registered) || FAILED(unregistered)) {
        std::fprintf(stderr, "registry_capture: registration failed (0x%08lx, 0x%08lx)\n",
                     static_cast<unsigned long>(registered),
                     static_cast<unsigned long>(unregistered));
        return 1;
    }
    std::ofstream out(argv[4], std::ios::binary);
    out << text;
    return out.good() ? 0 : 1;
}
