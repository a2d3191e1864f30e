// dbServer, PD 1 of the deployment: answers the client PDs' Pluck requests from an SQLite
// database (created and seeded on first run), or from a PostgreSQL server, and announces
// itself up to each.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bus_error.h"
#include "database_seed.h"
#include "deployment_table.h"
#include "http_server.h"
#include "metric_registry.h"
#include "metrics_text.h"
#include "peer_main.h"
#include "peer_udp.h"
#include "pg_engine.h"
#include "pg_replication.h"
#include "pg_seed.h"
#include "query_engine.h"
#include "server_loop.h"
#include "service_notify.h"

namespace {

constexpr const char* PROGRAM = "dbServer";

constexpr peer::PerClient<int> LISTEN = peer::ports_of(&deployment::ClientPd::PORT_DBSERVER_TX);
constexpr peer::PerClient<int> SEND = peer::ports_of(&deployment::ClientPd::PORT_DBSERVER_RX);

// The default database is the user's own state, wherever the program is started from:
// $XDG_STATE_HOME/dbServer/dbServer.db, or ~/.local/state/dbServer/dbServer.db; empty when
// neither variable is set.
std::string default_database() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/dbServer/dbServer.db";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/dbServer/dbServer.db";
    }
    return "";
}

// The absolute form of `path`, so that every line names the file it really is.
std::string database_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string usage() {
    const std::string d = std::to_string(dbserver::DEFAULT_SEED_ROWS);
    return "Usage: dbServer [options]\n"
           "Answers the Pluck requests of " +
           peer::client_names_text() +
           " from an SQLite database, or from PostgreSQL.\n"
           "  --engine NAME           sqlite (default) or postgresql\n"
           "  --db PATH               database file, created and seeded when missing; a\n"
           "                          relative path is taken from the working directory\n"
           "                          (default " +
           (default_database().empty() ? std::string("none: HOME is not set")
                                       : default_database()) +
           ")\n" + peer::client_options_usage(LISTEN, SEND, "answers") +
           "  --dsn DSN               with --engine postgresql: libpq's connection string\n"
           "                          ('host=... dbname=... user=...'); the password from\n"
           "                          ~/.pgpass, PGPASSFILE or a service file, never here\n"
           "  --seed                  with --engine postgresql: create and fill iTable when\n"
           "                          the database has none\n"
           "  --seed-dsn DSN          the connection that seeds (a role that may create the\n"
           "                          table; default --dsn); grants the --dsn role SELECT\n"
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
    if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
        std::printf("INFO - dbServer runs under SCHED_FIFO priority %d\n", priority);
    } else {
        std::printf(
            "INFO - real-time priority %d not granted (%s): dbServer runs at normal priority\n",
            priority, std::strerror(errno));
    }
}

// The iTable check of a new engine: a line and false when the table cannot be read.
bool has_table(dbserver::Engine& engine, const std::string& where, const char* remedy) {
    const dbserver::QueryResult check = engine.run("SELECT A, B FROM iTable LIMIT 1");
    if (!check.ok) {
        std::fprintf(stderr, "dbServer: %s has no usable table iTable (%s); %s\n", where.c_str(),
                     check.text.c_str(), remedy);
    }
    return check.ok;
}

