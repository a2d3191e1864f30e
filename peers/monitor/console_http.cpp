// The console's routes and the JSON they send.
#include "console_http.h"

#include <deque>
#include <memory>

#include <nlohmann/json.hpp>

#include "console_assets.h"
#include "deployment_table.h"
#include "health_components.h"
#include "metrics_text.h"
#include "monitor_metrics.h"

namespace monitor {

namespace {

using Clock = ConsoleState::Clock;
using nlohmann::json;

constexpr auto EVENT_PERIOD = std::chrono::milliseconds(500);  // two updates a second
constexpr auto RATE_WINDOW = std::chrono::seconds(5);
// At most this many new lines an event: at a high line rate the tail shows the latest of them.
constexpr std::size_t TAIL_PER_EVENT = 50;
constexpr double ANSWER_WITHIN_S = 1.0;  // dbServer must have answered this recently
// Beyond this age dbServer's stats no longer count as an answer about the present, and health_of
// reports it down.
constexpr auto STATS_STALE = std::chrono::seconds(2);
constexpr double RECENT_WINDOW_S = 60;         // the service times' recent window
constexpr std::size_t CHANGES_PER_EVENT = 50;  // the newest entries of the log of state changes

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json line_object(const ReceivedLine& l) {
    return json{{"seq", l.seq},   {"time", l.time}, {"pd", l.pd}, {"kind", kind_name(l.kind)},
                {"text", l.text}, {"from", l.from}};
}

// dbServer's most recent answer to any client, seconds ago; negative when unknown.
double dbserver_answer_age(const PeerViews& peers, Clock::time_point now) {
    const PeerView& db = peers.dbserver;
    // The test for the key is needed: `[]` on a const json object has no defined result for a key
    // that is absent.
    if (!db.reached || !db.stats.contains("clients")) {
        return -1;
    }
    // -1 means no age found yet; after that the smallest wins. Ages of 0.4 and 3.0 give 0.4, and a
    // view received 0.2 s before `now` makes the result 0.6.
    double best = -1;
    for (const auto& [pd, c] : db.stats["clients"].items()) {
        if (c.contains("last_answer_age_s") && c["last_answer_age_s"].is_number()) {
            const double age = c["last_answer_age_s"].get<double>();
            best = best < 0 ? age : std::min(best, age);
        }
    }
    // An answer newer than `now` (a view waited for after `now` was read) is no older than
    // dbServer said.
    return best < 0 ? -1 : best + std::max(0.0, seconds(now - db.answered));
}

// The event of one step of a console's stream: rows with their line rates, the clients'
// request rates, the service-time distribution, error lines and the new tail lines.
class EventMaker {
  public:
    // Only references and a pointer are kept, so all three objects must outlive the maker.
    // `clients` may be null, which leaves the clients' counts unknown.
    EventMaker(const ConsoleState& state, PeerStats& peers, ClientOutput* clients)
        : state_(state), peers_(peers), clients_(clients) {}

