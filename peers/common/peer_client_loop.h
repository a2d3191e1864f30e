// The receive loop that dbServer and PF_Manager share: one bound socket per client, polled
// on one thread, with checked datagrams reassembled into ELI messages.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "peer_lines.h"
#include "per_client.h"

namespace peer {

//! \brief Where a peer finds one client: the port it receives that client's datagrams on,
//! the only sender it accepts there, and where it sends to the client.
struct ClientEndpoint {
    int listen_port = 0;      // where the client sends to the peer
    std::string accept_host;  // dotted IPv4; see sender_check.h for the rule
    std::string send_host;    // dotted IPv4
    int send_port = 0;        // where the client receives from the peer
};

struct ClientLoopConfig {
    PerClient<int> rx = per_client(-1);             // bound sockets, one per client (clients[])
    PerClient<std::string> accept_host;             // per client: datagrams from elsewhere drop
    std::chrono::milliseconds status_period{1000};  // between two calls of `announce`
    std::string prefix;                             // before every line, e.g. "PF_Manager: "
    std::string program = "peer";                   // names the program in fatal messages
    //! true: a dropped datagram is told "on the <client> port"; false: "from <client>".
    bool name_port = false;
};

struct ClientLoopCallbacks {
    std::function<void()> announce;                                   // every status period
    std::function<void(std::chrono::steady_clock::time_point)> tick;  // every turn; may be empty
    //! The one-line state for the service manager, asked with each sign of life the loop
    //! gives it (service_notify.h); may be empty.
    std::function<std::string()> state;
    //! A complete message from client `client` (index into deployment::clients).
    std::function<void(int client, const unsigned char* message, unsigned int size)> message;
};

//! \brief Serves until `stop` becomes true: announces at once and then every status period,
//! wakes at least every 100 ms, drops (with one "ERROR - dropped ..." line, rate-limited by
//! kind; see peer_lines.h) datagrams from a
//! sender other than the one accepted for the client of that port, of a size outside a fragment's
//! and with a channel id other than the client's PD id, and hands each reassembled message on.
//! Each turn may give the service manager its sign of life (notify_alive).  Closes no socket.
void run_client_loop(const ClientLoopConfig& config, const ClientLoopCallbacks& callbacks,
                     const std::atomic<bool>& stop);

}  // namespace peer
