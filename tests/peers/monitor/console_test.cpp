// The monitor's silence marks, the shared state of its HTTP side, its health rule and its
// Prometheus text, on a clock of the test's own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <deque>

#include "console_http.h"
#include "console_state.h"
#include "deployment_table.h"
#include "summary.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Feeds invented monitoring lines, stamped with chosen time points, to Summary and ConsoleState
// and checks what they report. No test sleeps: each reads the clock once and passes offsets from
// that instant, so a silence of 20 s costs no time. In the console tests lines go in through add
// and come out through snapshot; health_of and monitor_metrics then get the state, a snapshot and
// the same instant. The two names are the first rows of the deployment table, so index 1 of a
// snapshot's PDs is BRAVO.
const std::string ALPHA = deployment::clients[0].PD_NAME;
const std::string BRAVO = deployment::clients[1].PD_NAME;

// A line as the receive loop hands it over; the strings stay alive in `kept`.
monitor::LineRef line(const std::string& pd, const std::string& text) {
    // A deque keeps references to its elements valid when more are pushed at the end, so `p` still
    // holds after the second push. A vector could move the strings and leave earlier lines
    // dangling. Being static, it outlives the temporaries that callers pass in.
    static std::deque<std::string> kept;
    kept.push_back(pd);
    const std::string& p = kept.back();
    kept.push_back(text);
    monitor::LineRef l;
    l.pd = p;
    l.kind = monitor::kind_of(kept.back());
    l.text = kept.back();
    l.from = "127.0.0.1";
    return l;
}

// Returns the PD's row without its newline, or an empty string when there is none, which then
// fails the searches for expected text. The blank after the name keeps one name from matching a
// longer one that begins with it.
std::string row_of(const std::string& summary, const std::string& pd) {
    const auto at = summary.find("  " + pd + " ");
    return at == std::string::npos ? "" : summary.substr(at, summary.find('\n', at) - at);
}

}  // namespace

// The limit is 15 s, so the checks sit on either side of it: 14 s is still up, 16 s is silent.
// silence_changes reports transitions and remembers what it told, so the order of its calls
// matters.
TEST(SummarySilence, MarksAPdSilentAfterTheLimitAndUpWhenItSpeaks) {
    const auto t0 = Clock::now();
    monitor::Summary s(15s);
    s.add("$4_" + BRAVO + "~Level1/1 2:alive - sent PD status", t0);
    EXPECT_NE(row_of(s.render(1, t0 + 14s), BRAVO).find("up 14 s"), std::string::npos)
        << s.render(1, t0 + 14s);
    // Rendering at 16 s comes before silence_changes is asked about 14 s and 16 s, and must not
    // use up the change reported there.
    EXPECT_NE(row_of(s.render(1, t0 + 16s), ALPHA).find("never heard"), std::string::npos);
    EXPECT_TRUE(s.silence_changes(t0 + 14s).empty());
    // Only BRAVO is named: ALPHA, which was never heard, has not fallen silent and gives no
    // message.
    EXPECT_EQ(
        s.silence_changes(t0 + 16s),
        std::vector<std::string>{"monitor: " + BRAVO + " is silent: nothing received for 16 s"});
    EXPECT_TRUE(s.silence_changes(t0 + 30s).empty()) << "told once";
    EXPECT_NE(row_of(s.render(1, t0 + 30s), BRAVO).find("SILENT 30 s"), std::string::npos);
    s.add("$4_" + BRAVO + "~Level1/1 2:alive - sent PD status", t0 + 31s);
    EXPECT_EQ(s.silence_changes(t0 + 31s),
              std::vector<std::string>{"monitor: " + BRAVO + " speaks again"});
}

