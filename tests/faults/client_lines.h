// What a client printed, sorted by kind: its requests and their outcomes, its container lines
// about peers, the lines of its refusals, and everything else (which no scenario expects).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace faults {

struct ClientLines {
    std::size_t requests = 0;
    std::size_t responses = 0;
    std::size_t timeouts = 0;        // "Pluck request failed with errc = 5"
    std::size_t other_failures = 0;  // any other errc
    std::size_t unpaired = 0;        // a request without exactly one outcome before the next
                                     // (an outcome before the first request is not counted)
    std::size_t alive = 0;           // "alive - sent PD status"
    std::size_t peer_up = 0;         // "PD n is now up"
    std::size_t peer_timeout = 0;    // "PD Timeout for PD n"
    std::size_t late_answers = 0;    // either loser of the race of answer and time-out
    std::size_t sanitizer = 0;       // lines of a sanitizer report
    // Refusal lines by text, digits folded to '#' so that one kind is one key.
    std::map<std::string, std::size_t> refusals;
    std::vector<std::string> response_texts;  // kept when asked for
    std::vector<std::string> unexpected;      // the first few lines of no known kind

    std::size_t refusal_lines() const;
    //! \brief "kind=count ..." of the refusals, the most frequent first, at most `n` kinds.
    std::string refusal_summary(std::size_t n = 6) const;
    //! \brief The unexpected lines (at most a few), one a line, for a failure message.
    std::string unexpected_text() const;
};

//! \brief Sorts the lines of `output` from byte `from` to byte `to` (whole lines only) of the
//! client named `pdName`.  Container lines without a newline of their own, and several
//! container lines run together, are taken apart first.
ClientLines client_lines(const std::string& output, std::size_t from, std::size_t to,
                         const std::string& pdName, bool keepResponses = false);

//! \brief The refusal that a key of ClientLines::refusals stands for: the key itself, or for
//! the rate limit's summary of suppressed lines, the kind it summarises.
std::string refused_kind(const std::string& key);

//! \brief Offset just past the last complete line of `output` (0 when there is none).
std::size_t whole_lines_end(const std::string& output);

}  // namespace faults
