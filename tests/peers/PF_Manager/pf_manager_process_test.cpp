// The PF_Manager program over UDP: its status requests and announcements as PD 0, a client
// coming up and falling silent, hostile datagrams that must not stop it, and its usage text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "ELI_Message.h"
#include "deployment_table.h"
#include "fragment.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono_literals;

namespace {

const std::string PROGRAM = TEST_BIN_DIR "/PF_Manager";
const auto& ALPHA = deployment::clients[0];
const auto& BRAVO = deployment::clients[1];

// Stretches a wait fivefold where timing is not checked, so 1100 ms becomes 5500 ms. It suits
// waits that end early on success, since only a failing run then takes the longer time.
std::chrono::milliseconds limit(std::chrono::milliseconds plain) {
    return peer_test::timing_checked() ? plain : plain * 5;
}

// The ids of the platform messages that arrive on `peer` within `within`, after checking
// that each came in one fragment from platform 0 on channel 0, with sender PD 0.
// Stops early once `enough` holds for the ids so far.
std::vector<std::uint32_t> platform_ids(
    pd_test::UdpPeer& peer, std::chrono::milliseconds within,
    const std::function<bool(const std::vector<std::uint32_t>&)>& enough = [](const auto&) {
        return false;
    }) {
    std::vector<std::uint32_t> ids;
    // The steady clock keeps a change of the system time from stretching or cutting the wait. Each
    // receive is given only 50 ms, so the deadline and `enough` are looked at again soon even when
    // nothing arrives.
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until && !enough(ids)) {
        auto d = peer.receive(50ms);
        if (!d) {
            continue;
        }
        EXPECT_EQ((*d)[0], FRAGMENT_BEGIN_END) << "one fragment from platform id 0";
        EXPECT_EQ((*d)[1], 0) << "channel id 0";
        const Bytes m = pd_test::eli_content(*d);
        // Keeps the header reads below inside the message: the domain at byte 3, the sender at 4
        // and the id at 8. ASSERT macros need a function returning void, so the failure is
        // recorded by hand and the message is left out of the ids.
        if (m.size() < ELI_HEADER_SIZE) {
            ADD_FAILURE() << "short message";
            continue;
        }
        EXPECT_EQ(m[3], ELI_DOMAIN_PLATFORM);
        EXPECT_EQ(ELI_read_u32(m.data() + 4), deployment::PF_MANAGER_PD_ID)
            << "never names a client";
        const std::uint32_t id = ELI_read_u32(m.data() + 8);
        if (id == PLATFORM_STATUS) {
            EXPECT_EQ(ELI_read_u32(m.data() + 20), PD_STATUS_UP);
            EXPECT_EQ(ELI_read_u32(m.data() + 24), deployment::DEPLOYMENT_ID);
        }
        ids.push_back(id);
    }
    return ids;
}

// std::count returns a signed number; the cast lets the result be compared with the unsigned
// literals below.
std::size_t count(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
}

