// PF_Manager, PD 0 of the deployment: the platform manager.  Announces itself up to pdAlpha
// and pdBravo, answers their status requests and prints a line when one comes up, goes
// down or falls silent.
#include <string>

#include "deployment_table.h"
#include "manager_loop.h"
#include "peer_main.h"
#include "peer_udp.h"

namespace {

constexpr const char* PROGRAM = "PF_Manager";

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

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    options.allow_only({"help", "peer-host", "listen-alpha", "listen-bravo", "send-alpha",
                        "send-bravo", "status-period-ms", "silence-ms"});

    const auto& a = deployment::clients[0];
    const auto& b = deployment::clients[1];
    const int listen[2] = {a.PORT_PF_MANAGER_TX, b.PORT_PF_MANAGER_TX};
    const int send[2] = {a.PORT_PF_MANAGER_RX, b.PORT_PF_MANAGER_RX};
    const peer::ClientPorts ports = peer::client_ports(options, PROGRAM, listen, send);
    pfm::ManagerConfig config;
    config.peer_host = ports.peer_host;
    for (int c = 0; c < 2; ++c) {
        config.listen_port[c] = ports.listen_port[c];
        config.send_port[c] = ports.send_port[c];
    }
    config.status_period = ports.status_period;
    config.silence =
        std::chrono::milliseconds(peer::positive(options, PROGRAM, "silence-ms", 6000));

    pfm::run_manager(config, peer::stop_on_signals());
    return 0;
}
