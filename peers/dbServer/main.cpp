// dbServer, PD 1 of the deployment: answers the client PDs' Pluck requests from the database
// of one of its engines (engine_registry.h): an SQLite file (created and seeded on first
// run), or a PostgreSQL server; and announces itself up to each.
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "database_seed.h"
#include "deployment_table.h"
#include "engine_registry.h"
#include "http_server.h"
#include "metric_registry.h"
#include "metrics_text.h"
#include "peer_main.h"
#include "peer_udp.h"
#include "server_loop.h"
#include "service_notify.h"

namespace {

// Settles the options, makes sure a seeded database exists, proves with one trial query that it
// can be read, and then hands the engine and the stop flag to the server loop. Option errors are
// dealt with before signal handling is installed and before the database is touched. Seeding,
// opening and serving share one try block, so the engine is closed on the way out whether the loop
// returns or throws. main returns 0 after serving or a stop while seeding, and 2 for a refused
// priority, an unusable table or an exception.
constexpr const char* PROGRAM = "dbServer";

// The deployment table is written from the clients' side: the port a client transmits to is the
// one to listen on here, so TX fills LISTEN and RX fills SEND.
constexpr peer::PerClient<int> LISTEN = peer::ports_of(&deployment::ClientPd::PORT_DBSERVER_TX);
constexpr peer::PerClient<int> SEND = peer::ports_of(&deployment::ClientPd::PORT_DBSERVER_RX);

// The engines' own lines: the default engine's before the clients' options, the others'
// after them.
std::string usage() {
    const std::string d = std::to_string(dbserver::DEFAULT_SEED_ROWS);
    const std::vector<dbserver::EngineKind>& kinds = dbserver::engines();
    std::string names = kinds.front().name + " (default)";
    std::string sources = kinds.front().source;
    std::string others;
    for (std::size_t i = 1; i < kinds.size(); ++i) {
        names += (i + 1 == kinds.size() ? " or " : ", ") + kinds[i].name;
        sources += ", or from " + kinds[i].source;
        others += kinds[i].usage;
    }
    return "Usage: dbServer [options]\n"
           "Answers the Pluck requests of " +
           peer::client_names_text() + " from " + sources +
           ".\n"
           "  --engine NAME           " +
           names + "\n" + kinds.front().usage +
           peer::client_options_usage(LISTEN, SEND, "answers") + others +
           "  --time-limit-ms MS      longest a query may compute (its processor time) before it\n"
           "                          is interrupted (default 5)\n"
           "  --seed-rows N           rows seeded into a new database (default " +
           d + ")\n" +
           "  --realtime-priority N   SCHED_FIFO priority, so that answers stay quick on a\n"
           "                          busy host (default 20, the clients' threads; 0: none)\n"
           "  --verbose               one line per request, with its answer time\n"
           "  --metrics [ADDR:]PORT   serve /metrics (Prometheus) and /stats.json over HTTP on\n"
           "                          PORT of ADDR (default 127.0.0.1; the deployment's port\n"
           "                          is " +
           std::to_string(deployment::DBSERVER_METRICS_PORT) + ")\n" +
           "  --help                  this text\n";
}

// The clients wait at most 10 ms for an answer: on a loaded host a normal-priority server
// misses that now and then, so run at the clients' own real-time priority when permitted.
void set_realtime(int priority) {
    if (priority == 0) {
        return;
    }
    sched_param param{};
    param.sched_priority = priority;
    // Process id 0 means the caller itself. A refusal, typically for lack of privilege, is only
    // reported, because the server still works at normal priority.
    if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
        std::printf("INFO - dbServer runs under SCHED_FIFO priority %d\n", priority);
    } else {
        std::printf(
            "INFO - real-time priority %d not granted (%s): dbServer runs at normal priority\n",
            priority, std::strerror(errno));
    }
}

