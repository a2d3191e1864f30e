// monitor --health: asks a running monitor's /health, for scripts and supervisors.
#pragma once

#include "http_server.h"

namespace monitor {

//! \brief Prints the answer of `at`'s /health and returns 0 when it says up (200), 1 when
//! it says down or cannot be asked (with a line that says why).
int check_health(const peer::HttpEndpoint& at);

}  // namespace monitor
