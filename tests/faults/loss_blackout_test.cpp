// Loss and blackout on the loopback of the whole deployment (nftables in the scenario's own
// network namespace).  Under random loss every request still ends in an answer or a time-out
// and no module gets stuck; while dbServer is unreachable every request times out, the
// clients declare it down, and once it is back they see it up and get answers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client_lines.h"
#include "deployment_table.h"
#include "fault_deployment.h"
#include "network_namespace.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

const std::string NO_OUTSTANDING =
    "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST";

std::optional<std::string> cannot_run() {
    if (auto why = faults::enter_private_network()) {
        return why;
    }
    return faults::nft_missing();
}

std::string counts(const faults::ClientLines& l) {
    return "requests " + std::to_string(l.requests) + ", answered " + std::to_string(l.responses) +
           ", timed out " + std::to_string(l.timeouts) + ", lines: peer up " +
           std::to_string(l.peer_up) + ", peer timeout " + std::to_string(l.peer_timeout) +
           ", late " + std::to_string(l.late_answers) + ", refusals " +
           std::to_string(l.refusal_lines()) + ", unexpected " +
           std::to_string(l.unexpected.size());
}

// Refusal lines that loss and blackouts may cause: an answer that comes after its request
// has ended.  Lost datagrams never leave a fragment behind (every message of the deployment
// but the longest answers is one datagram).
void expect_only_late_answer_refusals(const faults::ClientLines& l, const char* pd) {
    for (const auto& [text, count] : l.refusals) {
        EXPECT_EQ(faults::refused_kind(text), NO_OUTSTANDING)
            << pd << ": " << count << " x " << text;
    }
}

struct LossCase {
    int percent;
    double answeredAtLeast;  // share of requests answered, in the plain build
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.percent << " % loss";
}

class RandomLoss : public testing::TestWithParam<LossCase> {};

TEST_P(RandomLoss, EveryRequestEndsAndNoModuleIsStuck) {
    constexpr auto LOSS_TIME = 60s;
    constexpr auto RECOVERY_TIME = 3s;
    if (auto why = cannot_run()) {
        GTEST_SKIP() << *why;
    }
    const int percent = GetParam().percent;
    faults::FaultDeployment d(TEST_BIN_DIR);
    ASSERT_EQ(d.start_error(), "");
    ASSERT_TRUE(d.wait_serving(15000ms)) << d.client(1).output();
    d.pump_for(1000ms);
    const std::string rssBefore = d.rss_text();

    std::size_t from[2], mid[2], to[2];
    for (std::size_t i = 0; i < 2; ++i) {
        from[i] = faults::whole_lines_end(d.client(i).output());
    }
    faults::NftTable loss(
        "chain loss { type filter hook input priority 0; policy accept;\n"
        "  meta l4proto udp counter\n"
        "  meta l4proto udp numgen random mod 100 < " +
        std::to_string(percent) + " counter drop\n}");
    ASSERT_EQ(loss.error(), "");
    const auto start = steady_clock::now();
    d.pump_for(LOSS_TIME);
    const double lossSeconds = duration<double>(steady_clock::now() - start).count();
    const auto counted = loss.counted_packets();
    loss.remove();
    // The Tick under way when the loss stopped is still the loss's.
    d.pump_for(100ms);
    for (std::size_t i = 0; i < 2; ++i) {
        mid[i] = faults::whole_lines_end(d.client(i).output());
    }
    d.pump_for(RECOVERY_TIME);
    for (std::size_t i = 0; i < 2; ++i) {
        to[i] = faults::whole_lines_end(d.client(i).output());
    }

    std::string summary = "faults: loss " + std::to_string(percent) + " % for " +
                          std::to_string(static_cast<int>(lossSeconds)) + " s: udp datagrams " +
                          (counted.size() == 2 ? std::to_string(counted[0]) + ", dropped " +
                                                     std::to_string(counted[1])
                                               : std::string("?"));
    for (std::size_t i = 0; i < 2; ++i) {
        const char* pd = deployment::clients[i].PD_NAME;
        const auto during = faults::client_lines(d.client(i).output(), from[i], mid[i], pd);
        const auto after = faults::client_lines(d.client(i).output(), mid[i], to[i], pd);
        summary += std::string("; ") + pd + ": " + counts(during) + ", after the loss " +
                   std::to_string(after.responses) + " of " + std::to_string(after.requests) +
                   " answered";

        EXPECT_EQ(during.unpaired + after.unpaired, 0u) << pd << ": every request ends once";
        EXPECT_EQ(during.other_failures + after.other_failures, 0u) << pd;
        EXPECT_EQ(during.sanitizer + after.sanitizer, 0u) << pd;
        EXPECT_TRUE(during.unexpected.empty()) << pd << ":\n" << during.unexpected_text();
        EXPECT_TRUE(after.unexpected.empty()) << pd << ":\n" << after.unexpected_text();
        expect_only_late_answer_refusals(during, pd);
        expect_only_late_answer_refusals(after, pd);
        // No stuck module: it kept ticking through the loss, and answers come back after it.
        const double share = faults::timing_checked() ? 0.9 : 0.6;
        EXPECT_GE(static_cast<double>(during.requests),
                  share * deployment::ticks_per_second(deployment::clients[i]) * lossSeconds)
            << pd;
        EXPECT_GE(during.responses, 1u) << pd;
        EXPECT_GE(after.requests, 10u) << pd;
        if (faults::timing_checked()) {
            EXPECT_GE(static_cast<double>(during.responses),
                      GetParam().answeredAtLeast * static_cast<double>(during.requests))
                << pd;
            EXPECT_GE(static_cast<double>(after.responses),
                      0.8 * static_cast<double>(after.requests))
                << pd << ": answers are back once the loss ends";
        }
    }
    const auto ended = d.ended();
    summary += "; RSS before: " + rssBefore + "; after: " + d.rss_text();
    faults::report_summary(summary);
    EXPECT_TRUE(ended.empty()) << ended.front() << " ended";
    EXPECT_EQ(d.sanitizer_report(), "");
}

