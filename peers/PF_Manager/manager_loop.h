// The platform manager's UDP side: one socket per client and a single-threaded poll() loop
// that reassembles, hands messages to the tracker, announces and checks for silence.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "manager_metrics.h"
#include "peer_client_loop.h"

namespace pfm {

struct ManagerConfig {
    peer::PerClient<peer::ClientEndpoint> client;   // where each client is
    std::chrono::milliseconds status_period{1000};  // PLATFORM_STATUS announcements
    std::chrono::milliseconds silence{6000};        // a client unheard for longer is silent
    ManagerMetrics* metrics = nullptr;              // kept up to date when given
};

//! \brief Binds the listening ports (ends the program with a message when one is taken),
//! asks every client for its status and serves until `stop` becomes true.
void run_manager(const ManagerConfig& config, const std::atomic<bool>& stop);

}  // namespace pfm
