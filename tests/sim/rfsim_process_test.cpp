// The rfsim program over real pseudo-terminals: raw line, controlling terminal, reconnects,
// control channels, card images, links and signals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>

#include "rfsim_process.h"
#include "sim_test_util.h"

using namespace rfsim_test;

namespace {

// Frames here are hex strings. The second byte counts what follows it, so kRequest's 05 stands
// before the five bytes 40 0A 00 00 00. Answers work the same way: kUidAnswer's 06 covers a
// four-byte UID and the status word 9000. If a payload changes, its length byte must change with
// it.
const std::string kSelect = "8015" + select_command("Accounter App");
const std::string kRequest = "8005400A000000";
const std::string kUidAnswer = std::string("6006") + kTestUid + "9000";

TEST(RfsimProgram, PtyIsRawFromCreationAndItsOwnControllingTerminal) {
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({}));
    ASSERT_FALSE(sim.path().empty()) << sim.errors();
    Host host(sim.path());
    ASSERT_TRUE(host.ok());
    termios t{};
    ASSERT_EQ(tcgetattr(host.fd(), &t), 0);
    // ICANON would hold input back until a line end, and ISIG would turn byte 03 into a signal.
    // Binary frames survive only with these flags, and the input and output ones below, switched
    // off.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // CSIZE is a mask over several bits, so comparing with CS8 proves eight data bits and, in the
    // same step, that parity, the second stop bit and hardware flow control are off.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));

    // Field 7 of /proc/<pid>/stat is the controlling terminal's device number.
    std::istringstream stat(read_file("/proc/" + std::to_string(sim.pid()) + "/stat"));
    std::string field;
    // Extraction splits at white space and each round overwrites field, so after seven rounds it
    // holds the seventh entry. This counts correctly only while the program name in the second
    // entry contains no space.
    for (int i = 0; i < 7; ++i) {
        stat >> field;
    }
    struct stat st {};
    ASSERT_EQ(::stat(sim.path().c_str(), &st), 0);
    // Both numbers pack major and minor alike. A pty slave with major 136 and minor 3 gives 136 *
    // 256 + 3 = 34819 on either side. A process without a controlling terminal shows 0 and would
    // fail here.
    EXPECT_EQ(std::stoul(field), st.st_rdev);

    // Control characters travel as data: a key of 03 11 13 0D 0A 7F is simply wrong.
    EXPECT_EQ(host.exchange(kSelect), "60029000");
    // A terminal that is not raw would change this frame on the way: 03 interrupts, 11 and 13 are
    // flow control, 0D may become 0A, and 7F erases. The length byte 0B still counts all eleven
    // bytes, so a lost one would leave the frame incomplete instead of giving 6300.
    EXPECT_EQ(host.exchange("800B40080300060311130D0A7F"), "60026300");
    EXPECT_EQ(sim.stop(), 0);
}

TEST(RfsimProgram, ServesAcrossHostReconnects) {
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({}));
    {
        // The inner scope ends this host before the next one opens the line. On Linux a pty master
        // reads an error once the last slave descriptor is closed, and the program has to outlive
        // that.
        Host first(sim.path());
        EXPECT_EQ(first.exchange(kSelect), "60029000");
    }
    for (int i = 0; i < 3; ++i) {
        Host again(sim.path());
        ASSERT_TRUE(again.ok());
        // No select is sent in these rounds. The UID comes back only because the selection made
        // through the first host still holds; an unselected reader answers this request with 6985.
        EXPECT_EQ(again.exchange(kRequest), kUidAnswer) << "selection kept, round " << i;
    }
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

