// What the message handler asks of a database engine: one statement in, its answer text out.
// SQLite (query_engine.h) is the default; PostgreSQL (pg_engine.h) serves a shared database.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dbserver {

struct QueryResult {
    std::string text;      // the rows (see result_text.h) or "ERROR: <reason>"
    bool ok = false;       // false when text is an error text
    std::size_t rows = 0;  // rows collected (before any cut)
};

//! Not for use by two threads at once.
class Engine {
  public:
    virtual ~Engine() = default;
    //! \brief Runs exactly one reading statement and returns its rows, or a short error text.
    virtual QueryResult run(std::string_view statement) = 0;
};

}  // namespace dbserver
