// The deployment with further client PDs in its table (the EXTRA_CLIENTS build, any number of
// spare rows): monitor, PF_Manager, dbServer and every client of deployment::clients on the
// deployment's ports.  Each client gets the rows for its own requests, and each peer serves
// and sees each client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client_outcomes.h"
#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using pd_test::PdProcess;

namespace {

// The option loops below start at index 2. With two clients or fewer they would run zero times and
// pass without checking anything, so such a build stops here at compile time.
static_assert(deployment::CLIENT_COUNT > 2, "the EXTRA_CLIENTS build has clients beyond two");

const std::string BIN = TEST_BIN_DIR;

// Stretches a wait fourfold when timing_checked() is false: 10000ms becomes 40000ms. It suits
// limits on waiting for an event, not the fixed 2000ms measuring span further down.
std::chrono::milliseconds bound(std::chrono::milliseconds plain) {
    return peer_test::timing_checked() ? plain : plain * 4;
}

std::string pd_id(const deployment::ClientPd& c) {
    return std::to_string(c.OWN_PD_ID);
}

// A client's name in the peers' options: pdCharlie is "charlie".
std::string option_name(const deployment::ClientPd& c) {
    // Cuts the first two characters, then shifts the capital to lower case by its distance from
    // 'A': for "Charlie", 'C' - 'A' is 2 and 'a' + 2 is 'c'. The third character of PD_NAME must
    // therefore be an ASCII capital.
    std::string name = std::string(c.PD_NAME).substr(2);
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

// The clients' names as the peers' usage texts list them: "pdAlpha, pdBravo and pdCharlie"
// (joined by `last` before the last one), or all joined by ", " with `last` empty.
std::string names_listed(const std::string& last) {
    std::string out;
    for (int i = 0; i < deployment::CLIENT_COUNT; ++i) {
        // An empty `last` keeps this false, so the final name gets ", " like the others. With
        // three names and " and ", the separators are "", ", " and " and ".
        const bool final = i + 1 == deployment::CLIENT_COUNT && !last.empty();
        out += (i == 0 ? "" : final ? last : ", ") + std::string(deployment::clients[i].PD_NAME);
    }
    return out;
}

TEST(ExtraClients, ThePeersOfferEachClientsOptions) {
    for (const char* program : {"dbServer", "PF_Manager"}) {
        PdProcess p(BIN + "/" + program, {"--help"});
        ASSERT_EQ(peer_test::exit_code(p, 10s), 0) << program;
        EXPECT_NE(p.output().find(names_listed(" and ")), std::string::npos) << p.output();
        // Only clients beyond the first two have their options checked one by one; the name list
        // above covers them all.
        for (int i = 2; i < deployment::CLIENT_COUNT; ++i) {
            const std::string name = option_name(deployment::clients[i]);
            for (const std::string& option :
                 {"--" + name + "-host HOST", "--listen-" + name + " PORT",
                  "--send-" + name + " [HOST:]PORT", "--accept-" + name + " HOST"}) {
                EXPECT_NE(p.output().find(option), std::string::npos) << program << ": " << option;
            }
        }
    }
    PdProcess monitor(BIN + "/monitor", {"--help"});
    ASSERT_EQ(peer_test::exit_code(monitor, 10s), 0);
    for (int i = 2; i < deployment::CLIENT_COUNT; ++i) {
        EXPECT_NE(monitor.output().find("--" + option_name(deployment::clients[i]) + "-host HOST"),
                  std::string::npos)
            << monitor.output();
    }
    // The closing ", GENERIC" follows the last client directly, hence the list without " and ":
    // "(pdAlpha, pdBravo, pdCharlie, GENERIC)" for three.
    EXPECT_NE(monitor.output().find("(" + names_listed("") + ", GENERIC)"), std::string::npos)
        << monitor.output();
}

TEST(ExtraClients, EveryClientIsServedAndSeenByEveryPeer) {
    // Non-fatal, so every held port is reported and the test still goes on.
    for (int port : peer_test::held_deployment_ports()) {
        ADD_FAILURE() << "UDP port " << port << " is held by another process";
    }
    // Declared before procs and so destroyed after it: the directory of extra.db outlives the
    // PdProcess objects.
    test_support::TempDir dir;
    std::vector<std::unique_ptr<PdProcess>> procs;
    std::vector<std::unique_ptr<PdProcess>*> all;
    // Returns a plain pointer to a process that procs owns. It stays valid as procs grows, because
    // only the unique_ptr moves. An empty `ready` skips the wait.
    const auto start = [&](const std::string& name, const std::vector<std::string>& args,
                           const std::string& ready) {
        procs.push_back(std::make_unique<PdProcess>(BIN + "/" + name, args));
        if (!ready.empty()) {
            // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void
            // and this lambda returns a pointer.
            EXPECT_TRUE(procs.back()->wait_for_text(ready, 0, bound(10000ms)))
                << name << ": " << procs.back()->output();
        }
        return procs.back().get();
    };
    PdProcess* monitor = start("monitor", {}, "listening on UDP port");
    PdProcess* manager = start("PF_Manager", {}, "listening for");
    PdProcess* db =
        start("dbServer", {"--db", dir.file("extra.db"), "--seed-rows", "20000"}, "serving");
    std::vector<PdProcess*> clients;
    // Started in table order, so clients[i] belongs to deployment::clients[i] in the checks below.
    for (const auto& c : deployment::clients) {
        clients.push_back(start(c.PD_NAME, {}, ""));
    }
    // These point at the elements of procs themselves, so they are taken only after the last
    // push_back; a reallocation would leave them dangling.
    for (auto& p : procs) {
        all.push_back(&p);
    }

    // Each peer's start line names every client with its own ports.
    for (const auto& c : deployment::clients) {
        const std::string pd = c.PD_NAME;
        EXPECT_NE(manager->output().find(pd + " on " + std::to_string(c.PORT_PF_MANAGER_TX)),
                  std::string::npos)
            << manager->output();
        EXPECT_NE(db->output().find(pd + " on " + std::to_string(c.PORT_DBSERVER_TX)),
                  std::string::npos)
            << db->output();
    }

    // Every client sees both peers come up and then gets answers.
    const auto answered = [&](PdProcess* p) {
        // The search for an answer begins at `up`, so a "Response: " printed before PD 1 came up
        // does not count. The npos test comes first to keep npos from being used as a start
        // position.
        const std::size_t up = pd_test::after_line(*p, "PD 1 is now up", 0);
        return up != std::string::npos &&
               pd_test::after_line(*p, "PD 0 is now up", 0) != std::string::npos &&
               pd_test::after_line(*p, "Response: ", up) != std::string::npos;
    };
    ASSERT_TRUE(pd_test::pump_all_until(
        all,
        [&] {
            for (PdProcess* p : clients) {
                if (!answered(p)) {
                    return false;
                }
            }
            return true;
        },
        bound(15000ms), 10ms))
        << [&] {
               // Runs only when the wait has failed, as gtest evaluates streamed operands only
               // then.
               std::string out;
               for (PdProcess* p : clients) {
                   out += p->output();
               }
               return out;
           }();
    // Counting starts from each client's first answer after PD 1 came up, which leaves start-up
    // out. The ASSERT above guarantees that both searches succeed.
    std::vector<std::size_t> from;
    for (PdProcess* p : clients) {
        from.push_back(
            pd_test::after_line(*p, "Response: ", pd_test::after_line(*p, "PD 1 is now up", 0)));
    }
    // The condition is never true, so this reads output for the full 2000ms; the result says
    // nothing and is dropped.
    pd_test::pump_all_until(
        all, [] { return false; }, 2000ms, 10ms);

    for (int i = 0; i < deployment::CLIENT_COUNT; ++i) {
        const auto& c = deployment::clients[i];
        const std::string pd = c.PD_NAME;
        const e2e_test::Outcomes o = e2e_test::outcomes(
            clients[i]->output(), from[i], clients[i]->output().size(), c.QUERY_LETTER);
        EXPECT_TRUE(o.faults.empty()) << pd << ": " << o.faults.front();
        // The floor is five answers for every client, whatever its rate; ticks_per_second only
        // explains a failure.
        EXPECT_GE(o.responses, 5u)
            << pd << ": " << deployment::ticks_per_second(c) << " requests a second for 2 s";
        EXPECT_EQ(o.other_failures, 0u) << pd;
        EXPECT_TRUE(clients[i]->running()) << pd << ": " << clients[i]->output().substr(0, 2000);

        EXPECT_NE(manager->output().find("PF_Manager: " + pd + " (PD " + pd_id(c) + ") is up"),
                  std::string::npos)
            << manager->output();
        EXPECT_NE(db->output().find("INFO - " + pd + " (PD " + pd_id(c) + ") is now up"),
                  std::string::npos)
            << db->output();
        const std::string path = c.MODULE_INSTANCE_PATH;
        // The newline in the pattern requires RUNNING to end the line.
        EXPECT_NE(monitor->output().find("$3_" + path + ":RUNNING\n"), std::string::npos)
            << path << "\n"
            << monitor->output();
        EXPECT_NE(monitor->output().find("$4_" + pd + "~Level1/"), std::string::npos)
            << monitor->output();
    }
    // No peer dropped a datagram of a client as foreign or malformed.
    EXPECT_EQ(manager->output().find("ERROR"), std::string::npos) << manager->output();
    EXPECT_EQ(db->output().find("ERROR - dropped"), std::string::npos) << db->output();
    // Checked before the stop() calls, so a peer that ended early is reported with the start of
    // its output.
    for (PdProcess* p : {monitor, manager, db}) {
        EXPECT_TRUE(p->running()) << p->output().substr(0, 2000);
    }
    EXPECT_EQ(db->stop(), 0);
    EXPECT_EQ(manager->stop(), 0);
    EXPECT_EQ(monitor->stop(), 0);
}

}  // namespace