TEST(RfsimProgram, ControlSocketMovesTheCardAndArmsFaults) {
    const std::string socket = temp_path("ctl.sock");
    RfsimProcess sim;
    // Each --uid adds a card, numbered from 1 in the order given, and the first one starts in the
    // field. The control commands below use these numbers.
    ASSERT_TRUE(sim.start({"--control", socket, "--uid", "01020304", "--uid", "A0B0C0D0"}));
    Host host(sim.path());
    EXPECT_EQ(host.exchange(kSelect), "60029000");
    EXPECT_EQ(host.exchange(kRequest), "6006010203049000");
    int status = -1;
    EXPECT_EQ(ctl(socket, "remove", &status), "ok");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(host.exchange(kRequest), "60026A82");
    // With the field empty, next starts at card 1, and a second next moves on to card 2, whose UID
    // the following request then returns.
    EXPECT_EQ(ctl(socket, "next"), "ok 1");
    EXPECT_EQ(ctl(socket, "next"), "ok 2");
    EXPECT_EQ(host.exchange(kRequest), "6006A0B0C0D09000");
    // rfind with start position 0 can match only at the very beginning, so this tests for the
    // prefix "error" and leaves the wording open. There are two cards, so 9 names none, and the
    // client's exit status becomes 1.
    EXPECT_EQ(ctl(socket, "place 9", &status).rfind("error", 0), 0u);
    EXPECT_EQ(status, 1);
    // A dump can name a card that is not in the field. The 13 characters are "ok " and five bytes:
    // the UID 01 02 03 04 and its check byte, the XOR of those four, 04.
    EXPECT_EQ(ctl(socket, "dump 1").substr(0, 13), "ok 0102030404");
    EXPECT_EQ(ctl(socket, "fault silent"), "ok");
    // send is used without exchange because no answer is expected. The fault uses itself up on
    // this one command, so the same request is answered normally right after the 500 ms wait.
    host.send(bytes(kRequest));
    EXPECT_EQ(host.answer(500), "") << "the armed silence";
    EXPECT_EQ(host.exchange(kRequest), "6006A0B0C0D09000");
    EXPECT_EQ(sim.stop(), 0);
    struct stat st {};
    EXPECT_NE(::stat(socket.c_str(), &st), 0) << "socket removed at exit";
}

