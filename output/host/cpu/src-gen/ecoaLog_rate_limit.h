// Rate limit of log lines by kind, so that a flood of hostile datagrams cannot turn into a
// flood of lines and monitoring datagrams: at most LINES_PER_WINDOW refusal lines (and
// NOTICES_PER_WINDOW notices) of one kind a second are written; the rest are counted and
// reported in one summary line once the second is over.  A kind is a line's prefix and text
// with every run of digits taken as one, so that lines that differ only in their numbers (a
// sequence number, a PD id, a port) share a limit; a sender's IPv4 address and an errno stay
// in the kind, so each sender and each error has a limit of its own (up to KINDS of them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ecoa_log {

//! \brief The IPv4 senders of a period's refused datagrams or lines, for its summary: each
//! distinct sender counted (up to TRACKED of them; the lines of further ones are counted
//! together), and the NAMED rarest named with their counts, so that a flood from many
//! addresses cannot hide a sender that sent once.  Not thread-safe: its owner locks.
class SenderSample {
  public:
    static constexpr std::size_t TRACKED = 768;  // distinct senders counted in one period
    static constexpr std::size_t NAMED = 8;      // named in the summary: the rarest

    //! \brief One datagram or line of `address` (network byte order).
    void note(std::uint32_t address);
    //! \brief "10.0.0.7 (1), 10.0.0.9 (50)", rarest first, then " and N from M further
    //! sender(s)" for the rest; "" when nothing was noted.  Cut to `size` - 1 characters.
    void format(char* out, std::size_t size) const;
    bool empty() const { return distinct_ == 0 && untracked_ == 0; }
    //! \brief Forgets every sender: the next period begins.
    void clear();

  private:
    struct Entry {
        std::uint32_t address = 0;
        std::uint32_t count = 0;  // 0: a free slot
    };
    static constexpr std::size_t SLOTS = 1024;  // open addressing, at most 3/4 full
    Entry slots_[SLOTS];
    std::size_t distinct_ = 0;
    unsigned long untracked_ = 0;  // lines of senders beyond TRACKED
};

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned LINES_PER_WINDOW = 10;
    //! For lines that begin "INFO - ": notices such as a late answer's, which a slow but
    //! well-behaved peer causes once per request (one per Tick period, `TICK_PERIOD_MS`, 50 ms
    //! by default), so the limit stays well above that and only bounds a flood.
    static constexpr unsigned NOTICES_PER_WINDOW = 100;
    static constexpr Clock::duration WINDOW = std::chrono::seconds(1);
    //! Kinds tracked one by one; lines of further kinds share one limit.
    static constexpr std::size_t KINDS = 64;
    //! Characters of a line's text that tell its kind.
    static constexpr std::size_t KEY_SIZE = 128;
    //! Characters kept of the last suppressed line, shown in the summary.
    static constexpr std::size_t SAMPLE_SIZE = 256;
    //! Summaries handed out by one call; the rest follow with the next calls.
    static constexpr std::size_t DUE_PER_CALL = 4;
    //! Characters of the senders named in the summary of the lines of untracked kinds.
    static constexpr std::size_t SENDERS_SIZE = SenderSample::NAMED * 26 + 64;
    //! Characters a summary line may take (format_summary's `out`).
    static constexpr std::size_t SUMMARY_SIZE = SAMPLE_SIZE + SENDERS_SIZE + 64;

    struct Summary {
        const char* prefix;
        unsigned long suppressed;
        char sample[SAMPLE_SIZE];    // the last suppressed line of the kind, terminated
        char senders[SENDERS_SIZE];  // untracked kinds: their senders (SenderSample), or ""
    };
    struct Due {
        Summary items[DUE_PER_CALL];
        std::size_t count = 0;
    };

    //! \brief Whether a line of `text` from `prefix` may be written at `now`.  Summaries of
    //! kinds whose second is over are put in `due`, to be written before the line.
    //! `prefix` must stay valid for the life of the process (a string literal).
    bool admit(const char* prefix, const char* text, Clock::time_point now, Due& due);

    //! \brief Puts the summaries whose second is over in `due` (cheap when there are none).
    void collect_due(Clock::time_point now, Due& due);

    //! \brief The summary line of `s`: "INFO - suppressed N more line(s) like: <sample>",
    //! and for the lines of untracked kinds "; from <senders>" after the sample, always
    //! ending in a newline.
    static void format_summary(const Summary& s, char* out, std::size_t size);

  private:
    struct Kind {
        bool used = false;
        std::uint64_t hash = 0;
        const char* prefix = nullptr;
        char key[KEY_SIZE] = {};
        Clock::time_point windowStart{};
        unsigned passed = 0;
        unsigned long suppressed = 0;
        char sample[SAMPLE_SIZE] = {};
    };
    void note_sender(const char* text);

    Kind& find_or_make(const char* prefix, const char* key, std::uint64_t hash,
                       Clock::time_point now);
    void collect_locked(Clock::time_point now, Due& due);
    void hand_out(Kind& kind, Clock::time_point now, Due& due);

    std::mutex mutex_;
    Kind kinds_[KINDS];
    Kind others_;                  // every kind that found no row of its own
    SenderSample others_senders_;  // the senders of its suppressed lines
    // Kinds with suppressed lines not yet summarised: lets collect_due skip the lock.
    std::atomic<unsigned> pending_{0};
};

}  // namespace ecoa_log
