// The monitor program over UDP: filtered printing, escaping, the summary on SIGUSR1, a
// clean stop, and bad options.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <optional>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "summary.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono_literals;

namespace {

// Runs the built monitor as a child process and checks it from outside: datagrams go in over UDP,
// and results are read from its output, its exit code, its HTTP console and its memory use. Each
// test that sends takes a free port and waits for the "listening" text before the first datagram.
// UDP confirms nothing, so the tests need a sign that the input was read: a last line that is sure
// to be printed, or a summary whose total has reached the number sent. Each test starts its own
// process, so no counts carry over between tests.
const std::string PROGRAM = TEST_BIN_DIR "/monitor";
const std::string ALPHA = deployment::clients[0].PD_NAME;
const std::string BRAVO = deployment::clients[1].PD_NAME;
const std::string BRAVO_PATH = deployment::clients[1].MODULE_INSTANCE_PATH;

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Runs a monitor with `options` on a port of its own, sends `datagrams`, then a last line
// that every filter of these tests lets through, and returns the lines printed before it.
std::vector<std::string> printed(pd_test::PdProcess& m, int port,
                                 const std::vector<std::string>& datagrams) {
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_TRUE(m.wait_for_text("listening on UDP port", 0, 5000ms)) << m.output();
    pd_test::UdpPeer sender(peer_test::free_udp_port());
    for (const auto& d : datagrams) {
        sender.send_datagram(port, bytes(d));
    }
    // Sent last and from the same socket, so once it is printed, an earlier datagram that has not
    // shown up was filtered out and is not merely late.
    const std::string last = "$4_" + BRAVO + "~Level1/9 9:last\n";
    sender.send_datagram(port, bytes(last));
    std::vector<std::string> lines;
    // Ends without the marker only when no line comes for 5 s; that is reported as a failure, and
    // what was read so far is still returned.
    while (auto line = m.read_line(5000ms)) {
        // The monitor drops the trailing newline, so the comparison leaves it off too.
        if (*line == last.substr(0, last.size() - 1)) {
            return lines;
        }
        if (line->rfind("monitor: listening", 0) != 0) {
            lines.push_back(*line);
        }
    }
    ADD_FAILURE() << "the last line did not come: " << m.output();
    return lines;
}

TEST(MonitorProcess, PrintsTheLinesThatPassTheFilters) {
    const int port = peer_test::free_udp_port();
    // The repeated --prefix options add up, and --pd must hold as well. Of the six datagrams
    // ALPHA's fails on the PD, the $5_ line on the prefix and the last one has no prefix, which
    // leaves three. The newline inside "two\nlines" must come out escaped, or one datagram would
    // print as two lines.
    pd_test::PdProcess m(PROGRAM, {"--port", std::to_string(port), "--prefix", "$3_", "--prefix",
                                   "$4_", "--pd", BRAVO});
    const std::vector<std::string> lines = printed(
        m, port,
        {"$3_" + BRAVO_PATH + ":READY", "$4_" + ALPHA + "~Level1/1 2:alive - sent PD status\n",
         "$5_" + BRAVO + "~INFO/1 2:log line\n", "$4_" + BRAVO + "~Level1/1 2:PD 1 is now up\n",
         "$4_" + BRAVO + "~Level1/1 2:two\nlines\x01\n", "not a monitoring line"});
    EXPECT_EQ(lines, (std::vector<std::string>{"$3_" + BRAVO_PATH + ":READY",
                                               "$4_" + BRAVO + "~Level1/1 2:PD 1 is now up",
                                               "$4_" + BRAVO + "~Level1/1 2:two\\nlines\\x01"}));
    EXPECT_EQ(m.stop(), 0) << "SIGTERM ends it cleanly";
}

TEST(MonitorProcess, SumsUpOnSignalAndCountsWhatItDoesNotPrint) {
    const int port = peer_test::free_udp_port();
    // With --quiet no datagram is echoed, so the output shows progress only through summaries.
    pd_test::PdProcess m(PROGRAM, {"--port", std::to_string(port), "--quiet"});
    ASSERT_TRUE(m.wait_for_text("listening on UDP port", 0, 5000ms)) << m.output();
    pd_test::UdpPeer sender(peer_test::free_udp_port());
    for (const auto& d :
         {"$3_" + BRAVO_PATH + ":READY", "$3_" + BRAVO_PATH + ":RUNNING",
          "$4_" + BRAVO + "~Level1/1 2:alive - sent PD status\n", std::string("stray")}) {
        sender.send_datagram(port, bytes(d));
    }
    // The signal may come before the monitor has read every datagram: ask again until the
    // summary counts them all.
    std::size_t from = 0;
    bool complete = false;
    // At most 40 rounds of 250 ms, about 10 s in all.
    for (int i = 0; i < 40 && !complete; ++i) {
        m.send_signal(SIGUSR1);
        m.pump(250ms);
        complete = m.output().find("4 datagrams\n", from) != std::string::npos;
        // Skips past a summary that came too early. On success `from` stays put, so the text cut
        // out below includes the complete summary and not the earlier ones.
        if (!complete) {
            from = m.output().size();
        }
    }
    ASSERT_TRUE(complete) << m.output();
    const std::string out = m.output().substr(from);
    // The summary shows the state as "module RUNNING", so the raw $3_ text could only come from an
    // echoed datagram.
    EXPECT_EQ(out.find("$3_" + BRAVO_PATH), std::string::npos) << "--quiet prints summaries only";
    const auto bravo = out.find("  " + BRAVO);
    ASSERT_NE(bravo, std::string::npos) << out;
    const std::string row = out.substr(bravo, out.find('\n', bravo) - bravo);
    EXPECT_NE(row.find("module RUNNING"), std::string::npos) << row;
    EXPECT_NE(row.find("$3_ 2  $4_ 1  $5_ 0"), std::string::npos) << row;
    EXPECT_NE(row.find("alive - sent PD status"), std::string::npos) << row;
    EXPECT_NE(out.find("1 datagrams naming no PD"), std::string::npos) << out;
    // The default action of SIGUSR1 ends a process, so this holds only if the monitor handles the
    // signal.
    EXPECT_TRUE(m.running()) << "SIGUSR1 does not end it";
}

// Only the PDs' hosts may send: 127.0.0.2 plays another host, first a stranger, then the
// configured host of pdBravo.
TEST(MonitorProcess, TakesLinesOnlyFromThePdsHosts) {
    std::unique_ptr<pd_test::UdpPeer> other;
    try {
        other = std::make_unique<pd_test::UdpPeer>(peer_test::free_udp_port(), "127.0.0.2");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "cannot bind 127.0.0.2 here, so no second host can be played";
    }
    const std::string line = "$4_" + BRAVO + "~Level1/1 2:from the other host";
    // The same datagram goes to two monitors: without the option it must be dropped with an error
    // naming the sender, with --bravo-host it must be printed.
    for (const bool configured : {false, true}) {
        const int port = peer_test::free_udp_port();
        std::vector<std::string> args{"--port", std::to_string(port)};
        if (configured) {
            args.insert(args.end(), {"--bravo-host", "127.0.0.2"});
        }
        pd_test::PdProcess m(PROGRAM, args);
        ASSERT_TRUE(m.wait_for_text("listening on UDP port", 0, 5000ms)) << m.output();
        other->send_datagram(port, bytes(line + "\n"));
        const std::string expected =
            configured ? line
                       : "monitor: ERROR - dropped a datagram from 127.0.0.2, a host other than "
                         "127.0.0.1";
        EXPECT_TRUE(m.wait_for_text(expected, 0, 5000ms)) << m.output();
        // Leaves time for output that should not come; looking at once could miss it. The text
        // then searched for is the one the opposite outcome would print.
        m.pump(100ms);
        EXPECT_EQ(m.output().find(configured ? "dropped" : line), std::string::npos) << m.output();
    }
}

// 100 datagrams from a stranger do not push a PD's ERROR line out of the console's error
// list: the console keeps the refusal lines as they are printed, rate-limited, with the
// summary of the rest.
TEST(MonitorProcess, StrangersDoNotFlushTheConsolesErrorList) {
    std::unique_ptr<pd_test::UdpPeer> stranger;
    try {
        stranger = std::make_unique<pd_test::UdpPeer>(peer_test::free_udp_port(), "127.0.0.2");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "cannot bind 127.0.0.2 here, so no stranger can be played";
    }
    const int port = peer_test::free_udp_port();
    // SOCK_STREAM asks for a free TCP port, for the console.
    const int http = peer_test::free_port(SOCK_STREAM);
    pd_test::PdProcess m(PROGRAM, {"--port", std::to_string(port), "--http", std::to_string(http)});
    // The console comes up first; a datagram sent before the UDP port is bound is lost.
    ASSERT_TRUE(m.wait_for_text("listening on UDP port", 0, 10000ms)) << m.output();
    pd_test::UdpPeer pd(peer_test::free_udp_port());
    // The real fault goes in first and is waited for, so it is the oldest entry and the first that
    // a flood of refusals would push out.
    const std::string error = "$4_" + BRAVO + "~Level1/1 2:ERROR - a real fault";
    pd.send_datagram(port, bytes(error + "\n"));
    ASSERT_TRUE(m.wait_for_text(error, 0, 5000ms)) << m.output();
    for (int i = 0; i < 100; ++i) {
        stranger->send_datagram(port, bytes("x"));
    }
    // The text about suppressed lines follows the refusals, so waiting for it makes sure that the
    // console is asked after they have been dealt with.
    ASSERT_TRUE(m.wait_for_text("suppressed", 0, 5000ms)) << m.output();
    httplib::Client c("127.0.0.1", http);
    const auto r = c.Get("/api/state");
    // httplib's result is false when no answer came, and r->body may not be read then.
    ASSERT_TRUE(r);
    const auto errors = nlohmann::json::parse(r->body)["errors"];
    // Each comparison adds 0 or 1. Of 100 refused datagrams 10 are listed one by one and the other
    // 90 in a single entry, so the list grows by 11 and not by 100.
    std::size_t refusals = 0, summaries = 0, real = 0;
    for (const auto& e : errors) {
        const std::string text = e["text"];
        refusals += text.rfind("monitor: ERROR - dropped", 0) == 0;
        summaries += text.find("suppressed 90 more") != std::string::npos;
        real += text == error;
    }
    EXPECT_EQ(real, 1u) << errors.dump();
    EXPECT_EQ(refusals, 10u) << "as many as printed: " << errors.dump();
    EXPECT_EQ(summaries, 1u) << errors.dump();
}

// Resident memory of a running process, in KiB (VmRSS), or -1.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of "VmRSS:"; stol then passes over the blanks and stops at
            // the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The summary printed after SIGUSR1 once `total` datagrams are counted (or the last one
// printed when they never all come).
std::string summary_of(pd_test::PdProcess& m, std::size_t total) {
    // Starts at the end of the present output, so a summary printed earlier cannot be taken for
    // the answer.
    std::size_t from = m.output().size();
    for (int i = 0; i < 40; ++i) {
        m.send_signal(SIGUSR1);
        m.pump(250ms);
        if (m.output().find(std::to_string(total) + " datagrams\n", from) != std::string::npos) {
            break;
        }
        // The last round leaves `from` alone, so that an incomplete summary is still returned and
        // the caller's failure message has something to show.
        if (i < 39) {
            from = m.output().size();
        }
    }
    const std::string out = m.output().substr(from);
    // Several summaries may have come within one round; the last one has the highest count.
    const auto head = out.rfind("monitor: summary after");
    return head == std::string::npos ? out : out.substr(head);
}

// 10^5 datagrams that each name another PD: the monitor's memory stays where it was and its
// summary keeps a bounded number of rows.
TEST(MonitorProcess, MemoryAndSummaryStayBoundedUnderDistinctPdNames) {
    const int port = peer_test::free_udp_port();
    pd_test::PdProcess m(PROGRAM, {"--port", std::to_string(port), "--quiet"});
    ASSERT_TRUE(m.wait_for_text("listening on UDP port", 0, 5000ms)) << m.output();
    pd_test::UdpPeer sender(peer_test::free_udp_port());
    // Shared by both floods so that no name comes twice: the first sends pd0 to pd1999, the second
    // pd2000 to pd101999. It is also the total that summary_of waits for.
    std::size_t sent = 0;
    const auto flood = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++sent) {
            sender.send_datagram(port, bytes("$4_pd" + std::to_string(sent) + "~Level1/1 2:x\n"));
            // A pause after each 200 datagrams. UDP drops what does not fit in the receive buffer,
            // and with datagrams lost the total would never be reached.
            if (sent % 200 == 199) {
                std::this_thread::sleep_for(1ms);  // within the receive buffer of the monitor
            }
        }
    };
    flood(2000);  // the rows there may be, and the buffers in use
    // Called for its waiting only: memory must be measured after the first 2000 datagrams have
    // been read, or their cost would count as growth.
    summary_of(m, sent);
    const long before = resident_kib(m.pid());
    flood(100000);
    const std::string summary = summary_of(m, sent);
    const long after = resident_kib(m.pid());

    const auto lines = static_cast<std::size_t>(std::count(summary.begin(), summary.end(), '\n'));
    // The heading, the table's clients, the other PDs with a row of their own, and at most two
    // rows for what is counted together.
    EXPECT_LE(lines, 1 + std::size(deployment::clients) + monitor::Summary::OTHER_PDS_MAX + 2)
        << summary.substr(0, 2000);
    EXPECT_NE(summary.find("datagrams naming PDs beyond the first"), std::string::npos)
        << summary.substr(0, 2000);
    if (peer_test::timing_checked()) {  // the sanitizers keep freed memory for a while
        // 1024 KiB over 100000 new names is about 10 bytes for each, too little to keep an entry
        // per name, so a table that grows with the names would exceed it.
        EXPECT_LE(after - before, 1024) << "KiB grown: " << before << " -> " << after;
    }
    EXPECT_TRUE(m.running());
}

