// sd_notify(3) of Debian's libsystemd; the service manager's settings are read once.
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace peer {

namespace {

struct Manager {
    bool present = false;  // NOTIFY_SOCKET is set
    std::chrono::microseconds report_every{std::chrono::seconds(1)};
};

const Manager& manager() {
    static const Manager m = [] {
        Manager found;
        found.present = std::getenv("NOTIFY_SOCKET") != nullptr;
        std::uint64_t usec = 0;
        // 0 unsets nothing: the environment stays for the programs this one may start.
        if (found.present && sd_watchdog_enabled(0, &usec) > 0 && usec >= 4) {
            found.report_every = std::chrono::microseconds(usec / 4);
        }
        return found;
    }();
    return m;
}

void send(const std::string& text) {
    if (manager().present) {
        sd_notify(0, text.c_str());
    }
}

// One line: a newline would start another assignment of the protocol.
std::string one_line(std::string state) {
    for (char& c : state) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return state;
}

std::chrono::steady_clock::time_point next_report;  // the loop's thread only

}  // namespace

void notify_ready(const std::string& state) {
    send("READY=1\nSTATUS=" + one_line(state));
}

void notify_state(const std::string& state) {
    send("STATUS=" + one_line(state));
}

void notify_alive(std::chrono::steady_clock::time_point now,
                  const std::function<std::string()>& state) {
    if (!manager().present || now < next_report) {
        return;
    }
    next_report = now + manager().report_every;
    send("WATCHDOG=1\nSTATUS=" + one_line(state ? state() : std::string("serving")));
}

}  // namespace peer
