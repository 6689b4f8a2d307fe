#include "vpcd.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <sstream>

#include "image.h"

namespace rfsim {

namespace {

constexpr std::uint64_t kRetryMs = 200;
constexpr std::size_t kMaxMessage = 0xFFFF;

enum Control : std::uint8_t { kPowerOff = 0, kPowerOn = 1, kReset = 2, kAtr = 4 };

// Five bytes are required, so after a match block_of can read both parameter bytes and the
// subtraction of the five header bytes cannot wrap.
bool is_storage(const std::vector<std::uint8_t>& c, std::uint8_t ins) {
    return c.size() >= 5 && c[0] == 0xFF && c[1] == ins;
}

// Block number of a read or update command.
int block_of(const std::vector<std::uint8_t>& c) {
    return c[2] * 256 + c[3];
}

// Tries the resolved addresses in turn and keeps the first that accepts. An empty descriptor means
// that resolving or connecting failed; the caller simply tries again later.
UniqueFd connect_to(const VpcdEndpoint& endpoint) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0) {
        return UniqueFd();
    }
    UniqueFd fd;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        fd.reset(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
            break;
        }
        // Closes the failed socket, so that after the last address fd is empty and not an
        // unconnected socket.
        fd.reset();
    }
    freeaddrinfo(found);
    if (fd) {
        // Each answer goes out at once: with Nagle's algorithm a command waits for the reader
        // driver's delayed acknowledgement, some 40 ms.
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    return fd;
}

bool send_bytes(int fd, const std::vector<std::uint8_t>& bytes) {
    return send_all(fd, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// The last colon separates host and port, so "::1:4000" gives host "::1" and port 4000. A port
// alone keeps the default host, but ":4000" is refused. The endpoint is written only on success.
bool parse_vpcd_endpoint(const std::string& text, VpcdEndpoint& endpoint, std::string& error) {
    const std::size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // A number too large for long comes back from strtol as the largest long, so the range test
    // catches it as well.
    if (port.empty() || *end != '\0' || number < 1 || number > 65535 ||
        (colon != std::string::npos && host.empty())) {
        error = "--vpcd wants [HOST:]PORT, got '" + text + "'";
        return false;
    }
    endpoint.host = host.empty() ? VpcdEndpoint().host : host;
    endpoint.port = static_cast<std::uint16_t>(number);
    return true;
}

// Each message is preceded by its length in two bytes, high byte first. Given 00 01 04 00 05 FF,
// it emits the message 04 and keeps 00 05 FF until four more bytes arrive. A length of 0 yields an
// empty message.
void VpcdFramer::feed(const std::uint8_t* data, std::size_t n,
                      std::vector<std::vector<std::uint8_t>>& out) {
    buffer_.insert(buffer_.end(), data, data + n);
    std::size_t at = 0;
    while (buffer_.size() - at >= 2) {
        const std::size_t length = buffer_[at] * 256u + buffer_[at + 1];
        if (buffer_.size() - at - 2 < length) {
            break;
        }
        out.emplace_back(buffer_.begin() + at + 2, buffer_.begin() + at + 2 + length);
        at += 2 + length;
    }
    // Consumed messages are removed once, after the loop, so the offsets used inside it stay
    // valid.
    buffer_.erase(buffer_.begin(), buffer_.begin() + at);
}

// A payload beyond 65535 bytes is cut, because the two-byte prefix cannot express more and the
// receiver would lose the message boundaries. An 18-byte response gets the prefix 00 12.
std::vector<std::uint8_t> vpcd_frame(const std::vector<std::uint8_t>& payload) {
    const std::size_t n = std::min(payload.size(), kMaxMessage);
    std::vector<std::uint8_t> out(n + 2);
    out[0] = static_cast<std::uint8_t>(n >> 8);
    out[1] = static_cast<std::uint8_t>(n & 0xFF);
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + 2);
    return out;
}

std::string apdu_trace_hex(const std::vector<std::uint8_t>& bytes,
                           const std::vector<std::uint8_t>& command, bool show_keys) {
    std::vector<bool> masked(bytes.size(), false);
    constexpr std::size_t kData = 5;  // header and Lc
    if (!show_keys) {
        if (command.empty()) {
            if (is_storage(bytes, 0x82)) {
                mask(masked, kData, bytes.size() - kData);
            } else if (is_storage(bytes, 0xD6) && skerrick_tool::may_be_trailer(block_of(bytes))) {
                mask_trailer(masked, kData);
            }
        } else if (is_storage(command, 0xB0) && skerrick_tool::may_be_trailer(block_of(command)) &&
                   bytes.size() >= kBlockSize + 2) {
            mask_trailer(masked, 0);
        }
    }
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        s += (i > 0 ? " " : "") + (masked[i] ? std::string("**") : to_hex(&bytes[i], 1));
    }
    return s;
}