TEST(ConsoleState, KeepsABoundedTailAndTheErrorLines) {
    monitor::ConsoleState state(15s);
    const auto now = Clock::now();
    // Ten lines more than the tail holds, so that the oldest must fall out.
    for (std::size_t i = 0; i < monitor::ConsoleState::TAIL_MAX + 10; ++i) {
        state.add(line(BRAVO, "$4_" + BRAVO + "~Level1/1 2:line " + std::to_string(i)), now);
    }
    state.add(line(ALPHA, "$4_" + ALPHA + "~Level1/1 2:ERROR - " + std::string(5000, 'x')), now);
    state.refuse(monitor::Refusal::sender);
    state.add_refusal_line("monitor: ERROR - dropped a datagram from 10.0.0.9", 1);

    const auto all = state.snapshot(0, 10000);
    EXPECT_EQ(all.tail.size(), monitor::ConsoleState::TAIL_MAX);
    // Sequence numbers count what was added, not what is kept: TAIL_MAX + 10 lines of BRAVO, one
    // of ALPHA and one refusal line make TAIL_MAX + 12.
    EXPECT_EQ(all.last_seq, monitor::ConsoleState::TAIL_MAX + 12);
    ASSERT_EQ(all.errors.size(), 2u);
    EXPECT_LE(all.errors[0].text.size(), monitor::ConsoleState::TEXT_MAX + 3)
        << "a long line is cut";
    // refuse and add_refusal_line were both called for one datagram; the counter must still read
    // 1.
    EXPECT_EQ(all.refused[static_cast<int>(monitor::Refusal::sender)], 1u);
    // The count per kind goes on after lines have left the tail.
    EXPECT_EQ(all.pds[1].count[static_cast<int>(monitor::LineKind::container)],
              monitor::ConsoleState::TAIL_MAX + 10);

    // The bound is exclusive: asking from last_seq - 2 gives the last two entries, ALPHA's error
    // and then the monitor's own refusal line.
    const auto newer = state.snapshot(all.last_seq - 2, 10000);
    ASSERT_EQ(newer.tail.size(), 2u) << "only what came after the sequence asked";
    EXPECT_EQ(newer.tail[1].pd, "monitor");
    EXPECT_EQ(state.snapshot(0, 3).tail.size(), 3u) << "and at most as many as asked";
}

