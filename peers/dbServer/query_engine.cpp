// The safe runner of network SQL.  Layers of defence, each enough on its own for writes:
// the connection is read-only, the authorizer allows only reading, the prepared statement
// must report itself read-only; attaching is limited to zero databases.  The work of a
// statement is bounded three ways: a progress handler interrupts whatever runs past the
// time limit between two steps of the virtual machine; SQLite's limits keep every single
// step small (the longest value, the deepest expression, the most terms, arguments and
// columns, a bounded printf()); and a process-wide heap limit ends any statement that
// would hold more memory, sorts and temporary tables included (kept in memory).
// Prepared statements are kept for reuse by their shape (statement_shape.h): the clients'
// requests differ only in one number, and preparing is most of the work of answering one.
// The file is read as committed, under SQLite's ordinary locking: other processes may write
// it while it is served, and each statement reads one committed state of it.
#include "query_engine.h"

#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "bounded_printf.h"
#include "result_text.h"
#include "statement_shape.h"

namespace dbserver {

namespace {

// How many virtual machine steps run between two looks at the clock.  One step may take up
// to a millisecond with values near the length limit (a sort of such rows, randomblob()),
// so a thousand steps could run far past the time limit; ten keep it within a few ms.
// The clock is the thread's processor time: a short query that the host preempts for a
// few milliseconds is late, not runaway, and must not be interrupted for it.
constexpr int PROGRESS_STEPS = 10;

// A statement's processor time is first read once it has run this long by the wall clock,
// and the time limit counts from there: the statements the clients send end well before
// and need no system call for it, and a runaway computes at most this much past the limit.
constexpr std::chrono::microseconds START_COUNTING{200};

// Longest text or blob a query may build (bounds the memory of e.g. zeroblob(1e9), and the
// time of one function call on it: about a millisecond), and the most that the widths and
// precisions of one printf() call may add up to.  Four times the longest answer.
constexpr int VALUE_MAX_BYTES = 1 << 18;

// The other limits of one statement, each far above what a reading query needs.
struct Limit {
    int id;
    int value;
};
constexpr Limit STATEMENT_LIMITS[] = {
    {SQLITE_LIMIT_LENGTH, VALUE_MAX_BYTES},
    {SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(STATEMENT_MAX_CHARS)},
    {SQLITE_LIMIT_COLUMN, 100},
    {SQLITE_LIMIT_EXPR_DEPTH, 100},
    {SQLITE_LIMIT_COMPOUND_SELECT, 20},
    {SQLITE_LIMIT_VDBE_OP, 25000},
    {SQLITE_LIMIT_FUNCTION_ARG, 32},
    {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000},
    {SQLITE_LIMIT_VARIABLE_NUMBER, 0},
    {SQLITE_LIMIT_WORKER_THREADS, 0},
};

// How long a statement waits for a writer's lock (a file in rollback-journal mode while
// another process commits to it) before it fails with "database is locked": well inside
// the clients' 10 ms.  A file in write-ahead-log mode never makes a reader wait for this.
constexpr int BUSY_WAIT_MS = 5;

// The memory of all SQLite connections of the process together: the page cache, a sort,
// a temporary b-tree.  A statement that would need more fails with "out of memory".
constexpr sqlite3_int64 HEAP_MAX_BYTES = 64 << 20;

// Functions that reach outside the database file; everything else is computation.
bool is_denied_function(const char* name) {
    if (name == nullptr) {
        return true;
    }
    for (const char* denied :
         {"load_extension", "fts3_tokenizer", "readfile", "writefile", "edit"}) {
        if (sqlite3_stricmp(name, denied) == 0) {
            return true;
        }
    }
    return false;
}

int authorize(void*, int action, const char*, const char* arg2, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:  // a runaway recursive query is ended by the time limit
            return SQLITE_OK;
        case SQLITE_FUNCTION:  // arg2 is the function's name
            return is_denied_function(arg2) ? SQLITE_DENY : SQLITE_OK;
        default:  // writes, schema changes, PRAGMA, ATTACH/DETACH, transactions, ...
            return SQLITE_DENY;
    }
}

QueryResult error_result(std::string_view reason) {
    QueryResult r;
    r.text = "ERROR: ";
    // SQLite's messages may quote part of the statement: never echo much of it back.
    r.text.append(reason.substr(0, ERROR_TEXT_MAX_CHARS));
    return r;
}

// The file as a URI, so that a path that looks like one ("file:x?immutable=1") is still
// taken as the path it is.
std::string database_uri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri;
}

