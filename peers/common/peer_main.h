// What the mains of the peers that serve both clients (dbServer, PF_Manager) share: the
// options of their two client ports and the stop on SIGINT/SIGTERM.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "peer_udp.h"

namespace peer {

//! \brief Value of option `name` (or `fallback`); ends the program with
//! "<program>: --<name> must be at least 1" and status 2 when it is below 1.
int positive(const Options& options, const char* program, const char* name, int fallback);

struct ClientPorts {
    std::string peer_host;
    int listen_port[2] = {0, 0};  // where each client sends to the peer
    int send_port[2] = {0, 0};    // where each client receives from it
    std::chrono::milliseconds status_period{1000};
};

//! \brief Reads --peer-host, --listen-alpha, --listen-bravo, --send-alpha, --send-bravo and
//! --status-period-ms (default 1000), in that order; the port defaults are per client.
ClientPorts client_ports(const Options& options, const char* program, const int listen_default[2],
                         const int send_default[2]);

//! \brief Makes SIGINT and SIGTERM set the returned flag in place of ending the program.
const std::atomic<bool>& stop_on_signals();

}  // namespace peer
