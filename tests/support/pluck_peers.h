// Helpers of the Pluck path tests: loopback endpoints that report the sender's port and wait
// for a port held by another run, the decoding of the PD's Pluck requests, the answers a
// test dbServer sends, and a watchdog that ends a stuck test and its child.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "udp_peer.h"

namespace pluck_test {

using pd_test::Bytes;

using test_build::timing_checked;

//! \brief How long a test waits for a fixed port that another test run still holds.
inline constexpr std::chrono::seconds PORT_WAIT{60};

//! \brief Binds 127.0.0.1:`port`, retrying while the port is in use until `wait` has passed;
//! throws std::runtime_error then.  Datagrams come with the sender's port.
class Endpoint {
  public:
    struct Datagram {
        Bytes bytes;
        int sourcePort;
    };

    explicit Endpoint(int port, std::chrono::milliseconds wait = PORT_WAIT);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    //! \brief The next datagram, or nothing after `limit`.
    std::optional<Datagram> receive(std::chrono::milliseconds limit);
    //! \brief Sends one datagram to 127.0.0.1:`port`; false when sendto fails.
    bool send_to(int port, const Bytes& datagram) const;

  private:
    int fd_ = -1;
};

//! \brief Waits until `port` can be bound on the wildcard address (the PD binds its receive
//! ports there); false when it is still taken after `wait`.
bool wait_until_free(int port, std::chrono::milliseconds wait = PORT_WAIT);

//! \brief The local ports of the IPv4 UDP sockets that process `pid` holds: tells the
//! datagrams of the PD under test from those of PDs that other test runs started.
std::set<int> udp_ports_of(pid_t pid);

//! \brief One service-operation request as the PD sent it, from its single datagram.
struct PluckRequest {
    std::size_t messageSize;  // ELI message bytes, header included
    unsigned char transport0;
    unsigned char transportChannel;
    std::uint16_t counter;
    std::uint16_t ecoaMark;
    unsigned version;
    unsigned domain;
    std::uint32_t logicalPlatform;
    std::uint32_t id;
    std::uint32_t payloadSize;
    std::uint32_t sequenceNumber;
    std::uint32_t statementSize;  // the serialised count
    std::string statement;        // the characters that follow it
};

//! \brief Decodes a datagram of the PD that carries a whole service-operation message;
//! nothing for other datagrams (platform messages, cut short).
std::optional<PluckRequest> parse_request(const Bytes& datagram);

//! \brief The datagrams (transport header included) that carry `message` as dbServer sends
//! it: platform id 1, channel id DBSERVER_PD_ID, `counter` advanced per fragment.
std::vector<Bytes> dbserver_fragments(Bytes message, unsigned short* counter);

//! \brief Ends the test process (after killing `child`) when it has not been disarmed
//! within `limit`, so that a deadlock fails instead of hanging.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, std::string what);
    ~Watchdog();
    void watch_child(pid_t child) { child_.store(child); }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<pid_t> child_{-1};
    std::string what_;
    std::thread thread_;
};

//! \brief Raises the calling thread to SCHED_FIFO at the PD's thread priority, so that a
//! test peer answers within the PD's 10 ms; does nothing where that is not permitted.
void run_at_pd_priority();

}  // namespace pluck_test
