// The platform manager's view for /metrics and the monitor's console: each client's state
// and the status messages seen.  Written by the serving thread only (relaxed atomics), read
// by the HTTP threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "ELI_Message.h"
#include "metric_registry.h"
#include "per_client.h"

namespace pfm {

enum class ClientState;

class ManagerMetrics {
  public:
    using Clock = std::chrono::steady_clock;

    //! \brief A PLATFORM_STATUS from `client` with `status`, taken at `now`.
    void status_seen(int client, ELI_Message__PlatformStatus status, Clock::time_point now);
    //! \brief The client's state as the tracker now sees it.
    void state(int client, ClientState state);

    //! \brief Every figure as one registry (pf_manager_ prefix), the per-client counts titled
    //! for the monitor's console.
    peer::MetricRegistry registry(Clock::time_point now) const;
    //! \brief The Prometheus text of the registry.
    std::string prometheus_text(Clock::time_point now) const;
    //! \brief Per client its state and the age of its last status, and the registry's
    //! families ("families"), as one JSON object.
    std::string stats_json(Clock::time_point now) const;

  private:
    struct Counters {
        std::atomic<int> state{0};                         // ClientState
        std::array<std::atomic<std::uint64_t>, 3> seen{};  // up, down, other statuses
        std::atomic<std::int64_t> heard_ns{-1};            // steady clock; -1: never
    };
    peer::PerClient<Counters> clients_;
};

}  // namespace pfm
