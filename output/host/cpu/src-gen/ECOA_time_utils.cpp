// ECOA time calls over the APOS time reads, the clock resolutions, and time arithmetic with
// unsigned 32-bit carry, borrow and wrap.
#include "ECOA_time_utils.h"

#include "apos_time.h"
#include "ecoaLog.h"

namespace {

// Reads a clock into a local Time_Type, checks the status and copies seconds and nanoseconds into
// the ECOA structure, writing zeros when the read fails. The arithmetic works on values alone and
// shares no state with the reads. Both subtractions go through one helper, and the comparison
// supplies the order test that a caller needs before subtracting. Nanoseconds are expected to stay
// below this constant throughout.
constexpr std::uint32_t NANOSECONDS_PER_SECOND = 1000000000u;
// One microsecond, reported by all three resolution calls as a fixed figure; no clock is queried
// for it.
constexpr std::uint32_t RESOLUTION_NANOSECONDS = 1000u;

// Shared by both subtractions; times are normalised, and the seconds wrap when timeTwo is
// the later one (callers compare first).
void subtract(std::uint32_t s1, std::uint32_t ns1, std::uint32_t s2, std::uint32_t ns2,
              std::uint32_t* s, std::uint32_t* ns) {
    // 5 s 200 ns minus 3 s 900 ns: the borrow is 1, 200 - 900 wraps below zero, adding the billion
    // brings it back to 999999300 ns, and the seconds become 5 - 3 - 1 = 1.
    const std::uint32_t borrow = ns1 < ns2 ? 1u : 0u;
    *ns = ns1 - ns2 + (borrow ? NANOSECONDS_PER_SECOND : 0u);
    *s = s1 - s2 - borrow;
}

}  // namespace

// With no return value, a failed read shows to the caller only as a time of 0 s 0 ns, besides the
// log line.
void ECOA_get_relative_local_time(ECOA__hr_time* relative_local_time) {
    Time_Type now;
    Time_Status_Type status;
    Get_Relative_Local_Time(&now, &status);
    if (status != Time_OK) {
        relative_local_time->seconds = 0;
        relative_local_time->nanoseconds = 0;
        logGenericContainerLevelLine("Get relative time failed, %d\n", static_cast<int>(status));
        return;
    }
    relative_local_time->seconds = now.Seconds;
    relative_local_time->nanoseconds = now.Nanoseconds;
}

// On failure the output is zeroed as well, so it holds a defined value even if the caller ignores
// the result.
ECOA__return_status ECOA_get_absolute_system_time(ECOA__global_time* absolute_system_time) {
    Time_Type now;
    Time_Status_Type status;
    Get_Absolute_Local_Time(&now, &status);
    if (status != Time_OK) {
        absolute_system_time->seconds = 0;
        absolute_system_time->nanoseconds = 0;
        logGenericContainerLevelLine("Get absolute system time failed, %d\n",
                                     static_cast<int>(status));
        return ECOA__STATUS_OPERATION_FAILED;
    }
    absolute_system_time->seconds = now.Seconds;
    absolute_system_time->nanoseconds = now.Nanoseconds;
    return ECOA__STATUS_OK;
}

// UTC time and absolute system time are the same value.
ECOA__return_status ECOA_get_UTC_time(ECOA__global_time* utc_time) {
    return ECOA_get_absolute_system_time(utc_time);
}

// A time stamp is wall-clock time, like the stamps of the log lines.
ECOA__return_status ECOA_setTimestamp(ECOA__global_time* ts) {
    // Same clock as ECOA_get_absolute_system_time, but a failure here writes no log line: the
    // returned status is the only report.
    Time_Type now;
    Time_Status_Type status;
    Get_Absolute_Local_Time(&now, &status);
    if (status != Time_OK) {
        ts->seconds = 0;
        ts->nanoseconds = 0;
        return ECOA__STATUS_OPERATION_FAILED;
    }
    ts->seconds = now.Seconds;
    ts->nanoseconds = now.Nanoseconds;
    return ECOA__STATUS_OK;
}

void ECOA_get_relative_local_time_resolution(ECOA__duration* relative_local_time_resolution) {
    relative_local_time_resolution->seconds = 0;
    relative_local_time_resolution->nanoseconds = RESOLUTION_NANOSECONDS;
}

void ECOA_get_UTC_time_resolution(ECOA__duration* utc_time_resolution) {
    utc_time_resolution->seconds = 0;
    utc_time_resolution->nanoseconds = RESOLUTION_NANOSECONDS;
}

void ECOA_get_absolute_system_time_resolution(ECOA__duration* absolute_system_time_resolution) {
    absolute_system_time_resolution->seconds = 0;
    absolute_system_time_resolution->nanoseconds = RESOLUTION_NANOSECONDS;
}

// 1 s 600000000 ns plus 2 s 700000000 ns: 600000000 exceeds 299999999, so the carry is 1 and the
// result is 4 s 300000000 ns. timeTwo must be normalised, or the subtraction in the test wraps and
// the carry is missed.
Time_Type ECOA__APOS__addTimes(Time_Type timeOne, Time_Type timeTwo) {
    // Compared this way round so that the test itself cannot overflow.
    const std::uint32_t carry =
        timeOne.Nanoseconds > (NANOSECONDS_PER_SECOND - 1u) - timeTwo.Nanoseconds ? 1u : 0u;
    Time_Type result;
    result.Nanoseconds =
        timeOne.Nanoseconds + timeTwo.Nanoseconds - (carry ? NANOSECONDS_PER_SECOND : 0u);
    // The seconds wrap silently past the 32-bit maximum.
    result.Seconds = timeOne.Seconds + timeTwo.Seconds + carry;
    return result;
}

// With timeTwo later the result is a huge time, not a negative one: 1 s minus 2 s gives 4294967295
// s.
Time_Type ECOA__APOS__subtractTimes(Time_Type timeOne, Time_Type timeTwo) {
    Time_Type result;
    subtract(timeOne.Seconds, timeOne.Nanoseconds, timeTwo.Seconds, timeTwo.Nanoseconds,
             &result.Seconds, &result.Nanoseconds);
    return result;
}

ECOA__duration ECOA_subtractTimes(ECOA__global_time timeOne, ECOA__global_time timeTwo) {
    ECOA__duration result;
    subtract(timeOne.seconds, timeOne.nanoseconds, timeTwo.seconds, timeTwo.nanoseconds,
             &result.seconds, &result.nanoseconds);
    return result;
}

// Strictly later: equal times give ECOA__FALSE. Nanoseconds count only when the seconds tie, so 2
// s 0 ns is more than 1 s 999999999 ns.
ECOA__boolean8 ECOA__APOS__Time_More_Than(Time_Type timeOne, Time_Type timeTwo) {
    if (timeOne.Seconds != timeTwo.Seconds) {
        return timeOne.Seconds > timeTwo.Seconds ? ECOA__TRUE : ECOA__FALSE;
    }
    return timeOne.Nanoseconds > timeTwo.Nanoseconds ? ECOA__TRUE : ECOA__FALSE;
}
