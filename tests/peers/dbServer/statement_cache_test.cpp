// Prepared statements kept for reuse: which literals a statement's shape lifts, and that an
// engine that keeps statements answers every statement byte for byte, with the same result
// column names, as the statement prepared as written, on first use and from the cache.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "database_seed.h"
#include "query_engine.h"
#include "result_text.h"
#include "statement_shape.h"
#include "temp_dir.h"

using dbserver::QueryEngine;
using dbserver::QueryResult;
using dbserver::StatementShape;
using namespace std::chrono_literals;

namespace {

enum class Read { ByBoth, BySqlite, ByPostgres };

struct ShapeCase {
    const char* statement;
    const char* shape;  // nullptr: left whole
    std::vector<sqlite3_int64> values;
    Read by = Read::ByBoth;  // the engines whose lexical rules give this shape
};

// The one table of both engines' lifters: each reads the statement as its own server does.
TEST(StatementShape, LiftsOnlyPlainIntegerLiterals) {
    const ShapeCase cases[] = {
        {"select * from iTable where A = 5;", "select * from iTable where A = ?;", {5}},
        {"select * from iTable where B=359999", "select * from iTable where B=?", {359999}},
        {"select * from t where c in (-5, 007, 123456789012345678);",
         "select * from t where c in (-?, ?, ?);",
         {5, 7, 123456789012345678}},
        // Other numbers stay whole, and so do literals run into names or numbers.
        {"select * from t where c in (1.5, .5, 5., 1e3, 1E+3, 2e-1, 0x1F, 1_0, A1, x1, 2);",
         "select * from t where c in (1.5, .5, 5., 1e3, 1E+3, 2e-1, 0x1F, 1_0, A1, x1, ?);",
         {2}},
        {"select * from t where c in (1234567890123456789, 3);",
         "select * from t where c in (1234567890123456789, ?);",
         {3}},
        // Strings, quoted names, blobs and comments keep their digits.
        {"select * from t where c in ('5', 'it''s 6', \"c7\", [c 8], `c9`, x'0A', 4) -- 10\n;",
         "select * from t where c in ('5', 'it''s 6', \"c7\", [c 8], `c9`, x'0A', ?) -- 10\n;",
         {4},
         Read::BySqlite},
        {"select * from t where c in ('5', 'it''s 6', \"c7\", x'0A', 4) -- 10\n;",
         "select * from t where c in ('5', 'it''s 6', \"c7\", x'0A', ?) -- 10\n;",
         {4}},
        // PostgreSQL has no quoted names in [ ] or ` `: a subscript, and no token.
        {"select * from t where a[2] = 3;",
         "select * from t where a[?] = ?;",
         {2, 3},
         Read::ByPostgres},
        {"select * from t where c = `c9`;", nullptr, {}, Read::ByPostgres},
        // Comments nest in PostgreSQL, not in SQLite.
        {"select A from t where A = 5 /* /* 6 */ 7 */;",
         "select A from t where A = ? /* /* 6 */ ? */;",
         {5, 7},
         Read::BySqlite},
        {"select A from t where A = 5 /* /* 6 */ 7 */;",
         "select A from t where A = ? /* /* 6 */ 7 */;",
         {5},
         Read::ByPostgres},
        {"select A from iTable where A < 5 /* /* */ -- */ order by\n 1 desc",
         "select A from iTable where A < ? /* /* */ -- */ order by\n ? desc",
         {5, 1},
         Read::BySqlite},
        {"select A from iTable where A < 5 /* /* */ -- */ order by\n 1 desc",
         nullptr,
         {},
         Read::ByPostgres},
        {"select A from t where A = 5 /* /* */", nullptr, {}, Read::ByPostgres},
        // PostgreSQL's dollar quotes and E'' strings with backslash escapes.
        {"select A from t where c = $$ 5 $$ and d = $q$ it's 6 $q$ and A = 7;",
         "select A from t where c = $$ 5 $$ and d = $q$ it's 6 $q$ and A = ?;",
         {7},
         Read::ByPostgres},
        {"select A from t where c = $q$ 5 $$ 6 $q$ and A = $1;", nullptr, {}, Read::ByPostgres},
        {"select A from t where c = $$ 5 ;", nullptr, {}, Read::ByPostgres},
        {"select A from t where c = E'it\\'s 5' and d = e'\\\\' and A = 6;",
         "select A from t where c = E'it\\'s 5' and d = e'\\\\' and A = ?;",
         {6},
         Read::ByPostgres},
        {"select A from t where c = E'\\' order by 1 --' and A = 6;",
         "select A from t where c = E'\\' order by 1 --' and A = ?;",
         {6},
         Read::ByPostgres},
        {"select A from t where c = E'a\\' and A = 5;", nullptr, {}, Read::ByPostgres},
        {"select A from t where c = 'a\\' and A = 5;",
         "select A from t where c = 'a\\' and A = ?;",
         {5}},
        {"select * from t where /* 1 */ c = 2 /* 3 */;",
         "select * from t where /* 1 */ c = ? /* 3 */;",
         {2}},
        {"select group_concat(A) from iTable where A < 3;",
         "select group_concat(A) from iTable where A < ?;",
         {3}},
        // Nothing inside a select list, at any depth: a literal there is part of a result
        // column's name.  Lifted after it ends (FROM, WHERE, HAVING, LIMIT, a compound's
        // next select) and after the parenthesis that holds it.
        {"select 5, -5, 5*2, 007, (5), 5 as five, f(5) from t;", nullptr, {}},
        {"select 5*2, A from t where A = 5;", "select 5*2, A from t where A = ?;", {5}},
        {"select \"5*2\" from (select 5*2);", nullptr, {}},
        {"select * from (select 5) natural join (select 6) where 7;",
         "select * from (select 5) natural join (select 6) where ?;",
         {7}},
        {"select (select A from t where A = 5) from t where B = 6;",
         "select (select A from t where A = 5) from t where B = ?;",
         {6}},
        {"select A from t where A in (select 5) and exists (select 6) and B = (7);",
         "select A from t where A in (select 5) and exists (select 6) and B = (?);",
         {7}},
        {"select * from (select A from t where A = 5 limit 6) where A > 7 union select 8 from "
         "t where 9 intersect select A from t having 1 except select 2 limit 3;",
         "select * from (select A from t where A = ? limit ?) where A > ? union select 8 from "
         "t where ? intersect select A from t having ? except select 2 limit ?;",
         {5, 6, 7, 9, 1, 3}},
        // FROM inside "IS [NOT] DISTINCT FROM" does not end the select list.
        {"select 1 is distinct from 2, 3 is not distinct /* x */ from 4 from t where A = 5;",
         "select 1 is distinct from 2, 3 is not distinct /* x */ from 4 from t where A = ?;",
         {5}},
        {"SELECT A FROM t WHERE A = 5 UNION ALL SELECT 6;",
         "SELECT A FROM t WHERE A = ? UNION ALL SELECT 6;",
         {5}},
        // Where an integer may name a result column, nothing is lifted.
        {"select A from iTable where A < 3 order by 1;", nullptr, {}},
        {"select A, count(*) from iTable where A < 3 GROUP BY 1;", nullptr, {}},
        {"select row_number() over (partition by A) from iTable where A < 3;", nullptr, {}},
        {"select sum(A) over w from iTable where A < 3 window w as (rows 1 preceding);",
         nullptr,
         {}},
        // The program listed loads a literal otherwise than a parameter.
        {"explain select A from iTable where A = 5;", nullptr, {}},
        {"EXPLAIN QUERY PLAN select A from iTable where A = 5;", nullptr, {}},
        // The statement's own parameters, an open quote or comment, no literal at all.
        {"select ? + 1;", nullptr, {}},
        {"select :a + 1, @b, $c;", nullptr, {}},
        {"select 'open + 1;", nullptr, {}},
        {"select 1 /* open", nullptr, {}},
        {"select name from iTable;", nullptr, {}},
        {"select * from t where c in (1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17);", nullptr, {}},
        {"select A from t where A = 1);", nullptr, {}},
    };
    for (const auto& c : cases) {
        for (const auto dialect : {dbserver::Dialect::Sqlite, dbserver::Dialect::Postgres}) {
            if (c.by != Read::ByBoth &&
                (c.by == Read::BySqlite) != (dialect == dbserver::Dialect::Sqlite)) {
                continue;
            }
            const char* by = dialect == dbserver::Dialect::Sqlite ? " (SQLite)" : " (PostgreSQL)";
            StatementShape shape;
            shape.text = "untouched";
            const bool lifted = dbserver::lift_integers(c.statement, &shape, dialect);
            EXPECT_EQ(lifted, c.shape != nullptr) << c.statement << by;
            if (c.shape != nullptr) {
                EXPECT_EQ(shape.text, c.shape) << c.statement << by;
                EXPECT_EQ(shape.values, c.values) << c.statement << by;
            } else {
                EXPECT_EQ(shape.text, "untouched") << c.statement << by;
            }
        }
    }
}

class StatementCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { dbserver::ensure_database(db_, 2000); }

