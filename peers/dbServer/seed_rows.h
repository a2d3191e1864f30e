// The rows of the seeded table iTable, one definition for every engine that seeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dbserver {

struct SeedRow {
    std::int64_t id;   // 1 .. rows
    std::int64_t a;    // counts up from 0
    std::int64_t b;    // counts down to 0
    std::string name;  // "item-<a>"
    double value;      // a / 20: seconds into a run at the default Tick period, 50 ms
    const char* note;  // nullptr (NULL) in every tenth row, shows how NULL comes back
};

//! \brief Row `i` (from 0) of a table of `rows` rows: "where A = n" and "where B = n" each
//! find one row for every n below `rows`.
inline SeedRow seed_row(std::size_t i, std::size_t rows) {
    return SeedRow{static_cast<std::int64_t>(i + 1),
                   static_cast<std::int64_t>(i),
                   static_cast<std::int64_t>(rows - 1 - i),
                   "item-" + std::to_string(i),
                   static_cast<double>(i) / 20.0,
                   i % 10 == 0 ? nullptr : (i % 2 == 0 ? "even" : "odd")};
}

}  // namespace dbserver
