// scripts/run --split on this build's peers and split clients: the peers in one network
// namespace, the clients in another; answers reach both clients across the link, and
// nothing of the namespaces, links or forwarders is left once the run ends, by --seconds
// or by Ctrl-C; killed outright, it takes its programs in both namespaces with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deployment_table.h"
#include "peer_test_support.h"
#include "split_net.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using split_test::Link;

namespace {

const std::string SCRIPT = TEST_SOURCE_DIR "/scripts/run";

std::string label(const std::string& program) {
    char text[32];
    std::snprintf(text, sizeof text, "%-10s| ", program.c_str());
    return text;
}

// True when `out` holds a line "<client>| Response: " with a row for the client's letter
// (its number is a column of the row: the client asks for A = n or B = n).
bool answered(const std::string& out, const deployment::ClientPd& client) {
    const std::string ask = label(client.PD_NAME) + "Request: select * from iTable where " +
                            client.QUERY_LETTER + " = ";
    const auto request = out.find(ask);
    return request != std::string::npos &&
           out.find(label(client.PD_NAME) + "Response: ", request) != std::string::npos;
}

// The pids in the run directory's pidfiles (the link's forwarders) of a run.
std::vector<pid_t> forwarders(pid_t owner) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& f :
         std::filesystem::directory_iterator("/run/pdsplit/" + std::to_string(owner), ec)) {
        if (f.path().extension() == ".pid") {
            pid_t pid = 0;
            std::ifstream(f.path()) >> pid;
            if (pid > 0) {
                pids.push_back(pid);
            }
        }
    }
    return pids;
}

// True while `pid` runs; a zombie (a daemon waits for init to reap it) has ended.
bool running(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) {
            return line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
        }
    }
    return false;
}

class SplitRunScript : public testing::Test {
  protected:
    void SetUp() override {
        // This build's peers, and the clients built for the split.
        setenv("RUN_BUILD_DIR", TEST_BINARY_DIR, 1);
        setenv("RUN_SPLIT_BUILD_DIR",
               std::filesystem::path(split_test::CLIENTS_BIN).parent_path().c_str(), 1);
        setenv("RUN_DB", dir_.file("run.db").c_str(), 1);
    }

    int run(pd_test::PdProcess& script, std::chrono::milliseconds limit) {
        const auto code = peer_test::exit_code(script, limit);
        if (!code) {
            script.stop(10000ms);
            ADD_FAILURE() << "scripts/run did not end in time:\n" << script.output();
            return -1;
        }
        return *code;
    }

    static void expect_nothing_left(pid_t owner, const std::string& out) {
        for (const auto& thing : split_test::leftovers(std::to_string(owner))) {
            ADD_FAILURE() << "left behind: " << thing << "\n" << out;
        }
    }

    test_support::TempDir dir_;
};

