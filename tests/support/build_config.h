// Which build the tests run in.  Upper time bounds (answers beating the 10 ms time-out,
// counts per second) hold only in the plain build: the sanitizers slow the threads down.
#pragma once

#include <cstdlib>
#include <cstring>

namespace test_build {

//! \brief True in the plain build: TEST_BUILD_CONFIG "plain", empty or unset.
inline bool timing_checked() {
    const char* config = std::getenv("TEST_BUILD_CONFIG");
    return config == nullptr || *config == '\0' || std::strcmp(config, "plain") == 0;
}

}  // namespace test_build
