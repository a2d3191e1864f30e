// The UDP virtual channels: which ports are bound and sent to, channels that send nothing,
// the receive paths (whole, cut, empty, failing, from a stranger), the operations that only print,
// and a second copy of the deliverable that finds its receive ports taken.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apos.h"
#include "build_config.h"
#include "deployment.h"
#include "io_capture.h"
#include "pd_process.h"

using io_capture::StdoutCapture;
using io_capture::UdpListener;
using io_capture::UdpSender;
using Clock = std::chrono::steady_clock;

namespace {

// 65507 is also the largest payload of a UDP datagram over IPv4: 65535 less 20 bytes of IP header
// and 8 of UDP header. A test that sends this many bytes therefore fills a datagram completely.
constexpr int kBufferSize = 65507;  // what the ELI receive threads pass

using test_build::timing_checked;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The texts passed here cannot overlap themselves, so the result is the
// number of separate occurrences.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Where the peers' datagrams come from and go to: PEER_HOST itself when it is a dotted
// address, else this host.
const char* peer_address() {
    return io_capture::is_dotted(PEER_HOST) ? PEER_HOST : "127.0.0.1";
}

class Binding : public ::testing::Test {
  protected:
    void SetUp() override {
        // SIGALRM keeps its default action and ends the whole process, so a hang shows as a dead
        // test program rather than a failed expectation. TearDown cancels the alarm, or it would
        // strike a later case in the same process.
        alarm(90);  // a receive that never returns fails the case
        posix_apos_binding__Initialise();
    }
    void TearDown() override { alarm(0); }
};

// Leaves the initialisation out on purpose. Its cases need a process that has not opened the
// receive ports: one expects EBADF from the unopened socket, the other needs the ports free for a
// child process.
class BindingBeforeInitialise : public ::testing::Test {
  protected:
    void SetUp() override { alarm(90); }
    void TearDown() override { alarm(0); }
};

// --- ports and sends ------------------------------------------------------------------------

TEST_F(Binding, BindsBothReceivePorts) {
    for (int port : {PORT_DBSERVER_RX, PORT_PF_MANAGER_RX}) {
        // Binding the same port a second time is the probe: it must fail, and with EADDRINUSE,
        // since another error would say nothing about who holds the port.
        UdpListener other(port);
        EXPECT_FALSE(other.bound()) << "port " << port << " is free";
        EXPECT_EQ(other.error(), EADDRINUSE) << "port " << port;
    }
}

TEST_F(Binding, EachSendingChannelReachesItsPortAndNoOtherChannelSends) {
    UdpListener dbServer(PORT_DBSERVER_TX);
    UdpListener pfManager(PORT_PF_MANAGER_TX);
    UdpListener monitoring(MONITORING_PORT);
    ASSERT_TRUE(dbServer.bound() && pfManager.bound() && monitoring.bound());
    UdpListener* listeners[] = {&dbServer, &pfManager, &monitoring};

    const struct {
        int vc;
        UdpListener* reached;  // null: nothing on the wire
    } rows[] = {
        {VC_DBSERVER_TX, &dbServer},
        {VC_PF_MANAGER_TX, &pfManager},
        {VC_MONITORING, &monitoring},
        {0, nullptr},
        {VC_PF_MANAGER_RX, nullptr},
        {VC_DBSERVER_RX, nullptr},
        {254, nullptr},
        {-1, nullptr},
    };
    // All three listeners are read after every send, so a datagram on the wrong port is caught as
    // well as a missing one. The expected listener gets up to 5000 ms, the others a fixed 100 ms.
    // The silent waits add up to 5 x 300 + 3 x 200 = 2100 ms, well inside the alarm.
    for (const auto& row : rows) {
        std::string bytes = "datagram on VC " + std::to_string(row.vc);
        // Preset to a refusal, so that the OK expected below must have been written by the call.
        // Channels that send nothing, such as 0, 254 and -1, report OK too.
        SMNB_Status_Type status = Invalid_Send_Message_Non_Blocking_Param;
        // The capture starts just before the call and is finished before the first expectation, so
        // that the test framework's own failure messages do not land in the captured text.
        StdoutCapture out;
        Send_Message_Non_Blocking(row.vc, bytes.data(), static_cast<int>(bytes.size()), &status);
        EXPECT_EQ(out.finish(), "") << "VC " << row.vc;
        EXPECT_EQ(status, Non_Blocking_Message_Sent_OK) << "VC " << row.vc;
        for (UdpListener* l : listeners) {
            const auto got = l->receive(l == row.reached ? 5000 : 100);
            if (l == row.reached) {
                EXPECT_EQ(got, std::optional<std::string>(bytes)) << "VC " << row.vc;
            } else {
                EXPECT_FALSE(got.has_value()) << "VC " << row.vc << " sent " << *got;
            }
        }
    }
}

TEST_F(Binding, SendWithNobodyListeningReportsOk) {
    for (int i = 0; i < 3; ++i) {  // an ICMP port-unreachable may come back between sends
        char bytes[] = "anyone?";
        SMNB_Status_Type status = Invalid_Send_Message_Non_Blocking_Param;
        StdoutCapture out;
        // The length 7 is that of "anyone?" without its terminating zero. The status is OK
        // although nobody receives: it tells nothing about delivery.
        Send_Message_Non_Blocking(VC_DBSERVER_TX, bytes, 7, &status);
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(status, Non_Blocking_Message_Sent_OK);
    }
}

TEST_F(Binding, BadSendArgumentsAreRefusedAndSendNothing) {
    UdpListener dbServer(PORT_DBSERVER_TX);
    ASSERT_TRUE(dbServer.bound());
    char bytes[] = "x";
    const struct {
        void* buffer;
        int length;
        SMNB_Status_Type expected;
    } rows[] = {{bytes, -1, Invalid_Send_Non_Blocking_Length},
                {nullptr, 5, Invalid_Send_Non_Blocking_Buffer}};
    for (const auto& row : rows) {
        // Preset to OK, the opposite of what is expected, so a call that leaves the status alone
        // fails the case.
        SMNB_Status_Type status = Non_Blocking_Message_Sent_OK;
        Send_Message_Non_Blocking(VC_DBSERVER_TX, row.buffer, row.length, &status);
        EXPECT_EQ(status, row.expected) << "length " << row.length;
    }
    // One wait after both rows is enough: a datagram sent by either call would still be queued on
    // this listener.
    EXPECT_FALSE(dbServer.receive(200).has_value());
}

TEST_F(BindingBeforeInitialise, SendAndReceiveFailCleanly) {
    char bytes[] = "early";
    SMNB_Status_Type sent = Invalid_Send_Message_Non_Blocking_Param;
    StdoutCapture out;
    Send_Message_Non_Blocking(VC_DBSERVER_TX, bytes, 5, &sent);
    // text() reads the output so far and the capture goes on, which is why the final comparison of
    // the whole output begins with this same line.
    EXPECT_EQ(out.text(), "sendto failed\n");
    // A failed sendto is told on standard output alone; the status the caller sees is still OK.
    EXPECT_EQ(sent, Non_Blocking_Message_Sent_OK);

    // A receive that fails (-1) keeps its pause, so that a broken socket cannot spin.
    char buffer[16];
    int length = -7;
    RM_Status_Type received = Blocking_Message_Received_OK;
    const auto start = Clock::now();
    // The timeout is infinite, yet the call must come back: a failing socket ends the wait with
    // the timeout status after about one second, and the length keeps its mark of -7. The bound of
    // 0.99 leaves a little room for clock rounding.
    Receive_Message(VC_DBSERVER_RX, buffer, sizeof buffer, Infinite_Timeout, &length, &received);
    EXPECT_GE(seconds_since(start), 0.99);
    EXPECT_EQ(received, Received_Blocking_Timeout);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(out.finish(),
              "sendto failed\nfailed to receive message - errno = " + std::to_string(EBADF) + "\n");
}

// --- receives -------------------------------------------------------------------------------

struct Received {
    RM_Status_Type status;
    int length;
    std::vector<char> buffer;
};

// Fills the outputs with marks before the call: a refusal as status, -7 as length and '#' in the
// buffer. The buffer has one byte more than kBufferSize, so that even with the full room of 65507
// there is a byte at index 65507 to show a write past the end.
Received receive(int vc, int available, Time_Type timeout = Infinite_Timeout) {
    Received r{Invalid_Receive_Message_Param, -7, std::vector<char>(kBufferSize + 1, '#')};
    Receive_Message(vc, r.buffer.data(), available, timeout, &r.length, &r.status);
    return r;
}

TEST_F(Binding, ReceivesOneDatagramPerCallWholeOrCut) {
    UdpSender peer(io_capture::is_dotted(PEER_HOST) ? PEER_HOST : nullptr);
    if (!peer.bound()) {
        GTEST_SKIP() << "PEER_HOST " << PEER_HOST << " is no address of this host";
    }
    const struct {
        int vc;
        int port;
        std::size_t size;
        int available;
    } rows[] = {
        {VC_DBSERVER_RX, PORT_DBSERVER_RX, 5, kBufferSize},
        {VC_PF_MANAGER_RX, PORT_PF_MANAGER_RX, 5, kBufferSize},
        {VC_DBSERVER_RX, PORT_DBSERVER_RX, kBufferSize, kBufferSize},  // a full fragment
        {VC_PF_MANAGER_RX, PORT_PF_MANAGER_RX, 100, 10},               // cut, the rest lost
    };
    for (const auto& row : rows) {
        std::string bytes(row.size, '\0');
        // The repeating alphabet makes a shifted or reordered copy visible. For the row of 100
        // bytes with room for 10, the receive must give "abcdefghij", length 10, and leave the '#'
        // at index 10 untouched.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        ASSERT_TRUE(peer.send(peer_address(), row.port, bytes));
        // Queued before the first receive, so two datagrams wait at once. If the 90 bytes cut from
        // the last row were kept for the following call, that call would return them instead of
        // "next".
        ASSERT_TRUE(peer.send(peer_address(), row.port, "next"));

        const int expected = std::min(static_cast<int>(row.size), row.available);
        Received r = receive(row.vc, row.available);
        EXPECT_EQ(r.status, Blocking_Message_Received_OK) << "VC " << row.vc;
        EXPECT_EQ(r.length, expected) << "VC " << row.vc;
        EXPECT_EQ(std::string(r.buffer.data(), static_cast<std::size_t>(expected)),
                  bytes.substr(0, static_cast<std::size_t>(expected)));
        EXPECT_EQ(r.buffer[static_cast<std::size_t>(row.available)], '#') << "wrote past room";

        Received next = receive(row.vc, kBufferSize);  // one datagram per call
        EXPECT_EQ(next.status, Blocking_Message_Received_OK);
        EXPECT_EQ(std::string(next.buffer.data(), static_cast<std::size_t>(next.length)), "next");
    }
}

TEST_F(Binding, ShortTimeoutDoesNotShortenTheWait) {
    UdpSender peer(io_capture::is_dotted(PEER_HOST) ? PEER_HOST : nullptr);
    if (!peer.bound()) {
        GTEST_SKIP() << "PEER_HOST " << PEER_HOST << " is no address of this host";
    }
    // Taken before the thread starts, so its 300 ms sleep lies wholly inside the measured time.
    // The lower bound of 0.25 s below then holds with some margin.
    const auto start = Clock::now();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.send(peer_address(), PORT_DBSERVER_RX, "late");
    });
    // The datagram arrives long after this timeout would have run out. A receive that obeyed it
    // would return the timeout status and no "late".
    Received r = receive(VC_DBSERVER_RX, kBufferSize, Time_Type{0, 1});
    // The thread uses peer by reference, so it has to end before peer goes out of scope.
    late.join();
    EXPECT_EQ(r.status, Blocking_Message_Received_OK);
    EXPECT_EQ(std::string(r.buffer.data(), 4), "late");
    EXPECT_GE(seconds_since(start), 0.25);
}

