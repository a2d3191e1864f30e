// Where dbServer and PF_Manager expect each client: the per-client host, destination and
// accepted sender given as options, the start line that tells them, the datagrams from any
// other sender dropped with a line, and the options refused with a message.  Other hosts
// are played by other loopback addresses (127.0.0.2, 127.0.0.3).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ELI_Message.h"
#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono_literals;

namespace {

// Starts a real PF_Manager or dbServer process for each case and judges it from outside: by its
// printed output, its exit code and the UDP messages that reach the test's own peers. Each table
// of cases is crossed with PROGRAMS, so a new row runs against both programs. In the host suite
// the peers are bound before the process starts, then the start line is read, the announcement is
// drained, and status is asked for from the refused address before the accepted one. That order
// matters, because an announcement and an answer look the same to status_arrives.
const auto& ALPHA = deployment::clients[0];
const auto& BRAVO = deployment::clients[1];

// `name` serves as the binary's file name under TEST_BIN_DIR, as the word after "Usage: " in the
// help text, and as the first part of each test's name.
struct Program {
    const char* name;
    const char* ready;  // the line it prints once its ports are bound
};

const Program PROGRAMS[] = {
    {"PF_Manager", "PF_Manager: listening for "},
    {"dbServer", "INFO - dbServer serving "},
};

std::string path_of(const Program& p) {
    return std::string(TEST_BIN_DIR) + "/" + p.name;
}

// The program with `args` after the ones every case needs: one announcement only (so that
// a status that arrives later is an answer) and, for dbServer, a small database of its own.
std::vector<std::string> with_common(const Program& p, const test_support::TempDir& dir,
                                     std::vector<std::string> args) {
    // These go after the case's own options, in a copy of the caller's list. The period of 60000
    // ms is far longer than the waits that follow the announcement in a host case.
    args.insert(args.end(), {"--status-period-ms", "60000"});
    if (std::string(p.name) == "dbServer") {
        args.insert(args.end(), {"--db", dir.file("db.sqlite"), "--seed-rows", "100",
                                 "--realtime-priority", "0"});
    }
    return args;
}

// A std::runtime_error while the peer is being made counts as "not usable"; an exception of
// another type passes through and fails the test.
bool loopback_address_usable(const char* address) {
    try {
        pd_test::UdpPeer probe(peer_test::free_udp_port(), address);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A PLATFORM_STATUS from the program among what arrives on `peer` within `limit`.
bool status_arrives(pd_test::UdpPeer& peer, std::chrono::milliseconds limit) {
    // The limit is looked at before each 50 ms wait, so a call can run over it by about one such
    // wait. Messages of other kinds are taken off the peer and lost.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const auto d = peer.receive(50ms);
        if (!d) {
            continue;
        }
        const Bytes m = pd_test::eli_content(*d);
        // The size test has to stay first: it keeps byte 3 and the word at offset 8 from being
        // read in a message shorter than a header.
        if (m.size() >= ELI_HEADER_SIZE && m[3] == ELI_DOMAIN_PLATFORM &&
            ELI_read_u32(m.data() + 8) == PLATFORM_STATUS) {
            return true;
        }
    }
    return false;
}

// pdBravo's status request, sent from `from` to the program's pdBravo port.
void ask_status(const pd_test::UdpPeer& from, int port, unsigned short* counter) {
    // A failed ASSERT leaves this helper only. The test is marked as failed, but its body goes on
    // to the next wait.
    ASSERT_TRUE(from.send_message(port, pd_test::platform_status_request(BRAVO.OWN_PD_ID), 1,
                                  static_cast<unsigned char>(BRAVO.OWN_PD_ID), counter));
}

// `accepted`, `answer_at` and `refused` are addresses the test binds its own peers to, while
// `configured` is only text looked for in the program's output.
struct HostCase {
    const char* name;
    std::vector<std::string> args;  // host options beyond the ports
    bool send_host_given;           // --send-bravo names `answer_at` itself
    const char* accepted;           // the sender that is answered
    const char* answer_at;          // where the answers go
    const char* refused;            // a sender whose datagrams are dropped
    const char* configured;         // the host the drop line names
};

const HostCase HOST_CASES[] = {
    {"defaults", {}, false, "127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.1"},
    {"client_host",
     {"--bravo-host", "127.0.0.2"},
     false,
     "127.0.0.2",
     "127.0.0.2",
     "127.0.0.1",
     "127.0.0.2"},
    {"peer_host",
     {"--peer-host", "127.0.0.2"},
     false,
     "127.0.0.2",
     "127.0.0.2",
     "127.0.0.1",
     "127.0.0.2"},
    {"destination_and_sender_apart",
     {"--accept-bravo", "127.0.0.2"},
     true,
     "127.0.0.2",
     "127.0.0.3",
     "127.0.0.3",
     "127.0.0.2"},
};

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientHosts : public ::testing::TestWithParam<std::tuple<Program, HostCase>> {};

// A sender other than the one configured for pdBravo is dropped with a line and gets
// nothing; the configured one is answered where pdBravo's messages are configured to go;
// pdAlpha is served as before.
TEST_P(ClientHosts, OnlyTheConfiguredSenderIsServed) {
    const auto& [program, c] = GetParam();
    for (const char* a : {"127.0.0.2", "127.0.0.3"}) {
        if (!loopback_address_usable(a)) {
            GTEST_SKIP() << "cannot bind " << a << " here, so no second host can be played";
        }
    }
    // The two listen ports are only numbers here, for the program to bind itself. The four peers
    // below are bound at once, so the announcement finds bravo's port open.
    const int listen_a = peer_test::free_udp_port();
    const int listen_b = peer_test::free_udp_port();
    pd_test::UdpPeer alpha(peer_test::free_udp_port());
    pd_test::UdpPeer bravo(peer_test::free_udp_port(), c.answer_at);
    pd_test::UdpPeer sender(peer_test::free_udp_port(), c.accepted);
    pd_test::UdpPeer stranger(peer_test::free_udp_port(), c.refused);
    std::vector<std::string> args = c.args;
    const std::string send_b = c.send_host_given
                                   ? std::string(c.answer_at) + ":" + std::to_string(bravo.port())
                                   : std::to_string(bravo.port());
    args.insert(args.end(), {"--listen-alpha", std::to_string(listen_a), "--listen-bravo",
                             std::to_string(listen_b), "--send-alpha", std::to_string(alpha.port()),
                             "--send-bravo", send_b});
    const auto further = peer_test::further_client_ports();
    args.insert(args.end(), further.begin(), further.end());
    // --peer-host applies to pdAlpha too, whose peer is bound to 127.0.0.1. Its own host option
    // puts it back, which also shows that a client's option wins over the general one.
    if (std::string(c.name) == "peer_host") {
        args.insert(args.end(), {"--alpha-host", "127.0.0.1"});
    }
    // Declared before the process, so it is destroyed after it: dbServer's database file lies in
    // this directory.
    test_support::TempDir dir;
    pd_test::PdProcess p(path_of(program), with_common(program, dir, args));
    // The ready text is only the start of its line. The second wait begins where the first one
    // ended and makes sure the line is complete before it is compared.
    const auto ready = p.wait_for_text(program.ready, 0, 60s);
    ASSERT_TRUE(ready) << p.output();
    ASSERT_TRUE(p.wait_for_text("\n", *ready, 5s)) << p.output();
    const std::string bravo_at = std::string(BRAVO.PD_NAME) + " on " + std::to_string(listen_b) +
                                 " from " + c.configured + ", sending to " + c.answer_at + ":" +
                                 std::to_string(bravo.port());
    EXPECT_NE(p.output().find(bravo_at), std::string::npos) << p.output();
    EXPECT_NE(
        p.output().find(std::string(ALPHA.PD_NAME) + " on " + std::to_string(listen_a) +
                        " from 127.0.0.1, sending to 127.0.0.1:" + std::to_string(alpha.port())),
        std::string::npos)
        << p.output();
    // The announcement at start, then nothing until asked (the period is a minute).
    ASSERT_TRUE(status_arrives(bravo, 10s)) << "no announcement at start\n" << p.output();
    // Anything left over from the start would otherwise be taken for an answer to the requests
    // below.
    bravo.drain(100ms);

    unsigned short counter = 0;
    // Searches for drop lines begin at this length, so nothing printed during the start can
    // satisfy them.
    const std::size_t mark = p.output().size();
    ask_status(stranger, listen_b, &counter);
    const std::string dropped = "ERROR - dropped a datagram on the " + std::string(BRAVO.PD_NAME) +
                                " port from " + c.refused + ", a host other than " + c.configured;
    ASSERT_TRUE(p.wait_for_text(dropped, mark, 5s)) << p.output();
    // The drop line has already shown that the request was handled, so a short wait is enough to
    // see that no answer follows.
    EXPECT_FALSE(status_arrives(bravo, 200ms)) << "the stranger's request was answered";

    // The request leaves from `sender`'s port but the answer is awaited on `bravo`'s, so a program
    // that replied to the source of the datagram would fail here.
    ask_status(sender, listen_b, &counter);
    EXPECT_TRUE(status_arrives(bravo, 5s)) << p.output();
    unsigned short alpha_counter = 0;
    ASSERT_TRUE(alpha.send_message(listen_a, pd_test::platform_status_request(ALPHA.OWN_PD_ID), 1,
                                   static_cast<unsigned char>(ALPHA.OWN_PD_ID), &alpha_counter));
    EXPECT_TRUE(status_arrives(alpha, 5s)) << p.output();
    p.pump(100ms);
    const std::string after = p.output().substr(mark);
    // The first and last match coincide only when there is at most one, and the wait above has
    // already found one. The two accepted requests must therefore have added none.
    EXPECT_EQ(after.find("ERROR - dropped"), after.rfind("ERROR - dropped"))
        << "one drop line only: " << after;
    EXPECT_TRUE(p.running());
}

INSTANTIATE_TEST_SUITE_P(Table, ClientHosts,
                         ::testing::Combine(::testing::ValuesIn(PROGRAMS),
                                            ::testing::ValuesIn(HOST_CASES)),
                         [](const ::testing::TestParamInfo<std::tuple<Program, HostCase>>& i) {
                             // Gives names such as PF_Manager_client_host. GoogleTest wants them
                             // unique and made of letters, digits and underscores, which binds the
                             // `name` of every row.
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::get<1>(i.param).name;
                         });

struct BadOption {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// The rows sit at the edges of what is taken: 256 is one above the largest octet, ports 0 and
// 70000 lie outside 1 to 65535, and "localhost" is refused because names are not looked up.
// `message` may be just a part of the line, as in the port rows.
const BadOption BAD_OPTIONS[] = {
    {"client_host_no_address",
     {"--bravo-host", "nowhere"},
     "--bravo-host needs a dotted IPv4 address, not 'nowhere'"},
    {"accepted_host_out_of_range",
     {"--accept-alpha", "10.0.0.256"},
     "--accept-alpha needs a dotted IPv4 address, not '10.0.0.256'"},
    {"destination_without_port", {"--send-alpha", "127.0.0.1:"}, "--send-alpha needs [HOST:]PORT"},
    {"destination_port_too_big", {"--send-bravo", "127.0.0.1:70000"}, "needs [HOST:]PORT"},
    {"destination_port_zero", {"--send-bravo", "0"}, "needs [HOST:]PORT"},
    {"destination_host_a_name",
     {"--send-bravo", "localhost:60007"},
     "--send-bravo needs a dotted IPv4 address, not 'localhost'"},
    {"listen_port_no_number", {"--listen-bravo", "x"}, "--listen-bravo needs a number"},
    {"peer_host_no_address", {"--peer-host", "127.0.0.1.1"}, "--peer-host needs a dotted IPv4"},
    {"no_such_client", {"--x-host", "127.0.0.1"}, "unknown option --x-host"},  // no pd<Name> is "x"
};

void PrintTo(const BadOption& b, std::ostream* os) {
    *os << b.name;
}

class ClientOptions : public ::testing::TestWithParam<std::tuple<Program, BadOption>> {};

TEST_P(ClientOptions, ABadValueEndsTheProgramWithAMessage) {
    const auto& [program, bad] = GetParam();
    test_support::TempDir dir;
    pd_test::PdProcess p(path_of(program), with_common(program, dir, bad.args));
    EXPECT_EQ(peer_test::exit_code(p, 10s), 2) << p.output();
    EXPECT_NE(p.output().find(bad.message), std::string::npos) << p.output();
    EXPECT_NE(p.output().find(std::string("Usage: ") + program.name), std::string::npos);
    EXPECT_EQ(p.output().find(program.ready), std::string::npos) << p.output();
    // For dbServer this shows that the options are judged before the database file is created.
    // PF_Manager is given no --db, so for it the directory is simply left alone.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is seeded";
}

INSTANTIATE_TEST_SUITE_P(Table, ClientOptions,
                         ::testing::Combine(::testing::ValuesIn(PROGRAMS),
                                            ::testing::ValuesIn(BAD_OPTIONS)),
                         [](const ::testing::TestParamInfo<std::tuple<Program, BadOption>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" +
                                    std::get<1>(i.param).name;
                         });

class ClientUsage : public ::testing::TestWithParam<Program> {};

TEST_P(ClientUsage, HelpNamesEachClientsOptions) {
    pd_test::PdProcess p(path_of(GetParam()), {"--help"});
    // Help that was asked for ends with 0, unlike the usage text after a bad option, which comes
    // with 2.
    EXPECT_EQ(peer_test::exit_code(p, 5s), 0);
    const std::string& out = p.output();
    EXPECT_NE(out.find("--peer-host HOST"), std::string::npos) << out;
    // The default is taken from the deployment table, so a change there needs no change in this
    // test.
    EXPECT_NE(out.find(std::string("(default ") + deployment::PEER_HOST + ")"), std::string::npos)
        << out;
    for (const char* n : {"alpha", "bravo"}) {
        for (const std::string& option :
             {std::string("--") + n + "-host HOST", std::string("--listen-") + n + " PORT",
              std::string("--send-") + n + " [HOST:]PORT",
              std::string("--accept-") + n + " HOST"}) {
            EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClientUsage, ::testing::ValuesIn(PROGRAMS),
                         [](const ::testing::TestParamInfo<Program>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
