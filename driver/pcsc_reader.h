// PC/SC readers as the second transport under the frame exchange. A request frame for the card
// application becomes the PC/SC storage-card commands for a contactless MIFARE Classic card, and
// the reader's response comes back in the answer layout of the serial reader, so the layers
// above never learn which transport carried it.
//
// The PC/SC library is loaded when a PC/SC port is opened and unloaded when it is closed; the
// driver imports nothing of it. pcsc_reader_posix.cpp (libpcsclite.so.1) and
// pcsc_reader_win32.cpp (winscard.dll) fill a PcscPlatform table; unit tests install a fake one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace skerrick {

// Port indices from kPcscFirstPort to kPcscLastPort name the PC/SC readers in the order the
// system lists them.
constexpr std::int32_t kPcscFirstPort = 100;
constexpr std::int32_t kPcscLastPort = 199;

// PC/SC result codes the transport tells apart (the values both platforms use).
namespace scard {
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kInvalidHandle = 0x80100003;
constexpr std::uint32_t kUnknownReader = 0x80100009;
constexpr std::uint32_t kTimeout = 0x8010000A;
constexpr std::uint32_t kSharingViolation = 0x8010000B;
constexpr std::uint32_t kNoSmartcard = 0x8010000C;
constexpr std::uint32_t kUnknownCard = 0x8010000D;
constexpr std::uint32_t kProtoMismatch = 0x8010000F;
constexpr std::uint32_t kNotTransacted = 0x80100016;
constexpr std::uint32_t kReaderUnavailable = 0x80100017;
constexpr std::uint32_t kNoService = 0x8010001D;
constexpr std::uint32_t kServiceStopped = 0x8010001E;
constexpr std::uint32_t kNoReadersAvailable = 0x8010002E;
constexpr std::uint32_t kUnresponsiveCard = 0x80100066;
constexpr std::uint32_t kUnpoweredCard = 0x80100067;
constexpr std::uint32_t kResetCard = 0x80100068;
constexpr std::uint32_t kRemovedCard = 0x80100069;
// Not a PC/SC code: the library or one of its entry points is missing.
constexpr std::uint32_t kNoLibrary = 0xFFFFFFFF;

constexpr std::uint32_t kLeaveCard = 0;
constexpr std::uint32_t kResetOnClose = 1;
}  // namespace scard

// The exchange codes this transport gives (the serial link's -3 and -4).
constexpr int kPcscAnswerTooLong = -3;
constexpr int kPcscNoAnswer = -4;

// Longest reader name taken, with its zero byte (pcsc-lite's own limit is 128).
constexpr std::size_t kPcscReaderNameCapacity = 256;

// Number of PC/SC entry points a platform resolves.
constexpr int kPcscEntryPoints = 6;

// The session with the library while a PC/SC port is open (in the transport's own record).
struct PcscSession {
    bool open = false;  // a PC/SC port is open: its context is established, its reader chosen
    void* library = nullptr;
    std::array<void*, kPcscEntryPoints> entry{};  // the platform's resolved functions
    std::uintptr_t context = 0;
    bool context_valid = false;
    std::uintptr_t card = 0;
    bool connected = false;
    std::uint32_t protocol = 0;
    // The reader chosen at opening, zero-terminated. Kept as plain characters: the record is
    // reset by assignment, and a string here trips a false warning of GCC 12 at -O3.
    std::array<char, kPcscReaderNameCapacity> reader{};
    std::int32_t login_sector = -1;  // sector of the last successful authentication, or -1
};

struct PcscPlatform {
    // Loads the library and establishes a context (user scope). On failure nothing stays loaded.
    std::uint32_t (*open)(PcscSession* session);
    // The reader names in the order the system gives them.
    std::uint32_t (*list_readers)(PcscSession* session, std::vector<std::string>* names);
    // Connects to session->reader, shared, T=0 or T=1; sets card and protocol.
    std::uint32_t (*connect)(PcscSession* session);
    // Sends one command APDU; *response_length is the buffer's size in, the response's out.
    std::uint32_t (*transmit)(PcscSession* session, const std::uint8_t* command,
                              std::uint32_t length, std::uint8_t* response,
                              std::uint32_t* response_length);
    std::uint32_t (*disconnect)(PcscSession* session, std::uint32_t disposition);
    // Releases the context and unloads the library.
    void (*close)(PcscSession* session);
};

// The table of the platform the library was built for.
const PcscPlatform& system_pcsc_platform();

// POSIX: the name or path handed to dlopen for pcsc-lite. The plain name "libpcsclite.so.1"
// (the system's search) unless LD_LIBRARY_PATH has an empty or relative entry, which the loader
// reads against the current directory; then the full path in the build system's library folder.
std::string pcsc_library_to_open();

// Establishes the context and finds the reader: 0, or -1 when there is no library, no service,
// no such reader (nothing stays open then).
int pcsc_open(PcscSession& session, const PcscPlatform& platform, int reader_index,
              const std::string& reader_name);
// Leaves the card, releases the context, unloads the library.
void pcsc_close(PcscSession& session, const PcscPlatform& platform);

// Answers one request frame of the card application through the reader, in the serial answer
// layout (60 L data SW1 SW2); the result is the status word, or -3 (answer too long) or -4 (the
// reader or its service stopped answering). A card that is missing or went away answers 6A82,
// as the card application does with an empty field.
int pcsc_exchange(PcscSession& session, const PcscPlatform& platform, const std::uint8_t* frame,
                  std::uint32_t count, std::uint8_t* answer, std::uint8_t* answer_length);

}  // namespace skerrick
