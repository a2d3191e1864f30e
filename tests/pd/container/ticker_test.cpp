// The Ticker on its real thread over a few hundred releases: no Tick before its first release,
// every release raised on the grid of the first one (no drift, however late each wake-up),
// a lateness the activation queue can hold caught up Tick by Tick without a line, and after a
// longer stall one Tick, the missed releases skipped and counted in one line, the schedule
// going on in its phase.  With the instance IDLE each Tick leaves one time-stamped refusal
// line, which is how the test sees it; holding the standard output lock stalls the Ticker
// thread.  The APOS time reads are replaced here (the library's are not linked in): every
// clock is the monotonic one, so the stamps of the lines are on the Ticker's own clock.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Client2/Ticker/Client2_Ticker_Controller.h"
#include "apos_time.h"
#include "component_fixture.h"
#include "stall_probe.h"

namespace {

void read_monotonic(Time_Type* Time, Time_Status_Type* Status) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    Time->Seconds = static_cast<std::uint32_t>(now.tv_sec);
    Time->Nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
    *Status = Time_OK;
}

}  // namespace

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_monotonic(Time, Status);
}
void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_monotonic(Time, Status);
}
void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_monotonic(Time, Status);
}

namespace {

using component_test::Component;
using component_test::TICK_PERIOD_SECONDS;

const char REFUSED_TICK[] = "Tick in Client2 modClientInst not queued as not running\n";
const char LATE_LEAD[] = "INFO - Ticker late by ";
const char LATE_TAIL[] = " missed release(s) skipped, one Tick raised\n";

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleep_until(double when) {
    const double left = when - monotonic_seconds();
    if (left > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

// The Ticks in the order raised: each one's release number (1 for the first release after
// the Ticker started, the skipped releases counted in) and its stamp; and the lateness of
// every line that skipped releases.
struct Schedule {
    std::vector<long> release;
    std::vector<double> stamp;
    std::vector<long> skipLateMs;
    long skipped = 0;
};

Schedule schedule_of(const std::string& text) {
    Schedule s;
    long next = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        if (const auto lead = line.find(LATE_LEAD); lead != std::string::npos) {
            const auto tail = line.find(LATE_TAIL);
            const long lateMs = std::stol(line.substr(lead + sizeof LATE_LEAD - 1));
            const long missed = std::stol(line.substr(line.rfind(": ", tail) + 2));
            s.skipLateMs.push_back(lateMs);
            s.skipped += missed;
            next += missed;
        } else if (line.find(REFUSED_TICK) != std::string::npos) {
            // "$4_<pd>~Level1/<s> <ns>:Tick in ..."
            long long sec = 0, ns = 0;
            const std::size_t slash = line.find('/');
            if (slash != std::string::npos &&
                std::sscanf(line.c_str() + slash + 1, "%lld %lld", &sec, &ns) == 2) {
                s.release.push_back(next++);
                s.stamp.push_back(static_cast<double>(sec) + static_cast<double>(ns) * 1e-9);
            }
        }
    }
    return s;
}

class Ticker : public Component {};

TEST_F(Ticker, EveryReleaseOnTheFirstReleasesGridThroughACaughtUpDelayAndASkippedStall) {
    const double P = TICK_PERIOD_SECONDS;
    // The lateness caught up Tick by Tick: the Tick entries the activation queue holds, a
    // second at most.
    const double catchUp = std::min(Client2_modClientInst_TICK_BOUND * P, 1.0);
    const test_support::StallProbe probe;
    const double started = monotonic_seconds();
    component_test::start_thread(Client2_Ticker_Controller__Trigger_0);
    ASSERT_TRUE(component_test::wait_until([this] { return !schedule_of(out()).stamp.empty(); }));
    const double first = schedule_of(out()).stamp.front();

    // Holds the Ticker from about release `from` on: it blocks on the line of the first
    // release after the lock, and goes on `late` after the release that follows that one.
    const auto hold = [&](double from, double late) {
        sleep_until(first + from * P);
        flockfile(stdout);
        const double blocked = std::ceil((monotonic_seconds() - first) / P);
        sleep_until(first + (blocked + 1) * P + late);
        funlockfile(stdout);
    };
    // A delay the queue can hold: every release due meanwhile is raised.
    hold(60.3, catchUp / 2);
    // A stall past the limit, ending half a period off the grid: a Ticker that took its
    // schedule from the end of the stall would go on off the grid.
    hold(140.3, catchUp + 0.5 * P);
    sleep_until(first + 260 * P);

    const double read = monotonic_seconds();
    const Schedule s = schedule_of(out());
    ASSERT_GE(s.stamp.size(), 200u);

    // Never early: the first Tick a period after the start, no more releases than are due.
    EXPECT_GE(s.stamp.front() - started, P - 0.001);
    EXPECT_LE(static_cast<double>(s.release.back()), (read - started) / P + 1.0);
    for (std::size_t i = 1; i < s.stamp.size(); ++i) {
        EXPECT_GE(s.stamp[i], s.stamp[i - 1]) << i;
    }
    // Releases are skipped only past the catch-up limit, and the long stall skipped some.
    ASSERT_GE(s.skipLateMs.size(), 1u) << "the stall past the catch-up limit skipped nothing";
    for (const long lateMs : s.skipLateMs) {
        EXPECT_GE(static_cast<double>(lateMs), 1000.0 * catchUp - 1.0)
            << "releases skipped for a lateness the activation queue holds";
    }
    EXPECT_GE(s.skipped, 1);

    if (!component_test::timing_checked()) {
        return;
    }
    // Every release raised but the skipped ones (the one in flight at the read aside).
    EXPECT_GE(static_cast<double>(s.release.back()), (read - s.stamp.front()) / P - 1.0);

    // Each Tick against its release on the grid of the first: the earliest of all on the grid
    // is the origin, so every lateness is at least 0.  A Ticker that keeps its grid wakes
    // close to its release several times in every stretch of 40, however busy the host; a
    // Ticker whose releases drift, or that lost its phase in the stall, does not near the end.
    std::vector<double> late(s.stamp.size());
    double origin = s.stamp.front() - static_cast<double>(s.release.front()) * P;
    for (std::size_t i = 0; i < s.stamp.size(); ++i) {
        origin = std::min(origin, s.stamp[i] - static_cast<double>(s.release[i]) * P);
    }
    for (std::size_t i = 0; i < s.stamp.size(); ++i) {
        late[i] = s.stamp[i] - static_cast<double>(s.release[i]) * P - origin;
    }
    const std::size_t stretch = 40;
    std::string report;
    bool keptGrid = true;
    for (std::size_t from = 0; from + stretch <= late.size(); from += stretch) {
        const double least = *std::min_element(late.begin() + static_cast<long>(from),
                                               late.begin() + static_cast<long>(from + stretch));
        report += " " + std::to_string(static_cast<int>(least * 1e6));
        keptGrid = keptGrid && least < 0.003;
    }
    RecordProperty("least_lateness_us_per_40_ticks", report);
    EXPECT_TRUE(keptGrid) << "least lateness (us) in each stretch of 40 Ticks:" << report
                          << " (the host held a thread off for up to " << probe.worst_ms()
                          << " ms)";
}

}  // namespace
