// The APOS communication operations over UDP/IPv4: one bound socket per receive channel, one
// unbound send socket shared by every sending channel, one datagram per send and per receive.
#include "posix_apos_binding.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "apos_affinity.h"
#include "apos_output.h"
#include "apos_probes.h"
#include "apos_timers.h"
#include "deployment.h"
#include "ecoaLog_rate_limit.h"
#include "fragment.h"
#include "posix_apos_binding_sockets.h"
#include "sender_check.h"

namespace {

// Written only by posix_apos_binding__Initialise, before any other thread exists.  The
// descriptors start at -1 so that a send or receive made before it fails in the kernel
// (EBADF) and takes the ordinary failure path instead of using descriptor 0.
int txSock = -1;
int rxSock_dbServer = -1;
int rxSock_PF_Manager = -1;
struct sockaddr_in txAddr_dbServer;
struct sockaddr_in txAddr_PF_Manager;
struct sockaddr_in txAddr_monitoring;

// The bind is on the wildcard address, so the sender is checked here, by the rule of every
// receive port (sender_check.h) applied to PEER_HOST.
bool sender_is_peer(const struct sockaddr_in& from, socklen_t fromLen) {
    static const AcceptedSender peer = [] {
        struct in_addr parsed {};
        return accepted_sender(inet_aton(PEER_HOST, &parsed) != 0
                                   ? std::optional<std::uint32_t>(ntohl(parsed.s_addr))
                                   : std::nullopt);
    }();
    return fromLen >= static_cast<socklen_t>(sizeof from) && from.sin_family == AF_INET &&
           sender_accepted(peer, ntohl(from.sin_addr.s_addr));
}

// Reports dropped datagrams with one line at most once per second, with the count since the
// previous line and the senders of that second (a bounded sample and a count of the rest,
// so that one sender's flood cannot hide another), so that a flood neither floods standard
// output nor slows the receive.
class DropReport {
  public:
    void note(const struct sockaddr_in& from, int vc) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pending_;
        senders_.note(from.sin_addr.s_addr);
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (reported_ && !one_second_since(last_, now)) {
            return;
        }
        char address[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        char senders[ecoa_log::RateLimiter::SENDERS_SIZE];
        senders_.format(senders, sizeof senders);
        APOS_Print(
            "ERROR - dropped %lu datagram(s) from senders other than the peer host, "
            "last from %s:%u on VC %d; from %s\n",
            pending_, address, static_cast<unsigned>(ntohs(from.sin_port)), vc, senders);
        senders_.clear();
        pending_ = 0;
        last_ = now;
        reported_ = true;
    }

  private:
    static bool one_second_since(const struct timespec& then, const struct timespec& now) {
        const long long elapsed_ns =
            (static_cast<long long>(now.tv_sec) - then.tv_sec) * 1000000000LL +
            (now.tv_nsec - then.tv_nsec);
        return elapsed_ns >= 1000000000LL;
    }

    std::mutex mutex_;
    struct timespec last_ {};
    bool reported_ = false;
    unsigned long pending_ = 0;
    ecoa_log::SenderSample senders_;
};

DropReport g_drops;

// The receive failure line, at most 10 a second like every other kind of line: an empty
// datagram a peer-host process can send at any rate must not become a line each.  Each errno
// is a kind of its own, so a flood of "errno = 0" leaves a real error's first line.
ecoa_log::RateLimiter g_receiveFailureLines;

void print_summaries(const ecoa_log::RateLimiter::Due& due) {
    for (std::size_t i = 0; i < due.count; ++i) {
        char text[ecoa_log::RateLimiter::SUMMARY_SIZE];
        ecoa_log::RateLimiter::format_summary(due.items[i], text, sizeof text);
        APOS_Print("%s", text);
    }
}

void report_receive_failure(int err) {
    char text[64];
    std::snprintf(text, sizeof text, "failed to receive message - errno = %d\n", err);
    ecoa_log::RateLimiter::Due due;
    const bool admitted =
        g_receiveFailureLines.admit("", text, ecoa_log::RateLimiter::Clock::now(), due);
    print_summaries(due);
    if (admitted) {
        APOS_Print("%s", text);
    }
}

// A received datagram closes a second of suppressed failure lines with their summary.
void report_due_summaries(void) {
    ecoa_log::RateLimiter::Due due;
    g_receiveFailureLines.collect_due(ecoa_log::RateLimiter::Clock::now(), due);
    print_summaries(due);
}

const struct sockaddr_in* destination(int vc_id) {
    switch (vc_id) {
        case VC_DBSERVER_TX:
            return &txAddr_dbServer;
        case VC_MONITORING:
            return &txAddr_monitoring;
        case VC_PF_MANAGER_TX:
            return &txAddr_PF_Manager;
        default:
            return nullptr;
    }
}

}  // namespace

