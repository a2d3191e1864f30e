// PF_Manager, PD 0 of the deployment: the platform manager.  Announces itself up to pdAlpha
// and pdBravo, answers their status requests and prints a line when one comes up, goes
// down or falls silent.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "deployment_table.h"
#include "manager_loop.h"
#include "peer_udp.h"

namespace {

std::atomic<bool> stop_requested{false};

void on_stop_signal(int) {
    stop_requested.store(true);
}

std::string usage() {
    const auto& a = deployment::clients[0];
    const auto& b = deployment::clients[1];
    return std::string(
               "Usage: PF_Manager [options]\n"
               "The platform manager (PD 0): exchanges platform status with pdAlpha and pdBravo.\n"
               "  --peer-host HOST        dotted IPv4 host of the clients (default ") +
           deployment::PEER_HOST + ")\n" +
           "  --listen-alpha PORT     port receiving from pdAlpha (default " +
           std::to_string(a.PORT_PF_MANAGER_TX) + ")\n" +
           "  --listen-bravo PORT     port receiving from pdBravo (default " +
           std::to_string(b.PORT_PF_MANAGER_TX) + ")\n" +
           "  --send-alpha PORT       port of pdAlpha for the manager's messages (default " +
           std::to_string(a.PORT_PF_MANAGER_RX) + ")\n" +
           "  --send-bravo PORT       port of pdBravo for the manager's messages (default " +
           std::to_string(b.PORT_PF_MANAGER_RX) + ")\n" +
           "  --status-period-ms MS   period of the PLATFORM_STATUS announcements (default 1000)\n"
           "  --silence-ms MS         a client unheard for longer is reported silent (default "
           "6000:\n"
           "                          the clients announce every 5 s, plus the time of their "
           "loop)\n"
           "  --help                  this text\n";
}

int positive(const peer::Options& options, const char* name, int fallback) {
    const int v = options.number(name, fallback);
    if (v < 1) {
        std::fprintf(stderr, "PF_Manager: --%s must be at least 1\n", name);
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    options.allow_only({"help", "peer-host", "listen-alpha", "listen-bravo", "send-alpha",
                        "send-bravo", "status-period-ms", "silence-ms"});

    pfm::ManagerConfig config;
    config.peer_host = options.text("peer-host", deployment::PEER_HOST);
    config.listen_port[0] =
        positive(options, "listen-alpha", deployment::clients[0].PORT_PF_MANAGER_TX);
    config.listen_port[1] =
        positive(options, "listen-bravo", deployment::clients[1].PORT_PF_MANAGER_TX);
    config.send_port[0] =
        positive(options, "send-alpha", deployment::clients[0].PORT_PF_MANAGER_RX);
    config.send_port[1] =
        positive(options, "send-bravo", deployment::clients[1].PORT_PF_MANAGER_RX);
    config.status_period = std::chrono::milliseconds(positive(options, "status-period-ms", 1000));
    config.silence = std::chrono::milliseconds(positive(options, "silence-ms", 6000));

    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    pfm::run_manager(config, stop_requested);
    return 0;
}
