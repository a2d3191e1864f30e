// The real program against loopback peers playing the platform manager and dbServer: the
// start-up datagrams, the status loop, reactions to peers, time-outs, malformed and random
// datagrams.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "ELI_Message.h"
#include "build_config.h"
#include "deployment.h"
#include "fragment.h"
#include "pd_process.h"
#include "udp_peer.h"

namespace {

using namespace std::chrono_literals;
using pd_test::Bytes;
using pd_test::PdProcess;
using pd_test::UdpPeer;
using Clock = std::chrono::steady_clock;

// Fragment platform id of the test peers (the transport header's low nibble).
constexpr unsigned char PEER_PLATFORM_ID = 1;

using test_build::timing_checked;

// Bound on every wait: start-up and answers come late under the sanitizers.
std::chrono::milliseconds answer_limit() {
    return timing_checked() ? 3s : 10s;
}

//! \brief The datagram this PD sends for a 28-byte PD status with `counter`.
Bytes status_datagram(unsigned counter, ECOA__uint32 status) {
    Bytes d = {0x31, static_cast<unsigned char>(OWN_PD_ID),
               static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    const Bytes m = pd_test::platform_status(OWN_PD_ID, status, DEPLOYMENT_ID);
    d.insert(d.end(), m.begin(), m.end());
    return d;
}

unsigned counter_of(const Bytes& d) {
    return (d[2] << 8) | d[3];
}

bool is_platform(const Bytes& d) {
    return d.size() >= 8 && d[4 + 3] == ELI_DOMAIN_PLATFORM;
}
ECOA__uint32 platform_id(const Bytes& d) {
    return ELI_read_u32(d.data() + 4 + 8);
}

//! \brief The next platform datagram on `peer` (Pluck requests of the module are skipped),
//! pumping the program's output meanwhile.
std::optional<UdpPeer::Stamped> next_platform(UdpPeer& peer, PdProcess& pd,
                                              std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pd.pump(0ms);
        auto d = peer.receive_stamped(50ms);
        if (d && is_platform(d->bytes)) {
            return d;
        }
    }
    return std::nullopt;
}

//! \brief Threads of `pid` whose name is `name`.
int threads_named(pid_t pid, const std::string& name) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(dir + "/" + e->d_name + "/comm");
        std::string c;
        std::getline(comm, c);
        n += c == name;
    }
    closedir(d);
    return n;
}

//! \brief Reports of the sanitizers in the program's output (they do not all stop it).
void expect_no_sanitizer_report(PdProcess& pd) {
    pd.pump(100ms);
    for (const char* report :
         {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:"}) {
        const auto at = pd.output().find(report);
        EXPECT_EQ(at, std::string::npos)
            << pd.output().substr(at == std::string::npos ? 0 : at, 4000);
    }
}

//! \brief Binds `port`, waiting a while for a run that still holds it to end.
std::unique_ptr<UdpPeer> bind_peer(int port) {
    const auto deadline = Clock::now() + 20s;
    for (;;) {
        try {
            return std::make_unique<UdpPeer>(port);
        } catch (const std::runtime_error&) {
            if (Clock::now() > deadline) {
                throw;
            }
            std::this_thread::sleep_for(200ms);
        }
    }
}

struct Peers {
    std::unique_ptr<UdpPeer> pfPeer = bind_peer(PORT_PF_MANAGER_TX);
    std::unique_ptr<UdpPeer> dbPeer = bind_peer(PORT_DBSERVER_TX);
    UdpPeer& pf = *pfPeer;
    UdpPeer& db = *dbPeer;
    unsigned short pfCounter = 0;
    unsigned short dbCounter = 0;

    void from_pf(const Bytes& m) {
        pf.send_message(PORT_PF_MANAGER_RX, m, PEER_PLATFORM_ID, PF_MANAGER_PD_ID, &pfCounter);
    }
    void from_db(const Bytes& m) {
        db.send_message(PORT_DBSERVER_RX, m, PEER_PLATFORM_ID, DBSERVER_PD_ID, &dbCounter);
    }
};

//! \brief Waits for the end of the start-up: the four status datagrams have left.
void wait_started(Peers& peers, PdProcess& pd) {
    for (UdpPeer* p : {&peers.pf, &peers.db}) {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(next_platform(*p, pd, 10s))
                << "start-up status " << i << " on port " << p->port();
        }
    }
}

