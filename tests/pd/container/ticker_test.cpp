// The Ticker on its real thread: no Tick before 50 ms, one Tick per release time on a
// schedule that does not drift, and after a stall of more than a period one Tick, the missed
// releases skipped and counted in one line, the schedule going on in its phase.
// With the instance IDLE each Tick leaves one time-stamped refusal line, which is how the
// test sees it; holding the standard output lock stalls the Ticker thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Client2/Ticker/Client2_Ticker_Controller.h"
#include "component_fixture.h"
#include "stall_probe.h"

namespace {

using component_test::Component;

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Stamps of the refusal lines "$4_<pd>~Level1/<s> <ns>:Tick in ... not queued ...".
std::vector<double> tick_stamps(const std::string& text) {
    std::vector<double> stamps;
    const std::string marker = "Tick in Client2 modClientInst not queued as not running\n";
    std::size_t line = 0;
    while (line < text.size()) {
        const std::size_t end = text.find('\n', line);
        const std::string l =
            text.substr(line, end == std::string::npos ? std::string::npos : end - line + 1);
        line = end == std::string::npos ? text.size() : end + 1;
        if (l.find(marker) == std::string::npos) {
            continue;
        }
        const std::size_t slash = l.find('/');
        long long s = 0, ns = 0;
        if (slash != std::string::npos &&
            std::sscanf(l.c_str() + slash + 1, "%lld %lld", &s, &ns) == 2) {
            stamps.push_back(static_cast<double>(s) + static_cast<double>(ns) * 1e-9);
        }
    }
    return stamps;
}

int count_lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class Ticker : public Component {};

// The releases the "Ticker late by" lines say were skipped.
long skipped_releases(const std::string& text) {
    const std::string marker = "missed release(s) skipped, one Tick raised\n";
    long skipped = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + 1)) {
        const std::size_t colon = text.rfind(": ", at);
        skipped += std::stol(text.substr(colon + 2));
    }
    return skipped;
}

TEST_F(Ticker, FixedRateAndAfterAStallOneTickInPhase) {
    const double PERIOD = component_test::TICK_PERIOD_SECONDS;
    const test_support::StallProbe probe;  // a host that stalls the Ticker makes lines too
    const double started = now_seconds();
    component_test::start_thread(Client2_Ticker_Controller__Trigger_0);

    std::this_thread::sleep_for(std::chrono::milliseconds(320));
    flockfile(stdout);  // the Ticker blocks on its next line: releases fall due meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(170));
    funlockfile(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(520));

    const double read = now_seconds();
    const std::vector<double> stamps = tick_stamps(out());
    ASSERT_GE(stamps.size(), 2u);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_GE(stamps[i], stamps[i - 1]);
    }
    // Never early: the first Tick after one period, and no more Ticks than release times.
    EXPECT_GE(stamps[0] - started, PERIOD - 0.001);
    EXPECT_LE(static_cast<double>(stamps.size()), (read - started) / PERIOD + 1.0);

    // The stall of 170 ms: a release or more skipped and said so, in one line (and one more
    // for each time the host itself held the Ticker off for a period).
    const std::string text = out();
    if (probe.worst_ms() < 1000.0 * PERIOD) {
        EXPECT_EQ(count_lines(text, "INFO - Ticker late by "), 1) << text;
    } else {
        std::fprintf(stderr, "the host held a thread off for %.0f ms: its own late lines allowed\n",
                     probe.worst_ms());
        EXPECT_GE(count_lines(text, "INFO - Ticker late by "), 1) << text;
    }
    const long skipped = skipped_releases(text);
    EXPECT_GE(skipped, 1);
    EXPECT_LE(static_cast<double>(stamps.size() + static_cast<std::size_t>(skipped)),
              (read - started) / PERIOD + 1.0);

    if (component_test::timing_checked()) {
        EXPECT_LT(stamps[0] - started, PERIOD + 0.030);
        // Every release raised but the skipped ones...
        EXPECT_GE(static_cast<double>(stamps.size() + static_cast<std::size_t>(skipped)),
                  (read - started) / PERIOD - 2.0);
        // ...none back to back: the stall's one Tick comes when the thread goes on, the next
        // on the schedule...
        int close = 0;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            close += stamps[i] - stamps[i - 1] < PERIOD - 0.010 ? 1 : 0;
            EXPECT_GE(stamps[i] - stamps[i - 1], 0.002) << i;
        }
        EXPECT_LE(close, 1);
        // ...and every other Tick on the schedule's phase: no drift.
        int offPhase = 0;
        for (const double stamp : stamps) {
            const double periods = (stamp - stamps.front()) / PERIOD;
            offPhase += std::fabs(periods - std::round(periods)) > 0.2 ? 1 : 0;
        }
        EXPECT_LE(offPhase, 1);
    }
}

}  // namespace
