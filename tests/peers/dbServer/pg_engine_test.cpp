// The PostgreSQL engine against a real server (Debian's, started for the test program): the
// same answers as the SQLite engine on the same rows, hostile statements refused or cut off
// with the data unchanged, the cut at 65536 characters, and a restart of the server in the
// middle of a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "database_seed.h"
#include "pg_engine.h"
#include "pg_seed.h"
#include "postgres_server.h"
#include "query_engine.h"
#include "stall_probe.h"
#include "temp_dir.h"

using dbserver::PgEngine;
using dbserver::QueryResult;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t ROWS = 2000;
// Generous: the host is shared with builds and other tests.
constexpr auto TIME_LIMIT = 300ms;

class PgEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server_.dir().empty()) << server_.problem();
        const auto seed = dbserver::ensure_pg_table(server_.owner_dsn(), "dbserver_reader", ROWS);
        ASSERT_TRUE(seed.created);
        settings_.dsn = server_.reader_dsn();
        settings_.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(TIME_LIMIT);
        settings_.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }

    // The answer once the server has ended a statement cancelled before: the requests in
    // between are answered that it is still ending it.
    static QueryResult settled_run(PgEngine& engine, const std::string& statement) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (true) {
            QueryResult r = engine.run(statement);
            if (r.text.find("still ending a statement") == std::string::npos ||
                std::chrono::steady_clock::now() > until) {
                return r;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::string checksum() const {
        return server_.owner_value(
            "SELECT count(*) || ' ' || md5(string_agg(iTable::text, ',' ORDER BY id)) FROM iTable");
    }

    dbserver_test::PostgresServer server_;
    dbserver::PgSettings settings_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(PgDsn, APasswordInTheDsnIsRefusedWithWhereToPutIt) {
    struct Case {
        const char* dsn;
        bool refused;
    };
    const Case cases[] = {
        {"", false},
        {"host=/tmp dbname=d user=u", false},
        {"service=dbserver", false},
        {"host=/tmp password=secret", true},
        {"host=/tmp password=", true},
        {"postgresql://u:secret@localhost/d", true},
        {"postgresql://u@localhost/d?password=secret", true},
        {"host='unterminated", true},
    };
    for (const auto& c : cases) {
        const std::string problem = dbserver::dsn_problem(c.dsn);
        EXPECT_EQ(!problem.empty(), c.refused) << c.dsn << ": " << problem;
        if (std::string(c.dsn).find("secret") != std::string::npos) {
            EXPECT_NE(problem.find("~/.pgpass"), std::string::npos) << problem;
            EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
        }
    }
}

// A dbServer with more privilege than its caller (file capabilities) lets the caller choose
// no file that libpq reads or loads: sslkey=ENGINE:KEY would load code into it.
TEST(PgDsn, WithRaisedPrivilegeNoKeywordOrVariableNamesAFileForLibpq) {
    struct Case {
        const char* dsn;
        bool refused;
    };
    const Case cases[] = {
        {"host=/tmp dbname=d user=u sslmode=require krbsrvname=postgres", false},
        {"host=/tmp sslkey=/tmp/evil.so:k", true},
        {"host=/tmp sslcert=/tmp/c", true},
        {"host=/tmp sslrootcert=/tmp/c", true},
        {"host=/tmp sslcrl=/tmp/c", true},
        {"host=/tmp sslcrldir=/tmp", true},
        {"host=/tmp passfile=/tmp/p", true},
        {"service=dbserver", true},
        {"postgresql://u@localhost/d?sslkey=/tmp/evil.so:k", true},
    };
    for (const auto& c : cases) {
        const std::string problem = dbserver::dsn_problem(c.dsn, true);
        EXPECT_EQ(!problem.empty(), c.refused) << c.dsn << ": " << problem;
        EXPECT_TRUE(dbserver::dsn_problem(c.dsn, false).empty()) << c.dsn;
        if (c.refused) {
            EXPECT_NE(problem.find("more privilege than its caller"), std::string::npos) << problem;
        }
    }
    for (const char* variable :
         {"PGSSLKEY", "PGSERVICEFILE", "PGPASSFILE", "PGSYSCONFDIR", "KRB5_CONFIG"}) {
        setenv(variable, "/tmp/evil.so:k", 1);
        const std::string problem = dbserver::dsn_problem("host=/tmp", true);
        EXPECT_NE(problem.find(variable), std::string::npos) << variable << ": " << problem;
        EXPECT_TRUE(dbserver::dsn_problem("host=/tmp", false).empty()) << variable;
        unsetenv(variable);
    }
}

// The seed's rows and the clients' queries read the same from both engines.
TEST_F(PgEngineTest, AnswersAsTheSqliteEngineOnTheSameRows) {
    test_support::TempDir dir;
    dbserver::ensure_database(dir.file("db.sqlite"), ROWS);
    dbserver::QueryEngine sqlite(dir.file("db.sqlite"), 2s);
    PgEngine pg(settings_);
    std::vector<std::string> statements;
    for (int n : {0, 1, 5, 10, 20, 99, 1000, 1999, 2000, -1}) {
        for (const char* column : {"A", "B"}) {
            statements.push_back("select * from iTable where " + std::string(column) + " = " +
                                 std::to_string(n) + ";");
        }
    }
    for (const char* s : {
             "select * from iTable where A < 3 order by A;",
             "select note from iTable where A = 10;",
             "select name, value, note from iTable where A in (20, 40, 15, 1234) order by A;",
             "select count(*), sum(A), min(name), max(value) from iTable;",
             "select 1, NULL, 'x', 'é';",
             "  select 7 ;; \n",
             "select A from iTable where B between 5 and 8 order by B desc;",
             "select * from iTable where A = 4000000000;",
         }) {
        statements.push_back(s);
    }
    for (const auto& s : statements) {
        const QueryResult want = sqlite.run(s);
        const QueryResult got = pg.run(s);
        EXPECT_TRUE(want.ok()) << s << " -> " << want.text;
        EXPECT_TRUE(got.ok()) << s << " -> " << got.text;
        EXPECT_EQ(got.text, want.text) << s;
        EXPECT_EQ(got.rows, want.rows) << s;
    }
    // The clients' statements differ in a number: one prepared statement per shape and type.
    EXPECT_LE(pg.prepared_statements(), 16u);
    PgEngine fresh(settings_);
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(fresh.run("select * from iTable where B = " + std::to_string(n) + ";").ok());
    }
    EXPECT_EQ(fresh.prepared_statements(), 1u);
}

// The statements kept on the server are bounded: the one that goes is deallocated there.
TEST_F(PgEngineTest, PreparedStatementsKeptOnTheServerAreBounded) {
    settings_.statements_kept = 3;
    PgEngine engine(settings_);
    const char* shapes[] = {
        "select A from iTable where B = %d;",     "select B from iTable where A = %d;",
        "select name from iTable where A = %d;",  "select note from iTable where B = %d;",
        "select value from iTable where A = %d;",
    };
    for (int round = 0; round < 3; ++round) {
        for (const char* shape : shapes) {
            char statement[128];
            std::snprintf(statement, sizeof statement, shape, 20 + round);
            const QueryResult r = engine.run(statement);
            EXPECT_TRUE(r.ok()) << statement << " -> " << r.text;
            EXPECT_EQ(r.rows, 1u) << statement;
        }
    }
    EXPECT_EQ(engine.prepared_statements(), 3u);
    // The session's own view of them, this statement (kept too) among them: for this test
    // only, the serving role may look.
    ASSERT_TRUE(
        server_.owner_exec("GRANT SELECT ON pg_prepared_statements TO dbserver_reader; "
                           "GRANT EXECUTE ON FUNCTION pg_prepared_statement() TO "
                           "dbserver_reader"));
    EXPECT_EQ(engine.run("select count(*) from pg_prepared_statements;").text, "3");
    EXPECT_EQ(engine.run("select B from iTable where A = 25;").text, "1974");
}

// Each is refused with an error text, or ended by the time limit, and changes nothing.
TEST_F(PgEngineTest, HostileStatementsAreRefusedAndChangeNothing) {
    const std::string before = checksum();
    ASSERT_EQ(before.substr(0, before.find(' ')), std::to_string(ROWS));
    const std::string marker = "/tmp/dbserver-pg-test-" + std::to_string(getpid());
    const std::vector<std::string> hostile = {
        "insert into iTable (id, A, B) values (0, 0, 0);",
        "update iTable set A = 0;",
        "delete from iTable;",
        "truncate iTable;",
        "drop table iTable;",
        "create table t (x int);",
        "create temp table t (x int);",
        "alter table iTable add column c int;",
        "grant all on iTable to public;",
        "with d as (delete from iTable returning *) select count(*) from d;",
        "select * into t from iTable;",
        "select * from iTable for update;",
        "copy iTable to program 'touch " + marker + "';",
        "copy (select 1) to '" + marker + "';",
        "copy iTable from stdin;",
        "select pg_read_file('/etc/passwd');",
        "select pg_ls_dir('.');",
        "select dblink('dbname=dbserver', 'delete from iTable');",
        "create extension dblink;",
        "select lo_import('/etc/passwd');",
        "select lo_export(0, '" + marker + "');",
        "set statement_timeout = 0;",
        "set default_transaction_read_only = off;",
        "set role dbserver_owner;",
        "reset all;",
        "select 1; delete from iTable;",
        "select 1; select 2;",
        "select 1; set statement_timeout = 0;",
        "begin;",
        "commit;",
        "prepare p as select 1;",
        "deallocate all;",
        "discard all;",
        "listen x;",
        "do $$ begin delete from iTable; end $$;",
        "vacuum;",
        "lock table iTable;",
        "/* comment */ delete from iTable;",
        "(delete from iTable);",
        "select pg_sleep(10);",
        "select count(*) from generate_series(1, 100000000000);",
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;",
        "select count(*) from iTable a, iTable b, iTable c;",
        "",
        " ;",
        "selec 1;",
        "select * from noSuchTable;",
    };
    PgEngine engine(settings_);
    for (const auto& s : hostile) {
        const QueryResult before_it = settled_run(engine, "select 1;");
        EXPECT_TRUE(before_it.ok()) << before_it.text;
        const auto start = std::chrono::steady_clock::now();
        const QueryResult r = engine.run(s);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(r.ok()) << s << " -> " << r.text;
        EXPECT_EQ(r.text.rfind("ERROR: ", 0), 0u) << s << " -> " << r.text;
        EXPECT_LE(r.text.size(), 7 + dbserver::ERROR_TEXT_MAX_CHARS) << s;
        EXPECT_LT(took, TIME_LIMIT + 2s) << s;
    }
    // A setting changed inside a statement ends with it: the session keeps its own.
    for (const char* change : {"select set_config('statement_timeout', '0', false);",
                               "select set_config('default_transaction_read_only', 'off', false);",
                               "select set_config('work_mem', '1GB', false);"}) {
        EXPECT_TRUE(settled_run(engine, change).ok()) << change;
    }
    const QueryResult settings = settled_run(
        engine,
        "select current_setting('statement_timeout'), "
        "current_setting('default_transaction_read_only'), current_setting('work_mem');");
    EXPECT_EQ(settings.text, "300ms|on|4MB");
    EXPECT_FALSE(engine.run("select pg_sleep(10);").ok());
    EXPECT_EQ(checksum(), before);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(settled_run(engine, "select * from iTable where A = 5;").ok());
    EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(PgEngineTest, LongAnswersAreCutAt65536Characters) {
    PgEngine engine(settings_);
    struct Case {
        const char* statement;
        std::size_t size;
    };
    const Case cases[] = {
        {"select repeat('x', 65536);", 65536},
        {"select repeat('x', 70000);", 65536},
        {"select 'x' || repeat('é', 40000);", 65535},  // not in the middle of a character
        {"select a.name from iTable a, iTable b;", 65536},
        {"select decode(repeat('ab', 40000), 'hex');", 65536},
    };
    for (const auto& c : cases) {
        const QueryResult r = engine.run(c.statement);
        EXPECT_TRUE(r.ok()) << c.statement << " -> " << r.text.substr(0, 80);
        EXPECT_EQ(r.text.size(), c.size) << c.statement;
    }
    EXPECT_EQ(engine.run("select decode('00ff', 'hex');").text, "X'00FF'");
}

// Requests while the server restarts get an error text at once; answers resume soon after
// it is back, with one line when it went and one when it is back.
TEST_F(PgEngineTest, AServerRestartInTheMiddleOfARun) {
    PgEngine engine(settings_);
    std::atomic<bool> restarting{false};
    std::atomic<bool> restarted{false};
    std::chrono::steady_clock::time_point back;
    std::thread restart([&] {
        std::this_thread::sleep_for(300ms);
        restarting = true;
        EXPECT_TRUE(server_.restart());
        back = std::chrono::steady_clock::now();
        restarted = true;
    });
    int answers_before = 0;
    int errors = 0;
    std::chrono::steady_clock::time_point resumed{};
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        const bool was_back = restarted;
        const auto start = std::chrono::steady_clock::now();
        const QueryResult r = engine.run("select * from iTable where B = 7;");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, TIME_LIMIT + 1s) << r.text;
        if (r.ok()) {
            EXPECT_EQ(r.text, "1993|1992|7|item-1992|99.6|even");
            answers_before += restarting ? 0 : 1;
            if (was_back) {
                resumed = std::chrono::steady_clock::now();
                break;
            }
        } else {
            EXPECT_EQ(r.text.rfind("ERROR: ", 0), 0u) << r.text;
            ++errors;
        }
        std::this_thread::sleep_for(20ms);
    }
    restart.join();
    EXPECT_GT(answers_before, 0);
    EXPECT_GT(errors, 0);
    ASSERT_NE(resumed, std::chrono::steady_clock::time_point{}) << "no answer after the restart";
    // Within a second of its return; the sanitizers slow the reconnection down.
    EXPECT_LT(resumed - back, test_build::timing_checked() ? 1s : 5s);
    const auto seen = lines();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("ERROR - dbServer lost its connection to PostgreSQL (", 0), 0u)
        << seen[0];
    EXPECT_EQ(seen[1].rfind("INFO - dbServer is connected to PostgreSQL again (", 0), 0u)
        << seen[1];
}