void Send_Message_Non_Blocking(int VC_ID, void* Msg_Buffer, int Msg_Length,
                               SMNB_Status_Type* Status) {
    Send_Message_Non_Blocking_POSIX(VC_ID, Msg_Buffer, Msg_Length, Status);
}

void Send_Message_Non_Blocking_Parts(int VC_ID, const void* Head, int Head_Length, const void* Body,
                                     int Body_Length, SMNB_Status_Type* Status) {
    if (Head_Length < 0 || Body_Length < 0) {
        *Status = Invalid_Send_Non_Blocking_Length;
        return;
    }
    if ((Head == nullptr && Head_Length > 0) || (Body == nullptr && Body_Length > 0)) {
        *Status = Invalid_Send_Non_Blocking_Buffer;
        return;
    }
    const struct sockaddr_in* dest = destination(VC_ID);
    if (dest != nullptr) {
        // One datagram, as one sendto of the two parts side by side would make.
        struct iovec parts[2] = {{const_cast<void*>(Head), static_cast<std::size_t>(Head_Length)},
                                 {const_cast<void*>(Body), static_cast<std::size_t>(Body_Length)}};
        struct msghdr message {};
        message.msg_name = const_cast<struct sockaddr_in*>(dest);
        message.msg_namelen = sizeof *dest;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        if (sendmsg(txSock, &message, 0) == -1) {
            APOS_Print("sendto failed\n");
        }
        if (VC_ID == VC_DBSERVER_TX) {
            APOS_Probe(Probe_Datagram_Sent, probe_parts_arg(Head, Head_Length, Body, Body_Length));
        }
    }
    *Status = Non_Blocking_Message_Sent_OK;
}

void Receive_Message(int VC_ID, void* Msg_Buffer, int Msg_Length_Available, Time_Type Timeout,
                     int* Msg_Length, RM_Status_Type* Status) {
    Receive_Message_POSIX(VC_ID, Msg_Buffer, Msg_Length_Available, Timeout, Msg_Length, Status);
}

void Send_Message(int, void*, int, Time_Type, SM_Status_Type*) {
    APOS_Not_Implemented();
}

void Receive_Message_Non_Blocking(int, void*, int, int*, RMNB_Status_Type*) {
    APOS_Not_Implemented();
}

void Wait_On_Multi_Channel(std::uint16_t*, int, Time_Type, VC_Set_Type*, WOMC_Status_Type*) {
    APOS_Not_Implemented();
}

void posix_apos_binding__Initialise(void) {
    APOS_Probes_Initialise();
    // Before any other thread exists: every thread inherits the CPU setting.
    Apply_Configured_CPU_Affinity();
    create_rx_socket(&rxSock_dbServer, PORT_DBSERVER_RX);
    create_rx_socket(&rxSock_PF_Manager, PORT_PF_MANAGER_RX);
    create_tx_socket();
    // inet_aton does not write through ip; the parameter is not const only by its signature.
    char* peer = const_cast<char*>(PEER_HOST);
    setup_tx_addr(&txAddr_dbServer, peer, PORT_DBSERVER_TX);
    setup_tx_addr(&txAddr_PF_Manager, peer, PORT_PF_MANAGER_TX);
    setup_tx_addr(&txAddr_monitoring, peer, MONITORING_PORT);
    // Last: SIGRTMIN must be blocked before any other thread is created.
    setup_signal_handler();
}

void create_rx_socket(int* sock, int portNo) {
    *sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);

    const int size = SOCKET_BUFFER_SIZE;
    if (setsockopt(*sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        APOS_Print("failed set size for socket\n");
    }

    struct sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(portNo));
    if (bind(*sock, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
        // A second copy of this PD finds its port taken.  A failure status, so that a
        // supervisor tells it from a clean stop and its restart limit stops a loop.
        APOS_Print("Bind failed\n");
        std::exit(1);
    }
}

