// A load generator for a running dbServer: N clients speaking the wire, each sending the
// clients' Pluck request at a rate (or the next one as soon as its answer is in), spread over
// the deployment's client channels named with --channels.  It binds those channels' answer
// ports, so the client PDs of those channels must not run beside it.
//
//   dbserver_load --clients N [--rate HZ] --seconds S [--channels LIST] [--out FILE]
//
// A rate of 0 runs unpaced: every client keeps one request outstanding.  Prints one line
// "clients N rate HZ seconds S sent X answered Y late Z p50_ns A p99_ns B" (late: answered
// after 10 ms or not within 1 s) and, with --out, the round trips (ns) one a line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ELI_Message.h"
#include "ELI_Out__serialiser.h"
#include "deployment_table.h"
#include "fragment.h"

namespace {

constexpr std::int64_t LATE_NS = 10'000'000;
constexpr std::int64_t LOST_NS = 1'000'000'000;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "dbserver_load: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: dbserver_load --clients N [--rate HZ] --seconds S [--channels 0,1,...]"
                 " [--out FILE]\n");
    std::exit(2);
}

struct Channel {
    int index;  // in deployment::clients
    int sock;
    sockaddr_in server;
    unsigned short counter = 0;
};

// The request as a client sends it: one BEGIN-END fragment on the channel's platform.
std::vector<unsigned char> request(const Channel& c, std::uint32_t seq, unsigned short* counter) {
    const auto& pd = deployment::clients[c.index];
    const std::string q =
        "select * from iTable where B = " + std::to_string(seq * 131 % 288000) + ";";
    sql__string s{};
    s.current_size = static_cast<ECOA__uint32>(q.size());
    std::memcpy(s.data, q.data(), q.size());
    std::vector<unsigned char> m(ELI_HEADER_SIZE + 4 + q.size());
    unsigned char* w = m.data() + ELI_HEADER_SIZE;
    serialise_sql__string(s, &w);
    ELIHeader h;
    ELI_fill_header(&h, ELI_DOMAIN_SERVICE_OPERATION, 1, pd.PLUCK_OP_UID,
                    static_cast<ECOA__uint32>(m.size() - ELI_HEADER_SIZE), seq);
    std::memcpy(m.data(), &h, sizeof h);
    fragmentObj_t f[1];
    fragment(1, static_cast<unsigned char>(pd.OWN_PD_ID), counter, m.data(),
             static_cast<unsigned int>(m.size()), f);
    std::vector<unsigned char> d(f[0].fragment, f[0].fragment + f[0].sizeOfFragment);
    std::free(f[0].fragment);
    return d;
}

Channel open_channel(int index) {
    const auto& pd = deployment::clients[index];
    Channel c{index, socket(AF_INET, SOCK_DGRAM, 0), {}};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(pd.BASE_PORT + pd.PORT_OFFSET_DBSERVER_RX));
    if (bind(c.sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr,
                     "dbserver_load: UDP port %d (the answers of %s) is taken: stop that client "
                     "or leave its channel out of --channels\n",
                     pd.BASE_PORT + pd.PORT_OFFSET_DBSERVER_RX, pd.PD_NAME);
        std::exit(1);
    }
    c.server.sin_family = AF_INET;
    inet_pton(AF_INET, pd.PEER_HOST, &c.server.sin_addr);
    c.server.sin_port =
        htons(static_cast<std::uint16_t>(pd.BASE_PORT + pd.PORT_OFFSET_DBSERVER_TX));
    return c;
}