bool only_separators(std::string_view rest) {
    for (char c : rest) {
        if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            return false;
        }
    }
    return true;
}

void add_column(ResultText& out, sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_NULL:
            out.add_value(nullptr, 0, true);
            break;
        case SQLITE_BLOB: {
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
            out.add_blob(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            break;
        }
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            out.add_value(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)), false);
            break;
        }
    }
}

struct Finalizer {
    sqlite3_stmt* stmt;
    ~Finalizer() { sqlite3_finalize(stmt); }
};

// Whether `statement` may name the table of prepared statements (in any quoting or case).
bool mentions_statement_table(std::string_view statement) {
    constexpr std::string_view name = "sqlite_stmt";
    for (std::size_t i = 0; i + name.size() <= statement.size(); ++i) {
        if (sqlite3_strnicmp(statement.data() + i, name.data(), static_cast<int>(name.size())) ==
            0) {
            return true;
        }
    }
    return false;
}

}  // namespace

QueryEngine::QueryEngine(const std::string& path, std::chrono::microseconds time_limit,
                         std::size_t cache_size)
    : path_(path), cache_(cache_size), time_limit_(time_limit) {
    open_connection(false);
    std::string reason;
    if (readable(&reason)) {
        return;
    }
    // A file in write-ahead-log mode is read through its index (the -shm file) beside it.
    // With no writer present, neither the index nor the log exists; in a folder dbServer
    // may not write, it cannot create the index, and the file is served as it stands: a
    // writer cannot have changed it without leaving its log, and run() follows one that
    // comes later.
    if (sqlite3_extended_errcode(db_) == SQLITE_READONLY_DIRECTORY && !writer_present()) {
        close_connection();
        open_connection(true);
        if (readable(&reason)) {
            as_it_stands_ = true;
            return;
        }
    }
    close_connection();
    throw std::runtime_error("cannot read database '" + path + "': " + reason +
                             missing_permission());
}

void QueryEngine::open_connection(bool as_it_stands) {
    // One thread at a time uses an engine (it is not safe to share anyway): the connection
    // needs no mutex of its own around every call.  "immutable" reads the file alone,
    // without the write-ahead log's index and without locks.
    const std::string uri = database_uri(path_) + (as_it_stands ? "?immutable=1" : "");
    const int rc = sqlite3_open_v2(
        uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        close_connection();
        throw std::runtime_error("cannot open database '" + path_ + "' read-only: " + reason +
                                 missing_permission());
    }
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // A reader leaves checkpoints of the write-ahead log to the writers.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db_, BUSY_WAIT_MS);
    for (const Limit& limit : STATEMENT_LIMITS) {
        sqlite3_limit(db_, limit.id, limit.value);
    }
    // Sorts and temporary tables in memory, where the heap limit sees them, not in files.
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    if (!install_bounded_printf(db_, VALUE_MAX_BYTES)) {
        close_connection();
        throw std::runtime_error("cannot install the bounded printf() on '" + path_ + "'");
    }
    sqlite3_hard_heap_limit64(HEAP_MAX_BYTES);
    sqlite3_set_authorizer(db_, authorize, nullptr);
    sqlite3_progress_handler(db_, PROGRESS_STEPS, on_progress, this);
}

void QueryEngine::close_connection() {
    cache_.clear();  // a connection with statements left open does not close
    sqlite3_close(db_);
    db_ = nullptr;
}

bool QueryEngine::readable(std::string* reason) {
    // Reads the schema, the first page: in write-ahead-log mode it needs the log's index.
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
        SQLITE_OK) {
        return true;
    }
    *reason = sqlite3_errmsg(db_);
    return false;
}

