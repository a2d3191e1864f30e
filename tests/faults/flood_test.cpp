// A hostile flood on the deployment: random, truncated and structurally hostile datagrams
// from the peer host to both receive ports of one client and to dbServer's ports, at 100 000
// and more a second for 30 s.  The client keeps ticking, answers a status request within a
// second, prints nothing but its refusal lines (rate-limited), keeps its memory, and the
// peers stay up.  The deployment is placed as scripts/run places it by default.  The same
// scenario runs in the ThreadSanitizer build and fails on any report.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_lines.h"
#include "deployment_table.h"
#include "fault_deployment.h"
#include "network_namespace.h"
#include "pd_process.h"
#include "status_sniffer.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const auto& ALPHA = deployment::clients[0];
const auto& TARGET = deployment::clients[1];  // the flooded client

constexpr int FLOOD_SECONDS = 30;
constexpr int FLOOD_RATE = 120000;           // asked of the generator, a second
constexpr double FLOOD_RATE_MIN = 1e5;       // what the scenario needs it to reach
constexpr unsigned FLOOD_RATE_MIN_CPUS = 4;  // below this the generator may not reach it
constexpr int FLOOD_THREADS = 4;             // the kernel's work of each send is the sender's
constexpr auto ANNOUNCEMENT_PERIOD = 5s;     // of the client's own status
constexpr auto STATUS_ANSWER_LIMIT = 1000ms;
const double TICKS_PER_SECOND = deployment::ticks_per_second(TARGET);
// Refusal lines of one kind per second that the rate limit lets through, with its summary.
constexpr double REFUSALS_PER_KIND_PER_SECOND = 10 + 1;
// Notices ("INFO - ...", such as a late answer's) of one kind: a limit well above the Tick
// rate, as a slow but well-behaved dbServer causes one per request.
constexpr double NOTICES_PER_KIND_PER_SECOND = 100 + 1;
// Resident memory the flooded client may gain: the 4 MiB that unfinished messages may hold in
// reassembly, and as much again for the allocator's slack around them.
constexpr long RSS_GROWTH_BOUND_KIB = 8 * 1024;
// What a peer may print over the whole scenario: its refusal lines are rate-limited by kind
// (a few dozen kinds, ten lines each a second); one line per datagram would be some 100 MB.
constexpr std::size_t PEER_OUTPUT_BOUND = 4u << 20;

std::string flood_program() {
    return FAULT_FLOOD_PROGRAM;
}

