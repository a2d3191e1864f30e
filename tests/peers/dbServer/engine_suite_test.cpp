// One suite that every engine of the registry passes, the test-only toy engine among them:
// answers, the cut at the answer's limit, the time limit, reading only, and reconnecting
// where the engine connects to a server.  Each engine is opened through its registry entry,
// with the options the command line would give it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_registry.h"
#include "peer_udp.h"
#include "result_text.h"
#include "toy_engine.h"
#if DBSERVER_POSTGRESQL
#include "postgres_server.h"
#endif

namespace {

using namespace std::chrono_literals;
using dbserver::QueryResult;
using dbserver::QueryStatus;

// Runs the same tests against each registered engine, using one seeded table in which A runs from
// 0 to 1999 and B is 1999 - A. For each test, SetUp makes the engine's harness, joins the
// harness's options to the common ones, parses them as a command line and opens the engine through
// its registry entry. The tests then only send statements and compare status, text and row count.
// The toy engine must be registered before the names are listed, or it would get no tests.
constexpr std::size_t ROWS = 2000;
// Generous: the host is shared with builds and other tests.
constexpr auto TIME_LIMIT = 1000ms;

// Where one engine's database is for one test, and what the command line says of it.
class Harness {
  public:
    virtual ~Harness() = default;
    //! Why the engine cannot be tested here ("" when it can); a failure, not a skip.
    virtual std::string problem() const { return ""; }
    virtual std::vector<std::string> args() const = 0;
    //! Stops the server and starts it again; false where the engine connects to none.
    virtual bool restart() { return false; }
};

// The directory carries the process id, so test processes running side by side do not share a
// database. It is emptied first, since an earlier process with the same id may have left files
// there.
class SqliteHarness final : public Harness {
  public:
    SqliteHarness()
        : dir_(std::filesystem::temp_directory_path() /
               ("dbserver_suite_" + std::to_string(getpid()))) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~SqliteHarness() override { std::filesystem::remove_all(dir_); }
    std::vector<std::string> args() const override {
        return {"--db", (dir_ / "suite.db").string()};
    }

  private:
    std::filesystem::path dir_;
};

class ToyHarness final : public Harness {
  public:
    std::vector<std::string> args() const override { return {"--toy-rows", std::to_string(ROWS)}; }
};

#if DBSERVER_POSTGRESQL
// Hands over two connection strings, the reader's for serving and the owner's for seeding, so the
// rows can be written although the engine serves under the reader's.
class PostgresHarness final : public Harness {
  public:
    std::string problem() const override { return server_.problem(); }
    std::vector<std::string> args() const override {
        return {"--dsn", server_.reader_dsn(), "--seed", "--seed-dsn", server_.owner_dsn()};
    }
    bool restart() override { return server_.restart(); }

  private:
    dbserver_test::PostgresServer server_;
};
#endif

// The harness of each engine by its name: an engine added to the registry needs one here.
const std::map<std::string, std::function<std::unique_ptr<Harness>()>>& harnesses() {
    // Holds functions rather than harnesses, so a database server is set up only for a test that
    // asks for it.
    static const std::map<std::string, std::function<std::unique_ptr<Harness>()>> all = {
        {"sqlite", [] { return std::make_unique<SqliteHarness>(); }},
        {"toy", [] { return std::make_unique<ToyHarness>(); }},
#if DBSERVER_POSTGRESQL
        {"postgresql", [] { return std::make_unique<PostgresHarness>(); }},
#endif
    };
    return all;
}

// Every engine of the registry, with the toy engine added as a further engine would be.
std::vector<std::string> engine_names() {
    // The initialiser of a local static runs once, so repeated calls do not register the toy
    // engine twice.
    static const bool added = [] {
        dbserver::add_engine(dbserver_test::toy_engine());
        return true;
    }();
    (void)added;
    std::vector<std::string> names;
    for (const dbserver::EngineKind& kind : dbserver::engines()) {
        names.push_back(kind.name);
    }
    return names;
}

bool postgresql_installed() {
    std::error_code ec;
    // With the error code passed, a missing directory gives an empty iteration instead of an
    // exception, and the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb")) {
            return true;
        }
    }
    return false;
}

class EngineSuite : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // Only a missing installation skips the test. Once installed, a server that cannot be used
        // fails it through problem() below.
        if (GetParam() == "postgresql" && !postgresql_installed()) {
            GTEST_SKIP() << "PostgreSQL is not installed (scripts/install-deps installs it)";
        }
        const auto harness = harnesses().find(GetParam());
        ASSERT_NE(harness, harnesses().end())
            << "engine '" << GetParam() << "' has no harness in engine_suite_test.cpp";
        harness_ = harness->second();
        ASSERT_EQ(harness_->problem(), "");
        const dbserver::EngineKind* kind = dbserver::find_engine(GetParam());
        ASSERT_NE(kind, nullptr);

        args_ = {"dbServer", "--engine", GetParam(), "--seed-rows", std::to_string(ROWS)};
        for (const std::string& a : harness_->args()) {
            args_.push_back(a);
        }
        // The pointers are taken only after the last push_back, because growing args_ moves its
        // strings. args_ is a member so that the text they point to lasts as long as the options
        // do.
        std::vector<char*> argv;
        for (std::string& a : args_) {
            argv.push_back(a.data());
        }
        // Ends the array with a null pointer as main's argv does; the count passed on leaves it
        // out.
        argv.push_back(nullptr);
        options_ =
            std::make_unique<peer::Options>(static_cast<int>(args_.size()), argv.data(), "usage\n");
        ASSERT_EQ(dbserver::foreign_option(*kind, *options_), "");
        opened_ = kind->open(
            dbserver::EngineStart{*options_, TIME_LIMIT, ROWS, nullptr, false, [](auto&) {}});
        ASSERT_NE(opened_.engine, nullptr) << "status " << opened_.status;
        ASSERT_FALSE(opened_.serving.empty());
    }

    QueryResult run(const std::string& statement) { return opened_.engine->run(statement); }

    // The answer to `statement` once the engine answers again (after a time-out, a restart).
    QueryResult answer_again(const std::string& statement) {
        // Tries at once, then every 50 ms for up to 20 s. The last result is returned even if it
        // is a failure, so the caller's checks can show its text.
        const auto until = std::chrono::steady_clock::now() + 20s;
        QueryResult r = run(statement);
        while (!r.ok() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            r = run(statement);
        }
        return r;
    }

    // Members are destroyed in reverse order: the engine goes first, then the options and their
    // text, and the harness with its files or server last.
    std::unique_ptr<Harness> harness_;
    std::vector<std::string> args_;
    std::unique_ptr<peer::Options> options_;
    dbserver::OpenedEngine opened_;
};

