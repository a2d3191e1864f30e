// The poll() loop of the monitoring endpoint.
#include "monitor_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "peer_lines.h"
#include "peer_udp.h"
#include "service_notify.h"
#include "summary.h"

namespace monitor {

namespace {

// Serves one UDP socket on a single thread until `stop` is set: each turn reports liveness, prints
// what has fallen due, then waits up to 100 ms for a datagram. A datagram must pass the empty
// check and the sender check before it is escaped, added to the Summary and counted; only then do
// the quiet flag and the filter decide whether it is printed. When a ConsoleState is configured,
// accepted lines go there whatever the filter says, along with refusals and silence changes.
constexpr const char* PROGRAM = "monitor";
constexpr std::size_t DATAGRAM_MAX = 65536;  // above the largest UDP payload over IPv4

// Flushes after each write, since standard output to a pipe or file is fully buffered and a line
// would otherwise sit there unseen.
void print_text(const std::string& text, std::FILE* out = stdout) {
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

// Wall time, for the times given to the console; the loop measures its intervals with
// steady_clock, which a change of the system time cannot disturb.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void run_monitor(const MonitorConfig& config, const std::atomic<bool>& stop,
                 std::atomic<bool>& summary_wanted) {
    std::vector<AcceptedSender> accepted;
    std::vector<std::string> distinct;
    std::string hosts;  // "127.0.0.1" or "10.0.0.2 and 10.0.0.3", for the drop line
    for (const auto& host : config.pd_hosts) {
        accepted.push_back(peer::accepted_sender_of(PROGRAM, host));
        if (std::find(distinct.begin(), distinct.end(), host) == distinct.end()) {
            hosts += (distinct.empty() ? "" : " and ") + host;
            distinct.push_back(host);
        }
    }
    const auto from_a_pd = [&](const sockaddr_in& from) {
        for (const auto& rule : accepted) {
            if (peer::accepts(rule, from)) {
                return true;
            }
        }
        return false;
    };
    peer::set_line_prefix("monitor: ");
    // With --json, standard output carries the JSON lines only.
    std::FILE* text_out = config.json ? stderr : stdout;
    if (config.json) {
        peer::set_line_stream(stderr);
    }
    const int sock = peer::bind_udp(PROGRAM, config.port);
    std::fprintf(stderr, "monitor: listening on UDP port %d\n", config.port);
    std::size_t lines = 0;
    const auto state = [&] {
        return "listening on UDP port " + std::to_string(config.port) + ": " +
               std::to_string(lines) + " monitoring lines";
    };
    // Comes after the bind, so readiness is not reported for a port that could not be had.
    peer::notify_ready(state());
    Summary summary(config.silent_after);
    std::vector<unsigned char> buffer(DATAGRAM_MAX);
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::seconds(config.summary_seconds);
    auto next_summary = start + period;
    const auto show_summary = [&](std::chrono::steady_clock::time_point now) {
        print_text(summary.render(
                       std::chrono::duration_cast<std::chrono::seconds>(now - start).count(), now),
                   text_out);
    };

    if (config.console != nullptr) {
        // The observer keeps this bare pointer, so the ConsoleState must stay alive until the
        // observer is removed after the loop.
        ConsoleState* console = config.console;
        peer::set_refusal_observer([console](const std::string& line) {
            console->add_refusal_line(line, wall_seconds());
        });
    }
    while (!stop.load()) {
        auto now = std::chrono::steady_clock::now();
        // Only from here: the watchdog sees the loop turn, not a thread that keeps beating.
        peer::notify_alive(now, state);
        peer::print_due_summaries();
        for (const auto& line : summary.silence_changes(now)) {
            peer::print_line(line);
            if (config.console != nullptr) {
                // "monitor: <pd> is silent: ..." or "monitor: <pd> speaks again"
                const std::string change = line.substr(line.find(' ') + 1);
                // For "monitor: pdBravo speaks again" the first space is at 8, so `change` is
                // "pdBravo speaks again" and its first word, "pdBravo", is the PD.
                config.console->note_change(change.substr(0, change.find(' ')), change,
                                            wall_seconds());
            }
        }
        // Reads and clears the flag in one step, so a request made while the summary is being
        // printed is kept for the next turn.
        if (summary_wanted.exchange(false)) {
            show_summary(now);
        }
        if (config.summary_seconds > 0 && now >= next_summary) {
            show_summary(now);
            // Counted from now, not from the missed due time, so a delayed turn is not followed by
            // a burst of summaries.
            next_summary = now + period;
        }
        // Wake at least every 100 ms to notice `stop`; a signal cuts the wait short.
        sockaddr_in from{};
        const long n = peer::receive_datagram(sock, buffer, 100, &from);
        if (n < 0) {
            continue;
        }
        // UDP allows a datagram without payload, so 0 is a receipt and not an end of stream. It is
        // tested before the sender, so an empty datagram from a foreign host counts as empty.
        if (n == 0) {
            const std::string line =
                "monitor: ERROR - dropped an empty datagram from " + peer::address_text(from);
            peer::print_line(line);
            if (config.console != nullptr) {
                config.console->refuse(Refusal::empty);
            }
            continue;
        }
        if (!from_a_pd(from)) {
            const std::string line = "monitor: ERROR - dropped a datagram from " +
                                     peer::address_text(from) + ", a host other than " + hosts;
            peer::print_line(line);
            if (config.console != nullptr) {
                config.console->refuse(Refusal::sender);
            }
            continue;
        }
        // Stamped on receipt: the PDs' own stamps are their send times, and "$3_" lines
        // carry none.
        now = std::chrono::steady_clock::now();
        const std::string text = escape_datagram(buffer.data(), static_cast<std::size_t>(n));
        // Added before the filter is asked, so hidden lines still count and still keep their PD
        // from being taken for silent.
        summary.add(text, now);
        ++lines;
        const bool shown = !config.quiet && config.filter.matches(text);
        // Plain output needs only `text`; the sender, PD and kind are worked out just for the
        // console or a JSON line.
        if (config.console == nullptr && !(shown && config.json)) {
            if (shown) {
                print_text(text + "\n");
            }
            continue;
        }
        const std::string sender = peer::address_text(from);
        const std::string pd = pd_of(text);
        LineRef line;
        line.time = wall_seconds();
        line.from = sender;
        line.port = ntohs(from.sin_port);
        line.kind = kind_of(text);
        line.pd = pd;
        line.text = text;
        if (shown) {
            print_text(config.json ? line_json(line) + "\n" : text + "\n");
        }
        if (config.console != nullptr) {
            config.console->add(line, now);
        }
    }
    peer::print_all_summaries();
    // Must happen before the ConsoleState goes away, as the observer would otherwise be left with
    // a dangling pointer.
    peer::set_refusal_observer(nullptr);
    if (config.summary_seconds > 0) {
        show_summary(std::chrono::steady_clock::now());
    }
    close(sock);
}

}  // namespace monitor
