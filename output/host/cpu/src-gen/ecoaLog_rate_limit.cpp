// Rate limit of log lines by kind: a small table of kinds, each with the start of its current
// one-second window, the lines written in it and the lines suppressed.
#include "ecoaLog_rate_limit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ecoa_log {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the dotted IPv4 address at `c` (four runs of digits joined by dots), or 0.
std::size_t address_length(const char* c) {
    std::size_t n = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (c[n] != '.') {
                return 0;
            }
            ++n;
        }
        const std::size_t start = n;
        while (is_digit(c[n]) && n - start < 3) {
            ++n;
        }
        if (n == start) {
            return 0;
        }
    }
    return is_digit(c[n]) ? 0 : n;
}

// Whether the digits at `c` (inside `text`) are an errno value: "errno = " comes before.
bool is_errno(const char* text, const char* c) {
    static constexpr char LEAD[] = "errno = ";
    constexpr std::size_t LEAD_SIZE = sizeof LEAD - 1;
    return static_cast<std::size_t>(c - text) >= LEAD_SIZE &&
           std::strncmp(c - LEAD_SIZE, LEAD, LEAD_SIZE) == 0;
}

// The kind of a text: its characters with every run of digits written as one '#', cut to
// `size` - 1 characters; returns its FNV-1a hash.  The numbers that say who or what caused
// the line stay as they are, so that one sender's or one error's flood does not hide
// another's first line: a sender's dotted IPv4 address (its port still folds) and an errno.
std::uint64_t kind_key(const char* text, char* key, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ULL;
    std::size_t n = 0;
    auto put = [&](char k) {
        key[n++] = k;
        hash = (hash ^ static_cast<unsigned char>(k)) * 1099511628211ULL;
    };
    const char* c = text;
    while (*c != '\0' && n + 1 < size) {
        if (!is_digit(*c)) {
            put(*c++);
            continue;
        }
        std::size_t kept = address_length(c);
        if (kept == 0 && is_errno(text, c)) {
            while (is_digit(c[kept])) {
                ++kept;
            }
        }
        if (kept > 0) {
            for (const char* end = c + kept; c < end && n + 1 < size; ++c) {
                put(*c);
            }
            continue;
        }
        put('#');
        while (is_digit(*c)) {
            ++c;
        }
    }
    key[n] = '\0';
    return hash;
}

// Notices ("INFO - ...") that a well-behaved but slow peer causes once per request get the
// higher limit; every other line (a refusal of malformed or unexpected input) the lower.
unsigned limit_of(const char* text) {
    static constexpr char NOTICE[] = "INFO - ";
    return std::strncmp(text, NOTICE, sizeof NOTICE - 1) == 0 ? RateLimiter::NOTICES_PER_WINDOW
                                                              : RateLimiter::LINES_PER_WINDOW;
}

void copy_text(char* to, const char* from, std::size_t size) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// The first dotted IPv4 address in `text`, in network byte order; false when there is none.
bool first_address(const char* text, std::uint32_t* address) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (!is_digit(*c) || (c > text && (is_digit(c[-1]) || c[-1] == '.'))) {
            continue;
        }
        const std::size_t n = address_length(c);
        if (n == 0) {
            continue;
        }
        std::uint32_t value = 0;
        const char* p = c;
        for (int part = 0; part < 4; ++part, ++p) {
            unsigned byte = 0;
            while (is_digit(*p)) {
                byte = byte * 10 + static_cast<unsigned>(*p++ - '0');
            }
            if (byte > 255) {
                return false;
            }
            value = (value << 8) | byte;
        }
        // Network byte order, as in a sockaddr_in.
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        std::memcpy(address, bytes, sizeof bytes);
        return true;
    }
    return false;
}

// An address in network byte order as a number, for ordering.
std::uint32_t ntohl_bytes(std::uint32_t address) {
    unsigned char b[4];
    std::memcpy(b, &address, sizeof b);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

}  // namespace

void SenderSample::note(std::uint32_t address) {
    static_assert(TRACKED <= SLOTS * 3 / 4, "the table keeps free slots for its probes");
    std::size_t i = (address * 2654435761u) % SLOTS;
    for (;; i = (i + 1) % SLOTS) {
        Entry& e = slots_[i];
        if (e.count == 0) {
            if (distinct_ == TRACKED) {
                ++untracked_;
                return;
            }
            e = Entry{address, 1};
            ++distinct_;
            return;
        }
        if (e.address == address) {
            if (e.count < UINT32_MAX) {
                ++e.count;
            }
            return;
        }
    }
}

void SenderSample::format(char* out, std::size_t size) const {
    // The NAMED rarest, rarest first (of equal counts, the lower address first).
    const Entry* named[NAMED] = {};
    std::size_t n_named = 0;
    unsigned long total = untracked_;
    const auto before = [](const Entry* a, const Entry* b) {
        return a->count != b->count ? a->count < b->count
                                    : ntohl_bytes(a->address) < ntohl_bytes(b->address);
    };
    for (const Entry& e : slots_) {
        if (e.count == 0) {
            continue;
        }
        total += e.count;
        std::size_t at = n_named;
        while (at > 0 && before(&e, named[at - 1])) {
            --at;
        }
        if (at >= NAMED) {
            continue;
        }
        const std::size_t last = n_named < NAMED ? n_named++ : NAMED - 1;
        for (std::size_t k = last; k > at; --k) {
            named[k] = named[k - 1];
        }
        named[at] = &e;
    }
    std::size_t n = 0;
    out[0] = '\0';
    unsigned long shown = 0;
    for (std::size_t i = 0; i < n_named && n + 1 < size; ++i) {
        unsigned char b[4];
        std::memcpy(b, &named[i]->address, sizeof b);
        shown += named[i]->count;
        const int w =
            std::snprintf(out + n, size - n, "%s%u.%u.%u.%u (%lu)", i > 0 ? ", " : "", b[0], b[1],
                          b[2], b[3], static_cast<unsigned long>(named[i]->count));
        n = w < 0 ? n : std::min(size - 1, n + static_cast<std::size_t>(w));
    }
    const std::size_t further = distinct_ - n_named;
    if (total > shown && n + 1 < size) {
        std::snprintf(out + n, size - n, "%s%lu from %zu%s further sender(s)",
                      n_named > 0 ? " and " : "", total - shown, further,
                      untracked_ > 0 ? " or more" : "");
    }
}

