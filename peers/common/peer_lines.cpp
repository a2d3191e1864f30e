// The peers' lines and the rate limit of their refusal lines, on the clients' limiter.
#include "peer_lines.h"

#include <atomic>
#include <cstdio>
#include <string_view>

#include "ecoaLog_rate_limit.h"

namespace peer {

namespace {

using ecoa_log::RateLimiter;

// The limiter's own key of the program: every line of one process has the same prefix.
constexpr const char* KIND_PREFIX = "";

constexpr std::string_view REFUSAL = "ERROR - ";

std::atomic<std::FILE*> line_stream{stdout};

void write_stdout(const std::string& line) {
    std::FILE* out = line_stream.load();
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

LineLimiter& process_limiter() {
    static LineLimiter limiter("", write_stdout);
    return limiter;
}

std::string summary_line(const std::string& prefix, const RateLimiter::Summary& s) {
    char text[RateLimiter::SUMMARY_SIZE];
    RateLimiter::format_summary(s, text, sizeof text);
    std::string line = prefix + text;
    line.pop_back();  // its newline: the writer ends the line
    return line;
}

}  // namespace

LineLimiter::LineLimiter(std::string prefix, Write write)
    : prefix_(std::move(prefix)),
      write_(std::move(write)),
      limiter_(std::make_unique<RateLimiter>()) {}

LineLimiter::~LineLimiter() = default;

void LineLimiter::set_prefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_ = prefix;
}

void LineLimiter::set_refusal_observer(Write observe) {
    std::lock_guard<std::mutex> lock(mutex_);
    observe_ = std::move(observe);
}

void LineLimiter::print(const std::string& line, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (line.compare(0, prefix_.size(), prefix_) == 0 &&
        line.compare(prefix_.size(), REFUSAL.size(), REFUSAL) == 0) {
        refusal_locked(line, now);
    } else {
        write_(line);
    }
}

void LineLimiter::refusal(const std::string& line, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_locked(line, now);
}

void LineLimiter::refusal_locked(const std::string& line, Clock::time_point now) {
    // The kind and the summary's sample are the text after the program's prefix.
    const bool prefixed = line.compare(0, prefix_.size(), prefix_) == 0;
    const std::string text = prefixed ? line.substr(prefix_.size()) : line;
    RateLimiter::Due due;
    const bool admitted = limiter_->admit(KIND_PREFIX, text.c_str(), now, due);
    for (std::size_t i = 0; i < due.count; ++i) {
        write_refusal(summary_line(prefix_, due.items[i]));
    }
    if (admitted) {
        write_refusal(line);
    }
}

void LineLimiter::write_refusal(const std::string& line) {
    write_(line);
    if (observe_) {
        observe_(line);
    }
}

void LineLimiter::write_due(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_summaries(now);
}

void LineLimiter::write_all(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second from now every kind's second is over.
    write_summaries(now + RateLimiter::WINDOW);
}

void LineLimiter::write_summaries(Clock::time_point until) {
    // One call hands out a few summaries; the loop takes them all.
    for (;;) {
        RateLimiter::Due due;
        limiter_->collect_due(until, due);
        for (std::size_t i = 0; i < due.count; ++i) {
            write_refusal(summary_line(prefix_, due.items[i]));
        }
        if (due.count < RateLimiter::DUE_PER_CALL) {
            return;
        }
    }
}

void set_line_stream(std::FILE* stream) {
    line_stream.store(stream);
}

void set_line_prefix(const std::string& prefix) {
    process_limiter().set_prefix(prefix);
}

void set_refusal_observer(LineLimiter::Write observe) {
    process_limiter().set_refusal_observer(std::move(observe));
}

void print_line(const std::string& line) {
    process_limiter().print(line, LineLimiter::Clock::now());
}

void print_refusal(const std::string& line) {
    process_limiter().refusal(line, LineLimiter::Clock::now());
}

void print_due_summaries() {
    process_limiter().write_due(LineLimiter::Clock::now());
}

void print_all_summaries() {
    process_limiter().write_all(LineLimiter::Clock::now());
}

}  // namespace peer
