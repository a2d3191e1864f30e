// The seed through COPY: the rows are streamed in COPY's text form, in batches, inside the
// transaction that creates the table; the indexes are built after the rows.
#include "pg_seed.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "pg_engine.h"
#include "seed_rows.h"

namespace dbserver {

namespace {

// Creates and fills iTable over a connection of its own, in one transaction guarded by an advisory
// lock. The lock comes before the look for the table, so two seeds cannot both find it missing.
// Failures and stops leave by exception; Conn then closes the connection, and the server rolls
// back whatever was not committed and frees the lock.
constexpr std::size_t STOP_CHECK_ROWS = 4096;
// The key of the advisory lock by which seeds take turns.
constexpr const char* SEED_LOCK = "360000";
// Also about how long a stop can go unnoticed while waiting for the lock.
constexpr std::chrono::milliseconds LOCK_RETRY{50};

struct Conn {
    PGconn* c;
    ~Conn() { PQfinish(c); }
};

// Keeps the first line of libpq's message, which may span several: "ERROR: x\nDETAIL: y\n" gives
// "ERROR: x".
std::string message_of(PGconn* c) {
    std::string s = PQerrorMessage(c);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    const auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// The result can be cleared before message_of() because the error text is kept on the connection.
// COPY needs its own expected status, since it leaves the connection waiting for data.
void exec(PGconn* c, const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == expected;
    PQclear(r);
    if (!ok) {
        throw std::runtime_error("seeding iTable: " + sql.substr(0, 40) + ": " + message_of(c));
    }
}

// SQLite's text of a REAL, so that the numeric column keeps the digits SQLite shows ("1.0").
std::string sqlite_real_text(double v) {
    char text[64];
    // The "!" makes SQLite's printf keep a decimal point and digit. A plain %.15g would turn 1.0
    // into "1", and an unconstrained numeric column keeps the scale it is given.
    sqlite3_snprintf(sizeof text, text, "%!.15g", v);
    return text;
}

}  // namespace

SeedReport ensure_pg_table(const std::string& dsn, const std::string& reader, std::size_t rows,
                           const std::atomic<bool>* stop, std::chrono::milliseconds lock_wait) {
    // Must come before connecting, because the connection error below quotes the DSN.
    const std::string problem = dsn_problem(dsn);
    if (!problem.empty()) {
        throw std::runtime_error("--seed-dsn: " + problem);
    }
    const auto start = std::chrono::steady_clock::now();
    // Later keywords win over those of the DSN.
    const char* keys[] = {"dbname", "connect_timeout", "fallback_application_name", nullptr};
    const char* values[] = {dsn.c_str(), "10", "dbServer seed", nullptr};
    Conn conn{PQconnectdbParams(keys, values, 1)};
    if (PQstatus(conn.c) != CONNECTION_OK) {
        throw std::runtime_error("seeding iTable: cannot connect (" + dsn +
                                 "): " + message_of(conn.c));
    }
    SeedReport report;
    // The lock taken next belongs to the transaction, so COMMIT, ROLLBACK or a lost connection
    // releases it.
    exec(conn.c, "BEGIN");
    // Two servers seeding at once: the second waits here, then finds the table.  Asked
    // without waiting on the server, so that a stop ends the wait, and only for so long.
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    // The lock is tried before the stop flag and the deadline are looked at, so even a lock_wait
    // of zero makes one attempt.
    while (true) {
        PGresult* taken = PQexec(
            conn.c, (std::string("SELECT pg_try_advisory_xact_lock(") + SEED_LOCK + ")").c_str());
        const bool ok = PQresultStatus(taken) == PGRES_TUPLES_OK && PQntuples(taken) == 1;
        const bool got = ok && std::string(PQgetvalue(taken, 0, 0)) == "t";
        PQclear(taken);
        if (!ok) {
            throw std::runtime_error("seeding iTable: cannot take the seed's lock: " +
                                     message_of(conn.c));
        }
        if (got) {
            break;
        }
        if (stop != nullptr && stop->load()) {
            throw SeedStopped();
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            // Whole seconds are printed as seconds: 120000 ms gives "120 s", while 1500 ms stays
            // "1500 ms".
            throw std::runtime_error(
                "seeding iTable: another session has held the seed's advisory lock " +
                std::string(SEED_LOCK) + " for more than " +
                (lock_wait.count() % 1000 == 0 ? std::to_string(lock_wait.count() / 1000) + " s"
                                               : std::to_string(lock_wait.count()) + " ms") +
                " (a seed still running, or a session that took it): find it with \"SELECT "
                "pid FROM pg_locks WHERE locktype = 'advisory' AND objid = " +
                SEED_LOCK + "\", end it, and start again");
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
    // The name is in lower case because PostgreSQL folds the unquoted iTable to itable.
    // to_regclass gives null for a missing table, where an error would abort the transaction.
    PGresult* found = PQexec(conn.c, "SELECT to_regclass('itable') IS NOT NULL");
    const bool exists = PQresultStatus(found) == PGRES_TUPLES_OK && PQntuples(found) == 1 &&
                        std::string(PQgetvalue(found, 0, 0)) == "t";
    PQclear(found);
    if (exists) {
        exec(conn.c, "ROLLBACK");
        return report;
    }
    exec(conn.c,
         "CREATE TABLE iTable (id bigint PRIMARY KEY, A bigint NOT NULL, B bigint NOT NULL, "
         "name text, value numeric, note text)");
    exec(conn.c, "COPY iTable (id, A, B, name, value, note) FROM STDIN", PGRES_COPY_IN);
    std::string batch;
    for (std::size_t i = 0; i < rows; ++i) {
        // True at rows 0, 4096, 8192 and so on, so a stop set before the copy is seen at the first
        // row.
        if (i % STOP_CHECK_ROWS == 0 && stop != nullptr && stop->load()) {
            PQputCopyEnd(conn.c, "stopped");
            throw SeedStopped();  // the connection's end rolls the transaction back
        }
        const SeedRow row = seed_row(i, rows);
        // Tab, newline and backslash have meaning in this format and nothing is escaped here, so
        // the seed's texts must not contain them. "\N" stands for null.
        batch += std::to_string(row.id) + '\t' + std::to_string(row.a) + '\t' +
                 std::to_string(row.b) + '\t' + row.name + '\t' + sqlite_real_text(row.value) +
                 '\t' + (row.note != nullptr ? row.note : "\\N") + '\n';
        // The second condition sends the last, partly filled batch, which would otherwise be lost.
        if (batch.size() > 60000 || i + 1 == rows) {
            if (PQputCopyData(conn.c, batch.data(), static_cast<int>(batch.size())) != 1) {
                throw std::runtime_error("seeding iTable: COPY: " + message_of(conn.c));
            }
            batch.clear();
        }
    }
    if (PQputCopyEnd(conn.c, nullptr) != 1) {
        throw std::runtime_error("seeding iTable: COPY: " + message_of(conn.c));
    }
    // PQputCopyEnd only reports that the end was queued; whether the server accepted the rows
    // shows in this result.
    PGresult* copied = PQgetResult(conn.c);
    const bool copy_ok = PQresultStatus(copied) == PGRES_COMMAND_OK;
    PQclear(copied);
    // libpq takes no new command until PQgetResult has returned null.
    while (PGresult* more = PQgetResult(conn.c)) {
        PQclear(more);
    }
    if (!copy_ok) {
        throw std::runtime_error("seeding iTable: COPY: " + message_of(conn.c));
    }
    exec(conn.c, "CREATE INDEX iTable_A ON iTable (A)");
    exec(conn.c, "CREATE INDEX iTable_B ON iTable (B)");
    const char* owner = PQuser(conn.c);
    // The owner can read its own table, so only another role needs the grant.
    if (!reader.empty() && owner != nullptr && reader != owner) {
        char* quoted = PQescapeIdentifier(conn.c, reader.c_str(), reader.size());
        // If quoting fails, the empty role makes the GRANT a syntax error, and exec() throws
        // before the commit.
        const std::string role = quoted != nullptr ? quoted : "";
        PQfreemem(quoted);
        exec(conn.c, "GRANT SELECT ON iTable TO " + role);
    }
    exec(conn.c, "ANALYZE iTable");
    // Makes the table visible and frees the lock, so a seed waiting for it then finds the table
    // and leaves it alone.
    exec(conn.c, "COMMIT");
    report.created = true;
    report.rows = rows;
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace dbserver