// The HTTP side with --metrics: /metrics and /stats.json over the counters of the serving
// thread.  Started before the real-time priority is taken; its threads run at ordinary
// priority anyway.
struct MetricsSide {
    bool wanted = false;
    peer::HttpEndpoint at;
    dbserver::ServerMetrics metrics;
    // The engine's own figures (PostgreSQL: whether the server reached is a standby, and
    // its lag); what it reads outlives the HTTP side.
    std::function<std::string()> engine_text;
    std::string engine = "sqlite";
    peer::HttpServer http{PROGRAM};

    void start(dbserver::ServerConfig& config) {
        if (!wanted) {
            return;
        }
        config.metrics = &metrics;
        http.get("/metrics", [this] {
            peer::MetricRegistry process;
            peer::add_process_metrics(process, "dbserver", engine);
            return peer::HttpReply{200, peer::METRICS_CONTENT_TYPE,
                                   metrics.prometheus_text() + (engine_text ? engine_text() : "") +
                                       process.prometheus_text()};
        });
        http.get("/stats.json", [this] {
            return peer::HttpReply{200, "application/json",
                                   metrics.stats_json(std::chrono::steady_clock::now())};
        });
        http.start(at);
        std::printf("INFO - dbServer metrics on %s/metrics\n", peer::endpoint_url(at).c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    std::vector<std::string> known = peer::client_option_names();
    known.insert(known.end(), {"help", "time-limit-ms", "seed-rows", "realtime-priority", "verbose",
                               "engine", "metrics"});
    for (const dbserver::EngineKind& kind : dbserver::engines()) {
        known.insert(known.end(), kind.options.begin(), kind.options.end());
    }
    options.allow_only(known);

    const peer::ClientPorts ports = peer::client_ports(options, PROGRAM, LISTEN, SEND);
    dbserver::ServerConfig config;
    config.client = ports.client;
    config.status_period = ports.status_period;
    config.verbose = options.flag("verbose");
    const auto time_limit = std::chrono::milliseconds(peer::positive(options, "time-limit-ms", 5));
    const int priority = static_cast<int>(
        options.number("realtime-priority", 20, 0, sched_get_priority_max(SCHED_FIFO)));
    const auto rows = static_cast<std::size_t>(
        options.number("seed-rows", dbserver::DEFAULT_SEED_ROWS, 1, 100000000));

    MetricsSide metrics;
    metrics.wanted = peer::http_option(options, PROGRAM, "metrics", &metrics.at);
    const std::string engine_name = options.text("engine", dbserver::engines().front().name);
    const dbserver::EngineKind* kind = dbserver::find_engine(engine_name);
    if (kind == nullptr) {
        std::fprintf(stderr, "dbServer: --engine is %s, not '%s'\n",
                     dbserver::engine_names_text().c_str(), engine_name.c_str());
        return 2;
    }
    const std::string foreign = dbserver::foreign_option(*kind, options);
    if (!foreign.empty()) {
        std::fprintf(stderr, "dbServer: %s\n", foreign.c_str());
        return 2;
    }
    metrics.engine = engine_name;
    // From here on a stop request ends the program cleanly, also while it seeds.
    const std::atomic<bool>& stop = peer::stop_on_signals();
    dbserver::OpenedEngine opened;
    try {
        opened = kind->open(dbserver::EngineStart{options, time_limit, rows, &stop, metrics.wanted,
                                                  peer::print_line});
        if (!opened.engine) {
            return opened.status;
        }
        metrics.engine_text = opened.metrics_text;
        metrics.start(config);
        set_realtime(priority);
        // Said once the ports are bound: a taken port ends the program before it.
        config.ready = [&] {
            std::printf("INFO - dbServer serving %s: %s\n", opened.serving.c_str(),
                        peer::clients_text(config.client).c_str());
            std::fflush(stdout);
        };
        dbserver::run_server(config, *opened.engine, stop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbServer: %s\n", e.what());
        return 2;
    }
    return 0;
}
