// Loopback endpoints, request decoding, response fragments and the watchdog of the Pluck
// path tests.
#include "pluck_peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ELI_Message.h"
#include "deployment.h"
#include "fragment.h"

namespace pluck_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Takes host and port in host byte order, as INADDR_LOOPBACK and INADDR_ANY are defined, and
// converts both here.
sockaddr_in address(in_addr_t host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(host);
    return a;
}

// A socket bound to host:port, or -1 with errno set.
int bound_socket(in_addr_t host, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Room for the log lines of a whole run; beyond rmem_max only where permitted.
    int size = 4 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        // The result is ignored: a smaller buffer than asked for is no reason to refuse the
        // socket.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const sockaddr_in a = address(host, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // close() may overwrite errno, and bind_waiting() decides from it whether to try again.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Binds, retrying while another run of the suite still holds the port.
int bind_waiting(in_addr_t host, int port, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
        const int fd = bound_socket(host, port);
        // The deadline is looked at only after a failed attempt, so even a zero wait tries once.
        // Errors other than EADDRINUSE return at once, since waiting would not cure them.
        if (fd >= 0 || errno != EADDRINUSE || Clock::now() >= until) {
            return fd;
        }
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace

Endpoint::Endpoint(int port, std::chrono::milliseconds wait) {
    fd_ = bind_waiting(INADDR_LOOPBACK, port, wait);
    if (fd_ < 0) {
        // Throwing from the constructor means the destructor does not run, so close() is not
        // called on -1.
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
}

Endpoint::~Endpoint() {
    close(fd_);
}

std::optional<Endpoint::Datagram> Endpoint::receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // Zero is the time-out and -1 an error; both count as no datagram, so a signal that interrupts
    // poll() also ends the wait early.
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        return std::nullopt;
    }
    // One byte more than FRAGMENT_SIZE, so that an oversized datagram shows up as FRAGMENT_SIZE +
    // 1 bytes instead of being cut to a size that looks valid.
    Datagram d{Bytes(FRAGMENT_SIZE + 1), 0};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
        return std::nullopt;
    }
    // An empty datagram gives empty bytes, which differs from the nullopt of a time-out.
    d.bytes.resize(static_cast<std::size_t>(n));
    d.sourcePort = ntohs(from.sin_port);
    return d;
}

bool Endpoint::send_to(int port, const Bytes& datagram) const {
    const sockaddr_in a = address(INADDR_LOOPBACK, port);
    // Goes out through the bound socket, so the receiver sees this endpoint's port as the source.
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                  sizeof a) == static_cast<ssize_t>(datagram.size());
}

bool wait_until_free(int port, std::chrono::milliseconds wait) {
    const int fd = bind_waiting(INADDR_ANY, port, wait);
    if (fd < 0) {
        return false;
    }
    // The socket was only a probe: it is closed so that the port can be bound by the process the
    // caller is waiting for.
    close(fd);
    return true;
}