std::int64_t percentile(std::vector<std::int64_t>& v, double q) {
    if (v.empty()) {
        return -1;
    }
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 0;
    double rate = 20.0;
    double seconds = 0;
    std::string out;
    std::vector<int> channels;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage(a + " needs a value");
        }
        const std::string v = argv[++i];
        if (a == "--clients") {
            clients = std::atoi(v.c_str());
        } else if (a == "--rate") {
            rate = std::atof(v.c_str());
        } else if (a == "--seconds") {
            seconds = std::atof(v.c_str());
        } else if (a == "--out") {
            out = v;
        } else if (a == "--channels") {
            for (std::size_t at = 0; at <= v.size();) {
                const std::size_t comma = std::min(v.find(',', at), v.size());
                channels.push_back(std::atoi(v.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
        } else {
            usage("unknown option " + a);
        }
    }
    if (clients < 1 || seconds <= 0 || rate < 0) {
        usage("--clients needs at least 1, --seconds more than 0, --rate 0 or more");
    }
    if (channels.empty()) {
        for (int c = 0; c < static_cast<int>(deployment::CLIENT_COUNT); ++c) {
            channels.push_back(c);
        }
    }
    std::vector<Channel> open;
    for (int c : channels) {
        if (c < 0 || c >= static_cast<int>(deployment::CLIENT_COUNT)) {
            usage("--channels: no client " + std::to_string(c) + " in the deployment");
        }
        open.push_back(open_channel(c));
    }

    // Client k sends on channel k % channels; paced ones start spread over one period.
    const std::int64_t period = rate > 0 ? static_cast<std::int64_t>(1e9 / rate) : 0;
    const std::int64_t start = now_ns();
    const std::int64_t end = start + static_cast<std::int64_t>(seconds * 1e9);
    std::vector<std::int64_t> next(static_cast<std::size_t>(clients));
    for (int k = 0; k < clients; ++k) {
        next[static_cast<std::size_t>(k)] = start + (period > 0 ? period * k / clients : 0);
    }
    std::unordered_map<std::uint32_t, std::pair<std::int64_t, int>>
        outstanding;  // seq -> sent, client
    std::vector<std::int64_t> trips;
    std::uint32_t seq = 1;
    long sent = 0;
    long late = 0;
    std::vector<unsigned char> buf(FRAGMENT_SIZE);
    std::vector<pollfd> polls;
    for (const Channel& c : open) {
        polls.push_back(pollfd{c.sock, POLLIN, 0});
    }
    for (;;) {
        const std::int64_t t = now_ns();
        if (t >= end && outstanding.empty()) {
            break;
        }
        if (t >= end + LOST_NS) {
            break;
        }
        std::int64_t due = end;
        for (int k = 0; k < clients; ++k) {
            std::int64_t& n = next[static_cast<std::size_t>(k)];
            if (n < 0 || t >= end) {
                continue;  // waiting for its answer, or done
            }
            if (n <= t) {
                Channel& c = open[static_cast<std::size_t>(k) % open.size()];
                const auto d = request(c, seq, &c.counter);
                sendto(c.sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&c.server),
                       sizeof c.server);
                outstanding[seq] = {now_ns(), k};
                ++seq;
                ++sent;
                n = period > 0 ? n + period : -1;
                if (period > 0 && n < t) {
                    n = t + period;  // behind: no burst to catch up
                }
            }
            if (n >= 0) {
                due = std::min(due, n);
            }
        }
        const std::int64_t wait_ns = std::max<std::int64_t>(0, due - now_ns());
        const int ms = static_cast<int>(std::min<std::int64_t>(wait_ns / 1'000'000, 100));
        if (poll(polls.data(), polls.size(), ms) <= 0) {
            // Requests older than a second are lost; their clients go on.
            const std::int64_t t2 = now_ns();
            for (auto it = outstanding.begin(); it != outstanding.end();) {
                if (t2 - it->second.first > LOST_NS) {
                    ++late;
                    if (next[static_cast<std::size_t>(it->second.second)] < 0) {
                        next[static_cast<std::size_t>(it->second.second)] = t2;
                    }
                    it = outstanding.erase(it);
                } else {
                    ++it;
                }
            }
            continue;
        }
        for (const pollfd& p : polls) {
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            const ssize_t n = recv(p.fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 24 || buf[4 + 3] != ELI_DOMAIN_SERVICE_OPERATION) {
                continue;  // status announcements
            }
            const auto it = outstanding.find(ELI_read_u32(&buf[4 + 16]));
            if (it == outstanding.end()) {
                continue;
            }
            const std::int64_t trip = now_ns() - it->second.first;
            trips.push_back(trip);
            if (trip > LATE_NS) {
                ++late;
            }
            if (period == 0) {
                next[static_cast<std::size_t>(it->second.second)] = now_ns();
            }
            outstanding.erase(it);
        }
    }
    late += static_cast<long>(outstanding.size());
    if (!out.empty()) {
        std::ofstream f(out);
        for (std::int64_t x : trips) {
            f << x << '\n';
        }
    }
    const std::size_t answered = trips.size();
    const std::int64_t p50 = percentile(trips, 0.5);
    const std::int64_t p99 = percentile(trips, 0.99);
    std::printf(
        "clients %d rate %g seconds %g sent %ld answered %zu late %ld p50_ns %lld p99_ns %lld\n",
        clients, rate, seconds, sent, answered, late, static_cast<long long>(p50),
        static_cast<long long>(p99));
    return 0;
}
