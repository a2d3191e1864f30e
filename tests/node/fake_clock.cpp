// Settable Get_Absolute_Local_Time; setup_signal_handler does nothing (no timers here).
#include "fake_clock.h"

#include <atomic>

#include "apos_time.h"
#include "apos_timers.h"

namespace {
// Three separate atomics: each value is read whole, but a read during set() can mix old and new
// ones.
std::atomic<std::uint32_t> g_seconds{0};
std::atomic<std::uint32_t> g_nanoseconds{0};
std::atomic<Time_Status_Type> g_status{Time_OK};
}  // namespace

namespace fake_clock {

void set(Time_Type time, Time_Status_Type status) {
    g_seconds = time.Seconds;
    g_nanoseconds = time.Nanoseconds;
    g_status = status;
}

}  // namespace fake_clock

// The time is written whatever the status, so a failing clock still hands out the time last set.
void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    Time->Seconds = g_seconds;
    Time->Nanoseconds = g_nanoseconds;
    *Status = g_status;
}

void setup_signal_handler(void) {}