    // Each call moves the maker on: it remembers the last line sent and adds a row to the rate
    // history, so one maker must serve one console only.
    std::string next() {
        const PeerViews peers = peers_.views(after_ == 0);  // the first event waits for news
        // Read after the views, which may have been waited for, so that the ages below include
        // that wait.
        const auto now = Clock::now();
        const ConsoleState::Snapshot s = state_.snapshot(after_, TAIL_PER_EVENT);
        // The next snapshot starts after this line, so the tail does not repeat lines already
        // sent.
        after_ = s.last_seq;
        history_.emplace_back(now, s.pds);
        // At least two entries stay, so that events further apart than the window still have an
        // older one to compare with.
        while (history_.size() > 2 && now - history_.front().first > RATE_WINDOW) {
            history_.pop_front();
        }
        // The front is the start of the rate window. On the first call it is the entry just added,
        // so `dt` is 0 and the rates are given as 0. With 12 more lines over 5 s the rate is 2.4.
        const auto& [then, old_rows] = history_.front();
        const double dt = seconds(now - then);
        json out;
        out["time"] = wall_now();
        out["silent_after_s"] = seconds(state_.silent_after());
        json pds = json::array();
        // Old and new rows are matched by index, which needs every snapshot to list the same rows
        // in the same order.
        for (std::size_t i = 0; i < s.pds.size(); ++i) {
            const auto& r = s.pds[i];
            json rates;
            // The indexes of `count` are the values of LineKind; the "lines" object below names
            // the same three by hand and must keep that order.
            for (int k = 0; k < 3; ++k) {
                const double d = static_cast<double>(r.count[k] - old_rows[i].count[k]);
                rates[kind_name(static_cast<LineKind>(k))] = dt > 0 ? d / dt : 0.0;
            }
            // Stays "unknown" when pf_manager is not reached or has no object for this row, so its
            // absence does not look like a state.
            std::string view = "unknown";
            if (peers.pf_manager.reached && peers.pf_manager.stats.contains("clients")) {
                const json& views = peers.pf_manager.stats["clients"];
                if (views.contains(r.pd) && views[r.pd].is_object()) {
                    view = views[r.pd].value("state", "unknown");
                }
            }
            pds.push_back(
                {{"pd", r.pd},
                 {"status", state_.status_of(r, now)},
                 {"state", r.state},
                 {"age_s", r.heard ? json(seconds(now - r.last)) : json(nullptr)},
                 {"lines",
                  {{"state", r.count[0]}, {"container", r.count[1]}, {"module", r.count[2]}}},
                 {"rates", rates},
                 {"pf_manager", view},
                 {"restarts", r.restarts},
                 // Since its last start, while it is heard.
                 {"uptime_s", r.started && std::string(state_.status_of(r, now)) == "up"
                                  ? json(seconds(now - r.started_at))
                                  : json(nullptr)}});
        }
        out["pds"] = pds;
        // Both keep their empty shape when dbServer is not reached, so the page finds the same
        // keys; only "recent" and "recent_s" are then absent.
        json requests = json::object();
        json service = {{"buckets", json::array()}, {"counts", json::array()}};
        if (peers.dbserver.reached) {
            const json& db = peers.dbserver.stats;
            service["buckets"] = db.value("buckets", json::array());
            std::vector<double> counts;
            // A named copy, because value() returns a temporary and items() only refers to it;
            // looping over the temporary directly could leave the loop with a dead object.
            const json clients = db.value("clients", json::object());
            for (const auto& [pd, c] : clients.items()) {
                const auto rate = peers.request_rates.find(pd);
                // No rate before two answers of dbServer's a moment apart: unknown, not 0.
                requests[pd] = {{"rate", rate == peers.request_rates.end() ? json(nullptr)
                                                                           : json(rate->second)},
                                {"total", c.value("requests", 0.0)},
                                {"answers", c.value("answers", json::object())}};
                const json buckets = c.value("buckets", json::array());
                // Grows to the longest list seen, so clients may differ in length: [1, 2] and [3,
                // 4, 5] add up to [4, 6, 5].
                counts.resize(std::max(counts.size(), buckets.size()), 0.0);
                for (std::size_t b = 0; b < buckets.size(); ++b) {
                    counts[b] += buckets[b].get<double>();
                }
            }
            service["counts"] = counts;
            // The last minute's answers beside those since the start.
            std::vector<double> recent = counts;
            // Empty while the history has no points; the loop then subtracts nothing and "recent"
            // equals the counts since the start.
            const std::vector<double> before = peers_.service_before(RECENT_WINDOW_S);
            for (std::size_t b = 0; b < recent.size() && b < before.size(); ++b) {
                // 130 now and 100 before give 30. Counts that fell, as when dbServer starts again
                // from zero, give 0 rather than a negative number.
                recent[b] = std::max(0.0, recent[b] - before[b]);
            }
            service["recent"] = recent;
            service["recent_s"] = RECENT_WINDOW_S;
        }
        out["requests"] = requests;
        out["service"] = service;
        out["dbserver"] = {{"reached", peers.dbserver.reached}, {"error", peers.dbserver.error}};
        out["pf_manager_reached"] = peers.pf_manager.reached;
        json errors = json::array();
        for (const auto& l : s.errors) {
            errors.push_back(line_object(l));
        }
        out["errors"] = errors;
        json changes = json::array();
        // With 80 changes this starts at index 30 and sends the last 50, oldest first.
        const std::size_t from =
            s.changes.size() > CHANGES_PER_EVENT ? s.changes.size() - CHANGES_PER_EVENT : 0;
        for (std::size_t i = from; i < s.changes.size(); ++i) {
            const auto& c = s.changes[i];
            changes.push_back({{"seq", c.seq}, {"time", c.time}, {"pd", c.pd}, {"text", c.text}});
        }
        out["changes"] = changes;
        json tail = json::array();
        for (const auto& l : s.tail) {
            tail.push_back(line_object(l));
        }
        out["tail"] = tail;
        // The report is already text; parsing it nests it as an object instead of a quoted string.
        // It uses this event's snapshot, views and time, so it agrees with the rows above.
        out["health"] = json::parse(health_of(state_, s, peers, now).json);
        out["clients"] = client_figures(s, peers);
        return out.dump();
    }

