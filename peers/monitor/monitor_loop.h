// The monitoring endpoint's UDP side: one socket, one thread, each datagram printed as a
// line (when the filter lets it pass) and counted for the summary.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "console_state.h"
#include "line_filter.h"

namespace monitor {

struct MonitorConfig {
    std::vector<std::string> pd_hosts;  // the hosts the PDs send from (dotted IPv4)
    int port = 0;                       // where the PDs send their monitoring lines
    LineFilter filter;                  // which lines are printed
    int summary_seconds = 0;            // period of the summary; 0: only on SIGUSR1
    bool quiet = false;                 // print summaries only
    bool json = false;                  // each line as one JSON object (other lines: stderr)
    std::chrono::milliseconds silent_after{15000};  // a PD unheard for longer is silent
    ConsoleState* console = nullptr;                // also kept here for the HTTP side, when given
};

//! \brief Binds the port (ends the program with a message when it is taken) and serves,
//! dropping with a line every datagram that comes from none of the PDs' hosts (each by the
//! rule of sender_check.h), until `stop` becomes true; prints a summary whenever `summary_wanted`
//! is set.
void run_monitor(const MonitorConfig& config, const std::atomic<bool>& stop,
                 std::atomic<bool>& summary_wanted);

}  // namespace monitor
