// The accepted-sender rule of every receive port (see sender_check.h).
#include "sender_check.h"

namespace {

constexpr std::uint32_t WILDCARD = 0;
constexpr std::uint32_t LOOPBACK_NET = 127;  // 127.0.0.0/8

}  // namespace

AcceptedSender accepted_sender(std::optional<std::uint32_t> configured) {
    // The empty check comes first because dereferencing an empty optional is undefined.
    if (!configured || *configured == WILDCARD) {
        return AcceptedSender{true, 0};
    }
    return AcceptedSender{false, *configured};
}

bool sender_accepted(const AcceptedSender& rule, std::uint32_t from) {
    if (rule.any_loopback) {
        return (from >> 24) == LOOPBACK_NET;
    }
    return from == rule.address;
}