TEST_F(SplitRunScript, BothClientsAnswerAcrossTheLinkAndNothingIsLeft) {
    if (const auto why = split_test::unavailable({}); !why.empty()) {
        GTEST_SKIP() << "scripts/run --split " << why;
    }
    pd_test::PdProcess script(SCRIPT, {"--split", "--seconds", "4"});
    EXPECT_EQ(run(script, 120000ms), 0) << script.output();
    const std::string& out = script.output();
    for (const auto& client : deployment::clients) {
        EXPECT_TRUE(answered(out, client)) << client.PD_NAME << " got no answer:\n" << out;
    }
    // The peers answer the clients' namespace address, not the loopback.
    EXPECT_NE(out.find(label("PF_Manager") + "PF_Manager: listening for"), std::string::npos);
    EXPECT_NE(out.find("sending to " + split_test::CLIENTS_ADDR + ":"), std::string::npos) << out;
    EXPECT_NE(out.find("link: veth"), std::string::npos) << out;
    EXPECT_NE(out.find("run: link: veth between the namespaces, not authenticated"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("run: removed the network namespaces"), std::string::npos) << out;
    expect_nothing_left(script.pid(), out);
}

TEST_F(SplitRunScript, CtrlCOnADelayedLossyLinkRemovesNamespacesTapsAndForwarders) {
    const Link link{"1+0.5", "5", false};
    if (const auto why = split_test::unavailable(link); !why.empty()) {
        GTEST_SKIP() << "scripts/run --split --delay --loss " << why;
    }
    pd_test::PdProcess script(SCRIPT, {"--split", "--delay", link.delay, "--loss", link.loss});
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!(answered(script.output(), deployment::clients[0]) &&
             answered(script.output(), deployment::clients[1])) &&
           script.running() && std::chrono::steady_clock::now() < until) {
        script.pump(100ms);
    }
    const std::vector<pid_t> links = forwarders(script.pid());
    EXPECT_EQ(links.size(), 3u) << "two vde_switch and one wirefilter:\n" << script.output();
    EXPECT_NE(
        script.output().find("link: taps joined by wirefilter, 1+0.5 ms each way, 5 % of UDP"),
        std::string::npos)
        << script.output();

    script.send_signal(SIGINT);
    EXPECT_EQ(run(script, 30000ms), 130) << script.output();
    const std::string& out = script.output();
    for (const auto& client : deployment::clients) {
        EXPECT_TRUE(answered(out, client)) << client.PD_NAME << " got no answer:\n" << out;
    }
    EXPECT_NE(out.find("run: stopped monitor PF_Manager dbServer pdAlpha pdBravo"),
              std::string::npos)
        << out;
    expect_nothing_left(script.pid(), out);
    for (pid_t pid : links) {
        EXPECT_FALSE(running(pid)) << "forwarder " << pid << " still runs";
    }
}

