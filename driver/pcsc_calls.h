// The PC/SC calls of both platforms, written once: each platform file includes its own
// winscard.h (whose names and constants the two systems share), then this header, and fills
// an Api record with its function types, entry-point names and library loader.
//
//   struct Api {
//       using Establish = ...; using Release = ...; using List = ...;
//       using Connect = ...; using Transmit = ...; using Disconnect = ...;
//       static const char* const names[kPcscEntryPoints];  // in the order of PcscEntry
//       static void* load();                                // nullptr when missing
//       static void* find(void* library, const char* name);
//       static void unload(void* library);
//   };
//
// Only a platform file includes it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "pcsc_reader.h"

namespace skerrick {

enum PcscEntry { kEstablish, kRelease, kList, kConnect, kTransmit, kDisconnect };

template <typename Api>
struct PcscCalls {
    template <typename Fn>
    static Fn entry(const PcscSession* s, PcscEntry e) {
        return reinterpret_cast<Fn>(s->entry[e]);
    }

    static std::uint32_t code_of(LONG result) { return static_cast<std::uint32_t>(result); }

    static void unload(PcscSession* s) {
        if (s->library != nullptr) {
            Api::unload(s->library);
        }
        s->library = nullptr;
        s->entry.fill(nullptr);
    }

    static std::uint32_t open(PcscSession* s) {
        s->library = Api::load();
        if (s->library == nullptr) {
            return scard::kNoLibrary;
        }
        for (int i = 0; i < kPcscEntryPoints; ++i) {
            s->entry[i] = Api::find(s->library, Api::names[i]);
            if (s->entry[i] == nullptr) {
                unload(s);
                return scard::kNoLibrary;
            }
        }
        SCARDCONTEXT context = 0;
        const LONG r = entry<typename Api::Establish>(s, kEstablish)(SCARD_SCOPE_USER, nullptr,
                                                                     nullptr, &context);
        if (r != SCARD_S_SUCCESS) {
            unload(s);
            return code_of(r);
        }
        s->context = static_cast<std::uintptr_t>(context);
        s->context_valid = true;
        return scard::kSuccess;
    }

    static std::uint32_t list_readers(PcscSession* s, std::vector<std::string>* names) {
        names->clear();
        const auto list = entry<typename Api::List>(s, kList);
        const auto context = static_cast<SCARDCONTEXT>(s->context);
        DWORD size = 0;
        LONG r = list(context, nullptr, nullptr, &size);
        if (r != SCARD_S_SUCCESS) {
            return code_of(r);
        }
        std::vector<char> text(size + 2, '\0');
        r = list(context, nullptr, text.data(), &size);
        if (r != SCARD_S_SUCCESS) {
            return code_of(r);
        }
        // A multi-string: names ended by a zero byte, the list by an empty name.
        for (const char* name = text.data(); *name != '\0'; name += std::strlen(name) + 1) {
            names->emplace_back(name);
        }
        return scard::kSuccess;
    }

    static std::uint32_t connect(PcscSession* s) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG r = entry<typename Api::Connect>(s, kConnect)(
            static_cast<SCARDCONTEXT>(s->context), s->reader.data(), SCARD_SHARE_SHARED,
            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
        if (r == SCARD_S_SUCCESS) {
            s->card = static_cast<std::uintptr_t>(card);
            s->protocol = static_cast<std::uint32_t>(protocol);
        }
        return code_of(r);
    }

    static std::uint32_t transmit(PcscSession* s, const std::uint8_t* command, std::uint32_t length,
                                  std::uint8_t* response, std::uint32_t* response_length) {
        const SCARD_IO_REQUEST pci{s->protocol, sizeof(SCARD_IO_REQUEST)};
        DWORD received = *response_length;
        const LONG r = entry<typename Api::Transmit>(s, kTransmit)(
            static_cast<SCARDHANDLE>(s->card), &pci, command, length, nullptr, response, &received);
        *response_length = r == SCARD_S_SUCCESS ? static_cast<std::uint32_t>(received) : 0;
        return code_of(r);
    }

    static std::uint32_t disconnect(PcscSession* s, std::uint32_t disposition) {
        return code_of(entry<typename Api::Disconnect>(s, kDisconnect)(
            static_cast<SCARDHANDLE>(s->card), disposition));
    }

    static void close(PcscSession* s) {
        if (s->context_valid && s->library != nullptr) {
            entry<typename Api::Release>(s, kRelease)(static_cast<SCARDCONTEXT>(s->context));
        }
        s->context_valid = false;
        unload(s);
    }

    static constexpr PcscPlatform table() {
        return {open, list_readers, connect, transmit, disconnect, close};
    }
};

}  // namespace skerrick