//! \brief A PLATFORM_STATUS_REQUEST from the platform manager is answered with status 1.
void expect_status_answer(Peers& peers, PdProcess& pd) {
    peers.pf.drain();
    peers.from_pf(pd_test::platform_status_request(PF_MANAGER_PD_ID));
    const auto deadline = Clock::now() + answer_limit();
    bool answered = false;
    while (!answered && Clock::now() < deadline) {
        auto d = next_platform(peers.pf, pd, 100ms);
        answered = d && platform_id(d->bytes) == PLATFORM_STATUS &&
                   Bytes(d->bytes.begin() + 4, d->bytes.end()) ==
                       pd_test::platform_status(OWN_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID);
    }
    EXPECT_TRUE(answered) << "no status answer";
}

TEST(PdProcessTest, StartUpStatusLoopPeersAndTimeOut) {
    Peers peers;
    auto monitorPeer = bind_peer(MONITORING_PORT);
    UdpPeer& monitor = *monitorPeer;
    PdProcess pd(PD_PROGRAM);

    // Start-up: status 0 to dbServer then the platform manager, then status 1 to the
    // platform manager first; each channel counts its fragments from 0.
    auto db1 = next_platform(peers.db, pd, 10s);
    auto pf1 = next_platform(peers.pf, pd, 10s);
    auto pf2 = next_platform(peers.pf, pd, 10s);
    auto db2 = next_platform(peers.db, pd, 10s);
    ASSERT_TRUE(db1 && pf1 && pf2 && db2) << pd.output();
    EXPECT_EQ(db1->bytes, status_datagram(0, PD_STATUS_DOWN));
    EXPECT_EQ(pf1->bytes, status_datagram(0, PD_STATUS_DOWN));
    EXPECT_EQ(pf2->bytes, status_datagram(1, PD_STATUS_UP));
    EXPECT_EQ(db2->bytes, status_datagram(1, PD_STATUS_UP));
    EXPECT_LT(db1->stampNs, pf1->stampNs);
    EXPECT_LT(pf1->stampNs, pf2->stampNs);
    EXPECT_LT(pf2->stampNs, db2->stampNs);

    // First pass of the status loop: dbServer, then the platform manager, then the line.
    auto db3 = next_platform(peers.db, pd, answer_limit());
    auto pf3 = next_platform(peers.pf, pd, answer_limit());
    ASSERT_TRUE(db3 && pf3);
    EXPECT_EQ(pf3->bytes, status_datagram(2, PD_STATUS_UP));
    EXPECT_EQ(Bytes(db3->bytes.begin() + 4, db3->bytes.end()),
              pd_test::platform_status(OWN_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    EXPECT_LT(db3->stampNs, pf3->stampNs);
    EXPECT_GE(counter_of(db3->bytes), 2u) << "Pluck requests may take counter values in between";
    ASSERT_TRUE(pd.wait_for_text(":alive - sent PD status\n", 0, answer_limit())) << pd.output();
    // Each receive thread names itself once it runs.
    const auto namedBy = Clock::now() + answer_limit();
    while (threads_named(pd.pid(), "ELI_RX") < 2 && Clock::now() < namedBy) {
        pd.pump(20ms);
    }
    EXPECT_EQ(threads_named(pd.pid(), "ELI_RX"), 2);

    // dbServer comes up: status answer, the line, a versioned data pull to it.
    std::size_t mark = pd.output().size();
    peers.from_db(pd_test::platform_status(DBSERVER_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    const auto dbUpAt = Clock::now();
    // A pass of the status loop may slip in; the answer must come before the pull.
    Bytes pullMessage(ELI_VERSIONED_DATA_PULL_MESSAGE_SIZE);
    ELI_build_versioned_data_pull(pullMessage.data(), OWN_PD_ID, VERSIONED_DATA_ALL_ITEMS);
    int statusesBeforePull = 0;
    bool pulled = false;
    while (!pulled) {
        auto d = next_platform(peers.db, pd, answer_limit());
        ASSERT_TRUE(d) << "no versioned data pull";
        pulled = platform_id(d->bytes) == VERSIONED_DATA_PULL;
        if (pulled) {
            EXPECT_EQ(Bytes(d->bytes.begin() + 4, d->bytes.end()), pullMessage);
        } else {
            EXPECT_EQ(platform_id(d->bytes), PLATFORM_STATUS);
            ++statusesBeforePull;
        }
    }
    EXPECT_GE(statusesBeforePull, 1) << "the status answer comes first";
    EXPECT_TRUE(pd.wait_for_text("PD 1 is now up\n", mark, answer_limit()));

    // The platform manager comes up: status answer and line, no pull.
    mark = pd.output().size();
    peers.from_pf(pd_test::platform_status(PF_MANAGER_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    auto pfAnswer = next_platform(peers.pf, pd, answer_limit());
    ASSERT_TRUE(pfAnswer);
    EXPECT_EQ(Bytes(pfAnswer->bytes.begin() + 4, pfAnswer->bytes.end()),
              pd_test::platform_status(OWN_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
    EXPECT_TRUE(pd.wait_for_text("PD 0 is now up\n", mark, answer_limit()));

    expect_status_answer(peers, pd);

    // dbServer falls silent; the platform manager keeps announcing itself.  Meanwhile every
    // platform datagram to the platform manager is a pass of the status loop.
    mark = pd.output().size();
    std::vector<std::int64_t> passes;
    auto lastAnnounce = Clock::now();
    std::optional<Clock::duration> timedOutAfter;
    while (!timedOutAfter && Clock::now() - dbUpAt < 30s) {
        if (Clock::now() - lastAnnounce > 2s) {
            peers.from_pf(pd_test::platform_status(PF_MANAGER_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
            lastAnnounce = Clock::now();
        }
        if (auto d = next_platform(peers.pf, pd, 100ms)) {
            EXPECT_EQ(platform_id(d->bytes), PLATFORM_STATUS)
                << "nothing but statuses to the platform manager";
            passes.push_back(d->stampNs);
        }
        if (pd.output().find("PD Timeout for PD 1\n", mark) != std::string::npos) {
            timedOutAfter = Clock::now() - dbUpAt;
        }
    }
    ASSERT_TRUE(timedOutAfter) << pd.output().substr(mark);
    EXPECT_EQ(pd.output().find("PD Timeout for PD 0\n"), std::string::npos);
    EXPECT_EQ(pd.output().find("Sleep failed"), std::string::npos);
    EXPECT_GE(*timedOutAfter, 5s);
    if (timing_checked()) {
        EXPECT_LE(*timedOutAfter, 12s);
        for (std::size_t i = 1; i < passes.size(); ++i) {
            const double gap = static_cast<double>(passes[i] - passes[i - 1]) / 1e9;
            EXPECT_GE(gap, 4.9) << "pass " << i;
            EXPECT_LE(gap, 7.0) << "pass " << i;
        }
    }
    EXPECT_GE(passes.size(), 1u);

    // Every container line also went to the monitoring endpoint.
    bool alive = false;
    while (auto d = monitor.receive(0ms)) {
        const std::string text(d->begin(), d->end());
        alive = alive || (text.rfind(std::string("$4_") + PD_NAME + "~", 0) == 0 &&
                          text.find("alive - sent PD status") != std::string::npos);
    }
    EXPECT_TRUE(alive);
    EXPECT_TRUE(pd.running());
    expect_no_sanitizer_report(pd);
}

//! \brief Random and truncated datagrams: never empty, mostly small, now and then full size.
Bytes random_datagram(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    auto random_bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& c : b) {
            c = static_cast<unsigned char>(byte(rng));
        }
        return b;
    };
    switch (kind(rng)) {
        case 0: {  // a near-full datagram, often a BEGIN
            Bytes d =
                random_bytes(std::uniform_int_distribution<std::size_t>(60000, FRAGMENT_SIZE)(rng));
            d[0] &= 0x3F;
            return d;
        }
        case 1:
        case 2:
        case 3: {  // a proper platform or service message cut short, or with its size field bent
            Bytes m = byte(rng) % 2 ? pd_test::platform_message(PF_MANAGER_PD_ID, 2 + byte(rng) % 8,
                                                                random_bytes(byte(rng) % 12))
                                    : pd_test::service_message(
                                          byte(rng) % 2 ? PLUCK_OP_UID : 7, 1,
                                          pd_test::counted(static_cast<std::uint32_t>(byte(rng))
                                                               << (byte(rng) % 25),
                                                           std::string(byte(rng) % 40, 'r')));
            if (byte(rng) % 2) {
                m.resize(std::uniform_int_distribution<std::size_t>(0, m.size() - 1)(rng));
            } else {
                m[12 + byte(rng) % 4] = static_cast<unsigned char>(byte(rng));
            }
            Bytes d = {static_cast<unsigned char>((byte(rng) & 0x30) | 1),
                       static_cast<unsigned char>(byte(rng) % 4), 0, 0};
            d.insert(d.end(), m.begin(), m.end());
            return d;
        }
        default:
            return random_bytes(std::uniform_int_distribution<std::size_t>(1, 300)(rng));
    }
}

TEST(PdProcessTest, MalformedAndRandomDatagramsLeaveThePdAnswering) {
    Peers peers;
    PdProcess pd(PD_PROGRAM);
    wait_started(peers, pd);
    ASSERT_TRUE(pd.wait_for_text(":alive - sent PD status\n", 0, answer_limit()));

    // A sample of malformed input, each answered by its line.
    Bytes noMark = pd_test::platform_status(PF_MANAGER_PD_ID, PD_STATUS_UP, 0);
    noMark[0] = 0;
    Bytes sizeMismatch = pd_test::platform_status(PF_MANAGER_PD_ID, PD_STATUS_UP, 0);
    sizeMismatch[15] = 9;
    const Bytes shortBegin = {0x01, 0x00, 0, 0, 0xEC, 0x0A, 2, 2, 0, 0, 0, 0,
                              0,    0,    0, 1, 0,    1,    0, 0, 0, 0, 0, 0};
    const struct {
        bool toDb;
        Bytes datagram;  // sent as it is
        const char* line;
    } sample[] = {
        {false, {0x21, 0x00, 0, 0, 1, 2, 3}, "reassemble ERROR - END received before BEGIN\n"},
        {false, {0x11, 0x00, 0, 0, 1, 2, 3}, "reassemble ERROR - MIDDLE received before BEGIN\n"},
        {false, shortBegin,
         "reassemble ERROR - received a BEGIN message not of full size (65503)\n"},
        {true,
         [&] {
             Bytes d{0x31, 1, 0, 0};
             d.insert(d.end(), noMark.begin(), noMark.end());
             return d;
         }(),
         "reassemble ERROR -  incorrect message format (no ECOA mark in ELI header)\n"},
        {true,
         [&] {
             Bytes d{0x31, 1, 0, 0};
             d.insert(d.end(), sizeMismatch.begin(), sizeMismatch.end());
             return d;
         }(),
         "reassemble ERROR -  message size received is not the same as ELI Header payload size\n"},
    };
    for (const auto& s : sample) {
        const std::size_t mark = pd.output().size();
        (s.toDb ? peers.db : peers.pf)
            .send_datagram(s.toDb ? PORT_DBSERVER_RX : PORT_PF_MANAGER_RX, s.datagram);
        EXPECT_TRUE(pd.wait_for_text(s.line, mark, answer_limit())) << s.line;
    }
    // Whole messages the dispatch refuses, each with its line.
    const struct {
        bool toDb;
        Bytes message;
        std::string line;
    } refused[] = {
        {false, pd_test::platform_message(PF_MANAGER_PD_ID, 9),
         "ELI_In received an unhandled message type"},
        {false, pd_test::platform_message(PF_MANAGER_PD_ID, UNKNOWN_OPERATION, {0, 0, 0, 1}),
         "ELI_In received UNKNOWN_OPERATION error"},
        {false, pd_test::platform_message(PF_MANAGER_PD_ID, PLATFORM_STATUS),
         "ERROR - ELI_In dropped platform message 1 from PD 0: payload of 0 bytes, 4 needed\n"},
        {true, pd_test::service_message(0x80000000u, 3, pd_test::sql_string("x")),
         "ELI_In received an unhandled service operation UID - -2147483648 \n"},
        {true, pd_test::service_message(PLUCK_OP_UID, 4, pd_test::counted(65537, "abcd")),
         "ERROR - ELI_In dropped Pluck response 4: its text does not fit the 8 payload bytes\n"},
    };
    for (const auto& r : refused) {
        const std::size_t mark = pd.output().size();
        if (r.toDb) {
            peers.from_db(r.message);
        } else {
            peers.from_pf(r.message);
        }
        EXPECT_TRUE(pd.wait_for_text(r.line, mark, answer_limit())) << r.line;
    }
    ASSERT_TRUE(pd.running());
    expect_status_answer(peers, pd);

    // Random datagrams to both receive ports, bounded in count and time.
    std::mt19937 rng(20240521);
    const auto fuzzEnd = Clock::now() + (timing_checked() ? 6s : 12s);
    int sent = 0;
    for (; sent < 4000 && Clock::now() < fuzzEnd; ++sent) {
        const Bytes d = random_datagram(rng);
        if (sent % 2) {
            peers.db.send_datagram(PORT_DBSERVER_RX, d);
        } else {
            peers.pf.send_datagram(PORT_PF_MANAGER_RX, d);
        }
        if (sent % 20 == 0) {
            pd.pump(0ms);
            peers.pf.drain();
            peers.db.drain();
            std::this_thread::sleep_for(1ms);  // let the receive threads keep up
        }
    }
    EXPECT_GE(sent, 1000);
    pd.pump(500ms);
    ASSERT_TRUE(pd.running()) << "stopped after random datagrams";
    expect_status_answer(peers, pd);
    // Refusal lines are rate-limited: those not written are counted by the summaries, the
    // last of which comes with the PD's next line (its status loop's at the latest).
    const auto refusedLines = [&] {
        std::size_t n = 0;
        const std::string& out = pd.output();
        for (auto at = out.find("reassemble ERROR", 0); at != std::string::npos;
             at = out.find("reassemble ERROR", at + 1)) {
            const auto lineStart = out.rfind('\n', at);
            const auto summary =
                out.find("INFO - suppressed ", lineStart == std::string::npos ? 0 : lineStart);
            if (summary != std::string::npos && summary < at) {
                n += std::stoul(out.substr(summary + std::strlen("INFO - suppressed ")));
            } else {
                ++n;
            }
        }
        return n;
    };
    const auto countedBy = Clock::now() + answer_limit() + 6s;
    while (refusedLines() < static_cast<std::size_t>(sent) / 4 && Clock::now() < countedBy) {
        pd.pump(100ms);
    }
    EXPECT_GE(refusedLines(), static_cast<std::size_t>(sent) / 4)
        << "the random datagrams were not all read";

    // An empty datagram costs its receive thread nothing but a line.
    peers.pf.send_datagram(PORT_PF_MANAGER_RX, {});
    pd.pump(200ms);
    expect_status_answer(peers, pd);
    EXPECT_TRUE(pd.running());
    expect_no_sanitizer_report(pd);
}

}  // namespace
