// The engines dbServer can serve, by the name --engine gives: each with the options it
// alone takes, their help lines, and how it opens its database.  SQLite is always built
// and the default; PostgreSQL is built with -DDBSERVER_POSTGRESQL=ON (the default).  An
// engine of its own needs its files and one line in engine_registry.cpp (or add_engine()).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace peer {
class Options;
}

namespace dbserver {

//! What an engine is opened with.
struct EngineStart {
    const peer::Options& options;  // the command line
    std::chrono::milliseconds time_limit;
    std::size_t seed_rows;                        // for a database that is seeded
    const std::atomic<bool>* stop;                // a stop request ends a seed; may be null
    bool metrics = false;                         // /metrics is served: the engine may add to it
    std::function<void(const std::string&)> log;  // one line, without newline
};

//! An engine opened: ready to serve, or refused with the lines said.
struct OpenedEngine {
    std::unique_ptr<Engine> engine;  // null: not served, the program ends with `status`
    int status = 2;
    std::string serving;                        // what the line "serving ...: ..." names
    std::function<std::string()> metrics_text;  // figures of its own for /metrics; may be empty
};

struct EngineKind {
    std::string name;                  // --engine NAME
    std::string source;                // what --help says it answers from ("PostgreSQL")
    std::vector<std::string> options;  // the options only this engine takes, without "--"
    std::string usage;                 // their help lines, each ending in '\n'
    //! Why a given option of another engine is wrong with this one, where the plain line
    //! ("--X is an option of --engine Y") says too little.
    std::map<std::string, std::string> refusals;
    //! Opens the database: says its lines (stdout), or the reason it cannot (stderr);
    //! may throw std::exception with a one-line reason.
    std::function<OpenedEngine(const EngineStart&)> open;
};

//! \brief Every engine, the default first.
const std::vector<EngineKind>& engines();
//! \brief The engine called `name`; nullptr when there is none.
const EngineKind* find_engine(const std::string& name);
//! \brief Adds an engine after the built-in ones (a test's engine).
void add_engine(EngineKind kind);
//! \brief The names as a line says them: "sqlite or postgresql".
std::string engine_names_text();
//! \brief The line of an option given that belongs to another engine than `kind`, or ""
//! when none is.
std::string foreign_option(const EngineKind& kind, const peer::Options& options);

//! \brief Whether `engine` reads the table iTable; when not, says on stderr
//! "dbServer: <where> has no usable table iTable (<reason>); <remedy>".
bool has_table(Engine& engine, const std::string& where, const std::string& remedy);

}  // namespace dbserver
