// dbServer's counters and their two renderings.
#include "server_metrics.h"

#include <nlohmann/json.hpp>

#include "deployment_table.h"
#include "metrics_text.h"

namespace dbserver {

namespace {

// Counts requests and answers per client and renders the counts on demand as a metric registry,
// Prometheus text or JSON. outcome_of() turns a query result into the outcome that answer()
// counts. Both texts draw on registry(), which is built afresh from the counters at each call. The
// counters are loaded one by one, so a rendering made during answer() can show some of them
// advanced and others not yet.
constexpr auto relaxed = std::memory_order_relaxed;

// The steady clock's epoch is arbitrary, so these values mean something only when subtracted from
// each other.
std::int64_t ns_of(ServerMetrics::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

// A cut result still counts as rows if it has at least one, while a timed-out one is interrupted
// however many rows it holds.
Outcome outcome_of(const QueryResult& result) {
    switch (result.status) {
        case QueryStatus::rows:
        case QueryStatus::cut:
            return result.rows > 0 ? Outcome::rows : Outcome::empty;
        case QueryStatus::timed_out:
            return Outcome::interrupted;
        case QueryStatus::error:
            break;
    }
    return Outcome::error;
}

// These names become label values and JSON keys, so changing one renames what the readers of both
// renderings see.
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

// `client` is used directly as an index and must lie from 0 to CLIENT_COUNT - 1.
void ServerMetrics::request(int client) {
    clients_[client].requests.fetch_add(1, relaxed);
}

void ServerMetrics::answer(int client, Outcome outcome, Clock::duration service,
                           Clock::time_point now) {
    Counters& c = clients_[client];
    // The enumerator's value is the index, so the outcomes must stay numbered from 0 without gaps
    // and match OUTCOME_COUNT.
    c.answers[static_cast<int>(outcome)].fetch_add(1, relaxed);
    const double seconds = std::chrono::duration<double>(service).count();
    std::size_t b = 0;
    // Finds the first bound not below the time: 0.0003 s passes 0.0001 and 0.00025 and stops at
    // index 2 (0.0005). A time equal to a bound belongs to that bound, and one above 0.1 s ends at
    // index 9, the extra bucket.
    while (b < BUCKETS.size() && seconds > BUCKETS[b]) {
        ++b;
    }
    // Only this one bucket grows, so the stored counts are per bucket and not cumulative.
    c.buckets[b].fetch_add(1, relaxed);
    c.service_ns.fetch_add(
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(service).count()),
        relaxed);
    c.last_answer_ns.store(ns_of(now), relaxed);
}

peer::MetricRegistry ServerMetrics::registry() const {
    using Type = peer::MetricRegistry::Type;
    using R = peer::MetricRegistry;
    R r;
    const auto pd = [](int c) { return std::string(deployment::clients[c].PD_NAME); };
    // Each family is filled before the next is added, so no reference from add() is used after the
    // registry has grown.
    auto& requests =
        r.add("dbserver_requests_total", Type::counter,
              "Complete Pluck requests received, per client PD.", "requests at dbServer");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        R::sample(requests, {{"pd", pd(c)}},
                  static_cast<double>(clients_[c].requests.load(relaxed)));
    }
    auto& answers =
        r.add("dbserver_answers_total", Type::counter,
              "Pluck answers sent, per client PD and outcome (rows, empty, error, interrupted).",
              "answers at dbServer");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        // Outcomes that have not occurred are written too, with the value 0.
        for (int o = 0; o < OUTCOME_COUNT; ++o) {
            R::sample(answers, {{"pd", pd(c)}, {"outcome", outcome_name(static_cast<Outcome>(o))}},
                      static_cast<double>(clients_[c].answers[o].load(relaxed)));
        }
    }
    auto& service = r.add_histogram(
        "dbserver_service_seconds", std::vector<double>(BUCKETS.begin(), BUCKETS.end()),
        "Time from a complete request to its answer handed to the socket, per client PD.",
        "service time");
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        std::vector<double> counts;
        for (const auto& b : clients_[c].buckets) {
            counts.push_back(static_cast<double>(b.load(relaxed)));
        }
        // `counts` has one entry more than the bounds, and the summed nanoseconds are turned into
        // seconds here.
        R::observe(service, {{"pd", pd(c)}}, counts,
                   static_cast<double>(clients_[c].service_ns.load(relaxed)) / 1e9);
    }
    return r;
}

std::string ServerMetrics::prometheus_text() const {
    return registry().prometheus_text();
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
        // Loaded once so that the test and the subtraction see the same value. With `last` at
        // 2000000000 and now at 3500000000 the age is 1.5; before the first answer it is null.
        const std::int64_t last = k.last_answer_ns.load(relaxed);
        j["last_answer_age_s"] = last < 0
                                     ? nlohmann::json(nullptr)
                                     : nlohmann::json(static_cast<double>(ns_of(now) - last) / 1e9);
        // The name is the key, so two clients with the same PD_NAME would leave only the later
        // one's figures.
        clients[deployment::clients[c].PD_NAME] = j;
    }
    out["clients"] = clients;
    // The same figures as families, for the monitor to pass on to its console.
    out["families"] = registry().json()["families"];
    return out.dump();
}

}  // namespace dbserver
