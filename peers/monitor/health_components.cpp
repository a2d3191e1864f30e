// The per-part verdicts of the health check.
#include "health_components.h"

#include <cstdio>
#include <string>

namespace monitor {

namespace {

using Clock = ConsoleState::Clock;
// Turns a snapshot of the console state and the peers' last stats into one verdict per part.
// health_components() judges the client PDs by status_of(), then dbServer and PF_Manager, whose
// figures count only if fresh() finds them answered within STATS_STALE, and last adds the monitor
// itself. It takes no lock, since the rows it reads are the copies its caller passes in.
constexpr auto STATS_STALE = std::chrono::seconds(2);  // as the health check's own
constexpr double ANSWER_WITHIN_S = 1.0;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string ago(double s) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

nlohmann::ordered_json verdict(const char* status, const std::string& reason) {
    return {{"status", status}, {"reason", reason}};
}

// A peer's stats: reachable and fresh, or why not.
bool fresh(const PeerView& view, Clock::time_point now, std::string* why) {
    // An answer older than 2 s counts as none even if the peer was reached; why is written only on
    // failure, so it means nothing after a true.
    if (view.reached && now - view.answered <= STATS_STALE) {
        return true;
    }
    *why = "its stats are not reachable: " +
           (view.error.empty() ? std::string("not asked yet") : view.error);
    return false;
}

}  // namespace

nlohmann::ordered_json health_components(const ConsoleState& state,
                                         const ConsoleState::Snapshot& snapshot,
                                         const PeerViews& peers, Clock::time_point now,
                                         double dbserver_answer_age) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const std::string limit = ago(seconds(state.silent_after()));
    for (const auto& r : snapshot.pds) {
        // Held as a std::string so that == below compares the text and not pointers.
        const std::string status = state.status_of(r, now);
        if (status == "up") {
            out[r.pd] = verdict("up", "last line " + ago(seconds(now - r.last)) + " ago");
        } else if (status == "silent") {
            out[r.pd] = verdict("down", "nothing received for " + ago(seconds(now - r.last)) +
                                            " (silence limit " + limit + ")");
        } else {
            out[r.pd] = verdict("unknown", "no line since the monitor started");
        }
    }
    std::string why;
    // Freshness comes first, because an answer age says nothing once the stats behind it are
    // stale. An age of 1.0 s is still up, 1.1 s is down.
    if (!fresh(peers.dbserver, now, &why)) {
        out["dbServer"] = verdict("unknown", why);
    } else if (dbserver_answer_age < 0) {
        out["dbServer"] = verdict("unknown", "no request answered yet");
    } else if (dbserver_answer_age > ANSWER_WITHIN_S) {
        out["dbServer"] = verdict("down", "no request answered for " + ago(dbserver_answer_age));
    } else {
        out["dbServer"] = verdict("up", "last answer " + ago(dbserver_answer_age) + " ago");
    }
    // The condition runs before either branch, so verdict() sees the reason fresh() has just put
    // into why.
    out["PF_Manager"] = fresh(peers.pf_manager, now, &why) ? verdict("up", "its stats answer")
                                                           : verdict("unknown", why);
    out["monitor"] = verdict("up", "it answers this");
    return out;
}

}  // namespace monitor