// Joins two views of /proc by socket inode: the links in the process's fd folder give its inodes,
// and the UDP table gives the port of each. A process that is gone, or whose folder cannot be
// read, yields an empty set.
std::set<int> udp_ports_of(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fdDir.c_str())) {
        while (const dirent* e = readdir(dir)) {
            char target[64] = {};
            const std::string link = fdDir + "/" + e->d_name;
            // readlink() adds no terminator; the zeroed buffer with its last byte held back
            // supplies it. Entries that are not links, such as "." and "..", fail here and are
            // passed over.
            if (readlink(link.c_str(), target, sizeof target - 1) > 0) {
                unsigned long inode = 0;
                if (std::sscanf(target, "socket:[%lu]", &inode) == 1) {
                    inodes.insert(inode);
                }
            }
        }
        closedir(dir);
    }
    // Lines of /proc/net/udp: sl local_address rem_address st tx_queue:rx_queue tr:tm->when
    // retrnsmt uid timeout inode ...; the local address is HEX_IP:HEX_PORT.
    std::set<int> ports;
    // This table lists the sockets of the caller's own network namespace, so a process in another
    // one would show no ports.
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, st, queues, timer, retransmit, uid, timeout;
        unsigned long inode = 0;
        if ((in >> sl >> local >> remote >> st >> queues >> timer >> retransmit >> uid >> timeout >>
             inode) &&
            inodes.count(inode) != 0) {
            // The port is hexadecimal: 0100007F:1F90 gives "1F90", which is 8080.
            ports.insert(
                static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

std::optional<PluckRequest> parse_request(const Bytes& d) {
    constexpr std::size_t head = TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE;
    // The size test comes first, so the domain byte and every fixed field read below, up to the
    // four bytes of the statement count, lie inside the datagram.
    if (d.size() < head + 4 || d[TRANSPORT_HEADER_SIZE + 3] != ELI_DOMAIN_SERVICE_OPERATION) {
        return std::nullopt;
    }
    const unsigned char* m = d.data() + TRANSPORT_HEADER_SIZE;
    PluckRequest r{};
    r.messageSize = d.size() - TRANSPORT_HEADER_SIZE;
    r.transport0 = d[0];
    r.transportChannel = d[1];
    // High byte first: 0x01 0x02 gives 258.
    r.counter = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
    r.ecoaMark = static_cast<std::uint16_t>((m[0] << 8) | m[1]);
    r.version = m[2];
    r.domain = m[3];
    r.logicalPlatform = ELI_read_u32(m + 4);
    r.id = ELI_read_u32(m + 8);
    r.payloadSize = ELI_read_u32(m + 12);
    r.sequenceNumber = ELI_read_u32(m + 16);
    r.statementSize = ELI_read_u32(m + ELI_HEADER_SIZE);
    // The length comes from the datagram, not from statementSize or payloadSize, so a test can
    // compare the counts sent with the characters that arrived. With nothing after the count it is
    // empty.
    r.statement.assign(reinterpret_cast<const char*>(d.data() + head + 4), d.size() - head - 4);
    return r;
}

std::vector<Bytes> dbserver_fragments(Bytes message, unsigned short* counter) {
    // fragment() writes into this array, so it is sized with fragment_count() beforehand.
    std::vector<fragmentObj_t> parts(fragment_count(static_cast<unsigned int>(message.size())));
    const unsigned int n =
        fragment(1, static_cast<unsigned char>(DBSERVER_PD_ID), counter, message.data(),
                 static_cast<unsigned int>(message.size()), parts.data());
    std::vector<Bytes> out;
    for (unsigned int i = 0; i < n; ++i) {
        out.emplace_back(parts[i].fragment, parts[i].fragment + parts[i].sizeOfFragment);
        // Each fragment's buffer is ours to free once its bytes are copied.
        std::free(parts[i].fragment);
    }
    return out;
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wake-ups and a destructor that set done_ before this
        // thread began to wait; true means disarmed in time.
        if (cv_.wait_for(lock, limit, [this] { return done_; })) {
            return;
        }
        const pid_t child = child_.load();
        // child_ is -1 until watch_child() is called, and kill() with -1 would signal every
        // process it may reach, with 0 the whole process group.
        if (child > 0) {
            kill(child, SIGKILL);
        }
        std::fprintf(stderr, "watchdog: %s did not finish in time\n", what_.c_str());
        // Ends the process without destructors or atexit handlers, which could block on the very
        // thread that is stuck.
        std::_Exit(3);
    });
}

Watchdog::~Watchdog() {
    {
        // Setting done_ under the mutex keeps it from falling between the waiter's check and its
        // sleep, where the notification would be lost and the join would last until the limit.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    cv_.notify_one();
    // The thread uses the other members, so it must have ended before they are destroyed.
    thread_.join();
}

void run_at_pd_priority() {
    // The PD's threads run at APOS priority 50 of 255 on the SCHED_FIFO range.
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    sched_param p{};
    // With Linux's range of 1 to 99 this is 1 + 98 * 50 / 255 = 1 + 19 = 20, the integer division
    // rounding down.
    p.sched_priority = lo + ((hi - lo) * 50) / 255;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
}

}  // namespace pluck_test
