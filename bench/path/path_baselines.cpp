// The floors that scripts/bench sets the clients' request path against, each the plain
// POSIX way of doing one step of it: a blocking UDP request/response between two processes,
// a POSIX timer taken by sigwaitinfo, and a semaphore hand-off between two threads.
//
//   path_baselines udp-echo --port P [--reply N]
//   path_baselines udp-rr --port P --size N [--rate HZ] --seconds S --out FILE
//   path_baselines timer --period-ms M [--oneshot] --seconds S --out FILE
//   path_baselines sem-handoff [--rate HZ] --seconds S --out FILE
//   path_baselines floor --port P --size N [--rate HZ] --seconds S --out FILE
//   path_baselines now           prints the monotonic clock in ns (the probes' clock)
//   common: [--fifo PRIO]  run the measuring threads under SCHED_FIFO at PRIO
//
// floor: a client's request with the threads and hand-offs a client needs and nothing else:
// a Ticker thread (a periodic POSIX timer taken by sigwaitinfo) hands each Tick to the
// module thread, which arms a one-shot 10 ms time-out timer, sends the request and waits;
// a receive thread blocked on the socket hands the answer back, or a timer thread the
// time-out's expiry; the module thread disarms the timer.  FILE gets the request call of
// every answered request, FILE.timeouts that of every timed-out one less 10 ms (a port
// where nothing answers gives only those), FILE.summary the samples and CPU time as the
// others' and "ticks T".
//
// A rate of 0 runs back to back.  Each client writes one sample a line (nanoseconds) to FILE
// and "samples N cpu_ns C" to FILE.summary, C being the CPU that the process used while
// measuring.  udp-echo answers every datagram with N bytes (default: as many as came) until
// SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string mode;
    int port = 0;
    int size = 61;
    int reply = -1;
    double rate = 20.0;
    double seconds = 10.0;
    int period_ms = 50;
    bool oneshot = false;
    int fifo = 0;
    std::string out;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "path_baselines: %s\n", why);
    std::fprintf(
        stderr,
        "usage: path_baselines udp-echo|udp-rr|timer|sem-handoff|floor [--port P] [--size N]"
        " [--reply N] [--rate HZ] [--seconds S] [--period-ms M] [--oneshot]"
        " [--fifo PRIO] [--out FILE]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    if (argc < 2) {
        usage("no mode given");
    }
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage((a + " needs a value").c_str());
            }
            return argv[++i];
        };
        if (a == "--port") {
            o.port = std::stoi(value());
        } else if (a == "--size") {
            o.size = std::stoi(value());
        } else if (a == "--reply") {
            o.reply = std::stoi(value());
        } else if (a == "--rate") {
            o.rate = std::stod(value());
        } else if (a == "--seconds") {
            o.seconds = std::stod(value());
        } else if (a == "--period-ms") {
            o.period_ms = std::stoi(value());
        } else if (a == "--oneshot") {
            o.oneshot = true;
        } else if (a == "--fifo") {
            o.fifo = std::stoi(value());
        } else if (a == "--out") {
            o.out = value();
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    return o;
}

std::int64_t now_ns(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec to_timespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void sleep_until(std::int64_t deadline) {
    const timespec t = to_timespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void set_fifo(int priority) {
    if (priority <= 0) {
        return;
    }
    sched_param p{};
    p.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            std::fprintf(stderr, "path_baselines: SCHED_FIFO not permitted, ordinary scheduling\n");
        }
    }
}

std::int64_t cpu_ns() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ns = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
    };
    return ns(u.ru_utime) + ns(u.ru_stime);
}

