// Which sender a receive port accepts: the one rule that the PDs and the peers apply to
// every datagram they receive.
//
// A datagram is accepted only from the exact IPv4 address configured for its sender (the
// PDs: PEER_HOST; the peers: each client's host).  Where the configured host is no IPv4
// address, or is the wildcard 0.0.0.0, the sender is taken to be on this host, and any
// loopback address (127.0.0.0/8) is accepted.  Addresses are numbers in host byte order:
// parsing the text and reading the socket address stay with the caller's OS layer.
#pragma once

#include <cstdint>
#include <optional>

struct AcceptedSender {
    bool any_loopback = true;   // no usable address was configured: this host's loopback
    std::uint32_t address = 0;  // the one address accepted, when not any_loopback
};

//! \brief The rule for a sender configured as `configured` (its address in host byte order,
//! or nothing when the configured text is no IPv4 address).
AcceptedSender accepted_sender(std::optional<std::uint32_t> configured);

//! \brief Whether a datagram from `from` (host byte order) passes `rule`.
bool sender_accepted(const AcceptedSender& rule, std::uint32_t from);
