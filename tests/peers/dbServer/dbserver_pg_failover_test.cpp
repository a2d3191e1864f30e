// dbServer on a replicated PostgreSQL server: a primary and a hot standby streaming from it
// (pg_basebackup, scripts/lib/postgres-standby.sh), both named in libpq's multi-host DSN.
// It answers from the primary; when the primary stops, it says so, reconnects to the
// standby and answers from there again within a bound; /metrics says which it reaches and
// the standby's replication lag.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ELI_In__deserialiser.h"
#include "ELI_Message.h"
#include "build_config.h"
#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "postgres_server.h"
#include "udp_peer.h"

using pd_test::Bytes;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Runs dbServer against a primary and its standby, stops the primary and measures how long it
// takes until the same query gives the same row again. SetUp() builds the chain of primary,
// standby and dbServer; ask() sends a statement and next_answer() waits for the reply to it, while
// metrics_with() polls the HTTP side. ROWS is both the seeded size and the count the standby must
// show before the primary may go.
constexpr std::size_t ROWS = 2000;

// Returns the answer numbered `seq` or, once `limit` has passed, nothing. Answers with another
// number are dropped, so one that arrives after its own ask() gave up cannot pass for the current
// one.
std::optional<std::string> next_answer(pd_test::UdpPeer& peer, std::uint32_t seq,
                                       milliseconds limit) {
    const auto until = steady_clock::now() + limit;
    while (steady_clock::now() < until) {
        auto d = peer.receive(duration_cast<milliseconds>(until - steady_clock::now()) + 1ms);
        if (!d) {
            continue;
        }
        const Bytes m = pd_test::eli_content(*d);
        // The order of the tests matters: the length is checked before any byte is read, and the
        // number is compared once the message is known to be a service operation.
        if (m.size() < ELI_HEADER_SIZE || m[3] != ELI_DOMAIN_SERVICE_OPERATION ||
            ELI_read_u32(&m[16]) != seq) {
            continue;  // status announcements, late answers
        }
        auto s = std::make_unique<sql__string>();
        auto* p = const_cast<unsigned char*>(m.data()) + ELI_HEADER_SIZE;
        EXPECT_TRUE(deserialise_checked_sql__string(&p, m.size() - ELI_HEADER_SIZE, s.get()));
        return std::string(s->data, s->current_size);
    }
    return std::nullopt;
}

// Runs a command of scripts/lib/postgres-standby.sh; its output, and whether it succeeded.
bool standby_shell(const std::string& command, std::string* out = nullptr) {
    return dbserver_test::PostgresServer::script_shell("postgres-standby.sh", command, out);
}

// The value of Prometheus sample `name` in `text`, or "".
std::string sample(const std::string& text, const std::string& name) {
    // The newline before the name and the space after it make the match a whole sample name at the
    // start of a line, so a longer name that begins alike is passed over. The first line of `text`
    // is found only if a newline precedes it, which metrics_with() sees to.
    const auto at = text.find("\n" + name + " ");
    if (at == std::string::npos) {
        return "";
    }
    // Skips the newline, the name and the space: in "\nx 0\n" the name x is found at 0, the value
    // begins at 0 + 1 + 2 = 3 and "0" is returned. Without a closing newline the rest of the text
    // is taken.
    const auto begin = at + name.size() + 2;
    return text.substr(begin, text.find('\n', begin) - begin);
}

