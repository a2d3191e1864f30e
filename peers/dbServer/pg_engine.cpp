// The PostgreSQL engine.  Layers of defence, as in the SQLite engine: only statements that
// begin as a query are sent at all; the session is read-only (default_transaction_read_only)
// and every statement runs inside BEGIN READ ONLY ... ROLLBACK, so that nothing it sets
// (set_config() of a session setting included) outlives it; the role it connects as should
// hold SELECT on iTable and nothing else (README).  statement_timeout ends a statement at the
// time limit on the server, work_mem bounds its sorts and hashes, single-row mode keeps one
// row at a time here, and the answer stops growing at its cut.  A server that does not
// answer within the time limit and a grace is taken as gone.
//
// Nothing a request takes outlives it: the transaction's end releases what the transaction
// took, and pg_advisory_unlock_all() in the same pipeline the session-level advisory locks.
// A statement that the server does not end at the time limit (one step that does not look
// for a cancel, such as building one huge value) is answered at the limit and a grace, and
// cancelled; the session is kept, and reset once the server has ended it, so that neither
// the connection nor a server process is lost to it.
//
// One round trip per request: the transaction, the statement and its end go out as one
// pipeline with one sync, in one write (a failed statement's transaction takes a second);
// a statement shape seen before (integer literals lifted, as for SQLite) runs as a prepared
// statement kept on the server, a new one is prepared in the same pipeline.
#include "pg_engine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/auxv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_replication.h"
#include "query_engine.h"
#include "result_text.h"
#include "statement_shape.h"

namespace dbserver {

namespace {

// How long past the time limit a server may take to answer before the request is answered
// without it (and the statement cancelled): the round trip and the end of a statement that
// the time limit ended (its temporary files removed, a tenth of its time or so), inside the
// clients' patience for dbServer.
std::chrono::milliseconds answer_grace(std::chrono::milliseconds time_limit) {
    return std::chrono::milliseconds(3) + time_limit / 10;
}
// How long a cancelled statement may take to end before the session is given up.
constexpr std::chrono::seconds SETTLE_LIMIT{10};
constexpr const char* UNLOCK = "SELECT pg_advisory_unlock_all()";
constexpr const char* WORK_MEM = "4MB";
constexpr Oid INT4_OID = 23;
constexpr Oid INT8_OID = 20;
constexpr Oid BYTEA_OID = 17;

QueryResult error_result(std::string_view reason) {
    QueryResult r;
    r.text = "ERROR: ";
    r.text.append(reason.substr(0, ERROR_TEXT_MAX_CHARS));
    return r;
}

// Whether an error result is the end of a statement by statement_timeout: SQLSTATE 57014
// (query_canceled), which the cancel of a late statement says too.
bool is_time_out(const PGresult* res) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return state != nullptr && std::string_view(state) == "57014";
}

// libpq's messages end in a newline and may run over several lines: the first line.
std::string first_line(const char* message) {
    std::string s = message != nullptr ? message : "";
    const auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The first word of `statement` past blanks, comments and opening parentheses, lowercased.
std::string first_word(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_space(s[i]) || s[i] == '(') {
            ++i;
        } else if (s.substr(i, 2) == "--") {
            const auto nl = s.find('\n', i);
            i = nl == std::string_view::npos ? s.size() : nl + 1;
        } else if (s.substr(i, 2) == "/*") {
            // Comments nest in PostgreSQL.
            int depth = 0;
            do {
                if (s.substr(i, 2) == "/*") {
                    ++depth;
                    i += 2;
                } else if (s.substr(i, 2) == "*/") {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < s.size());
        } else {
            break;
        }
    }
    std::string word;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) {
        word += static_cast<char>(s[i] | 0x20);
        ++i;
    }
    return word;
}

// Only queries are sent: SET, COPY, PREPARE, DEALLOCATE, LISTEN, transactions, DO, CALL and
// every write or schema change are refused before they reach the server.
bool is_query(std::string_view statement) {
    const std::string word = first_word(statement);
    return word == "select" || word == "with" || word == "values" || word == "table";
}