void write_samples(const Options& o, const std::vector<std::int64_t>& samples, std::int64_t cpu) {
    std::ofstream out(o.out);
    for (std::int64_t s : samples) {
        out << s << '\n';
    }
    std::ofstream summary(o.out + ".summary");
    summary << "samples " << samples.size() << " cpu_ns " << cpu << '\n';
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Calls `one` at the options' rate (back to back where the rate is 0) for their duration,
// keeping each sample it returns (a negative one is none); returns the CPU time it took.
template <typename One>
std::int64_t run_paced(const Options& o, std::vector<std::int64_t>* samples, One one) {
    const std::int64_t period = o.rate > 0 ? static_cast<std::int64_t>(1e9 / o.rate) : 0;
    const std::int64_t start = now_ns();
    const std::int64_t end = start + static_cast<std::int64_t>(o.seconds * 1e9);
    const std::int64_t cpu0 = cpu_ns();
    std::int64_t next = start;
    while (next < end) {
        if (period > 0) {
            next += period;
            sleep_until(next);
        } else {
            next = now_ns();
        }
        const std::int64_t sample = one();
        if (sample >= 0) {
            samples->push_back(sample);
        }
    }
    return cpu_ns() - cpu0;
}

std::atomic<bool> stopping{false};

void on_term(int) {
    stopping.store(true);
}

int udp_echo(const Options& o) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = loopback(o.port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("path_baselines: bind");
        return 1;
    }
    struct sigaction term {};
    term.sa_handler = on_term;  // no SA_RESTART: the blocking receive ends on SIGTERM
    sigaction(SIGTERM, &term, nullptr);
    set_fifo(o.fifo);
    std::vector<unsigned char> buffer(65536);
    while (!stopping.load()) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(s, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            continue;
        }
        const std::size_t reply =
            o.reply >= 0 ? static_cast<std::size_t>(o.reply) : static_cast<std::size_t>(n);
        sendto(s, buffer.data(), reply, 0, reinterpret_cast<const sockaddr*>(&from), len);
    }
    return 0;
}

int udp_rr(const Options& o) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in server = loopback(o.port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::perror("path_baselines: connect");
        return 1;
    }
    timeval limit{1, 0};  // a lost datagram costs one second, not the run
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    set_fifo(o.fifo);
    std::vector<unsigned char> request(static_cast<std::size_t>(o.size), 0x5A);
    std::vector<unsigned char> answer(65536);
    std::vector<std::int64_t> samples;
    const std::int64_t cpu = run_paced(o, &samples, [&]() -> std::int64_t {
        const std::int64_t t0 = now_ns();
        if (send(s, request.data(), request.size(), 0) < 0 ||
            recv(s, answer.data(), answer.size(), 0) < 0) {
            return -1;
        }
        return now_ns() - t0;
    });
    write_samples(o, samples, cpu);
    return 0;
}

// One thread, as in the clients: SIGRTMIN blocked, taken by sigwaitinfo.  Periodic: lateness
// against the nominal schedule.  One-shot: armed relative, lateness against arm + period.
int timer_probe(const Options& o) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    set_fifo(o.fifo);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGRTMIN;
    timer_t timer{};
    if (timer_create(CLOCK_REALTIME, &ev, &timer) != 0) {
        std::perror("path_baselines: timer_create");
        return 1;
    }
    const std::int64_t period = static_cast<std::int64_t>(o.period_ms) * 1000000;
    const std::int64_t end = now_ns() + static_cast<std::int64_t>(o.seconds * 1e9);
    std::vector<std::int64_t> samples;
    const std::int64_t cpu0 = cpu_ns();
    if (o.oneshot) {
        while (now_ns() < end) {
            itimerspec spec{};
            spec.it_value = to_timespec(period);
            const std::int64_t armed = now_ns();
            timer_settime(timer, 0, &spec, nullptr);
            siginfo_t info{};
            while (sigwaitinfo(&set, &info) < 0) {
            }
            samples.push_back(now_ns() - armed - period);
        }
    } else {
        const std::int64_t first = now_ns(CLOCK_REALTIME) + period;
        itimerspec spec{};
        spec.it_value = to_timespec(first);
        spec.it_interval = to_timespec(period);
        timer_settime(timer, TIMER_ABSTIME, &spec, nullptr);
        std::int64_t due = first;
        while (now_ns() < end) {
            siginfo_t info{};
            while (sigwaitinfo(&set, &info) < 0) {
            }
            samples.push_back(now_ns(CLOCK_REALTIME) - due);
            due += period * (1 + info.si_overrun);
        }
    }
    write_samples(o, samples, cpu_ns() - cpu0);
    return 0;
}

