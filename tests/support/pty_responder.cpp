/*
 * Plays the device end of a serial line on the master side of a pseudo-terminal, while the program
 * under test opens the slave. Bytes read in serve pass through a FrameSplitter, each complete
 * frame goes to the on_frame hook, and answer_for picks the reply that write_all sends back.
 * PtyResponder runs that loop on its own thread and shares atomics for the stop flag, card state
 * and delay with it, plus a frame list behind a mutex. The pty must be open before the loop starts
 * and must outlast it.
 */
#include "pty_responder.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "application_protocol.h"

namespace rftest {

namespace {

namespace app = skerrick_tool::application;
namespace sw = app::sw;

// Answers start with 80, where the reader's start with 60: the driver reads the length and the
// status word, never the start byte, and the link tests were written against these bytes.
constexpr std::uint8_t kAnswerStart = 0x80;

// Call this straight after the failing call, since a later library call may overwrite errno.
std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

termios raw_termios(LineStart start) {
    termios t{};
    cfmakeraw(&t);
    // Software flow control is off so that the bytes 0x11 and 0x13 pass as data instead of pausing
    // the line.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at 0, a read on the slave returns at once, empty if nothing is waiting, so a
    // client that keeps these settings has to poll first.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = B115200;
    if (start == LineStart::slow_8n2) {
        t.c_cflag |= CSTOPB;
        speed = B9600;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return t;
}

Bytes envelope(const Bytes& data, std::uint16_t status) {
    Bytes answer;
    answer.push_back(kAnswerStart);
    // The length counts the data and the two status bytes: a 4-byte serial number gives 06, an
    // empty answer 02.
    answer.push_back(static_cast<std::uint8_t>(data.size() + 2));
    answer.insert(answer.end(), data.begin(), data.end());
    answer.push_back(static_cast<std::uint8_t>(status >> 8));
    answer.push_back(static_cast<std::uint8_t>(status & 0xFF));
    return answer;
}

// One write may take only part of the bytes, so the loop resumes at done. An interrupted call is
// retried; any other failure returns false, perhaps with part of the answer already sent.
bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool open_raw_pty(Pty* pty, std::string* error, LineStart start) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios t = raw_termios(start);
    // openpty applies the settings as it creates the slave, before anyone else can open it.
    if (::openpty(&master, &slave, name, &t, nullptr) != 0) {
        *error = errno_text("openpty");
        return false;
    }
    pty->master = UniqueFd(master);
    pty->slave = UniqueFd(slave);
    pty->slave_path = name;
    return true;
}

bool make_controlling_terminal(const Pty& pty, std::string* error) {
    if (::setsid() < 0) {
        *error = errno_text("setsid");
        return false;
    }
    // Only a session leader without a terminal can take one, so setsid has to come first.
    if (::ioctl(pty.slave.get(), TIOCSCTTY, 0) != 0) {
        *error = errno_text("TIOCSCTTY");
        return false;
    }
    return true;
}

Bytes answer_for(const Bytes& frame, const std::array<std::uint8_t, 4>& serial, bool card_present) {
    // The class and instruction bytes follow the start and length bytes, so a shorter frame cannot
    // be matched and is answered like an unknown command.
    if (frame.size() < 4) {
        return envelope({}, sw::kUnknownIns);
    }
    const std::uint8_t cla = frame[2];
    const std::uint8_t ins = frame[3];
    // Only class and instruction are compared, so a select succeeds whatever application name it
    // carries.
    if (cla == app::kClassSelect && ins == app::kInsSelect) {
        return envelope({}, sw::kOk);
    }
    if (cla == app::kClassReader && ins == app::kInsRequest) {
        if (!card_present) {
            return envelope({}, sw::kNotFound);
        }
        return envelope(Bytes(serial.begin(), serial.end()), sw::kOk);
    }
    if (cla == app::kClassReader && ins == app::kInsClose) {
        return envelope({}, sw::kOk);
    }
    return envelope({}, sw::kUnknownIns);
}

void FrameSplitter::feed(const std::uint8_t* data, std::size_t count) {
    pending_.insert(pending_.end(), data, data + count);
}

// The length byte leaves out the first two bytes, so 80 05 needs 5 + 2 = 7 bytes. A partial frame
// stays pending for a later feed. One feed can complete several frames, so callers repeat this
// until it returns false.
bool FrameSplitter::next(Bytes* frame) {
    std::size_t start = 0;
    while (start < pending_.size() && pending_[start] != app::kRequestStart) {
        ++start;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
    if (pending_.size() < 2 || pending_.size() < std::size_t{pending_[1]} + 2) {
        return false;
    }
    const auto end = pending_.begin() + pending_[1] + 2;
    frame->assign(pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
    return true;
}

void serve(int master_fd, const ServeHooks& hooks) {
    FrameSplitter splitter;
    std::uint8_t buffer[512];
    unsigned frames = 0;
    while (!hooks.stop->load()) {
        pollfd p{master_fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        // A signal handler may just have set the stop flag, so go back and test it.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return;
        }
        if (ready == 0) {
            continue;
        }
        ssize_t n = ::read(master_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        splitter.feed(buffer, static_cast<std::size_t>(n));
        Bytes frame;
        while (splitter.next(&frame)) {
            if (hooks.on_frame != nullptr) {
                hooks.on_frame(hooks.context, frame);
            }
            // With vanish_after at 2, the first frame is answered and the second returns here,
            // after on_frame has seen it.
            if (hooks.vanish_after > 0 && ++frames >= hooks.vanish_after) {
                return;
            }
            const unsigned delay = hooks.delay_ms->load();
            if (delay > 0) {
                ::usleep(delay * 1000u);
            }
            if (!write_all(master_fd,
                           answer_for(frame, hooks.serial, hooks.card_present->load()))) {
                return;
            }
        }
    }
}

PtyResponder::PtyResponder(ResponderConfig config)
    : serial_(config.serial),
      card_present_(config.card_present),
      delay_ms_(config.answer_delay_ms) {
    std::string error;
    if (!open_raw_pty(&pty_, &error)) {
        throw std::runtime_error(error);
    }
    // Started last because run uses the pty at once; when opening fails, the throw comes before
    // there is a thread to join.
    thread_ = std::thread([this] { run(); });
}

PtyResponder::~PtyResponder() {
    // The join must end before the members are destroyed, because the thread works on them through
    // pointers. It may have to wait for a poll or an answer delay to finish.
    stop_ = true;
    thread_.join();
}

std::vector<Bytes> PtyResponder::frames() const {
    // The copy is taken under the lock because the thread may be appending. A frame is stored
    // before its answer goes out, so a client holding an answer finds its frame here.
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void PtyResponder::run() {
    ServeHooks hooks;
    hooks.stop = &stop_;
    hooks.card_present = &card_present_;
    hooks.delay_ms = &delay_ms_;
    hooks.serial = serial_;
    hooks.context = this;
    // A lambda without captures converts to the plain function pointer of the hook, so the object
    // travels in context.
    hooks.on_frame = [](void* context, const Bytes& frame) {
        auto* self = static_cast<PtyResponder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back(frame);
    };
    serve(pty_.master.get(), hooks);
}

}  // namespace rftest