// The lifted shape of `statement` in PostgreSQL's form ($1, $2, ...) with the type that each
// literal would have had (integer, or bigint beyond it), so that the prepared statement
// means what the text means.  The statement is read by PostgreSQL's rules (nested comments,
// dollar quotes, E'' strings); a '?' anywhere but in place of a lifted literal leaves it
// whole.
bool pg_shape(std::string_view statement, std::string* text, std::vector<std::string>* values,
              std::vector<Oid>* types) {
    StatementShape shape;
    if (!lift_integers(statement, &shape, Dialect::Postgres)) {
        return false;
    }
    text->clear();
    std::size_t n = 0;
    for (char c : shape.text) {
        if (c == '?') {
            *text += "$" + std::to_string(++n);
        } else {
            *text += c;
        }
    }
    if (n != shape.values.size()) {
        return false;
    }
    values->clear();
    types->clear();
    for (const auto v : shape.values) {
        values->push_back(std::to_string(v));
        types->push_back(v >= -2147483648LL && v <= 2147483647LL ? INT4_OID : INT8_OID);
    }
    return true;
}

std::string shape_key(const std::string& text, const std::vector<Oid>& types) {
    std::string key = text;
    key += '\x1f';
    for (const Oid t : types) {
        key += t == INT4_OID ? 'i' : 'l';
    }
    return key;
}

void add_row(ResultText& out, const PGresult* res, int row) {
    out.begin_row();
    const int columns = PQnfields(res);
    for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(res, row, c) != 0) {
            out.add_value(nullptr, 0, true);
        } else if (PQftype(res, c) == BYTEA_OID) {
            std::size_t size = 0;
            unsigned char* bytes = PQunescapeBytea(
                reinterpret_cast<const unsigned char*>(PQgetvalue(res, row, c)), &size);
            out.add_blob(bytes, bytes != nullptr ? size : 0);
            PQfreemem(bytes);
        } else {
            out.add_value(PQgetvalue(res, row, c),
                          static_cast<std::size_t>(PQgetlength(res, row, c)), false);
        }
    }
}

// Errors that mean the session is over: the server shuts down or the link failed.
bool ends_session(const PGresult* res) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return state == nullptr || std::strncmp(state, "57P", 3) == 0 ||
           std::strncmp(state, "08", 2) == 0;
}

void ignore_notice(void*, const char*) {}

struct Result {
    PGresult* res;
    ~Result() { PQclear(res); }
};

}  // namespace

bool raised_privilege() {
    return getauxval(AT_SECURE) != 0;
}

namespace {

// The connection keywords, and the environment's PG* variables, that name a file libpq reads
// (or, through it, loads: sslkey=ENGINE:KEY loads an OpenSSL engine; a service file may set
// any keyword).  HOME's defaults (~/.pgpass, ~/.postgresql/) are read as data only; OpenSSL
// ignores its own variables (OPENSSL_CONF) in such a process itself.
struct CallerFile {
    const char* keyword;
    const char* variable;
};
constexpr CallerFile CALLER_FILES[] = {
    {"sslkey", "PGSSLKEY"},
    {"sslcert", "PGSSLCERT"},
    {"sslrootcert", "PGSSLROOTCERT"},
    {"sslcrl", "PGSSLCRL"},
    {"sslcrldir", "PGSSLCRLDIR"},
    {"passfile", "PGPASSFILE"},
    {"service", "PGSERVICE"},
    {nullptr, "PGSERVICEFILE"},
    {nullptr, "PGSYSCONFDIR"},
    // GSSAPI (gssencmode=prefer, the default) reads Kerberos' configuration, which may name
    // plugin modules.
    {nullptr, "KRB5_CONFIG"},
    {nullptr, "KRB5CCNAME"},
    {nullptr, "KRB5_KTNAME"},
    {nullptr, "KRB5_CLIENT_KTNAME"},
};

std::string raised_problem(const std::string& what) {
    return what +
           " names a file for libpq to read, chosen by whoever starts dbServer, and this "
           "dbServer runs with more privilege than its caller (file capabilities or "
           "set-user-ID): refused; leave it out, or run dbServer without the raised privilege "
           "(its systemd unit grants CAP_SYS_NICE itself)";
}

}  // namespace

