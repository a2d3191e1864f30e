// scripts/run, the one-command run, on the programs of this build: it refuses to start
// anything while a deployment port is taken, and otherwise runs all five programs with
// prefixed output and stops them all after --seconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string SCRIPT = TEST_SOURCE_DIR "/scripts/run";

std::string label(const std::string& program) {
    char text[32];
    std::snprintf(text, sizeof text, "%-10s| ", program.c_str());
    return text;
}

class RunScript : public testing::Test {
  protected:
    void SetUp() override {
        // Reuse this build's programs instead of building into build/run.
        setenv("RUN_BUILD_DIR", TEST_BINARY_DIR, 1);
        setenv("RUN_DB", dir_.file("run.db").c_str(), 1);
    }

    // The script's exit code; a script that does not end in time is stopped (its trap
    // stops the programs) and fails the test.
    int run(pd_test::PdProcess& script, std::chrono::milliseconds limit) {
        const auto code = peer_test::exit_code(script, limit);
        if (!code) {
            script.stop(5000ms);
            ADD_FAILURE() << "scripts/run did not end in time:\n" << script.output();
            return -1;
        }
        return *code;
    }

    dbserver_test::TempDir dir_;
};

TEST_F(RunScript, StartsNothingWhileAPortIsTaken) {
    const auto holder = peer_test::hold_port(deployment::MONITORING_PORT);
    pd_test::PdProcess script(SCRIPT, {"--seconds", "1"});
    EXPECT_NE(run(script, 60000ms), 0);
    const std::string& out = script.output();
    EXPECT_NE(out.find("UDP port " + std::to_string(deployment::MONITORING_PORT) + " is taken by"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("nothing was started"), std::string::npos) << out;
    EXPECT_EQ(out.find("run: starting"), std::string::npos) << out;
    EXPECT_EQ(out.find("| "), std::string::npos) << "no program ran:\n" << out;
}

TEST_F(RunScript, RunsTheDeploymentAndStopsItAfterSeconds) {
    for (int port : peer_test::held_deployment_ports()) {
        ADD_FAILURE() << "UDP port " << port << " is held by another process";
    }
    pd_test::PdProcess script(SCRIPT, {"--seconds", "6"});
    EXPECT_EQ(run(script, 120000ms), 0);
    const std::string& out = script.output();
    const auto& alpha = deployment::clients[0];
    const auto& bravo = deployment::clients[1];
    std::vector<std::string> expected{
        label("dbServer") + "INFO - created",
        label("monitor") + "$3_" + alpha.MODULE_INSTANCE_PATH + ":RUNNING",
        label("monitor") + "$3_" + bravo.MODULE_INSTANCE_PATH + ":RUNNING",
        label("monitor") + "monitor: summary after",
        label(alpha.PD_NAME) + "Request: select * from iTable where " + alpha.QUERY_LETTER +
            " = 0;",
        label(bravo.PD_NAME) + "Request: select * from iTable where " + bravo.QUERY_LETTER +
            " = 0;",
        label("PF_Manager") + "PF_Manager: " + alpha.PD_NAME + " (PD " +
            std::to_string(alpha.OWN_PD_ID) + ") is up",
        label("PF_Manager") + "PF_Manager: " + bravo.PD_NAME + " (PD " +
            std::to_string(bravo.OWN_PD_ID) + ") is up",
        "run: 6 s have passed: stopping",
        "run: stopped monitor PF_Manager dbServer " + std::string(alpha.PD_NAME) + " " +
            bravo.PD_NAME};
    if (peer_test::timing_checked()) {
        expected.push_back(label(alpha.PD_NAME) + "Response: ");
        expected.push_back(label(bravo.PD_NAME) + "Response: ");
    }
    for (const auto& text : expected) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out.substr(0, 4000);
    }
    EXPECT_TRUE(peer_test::held_deployment_ports().empty()) << "every program has gone";
}

}  // namespace
