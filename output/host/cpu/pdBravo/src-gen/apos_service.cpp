// sd_notify(3) of libsystemd.  The manager's settings are read once, at the first call; the
// due time is kept on the monotonic clock, as systemd keeps the watchdog's.
#include "apos_service.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct Service_Manager_Type {
    bool Present;                // NOTIFY_SOCKET is set
    std::uint64_t Report_Every;  // ns between two signs of life
};

const Service_Manager_Type& service_manager() {
    static const Service_Manager_Type manager = [] {
        Service_Manager_Type found{std::getenv("NOTIFY_SOCKET") != nullptr, 1000000000ULL};
        std::uint64_t usec = 0;
        // 0: the settings stay in the environment; the PD starts no program anyway.
        if (found.Present && sd_watchdog_enabled(0, &usec) > 0 && usec >= 4) {
            found.Report_Every = usec / 4 * 1000ULL;
        }
        return found;
    }();
    return manager;
}

std::uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The next due time; 0 before the first sign of life.
std::atomic<std::uint64_t> next_report{0};

void notify(const char* head, const char* State, Report_Service_Status_Type* Status) {
    if (!service_manager().Present) {
        *Status = Report_Service_No_Manager;
        return;
    }
    char message[320];
    // A newline in the state would begin another assignment: the state is cut there.
    int length = 0;
    while (State[length] != '\0' && State[length] != '\n') {
        ++length;
    }
    std::snprintf(message, sizeof message, "%sSTATUS=%.*s", head, length, State);
    *Status = sd_notify(0, message) > 0 ? Report_Service_OK : Report_Service_Failed;
}

}  // namespace

void Report_Service_Ready(const char* State, Report_Service_Status_Type* Status) {
    notify("READY=1\n", State, Status);
}

bool Service_Report_Due(void) {
    return service_manager().Present && monotonic_ns() >= next_report.load();
}

void Report_Service_Alive(const char* State, Report_Service_Status_Type* Status) {
    next_report.store(monotonic_ns() + service_manager().Report_Every);
    notify("WATCHDOG=1\n", State, Status);
}