std::string dsn_problem(const std::string& dsn, bool raised) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(dsn.c_str(), &error);
    if (options == nullptr) {
        std::string reason = error != nullptr ? first_line(error) : "out of memory";
        PQfreemem(error);
        return "cannot read the DSN: " + reason;
    }
    bool password = false;
    std::string file;  // a keyword naming a file, where that is refused
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) {
            password = true;
        }
        for (const auto& f : CALLER_FILES) {
            if (raised && file.empty() && o->val != nullptr && f.keyword != nullptr &&
                std::strcmp(o->keyword, f.keyword) == 0) {
                file = std::string("the keyword ") + f.keyword;
            }
        }
    }
    PQconninfoFree(options);
    for (const auto& f : CALLER_FILES) {
        if (raised && file.empty() && std::getenv(f.variable) != nullptr) {
            file = std::string("the environment's ") + f.variable;
        }
    }
    if (password) {
        return "the DSN holds a password, which would show in the process list: remove it and "
               "put it in ~/.pgpass (or the file that PGPASSFILE names) or in a service file "
               "(PGSERVICEFILE, then service=NAME in the DSN)";
    }
    if (!file.empty()) {
        return raised_problem(file);
    }
    return "";
}

PgEngine::PgEngine(PgSettings settings) : settings_(std::move(settings)) {
    const std::string problem = dsn_problem(settings_.dsn);
    if (!problem.empty()) {
        throw std::runtime_error("--dsn: " + problem);
    }
    // jit=off: compiling a large plan takes tens of milliseconds in which the server does not
    // look at the time limit.  standard_conforming_strings=on: a backslash in '' is a
    // character, as the literal lifter reads it.
    options_ = "-c default_transaction_read_only=on -c statement_timeout=" +
               std::to_string(settings_.time_limit.count()) + " -c work_mem=" + WORK_MEM +
               " -c idle_in_transaction_session_timeout=60000 -c jit=off"
               " -c standard_conforming_strings=on";
    std::string reason;
    conn_ = connect(&reason);
    if (conn_ == nullptr) {
        throw std::runtime_error("cannot connect to PostgreSQL (" + settings_.dsn + "): " + reason);
    }
    where_ = connection_where(conn_);
    user_ = PQuser(conn_);
    reconnector_ = std::thread([this] { reconnect_loop(); });
}

PgEngine::~PgEngine() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    reconnector_.join();
    if (cancel_ != nullptr) {
        PQfreeCancel(cancel_);
    }
    if (conn_ != nullptr && pending_ != Pending::None) {
        // A statement still running past its time would outlive the connection's end.
        if (PGcancel* c = PQgetCancel(conn_)) {
            char error[256];
            PQcancel(c, error, sizeof error);
            PQfreeCancel(c);
        }
    }
    PQfinish(fresh_);
    PQfinish(conn_);
}

void PgEngine::log(const std::string& line) const {
    if (settings_.log) {
        settings_.log(line);
    }
}

PGconn* PgEngine::connect(std::string* reason) const {
    // Later keywords win over those of the DSN: the session's settings are ours.
    const char* keys[] = {"dbname",          "options",         "fallback_application_name",
                          "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {
        settings_.dsn.c_str(), options_.c_str(), "dbServer", "2", "UTF8", nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (c == nullptr) {
        *reason = "out of memory";
        return nullptr;
    }
    if (PQstatus(c) != CONNECTION_OK) {
        *reason = first_line(PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(c, ignore_notice, nullptr);
    if (PQenterPipelineMode(c) != 1) {
        *reason = "cannot enter pipeline mode: " + first_line(PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    return c;
}

void PgEngine::reconnect_loop() {
    // Named for its work: the program's name stays its serving thread's.
    pthread_setname_np(pthread_self(), "pg-reconnect");
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] {
            return stopping_ || cancel_ != nullptr || (wanted_ && fresh_ == nullptr);
        });
        if (stopping_) {
            return;
        }
        if (cancel_ != nullptr) {
            // Sent from here: the request blocks until the server has taken it.
            PGcancel* cancel = cancel_;
            cancel_ = nullptr;
            lock.unlock();
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
            lock.lock();
            cancelling_ = false;
            continue;
        }
        lock.unlock();
        std::string reason;
        PGconn* c = connect(&reason);
        lock.lock();
        if (c != nullptr) {
            fresh_ = c;
            fresh_where_ = connection_where(c);  // of a multi-host DSN, perhaps another
            wanted_ = false;
            log("INFO - dbServer is connected to PostgreSQL again (" + fresh_where_ +
                "): answering from it");
        } else {
            wake_.wait_for(lock, settings_.retry_period, [&] { return stopping_; });
        }
    }
}

void PgEngine::lose(const std::string& reason) {
    PQfinish(conn_);
    conn_ = nullptr;
    names_.clear();  // they lived in the session
    pending_ = Pending::None;
    log("ERROR - dbServer lost its connection to PostgreSQL (" + where_ + "): " + reason +
        "; every request gets an error text until it is back, reconnecting in the background");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_all();
}

PGresult* PgEngine::next_result(std::chrono::steady_clock::time_point deadline, bool* lost,
                                bool* late) {
    *lost = false;
    *late = false;
    while (PQisBusy(conn_) != 0) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{PQsocket(conn_), POLLIN, 0};
        // At least one look at what has come, also past the deadline.
        const int ready =
            poll(&p, 1, left.count() > 0 ? static_cast<int>((left.count() + 999) / 1000) : 0);
        if (ready < 0 && errno != EINTR) {
            *lost = true;
            return nullptr;
        }
        if (ready > 0 && PQconsumeInput(conn_) == 0) {
            *lost = true;
            return nullptr;
        }
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            *late = true;
            return nullptr;
        }
    }
    return PQgetResult(conn_);
}

