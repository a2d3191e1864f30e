// The deployment table gives each deliverable its own values, and the derived pdAlpha tree
// carries no name of the pdBravo master.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deployment_table.h"

namespace fs = std::filesystem;

// Pins the deployment table's constants to literal values, then holds two generated outputs
// against it: the env file and the derived source tree. read_env turns the env file into lists of
// words by key, which are compared with lists built from the table in table order. The tree walk
// looks for the master's names in paths and contents, lowercased first so that one spelling finds
// every mix of case. The tests share no state, but the last two read below TEST_BINARY_DIR, so
// those outputs must exist before they run.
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
    // These two values must agree between the clients, unlike the pairs above.
    EXPECT_EQ(alpha.PLUCK_REQUEST_OP_ID, bravo.PLUCK_REQUEST_OP_ID);
    EXPECT_EQ(alpha.DEPLOYMENT_ID, bravo.DEPLOYMENT_ID);
}

// The clients take offsets 0, 1 and 4 to 9 between them; 2 and 3 belong to neither.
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

// The file scripts/run reads: KEY=value lines, lists separated by blanks.
static std::map<std::string, std::vector<std::string>> read_env(const fs::path& file) {
    std::map<std::string, std::vector<std::string>> env;
    // A file that cannot be opened ends the loop at once and gives an empty map, which the caller
    // must check for.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits the line, so "A=b=c" gives key "A" and value "b=c".
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        std::istringstream values(line.substr(eq + 1));
        // The entry is made even when no value follows, and a repeated key adds to its earlier
        // list.
        auto& list = env[line.substr(0, eq)];
        for (std::string v; values >> v;) {
            list.push_back(v);
        }
    }
    return env;
}

TEST(DeploymentTable, TheRunScriptsFileHasTheTablesProgramsAndPorts) {
    auto env = read_env(fs::path(TEST_BINARY_DIR) / "generated/common/deployment.env");
    ASSERT_FALSE(env.empty());
    const auto text = [](auto n) { return std::to_string(n); };
    std::vector<std::string> names, ids, pf_manager, db_server;
    std::set<std::string> ports;
    for (const auto& client : deployment::clients) {
        names.emplace_back(client.PD_NAME);
        ids.push_back(text(client.OWN_PD_ID));
        pf_manager.push_back(text(client.PORT_PF_MANAGER_TX));
        db_server.push_back(text(client.PORT_DBSERVER_TX));
        for (int port : {client.PORT_DBSERVER_TX, client.PORT_DBSERVER_RX,
                         client.PORT_PF_MANAGER_RX, client.PORT_PF_MANAGER_TX}) {
            ports.insert(text(port));
        }
    }
    // The whole block of ten is expected, including the offsets no client uses; the set absorbs
    // those already inserted.
    for (int i = 0; i < 10; ++i) {
        ports.insert(text(deployment::BASE_PORT + i));
    }
    ports.insert(text(deployment::MONITORING_PORT));
    // Indexing a missing key yields an empty list, so an absent entry shows up as a mismatch.
    EXPECT_EQ(env["PEERS"], (std::vector<std::string>{"monitor", "PF_Manager", "dbServer"}));
    EXPECT_EQ(env["CLIENT_PDS"], names);
    EXPECT_EQ(env["CLIENT_PD_IDS"], ids);
    EXPECT_EQ(env["PF_MANAGER_PD_ID"],
              std::vector<std::string>{text(deployment::PF_MANAGER_PD_ID)});
    EXPECT_EQ(env["DBSERVER_PD_ID"], std::vector<std::string>{text(deployment::DBSERVER_PD_ID)});
    EXPECT_EQ(env["PEER_HOST"], std::vector<std::string>{deployment::PEER_HOST});
    EXPECT_EQ(env["MONITOR_PORTS"], std::vector<std::string>{text(deployment::MONITORING_PORT)});
    EXPECT_EQ(env["PF_MANAGER_PORTS"], pf_manager);
    EXPECT_EQ(env["DBSERVER_PORTS"], db_server);
    const auto& listed = env["PORTS"];
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), ports);
    // The set comparison above hides repeats; a port listed twice makes the list longer than the
    // set.
    EXPECT_EQ(listed.size(), ports.size()) << "each port once";
}

static std::string lower(std::string s) {
    // Taking unsigned char matters because tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(DerivedTree, HoldsNoNameOfTheMaster) {
    const fs::path root = fs::path(TEST_BINARY_DIR) / "derived";
    ASSERT_TRUE(fs::exists(root / "output/host/cpu/pdAlpha/src-gen"));
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The root is cut off so that a build directory's own name cannot cause a match.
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
        std::string text = ss.str();
        // A derived file begins by pointing the compiler at its master, the file to edit.
        const std::string directive = "#line 1 \"";
        EXPECT_TRUE(text.starts_with(directive)) << entry.path() << " names no master file";
        if (text.starts_with(directive)) {
            const std::size_t end = text.find("\"\n", directive.size());
            ASSERT_NE(end, std::string::npos) << entry.path();
            const fs::path master = text.substr(directive.size(), end - directive.size());
            EXPECT_TRUE(fs::exists(master)) << entry.path() << " names " << master;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(master.string().rfind(TEST_SOURCE_DIR, 0), 0u) << master;
            // The master's path may itself hold the forbidden names, so the line goes, with its
            // quote and newline, before the search.
            text.erase(0, end + 2);
        }
        text = lower(text);
        EXPECT_EQ(text.find("pdbravo"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("client2"), std::string::npos) << entry.path();
    }
    // Without a regular file the loop would pass having read no content.
    EXPECT_GT(files, 0);
}
