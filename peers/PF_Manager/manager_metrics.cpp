// The platform manager's counters and their two renderings.
#include "manager_metrics.h"

#include <nlohmann/json.hpp>

#include "deployment_table.h"
#include "platform_tracker.h"

namespace pfm {

namespace {

// Holds a few atomics per client and renders them on request. The tracker writes them through
// status_seen and state; prometheus_text and stats_json both go through registry(), so the metric
// families have one definition for both formats. Relaxed order is enough because each value stands
// alone and guards no other memory. The price is that a reader may pair a new state with a
// slightly older count or age.
constexpr auto relaxed = std::memory_order_relaxed;
// In the order of the index that status_seen computes and of the seen array.
constexpr const char* STATUS_NAMES[] = {"up", "down", "other"};

std::int64_t ns_of(ManagerMetrics::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// There is no default case, so a compiler that checks enum switches can point here when
// ClientState grows; the last return covers a number outside the enum.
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
    // Any status besides up and down is counted as "other" (2), although the tracker treats such a
    // client as down. The state itself is stored separately, through state().
    const int kind = status == PD_STATUS_UP ? 0 : status == PD_STATUS_DOWN ? 1 : 2;
    clients_[client].seen[kind].fetch_add(1, relaxed);
    clients_[client].heard_ns.store(ns_of(now), relaxed);
}

void ManagerMetrics::state(int client, ClientState state) {
    clients_[client].state.store(static_cast<int>(state), relaxed);
}

peer::MetricRegistry ManagerMetrics::registry(Clock::time_point now) const {
    using Type = peer::MetricRegistry::Type;
    using R = peer::MetricRegistry;
    R r;
    const auto pd = [](int c) { return std::string(deployment::clients[c].PD_NAME); };
    // Each family's reference is used up before the next r.add, so nothing here relies on it
    // staying valid across one.
    auto& up = r.add("pf_manager_pd_up", Type::gauge,
                     "1 while the client PD's last status was up and it is not silent, else 0.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const bool is_up = clients_[c].state.load(relaxed) == static_cast<int>(ClientState::up);
        R::sample(up, {{"pd", pd(c)}}, is_up ? 1 : 0);
    }
    auto& state = r.add("pf_manager_pd_state", Type::gauge,
                        "The platform manager's view of each client PD: 1 for its current state.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        // Loaded once per client so that exactly one of the four samples is 1: silent (3) gives 0,
        // 0, 0, 1. Loading it again for each sample could yield two ones or none if the state
        // changed in between.
        const int now_state = clients_[c].state.load(relaxed);
        // The 4 is the number of ClientState values and must grow with the enum, or a client in
        // the new state would show only zeros.
        for (int s = 0; s < 4; ++s) {
            R::sample(state, {{"pd", pd(c)}, {"state", state_name(s)}}, s == now_state ? 1 : 0);
        }
    }
    auto& seen =
        r.add("pf_manager_status_messages_total", Type::counter,
              "PLATFORM_STATUS messages taken from each client PD, by the status they carry.",
              "status messages at PF_Manager");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        for (int k = 0; k < 3; ++k) {
            R::sample(seen, {{"pd", pd(c)}, {"status", STATUS_NAMES[k]}},
                      static_cast<double>(clients_[c].seen[k].load(relaxed)));
        }
    }
    auto& age =
        r.add("pf_manager_last_status_age_seconds", Type::gauge,
              "Seconds since each client PD's last status message (absent before the first).",
              "last status s ago");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const std::int64_t heard = clients_[c].heard_ns.load(relaxed);
        // Skips the -1 of a client never heard, which would otherwise come out as an age counted
        // from the clock's epoch. A difference of 2500000000 ns is reported as 2.5.
        if (heard >= 0) {
            R::sample(age, {{"pd", pd(c)}}, static_cast<double>(ns_of(now) - heard) / 1e9);
        }
    }
    return r;
}

std::string ManagerMetrics::prometheus_text(Clock::time_point now) const {
    return registry(now).prometheus_text();
}

std::string ManagerMetrics::stats_json(Clock::time_point now) const {
    nlohmann::json clients = nlohmann::json::object();
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        // Here a client never heard keeps its entry, with a null age, whereas the families leave
        // its age sample out.
        const std::int64_t heard = clients_[c].heard_ns.load(relaxed);
        clients[deployment::clients[c].PD_NAME] = {
            {"state", state_name(clients_[c].state.load(relaxed))},
            {"last_status_age_s",
             heard < 0 ? nlohmann::json(nullptr)
                       : nlohmann::json(static_cast<double>(ns_of(now) - heard) / 1e9)}};
    }
    // The same figures as families, for the monitor to pass on to its console.
    return nlohmann::json{{"clients", clients}, {"families", registry(now).json()["families"]}}
        .dump();
}

}  // namespace pfm
