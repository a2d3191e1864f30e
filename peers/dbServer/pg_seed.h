// Creating and filling the seeded table iTable in a PostgreSQL database where it is missing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "database_seed.h"

namespace dbserver {

//! \brief Connects with `dsn` (a role that may create tables there) and, when the database
//! has no table iTable, creates it with the seed's rows (COPY), its A and B indexes, and
//! grants SELECT on it to `reader` when that is another role.  All in one transaction, so
//! that the table appears complete or not at all.  The columns are typed so that the rows
//! read as the SQLite engine reads its own (value as numeric in SQLite's text of the
//! number).  Two seeds take turns by an advisory lock, waited for at most `lock_wait`.
//! Throws std::runtime_error with a one-line reason, SeedStopped when `stop` becomes true
//! first (also while it waits for the lock).
SeedReport ensure_pg_table(const std::string& dsn, const std::string& reader,
                           std::size_t rows = DEFAULT_SEED_ROWS,
                           const std::atomic<bool>* stop = nullptr,
                           std::chrono::milliseconds lock_wait = std::chrono::minutes(2));

}  // namespace dbserver