// Session-level advisory locks outlive the transaction: none that a request took remains
// after it, whether the statement ended well or failed, so none fills the server's lock
// table or blocks a seed.
TEST_F(PgEngineTest, NoLockThatARequestTookRemainsAfterIt) {
    PgEngine engine(settings_);
    for (const char* s : {
             "select count(pg_advisory_lock(i)) from generate_series(1, 200) i;",
             "select pg_advisory_lock(360000);",
             "select pg_advisory_lock_shared(7), pg_advisory_lock(8, 9);",
             "select pg_advisory_lock(10), 1 / 0;",
             "select pg_advisory_lock(11), pg_sleep(10);",
         }) {
        engine.run(s);
        EXPECT_EQ(server_.owner_value("select count(*) from pg_locks where locktype = 'advisory'"),
                  "0")
            << s;
    }
    EXPECT_TRUE(engine.run("select * from iTable where A = 5;").ok());
    EXPECT_TRUE(lines().empty()) << lines().front();
}

// A session holding the seed's lock delays a seed by a bounded time, and a stop ends the
// wait at once.
TEST_F(PgEngineTest, TheSeedsLockWaitIsBoundedAndEndsOnAStop) {
    PGconn* holder = PQconnectdb(server_.owner_dsn().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "select pg_advisory_lock(360000)"));
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::thread seed([&] {
        try {
            dbserver::ensure_pg_table(server_.owner_dsn(), "dbserver_reader", ROWS, &stop);
        } catch (const dbserver::SeedStopped&) {
            stopped = true;
        }
    });
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    while (!stopped && std::chrono::steady_clock::now() < asked + 5s) {
        std::this_thread::sleep_for(10ms);
    }
    const auto took = std::chrono::steady_clock::now() - asked;
    PQfinish(holder);  // releases the lock: an old seed would go on waiting until then
    seed.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(took, 2s);

    PGconn* again = PQconnectdb(server_.owner_dsn().c_str());
    PQclear(PQexec(again, "select pg_advisory_lock(360000)"));
    const auto start = std::chrono::steady_clock::now();
    try {
        dbserver::ensure_pg_table(server_.owner_dsn(), "dbserver_reader", ROWS, nullptr, 500ms);
        ADD_FAILURE() << "the seed did not give up waiting for the lock";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("advisory lock 360000"), std::string::npos)
            << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    PQfinish(again);
}

