// What the message handler asks of a database engine: one statement in, its answer out.
// The engines dbServer can serve are listed in engine_registry.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dbserver {

//! What became of one statement.
enum class QueryStatus {
    rows,       // every row of the result
    cut,        // rows up to the answer's limit: the result went on past it
    timed_out,  // ended by the time limit: text is its error text
    error,      // refused or failed: text is its error text
};

struct QueryResult {
    std::string text;  // the rows (see result_text.h) or "ERROR: <reason>"
    QueryStatus status = QueryStatus::error;
    std::size_t rows = 0;  // rows collected (before any cut)

    //! \brief True when text holds rows (all of them, or up to the cut).
    bool ok() const { return status == QueryStatus::rows || status == QueryStatus::cut; }
};

//! Not for use by two threads at once.
class Engine {
  public:
    virtual ~Engine() = default;
    //! \brief Runs exactly one reading statement and returns its rows, or a short error text.
    virtual QueryResult run(std::string_view statement) = 0;
};

}  // namespace dbserver