VpcdOutcome vpcd_message(Session& session, StorageCard& card,
                         const std::vector<std::uint8_t>& message) {
    VpcdOutcome outcome;
    if (message.size() == 1) {
        switch (message[0]) {
            case kPowerOff:
            case kReset:
                card.power_cycle();
                session.note(message[0] == kPowerOff ? "power off" : "reset");
                break;
            case kPowerOn:
                session.note("power on");
                break;
            case kAtr: {
                // Asked every few hundred ms while the reader watches for the card: not traced.
                const StorageCardAtr atr = card.atr();
                outcome.reply.emplace(atr.begin(), atr.end());
                break;
            }
            default:
                session.note("unknown control byte " + to_hex(message.data(), 1));
                break;
        }
        return outcome;
    }
    Faults& faults = session.faults();
    const bool show_keys = session.options().show_keys;
    if (faults.remove_after == 0) {
        faults.remove_after = -1;
        session.reader().remove();
        session.note("fault: the card left the field before this command");
        session.trace_line("> " + apdu_trace_hex(message, {}, show_keys));
        outcome.card_left = true;
        return outcome;
    }
    if (faults.remove_after > 0) {
        --faults.remove_after;
    }
    session.trace_line("> " + apdu_trace_hex(message, {}, show_keys));
    const Answer a = card.handle(message.data(), message.size());
    for (const auto& n : a.notes) {
        session.note(n);
    }
    if (a.silent) {
        session.trace_line("< (no answer)");
        outcome.card_left = session.reader().in_field() < 0;
        return outcome;
    }
    std::vector<std::uint8_t> response = a.data;
    response.push_back(static_cast<std::uint8_t>(a.sw >> 8));
    response.push_back(static_cast<std::uint8_t>(a.sw & 0xFF));
    session.trace_line("< " + apdu_trace_hex(response, message, show_keys));
    outcome.reply = std::move(response);
    return outcome;
}

// Refuses the fault kinds that this path never consumes; accepted, they would stay armed without
// effect. Everything else goes to the common command handler.
ControlReply vpcd_control(Session& session, const std::string& command) {
    std::istringstream in(command);
    std::string word, kind;
    in >> word >> kind;
    if (word == "fault" && (kind == "pieces" || kind == "silent" || kind == "extra" ||
                            kind == "oversize" || kind == "garbage")) {
        return {"error fault " + kind +
                " belongs to the serial line; over vpcd only late, "
                "remove, power-cut and clear apply"};
    }
    return run_control(session, command);
}

int serve_vpcd(Session& session, const VpcdEndpoint& endpoint, ServeIo& io) {
    StorageCard card(session.reader());
    ControlChannels channels(io.control_fd, io.stdin_fd, io.reply);
    UniqueFd link;
    int linked_card = -1;  // the card the connection stands for
    std::uint64_t retry_at = 0;
    bool quit = false;
    VpcdFramer framer;
    struct Pending {
        std::uint64_t due;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Pending> queue;

    const auto emit_trace = [&] {
        for (const auto& l : session.take_trace()) {
            if (io.trace) {
                io.trace(l);
            }
        }
    };
    const auto drop = [&](const std::string& why) {
        if (link) {
            session.note("disconnected from vpcd: " + why);
        }
        link.reset();
        linked_card = -1;
        queue.clear();
        framer = VpcdFramer();
    };
    const auto command = [&](const std::string& text) {
        const ControlReply r = vpcd_control(session, text);
        quit = quit || r.quit;
        return r.line;
    };

    while (!quit) {
        std::uint64_t now = io.now_us() / 1000;
        const int in_field = session.reader().in_field();
        if (link && in_field != linked_card) {
            drop(in_field < 0 ? "the card left the field" : "another card was placed");
        }
        if (!link && in_field >= 0 && now >= retry_at) {
            link = connect_to(endpoint);
            retry_at = now + kRetryMs;
            if (link) {
                linked_card = in_field;
                card.power_cycle();
                session.note("connected to vpcd at " + endpoint.host + ":" +
                             std::to_string(endpoint.port) + " with card " +
                             std::to_string(in_field + 1));
            }
        }
        while (link && !queue.empty() && queue.front().due <= now) {
            if (!send_bytes(link.get(), queue.front().bytes)) {
                drop("send failed");
                break;
            }
            queue.pop_front();
        }
        emit_trace();

        std::vector<pollfd> fds;
        fds.push_back({io.stop_fd, POLLIN, 0});
        fds.push_back({link.get(), POLLIN, 0});
        channels.watch(fds);
        int timeout = -1;
        if (!queue.empty()) {
            timeout = static_cast<int>(queue.front().due > now ? queue.front().due - now : 0);
        } else if (!link && in_field >= 0) {
            timeout = static_cast<int>(retry_at > now ? retry_at - now : 0);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        now = io.now_us() / 1000;
        if (fds[0].revents) {
            break;
        }
        if (link && fds[1].revents) {
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(link.get(), chunk, sizeof chunk, 0);
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
                drop("vpcd closed the connection");
                retry_at = now + kRetryMs;
            } else if (n > 0) {
                const int one = 1;  // re-armed after every read: acknowledge at once
                ::setsockopt(link.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                std::vector<std::vector<std::uint8_t>> messages;
                framer.feed(chunk, static_cast<std::size_t>(n), messages);
                for (const auto& m : messages) {
                    VpcdOutcome o = vpcd_message(session, card, m);
                    if (o.card_left) {
                        drop("the card left the field");
                        break;
                    }
                    if (o.reply) {
                        Faults& f = session.faults();
                        std::uint64_t due = now + static_cast<std::uint64_t>(f.late_ms);
                        if (f.late_ms > 0) {
                            session.note("fault: answer " + std::to_string(f.late_ms) + " ms late");
                            f.late_ms = 0;
                        }
                        if (!queue.empty()) {
                            due = std::max(due, queue.back().due);
                        }
                        queue.push_back({due, vpcd_frame(*o.reply)});
                    }
                }
            }
        }
        channels.handle(fds, command);
    }
    emit_trace();
    return 0;
}

}  // namespace rfsim
