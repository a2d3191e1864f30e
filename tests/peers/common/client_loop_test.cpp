// The peers' client loop in-process, on ports of its own: what is queued on the client ports
// is read before the loop's tick judges by it (PF_Manager's silence check), as after the
// process was held up; a loop with no tick waits once per datagram, with no second look.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "deployment_table.h"
#include "peer_client_loop.h"
#include "peer_test_support.h"
#include "peer_udp.h"
#include "udp_peer.h"

using namespace std::chrono_literals;

namespace {

// The loop's waits, counted here on their way to the C library: a look without waiting
// (timeout 0) right after a wait that found datagrams is a system call the loop could spare.
std::atomic<int> looks_after_found{0};
std::atomic<int> last_found{0};

// A loop's configuration on free ports of its own, one a client (their numbers into `ports`),
// each taking datagrams from loopback.
peer::ClientLoopConfig loop_on_ports_of_its_own(std::vector<int>* ports) {
    peer::ClientLoopConfig config;
    config.program = "test";
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        ports->push_back(peer_test::free_udp_port());
        config.rx[c] = peer::bind_udp("test", ports->back());
        config.accept_host[c] = "127.0.0.1";
    }
    config.status_period = 10000ms;
    return config;
}

void close_ports(const peer::ClientLoopConfig& config) {
    for (int c = 0; c < peer::CLIENT_COUNT; ++c) {
        close(config.rx[c]);
    }
}

}  // namespace

extern "C" int epoll_wait(int epfd, epoll_event* events, int maxevents, int timeout) {
    using Real = int (*)(int, epoll_event*, int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "epoll_wait"));
    if (timeout == 0 && last_found.load() > 0) {
        ++looks_after_found;
    }
    const int n = real(epfd, events, maxevents, timeout);
    last_found.store(n);
    return n;
}

TEST(ClientLoop, ReadsWhatIsQueuedBeforeItsTick) {
    std::vector<int> ports;
    const peer::ClientLoopConfig config = loop_on_ports_of_its_own(&ports);
    const auto& bravo = deployment::clients[1];
    pd_test::UdpPeer sender(peer_test::free_udp_port());
    unsigned short counter = 0;
    constexpr int QUEUED = 5;
    for (int i = 0; i < QUEUED; ++i) {  // queued before the loop's first turn
        sender.send_message(ports[1],
                            pd_test::platform_status(bravo.OWN_PD_ID, 1, deployment::DEPLOYMENT_ID),
                            1, static_cast<unsigned char>(bravo.OWN_PD_ID), &counter);
    }
    std::this_thread::sleep_for(50ms);  // on loopback they are queued at once; some slack
    std::atomic<bool> stop{false};
    int messages = 0;
    int at_first_tick = -1;
    peer::ClientLoopCallbacks callbacks;
    callbacks.announce = [] {};
    callbacks.message = [&](int client, const unsigned char*, unsigned int) {
        EXPECT_EQ(client, 1);
        ++messages;
    };
    callbacks.tick = [&](std::chrono::steady_clock::time_point) {
        if (at_first_tick < 0) {
            at_first_tick = messages;
        }
        stop.store(true);
    };
    peer::run_client_loop(config, callbacks, stop);
    EXPECT_EQ(at_first_tick, QUEUED) << "every queued status is read before the first judgement";
    close_ports(config);
}

// dbServer's loop has no tick: each request is one wait and one read, answered before the
// next comes, and the loop looks for more only when it waits again.
TEST(ClientLoop, WithoutATickWaitsOncePerDatagram) {
    std::vector<int> ports;
    const peer::ClientLoopConfig config = loop_on_ports_of_its_own(&ports);
    const auto& bravo = deployment::clients[1];
    std::atomic<bool> stop{false};
    std::atomic<int> messages{0};
    peer::ClientLoopCallbacks callbacks;
    callbacks.announce = [] {};
    callbacks.message = [&](int, const unsigned char*, unsigned int) { ++messages; };
    looks_after_found = 0;
    std::thread loop([&] { peer::run_client_loop(config, callbacks, stop); });
    pd_test::UdpPeer sender(peer_test::free_udp_port());
    unsigned short counter = 0;
    constexpr int SENT = 5;
    for (int i = 0; i < SENT; ++i) {  // one at a time, each read before the next is sent
        sender.send_message(ports[1],
                            pd_test::platform_status(bravo.OWN_PD_ID, 1, deployment::DEPLOYMENT_ID),
                            1, static_cast<unsigned char>(bravo.OWN_PD_ID), &counter);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (messages.load() <= i && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);  // the loop is back in its wait
    }
    stop.store(true);
    loop.join();
    EXPECT_EQ(messages.load(), SENT);
    EXPECT_EQ(looks_after_found.load(), 0) << "a look without waiting after each datagram";
    close_ports(config);
}