void SenderSample::clear() {
    if (!empty()) {
        std::memset(static_cast<void*>(slots_), 0, sizeof slots_);
    }
    distinct_ = 0;
    untracked_ = 0;
}

bool RateLimiter::admit(const char* prefix, const char* text, Clock::time_point now, Due& due) {
    char key[KEY_SIZE];
    const std::uint64_t hash = kind_key(text, key, sizeof key);

    std::lock_guard<std::mutex> lock(mutex_);
    collect_locked(now, due);
    Kind& kind = find_or_make(prefix, key, hash, now);
    if (now - kind.windowStart >= WINDOW) {
        if (kind.suppressed > 0) {
            // Only when `due` had no room left: the count goes on in the new window.
            hand_out(kind, now, due);
        }
        kind.windowStart = now;
        kind.passed = 0;
    }
    if (kind.passed < limit_of(text)) {
        ++kind.passed;
        return true;
    }
    if (kind.suppressed++ == 0) {
        pending_.fetch_add(1, std::memory_order_relaxed);
    }
    copy_text(kind.sample, text, sizeof kind.sample);
    if (&kind == &others_) {
        // Lines of untracked kinds share one limit: their summary names their senders, so
        // that a flood from many addresses cannot hide a single stranger's line.
        note_sender(text);
    }
    return false;
}

void RateLimiter::note_sender(const char* text) {
    std::uint32_t address = 0;
    if (first_address(text, &address)) {
        others_senders_.note(address);
    }
}

void RateLimiter::collect_due(Clock::time_point now, Due& due) {
    if (pending_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    collect_locked(now, due);
}

void RateLimiter::format_summary(const Summary& s, char* out, std::size_t size) {
    const std::size_t length = std::strlen(s.sample);
    const bool ended = length > 0 && s.sample[length - 1] == '\n';
    if (s.senders[0] == '\0') {
        std::snprintf(out, size, "INFO - suppressed %lu more line(s) like: %s%s", s.suppressed,
                      s.sample, ended ? "" : "\n");
        return;
    }
    std::snprintf(out, size, "INFO - suppressed %lu more line(s) like: %.*s; from %s\n",
                  s.suppressed, static_cast<int>(ended ? length - 1 : length), s.sample, s.senders);
}

RateLimiter::Kind& RateLimiter::find_or_make(const char* prefix, const char* key,
                                             std::uint64_t hash, Clock::time_point now) {
    Kind* unused = nullptr;
    Kind* reusable = nullptr;  // the longest idle kind: window over, nothing counted
    for (Kind& k : kinds_) {
        if (!k.used) {
            unused = unused != nullptr ? unused : &k;
        } else if (k.hash == hash && std::strcmp(k.prefix, prefix) == 0 &&
                   std::strcmp(k.key, key) == 0) {
            return k;
        } else if (k.suppressed == 0 && now - k.windowStart >= WINDOW &&
                   (reusable == nullptr || k.windowStart < reusable->windowStart)) {
            reusable = &k;
        }
    }
    Kind* row = unused != nullptr ? unused : reusable;
    if (row == nullptr) {
        if (!others_.used) {
            others_.used = true;
            others_.prefix = prefix;
            others_.windowStart = now - WINDOW;
        }
        return others_;
    }
    row->used = true;
    row->hash = hash;
    row->prefix = prefix;
    copy_text(row->key, key, sizeof row->key);
    row->windowStart = now - WINDOW;  // its first window starts with this line
    row->passed = 0;
    row->suppressed = 0;
    return *row;
}

void RateLimiter::collect_locked(Clock::time_point now, Due& due) {
    if (pending_.load(std::memory_order_relaxed) == 0) {
        return;
    }
    for (Kind& k : kinds_) {
        if (due.count == DUE_PER_CALL) {
            return;
        }
        if (k.used && k.suppressed > 0 && now - k.windowStart >= WINDOW) {
            hand_out(k, now, due);
        }
    }
    if (due.count < DUE_PER_CALL && others_.suppressed > 0 && now - others_.windowStart >= WINDOW) {
        hand_out(others_, now, due);
    }
}

// Moves the kind's count into a summary and starts its next window now.
void RateLimiter::hand_out(Kind& kind, Clock::time_point now, Due& due) {
    if (due.count == DUE_PER_CALL) {
        return;
    }
    Summary& s = due.items[due.count++];
    s.prefix = kind.prefix;
    s.suppressed = kind.suppressed;
    std::memcpy(s.sample, kind.sample, sizeof s.sample);
    s.senders[0] = '\0';
    if (&kind == &others_) {
        others_senders_.format(s.senders, sizeof s.senders);
        others_senders_.clear();
    }
    kind.suppressed = 0;
    kind.windowStart = now;
    kind.passed = 0;
    pending_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace ecoa_log