struct Handoff {
    sem_t go;
    sem_t back;
    std::atomic<std::int64_t> posted{0};
    std::atomic<std::int64_t> woke{0};
    std::atomic<bool> done{false};
    int fifo = 0;
};

void* handoff_receiver(void* arg) {
    auto* h = static_cast<Handoff*>(arg);
    set_fifo(h->fifo);
    for (;;) {
        while (sem_wait(&h->go) != 0) {
        }
        h->woke.store(now_ns());
        if (h->done.load()) {
            return nullptr;
        }
        sem_post(&h->back);
    }
}

int sem_handoff(const Options& o) {
    Handoff h;
    sem_init(&h.go, 0, 0);
    sem_init(&h.back, 0, 0);
    h.fifo = o.fifo;
    pthread_t receiver;
    pthread_create(&receiver, nullptr, handoff_receiver, &h);
    set_fifo(o.fifo);
    std::vector<std::int64_t> samples;
    const std::int64_t cpu = run_paced(o, &samples, [&]() -> std::int64_t {
        const std::int64_t t0 = now_ns();
        sem_post(&h.go);
        while (sem_wait(&h.back) != 0) {
        }
        return h.woke.load() - t0;
    });
    h.done.store(true);
    sem_post(&h.go);
    pthread_join(receiver, nullptr);
    write_samples(o, samples, cpu);
    return 0;
}

constexpr std::int64_t FLOOR_TIMEOUT_NS = 10000000;

struct Floor {
    sem_t tick;                   // Ticker -> module thread
    sem_t done;                   // receive or timer thread -> module thread
    std::atomic<int> outcome{0};  // 1 answered, 2 timed out
    std::atomic<bool> waiting{false};
    std::atomic<bool> stop{false};
    int socket = -1;
    int fifo = 0;
    sigset_t tick_signal;
    sigset_t timeout_signal;
};

// Hands an outcome to the module thread, once per request.
void floor_deliver(Floor* f, int outcome) {
    bool expected = true;
    if (f->waiting.compare_exchange_strong(expected, false)) {
        f->outcome.store(outcome);
        sem_post(&f->done);
    }
}

void* floor_receiver(void* arg) {
    auto* f = static_cast<Floor*>(arg);
    set_fifo(f->fifo);
    std::vector<unsigned char> answer(65536);
    while (!f->stop.load()) {
        if (recv(f->socket, answer.data(), answer.size(), 0) >= 0) {
            floor_deliver(f, 1);
        }
    }
    return nullptr;
}

void* floor_timer_thread(void* arg) {
    auto* f = static_cast<Floor*>(arg);
    set_fifo(f->fifo);
    while (!f->stop.load()) {
        siginfo_t info{};
        if (sigwaitinfo(&f->timeout_signal, &info) >= 0 && !f->stop.load()) {
            floor_deliver(f, 2);
        }
    }
    return nullptr;
}

void* floor_ticker(void* arg) {
    auto* f = static_cast<Floor*>(arg);
    set_fifo(f->fifo);
    while (!f->stop.load()) {
        siginfo_t info{};
        if (sigwaitinfo(&f->tick_signal, &info) >= 0) {
            sem_post(&f->tick);
        }
    }
    sem_post(&f->tick);
    return nullptr;
}

