// What the monitor's HTTP side shows (console, /metrics, /health), kept apart from the
// summary of the UDP side: the receive loop adds each line under a lock held only for a
// count and a short copy, and the HTTP threads copy out under the same lock; neither does
// any I/O while holding it, so no HTTP client can hold up the receive loop.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "monitor_line.h"

namespace monitor {

//! Why a datagram was refused, for monitor_refused_datagrams_total.
enum class Refusal { sender, empty };
inline constexpr int REFUSAL_COUNT = 2;
const char* refusal_name(Refusal r);

//! \brief "state", "container", "module", "other".
const char* kind_name(LineKind kind);

//! \brief A received line as the receive loop has it (nothing copied yet).
struct LineRef {
    double time = 0;  // receipt, seconds since the epoch (wall clock)
    std::string_view from;
    int port = 0;
    std::string_view pd;
    LineKind kind = LineKind::other;
    std::string_view text;
};

//! \brief One received line as the console keeps it.
struct ReceivedLine {
    std::uint64_t seq = 0;  // 1, 2, ... in order of receipt
    double time = 0;        // receipt, seconds since the epoch (wall clock)
    std::string from;       // sender's dotted address
    int port = 0;           // sender's port
    std::string pd;         // the PD it names ("" for none)
    LineKind kind = LineKind::other;
    std::string text;  // escaped; cut to TEXT_MAX for the console
};

class ConsoleState {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t TAIL_MAX = 500;   // lines kept for the live tail
    static constexpr std::size_t ERRORS_MAX = 50;  // error lines kept
    static constexpr std::size_t TEXT_MAX = 1000;  // characters of a kept line

    struct PdRow {
        std::string pd;
        std::string state;                     // module state of its last "$3_" line
        std::array<std::uint64_t, 4> count{};  // by LineKind
        bool heard = false;
        double last_time = 0;      // wall clock of its last line
        Clock::time_point last{};  // steady clock of its last line
        std::uint64_t late = 0;    // its lines telling of an answer after the time-out
        // Starts: a "$3_...:READY" line (the module's first state of a process).
        bool started = false;
        std::uint64_t restarts = 0;      // starts after the first one seen
        Clock::time_point started_at{};  // steady clock of the last start
    };
    //! \brief One entry of the log of state changes: a start or restart, silent, speaks again.
    struct StateChange {
        std::uint64_t seq = 0;
        double time = 0;  // wall clock
        std::string pd;
        std::string text;
    };
    struct Snapshot {
        std::vector<PdRow> pds;  // the deployment's client PDs, table order
        std::uint64_t datagrams = 0;
        std::uint64_t other_pds = 0;  // lines naming no deployment PD
        std::array<std::uint64_t, REFUSAL_COUNT> refused{};
        std::vector<ReceivedLine> tail;    // after the `after` sequence number asked
        std::vector<ReceivedLine> errors;  // the last few error lines, oldest first
        std::uint64_t last_seq = 0;
        std::vector<StateChange> changes;  // the kept log of state changes, oldest first
    };

    explicit ConsoleState(Clock::duration silent_after) : silent_after_(silent_after) {}

    //! \brief A received line (the receive loop).  Copied into slots kept from line to
    //! line, so that a line costs no memory allocation once the tail has filled.
    void add(const LineRef& line, Clock::time_point now);
    static constexpr std::size_t CHANGES_MAX = 200;  // entries of the log of state changes

    //! \brief A change of `pd`'s state told by the receive loop (silent, speaks again).
    void note_change(const std::string& pd, const std::string& text, double time);
    //! \brief Counts a refused datagram (the receive loop).
    void refuse(Refusal why);
    //! \brief A refusal line or its summary as the monitor printed it, kept as an error
    //! line: the console shows what was printed, under the same rate limit.
    void add_refusal_line(const std::string& line, double time);

    //! \brief A copy of the rows and counts, the tail lines after sequence `after` (at most
    //! `tail_max`) and the kept error lines.
    Snapshot snapshot(std::uint64_t after, std::size_t tail_max) const;

    Clock::duration silent_after() const { return silent_after_; }
    //! \brief "up", "silent" or "never" for a row at `now`.
    const char* status_of(const PdRow& row, Clock::time_point now) const;

  private:
    const Clock::duration silent_after_;
    mutable std::mutex mutex_;
    std::vector<PdRow> pds_ = initial_rows();
    std::uint64_t datagrams_ = 0;
    std::uint64_t other_pds_ = 0;
    std::array<std::uint64_t, REFUSAL_COUNT> refused_{};
    // Two rings: `count` lines up to `next` (exclusive), oldest first.
    struct Ring {
        explicit Ring(std::size_t size) : slots(size) {}
        std::vector<ReceivedLine> slots;
        std::size_t next = 0;
        std::size_t count = 0;
        ReceivedLine& push();
        const ReceivedLine& at(std::size_t i) const;  // 0: the oldest kept
    };
    Ring tail_{TAIL_MAX};
    Ring errors_{ERRORS_MAX};
    std::vector<StateChange>
        changes_;  // a ring of CHANGES_MAX, `changes_next_` the oldest once full
    std::size_t changes_next_ = 0;
    std::uint64_t changes_seq_ = 0;
    void push_change(const std::string& pd, std::string text, double time);  // under mutex_
    std::uint64_t seq_ = 0;

    static std::vector<PdRow> initial_rows();
    static void fill(ReceivedLine& slot, const LineRef& line, std::uint64_t seq);
};

//! \brief Whether a client's container line tells of an answer that came after its request's
//! time-out (and was discarded).
bool is_late_answer_line(std::string_view text);

//! \brief Whether a line tells of an error ("ERROR" or "FATAL" in it).
bool is_error_line(std::string_view text);

//! \brief The line as one JSON object: time, from, port, pd, kind, text.
std::string line_json(const LineRef& line);

}  // namespace monitor