// The target answers a PLATFORM_STATUS_REQUEST from the platform manager with a
// PLATFORM_STATUS to the platform manager's port, where the sniffer sees it.
bool is_status_of(const std::vector<unsigned char>& datagram, std::uint32_t pd) {
    if (datagram.size() < 4 + 28) {
        return false;
    }
    const auto m = pd_test::eli_content(datagram);
    auto u32 = [&](std::size_t at) {
        return (std::uint32_t{m[at]} << 24) | (std::uint32_t{m[at + 1]} << 16) |
               (std::uint32_t{m[at + 2]} << 8) | m[at + 3];
    };
    return m[0] == 0xEC && m[1] == 0x0A && m[3] == 2 && u32(4) == pd && u32(8) == 1;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(HostileFlood, ClientKeepsTickingAnswersStatusAndRefusesQuietly) {
    if (auto why = faults::enter_private_network()) {
        GTEST_SKIP() << *why;
    }
    // Placed as scripts/run places the deployment by default: the flooded client's threads
    // share the one CPU it has.
    faults::FaultDeployment d(TEST_BIN_DIR, {}, faults::FaultDeployment::Placement::as_run);
    ASSERT_EQ(d.start_error(), "");
    ASSERT_TRUE(d.wait_serving(15000ms)) << d.client(1).output();
    faults::PortSniffer sniffer(TARGET.PORT_PF_MANAGER_TX);
    ASSERT_EQ(sniffer.error(), "");
    pd_test::UdpPeer prober(0);

    d.pump_for(1000ms);
    const long rssBefore = d.rss(TARGET.PD_NAME);
    const std::string rssBeforeText = d.rss_text();
    const std::size_t from = faults::whole_lines_end(d.client(1).output());

    std::vector<std::string> args{"--rate",    std::to_string(FLOOD_RATE),
                                  "--seconds", std::to_string(FLOOD_SECONDS),
                                  "--seed",    "12",
                                  "--threads", std::to_string(FLOOD_THREADS)};
    for (int port : {TARGET.PORT_DBSERVER_RX, TARGET.PORT_PF_MANAGER_RX, ALPHA.PORT_DBSERVER_TX,
                     TARGET.PORT_DBSERVER_TX}) {
        args.insert(args.end(), {"--port", std::to_string(port)});
    }
    for (const auto& c : deployment::clients) {
        args.insert(args.end(), {"--uid", std::to_string(c.PLUCK_OP_UID)});
    }
    // FAULTS_FLOOD_ARGS: more options for the generator, e.g. "--leave-out empty" to see
    // whether one kind alone causes a failure.
    if (const char* more = std::getenv("FAULTS_FLOOD_ARGS"); more != nullptr) {
        std::istringstream words(more);
        for (std::string w; words >> w;) {
            args.push_back(w);
        }
    }
    pd_test::PdProcess flood(flood_program(), args);
    const auto start = steady_clock::now();

    // While it floods: a status request now and then, the answer timed; the Ticks of each
    // period counted.  The client also announces its status every 5 s on its own: each
    // request goes out halfway between two announcements, so that only the answer can come
    // within the limit.
    std::vector<long> answerMs;
    std::vector<std::pair<std::size_t, double>> ticksPerPeriod;  // Ticks, seconds
    std::size_t periodFrom = from;
    auto periodStart = start;
    std::size_t announcementsMissed = 0;
    auto status_seen = [&](steady_clock::time_point* when) {
        while (auto got = sniffer.next(0ms)) {
            if (is_status_of(*got, TARGET.OWN_PD_ID)) {
                *when = steady_clock::now();
                return true;
            }
        }
        return false;
    };
    while (flood.running() && steady_clock::now() - start < seconds(FLOOD_SECONDS) - 4s) {
        steady_clock::time_point seen;
        if (!d.pump_until([&] { return status_seen(&seen); }, ANNOUNCEMENT_PERIOD + 2s)) {
            ++announcementsMissed;
        }
        d.pump_for(ANNOUNCEMENT_PERIOD / 2 - STATUS_ANSWER_LIMIT / 2);
        flood.pump(0ms);
        sniffer.drain();
        const auto asked = steady_clock::now();
        prober.send_datagram(TARGET.PORT_PF_MANAGER_RX, [] {
            pd_test::Bytes dgram{0x31, 0, 0, 0};
            const auto m = pd_test::platform_status_request(TARGET.PF_MANAGER_PD_ID);
            dgram.insert(dgram.end(), m.begin(), m.end());
            return dgram;
        }());
        long took = -1;
        steady_clock::time_point answered;
        if (d.pump_until([&] { return status_seen(&answered); }, faults::timing_checked()
                                                                     ? STATUS_ANSWER_LIMIT
                                                                     : STATUS_ANSWER_LIMIT * 4)) {
            took = duration_cast<milliseconds>(answered - asked).count();
        }
        answerMs.push_back(took);
        d.pump_until([&] { return steady_clock::now() - asked >= STATUS_ANSWER_LIMIT; }, 2000ms);
        const std::size_t periodTo = faults::whole_lines_end(d.client(1).output());
        const auto now = steady_clock::now();
        ticksPerPeriod.emplace_back(
            faults::client_lines(d.client(1).output(), periodFrom, periodTo, TARGET.PD_NAME)
                .requests,
            duration<double>(now - periodStart).count());
        periodFrom = periodTo;
        periodStart = now;
    }
    ASSERT_TRUE(d.pump_until([&] { return !flood.running(); }, seconds(FLOOD_SECONDS) + 20s));
    const double floodSeconds = duration<double>(steady_clock::now() - start).count();
    flood.pump(200ms);
    d.pump_for(1000ms);  // the last Tick's lines come with the next Tick
    const std::size_t to = faults::whole_lines_end(d.client(1).output());
    const long rssAfter = d.rss(TARGET.PD_NAME);

    // The generator's own line: how many it sent, at what rate.
    const std::string floodLine =
        first_line(flood.output().substr(flood.output().find("fault_flood: sent")));
    const double sent =
        std::strtod(floodLine.c_str() + std::string("fault_flood: sent ").size(), nullptr);
    const double rate = sent / FLOOD_SECONDS;

    const faults::ClientLines lines =
        faults::client_lines(d.client(1).output(), from, to, TARGET.PD_NAME);
    const auto ended = d.ended();
    std::ostringstream answers;
    for (long ms : answerMs) {
        answers << (answers.tellp() > 0 ? "," : "") << ms;
    }
    faults::report_summary(
        std::string("faults: flood (") + (faults::timing_checked() ? "plain" : "sanitizer") +
        " build) " + TARGET.PD_NAME + ": sent " + std::to_string(static_cast<long>(sent)) +
        " datagrams (" + std::to_string(static_cast<long>(rate)) + "/s) in " +
        std::to_string(static_cast<int>(floodSeconds)) + " s; requests " +
        std::to_string(lines.requests) + ", answered " + std::to_string(lines.responses) +
        ", timed out " + std::to_string(lines.timeouts) + "; status answers (ms) " + answers.str() +
        "; lines: refusals " + std::to_string(lines.refusal_lines()) + " in " +
        std::to_string(lines.refusals.size()) + " kinds, peer " +
        std::to_string(lines.peer_up + lines.peer_timeout) + ", unexpected " +
        std::to_string(lines.unexpected.size()) + "; RSS before: " + rssBeforeText +
        "; after: " + d.rss_text() + "; output bytes: " + d.output_sizes() +
        "; placement: " + d.placement_text() + "; ended: " + std::to_string(ended.size()));

    EXPECT_TRUE(ended.empty()) << "programs that ended: " << ended.front() << "\n"
                               << d.client(1).output().substr(from, 3000);
    EXPECT_EQ(d.sanitizer_report(), "");
    EXPECT_EQ(lines.sanitizer, 0u);
    // A host of few CPUs cannot send the rate while it runs the deployment: there the rest is
    // still asserted, and the line says that the rate was not.
    // The CPUs this process may use: a container's or taskset's share, not the host's.
    cpu_set_t usable;
    const unsigned cpus = sched_getaffinity(0, sizeof usable, &usable) == 0
                              ? static_cast<unsigned>(CPU_COUNT(&usable))
                              : std::thread::hardware_concurrency();
    if (cpus >= FLOOD_RATE_MIN_CPUS) {
        EXPECT_GE(rate, FLOOD_RATE_MIN) << "the flood fell short of its rate: " << floodLine;
    } else if (rate < FLOOD_RATE_MIN) {
        std::printf("flood rate not checked: %.0f a second on a host of %u CPUs (fewer than %u)\n",
                    rate, cpus, FLOOD_RATE_MIN_CPUS);
    }

    // Ticks: every period of the flood, at (nearly) the target's rate.
    const double tickShare = faults::timing_checked() ? 0.9 : 0.6;
    ASSERT_FALSE(ticksPerPeriod.empty());
    for (std::size_t i = 0; i < ticksPerPeriod.size(); ++i) {
        // Less one Tick: a period's last one may print only with the next.
        EXPECT_GE(static_cast<double>(ticksPerPeriod[i].first + 1),
                  tickShare * TICKS_PER_SECOND * ticksPerPeriod[i].second)
            << "Ticks in period " << i << " of the flood (" << ticksPerPeriod[i].second << " s)";
    }
    EXPECT_EQ(announcementsMissed, 0u) << "the client's own status every 5 s";
    EXPECT_GE(static_cast<double>(lines.requests), tickShare * TICKS_PER_SECOND * floodSeconds);
    EXPECT_EQ(lines.unpaired, 0u) << "every request ends in one outcome";
    EXPECT_EQ(lines.other_failures, 0u);

    // Every status request answered within the limit.  A sanitizer build's receive thread
    // falls behind the flood, and a full socket buffer may drop the request itself: there it
    // must still answer, not every time.
    const auto answered =
        std::count_if(answerMs.begin(), answerMs.end(), [](long ms) { return ms >= 0; });
    if (faults::timing_checked()) {
        for (std::size_t i = 0; i < answerMs.size(); ++i) {
            EXPECT_GE(answerMs[i], 0) << "status request " << i << " got no answer in time";
        }
    } else {
        EXPECT_GE(answered, 1) << "no status request answered";
    }

    // Nothing but refusal lines and the ordinary ones, each kind held to the rate limit.
    EXPECT_TRUE(lines.unexpected.empty()) << lines.unexpected_text();
    EXPECT_EQ(lines.peer_timeout, 0u) << "the peers' statuses still come through";
    for (const auto& [text, count] : lines.refusals) {
        const double perSecond = text.rfind("INFO - ", 0) == 0 ? NOTICES_PER_KIND_PER_SECOND
                                                               : REFUSALS_PER_KIND_PER_SECOND;
        EXPECT_LE(static_cast<double>(count), perSecond * (floodSeconds + 2))
            << "not rate-limited: " << text;
    }

    // Memory: the flood leaves no more than the reassembly budget behind.
    const long bound = faults::timing_checked() ? RSS_GROWTH_BOUND_KIB : RSS_GROWTH_BOUND_KIB * 4;
    EXPECT_LE(rssAfter - rssBefore, bound)
        << "RSS " << rssBefore << " KiB before the flood, " << rssAfter << " KiB after";

    // The peers that were flooded print their refusals rate-limited too.
    for (auto* peer : {&d.db(), &d.manager(), &d.monitor()}) {
        EXPECT_LE(peer->output().size(), PEER_OUTPUT_BOUND)
            << "a peer's refusal lines not rate-limited: " << peer->output().substr(0, 2000);
    }
}

}  // namespace