    test_support::TempDir dir_;
    std::string db_ = dir_.file("db.sqlite");
};

// Statements whose answer does not depend on chance or time, covering lifted literals in
// every role, forms that are left whole, forms whose lifted shape SQLite refuses, and errors.
const char* const SAME_ANSWER[] = {
    "select * from iTable where A = 5;",
    "select * from iTable where A = 6;",
    "select * from iTable where B = 1994;",
    "select * from iTable where A = -1;",
    "select 1, NULL, 'x';",
    "select 5;",
    "select typeof(5), 5 = '5', '5' = 5, 5 = 5.0, A = '5' from iTable where A = 5;",
    "select name from iTable where name = 5;",
    "select count(*) from iTable where A < 100;",
    "select count(*) from iTable where A < 101;",
    "select A from iTable where A < 3 order by A;",
    "select A from iTable where A between 10 and 12;",
    "select A, B from iTable where A > 1990 or B > 1995;",
    "select A from iTable where A in (3, 1, 2);",
    "select A from iTable where B in (select B from iTable where A < 4);",
    "select -5, - 5, -(5), +5, 007, 1.5, .5, 5., 1e3, 1E+3, 0x1F, 123456789012345678, "
    "1234567890123456789, 9223372036854775807, 9223372036854775808, -9223372036854775808;",
    "select 'it''s 5', x'35', \"A\", [B] from iTable where A = 5;",
    "select A from iTable where A = 5 -- 6\n;",
    "select /* 7 */ A from iTable where A = 8;",
    "select A1 from (select A as A1 from iTable where A = 9);",
    "select count(*) from iTable where 0;",
    "select count(*) from iTable where 1;",
    "select A from iTable where A = 5 and 0;",
    "select A from iTable limit 2 offset 3;",
    "select A from iTable limit 0;",
    "select substr('abcdef', 2, 3), abs(-7), round(2.5), max(1, 2, 3), printf('%05d', 42), "
    "char(65, 66), 7 / 2, 7 % 3, 1 << 3;",
    "select cast(5 as text), cast('5' as integer), cast(A as varchar(10)) from iTable where A = 5;",
    "select likelihood(A = 5, 0.5), likely(A = 5) from iTable where A = 5;",
    "select A from iTable where A = 5 union select A from iTable where A = 6;",
    "select A from iTable where A = 5 union all select A from iTable where A = 5;",
    "with t(x) as (select 5) select x + 1 from t;",
    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5) "
    "select group_concat(x) from c;",
    "select A, count(*) from iTable where A < 5 group by A;",
    "select A, row_number() over (order by A desc) from iTable where A < 3;",
    "select printf('%.*c', 10, 'x'), length(zeroblob(10)), hex(zeroblob(2));",
    "select count(*), group_concat(sql) from sqlite_stmt;",
    "select iif(A = 5, 1, 2), case A when 5 then 10 else 20 end from iTable where A < 7;",
    // Errors, with their texts.
    "select * from iTable where A = ?;",
    "select * from iTable where A = :a;",
    "select * from iTable where A = 5; select 2;",
    "select * from iTable where A = 5; delete from iTable;",
    "selec 5;",
    "select * from noSuchTable where A = 5;",
    "select noSuchColumn from iTable where A = 5;",
    "select 'open 5;",
    "select 5 /* open",
    "insert into iTable (A, B) values (1, 2);",
    "select load_extension('x', 5);",
    "select abs(-9223372036854775807 - 1);",
    "select zeroblob(1000000000);",
    "select printf('%.*c', 1000000000, 'x');",
    "select A from iTable order by 7;",
    "select likelihood(A, 1) from iTable where A = 5;",
    "select max(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1);",
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;",
};

