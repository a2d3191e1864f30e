// The clock reads: absolute and global time (and the time stamp) are the wall clock, relative
// local time the monotonic clock; values are normalised, UTC and absolute system time agree,
// and every resolution is one microsecond.
#include <gtest/gtest.h>

#include <time.h>

#include "ECOA_time_utils.h"
#include "apos_time.h"
#include "log_capture.h"

namespace {

std::int64_t seconds_of(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

std::int64_t wall_seconds() {
    return seconds_of(CLOCK_REALTIME);
}

std::int64_t monotonic_seconds() {
    return seconds_of(CLOCK_MONOTONIC);
}

// Generous: only tells the wall clock from a clock counted from boot, even on a loaded host.
constexpr std::int64_t SLACK_S = 30;

TEST(TimeReads, AposReadsGiveNormalisedTimeOfTheirClock) {
    struct Case {
        const char* name;
        void (*read)(Time_Type*, Time_Status_Type*);
        std::int64_t (*clock)();
    } cases[] = {
        {"Get_Absolute_Local_Time", Get_Absolute_Local_Time, wall_seconds},
        {"Get_Relative_Local_Time", Get_Relative_Local_Time, monotonic_seconds},
        {"Get_Absolute_Global_Time", Get_Absolute_Global_Time, wall_seconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Time_Type t = {0xFFFFFFFFu, 0xFFFFFFFFu};
        auto status = Time_Resource_Not_Available;
        c.read(&t, &status);
        EXPECT_EQ(status, Time_OK);
        EXPECT_LT(t.Nanoseconds, 1000000000u);
        EXPECT_NEAR(static_cast<double>(t.Seconds), static_cast<double>(c.clock()), SLACK_S);
    }
}

TEST(TimeReads, EcoaCallsReadTheirClocksAndSucceedSilently) {
    log_capture::clear();
    ECOA__hr_time relative = {0, 0xFFFFFFFFu};
    ECOA_get_relative_local_time(&relative);
    ECOA__global_time absolute = {0, 0xFFFFFFFFu};
    ECOA__global_time utc = {0, 0xFFFFFFFFu};
    ECOA__global_time stamp = {0, 0xFFFFFFFFu};
    EXPECT_EQ(ECOA_get_absolute_system_time(&absolute), 0u);
    EXPECT_EQ(ECOA_get_UTC_time(&utc), 0u);
    EXPECT_EQ(ECOA_setTimestamp(&stamp), 0u);
    const auto now = static_cast<double>(wall_seconds());

    EXPECT_NEAR(static_cast<double>(relative.seconds), static_cast<double>(monotonic_seconds()),
                SLACK_S);
    EXPECT_LT(relative.nanoseconds, 1000000000u);
    for (auto [s, ns] :
         {std::pair{absolute.seconds, absolute.nanoseconds},
          std::pair{utc.seconds, utc.nanoseconds}, std::pair{stamp.seconds, stamp.nanoseconds}}) {
        EXPECT_NEAR(static_cast<double>(s), now, SLACK_S);
        EXPECT_LT(ns, 1000000000u);
    }
    // Back to back, UTC and absolute system time are the same clock.
    EXPECT_LE(utc.seconds - absolute.seconds, 1u);
    EXPECT_TRUE(log_capture::lines().empty());
}

TEST(TimeReads, EveryResolutionIsOneMicrosecond) {
    for (auto resolution : {ECOA_get_relative_local_time_resolution, ECOA_get_UTC_time_resolution,
                            ECOA_get_absolute_system_time_resolution}) {
        ECOA__duration d = {0xFFFFFFFFu, 0xFFFFFFFFu};
        resolution(&d);
        EXPECT_EQ(d.seconds, 0u);
        EXPECT_EQ(d.nanoseconds, 1000u);
    }
}

}  // namespace
