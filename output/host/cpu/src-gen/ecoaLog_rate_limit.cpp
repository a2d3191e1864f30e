// Rate limit of log lines by kind: a small table of kinds, each with the start of its current
// one-second window, the lines written in it and the lines suppressed.
#include "ecoaLog_rate_limit.h"

#include <cstdio>
#include <cstring>

namespace ecoa_log {

namespace {

// The kind of a text: its characters with every run of digits written as one '#', cut to
// `size` - 1 characters; returns its FNV-1a hash.
std::uint64_t kind_key(const char* text, char* key, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ULL;
    std::size_t n = 0;
    bool inDigits = false;
    for (const char* c = text; *c != '\0' && n + 1 < size; ++c) {
        const bool digit = *c >= '0' && *c <= '9';
        if (digit && inDigits) {
            continue;
        }
        inDigits = digit;
        key[n] = digit ? '#' : *c;
        hash = (hash ^ static_cast<unsigned char>(key[n])) * 1099511628211ULL;
        ++n;
    }
    key[n] = '\0';
    return hash;
}

void copy_text(char* to, const char* from, std::size_t size) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

}  // namespace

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
    if (kind.passed < LINES_PER_WINDOW) {
        ++kind.passed;
        return true;
    }
    if (kind.suppressed++ == 0) {
        pending_.fetch_add(1, std::memory_order_relaxed);
    }
    copy_text(kind.sample, text, sizeof kind.sample);
    return false;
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
    std::snprintf(out, size, "INFO - suppressed %lu more line(s) like: %s%s", s.suppressed,
                  s.sample, ended ? "" : "\n");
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
    kind.suppressed = 0;
    kind.windowStart = now;
    kind.passed = 0;
    pending_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace ecoa_log
