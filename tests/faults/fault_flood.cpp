// fault_flood: sends hostile datagrams (hostile_datagrams.h) from this host to UDP ports of
// the loopback at a steady rate for a fixed time, then prints one line of what it sent.
//
//   fault_flood --port P [--port P ...] [--rate N] [--seconds S] [--seed X] [--threads N]
//               [--uid U ...] [--leave-out KIND ...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostile_datagrams.h"

namespace {

constexpr unsigned BATCH = 32;  // datagrams per sendmmsg

// The rate is the total for all threads, in datagrams a second; main() divides it among them.
struct Options {
    std::vector<int> ports;
    std::vector<std::uint32_t> uids;
    std::vector<std::string> leftOut;
    double rate = 120000;
    double seconds = 30;
    std::uint64_t seed = 1;
    int threads = 2;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "fault_flood: %s\nusage: fault_flood --port P [--port P ...] [--rate N] "
                 "[--seconds S] [--seed X] [--threads N] [--uid U ...] [--leave-out KIND ...]\n",
                 why);
    // Status 2 marks a bad command line, while a socket that cannot be opened ends with 1.
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes exactly one value, so the arguments are used up in pairs and a last
        // one standing alone is an error.
        if (i + 1 >= argc) {
            usage(("missing value after " + a).c_str());
        }
        const char* v = argv[++i];
        // Each branch leaves `end` where its parsing stopped, and the one check after the branches
        // judges them all.
        char* end = nullptr;
        errno = 0;
        if (a == "--port") {
            const long p = std::strtol(v, &end, 10);
            if (*end != '\0' || p < 1 || p > 65535) {
                usage("--port needs a port number");
            }
            o.ports.push_back(static_cast<int>(p));
        } else if (a == "--uid") {
            // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0; the seed is read
            // in the same way.
            o.uids.push_back(static_cast<std::uint32_t>(std::strtoul(v, &end, 0)));
        } else if (a == "--rate") {
            o.rate = std::strtod(v, &end);
        } else if (a == "--seconds") {
            o.seconds = std::strtod(v, &end);
        } else if (a == "--leave-out") {
            o.leftOut.push_back(v);
            // A kind's name is not parsed, so `end` is set to its end to pass the common check. An
            // empty name still fails there, as `end` equals `v`.
            end = const_cast<char*>(v) + std::strlen(v);
        } else if (a == "--threads") {
            o.threads = static_cast<int>(std::strtol(v, &end, 10));
        } else if (a == "--seed") {
            o.seed = std::strtoull(v, &end, 0);
        } else {
            usage(("unknown option " + a).c_str());
        }
        // Refuses a value with no number in it, one with text left over such as "30s", and one out
        // of range (errno).
        if (end == v || *end != '\0' || errno != 0) {
            usage(("bad value for " + a).c_str());
        }
    }
    // Written as !(x > 0) so that a NaN, which strtod accepts, is refused as well.
    if (o.ports.empty() || !(o.rate > 0) || !(o.seconds > 0) || o.threads < 1 || o.threads > 16) {
        usage("needs at least one --port, and a rate and time above 0");
    }
    return o;
}

double now() {
    timespec t;
    // The monotonic clock does not jump when the system time is set, so the pacing and the end
    // time hold.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Sent {
    std::uint64_t datagrams = 0, bytes = 0, refused = 0;
    std::array<std::uint64_t, faults::HOSTILE_KINDS> byKind{};
};

