// A real PostgreSQL server for one test case (each runs in a process of its own), started by
// scripts/lib/postgres.sh in a folder of its own (Unix socket only) and stopped with it; a
// test process that dies first has its server stopped by the next start.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace dbserver_test {

class PostgresServer {
  public:
    //! \brief Starts the server; dir() is empty (and problem() says why) when it failed.
    PostgresServer() {
        std::string out;
        if (!shell("d=$(postgres_folder) && postgres_start \"$d\" && echo \"$d\"", &out) ||
            out.empty()) {
            problem_ = "the PostgreSQL server did not start: " + out;
            return;
        }
        // The folder is the last line: a line before it may tell of a stale folder removed.
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        dir_ = out.substr(out.rfind('\n') + 1);
    }
    ~PostgresServer() {
        if (!dir_.empty()) {
            shell("postgres_stop '" + dir_ + "'", nullptr);
        }
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& problem() const { return problem_; }
    std::string dsn(const std::string& role) const {
        return "host=" + dir_ + " dbname=dbserver user=" + role;
    }
    std::string owner_dsn() const { return dsn("dbserver_owner"); }
    std::string reader_dsn() const { return dsn("dbserver_reader"); }

    //! \brief Stops the server (fast) and starts it again; true when it is back.
    bool restart() const { return shell("postgres_restart '" + dir_ + "'", nullptr); }

    //! \brief The first value of `sql` run by the owner, or "" on failure.
    std::string owner_value(const std::string& sql) const {
        PGconn* c = PQconnectdb(owner_dsn().c_str());
        std::string value;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
                value = PQgetvalue(r, 0, 0);
            }
            PQclear(r);
        }
        PQfinish(c);
        return value;
    }

    //! \brief Runs `sql` as the owner; true when it succeeded.
    bool owner_exec(const std::string& sql) const {
        PGconn* c = PQconnectdb(owner_dsn().c_str());
        bool ok = false;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok;
    }

    //! \brief Runs `command` in bash with scripts/lib/<script> sourced; its output (with
    //! its errors) into `out` when given, and whether it succeeded.
    static bool script_shell(const std::string& script, const std::string& command,
                             std::string* out) {
        // This process owns the server: a later start stops it if this one dies first.
        const std::string line = "POSTGRES_OWNER_PID=" + std::to_string(getpid()) +
                                 " bash -c 'source \"" TEST_SOURCE_DIR "/scripts/lib/" + script +
                                 "\" && " + escape(command) + "' 2>&1";
        FILE* p = popen(line.c_str(), "r");
        if (p == nullptr) {
            return false;
        }
        char buf[512];
        std::string text;
        while (std::fgets(buf, sizeof buf, p) != nullptr) {
            text += buf;
        }
        const int rc = pclose(p);
        if (out != nullptr) {
            *out = text;
        }
        return rc == 0;
    }

  private:
    static bool shell(const std::string& command, std::string* out) {
        return script_shell("postgres.sh", command, out);
    }

    // For a single-quoted bash -c argument.
    static std::string escape(const std::string& s) {
        std::string e;
        for (char c : s) {
            e += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return e;
    }

    std::string dir_;
    std::string problem_;
};

}  // namespace dbserver_test
