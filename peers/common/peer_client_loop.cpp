// Everything runs on the calling thread, so the reassembly table and whatever the
// callbacks touch need no lock.
#include "peer_client_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "deployment_table.h"
#include "fragment.h"
#include "peer_udp.h"
#include "reassemble.h"
#include "service_notify.h"

namespace peer {

namespace {

static_assert(deployment::CLIENT_COUNT <= static_cast<int>(REASSEMBLY_CHANNELS),
              "every client's port needs reassembly room of its own");

// Where a dropped datagram came in, in the wording of the program's own lines.
std::string origin(const ClientLoopConfig& config, const char* client) {
    return config.name_port ? std::string(" on the ") + client + " port"
                            : std::string(" from ") + client;
}

// Checks one datagram of client `c` and hands on the message it completes, if any.
void take_datagram(const ClientLoopConfig& config, const AcceptedSender& accepted,
                   const ClientLoopCallbacks& callbacks, int c,
                   std::vector<unsigned char>& buffer) {
    sockaddr_in from{};
    const long n = receive_ready_datagram(config.rx[c], buffer, &from);
    if (n < 0) {
        return;
    }
    const char* client = deployment::clients[c].PD_NAME;
    if (!accepts(accepted, from)) {
        print_line(config.prefix + "ERROR - dropped a datagram on the " + client + " port from " +
                   address_text(from) + ", a host other than " + config.accept_host[c]);
        return;
    }
    if (n < static_cast<long>(TRANSPORT_HEADER_SIZE) || n > static_cast<long>(FRAGMENT_SIZE)) {
        print_line(config.prefix + "ERROR - dropped a datagram of " + std::to_string(n) + " bytes" +
                   origin(config, client));
        return;
    }
    // Each client sends with its own PD id as channel id; holding to that keeps the two
    // clients' fragments in reassembly slots of their own.
    if (buffer[1] != deployment::clients[c].OWN_PD_ID) {
        print_line(config.prefix + "ERROR - dropped a fragment with channel id " +
                   std::to_string(buffer[1]) + origin(config, client));
        return;
    }
    unsigned char* message = nullptr;
    unsigned int size = 0;
    // Each client's port has reassembly room of its own: a flood on one client's port cannot
    // keep another client's messages from being put together.
    reassemble_on(static_cast<unsigned int>(c), buffer.data(), static_cast<unsigned int>(n),
                  &message, &size);
    if (message != nullptr) {
        callbacks.message(c, message, size);
        std::free(message);
    }
}

}  // namespace

void run_client_loop(const ClientLoopConfig& config, const ClientLoopCallbacks& callbacks,
                     const std::atomic<bool>& stop) {
    PerClient<AcceptedSender> accepted;
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        accepted[c] = accepted_sender_of(config.program.c_str(), config.accept_host[c]);
    }
    std::vector<unsigned char> buffer(FRAGMENT_SIZE + 1);  // one more: an oversized datagram shows
    set_line_prefix(config.prefix);
    // The sockets are registered once: a wait does not set up and tear down a watch on each
    // socket as poll() does.
    const int ready = epoll_create1(EPOLL_CLOEXEC);
    if (ready < 0) {
        std::fprintf(stderr, "%s: cannot wait for datagrams: %s\n", config.program.c_str(),
                     std::strerror(errno));
        std::exit(2);
    }
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u32 = static_cast<std::uint32_t>(c);
        if (epoll_ctl(ready, EPOLL_CTL_ADD, config.rx[c], &watch) != 0) {
            std::fprintf(stderr, "%s: cannot wait for datagrams on the %s port: %s\n",
                         config.program.c_str(), deployment::clients[c].PD_NAME,
                         std::strerror(errno));
            std::exit(2);
        }
    }
    auto next_announce = std::chrono::steady_clock::now();
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_announce) {
            callbacks.announce();
            next_announce = now + config.status_period;
        }
        print_due_summaries();
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_announce - now).count();
        // Wake at least every 100 ms to notice `stop` (and give `tick` its turn).  What is
        // queued is read before `tick` judges by it: after this process was held up (stopped,
        // or kept off the CPU) the datagrams that came meanwhile count, a round of one per
        // client port at a time, up to QUEUED_ROUNDS rounds, so that a flood cannot keep
        // `tick` from its turn.
        constexpr int QUEUED_ROUNDS = 64;
        int timeout_ms = static_cast<int>(std::min<long>(wait + 1, 100));
        for (int round = 0; round < QUEUED_ROUNDS && !stop.load(); ++round) {
            epoll_event events[CLIENT_COUNT];
            const int n = epoll_wait(ready, events, CLIENT_COUNT, timeout_ms);
            if (n <= 0) {
                // Nothing (more) queued, or a signal (EINTR) that may have set `stop`; a wait
                // that ended empty gets one look without waiting (it may have ended late).
                if (timeout_ms == 0) {
                    break;
                }
                timeout_ms = 0;
                continue;
            }
            timeout_ms = 0;
            // In the clients' order, as the sockets were looked at before.
            bool readable[CLIENT_COUNT] = {};
            for (int i = 0; i < n; ++i) {
                readable[events[i].data.u32] = (events[i].events & EPOLLIN) != 0;
            }
            for (int c = 0; c < CLIENT_COUNT; ++c) {
                if (readable[c]) {
                    take_datagram(config, accepted[c], callbacks, c, buffer);
                }
            }
            // With no tick to read for, the next turn's wait finds what came meanwhile: a
            // look now would be one more system call per datagram, and it finds nothing.
            if (!callbacks.tick) {
                break;
            }
        }
        const auto after = std::chrono::steady_clock::now();
        if (callbacks.tick) {
            callbacks.tick(after);
        }
        // Only from here: the watchdog sees the loop turn, not a thread that keeps beating.
        notify_alive(after, callbacks.state);
    }
    print_all_summaries();
    close(ready);
}

}  // namespace peer
