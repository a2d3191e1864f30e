// The shape of a statement: its text with the plain integer literals taken out as
// parameters, so that "... where A = 5" and "... where A = 6" share one prepared statement.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbserver {

// Beyond this many literals a statement keeps its literals (and is prepared as it is).
inline constexpr std::size_t SHAPE_MAX_VALUES = 16;

// Whose lexical rules the statement is read by.  SQLite: comments do not nest, [name] and
// `name` are quoted names.  PostgreSQL: /* */ comments nest, E'' strings take backslash
// escapes, $tag$ ... $tag$ quotes text, $1 is a parameter, [ ] are subscripts.
enum class Dialect { Sqlite, Postgres };

struct StatementShape {
    std::string text;                   // the statement, each lifted literal a "?"
    std::vector<sqlite3_int64> values;  // the lifted literals in order, bound as 1, 2, ...
};

//! \brief Lifts the plain decimal integer literals (at most 18 digits) out of `statement`
//! into `shape`.  Only where a bound integer means exactly what the literal means: none
//! inside a select list (where its text becomes part of a result column's name); a
//! statement with ORDER BY, GROUP BY or a window (where an integer can name a result
//! column), with EXPLAIN (which shows the program), with a parameter of its own, with an
//! unterminated quote or comment, an unmatched ")", or with more than SHAPE_MAX_VALUES such
//! literals is left whole. Literals inside strings, quoted names, comments and other numbers (1.5,
//! 1e3, 0x1F) stay as they are.  Returns false, with `shape` unchanged, when nothing is lifted.
bool lift_integers(std::string_view statement, StatementShape* shape,
                   Dialect dialect = Dialect::Sqlite);

}  // namespace dbserver