// A request and its answer each cross the loopback once: at p % loss about (1 - p)^2 of the
// requests are answered; the bounds leave room for a busy host.
INSTANTIATE_TEST_SUITE_P(Loopback, RandomLoss,
                         testing::Values(LossCase{10, 0.6}, LossCase{50, 0.12}),
                         [](const testing::TestParamInfo<LossCase>& p) {
                             return "Percent" + std::to_string(p.param.percent);
                         });

TEST(Blackout, DbServerUnreachableThenBack) {
    constexpr auto BLACKOUT = 20s;
    if (auto why = cannot_run()) {
        GTEST_SKIP() << *why;
    }
    faults::FaultDeployment d(TEST_BIN_DIR);
    ASSERT_EQ(d.start_error(), "");
    ASSERT_TRUE(d.wait_serving(15000ms)) << d.client(1).output();
    d.pump_for(1000ms);
    const std::string rssBefore = d.rss_text();

    // Everything to and from dbServer's ports, and to the clients' ports for its answers.
    std::string ports;
    for (const auto& c : deployment::clients) {
        ports += (ports.empty() ? "" : ", ") + std::to_string(c.PORT_DBSERVER_TX) + ", " +
                 std::to_string(c.PORT_DBSERVER_RX);
    }
    std::size_t from[2], back[2];
    faults::NftTable blackout(
        "chain blackout { type filter hook input priority 0; policy accept;\n"
        "  udp dport { " +
        ports +
        " } counter drop\n"
        "  udp sport { " +
        ports + " } counter drop\n}");
    ASSERT_EQ(blackout.error(), "");
    // From a few Ticks into the blackout: a module's lines print one Tick late, and on a busy
    // host a request just before it may have timed out with the next one still answered.
    d.pump_for(200ms);
    for (std::size_t i = 0; i < 2; ++i) {
        from[i] = faults::whole_lines_end(d.client(i).output());
    }
    d.pump_for(BLACKOUT - 200ms);
    blackout.remove();
    const auto restored = steady_clock::now();
    for (std::size_t i = 0; i < 2; ++i) {
        back[i] = faults::whole_lines_end(d.client(i).output());
    }

    // Back: each client sees dbServer up again and gets answers; times from the restore.
    std::optional<long> upMs[2], answerMs[2];
    d.pump_until(
        [&] {
            const long now = duration_cast<milliseconds>(steady_clock::now() - restored).count();
            bool all = true;
            for (std::size_t i = 0; i < 2; ++i) {
                const auto& out = d.client(i).output();
                if (!upMs[i] && out.find("PD 1 is now up", back[i]) != std::string::npos) {
                    upMs[i] = now;
                }
                if (!answerMs[i] && out.find("Response: ", back[i]) != std::string::npos) {
                    answerMs[i] = now;
                }
                all = all && upMs[i] && answerMs[i];
            }
            return all;
        },
        10000ms);
    d.pump_for(1000ms);

    std::string summary =
        "faults: blackout of dbServer for " + std::to_string(BLACKOUT.count()) + " s";
    for (std::size_t i = 0; i < 2; ++i) {
        const char* pd = deployment::clients[i].PD_NAME;
        const auto& out = d.client(i).output();
        // From the first failure on (the request under way may still have been answered)
        // to the restore.
        const std::size_t first = faults::after_line(out, "Pluck request failed", from[i]);
        ASSERT_NE(first, std::string::npos) << pd << ": no request failed";
        const auto during = faults::client_lines(out, first, back[i], pd);
        const auto after = faults::client_lines(out, back[i], faults::whole_lines_end(out), pd);
        summary += std::string("; ") + pd + ": " + counts(during) + "; up again after " +
                   (upMs[i] ? std::to_string(*upMs[i]) : std::string("-")) +
                   " ms, answering after " +
                   (answerMs[i] ? std::to_string(*answerMs[i]) : std::string("-")) + " ms";

        EXPECT_EQ(during.responses, 0u) << pd << ": errc = 5 throughout";
        EXPECT_GE(static_cast<double>(during.timeouts),
                  (faults::timing_checked() ? 0.8 : 0.5) *
                      deployment::ticks_per_second(deployment::clients[i]) *
                      (duration<double>(BLACKOUT).count() - 1))
            << pd;
        EXPECT_EQ(during.other_failures + after.other_failures, 0u) << pd;
        EXPECT_EQ(during.unpaired + after.unpaired, 0u) << pd;
        EXPECT_EQ(during.peer_timeout, 1u) << pd << ": \"PD Timeout for PD 1\" once";
        EXPECT_NE(out.find("PD Timeout for PD 1", from[i]), std::string::npos) << pd;
        EXPECT_EQ(during.peer_up, 0u) << pd;
        EXPECT_TRUE(during.unexpected.empty()) << pd << ":\n" << during.unexpected_text();
        EXPECT_TRUE(after.unexpected.empty()) << pd << ":\n" << after.unexpected_text();
        expect_only_late_answer_refusals(during, pd);
        expect_only_late_answer_refusals(after, pd);

        // dbServer announces itself every second, and a request goes out every Tick.
        ASSERT_TRUE(upMs[i]) << pd << ": no \"PD 1 is now up\" after the blackout";
        ASSERT_TRUE(answerMs[i]) << pd << ": no answer after the blackout";
        const long limit = faults::timing_checked() ? 1 : 4;
        EXPECT_LE(*upMs[i], limit * 2500) << pd;
        EXPECT_LE(*answerMs[i], limit * 1000) << pd;
        EXPECT_NE(after.responses, 0u) << pd;
    }
    const auto ended = d.ended();
    summary += "; RSS before: " + rssBefore + "; after: " + d.rss_text();
    faults::report_summary(summary);
    EXPECT_TRUE(ended.empty()) << ended.front() << " ended";
    EXPECT_EQ(d.sanitizer_report(), "");
}

}  // namespace
