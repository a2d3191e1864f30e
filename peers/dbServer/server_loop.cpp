// dbServer's side of the shared client loop: everything runs on one thread, so the
// reassembly table, the query engine and the client table need no lock.
#include "server_loop.h"

#include <unistd.h>

#include <vector>

#include "deployment_table.h"
#include "message_handler.h"
#include "peer_client_loop.h"
#include "peer_udp.h"
#include "service_notify.h"

namespace dbserver {

namespace {

// Connects the message handler, the client sockets and the shared client loop, then blocks until
// `stop` is set. Requests enter through the loop's message callback, and answers leave through the
// handler's send function on one sending socket. Both capture locals of run_server by reference,
// so they may be called only while it runs.
constexpr const char* PROGRAM = "dbServer";

}  // namespace

void run_server(const ServerConfig& config, Engine& engine, const std::atomic<bool>& stop) {
    peer::ClientLoopConfig loop;
    peer::PerClient<sockaddr_in> to;
    // Its address goes with each send, so a client's count lasts between messages and is not mixed
    // with another's.
    peer::PerClient<unsigned short> counter =
        peer::per_client<unsigned short>(0);  // per destination
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        loop.rx[c] = peer::bind_udp(PROGRAM, config.client[c].listen_port);
        to[c] = peer::udp_address(PROGRAM, config.client[c].send_host, config.client[c].send_port);
        loop.accept_host[c] = config.client[c].accept_host;
    }
    const int tx = peer::open_udp_sender();
    // The test is needed because calling an empty std::function throws std::bad_function_call.
    if (config.ready) {
        config.ready();
    }

    MessageHandler handler(
        engine,
        [&](int client, const std::vector<unsigned char>& message) {
            peer::send_eli_message(tx, to[client], deployment::DBSERVER_PD_ID, &counter[client],
                                   message);
        },
        peer::print_line, config.verbose);
    handler.set_metrics(config.metrics);

    loop.program = PROGRAM;
    loop.status_period = config.status_period;
    loop.prefix = "";
    loop.name_port = false;
    peer::ClientLoopCallbacks callbacks;
    callbacks.announce = [&] { handler.announce(); };
    callbacks.state = [&] {
        std::string text = "serving: " + std::to_string(handler.answered()) + " answers";
        for (int c = 0; c < CLIENT_COUNT; ++c) {
            text += std::string(c == 0 ? "; " : ", ") + deployment::clients[c].PD_NAME +
                    (handler.client_status(c) == PD_STATUS_UP ? " up" : " not up");
        }
        return text;
    };
    // Must come after the handler is built, since the state text reads its answer count and client
    // status.
    peer::notify_ready(callbacks.state());
    callbacks.message = [&](int client, const unsigned char* message, unsigned int size) {
        handler.on_message(client, message, size);
    };
    peer::run_client_loop(loop, callbacks, stop);
    // The loop works on these descriptors, so they are closed only after it has returned.
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        close(loop.rx[c]);
    }
    close(tx);
}

}  // namespace dbserver
