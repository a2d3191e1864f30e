// Runs SQL statements that come from the network against the database, in a safe form:
// a read-only connection, one statement at a time, only reading authorised, a limit on the
// processor time of each statement.  Each statement reads the file as last committed, also
// while another process writes it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ECOA.h"
#include "engine.h"
#include "statement_cache.h"
#include "statement_shape.h"

namespace dbserver {

inline constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{5};
inline constexpr std::size_t STATEMENT_MAX_CHARS = sql__string_MAXSIZE;  // one sql__string
inline constexpr std::size_t ERROR_TEXT_MAX_CHARS = 160;
// Prepared statements kept for reuse, and the longest text kept: a few short statements,
// a small share of the heap limit.
inline constexpr std::size_t STATEMENT_CACHE_SIZE = 16;
inline constexpr std::size_t CACHED_STATEMENT_MAX_CHARS = 512;

//! Not for use by two threads at once.
class QueryEngine final : public Engine {
  public:
    //! \brief Opens the database file at `path` read-only; throws std::runtime_error with
    //! a one-line reason when it cannot.  Keeps up to `cache_size` prepared statements
    //! (0: prepares every statement as written).
    explicit QueryEngine(const std::string& path,
                         std::chrono::microseconds time_limit = DEFAULT_TIME_LIMIT,
                         std::size_t cache_size = STATEMENT_CACHE_SIZE);
    ~QueryEngine() override;
    QueryEngine(const QueryEngine&) = delete;
    QueryEngine& operator=(const QueryEngine&) = delete;

    //! \brief Runs exactly one reading statement and returns its rows, or a short error text.
    QueryResult run(std::string_view statement) override;
    //! \brief The names SQLite gives the result columns of the statement that run() runs
    //! for `statement` (kept or prepared now, and kept as run() keeps it); none when it
    //! does not prepare.
    std::vector<std::string> column_names(std::string_view statement);

    std::chrono::microseconds time_limit() const { return time_limit_; }
    //! \brief True while the file is read as it stands, without its write-ahead log: it is in
    //! that mode, no writer has it open, and dbServer may not create the log's index in its
    //! folder.  The first request after a writer opened it reads through the log again.
    bool as_it_stands() const { return as_it_stands_; }
    std::size_t cached_statements() const { return cache_.size(); }

  private:
    //! The prepared statement chosen for a request, and how it is kept.
    struct Chosen {
        sqlite3_stmt* stmt = nullptr;
        bool lifted = false;    // prepared from the shape: its values are to be bound
        std::string_view text;  // the key it is kept by (the shape's or the statement's)
        bool keep = false;      // goes back to the cache after use
    };
    //! The statement for `statement`: kept, or prepared from its shape (filled into `shape`)
    //! or as written; false with the reason in `error` when it does not prepare.
    bool choose(std::string_view statement, StatementShape* shape, Chosen* chosen,
                QueryResult* error);
    //! The time limit counts from now.
    void start_clock();
    //! Gives a chosen statement back to the cache, or finalizes it.
    void put_back(const Chosen& chosen);
    //! The statement prepared from `text`, with `parameters` allowed in it; nullptr with
    //! the reason in `error` when it fails or is not one reading statement.
    sqlite3_stmt* prepare(std::string_view text, int parameters, QueryResult* error);
    static int on_progress(void* self);
    //! Opens and configures db_ on path_; throws std::runtime_error when it cannot.
    void open_connection(bool as_it_stands);
    void close_connection();
    //! Whether the connection reads the file; the reason in `reason` when not.
    bool readable(std::string* reason);
    //! Whether the file has a write-ahead log beside it, which a writer keeps.
    bool writer_present() const;
    //! The permission dbServer lacks to read the file, as " (...)", or nothing.
    std::string missing_permission() const;
    //! Reads through the write-ahead log again once a writer has the file open; false
    //! with the reason in `error` when dbServer cannot.
    bool follow_writer(QueryResult* error);
    //! The processor time of the calling thread, which the time limit counts.
    static std::chrono::nanoseconds work_time();

    std::string path_;
    sqlite3* db_ = nullptr;
    bool as_it_stands_ = false;
    StatementCache cache_;  // emptied before db_ is closed
    std::chrono::microseconds time_limit_;
    // Until the statement has run for START_COUNTING, only the wall clock is read; then
    // deadline_ is set in work_time(), and wall_deadline_ is never before it.
    bool counting_ = false;
    std::chrono::nanoseconds deadline_{};
    std::chrono::steady_clock::time_point wall_deadline_{};
};

}  // namespace dbserver
