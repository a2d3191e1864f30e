// dbServer's counters and their two renderings.
#include "server_metrics.h"

#include <nlohmann/json.hpp>

#include "deployment_table.h"
#include "metrics_text.h"

namespace dbserver {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

std::int64_t ns_of(ServerMetrics::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

Outcome outcome_of(const QueryResult& result) {
    if (result.ok) {
        return result.rows > 0 ? Outcome::rows : Outcome::empty;
    }
    // SQLite's time limit says "interrupted", PostgreSQL's statement_timeout "statement timeout".
    const bool cut_off = result.text.starts_with("ERROR: interrupted") ||
                         result.text.find("statement timeout") != std::string::npos;
    return cut_off ? Outcome::interrupted : Outcome::error;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::rows:
            return "rows";
        case Outcome::empty:
            return "empty";
        case Outcome::error:
            return "error";
        case Outcome::interrupted:
            return "interrupted";
    }
    return "";
}

void ServerMetrics::request(int client) {
    clients_[client].requests.fetch_add(1, relaxed);
}

void ServerMetrics::answer(int client, Outcome outcome, Clock::duration service,
                           Clock::time_point now) {
    Counters& c = clients_[client];
    c.answers[static_cast<int>(outcome)].fetch_add(1, relaxed);
    const double seconds = std::chrono::duration<double>(service).count();
    std::size_t b = 0;
    while (b < BUCKETS.size() && seconds > BUCKETS[b]) {
        ++b;
    }
    c.buckets[b].fetch_add(1, relaxed);
    c.service_ns.fetch_add(
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(service).count()),
        relaxed);
    c.last_answer_ns.store(ns_of(now), relaxed);
}

std::string ServerMetrics::prometheus_text() const {
    peer::MetricsText m;
    const auto pd = [](int c) { return std::string(deployment::clients[c].PD_NAME); };
    m.family("dbserver_requests_total", "counter",
             "Complete Pluck requests received, per client PD.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        m.sample("dbserver_requests_total", {{"pd", pd(c)}},
                 static_cast<double>(clients_[c].requests.load(relaxed)));
    }
    m.family("dbserver_answers_total", "counter",
             "Pluck answers sent, per client PD and outcome (rows, empty, error, interrupted).");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        for (int o = 0; o < OUTCOME_COUNT; ++o) {
            m.sample("dbserver_answers_total",
                     {{"pd", pd(c)}, {"outcome", outcome_name(static_cast<Outcome>(o))}},
                     static_cast<double>(clients_[c].answers[o].load(relaxed)));
        }
    }
    m.family("dbserver_service_seconds", "histogram",
             "Time from a complete request to its answer handed to the socket, per client PD.");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b <= BUCKETS.size(); ++b) {
            cumulative += clients_[c].buckets[b].load(relaxed);
            char le[32];
            if (b < BUCKETS.size()) {
                std::snprintf(le, sizeof le, "%g", BUCKETS[b]);
            } else {
                std::snprintf(le, sizeof le, "+Inf");
            }
            m.sample("dbserver_service_seconds_bucket", {{"pd", pd(c)}, {"le", le}},
                     static_cast<double>(cumulative));
        }
        m.sample("dbserver_service_seconds_sum", {{"pd", pd(c)}},
                 static_cast<double>(clients_[c].service_ns.load(relaxed)) / 1e9);
        m.sample("dbserver_service_seconds_count", {{"pd", pd(c)}},
                 static_cast<double>(cumulative));
    }
    return m.text();
}

std::string ServerMetrics::stats_json(Clock::time_point now) const {
    nlohmann::json out;
    out["buckets"] = BUCKETS;
    nlohmann::json clients = nlohmann::json::object();
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        const Counters& k = clients_[c];
        nlohmann::json j;
        j["requests"] = k.requests.load(relaxed);
        for (int o = 0; o < OUTCOME_COUNT; ++o) {
            j["answers"][outcome_name(static_cast<Outcome>(o))] = k.answers[o].load(relaxed);
        }
        nlohmann::json buckets = nlohmann::json::array();
        for (const auto& b : k.buckets) {
            buckets.push_back(b.load(relaxed));
        }
        j["buckets"] = buckets;
        j["service_s"] = static_cast<double>(k.service_ns.load(relaxed)) / 1e9;
        const std::int64_t last = k.last_answer_ns.load(relaxed);
        j["last_answer_age_s"] = last < 0
                                     ? nlohmann::json(nullptr)
                                     : nlohmann::json(static_cast<double>(ns_of(now) - last) / 1e9);
        clients[deployment::clients[c].PD_NAME] = j;
    }
    out["clients"] = clients;
    return out.dump();
}

}  // namespace dbserver
