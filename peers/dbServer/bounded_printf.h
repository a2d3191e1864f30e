// printf() and format() for the connection that runs network SQL, with the work of one call
// bounded.  SQLite's own formatter repeats a "%c" once per unit of its precision and checks
// no time limit inside the call, so "%.*c" with a precision of 10^9 runs for seconds even
// where the result is refused as too long.  These replacements refuse a format whose widths
// and precisions add up to more than a bound, and format everything else with SQLite's own
// formatter on a private in-memory connection, so that results stay SQLite's to the byte.
#pragma once

#include <sqlite3.h>

#include <cstddef>

namespace dbserver {

//! \brief Installs the bounded printf() and format() on `db`: a call whose widths and
//! precisions (literal or taken from the arguments by "*") add up to more than `bound`
//! fails with "printf width or precision above <bound>".  Returns false, with `db`
//! unchanged, when they cannot be installed.
bool install_bounded_printf(sqlite3* db, std::size_t bound);

//! \brief The sum of widths and precisions that the format `format` asks for with the
//! arguments `args` (the ones after the format), or nothing above `bound`: any value above
//! it gives bound + 1.  Formats with a conversion that the SQL printf() does not define
//! give bound + 1 too.
std::size_t printf_work(const unsigned char* format, int argc, sqlite3_value** args,
                        std::size_t bound);

}  // namespace dbserver
