// The ECOA time calls over APOS reads that report a failure (the wall clock cannot be made
// to fail): a zero time, the exact failure lines and status 8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ECOA_time_utils.h"
#include "apos_time.h"
#include "log_capture.h"

namespace {

// The reads leave garbage in the time, as a failed read may.
void failing_read(Time_Type* Time, Time_Status_Type* Status) {
    Time->Seconds = 12345;
    Time->Nanoseconds = 678;
    *Status = Time_Resource_Not_Available;
}

}  // namespace

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    failing_read(Time, Status);
}
void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status) {
    failing_read(Time, Status);
    *Status = Invalid_Time_Param;
}
void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status) {
    failing_read(Time, Status);
}

namespace {

using Lines = std::vector<std::string>;

TEST(TimeReadFailure, RelativeTimeIsZeroAndLogged) {
    log_capture::clear();
    ECOA__hr_time t = {1, 1};
    ECOA_get_relative_local_time(&t);
    EXPECT_EQ(t.seconds, 0u);
    EXPECT_EQ(t.nanoseconds, 0u);
    EXPECT_EQ(log_capture::lines(), Lines{"Get relative time failed, 2\n"});
}

TEST(TimeReadFailure, AbsoluteAndUtcTimeAreZeroLoggedAndStatus8) {
    for (auto call : {ECOA_get_absolute_system_time, ECOA_get_UTC_time}) {
        log_capture::clear();
        ECOA__global_time t = {1, 1};
        EXPECT_EQ(call(&t), 8u);
        EXPECT_EQ(t.seconds, 0u);
        EXPECT_EQ(t.nanoseconds, 0u);
        EXPECT_EQ(log_capture::lines(), Lines{"Get absolute system time failed, 1\n"});
    }
}

TEST(TimeReadFailure, TimestampIsZeroAndStatus8WithoutALine) {
    log_capture::clear();
    ECOA__global_time t = {1, 1};
    EXPECT_EQ(ECOA_setTimestamp(&t), 8u);
    EXPECT_EQ(t.seconds, 0u);
    EXPECT_EQ(t.nanoseconds, 0u);
    EXPECT_TRUE(log_capture::lines().empty());
}

}  // namespace
