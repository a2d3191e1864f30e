// APOS time reads over the POSIX clocks.  Absolute and global time are the wall clock, which
// may be stepped; relative local time is the monotonic clock, which never is, so that
// schedules and time-outs measured on it do not jump with the wall clock.
#include "apos_time.h"

#include <time.h>

namespace {

// A failed clock read gives a zero time and a failure status rather than an undefined time
// reported as valid.
void read_clock(clockid_t clock, Time_Type* Time, Time_Status_Type* Status) {
    struct timespec now = {0, 0};
    if (clock_gettime(clock, &now) != 0) {
        Time->Seconds = 0;
        Time->Nanoseconds = 0;
        *Status = Time_Resource_Not_Available;
        return;
    }
    // Seconds since the epoch fit 32 unsigned bits until 2106, since boot far longer.
    Time->Seconds = static_cast<std::uint32_t>(now.tv_sec);
    Time->Nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
    *Status = Time_OK;
}

}  // namespace

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_clock(CLOCK_REALTIME, Time, Status);
}

void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_clock(CLOCK_MONOTONIC, Time, Status);
}

void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_clock(CLOCK_REALTIME, Time, Status);
}
