// The platform manager's handling of the clients' platform messages and its status lines.
#include "platform_tracker.h"

#include <cstdio>
#include <cstring>

#include "deployment_table.h"

namespace pfm {

namespace {

// Keeps a state per client and moves it from two sides: on_message filters what arrives and passes
// statuses to on_status, which sets up or down, while check_silence turns a client silent once its
// last status is too old. Lines are logged when a state changes, not for every status. All output
// goes through the send and log functions given to the constructor, so no socket is touched here.
// The tables have no lock, so the calls must come from one thread.
std::string limit_text(std::chrono::milliseconds limit) {
    char text[32];
    const long long ms = limit.count();
    // Whole seconds print as integers, so 11000 gives "11 s"; other limits get three significant
    // digits, so 2500 gives "2.5 s" and 1234 gives "1.23 s".
    if (ms % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld s", ms / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(ms) / 1000.0);
    }
    return text;
}

}  // namespace

std::vector<unsigned char> build_own_status() {
    std::vector<unsigned char> message(ELI_PLATFORM_STATUS_MESSAGE_SIZE);
    ELI_build_platform_status(message.data(), deployment::PF_MANAGER_PD_ID, PD_STATUS_UP,
                              deployment::DEPLOYMENT_ID);
    return message;
}

std::vector<unsigned char> build_status_request() {
    std::vector<unsigned char> message(ELI_HEADER_SIZE);
    ELI_write_header(message.data(), ELI_DOMAIN_PLATFORM, deployment::PF_MANAGER_PD_ID,
                     PLATFORM_STATUS_REQUEST, 0, 0);
    return message;
}

PlatformTracker::PlatformTracker(std::chrono::milliseconds silence, Send send, Log log)
    : silence_(silence), send_(std::move(send)), log_(std::move(log)) {}

std::string PlatformTracker::who(int client) const {
    const auto& c = deployment::clients[client];
    return std::string(c.PD_NAME) + " (PD " + std::to_string(c.OWN_PD_ID) + ")";
}

// Only logs: state and time of last hearing stay as they are, so dropped messages do not keep a
// client from falling silent. The name is that of the port's client, not of the sender the message
// claims.
void PlatformTracker::drop(int client, const std::string& why) {
    log_("PF_Manager: ERROR - dropped " + why + " from the " + deployment::clients[client].PD_NAME +
         " port");
}

// Checks length, domain and sender in that order before looking at the id. Only a PLATFORM_STATUS
// renews the time a client was heard; its requests and other messages do not.
void PlatformTracker::on_message(int client, const unsigned char* message, std::size_t size,
                                 Clock::time_point now) {
    // Must precede the header view and the subtraction below, which would wrap around for a
    // shorter message.
    if (size < ELI_HEADER_SIZE) {
        drop(client, "a message of " + std::to_string(size) + " bytes");
        return;
    }
    const ELI_Header_View header(message);
    const unsigned domain = header.domain();
    if (domain != ELI_DOMAIN_PLATFORM) {
        drop(client, "a message of domain " + std::to_string(domain));
        return;
    }
    // Reassembly has matched payloadSize with the bytes received; the smaller of the two
    // still bounds every read below.
    const std::size_t payload = std::min<std::size_t>(header.payloadSize(), size - ELI_HEADER_SIZE);
    const unsigned char* body = message + ELI_HEADER_SIZE;
    const std::uint32_t sender = header.logicalPlatform();
    const std::uint32_t id = header.id();
    // Only the PD that belongs to this port may speak on it.
    if (sender != deployment::clients[client].OWN_PD_ID) {
        drop(client, "a platform message naming PD " + std::to_string(sender));
        return;
    }
    switch (id) {
        case PLATFORM_STATUS:
            // Guards the read of the status word; any payload after it is left unread.
            if (payload < sizeof(ELI_Message__PlatformStatus)) {
                drop(client, "a PLATFORM_STATUS without a status");
                return;
            }
            on_status(client, ELI_read_u32(body), now);
            return;
        case PLATFORM_STATUS_REQUEST:
            send_(client, build_own_status());
            return;
        case VERSIONED_DATA_PULL:
            return;  // the platform manager holds no versioned data
        case UNKNOWN_OPERATION:
            // The euid is optional: a payload under 4 bytes still gets the line, without the
            // number.
            log_("PF_Manager: " + who(client) + " reported an unknown operation" +
                 (payload >= 4 ? " (euid " + std::to_string(ELI_read_u32(body)) + ")"
                               : std::string()));
            return;
        default:
            drop(client, "an unhandled platform message id " + std::to_string(id));
            return;
    }
}

void PlatformTracker::on_status(int client, ELI_Message__PlatformStatus status,
                                Clock::time_point now) {
    // Read before the tables are overwritten, since the lines below depend on the change. The
    // tables are updated before anything is logged or sent, so the callbacks already see the new
    // state.
    const ClientState before = state_[client];
    const ClientState after = status == PD_STATUS_UP ? ClientState::up : ClientState::down;
    heard_[client] = now;
    status_[client] = status;
    state_[client] = after;
    // Comes before the early returns, so repeated statuses that print nothing are still counted.
    if (metrics_ != nullptr) {
        metrics_->status_seen(client, status, now);
        metrics_->state(client, after);
    }
    if (after == ClientState::up) {
        if (before != ClientState::up) {
            log_("PF_Manager: " + who(client) + " is up");
            send_(client, build_own_status());  // answer at once rather than at the next period
        }
        return;
    }
    // A client announces down once while it starts: only a change from a known state is news.
    if (before == ClientState::down ||
        (before == ClientState::unknown && status == PD_STATUS_DOWN)) {
        return;
    }
    // Reached from up or silent, and from unknown when the status is neither up nor down; such an
    // unusual status has its number added. A client already down gets no second line, even if the
    // number changes.
    log_("PF_Manager: " + who(client) + " is down" +
         (status == PD_STATUS_DOWN ? std::string() : " (status " + std::to_string(status) + ")"));
}

void PlatformTracker::check_silence(Clock::time_point now) {
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        // Unknown clients have no time to compare, and silent ones have had their line, so each
        // silence is reported once. The comparison is strict: with a limit of 11 s, a client heard
        // exactly 11 s ago is not yet silent. Only a new status leads out of silent.
        if ((state_[c] == ClientState::up || state_[c] == ClientState::down) &&
            now - heard_[c] > silence_) {
            state_[c] = ClientState::silent;
            if (metrics_ != nullptr) {
                metrics_->state(c, ClientState::silent);
            }
            log_("PF_Manager: " + who(c) + " is silent for more than " + limit_text(silence_));
        }
    }
}

// Goes to silent and never-heard clients too, so one that starts late still learns that the
// manager is up.
void PlatformTracker::announce() {
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        send_(c, build_own_status());
    }
}

// Does not wait: the answers come back later through on_message as ordinary PLATFORM_STATUS
// messages.
void PlatformTracker::request_status() {
    for (int c = 0; c < CLIENT_COUNT; ++c) {
        send_(c, build_status_request());
    }
}

}  // namespace pfm
