// The monitor's shared view for its HTTP side.
#include "console_state.h"

#include <nlohmann/json.hpp>

#include "deployment_table.h"

namespace monitor {

const char* refusal_name(Refusal r) {
    return r == Refusal::sender ? "sender" : "empty";
}

const char* kind_name(LineKind kind) {
    switch (kind) {
        case LineKind::state:
            return "state";
        case LineKind::container:
            return "container";
        case LineKind::module:
            return "module";
        case LineKind::other:
            break;
    }
    return "other";
}

bool is_error_line(const std::string& text) {
    return text.find("ERROR") != std::string::npos || text.find("FATAL") != std::string::npos;
}

std::string line_json(const ReceivedLine& line) {
    return nlohmann::json{{"time", line.time},
                          {"from", line.from},
                          {"port", line.port},
                          {"pd", line.pd},
                          {"kind", kind_name(line.kind)},
                          {"text", line.text}}
        .dump();
}

std::vector<ConsoleState::PdRow> ConsoleState::initial_rows() {
    std::vector<PdRow> rows;
    for (const auto& client : deployment::clients) {
        rows.push_back(PdRow{client.PD_NAME, {}, {}, false, 0, {}});
    }
    return rows;
}

void ConsoleState::add(ReceivedLine line, Clock::time_point now) {
    if (line.text.size() > TEXT_MAX) {
        line.text.resize(TEXT_MAX);
        line.text += "...";
    }
    const bool error = is_error_line(line.text);
    std::lock_guard<std::mutex> lock(mutex_);
    ++datagrams_;
    line.seq = ++seq_;
    PdRow* row = nullptr;
    for (auto& r : pds_) {
        if (r.pd == line.pd) {
            row = &r;
        }
    }
    if (row == nullptr) {
        ++other_pds_;
    } else {
        ++row->count[static_cast<int>(line.kind)];
        row->heard = true;
        row->last_time = line.time;
        row->last = now;
        if (line.kind == LineKind::state) {
            row->state = state_of(line.text).substr(0, 32);
        }
    }
    if (error) {
        errors_.push_back(line);
        if (errors_.size() > ERRORS_MAX) {
            errors_.pop_front();
        }
    }
    tail_.push_back(std::move(line));
    if (tail_.size() > TAIL_MAX) {
        tail_.pop_front();
    }
}

void ConsoleState::refuse(Refusal why, const std::string& text, double time) {
    ReceivedLine line;
    line.time = time;
    line.pd = "monitor";
    line.text = text.substr(0, TEXT_MAX);
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_[static_cast<int>(why)];
    line.seq = ++seq_;
    errors_.push_back(line);
    if (errors_.size() > ERRORS_MAX) {
        errors_.pop_front();
    }
    tail_.push_back(std::move(line));
    if (tail_.size() > TAIL_MAX) {
        tail_.pop_front();
    }
}

ConsoleState::Snapshot ConsoleState::snapshot(std::uint64_t after, std::size_t tail_max) const {
    Snapshot s;
    std::lock_guard<std::mutex> lock(mutex_);
    s.pds = pds_;
    s.datagrams = datagrams_;
    s.other_pds = other_pds_;
    s.refused = refused_;
    s.last_seq = seq_;
    std::size_t start = tail_.size();
    while (start > 0 && tail_[start - 1].seq > after && tail_.size() - start < tail_max) {
        --start;
    }
    s.tail.assign(tail_.begin() + static_cast<long>(start), tail_.end());
    s.errors.assign(errors_.begin(), errors_.end());
    return s;
}

const char* ConsoleState::status_of(const PdRow& row, Clock::time_point now) const {
    if (!row.heard) {
        return "never";
    }
    return now - row.last > silent_after_ ? "silent" : "up";
}

}  // namespace monitor
