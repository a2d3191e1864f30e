// The seeded database of the dbServer fuzz targets: a folder of its own under /tmp, made once
// at start and removed at exit, after the target's engines are closed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "database_seed.h"

namespace fuzz_support {

//! \brief Makes a folder named after `target` with a seeded database in it and returns the
//! database's path; at exit `close_engines` runs, then both are removed.
inline std::string make_fuzz_database(const char* target, void (*close_engines)()) {
    static std::string dir;
    static void (*close)() = nullptr;
    std::string pattern = std::string("/tmp/") + target + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    dir = pattern;
    close = close_engines;
    const std::string path = dir + "/fuzz.db";
    dbserver::ensure_database(path, 1000);
    std::atexit([] {
        close();
        for (const char* file : {"/fuzz.db", "/fuzz.db-wal", "/fuzz.db-shm"}) {
            std::remove((dir + file).c_str());  // the write-ahead log's files beside it
        }
        rmdir(dir.c_str());
    });
    return path;
}

}  // namespace fuzz_support