// A control client connected by hand, which the test may leave unread.
int connect_control(const std::string& socket) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array. snprintf stays inside it and always ends it with a zero,
    // but a longer path would be cut short and name another socket, so test paths must stay short.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(RfsimProgram, AControlClientThatReadsNothingIsDroppedAndTheLineGoesOn) {
    const std::string socket = temp_path("unread.sock");
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--control", socket}));
    Host host(sim.path());
    EXPECT_EQ(host.exchange(kSelect), "60029000");
    const int idle = connect_control(socket);
    ASSERT_GE(idle, 0);
    // Far more replies (2 KiB each) than a socket buffer and the bounded queue hold.
    std::string commands;
    for (int i = 0; i < 1000; ++i) {
        commands += "dump\n";
    }
    // The commands are only 1000 * 5 = 5000 bytes, which a socket buffer takes in one write. It is
    // the replies, about 2 MB, that pile up because nobody reads them.
    ASSERT_EQ(::write(idle, commands.data(), commands.size()),
              static_cast<ssize_t>(commands.size()));
    // These two checks must run while the idle client is still unread. Reading it first would
    // drain the queue and take away the very condition under test.
    EXPECT_EQ(host.exchange(kRequest), kUidAnswer) << "the line stopped";
    EXPECT_EQ(ctl(socket, "cards"), "ok 1") << "other control clients stopped";
    // The idle client gets what was sent before it was dropped, then the end.
    std::size_t received = 0;
    char chunk[65536];
    for (;;) {
        pollfd p{idle, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << "neither replies nor the end";
        const ssize_t n = ::read(idle, chunk, sizeof chunk);
        // A negative result ends the loop as well as zero: when a Unix socket is closed with input
        // still unread, its peer can see a connection reset instead of a plain end.
        if (n <= 0) {
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    // One reply is "ok ", 2048 hex digits and a line end, 2052 bytes. Receiving all 1000 of them
    // would mean that the client had been served to the end and never dropped.
    EXPECT_LT(received, 1000u * 2052u) << "not dropped";
    ::close(idle);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(RfsimProgram, StdinControlAnswersOnStdout) {
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--stdin-control", "--no-card"}, false, true));
    // With --no-card the card still exists, hence cards=1, but it is not in the field, hence
    // field=0. That is why place 1 succeeds next.
    EXPECT_EQ(sim.command("status"), "ok selected=0 cards=1 field=0");
    EXPECT_EQ(sim.command("place 1"), "ok");
    EXPECT_EQ(sim.command("quit"), "ok");
    // No signal is sent here: quit alone has to end the program with status 0.
    EXPECT_EQ(sim.wait(), 0);
}

TEST(RfsimProgram, SigtermSavesTheCardAndRemovesTheLink) {
    const std::string link = temp_path("com13"), saved = temp_path("saved.mfd");
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--link", link, "--save", saved, "--trace"}));
    char target[256] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one guarantee that
    // target is a proper string for the comparison below.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.path(), target);
    {
        Host host(link);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.exchange(kSelect), "60029000");
        EXPECT_EQ(host.exchange(std::string("800B4008030006") + kTestKey), "60029000");
        // The login was for sector 3, and 02 01 in this write picks block 1 of that sector. With
        // four blocks to a sector this is block 3 * 4 + 1 = 13 of the image, where it is looked up
        // after the exit.
        EXPECT_EQ(host.exchange("8015400202011000112233445566778899AABBCCDDEEFF"), "60029000");
    }
    EXPECT_EQ(sim.stop(), 0);
    const std::string image = read_file(saved);
    ASSERT_EQ(image.size(), 1024u);
    EXPECT_EQ(hex({image.begin() + 13 * 16, image.begin() + 14 * 16}),
              "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(hex({image.begin(), image.begin() + 4}), kTestUid);
    // Block 15 is the last of sector 3 and holds its keys: six bytes of one key, four access
    // bytes, six bytes of the other key, 16 in all.
    EXPECT_EQ(hex({image.begin() + 15 * 16, image.begin() + 16 * 16}),
              std::string(kTestKey) + "7F078869" + kTestKey)
        << "the image keeps the real keys";
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    // The mask 07777 takes in the set-ID and sticky bits too, so the mode must be exactly 0600
    // with nothing added.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the image holds the keys: its owner's only";
    // lstat looks at the link itself. stat would follow it to the pty, which is gone by now, and
    // would fail even if a dangling link had been left behind.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link removed";
    const std::string trace = sim.errors();
    EXPECT_NE(trace.find("> 80 0B 40 08 03 00 06 ** ** ** ** ** **"), std::string::npos) << trace;

    // The saved image serves again as a card.
    RfsimProcess again;
    ASSERT_TRUE(again.start({"--card", saved}));
    Host host(again.path());
    EXPECT_EQ(host.exchange(kSelect), "60029000");
    EXPECT_EQ(host.exchange(std::string("800B4008030006") + kTestKey), "60029000");
    EXPECT_EQ(host.exchange("80054002010100"), "601200112233445566778899AABBCCDDEEFF9000");
    EXPECT_EQ(again.stop(), 0);
    unlink(saved.c_str());
}

TEST(RfsimProgram, WrongSizeImageIsRefusedAndNothingIsOverwritten) {
    const std::string bad = temp_path("bad.mfd"), keep = temp_path("keep.mfd");
    std::ofstream(bad, std::ios::binary) << std::string(1025, '\0');
    std::ofstream(keep, std::ios::binary) << "precious";
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--card", bad, "--save", keep}));
    EXPECT_EQ(sim.wait(), 2);
    EXPECT_EQ(sim.path(), "") << "no line was served";
    EXPECT_NE(sim.errors().find("must be exactly 320 bytes (Mini), 1024 bytes (1K)"),
              std::string::npos)
        << sim.errors();
    EXPECT_NE(sim.errors().find("1025"), std::string::npos);
    EXPECT_EQ(read_file(keep), "precious");
    unlink(bad.c_str());
    unlink(keep.c_str());
}

TEST(RfsimProgram, LinkRefusesToReplaceARegularFile) {
    const std::string file = temp_path("not_a_link");
    std::ofstream(file) << "data";
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--link", file}));
    EXPECT_EQ(sim.wait(), 2);
    EXPECT_NE(sim.errors().find("not a symlink"), std::string::npos);
    EXPECT_EQ(read_file(file), "data");
    unlink(file.c_str());
}

// A regular file named as the control socket was replaced by the socket and gone after exit.
TEST(RfsimProgram, ControlRefusesAPathThatIsNoStaleSocket) {
    const std::string file = temp_path("control_file");
    std::ofstream(file) << "data";
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--control", file}));
    EXPECT_EQ(sim.wait(), 2);
    EXPECT_EQ(sim.path(), "") << "no line was served";
    EXPECT_NE(sim.errors().find(file + ": something other than a socket is there"),
              std::string::npos)
        << sim.errors();
    // The contents are checked after the exit, so this covers both replacing the file at the start
    // and deleting it during the clean-up.
    EXPECT_EQ(read_file(file), "data");
    unlink(file.c_str());
}

TEST(RfsimProgram, GroupLeaderServesThroughAChildAndRelaysSignals) {
    RfsimProcess sim;
    // A process group leader cannot call setsid, so the program needs a child to get a session of
    // its own. The signal from stop goes to the process the test started, and must reach the child
    // for a clean exit.
    ASSERT_TRUE(sim.start({}, true));
    Host host(sim.path());
    ASSERT_TRUE(host.ok()) << sim.errors();
    EXPECT_EQ(host.exchange(kSelect), "60029000");
    EXPECT_EQ(sim.stop(), 0);
}

TEST(RfsimProgram, ServesAnExistingSerialDevice) {
    int master = -1, slave = -1;
    // The slave stays open until the end of the test, so the pty remains alive before the program
    // has opened it by name. The master goes to Host, and only the slave is closed here.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string device = ttyname(slave);
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--device", device}));
    EXPECT_EQ(sim.path(), device);
    Host host(master);  // the test plays the host on the other end
    EXPECT_EQ(host.exchange(kSelect), "60029000");
    EXPECT_EQ(host.exchange(kRequest), kUidAnswer);
    EXPECT_EQ(sim.stop(), 0);
    close(slave);
}

}  // namespace

namespace {

// A stand-in for vpcd's listening side: accepts the virtual card and exchanges messages.
class FakeVpcd {
  public:
    FakeVpcd() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port in the address is still zero, so bind picks a free one and getsockname writes
        // it back into the same structure. If any of the three calls fails, port_ stays 0, which
        // the test checks before use.
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listen_, 1) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~FakeVpcd() {
        drop();
        ::close(listen_);
    }
    int port() const { return port_; }
    // Waits with poll first, so that accept4 cannot hang when no card connects. On a timeout an
    // earlier connection is kept; it is dropped only once a new one is waiting.
    bool accept_card(int timeout_ms = 5000) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return false;
        }
        drop();
        card_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        return card_ >= 0;
    }
    // Sends one message and returns the hex of the answer message ("closed" when the card went).
    std::string exchange(const std::string& hex_payload) {
        const auto payload = bytes(hex_payload);
        // Each message starts with its length in two bytes, high byte first. The five bytes FF CA
        // 00 00 00 go out as 00 05 FF CA 00 00 00, and a UID answer comes back behind 00 06.
        std::vector<std::uint8_t> m{static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size())};
        m.insert(m.end(), payload.begin(), payload.end());
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test program.
        if (::send(card_, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) {
            return "send failed";
        }
        std::uint8_t head[2];
        if (!read_exactly(head, 2)) {
            return "closed";
        }
        std::vector<std::uint8_t> body(head[0] * 256u + head[1]);
        // "closed" also stands for an answer that stalls or breaks off halfway. A length of zero
        // is a valid answer and gives an empty string.
        return read_exactly(body.data(), body.size()) ? hex(body) : "closed";
    }
    // True when the card closes the connection within timeout_ms.
    bool closed_by_card(int timeout_ms = 3000) {
        pollfd p{card_, POLLIN, 0};
        std::uint8_t b;
        // An orderly close makes the socket readable with recv returning 0. Pending data gives 1
        // and a reset gives -1, and both count as not closed; a pending byte is consumed.
        return ::poll(&p, 1, timeout_ms) > 0 && ::recv(card_, &b, 1, 0) == 0;
    }

  private:
    bool read_exactly(std::uint8_t* out, std::size_t n) {
        // TCP may deliver a message in parts, so reading goes on from got until n bytes are there.
        // The 3000 ms limit applies to each wait, not to the whole message.
        for (std::size_t got = 0; got < n;) {
            pollfd p{card_, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) {
                return false;
            }
            const ssize_t r = ::recv(card_, out + got, n - got, 0);
            if (r <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    void drop() {
        if (card_ >= 0) {
            ::close(card_);
        }
        // The reset to -1 lets drop run again, from accept_card or the destructor, without closing
        // a descriptor number that may have been reused.
        card_ = -1;
    }
    int listen_ = -1;
    int card_ = -1;
    int port_ = 0;
};

TEST(RfsimProgram, VpcdModeServesTheCardWhileItIsInTheField) {
    FakeVpcd vpcd;
    ASSERT_NE(vpcd.port(), 0);
    const std::string socket = temp_path("vpcd_ctl.sock");
    RfsimProcess sim;
    ASSERT_TRUE(sim.start({"--vpcd", "127.0.0.1:" + std::to_string(vpcd.port()), "--control",
                           socket, "--uid", kTestUid}));
    EXPECT_EQ(sim.path(), "vpcd 127.0.0.1:" + std::to_string(vpcd.port())) << sim.errors();
    ASSERT_TRUE(vpcd.accept_card()) << sim.errors();
    EXPECT_EQ(vpcd.exchange("04"), "3B8F8001804F0CA000000306030001000000006A");
    EXPECT_EQ(vpcd.exchange("FFCA000000"), std::string(kTestUid) + "9000");
    EXPECT_EQ(vpcd.exchange("FFB0000410"), "6982");  // no login yet
    // The card leaves: the connection closes; placed again, rfsim connects anew.
    EXPECT_EQ(ctl(socket, "remove"), "ok");
    // The close has to be seen before the card is placed again, so that the next accept_card takes
    // a new connection and the UID is answered over that one.
    EXPECT_TRUE(vpcd.closed_by_card());
    EXPECT_EQ(ctl(socket, "place 1"), "ok");
    ASSERT_TRUE(vpcd.accept_card());
    EXPECT_EQ(vpcd.exchange("FFCA000000"), std::string(kTestUid) + "9000");
    // Answer faults belong to the serial line: in this mode the command is refused, not armed.
    EXPECT_EQ(ctl(socket, "fault silent").rfind("error", 0), 0u);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(RfsimProgram, PaceNeedsThePn532AndThePn532IsNoVirtualCard) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pace", "115200"},
          std::vector<std::string>{"--pn532", "--pace", "100"},
          std::vector<std::string>{"--pn532", "--vpcd", "35963"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        RfsimProcess sim;
        ASSERT_TRUE(sim.start(args));
        EXPECT_EQ(sim.wait(), 2);
        EXPECT_EQ(sim.path(), "");
    }
}

TEST(RfsimProgram, VpcdModeRefusesSerialOptionsAndBadEndpoints) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--vpcd", "35963", "--link", temp_path("x")},
          std::vector<std::string>{"--vpcd", "35963", "--device", "/dev/null"},
          std::vector<std::string>{"--vpcd", "0"}, std::vector<std::string>{"--vpcd", "host:"}}) {
        // The last two cases have only two arguments, so args[2] is read only when it exists.
        SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args[2] : ""));
        RfsimProcess sim;
        ASSERT_TRUE(sim.start(args));
        EXPECT_EQ(sim.wait(), 2);
    }
}