void create_tx_socket(void) {
    txSock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);

    const int size = SOCKET_BUFFER_SIZE;
    if (setsockopt(txSock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        APOS_Print("failed set size for txSock \n");
    }
}

void setup_tx_addr(struct sockaddr_in* sockAddr, char* ip, int portNo) {
    std::memset(sockAddr, 0, sizeof *sockAddr);
    sockAddr->sin_family = AF_INET;
    if (inet_aton(ip, &sockAddr->sin_addr) == 0) {
        // Address 0 makes the kernel deliver the datagrams to this host.
        APOS_Print("inet_aton failed\n");
        sockAddr->sin_addr.s_addr = 0;
    }
    sockAddr->sin_port = htons(static_cast<std::uint16_t>(portNo));
}

void Receive_Message_POSIX(int VC_ID, void* Msg_Buffer, int Msg_Length_Available, Time_Type,
                           int* Msg_Length, RM_Status_Type* Status) {
    int sock = -1;
    switch (VC_ID) {
        case VC_PF_MANAGER_RX:
            sock = rxSock_PF_Manager;
            break;
        case VC_DBSERVER_RX:
            sock = rxSock_dbServer;
            break;
        default:
            *Status = Invalid_Receive_Blocking_VC;
            return;
    }
    if (Msg_Length_Available < 0) {
        *Status = Invalid_Receive_Blocking_Length;
        return;
    }
    if (Msg_Buffer == nullptr && Msg_Length_Available > 0) {
        *Status = Invalid_Receive_Blocking_Buffer;
        return;
    }

    // The wait has no time limit: the Timeout is not used.  A datagram from a stranger is
    // dropped and the receive starts again at once; so is an empty datagram from the peer
    // host, after its line: only a failing socket is worth the pause.
    for (;;) {
        struct sockaddr_in from;
        std::memset(&from, 0, sizeof from);
        socklen_t fromLen = sizeof from;
        const ssize_t received =
            recvfrom(sock, Msg_Buffer, static_cast<std::size_t>(Msg_Length_Available), 0,
                     reinterpret_cast<struct sockaddr*>(&from), &fromLen);
        const int err = errno;

        if (received >= 0 && !sender_is_peer(from, fromLen)) {
            g_drops.note(from, VC_ID);
            continue;
        }
        if (received > 0) {
            report_due_summaries();
            if (VC_ID == VC_DBSERVER_RX) {
                APOS_Probe(Probe_Datagram_Received,
                           probe_datagram_arg(Msg_Buffer, static_cast<int>(received)));
            }
            *Msg_Length = static_cast<int>(received);
            *Status = Blocking_Message_Received_OK;
            return;
        }
        report_receive_failure(err);
        if (received == 0) {
            continue;
        }

        // The pause keeps a broken socket from spinning.
        *Status = Received_Blocking_Timeout;
        const struct timespec pause = {1, 0};
        nanosleep(&pause, nullptr);
        return;
    }
}

void Send_Message_Non_Blocking_POSIX(int vc_id, void* Msg_Buffer, int Msg_Length,
                                     SMNB_Status_Type* Status) {
    if (Msg_Length < 0) {
        *Status = Invalid_Send_Non_Blocking_Length;
        return;
    }
    if (Msg_Buffer == nullptr && Msg_Length > 0) {
        *Status = Invalid_Send_Non_Blocking_Buffer;
        return;
    }

    const struct sockaddr_in* dest = destination(vc_id);
    if (dest != nullptr &&
        sendto(txSock, Msg_Buffer, static_cast<std::size_t>(Msg_Length), 0,
               reinterpret_cast<const struct sockaddr*>(dest), sizeof *dest) == -1) {
        APOS_Print("sendto failed\n");
    }
    if (vc_id == VC_DBSERVER_TX) {
        APOS_Probe(Probe_Datagram_Sent, probe_datagram_arg(Msg_Buffer, Msg_Length));
    }
    // Whatever became of the datagram: the channel is fire-and-forget.
    *Status = Non_Blocking_Message_Sent_OK;
}
