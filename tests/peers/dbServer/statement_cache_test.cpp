// Prepared statements kept for reuse: which literals a statement's shape lifts, and that an
// engine that keeps statements answers every statement byte for byte as one that prepares
// each afresh, on first use and from the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "database_seed.h"
#include "query_engine.h"
#include "statement_shape.h"
#include "temp_dir.h"

using dbserver::QueryEngine;
using dbserver::QueryResult;
using dbserver::StatementShape;
using namespace std::chrono_literals;

namespace {

struct ShapeCase {
    const char* statement;
    const char* shape;  // nullptr: left whole
    std::vector<sqlite3_int64> values;
};

TEST(StatementShape, LiftsOnlyPlainIntegerLiterals) {
    const ShapeCase cases[] = {
        {"select * from iTable where A = 5;", "select * from iTable where A = ?;", {5}},
        {"select * from iTable where B=359999", "select * from iTable where B=?", {359999}},
        {"select -5, 007, 123456789012345678;", "select -?, ?, ?;", {5, 7, 123456789012345678}},
        // Other numbers stay whole, and so do literals run into names or numbers.
        {"select 1.5, .5, 5., 1e3, 1E+3, 2e-1, 0x1F, A1, x1 from t where c = 2;",
         "select 1.5, .5, 5., 1e3, 1E+3, 2e-1, 0x1F, A1, x1 from t where c = ?;",
         {2}},
        {"select 1234567890123456789, 3;", "select 1234567890123456789, ?;", {3}},
        // Strings, quoted names, blobs and comments keep their digits.
        {"select '5', 'it''s 6', \"c7\", [c 8], `c9`, x'0A', 4 -- 10\n;",
         "select '5', 'it''s 6', \"c7\", [c 8], `c9`, x'0A', ? -- 10\n;",
         {4}},
        {"select /* 1 */ 2 /* 3 */;", "select /* 1 */ ? /* 3 */;", {2}},
        {"select group_concat(A) from iTable where A < 3;",
         "select group_concat(A) from iTable where A < ?;",
         {3}},
        // Where an integer may name a result column, nothing is lifted.
        {"select A from iTable where A < 3 order by 1;", nullptr, {}},
        {"select A, count(*) from iTable where A < 3 GROUP BY 1;", nullptr, {}},
        {"select row_number() over (partition by A) from iTable where A < 3;", nullptr, {}},
        {"select sum(A) over w from iTable where A < 3 window w as (rows 1 preceding);",
         nullptr,
         {}},
        // The statement's own parameters, an open quote or comment, no literal at all.
        {"select ? + 1;", nullptr, {}},
        {"select :a + 1, @b, $c;", nullptr, {}},
        {"select 'open + 1;", nullptr, {}},
        {"select 1 /* open", nullptr, {}},
        {"select name from iTable;", nullptr, {}},
        {"select 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17;", nullptr, {}},
    };
    for (const auto& c : cases) {
        StatementShape shape;
        shape.text = "untouched";
        const bool lifted = dbserver::lift_integers(c.statement, &shape);
        EXPECT_EQ(lifted, c.shape != nullptr) << c.statement;
        if (c.shape != nullptr) {
            EXPECT_EQ(shape.text, c.shape) << c.statement;
            EXPECT_EQ(shape.values, c.values) << c.statement;
        } else {
            EXPECT_EQ(shape.text, "untouched") << c.statement;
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
    EXPECT_EQ(got.ok, want.ok) << what;
    EXPECT_EQ(got.text, want.text) << what;
    EXPECT_EQ(got.rows, want.rows) << what;
}

TEST_F(StatementCacheTest, AnswersAreThoseOfAFreshPrepareOnFirstUseAndFromTheCache) {
    QueryEngine fresh(db_, 50ms, 0);
    QueryEngine cached(db_, 50ms);
    // Twice through the table: the second round finds each kept shape with other values
    // bound before (A = 6 after A = 5, the same shape) and still in the cache.
    for (int round = 0; round < 2; ++round) {
        for (const char* statement : SAME_ANSWER) {
            const QueryResult want = fresh.run(statement);
            expect_same(cached.run(statement), want, std::string("first: ") + statement);
            expect_same(cached.run(statement), want, std::string("again: ") + statement);
        }
    }
    EXPECT_EQ(fresh.cached_statements(), 0u);
    EXPECT_GT(cached.cached_statements(), 0u);
    EXPECT_LE(cached.cached_statements(), dbserver::STATEMENT_CACHE_SIZE);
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
                        .ok);
    }
    EXPECT_EQ(engine.cached_statements(), dbserver::STATEMENT_CACHE_SIZE);

    QueryEngine other(db_, 50ms);
    const char* failing[] = {
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;",
        "select abs(-9223372036854775807 - 1);",
        "select * from noSuchTable;",
    };
    for (const char* statement : failing) {
        EXPECT_FALSE(other.run(statement).ok) << statement;
    }
    const std::string long_statement =
        "select '" + std::string(dbserver::CACHED_STATEMENT_MAX_CHARS, 'x') + "';";
    EXPECT_TRUE(other.run(long_statement).ok);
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
        EXPECT_TRUE(engine.run("select * from iTable where A = 5;").ok);
        EXPECT_TRUE(engine.run("select name from iTable where B = 5;").ok);
        EXPECT_EQ(engine.cached_statements(), 2u);
        expect_same(engine.run(statement), fresh.run(statement), statement);
        EXPECT_EQ(engine.cached_statements(), 0u) << statement;
    }
}

}  // namespace
