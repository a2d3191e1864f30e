// Runs the clients' statements against a PostgreSQL server over libpq, with the contract of
// the SQLite engine: only reading, one statement per request, a time limit per statement,
// the answer's size capped, the same answer text.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine.h"

namespace dbserver {

//! \brief Whether this process runs with more privilege than the one that started it: a
//! set-user-ID program, or file capabilities (the kernel's AT_SECURE).
bool raised_privilege();

//! \brief Why `dsn` must not be used, or "" when it may: a password in it would show in
//! the process list, so it is refused with where to put it instead; a DSN that libpq
//! cannot read is refused with libpq's reason.  With `raised` privilege, a DSN (or a PG*
//! variable of the environment) that names a file for libpq to read is refused: the caller
//! would choose what the more privileged process loads (sslkey=engine:key loads code).
std::string dsn_problem(const std::string& dsn, bool raised = raised_privilege());

struct PgSettings {
    std::string dsn;                              // libpq connection string, no password
    std::chrono::milliseconds time_limit{5};      // statement_timeout of every statement
    std::size_t statements_kept = 16;             // prepared statements kept on the server
    std::chrono::milliseconds retry_period{100};  // between two connection attempts
    std::function<void(const std::string&)> log;  // one line, without newline; may be empty
};

//! Not for use by two threads at once; it runs a thread of its own that reconnects.
class PgEngine final : public Engine {
  public:
    //! \brief Connects at once; throws std::runtime_error with a one-line reason when the
    //! first connection fails (a wrong DSN should end the program, not be retried).
    explicit PgEngine(PgSettings settings);
    ~PgEngine() override;
    PgEngine(const PgEngine&) = delete;
    PgEngine& operator=(const PgEngine&) = delete;

    QueryResult run(std::string_view statement) override;

    //! \brief Host, port, database and user of the connection, for lines.
    const std::string& where() const { return where_; }
    //! \brief The role it connects as.
    const std::string& user() const { return user_; }
    std::size_t prepared_statements() const { return names_.size(); }

  private:
    struct Named {
        std::string key;   // the text sent and its parameter types
        std::string name;  // of the prepared statement on the server
    };
    // Answered: `result` holds rows or the server's error.  Late: no answer within the
    // time limit and its grace, the statement is being cancelled and the session settles.
    enum class Outcome { Answered, Refused, Lost, Late };
    // What the session still owes: results of a pipeline whose request was answered before
    // they came (Late), a reset to send once the cancel is out (ResetDue), or the results of
    // the reset after a failed or late statement (Reset).
    enum class Pending { None, Late, ResetDue, Reset };

    PGconn* connect(std::string* reason) const;
    //! One pipeline: [drop an old statement] [prepare] BEGIN READ ONLY, the statement,
    //! ROLLBACK, the release of advisory locks, sync.
    Outcome exchange(const std::string& text, const std::string* name, bool prepare,
                     const std::string* drop, const std::vector<std::string>& values,
                     const std::vector<Oid>& types, QueryResult* result);
    //! The next result of the pipeline, waiting at most until `deadline`; nullptr with
    //! `lost` set when the connection failed, with `late` set when the deadline passed.
    PGresult* next_result(std::chrono::steady_clock::time_point deadline, bool* lost, bool* late);
    //! Ends the transaction and releases the session-level advisory locks, after a statement
    //! that failed or ran late (then its prepared statements go too).
    bool send_reset(bool deallocate);
    //! Reads what the session owes (pending_) until it is idle or `deadline` passes, sending
    //! a reset after each pipeline that had an error.  True when idle; false while the
    //! server still works on it, or when the session ended (conn_ is null then).
    bool settle(std::chrono::steady_clock::time_point deadline);
    //! A statement ran past its time: the reconnecting thread cancels it, and the session
    //! is reset once it has ended.
    void cancel_late();
    void lose(const std::string& reason);
    void reconnect_loop();
    void log(const std::string& line) const;

    PgSettings settings_;
    std::string where_;
    std::string user_;
    std::string options_;     // the session settings sent on every connection
    PGconn* conn_ = nullptr;  // used by the caller's thread only
    std::list<Named> names_;  // the most recently used first
    unsigned long next_name_ = 0;
    Pending pending_ = Pending::None;
    bool reset_again_ = false;  // the pipeline being read had an error
    bool deallocate_ = false;   // the reset drops the prepared statements too
    std::chrono::steady_clock::time_point owed_since_;  // pending_ left None

    // Hand-over from the reconnecting thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;      // the caller has no connection and waits for one
    std::string fresh_where_;  // where fresh_ is connected
    bool stopping_ = false;
    PGconn* fresh_ = nullptr;
    PGcancel* cancel_ = nullptr;  // a cancel request to send
    bool cancelling_ = false;     // until it is sent
    std::thread reconnector_;
};

}  // namespace dbserver