// The default cards of each --type and UID length, and a --card image of each size, as the
// control socket's dump shows them; what names no size or UID is refused.
TEST(RfsimProgram, TypeAndUidMakeTheDefaultCardsAndAnImageBringsItsOwnSize) {
    const std::string socket = temp_path("sizes.sock"), image = temp_path("sized.mfd");
    {
        RfsimProcess sim;
        ASSERT_TRUE(sim.start({"--control", socket, "--type", "4K", "--uid", "04A1B2C3D4E5F6",
                               "--uid", kTestUid, "--save", image}));
        const std::string dump = ctl(socket, "dump 1");
        ASSERT_EQ(dump.size(), 3u + 2 * 4096) << dump.substr(0, 80);
        EXPECT_EQ(dump.substr(3, 20), "04A1B2C3D4E5F6184200");
        EXPECT_EQ(ctl(socket, "dump 2").substr(3, 16), std::string(kTestUid) + "EF180200");
        EXPECT_EQ(sim.stop(), 0);
    }
    // The saved 4K image again: 4096 bytes, served as a 4K card with its 7-byte UID.
    ASSERT_EQ(read_file(image).size(), 4096u);
    {
        RfsimProcess sim;
        ASSERT_TRUE(sim.start({"--control", socket, "--card", image}));
        EXPECT_NE(ctl(socket, "status").find("uid=04A1B2C3D4E5F6"), std::string::npos);
        EXPECT_EQ(ctl(socket, "dump").size(), 3u + 2 * 4096);
        EXPECT_EQ(sim.stop(), 0);
    }
    // A Mini's 320 bytes.
    std::ofstream(image, std::ios::binary) << std::string(320, '\0');
    {
        RfsimProcess sim;
        ASSERT_TRUE(sim.start({"--control", socket, "--card", image}));
        EXPECT_EQ(ctl(socket, "dump").size(), 3u + 2 * 320);
        EXPECT_EQ(sim.stop(), 0);
    }
    unlink(image.c_str());
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--type", "8k"}, "--type wants mini, 1k, 2k or 4k, got '8k'"},
        {{"--uid", "0102030405"}, "--uid wants 8 or 14 hex digits, got '0102030405'"},
        {{"--magic", "gen3"}, "--magic wants gen1a or gen2, got 'gen3'"},
    };
    for (const auto& r : refused) {
        RfsimProcess sim;
        ASSERT_TRUE(sim.start(r.args));
        EXPECT_EQ(sim.wait(), 2);
        EXPECT_NE(sim.errors().find(r.says), std::string::npos) << sim.errors();
    }
}

}  // namespace
