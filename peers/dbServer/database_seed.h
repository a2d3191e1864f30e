// Creation and seeding of dbServer's database file on first run.
#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace dbserver {

// Rows for n = 0 .. 359999: five hours of one client's queries, one per Tick period
// (`TICK_PERIOD_MS`, 50 ms by default).
inline constexpr std::size_t DEFAULT_SEED_ROWS = 360000;

struct SeedReport {
    bool created = false;  // false: the file was already there and is left as it is
    std::size_t rows = 0;
    double seconds = 0.0;
    std::size_t stale_removed = 0;  // building files of ended processes that were removed
};

//! \brief Thrown when a stop was requested while seeding; nothing is left behind.
struct SeedStopped : std::runtime_error {
    SeedStopped() : std::runtime_error("stopped while seeding the database") {}
};

//! \brief Creates the database at `path` (and its parent directories) when no file is
//! there: table iTable (id, A, B, name, value, note), A and B indexed, `rows` rows such
//! that "where A = n" and "where B = n" each find one row for every n below `rows`.  The
//! file appears complete or not at all (built beside it, then renamed).  Throws
//! std::runtime_error with a one-line reason on failure, SeedStopped when `stop` (if
//! given) becomes true before the file is complete.  First removes the building files
//! ("<path>.building-<pid>") of processes that no longer run.
SeedReport ensure_database(const std::string& path, std::size_t rows = DEFAULT_SEED_ROWS,
                           const std::atomic<bool>* stop = nullptr);

}  // namespace dbserver
