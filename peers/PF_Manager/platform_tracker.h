// The platform manager's view of the client PDs: what each announced last, when it was
// last heard, and the one line printed when a client comes up, goes down or falls silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ELI_Message.h"
#include "manager_metrics.h"
#include "per_client.h"

namespace pfm {

// Clients in the order of deployment::clients: 0 pdAlpha, 1 pdBravo, ...
using peer::CLIENT_COUNT;

enum class ClientState {
    unknown,  // never heard from
    up,       // last announced PD_STATUS_UP
    down,     // last announced any other status
    silent,   // announced once, then nothing for longer than the silence limit
};

//! \brief The platform manager's PLATFORM_STATUS: sender PD 0, status up, the deployment's id.
std::vector<unsigned char> build_own_status();
//! \brief PLATFORM_STATUS_REQUEST from PD 0 (header only).
std::vector<unsigned char> build_status_request();

class PlatformTracker {
  public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(int client, const std::vector<unsigned char>& message)>;
    using Log = std::function<void(const std::string& line)>;

    //! \brief `send` delivers a complete ELI message to a client; `log` prints one line
    //! (given without its newline).  A client unheard for longer than `silence` is silent.
    PlatformTracker(std::chrono::milliseconds silence, Send send, Log log);

    //! \brief Handles one complete ELI message that arrived on the socket of `client`.
    //! Anything malformed, unexpected or naming another PD gets a line and is dropped.
    void on_message(int client, const unsigned char* message, std::size_t size,
                    Clock::time_point now);

    //! \brief Marks silent, with a line, every heard client unheard for longer than the limit.
    void check_silence(Clock::time_point now);

    //! \brief Sends the manager's status (up) to every client.
    void announce();
    //! \brief Asks every client for its status.
    void request_status();

    //! \brief Keeps `metrics` up to date from now on (nullptr: none).
    void set_metrics(ManagerMetrics* metrics) { metrics_ = metrics; }

    ClientState state(int client) const { return state_[client]; }
    ELI_Message__PlatformStatus last_status(int client) const { return status_[client]; }

  private:
    void on_status(int client, ELI_Message__PlatformStatus status, Clock::time_point now);
    void drop(int client, const std::string& why);
    std::string who(int client) const;

    std::chrono::milliseconds silence_;
    Send send_;
    Log log_;
    peer::PerClient<ClientState> state_ = peer::per_client(ClientState::unknown);
    peer::PerClient<ELI_Message__PlatformStatus> status_ = peer::per_client(PD_STATUS_DOWN);
    peer::PerClient<Clock::time_point> heard_;
    ManagerMetrics* metrics_ = nullptr;
};

}  // namespace pfm
