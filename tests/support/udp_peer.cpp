// Loopback UDP peer for the process-level tests.
#include "udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ELI_Message.h"
#include "fragment.h"

namespace pd_test {

namespace {
// Plays a UDP peer on the loopback and builds the ELI messages it sends. Incoming datagrams pass
// through receive_stamped, which waits with poll and reads the kernel's time stamp; receive and
// drain are built on it. Outgoing messages are cut into fragments, each sent by send_datagram.
// Most builders go through with_header, which puts the ELI header before the payload, while the
// platform status is built whole by its own ELI function. The caller owns the fragment counter, so
// numbering can carry on from one message to the next.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}  // namespace

UdpPeer::UdpPeer(int port, const char* address) : port_(port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // The kernel silently caps the size at its own limit, so the room may be smaller than asked
    // for.
    int size = 4 * 1024 * 1024;  // room for bursts of full fragments
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Makes the kernel attach its receive time to each datagram as a control message; without it
    // stampNs would stay 0.
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in a = loopback(port);
    // loopback() has already set the family and port; inet_pton replaces only the address, so a
    // peer can sit on 127.0.0.2.
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // errno is saved because close may change it. The socket is closed here because the
        // destructor does not run when the constructor throws.
        const int e = errno;
        close(fd_);
        throw std::runtime_error(std::string("bind ") + address + ":" + std::to_string(port) +
                                 ": " + std::strerror(e));
    }
}

UdpPeer::~UdpPeer() {
    close(fd_);
}

std::optional<UdpPeer::Stamped> UdpPeer::receive_stamped(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out (0) and a poll error (-1) both give nothing; a limit of 0 only looks at what is
    // already queued.
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        return std::nullopt;
    }
    // The spare byte makes a datagram longer than FRAGMENT_SIZE come back longer too, instead of
    // cut to exactly that size.
    Stamped out{Bytes(FRAGMENT_SIZE + 1), 0};
    iovec iov{out.bytes.data(), out.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &msg, 0);
    if (n < 0) {
        return std::nullopt;
    }
    out.bytes.resize(static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            // Copied out because the control data need not be aligned for a timespec.
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            // Widened before multiplying so the product is 64-bit: 5 s and 20 ns give 5000000020.
            out.stampNs = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }
    }
    return out;
}

std::optional<Bytes> UdpPeer::receive(std::chrono::milliseconds limit) {
    auto d = receive_stamped(limit);
    if (!d) {
        return std::nullopt;
    }
    return std::move(d->bytes);
}

void UdpPeer::drain(std::chrono::milliseconds quiet) {
    // Each datagram starts the wait afresh, so this ends only after a gap of `quiet`. An empty
    // datagram still counts as one and does not end the loop.
    while (receive(quiet)) {
    }
}

bool UdpPeer::send_datagram(int port, const Bytes& datagram) const {
    const sockaddr_in a = loopback(port);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                  sizeof a) == static_cast<ssize_t>(datagram.size());
}

bool UdpPeer::send_message(int port, const Bytes& message, unsigned char platformId,
                           unsigned char channelId, unsigned short* counter) const {
    Bytes copy = message;  // fragment takes a non-const message
    std::vector<fragmentObj_t> parts(fragment_count(static_cast<unsigned int>(copy.size())));
    const unsigned int n = fragment(platformId, channelId, counter, copy.data(),
                                    static_cast<unsigned int>(copy.size()), parts.data());
    bool ok = true;
    for (unsigned int i = 0; i < n; ++i) {
        // The send stands left of && so that it runs even after an earlier failure: all fragments
        // go out, and one failure still makes the result false.
        ok = send_datagram(port,
                           Bytes(parts[i].fragment, parts[i].fragment + parts[i].sizeOfFragment)) &&
             ok;
        // The fragment buffers belong to the caller once fragment() returns, and each is freed
        // after its send.
        std::free(parts[i].fragment);
    }
    return ok;
}

Bytes eli_content(const Bytes& datagram) {
    // A datagram too short for the transport header gives empty content, which looks the same as a
    // header with nothing after it.
    if (datagram.size() < TRANSPORT_HEADER_SIZE) {
        return {};
    }
    return Bytes(datagram.begin() + TRANSPORT_HEADER_SIZE, datagram.end());
}

namespace {
Bytes with_header(ELI_Message__Domain domain, std::uint32_t logicalPlatform, std::uint32_t id,
                  std::uint32_t sequenceNumber, const Bytes& payload) {
    ELIHeader header;
    ELI_fill_header(&header, domain, logicalPlatform, id, static_cast<ECOA__uint32>(payload.size()),
                    sequenceNumber);
    Bytes m(ELI_HEADER_SIZE + payload.size());
    // The header is copied by its struct size but the payload starts at ELI_HEADER_SIZE, so the
    // two sizes must agree.
    std::memcpy(m.data(), &header, sizeof header);
    std::copy(payload.begin(), payload.end(), m.begin() + ELI_HEADER_SIZE);
    return m;
}

Bytes u32(std::uint32_t v) {
    Bytes b(4);
    ELI_write_u32(b.data(), v);
    return b;
}
}  // namespace

Bytes platform_message(std::uint32_t sender, std::uint32_t id, const Bytes& payload) {
    return with_header(ELI_DOMAIN_PLATFORM, sender, id, 0, payload);
}

Bytes platform_status(std::uint32_t sender, std::uint32_t status, std::uint32_t deploymentId) {
    Bytes m(ELI_PLATFORM_STATUS_MESSAGE_SIZE);
    ELI_build_platform_status(m.data(), sender, status, deploymentId);
    return m;
}

Bytes platform_status_request(std::uint32_t sender) {
    return platform_message(sender, PLATFORM_STATUS_REQUEST);
}

Bytes service_message(std::uint32_t uid, std::uint32_t sequenceNumber, const Bytes& payload,
                      std::uint32_t logicalPlatform) {
    return with_header(ELI_DOMAIN_SERVICE_OPERATION, logicalPlatform, uid, sequenceNumber, payload);
}

// The count is written as given, never checked against the text: counted(10, "abc") is 7 bytes
// that announce 10 characters, which lets a test send malformed strings.
Bytes counted(std::uint32_t count, const std::string& text) {
    Bytes b = u32(count);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes sql_string(const std::string& text) {
    return counted(static_cast<std::uint32_t>(text.size()), text);
}

}  // namespace pd_test
