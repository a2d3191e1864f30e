// The manager's side of the shared client loop: everything runs on one thread, so the
// reassembly table and the tracker need no lock.
#include "manager_loop.h"

#include <unistd.h>

#include <vector>

#include "deployment_table.h"
#include "peer_client_loop.h"
#include "peer_main.h"
#include "peer_udp.h"
#include "platform_tracker.h"
#include "service_notify.h"

namespace pfm {

namespace {

// Opens the sockets and connects a PlatformTracker to peer::run_client_loop through callbacks.
// Messages from the loop go to the tracker's on_message, its periodic calls go to announce and
// check_silence, and whatever the tracker wants sent leaves through one shared sending socket. The
// callbacks capture locals of run_manager by reference, so those must outlive the loop.
constexpr const char* PROGRAM = "PF_Manager";

}  // namespace

void run_manager(const ManagerConfig& config, const std::atomic<bool>& stop) {
    peer::ClientLoopConfig loop;
    peer::PerClient<sockaddr_in> to;
    peer::PerClient<unsigned short> counter =
        peer::per_client<unsigned short>(0);  // per destination
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        loop.rx[c] = peer::bind_udp(PROGRAM, config.client[c].listen_port);
        to[c] = peer::udp_address(PROGRAM, config.client[c].send_host, config.client[c].send_port);
        loop.accept_host[c] = config.client[c].accept_host;
    }
    const int tx = peer::open_udp_sender();
    peer::print_line("PF_Manager: listening for " + peer::clients_text(config.client));

    PlatformTracker tracker(
        config.silence,
        [&](int client, const std::vector<unsigned char>& message) {
            peer::send_eli_message(tx, to[client], deployment::PF_MANAGER_PD_ID, &counter[client],
                                   message);
        },
        peer::print_line);
    tracker.set_metrics(config.metrics);

    // The listening sockets are already bound, so an answer that arrives before the loop runs
    // waits in its socket's buffer.
    tracker.request_status();
    loop.program = PROGRAM;
    loop.status_period = config.status_period;
    loop.prefix = "PF_Manager: ";
    loop.name_port = true;
    peer::ClientLoopCallbacks callbacks;
    callbacks.announce = [&] { tracker.announce(); };
    callbacks.tick = [&](std::chrono::steady_clock::time_point now) { tracker.check_silence(now); };
    callbacks.state = [&] {
        // Indexed by the number of the ClientState, so the order must follow that enum: silent is
        // 3 and gives the fourth name. The text reads like "pdAlpha up, pdBravo silent".
        static constexpr const char* NAMES[] = {"not heard yet", "up", "down", "silent"};
        std::string text;
        for (int c = 0; c < CLIENT_COUNT; ++c) {
            text += std::string(c == 0 ? "" : ", ") + deployment::clients[c].PD_NAME + " " +
                    NAMES[static_cast<int>(tracker.state(c))];
        }
        return text;
    };
    // No message has been handled yet, so this first state text says "not heard yet" for every
    // client.
    peer::notify_ready(callbacks.state());
    callbacks.message = [&](int client, const unsigned char* message, unsigned int size) {
        // Stamped from the same steady clock that check_silence compares with; a wall clock could
        // jump and make a client look silent.
        tracker.on_message(client, message, size, std::chrono::steady_clock::now());
    };
    peer::run_client_loop(loop, callbacks, stop);
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        close(loop.rx[c]);
    }
    close(tx);
}

}  // namespace pfm
