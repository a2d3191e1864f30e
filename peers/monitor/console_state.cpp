// The monitor's shared view for its HTTP side.
#include "console_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "deployment_table.h"

namespace monitor {

// Counts received lines per PD and keeps the recent ones for the HTTP threads. The receive loop
// calls add(), which updates the row of the PD a line names and copies the line into the tail ring
// and, for an error, into the error ring; starts go into a log of state changes. snapshot() copies
// all of it out. One mutex guards rows, counts and rings, so each snapshot is consistent in
// itself, and push_change() and fill() rely on their callers holding it.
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

bool is_error_line(std::string_view text) {
    return text.find("ERROR") != std::string_view::npos ||
           text.find("FATAL") != std::string_view::npos;
}

bool is_late_answer_line(std::string_view text) {
    // The first when the answer came after the time-out had ended the request; the second
    // when it came in the moment between the time-out and its delivery.
    return text.find(":INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST") !=
               std::string_view::npos ||
           text.find(":INFO - GOT RESPONSE AFTER TIMEOUT - RESPONSE DISCARDED!!!") !=
               std::string_view::npos;
}

// dump() throws on bytes that are not valid UTF-8, so the text must be escaped before it gets
// here.
std::string line_json(const LineRef& line) {
    return nlohmann::json{{"time", line.time},
                          {"from", line.from},
                          {"port", line.port},
                          {"pd", line.pd},
                          {"kind", kind_name(line.kind)},
                          {"text", line.text}}
        .dump();
}

// Once the ring is full this hands out the oldest slot with its old contents still in it, so the
// caller must overwrite every field, as fill() does.
ReceivedLine& ConsoleState::Ring::push() {
    ReceivedLine& slot = slots[next];
    next = (next + 1) % slots.size();
    count = std::min(count + 1, slots.size());
    return slot;
}

const ReceivedLine& ConsoleState::Ring::at(std::size_t i) const {
    // The size is added before count is subtracted so that the unsigned sum cannot wrap. With 50
    // slots, next 3 and count 3, at(0) is slot (3 + 50 - 3) % 50 = 0; with count 50 it is slot 3,
    // the next to be overwritten.
    return slots[(next + slots.size() - count + i) % slots.size()];
}

void ConsoleState::fill(ReceivedLine& slot, const LineRef& line, std::uint64_t seq) {
    slot.seq = seq;
    slot.time = line.time;
    slot.from.assign(line.from);
    slot.port = line.port;
    slot.pd.assign(line.pd);
    slot.kind = line.kind;
    if (line.text.size() > TEXT_MAX) {
        slot.text.assign(line.text.substr(0, TEXT_MAX));
        slot.text += "...";
    } else {
        slot.text.assign(line.text);
    }
}

std::vector<ConsoleState::PdRow> ConsoleState::initial_rows() {
    std::vector<PdRow> rows;
    for (const auto& client : deployment::clients) {
        PdRow row;
        row.pd = client.PD_NAME;
        rows.push_back(row);
    }
    return rows;
}

void ConsoleState::add(const LineRef& line, Clock::time_point now) {
    // Judged on the part that is kept, so a marker beyond TEXT_MAX does not make an error line;
    // done before locking to keep the lock short.
    const bool error = is_error_line(line.text.substr(0, TEXT_MAX));
    std::lock_guard<std::mutex> lock(mutex_);
    ++datagrams_;
    const std::uint64_t seq = ++seq_;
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
            if (row->state == "READY") {
                // Reads started before it is set below: the first READY logs "started" and leaves
                // restarts at 0, the second logs "restarted" and makes it 1.
                push_change(row->pd, row->started ? row->pd + " restarted" : row->pd + " started",
                            line.time);
                row->restarts += row->started ? 1 : 0;
                row->started = true;
                row->started_at = now;
            }
        } else if (line.kind == LineKind::container && is_late_answer_line(line.text)) {
            ++row->late;
        }
    }
    fill(tail_.push(), line, seq);
    if (error) {
        fill(errors_.push(), line, seq);
    }
}

void ConsoleState::push_change(const std::string& pd, std::string text, double time) {
    StateChange c{++changes_seq_, time, pd, std::move(text)};
    if (changes_.size() < CHANGES_MAX) {
        changes_.push_back(std::move(c));
    } else {
        // Once full, changes_next_ is the oldest entry; while the log fills it stays 0, so
        // snapshot() can start from it in both cases.
        changes_[changes_next_] = std::move(c);
        changes_next_ = (changes_next_ + 1) % CHANGES_MAX;
    }
}

void ConsoleState::note_change(const std::string& pd, const std::string& text, double time) {
    std::lock_guard<std::mutex> lock(mutex_);
    push_change(pd, text, time);
}

void ConsoleState::refuse(Refusal why) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_[static_cast<int>(why)];
}

// Takes a sequence number like a received line, so snapshots deliver it in the tail, but leaves
// datagrams_ and the PD rows alone.
void ConsoleState::add_refusal_line(const std::string& text, double time) {
    LineRef line;
    line.time = time;
    line.pd = "monitor";
    line.text = text;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t seq = ++seq_;
    fill(tail_.push(), line, seq);
    fill(errors_.push(), line, seq);
}

ConsoleState::Snapshot ConsoleState::snapshot(std::uint64_t after, std::size_t tail_max) const {
    Snapshot s;
    std::lock_guard<std::mutex> lock(mutex_);
    s.pds = pds_;
    s.datagrams = datagrams_;
    s.other_pds = other_pds_;
    s.refused = refused_;
    s.last_seq = seq_;
    std::size_t start = tail_.count;
    while (start > 0 && tail_.at(start - 1).seq > after && tail_.count - start < tail_max) {
        --start;
    }
    for (std::size_t i = start; i < tail_.count; ++i) {
        s.tail.push_back(tail_.at(i));
    }
    for (std::size_t i = 0; i < errors_.count; ++i) {
        s.errors.push_back(errors_.at(i));
    }
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        s.changes.push_back(changes_[(changes_next_ + i) % changes_.size()]);
    }
    return s;
}

const char* ConsoleState::status_of(const PdRow& row, Clock::time_point now) const {
    if (!row.heard) {
        return "never";
    }
    // A gap of exactly the limit still counts as up.
    return now - row.last > silent_after_ ? "silent" : "up";
}

}  // namespace monitor
