// The query engine on a real database file: the row text, the cut at 65536 characters,
// statements that must change nothing, the time limit, and the seeded rows.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "database_seed.h"
#include "hostile_statements.h"
#include "query_engine.h"
#include "result_text.h"
#include "temp_dir.h"

using dbserver::QueryEngine;
using dbserver::QueryResult;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t SMALL_ROWS = 2000;

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> dir_entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

class QueryEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { dbserver::ensure_database(db_, SMALL_ROWS); }

    test_support::TempDir dir_;
    std::string db_ = dir_.file("db.sqlite");
};

struct FormCase {
    const char* statement;
    const char* expected;
};

TEST_F(QueryEngineTest, RowsComeBackAsTextLines) {
    const FormCase cases[] = {
        {"select 1, NULL, 'x';", "1||x"},
        {"select * from iTable where A = 5;", "6|5|1994|item-5|0.25|odd"},
        {"select A from iTable where A < 3 order by A;", "0\n1\n2"},
        {"select note from iTable where A = 10;", ""},  // one row, its only value NULL
        {"select * from iTable where A = -1;", ""},     // no row
        {"select x'00ff', 0.5;", "X'00FF'|0.5"},
        {"  select 7 ;; \n", "7"},  // trailing separators are not a second statement
    };
    QueryEngine engine(db_, 2s);
    for (const auto& c : cases) {
        const QueryResult r = engine.run(c.statement);
        EXPECT_TRUE(r.ok()) << c.statement << " -> " << r.text;
        EXPECT_EQ(r.text, c.expected) << c.statement;
    }
}

// Each of these must be refused with a short error text, and none may change a byte of
// the database or leave a new file beside it.
TEST_F(QueryEngineTest, StatementsThatWouldChangeOrReachOutAreRefused) {
    const char* refused[] = {
        "insert into iTable (A, B) values (1, 2);",
        "replace into iTable (id, A, B) values (1, 1, 1);",
        "update iTable set A = 0;",
        "delete from iTable;",
        "drop table iTable;",
        "drop index iTable_A;",
        "create table t (x);",
        "create temp table t (x);",
        "create temp view v as select 1;",
        "create index i on iTable (name);",
        "create trigger tr after insert on iTable begin select 1; end;",
        "alter table iTable add column c;",
        "attach database 'other.sqlite' as other;",
        "detach database main;",
        "pragma journal_mode = wal;",
        "pragma writable_schema = 1;",
        "pragma table_info(iTable);",
        "begin;",
        "commit;",
        "savepoint s;",
        "vacuum;",
        "vacuum into 'copy.sqlite';",
        "reindex;",
        "analyze;",
        "select 1; delete from iTable;",
        "select 1; select 2;",
        "select 1 -- comment\n; select 2;",
        "with t(x) as (select 1) insert into iTable (A, B) select x, x from t;",
        "select load_extension('libc.so.6');",
        "select * from iTable where A = 1; attach 'x.sqlite' as x;",
        "",
        " ;",
        "selec 1;",
        "select * from noSuchTable;",
    };
    const std::string before = file_bytes(db_);
    std::set<std::string> entries;
    {
        // Relative paths in ATTACH or VACUUM INTO would land in the current directory.
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        QueryEngine engine(db_, 2s);
        // The write-ahead log's files are there once the file is read.
        EXPECT_TRUE(engine.run("select 1 from iTable limit 1;").ok());
        entries = dir_entries(dir_.path());
        for (const char* statement : refused) {
            const QueryResult r = engine.run(statement);
            EXPECT_FALSE(r.ok()) << statement << " -> " << r.text;
            EXPECT_EQ(r.text.rfind("ERROR: ", 0), 0u) << statement << " -> " << r.text;
            EXPECT_LE(r.text.size(), 7 + dbserver::ERROR_TEXT_MAX_CHARS) << statement;
        }
        // Still serving after all of them.
        EXPECT_EQ(engine.run("select count(*) from iTable;").text, std::to_string(SMALL_ROWS));
        std::filesystem::current_path(cwd);
    }
    EXPECT_TRUE(file_bytes(db_) == before) << "the database file changed";
    EXPECT_EQ(dir_entries(dir_.path()), entries);
}

