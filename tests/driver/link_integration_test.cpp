// libSkerrick.so loaded by name, linking to a responder on a real pseudo-terminal.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_responder.h"
#include "skerrick.h"
#include "skerrick_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using rftest::Bytes;

// The library, loaded by name, with a helper for the card number.
struct Skerrick : rftest::SkerrickLibrary {
    std::string card_number() const {
        char buffer[9] = "xxxxxxxx";
        EXPECT_EQ(rf_rd_cardnum(buffer), 0);
        return buffer;
    }
};

// A raw pty whose master side answers the select, card-request and close frames in a thread,
// recording every frame. The test keeps the slave open, so it can look at the line's settings.
class ServedPty {
  public:
    explicit ServedPty(std::array<std::uint8_t, 4> serial = {0x1A, 0x2B, 0x3C, 0x4D}) {
        std::string error;
        if (!rftest::open_raw_pty(&pty_, &error)) {
            throw std::runtime_error(error);
        }
        hooks_.stop = &stop_;
        hooks_.card_present = &card_present;
        hooks_.delay_ms = &delay_ms;
        hooks_.serial = serial;
        hooks_.context = this;
        hooks_.on_frame = [](void* context, const Bytes& frame) {
            auto* self = static_cast<ServedPty*>(context);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->frames_.push_back(frame);
        };
        thread_ = std::thread([this] { rftest::serve(pty_.master.get(), hooks_); });
    }
    ~ServedPty() { stop(); }
    ServedPty(const ServedPty&) = delete;
    ServedPty& operator=(const ServedPty&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Closes the master side, as when the device goes away; stop() first.
    void hang_up() { pty_.master = rftest::UniqueFd(); }
    const std::string& slave_path() const { return pty_.slave_path; }
    int slave_fd() const { return pty_.slave.get(); }
    std::vector<Bytes> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    std::atomic<bool> card_present{true};
    std::atomic<unsigned> delay_ms{0};

  private:
    rftest::Pty pty_;
    std::atomic<bool> stop_{false};
    rftest::ServeHooks hooks_;
    mutable std::mutex mutex_;
    std::vector<Bytes> frames_;
    std::thread thread_;
};

Bytes bytes(std::initializer_list<std::uint8_t> list) {
    return Bytes(list);
}

class Link : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(driver.ok()) << driver.error();
        ::setenv("SKERRICK_COM3", line.slave_path().c_str(), 1);
        ::setenv("SKERRICK_COM10", line.slave_path().c_str(), 1);
    }
    void TearDown() override {
        if (driver.link_end != nullptr) {
            driver.link_end();
        }
        ::unsetenv("SKERRICK_COM3");
        ::unsetenv("SKERRICK_COM10");
    }

    ServedPty line;
    Skerrick driver;
};