void expect_same(const QueryResult& got, const QueryResult& want, const std::string& what) {
    EXPECT_EQ(got.ok(), want.ok()) << what;
    EXPECT_EQ(got.text, want.text) << what;
    EXPECT_EQ(got.rows, want.rows) << what;
}

// An engine that keeps nothing prepares each statement as written, under the same limits
// and authorizer: the reference for statements that those refuse or cut short.
TEST_F(StatementCacheTest, AnswersAreThoseOfAFreshPrepareOnFirstUseAndFromTheCache) {
    QueryEngine fresh(db_, 50ms, 0);
    QueryEngine cached(db_, 50ms);
    // Twice through the table: the second round finds each kept shape with other values
    // bound before (A = 6 after A = 5, the same shape) and still in the cache.
    for (int round = 0; round < 2; ++round) {
        for (const char* statement : SAME_ANSWER) {
            const QueryResult want = fresh.run(statement);
            const auto names = fresh.column_names(statement);
            expect_same(cached.run(statement), want, std::string("first: ") + statement);
            EXPECT_EQ(cached.column_names(statement), names) << statement;
            expect_same(cached.run(statement), want, std::string("again: ") + statement);
        }
    }
    EXPECT_EQ(fresh.cached_statements(), 0u);
    EXPECT_GT(cached.cached_statements(), 0u);
    EXPECT_LE(cached.cached_statements(), dbserver::STATEMENT_CACHE_SIZE);
}