// Receiving is stricter than sending: channels 0 and -1, which a send accepts silently, are
// refused here, as are the sending channels. No datagram is sent, so a call that went on to wait
// would hang until the alarm.
TEST_F(Binding, BadReceiveArgumentsReturnAtOnceWithoutReceiving) {
    char buffer[8];
    const struct {
        int vc;
        void* buffer;
        int available;
        RM_Status_Type expected;
    } rows[] = {
        {0, buffer, 8, Invalid_Receive_Blocking_VC},
        {VC_PF_MANAGER_TX, buffer, 8, Invalid_Receive_Blocking_VC},
        {VC_DBSERVER_TX, buffer, 8, Invalid_Receive_Blocking_VC},
        {VC_MONITORING, buffer, 8, Invalid_Receive_Blocking_VC},
        {-1, buffer, 8, Invalid_Receive_Blocking_VC},
        {VC_DBSERVER_RX, buffer, -1, Invalid_Receive_Blocking_Length},
        {VC_DBSERVER_RX, nullptr, 8, Invalid_Receive_Blocking_Buffer},
    };
    for (const auto& row : rows) {
        int length = -7;
        RM_Status_Type status = Blocking_Message_Received_OK;
        StdoutCapture out;
        Receive_Message(row.vc, row.buffer, row.available, Infinite_Timeout, &length, &status);
        EXPECT_EQ(out.finish(), "") << "VC " << row.vc;
        EXPECT_EQ(status, row.expected) << "VC " << row.vc;
        EXPECT_EQ(length, -7) << "VC " << row.vc;
    }
}

