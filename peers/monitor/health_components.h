// What /health and monitor --health say of each part of the deployment: per client PD and
// per peer its status, "up", "down" or "unknown" (no figures to judge by: never heard since
// the monitor started, its stats not reachable), and the reason in words.
#pragma once

#include <nlohmann/json.hpp>

#include "console_state.h"
#include "peer_stats.h"

namespace monitor {

//! \brief {"<pd>": {"status", "reason"}, ..., "dbServer": ..., "PF_Manager": ..., "monitor":
//! ...}; `dbserver_answer_age` as health_of reckons it (negative: no answer known).
nlohmann::ordered_json health_components(const ConsoleState& state,
                                         const ConsoleState::Snapshot& snapshot,
                                         const PeerViews& peers,
                                         ConsoleState::Clock::time_point now,
                                         double dbserver_answer_age);

}  // namespace monitor
