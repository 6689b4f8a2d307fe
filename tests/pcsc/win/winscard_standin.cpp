// A stand-in winscard.dll for the Windows tests (Wine's own answers every call with "no
// service"): one reader, or the readers the test names, with the simulator's card model in the
// process, answering the storage-card commands as rfsim --vpcd does. The test steers it through
// the Standin* entry points; the state lives as long as the DLL stays loaded (the test keeps it).
// Lean: the full windows.h declares the real PC/SC functions, which this file defines.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_image.h"
#include "storage_card.h"

#ifndef STANDIN_KEY
#error "STANDIN_KEY (the default card's key, 12 hex digits) must be defined by the build"
#endif

namespace {

using Context = ULONG_PTR;
using CardHandle = ULONG_PTR;

constexpr LONG kSuccess = 0;
constexpr LONG kInvalidHandle = static_cast<LONG>(0x80100003);
constexpr LONG kInsufficientBuffer = static_cast<LONG>(0x80100008);
constexpr LONG kUnknownReader = static_cast<LONG>(0x80100009);
constexpr LONG kNoSmartcard = static_cast<LONG>(0x8010000C);
constexpr LONG kNoService = static_cast<LONG>(0x8010001D);
constexpr LONG kNoReaders = static_cast<LONG>(0x8010002E);
constexpr LONG kRemovedCard = static_cast<LONG>(0x80100069);
constexpr DWORD kProtocolT1 = 2;

rfsim::Key initial_key() {
    const std::string hex = STANDIN_KEY;
    rfsim::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return key;
}

struct Standin {
    rfsim::Reader reader{{rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, initial_key())}};
    rfsim::StorageCard card{reader};
    std::vector<std::string> readers{"Stand-in Reader 00"};
    bool service = true;
    int remove_after = -1;  // transmits before the card leaves; -1: never
    Context next_context = 0x100;
    CardHandle handle = 0;  // the connected card, 0 for none
};

Standin& standin() {
    static Standin s;
    return s;
}

}  // namespace

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD, LPCVOID, LPCVOID, Context* context) {
    Standin& s = standin();
    if (!s.service) {
        return kNoService;
    }
    *context = ++s.next_context;
    return kSuccess;
}

LONG WINAPI SCardReleaseContext(Context) {
    return kSuccess;
}

LONG WINAPI SCardListReadersA(Context, LPCSTR, LPSTR readers, DWORD* length) {
    const Standin& s = standin();
    if (s.readers.empty()) {
        return kNoReaders;
    }
    std::string multi;
    for (const auto& r : s.readers) {
        multi += r;
        multi += '\0';
    }
    multi += '\0';
    if (readers != nullptr) {
        if (*length < multi.size()) {
            return kInsufficientBuffer;
        }
        std::memcpy(readers, multi.data(), multi.size());
    }
    *length = static_cast<DWORD>(multi.size());
    return kSuccess;
}

LONG WINAPI SCardConnectA(Context, LPCSTR reader, DWORD, DWORD, CardHandle* card, DWORD* protocol) {
    Standin& s = standin();
    if (s.readers.empty() || reader != s.readers.front()) {
        return kUnknownReader;  // only the first reader has a card slot
    }
    if (s.reader.in_field() < 0) {
        return kNoSmartcard;
    }
    s.card.power_cycle();
    s.handle = reinterpret_cast<CardHandle>(&s) + s.next_context++;
    *card = s.handle;
    *protocol = kProtocolT1;
    return kSuccess;
}

LONG WINAPI SCardTransmit(CardHandle card, const void*, const BYTE* command, DWORD length, void*,
                          BYTE* response, DWORD* response_length) {
    Standin& s = standin();
    if (card != s.handle || card == 0) {
        return kInvalidHandle;
    }
    if (s.remove_after == 0) {
        s.remove_after = -1;
        s.reader.remove();
    }
    if (s.remove_after > 0) {
        --s.remove_after;
    }
    if (s.reader.in_field() < 0) {
        return kRemovedCard;
    }
    const rfsim::Answer a = s.card.handle(command, length);
    std::vector<BYTE> out(a.data.begin(), a.data.end());
    out.push_back(static_cast<BYTE>(a.sw >> 8));
    out.push_back(static_cast<BYTE>(a.sw & 0xFF));
    if (*response_length < out.size()) {
        return kInsufficientBuffer;
    }
    std::memcpy(response, out.data(), out.size());
    *response_length = static_cast<DWORD>(out.size());
    return kSuccess;
}

LONG WINAPI SCardDisconnect(CardHandle card, DWORD) {
    Standin& s = standin();
    if (card != s.handle) {
        return kInvalidHandle;
    }
    s.handle = 0;
    return kSuccess;
}

// Steering for the tests.
void WINAPI StandinSetService(BOOL running) {
    standin().service = running != FALSE;
}
void WINAPI StandinSetReaders(LPCSTR names_separated_by_bars) {
    Standin& s = standin();
    s.readers.clear();
    std::string rest = names_separated_by_bars;
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        s.readers.push_back(rest.substr(0, bar));
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
}
void WINAPI StandinSetCardPresent(BOOL present) {
    Standin& s = standin();
    if (present) {
        s.reader.place(0);
    } else {
        s.reader.remove();
    }
}
void WINAPI StandinRemoveAfter(int transmits) {
    standin().remove_after = transmits;
}
// The card's image as 2048 hex digits into a buffer of at least 2049 bytes.
void WINAPI StandinDump(LPSTR out) {
    const rfsim::Image& image = standin().reader.card(0).image;
    const std::string hex = skerrick_tool::to_hex(image.data(), image.size());
    std::memcpy(out, hex.c_str(), hex.size() + 1);
}

}  // extern "C"