// An empty datagram is no failure of the socket: its line, then the next datagram at once.
TEST_F(Binding, EmptyDatagramIsSkippedAfterItsErrnoLineWithoutPause) {
    UdpSender peer(io_capture::is_dotted(PEER_HOST) ? PEER_HOST : nullptr);
    if (!peer.bound()) {
        GTEST_SKIP() << "PEER_HOST " << PEER_HOST << " is no address of this host";
    }
    // Both datagrams are queued before the receive, so the time measured below holds no waiting
    // for the sender, and a single call has to get past the empty one by itself.
    ASSERT_TRUE(peer.send(peer_address(), PORT_PF_MANAGER_RX, ""));
    ASSERT_TRUE(peer.send(peer_address(), PORT_PF_MANAGER_RX, "after"));

    StdoutCapture out;
    const auto start = Clock::now();
    Received r = receive(VC_PF_MANAGER_RX, kBufferSize);
    const double took = seconds_since(start);
    EXPECT_EQ(r.status, Blocking_Message_Received_OK);
    EXPECT_EQ(std::string(r.buffer.data(), static_cast<std::size_t>(r.length)), "after");
    const std::string text = out.finish();
    const std::string head = "failed to receive message - errno = ";
    // The head is 36 characters, so a text longer than 37 has at least one character between the
    // head and the line end.
    ASSERT_GT(text.size(), head.size() + 1) << text;
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_EQ(count(text, "\n"), 1) << text;
    EXPECT_EQ(text.back(), '\n') << text;
    // Cuts out what lies between the head and the final line end: for a text ending in "errno =
    // 11" it is 39 - 36 - 1 = 2 characters, "11". Just the form is checked, as a receive of zero
    // bytes succeeds and does not set errno, so its value is whatever an earlier call left.
    const std::string number = text.substr(head.size(), text.size() - head.size() - 1);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << text;
    if (timing_checked()) {
        // Half a second is clearly below the pause of about one second that follows a real socket
        // failure, so the two paths cannot be confused.
        EXPECT_LT(took, 0.5) << "no pause for an empty datagram";
    }
}

