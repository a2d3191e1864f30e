// The measurement build's ring of time stamps and its dump.  One clock read and three stores
// per point; the ring is static, so only the pages that records reach become resident.
#include "apos_probes.h"

#if defined(APOS_PROBES)

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "deployment.h"

namespace {

// Relaxed atomics: plain stores on the hot path, and a dump from a signal handler that reads
// them while other threads write is still well defined.
struct Probe_Record_Type {
    std::atomic<std::int64_t> t_ns;
    std::atomic<std::int64_t> arg;
    std::atomic<std::uint64_t> point;
};
static_assert(sizeof(Probe_Record_Type) == 24);

constexpr std::uint64_t RING_RECORDS = 1u << 20;  // the newest 1048576 records are kept
Probe_Record_Type ring[RING_RECORDS];
std::atomic<std::uint64_t> next_record{0};

char dump_path[64];
std::atomic<bool> back_to_back{false};
sem_t tick_done;

std::int64_t ns_of(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// File: "PDPROBE1", the number of records (8 bytes, host order), then the records oldest
// first, 24 bytes each: time (monotonic ns), arg, point.  Only write(2) and open(2): this
// runs in signal handlers.
void dump_ring() {
    const int saved = errno;
    const int fd = open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        errno = saved;
        return;
    }
    const std::uint64_t end = next_record.load();
    const std::uint64_t count = end < RING_RECORDS ? end : RING_RECORDS;
    const std::uint64_t first = end - count;
    bool ok = write(fd, "PDPROBE1", 8) == 8 && write(fd, &count, sizeof count) == sizeof count;
    // Two runs at most: from the oldest record to the ring's end, then from its start.
    const std::uint64_t a = first % RING_RECORDS;
    const std::uint64_t firstRun = (RING_RECORDS - a) < count ? RING_RECORDS - a : count;
    const struct {
        const void* from;
        std::uint64_t records;
    } runs[2] = {{&ring[a], firstRun}, {&ring[0], count - firstRun}};
    for (const auto& run : runs) {
        const char* p = static_cast<const char*>(run.from);
        std::uint64_t left = run.records * sizeof(Probe_Record_Type);
        while (ok && left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<std::uint64_t>(n);
        }
    }
    close(fd);
    errno = saved;
}

void on_ending_signal(int signo) {
    dump_ring();
    signal(signo, SIG_DFL);
    raise(signo);
}

void on_dump_signal(int) {
    dump_ring();
}

}  // namespace

void APOS_Probe_Record(Probe_Point_Type point, std::int64_t arg) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    Probe_Record_Type& r = ring[next_record.fetch_add(1, std::memory_order_relaxed) % RING_RECORDS];
    r.t_ns.store(ns_of(now), std::memory_order_relaxed);
    r.arg.store(arg, std::memory_order_relaxed);
    r.point.store(point, std::memory_order_relaxed);
}

void APOS_Probes_Setup(void) {
    std::snprintf(dump_path, sizeof dump_path, "%s.%ld.probes", PD_NAME,
                  static_cast<long>(getpid()));
    sem_init(&tick_done, 0, 0);
    const char* mode = std::getenv("PD_BENCH_BACK_TO_BACK");
    back_to_back.store(mode != nullptr && mode[0] == '1');

    struct sigaction ending {};
    ending.sa_handler = on_ending_signal;
    sigemptyset(&ending.sa_mask);
    sigaction(SIGTERM, &ending, nullptr);
    sigaction(SIGINT, &ending, nullptr);
    struct sigaction dump {};
    dump.sa_handler = on_dump_signal;
    dump.sa_flags = SA_RESTART;
    sigemptyset(&dump.sa_mask);
    sigaction(SIGUSR2, &dump, nullptr);
    std::atexit(dump_ring);

    // The wall clock beside the monotonic one, so that due times on the wall clock can be
    // set against the records.
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    APOS_Probe_Record(Probe_Clock_Origin, ns_of(wall));
}

bool APOS_Probe_Back_To_Back_Mode(void) {
    return back_to_back.load(std::memory_order_relaxed);
}

void APOS_Probe_Post_Tick_Done(void) {
    if (back_to_back.load(std::memory_order_relaxed)) {
        sem_post(&tick_done);
    }
}

void APOS_Probe_Await_Tick_Done(void) {
    // Bounded, so that a Tick refused before the module runs does not stop the Ticker.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 100000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        deadline.tv_sec += 1;
    }
    while (sem_timedwait(&tick_done, &deadline) != 0 && errno == EINTR) {
    }
}

#endif