// One sender: its own socket and sequence of datagrams, `rate` a second until `end`.
Sent send_for(const Options& o, std::uint64_t seed, double rate, double start, double end) {
    Sent s;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("fault_flood: socket");
        std::exit(1);
    }
    int size = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);

    // The message headers point into this vector, so it must keep its size while the loop runs.
    std::vector<sockaddr_in> to(o.ports.size());
    for (std::size_t i = 0; i < o.ports.size(); ++i) {
        to[i].sin_family = AF_INET;
        to[i].sin_port = htons(static_cast<std::uint16_t>(o.ports[i]));
        to[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    faults::HostileDatagrams make(seed, o.uids);
    for (const auto& kind : o.leftOut) {
        // Ends the whole program from within a sender thread when the kind is refused.
        if (!make.leave_out(kind)) {
            usage(("--leave-out: no kind " + kind + " (or none would be left)").c_str());
        }
    }
    std::array<std::vector<unsigned char>, BATCH> data;
    std::array<iovec, BATCH> iov{};
    std::array<mmsghdr, BATCH> msgs{};
    // Runs on across batches, so the ports take turns evenly: with 3 ports, one batch ends on port
    // index 1 and the next begins with index 2.
    std::uint64_t next = 0;
    for (double t = now(); t < end; t = now()) {
        // Keep to the rate: never ahead of rate * elapsed.
        const double due = start + static_cast<double>(s.datagrams + s.refused) / rate;
        // Refused datagrams count as attempts, so they are not made up for later. At 60000 a
        // second, 6000 attempts put the next batch at start + 0.1 s. A sender that has fallen
        // behind sends without a pause until it has caught up.
        if (due > t) {
            const auto pause = static_cast<long>((due - t) * 1e9);
            const timespec ts{pause / 1000000000L, pause % 1000000000L};
            nanosleep(&ts, nullptr);
            // Goes back to read the clock again, so a sleep cut short by a signal does not send
            // early and the end time is tested first.
            continue;
        }
        for (unsigned i = 0; i < BATCH; ++i) {
            const auto kind = make.next(data[i]);
            // Counted when made, not when sent, so the kinds add up to the sent and the refused
            // datagrams together.
            ++s.byKind[static_cast<std::size_t>(kind)];
            // Taken anew after each fill, because filling a vector may move its storage.
            iov[i].iov_base = data[i].data();
            iov[i].iov_len = data[i].size();
            msgs[i].msg_hdr = msghdr{};
            msgs[i].msg_hdr.msg_name = &to[next++ % to.size()];
            msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = sendmmsg(fd, msgs.data(), BATCH, 0);
        // sendmmsg returns how many messages it sent, counted from the front, or -1 when the first
        // one failed. With 20 of 32 sent, the first 20 sizes are added to the bytes and 12 count
        // as refused.
        const unsigned ok = n > 0 ? static_cast<unsigned>(n) : 0;
        for (unsigned i = 0; i < ok; ++i) {
            s.bytes += data[i].size();
        }
        s.datagrams += ok;
        s.refused += BATCH - ok;  // a full send buffer: counted, not retried
    }
    close(fd);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    // Sized before the threads start, so each writes only its own element and no lock is needed;
    // the results are read after the joins.
    std::vector<Sent> results(static_cast<std::size_t>(o.threads));
    std::vector<std::thread> senders;
    const double start = now();
    const double end = start + o.seconds;
    for (int i = 0; i < o.threads; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        senders.emplace_back([&, i] {
            // Each thread has its own seed and an equal share of the rate: 120000 with 2 threads
            // gives 60000 each.
            results[static_cast<std::size_t>(i)] =
                send_for(o, o.seed + static_cast<std::uint64_t>(i), o.rate / o.threads, start, end);
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    // Measured after the joins, so the printed rate is the one achieved, not the one asked for.
    const double took = now() - start;
    Sent all;
    for (const auto& r : results) {
        all.datagrams += r.datagrams;
        all.bytes += r.bytes;
        all.refused += r.refused;
        for (std::size_t k = 0; k < faults::HOSTILE_KINDS; ++k) {
            all.byKind[k] += r.byKind[k];
        }
    }
    std::printf("fault_flood: sent %" PRIu64 " datagrams (%" PRIu64
                " bytes) in %.1f s, %.0f a second, %" PRIu64 " refused by the socket; kinds:",
                all.datagrams, all.bytes, took, static_cast<double>(all.datagrams) / took,
                all.refused);
    for (std::size_t k = 0; k < faults::HOSTILE_KINDS; ++k) {
        std::printf(" %s %" PRIu64, faults::hostile_kind_name(static_cast<faults::HostileKind>(k)),
                    all.byKind[k]);
    }
    std::printf("\n");
    return 0;
}
