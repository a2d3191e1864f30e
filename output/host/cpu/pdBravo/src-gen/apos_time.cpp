// APOS time reads over the POSIX wall clock.  Relative local time is wall-clock time as well
// and follows any step of the system clock.
#include "apos_time.h"

#include <time.h>

namespace {

// A failed clock read gives a zero time and a failure status rather than an undefined time
// reported as valid.
void read_wall_clock(Time_Type* Time, Time_Status_Type* Status) {
    struct timespec now = {0, 0};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        Time->Seconds = 0;
        Time->Nanoseconds = 0;
        *Status = Time_Resource_Not_Available;
        return;
    }
    // Seconds since the epoch fit 32 unsigned bits until 2106.
    Time->Seconds = static_cast<std::uint32_t>(now.tv_sec);
    Time->Nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
    *Status = Time_OK;
}

}  // namespace

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_wall_clock(Time, Status);
}

void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_wall_clock(Time, Status);
}

void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status) {
    read_wall_clock(Time, Status);
}