int floor_client(const Options& o) {
    Floor f;
    sem_init(&f.tick, 0, 0);
    sem_init(&f.done, 0, 0);
    f.fifo = o.fifo;
    sigemptyset(&f.tick_signal);
    sigaddset(&f.tick_signal, SIGRTMIN);
    sigemptyset(&f.timeout_signal);
    sigaddset(&f.timeout_signal, SIGRTMIN + 1);
    sigset_t both = f.tick_signal;
    sigaddset(&both, SIGRTMIN + 1);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);  // every thread inherits it
    // Unconnected, as a client that may hear from more than one peer: a port where nothing
    // listens then stays silent and each request times out.
    f.socket = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in server = loopback(o.port);
    timeval limit{0, 200000};  // the receive thread looks at `stop` this often
    setsockopt(f.socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in any = loopback(0);
    bind(f.socket, reinterpret_cast<const sockaddr*>(&any), sizeof any);

    sigevent tick_event{};
    tick_event.sigev_notify = SIGEV_SIGNAL;
    tick_event.sigev_signo = SIGRTMIN;
    sigevent timeout_event{};
    timeout_event.sigev_notify = SIGEV_SIGNAL;
    timeout_event.sigev_signo = SIGRTMIN + 1;
    timer_t tick_timer{};
    timer_t timeout_timer{};
    if (timer_create(CLOCK_REALTIME, &tick_event, &tick_timer) != 0 ||
        timer_create(CLOCK_MONOTONIC, &timeout_event, &timeout_timer) != 0) {
        std::perror("path_baselines: timer_create");
        return 1;
    }
    pthread_t ticker;
    pthread_t receiver;
    pthread_t timer_thread;
    pthread_create(&ticker, nullptr, floor_ticker, &f);
    pthread_create(&receiver, nullptr, floor_receiver, &f);
    pthread_create(&timer_thread, nullptr, floor_timer_thread, &f);
    set_fifo(o.fifo);  // this thread is the module thread

    const std::int64_t period = static_cast<std::int64_t>(1e9 / (o.rate > 0 ? o.rate : 20));
    itimerspec ticks{};
    ticks.it_value = to_timespec(now_ns(CLOCK_REALTIME) + period);
    ticks.it_interval = to_timespec(period);
    timer_settime(tick_timer, TIMER_ABSTIME, &ticks, nullptr);
    std::vector<unsigned char> request(static_cast<std::size_t>(o.size), 0x5A);
    std::vector<std::int64_t> answered;
    std::vector<std::int64_t> timed_out;
    const std::int64_t end = now_ns() + static_cast<std::int64_t>(o.seconds * 1e9);
    const std::int64_t cpu0 = cpu_ns();
    std::int64_t count = 0;
    while (now_ns() < end) {
        while (sem_wait(&f.tick) != 0) {
        }
        ++count;
        const std::int64_t t0 = now_ns();
        itimerspec arm{};
        arm.it_value = to_timespec(FLOOR_TIMEOUT_NS);
        f.waiting.store(true);
        timer_settime(timeout_timer, 0, &arm, nullptr);
        sendto(f.socket, request.data(), request.size(), 0,
               reinterpret_cast<const sockaddr*>(&server), sizeof server);
        while (sem_wait(&f.done) != 0) {
        }
        const std::int64_t took = now_ns() - t0;
        const itimerspec disarm{};
        timer_settime(timeout_timer, 0, &disarm, nullptr);
        if (f.outcome.load() == 1) {
            answered.push_back(took);
        } else {
            timed_out.push_back(took - FLOOR_TIMEOUT_NS);
        }
    }
    const std::int64_t cpu = cpu_ns() - cpu0;
    const itimerspec off{};
    timer_settime(tick_timer, 0, &off, nullptr);
    f.stop.store(true);
    pthread_kill(ticker, SIGRTMIN);
    pthread_kill(timer_thread, SIGRTMIN + 1);
    pthread_join(ticker, nullptr);
    pthread_join(receiver, nullptr);
    pthread_join(timer_thread, nullptr);
    write_samples(o, answered, cpu);
    std::ofstream(o.out + ".summary", std::ios::app) << "ticks " << count << '\n';
    std::ofstream timeouts(o.out + ".timeouts");
    for (std::int64_t t : timed_out) {
        timeouts << t << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "now") == 0) {
        std::printf("%lld\n", static_cast<long long>(now_ns()));
        return 0;
    }
    const Options o = parse(argc, argv);
    if (o.mode != "udp-echo" && o.out.empty()) {
        usage("--out is needed");
    }
    if (o.mode == "udp-echo") {
        return udp_echo(o);
    }
    if (o.mode == "udp-rr") {
        return udp_rr(o);
    }
    if (o.mode == "timer") {
        return timer_probe(o);
    }
    if (o.mode == "sem-handoff") {
        return sem_handoff(o);
    }
    if (o.mode == "floor") {
        return floor_client(o);
    }
    usage(("unknown mode " + o.mode).c_str());
}
