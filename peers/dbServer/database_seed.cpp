// Builds the seeded database: one transaction, one prepared insert, the indexes made after
// the rows (faster than keeping them up to date row by row).
#include "database_seed.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace dbserver {

namespace {

class Db {
  public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            fail("cannot create");
        }
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql);
        }
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("seeding the database: " + what + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

void insert_rows(Db& db, std::size_t rows) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "INSERT INTO iTable (A, B, name, value, note) VALUES (?, ?, ?, ?, ?)",
                           -1, &insert, nullptr) != SQLITE_OK) {
        db.fail("prepare insert");
    }
    char name[32];
    for (std::size_t i = 0; i < rows; ++i) {
        // A counts up, B counts down: both run through 0 .. rows-1, one row each.
        const auto a = static_cast<sqlite3_int64>(i);
        const auto b = static_cast<sqlite3_int64>(rows - 1 - i);
        const int len = std::snprintf(name, sizeof name, "item-%zu", i);
        sqlite3_bind_int64(insert, 1, a);
        sqlite3_bind_int64(insert, 2, b);
        sqlite3_bind_text(insert, 3, name, len, SQLITE_STATIC);
        sqlite3_bind_double(insert, 4, static_cast<double>(i) / 20.0);  // seconds into a run
        if (i % 10 == 0) {
            sqlite3_bind_null(insert, 5);  // shows how NULL comes back
        } else {
            sqlite3_bind_text(insert, 5, i % 2 == 0 ? "even" : "odd", -1, SQLITE_STATIC);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            sqlite3_finalize(insert);
            db.fail("insert");
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

}  // namespace

SeedReport ensure_database(const std::string& path, std::size_t rows) {
    namespace fs = std::filesystem;
    SeedReport report;
    if (fs::exists(path)) {
        return report;
    }
    const auto start = std::chrono::steady_clock::now();
    const fs::path target(path);
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            throw std::runtime_error("cannot create directory '" + target.parent_path().string() +
                                     "': " + ec.message());
        }
    }
    // Unique per process, so two servers starting at once do not build into one file.
    const std::string building = path + ".building-" + std::to_string(getpid());
    fs::remove(building);
    try {
        Db db(building);
        db.exec("PRAGMA journal_mode = OFF");  // a half-built file is thrown away anyway
        db.exec("PRAGMA synchronous = OFF");
        db.exec("BEGIN");
        db.exec(
            "CREATE TABLE iTable (id INTEGER PRIMARY KEY, A INTEGER NOT NULL, B INTEGER NOT NULL, "
            "name TEXT, value REAL, note TEXT)");
        insert_rows(db, rows);
        db.exec("CREATE INDEX iTable_A ON iTable (A)");
        db.exec("CREATE INDEX iTable_B ON iTable (B)");
        db.exec("COMMIT");
    } catch (...) {
        fs::remove(building);
        throw;
    }
    std::error_code ec;
    fs::rename(building, path, ec);
    if (ec) {
        fs::remove(building);
        throw std::runtime_error("cannot move the new database to '" + path + "': " + ec.message());
    }
    report.created = true;
    report.rows = rows;
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace dbserver
