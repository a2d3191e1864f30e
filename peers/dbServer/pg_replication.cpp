// Which PostgreSQL server dbServer reached, and the replication watch of /metrics.
#include "pg_replication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dbserver {

namespace {

// Tracks whether the server reached is a standby, and its lag, for the metrics text. The watch's
// thread connects, runs this query once a period and stores the answer in two atomics, which
// prometheus_text() reads from other threads without a lock. The mutex guards only the stop flag.
// A failed connection or query sets the standby value to -1, which empties the metrics until a
// later poll succeeds.
const char* LAG_QUERY =
    "SELECT pg_is_in_recovery(), CASE WHEN NOT pg_is_in_recovery() THEN 0 "
    "WHEN pg_last_wal_receive_lsn() IS NOT NULL AND "
    "pg_last_wal_receive_lsn() = pg_last_wal_replay_lsn() THEN 0 "
    "ELSE COALESCE(EXTRACT(EPOCH FROM now() - pg_last_xact_replay_timestamp()), 0) END";

// libpq's accessors may return null, from which a std::string must not be built.
std::string text_of(const char* s) {
    return s != nullptr ? s : "?";
}

// Replaces libpq's default processor, which writes notices to stderr.
void ignore_notice(void*, const char*) {}

}  // namespace

std::string connection_where(PGconn* conn) {
    return "host " + text_of(PQhost(conn)) + " port " + text_of(PQport(conn)) + " database " +
           text_of(PQdb(conn)) + " user " + text_of(PQuser(conn));
}

ReplicationWatch::ReplicationWatch(std::string dsn, std::chrono::milliseconds period,
                                   std::function<void(const std::string&)> log)
    : dsn_(std::move(dsn)), period_(period), log_(std::move(log)) {
    // Started in the body, when the mutex, the flag and the atomics that loop() uses are already
    // constructed.
    thread_ = std::thread([this] { loop(); });
}

// The flag is set under the mutex so that loop() cannot miss the wake-up between testing it and
// going to sleep. The join may wait for a connection attempt or query in progress.
ReplicationWatch::~ReplicationWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool ReplicationWatch::poll_once(PGconn* conn) {
    // On a standby that has replayed all it received, the query gives 0 rather than the age of the
    // last transaction, which would keep growing while the primary is idle.
    PGresult* res = PQexec(conn, LAG_QUERY);
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1;
    if (ok) {
        const bool standby = std::strcmp(PQgetvalue(res, 0, 0), "t") == 0;
        // Seconds become whole microseconds: "1.5" is stored as 1500000 and printed as 1.500000.
        lag_us_.store(static_cast<std::int64_t>(std::strtod(PQgetvalue(res, 0, 1), nullptr) * 1e6),
                      std::memory_order_relaxed);
        // Logs only on a change: 1 after 1 is silent, but 1 after -1 logs, so a reconnection is
        // reported even when the role is the same.
        const int was = standby_.exchange(standby ? 1 : 0, std::memory_order_relaxed);
        if (was != (standby ? 1 : 0) && log_) {
            log_(std::string("INFO - dbServer's PostgreSQL server (") + connection_where(conn) +
                 (standby ? ") is a hot standby: answers lag the primary by its replication lag "
                            "(dbserver_pg_replication_lag_seconds)"
                          : ") is a primary"));
        }
    }
    PQclear(res);
    return ok;
}

void ReplicationWatch::loop() {
    const std::string options = "-c default_transaction_read_only=on -c statement_timeout=2000";
    // The 1 passed to PQconnectdbParams lets dbname hold a whole connection string. The keywords
    // after it override the DSN's own, except the fallback name, which applies only when the DSN
    // gives none.
    const char* keys[] = {"dbname", "options", "fallback_application_name", "connect_timeout",
                          nullptr};
    const char* values[] = {dsn_.c_str(), options.c_str(), "dbServer replication watch", "2",
                            nullptr};
    PGconn* conn = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Released during network calls, so that the destructor can set the flag without waiting
        // for them.
        lock.unlock();
        if (conn == nullptr) {
            conn = PQconnectdbParams(keys, values, 1);
            if (conn != nullptr && PQstatus(conn) == CONNECTION_OK) {
                PQsetNoticeProcessor(conn, ignore_notice, nullptr);
            }
        }
        if (conn == nullptr || PQstatus(conn) != CONNECTION_OK || !poll_once(conn)) {
            standby_.store(-1, std::memory_order_relaxed);
            PQfinish(conn);
            // Null makes the next round connect afresh, which with a multi-host DSN may reach
            // another server.
            conn = nullptr;
        }
        lock.lock();
        wake_.wait_for(lock, period_, [&] { return stopping_; });
    }
    lock.unlock();
    PQfinish(conn);
}

std::string ReplicationWatch::prometheus_text() const {
    const int standby = standby_.load(std::memory_order_relaxed);
    if (standby < 0) {
        return "";
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "# HELP dbserver_pg_standby 1 when the PostgreSQL server dbServer reaches is a "
                  "hot standby, 0 on a primary\n"
                  "# TYPE dbserver_pg_standby gauge\n"
                  "dbserver_pg_standby %d\n"
                  "# HELP dbserver_pg_replication_lag_seconds How far the standby's replay lags "
                  "the WAL it received (0 on a primary or when all is replayed)\n"
                  "# TYPE dbserver_pg_replication_lag_seconds gauge\n"
                  "dbserver_pg_replication_lag_seconds %.6f\n",
                  standby, static_cast<double>(lag_us_.load(std::memory_order_relaxed)) / 1e6);
    return text;
}

}  // namespace dbserver