  private:
    // The per-client families as JSON, the monitor's and the other peers' passed through: the
    // console makes a column of each that has a title.
    json client_figures(const ConsoleState::Snapshot& s, const PeerViews& peers) {
        // A new registry for each event, so no figures carry over from the one before.
        peer::MetricRegistry registry;
        add_client_figures(
            registry, s, clients_ != nullptr ? clients_->read() : peer::PerClient<ClientCounts>{});
        json out = registry.json();
        for (const PeerView* peer : {&peers.dbserver, &peers.pf_manager}) {
            if (peer->reached) {
                add_peer_families(out, peer->stats);
            }
        }
        return out;
    }

    const ConsoleState& state_;
    PeerStats& peers_;
    ClientOutput* clients_;
    // Sequence number of the last line sent; 0 also makes next() wait for the peers' news.
    std::uint64_t after_ = 0;
    std::deque<std::pair<Clock::time_point, std::vector<ConsoleState::PdRow>>> history_;
};

}  // namespace

// Each problem found adds a reason, and the report is up only when there are none. `down` is kept
// apart from the reasons so that a problem which proves nothing about the service can end as
// "unknown".
HealthReport health_of(const ConsoleState& state, const ConsoleState::Snapshot& snapshot,
                       const PeerViews& peers, Clock::time_point now) {
    json reasons = json::array();
    json pds = json::object();
    for (const auto& r : snapshot.pds) {
        const std::string status = state.status_of(r, now);
        pds[r.pd] = status;
        if (status == "never") {
            reasons.push_back(r.pd + " has sent nothing since the monitor started");
        } else if (status == "silent") {
            reasons.push_back(r.pd + " is silent: nothing received for " +
                              std::to_string(static_cast<long>(seconds(now - r.last))) + " s");
        }
    }
    const double age = dbserver_answer_age(peers, now);
    // Set from the rows before dbServer is looked at: a refused poll alone gives "unknown", but
    // together with a silent row it gives "down".
    bool down = !reasons.empty();
    // Must be tested first: a refused poll also counts as not reached, and the next branch would
    // call it down.
    if (!peers.dbserver.reached && peers.dbserver.refused_status != 0) {
        // It answered, so it runs; what it serves is not known: neither up nor down.
        reasons.push_back("dbServer refused the monitor's poll (" + peers.dbserver.error +
                          "): it runs, but its HTTP side is busy, so whether it serves the "
                          "clients is unknown");
    } else if (!peers.dbserver.reached || now - peers.dbserver.answered > STATS_STALE) {
        down = true;
        reasons.push_back(
            "dbServer's stats are not reachable: " +
            (peers.dbserver.error.empty() ? std::string("not asked yet") : peers.dbserver.error));
    } else if (age < 0 || age > ANSWER_WITHIN_S) {
        // A negative age means no answer is known. Otherwise the age is cut to whole seconds in
        // the message, so 3.7 reads "last 3 s ago".
        down = true;
        reasons.push_back(age < 0 ? std::string("dbServer has answered no request yet")
                                  : "dbServer answered no request in the last second (last " +
                                        std::to_string(static_cast<long>(age)) + " s ago)");
    }
    HealthReport report;
    report.up = reasons.empty();
    // ordered_json keeps the keys as written here, with the status first; plain json would sort
    // them by name.
    report.json =
        nlohmann::ordered_json{{"status", report.up ? "up" : (down ? "down" : "unknown")},
                               {"reasons", reasons},
                               {"pds", pds},
                               {"dbserver_last_answer_age_s", age < 0 ? json(nullptr) : json(age)},
                               {"components", health_components(state, snapshot, peers, now, age)}}
            .dump();
    return report;
}

// Takes no peer views, so a scrape reports what the monitor itself holds and does not wait for
// dbServer or pf_manager.
std::string monitor_metrics(const ConsoleState& state, const ConsoleState::Snapshot& s,
                            Clock::time_point now, ClientOutput* clients) {
    peer::MetricRegistry registry;
    add_monitor_figures(registry, state, s, now);
    add_client_figures(registry, s,
                       clients != nullptr ? clients->read() : peer::PerClient<ClientCounts>{});
    peer::add_process_metrics(registry, "monitor");
    return registry.prometheus_text();
}

peer::HttpLimits console_limits() {
    peer::HttpLimits limits;
    limits.workers = 8;
    limits.waiting = 16;
    limits.streams = 4;
    return limits;
}

// The handlers keep references to `state` and `peers` and the `clients` pointer, so these must
// live as long as the server can call them.
void add_console_routes(peer::HttpServer& server, const ConsoleState& state, PeerStats& peers,
                        ClientOutput* clients) {
    for (std::size_t i = 0; i < CONSOLE_ASSET_COUNT; ++i) {
        const ConsoleAsset& a = CONSOLE_ASSETS[i];
        // `a` refers to an element of the static array, not to a loop variable, so the handler may
        // use it after the loop has ended.
        server.get(a.url, [&a] {
            return peer::HttpReply{200, a.content_type, std::string(a.body)};
        });
    }
    server.get("/metrics", [&state, clients] {
        const auto now = Clock::now();
        // The largest possible sequence number with a tail limit of 0 asks for no tail lines, only
        // the rows and totals.
        return peer::HttpReply{200, peer::METRICS_CONTENT_TYPE,
                               monitor_metrics(state, state.snapshot(~0ULL, 0), now, clients)};
    });
    server.get("/health", [&state, &peers] {
        // Waits for fresh views, so that the verdict does not rest on what an earlier request left
        // behind.
        const PeerViews views = peers.views(true);
        const HealthReport h = health_of(state, state.snapshot(~0ULL, 0), views, Clock::now());
        // "unknown" is sent as 503 just like "down"; a caller that needs the difference must read
        // the body.
        return peer::HttpReply{h.up ? 200 : 503, "application/json", h.json + "\n"};
    });
    server.get("/api/history", [&peers] {
        return peer::HttpReply{200, "application/json", peers.history().dump()};
    });
    server.get("/api/state", [&state, &peers, clients] {
        // The maker is new for each request and has no earlier snapshot, so the line rates in this
        // reply are 0; only a stream builds them up.
        return peer::HttpReply{200, "application/json", EventMaker(state, peers, clients).next()};
    });
    server.stream("/events", EVENT_PERIOD, [&state, &peers, clients] {
        // One maker for each stream, so every open page has its own place in the tail and its own
        // rate window. The step shares ownership, which keeps the maker alive as long as the step
        // is.
        auto maker = std::make_shared<EventMaker>(state, peers, clients);
        return peer::HttpServer::StreamStep([maker] { return maker->next(); });
    });
}

}  // namespace monitor
