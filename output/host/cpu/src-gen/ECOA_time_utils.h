// ECOA time calls over the APOS time reads, their resolutions, and time arithmetic.
#pragma once

#include "ECOA.h"
#include "apos_types.h"

// Returns no status, unlike the absolute and UTC reads below, so a caller gets no failure result
// to check.
void ECOA_get_relative_local_time(ECOA__hr_time* relative_local_time);
ECOA__return_status ECOA_get_absolute_system_time(ECOA__global_time* absolute_system_time);
ECOA__return_status ECOA_get_UTC_time(ECOA__global_time* utc_time);
ECOA__return_status ECOA_setTimestamp(ECOA__global_time* ts);
// The resolution calls also return nothing: the result comes only through the pointer, as a
// duration.
void ECOA_get_relative_local_time_resolution(ECOA__duration* relative_local_time_resolution);
void ECOA_get_UTC_time_resolution(ECOA__duration* utc_time_resolution);
void ECOA_get_absolute_system_time_resolution(ECOA__duration* absolute_system_time_resolution);

// Operands are Seconds and Nanoseconds pairs passed by value, so the caller's copies stay
// unchanged.
Time_Type ECOA__APOS__addTimes(Time_Type timeOne, Time_Type timeTwo);
Time_Type ECOA__APOS__subtractTimes(Time_Type timeOne, Time_Type timeTwo);
// Unlike the APOS variant, which returns its operands' own type, this turns two global times into
// a duration.
ECOA__duration ECOA_subtractTimes(ECOA__global_time timeOne, ECOA__global_time timeTwo);
ECOA__boolean8 ECOA__APOS__Time_More_Than(Time_Type timeOne, Time_Type timeTwo);
