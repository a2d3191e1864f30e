// The monitor's figures as one registry (peer::MetricRegistry): its own counts of lines and
// datagrams, and per client PD what the client's output and monitoring lines tell (requests,
// answers, time-outs, late answers) with dbServer's service times of its answers passed
// through.  /metrics renders it as Prometheus text, the console's events carry the client
// families as JSON and build their columns from them.
#pragma once

#include <nlohmann/json.hpp>

#include "client_output.h"
#include "console_state.h"
#include "metric_registry.h"

namespace monitor {

//! \brief The monitor's own families (monitor_ prefix, none of them per-client figures).
void add_monitor_figures(peer::MetricRegistry& registry, const ConsoleState& state,
                         const ConsoleState::Snapshot& snapshot,
                         ConsoleState::Clock::time_point now);

//! \brief The per-client families (monitor_client_*), each a column of the console: from
//! `counts` (the clients' output; a client whose output nobody reads, or not yet read, has no
//! sample) and the snapshot's late answers.
void add_client_figures(peer::MetricRegistry& registry, const ConsoleState::Snapshot& snapshot,
                        const peer::PerClient<ClientCounts>& counts);

//! \brief dbServer's service-time histogram of each client's answers, from its /stats.json
//! (nothing when `stats` has none): the server's part of each answered request.
void add_request_times(peer::MetricRegistry& registry, const nlohmann::json& stats);

}  // namespace monitor
