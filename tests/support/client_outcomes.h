// What a client PD printed, read back for the tests that run the whole deployment: its
// Pluck requests and their outcomes, in order, and what departs from the expected form.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace e2e_test {

inline constexpr const char* FAILED = "Pluck request failed with errc = ";
//! dbServer's answer to a statement that used up its processor time limit: a busy host can
//! slow even a one-row query that far, so it is an answer, not a fault of the client.
inline constexpr const char* INTERRUPTED = "ERROR: interrupted: ran longer than ";

struct Outcomes {
    std::vector<long> numbers;        // of the requests
    std::size_t responses = 0;        // rows and dbServer's error answers alike
    std::size_t interrupted = 0;      // of them: dbServer's time limit (INTERRUPTED)
    std::size_t timeouts = 0;         // errc = 5
    std::vector<long> timed_out;      // numbers of the requests that timed out
    std::size_t other_failures = 0;   // any other errc
    std::vector<std::string> faults;  // wrong letter, a row not of the number asked for, ...
    std::vector<std::pair<long, std::string>> answers;  // request number, answer text
    std::size_t unanswered = 0;  // requests followed by another request, not by an outcome
};

//! \brief The outcomes between byte `from` and byte `to` of a client's output; `letter`
//! is the client's query letter.
inline Outcomes outcomes(const std::string& out, std::size_t from, std::size_t to, char letter) {
    Outcomes o;
    const std::string ask = std::string("select * from iTable where ") + letter + " = ";
    long asked = -1;
    bool open = false;  // a request without its outcome yet
    for (std::size_t at = from, nl;
         at < to && (nl = out.find('\n', at)) != std::string::npos && nl < to; at = nl + 1) {
        const std::string line = out.substr(at, nl - at);
        // Container lines without a newline of their own may run into these: search, do
        // not anchor.
        if (auto r = line.find("Request: "); r != std::string::npos) {
            const auto q = line.find(ask, r);
            if (q == std::string::npos) {
                o.faults.push_back("request of another form: " + line);
                continue;
            }
            if (open) {
                ++o.unanswered;
            }
            asked = std::strtol(line.c_str() + q + ask.size(), nullptr, 10);
            o.numbers.push_back(asked);
            open = true;
        } else if (auto s = line.find("Response: "); s != std::string::npos) {
            ++o.responses;
            open = false;
            // One row a line, columns between '|': the asked number stands as a column.
            std::string row = line.substr(s + 10);
            if (row.rfind(INTERRUPTED, 0) == 0) {
                ++o.interrupted;
            } else if (asked < 0 ||
                       row.find("|" + std::to_string(asked) + "|") == std::string::npos) {
                o.faults.push_back("row not for " + std::to_string(asked) + ": " +
                                   line.substr(0, 200));
            }
            o.answers.emplace_back(asked, std::move(row));
        } else if (auto f = line.find(FAILED); f != std::string::npos) {
            open = false;
            if (std::strtol(line.c_str() + f + std::strlen(FAILED), nullptr, 10) == 5) {
                ++o.timeouts;
                o.timed_out.push_back(asked);
            } else {
                ++o.other_failures;
            }
        }
    }
    for (std::size_t i = 1; i < o.numbers.size(); ++i) {
        if (o.numbers[i] != o.numbers[i - 1] + 1) {
            o.faults.push_back(
                "request numbers do not rise by one: " + std::to_string(o.numbers[i - 1]) +
                " then " + std::to_string(o.numbers[i]));
        }
    }
    return o;
}

}  // namespace e2e_test
