// PF_Manager, PD 0 of the deployment: the platform manager.  Announces itself up to the
// client PDs, answers their status requests and prints a line when one comes up, goes down
// or falls silent.
#include <string>
#include <vector>

#include "deployment_table.h"
#include "manager_loop.h"
#include "peer_main.h"
#include "peer_udp.h"

namespace {

constexpr const char* PROGRAM = "PF_Manager";

constexpr peer::PerClient<int> LISTEN = peer::ports_of(&deployment::ClientPd::PORT_PF_MANAGER_TX);
constexpr peer::PerClient<int> SEND = peer::ports_of(&deployment::ClientPd::PORT_PF_MANAGER_RX);

std::string usage() {
    return "Usage: PF_Manager [options]\n"
           "The platform manager (PD 0): exchanges platform status with " +
           peer::client_names_text() + ".\n" +
           peer::client_options_usage(LISTEN, SEND, "status messages") +
           "  --silence-ms MS         a client unheard for longer is reported silent (default "
           "6000:\n"
           "                          the clients announce every 5 s, plus the time of their "
           "loop)\n"
           "  --help                  this text\n";
}

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    std::vector<std::string> known = peer::client_option_names();
    known.insert(known.end(), {"help", "silence-ms"});
    options.allow_only(known);

    const peer::ClientPorts ports = peer::client_ports(options, PROGRAM, LISTEN, SEND);
    pfm::ManagerConfig config;
    config.client = ports.client;
    config.status_period = ports.status_period;
    config.silence = std::chrono::milliseconds(peer::positive(options, "silence-ms", 6000));

    pfm::run_manager(config, peer::stop_on_signals());
    return 0;
}
