// dbServer's counters for /metrics and for the monitor's console: requests, answers by
// outcome and service time per client.  Written by the serving thread only (relaxed
// atomics, no lock), read by the HTTP threads at any time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "engine.h"
#include "metric_registry.h"
#include "per_client.h"

namespace dbserver {

enum class Outcome { rows, empty, error, interrupted };
inline constexpr int OUTCOME_COUNT = 4;

//! \brief What became of a query: rows, no rows, an error text, or cut off by the time limit.
Outcome outcome_of(const QueryResult& result);
const char* outcome_name(Outcome outcome);

class ServerMetrics {
  public:
    using Clock = std::chrono::steady_clock;
    //! Upper bounds of the service-time buckets, in seconds (the clients wait 10 ms).
    static constexpr std::array<double, 9> BUCKETS = {0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                      0.005,  0.01,    0.025,  0.1};

    //! \brief A complete Pluck request from `client`.
    void request(int client);
    //! \brief Its answer, handed to the socket `service` after the request was complete.
    void answer(int client, Outcome outcome, Clock::duration service, Clock::time_point now);

    //! \brief Every counter as one registry (dbserver_ prefix), each family titled for the
    //! monitor's console.
    peer::MetricRegistry registry() const;
    //! \brief The Prometheus text of the registry.
    std::string prometheus_text() const;
    //! \brief The same as one JSON object, for the monitor: per client its counts, buckets
    //! and the age of its last answer, and the registry's families ("families").
    std::string stats_json(Clock::time_point now) const;

  private:
    struct Counters {
        std::atomic<std::uint64_t> requests{0};
        std::array<std::atomic<std::uint64_t>, OUTCOME_COUNT> answers{};
        std::array<std::atomic<std::uint64_t>, BUCKETS.size() + 1> buckets{};  // last: +Inf
        std::atomic<std::uint64_t> service_ns{0};
        std::atomic<std::int64_t> last_answer_ns{-1};  // steady clock; -1: none yet
    };
    peer::PerClient<Counters> clients_;
};

}  // namespace dbserver
