// Where the PD's threads run: on every CPU (the default), or all on the one CPU that the
// build setting PD_CPU_<program> names (APOS_PIN_CPU).  On one CPU a hand-off between two of
// the PD's threads is a switch on that CPU instead of a wake-up of another, possibly idle, one.
#pragma once

#include <sched.h>

#include <cerrno>

#include "apos_output.h"

//! \brief Binds the calling thread, and so every thread it creates afterwards, to the
//! configured CPU; does nothing when none is configured.  Called by the binding's
//! initialisation before any other thread exists.
inline void Apply_Configured_CPU_Affinity(void) {
#if defined(APOS_PIN_CPU)
    constexpr int cpu = APOS_PIN_CPU;
    static_assert(cpu >= 0 && cpu < CPU_SETSIZE, "PD_CPU_<program> must name a CPU");
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        // Not fatal: the threads then run wherever the system puts them.
        APOS_Print("INFO - cannot run on CPU %d (errno = %d): running on every CPU\n", cpu, errno);
    }
#endif
}
