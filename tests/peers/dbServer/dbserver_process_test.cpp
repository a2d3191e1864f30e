// The dbServer program over UDP on the deployment's ports: its status announcements, a
// fragmented Pluck request answered with the same sequence number, hostile datagrams that
// must not stop it, and a port that is already taken.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "build_config.h"
#include "deployment_table.h"
#include "fragment.h"
#include "pd_process.h"
#include "reassemble.h"
#include "temp_dir.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// The built program runs as a child process while the tests play both clients over UDP. The
// fixture binds the clients' receiving ports, starts the program and waits for its serving line;
// requests then leave through send_request(), and next_message() puts the fragments that come back
// together for next_answer() to filter and decode. The last two tests start the program
// themselves, one to stop it during seeding and one with a port already occupied. The ports are
// the fixed ones of the deployment table, so these tests have to run one after the other.
constexpr int SEED_ROWS = 1000;  // B = 999 - A

using test_build::timing_checked;

// Generous everywhere; the announcement bound is the tight one, and only in plain builds.
milliseconds announcement_limit() {
    return timing_checked() ? 2000ms : 10000ms;
}

// uid and seq are read from the answer's header, so that a test can compare them with those of its
// request.
struct Answer {
    ECOA__uint32 uid;
    ECOA__uint32 seq;
    std::string text;
};

// The next complete ELI message from dbServer on `peer`, assembled from its fragments.
std::optional<Bytes> next_message(pd_test::UdpPeer& peer, steady_clock::time_point until) {
    // The deadline is a point in time and not a duration, so a caller can loop over several
    // messages without gaining extra time.
    while (steady_clock::now() < until) {
        auto d = peer.receive(duration_cast<milliseconds>(until - steady_clock::now()) + 1ms);
        if (!d) {
            continue;
        }
        // The first byte carries the platform id in its low bits beside the fragment's part flags,
        // hence the mask; the second byte is the channel id alone.
        EXPECT_EQ((*d)[0] & FRAGMENT_PLATFORM_ID_MASK, 1) << "platform id of dbServer's fragments";
        EXPECT_EQ((*d)[1], deployment::DBSERVER_PD_ID) << "channel id of dbServer's fragments";
        unsigned char* m = nullptr;
        unsigned int size = 0;
        reassemble(d->data(), static_cast<unsigned int>(d->size()), &m, &size);
        // The pointer stays null until a fragment completes a message; until then the loop goes on
        // to the next datagram.
        if (m != nullptr) {
            Bytes out(m, m + size);
            // The assembled buffer belongs to the caller and comes from the C heap, so it is
            // copied first and then released with free(), not delete.
            std::free(m);
            return out;
        }
    }
    return std::nullopt;
}

std::optional<Answer> next_answer(pd_test::UdpPeer& peer, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (auto m = next_message(peer, until)) {
        if ((*m)[3] != ELI_DOMAIN_SERVICE_OPERATION) {
            continue;  // status announcements in between
        }
        EXPECT_EQ(ELI_read_u32(&(*m)[4]), deployment::DBSERVER_PD_ID);
        // The string type has room for 65536 characters, so it is kept on the heap and not on the
        // stack.
        auto s = std::make_unique<sql__string>();
        auto* p = m->data() + ELI_HEADER_SIZE;
        // This is an EXPECT because an ASSERT returns without a value, which a function with a
        // result does not allow.
        EXPECT_TRUE(deserialise_checked_sql__string(&p, m->size() - ELI_HEADER_SIZE, s.get()));
        return Answer{ELI_read_u32(&(*m)[8]), ELI_read_u32(&(*m)[16]),
                      std::string(s->data, s->current_size)};
    }
    return std::nullopt;
}

// A Pluck request as the client sends it: platform id 1, its own PD id as channel id.
void send_request(const pd_test::UdpPeer& from, int client, ECOA__uint32 uid, ECOA__uint32 seq,
                  const std::string& statement, unsigned short* counter) {
    const auto& c = deployment::clients[client];
    const Bytes m = pd_test::service_message(uid, seq, pd_test::sql_string(statement));
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails at its
    // missing answer.
    ASSERT_TRUE(from.send_message(c.PORT_DBSERVER_TX, m, 1, static_cast<unsigned char>(c.OWN_PD_ID),
                                  counter));
}

class DbServerProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The peers are bound before the program starts, so that its first announcements find an
        // open socket.
        for (int c = 0; c < 2; ++c) {
            peers_[c] = std::make_unique<pd_test::UdpPeer>(deployment::clients[c].PORT_DBSERVER_RX);
        }
        process_ = std::make_unique<pd_test::PdProcess>(
            TEST_BIN_DIR "/dbServer",
            std::vector<std::string>{"--db", dir_.file("db.sqlite"), "--seed-rows",
                                     std::to_string(SEED_ROWS)});
        ASSERT_TRUE(process_->wait_for_text("INFO - dbServer serving", 0, 60s))
            << process_->output();
        // The time is taken after the serving line, so opening and seeding the database do not
        // count against the announcement limit.
        started_ = steady_clock::now();
    }

    // Members are destroyed in reverse order: the process first, then the peers, and last the
    // directory that holds its database.
    test_support::TempDir dir_;
    std::unique_ptr<pd_test::UdpPeer> peers_[2];
    std::unique_ptr<pd_test::PdProcess> process_;
    steady_clock::time_point started_;
    // One running fragment counter for each client. send_message() advances it by the number of
    // fragments sent, and it must carry on from one message to the next.
    unsigned short counter_[2] = {0, 0};
};

TEST_F(DbServerProcess, AnnouncesItselfAndAnswersFragmentedRequests) {
    for (int c = 0; c < 2; ++c) {
        // Both clients are measured from the same start, so the second gains nothing from the time
        // spent on the first.
        const auto until = started_ + announcement_limit();
        std::optional<Bytes> status;
        while (auto m = next_message(*peers_[c], until)) {
            // The domain is tested first because offset 8 holds the message ID in a platform
            // message but the operation UID in a service message.
            if ((*m)[3] == ELI_DOMAIN_PLATFORM && ELI_read_u32(&(*m)[8]) == PLATFORM_STATUS) {
                status = m;
                break;
            }
        }
        ASSERT_TRUE(status) << "no PLATFORM_STATUS for " << deployment::clients[c].PD_NAME;
        // The size must be right before the reads at offsets 20 and 24, the two payload words
        // behind the 20 byte header.
        ASSERT_EQ(status->size(), ELI_PLATFORM_STATUS_MESSAGE_SIZE);
        EXPECT_EQ(ELI_read_u32(&(*status)[4]), deployment::DBSERVER_PD_ID);
        EXPECT_EQ(ELI_read_u32(&(*status)[20]), PD_STATUS_UP);
        EXPECT_EQ(ELI_read_u32(&(*status)[24]), deployment::DEPLOYMENT_ID);
    }
    for (int c = 0; c < 2; ++c) {
        const auto& client = deployment::clients[c];
        // Padded to the full 65536 characters: a message of 65560 bytes, two fragments.
        std::string statement =
            std::string("select A, B from iTable where ") + client.QUERY_LETTER + " = 5;";
        // Only spaces follow the semicolon, so the statement keeps its meaning. The message is 20
        // bytes of header, 4 of character count and 65536 of text, together 65560.
        statement.resize(sql__string_MAXSIZE, ' ');
        const ECOA__uint32 seq = 4242 + static_cast<ECOA__uint32>(c);
        send_request(*peers_[c], c, client.PLUCK_OP_UID, seq, statement, &counter_[c]);
        EXPECT_EQ(counter_[c], 2) << "the request went as two fragments";
        const auto answer = next_answer(*peers_[c], 10s);
        ASSERT_TRUE(answer) << process_->output();
        EXPECT_EQ(answer->uid, client.PLUCK_OP_UID);
        EXPECT_EQ(answer->seq, seq);
        // With B = 999 - A, the first client's A = 5 gives 5|994 and the second client's B = 5
        // gives 994|5.
        EXPECT_EQ(answer->text, c == 0 ? "5|994" : "994|5");
    }
    // stop() returns the raw wait status. WEXITSTATUS has a meaning only after WIFEXITED, so death
    // by a signal fails here too.
    const int status = process_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stops cleanly on SIGTERM";
}

