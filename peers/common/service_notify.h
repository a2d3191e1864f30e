// What a peer tells the service manager that started it (systemd, Type=notify): that it is
// ready, that its work goes on (WATCHDOG=1), and a one-line state for `systemctl status`.
// Started by anything else (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace peer {

//! \brief READY=1 with STATUS=`state`: the program serves from now on.
void notify_ready(const std::string& state);

//! \brief STATUS=`state` alone, for the waits before the program is ready.
void notify_state(const std::string& state);

//! \brief Called by the loop that does the program's work, on every turn: when a sign of
//! life is due (a quarter of WatchdogSec=, or a second without a watchdog), WATCHDOG=1 with
//! STATUS= from `state`.  Never called from a thread of its own: a stuck loop must let the
//! watchdog expire.
void notify_alive(std::chrono::steady_clock::time_point now,
                  const std::function<std::string()>& state);

}  // namespace peer