// A flood of empty datagrams from the peer host: the receive keeps up, and its line is
// written at most 10 times a second, the rest counted in one summary a second.
TEST_F(Binding, EmptyDatagramFloodIsRateLimited) {
    UdpSender peer(io_capture::is_dotted(PEER_HOST) ? PEER_HOST : nullptr);
    if (!peer.bound()) {
        GTEST_SKIP() << "PEER_HOST " << PEER_HOST << " is no address of this host";
    }
    constexpr int EMPTY = 2000;
    StdoutCapture out;
    const auto start = Clock::now();
    std::atomic<bool> done{false};
    Received r{};
    // The receive runs in its own thread because one call has to swallow the whole flood while
    // this thread keeps sending. The result is read after the join, which makes the thread's
    // writes to it visible here.
    std::thread receiver([&] {
        r = receive(VC_DBSERVER_RX, kBufferSize);
        done = true;
    });
    for (int i = 0; i < EMPTY; ++i) {
        peer.send(peer_address(), PORT_DBSERVER_RX, "");
        // One millisecond of rest after every 50 datagrams, 40 rests in all, lets the receiver
        // drain the socket while the flood goes on.
        if (i % 50 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // within the buffer
        }
    }
    // Past the second of the flood, so that its summary is due with the next datagram.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Repeated because a single datagram could be lost to a full socket buffer. 1000 rounds of 20
    // ms give the receive about 20 s, so a stall is reported here before the 90 s alarm ends the
    // process.
    for (int i = 0; i < 1000 && !done; ++i) {
        peer.send(peer_address(), PORT_DBSERVER_RX, "genuine");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done) << "the receive is stalled";
    receiver.join();
    const double took = seconds_since(start);
    const std::string text = out.finish();

    EXPECT_EQ(r.status, Blocking_Message_Received_OK);
    EXPECT_EQ(std::string(r.buffer.data(), static_cast<std::size_t>(r.length)), "genuine");
    const int lines = count(text, "failed to receive message - errno = ");
    const int summaries = count(text, "INFO - suppressed ");
    // Rounds up to the seconds begun: 1.4 s counts as 2, which allows 20 plain lines and 2
    // summaries.
    const int seconds = static_cast<int>(took) + 1;
    EXPECT_GE(lines, 1) << text;
    EXPECT_LE(lines - summaries, 10 * seconds) << text;
    EXPECT_GE(summaries, 1) << text;
    EXPECT_LE(summaries, seconds) << text;
    // Every empty datagram that was read shows, in a line of its own or in a count.
    long counted = lines - summaries;
    for (std::size_t at = text.find("INFO - suppressed "); at != std::string::npos;
         at = text.find("INFO - suppressed ", at + 1)) {
        // stol stops at the first character after the digits, so the rest of the summary line does
        // no harm. With 10 plain lines and summaries of 1990, the sum would be the full 2000.
        counted += std::stol(text.substr(at + std::strlen("INFO - suppressed ")));
    }
    // An upper bound and not equality, since datagrams lost in a full socket buffer are never
    // read. The lower bound of 10 is more than one second's plain lines, so the suppressed ones
    // must have been counted in.
    EXPECT_LE(counted, EMPTY);
    EXPECT_GT(counted, 10) << text;
}