TEST_F(QueryEngineTest, HugeInputIsNotEchoedBack) {
    QueryEngine engine(db_, 2s);
    const std::string bad_column = "select " + std::string(65536 - 8, 'q') + ";";
    ASSERT_EQ(bad_column.size(), 65536u);
    const std::string too_long = "select 1;" + std::string(65536, ' ');
    for (const std::string& s : {bad_column, too_long}) {
        const QueryResult r = engine.run(s);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.text.rfind("ERROR: ", 0), 0u) << r.text.substr(0, 80);
        EXPECT_LE(r.text.size(), 7 + dbserver::ERROR_TEXT_MAX_CHARS);
    }
}

TEST_F(QueryEngineTest, ARunawayQueryIsInterrupted) {
    QueryEngine engine(db_);  // the default limit of a few milliseconds
    const char* runaway[] = {
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;",
        "select count(*) from iTable a, iTable b, iTable c;",
    };
    for (const char* statement : runaway) {
        const QueryResult r = engine.run(statement);
        EXPECT_FALSE(r.ok()) << statement;
        EXPECT_NE(r.text.find("interrupted"), std::string::npos) << r.text;
    }
    EXPECT_EQ(engine.run("select A from iTable where B = 0;").text, std::to_string(SMALL_ROWS - 1));
}