// A value the server builds without looking for a cancel: the request is answered at the
// time limit, the statement cancelled, the connection kept, and the next requests answered
// from it once the server is done, with no second server process left behind.
TEST_F(PgEngineTest, AStatementPastTheTimeLimitIsCancelledAndTheConnectionKept) {
    settings_.time_limit = 50ms;
    PgEngine engine(settings_);
    const std::string pid = engine.run("select pg_backend_pid();").text;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const QueryResult r = engine.run("select length(lpad('x', 200000000, 'y'));");
        EXPECT_FALSE(r.ok()) << r.text;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << r.text;
        QueryResult next;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!next.ok() && std::chrono::steady_clock::now() < until) {
            next = engine.run("select B from iTable where A = 5;");
            if (!next.ok()) {
                EXPECT_EQ(next.text.find("connection"), std::string::npos) << next.text;
                std::this_thread::sleep_for(20ms);
            }
        }
        EXPECT_EQ(next.text, "1994") << next.text;
    }
    EXPECT_EQ(engine.run("select pg_backend_pid();").text, pid);
    EXPECT_EQ(server_.owner_value(
                  "select count(*) from pg_stat_activity where usename = 'dbserver_reader'"),
              "1");
    EXPECT_TRUE(lines().empty()) << lines().front();
}

