// The PostgreSQL engine in the registry: --dsn says where the database is, --seed creates
// its table.
#include <cstdio>
#include <memory>
#include <string>

#include "database_seed.h"
#include "engine_registry.h"
#include "peer_udp.h"
#include "pg_engine.h"
#include "pg_replication.h"
#include "pg_seed.h"
#include "service_notify.h"

namespace dbserver {

namespace {

// Opens the PostgreSQL engine for the registry and describes its command-line options.
// postgresql_engine() puts open_postgresql into the record it returns, so the work happens when
// that pointer is called. The order matters: both DSNs are checked before one is printed, the
// engine connects before the seed because the seed grants to the engine's role, and the table is
// checked after seeding. The engine is moved into the result last, so each early return leaves it
// unset.
OpenedEngine open_postgresql(const EngineStart& start) {
    OpenedEngine opened;
    PgSettings settings;
    settings.dsn = start.options.text("dsn", "");
    settings.time_limit = start.time_limit;
    settings.log = start.log;
    // A refused DSN must return before the lines below, which print it and put it in the service
    // state. seed-dsn is checked even when --seed is not given.
    for (const char* name : {"dsn", "seed-dsn"}) {
        const std::string problem = dsn_problem(start.options.text(name, ""));
        if (!problem.empty()) {
            std::fprintf(stderr, "dbServer: --%s: %s\n", name, problem.c_str());
            return opened;
        }
    }
    std::printf("INFO - dbServer database: PostgreSQL '%s'\n", settings.dsn.c_str());
    std::fflush(stdout);
    peer::notify_state("connecting to PostgreSQL '" + settings.dsn + "'");
    auto engine = std::make_unique<PgEngine>(settings);
    if (start.options.flag("seed")) {
        try {
            // Without --seed-dsn the seed connects with the --dsn string, so the owner and the
            // reader are the same role and no grant is made.
            const SeedReport seed = ensure_pg_table(start.options.text("seed-dsn", settings.dsn),
                                                    engine->user(), start.seed_rows, start.stop);
            if (seed.created) {
                std::printf("INFO - created iTable with %zu rows in %.2f s (%s)\n", seed.rows,
                            seed.seconds, engine->where().c_str());
            }
        } catch (const SeedStopped&) {
            std::printf("INFO - dbServer stopped while seeding iTable; nothing was kept\n");
            // A requested stop sets the status to 0; the returns for a bad DSN or a missing table
            // leave the default.
            opened.status = 0;
            return opened;
        }
    }
    opened.serving = "PostgreSQL (" + engine->where() + ")";
    // Asked through the serving engine, so it tests what the --dsn role can read, not what the
    // seeding role can.
    if (!has_table(*engine, opened.serving,
                   "--seed creates it, or grant this role SELECT on it (README)")) {
        return opened;
    }
    if (start.metrics) {
        // Whether the server reached is a standby, and its lag.
        std::shared_ptr<ReplicationWatch> watch = std::make_shared<ReplicationWatch>(
            settings.dsn, std::chrono::milliseconds(1000), start.log);
        // The captured pointer is what keeps the watch and its thread alive after this function
        // returns.
        opened.metrics_text = [watch] { return watch->prometheus_text(); };
    }
    opened.engine = std::move(engine);
    return opened;
}

}  // namespace

EngineKind postgresql_engine() {
    EngineKind kind;
    kind.name = "postgresql";
    kind.source = "PostgreSQL";
    kind.options = {"dsn", "seed", "seed-dsn"};
    kind.usage =
        "  --dsn DSN               with --engine postgresql: libpq's connection string\n"
        "                          ('host=... dbname=... user=...'); the password from\n"
        "                          ~/.pgpass, PGPASSFILE or a service file, never here\n"
        "  --seed                  with --engine postgresql: create and fill iTable when\n"
        "                          the database has none\n"
        "  --seed-dsn DSN          the connection that seeds (a role that may create the\n"
        "                          table; default --dsn); grants the --dsn role SELECT\n";
    kind.refusals["db"] =
        "--db names an SQLite file: with --engine postgresql, --dsn says where the database "
        "is";
    kind.open = open_postgresql;
    return kind;
}

}  // namespace dbserver
