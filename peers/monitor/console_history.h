// What the console shows over time, kept by the monitor so that a page opened or reloaded
// starts with it: one point a second of each client's request rate and dbServer's service
// time counts (summed over the clients), for the last HISTORY_SECONDS.  Points are taken
// while someone looks (the monitor asks the other peers only then), so a gap in the history
// is a time nobody watched.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace monitor {

class ConsoleHistory {
  public:
    static constexpr std::size_t HISTORY_SECONDS = 600;  // ten minutes, one point a second

    //! \brief A point at wall-clock time `time` (seconds since the epoch), unless the last
    //! point is less than a second old.  Not thread-safe: its owner's lock covers it.
    void add(double time, const std::map<std::string, double>& rates,
             const std::vector<double>& service_counts);

    //! \brief {"period_s": 1, "points": [{"time", "rates": {pd: rate}, "service": [...]}]}
    nlohmann::json json() const;

    //! \brief The service-time counts of the point `seconds` before the last (the oldest
    //! kept when the history is shorter); empty without points.
    std::vector<double> service_before(double seconds) const;

  private:
    struct Point {
        double time = 0;
        std::map<std::string, double> rates;
        std::vector<double> service;
    };
    std::deque<Point> points_;
};

}  // namespace monitor
