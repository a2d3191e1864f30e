// The platform manager's counters and their two renderings.
#include "manager_metrics.h"

#include <nlohmann/json.hpp>

#include "deployment_table.h"
#include "metrics_text.h"
#include "platform_tracker.h"

namespace pfm {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr const char* STATUS_NAMES[] = {"up", "down", "other"};

std::int64_t ns_of(ManagerMetrics::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

const char* state_name(int state) {
    switch (static_cast<ClientState>(state)) {
        case ClientState::unknown:
            return "unknown";
        case ClientState::up:
            return "up";
        case ClientState::down:
            return "down";
        case ClientState::silent:
            return "silent";
    }
    return "unknown";
}

}  // namespace

void ManagerMetrics::status_seen(int client, ELI_Message__PlatformStatus status,
                                 Clock::time_point now) {
    const int kind = status == PD_STATUS_UP ? 0 : status == PD_STATUS_DOWN ? 1 : 2;
    clients_[client].seen[kind].fetch_add(1, relaxed);
    clients_[client].heard_ns.store(ns_of(now), relaxed);
}

void ManagerMetrics::state(int client, ClientState state) {
    clients_[client].state.store(static_cast<int>(state), relaxed);
}

std::string ManagerMetrics::prometheus_text(Clock::time_point now) const {
    peer::MetricsText m;
    const auto pd = [](int c) { return std::string(deployment::clients[c].PD_NAME); };
    m.family("pf_manager_pd_up", "gauge",
             "1 while the client PD's last status was up and it is not silent, else 0.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const bool up = clients_[c].state.load(relaxed) == static_cast<int>(ClientState::up);
        m.sample("pf_manager_pd_up", {{"pd", pd(c)}}, up ? 1 : 0);
    }
    m.family("pf_manager_pd_state", "gauge",
             "The platform manager's view of each client PD: 1 for its current state.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const int now_state = clients_[c].state.load(relaxed);
        for (int s = 0; s < 4; ++s) {
            m.sample("pf_manager_pd_state", {{"pd", pd(c)}, {"state", state_name(s)}},
                     s == now_state ? 1 : 0);
        }
    }
    m.family("pf_manager_status_messages_total", "counter",
             "PLATFORM_STATUS messages taken from each client PD, by the status they carry.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        for (int k = 0; k < 3; ++k) {
            m.sample("pf_manager_status_messages_total",
                     {{"pd", pd(c)}, {"status", STATUS_NAMES[k]}},
                     static_cast<double>(clients_[c].seen[k].load(relaxed)));
        }
    }
    m.family("pf_manager_last_status_age_seconds", "gauge",
             "Seconds since each client PD's last status message (absent before the first).");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const std::int64_t heard = clients_[c].heard_ns.load(relaxed);
        if (heard >= 0) {
            m.sample("pf_manager_last_status_age_seconds", {{"pd", pd(c)}},
                     static_cast<double>(ns_of(now) - heard) / 1e9);
        }
    }
    return m.text();
}

std::string ManagerMetrics::stats_json(Clock::time_point now) const {
    nlohmann::json clients = nlohmann::json::object();
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const std::int64_t heard = clients_[c].heard_ns.load(relaxed);
        clients[deployment::clients[c].PD_NAME] = {
            {"state", state_name(clients_[c].state.load(relaxed))},
            {"last_status_age_s",
             heard < 0 ? nlohmann::json(nullptr)
                       : nlohmann::json(static_cast<double>(ns_of(now) - heard) / 1e9)}};
    }
    return nlohmann::json{{"clients", clients}}.dump();
}

}  // namespace pfm
