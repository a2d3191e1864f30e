// The SQLite engine in the registry: --db names the file, created and seeded when missing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bus_error.h"
#include "database_seed.h"
#include "engine_registry.h"
#include "peer_udp.h"
#include "query_engine.h"
#include "service_notify.h"

namespace dbserver {

namespace {

// The default database is the user's own state, wherever the program is started from:
// $XDG_STATE_HOME/dbServer/dbServer.db, or ~/.local/state/dbServer/dbServer.db; empty when
// neither variable is set.
std::string default_database() {
    // A value that is not an absolute path counts as unset: with XDG_STATE_HOME=state the function
    // goes on to HOME, so the default never depends on the working directory.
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
    // The error_code overload reports a failure through `ec` instead of throwing, and the path is
    // then used as given. Normalizing works on the text alone: "data/../x.db" started from /srv
    // becomes "/srv/x.db", with no link followed.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

OpenedEngine open_sqlite(const EngineStart& start) {
    // Returned early, this has no engine and no serving name; of those returns only the one for a
    // stop during seeding sets the status.
    OpenedEngine opened;
    const std::string db_path = database_path(start.options.text("db", default_database()));
    if (db_path.empty()) {
        std::fprintf(stderr,
                     "dbServer: no default database without HOME or XDG_STATE_HOME: give --db "
                     "PATH\n");
        return opened;
    }
    std::printf("INFO - dbServer database: %s\n", db_path.c_str());
    // Standard output may be buffered when it is not a terminal; flushing shows the file's name
    // before a seeding that can take a while.
    std::fflush(stdout);
    peer::notify_state("opening " + db_path + " (created and seeded when missing)");
    try {
        // Must come before the engine is made, which is given the same path and expects a database
        // there.
        const SeedReport seed = ensure_database(db_path, start.seed_rows, start.stop);
        if (seed.stale_removed > 0) {
            std::printf("INFO - removed %zu building file(s) of %s left by ended processes\n",
                        seed.stale_removed, db_path.c_str());
        }
        if (seed.created) {
            std::printf("INFO - created %s with %zu rows in %.2f s\n", db_path.c_str(), seed.rows,
                        seed.seconds);
        }
    } catch (const SeedStopped&) {
        std::printf("INFO - dbServer stopped while seeding %s; nothing was kept\n",
                    db_path.c_str());
        // Being stopped is no failure, so the status is set to 0 here, unlike at the other early
        // returns.
        opened.status = 0;
        return opened;
    }
    explain_bus_errors(db_path);
    auto engine = std::make_unique<QueryEngine>(db_path, start.time_limit);
    if (!has_table(*engine, db_path,
                   "give --db a database with the table iTable (A, B), or a path with no file, "
                   "where dbServer seeds a new one")) {
        return opened;
    }
    // Asked before the move below, after which `engine` is null.
    if (engine->as_it_stands()) {
        std::printf(
            "INFO - dbServer reads %s as it stands: it is in write-ahead-log mode, no writer "
            "has it open, and dbServer may not create the log's index in its folder; once "
            "a writer opens it, dbServer reads through the log\n",
            db_path.c_str());
    }
    opened.engine = std::move(engine);
    opened.serving = db_path;
    return opened;
}

}  // namespace

EngineKind sqlite_engine() {
    EngineKind kind;
    kind.name = "sqlite";
    kind.source = "an SQLite database";
    // The same key that open_sqlite reads with options.text("db"); the two must change together.
    kind.options = {"db"};
    // The default is worked out when the kind is built, so the help shows this user's real path.
    kind.usage =
        "  --db PATH               database file, created and seeded when missing; a\n"
        "                          relative path is taken from the working directory\n"
        "                          (default " +
        (default_database().empty() ? std::string("none: HOME is not set") : default_database()) +
        ")\n";
    kind.open = open_sqlite;
    return kind;
}

}  // namespace dbserver
