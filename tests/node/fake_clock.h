// A settable wall clock and an empty timer set-up, so the logging can be checked against
// exact time stamps and a failing clock, with the real UDP binding below it.
#pragma once

#include "apos_types.h"

namespace fake_clock {

//! \brief The next reads give this time and status.
void set(Time_Type time, Time_Status_Type status = Time_OK);

}  // namespace fake_clock
