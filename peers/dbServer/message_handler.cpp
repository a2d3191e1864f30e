// Handling of the clients' ELI messages.  The socket a message came on says which client
// sent it; the header must agree (its Pluck UID, its PD id), or the message is dropped.
#include "message_handler.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ELI_ECOA__serialiser.h"
#include "ELI_In__deserialiser.h"
#include "deployment_table.h"

namespace dbserver {

namespace {

// Takes one complete message from a client, checks its size and header, and routes it by domain: a
// service message is a query that is run on the engine and answered, a platform message updates or
// asks for status. Whatever fails a check is logged and gets no reply. Replies leave through the
// send callback given at construction. One statement buffer is reused for every query, so calls on
// a handler must not overlap.
std::string format(const char* fmt, auto... args) {
    char line[256];
    // Cuts a longer line at 255 characters, so a long error text cannot overrun the buffer.
    std::snprintf(line, sizeof line, fmt, args...);
    return line;
}

const char* name_of(int client) {
    return deployment::clients[client].PD_NAME;
}

// A short, printable excerpt of a statement for the verbose lines.
std::string excerpt(const sql__string& s) {
    // Built from the stored size, since the data is counted and need not end in a zero byte.
    std::string out(s.data, std::min<std::size_t>(s.current_size, 60));
    for (char& c : out) {
        // Bytes from 0x80 up become dots too: where char is signed they are negative and meet the
        // first test, elsewhere the second.
        if (c < 0x20 || c > 0x7E) {
            c = '.';
        }
    }
    return s.current_size > 60 ? out + "..." : out;
}

}  // namespace

std::vector<unsigned char> build_pluck_answer(std::uint32_t uid, std::uint32_t sequenceNumber,
                                              const std::string& text) {
    // Serialised straight from the text: no 65540-byte sql__string in between.
    const auto size =
        static_cast<ECOA__uint32>(std::min<std::size_t>(text.size(), sql__string_MAXSIZE));
    // The 4 bytes hold the text's length: a 10-character text gives a payload of 14. Text beyond
    // sql__string_MAXSIZE has already been cut by the size above.
    std::vector<unsigned char> message(ELI_HEADER_SIZE + 4 + size);
    unsigned char* write = message.data() + ELI_HEADER_SIZE;
    serialise_counted_text(size, text.data(), sql__string_MAXSIZE, &write);
    // The request's own UID and sequence number go back in the header, which ties the answer to
    // its request.
    ELI_write_header(message.data(), ELI_DOMAIN_SERVICE_OPERATION, deployment::DBSERVER_PD_ID, uid,
                     static_cast<ECOA__uint32>(message.size() - ELI_HEADER_SIZE), sequenceNumber);
    return message;
}

std::vector<unsigned char> build_own_status() {
    std::vector<unsigned char> message(ELI_PLATFORM_STATUS_MESSAGE_SIZE);
    ELI_build_platform_status(message.data(), deployment::DBSERVER_PD_ID, PD_STATUS_UP,
                              deployment::DEPLOYMENT_ID);
    return message;
}

// The engine is kept by reference and must outlive the handler. The statement buffer is large, so
// it is allocated once here instead of on the stack for each request.
MessageHandler::MessageHandler(Engine& engine, Send send, Log log, bool verbose)
    : engine_(engine),
      send_(std::move(send)),
      log_(std::move(log)),
      verbose_(verbose),
      statement_(std::make_unique<sql__string>()) {}

void MessageHandler::drop(int client, const std::string& why) {
    log_(format("ERROR - dropped a message from %s: %s", name_of(client), why.c_str()));
}

void MessageHandler::on_message(int client, const unsigned char* message, std::size_t size) {
    // The number indexes the deployment table and status_, and even drop() looks up a name with
    // it, so a bad one is ignored without a log line.
    if (client < 0 || client >= CLIENT_COUNT) {
        return;
    }
    // Must come before any header field is read; it also keeps the unsigned subtraction below from
    // wrapping round.
    if (size < ELI_HEADER_SIZE) {
        drop(client, format("%zu bytes, shorter than an ELI header", size));
        return;
    }
    const ELI_Header_View header(message);
    const ECOA__uint32 payloadSize = header.payloadSize();
    // The sizes must match exactly: both a truncated message and one with extra bytes are refused.
    if (payloadSize != size - ELI_HEADER_SIZE) {
        drop(client,
             format("payloadSize %u but %zu payload bytes", payloadSize, size - ELI_HEADER_SIZE));
        return;
    }
    switch (header.domain()) {
        case ELI_DOMAIN_SERVICE_OPERATION:
            on_service(client, message, size);
            break;
        case ELI_DOMAIN_PLATFORM:
            on_platform(client, message, size);
            break;
        default:
            drop(client, format("unknown domain %u", header.domain()));
            break;
    }
}

void MessageHandler::on_service(int client, const unsigned char* message, std::size_t size) {
    const ELI_Header_View header(message);
    const ECOA__uint32 uid = header.id();
    const ECOA__uint32 seq = header.sequenceNumber();
    const ECOA__uint32 expected = deployment::clients[client].PLUCK_OP_UID;
    if (uid != expected) {
        drop(client, format("service UID 0x%08X is not its Pluck UID 0x%08X", uid, expected));
        return;
    }
    // The reader only changes *read on success, and takes a pointer to non-const.
    auto* read = const_cast<unsigned char*>(message + ELI_HEADER_SIZE);
    const std::size_t remaining = size - ELI_HEADER_SIZE;
    // The second test refuses leftovers: a string counted as 5 characters followed by 7 bytes
    // would parse, but leave read 2 bytes short of the end.
    if (!deserialise_checked_sql__string(&read, remaining, statement_.get()) ||
        read != message + size) {
        drop(client, format("Pluck request %u does not hold exactly one sql__string", seq));
        return;
    }
    // Read only for the verbose line and the metrics: no clock read per request otherwise.
    const bool timed = verbose_ || metrics_ != nullptr;
    const auto start =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (metrics_ != nullptr) {
        metrics_->request(client);
    }
    // The view points into the reused buffer, so it holds only until the next request is read.
    const QueryResult result =
        engine_.run(std::string_view(statement_->data, statement_->current_size));
    // A failed or timed-out query is answered as well, with its error text in place of rows.
    send_(client, build_pluck_answer(uid, seq, result.text));
    ++answered_;
    if (metrics_ != nullptr) {
        const auto now = std::chrono::steady_clock::now();
        metrics_->answer(client, outcome_of(result), now - start, now);
    }
    if (verbose_) {
        // Time from the complete request to the answer handed to the socket.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        // The temporary strings behind these c_str() calls live until the whole statement ends, so
        // the pointers stay valid while the line is formatted.
        log_(
            format("INFO - %s request %u (%lld us): %s -> %s", name_of(client), seq,
                   static_cast<long long>(us), excerpt(*statement_).c_str(),
                   result.ok()
                       ? format("%zu rows, %zu characters", result.rows, result.text.size()).c_str()
                       : result.text.c_str()));
    }
}

void MessageHandler::on_platform(int client, const unsigned char* message, std::size_t size) {
    const ELI_Header_View header(message);
    const ECOA__uint32 sender = header.logicalPlatform();
    const ECOA__uint32 id = header.id();
    const ECOA__uint32 own = deployment::clients[client].OWN_PD_ID;
    // Checked before the message ID, so that a message naming another PD can neither change this
    // client's status nor draw a reply.
    if (sender != own) {
        drop(client, format("platform message names PD %u as its sender, not PD %u", sender, own));
        return;
    }
    const std::size_t payload = size - ELI_HEADER_SIZE;
    switch (id) {
        case PLATFORM_STATUS:
            // A longer payload is accepted, as only the first 32-bit word is read.
            if (payload < sizeof(PlatformStatus)) {
                drop(client, format("PLATFORM_STATUS with %zu payload bytes", payload));
                return;
            }
            set_status(client, ELI_read_u32(message + ELI_HEADER_SIZE));
            break;
        case PLATFORM_STATUS_REQUEST:
            send_(client, build_own_status());
            break;
        case VERSIONED_DATA_PULL:
            break;  // dbServer holds no versioned data: nothing to send
        case UNKNOWN_OPERATION:
            log_(format("INFO - %s reported UNKNOWN_OPERATION", name_of(client)));
            break;
        default:
            drop(client, format("unhandled platform message ID %u", id));
            break;
    }
}

void MessageHandler::set_status(int client, ELI_Message__PlatformStatus status) {
    const ELI_Message__PlatformStatus before = status_[client];
    status_[client] = status;
    // A client repeating its status causes neither a log line nor a reply; only a change goes
    // further.
    if (status == before) {
        return;
    }
    if (status == PD_STATUS_UP) {
        log_(format("INFO - %s (PD %u) is now up", name_of(client),
                    deployment::clients[client].OWN_PD_ID));
        // Tell a client that has just come up about us at once, not at the next period.
        send_(client, build_own_status());
    } else if (status == PD_STATUS_DOWN) {
        log_(format("INFO - %s (PD %u) is now down", name_of(client),
                    deployment::clients[client].OWN_PD_ID));
    } else {
        log_(format("INFO - %s (PD %u) announced status %u, counted as down", name_of(client),
                    deployment::clients[client].OWN_PD_ID, status));
    }
}

void MessageHandler::announce() {
    // Built once, as the bytes are the same for every client. It goes to clients not known to be
    // up as well, so they can learn of dbServer whenever they start listening.
    const std::vector<unsigned char> status = build_own_status();
    for (int client = 0; client < CLIENT_COUNT; ++client) {
        send_(client, status);
    }
}

}  // namespace dbserver