// The time limit holds within a few milliseconds of its setting on both engines, also for a
// plan the server would otherwise compile first (a step that does not look for the limit).
TEST_F(PgEngineTest, TheTimeLimitHoldsWithinAFewMillisecondsOnBothEngines) {
    constexpr auto LIMIT = 5ms;
    settings_.time_limit = LIMIT;
    PgEngine pg(settings_);
    test_support::TempDir dir;
    dbserver::ensure_database(dir.file("db.sqlite"), ROWS);
    dbserver::QueryEngine sqlite(dir.file("db.sqlite"), LIMIT);
    struct Case {
        dbserver::Engine* engine;
        const char* statement;
    };
    const char* counted =
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000000) "
        "select count(*) from c;";
    const Case cases[] = {
        {&pg, "select count(*) from generate_series(1, 100000000);"},
        {&pg, "select count(*) from iTable a, iTable b, iTable c;"},
        {&pg, counted},
        {&sqlite, "select count(*) from iTable a, iTable b, iTable c;"},
        {&sqlite, counted},
    };
    for (const auto& c : cases) {
        // The best of a few tries, each where the host kept its time.
        auto best = std::chrono::steady_clock::duration::max();
        for (int attempt = 0; attempt < 10 && best > LIMIT + 3ms; ++attempt) {
            test_support::StallProbe probe;
            const auto start = std::chrono::steady_clock::now();
            const QueryResult r = c.engine->run(c.statement);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_FALSE(r.ok()) << c.statement << " -> " << r.text;
            if (test_support::answer_times_checked(probe)) {
                best = std::min(best, took);
            }
            std::this_thread::sleep_for(100ms);  // a cancelled statement's end
        }
        std::printf("%.2f ms: %s\n", std::chrono::duration<double, std::milli>(best).count(),
                    c.statement);
        if (test_build::timing_checked()) {
            EXPECT_LT(best, LIMIT + 3ms)
                << c.statement << ": " << std::chrono::duration<double, std::milli>(best).count()
                << " ms";
        }
    }
}