bool QueryEngine::writer_present() const {
    return access((path_ + "-wal").c_str(), F_OK) == 0;
}

std::string QueryEngine::missing_permission() const {
    namespace fs = std::filesystem;
    const fs::path file(path_);
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    const std::string wal = path_ + "-wal";
    const std::string shm = path_ + "-shm";
    if (access(path_.c_str(), F_OK) == 0 && access(path_.c_str(), R_OK) != 0) {
        return " (dbServer may not read " + path_ + ")";
    }
    for (const std::string* f : {&wal, &shm}) {
        if (access(f->c_str(), F_OK) == 0 && access(f->c_str(), R_OK) != 0) {
            return " (dbServer may not read " + *f +
                   " of the write-ahead log: give it read "
                   "permission on " +
                   wal + " and " + shm + ")";
        }
    }
    if (access(wal.c_str(), F_OK) == 0 && access(shm.c_str(), F_OK) != 0 &&
        access(folder.c_str(), W_OK) != 0) {
        return " (the write-ahead log " + wal + " has no index " + shm +
               ", and dbServer may not create it: give dbServer write permission on the folder " +
               folder + ", or open the database once with a writer, which makes the index)";
    }
    return "";
}

bool QueryEngine::follow_writer(QueryResult* error) {
    if (db_ != nullptr && !writer_present()) {
        return true;
    }
    // A writer came: the file may now change under a reader that takes it as it stands.
    close_connection();
    try {
        open_connection(false);
        std::string reason;
        if (readable(&reason)) {
            as_it_stands_ = false;
            return true;
        }
        close_connection();
        open_connection(true);  // as before, to try again at the next request
    } catch (const std::runtime_error&) {
        // db_ stays closed: the next request tries again.
    }
    *error =
        error_result("the database has a writer now, and dbServer cannot read its write-ahead log");
    return false;
}

QueryEngine::~QueryEngine() {
    close_connection();
}

std::chrono::nanoseconds QueryEngine::work_time() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

int QueryEngine::on_progress(void* self) {
    auto* engine = static_cast<QueryEngine*>(self);
    // The processor time costs a system call, the wall clock not: it is read only once
    // the wall clock says a limit has passed, which a short query never sees.
    const auto now = std::chrono::steady_clock::now();
    if (now <= engine->wall_deadline_) {
        return 0;
    }
    if (!engine->counting_) {
        // The limit counts from here: what ran before (at most START_COUNTING) is free.
        engine->counting_ = true;
        engine->deadline_ = work_time() + engine->time_limit_;
        engine->wall_deadline_ = now + engine->time_limit_;
        return 0;
    }
    return work_time() > engine->deadline_ ? 1 : 0;
}

sqlite3_stmt* QueryEngine::prepare(std::string_view text, int parameters, QueryResult* error) {
    // The statement's own parameters stay refused: only lifted literals may take the places.
    sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, parameters);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int prc =
        sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &stmt, &tail);
    sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, 0);
    Finalizer guard{stmt};
    if (prc != SQLITE_OK) {
        *error = error_result(sqlite3_errmsg(db_));
        return nullptr;
    }
    if (stmt == nullptr) {
        *error = error_result("empty statement");
        return nullptr;
    }
    const auto used = static_cast<std::size_t>(tail - text.data());
    if (!only_separators(text.substr(used))) {
        *error = error_result("only one statement is allowed");
        return nullptr;
    }
    if (sqlite3_stmt_readonly(stmt) == 0) {
        *error = error_result("not authorized");
        return nullptr;
    }
    guard.stmt = nullptr;
    return stmt;
}

void QueryEngine::start_clock() {
    counting_ = false;
    wall_deadline_ = std::chrono::steady_clock::now() + START_COUNTING;
}