// Over the deployment's WireGuard link: both clients answered, the status block says that
// the link is authenticated, and the tunnel's programs end with the run.
TEST_F(SplitRunScript, OverTheTunnelBothClientsAnswerAndTheStatusSaysTheLinkIsAuthenticated) {
    if (const auto why = split_test::unavailable({"", "", false, true}); !why.empty()) {
        GTEST_SKIP() << "scripts/run --split --tunnel " << why;
    }
    pd_test::PdProcess script(SCRIPT, {"--split", "--tunnel"});
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (script.output().find("run: --- status after") == std::string::npos && script.running() &&
           std::chrono::steady_clock::now() < until) {
        script.pump(100ms);
    }
    const std::vector<pid_t> tunnel = forwarders(script.pid());
    EXPECT_EQ(tunnel.size(), 2u) << "a WireGuard end in each namespace:\n" << script.output();
    script.send_signal(SIGINT);
    EXPECT_EQ(run(script, 30000ms), 130) << script.output();
    const std::string& out = script.output();
    for (const auto& client : deployment::clients) {
        EXPECT_TRUE(answered(out, client)) << client.PD_NAME << " got no answer:\n" << out;
    }
    EXPECT_NE(out.find("link: WireGuard " SPLIT_TUNNEL_INTERFACE " (authenticated, encrypted; "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("run: link: WireGuard " SPLIT_TUNNEL_INTERFACE
                       ", authenticated (latest handshake "),
              std::string::npos)
        << out;
    expect_nothing_left(script.pid(), out);
    for (pid_t pid : tunnel) {
        EXPECT_FALSE(running(pid)) << "wireguard-go " << pid << " still runs";
    }
}

// scripts/run --split killed outright (SIGKILL: no trap runs): its programs in both
// namespaces end with it, and the next run says that it removed the namespaces left.
TEST_F(SplitRunScript, KilledOutrightItLeavesNoProgramInEitherNamespace) {
    if (const auto why = split_test::unavailable({}); !why.empty()) {
        GTEST_SKIP() << "scripts/run --split " << why;
    }
    // The killed run's orphans come to this process, which reaps them at the end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pd_test::PdProcess script(SCRIPT, {"--split"});
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!(answered(script.output(), deployment::clients[0]) &&
             answered(script.output(), deployment::clients[1])) &&
           script.running() && std::chrono::steady_clock::now() < until) {
        script.pump(100ms);
    }
    const auto programs = peer_test::deployment_children(script.pid());
    ASSERT_EQ(programs.size(), std::size(deployment::clients) + 3) << script.output();
    const pid_t killed = script.pid();
    script.send_signal(SIGKILL);
    ASSERT_TRUE(peer_test::exit_code(script, 10000ms));
    for (const auto& [pid, name] : peer_test::outliving(programs, 10000ms)) {
        ADD_FAILURE() << name << " (pid " << pid << ") outlived the killed run";
    }

    pd_test::PdProcess next(SCRIPT, {"--split", "--seconds", "1"});
    EXPECT_EQ(run(next, 120000ms), 0) << next.output();
    EXPECT_NE(next.output().find("run: removed what the set-up of pid " + std::to_string(killed) +
                                 " left (it no longer runs)"),
              std::string::npos)
        << next.output().substr(0, 4000);
    expect_nothing_left(killed, next.output());
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A run killed outright (SIGKILL: no trap runs) leaves its namespaces, forwarders and
// programs behind; the next set-up finds their owner gone and removes them.
TEST_F(SplitRunScript, TheNextRunRemovesWhatAKilledRunLeft) {
    const Link link{"1", "", false};
    if (const auto why = split_test::unavailable(link); !why.empty()) {
        GTEST_SKIP() << "split-net.sh " << why;
    }
    pd_test::PdProcess owner(split_test::find_program("sleep"), {"120"});
    const std::string dead = std::to_string(owner.pid());
    pd_test::PdProcess up("/bin/bash", {SPLIT_NET_SCRIPT, "up", dead, "--delay", link.delay});
    ASSERT_EQ(peer_test::exit_code(up, 60000ms), 0) << up.output();
    // A program left running in the dead run's clients' namespace.
    pd_test::PdProcess left(split_test::find_program("ip"),
                            {"netns", "exec", "pdsplit-" + dead + "-clients",
                             split_test::find_program("sleep"), "120"});
    const std::vector<pid_t> links = forwarders(owner.pid());
    ASSERT_EQ(links.size(), 3u) << up.output();
    ASSERT_FALSE(split_test::leftovers(dead).empty());
    owner.send_signal(SIGKILL);
    ASSERT_TRUE(peer_test::exit_code(owner, 5000ms).has_value() || !owner.running());

    { const split_test::SplitNet next(Link{}); }
    for (const auto& thing : split_test::leftovers(dead)) {
        ADD_FAILURE() << "left behind by the killed run: " << thing;
    }
    for (pid_t pid : links) {
        EXPECT_FALSE(running(pid)) << "forwarder " << pid << " of the killed run still runs";
    }
    EXPECT_TRUE(peer_test::exit_code(left, 5000ms).has_value() || !left.running())
        << "its program still runs";
}

// Wrong link options are refused with a clear line before anything is built or started.
TEST_F(SplitRunScript, RefusesLinkOptionsItCannotUse) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
        bool needs_root;  // the root check comes first
    };
    const std::vector<Case> cases = {
        {{"--delay", "1"}, "--delay shapes the link of a split run: use it with --split", false},
        {{"--loss", "10"}, "--loss shapes the link of a split run: use it with --split", false},
        {{"--split", "--loss", "150"}, "--loss takes a percentage above 0 and at most 100", true},
        {{"--split", "--loss", "0"}, "--loss takes a percentage above 0 and at most 100", true},
        {{"--split", "--delay", "fast"}, "--delay takes MS or MS+JITTER", true},
        {{"--split", "--delay", "1+2"}, "--delay takes MS or MS+JITTER", true},
        {{"--split", "--delay"}, "--delay needs a value", false},
    };
    for (const auto& c : cases) {
        const std::string expected = c.needs_root && geteuid() != 0 ? "--split needs root" : c.line;
        pd_test::PdProcess script(SCRIPT, c.args);
        EXPECT_NE(run(script, 30000ms), 0) << c.args.back();
        EXPECT_NE(script.output().find("run: " + expected), std::string::npos)
            << c.args.back() << ":\n"
            << script.output();
        EXPECT_EQ(script.output().find("run: starting"), std::string::npos) << script.output();
    }
}

}  // namespace
