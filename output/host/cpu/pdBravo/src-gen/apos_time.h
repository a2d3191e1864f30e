// APOS time reads: all three read the wall clock (CLOCK_REALTIME).
#pragma once

#include "apos_types.h"

void Get_Absolute_Local_Time(Time_Type* Time, Time_Status_Type* Status);
void Get_Relative_Local_Time(Time_Type* Time, Time_Status_Type* Status);
void Get_Absolute_Global_Time(Time_Type* Time, Time_Status_Type* Status);
