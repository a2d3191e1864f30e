// The deployment split over two network namespaces, its traffic on the deployment's
// WireGuard link (split-net.sh --tunnel: ecoa-wg and the tunnel's nftables rules of the
// clients' build) or on the bare veth beside it.  Over the tunnel both clients are answered;
// a capture of the underlying link shows the statements and answers in the clear on the bare
// link and nowhere over the tunnel; a datagram put on the underlying link with the peers'
// address, and one from a host that holds a key of its own, reach no program and are
// counted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "client_outcomes.h"
#include "deployment_table.h"
#include "fragment.h"
#include "peer_test_support.h"
#include "split_net.h"
#include "temp_dir.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using pd_test::PdProcess;
using split_test::Link;

namespace {

const auto& ALPHA = deployment::clients[0];
const auto& BRAVO = deployment::clients[1];

milliseconds bound(milliseconds plain) {
    return peer_test::timing_checked() ? plain : plain * 4;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The packet count of the nftables rule in `ns` whose comment holds `comment`, or -1.
long rule_count(const split_test::SplitNet& net, const std::string& role,
                const std::string& comment) {
    auto nft =
        net.start(role, split_test::find_program("nft"), {"list", "table", "ip", "pd_deployment"});
    while (nft->running()) {
        nft->pump(50ms);
    }
    nft->pump(50ms);
    // A rule's line: "... counter packets N bytes M [drop|accept ]comment \"<comment>...".
    std::istringstream lines(nft->output());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("counter packets ");
        if (at != std::string::npos && line.find("comment \"" + comment, at) != std::string::npos) {
            return std::stol(line.substr(at + std::strlen("counter packets ")));
        }
    }
    return -1;
}

class SplitTunnel : public testing::Test {
  protected:
    void start(const Link& link) {
        if (const auto why = split_test::unavailable(link); !why.empty()) {
            GTEST_SKIP() << "split deployment over the tunnel " << why;
        }
        net_ = std::make_unique<split_test::SplitNet>(link);
        // The underlying link, seen from the peers' end, from before the first datagram.
        capture_ = net_->start("peers", split_test::find_program("tcpdump"),
                               {"-i", "to-clients", "-n", "-U", "--immediate-mode", "-s", "0", "-Z",
                                "root", "-w", dir_.file("link.pcap")});
        ASSERT_TRUE(capture_->wait_for_text("listening on", 0, bound(10000ms)))
            << capture_->output();
        const std::vector<std::string> peer{"--peer-host", split_test::CLIENTS_ADDR};
        for (auto [p, name, ready] : {std::tuple{&monitor_, "monitor", "listening on UDP port"},
                                      std::tuple{&manager_, "PF_Manager", "listening for"}}) {
            *p = net_->start("peers", split_test::PEERS_BIN + "/" + name, peer);
            ASSERT_TRUE((*p)->wait_for_text(ready, 0, bound(10000ms))) << (*p)->output();
        }
        std::vector<std::string> db{"--db", dir_.file("split.db"), "--seed-rows", "2000"};
        db.insert(db.end(), peer.begin(), peer.end());
        db_ = net_->start("peers", split_test::PEERS_BIN + "/dbServer", db);
        ASSERT_TRUE(db_->wait_for_text("serving", 0, bound(10000ms))) << db_->output();
        alpha_ = net_->start("clients", split_test::CLIENTS_BIN + "/" + ALPHA.PD_NAME);
        bravo_ = net_->start("clients", split_test::CLIENTS_BIN + "/" + BRAVO.PD_NAME);
    }

    bool started() const { return !IsSkipped() && !HasFatalFailure() && bravo_ != nullptr; }

    void TearDown() override {
        for (auto* p : {&alpha_, &bravo_, &db_, &manager_, &monitor_, &capture_}) {
            p->reset();
        }
        net_.reset();
    }

    bool pump_until(const std::function<bool()>& done, milliseconds limit) {
        return pd_test::pump_all_until({&monitor_, &manager_, &db_, &alpha_, &bravo_}, done, limit,
                                       5ms);
    }

    // Waits until both clients have had `answers` answers after dbServer came up.
    void wait_answers(std::size_t answers) {
        auto count = [](const PdProcess& p) {
            std::size_t n = 0;
            for (auto at = pd_test::after_line(p, "PD 1 is now up", 0); at != std::string::npos;
                 at = pd_test::after_line(p, "Response: ", at)) {
                ++n;
            }
            return n == 0 ? 0 : n - 1;
        };
        EXPECT_TRUE(pump_until(
            [&] { return count(*alpha_) >= answers && count(*bravo_) >= answers; }, bound(20000ms)))
            << ALPHA.PD_NAME << ":\n"
            << alpha_->output().substr(0, 3000) << BRAVO.PD_NAME << ":\n"
            << bravo_->output().substr(0, 3000) << "dbServer:\n"
            << db_->output();
    }

    // The text of the last answer of `p` (the row after "Response: ").
    static std::string last_answer(const PdProcess& p) {
        const std::string& out = p.output();
        const auto at = out.rfind("Response: ");
        if (at == std::string::npos) {
            return "";
        }
        const auto begin = at + std::string("Response: ").size();
        return out.substr(begin, out.find('\n', begin) - begin);
    }

    // Everything the capture wrote of the underlying link.
    std::string captured() {
        pump_until([] { return false; }, 300ms);  // what is on its way
        capture_->stop();
        return read_file(dir_.file("link.pcap"));
    }

