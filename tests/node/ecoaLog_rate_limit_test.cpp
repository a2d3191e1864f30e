// The rate limit of log lines by kind, on a clock of the test's own: what one kind may
// write in a second, which lines share a kind, the summary that closes a second, and many
// kinds at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ecoaLog_rate_limit.h"

namespace {

using ecoa_log::RateLimiter;
using namespace std::chrono_literals;

const RateLimiter::Clock::time_point T0 = RateLimiter::Clock::time_point(1000s);

struct Summary {
    std::string prefix;
    unsigned long suppressed;
    std::string line;
};

// Collects what the limiter hands out, as the logging writes it.
struct Recorder {
    RateLimiter limiter;
    std::vector<Summary> summaries;

    bool log(const char* prefix, const std::string& text, RateLimiter::Clock::time_point at) {
        RateLimiter::Due due;
        const bool admitted = limiter.admit(prefix, text.c_str(), at, due);
        take(due);
        return admitted;
    }
    void flush(RateLimiter::Clock::time_point at) {
        RateLimiter::Due due;
        limiter.collect_due(at, due);
        take(due);
    }
    void take(const RateLimiter::Due& due) {
        for (std::size_t i = 0; i < due.count; ++i) {
            char line[RateLimiter::SUMMARY_SIZE];
            RateLimiter::format_summary(due.items[i], line, sizeof line);
            summaries.push_back({due.items[i].prefix, due.items[i].suppressed, line});
        }
    }
    int admitted(const char* prefix, const std::string& text, int times,
                 RateLimiter::Clock::time_point at) {
        int n = 0;
        for (int i = 0; i < times; ++i) {
            n += log(prefix, text, at) ? 1 : 0;
        }
        return n;
    }
};

TEST(RateLimit, TenLinesOfAKindASecondThenOneSummary) {
    Recorder r;
    const std::string end = "reassemble ERROR - END received before BEGIN\n";
    EXPECT_EQ(r.admitted("GENERIC", end, 500, T0), 10);
    EXPECT_EQ(r.admitted("GENERIC", end, 500, T0 + 999ms), 0);
    EXPECT_TRUE(r.summaries.empty()) << "no summary before the second is over";

    // The next second: its summary first, then ten more lines.
    EXPECT_EQ(r.admitted("GENERIC", end, 100, T0 + 1s), 10);
    ASSERT_EQ(r.summaries.size(), 1u);
    EXPECT_EQ(r.summaries[0].prefix, "GENERIC");
    EXPECT_EQ(r.summaries[0].suppressed, 990u);
    EXPECT_EQ(r.summaries[0].line, "INFO - suppressed 990 more line(s) like: " + end);

    // Nothing more of it: its last summary comes with whatever asks next.
    r.flush(T0 + 1500ms);
    EXPECT_EQ(r.summaries.size(), 1u);
    r.flush(T0 + 2s);
    ASSERT_EQ(r.summaries.size(), 2u);
    EXPECT_EQ(r.summaries[1].suppressed, 90u);
    r.flush(T0 + 10s);
    EXPECT_EQ(r.summaries.size(), 2u) << "a summary only for lines suppressed";
    EXPECT_EQ(r.admitted("GENERIC", end, 10, T0 + 10s), 10) << "a quiet kind starts afresh";
}

TEST(RateLimit, KindsAreTextAndPrefixNumbersAside) {
    struct Case {
        const char* name;
        const char* prefixB;
        std::string a;
        std::string b;
        bool shared;
    } cases[] = {
        {"numbers differ", "pdBravo", "ERROR - dropped Pluck response 4: x\n",
         "ERROR - dropped Pluck response 123456: x\n", true},
        {"negative numbers", "pdBravo", "UID - -2147483648 \n", "UID - -7 \n", true},
        {"texts differ", "pdBravo", "ELI_In received UNKNOWN_OPERATION error",
         "ELI_In received an unhandled message type", false},
        {"prefixes differ", "GENERIC", "queue full\n", "queue full\n", false},
        {"a number where none was", "pdBravo", "PD up\n", "PD 1 up\n", false},
        // Who or what caused the line keeps a kind of its own: a sender's address (not its
        // port) and an errno.
        {"senders differ", "pdBravo",
         "ERROR - dropped a datagram on the pdAlpha port from 127.0.0.2, a host other than "
         "127.0.0.1",
         "ERROR - dropped a datagram on the pdAlpha port from 127.0.0.3, a host other than "
         "127.0.0.1",
         false},
        {"one sender, ports differ", "pdBravo", "ERROR - dropped from 10.0.0.2:40000 on VC 4\n",
         "ERROR - dropped from 10.0.0.2:51234 on VC 4\n", true},
        {"errnos differ", "pdBravo", "failed to receive message - errno = 0\n",
         "failed to receive message - errno = 11\n", false},
        {"one errno", "pdBravo", "failed to receive message - errno = 11\n",
         "failed to receive message - errno = 11\n", true},
        {"not an address: three parts", "pdBravo", "version 1.2.3 refused\n",
         "version 4.5.6 refused\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(r.admitted("pdBravo", c.a, 10, T0), 10);
        EXPECT_EQ(r.admitted(c.prefixB, c.b, 10, T0), c.shared ? 0 : 10);
        r.flush(T0 + 1s);
        if (c.shared) {
            ASSERT_EQ(r.summaries.size(), 1u);
            EXPECT_EQ(r.summaries[0].line, "INFO - suppressed 10 more line(s) like: " + c.b)
                << "the summary shows the last line suppressed";
        } else {
            EXPECT_TRUE(r.summaries.empty());
        }
    }
}

TEST(RateLimit, SummaryOfALineWithoutNewlineEndsInOne) {
    Recorder r;
    const std::string text = "ELI_In received an unhandled message type";
    r.admitted("pdBravo", text, 11, T0);
    r.flush(T0 + 1s);
    ASSERT_EQ(r.summaries.size(), 1u);
    EXPECT_EQ(r.summaries[0].line, "INFO - suppressed 1 more line(s) like: " + text + "\n");
}

TEST(RateLimit, ManyKindsAtOnceStayLimitedAndAllAreSummarised) {
    Recorder r;
    constexpr int KINDS = 100;  // more than the table's rows: the rest share one limit
    auto text = [](int k) {
        return "kind " + std::string(1, static_cast<char>('A' + k % 26)) +
               std::string(1, static_cast<char>('a' + k / 26)) + "\n";
    };
    int admitted = 0;
    for (int k = 0; k < KINDS; ++k) {
        admitted += r.admitted("pdBravo", text(k), 20, T0);
    }
    EXPECT_LE(admitted, static_cast<int>(RateLimiter::KINDS * 10 + 10));
    EXPECT_GE(admitted, static_cast<int>(RateLimiter::KINDS * 10));

    // The summaries come a few per call until none is left, and count every line.
    unsigned long suppressed = 0;
    for (int call = 0; call < 100; ++call) {
        r.flush(T0 + 1s);
    }
    for (const Summary& s : r.summaries) {
        suppressed += s.suppressed;
    }
    EXPECT_EQ(suppressed + static_cast<unsigned long>(admitted), KINDS * 20ul);
    EXPECT_LE(r.summaries.size(), RateLimiter::KINDS + 1);

    // Once quiet, the rows serve new kinds.
    EXPECT_EQ(r.admitted("pdBravo", "a new kind\n", 10, T0 + 3s), 10);
    EXPECT_EQ(r.admitted("pdBravo", "a new kind\n", 1, T0 + 3s), 0);
}

// A notice that a slow but well-behaved peer causes once per request (a late answer, 20 a
// second at the Tick rate) is never suppressed; a flood of it is still held, at a higher
// limit than refusals.
TEST(RateLimit, NoticesOfASlowPeerAllPassAndTheirFloodIsHeld) {
    Recorder r;
    const std::string late =
        "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST\n";
    int admitted = 0;
    for (int tick = 0; tick < 200; ++tick) {  // 10 s of one late answer every 50 ms
        admitted += r.log("pdBravo", late, T0 + tick * 50ms) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 200);
    r.flush(T0 + 20s);
    EXPECT_TRUE(r.summaries.empty());

    EXPECT_EQ(r.admitted("pdBravo", late, 5000, T0 + 30s), RateLimiter::NOTICES_PER_WINDOW);
    r.flush(T0 + 31s);
    ASSERT_EQ(r.summaries.size(), 1u);
    EXPECT_EQ(r.summaries[0].suppressed, 5000u - RateLimiter::NOTICES_PER_WINDOW);
    EXPECT_GE(RateLimiter::NOTICES_PER_WINDOW, 5u * 20u) << "well above the Tick rate";
}

// While one sender floods, another sender's first lines still pass, each sender with its own
// summary.
TEST(RateLimit, FloodOfOneSenderLeavesAnothersLine) {
    Recorder r;
    const auto from = [](const char* address) {
        return std::string("ERROR - dropped a datagram on the pdAlpha port from ") + address +
               ", a host other than 127.0.0.1";
    };
    EXPECT_EQ(r.admitted("", from("127.0.0.2"), 1000, T0), 10);
    EXPECT_EQ(r.admitted("", from("127.0.0.3"), 1, T0 + 1ms), 1);
    EXPECT_EQ(r.admitted("", from("127.0.0.2"), 1000, T0 + 2ms), 0);
    r.flush(T0 + 2s);
    ASSERT_EQ(r.summaries.size(), 1u);
    EXPECT_EQ(r.summaries[0].line,
              "INFO - suppressed 1990 more line(s) like: " + from("127.0.0.2") + "\n");
}

// 300 addresses flood, more than the table's rows: the lines of the addresses without a row
// share one limit, and its summary names their senders, so that a single stranger among
// them is named although its line was suppressed.
TEST(RateLimit, FloodFromManyAddressesStillNamesASingleStranger) {
    Recorder r;
    const auto from = [](const std::string& address) {
        return "ERROR - dropped a datagram on the pdAlpha port from " + address +
               ", a host other than 127.0.0.1";
    };
    const auto flooder = [](int i) {
        return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    };
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 300; ++i) {
            r.log("", from(flooder(i)), T0 + round * 1ms);
        }
        if (round == 10) {
            r.log("", from("192.0.2.77"), T0 + round * 1ms);
        }
    }
    for (int call = 0; call < 100; ++call) {
        r.flush(T0 + 2s);
    }
    int naming = 0;
    for (const Summary& s : r.summaries) {
        naming += s.line.find("192.0.2.77 (1)") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(naming, 1);
    const Summary& shared = r.summaries.back();
    EXPECT_NE(shared.line.find("; from "), std::string::npos) << shared.line;
    EXPECT_NE(shared.line.find(" further sender(s)\n"), std::string::npos) << shared.line;
}

TEST(SenderSample, KeepsTheRareSendersAndCountsTheRest) {
    const auto address = [](unsigned last) {
        const unsigned char b[4] = {10, 0, 0, static_cast<unsigned char>(last)};
        std::uint32_t a = 0;
        std::memcpy(&a, b, sizeof a);
        return a;
    };
    struct Case {
        std::vector<unsigned> sent;  // last bytes of the senders, in order
        std::string named;
    };
    std::vector<unsigned> flood_and_one(20 * 300, 0);
    for (std::size_t i = 0; i < flood_and_one.size(); ++i) {
        flood_and_one[i] = static_cast<unsigned>(i % 200 + 20);
    }
    flood_and_one.insert(flood_and_one.begin() + 3000, 7);
    for (const Case& c : {
             Case{{}, ""},
             Case{{1, 1, 2}, "10.0.0.2 (1), 10.0.0.1 (2)"},
             Case{{9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9},
                  "10.0.0.1 (1), 10.0.0.2 (1), 10.0.0.3 (1), 10.0.0.4 (1), 10.0.0.5 (1), "
                  "10.0.0.6 (1), 10.0.0.7 (1), 10.0.0.8 (1) and 3 from 1 further sender(s)"},
             Case{flood_and_one,
                  "10.0.0.7 (1), 10.0.0.20 (30), 10.0.0.21 (30), 10.0.0.22 (30), "
                  "10.0.0.23 (30), 10.0.0.24 (30), 10.0.0.25 (30), 10.0.0.26 (30) and 5790 "
                  "from 193 further sender(s)"},
         }) {
        ecoa_log::SenderSample sample;
        for (unsigned last : c.sent) {
            sample.note(address(last));
        }
        char text[RateLimiter::SENDERS_SIZE];
        sample.format(text, sizeof text);
        EXPECT_EQ(std::string(text), c.named);
        EXPECT_EQ(sample.empty(), c.sent.empty());
    }
}

}  // namespace
