// The registry of engines.  One line per built-in engine below.
#include "engine_registry.h"

#include <cstdio>

#include "peer_udp.h"

namespace dbserver {

// Holds one process-wide list of database engines and answers the program's questions about it:
// which engine a name means, how the names read in a sentence, and whether a given option belongs
// to some other engine. Everything goes through the same list, built-in engines first, so its
// front element serves as the default.
EngineKind sqlite_engine();  // sqlite_kind.cpp
#if DBSERVER_POSTGRESQL
EngineKind postgresql_engine();  // pg_kind.cpp
#endif

namespace {

std::vector<EngineKind>& registry() {
    static std::vector<EngineKind> kinds = {
        sqlite_engine(),
#if DBSERVER_POSTGRESQL
        postgresql_engine(),
#endif
    };
    return kinds;
}

}  // namespace

const std::vector<EngineKind>& engines() {
    return registry();
}

const EngineKind* find_engine(const std::string& name) {
    for (const EngineKind& kind : registry()) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

void add_engine(EngineKind kind) {
    // May move the list's elements, so a pointer from find_engine() taken earlier must not be used
    // afterwards.
    registry().push_back(std::move(kind));
}

std::string engine_names_text() {
    const std::vector<EngineKind>& kinds = registry();
    std::string text;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // One name stands alone, two give "a or b", three give "a, b or c".
        text += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + kinds[i].name;
    }
    return text;
}

std::string foreign_option(const EngineKind& kind, const peer::Options& options) {
    for (const EngineKind& other : registry()) {
        if (other.name == kind.name) {
            continue;
        }
        for (const std::string& option : other.options) {
            if (!options.flag(option)) {
                continue;
            }
            // The chosen engine's own explanation wins over the plain line; only the first foreign
            // option found is reported.
            const auto refusal = kind.refusals.find(option);
            return refusal != kind.refusals.end()
                       ? refusal->second
                       : "--" + option + " is an option of --engine " + other.name;
        }
    }
    return "";
}

bool has_table(Engine& engine, const std::string& where, const std::string& remedy) {
    const QueryResult check = engine.run("SELECT A, B FROM iTable LIMIT 1");
    if (!check.ok()) {
        std::fprintf(stderr, "dbServer: %s has no usable table iTable (%s); %s\n", where.c_str(),
                     check.text.c_str(), remedy.c_str());
    }
    return check.ok();
}

}  // namespace dbserver
