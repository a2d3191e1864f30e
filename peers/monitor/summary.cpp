// Counting the monitoring lines per PD and rendering the summary.
#include "summary.h"

#include <algorithm>

#include "deployment_table.h"
#include "monitor_line.h"

namespace monitor {

namespace {

// Keeps one row per PD in rows_, with at_ giving the index for a name; rows for the deployed
// clients come first and others are appended up to a bound. Each datagram is counted under a row,
// as other or as overflow; silence is judged from the receipt times, and rendering leaves the
// counts untouched. Callers pass in the time, and nothing here locks, so the calls belong on one
// thread. Durations are cut to whole seconds: 15.9 s shows as 15.
long whole_seconds(Summary::Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Summary::Summary(Clock::duration silent_after) : silent_after_(silent_after) {
    for (const auto& client : deployment::clients) {
        at_.emplace(client.PD_NAME, rows_.size());
        rows_.push_back(Row{client.PD_NAME, {}, {}, {}});
    }
    // Reserves room for the bounded number of other PDs, so appending them later need not move the
    // rows.
    rows_.reserve(rows_.size() + OTHER_PDS_MAX);
}

// Gives null for a new name that is too long or finds the table full, which bounds the memory that
// names in datagrams can take; a known name is still found then.
Summary::Row* Summary::row(const std::string& pd) {
    const auto found = at_.find(pd);
    if (found != at_.end()) {
        return &rows_[found->second];
    }
    const std::size_t deployment_rows = deployment::CLIENT_COUNT;
    if (pd.size() > PD_NAME_MAX || rows_.size() >= deployment_rows + OTHER_PDS_MAX) {
        return nullptr;
    }
    at_.emplace(pd, rows_.size());
    rows_.push_back(Row{pd, {}, {}, {}});
    return &rows_.back();
}

void Summary::add(std::string_view text, Clock::time_point now) {
    ++total_;
    const LineKind kind = kind_of(text);
    const std::string pd = pd_of(text);
    if (kind == LineKind::other || pd.empty()) {
        ++other_;
        return;
    }
    Row* r = row(pd);
    if (r == nullptr) {
        ++overflow_;
        return;
    }
    ++r->count[static_cast<int>(kind)];
    r->heard = now;
    r->heard_once = true;
    if (kind == LineKind::state) {
        r->state = state_of(text).substr(0, STATE_MAX);
    } else if (kind == LineKind::container) {
        r->last = std::string(text.substr(0, LAST_LINE_WIDTH));
    }
}

std::vector<std::string> Summary::silence_changes(Clock::time_point now) {
    std::vector<std::string> lines;
    // Covers the client rows at the front only; other PDs raise no silence lines.
    for (std::size_t i = 0; i < static_cast<std::size_t>(deployment::CLIENT_COUNT); ++i) {
        Row& r = rows_[i];
        if (!r.heard_once) {
            continue;
        }
        // Exactly the limit is not yet silent. Comparing with the stored flag reports each change
        // once.
        const bool silent = now - r.heard > silent_after_;
        if (silent && !r.silent) {
            lines.push_back("monitor: " + r.pd + " is silent: nothing received for " +
                            std::to_string(whole_seconds(now - r.heard)) + " s");
        } else if (!silent && r.silent) {
            lines.push_back("monitor: " + r.pd + " speaks again");
        }
        r.silent = silent;
    }
    return lines;
}

std::string Summary::render(long seconds, Clock::time_point now) const {
    std::string out = "monitor: summary after " + std::to_string(seconds) + " s, " +
                      std::to_string(total_) + " datagrams\n";
    for (const auto& r : rows_) {
        std::string line = "  " + r.pd;
        // Pads to 11 columns but leaves at least one space: "  pdBravo" has 9 characters and gets
        // two.
        line.resize(std::max<std::size_t>(line.size() + 1, 11), ' ');
        std::string heard = "never heard";
        // Judged from the times, not from r.silent, which is not kept up for other PDs.
        if (r.heard_once) {
            heard = (now - r.heard > silent_after_ ? "SILENT " : "up ") +
                    std::to_string(whole_seconds(now - r.heard)) + " s";
        }
        heard.resize(std::max<std::size_t>(heard.size() + 1, 13), ' ');
        line += heard;
        std::string state = "module " + (r.state.empty() ? std::string("-") : r.state);
        state.resize(std::max<std::size_t>(state.size(), 14), ' ');
        line += state;
        line += "  $3_ " + std::to_string(r.count[0]) + "  $4_ " + std::to_string(r.count[1]) +
                "  $5_ " + std::to_string(r.count[2]);
        line += "  last $4_: " + (r.last.empty() ? std::string("-") : r.last);
        out += line + "\n";
    }
    if (overflow_ > 0) {
        out += "  further  " + std::to_string(overflow_) +
               " datagrams naming PDs beyond the first " + std::to_string(OTHER_PDS_MAX) +
               " others\n";
    }
    if (other_ > 0) {
        out += "  other    " + std::to_string(other_) + " datagrams naming no PD\n";
    }
    return out;
}

}  // namespace monitor