// 127.0.0.2 is a loopback address, but not PEER_HOST when that is 127.0.0.1: only the exact
// address of the peer host is accepted.
class FromStranger : public Binding {
  protected:
    // Both skips return before the base SetUp, so no alarm is set and no port is bound for a case
    // that cannot run. The two senders are members and so exist already when bound() is asked.
    void SetUp() override {
        if (std::string(PEER_HOST) != "127.0.0.1") {
            GTEST_SKIP() << "needs PEER_HOST 127.0.0.1 to send from another local address";
        }
        if (!stranger_.bound()) {
            GTEST_SKIP() << "cannot send from 127.0.0.2 here";
        }
        Binding::SetUp();
    }
    UdpSender stranger_{"127.0.0.2"};
    UdpSender peer_{"127.0.0.1"};
};

TEST_F(FromStranger, DatagramsAreDroppedWithoutPause) {
    ASSERT_TRUE(stranger_.send("127.0.0.1", PORT_DBSERVER_RX, "forged"));
    // An empty datagram from a stranger must be treated as a stranger's, not as an empty one: the
    // errno line is expected zero times below.
    ASSERT_TRUE(stranger_.send("127.0.0.1", PORT_DBSERVER_RX, ""));
    ASSERT_TRUE(peer_.send("127.0.0.1", PORT_DBSERVER_RX, "genuine"));

    StdoutCapture out;
    const auto start = Clock::now();
    Received r = receive(VC_DBSERVER_RX, kBufferSize);
    const double took = seconds_since(start);
    const std::string text = out.finish();

    EXPECT_EQ(r.status, Blocking_Message_Received_OK);
    EXPECT_EQ(std::string(r.buffer.data(), static_cast<std::size_t>(r.length)), "genuine");
    EXPECT_EQ(count(text, "failed to receive message"), 0) << text;
    EXPECT_GE(count(text, "127.0.0.2"), 1) << "the drop is reported: " << text;
    EXPECT_LE(count(text, "\n"), 2) << text;
    if (timing_checked()) {
        // A pause of a second for either of the two dropped datagrams would exceed this bound.
        EXPECT_LT(took, 0.9) << "no pause for a dropped datagram";
    }
}

