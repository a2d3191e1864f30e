// The monitor's figures of the clients and of its console over time: the registry's two
// renderings, the counts files of the clients' output, late answers and restarts from the
// monitoring lines, the log of state changes and the bounded history.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "client_output.h"
#include "console_history.h"
#include "console_state.h"
#include "deployment_table.h"
#include "metric_registry.h"
#include "monitor_line.h"
#include "monitor_metrics.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The first client of the deployment table; line() attributes its lines to this name whatever
// their text says.
const std::string PD = deployment::clients[0].PD_NAME;

// The text is kept for the rest of the run so that a LineRef can refer to it after the call. A
// deque is used because push_back leaves its existing elements in place, where a growing vector
// would move them.
monitor::LineRef line(const std::string& text) {
    static std::deque<std::string> kept;
    kept.push_back(text);
    monitor::LineRef l;
    l.pd = PD;
    l.kind = monitor::kind_of(kept.back());
    l.text = kept.back();
    l.from = "127.0.0.1";
    return l;
}

TEST(MetricRegistry, RendersOneFamilyAsPrometheusTextAndAsJson) {
    peer::MetricRegistry r;
    auto& c = r.add("x_total", peer::MetricRegistry::Type::counter, "Things.", "things");
    // The quote in the label value tells the renderings apart: Prometheus text must escape it,
    // while the parsed JSON gives it back unchanged.
    peer::MetricRegistry::sample(c, {{"pd", "a\"b"}}, 3);
    auto& h = r.add_histogram("x_seconds", {0.001, 0.01}, "Times.");
    // The counts are per bucket, one for each bound and a last one for values above both. The text
    // must add them up as 1, 1 + 2 = 3 and 3 + 3 = 6, while the JSON keeps 1, 2, 3 as given.
    peer::MetricRegistry::observe(h, {{"pd", "p"}}, {1, 2, 3}, 0.5);
    const std::string text = r.prometheus_text();
    for (const char* want : {"# TYPE x_total counter\n", "x_total{pd=\"a\\\"b\"} 3\n",
                             "x_seconds_bucket{pd=\"p\",le=\"0.001\"} 1\n",
                             "x_seconds_bucket{pd=\"p\",le=\"0.01\"} 3\n",
                             "x_seconds_bucket{pd=\"p\",le=\"+Inf\"} 6\n",
                             "x_seconds_sum{pd=\"p\"} 0.5\n", "x_seconds_count{pd=\"p\"} 6\n"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // Families are expected in the order they were added: the counter at 0, the histogram at 1.
    const auto j = r.json()["families"];
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["title"], "things");
    EXPECT_EQ(j[0]["samples"][0]["labels"]["pd"], "a\"b");
    EXPECT_EQ(j[1]["series"][0]["counts"], nlohmann::json({1, 2, 3}));
    EXPECT_EQ(j[1]["bounds"], nlohmann::json({0.001, 0.01}));
}

TEST(ClientOutput, ParsesTheTapsCountsAndKeepsTheLastGoodOnes) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t requests, timeouts;
    };
    // The second field is the time-outs and the fourth the requests. Without a fourth field the
    // requests must still come out as 10, which is 7 + 2 + 1. Empty text, a field that is no
    // number and a fifth field are refused.
    for (const Case& c :
         {Case{"7 2 1 10\n", true, 10, 2}, Case{"7 2 1\n", true, 10, 2}, Case{"", false, 0, 0},
          Case{"7 x 1 10\n", false, 0, 0}, Case{"7 2 1 10 4\n", false, 0, 0}}) {
        monitor::ClientCounts out;
        EXPECT_EQ(monitor::parse_client_counts(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out.requests, c.requests) << c.text;
            EXPECT_EQ(out.timeouts, c.timeouts) << c.text;
        }
    }
    test_support::TempDir dir;
    const std::string path = dir.file("counts");
    peer::PerClient<std::string> paths{};
    paths[0] = path;
    monitor::ClientOutput output(paths);
    // Before a first good read the counts are marked unknown, which differs from a known count of
    // zero.
    EXPECT_FALSE(output.read()[0].known) << "no file yet";
    std::ofstream(path) << "5 1 0 6\n";
    EXPECT_EQ(output.read()[0].answers, 5u);
    std::ofstream(path, std::ios::trunc).flush();  // caught between truncation and write
    // The file is empty at this moment, so the counts must come from the previous read: known
    // stays true and the requests stay 6.
    const auto kept = output.read()[0];
    EXPECT_TRUE(kept.known);
    EXPECT_EQ(kept.requests, 6u);
}

