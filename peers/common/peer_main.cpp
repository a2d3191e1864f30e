// Option reading and the stop flag of the peers' mains.
#include "peer_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "deployment_table.h"

namespace peer {

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int) {
    stop_requested.store(true);
}

}  // namespace

int positive(const Options& options, const char* program, const char* name, int fallback) {
    const int v = options.number(name, fallback);
    if (v < 1) {
        std::fprintf(stderr, "%s: --%s must be at least 1\n", program, name);
        std::exit(2);
    }
    return v;
}

ClientPorts client_ports(const Options& options, const char* program, const int listen_default[2],
                         const int send_default[2]) {
    ClientPorts ports;
    ports.peer_host = options.text("peer-host", deployment::PEER_HOST);
    ports.listen_port[0] = positive(options, program, "listen-alpha", listen_default[0]);
    ports.listen_port[1] = positive(options, program, "listen-bravo", listen_default[1]);
    ports.send_port[0] = positive(options, program, "send-alpha", send_default[0]);
    ports.send_port[1] = positive(options, program, "send-bravo", send_default[1]);
    ports.status_period =
        std::chrono::milliseconds(positive(options, program, "status-period-ms", 1000));
    return ports;
}

const std::atomic<bool>& stop_on_signals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    return stop_requested;
}

}  // namespace peer
