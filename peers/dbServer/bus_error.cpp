// SIGBUS: one line on standard error, then the signal's own end (see bus_error.h).
#include "bus_error.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace dbserver {

namespace {

// Written by explain_bus_errors() before the handler is installed, read only by it.
char line[1024];
std::size_t line_length = 0;

void on_bus_error(int) {
    // Only async-signal-safe calls; SA_RESETHAND made the action the default again, so the
    // signal ends the process (a core dump where allowed) once the handler returns and the
    // faulting read runs again.
    if (write(STDERR_FILENO, line, line_length) < 0) {
        // Nothing more to do: the process ends either way.
    }
}

}  // namespace

void explain_bus_errors(const std::string& db_path) {
    const std::filesystem::path file(db_path);
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    const int n = std::snprintf(
        line, sizeof line,
        "dbServer: ended by SIGBUS: a file it maps was cut short under it, such as %s-shm, the "
        "index of the database's write-ahead log, truncated by another process; let only "
        "dbServer and the database's writers write %s; started again, dbServer reads the "
        "database as its writers left it\n",
        db_path.c_str(), folder.c_str());
    line_length = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line - 1);
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace dbserver