TEST_F(DbServerProcess, HostileDatagramsAreDroppedAndServiceGoesOn) {
    const auto& bravo = deployment::clients[1];
    const auto& alpha = deployment::clients[0];
    const unsigned char chan = static_cast<unsigned char>(bravo.OWN_PD_ID);
    // A BEGIN fragment with a plausible ELI header from offset 4 on; payloadSize, at offset 12 of
    // that header, thus lies at 16. Adding the 20 header bytes to 0xFFFFFFF0 in 32 bits would wrap
    // round to 4, so a size computed that way would look tiny.
    Bytes huge_begin(FRAGMENT_SIZE, 0);
    huge_begin[0] = 0x01;
    huge_begin[1] = chan;
    huge_begin[4] = 0xEC;
    huge_begin[5] = 0x0A;
    ELI_write_u32(&huge_begin[16], 0xFFFFFFF0u);  // payloadSize
    const Bytes datagrams[] = {
        {},
        {0x31},
        {0x31, chan, 0},
        {0x31, chan, 0, 0, 0xEC},                     // header cut short
        {0x31, chan, 0, 0, 'n', 'o', ' ', 'm', 'a'},  // no ECOA mark
        {0x11, chan, 0, 1, 1, 2, 3},                  // MIDDLE before BEGIN
        {0x21, chan, 0, 1, 1, 2, 3},                  // END before BEGIN
        huge_begin,
        Bytes(40, 0xFF),
    };
    for (const Bytes& d : datagrams) {
        ASSERT_TRUE(peers_[1]->send_datagram(bravo.PORT_DBSERVER_TX, d));
    }
    // Well-formed messages that are not for dbServer to answer.
    send_request(*peers_[1], 1, alpha.PLUCK_OP_UID, 77, "select 1;", &counter_[1]);
    // The text counts itself as 60000 characters but brings only the 9 of the statement.
    ASSERT_TRUE(peers_[1]->send_message(
        bravo.PORT_DBSERVER_TX,
        pd_test::service_message(bravo.PLUCK_OP_UID, 78, pd_test::counted(60000, "select 1;")), 1,
        chan, &counter_[1]));
    // UID and string are right here; only the channel id of the fragments is the other client's.
    ASSERT_TRUE(peers_[1]->send_message(
        bravo.PORT_DBSERVER_TX,
        pd_test::service_message(bravo.PLUCK_OP_UID, 79, pd_test::sql_string("select 1;")), 1,
        static_cast<unsigned char>(alpha.OWN_PD_ID), &counter_[1]));
    // The first answer is to the first sound request.
    send_request(*peers_[1], 1, bravo.PLUCK_OP_UID, 80, "select count(*) from iTable;",
                 &counter_[1]);
    // next_answer() returns the first service answer it meets, so sequence number 80 also shows
    // that no answer to 77, 78 or 79 came before it.
    const auto answer = next_answer(*peers_[1], 10s);
    ASSERT_TRUE(answer) << process_->output();
    EXPECT_EQ(answer->seq, 80u);
    EXPECT_EQ(answer->text, std::to_string(SEED_ROWS));
    EXPECT_TRUE(process_->running());
    // The error lines come through the program's output and not with the UDP answer, so output is
    // gathered a little longer before it is searched.
    process_->pump(200ms);
    EXPECT_NE(process_->output().find("ERROR - dropped a message from pdBravo: service UID"),
              std::string::npos)
        << process_->output();
    EXPECT_NE(process_->output().find("ERROR - dropped a fragment with channel id"),
              std::string::npos);
}

// Seeding far more rows than it can in the test's time: SIGTERM ends it cleanly, without the
// half-built file (or a database) left behind.
TEST(DbServerSeeding, SigtermWhileSeedingLeavesNoBuildingFile) {
    test_support::TempDir dir;
    pd_test::PdProcess process(TEST_BIN_DIR "/dbServer",
                               {"--db", dir.file("db.sqlite"), "--seed-rows", "100000000"});
    // The name of the half-built file contains the process id, so it is known only once the
    // program has been started.
    const std::string building = dir.file("db.sqlite.building-" + std::to_string(process.pid()));
    const auto until = steady_clock::now() + 30s;
    // The wait also ends when the program exits or 30 s have passed; the ASSERT below tells these
    // apart from success.
    while (!std::filesystem::exists(building) && process.running() && steady_clock::now() < until) {
        process.pump(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(building)) << process.output();
    process.send_signal(SIGTERM);
    const auto line = process.wait_for_line(
        [](const std::string& l) { return l.find("stopped while seeding") != std::string::npos; },
        30s);
    EXPECT_TRUE(line) << process.output();
    // The line is written while the program still runs, so the directory is looked at only after
    // stop() has returned the exit status.
    const int status = process.stop(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << process.output();
}

TEST(DbServerPorts, ATakenPortEndsTheProgramWithAClearMessage) {
    test_support::TempDir dir;
    // The clients send to this port, so it is the one dbServer has to listen on for the second
    // client.
    pd_test::UdpPeer squatter(deployment::clients[1].PORT_DBSERVER_TX);
    pd_test::PdProcess process(
        TEST_BIN_DIR "/dbServer",
        {"--db", dir.file("db.sqlite"), "--seed-rows", std::to_string(SEED_ROWS)});
    const std::string expected = "UDP port " +
                                 std::to_string(deployment::clients[1].PORT_DBSERVER_TX) +
                                 " is already in use";
    EXPECT_TRUE(process.wait_for_text(expected, 0, 60s)) << process.output();
    const int status = process.stop(10s);
    // The exit code must not be zero: a program that had kept running would exit with 0 on
    // SIGTERM, as the first test shows, and so fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

}  // namespace