TEST_F(FromStranger, FloodNeitherStallsTheReceiveNorFloodsStdout) {
    StdoutCapture out;
    const auto start = Clock::now();
    std::atomic<bool> done{false};
    Received r{};
    std::thread receiver([&] {
        r = receive(VC_DBSERVER_RX, kBufferSize);
        done = true;
    });
    for (int i = 0; i < 5000; ++i) {
        stranger_.send("127.0.0.1", PORT_DBSERVER_RX, "flood " + std::to_string(i));
    }
    // The socket buffer may overflow during the flood: repeat the genuine datagram.
    for (int i = 0; i < 1000 && !done; ++i) {
        peer_.send("127.0.0.1", PORT_DBSERVER_RX, "genuine");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done) << "the receive is stalled";
    receiver.join();
    const double took = seconds_since(start);
    const std::string text = out.finish();

    EXPECT_EQ(r.status, Blocking_Message_Received_OK);
    EXPECT_EQ(std::string(r.buffer.data(), static_cast<std::size_t>(r.length)), "genuine");
    EXPECT_EQ(count(text, "failed to receive message"), 0);
    EXPECT_GE(count(text, "\n"), 1);
    // The allowance grows with the time taken: 2.3 s permits 2 + 2 = 4 lines, however many of the
    // 5000 datagrams were read.
    EXPECT_LE(count(text, "\n"), static_cast<int>(took) + 2) << "at most one line a second";
}

// One stranger floods, another sends once in the same second: the next report names both.
TEST_F(FromStranger, ReportNamesEveryStrangerOfItsSecond) {
    UdpSender other{"127.0.0.3"};
    if (!other.bound()) {
        GTEST_SKIP() << "cannot send from 127.0.0.3 here";
    }
    StdoutCapture out;
    std::atomic<bool> done{false};
    Received r{};
    std::thread receiver([&] {
        r = receive(VC_DBSERVER_RX, kBufferSize);
        done = true;
    });
    // This datagram gets the first line and starts the second that the next report covers. The 100
    // ms that follow let it be handled before the flood, so that it is not counted with it.
    stranger_.send("127.0.0.1", PORT_DBSERVER_RX, "first");  // reported at once
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 50; ++i) {
        stranger_.send("127.0.0.1", PORT_DBSERVER_RX, "flood");
    }
    other.send("127.0.0.1", PORT_DBSERVER_RX, "once");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    stranger_.send("127.0.0.1", PORT_DBSERVER_RX, "after a second");
    for (int i = 0; i < 1000 && !done; ++i) {
        peer_.send("127.0.0.1", PORT_DBSERVER_RX, "genuine");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done) << "the receive is stalled";
    receiver.join();
    const std::string text = out.finish();
    const auto second = text.find('\n') + 1;
    // Takes the second line alone: the first ends at the first line end and belongs to the
    // datagram reported at once.
    const std::string report = text.substr(second, text.find('\n', second) - second);
    EXPECT_EQ(report.rfind("ERROR - dropped 52 datagram(s) from senders other than the peer host, "
                           "last from 127.0.0.2:",
                           0),
              0u)
        << text;
    EXPECT_NE(report.find("; from 127.0.0.3 (1), 127.0.0.2 (51)"), std::string::npos) << text;
}

