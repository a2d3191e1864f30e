// libFuzzer target of dbServer's kept prepared statements: the input is one statement, run
// on an engine that prepares every statement as written and, twice, on one that keeps them
// (the second run comes from its cache, after the statements before it).  The answers must
// be the same to the byte, and so must the names of the result columns.  Where the outcome may
// depend on chance, the clock or how long a run took (random values, the time functions, the time
// limit, the process-wide heap limit), only the first run's form is checked.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_database.h"
#include "query_engine.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool contains_word(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < word.size() && same; ++j) {
            char c = text[i + j];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            same = c == word[j];
        }
        if (same) {
            return true;
        }
    }
    return false;
}

// Words of the functions whose value is not the same on every call.
bool may_vary(std::string_view statement) {
    for (const char* word : {"random", "now", "date", "time", "julianday", "strftime", "current_",
                             "changes", "sqlite_stmt", "dbstat", "unixepoch"}) {
        if (contains_word(statement, word)) {
            return true;
        }
    }
    return false;
}

bool depends_on_resources(const dbserver::QueryResult& r) {
    return !r.ok() && (r.text.find("interrupted") != std::string::npos ||
                       r.text.find("out of memory") != std::string::npos);
}

std::unique_ptr<dbserver::QueryEngine> g_fresh;
std::unique_ptr<dbserver::QueryEngine> g_kept;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string path = fuzz_support::make_fuzz_database("dbserver-cache-fuzz", [] {
        g_fresh.reset();
        g_kept.reset();
    });
    g_fresh = std::make_unique<dbserver::QueryEngine>(path, dbserver::DEFAULT_TIME_LIMIT, 0);
    g_kept = std::make_unique<dbserver::QueryEngine>(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string statement(reinterpret_cast<const char*>(data), size);
    const dbserver::QueryResult want = g_fresh->run(statement);
    require(want.ok() || want.text.rfind("ERROR: ", 0) == 0);
    const bool comparable = !may_vary(statement) && !depends_on_resources(want);
    const std::vector<std::string> names = g_fresh->column_names(statement);
    for (int run = 0; run < 2; ++run) {
        const dbserver::QueryResult got = g_kept->run(statement);
        require(got.ok() || got.text.rfind("ERROR: ", 0) == 0);
        if (comparable && !depends_on_resources(got)) {
            require(got.ok() == want.ok() && got.text == want.text && got.rows == want.rows);
        }
        // The names do not depend on chance, only on the statement prepared.
        if (!depends_on_resources(want)) {
            require(g_kept->column_names(statement) == names);
        }
    }
    require(g_kept->cached_statements() <= dbserver::STATEMENT_CACHE_SIZE);
    return 0;
}