// --json: one object per printed line, stamped on receipt, with its sender; the filters
// hold as for text.
TEST(MonitorProcess, PrintsEachLineAsOneJsonObject) {
    const int port = peer_test::free_udp_port();
    pd_test::PdProcess m(PROGRAM, {"--port", std::to_string(port), "--json", "--pd", BRAVO});
    // Wall clock time since the epoch, because it is compared with the "time" field; a steady
    // clock has no fixed relation to it.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    pd_test::UdpPeer sender(peer_test::free_udp_port());
    ASSERT_TRUE(m.wait_for_text("listening on UDP port", 0, 5000ms)) << m.output();
    // Sent first on purpose: if the filter let it through, it would be the first object read below
    // and the check of "pd" would fail.
    sender.send_datagram(port, bytes("$4_" + ALPHA + "~Level1/1 2:filtered out\n"));
    sender.send_datagram(port, bytes("$3_" + BRAVO_PATH + ":RUNNING"));
    std::optional<nlohmann::json> got;
    // Start-up messages are plain text even with --json, so lines that do not begin with a brace
    // are passed over.
    while (auto line = m.read_line(5000ms)) {
        if (!line->empty() && line->front() == '{') {
            got = nlohmann::json::parse(*line);
            break;
        }
    }
    ASSERT_TRUE(got) << m.output();
    const nlohmann::json& j = *got;
    EXPECT_EQ(j["pd"], BRAVO);
    EXPECT_EQ(j["kind"], "state");
    EXPECT_EQ(j["text"], "$3_" + BRAVO_PATH + ":RUNNING");
    EXPECT_EQ(j["from"], "127.0.0.1");
    EXPECT_EQ(j["port"], sender.port());
    // The second below leaves room for a coarser stamp, the minute above for a slow machine.
    EXPECT_GE(j["time"].get<double>(), before - 1);
    EXPECT_LE(j["time"].get<double>(), before + 60);
    EXPECT_EQ(m.output().find("filtered out"), std::string::npos) << m.output();
    EXPECT_EQ(m.stop(), 0);
}

TEST(MonitorProcess, RefusesBadOptionsWithTheUsage) {
    // Each set has one fault: a prefix that is not known, an empty PD name, ports above 65535, an
    // unknown option, a host that is no address, and a host with a port where --http takes a port
    // alone. Each must end the program with code 2 and the usage text.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--prefix", "$7_"},
                                               {"--pd", ""},
                                               {"--port", "70000"},
                                               {"--colour"},
                                               {"--bravo-host", "nowhere"},
                                               {"--http", "localhost:80"},
                                               {"--health", "70000"}}) {
        pd_test::PdProcess m(PROGRAM, args);
        EXPECT_EQ(peer_test::exit_code(m, 5000ms), 2) << args[0];
        EXPECT_NE(m.output().find("Usage: monitor"), std::string::npos) << m.output();
    }
    // Asking for help is no error: the code is 0, and the usage names the default port from the
    // deployment table.
    pd_test::PdProcess help(PROGRAM, {"--help"});
    EXPECT_EQ(peer_test::exit_code(help, 5000ms), 0);
    EXPECT_NE(help.output().find("(default " + std::to_string(deployment::MONITORING_PORT) + ")"),
              std::string::npos);
}

}  // namespace
