// PF_Manager, PD 0 of the deployment: the platform manager.  Announces itself up to the
// client PDs, answers their status requests and prints a line when one comes up, goes down
// or falls silent.
#include <string>
#include <vector>

#include "deployment_table.h"
#include "http_server.h"
#include "manager_loop.h"
#include "manager_metrics.h"
#include "metric_registry.h"
#include "metrics_text.h"
#include "peer_main.h"
#include "peer_udp.h"

namespace {

// Turns the command line into a pfm::ManagerConfig, starts an HTTP server when --metrics is given,
// and then stays in pfm::run_manager until the stop flag turns true. The UDP loop and the HTTP
// threads share one object, the ManagerMetrics: the loop writes it and the handlers read it.
// Without --metrics the config's pointer stays null and nothing is counted.
constexpr const char* PROGRAM = "PF_Manager";

// The port names are the client's: its TX port is where the manager listens, and its RX port is
// where the manager sends.
constexpr peer::PerClient<int> LISTEN = peer::ports_of(&deployment::ClientPd::PORT_PF_MANAGER_TX);
constexpr peer::PerClient<int> SEND = peer::ports_of(&deployment::ClientPd::PORT_PF_MANAGER_RX);

// The 11000 in this text is typed by hand, while the default in force is pfm::DEFAULT_SILENCE (2 *
// 5000 + 1000 ms), so the two must change together.
std::string usage() {
    return "Usage: PF_Manager [options]\n"
           "The platform manager (PD 0): exchanges platform status with " +
           peer::client_names_text() + ".\n" +
           peer::client_options_usage(LISTEN, SEND, "status messages") +
           "  --silence-ms MS         a client unheard for longer is reported silent (default "
           "11000:\n"
           "                          the clients announce every 5 s and call a peer down only\n"
           "                          when a check, once every 5 s, finds it unheard for more\n"
           "                          than 5 whole seconds: up to 11 s)\n"
           "  --metrics [ADDR:]PORT   serve /metrics (Prometheus) and /stats.json over HTTP on\n"
           "                          PORT of ADDR (default 127.0.0.1; the deployment's port\n"
           "                          is " +
           std::to_string(deployment::PF_MANAGER_METRICS_PORT) + ")\n" +
           "  --help                  this text\n";
}

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    std::vector<std::string> known = peer::client_option_names();
    known.insert(known.end(), {"help", "silence-ms", "metrics"});
    options.allow_only(known);

    const peer::ClientPorts ports = peer::client_ports(options, PROGRAM, LISTEN, SEND);
    pfm::ManagerConfig config;
    config.client = ports.client;
    config.status_period = ports.status_period;
    config.silence = std::chrono::milliseconds(
        peer::positive(options, "silence-ms", pfm::DEFAULT_SILENCE.count()));

    // Declared before http and so destroyed after it: the handlers hold a reference to it, and
    // HttpServer's destructor joins the threads that run them.
    pfm::ManagerMetrics metrics;
    peer::HttpServer http(PROGRAM);
    peer::HttpEndpoint metrics_at;
    if (peer::http_option(options, PROGRAM, "metrics", &metrics_at)) {
        config.metrics = &metrics;
        http.get("/metrics", [&metrics] {
            peer::MetricRegistry process;
            peer::add_process_metrics(process, "pf_manager");
            return peer::HttpReply{200, peer::METRICS_CONTENT_TYPE,
                                   metrics.prometheus_text(std::chrono::steady_clock::now()) +
                                       process.prometheus_text()};
        });
        http.get("/stats.json", [&metrics] {
            return peer::HttpReply{200, "application/json",
                                   metrics.stats_json(std::chrono::steady_clock::now())};
        });
        // The routes are registered first because start() begins serving at once. It exits with
        // status 2 when the address cannot be bound, so the line below is printed only after a
        // successful bind.
        http.start(metrics_at);
        peer::print_line("PF_Manager: metrics on " + peer::endpoint_url(metrics_at) + "/metrics");
    }
    pfm::run_manager(config, peer::stop_on_signals());
    return 0;
}
