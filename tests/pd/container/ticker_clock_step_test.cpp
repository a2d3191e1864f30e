// The Ticker across steps of the wall clock (an NTP step at boot, an operator's date): a step
// forward by an hour raises no burst of Ticks, a step back by two hours holds no Tick back,
// and the printed stamps follow the wall clock.  The APOS time reads are replaced here (the
// library's are not linked in): the wall clock is the real one plus a settable offset, the
// monotonic clock the real one.  With the instance IDLE each Tick leaves one refusal line.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "Client2/Ticker/Client2_Ticker_Controller.h"
#include "apos_time.h"
#include "component_fixture.h"

namespace {

std::atomic<std::int64_t> wallOffsetSeconds{0};

void read(clockid_t clock, std::int64_t offset, Time_Type* Time, Time_Status_Type* Status) {
    timespec now{};
    clock_gettime(clock, &now);
    Time->Seconds = static_cast<std::uint32_t>(now.tv_sec + offset);
    Time->Nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
    *Status = Time_OK;
}

}  // namespace

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read(CLOCK_REALTIME, wallOffsetSeconds, Time, Status);
}
void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status) {
    read(CLOCK_REALTIME, wallOffsetSeconds, Time, Status);
}
void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read(CLOCK_MONOTONIC, 0, Time, Status);
}

namespace {

using component_test::Component;
using component_test::count_of;

const char REFUSED_TICK[] = "Tick in Client2 modClientInst not queued as not running\n";

double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall-clock seconds of the stamp of the last refusal line "$4_<pd>~Level1/<s> <ns>:...".
long long last_stamp_seconds(const std::string& text) {
    const std::size_t at = text.rfind(REFUSED_TICK);
    if (at == std::string::npos) {
        return -1;
    }
    const std::size_t lineStart = text.rfind('\n', at);
    const std::size_t slash = text.find('/', lineStart == std::string::npos ? 0 : lineStart);
    return slash < at ? std::stoll(text.substr(slash + 1)) : -1;
}

class TickerClockStep : public Component {
  protected:
    int ticks() { return count_of(out(), REFUSED_TICK); }

    //! \brief Never more Ticks than release times since the Ticker started.
    void expect_no_burst(const char* phase) {
        const double releases =
            (monotonic_seconds() - started_) / component_test::TICK_PERIOD_SECONDS;
        EXPECT_LE(static_cast<double>(ticks()), releases + 1.0) << phase;
    }

    double started_ = 0;
};

TEST_F(TickerClockStep, StepsOfTheWallClockNeitherBurstNorHoldTicks) {
    started_ = monotonic_seconds();
    component_test::start_thread(Client2_Ticker_Controller__Trigger_0);
    ASSERT_TRUE(component_test::wait_until([this] { return ticks() >= 2; }));
    const long long wallBefore = last_stamp_seconds(out());

    wallOffsetSeconds = 3600;  // forward by an hour
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    expect_no_burst("after the step forward");
    const int afterForward = ticks();
    // The printed stamps are the wall clock's.
    EXPECT_GE(last_stamp_seconds(out()), wallBefore + 3600);

    wallOffsetSeconds = -3600;  // back by two hours
    ASSERT_TRUE(component_test::wait_until([&] { return ticks() >= afterForward + 3; },
                                           std::chrono::milliseconds(5000)))
        << "the step back held the Ticks back";
    expect_no_burst("after the step back");
    EXPECT_LE(last_stamp_seconds(out()), wallBefore - 3600 + 60);
}

}  // namespace