// Two dbServers serving as one role, each with both clients: neither can end the other's
// session or read what it, or the other client of its own, asked, and no request takes a
// transaction id.
TEST_F(PgEngineTest, OneDbServerCannotReachAnothersSessionNorAnotherClientsStatements) {
    PgEngine one(settings_);
    PgEngine other(settings_);
    ASSERT_TRUE(other.run("select name from iTable where B = 5;").ok());
    const std::string other_pid = other.run("select pg_backend_pid();").text;
    for (const std::string& s : std::vector<std::string>{
             "select pg_terminate_backend(" + other_pid + ");",
             "select pg_cancel_backend(" + other_pid + ");",
             "select statement from pg_prepared_statements;",
             "select statement from pg_prepared_statement();",
             "select query from pg_stat_activity;",
             "select pg_stat_get_activity(" + other_pid + ");",
             "select pg_stat_get_backend_activity(1);",
             "select txid_current();",
             "select pg_current_xact_id();",
         }) {
        const QueryResult r = one.run(s);
        EXPECT_EQ(r.text.rfind("ERROR: permission denied", 0), 0u) << s << " -> " << r.text;
    }
    EXPECT_EQ(other.run("select pg_backend_pid();").text, other_pid);
    EXPECT_EQ(other.run("select name from iTable where B = 5;").text, "item-1994");
    EXPECT_TRUE(lines().empty()) << lines().front();
}

// The literals lifted are those PostgreSQL reads as literals: nested comments, dollar quotes
// and E'' strings, first from a new prepared statement and then from the kept one.
TEST_F(PgEngineTest, StatementsAreReadByTheServersOwnLexicalRules) {
    PgEngine engine(settings_);
    struct Case {
        const char* statement;
        const char* answer;
    };
    const Case cases[] = {
        {"select A from iTable where A < 5 /* /* */ -- */ order by\n 1 desc", "4\n3\n2\n1\n0"},
        {"select A from iTable where A < 3 /* /* 1 */ 2 */ and B > 0;", "0\n1\n2"},
        {"select A from iTable where name = $$item-5$$ and A = 5;", "5"},
        {"select A from iTable where name <> $q$ it's $$ 7 $q$ and A = 7;", "7"},
        {"select A from iTable where name <> E'it\\'s 8' and A = 8;", "8"},
        {"select A from iTable where name <> E'\\' order by 1 --' and A = 9;", "9"},
        {"select (array[10, 20, 30])[2] from iTable where A = 3;", "20"},
        {"select A from iTable where (array[10, 20, 30])[2] = 20 and A = 4;", "4"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            const QueryResult r = engine.run(c.statement);
            EXPECT_EQ(r.text, c.answer) << c.statement;
        }
    }
}

}  // namespace
