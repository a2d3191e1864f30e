// Types shared by every operation of the APOS layer.
#pragma once

#include <cstdint>

struct Time_Struct {
    std::uint32_t Seconds;
    std::uint32_t Nanoseconds;
};
typedef Time_Struct Time_Type;
typedef Time_Type Timeout_Type;

// A wait given exactly this value waits without limit.
inline constexpr Time_Type Infinite_Timeout = {0x7FFFFFFF, 999999999};

enum Time_Status_Type : int {
    Time_OK = 0,
    Time_Resource_Not_Available = 1,
    Invalid_Time_Param = 2,
};
