// The one rule of which sender a receive port accepts, as a table of configured hosts and
// senders.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "sender_check.h"

namespace {

// Puts the first octet in the top byte, so ip(10, 0, 0, 1) is 0x0A000001 whatever the byte order
// of the machine. The parameters are unsigned because an octet of 128 or more shifted by 24 would
// not fit a signed int.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct Case {
    const char* name;
    std::optional<std::uint32_t> configured;  // nothing: the host text was no address
    std::uint32_t from;
    bool accepted;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SenderCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SenderCheck, AcceptsExactlyTheConfiguredSender) {
    const Case& c = GetParam();
    // Two steps: accepted_sender turns the configured host into a rule, and sender_accepted
    // applies that rule to the sender.
    EXPECT_EQ(sender_accepted(accepted_sender(c.configured), c.from), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SenderCheck,
    ::testing::Values(
        Case{"loopback_host_itself", ip(127, 0, 0, 1), ip(127, 0, 0, 1), true},
        Case{"other_loopback_address_of_a_loopback_host", ip(127, 0, 0, 1), ip(127, 0, 0, 2),
             false},
        Case{"remote_host_itself", ip(10, 0, 0, 1), ip(10, 0, 0, 1), true},
        Case{"neighbour_of_a_remote_host", ip(10, 0, 0, 1), ip(10, 0, 0, 2), false},
        Case{"loopback_when_a_remote_host_is_configured", ip(10, 0, 0, 1), ip(127, 0, 0, 1), false},
        Case{"byte_swapped_address", ip(10, 0, 0, 1), ip(1, 0, 0, 10), false},
        Case{"no_address_takes_loopback", std::nullopt, ip(127, 0, 0, 1), true},
        Case{"no_address_takes_any_loopback", std::nullopt, ip(127, 255, 255, 254), true},
        Case{"no_address_refuses_a_remote_sender", std::nullopt, ip(10, 0, 0, 1), false},
        Case{"no_address_refuses_just_above_loopback", std::nullopt, ip(128, 0, 0, 1), false},
        Case{"wildcard_takes_loopback", ip(0, 0, 0, 0), ip(127, 0, 0, 9), true},
        Case{"wildcard_refuses_the_wildcard_itself", ip(0, 0, 0, 0), ip(0, 0, 0, 0), false},
        Case{"wildcard_refuses_a_remote_sender", ip(0, 0, 0, 0), ip(192, 0, 2, 1), false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
