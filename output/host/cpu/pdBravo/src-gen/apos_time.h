// APOS time reads: absolute local and global time read the wall clock (CLOCK_REALTIME),
// relative local time the monotonic clock (CLOCK_MONOTONIC), which no clock step moves.
#pragma once

#include "apos_types.h"

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status);
void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status);
void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status);
