// The platform manager's UDP side: one socket per client and a single-threaded poll() loop
// that reassembles, hands messages to the tracker, announces and checks for silence.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "manager_metrics.h"
#include "peer_client_loop.h"

namespace pfm {

// The clients announce themselves once a pass of their status loop, every 5 s, and call a
// peer down only when the check of a pass finds its last announcement more than 5 whole
// seconds old: a peer may go up to a pass, a whole second and another pass (11 s) unheard
// before a client calls it down.  The manager gives the clients the same margin.
inline constexpr std::chrono::milliseconds CLIENT_STATUS_PERIOD{5000};
inline constexpr std::chrono::milliseconds DEFAULT_SILENCE =
    2 * CLIENT_STATUS_PERIOD + std::chrono::milliseconds(1000);

struct ManagerConfig {
    peer::PerClient<peer::ClientEndpoint> client;         // where each client is
    std::chrono::milliseconds status_period{1000};        // PLATFORM_STATUS announcements
    std::chrono::milliseconds silence = DEFAULT_SILENCE;  // a client unheard for longer is silent
    ManagerMetrics* metrics = nullptr;                    // kept up to date when given
};

//! \brief Binds the listening ports (ends the program with a message when one is taken),
//! asks every client for its status and serves until `stop` becomes true.
void run_manager(const ManagerConfig& config, const std::atomic<bool>& stop);

}  // namespace pfm
