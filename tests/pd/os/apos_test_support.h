// Helpers shared by the APOS layer tests: captured standard output, the build flavour, and
// clock reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "build_config.h"

namespace apos_test {

using test_build::timing_checked;

//! \brief Milliseconds on CLOCK_REALTIME, the clock of the APOS timers and timed waits.
inline double realtime_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

//! \brief Standard output written while `f` runs (the layer prints with printf and flushes).
template <typename F>
std::string stdout_of(F&& f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace apos_test