// The member initialisers pick the ports and set up the primary before SetUp() runs, so the
// command line there can already name them.
class DbServerOnReplicatedPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(primary_.dir().empty()) << primary_.problem();
        std::string out;
        ASSERT_TRUE(standby_shell("d=$(postgres_folder) && echo \"$d\"", &out)) << out;
        // Cuts off the newline that echo adds. The folder is stored before the standby is started,
        // so TearDown() also runs the stop command when that start fails.
        standby_ = out.substr(0, out.find('\n'));
        ASSERT_TRUE(standby_shell(
            "postgres_start_standby '" + primary_.dir() + "' '" + standby_ + "'", &out))
            << out;
        // libpq tries the hosts in the order given: the primary is used while it accepts
        // connections, the standby after that. No target_session_attrs is set here, as asking for
        // a writable server would rule the standby out.
        const std::string dsn =
            "host=" + primary_.dir() + "," + standby_ + " dbname=dbserver user=dbserver_reader";
        // Seeding writes, so it has an owner's DSN that leads to the primary; the standby gets the
        // rows by replication. Queries go through the reader's DSN with both hosts.
        server_ = std::make_unique<pd_test::PdProcess>(
            TEST_BIN_DIR "/dbServer",
            std::vector<std::string>{"--engine",
                                     "postgresql",
                                     "--dsn",
                                     dsn,
                                     "--seed",
                                     "--seed-dsn",
                                     primary_.owner_dsn(),
                                     "--seed-rows",
                                     std::to_string(ROWS),
                                     "--time-limit-ms",
                                     "300",
                                     "--listen-alpha",
                                     std::to_string(listen_),
                                     "--listen-bravo",
                                     std::to_string(peer_test::free_udp_port()),
                                     "--send-alpha",
                                     std::to_string(peer_.port()),
                                     "--send-bravo",
                                     std::to_string(peer_test::free_udp_port()),
                                     "--realtime-priority",
                                     "0",
                                     "--metrics",
                                     "127.0.0.1:" + std::to_string(metrics_port_)});
        ASSERT_TRUE(server_->wait_for_text("INFO - dbServer serving PostgreSQL (", 0, 60s))
            << server_->output();
    }

    void TearDown() override {
        // dbServer ends first, then the standby; primary_ is a member and goes after both. The
        // reset does nothing if SetUp() failed before dbServer was started.
        server_.reset();
        if (!standby_.empty()) {
            standby_shell("postgres_stop '" + standby_ + "'");
        }
    }

    // Numbers the requests from 1 and returns nothing if no answer to this one comes within 5 s.
    std::optional<std::string> ask(const std::string& statement) {
        const auto& pd = deployment::clients[0];
        const std::uint32_t seq = ++seq_;
        EXPECT_TRUE(peer_.send_message(
            listen_, pd_test::service_message(pd.PLUCK_OP_UID, seq, pd_test::sql_string(statement)),
            1, static_cast<unsigned char>(pd.OWN_PD_ID), &counter_));
        return next_answer(peer_, seq, 5s);
    }

    // /metrics, once it holds `name` with `value`; the last text otherwise.
    std::string metrics_with(const std::string& name, const std::string& value) {
        std::string text;
        const auto until = steady_clock::now() + 15s;
        while (steady_clock::now() < until) {
            // Reads dbServer's output while polling, so that its pipe does not fill up during the
            // up to 15 s spent here.
            server_->pump(50ms);
            httplib::Client c("127.0.0.1", metrics_port_);
            if (auto r = c.Get("/metrics"); r && r->status == 200) {
                // The leading newline lets sample() find a name on the very first line too.
                text = "\n" + r->body;
                if (sample(text, name) == value) {
                    break;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        return text;
    }

    dbserver_test::PostgresServer primary_;
    std::string standby_;
    int listen_ = peer_test::free_udp_port();
    // The metrics are served over HTTP, so this port must be free for TCP, not UDP.
    int metrics_port_ = peer_test::free_port(SOCK_STREAM);
    pd_test::UdpPeer peer_{peer_test::free_udp_port()};
    unsigned short counter_ = 0;
    std::uint32_t seq_ = 0;
    std::unique_ptr<pd_test::PdProcess> server_;
};

TEST_F(DbServerOnReplicatedPostgres, AnswersResumeFromTheStandbyWhenThePrimaryStops) {
    const std::string s = "select * from iTable where A = 7;";
    const auto first = ask(s);
    ASSERT_TRUE(first) << server_->output();
    ASSERT_EQ(first->rfind("ERROR", 0), std::string::npos) << *first;
    EXPECT_NE(server_->output().find("serving PostgreSQL (host " + primary_.dir() + " "),
              std::string::npos)
        << server_->output();
    // metrics_with() also returns when its time runs out, so the value has to be checked again on
    // the text it gives back.
    const std::string before = metrics_with("dbserver_pg_standby", "0");
    EXPECT_EQ(sample(before, "dbserver_pg_standby"), "0") << before;
    EXPECT_EQ(sample(before, "dbserver_pg_replication_lag_seconds"), "0.000000") << before;
    // The standby has replayed the seeded table before the primary goes.
    std::string out;
    // Streaming lags behind the primary, so the count is asked of the standby itself, up to 100
    // times with 100 ms between tries. If the primary stopped too early, rows could be missing
    // there and the later comparison with the first answer would fail. With -A -t psql prints the
    // bare number, "2000" and a newline.
    for (int i = 0; i < 100; ++i) {
        if (standby_shell("\"$(postgres_bin_dir)/psql\" -X -A -t -h '" + standby_ +
                              "' -U dbserver_owner -d dbserver -c 'SELECT count(*) FROM iTable'",
                          &out) &&
            out == std::to_string(ROWS) + "\n") {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(out, std::to_string(ROWS) + "\n");

    // Two marks are taken because the stop command takes time itself: the bound applies from
    // `stopping`, while the 30 s of the loop run from `stopped`.
    const auto stopping = steady_clock::now();
    ASSERT_TRUE(standby_shell("postgres_stop_primary '" + primary_.dir() + "'", &out)) << out;
    const auto stopped = steady_clock::now();
    int errors = 0;
    steady_clock::time_point resumed{};
    while (steady_clock::now() < stopped + 30s) {
        const auto a = ask(s);
        // An error text counts as an answer; silence for the 5 s of ask() does not. The number of
        // errors is printed but not checked, since dbServer may have moved over before the first
        // request of this loop.
        ASSERT_TRUE(a) << "a request went unanswered\n" << server_->output();
        if (a->rfind("ERROR: ", 0) == 0) {
            ++errors;
        } else {
            EXPECT_EQ(*a, *first);
            resumed = steady_clock::now();
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // The default time point means that no row came back within the 30 s.
    ASSERT_NE(resumed, steady_clock::time_point{}) << server_->output();
    const auto failover = duration_cast<milliseconds>(resumed - stopping);
    std::printf(
        "failover: answers from the standby %lld ms after the primary was told to stop "
        "(%lld ms after it had stopped), %d requests answered with an error in between\n",
        static_cast<long long>(failover.count()),
        static_cast<long long>(duration_cast<milliseconds>(resumed - stopped).count()), errors);
    RecordProperty("failover_ms", static_cast<int>(failover.count()));
    // A reconnection retried every 100 ms; the sanitizers slow it down.
    EXPECT_LT(failover, test_build::timing_checked() ? 2s : 10s);

    const std::string after = metrics_with("dbserver_pg_standby", "1");
    EXPECT_EQ(sample(after, "dbserver_pg_standby"), "1") << after;
    // The lag of a standby varies, so it's enough that the sample is there; on the primary it had
    // to be exactly zero.
    EXPECT_NE(sample(after, "dbserver_pg_replication_lag_seconds"), "") << after;
    // Collects lines still in the pipe before the output is searched.
    server_->pump(100ms);
    const std::string& lines = server_->output();
    // The loss must name the primary's folder and the reconnection the standby's. The space after
    // each folder keeps a longer path that begins alike from matching.
    EXPECT_NE(lines.find("ERROR - dbServer lost its connection to PostgreSQL (host " +
                         primary_.dir() + " "),
              std::string::npos)
        << lines;
    EXPECT_NE(
        lines.find("INFO - dbServer is connected to PostgreSQL again (host " + standby_ + " "),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("INFO - dbServer's PostgreSQL server (host " + standby_ +
                         " port 5432 database dbserver user dbserver_reader) is a hot standby"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(server_->running());
}

}  // namespace