// The processor time of the calling thread: what a statement costs, whatever else the host
// runs meanwhile (the wall-clock bound is the process test's, with dbServer's own priority).
std::chrono::nanoseconds thread_time() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A statement that the host holds off its processor for longer than the limit is still
// answered: the limit counts the processor time it computed.  The engine runs in a child
// process that is stopped and continued while it runs statements of a millisecond or two of
// work each (the limit is twenty times what one takes here, so that it suits any build and
// a loaded host, where the same work may take several times the processor time).  Only an
// interruption before the statement computed the limit is the fault: a virtual machine's
// host may hold the processor while the thread's clock runs on.
TEST(QueryEngineTimeLimit, TimeSpentStoppedDoesNotCount) {
    test_support::TempDir dir;
    const std::string db = dir.file("db.sqlite");
    dbserver::ensure_database(db, 10);
    const std::string statement =
        "with recursive c(x) as (select 1 union all select x + 1 from c limit 5000) "
        "select count(*) from c;";
    int limit_pipe[2];
    ASSERT_EQ(pipe(limit_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, under this one: stopped, it is never in an orphaned
        // group that the kernel hangs up when another process of the test run exits.
        setpgid(0, 0);
        close(limit_pipe[0]);
        QueryEngine calibration(db, 10s);
        calibration.run(statement);
        std::chrono::nanoseconds one{0};
        for (int i = 0; i < 3; ++i) {
            const auto before = thread_time();
            calibration.run(statement);
            one = std::max(one, thread_time() - before);
        }
        const auto limit = std::max<std::chrono::milliseconds>(
            20ms, std::chrono::duration_cast<std::chrono::milliseconds>(20 * one) + 1ms);
        QueryEngine engine(db, limit);
        const auto ms = static_cast<int>(limit.count());
        if (write(limit_pipe[1], &ms, sizeof ms) != sizeof ms) {
            _exit(3);
        }
        const auto until = std::chrono::steady_clock::now() + 20 * limit + 1s;
        int answered = 0;
        while (std::chrono::steady_clock::now() < until) {
            const auto before = thread_time();
            const QueryResult r = engine.run(statement);
            const auto computed = thread_time() - before;
            if (!r.ok() && computed >= limit) {
                // It did compute the whole limit (a host that lends this processor away
                // counts that time as ours): the limit did its work, and stopping is not
                // what ended it.
                continue;
            }
            if (!r.ok() || r.text != "5000") {
                // What went wrong, for the parent's failure message.
                const std::string why = r.text.substr(0, 200) + " after " +
                                        std::to_string(computed.count() / 1000) +
                                        " us of processor time";
                if (write(limit_pipe[1], why.data(), why.size()) < 0) {
                    _exit(3);
                }
                _exit(1);
            }
            answered += r.ok() ? 1 : 0;
        }
        _exit(answered >= 5 ? 0 : 4);
    }
    setpgid(pid, pid);  // whichever of the two runs first
    close(limit_pipe[1]);
    int ms = 0;
    ASSERT_EQ(read(limit_pipe[0], &ms, sizeof ms), static_cast<ssize_t>(sizeof ms));
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2 + 1));
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * ms));
        kill(pid, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    char why[512] = {};
    const ssize_t got = read(limit_pipe[0], why, sizeof why - 1);
    close(limit_pipe[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a statement was interrupted or answered wrongly (status " << status << ", limit " << ms
        << " ms): " << (got > 0 ? why : "");
}

// A runaway statement is interrupted once it has computed for the limit, not before.
TEST(QueryEngineTimeLimit, ARunawayComputesTheLimitThenIsInterrupted) {
    test_support::TempDir dir;
    const std::string db = dir.file("db.sqlite");
    dbserver::ensure_database(db, 10);
    for (const auto limit : {5ms, 20ms}) {
        QueryEngine engine(db, limit);
        const auto start = thread_time();
        const QueryResult r = engine.run(
            "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) "
            "from c;");
        const auto took = thread_time() - start;
        EXPECT_NE(r.text.find("interrupted"), std::string::npos) << r.text;
        EXPECT_GE(took, limit) << "interrupted after "
                               << std::chrono::duration<double, std::milli>(took).count() << " ms";
    }
}

// Each hostile statement must end within a few milliseconds of work with a short error text,
// on the deployment's database size, and leave the engine serving.
TEST(QueryEngineLimits, HostileStatementsEndQuicklyWithAnErrorText) {
    test_support::TempDir dir;
    const std::string db = dir.file("db.sqlite");
    dbserver::ensure_database(db);  // the deployment's size
    QueryEngine engine(db);
    const auto bound = test_build::timing_checked() ? 20ms : 5000ms;
    for (const auto& c : dbserver_test::hostile_statements()) {
        ASSERT_LE(c.statement.size(), dbserver::STATEMENT_MAX_CHARS) << c.name;
        const auto start = thread_time();
        const QueryResult r = engine.run(c.statement);
        const auto took = thread_time() - start;
        EXPECT_FALSE(r.ok()) << c.name << " -> " << r.text.substr(0, 80);
        EXPECT_EQ(r.text.rfind("ERROR: ", 0), 0u) << c.name << " -> " << r.text.substr(0, 80);
        EXPECT_LE(r.text.size(), 7 + dbserver::ERROR_TEXT_MAX_CHARS) << c.name;
        EXPECT_LE(took, bound) << c.name << " took "
                               << std::chrono::duration<double, std::milli>(took).count()
                               << " ms: " << r.text;
        EXPECT_EQ(engine.run("select A from iTable where B = 0;").ok(), true) << c.name;
    }
}

struct CutCase {
    const char* name;
    std::string statement;
    std::string expected;  // the whole text, or its first 65536 characters
};

TEST_F(QueryEngineTest, LongResultsAreCutAt65536Characters) {
    std::string many_rows;
    for (int i = 1; i <= 10000; ++i) {
        many_rows += (i > 1 ? "\n" : "") + std::to_string(i) + "|abcdefghij";
    }
    const CutCase cases[] = {
        {"many rows",
         "with recursive c(i) as (select 1 union all select i + 1 from c limit 10000) "
         "select i, 'abcdefghij' from c;",
         many_rows.substr(0, 65536)},
        {"one long value", "select printf('%.*c', 70000, 'x');", std::string(65536, 'x')},
        {"exactly the limit", "select printf('%.*c', 65536, 'x');", std::string(65536, 'x')},
        // A two-byte character across the cut goes whole; one that ends at it stays.
        {"split 2-byte character", "select printf('%.*c', 65535, 'x') || char(233);",
         std::string(65535, 'x')},
        {"whole 2-byte character", "select printf('%.*c', 65534, 'x') || char(233);",
         std::string(65534, 'x') + "\xC3\xA9"},
        {"split 3-byte character", "select printf('%.*c', 65534, 'x') || char(8364) || 'y';",
         std::string(65534, 'x')},
    };
    QueryEngine engine(db_, 5s);
    for (const auto& c : cases) {
        const QueryResult r = engine.run(c.statement);
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.text.substr(0, 100);
        EXPECT_LE(r.text.size(), dbserver::RESULT_MAX_CHARS) << c.name;
        EXPECT_EQ(r.text.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(r.text == c.expected) << c.name;
    }
}

TEST(DatabaseSeed, FindsRowsForTheFirstHoursOfBothLetters) {
    test_support::TempDir dir;
    const std::string db = dir.file("sub/dir/db.sqlite");  // parent directories are made
    const dbserver::SeedReport report = dbserver::ensure_database(db);
    ASSERT_TRUE(report.created);
    ASSERT_GE(report.rows, 288001u);  // 4 hours at 20 queries a second, from 0

    QueryEngine engine(db);
    for (const char letter : {'A', 'B'}) {
        for (const std::size_t n : {std::size_t{0}, std::size_t{288000}, report.rows - 1}) {
            const std::string q = std::string("select * from iTable where ") + letter + " = " +
                                  std::to_string(n) + ";";
            const QueryResult r = engine.run(q);
            EXPECT_TRUE(r.ok()) << q << " -> " << r.text;
            EXPECT_EQ(r.rows, 1u) << q << " -> " << r.text;
        }
    }
    EXPECT_EQ(
        engine.run("select * from iTable where A = " + std::to_string(report.rows) + ";").text, "");

    // A second start finds the file and leaves it alone.
    const auto mtime = std::filesystem::last_write_time(db);
    EXPECT_FALSE(dbserver::ensure_database(db).created);
    EXPECT_EQ(std::filesystem::last_write_time(db), mtime);
    for (const std::string& name : dir_entries(dir.file("sub/dir"))) {
        EXPECT_EQ(name.find(".building-"), std::string::npos) << "left behind: " << name;
    }
}

// The pid of a process that has ended (and been reaped).
pid_t ended_pid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(DatabaseSeed, BuildingFilesOfEndedProcessesAreRemovedAtStart) {
    test_support::TempDir dir;
    const std::string db = dir.file("db.sqlite");
    const std::string dead = "db.sqlite.building-" + std::to_string(ended_pid());
    const std::string live = "db.sqlite.building-" + std::to_string(getppid());
    // Not building files of this database: left alone whatever their number says.
    const std::string other = "other.sqlite.building-" + std::to_string(ended_pid());
    const std::string odd = "db.sqlite.building-12x";
    for (const std::string& name : {dead, live, other, odd}) {
        std::ofstream(dir.file(name)) << "half";
    }
    const dbserver::SeedReport report = dbserver::ensure_database(db, 10);
    EXPECT_TRUE(report.created);
    EXPECT_EQ(report.stale_removed, 1u);
    EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"db.sqlite", live, other, odd}));

    // Also when the database is there already.
    std::ofstream(dir.file(dead)) << "half";
    EXPECT_EQ(dbserver::ensure_database(db, 10).stale_removed, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.file(dead)));
}