TEST(ClientFigures, LateAnswersRestartsAndTheLogOfStateChangesFromTheLines) {
    monitor::ConsoleState state(15s);
    const auto now = Clock::now();
    // The first READY logs a start and the second a restart, while RUNNING and the alive line log
    // no change. The two differently worded response lines both count as late answers, hence late
    // is 2 and restarts is 1.
    for (const std::string& text : std::vector<std::string>{
             "$3_Client1/modClientInst:READY", "$3_Client1/modClientInst:RUNNING",
             "$4_" + PD +
                 "~Level1/1 2:INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING "
                 "REQUEST\\n",
             "$4_" + PD +
                 "~Level1/1 2:INFO - GOT RESPONSE AFTER TIMEOUT - RESPONSE DISCARDED!!!\\n",
             "$4_" + PD + "~Level1/1 2:alive - sent PD status\\n",
             "$3_Client1/modClientInst:READY"}) {
        state.add(line(text), now);
    }
    // A change noted by the caller joins the same log as those found in the lines, after them and
    // with the time given here.
    state.note_change(PD, PD + " is silent: nothing received for 16 s", 3.0);
    const auto s = state.snapshot(~0ULL, 0);
    EXPECT_EQ(s.pds[0].late, 2u);
    EXPECT_EQ(s.pds[0].restarts, 1u);
    ASSERT_EQ(s.changes.size(), 3u);
    EXPECT_EQ(s.changes[0].text, PD + " started");
    EXPECT_EQ(s.changes[1].text, PD + " restarted");
    EXPECT_EQ(s.changes[2].time, 3.0);

    peer::MetricRegistry registry;
    monitor::add_monitor_figures(registry, state, s, now);
    // The empty last argument stands for clients without output counts. The requests figure must
    // then have no sample at all, since a zero would look like a measurement.
    monitor::add_client_figures(registry, s, {});
    const std::string text = registry.prometheus_text();
    EXPECT_NE(text.find("monitor_client_late_answers_total{pd=\"" + PD + "\"} 2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("monitor_pd_restarts_total{pd=\"" + PD + "\"} 1\n"), std::string::npos);
    // The search includes the opening brace, so it matches a sample but not a HELP or TYPE line
    // that merely names the family.
    EXPECT_EQ(text.find("monitor_client_requests_total{"), std::string::npos)
        << "no sample without the client's output counts";

    // Twice the limit pushes out the older entries, including the three above. The newest must
    // survive, so the last text carries the number 2 * CHANGES_MAX - 1, and seq must still rise
    // from front to back.
    for (std::size_t i = 0; i < 2 * monitor::ConsoleState::CHANGES_MAX; ++i) {
        state.note_change(PD, "change " + std::to_string(i), 4.0);
    }
    const auto full = state.snapshot(~0ULL, 0).changes;
    ASSERT_EQ(full.size(), monitor::ConsoleState::CHANGES_MAX);
    EXPECT_EQ(full.back().text,
              "change " + std::to_string(2 * monitor::ConsoleState::CHANGES_MAX - 1));
    EXPECT_LT(full.front().seq, full.back().seq);
}

TEST(ConsoleHistory, KeepsOnePointASecondForTenMinutes) {
    monitor::ConsoleHistory h;
    // Half-second steps offer two points for each second, and 2000 of them span 1000 seconds, more
    // than the history holds.
    for (int i = 0; i < 2000; ++i) {
        h.add(1000.0 + i * 0.5, {{PD, 20.0}}, {static_cast<double>(i)});
    }
    const auto j = h.json();
    ASSERT_EQ(j["points"].size(), monitor::ConsoleHistory::HISTORY_SECONDS);
    // The last point offered, i = 1999 at 1999.5, falls in the same second as i = 1998 at 1999.0
    // and is dropped, so the newest one kept is 1999.0.
    EXPECT_DOUBLE_EQ(j["points"].back()["time"].get<double>(), 1000.0 + 1998 * 0.5);
    // Sixty seconds are 120 steps of half a second, so the value expected is 1998 - 120 = 1878,
    // recorded at 1939.0.
    EXPECT_EQ(h.service_before(60), std::vector<double>{1998.0 - 120});
}

}  // namespace
