// The monitor's view of the other two peers for its console and /health: a thread of its
// own asks dbServer's /stats.json twice a second and PF_Manager's once (short time-outs, a
// bounded answer) and keeps the last answer of each, with dbServer's request rates.  It
// asks only while someone looks (a console open, /health asked in the last 10 s), so an
// unwatched monitor spends nothing on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_history.h"
#include "http_server.h"

namespace monitor {

struct PeerView {
    bool reached = false;                              // the last ask was answered
    std::chrono::steady_clock::time_point answered{};  // when an ask was last answered
    nlohmann::json stats;                              // the last answer
    std::string error;                                 // why the last ask failed
    int refused_status = 0;  // the HTTP status of the last ask when the peer refused it
};

struct PeerViews {
    PeerView dbserver;
    PeerView pf_manager;
    std::map<std::string, double> request_rates;  // per client PD, requests a second
};

//! \brief dbServer's service-time counts per bucket in its /stats.json, summed over the
//! clients (empty without them).
std::vector<double> service_counts(const nlohmann::json& stats);

class PeerStats {
  public:
    using Clock = std::chrono::steady_clock;

    PeerStats(peer::HttpEndpoint dbserver, peer::HttpEndpoint pf_manager);
    ~PeerStats();
    PeerStats(const PeerStats&) = delete;
    PeerStats& operator=(const PeerStats&) = delete;

    //! \brief The last answers; counts as someone looking.  With `fresh`, waits (up to
    //! a second) for an ask newer than a period when the last one is older.
    PeerViews views(bool fresh = false);

    //! \brief The kept history (ConsoleHistory::json), and dbServer's service-time counts of
    //! `seconds` ago (summed over the clients; empty before the first point).
    nlohmann::json history() const;
    std::vector<double> service_before(double seconds) const;

  private:
    void run();

    peer::HttpEndpoint dbserver_at_;
    peer::HttpEndpoint pf_manager_at_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the asking thread: someone looks, or stop
    std::condition_variable polled_;  // those waiting for a fresh ask
    Clock::time_point wanted_until_{};
    Clock::time_point polled_at_{};
    std::uint64_t polls_ = 0;
    PeerViews views_;
    ConsoleHistory history_;
    // dbServer's request counts over the last few seconds, for the rates.
    std::deque<std::pair<Clock::time_point, std::map<std::string, double>>> samples_;
    std::thread thread_;
};

}  // namespace monitor
