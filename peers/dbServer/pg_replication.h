// dbServer on a replicated PostgreSQL server (a multi-host DSN, libpq's "host=a,b" or
// "postgresql://a,b/db"): which server a connection reached, and a watch on the server it
// reaches of its own: whether that is a hot standby and how far its replay lags the
// primary, for /metrics, with a line whenever that changes.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace dbserver {

//! \brief "host H port P database D user U" of an open connection, for lines.
std::string connection_where(PGconn* conn);

//! \brief Polls the server that `dsn` reaches, on a connection and a thread of its own, every
//! `period`: pg_is_in_recovery() and, on a standby, the time since the last replayed
//! transaction while WAL received is still to be replayed (0 when it has replayed all).
class ReplicationWatch {
  public:
    ReplicationWatch(std::string dsn, std::chrono::milliseconds period,
                     std::function<void(const std::string&)> log);
    ~ReplicationWatch();
    ReplicationWatch(const ReplicationWatch&) = delete;
    ReplicationWatch& operator=(const ReplicationWatch&) = delete;

    //! \brief dbserver_pg_standby (1 on a hot standby, 0 on a primary, absent while
    //! unknown) and dbserver_pg_replication_lag_seconds, as Prometheus text.
    std::string prometheus_text() const;

  private:
    void loop();
    bool poll_once(PGconn* conn);

    std::string dsn_;
    std::chrono::milliseconds period_;
    std::function<void(const std::string&)> log_;
    std::atomic<int> standby_{-1};  // -1: not known (no connection)
    std::atomic<std::int64_t> lag_us_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dbserver