TEST_F(Link, FindsTheCardAndEndsTheLink) {
    EXPECT_EQ(driver.link_begin(), 0);
    EXPECT_EQ(driver.card_number(), " ");
    const auto start = Clock::now();
    ASSERT_EQ(driver.rf_link_com(2), 0);
    const auto link_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // One exchange answered at once is one 100 ms poll; a loose bound only, the benchmark
    // measures the real figure.
    RecordProperty("select_exchange_ms", static_cast<int>(link_ms));
    EXPECT_GE(link_ms, 100);
    EXPECT_LT(link_ms, 1000);

    EXPECT_EQ(driver.rf_card(), 0);
    EXPECT_EQ(driver.card_number(), "1A2B3C4D");
    EXPECT_EQ(driver.link_end(), 0);

    const std::vector<Bytes> frames = line.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 23u);
    EXPECT_EQ(frames[0][2], 0xA0);
    EXPECT_EQ(frames[1], bytes({0x80, 0x05, 0x40, 0x0A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(frames[2], bytes({0x80, 0x05, 0x40, 0x04, 0x80, 0x00, 0x00}));
}

TEST_F(Link, OpensTheLineExclusivelyAtRaw115200) {
    // A card number made of bytes that a cooked line changes or swallows: CR, XON, XOFF, ^C.
    ServedPty special({0x0D, 0x11, 0x13, 0x03});
    ::setenv("SKERRICK_COM4", special.slave_path().c_str(), 1);
    // Cook the line first, as a fresh terminal would be, so the driver has to undo all of it.
    termios cooked{};
    ASSERT_EQ(::tcgetattr(special.slave_fd(), &cooked), 0);
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag |= PARENB | CSTOPB;
    ::cfsetispeed(&cooked, B9600);
    ::cfsetospeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(special.slave_fd(), TCSANOW, &cooked), 0);

    driver.link_begin();
    ASSERT_EQ(driver.rf_link_com(3), 0);
    ::unsetenv("SKERRICK_COM4");

    termios raw{};
    ASSERT_EQ(::tcgetattr(special.slave_fd(), &raw), 0);
    EXPECT_EQ(::cfgetispeed(&raw), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetospeed(&raw), static_cast<speed_t>(B115200));
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    // Exclusive by a lock on the driver's descriptor, not by the terminal's own flag (which
    // would outlive a host that exits without closing).
    int exclusive = 0;
    ASSERT_EQ(::ioctl(special.slave_fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    const auto lock_free = [&] {
        const int probe = ::open(special.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool locked = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        return locked;
    };
    EXPECT_FALSE(lock_free());

    EXPECT_EQ(driver.rf_card(), 0);
    EXPECT_EQ(driver.card_number(), "0D111303");
    EXPECT_EQ(driver.link_end(), 0);
    // Released with the port, although the line itself stays open on the other side.
    EXPECT_TRUE(lock_free());
}

TEST_F(Link, PortTenAndUpUsesTheDevicePathName) {
    driver.link_begin();
    ASSERT_EQ(driver.rf_link_com(9), 0);
    EXPECT_EQ(driver.rf_card(), 0);
    EXPECT_EQ(driver.card_number(), "1A2B3C4D");
}

TEST_F(Link, MissingDeviceGivesMinus1AndIsTriedAgain) {
    ::setenv("SKERRICK_COM5", "/nonexistent/tty", 1);
    driver.link_begin();
    EXPECT_EQ(driver.rf_link_com(4), -1);
    ::setenv("SKERRICK_COM5", line.slave_path().c_str(), 1);
    EXPECT_EQ(driver.rf_link_com(4), 0);
    ::unsetenv("SKERRICK_COM5");
    EXPECT_TRUE(line.frames().size() == 1u);
}

TEST_F(Link, NoCardKeepsThePreviousNumber) {
    driver.link_begin();
    ASSERT_EQ(driver.rf_link_com(2), 0);
    ASSERT_EQ(driver.rfsim_card(), 0);
    line.card_present = false;
    EXPECT_EQ(driver.rfsim_card(), -1);
    EXPECT_EQ(driver.card_number(), "1A2B3C4D");
    EXPECT_EQ(driver.rfsim_clse(0), 36864);
}

TEST_F(Link, DeviceGoneEndsTheExchangeAtOnce) {
    driver.link_begin();
    ASSERT_EQ(driver.rf_link_com(2), 0);
    line.stop();
    // The request goes out; the line hangs up while the driver polls for the answer.
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        line.hang_up();
    });
    const auto start = Clock::now();
    const int result = driver.rfsim_clse(0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    unplug.join();
    EXPECT_EQ(result, -4);
    EXPECT_LT(ms, 1000);  // not the 5 s silence time-out
}

TEST_F(Link, OnlyTheCardLinkEntryPointsAreExported) {
    EXPECT_EQ(driver.symbol("RF_CARD"), nullptr);
    EXPECT_EQ(driver.symbol("Link_Begin"), nullptr);
    EXPECT_EQ(driver.symbol("process_state"), nullptr);
    EXPECT_EQ(driver.symbol("_ZN8skerrick13process_stateEv"), nullptr);
}

}  // namespace
