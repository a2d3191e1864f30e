// monitor, the deployment's monitoring endpoint: prints the "$3_", "$4_" and "$5_" lines
// that the PDs send, optionally filtered, and on request a per-PD summary.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_http.h"
#include "deployment_table.h"
#include "health_check.h"
#include "http_server.h"
#include "monitor_loop.h"
#include "peer_main.h"
#include "peer_stats.h"
#include "peer_udp.h"

namespace {

// Reads the command line, then runs one of three modes: --health asks a running monitor and exits
// with its verdict; without --http the receive loop runs alone; with --http the console's server
// is started beside it. In the last mode main() owns the ConsoleState that the loop is given and
// the HTTP routes read, together with the peers' stats and the clients' output counts. Signals
// reach run_monitor() through the two atomic flags here, which the handlers set. A bad filter
// option ends the run with status 2 before handlers or server are set up.
std::atomic<bool> stop_requested{false};
std::atomic<bool> summary_requested{false};

// Only sets a flag, since a signal can interrupt code that holds a lock, and printing or locking
// from here could then deadlock; the work is left to run_monitor(), which is handed the flag.
void on_stop_signal(int) {
    stop_requested.store(true);
}
void on_summary_signal(int) {
    summary_requested.store(true);
}

// Without SA_RESTART, so that the signal also cuts the receive wait short.
void handle(int sig, void (*handler)(int)) {
    // Zeroed, so sa_flags stays 0, which is what leaves SA_RESTART out.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Builds the per-client part of the help from client_option_name(), as main() does for the names
// it accepts, so the two lists stay in step.
std::string pd_host_usage() {
    std::string out;
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        std::string option = "  --" + peer::client_option_name(c) + "-host HOST";
        // Pads to column 23 but leaves at least one space: an option of 21 characters grows to 23,
        // one of 30 to 31.
        option.resize(std::max<std::size_t>(option.size() + 1, 23), ' ');
        out += option + "host " + deployment::clients[c].PD_NAME +
               " sends from (default --peer-host)\n";
    }
    out += "                       datagrams from any other host are dropped with a line\n";
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        std::string option = "  --" + peer::client_option_name(c) + "-counts FILE";
        option.resize(std::max<std::size_t>(option.size() + 1, 23), ' ');
        out += option + "with --http: the file that keeps " + deployment::clients[c].PD_NAME +
               "'s output counts\n";
    }
    return out +
           "                       (\"<answers> <time-outs> <other failures> <requests>\"),\n"
           "                       rewritten by whatever reads that output\n";
}

// "pdAlpha, pdBravo": the deployment's client PDs.
std::string pd_names() {
    std::string out;
    for (const auto& client : deployment::clients) {
        out += (out.empty() ? "" : ", ") + std::string(client.PD_NAME);
    }
    return out;
}