TEST(DatabaseSeed, AStopRequestEndsSeedingWithNothingLeftBehind) {
    test_support::TempDir dir;
    const std::atomic<bool> stop{true};
    EXPECT_THROW(dbserver::ensure_database(dir.file("db.sqlite"), 10, &stop),
                 dbserver::SeedStopped);
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

// What a reader that may not write in the database's folder sees: it runs in a child process,
// as an unprivileged user where the test runs as root, and answers each line the test sends
// with one line: "<as it stands 0/1> <answer>", or "throws <reason>" for "open" ("no
// unprivileged user" where root could not become one).
class FolderReader {
  public:
    explicit FolderReader(const std::string& db) {
        int to[2];
        int from[2];
        if (pipe(to) != 0 || pipe(from) != 0) {
            std::abort();
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(to[1]);
            close(from[0]);
            const bool dropped = geteuid() != 0 || (setgroups(0, nullptr) == 0 &&
                                                    setgid(65534) == 0 && setuid(65534) == 0);
            serve(db, dropped, to[0], from[1]);
            _exit(0);
        }
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
    }
    ~FolderReader() {
        close(to_);
        close(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    //! \brief "open" or a statement; the child's answer line.
    std::string ask(const std::string& what) {
        const std::string line = what + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return "no child";
        }
        return read_line(from_);
    }

  private:
    static std::string read_line(int fd) {
        std::string line;
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    static void serve(const std::string& db, bool dropped, int in, int out) {
        std::unique_ptr<QueryEngine> engine;
        for (std::string what = read_line(in); !what.empty(); what = read_line(in)) {
            std::string answer;
            if (!dropped) {
                answer = "no unprivileged user";
            } else if (what == "open") {
                try {
                    engine = std::make_unique<QueryEngine>(db, 2s);
                    answer = engine->as_it_stands() ? "1 opened" : "0 opened";
                } catch (const std::runtime_error& e) {
                    answer = std::string("throws ") + e.what();
                }
            } else if (engine == nullptr) {
                answer = "not open";
            } else {
                const QueryResult r = engine->run(what);
                answer = (engine->as_it_stands() ? "1 " : "0 ") + r.text;
            }
            answer += "\n";
            if (write(out, answer.data(), answer.size()) < 0) {
                return;
            }
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// A writer's connection in write-ahead-log mode, with a row added and kept open.
struct Writer {
    explicit Writer(const std::string& db) {
        sqlite3_open(db.c_str(), &conn);
        sqlite3_exec(conn, "insert into iTable (A, B) values (-7, -7)", nullptr, nullptr, nullptr);
    }
    ~Writer() { sqlite3_close(conn); }
    sqlite3* conn = nullptr;
};

// A database in write-ahead-log mode whose folder dbServer may not write is served as it
// stands while no writer has it open, the writer that comes later is followed, and a
// permission that is missing is named, never a file to remove.
TEST(QueryEngineOpen, AWalDatabaseInAFolderItMayNotWriteIsServedAndAWriterFollowed) {
    test_support::TempDir dir;
    const std::string db = dir.file("db.sqlite");
    dbserver::ensure_database(db, 10);  // in write-ahead-log mode, no writer left
    namespace fs = std::filesystem;
    fs::permissions(db, fs::perms(0644));
    fs::permissions(dir.path(), fs::perms(0555));
    const std::string count = "select count(*) from iTable";
    {
        FolderReader reader(db);
        const std::string opened = reader.ask("open");
        if (opened == "no unprivileged user") {
            fs::permissions(dir.path(), fs::perms(0755));
            GTEST_SKIP() << "root here cannot become user 65534, whom the folder's mode binds";
        }
        EXPECT_EQ(opened, "1 opened");
        EXPECT_EQ(reader.ask(count), "1 10");
        fs::permissions(dir.path(), fs::perms(0755));  // the writer's own right
        Writer writer(db);
        fs::permissions(dir.path(), fs::perms(0555));
        ASSERT_TRUE(fs::exists(db + "-wal"));
        EXPECT_EQ(reader.ask(count), "0 11") << "the writer's row is read through the log";
    }
    // The writer's log with an index dbServer may not read: the permission is named.  (The
    // reader starts first: a process forked from one with the writer's connection would
    // share its open files through SQLite's own table of them.)
    FolderReader reader(db);
    fs::permissions(dir.path(), fs::perms(0755));
    Writer writer(db);
    fs::permissions(dir.path(), fs::perms(0555));
    fs::permissions(db + "-shm", fs::perms(0));
    const std::string refused = reader.ask("open");
    EXPECT_NE(refused.find("throws cannot read database"), std::string::npos) << refused;
    EXPECT_NE(refused.find("dbServer may not read " + db + "-shm"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("remove"), std::string::npos) << refused;
    fs::permissions(db + "-shm", fs::perms(0644));
    fs::permissions(dir.path(), fs::perms(0755));
}

TEST(QueryEngineOpen, AMissingFileIsAnErrorNotANewDatabase) {
    test_support::TempDir dir;
    EXPECT_THROW(QueryEngine(dir.file("missing.sqlite")), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));
}

}  // namespace
