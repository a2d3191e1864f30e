// A burst of refused datagrams at each peer program (on ports of its own): it prints at most
// ten lines of the kind a second and one summary that counts the rest, keeps serving, and on
// its stop summarises what is still counted; a flood from one stranger leaves the first line
// of another.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const auto& BRAVO = deployment::clients[1];
constexpr int BURST = 3000;

struct Program {
    const char* name;
    const char* ready;    // the line it prints once its ports are bound
    const char* refusal;  // the line (after the program's prefix) of each datagram sent
    const char* prefix;   // of the program's lines
    const char* sender;   // the burst's source address
};

const Program PROGRAMS[] = {
    {"PF_Manager", "PF_Manager: listening for ", "ERROR - dropped a datagram of 2 bytes",
     "PF_Manager: ", "127.0.0.1"},
    {"dbServer", "INFO - dbServer serving ", "ERROR - dropped a datagram of 2 bytes", "",
     "127.0.0.1"},
    {"monitor", "listening on UDP port", "ERROR - dropped a datagram from 127.0.0.2, a host other",
     "monitor: ", "127.0.0.2"},
};

// The options that start peer `name` listening on `port` (the monitor) or taking pdBravo's
// datagrams there (PF_Manager, dbServer with a small database in `dir`), every other port free.
std::vector<std::string> arguments_of(const std::string& name, int port,
                                      test_support::TempDir& dir) {
    if (name == "monitor") {
        return {"--port", std::to_string(port)};
    }
    std::vector<std::string> args = {"--listen-alpha", std::to_string(peer_test::free_udp_port()),
                                     "--listen-bravo", std::to_string(port),
                                     "--send-alpha",   std::to_string(peer_test::free_udp_port()),
                                     "--send-bravo",   std::to_string(peer_test::free_udp_port())};
    const auto further = peer_test::further_client_ports();
    args.insert(args.end(), further.begin(), further.end());
    if (name == "dbServer") {
        args.insert(args.end(), {"--db", dir.file("db.sqlite"), "--seed-rows", "100",
                                 "--realtime-priority", "0"});
    }
    return args;
}

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

// Lines of `text` that begin with `head`.
std::size_t lines_starting(const std::string& text, const std::string& head) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        n += text.compare(at, head.size(), head) == 0 ? 1 : 0;
        if (text.find('\n', at) == std::string::npos) {
            break;
        }
    }
    return n;
}

// The counts of every "suppressed N more line(s) like: <refusal>" line in `out`.
unsigned long suppressed(const std::string& out, const std::string& head,
                         const std::string& refusal, std::size_t* summaries) {
    unsigned long total = 0;
    *summaries = 0;
    for (auto at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        const auto like = line.find(" more line(s) like: ");
        if (like != std::string::npos && line.compare(like + 20, refusal.size(), refusal) == 0) {
            total += std::strtoul(line.c_str() + head.size(), nullptr, 10);
            ++*summaries;
        }
    }
    return total;
}

class RefusalFlood : public ::testing::TestWithParam<Program> {};

