// UDP and option helpers shared by the deployment's peers (dbServer, PF_Manager, monitor).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sender_check.h"

namespace peer {

class Options;

//! \brief Opens a UDP socket bound to `port` on all local interfaces.  When the port is
//! taken, prints "<program>: UDP port <port> is already in use" and exits with status 2.
int bind_udp(const char* program, int port);

//! \brief Opens an unbound UDP socket for sending.
int open_udp_sender();

//! \brief Address of `host` (dotted IPv4) and `port`; exits with a message when `host` is
//! not a dotted IPv4 address.
sockaddr_in udp_address(const char* program, const std::string& host, int port);

//! \brief Sends one datagram; false when the send failed.
bool send_datagram(int sock, const sockaddr_in& to, const void* data, std::size_t size);

//! \brief Sends an ELI message as fragments from platform `pdId` (platform id and channel
//! id both `pdId`), advancing `counter`.
void send_eli_message(int sock, const sockaddr_in& to, std::uint32_t pdId, unsigned short* counter,
                      const std::vector<unsigned char>& message);

//! \brief Receives one datagram into `buffer` with a time limit (milliseconds, -1 for none);
//! returns its size, 0 for an empty datagram, -1 on time-out or error.  `from` gets the sender.
long receive_datagram(int sock, std::vector<unsigned char>& buffer, int timeout_ms,
                      sockaddr_in* from);

//! \brief Receives one datagram that poll() has reported, without waiting (and without a
//! poll of its own); returns as receive_datagram does, -1 when none is there after all.
long receive_ready_datagram(int sock, std::vector<unsigned char>& buffer, sockaddr_in* from);

//! \brief The rule of which sender is accepted (see sender_check.h) for a sender configured
//! as `host`; exits with a message when `host` is not a dotted IPv4 address.
AcceptedSender accepted_sender_of(const char* program, const std::string& host);

//! \brief Ends the program with "<program>: --<option> needs a dotted IPv4 address, not
//! '<host>'", the usage and status 2 unless `host` is one.
void require_dotted(const Options& options, const char* program, const std::string& option,
                    const std::string& host);

//! \brief Whether a datagram from `from` passes `rule`.
bool accepts(const AcceptedSender& rule, const sockaddr_in& from);

//! \brief The dotted address of `from`, for lines.
std::string address_text(const sockaddr_in& from);

//! \brief Parses "--name value" and "--name=value" options; unknown options and missing
//! values end the program with a message and the usage text.
class Options {
  public:
    Options(int argc, char** argv, std::string usage);
    bool flag(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback) const;
    //! \brief Every value given to a repeatable option, in order.
    std::vector<std::string> texts(const std::string& name) const;
    //! \brief The whole number given to option `name`, or `fallback` when it is not given; a
    //! value outside `min` to `max` (the option's own range) ends the program with a line and
    //! the usage text.
    long long number(const std::string& name, long long fallback, long long min,
                     long long max) const;
    //! \brief Ends the program with an error when options outside `known` were given.
    void allow_only(const std::vector<std::string>& known) const;
    const std::string& usage() const { return usage_; }

  private:
    std::string program_;
    std::string usage_;
    std::vector<std::pair<std::string, std::string>> values_;
};

}  // namespace peer
