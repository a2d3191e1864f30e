// The monitor's view of the other two peers for its console and /health: a thread of its
// own asks dbServer's and PF_Manager's /stats.json twice a second (short time-outs, a
// bounded answer) and keeps the last answer of each, with dbServer's request rates.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_server.h"

namespace monitor {

struct PeerView {
    bool reached = false;                              // the last ask was answered
    std::chrono::steady_clock::time_point answered{};  // when an ask was last answered
    nlohmann::json stats;                              // the last answer
    std::string error;                                 // why the last ask failed
};

struct PeerViews {
    PeerView dbserver;
    PeerView pf_manager;
    std::map<std::string, double> request_rates;  // per client PD, requests a second
};

class PeerStats {
  public:
    using Clock = std::chrono::steady_clock;

    PeerStats(peer::HttpEndpoint dbserver, peer::HttpEndpoint pf_manager);
    ~PeerStats();
    PeerStats(const PeerStats&) = delete;
    PeerStats& operator=(const PeerStats&) = delete;

    PeerViews views() const;

  private:
    void run();

    peer::HttpEndpoint dbserver_at_;
    peer::HttpEndpoint pf_manager_at_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    PeerViews views_;
    // dbServer's request counts over the last few seconds, for the rates.
    std::deque<std::pair<Clock::time_point, std::map<std::string, double>>> samples_;
    std::thread thread_;
};

}  // namespace monitor