// What the sqlite3 library answers for the statement as written, on a connection of its
// own: the rows in the engine's text form, and the result columns' names.
struct AsWritten {
    QueryResult result;
    std::vector<std::string> names;
};

AsWritten as_written(const std::string& db, const char* statement) {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    AsWritten w;
    if (sqlite3_prepare_v2(conn, statement, -1, &stmt, nullptr) == SQLITE_OK) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            w.names.emplace_back(sqlite3_column_name(stmt, c));
        }
        dbserver::ResultText out;
        int rc = SQLITE_DONE;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            out.begin_row();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                out.add_value(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)),
                              sqlite3_column_type(stmt, c) == SQLITE_NULL);
            }
        }
        w.result.status =
            rc == SQLITE_DONE ? dbserver::QueryStatus::rows : dbserver::QueryStatus::error;
        w.result.rows = out.rows();
        w.result.text = w.result.ok() ? out.finish() : "";
    }
    if (!w.result.ok()) {
        w.result.text = std::string("ERROR: ") + sqlite3_errmsg(conn);
        w.result.rows = 0;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return w;
}

// Statements whose meaning rests on the names of result columns, which a literal of a
// select list gives (a quoted "5", NATURAL JOIN, USING, a compound's first select,
// subqueries at every depth), beside the clients' statements and the forms that already
// agreed: every one answers (or fails), and names its columns, as the statement as written.
const char* const AS_WRITTEN[] = {
    // Each once answered otherwise from the kept statements.
    "select \"5*2\" from (select 5*2);",
    "select typeof(\"5\") from (select 5);",
    "select * from (select 5) natural join (select 6);",
    "select count(*) from (select 1) natural join (select 2);",
    "select \"1\" from (select 1 union all select 2);",
    "select count(*) from iTable where name like 5;",
    "select 5, 5*2, -5, +5, (5), 007, 5 as five, 5 five, abs(5) from iTable where A = 5;",
    "select \"?\", \"-5\", \"5\" from (select -5, 5);",
    "select x.\"5\" + 1 from (select 5) as x;",
    "select * from (select 5, 6), (select 7);",
    "select * from (select 5) natural join (select 5);",
    "select * from (select 5 union select 6) natural join (select 5);",
    "select * from (select 5) join (select 5) using (\"5\");",
    "select \"5\" from (select 5), (select 6);",
    "select \"5\" from (select 5), (select 5);",
    "with t as (select 5) select \"5\" from t;",
    "with t(x) as (select 5) select x, \"5\" from t;",
    "select (select \"5\" from (select 5)) from iTable where A = 1;",
    "select exists (select * from (select 5) natural join (select 6));",
    "select A from iTable where A in (select \"7\" from (select 7));",
    "select count(*) from (select A, 5 from iTable where A < 10) natural join "
    "(select A, 5 from iTable where A < 20);",
    "select 1 is not distinct from 5, 2 is distinct from 2 from iTable where A = 4;",
    "select A from iTable where A = 5 union select 6;",
    "select 6 union select A from iTable where A = 5;",
    "select * from (select 5 as A) natural join iTable;",
    "select * from iTable natural join (select 5 as A, 4 as id);",
    // The program and the plan listed.
    "explain select A from iTable where A = 5;",
    "explain query plan select A from iTable where B = 5;",
    // Ordinals, LIMIT and OFFSET.
    "select A, B from iTable where A < 5 order by 2 limit 2;",
    "select A, count(*) from iTable where A < 3 group by 1;",
    "select A from iTable where A < 7 limit 3 offset 2;",
    "select * from (select A from iTable where A < 7 limit 3) where A > 0;",
    "select A from iTable where A < 10 limit 2, 3;",
    // The clients' statements and others that already agreed.
    "select * from iTable where A = 5;",
    "select * from iTable where B = 1994;",
    "select * from iTable where A = -1;",
    "select A, B, name from iTable where A between 10 and 12;",
    "select A from iTable where A in (3, 1, 2);",
    "select count(*), sum(A), max(B) from iTable where A < 100;",
    "select typeof(A), A = '5', name = 5 from iTable where A = 5;",
    "select name from iTable where name = 'item-5' and A = 5;",
    "select A1 from (select A as A1 from iTable where A = 9);",
    "select t.A, u.B from iTable t join iTable u on u.A = t.A + 1 where t.A = 7;",
    "select A from iTable where A = 5 and 0;",
    "select count(*) from iTable where 1;",
    "select iif(A = 5, 1, 2), case A when 5 then 10 else 20 end from iTable where A < 7;",
    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5) "
    "select group_concat(x) from c;",
    "select A from iTable where B in (select B from iTable where A < 4);",
};

