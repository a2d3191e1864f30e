// The console's history.
#include "console_history.h"

namespace monitor {

// Keeps a bounded, time-ordered list of points, dropping the oldest, and serves it as JSON or as
// an earlier point to subtract from current counts.
void ConsoleHistory::add(double time, const std::map<std::string, double>& rates,
                         const std::vector<double>& service_counts) {
    // The slack admits calls that come slightly early: after 10.00, 10.96 is kept and 10.90
    // dropped.
    if (!points_.empty() && time - points_.back().time < 0.95) {
        return;
    }
    points_.push_back({time, rates, service_counts});
    while (points_.size() > HISTORY_SECONDS) {
        points_.pop_front();
    }
}

nlohmann::json ConsoleHistory::json() const {
    nlohmann::json points = nlohmann::json::array();
    for (const Point& p : points_) {
        points.push_back({{"time", p.time}, {"rates", p.rates}, {"service", p.service}});
    }
    return {{"period_s", 1}, {"points", points}};
}

std::vector<double> ConsoleHistory::service_before(double seconds) const {
    if (points_.empty()) {
        return {};
    }
    // With points at 0, 30 and 70, 60 seconds back is 10, which gives the point at 30.
    const double at = points_.back().time - seconds;
    for (const Point& p : points_) {
        if (p.time >= at) {
            return p.service;
        }
    }
    return points_.front().service;
}

}  // namespace monitor