// The HTTP side with --metrics: /metrics and /stats.json over the counters of the serving
// thread.  Started before the real-time priority is taken; its threads run at ordinary
// priority anyway.
struct MetricsSide {
    bool wanted = false;
    peer::HttpEndpoint at;
    dbserver::ServerMetrics metrics;
    // On PostgreSQL: whether the server reached is a standby, and its lag.  Set before
    // start(), and destroyed after the HTTP side that reads it.
    std::unique_ptr<dbserver::ReplicationWatch> replication;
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
                                   metrics.prometheus_text() +
                                       (replication ? replication->prometheus_text() : "") +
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

int serve_postgresql(const peer::Options& options, dbserver::ServerConfig& config,
                     std::chrono::milliseconds time_limit, std::size_t rows, int priority,
                     MetricsSide& metrics) {
    dbserver::PgSettings settings;
    settings.dsn = options.text("dsn", "");
    settings.time_limit = time_limit;
    settings.log = peer::print_line;
    for (const char* name : {"dsn", "seed-dsn"}) {
        const std::string problem = dbserver::dsn_problem(options.text(name, ""));
        if (!problem.empty()) {
            std::fprintf(stderr, "dbServer: --%s: %s\n", name, problem.c_str());
            return 2;
        }
    }
    if (options.flag("db")) {
        std::fprintf(stderr,
                     "dbServer: --db names an SQLite file: with --engine postgresql, "
                     "--dsn says where the database is\n");
        return 2;
    }
    std::printf("INFO - dbServer database: PostgreSQL '%s'\n", settings.dsn.c_str());
    std::fflush(stdout);
    const std::atomic<bool>& stop = peer::stop_on_signals();
    peer::notify_state("connecting to PostgreSQL '" + settings.dsn + "'");
    try {
        dbserver::PgEngine engine(settings);
        if (options.flag("seed")) {
            const dbserver::SeedReport seed = dbserver::ensure_pg_table(
                options.text("seed-dsn", settings.dsn), engine.user(), rows, &stop);
            if (seed.created) {
                std::printf("INFO - created iTable with %zu rows in %.2f s (%s)\n", seed.rows,
                            seed.seconds, engine.where().c_str());
            }
        }
        if (!has_table(engine, "PostgreSQL (" + engine.where() + ")",
                       "--seed creates it, or grant this role SELECT on it (README)")) {
            return 2;
        }
        if (metrics.wanted) {
            metrics.replication = std::make_unique<dbserver::ReplicationWatch>(
                settings.dsn, std::chrono::milliseconds(1000), peer::print_line);
        }
        metrics.start(config);
        set_realtime(priority);
        config.ready = [&] {
            std::printf("INFO - dbServer serving PostgreSQL (%s): %s\n", engine.where().c_str(),
                        peer::clients_text(config.client).c_str());
            std::fflush(stdout);
        };
        dbserver::run_server(config, engine, stop);
    } catch (const dbserver::SeedStopped&) {
        std::printf("INFO - dbServer stopped while seeding iTable; nothing was kept\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbServer: %s\n", e.what());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    peer::Options options(argc, argv, usage());
    std::vector<std::string> known = peer::client_option_names();
    known.insert(known.end(), {"help", "db", "time-limit-ms", "seed-rows", "realtime-priority",
                               "verbose", "engine", "dsn", "seed", "seed-dsn", "metrics"});
    options.allow_only(known);

    const peer::ClientPorts ports = peer::client_ports(options, PROGRAM, LISTEN, SEND);
    dbserver::ServerConfig config;
    config.client = ports.client;
    config.status_period = ports.status_period;
    config.verbose = options.flag("verbose");
    const auto time_limit = std::chrono::milliseconds(peer::positive(options, "time-limit-ms", 5));
    const std::string db_path = database_path(options.text("db", default_database()));
    if (db_path.empty() && options.text("engine", "sqlite") == "sqlite") {
        std::fprintf(stderr,
                     "dbServer: no default database without HOME or XDG_STATE_HOME: give --db "
                     "PATH\n");
        return 2;
    }
    const int priority = static_cast<int>(
        options.number("realtime-priority", 20, 0, sched_get_priority_max(SCHED_FIFO)));
    const auto rows = static_cast<std::size_t>(
        options.number("seed-rows", dbserver::DEFAULT_SEED_ROWS, 1, 100000000));

    MetricsSide metrics;
    metrics.wanted = peer::http_option(options, PROGRAM, "metrics", &metrics.at);
    const std::string engine_name = options.text("engine", "sqlite");
    metrics.engine = engine_name;
    if (engine_name == "postgresql") {
        return serve_postgresql(options, config, time_limit, rows, priority, metrics);
    }
    if (engine_name != "sqlite") {
        std::fprintf(stderr, "dbServer: --engine is sqlite or postgresql, not '%s'\n",
                     engine_name.c_str());
        return 2;
    }
    for (const char* pg_only : {"dsn", "seed", "seed-dsn"}) {
        if (options.flag(pg_only)) {
            std::fprintf(stderr, "dbServer: --%s is an option of --engine postgresql\n", pg_only);
            return 2;
        }
    }

    std::printf("INFO - dbServer database: %s\n", db_path.c_str());
    std::fflush(stdout);
    // From here on a stop request ends the program cleanly, also while it seeds.
    const std::atomic<bool>& stop = peer::stop_on_signals();
    peer::notify_state("opening " + db_path + " (created and seeded when missing)");
    try {
        const dbserver::SeedReport seed = dbserver::ensure_database(db_path, rows, &stop);
        if (seed.stale_removed > 0) {
            std::printf("INFO - removed %zu building file(s) of %s left by ended processes\n",
                        seed.stale_removed, db_path.c_str());
        }
        if (seed.created) {
            std::printf("INFO - created %s with %zu rows in %.2f s\n", db_path.c_str(), seed.rows,
                        seed.seconds);
        }
        dbserver::explain_bus_errors(db_path);
        dbserver::QueryEngine engine(db_path, time_limit);
        const dbserver::QueryResult check = engine.run("SELECT A, B FROM iTable LIMIT 1");
        if (!check.ok) {
            std::fprintf(
                stderr,
                "dbServer: %s has no usable table iTable (%s); give --db a database with the "
                "table iTable (A, B), or a path with no file, where dbServer seeds a new one\n",
                db_path.c_str(), check.text.c_str());
            return 2;
        }
        if (engine.as_it_stands()) {
            std::printf(
                "INFO - dbServer reads %s as it stands: it is in write-ahead-log mode, no writer "
                "has it open, and dbServer may not create the log's index in its folder; once "
                "a writer opens it, dbServer reads through the log\n",
                db_path.c_str());
        }
        metrics.start(config);
        set_realtime(priority);
        // Said once the ports are bound: a taken port ends the program before it.
        config.ready = [&] {
            std::printf("INFO - dbServer serving %s: %s\n", db_path.c_str(),
                        peer::clients_text(config.client).c_str());
            std::fflush(stdout);
        };
        dbserver::run_server(config, engine, stop);
    } catch (const dbserver::SeedStopped&) {
        std::printf("INFO - dbServer stopped while seeding %s; nothing was kept\n",
                    db_path.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbServer: %s\n", e.what());
        return 2;
    }
    return 0;
}
