// The deployment table gives each deliverable its own values, and the derived pdAlpha tree
// carries no name of the pdBravo master.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "deployment_table.h"

namespace fs = std::filesystem;

TEST(DeploymentTable, EachDeliverableHasItsOwnValues) {
    const auto& alpha = deployment::clients[0];
    const auto& bravo = deployment::clients[1];
    EXPECT_STREQ(alpha.PD_NAME, "pdAlpha");
    EXPECT_STREQ(bravo.PD_NAME, "pdBravo");
    EXPECT_EQ(alpha.OWN_PD_ID, 2u);
    EXPECT_EQ(bravo.OWN_PD_ID, 3u);
    EXPECT_EQ(alpha.PLUCK_OP_UID, 0x40E083A0u);
    EXPECT_EQ(bravo.PLUCK_OP_UID, 0x03C0BF81u);
    EXPECT_EQ(alpha.COMP_INSTANCE_ID, 1u);
    EXPECT_EQ(bravo.COMP_INSTANCE_ID, 2u);
    EXPECT_EQ(alpha.MODULE_PROPERTY_ID, 1);
    EXPECT_EQ(bravo.MODULE_PROPERTY_ID, 2);
    EXPECT_EQ(alpha.PLUCK_REQUEST_OP_ID, bravo.PLUCK_REQUEST_OP_ID);
    EXPECT_EQ(alpha.DEPLOYMENT_ID, bravo.DEPLOYMENT_ID);
}

TEST(DeploymentTable, PortsFollowTheBasePort) {
    const int b = deployment::BASE_PORT;
    const auto& alpha = deployment::clients[0];
    const auto& bravo = deployment::clients[1];
    EXPECT_EQ(alpha.PORT_DBSERVER_TX, b + 0);
    EXPECT_EQ(alpha.PORT_DBSERVER_RX, b + 4);
    EXPECT_EQ(alpha.PORT_PF_MANAGER_RX, b + 5);
    EXPECT_EQ(alpha.PORT_PF_MANAGER_TX, b + 6);
    EXPECT_EQ(bravo.PORT_DBSERVER_TX, b + 1);
    EXPECT_EQ(bravo.PORT_DBSERVER_RX, b + 7);
    EXPECT_EQ(bravo.PORT_PF_MANAGER_RX, b + 8);
    EXPECT_EQ(bravo.PORT_PF_MANAGER_TX, b + 9);
    EXPECT_EQ(deployment::MONITORING_PORT, 60421);
}

static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(DerivedTree, HoldsNoNameOfTheMaster) {
    const fs::path root = fs::path(TEST_BINARY_DIR) / "derived";
    ASSERT_TRUE(fs::exists(root / "output/host/cpu/pdAlpha/src-gen"));
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = lower(entry.path().string().substr(root.string().size()));
        EXPECT_EQ(path.find("pdbravo"), std::string::npos) << path;
        EXPECT_EQ(path.find("client2"), std::string::npos) << path;
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = lower(ss.str());
        EXPECT_EQ(text.find("pdbravo"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("client2"), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0);
}
