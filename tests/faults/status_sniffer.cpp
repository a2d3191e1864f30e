// A packet socket on the loopback with a classic BPF filter for UDP to one port.
#include "status_sniffer.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace faults {

namespace {
// Captures UDP datagrams sent to one port on the loopback without binding that port, so the real
// receiver still gets them. The constructor opens a packet socket, has the kernel filter by
// protocol and port, and discards what was queued earlier. After that, each call for the next
// packet waits up to a limit and returns the UDP payload with the IP and UDP headers removed.
constexpr std::size_t MAX_PACKET = 65536 + 64;
constexpr unsigned IP_PROTOCOL_OFFSET = 9;
constexpr unsigned IP_FRAGMENT_OFFSET = 6;
constexpr unsigned UDP_HEADER = 8;
}  // namespace

PortSniffer::PortSniffer(int dstPort) {
    fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) {
        error_ = std::string("packet socket: ") + std::strerror(errno);
        return;
    }
    // Data starts at the IP header (SOCK_DGRAM): UDP, first fragment, destination port.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, IP_PROTOCOL_OFFSET),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, IP_FRAGMENT_OFFSET),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 4, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(dstPort), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, MAX_PACKET),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    // The length counts instructions, not bytes. Jump distances start from the following
    // instruction: the 6 in the second one leads to the last, which returns 0 and drops the
    // packet.
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    // The index is looked up in the current network namespace, so a private one must be entered
    // before constructing this.
    at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        error_ = std::string("packet socket filter or bind: ") + std::strerror(errno);
    }
    drain();  // what passed before the filter was attached
}

PortSniffer::~PortSniffer() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void PortSniffer::drain() {
    while (next(std::chrono::milliseconds(0))) {
    }
}

std::optional<std::vector<unsigned char>> PortSniffer::next(std::chrono::milliseconds limit) {
    // A fixed deadline, so packets skipped below do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // A negative timeout would make poll wait forever, hence the clamp to 0. With a limit of 0
        // this still returns a packet that is already queued.
        if (fd_ < 0 || poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
            return std::nullopt;
        }
        std::vector<unsigned char> packet(MAX_PACKET);
        // Receives the packet's direction, which the packet bytes themselves do not carry.
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, packet.data(), packet.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
        // The loopback shows each packet going out and coming in: take the one coming in.
        if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) {
            continue;
        }
        // The low four bits give the IP header length in 32-bit words: 0x45 means 5 * 4 = 20
        // bytes, so the payload starts at byte 28.
        const std::size_t ipHeader = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(n) < ipHeader + UDP_HEADER) {
            continue;
        }
        // Cut to the received length first, or the payload would end in the buffer's unused zeros.
        packet.resize(static_cast<std::size_t>(n));
        packet.erase(packet.begin(), packet.begin() + static_cast<long>(ipHeader + UDP_HEADER));
        return packet;
    }
}

}  // namespace faults