TEST_P(RefusalFlood, PrintsTenLinesOfAKindASecondAndCountsTheRest) {
    const Program& program = GetParam();
    std::unique_ptr<pd_test::UdpPeer> sender;
    try {
        sender = std::make_unique<pd_test::UdpPeer>(peer_test::free_udp_port(), program.sender);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "cannot bind " << program.sender << " here";
    }
    const std::string name = program.name;
    const int port = peer_test::free_udp_port();
    test_support::TempDir dir;
    pd_test::PdProcess p(std::string(TEST_BIN_DIR) + "/" + name, arguments_of(name, port, dir));
    const auto ready = p.wait_for_text(program.ready, 0, 60s);
    ASSERT_TRUE(ready) << p.output();

    // A burst, paced so that the program's socket takes most of it; the pipe is read on.
    const auto start = steady_clock::now();
    for (int i = 0; i < BURST; ++i) {
        ASSERT_TRUE(sender->send_datagram(port, Bytes{0x30, 0x01}));
        if (i % 100 == 99) {
            p.pump(2ms);
        }
    }
    p.pump(300ms);
    const double seconds = duration<double>(steady_clock::now() - start).count();
    EXPECT_TRUE(p.running()) << p.output().substr(0, 2000);
    const int status = p.stop(10000ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends it cleanly";

    const std::string out = p.output().substr(*ready);
    const std::string line = std::string(program.prefix) + program.refusal;
    const std::size_t printed = lines_starting(out, line);
    std::size_t summaries = 0;
    const unsigned long rest = suppressed(out, std::string(program.prefix) + "INFO - suppressed ",
                                          program.refusal, &summaries);
    // The burst and the stop fall in a few seconds: ten lines in each, plus the first.
    EXPECT_GE(printed, 10u) << out.substr(0, 2000);
    EXPECT_LE(static_cast<double>(printed), 10.0 * (seconds + 12.0)) << out.substr(0, 2000);
    EXPECT_GE(summaries, 1u) << out.substr(0, 4000);
    EXPECT_LE(printed + rest, static_cast<unsigned long>(BURST)) << "a line per datagram at most";
    EXPECT_GT(printed + rest, static_cast<unsigned long>(BURST / 10))
        << "the loopback carried most of the burst";
    EXPECT_LT(out.size(), 40000u) << "a few kilobytes, not one line per datagram";
}

INSTANTIATE_TEST_SUITE_P(Programs, RefusalFlood, ::testing::ValuesIn(PROGRAMS),
                         [](const ::testing::TestParamInfo<Program>& i) {
                             return std::string(i.param.name);
                         });

// One stranger floods a program's port; one datagram from a second stranger amid the flood
// still gets its own line (not only a count in the first one's summary).
struct StrangerCase {
    const char* name;
    const char* prefix;   // of the program's lines
    const char* refusal;  // the stranger's line after the prefix, up to its address
};

const StrangerCase STRANGER_CASES[] = {
    {"dbServer", "", "ERROR - dropped a datagram on the pdBravo port from "},
    {"PF_Manager", "PF_Manager: ", "ERROR - dropped a datagram on the pdBravo port from "},
    {"monitor", "monitor: ", "ERROR - dropped a datagram from "},
};

TEST(StrangerFlood, FirstLineOfEveryStrangerAppearsAmidAnothersFlood) {
    for (const StrangerCase& c : STRANGER_CASES) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<pd_test::UdpPeer> flooder, other;
        try {
            flooder = std::make_unique<pd_test::UdpPeer>(peer_test::free_udp_port(), "127.0.0.2");
            other = std::make_unique<pd_test::UdpPeer>(peer_test::free_udp_port(), "127.0.0.3");
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "cannot bind 127.0.0.2 and 127.0.0.3 here";
        }
        const std::string name = c.name;
        const Program& program = *std::find_if(std::begin(PROGRAMS), std::end(PROGRAMS),
                                               [&](const Program& p) { return name == p.name; });
        const int port = peer_test::free_udp_port();
        test_support::TempDir dir;
        pd_test::PdProcess p(std::string(TEST_BIN_DIR) + "/" + name, arguments_of(name, port, dir));
        const auto ready = p.wait_for_text(program.ready, 0, 60s);
        ASSERT_TRUE(ready) << p.output();

        for (int i = 0; i < 400; ++i) {
            ASSERT_TRUE(flooder->send_datagram(port, Bytes{0x30, 0x01}));
            if (i == 200) {
                ASSERT_TRUE(other->send_datagram(port, Bytes{0x30, 0x01}));
            }
            if (i % 100 == 99) {
                p.pump(2ms);
            }
        }
        p.pump(300ms);
        p.stop(10000ms);
        const std::string out = p.output().substr(*ready);
        const std::string line = std::string(c.prefix) + c.refusal;
        EXPECT_EQ(lines_starting(out, line + "127.0.0.3,"), 1u) << out.substr(0, 3000);
        EXPECT_GE(lines_starting(out, line + "127.0.0.2,"), 10u);
        EXPECT_LE(lines_starting(out, line + "127.0.0.2,"), 40u) << "the flood is still held";
    }
}

}  // namespace
