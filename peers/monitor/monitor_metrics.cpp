// The monitor's registry.
#include "monitor_metrics.h"

#include <string>

namespace monitor {

namespace {

using Type = peer::MetricRegistry::Type;
using R = peer::MetricRegistry;

// Turns a ConsoleState snapshot and the clients' output counts into metric families: each family
// is added to the registry with its type and help text, then given its samples by label. The
// monitor's own counts and the per-client figures are filled by separate functions, and only the
// latter carry titles. Titled families of another peer skip the registry and are appended to the
// rendered JSON. Nothing is remembered between calls, so figures that are to agree must be built
// from the same snapshot.
double seconds(ConsoleState::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// Counts come from the snapshot; `state` is asked only for the status rule and the silence limit.
// A `now` earlier than the snapshot could give a negative age.
void add_monitor_figures(R& registry, const ConsoleState& state, const ConsoleState::Snapshot& s,
                         ConsoleState::Clock::time_point now) {
    R::sample(registry.add("monitor_datagrams_total", Type::counter,
                           "Monitoring datagrams taken from the PDs."),
              {}, static_cast<double>(s.datagrams));
    auto& lines = registry.add(
        "monitor_lines_total", Type::counter,
        "Monitoring lines per client PD and kind (state $3_, container $4_, module $5_).");
    for (const auto& r : s.pds) {
        // r.count is indexed by LineKind, whose four values run from state (0) to other (3); a
        // further kind needs a higher bound here. Zero counts get a sample too.
        for (int k = 0; k < 4; ++k) {
            R::sample(lines, {{"pd", r.pd}, {"kind", kind_name(static_cast<LineKind>(k))}},
                      static_cast<double>(r.count[k]));
        }
    }
    // One sample with fixed labels covers the other PDs, so names arriving in datagrams do not
    // create new series.
    R::sample(lines, {{"pd", "other"}, {"kind", "any"}}, static_cast<double>(s.other_pds));
    auto& up = registry.add("monitor_pd_up", Type::gauge,
                            "1 while the client PD was heard within the silence limit, else 0.");
    for (const auto& r : s.pds) {
        // Compares the text of the status: anything but exactly "up" gives 0, so rewording it in
        // status_of would turn this gauge to 0.
        R::sample(up, {{"pd", r.pd}}, std::string(state.status_of(r, now)) == "up" ? 1 : 0);
    }
    auto& age = registry.add(
        "monitor_pd_last_receipt_age_seconds", Type::gauge,
        "Seconds since the client PD's last monitoring line (absent before the first).");
    for (const auto& r : s.pds) {
        if (r.heard) {
            R::sample(age, {{"pd", r.pd}}, seconds(now - r.last));
        }
    }
    auto& restarts = registry.add("monitor_pd_restarts_total", Type::counter,
                                  "Starts of the client PD after the first one the monitor saw "
                                  "(its module's READY line again).");
    for (const auto& r : s.pds) {
        R::sample(restarts, {{"pd", r.pd}}, static_cast<double>(r.restarts));
    }
    R::sample(registry.add("monitor_pd_silent_after_seconds", Type::gauge,
                           "The silence limit of the client PDs."),
              {}, seconds(state.silent_after()));
    auto& refused = registry.add("monitor_refused_datagrams_total", Type::counter,
                                 "Datagrams refused, by reason.");
    // Relies on the Refusal values running from 0 without gaps; a reason that never occurred still
    // shows as 0.
    for (int r = 0; r < REFUSAL_COUNT; ++r) {
        R::sample(refused, {{"reason", refusal_name(static_cast<Refusal>(r))}},
                  static_cast<double>(s.refused[r]));
    }
}

// Matches the clients by position: counts[c] belongs to s.pds[c], so both must list the clients in
// the same order.
void add_client_figures(R& registry, const ConsoleState::Snapshot& s,
                        const peer::PerClient<ClientCounts>& counts) {
    struct FromOutput {
        const char* name;
        const char* help;
        const char* title;
        // The pointer to member lets one loop serve the whole table, so a further count needs just
        // another row.
        std::uint64_t ClientCounts::*field;
    };
    static constexpr FromOutput FROM_OUTPUT[] = {
        {"monitor_client_requests_total",
         "Requests the client PD made (its \"Request: \" lines on standard output).", "requests",
         &ClientCounts::requests},
        {"monitor_client_answers_total",
         "Answers the client PD printed (its \"Response: \" lines on standard output).", "answers",
         &ClientCounts::answers},
        {"monitor_client_timeouts_total",
         "Requests of the client PD that timed out (\"Pluck request failed with errc = 5\").",
         "time-outs", &ClientCounts::timeouts},
        {"monitor_client_failures_total",
         "Requests of the client PD that failed otherwise (any other errc).", "other failures",
         &ClientCounts::failures},
    };
    for (const FromOutput& f : FROM_OUTPUT) {
        auto& family = registry.add(f.name, Type::counter, f.help, f.title);
        for (int c = 0; c < peer::CLIENT_COUNT && c < static_cast<int>(s.pds.size()); ++c) {
            // A client whose output is not known gets no sample, because a 0 would claim that it
            // made no requests.
            if (counts[c].known) {
                R::sample(family, {{"pd", s.pds[c].pd}}, static_cast<double>(counts[c].*f.field));
            }
        }
    }
    auto& late = registry.add("monitor_client_late_answers_total", Type::counter,
                              "Answers that reached the client PD after its time-out and were "
                              "discarded (its monitoring lines).",
                              "late answers");
    // Late answers come from the snapshot, so they appear even for clients whose output is not
    // known.
    for (const auto& r : s.pds) {
        R::sample(late, {{"pd", r.pd}}, static_cast<double>(r.late));
    }
    auto& age =
        registry.add("monitor_client_output_age_seconds", Type::gauge,
                     "Seconds since the client PD's output counts last changed.", "output age s");
    for (int c = 0; c < peer::CLIENT_COUNT && c < static_cast<int>(s.pds.size()); ++c) {
        if (counts[c].known && counts[c].age_s >= 0) {
            R::sample(age, {{"pd", s.pds[c].pd}}, counts[c].age_s);
        }
    }
}

void add_peer_families(nlohmann::json& figures, const nlohmann::json& stats) {
    // The order matters: operator[] on a const object is undefined for a missing key, so
    // contains() has to come first.
    if (!stats.is_object() || !stats.contains("families") || !stats["families"].is_array()) {
        return;
    }
    for (const auto& family : stats["families"]) {
        // A missing title reads as "", so untitled families and those with an empty title are both
        // left out; is_object() comes first because value() throws on other types.
        if (family.is_object() && family.value("title", "") != "" && family.contains("name")) {
            figures["families"].push_back(family);
        }
    }
}

}  // namespace monitor
