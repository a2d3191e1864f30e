// The PD's timing, named once: the Tick period, the Pluck time-out, and the priority and
// stack size of the threads that the PD creates (APOS priorities, 0 lowest to 255).
#pragma once

#include <cstdint>

#include "ECOA.h"
#include "apos_types.h"

// The Ticker raises Tick on this fixed-rate period.
inline constexpr Timeout_Type TICK_PERIOD = {0, 50000000};  // 50 ms
// A synchronous Pluck request that gets no response within this ends as timed out.
inline constexpr ECOA__duration PLUCK_REQUEST_TIMEOUT = {0, 10000000};  // 10 ms

// The main thread runs one step below every thread it creates.
inline constexpr std::uint8_t MAIN_THREAD_PRIORITY = 49;
// The Ticker, the module thread, the timer-event handler and the two ELI receive threads.
inline constexpr std::uint8_t PD_THREAD_PRIORITY = 50;
inline constexpr std::uint32_t PD_THREAD_STACK_SIZE = 2000000;
