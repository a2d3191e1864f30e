// The monitor's figures as one registry (peer::MetricRegistry): its own counts of lines and
// datagrams, and per client PD what the client's output and monitoring lines tell (requests,
// answers, time-outs, late answers), and dbServer's per-client families passed through to
// the console.  /metrics renders it as Prometheus text, the console's events carry the client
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

//! \brief Appends to `figures` (MetricRegistry::json) the titled families of a peer's
//! /stats.json ("families", as dbServer's registry renders them), so that they reach the
//! console as they are.
void add_peer_families(nlohmann::json& figures, const nlohmann::json& stats);

}  // namespace monitor
