// What the mains of the peers that serve every client (dbServer, PF_Manager) share: the
// options that say where each client is (its host, its ports, the sender accepted from it),
// their usage text, and the stop on SIGINT/SIGTERM.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "peer_client_loop.h"
#include "peer_udp.h"

namespace peer {

//! \brief Value of option `name` (or `fallback`), a number from 1 to 65535 (a port or a time
//! in ms); ends the program with a line and status 2 when it is outside that.
int positive(const Options& options, const char* name, int fallback);

struct ClientPorts {
    PerClient<ClientEndpoint> client;
    std::chrono::milliseconds status_period{1000};
};

//! \brief The short name of client `c` in option names: its PD name without "pd", in lower
//! case ("alpha" for pdAlpha, "bravo" for pdBravo).
std::string client_option_name(int c);

//! \brief The names of the options that client_ports reads.
std::vector<std::string> client_option_names();

//! \brief The usage lines of those options, four per client; `sent` names what the peer
//! sends to a client ("answers"), the port defaults are per client.
std::string client_options_usage(const PerClient<int>& listen_default,
                                 const PerClient<int>& send_default, const std::string& sent);

//! \brief Reads, per client <c> (alpha, bravo, ...: client_option_name): --<c>-host HOST (default
//! --peer-host, which defaults to the deployment's PEER_HOST), --listen-<c> PORT, --send-<c>
//! [HOST:]PORT (HOST defaults to the client's host) and --accept-<c> HOST (default the client's
//! host); then
//! --status-period-ms (default 1000).  A host that is no dotted IPv4 address, or a port out
//! of range, ends the program with a message and status 2.
ClientPorts client_ports(const Options& options, const char* program,
                         const PerClient<int>& listen_default, const PerClient<int>& send_default);

//! \brief One line that says where the peer expects each client: "pdAlpha on 60000 from
//! 127.0.0.1, sending to 127.0.0.1:60004", the clients joined by " and ".
std::string clients_text(const PerClient<ClientEndpoint>& client);

//! \brief Makes SIGINT and SIGTERM set the returned flag in place of ending the program.
const std::atomic<bool>& stop_on_signals();

}  // namespace peer
