// dbServer over UDP on ports of its own, with the deployment's database size: every hostile
// statement from pdAlpha is answered with an error text within 20 ms, and pdBravo's request
// sent right behind it gets its own answer as quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "deployment_table.h"
#include "fragment.h"
#include "hostile_statements.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "temp_dir.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Sends each hostile statement as pdAlpha and, right behind it, a plain select as pdBravo, then
// checks number, text and delay of both answers. now_ns() is read before each send and compared
// with the kernel's receive stamp in Answer, so the time the test takes to get round to reading
// isn't counted. next_answer() turns datagrams into an Answer and passes over other kinds of
// message.
struct Answer {
    std::uint32_t seq;
    std::string text;
    std::int64_t stampNs;  // when the kernel took it in (CLOCK_REALTIME)
};

// Reads CLOCK_REALTIME, unlike the deadlines here, because the result is subtracted from stampNs,
// which is on that clock.
std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The next Pluck answer on `peer` (short answers come in one fragment).
std::optional<Answer> next_answer(pd_test::UdpPeer& peer, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
        // The cast rounds down, so a remaining 0.4 ms would become a wait of 0; the added 1 ms
        // keeps the wait positive.
        auto d =
            peer.receive_stamped(duration_cast<milliseconds>(until - steady_clock::now()) + 1ms);
        if (!d) {
            continue;
        }
        const Bytes m = pd_test::eli_content(d->bytes);
        // The length test comes first: it guards the read of m[3] and keeps the subtraction of
        // ELI_HEADER_SIZE below from wrapping.
        if (m.size() < ELI_HEADER_SIZE || m[3] != ELI_DOMAIN_SERVICE_OPERATION) {
            continue;  // status announcements
        }
        EXPECT_EQ(d->bytes[0] & FRAGMENT_PART_MASK, FRAGMENT_BEGIN_END);
        auto s = std::make_unique<sql__string>();
        auto* p = const_cast<unsigned char*>(m.data()) + ELI_HEADER_SIZE;
        EXPECT_TRUE(deserialise_checked_sql__string(&p, m.size() - ELI_HEADER_SIZE, s.get()));
        return Answer{ELI_read_u32(&m[16]), std::string(s->data, s->current_size), d->stampNs};
    }
    return std::nullopt;
}

TEST(DbServerLimits, HostileStatementsAreAnsweredQuicklyAndTheOtherClientKeepsItsAnswers) {
    const auto& alpha_pd = deployment::clients[0];
    const auto& bravo_pd = deployment::clients[1];
    const int listen_a = peer_test::free_udp_port();
    const int listen_b = peer_test::free_udp_port();
    pd_test::UdpPeer alpha(peer_test::free_udp_port());
    pd_test::UdpPeer bravo(peer_test::free_udp_port());
    test_support::TempDir dir;
    pd_test::PdProcess server(
        TEST_BIN_DIR "/dbServer",
        peer_test::with_further_client_ports(
            {"--db", dir.file("db.sqlite"), "--listen-alpha", std::to_string(listen_a),
             "--listen-bravo", std::to_string(listen_b), "--send-alpha",
             std::to_string(alpha.port()), "--send-bravo", std::to_string(bravo.port())}));
    // UDP does not resend, so a request sent before the ports are bound would be lost.
    ASSERT_TRUE(server.wait_for_text("INFO - dbServer serving", 0, 60s)) << server.output();
    const auto bound = peer_test::timing_checked() ? 20ms : 5000ms;

    unsigned short counter_a = 0;
    unsigned short counter_b = 0;
    // Both clients draw from one sequence: the first case uses 1 and 2, the second 3 and 4. A late
    // answer to an earlier case therefore fails the comparison.
    std::uint32_t seq = 1;
    for (const auto& c : dbserver_test::hostile_statements()) {
        const std::uint32_t hostile_seq = seq++;
        const std::uint32_t normal_seq = seq++;
        const std::int64_t sent = now_ns();
        ASSERT_TRUE(alpha.send_message(listen_a,
                                       pd_test::service_message(alpha_pd.PLUCK_OP_UID, hostile_seq,
                                                                pd_test::sql_string(c.statement)),
                                       1, static_cast<unsigned char>(alpha_pd.OWN_PD_ID),
                                       &counter_a));
        const std::int64_t sent_b = now_ns();
        ASSERT_TRUE(bravo.send_message(
            listen_b,
            pd_test::service_message(bravo_pd.PLUCK_OP_UID, normal_seq,
                                     pd_test::sql_string("select A from iTable where B = " +
                                                         std::to_string(hostile_seq) + ";")),
            1, static_cast<unsigned char>(bravo_pd.OWN_PD_ID), &counter_b));

        // Both requests are out before either answer is read. The 10 s limit is far above the
        // bound, so a slow answer is reported with its delay and not as missing.
        const auto hostile = next_answer(alpha, 10s);
        ASSERT_TRUE(hostile) << c.name << ": no answer\n" << server.output();
        EXPECT_EQ(hostile->seq, hostile_seq) << c.name;
        EXPECT_EQ(hostile->text.rfind("ERROR: ", 0), 0u) << c.name << ": " << hostile->text;
        EXPECT_LE(nanoseconds(hostile->stampNs - sent), bound)
            << c.name << ": answered after " << (hostile->stampNs - sent) / 1000 << " us";

        const auto normal = next_answer(bravo, 10s);
        ASSERT_TRUE(normal) << c.name << ": pdBravo got no answer\n" << server.output();
        EXPECT_EQ(normal->seq, normal_seq) << c.name;
        // The expected rows have A + B = 359999: with hostile_seq 3 the query asks for B = 3 and
        // the answer must be 359996. No --seed-rows is passed above, so this number depends on the
        // program's default table size.
        EXPECT_EQ(normal->text, std::to_string(359999 - hostile_seq)) << c.name;
        EXPECT_LE(nanoseconds(normal->stampNs - sent_b), bound)
            << c.name << ": pdBravo answered after " << (normal->stampNs - sent_b) / 1000 << " us";
    }
    EXPECT_TRUE(server.running());
}

}  // namespace