// --- operations that only print -------------------------------------------------------------

TEST_F(Binding, UnprovidedOperationsPrintAndLeaveTheirOutputs) {
    // The outputs are preset to marks (77, -7, '#' and 9) that must survive the call, so callers
    // cannot rely on these operations to set a status.
    const std::function<void()> calls[] = {
        [] {
            char b[4];
            SM_Status_Type s = static_cast<SM_Status_Type>(77);
            Send_Message(VC_DBSERVER_TX, b, 4, Infinite_Timeout, &s);
            EXPECT_EQ(s, 77);
        },
        [] {
            char b[4] = {'#', '#', '#', '#'};
            int length = -7;
            RMNB_Status_Type s = static_cast<RMNB_Status_Type>(77);
            Receive_Message_Non_Blocking(VC_DBSERVER_RX, b, 4, &length, &s);
            EXPECT_EQ(s, 77);
            EXPECT_EQ(length, -7);
            EXPECT_EQ(b[0], '#');
        },
        [] {
            std::uint16_t in[6] = {VC_DBSERVER_RX, VC_PF_MANAGER_RX};
            VC_Set_Type outSet = {9, 9, 9, 9, 9, 9};
            WOMC_Status_Type s = static_cast<WOMC_Status_Type>(77);
            Wait_On_Multi_Channel(in, 1, Infinite_Timeout, &outSet, &s);
            EXPECT_EQ(s, 77);
            for (std::uint16_t v : outSet) {
                EXPECT_EQ(v, 9);
            }
        },
    };
    for (const auto& call : calls) {
        StdoutCapture out;
        call();
        EXPECT_EQ(out.finish(), "APOS interface not yet implemented\n");
    }
}

// --- a second copy of the deliverable -------------------------------------------------------

TEST_F(BindingBeforeInitialise, SecondCopyFindsItsPortTakenAndEndsWithFailureStatus) {
    using std::chrono::seconds;
    pd_test::PdProcess first(HOLDER_PROGRAM);
    // Waits for the line printed after initialisation has returned: the first copy must hold its
    // ports before the second starts, or either of them could lose the race.
    ASSERT_TRUE(first.wait_for_text("initialised\n", 0, seconds(30)).has_value()) << first.output();

    pd_test::PdProcess second(HOLDER_PROGRAM);
    second.pump(seconds(30));  // until its output ends
    // A process can close its output shortly before it has ended, so its end is polled for up to
    // 300 x 100 ms = 30 s more.
    for (int i = 0; i < 300 && second.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(second.wait_status().has_value()) << "the second copy is still running";
    const int status = *second.wait_status();
    // The exit status has a meaning only if the process ended by itself; a copy killed by a signal
    // must fail here.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "a failure to a supervisor, not a clean stop";
    EXPECT_NE(second.output().find("Bind failed\n"), std::string::npos) << second.output();
    // The holder prints this word after the initialisation returns, so its absence shows that the
    // process ended inside it.
    EXPECT_EQ(second.output().find("initialised"), std::string::npos) << second.output();

    // The holder ends by itself after about 120 s, later than this case's alarm of 90 s, so a
    // first copy that is gone by now did not simply run out of time.
    EXPECT_TRUE(first.running()) << "the first copy keeps its ports";
    EXPECT_EQ(first.output().find("Bind failed"), std::string::npos) << first.output();
}

}  // namespace
