// The line dbServer leaves when a file it maps is cut short under it: SQLite maps the index of
// a database's write-ahead log (the -shm file), and a process that truncates that file makes
// the next read of the mapping end dbServer with SIGBUS.  No request can be answered safely
// then (SQLite is stopped inside a read), so dbServer ends as before, but says why and what
// to do; its supervisor starts it again, and the new one reads the file as the writers left it.
#pragma once

#include <string>

namespace dbserver {

//! \brief From now on, SIGBUS writes one line naming `db_path`'s index file on standard error
//! before the process ends by that signal.
void explain_bus_errors(const std::string& db_path);

}  // namespace dbserver
