// The clients' own figures as their standard output tells them: requests ("Request: "),
// answers ("Response: "), time-outs ("Pluck request failed with errc = 5") and other
// failures.  The monitor does not read a client's output itself: whatever reads it (the run
// script's tap) keeps its counts in a small file, one per client, rewritten in place as
// "<answers> <time-outs> <other failures> <requests>\n"; the monitor reads that file when
// asked for its figures.  The clients' late answers come from their monitoring lines
// (ConsoleState).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "per_client.h"

namespace monitor {

struct ClientCounts {
    bool known = false;  // the file was read at least once
    std::uint64_t requests = 0;
    std::uint64_t answers = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t failures = 0;
    double age_s = -1;  // since the file last changed; -1: unknown
};

//! \brief Parses "<answers> <time-outs> <other failures> [<requests>]"; false for any other text.
bool parse_client_counts(const std::string& text, ClientCounts* out);

class ClientOutput {
  public:
    //! \brief `paths`: per client the counts file ("" for a client whose output nobody reads).
    explicit ClientOutput(peer::PerClient<std::string> paths) : paths_(std::move(paths)) {}

    //! \brief Each client's counts as its file says now; a file caught between truncation and
    //! write, or missing, gives the last counts read.
    peer::PerClient<ClientCounts> read();

    bool watched(int client) const { return !paths_[client].empty(); }

  private:
    const peer::PerClient<std::string> paths_;
    std::mutex mutex_;
    peer::PerClient<ClientCounts> last_{};
};

}  // namespace monitor