bool PgEngine::send_reset(bool deallocate) {
    const bool sent =
        PQsendQueryParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        (!deallocate || PQsendQueryParams(conn_, "DEALLOCATE ALL", 0, nullptr, nullptr, nullptr,
                                          nullptr, 0) == 1) &&
        PQsendQueryParams(conn_, UNLOCK, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        PQpipelineSync(conn_) == 1;
    if (!sent) {
        lose(first_line(PQerrorMessage(conn_)));
        return false;
    }
    if (pending_ == Pending::None) {
        owed_since_ = std::chrono::steady_clock::now();
    }
    pending_ = Pending::Reset;
    reset_again_ = false;
    return true;
}

bool PgEngine::settle(std::chrono::steady_clock::time_point deadline) {
    while (pending_ != Pending::None) {
        if (std::chrono::steady_clock::now() - owed_since_ > SETTLE_LIMIT) {
            lose("a statement cancelled at the time limit did not end within " +
                 std::to_string(SETTLE_LIMIT.count()) + " s");
            return false;
        }
        if (pending_ == Pending::ResetDue) {
            {
                // The cancel must have reached the server before the session is used again.
                std::lock_guard<std::mutex> lock(mutex_);
                if (cancelling_) {
                    return false;
                }
            }
            if (!send_reset(deallocate_)) {
                return false;
            }
            continue;
        }
        bool lost = false;
        bool late = false;
        Result r{next_result(deadline, &lost, &late)};
        if (late) {
            return false;
        }
        if (lost || (r.res == nullptr && PQstatus(conn_) == CONNECTION_BAD)) {
            lose(first_line(PQerrorMessage(conn_)));
            return false;
        }
        if (r.res == nullptr) {
            continue;  // the end of one step's results
        }
        const ExecStatusType status = PQresultStatus(r.res);
        if (status == PGRES_FATAL_ERROR && ends_session(r.res)) {
            lose(first_line(PQresultErrorMessage(r.res)));
            return false;
        }
        if (status == PGRES_FATAL_ERROR || status == PGRES_PIPELINE_ABORTED) {
            reset_again_ = true;
        }
        if (status == PGRES_PIPELINE_SYNC) {
            if (pending_ == Pending::Late || reset_again_) {
                pending_ = Pending::ResetDue;
            } else {
                pending_ = Pending::None;
                deallocate_ = false;
            }
        }
    }
    return true;
}

void PgEngine::cancel_late() {
    deallocate_ = true;  // whether the pipeline's prepare or deallocate ran is not known
    if (pending_ == Pending::None) {
        owed_since_ = std::chrono::steady_clock::now();
        pending_ = Pending::Late;
    }
    PGcancel* cancel = PQgetCancel(conn_);
    if (cancel == nullptr) {
        return;  // then the settle limit ends the session
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancel_ != nullptr) {
            PQfreeCancel(cancel_);
        }
        cancel_ = cancel;
        cancelling_ = true;
    }
    wake_.notify_all();
}

