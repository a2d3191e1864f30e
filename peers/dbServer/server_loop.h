// dbServer's UDP side: one socket per client, a single-threaded poll() loop that
// reassembles requests, hands them to the message handler and announces the status.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "peer_client_loop.h"

#include "engine.h"
#include "server_metrics.h"

namespace dbserver {

struct ServerConfig {
    peer::PerClient<peer::ClientEndpoint> client;   // where each client is
    std::chrono::milliseconds status_period{1000};  // PLATFORM_STATUS announcements
    bool verbose = false;
    std::function<void()> ready;  // called once the ports are bound, before serving; may be empty
    ServerMetrics* metrics = nullptr;  // counts requests and answers when given
};

//! \brief Binds the listening ports (ends the program with a message when one is taken),
//! calls `ready` and serves until `stop` becomes true.
void run_server(const ServerConfig& config, Engine& engine, const std::atomic<bool>& stop);

}  // namespace dbserver
