// Sorting a client's output into kinds of lines.
#include "client_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace faults {

namespace {

constexpr std::size_t UNEXPECTED_KEPT = 8;
constexpr const char* REQUEST = "Request: ";
constexpr const char* RESPONSE = "Response: ";
constexpr const char* FAILED = "Pluck request failed with errc = ";

// Container texts that end without a newline, so that the next line runs into them.
constexpr const char* UNTERMINATED[] = {"ELI_In received UNKNOWN_OPERATION error",
                                        "ELI_In received an unhandled message type"};

// The lines by which the client refuses what it receives (their digits do not matter).
constexpr const char* REFUSALS[] = {
    "reassemble ERROR",
    "ELI_In received",
    "ERROR - ELI_In",
    "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST",
    "ERROR - failed to Get_Send_VC_ID for PD",
    "failed to receive message - errno",
    "ERROR - dropped",
};

bool starts(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string fold_digits(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            if (out.empty() || out.back() != '#') {
                out += '#';
            }
        } else {
            out += c;
        }
    }
    return out;
}

bool is_sanitizer(const std::string& s) {
    return s.find("ThreadSanitizer") != std::string::npos ||
           s.find("AddressSanitizer") != std::string::npos ||
           s.find("LeakSanitizer") != std::string::npos ||
           s.find("runtime error:") != std::string::npos;
}

class Sorter {
  public:
    Sorter(ClientLines& lines, bool keepResponses) : l_(lines), keep_(keepResponses) {}

    // One logical line: a module line, a direct line of the binding, or a container text.
    void segment(const std::string& s, bool container) {
        if (s.empty()) {
            return;
        }
        if (is_sanitizer(s)) {
            ++l_.sanitizer;
            return;
        }
        if (container) {
            for (const char* u : UNTERMINATED) {
                if (starts(s, u) && s.size() > std::strlen(u)) {
                    segment(u, true);
                    segment(s.substr(std::strlen(u)), false);
                    return;
                }
            }
        }
        if (starts(s, REQUEST)) {
            if (open_) {
                ++l_.unpaired;
            }
            ++l_.requests;
            open_ = true;
            seenRequest_ = true;
            return;
        }
        if (starts(s, RESPONSE) || starts(s, FAILED)) {
            // An outcome before the window's first request is that of a request just before
            // the window: a long answer reaches the pipe in pieces, so the window may open
            // between a request and its answer.
            if (!open_ && seenRequest_) {
                ++l_.unpaired;
            }
            open_ = false;
            if (starts(s, RESPONSE)) {
                ++l_.responses;
                if (keep_) {
                    l_.response_texts.push_back(s.substr(std::strlen(RESPONSE)));
                }
            } else if (std::strtol(s.c_str() + std::strlen(FAILED), nullptr, 10) == 5) {
                ++l_.timeouts;
            } else {
                ++l_.other_failures;
            }
            return;
        }
        if (starts(s, "alive - sent PD status")) {
            ++l_.alive;
        } else if (starts(s, "PD Timeout for PD ")) {
            ++l_.peer_timeout;
        } else if (starts(s, "PD ") && s.find(" is now up") != std::string::npos) {
            ++l_.peer_up;
        } else if (starts(s, "INFO - GOT RESPONSE AFTER TIMEOUT") ||
                   starts(s, "INFO - CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED")) {
            ++l_.late_answers;
        } else if (std::any_of(std::begin(REFUSALS), std::end(REFUSALS),
                               [&](const char* r) { return starts(s, r); }) ||
                   s.find("suppressed") != std::string::npos) {
            ++l_.refusals[fold_digits(s)];
        } else if (l_.unexpected.size() < UNEXPECTED_KEPT) {
            l_.unexpected.push_back(s);
        } else {
            l_.unexpected.back() = "... and more";
        }
    }

  private:
    ClientLines& l_;
    bool keep_;
    bool open_ = false;         // a request is waiting for its outcome
    bool seenRequest_ = false;  // the window has shown a request
};

}  // namespace

std::size_t ClientLines::refusal_lines() const {
    std::size_t n = 0;
    for (const auto& [text, count] : refusals) {
        n += count;
    }
    return n;
}

std::string ClientLines::refusal_summary(std::size_t n) const {
    std::vector<std::pair<std::size_t, std::string>> byCount;
    for (const auto& [text, count] : refusals) {
        byCount.emplace_back(count, text);
    }
    std::sort(byCount.rbegin(), byCount.rend());
    std::string out;
    for (std::size_t i = 0; i < byCount.size() && i < n; ++i) {
        out += (i ? "; " : "") + byCount[i].second + " x" + std::to_string(byCount[i].first);
    }
    if (byCount.size() > n) {
        out += "; ...";
    }
    return out;
}

std::string ClientLines::unexpected_text() const {
    std::string out;
    for (const auto& u : unexpected) {
        out += "  " + u + "\n";
    }
    return out;
}

std::string refused_kind(const std::string& key) {
    const std::string summary = "INFO - suppressed # more line(s) like: ";
    return key.compare(0, summary.size(), summary) == 0 ? key.substr(summary.size()) : key;
}

std::size_t whole_lines_end(const std::string& output) {
    const auto nl = output.rfind('\n');
    return nl == std::string::npos ? 0 : nl + 1;
}

ClientLines client_lines(const std::string& output, std::size_t from, std::size_t to,
                         const std::string& pdName, bool keepResponses) {
    ClientLines lines;
    Sorter sorter(lines, keepResponses);
    // The PD's own container lines carry its name, those of the shared code "GENERIC".
    const std::string prefix = "$4_";
    (void)pdName;
    to = std::min(to, output.size());
    for (std::size_t at = from, nl;
         at < to && (nl = output.find('\n', at)) != std::string::npos && nl < to; at = nl + 1) {
        const std::string line = output.substr(at, nl - at);
        // Container lines: "$4_<pd or GENERIC>~Level1/<s> <ns>:<text>", possibly several in a
        // row.
        std::size_t c = line.find(prefix);
        sorter.segment(line.substr(0, c), false);
        while (c != std::string::npos) {
            const std::size_t colon = line.find(':', c);
            const std::size_t nextC = line.find(prefix, c + prefix.size());
            if (colon == std::string::npos || (nextC != std::string::npos && colon > nextC)) {
                sorter.segment(line.substr(c, nextC - c), false);
            } else {
                sorter.segment(
                    line.substr(colon + 1,
                                nextC == std::string::npos ? std::string::npos : nextC - colon - 1),
                    true);
            }
            c = nextC;
        }
    }
    return lines;
}

}  // namespace faults
