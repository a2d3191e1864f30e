// The dbServer program on PostgreSQL over UDP, on ports of its own: it seeds the table
// itself, answers both clients' queries as the SQLite engine does, answers every request
// while the server restarts (errors in between, rows again soon after), and refuses a DSN
// that holds a password.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "build_config.h"
#include "database_seed.h"
#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "postgres_server.h"
#include "query_engine.h"
#include "temp_dir.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Compares dbServer on PostgreSQL with the SQLite engine run inside the test, over tables seeded
// with the same ROWS, then restarts PostgreSQL from a second thread while the first goes on
// asking. The fixture starts the database and dbServer; ask() sends as one of the two clients and
// checks the number on what next_answer() brings back. The tests without the fixture start
// dbServer with DSNs it must turn down or cannot connect with, and judge exit code and output.
constexpr std::size_t ROWS = 20000;

struct Answer {
    std::uint32_t seq;
    std::string text;
};

// Takes the first service answer whatever its number and leaves the comparison to ask(), so a
// stray or late answer shows up as a failure there. Returns nothing once `limit` has passed.
std::optional<Answer> next_answer(pd_test::UdpPeer& peer, milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
        // The cast rounds down to whole milliseconds; the added 1 ms keeps the last fraction from
        // becoming a wait of 0.
        auto d = peer.receive(duration_cast<milliseconds>(until - steady_clock::now()) + 1ms);
        if (!d) {
            continue;
        }
        const Bytes m = pd_test::eli_content(*d);
        // A message shorter than the header is dropped before m[3] is read, which also keeps the
        // size passed to the deserialiser from wrapping below zero.
        if (m.size() < ELI_HEADER_SIZE || m[3] != ELI_DOMAIN_SERVICE_OPERATION) {
            continue;  // status announcements
        }
        auto s = std::make_unique<sql__string>();
        auto* p = const_cast<unsigned char*>(m.data()) + ELI_HEADER_SIZE;
        EXPECT_TRUE(deserialise_checked_sql__string(&p, m.size() - ELI_HEADER_SIZE, s.get()));
        return Answer{ELI_read_u32(&m[16]), std::string(s->data, s->current_size)};
    }
    return std::nullopt;
}

// The arrays are indexed by client as deployment::clients is: 0 is pdAlpha, 1 is pdBravo. Each
// client has its own port, socket and message counter, while seq_ is shared, so no two requests of
// a test carry the same number.
class DbServerOnPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pg_.dir().empty()) << pg_.problem();
        // The owner's DSN serves to create and fill the table, the reader's DSN to answer queries.
        server_ = std::make_unique<pd_test::PdProcess>(
            TEST_BIN_DIR "/dbServer",
            peer_test::with_further_client_ports({"--engine",
                                                  "postgresql",
                                                  "--dsn",
                                                  pg_.reader_dsn(),
                                                  "--seed",
                                                  "--seed-dsn",
                                                  pg_.owner_dsn(),
                                                  "--seed-rows",
                                                  std::to_string(ROWS),
                                                  "--time-limit-ms",
                                                  "300",
                                                  "--listen-alpha",
                                                  std::to_string(listen_[0]),
                                                  "--listen-bravo",
                                                  std::to_string(listen_[1]),
                                                  "--send-alpha",
                                                  std::to_string(peers_[0].port()),
                                                  "--send-bravo",
                                                  std::to_string(peers_[1].port()),
                                                  "--realtime-priority",
                                                  "0"}));
        ASSERT_TRUE(server_->wait_for_text("INFO - dbServer serving PostgreSQL (", 0, 60s))
            << server_->output();
    }

    // An answer with the wrong number fails the test but is still returned, so the caller can go
    // on to compare its text; nothing is returned after 5 s of silence.
    std::optional<Answer> ask(int client, const std::string& statement) {
        const auto& pd = deployment::clients[client];
        const std::uint32_t seq = ++seq_;
        EXPECT_TRUE(peers_[client].send_message(
            listen_[client],
            pd_test::service_message(pd.PLUCK_OP_UID, seq, pd_test::sql_string(statement)), 1,
            static_cast<unsigned char>(pd.OWN_PD_ID), &counter_[client]));
        auto a = next_answer(peers_[client], 5s);
        if (a) {
            EXPECT_EQ(a->seq, seq) << statement;
        }
        return a;
    }

    // Members are destroyed in reverse order: pg_ comes first and server_ last, so dbServer ends
    // before the PostgreSQL server it is connected to. Keep that order, as there is no TearDown()
    // to do it.
    dbserver_test::PostgresServer pg_;
    int listen_[2] = {peer_test::free_udp_port(), peer_test::free_udp_port()};
    pd_test::UdpPeer peers_[2] = {pd_test::UdpPeer(peer_test::free_udp_port()),
                                  pd_test::UdpPeer(peer_test::free_udp_port())};
    unsigned short counter_[2] = {0, 0};
    std::uint32_t seq_ = 0;
    std::unique_ptr<pd_test::PdProcess> server_;
};