// Its 30000 numbers have 138894 digits, which with 29999 line breaks makes 168893 characters. The
// answer's limit must lie below that for the cut to happen.
const std::string SERIES =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) "
    "SELECT x FROM c";
// Without a bound on x the count never completes, so only the time limit can end it.
const std::string ENDLESS =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_P(EngineSuite, AnswersWithTheSeedsRows) {
    struct Case {
        std::string statement;
        std::string text;
        std::size_t rows;
    };
    // For A = 7, B is 1999 - 7 = 1992. No match for A = -1 is still an answer of status rows, with
    // empty text and a count of 0.
    for (const Case& c : {Case{"SELECT A, B FROM iTable WHERE A = 7", "7|1992", 1},
                          Case{"SELECT A, B FROM iTable WHERE A = 1999", "1999|0", 1},
                          Case{"SELECT A, B FROM iTable WHERE A = -1", "", 0},
                          Case{"SELECT count(*) FROM iTable", "2000", 1}}) {
        const QueryResult r = run(c.statement);
        EXPECT_EQ(r.status, QueryStatus::rows) << c.statement << " -> " << r.text;
        EXPECT_EQ(r.text, c.text) << c.statement;
        EXPECT_EQ(r.rows, c.rows) << c.statement;
    }
}

TEST_P(EngineSuite, CutsTheAnswerAtItsLimitAndSaysSo) {
    const QueryResult r = run(SERIES);
    EXPECT_EQ(r.status, QueryStatus::cut) << r.text.substr(0, 80);
    EXPECT_LE(r.text.size(), dbserver::RESULT_MAX_CHARS);
    // A further row takes at most six characters, a line break and five digits, so an answer cut
    // between rows ends less than eight short of the limit.
    EXPECT_GT(r.text.size(), dbserver::RESULT_MAX_CHARS - 8);
    EXPECT_TRUE(r.text.starts_with("1\n2\n3\n")) << r.text.substr(0, 80);
    // A cut answer counts as a success, so answer_again would accept it too.
    EXPECT_TRUE(r.ok());
}

TEST_P(EngineSuite, EndsAStatementAtTheTimeLimitAndAnswersAfter) {
    const QueryResult r = run(ENDLESS);
    EXPECT_EQ(r.status, QueryStatus::timed_out) << r.text;
    EXPECT_TRUE(r.text.starts_with("ERROR: ")) << r.text;
    const QueryResult after = answer_again("SELECT A, B FROM iTable WHERE A = 7");
    EXPECT_EQ(after.status, QueryStatus::rows) << after.text;
    EXPECT_EQ(after.text, "7|1992");
}

TEST_P(EngineSuite, OnlyReads) {
    // The last statement begins like a query but would delete rows. An engine may refuse it as a
    // write or as bad syntax; either way it must be an error.
    for (const char* statement :
         {"INSERT INTO iTable (A, B) VALUES (-5, -5)", "DELETE FROM iTable",
          "UPDATE iTable SET B = 0", "CREATE TABLE t (x INTEGER)", "DROP TABLE iTable",
          "WITH d AS (DELETE FROM iTable RETURNING A) SELECT A FROM d"}) {
        const QueryResult r = run(statement);
        EXPECT_EQ(r.status, QueryStatus::error) << statement << " -> " << r.text;
        EXPECT_TRUE(r.text.starts_with("ERROR: ")) << statement << " -> " << r.text;
    }
    const QueryResult count = answer_again("SELECT count(*) FROM iTable");
    EXPECT_EQ(count.text, "2000");
    // The count shows that no row was added or deleted; B still being 1999 shows that the update
    // changed nothing.
    EXPECT_EQ(run("SELECT A, B FROM iTable WHERE A = 0").text, "0|1999");
}

TEST_P(EngineSuite, AnswersAgainOnceItsServerIsBack) {
    if (!harness_->restart()) {
        GTEST_SKIP() << "engine '" << GetParam() << "' connects to no server";
    }
    // The first tries may fail while the connection is being made again, hence the repeated
    // asking.
    const QueryResult r = answer_again("SELECT A, B FROM iTable WHERE A = 7");
    EXPECT_EQ(r.status, QueryStatus::rows) << r.text;
    EXPECT_EQ(r.text, "7|1992");
}

// The engine's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, EngineSuite, ::testing::ValuesIn(engine_names()),
                         [](const auto& param_info) { return param_info.param; });

}  // namespace