    test_support::TempDir dir_;
    std::unique_ptr<split_test::SplitNet> net_;
    std::unique_ptr<PdProcess> capture_, monitor_, manager_, db_, alpha_, bravo_;
};

// A status of PF_Manager saying that `pd` has gone down, as PF_Manager would send it to
// `client`.
pd_test::Bytes going_down(const deployment::ClientPd& client, std::uint32_t pd) {
    auto status = pd_test::platform_status(pd, 0 /* down */, deployment::DEPLOYMENT_ID);
    fragmentObj_t part{};
    unsigned short counter = 0;
    fragment(static_cast<unsigned char>(pd), static_cast<unsigned char>(client.OWN_PD_ID), &counter,
             status.data(), static_cast<unsigned int>(status.size()), &part);
    pd_test::Bytes datagram(part.fragment, part.fragment + part.sizeOfFragment);
    std::free(part.fragment);
    return datagram;
}

struct LinkCase {
    const char* name;
    bool tunnel;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitTunnelLink : public SplitTunnel, public testing::WithParamInterface<LinkCase> {};

TEST_P(SplitTunnelLink, BothClientsAnswerAndOnlyTheBareLinkShowsTheirText) {
    start({"", "", false, GetParam().tunnel});
    if (!started()) {
        return;
    }
    wait_answers(10);
    const std::string answers[] = {last_answer(*alpha_), last_answer(*bravo_)};
    const std::string wire = captured();
    ASSERT_GT(wire.size(), 10000u) << "the capture saw little of the link: " << capture_->output();
    const bool tunnel = GetParam().tunnel;
    for (const std::string& text :
         {std::string("select * from iTable where"), answers[0], answers[1]}) {
        ASSERT_GE(text.size(), 8u);
        EXPECT_EQ(wire.find(text) != std::string::npos, !tunnel)
            << (tunnel ? "in the clear under the tunnel: " : "not seen on the bare link: ") << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Split, SplitTunnelLink,
                         testing::Values(LinkCase{"BareVeth", false}, LinkCase{"Tunnel", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SplitTunnel, APeersAddressOnTheUnderlyingLinkAndAWrongKeyReachNoProgram) {
    start({"", "", true, true});
    if (!started()) {
        return;
    }
    wait_answers(3);
    // Each end's private key is root's alone.
    for (const char* end : {"peers", "clients"}) {
        struct stat key {};
        const std::string path =
            "/run/pdsplit/" + std::to_string(getpid()) + "/wg-" + end + "/private.key";
        ASSERT_EQ(stat(path.c_str(), &key), 0) << path;
        EXPECT_EQ(key.st_mode & 0777, 0600u) << path;
        EXPECT_EQ(key.st_uid, 0u) << path;
    }
    const std::size_t a1 = alpha_->output().size();
    const std::size_t b1 = bravo_->output().size();
    const char* outside = "to a client, outside the tunnel";
    const long outside_before = rule_count(*net_, "clients", outside);
    // Counts what the stranger sends to the clients' tunnel port.
    auto rule =
        net_->start("clients", split_test::find_program("nft"),
                    {"insert", "rule", "ip", "pd_deployment", "input", "ip", "saddr",
                     split_test::STRANGER_ADDR, "udp", "dport", std::to_string(SPLIT_TUNNEL_PORT),
                     "counter", "comment", "\"stranger at the tunnel port\""});
    while (rule->running()) {
        rule->pump(50ms);
    }
    ASSERT_EQ(rule->wait_status().value_or(-1), 0) << rule->output();

    // The stranger holds the peers' tunnel address on its own WireGuard interface.  Once
    // out of the underlying link, with the peers' address: the tunnel's rules drop it.  Once
    // through its interface: the clients' WireGuard knows no such key.
    int from_port = 40000;
    for (const auto* c : {&ALPHA, &BRAVO}) {
        for (const char* device : {"to-clients", ""}) {
            ASSERT_TRUE(net_->send_from("stranger", split_test::PEERS_ADDR, ++from_port,
                                        split_test::CLIENTS_ADDR, c->PORT_PF_MANAGER_RX,
                                        going_down(*c, deployment::PF_MANAGER_PD_ID), device));
        }
    }
    EXPECT_TRUE(pump_until(
        [&] { return rule_count(*net_, "clients", outside) >= outside_before + 2; }, bound(3000ms)))
        << "the underlying link's datagrams were not counted";
    EXPECT_EQ(rule_count(*net_, "clients", outside), outside_before + 2);
    // WireGuard tries a handshake again at most every 5 s.
    EXPECT_TRUE(
        pump_until([&] { return rule_count(*net_, "clients", "stranger at the tunnel port") >= 1; },
                   bound(8000ms)))
        << "the stranger's handshake did not reach the clients' tunnel port";
    // WireGuard never completed a handshake with the stranger's key.
    const std::string handshakes =
        net_->tunnel_exec("stranger", {"wg", "show", SPLIT_TUNNEL_INTERFACE, "latest-handshakes"});
    EXPECT_NE(handshakes.find("\t0"), std::string::npos) << handshakes;
    const std::string peers =
        net_->tunnel_exec("clients", {"wg", "show", SPLIT_TUNNEL_INTERFACE, "peers"});
    EXPECT_EQ(std::count(peers.begin(), peers.end(), '\n'), 1) << peers;

    // Taken, "PF_Manager gone down" would be followed by a fresh "is now up" within a second.
    pump_until([] { return false; }, 2500ms);
    for (auto [p, from] : {std::pair{alpha_.get(), a1}, std::pair{bravo_.get(), b1}}) {
        EXPECT_EQ(p->output().find("is now up", from), std::string::npos)
            << "a forged status was taken:\n"
            << p->output().substr(from, 3000);
        EXPECT_NE(p->output().find("Response: ", from), std::string::npos)
            << "requests go on being answered";
    }
}

}  // namespace
