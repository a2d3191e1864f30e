// The poll() loop: everything runs on one thread, so the reassembly table and the tracker
// need no lock.
#include "manager_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "deployment_table.h"
#include "fragment.h"
#include "peer_udp.h"
#include "platform_tracker.h"
#include "reassemble.h"

namespace pfm {

namespace {

constexpr const char* PROGRAM = "PF_Manager";

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

void run_manager(const ManagerConfig& config, const std::atomic<bool>& stop) {
    int rx[CLIENT_COUNT];
    sockaddr_in to[CLIENT_COUNT];
    unsigned short counter[CLIENT_COUNT] = {0, 0};  // fragment counter per destination
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        rx[c] = peer::bind_udp(PROGRAM, config.listen_port[c]);
        to[c] = peer::udp_address(PROGRAM, config.peer_host, config.send_port[c]);
    }
    const int tx = peer::open_udp_sender();
    print_line("PF_Manager: listening for pdAlpha on " + std::to_string(config.listen_port[0]) +
               " and pdBravo on " + std::to_string(config.listen_port[1]) + ", sending to " +
               config.peer_host + ":" + std::to_string(config.send_port[0]) +
               " and :" + std::to_string(config.send_port[1]));

    PlatformTracker tracker(
        config.silence,
        [&](int client, const std::vector<unsigned char>& message) {
            peer::send_eli_message(tx, to[client], deployment::PF_MANAGER_PD_ID, &counter[client],
                                   message);
        },
        print_line);

    tracker.request_status();
    std::vector<unsigned char> buffer(FRAGMENT_SIZE + 1);  // one more: an oversized datagram shows
    auto next_announce = std::chrono::steady_clock::now();
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_announce) {
            tracker.announce();
            next_announce = now + config.status_period;
        }
        tracker.check_silence(now);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_announce - now).count();
        // Wake at least every 100 ms to notice `stop` and check for silence.
        pollfd fds[CLIENT_COUNT] = {{rx[0], POLLIN, 0}, {rx[1], POLLIN, 0}};
        if (poll(fds, CLIENT_COUNT, static_cast<int>(std::min<long>(wait + 1, 100))) <= 0) {
            continue;  // time-out, or a signal (EINTR) that may have set `stop`
        }
        for (int c = 0; c < CLIENT_COUNT; ++c) {
            if ((fds[c].revents & POLLIN) == 0) {
                continue;
            }
            sockaddr_in from{};
            const long n = peer::receive_datagram(rx[c], buffer, 0, &from);
            if (n < 0) {
                continue;
            }
            const char* client = deployment::clients[c].PD_NAME;
            if (!peer::sender_is_peer_host(from, config.peer_host)) {
                print_line(std::string("PF_Manager: ERROR - dropped a datagram on the ") + client +
                           " port from a host other than " + config.peer_host);
                continue;
            }
            if (n < static_cast<long>(TRANSPORT_HEADER_SIZE) ||
                n > static_cast<long>(FRAGMENT_SIZE)) {
                print_line("PF_Manager: ERROR - dropped a datagram of " + std::to_string(n) +
                           " bytes on the " + client + " port");
                continue;
            }
            // Each client sends with its own PD id as channel id; holding to that keeps the
            // two ports' fragments in reassembly slots of their own.
            if (buffer[1] != deployment::clients[c].OWN_PD_ID) {
                print_line("PF_Manager: ERROR - dropped a fragment with channel id " +
                           std::to_string(buffer[1]) + " on the " + client + " port");
                continue;
            }
            unsigned char* message = nullptr;
            unsigned int size = 0;
            reassemble(buffer.data(), static_cast<unsigned int>(n), &message, &size);
            if (message != nullptr) {
                tracker.on_message(c, message, size, std::chrono::steady_clock::now());
                std::free(message);
            }
        }
    }
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        close(rx[c]);
    }
    close(tx);
}

}  // namespace pfm
