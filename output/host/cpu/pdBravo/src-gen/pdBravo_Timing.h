// The PD's timing: the Tick period and the Pluck time-out of the deployment table, and the
// priority and stack size of the threads that the PD creates (APOS priorities, 0 lowest to 255).
#pragma once

#include <cstdint>

#include "ECOA.h"
#include "apos_types.h"
#include "deployment.h"

// The Ticker raises Tick on this fixed-rate period, the Tick period (`TICK_PERIOD_MS`, 50 ms by
// default).
inline constexpr Timeout_Type TICK_PERIOD = {TICK_PERIOD_MS / 1000,
                                             (TICK_PERIOD_MS % 1000) * 1000000};
// A synchronous Pluck request that gets no response within this ends as timed out (10 ms).
inline constexpr ECOA__duration PLUCK_REQUEST_TIMEOUT = {PLUCK_TIMEOUT_MS / 1000,
                                                         (PLUCK_TIMEOUT_MS % 1000) * 1000000};

// The main thread runs one step below every thread it creates.
inline constexpr std::uint8_t MAIN_THREAD_PRIORITY = 49;
// The Ticker, the module thread, the timer-event handler and the two ELI receive threads.
inline constexpr std::uint8_t PD_THREAD_PRIORITY = 50;
inline constexpr std::uint32_t PD_THREAD_STACK_SIZE = 2000000;
