// The toy engine: exact statements only, rows in the answer form of result_text.h, cut at
// its limit, ended at the time limit; every other statement is refused.
#include "toy_engine.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "peer_udp.h"
#include "result_text.h"
#include "seed_rows.h"

namespace dbserver_test {

namespace {

using dbserver::QueryResult;
using dbserver::QueryStatus;

// The text after this prefix must be a whole number and nothing more. Matching is exact, so
// another letter case, a second space or a closing semicolon makes run() refuse the statement.
constexpr std::string_view BY_A = "SELECT A, B FROM iTable WHERE A = ";
constexpr std::string_view FIRST = "SELECT A, B FROM iTable LIMIT 1";
constexpr std::string_view COUNT = "SELECT count(*) FROM iTable";
// The counting statements share this beginning; what follows it decides whether run() answers a
// bounded series or counts until the time limit.
constexpr std::string_view SERIES =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c";
constexpr std::string_view UP_TO = " WHERE x < ";
constexpr std::string_view SERIES_END = ") SELECT x FROM c";
constexpr std::string_view ENDLESS_END = ") SELECT count(*) FROM c";

// The whole number `text` is, when it is one.
std::optional<long long> number(std::string_view text) {
    long long n = 0;
    // from_chars takes a leading minus but no blank or plus sign, and reports empty or overflowing
    // text through ec. It stops at the first character that is no digit, so the end check is what
    // rejects "5;" or "5 OR 1".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return n;
}

// Stores only the row count and the time limit. The rows themselves are made by seed_row() when a
// statement asks for them, so a large table costs no memory here.
class ToyEngine final : public dbserver::Engine {
  public:
    ToyEngine(std::size_t rows, std::chrono::milliseconds time_limit)
        : rows_(rows), time_limit_(time_limit) {}

    // Tries the exact statements first, then the prefixes. A statement with a known prefix but an
    // unreadable remainder falls through to the refusal at the end, so it gets an error and not an
    // empty result.
    QueryResult run(std::string_view statement) override {
        if (statement == FIRST) {
            return rows_of(0, rows_ > 0 ? 1 : 0);
        }
        if (statement == COUNT) {
            return answer(std::to_string(rows_), 1);
        }
        if (statement.starts_with(BY_A)) {
            const auto a = number(statement.substr(BY_A.size()));
            if (a) {
                // The value of A serves directly as the row index. With 100 rows, 99 finds a row,
                // while 100 and -1 give a result without rows, which is still a success.
                const bool found = *a >= 0 && static_cast<std::size_t>(*a) < rows_;
                return rows_of(found ? static_cast<std::size_t>(*a) : 0, found ? 1 : 0);
            }
        }
        if (statement.starts_with(SERIES)) {
            const std::string_view rest = statement.substr(SERIES.size());
            if (rest == ENDLESS_END) {
                return endless();
            }
            // UP_TO holds no closing parenthesis and SERIES_END begins with one, so the two cannot
            // overlap and the length computed below cannot wrap. From " WHERE x < 5) SELECT x FROM
            // c" the middle part is "5".
            if (rest.starts_with(UP_TO) && rest.ends_with(SERIES_END)) {
                const auto n = number(
                    rest.substr(UP_TO.size(), rest.size() - UP_TO.size() - SERIES_END.size()));
                if (n) {
                    // The bound is itself the last value: with x < 5 the recursion still adds one
                    // to 4, so the series is 1 to 5.
                    return series(*n);
                }
            }
        }
        return error("not authorized: the toy engine answers its few statements only",
                     QueryStatus::error);
    }

  private:
    static QueryResult answer(std::string text, std::size_t rows) {
        return QueryResult{std::move(text), QueryStatus::rows, rows};
    }
    static QueryResult error(const std::string& reason, QueryStatus status) {
        return QueryResult{"ERROR: " + reason, status, 0};
    }
    static QueryResult finish(dbserver::ResultText& out) {
        // Both are read before finish() is called; inside the braced list below, finish() would be
        // evaluated first.
        const bool cut = out.full();
        const std::size_t rows = out.rows();
        return QueryResult{out.finish(), cut ? QueryStatus::cut : QueryStatus::rows, rows};
    }
    // Does not check the range: callers must keep first + count within rows_. They ask for one row
    // at most, so there is no test for a full result as in series().
    QueryResult rows_of(std::size_t first, std::size_t count) const {
        dbserver::ResultText out;
        for (std::size_t i = first; i < first + count; ++i) {
            const dbserver::SeedRow row = dbserver::seed_row(i, rows_);
            out.begin_row();
            for (const std::int64_t v : {row.a, row.b}) {
                const std::string text = std::to_string(v);
                out.add_value(text.data(), text.size(), false);
            }
        }
        return finish(out);
    }
    static QueryResult series(long long last) {
        dbserver::ResultText out;
        // Stopping at a full result bounds the work whatever number the statement gives; finish()
        // then reports the status cut.
        for (long long x = 1; x <= last && !out.full(); ++x) {
            const std::string text = std::to_string(x);
            out.begin_row();
            out.add_value(text.data(), text.size(), false);
        }
        return finish(out);
    }
    // Counts until the time limit ends it.
    QueryResult endless() const {
        // The steady clock keeps a change of the system time from shortening or stretching the
        // wait. The clock is read before every step, so a limit of zero ends the loop at once.
        const auto until = std::chrono::steady_clock::now() + time_limit_;
        volatile unsigned long long counted = 0;
        while (std::chrono::steady_clock::now() < until) {
            counted = counted + 1;
        }
        return error("interrupted: ran longer than " + std::to_string(time_limit_.count()) + " ms",
                     QueryStatus::timed_out);
    }

    std::size_t rows_;
    std::chrono::milliseconds time_limit_;
};

dbserver::OpenedEngine open_toy(const dbserver::EngineStart& start) {
    dbserver::OpenedEngine opened;
    // The default of 100 is repeated in the usage text of toy_engine(); change both together.
    const long long rows = start.options.number("toy-rows", 100, 1, 1000000);
    auto engine = std::make_unique<ToyEngine>(static_cast<std::size_t>(rows), start.time_limit);
    // The check runs on the engine before it is handed over. When it fails, the engine is
    // destroyed on return and the result carries neither an engine nor a serving text.
    if (!dbserver::has_table(*engine, "the toy engine", "give --toy-rows a number of rows")) {
        return opened;
    }
    opened.engine = std::move(engine);
    opened.serving = "the toy engine (" + std::to_string(rows) + " rows)";
    return opened;
}

}  // namespace

// Only describes the engine; nothing is built until open is called. The option name listed here
// must be the one open_toy() reads.
dbserver::EngineKind toy_engine() {
    dbserver::EngineKind kind;
    kind.name = "toy";
    kind.source = "a table in memory";
    kind.options = {"toy-rows"};
    kind.usage = "  --toy-rows N            with --engine toy: rows of its table (default 100)\n";
    kind.open = open_toy;
    return kind;
}

}  // namespace dbserver_test
