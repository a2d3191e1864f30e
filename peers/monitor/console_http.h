// The monitor's HTTP side: the console page and its event stream, /metrics, /health and
// /api/state, all read-only, served from the shared ConsoleState and the other peers' stats.
#pragma once

#include <chrono>
#include <string>

#include "client_output.h"
#include "console_state.h"
#include "http_server.h"
#include "peer_stats.h"

namespace monitor {

struct HealthReport {
    bool up = false;
    std::string json;  // {"status": "up"|"down", "reasons": [...], "pds": {...}, ...}
};

//! \brief Up when every PD of the table is up (heard within the silence limit) and dbServer
//! answered a request within the last second; otherwise down, with the reasons.
HealthReport health_of(const ConsoleState& state, const ConsoleState::Snapshot& snapshot,
                       const PeerViews& peers, ConsoleState::Clock::time_point now);

//! \brief The monitor's Prometheus text: its own figures, the clients' (with `clients`, their
//! output counts), its build and process figures.
std::string monitor_metrics(const ConsoleState& state, const ConsoleState::Snapshot& snapshot,
                            ConsoleState::Clock::time_point now, ClientOutput* clients = nullptr);

//! \brief The monitor's HTTP limits: a few event streams beside the scrapes and pages.
peer::HttpLimits console_limits();

//! \brief Registers every route of the console on `server`.
void add_console_routes(peer::HttpServer& server, const ConsoleState& state, PeerStats& peers,
                        ClientOutput* clients = nullptr);

}  // namespace monitor
