// dbServer's ELI side: what it does with each complete message from a client (Pluck
// requests, platform messages), and the platform messages it sends of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ECOA.h"
#include "ELI_Message.h"
#include "engine.h"
#include "per_client.h"
#include "server_metrics.h"

namespace dbserver {

// Clients in the order of deployment::clients: 0 pdAlpha, 1 pdBravo, ...
using peer::CLIENT_COUNT;

//! \brief The answer to a Pluck request: service-domain header from PD 1 with `uid` and
//! `sequenceNumber`, then `text` serialised as one sql__string (cut to sql__string_MAXSIZE
//! characters).
std::vector<unsigned char> build_pluck_answer(std::uint32_t uid, std::uint32_t sequenceNumber,
                                              const std::string& text);

//! \brief dbServer's PLATFORM_STATUS message: sender PD 1, status up, the deployment's id.
std::vector<unsigned char> build_own_status();

class MessageHandler {
  public:
    using Send = std::function<void(int client, const std::vector<unsigned char>& message)>;
    using Log = std::function<void(const std::string& line)>;

    //! \brief `send` delivers a complete ELI message to a client; `log` prints one line
    //! (given without its newline).  With `verbose`, every request gets a line too.
    MessageHandler(Engine& engine, Send send, Log log, bool verbose = false);

    //! \brief Handles one complete ELI message that arrived on the socket of `client`.
    //! Anything malformed or unexpected gets a line and is dropped.
    void on_message(int client, const unsigned char* message, std::size_t size);

    //! \brief Sends dbServer's status (up) to every client.
    void announce();

    //! \brief Counts every request and answer in `metrics` from now on (nullptr: none).
    void set_metrics(ServerMetrics* metrics) { metrics_ = metrics; }

    //! \brief The status that `client` last announced (down until it says otherwise).
    ELI_Message__PlatformStatus client_status(int client) const { return status_[client]; }
    std::size_t answered() const { return answered_; }

  private:
    void on_service(int client, const unsigned char* message, std::size_t size);
    void on_platform(int client, const unsigned char* message, std::size_t size);
    void set_status(int client, ELI_Message__PlatformStatus status);
    void drop(int client, const std::string& why);

    Engine& engine_;
    Send send_;
    Log log_;
    bool verbose_;
    std::unique_ptr<sql__string> statement_;  // 65540 bytes: kept off the stack
    peer::PerClient<ELI_Message__PlatformStatus> status_ = peer::per_client(PD_STATUS_DOWN);
    std::size_t answered_ = 0;
    ServerMetrics* metrics_ = nullptr;
};

}  // namespace dbserver
