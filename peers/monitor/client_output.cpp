// Reading the clients' counts files.
#include "client_output.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace monitor {

// Turns each client's small counts file into figures. The read of all clients parses each file as
// it is now and falls back to the last good counts when that fails, so a half-written file never
// shows as zeros.
bool parse_client_counts(const std::string& text, ClientCounts* out) {
    std::istringstream in(text);
    ClientCounts c;
    if (!(in >> c.answers >> c.timeouts >> c.failures)) {
        return false;
    }
    // With only three numbers, "10 2 1" gives 13 requests.
    if (!(in >> c.requests)) {
        // A tap that counts no requests: every request ends in an answer or a failure.
        c.requests = c.answers + c.timeouts + c.failures;
        // The failed read left the stream in error; uncleared, the check below would accept "10 2
        // 1 abc".
        in.clear();
    }
    std::string rest;
    if (in >> rest) {
        return false;
    }
    c.known = true;
    *out = c;
    return true;
}

peer::PerClient<ClientCounts> ClientOutput::read() {
    peer::PerClient<ClientCounts> now{};
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        if (paths_[c].empty()) {
            continue;
        }
        std::ifstream in(paths_[c]);
        std::stringstream text;
        text << in.rdbuf();
        ClientCounts read;
        struct stat st {};
        const bool exists = stat(paths_[c].c_str(), &st) == 0;
        // Taken after the file is read, so the lock covers only `last_`.
        std::lock_guard<std::mutex> lock(mutex_);
        if (exists && parse_client_counts(text.str(), &read)) {
            last_[c] = read;
        }
        now[c] = last_[c];
        // A missing file keeps its old counts, but its age stays -1.
        if (exists && now[c].known) {
            timespec wall{};
            clock_gettime(CLOCK_REALTIME, &wall);
            now[c].age_s = static_cast<double>(wall.tv_sec - st.st_mtim.tv_sec) +
                           static_cast<double>(wall.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
        }
    }
    return now;
}

}  // namespace monitor
