// The peers' lines on standard output, each flushed as it is written (scripts and tests read
// them as they come).  Lines that tell of a dropped datagram or message are held to the rate
// the clients hold theirs to, so that a flood of hostile datagrams cannot become a flood of
// lines: at most 10 lines of one kind a second (a kind is the text with every run of digits
// taken as one, but for a sender's IPv4 address and an errno, which stay), then one "INFO -
// suppressed N more line(s) like: <last one>" line once the second is over.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ecoa_log {
class RateLimiter;
}

namespace peer {

//! \brief The rate limit of one program's refusal lines, writing through `write` (one whole
//! line a call, without its newline).  Thread-safe.
class LineLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    using Write = std::function<void(const std::string&)>;

    //! \brief `prefix` starts every line of the program ("PF_Manager: "; may be empty) and
    //! is put before its summary lines.
    LineLimiter(std::string prefix, Write write);
    ~LineLimiter();
    LineLimiter(const LineLimiter&) = delete;
    LineLimiter& operator=(const LineLimiter&) = delete;

    //! \brief Changes the prefix (before the first line, where it is set late).
    void set_prefix(const std::string& prefix);
    //! \brief Also hands each refusal line and each summary this limiter writes to
    //! `observe` (empty: none), on the writing thread, under the limiter's lock: the
    //! monitor's console keeps what is printed, under the same limit.
    void set_refusal_observer(Write observe);

    //! \brief Writes `line` at `now`; a refusal line (one that, after the prefix, begins
    //! with "ERROR - ") as refusal() does.
    void print(const std::string& line, Clock::time_point now);
    //! \brief Writes the refusal line `line` at `now` unless 10 lines of its kind were
    //! written in its current second; writes the summaries that are due first.
    void refusal(const std::string& line, Clock::time_point now);
    //! \brief Writes the summaries of the kinds whose second is over.
    void write_due(Clock::time_point now);
    //! \brief Writes the summaries of every suppressed line, second over or not (at the end).
    void write_all(Clock::time_point now);

  private:
    void refusal_locked(const std::string& line, Clock::time_point now);
    void write_refusal(const std::string& line);
    //! \brief Writes the summaries of `until` (a time at which their second is over).
    void write_summaries(Clock::time_point until);

    std::mutex mutex_;  // one line at a time: a kind's summary comes before its next line
    std::string prefix_;
    Write write_;
    Write observe_;
    std::unique_ptr<ecoa_log::RateLimiter> limiter_;
};

// The program's lines on standard output, through one LineLimiter.

//! \brief Sends this program's lines to `stream` in place of standard output (the
//! monitor's --json keeps standard output for its JSON lines).
void set_line_stream(std::FILE* stream);

//! \brief Sets the prefix of this program's lines (default none), before its first line.
void set_line_prefix(const std::string& prefix);

//! \brief Hands this program's refusal lines and their summaries, as printed, also to
//! `observe` (see LineLimiter::set_refusal_observer); empty to stop.
void set_refusal_observer(LineLimiter::Write observe);

//! \brief Prints `line` and a newline on standard output and flushes it.  A line that, after
//! the program's prefix, begins with "ERROR - " is a refusal line (a peer prints no other
//! ERROR line while it serves) and is rate-limited.
void print_line(const std::string& line);

//! \brief Prints `line` as a refusal line, rate-limited, whatever its text.
void print_refusal(const std::string& line);

//! \brief Prints the summaries that are due; the peers' loops call it on every turn.
void print_due_summaries();

//! \brief Prints the summaries of every line still suppressed; the loops call it when they
//! end.
void print_all_summaries();

}  // namespace peer
