// A UDP endpoint on the loopback that plays a peer of the PD in tests (platform manager,
// dbServer, monitoring), and builders of the ELI messages such a peer sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pd_test {

using Bytes = std::vector<unsigned char>;

class UdpPeer {
  public:
    //! \brief Binds 127.0.0.1:`port` (SO_REUSEADDR off, so a port in use fails); throws
    //! std::runtime_error when the port cannot be bound.  Another loopback `address`
    //! (127.0.0.2) plays a peer on a host of its own.
    explicit UdpPeer(int port, const char* address = "127.0.0.1");
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int port() const { return port_; }

    //! \brief The next datagram, or nothing after `limit`.
    std::optional<Bytes> receive(std::chrono::milliseconds limit);
    //! \brief A datagram with the kernel's receive time (CLOCK_REALTIME, ns): on the loopback
    //! it is taken while the sender's sendto runs, so stamps order datagrams across ports.
    struct Stamped {
        Bytes bytes;
        std::int64_t stampNs;
    };
    std::optional<Stamped> receive_stamped(std::chrono::milliseconds limit);
    //! \brief Discards every datagram that arrives within `quiet`.
    void drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(0));

    //! \brief Sends one datagram to 127.0.0.1:`port`; false when sendto fails.
    bool send_datagram(int port, const Bytes& datagram) const;
    //! \brief Sends a whole ELI message cut into fragments with this transport platform id
    //! and channel id; `counter` is advanced per fragment.  False when a send fails.
    bool send_message(int port, const Bytes& message, unsigned char platformId,
                      unsigned char channelId, unsigned short* counter) const;

  private:
    int fd_ = -1;
    int port_ = 0;
};

//! \brief The ELI message carried by a single BEGIN-END datagram (the bytes after the
//! 4-byte transport header).
Bytes eli_content(const Bytes& datagram);

//! \brief A platform message (domain 2) from PD `sender` with message id `id` and `payload`.
Bytes platform_message(std::uint32_t sender, std::uint32_t id, const Bytes& payload = {});
//! \brief A 28-byte PLATFORM_STATUS of PD `sender`.
Bytes platform_status(std::uint32_t sender, std::uint32_t status, std::uint32_t deploymentId);
//! \brief A PLATFORM_STATUS_REQUEST of PD `sender` (no payload).
Bytes platform_status_request(std::uint32_t sender);
//! \brief A service-operation message (domain 1) with `uid`, `sequenceNumber` and `payload`.
Bytes service_message(std::uint32_t uid, std::uint32_t sequenceNumber, const Bytes& payload,
                      std::uint32_t logicalPlatform = 1);
//! \brief The wire form of an sql__string: count (big-endian 32-bit), then its characters.
Bytes sql_string(const std::string& text);
//! \brief The wire form of a count alone followed by `text` (count and text may disagree).
Bytes counted(std::uint32_t count, const std::string& text);

}  // namespace pd_test