// The manager on ports of its own, so that this test runs beside any other.
TEST(PfManagerProcess, TalksToBothClientsAndTracksOne) {
    const int listen_a = peer_test::free_udp_port();
    const int listen_b = peer_test::free_udp_port();
    pd_test::UdpPeer alpha(peer_test::free_udp_port());
    pd_test::UdpPeer bravo(peer_test::free_udp_port());
    // A 200 ms period fits about five announcements into the 1100 ms allowed below, of which three
    // are needed. The 1500 ms silence limit is short enough for the test to wait it out.
    pd_test::PdProcess manager(
        PROGRAM,
        peer_test::with_further_client_ports(
            {"--listen-alpha", std::to_string(listen_a), "--listen-bravo", std::to_string(listen_b),
             "--send-alpha", std::to_string(alpha.port()), "--send-bravo",
             std::to_string(bravo.port()), "--status-period-ms", "200", "--silence-ms", "1500"}));

    // Asked for their status at start, then announced to every period.
    for (auto* peer : {&alpha, &bravo}) {
        // Collecting stops as soon as one request and three announcements have come, in whatever
        // order. A second request before that moment makes the count 2 and fails the exact
        // comparison below.
        const auto ids =
            platform_ids(*peer, limit(1100ms), [](const std::vector<std::uint32_t>& sofar) {
                return count(sofar, PLATFORM_STATUS_REQUEST) >= 1 &&
                       count(sofar, PLATFORM_STATUS) >= 3;
            });
        EXPECT_EQ(count(ids, PLATFORM_STATUS_REQUEST), 1u);
        EXPECT_GE(count(ids, PLATFORM_STATUS), 3u);
    }

    // Hostile and stray datagrams on pdBravo's port: each a line, none fatal.
    unsigned short counter = 0;
    const unsigned char platform = 1;
    const auto channel = static_cast<unsigned char>(BRAVO.OWN_PD_ID);
    bravo.send_datagram(listen_b, Bytes{});
    bravo.send_datagram(listen_b, Bytes{0x30, channel});
    bravo.send_datagram(listen_b, Bytes{0x30, channel, 0, 0, 0x12, 0x34, 0x56});
    // This status and the next are well formed and each has one thing wrong: here the channel id,
    // 99, and in the next the PD it names, which is the other client's.
    bravo.send_message(listen_b,
                       pd_test::platform_status(BRAVO.OWN_PD_ID, 1, deployment::DEPLOYMENT_ID),
                       platform, 99, &counter);
    bravo.send_message(listen_b,
                       pd_test::platform_status(ALPHA.OWN_PD_ID, 1, deployment::DEPLOYMENT_ID),
                       platform, channel, &counter);
    // The proper status goes last on the same port. Once its line has appeared, the manager has
    // dealt with the datagrams before it, so their lines can be looked for without further
    // waiting.
    bravo.send_message(listen_b,
                       pd_test::platform_status(BRAVO.OWN_PD_ID, 1, deployment::DEPLOYMENT_ID),
                       platform, channel, &counter);

    const std::string up = std::string("PF_Manager: ") + BRAVO.PD_NAME + " (PD " +
                           std::to_string(BRAVO.OWN_PD_ID) + ") is up";
    ASSERT_TRUE(manager.wait_for_text(up, 0, limit(2000ms))) << manager.output();
    const std::string& out = manager.output();
    EXPECT_NE(out.find("dropped a datagram of 0 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("dropped a datagram of 2 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("reassemble ERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("channel id 99"), std::string::npos) << out;
    EXPECT_NE(out.find("naming PD " + std::to_string(ALPHA.OWN_PD_ID)), std::string::npos) << out;
    // The name is searched together with " (PD", the form in which a state line names its client,
    // so the status that named pdAlpha on the wrong port must not have been taken as pdAlpha's.
    EXPECT_EQ(out.find(ALPHA.PD_NAME + std::string(" (PD")), std::string::npos)
        << "pdAlpha never spoke";

    // A status request is answered; then silence is reported once.
    bravo.drain();
    // The drain has removed the announcements that piled up meanwhile, so the statuses counted
    // next were received after it.
    bravo.send_message(listen_b, pd_test::platform_status_request(BRAVO.OWN_PD_ID), platform,
                       channel, &counter);
    EXPECT_GE(count(platform_ids(bravo, 150ms), PLATFORM_STATUS), 1u);
    // The bravo peer sends nothing from here on, so the 1500 ms given at start run out; the line
    // prints them as 1.5 s.
    const auto silent = manager.wait_for_text("is silent for more than 1.5 s", 0, limit(4000ms));
    ASSERT_TRUE(silent) << manager.output();
    EXPECT_TRUE(manager.running());
    // The result is a wait status, whose exit code means something only after a normal exit, so
    // WIFEXITED is tested first.
    const int status = manager.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends it cleanly";
}

TEST(PfManagerProcess, DefaultSilenceLimitLeavesTheClientsOwnMargin) {
    pd_test::PdProcess p(PROGRAM, {"--help"});
    EXPECT_EQ(peer_test::exit_code(p, 5000ms), 0);
    EXPECT_NE(p.output().find("(default 11000:"), std::string::npos) << p.output();
}

TEST(PfManagerProcess, HelpShowsTheDeploymentsPorts) {
    pd_test::PdProcess p(PROGRAM, {"--help"});
    EXPECT_EQ(peer_test::exit_code(p, 5000ms), 0);
    for (int port : {ALPHA.PORT_PF_MANAGER_TX, BRAVO.PORT_PF_MANAGER_TX, ALPHA.PORT_PF_MANAGER_RX,
                     BRAVO.PORT_PF_MANAGER_RX}) {
        // The closing bracket keeps a port from matching the start of a longer number, as 5000
        // would in "(default 50001)".
        EXPECT_NE(p.output().find("(default " + std::to_string(port) + ")"), std::string::npos)
            << p.output();
    }
}

}  // namespace