bool QueryEngine::choose(std::string_view statement, StatementShape* shape, Chosen* chosen,
                         QueryResult* error) {
    // The table of the connection's prepared statements shows what is kept: a statement
    // that may read it sees only itself, as without the cache.
    const bool lists_statements = mentions_statement_table(statement);
    if (lists_statements) {
        cache_.clear();
    }
    // With nothing kept, a shape would only cost a second prepare: statements as written.
    bool lifted = cache_.capacity() > 0 && !lists_statements && lift_integers(statement, shape);
    const auto kept = [&](std::string_view text) {
        return !lists_statements && text.size() <= CACHED_STATEMENT_MAX_CHARS;
    };
    sqlite3_stmt* stmt = nullptr;
    if (lifted && kept(shape->text)) {
        stmt = cache_.take(shape->text, true);
    }
    if (stmt == nullptr && lifted) {
        QueryResult ignored;
        stmt = prepare(shape->text, static_cast<int>(shape->values.size()), &ignored);
        // Where the lifted form is refused, the statement as written says why (or runs).
        lifted = stmt != nullptr;
    }
    if (stmt == nullptr && kept(statement)) {
        stmt = cache_.take(statement, false);
    }
    if (stmt == nullptr) {
        stmt = prepare(statement, 0, error);
        if (stmt == nullptr) {
            return false;
        }
    }
    chosen->stmt = stmt;
    chosen->lifted = lifted;
    chosen->text = lifted ? std::string_view(shape->text) : statement;
    chosen->keep = kept(chosen->text);
    return true;
}

void QueryEngine::put_back(const Chosen& chosen) {
    if (chosen.keep) {
        cache_.give(chosen.text, chosen.lifted, chosen.stmt);
    } else {
        sqlite3_finalize(chosen.stmt);
    }
}

QueryResult QueryEngine::run(std::string_view statement) {
    if (statement.size() > STATEMENT_MAX_CHARS) {
        static const std::string too_long =
            "statement longer than " + std::to_string(STATEMENT_MAX_CHARS) + " characters";
        return error_result(too_long);
    }
    QueryResult error;
    if (as_it_stands_ && !follow_writer(&error)) {
        return error;
    }
    start_clock();
    StatementShape shape;
    Chosen chosen;
    if (!choose(statement, &shape, &chosen, &error)) {
        return error;
    }
    sqlite3_stmt* stmt = chosen.stmt;
    Finalizer guard{stmt};
    const int parameters = chosen.lifted ? static_cast<int>(shape.values.size()) : 0;
    for (int i = 0; i < parameters; ++i) {
        sqlite3_bind_int64(stmt, i + 1, shape.values[static_cast<std::size_t>(i)]);
    }

    // SQLite prepares a kept statement again inside a step when the schema has changed
    // since (another process altered or vacuumed the file): the lifted places must still
    // be allowed then.
    sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, parameters);
    ResultText out;
    int rc = SQLITE_DONE;
    while (!out.full() && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        out.begin_row();
        // Counted after the step: prepared again, "select *" may have other columns.
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c) {
            add_column(out, stmt, c);
        }
    }
    sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, 0);
    if (!out.full() && rc != SQLITE_DONE) {
        if (rc == SQLITE_INTERRUPT) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(time_limit_).count();
            QueryResult late =
                error_result("interrupted: ran longer than " + std::to_string(ms) + " ms");
            late.status = QueryStatus::timed_out;
            return late;
        }
        return error_result(sqlite3_errmsg(db_));
    }
    guard.stmt = nullptr;
    put_back(chosen);
    QueryResult r;
    r.status = out.full() ? QueryStatus::cut : QueryStatus::rows;
    r.rows = out.rows();
    r.text = out.finish();
    return r;
}

std::vector<std::string> QueryEngine::column_names(std::string_view statement) {
    start_clock();  // preparing may run statements of its own (reading the schema)
    StatementShape shape;
    Chosen chosen;
    QueryResult error;
    if (statement.size() > STATEMENT_MAX_CHARS || !choose(statement, &shape, &chosen, &error)) {
        return {};
    }
    std::vector<std::string> names;
    for (int c = 0; c < sqlite3_column_count(chosen.stmt); ++c) {
        const char* name = sqlite3_column_name(chosen.stmt, c);
        names.emplace_back(name != nullptr ? name : "");
    }
    put_back(chosen);
    return names;
}

}  // namespace dbserver