TEST_F(DbServerOnPostgres, AnswersBothClientsAsTheSqliteEngineAndRidesOutARestart) {
    EXPECT_NE(
        server_->output().find("INFO - created iTable with " + std::to_string(ROWS) + " rows"),
        std::string::npos)
        << server_->output();
    // The expected texts come from a second database with the same number of rows, queried in this
    // process, so no row is written out by hand.
    test_support::TempDir dir;
    dbserver::ensure_database(dir.file("db.sqlite"), ROWS);
    dbserver::QueryEngine sqlite(dir.file("db.sqlite"), 2s);
    // The clients' own statements, as each one sends them.
    for (int n : {0, 1, 10, 555, 19999, 20000}) {
        // Client 0 asks by column A and client 1 by column B. The numbers include 0 and both 19999
        // and 20000, around the row count; where a number has no row, the two engines must still
        // agree on the text.
        for (int client = 0; client < 2; ++client) {
            const std::string s = std::string("select * from iTable where ") +
                                  (client == 0 ? "A" : "B") + " = " + std::to_string(n) + ";";
            const auto a = ask(client, s);
            ASSERT_TRUE(a) << s << "\n" << server_->output();
            EXPECT_EQ(a->text, sqlite.run(s).text) << s;
        }
    }

    // A restart in the middle: every request is answered, errors while it is away.
    std::atomic<bool> restarted{false};
    // Needs no atomic: the restart thread writes it and this thread reads it after join().
    steady_clock::time_point back;
    std::thread restart([&] {
        // Leaves time for some requests to be answered before the server goes away.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(pg_.restart());
        back = steady_clock::now();
        restarted = true;
    });
    const std::string s = "select * from iTable where B = 7;";
    const std::string want = sqlite.run(s).text;
    int errors = 0;
    steady_clock::time_point resumed{};
    const auto until = steady_clock::now() + 30s;
    while (steady_clock::now() < until) {
        // Read before the request goes out, so a row ends the loop only if the restart was already
        // over when its request was sent. A row received 100 ms into the loop, before the restart
        // has begun, is compared and the loop goes on.
        const bool was_back = restarted;
        const auto a = ask(1, s);
        ASSERT_TRUE(a) << "a request went unanswered\n" << server_->output();
        if (a->text.rfind("ERROR: ", 0) == 0) {
            ++errors;
        } else {
            EXPECT_EQ(a->text, want);
            if (was_back) {
                resumed = steady_clock::now();
                break;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    // Must come before `back` is read below.
    restart.join();
    // Without an error in between, the loop would not have met the outage and the test would show
    // nothing about riding it out.
    EXPECT_GT(errors, 0);
    ASSERT_NE(resumed, steady_clock::time_point{}) << server_->output();
    // Within a second of its return; the sanitizers slow the reconnection down.
    EXPECT_LT(resumed - back, test_build::timing_checked() ? 1s : 5s);
    server_->pump(100ms);
    const std::string& out = server_->output();
    // Counts how often a text occurs, each search starting one character past the last hit.
    // Exactly one loss and one return are expected, so failed attempts in between must not repeat
    // either line.
    const auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("ERROR - dbServer lost its connection to PostgreSQL ("), 1u) << out;
    EXPECT_EQ(count("INFO - dbServer is connected to PostgreSQL again ("), 1u) << out;
    EXPECT_TRUE(server_->running());
}

TEST(DbServerPostgresOptions, ADsnWithAPasswordIsRefusedBeforeAnythingStarts) {
    // Covers both ways of writing a DSN, keyword pairs and URI, as the password sits in a
    // different place in each. The missing "serving" shows that the program ended before it took
    // up work.
    for (const char* dsn : {"host=/tmp dbname=d password=secret", "postgresql://u:secret@h/d"}) {
        pd_test::PdProcess p(TEST_BIN_DIR "/dbServer", {"--engine", "postgresql", "--dsn", dsn});
        EXPECT_EQ(peer_test::exit_code(p, 10s), 2) << p.output();
        EXPECT_NE(p.output().find("dbServer: --dsn: the DSN holds a password"), std::string::npos)
            << p.output();
        EXPECT_NE(p.output().find("~/.pgpass"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("serving"), std::string::npos) << p.output();
    }
}

// A copy of dbServer with file capabilities, started by an unprivileged user: the kernel
// marks it as more privileged than its caller, and a DSN naming a key for libpq to load is
// refused before any connection; the same DSN to the plain program only fails to connect.
TEST(DbServerPostgresOptions, WithFileCapabilitiesADsnNamingAFileIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "setcap and a user of its own need root";
    }
    test_support::TempDir dir;
    // The user nobody has to pass through this folder to start the copy; execute permission alone
    // allows that without letting others list it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    // The capability is set on a copy, so the built program that other tests run stays as it is.
    const std::string copy = dir.file("dbServer");
    std::filesystem::copy_file(TEST_BIN_DIR "/dbServer", copy);
    // The test puts neither a server socket nor evil.so into this folder, so the plain run can
    // only end in a failed connection.
    const std::string dsn = "host=" + dir.path().string() + " sslkey=" + dir.file("evil.so") + ":k";
    struct Run {
        bool capable;
        const char* expected;
    };
    // The plain run has to come first: setcap changes the one copy both runs use, and nothing
    // takes the capability away again.
    for (const Run run :
         {Run{false, "cannot connect to PostgreSQL"},
          Run{true, "dbServer: --dsn: the keyword sslkey names a file for libpq"}}) {
        if (run.capable) {
            ASSERT_EQ(std::system(("setcap cap_sys_nice+ep '" + copy + "'").c_str()), 0);
        }
        // setpriv gives up root before it starts the copy, because for a root caller the file's
        // capability would be no gain in privilege. The "--" ends setpriv's own options; what
        // follows is the copy and its arguments.
        pd_test::PdProcess p("/usr/bin/setpriv",
                             {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", copy,
                              "--engine", "postgresql", "--dsn", dsn, "--realtime-priority", "0",
                              "--listen-alpha", std::to_string(peer_test::free_udp_port()),
                              "--listen-bravo", std::to_string(peer_test::free_udp_port())});
        // Both runs end with 2, so it is the message that tells a refused DSN from a failed
        // connection.
        EXPECT_EQ(peer_test::exit_code(p, 20s), 2) << p.output();
        EXPECT_NE(p.output().find(run.expected), std::string::npos) << p.output();
    }
}

}  // namespace