TEST_F(StatementCacheTest, NamesAndAnswersAreThoseOfTheStatementAsWritten) {
    QueryEngine cached(db_, 2s);
    for (int round = 0; round < 2; ++round) {
        for (const char* statement : AS_WRITTEN) {
            const AsWritten want = as_written(db_, statement);
            expect_same(cached.run(statement), want.result, std::string("first: ") + statement);
            EXPECT_EQ(cached.column_names(statement), want.names) << statement;
            expect_same(cached.run(statement), want.result, std::string("again: ") + statement);
        }
    }
}

TEST_F(StatementCacheTest, OneKeptStatementAnswersEachRequestWithItsOwnValues) {
    QueryEngine engine(db_, 2s);
    for (int n = 0; n < 50; ++n) {
        const std::string q = "select * from iTable where A = " + std::to_string(n) + ";";
        const QueryResult r = engine.run(q);
        const std::string note = n % 10 == 0 ? "" : (n % 2 == 0 ? "even" : "odd");
        EXPECT_EQ(r.text.substr(0, r.text.find("|item")),
                  std::to_string(n + 1) + "|" + std::to_string(n) + "|" + std::to_string(1999 - n))
            << q;
        EXPECT_EQ(r.rows, 1u) << q;
    }
    EXPECT_EQ(engine.cached_statements(), 1u);
}

TEST_F(StatementCacheTest, TheCacheIsBoundedAndKeepsNoFailedOrLongStatement) {
    QueryEngine engine(db_, 50ms);
    for (std::size_t i = 0; i < 3 * dbserver::STATEMENT_CACHE_SIZE; ++i) {
        const std::string column = i % 2 == 0 ? "A" : "B";
        EXPECT_TRUE(engine
                        .run("select " + column + ", '" + std::to_string(i) + "' from iTable " +
                             "where A = 1;")
                        .ok());
    }
    EXPECT_EQ(engine.cached_statements(), dbserver::STATEMENT_CACHE_SIZE);

    QueryEngine other(db_, 50ms);
    const char* failing[] = {
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;",
        "select abs(-9223372036854775807 - 1);",
        "select * from noSuchTable;",
    };
    for (const char* statement : failing) {
        EXPECT_FALSE(other.run(statement).ok()) << statement;
    }
    const std::string long_statement =
        "select '" + std::string(dbserver::CACHED_STATEMENT_MAX_CHARS, 'x') + "';";
    EXPECT_TRUE(other.run(long_statement).ok());
    EXPECT_EQ(other.cached_statements(), 0u);
}

// The connection's table of prepared statements would show what the cache keeps (and so
// what the other client asked): a statement that may read it empties the cache first, and
// answers as it does on a connection that keeps nothing.
TEST_F(StatementCacheTest, AStatementNamingTheTableOfPreparedStatementsFindsTheCacheEmpty) {
    QueryEngine fresh(db_, 2s, 0);
    QueryEngine engine(db_, 2s);
    for (const char* statement :
         {"select count(*) from sqlite_stmt;", "select sql from \"SQLITE_STMT\" where 1;"}) {
        EXPECT_TRUE(engine.run("select * from iTable where A = 5;").ok());
        EXPECT_TRUE(engine.run("select name from iTable where B = 5;").ok());
        EXPECT_EQ(engine.cached_statements(), 2u);
        expect_same(engine.run(statement), fresh.run(statement), statement);
        EXPECT_EQ(engine.cached_statements(), 0u) << statement;
    }
}

}  // namespace
