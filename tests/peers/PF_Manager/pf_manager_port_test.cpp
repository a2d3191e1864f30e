// The PF_Manager program refuses to start when one of its deployment ports is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "udp_peer.h"

using namespace std::chrono_literals;

namespace {

const std::string PROGRAM = TEST_BIN_DIR "/PF_Manager";
const auto& BRAVO = deployment::clients[1];

TEST(PfManagerPorts, RefusesATakenPort) {
    const auto holder = peer_test::hold_port(BRAVO.PORT_PF_MANAGER_TX);
    pd_test::PdProcess p(PROGRAM);
    EXPECT_EQ(peer_test::exit_code(p, 5000ms), 2);
    EXPECT_NE(p.output().find("UDP port " + std::to_string(BRAVO.PORT_PF_MANAGER_TX) +
                              " is already in use"),
              std::string::npos)
        << p.output();
}

}  // namespace