// Takes the default ports and host from the same deployment constants that main() falls back on,
// so text and behaviour change together. The 15 s of --silent-after is written out in both places
// and must be changed in both.
std::string usage() {
    return std::string(
               "Usage: monitor [options]\n"
               "The monitoring endpoint: prints every monitoring datagram of the PDs as one line.\n"
               "  --port PORT          UDP port to listen on (default ") +
           std::to_string(deployment::MONITORING_PORT) + ")\n" +
           "  --peer-host HOST     dotted IPv4 host the PDs send from (default " +
           deployment::PEER_HOST + ")\n" + pd_host_usage() +
           "  --prefix P[,P...]    print only lines of these kinds: $3_ (module states), $4_\n"
           "                       (container lines), $5_ (module log lines); repeatable\n"
           "  --pd NAME[,NAME...]  print only lines of these PDs (" +
           pd_names() + ", GENERIC); repeatable\n" +
           "  --summary SECONDS    print a per-PD summary every SECONDS s (also on SIGUSR1, "
           "always):\n"
           "                       the deployment's PDs and the first 16 others, the rest\n"
           "                       counted together\n"
           "  --quiet              print summaries only\n"
           "  --json               print each line as one JSON object (receipt time, sender\n"
           "                       address and port, PD, kind, text); other lines go to stderr\n"
           "  --silent-after SECONDS  a PD unheard for longer is marked silent (default 15:\n"
           "                       three of the PDs' 5 s alive periods)\n"
           "  --http [ADDR:]PORT   serve the console (/), /metrics, /health and /events over\n"
           "                       HTTP on PORT of ADDR (default 127.0.0.1; the deployment's\n"
           "                       port is " +
           std::to_string(deployment::MONITOR_HTTP_PORT) + ")\n" +
           "  --http-name NAME     also answer requests for the console by this host name\n"
           "                       (it answers its address's, and localhost on loopback);\n"
           "                       repeatable\n"
           "  --dbserver-stats [ADDR:]PORT    where dbServer's --metrics serves (default " +
           std::to_string(deployment::DBSERVER_METRICS_PORT) + ")\n" +
           "  --pf-manager-stats [ADDR:]PORT  where PF_Manager's --metrics serves (default " +
           std::to_string(deployment::PF_MANAGER_METRICS_PORT) + ")\n" +
           "  --health [[ADDR:]PORT]\n"
           "                       ask the monitor serving the console there (default\n"
           "                       127.0.0.1:" +
           std::to_string(deployment::MONITOR_HTTP_PORT) +
           ", the deployment's port) whether the\n"
           "                       deployment is up; prints the answer and exits 0 when up,\n"
           "                       1 otherwise\n"
           "  --help               this text\n";
}

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    std::vector<std::string> known{"help",   "port",         "peer-host",      "prefix",
                                   "pd",     "summary",      "quiet",          "json",
                                   "http",   "silent-after", "dbserver-stats", "pf-manager-stats",
                                   "health", "http-name"};
    // These names must be in the list before allow_only() gets it, or the per-client options read
    // further down would not be among the known ones.
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        known.push_back(peer::client_option_name(c) + "-host");
        known.push_back(peer::client_option_name(c) + "-counts");
    }
    options.allow_only(known);

    // Alone, --health asks the deployment's console port on this host.
    peer::HttpEndpoint health_at{"127.0.0.1", deployment::MONITOR_HTTP_PORT};
    // A bare --health keeps the default address; with a value, http_option() below fills health_at
    // instead. Both ways return before the monitor's own options are read.
    if (options.flag("health") && options.text("health", "").empty()) {
        return monitor::check_health(health_at);
    }
    if (peer::http_option(options, "monitor", "health", &health_at)) {
        return monitor::check_health(health_at);
    }

    monitor::MonitorConfig config;
    config.port = static_cast<int>(options.number("port", deployment::MONITORING_PORT, 0, 65535));
    const std::string peer_host = options.text("peer-host", deployment::PEER_HOST);
    peer::require_dotted(options, "monitor", "peer-host", peer_host);
    // One entry per client in table order, so pd_hosts[c] belongs to clients[c]; --peer-host
    // stands in for a client without an option of its own.
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const std::string option = peer::client_option_name(c) + "-host";
        config.pd_hosts.push_back(options.text(option, peer_host));
        peer::require_dotted(options, "monitor", option, config.pd_hosts.back());
    }
    config.summary_seconds = static_cast<int>(options.number("summary", 0, 0, 65535));
    config.quiet = options.flag("quiet");
    config.json = options.flag("json");
    // 1000LL makes the product a long long, so that a large number of seconds does not overflow an
    // int; the default 15 gives 15000 ms.
    config.silent_after =
        std::chrono::milliseconds(1000LL * peer::positive(options, "silent-after", 15));
    peer::HttpEndpoint http_at;
    const bool http = peer::http_option(options, "monitor", "http", &http_at);
    peer::HttpEndpoint dbserver_at{"127.0.0.1", deployment::DBSERVER_METRICS_PORT};
    peer::HttpEndpoint pf_manager_at{"127.0.0.1", deployment::PF_MANAGER_METRICS_PORT};
    peer::http_option(options, "monitor", "dbserver-stats", &dbserver_at);
    peer::http_option(options, "monitor", "pf-manager-stats", &pf_manager_at);
    // Repeated options add up in one filter; the first bad list stops the program before anything
    // is received.
    for (const auto& list : options.texts("prefix")) {
        if (!config.filter.add_prefixes(list)) {
            std::fprintf(stderr, "monitor: --prefix takes $3_, $4_ or $5_, not '%s'\n%s",
                         list.c_str(), usage().c_str());
            return 2;
        }
    }
    for (const auto& list : options.texts("pd")) {
        if (!config.filter.add_pds(list)) {
            std::fprintf(stderr, "monitor: --pd needs a PD name, not '%s'\n%s", list.c_str(),
                         usage().c_str());
            return 2;
        }
    }

    // Installed in both modes and before the server starts, since SIGUSR1 without a handler would
    // end the process.
    handle(SIGINT, on_stop_signal);
    handle(SIGTERM, on_stop_signal);
    handle(SIGUSR1, on_summary_signal);
    if (!http) {
        monitor::run_monitor(config, stop_requested, summary_requested);
        return 0;
    }
    // Declared before the server because its routes refer to these objects: locals are destroyed
    // in reverse order, so the server goes first and they are still there for it.
    monitor::ConsoleState console(config.silent_after);
    monitor::PeerStats peers(dbserver_at, pf_manager_at);
    // A client without a -counts option gets an empty path here.
    peer::PerClient<std::string> counts_files{};
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        counts_files[c] = options.text(peer::client_option_name(c) + "-counts", "");
    }
    monitor::ClientOutput client_output(counts_files);
    peer::HttpServer server("monitor", monitor::console_limits());
    for (const auto& name : options.texts("http-name")) {
        server.allow_host_name(name);
    }
    // Routes and host names are registered before start(), so the first request already finds
    // them.
    monitor::add_console_routes(server, console, peers, &client_output);
    server.start(http_at);
    std::fprintf(stderr, "monitor: console on %s/\n", peer::endpoint_url(http_at).c_str());
    // Set only with --http: it points the loop at the object the routes read, which outlives the
    // call below because main() owns it.
    config.console = &console;
    monitor::run_monitor(config, stop_requested, summary_requested);
    return 0;
}