TEST(ConsoleHealth, IsUpOnlyWithEveryPdHeardAndARecentAnswer) {
    const auto now = Clock::now();
    // Builds what the poll of dbServer would have left behind. `refused` is both a flag and the
    // HTTP status: 0 means not refused, and with `reached` false it decides between the two error
    // texts.
    const auto views = [&](bool reached, double answer_age, int refused) {
        monitor::PeerViews v;
        v.dbserver.reached = reached;
        v.dbserver.answered = now;
        v.dbserver.error = reached   ? ""
                           : refused ? "http://127.0.0.1:1 answered 429"
                                     : "no answer from http://127.0.0.1:1 (Connection)";
        v.dbserver.refused_status = refused;
        v.dbserver.stats = {{"clients", {{ALPHA, {{"last_answer_age_s", answer_age}}}}}};
        return v;
    };
    // `reason` is a part of the text looked for among the reasons, and is not checked when the
    // status is "up".
    struct Case {
        const char* name;
        bool alpha_heard;
        Clock::duration bravo_age;
        bool reached;
        double answer_age;
        int refused;
        const char* status;
        const char* reason;
        // What the components say of pdAlpha, pdBravo and dbServer.
        std::array<const char*, 3> parts;
    };
    // A PD silent for 20 s is past the 15 s limit, and an answer 3.0 s old is past the last
    // second. An unreachable dbServer is "unknown" as a component yet brings the whole down,
    // whereas a refused poll makes the whole "unknown". The last case has both a refusal and a
    // silent PD: "down" wins over "unknown".
    for (const Case& c :
         {Case{"all up", true, 1s, true, 0.05, 0, "up", "", {"up", "up", "up"}},
          Case{"bravo silent", true, 20s, true, 0.05, 0, "down", "is silent", {"up", "down", "up"}},
          Case{"alpha never",
               false,
               1s,
               true,
               0.05,
               0,
               "down",
               "has sent nothing",
               {"unknown", "up", "up"}},
          Case{"no answer lately",
               true,
               1s,
               true,
               3.0,
               0,
               "down",
               "last second",
               {"up", "up", "down"}},
          Case{"dbServer gone",
               true,
               1s,
               false,
               0.0,
               0,
               "down",
               "not reachable",
               {"up", "up", "unknown"}},
          Case{"poll refused",
               true,
               1s,
               false,
               0.0,
               429,
               "unknown",
               "dbServer refused the monitor's poll (http://127.0.0.1:1 answered 429): it runs",
               {"up", "up", "unknown"}},
          Case{"poll refused, bravo silent",
               true,
               20s,
               false,
               0.0,
               429,
               "down",
               "is silent",
               {"up", "down", "unknown"}}}) {
        // A new state for each case, or lines heard in an earlier one would count here.
        monitor::ConsoleState state(15s);
        if (c.alpha_heard) {
            state.add(line(ALPHA, "$4_" + ALPHA + "~Level1/1 2:alive"), now);
        }
        state.add(line(BRAVO, "$4_" + BRAVO + "~Level1/1 2:alive"), now - c.bravo_age);
        // Without these lines a table of more than two clients would have PDs never heard, and
        // "all up" would fail.
        for (int i = 2; i < deployment::CLIENT_COUNT; ++i) {  // the table's further clients
            const std::string pd = deployment::clients[i].PD_NAME;
            state.add(line(pd, "$4_" + pd + "~Level1/1 2:alive"), now);
        }
        // Starting after the highest possible sequence with room for 0 lines asks for no tail;
        // health needs only the rest of the snapshot.
        const auto h = monitor::health_of(state, state.snapshot(~0ULL, 0),
                                          views(c.reached, c.answer_age, c.refused), now);
        // "unknown" is not up either, so h.up must be false for it.
        const bool up = std::string(c.status) == "up";
        EXPECT_EQ(h.up, up) << c.name << ": " << h.json;
        const auto j = nlohmann::json::parse(h.json);
        EXPECT_EQ(j["status"], c.status) << c.name;
        if (!up) {
            EXPECT_NE(j["reasons"].dump().find(c.reason), std::string::npos)
                << c.name << ": " << h.json;
        }
        const std::array<std::string, 3> parts{ALPHA, BRAVO, "dbServer"};
        for (std::size_t p = 0; p < parts.size(); ++p) {
            EXPECT_EQ(j["components"][parts[p]]["status"], c.parts[p]) << c.name << ": " << h.json;
            // A reason is due for healthy components too; get throws if the field is missing or no
            // string.
            EXPECT_FALSE(j["components"][parts[p]]["reason"].get<std::string>().empty()) << c.name;
        }
    }
}

TEST(ConsoleMetrics, NameEachPdsLinesAgeAndStatus) {
    monitor::ConsoleState state(15s);
    const auto now = Clock::now();
    // 20 s is past the limit, so BRAVO has a count and an age but is not up.
    state.add(line(BRAVO, "$3_Client2/modClientInst:RUNNING"), now - 20s);
    const std::string text = monitor::monitor_metrics(state, state.snapshot(~0ULL, 0), now);
    // The explicit std::string gives the list one element type; a bare literal beside the
    // concatenated strings would not compile.
    for (const std::string& sample :
         {"monitor_lines_total{pd=\"" + BRAVO + "\",kind=\"state\"} 1",
          "monitor_pd_up{pd=\"" + BRAVO + "\"} 0", "monitor_pd_up{pd=\"" + ALPHA + "\"} 0",
          "monitor_pd_last_receipt_age_seconds{pd=\"" + BRAVO + "\"} 20",
          std::string("monitor_refused_datagrams_total{reason=\"sender\"} 0")}) {
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
    }
    EXPECT_EQ(text.find("monitor_pd_last_receipt_age_seconds{pd=\"" + ALPHA), std::string::npos)
        << "no age before the first line";
}
