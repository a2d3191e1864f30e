// Builds the seeded database: one transaction, one prepared insert, the indexes made after
// the rows (faster than keeping them up to date row by row).
#include "database_seed.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "seed_rows.h"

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

// How often the insert loop looks at the stop flag: often enough to end within a few ms.
constexpr std::size_t STOP_CHECK_ROWS = 4096;

void check_stop(const std::atomic<bool>* stop) {
    if (stop != nullptr && stop->load()) {
        throw SeedStopped();
    }
}

void insert_rows(Db& db, std::size_t rows, const std::atomic<bool>* stop) {
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "INSERT INTO iTable (A, B, name, value, note) VALUES (?, ?, ?, ?, ?)",
                           -1, &insert, nullptr) != SQLITE_OK) {
        db.fail("prepare insert");
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (i % STOP_CHECK_ROWS == 0 && stop != nullptr && stop->load()) {
            sqlite3_finalize(insert);
            throw SeedStopped();
        }
        const SeedRow row = seed_row(i, rows);
        sqlite3_bind_int64(insert, 1, row.a);
        sqlite3_bind_int64(insert, 2, row.b);
        sqlite3_bind_text(insert, 3, row.name.data(), static_cast<int>(row.name.size()),
                          SQLITE_STATIC);
        sqlite3_bind_double(insert, 4, row.value);
        if (row.note == nullptr) {
            sqlite3_bind_null(insert, 5);
        } else {
            sqlite3_bind_text(insert, 5, row.note, -1, SQLITE_STATIC);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            sqlite3_finalize(insert);
            db.fail("insert");
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

// The pid of a building file of `name` ("<name>.building-<digits>"), or 0.
pid_t building_pid(const std::string& file, const std::string& name) {
    const std::string stem = name + ".building-";
    if (file.size() <= stem.size() || file.compare(0, stem.size(), stem) != 0 ||
        file.size() - stem.size() > 9) {
        return 0;
    }
    pid_t pid = 0;
    for (std::size_t i = stem.size(); i < file.size(); ++i) {
        if (file[i] < '0' || file[i] > '9') {
            return 0;
        }
        pid = pid * 10 + (file[i] - '0');
    }
    return pid;
}

// A server killed while seeding leaves its building file: remove those of processes that
// no longer run (a live one, perhaps another server seeding now, keeps its file).
std::size_t remove_stale_building_files(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t pid = building_pid(it->path().filename().string(), name);
        if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code remove_ec;
            removed += fs::remove(it->path(), remove_ec) ? 1 : 0;
        }
    }
    return removed;
}

}  // namespace

SeedReport ensure_database(const std::string& path, std::size_t rows,
                           const std::atomic<bool>* stop) {
    namespace fs = std::filesystem;
    SeedReport report;
    report.stale_removed = remove_stale_building_files(fs::path(path));
    if (fs::exists(path)) {
        return report;
    }
    const auto start = std::chrono::steady_clock::now();
    const fs::path target(path);
    check_stop(stop);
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
        insert_rows(db, rows, stop);
        check_stop(stop);
        db.exec("CREATE INDEX iTable_A ON iTable (A)");
        check_stop(stop);
        db.exec("CREATE INDEX iTable_B ON iTable (B)");
        check_stop(stop);
        db.exec("COMMIT");
        // Write-ahead log: another process may update the file while dbServer serves it,
        // neither waiting for the other, and each request reads one committed state.
        db.exec("PRAGMA journal_mode = WAL");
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
