// The monitor program refuses to start when the monitoring port is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "udp_peer.h"

using namespace std::chrono_literals;

namespace {

TEST(MonitorPorts, RefusesATakenPort) {
    const auto holder = peer_test::hold_port(deployment::MONITORING_PORT);
    pd_test::PdProcess p(TEST_BIN_DIR "/monitor");
    EXPECT_EQ(peer_test::exit_code(p, 5000ms), 2);
    EXPECT_NE(p.output().find("UDP port " + std::to_string(deployment::MONITORING_PORT) +
                              " is already in use"),
              std::string::npos)
        << p.output();
}

}  // namespace
