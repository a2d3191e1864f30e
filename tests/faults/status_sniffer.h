// Sees the UDP datagrams that go to one port of the loopback, whoever receives them: lets a
// scenario watch what a PD sends to a real peer (its status answers to the platform manager)
// without taking the peer's place.  Needs root (a packet socket).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace faults {

class PortSniffer {
  public:
    explicit PortSniffer(int dstPort);
    ~PortSniffer();
    PortSniffer(const PortSniffer&) = delete;
    PortSniffer& operator=(const PortSniffer&) = delete;

    //! \brief Empty when the sniffer works; else why not.
    const std::string& error() const { return error_; }
    //! \brief The UDP payload of the next datagram to the port, or nothing after `limit`.
    std::optional<std::vector<unsigned char>> next(std::chrono::milliseconds limit);
    //! \brief Forgets what was seen so far.
    void drain();

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace faults
