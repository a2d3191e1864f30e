// The Ticker on its real thread: no Tick before 50 ms, one Tick per release time on a
// schedule that does not drift, and after a stall one Tick per missed release, back to back.
// With the instance IDLE each Tick leaves one time-stamped refusal line, which is how the
// test sees it; holding the standard output lock stalls the Ticker thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "Client2/Ticker/Client2_Ticker_Controller.h"
#include "component_fixture.h"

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

class Ticker : public Component {};

TEST_F(Ticker, FixedRateWithOneTickPerMissedRelease) {
    const double PERIOD = component_test::TICK_PERIOD_SECONDS;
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

    if (component_test::timing_checked()) {
        EXPECT_LT(stamps[0] - started, PERIOD + 0.030);
        // No release skipped despite the stall...
        EXPECT_GE(static_cast<double>(stamps.size()), (read - started) / PERIOD - 2.0);
        // ...the missed ones raised back to back...
        int backToBack = 0;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            backToBack += stamps[i] - stamps[i - 1] < 0.005 ? 1 : 0;
        }
        EXPECT_GE(backToBack, 1);  // two missed releases at least: raised together
        // ...and the schedule after it where it would have been: no drift.
        const double span = stamps.back() - stamps.front();
        EXPECT_NEAR(span, PERIOD * static_cast<double>(stamps.size() - 1), 0.010);
    }
}

}  // namespace
