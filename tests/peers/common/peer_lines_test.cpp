// The peers' lines on a clock of the test's own: which lines count as refusals, the
// program's prefix on the summary (and out of the kind), the order of a summary and the next
// line, and the summaries written when a loop ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "peer_lines.h"

namespace {

using peer::LineLimiter;
using namespace std::chrono_literals;

const LineLimiter::Clock::time_point T0 = LineLimiter::Clock::time_point(1000s);

struct Written {
    std::vector<std::string> lines;
    LineLimiter::Write write() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    std::size_t count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST(PeerLines, RefusalLinesOfAKindAreHeldToTenASecondWithTheProgramsSummary) {
    Written w;
    LineLimiter lines("PF_Manager: ", w.write());
    // Lines that differ in their numbers only are one kind.
    for (int i = 0; i < 500; ++i) {
        lines.print("PF_Manager: ERROR - dropped a datagram of " + std::to_string(i % 7) +
                        " bytes from pdBravo",
                    T0 + std::chrono::milliseconds(i));
    }
    ASSERT_EQ(w.lines.size(), 10u);
    EXPECT_EQ(w.lines[0], "PF_Manager: ERROR - dropped a datagram of 0 bytes from pdBravo");
    lines.write_due(T0 + 999ms);
    EXPECT_EQ(w.lines.size(), 10u) << "no summary before the second is over";

    // The summary carries the program's prefix once and the last suppressed line without it,
    // and comes before the next line of the kind.
    lines.print("PF_Manager: ERROR - dropped a datagram of 3 bytes from pdBravo", T0 + 1s);
    ASSERT_EQ(w.lines.size(), 12u);
    EXPECT_EQ(w.lines[10],
              "PF_Manager: INFO - suppressed 490 more line(s) like: ERROR - dropped a datagram "
              "of 2 bytes from pdBravo");  // the last one: 499 % 7
    EXPECT_EQ(w.lines[11], "PF_Manager: ERROR - dropped a datagram of 3 bytes from pdBravo");
}

TEST(PeerLines, OnlyRefusalLinesAreLimitedAndEachKindHasItsOwnLimit) {
    Written w;
    LineLimiter lines("", w.write());
    const std::vector<std::string> kinds{
        "ERROR - dropped a message from pdAlpha: unknown domain 7",
        "ERROR - dropped a message from pdBravo: unknown domain 7",
        "ERROR - dropped a fragment with channel id 9 from pdAlpha",
    };
    const std::string ordinary = "INFO - pdAlpha (PD 2) is now up";
    const std::string not_first = "INFO - pdAlpha request 4: select 'ERROR - x'";
    for (int i = 0; i < 30; ++i) {
        for (const auto& k : kinds) {
            lines.print(k, T0);
        }
        lines.print(ordinary, T0);
        lines.print(not_first, T0);
    }
    for (const auto& k : kinds) {
        EXPECT_EQ(w.count(k), 10u) << k;
    }
    EXPECT_EQ(w.count(ordinary), 30u) << "not a refusal: never held back";
    EXPECT_EQ(w.count(not_first), 30u) << "ERROR only counts at the start of the text";

    // The lines of the shared code are refusals whatever their text.
    const std::string reassembly = "reassemble ERROR - END received before BEGIN";
    for (int i = 0; i < 30; ++i) {
        lines.refusal(reassembly, T0);
    }
    EXPECT_EQ(w.count(reassembly), 10u);
}

TEST(PeerLines, TheEndWritesEverySummaryAtOnce) {
    Written w;
    LineLimiter lines("monitor: ", w.write());
    for (int i = 0; i < 25; ++i) {
        // One kind: only the size differs (a sender's address would make a kind of its own).
        lines.print(
            "monitor: ERROR - dropped a datagram of " + std::to_string(i) + " bytes from 127.0.0.2",
            T0);
        // A line without the prefix is a refusal only when told so; its sample is whole.
        lines.refusal("reassemble ERROR - MIDDLE received before BEGIN", T0);
    }
    ASSERT_EQ(w.lines.size(), 20u);
    lines.write_all(T0 + 10ms);
    ASSERT_EQ(w.lines.size(), 22u);
    EXPECT_EQ(w.count("monitor: INFO - suppressed 15 more line(s) like: ERROR - dropped a "
                      "datagram of 24 bytes from 127.0.0.2"),
              1u)
        << w.lines[20] << "\n"
        << w.lines[21];
    EXPECT_EQ(w.count("monitor: INFO - suppressed 15 more line(s) like: reassemble ERROR - "
                      "MIDDLE received before BEGIN"),
              1u);
    lines.write_all(T0 + 20ms);
    EXPECT_EQ(w.lines.size(), 22u) << "each count is summarised once";
}

}  // namespace
