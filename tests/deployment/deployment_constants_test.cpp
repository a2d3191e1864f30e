// Each deliverable is built with its own column of the deployment table.
#include <gtest/gtest.h>

#include <cstring>

#include "deployment.h"
#include "deployment_table.h"

static const deployment::ClientPd& own_column() {
    for (const auto& c : deployment::clients) {
        // Compares the text, as == on two C strings would compare pointers.
        if (std::strcmp(c.PD_NAME, PD_NAME) == 0) {
            return c;
        }
    }
    ADD_FAILURE() << "no column for " << PD_NAME;
    return deployment::clients[0];
}

TEST(DeploymentConstants, MatchTheOwnColumnOfTheTable) {
    const auto& c = own_column();
    // The literals pin which deliverable was built; the checks against c below would also pass for
    // another column, because c is chosen by PD_NAME itself.
    EXPECT_STREQ(PD_NAME, "pdBravo");  // derived to pdAlpha for the other deliverable
    EXPECT_STREQ(COMPONENT_INSTANCE_NAME, "Client2");
    EXPECT_STREQ(MODULE_INSTANCE_PATH, "Client2/modClientInst");
    EXPECT_EQ(OWN_PD_ID, c.OWN_PD_ID);
    EXPECT_EQ(COMP_INSTANCE_ID, c.COMP_INSTANCE_ID);
    EXPECT_EQ(PLUCK_OP_UID, c.PLUCK_OP_UID);
    EXPECT_EQ(MODULE_PROPERTY_ID, c.MODULE_PROPERTY_ID);
    EXPECT_EQ(QUERY_LETTER, c.QUERY_LETTER);
    EXPECT_EQ(PORT_DBSERVER_RX, c.PORT_DBSERVER_RX);
    EXPECT_EQ(PORT_PF_MANAGER_RX, c.PORT_PF_MANAGER_RX);
    EXPECT_EQ(PORT_DBSERVER_TX, c.PORT_DBSERVER_TX);
    EXPECT_EQ(PORT_PF_MANAGER_TX, c.PORT_PF_MANAGER_TX);
    EXPECT_EQ(DEPLOYMENT_ID, deployment::DEPLOYMENT_ID);
}