PgEngine::Outcome PgEngine::exchange(const std::string& text, const std::string* name, bool prepare,
                                     const std::string* drop,
                                     const std::vector<std::string>& values,
                                     const std::vector<Oid>& types, QueryResult* result) {
    std::vector<const char*> params;
    for (const auto& v : values) {
        params.push_back(v.c_str());
    }
    const int n = static_cast<int>(values.size());
    const std::string deallocate = drop != nullptr ? "DEALLOCATE " + *drop : "";
    bool sent =
        (drop == nullptr || PQsendQueryParams(conn_, deallocate.c_str(), 0, nullptr, nullptr,
                                              nullptr, nullptr, 0) == 1) &&
        (!prepare || PQsendPrepare(conn_, name->c_str(), text.c_str(), n, types.data()) == 1) &&
        PQsendQueryParams(conn_, "BEGIN READ ONLY", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    if (sent) {
        sent = name != nullptr ? PQsendQueryPrepared(conn_, name->c_str(), n, params.data(),
                                                     nullptr, nullptr, 0) == 1
                               : PQsendQueryParams(conn_, text.c_str(), n, types.data(),
                                                   params.data(), nullptr, nullptr, 0) == 1;
    }
    sent = sent &&
           PQsendQueryParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
           PQsendQueryParams(conn_, UNLOCK, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
           PQpipelineSync(conn_) == 1;
    if (!sent) {
        lose(first_line(PQerrorMessage(conn_)));
        return Outcome::Lost;
    }

    enum Step { DROP, PREPARE, BEGIN, STATEMENT, END, RELEASE, SYNC };
    std::vector<Step> steps;
    if (drop != nullptr) {
        steps.push_back(DROP);
    }
    if (prepare) {
        steps.push_back(PREPARE);
    }
    steps.insert(steps.end(), {BEGIN, STATEMENT, END, RELEASE, SYNC});

    const auto deadline = std::chrono::steady_clock::now() + settings_.time_limit +
                          answer_grace(settings_.time_limit);
    ResultText out;
    bool refused = false;    // the prepared shape was refused: the caller tries the text
    std::string failure;     // the statement's error, if it had one
    bool timed_out = false;  // that error is statement_timeout's
    std::string gone;        // why the session ended, if it did
    bool aborted = false;    // a step failed: the end and the release did not run
    for (const Step step : steps) {
        if (step == STATEMENT) {
            PQsetSingleRowMode(conn_);  // one row at a time; else the whole result at once
        }
        while (true) {
            bool lost = false;
            bool late = false;
            Result r{next_result(deadline, &lost, &late)};
            if (late) {
                // Answered now; the rest of the pipeline is read once the server has ended
                // the statement.
                cancel_late();
                *result = error_result("interrupted: ran longer than " +
                                       std::to_string(settings_.time_limit.count()) + " ms");
                result->status = QueryStatus::timed_out;
                return Outcome::Late;
            }
            if (lost) {
                lose(first_line(PQerrorMessage(conn_)));
                return Outcome::Lost;
            }
            if (r.res == nullptr) {
                break;  // the end of this step's results
            }
            const ExecStatusType status = PQresultStatus(r.res);
            if (status == PGRES_PIPELINE_SYNC) {
                break;  // a sync has no end marker of its own
            }
            if (status == PGRES_FATAL_ERROR && ends_session(r.res)) {
                gone = first_line(PQresultErrorMessage(r.res));
            }
            if (status == PGRES_FATAL_ERROR || status == PGRES_PIPELINE_ABORTED) {
                aborted = true;
            }
            const std::string message =
                status == PGRES_FATAL_ERROR
                    ? first_line(PQresultErrorField(r.res, PG_DIAG_MESSAGE_PRIMARY))
                    : "";
            if (step == PREPARE && status == PGRES_FATAL_ERROR) {
                refused = true;
                failure = message;
            } else if (step == BEGIN && status == PGRES_FATAL_ERROR && failure.empty()) {
                failure = message;
            } else if (step == STATEMENT) {
                switch (status) {
                    case PGRES_SINGLE_TUPLE:
                    case PGRES_TUPLES_OK:
                        for (int row = 0; row < PQntuples(r.res) && !out.full(); ++row) {
                            add_row(out, r.res, row);
                        }
                        break;
                    case PGRES_FATAL_ERROR:
                        failure = message;
                        timed_out = is_time_out(r.res);
                        break;
                    case PGRES_PIPELINE_ABORTED:
                        break;  // the prepare's or BEGIN's error says why
                    case PGRES_EMPTY_QUERY:
                        failure = "empty statement";
                        break;
                    case PGRES_COMMAND_OK:
                        failure = "not authorized";
                        break;
                    default:  // COPY and the like: the session's state is unknown
                        lose("unexpected answer " + std::string(PQresStatus(status)));
                        return Outcome::Lost;
                }
            }
        }
    }
    if (!gone.empty() || PQstatus(conn_) == CONNECTION_BAD) {
        lose(gone.empty() ? first_line(PQerrorMessage(conn_)) : gone);
        return Outcome::Lost;
    }
    if (aborted) {
        // The error skipped the ROLLBACK and the release: one more round trip, on errors
        // only.  Late, it is read before the next request.
        if (!send_reset(false)) {
            return Outcome::Lost;
        }
        if (!settle(deadline)) {
            if (conn_ == nullptr) {
                return Outcome::Lost;
            }
            cancel_late();
        }
    }
    if (refused) {
        *result = error_result(failure);
        return Outcome::Refused;
    }
    // Past the cut the rest of the result, or its end by the time limit, does not matter.
    if (!failure.empty() && !out.full()) {
        *result = error_result(failure);
        result->status = timed_out ? QueryStatus::timed_out : QueryStatus::error;
        return Outcome::Answered;
    }
    result->status = out.full() ? QueryStatus::cut : QueryStatus::rows;
    result->rows = out.rows();
    result->text = out.finish();
    return Outcome::Answered;
}

QueryResult PgEngine::run(std::string_view statement) {
    if (statement.size() > STATEMENT_MAX_CHARS) {
        static const std::string too_long =
            "statement longer than " + std::to_string(STATEMENT_MAX_CHARS) + " characters";
        return error_result(too_long);
    }
    if (statement.find_first_not_of(" \t\n\r\f\v;") == std::string_view::npos) {
        return error_result("empty statement");
    }
    if (!is_query(statement)) {
        return error_result("not authorized: only SELECT, WITH, VALUES or TABLE statements");
    }
    if (conn_ == nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(conn_, fresh_);
        if (conn_ != nullptr) {
            where_ = fresh_where_;
        }
    }
    if (conn_ == nullptr) {
        return error_result("no connection to the database server; reconnecting");
    }
    if (pending_ != Pending::None && !settle(std::chrono::steady_clock::now())) {
        return conn_ == nullptr
                   ? error_result("the connection to the database server was lost; reconnecting")
                   : error_result(
                         "the database server is still ending a statement that ran past the "
                         "time limit");
    }
    // A session that the server ended while idle says so here, before anything is sent.
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) == CONNECTION_BAD) {
        lose(first_line(PQerrorMessage(conn_)));
        return error_result("the database server closed the connection; reconnecting");
    }

    std::string text;
    std::vector<std::string> values;
    std::vector<Oid> types;
    const bool lifted = pg_shape(statement, &text, &values, &types);
    if (!lifted) {
        text.assign(statement);
    }
    const std::string key = shape_key(text, types);
    QueryResult result;
    Outcome outcome = Outcome::Refused;
    if (settings_.statements_kept > 0 && text.size() <= CACHED_STATEMENT_MAX_CHARS) {
        auto it = names_.begin();
        while (it != names_.end() && it->key != key) {
            ++it;
        }
        if (it != names_.end()) {
            names_.splice(names_.begin(), names_, it);
            outcome = exchange(text, &it->name, false, nullptr, values, types, &result);
        } else {
            std::string drop;
            if (names_.size() >= settings_.statements_kept) {
                drop = names_.back().name;
            }
            const std::string name = "dbserver_" + std::to_string(++next_name_);
            outcome =
                exchange(text, &name, true, drop.empty() ? nullptr : &drop, values, types, &result);
            if (outcome != Outcome::Lost && !drop.empty() && !deallocate_) {
                names_.pop_back();  // deallocated whatever became of the new one
            }
            if (outcome == Outcome::Answered && !deallocate_) {
                names_.push_front(Named{key, name});
            }
        }
    } else {
        outcome = exchange(text, nullptr, false, nullptr, values, types, &result);
    }
    if (outcome == Outcome::Refused && lifted && pending_ != Pending::None) {
        return error_result(
            "the database server is still ending a statement that ran past the time limit");
    }
    if (outcome == Outcome::Refused && lifted) {
        // Where the shape with parameters is refused, the statement as written says why.
        result = QueryResult{};
        text.assign(statement);
        values.clear();
        types.clear();
        outcome = exchange(text, nullptr, false, nullptr, values, types, &result);
    }
    if (outcome == Outcome::Lost) {
        return error_result("the connection to the database server was lost; reconnecting");
    }
    if (deallocate_) {
        names_.clear();  // the session's reset drops them
    }
    return result;
}

}  // namespace dbserver
