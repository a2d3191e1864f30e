// The whole deployment on this host, on its own ports: monitor, PF_Manager, dbServer on a
// fresh SQLite database, pdAlpha and pdBravo.  One story in order: both clients get rows
// for their own letter, the platform manager and the monitoring endpoint see both, then
// dbServer stops (every request times out, the clients declare it down) and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client_outcomes.h"
#include "deployment_table.h"
#include "pd_process.h"
#include "peer_test_support.h"
#include "stall_probe.h"
#include "temp_dir.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using e2e_test::FAILED;
using e2e_test::Outcomes;
using e2e_test::outcomes;
using pd_test::PdProcess;
using test_support::answer_times_checked;
using test_support::StallProbe;

namespace {

const std::string BIN = TEST_BIN_DIR;
const auto& ALPHA = deployment::clients[0];
const auto& BRAVO = deployment::clients[1];

// Timing bounds hold in the plain build only; sanitizer builds get room to be slow.
milliseconds bound(milliseconds plain) {
    return peer_test::timing_checked() ? plain : plain * 4;
}

class Deployment : public testing::Test {
  protected:
    void SetUp() override {
        for (int port : peer_test::held_deployment_ports()) {
            ADD_FAILURE() << "UDP port " << port << " is held by another process";
        }
        monitor_ = start("monitor", {}, "listening on UDP port");
        manager_ = start("PF_Manager", {}, "listening for");
        start_db();
        alpha_ = std::make_unique<PdProcess>(BIN + "/" + ALPHA.PD_NAME);
        bravo_ = std::make_unique<PdProcess>(BIN + "/" + BRAVO.PD_NAME);
    }

    void start_db() {
        // A small table: seeding is quick, and 20000 rows outlast the test many times.
        db_ = start("dbServer", {"--db", dir_.file("e2e.db"), "--seed-rows", "20000"}, "serving");
    }

    std::unique_ptr<PdProcess> start(const std::string& name, const std::vector<std::string>& args,
                                     const std::string& ready) {
        auto p = std::make_unique<PdProcess>(BIN + "/" + name, args);
        EXPECT_TRUE(p->wait_for_text(ready, 0, bound(10000ms))) << name << ": " << p->output();
        return p;
    }

    bool pump_until(const std::function<bool()>& done, milliseconds limit) {
        return pd_test::pump_all_until({&monitor_, &manager_, &db_, &alpha_, &bravo_}, done, limit,
                                       10ms);
    }
    void pump_for(milliseconds d) {
        pump_until([] { return false; }, d);
    }

    static std::size_t after_line(const PdProcess& p, const std::string& text, std::size_t from) {
        return pd_test::after_line(p, text, from);
    }
    bool both_show(const std::string& text, std::size_t from_a, std::size_t from_b) const {
        return after_line(*alpha_, text, from_a) != std::string::npos &&
               after_line(*bravo_, text, from_b) != std::string::npos;
    }

    test_support::TempDir dir_;
    std::unique_ptr<PdProcess> monitor_, manager_, db_, alpha_, bravo_;
};

TEST_F(Deployment, ServesBothClientsAndSurvivesADbServerRestart) {
    // Both clients see dbServer and the platform manager come up.
    ASSERT_TRUE(pump_until(
        [&] { return both_show("PD 1 is now up", 0, 0) && both_show("PD 0 is now up", 0, 0); },
        bound(10000ms)))
        << ALPHA.PD_NAME << ":\n"
        << alpha_->output() << BRAVO.PD_NAME << ":\n"
        << bravo_->output();

    // From the first answer after that on, every request gets rows for its own letter and
    // number.  A request already under way while dbServer came up may still have failed.
    ASSERT_TRUE(pump_until(
        [&] {
            return both_show("Response: ", after_line(*alpha_, "PD 1 is now up", 0),
                             after_line(*bravo_, "PD 1 is now up", 0));
        },
        bound(5000ms)));
    const std::size_t a0 =
        after_line(*alpha_, "Response: ", after_line(*alpha_, "PD 1 is now up", 0));
    const std::size_t b0 =
        after_line(*bravo_, "Response: ", after_line(*bravo_, "PD 1 is now up", 0));
    {
        const StallProbe probe;
        pump_for(2500ms);
        const bool timed = answer_times_checked(probe);
        for (auto [p, from, letter] : {std::tuple{alpha_.get(), a0, ALPHA.QUERY_LETTER},
                                       std::tuple{bravo_.get(), b0, BRAVO.QUERY_LETTER}}) {
            const Outcomes o = outcomes(p->output(), from, p->output().size(), letter);
            EXPECT_TRUE(o.faults.empty()) << letter << ": " << o.faults.front();
            EXPECT_GT(o.responses, o.interrupted)
                << letter << ": rows, not only dbServer's time-limit answers";
            EXPECT_EQ(o.other_failures, 0u) << letter;
            if (peer_test::timing_checked()) {
                const auto& c = letter == ALPHA.QUERY_LETTER ? ALPHA : BRAVO;
                EXPECT_GE(static_cast<double>(o.numbers.size()), deployment::ticks_per_second(c))
                    << letter << ": " << deployment::ticks_per_second(c) << " requests a second";
            }
            if (timed) {
                EXPECT_EQ(o.timeouts, 0u)
                    << letter << ": no errc lines once both are up; request " << o.timed_out.front()
                    << " of " << o.numbers.front() << " to " << o.numbers.back() << " timed out";
                EXPECT_GE(o.responses, 20u) << letter << ": an answer to each";
            }
        }
    }

    // The platform manager and the monitoring endpoint see both clients.
    for (const auto* c : {&ALPHA, &BRAVO}) {
        const std::string pd = c->PD_NAME;
        const std::string path = c->MODULE_INSTANCE_PATH;
        EXPECT_NE(manager_->output().find("PF_Manager: " + pd + " (PD " +
                                          std::to_string(c->OWN_PD_ID) + ") is up"),
                  std::string::npos)
            << manager_->output();
        for (const std::string& line : {"$3_" + path + ":READY\n", "$3_" + path + ":RUNNING\n"}) {
            EXPECT_NE(monitor_->output().find(line), std::string::npos)
                << line << monitor_->output();
        }
        const auto alive = monitor_->output().find("$4_" + pd + "~Level1/");
        ASSERT_NE(alive, std::string::npos) << monitor_->output();
        EXPECT_NE(monitor_->output().find(":alive - sent PD status\n", alive), std::string::npos);
    }

    // dbServer stops: every request times out, and each client declares PD 1 down 5 to 11 s
    // after its last announcement.
    pump_for(100ms);
    const std::size_t a1 = alpha_->output().size();
    const std::size_t b1 = bravo_->output().size();
    EXPECT_EQ(db_->stop(), 0) << "dbServer ends cleanly on SIGTERM";
    db_.reset();
    ASSERT_TRUE(
        pump_until([&] { return both_show("PD Timeout for PD 1", a1, b1); }, bound(15000ms)))
        << alpha_->output().substr(a1) << bravo_->output().substr(b1);
    pump_for(200ms);
    for (auto [p, from, letter] : {std::tuple{alpha_.get(), a1, ALPHA.QUERY_LETTER},
                                   std::tuple{bravo_.get(), b1, BRAVO.QUERY_LETTER}}) {
        // From the first failure on: what the pipe still held, and the request under way
        // when dbServer went, may have been answered.
        const std::size_t start = after_line(*p, FAILED, from);
        ASSERT_NE(start, std::string::npos) << letter;
        const Outcomes o = outcomes(p->output(), start, p->output().size(), letter);
        EXPECT_TRUE(o.faults.empty()) << letter << ": " << o.faults.front();
        EXPECT_EQ(o.responses, 0u) << letter;
        EXPECT_EQ(o.other_failures, 0u) << letter;
        EXPECT_GE(o.timeouts, 10u) << letter << ": every request ends in errc = 5";
    }

    // dbServer comes back on the same database: both clients see it up and get rows again.
    const std::size_t a2 = alpha_->output().size();
    const std::size_t b2 = bravo_->output().size();
    start_db();
    EXPECT_EQ(db_->output().find("created"), std::string::npos) << "the database is kept";
    ASSERT_TRUE(pump_until([&] { return both_show("PD 1 is now up", a2, b2); }, bound(5000ms)));
    ASSERT_TRUE(pump_until(
        [&] {
            return both_show("Response: ", after_line(*alpha_, "PD 1 is now up", a2),
                             after_line(*bravo_, "PD 1 is now up", b2));
        },
        bound(5000ms)));
    pump_for(300ms);
    for (auto [p, from, letter] : {std::tuple{alpha_.get(), a2, ALPHA.QUERY_LETTER},
                                   std::tuple{bravo_.get(), b2, BRAVO.QUERY_LETTER}}) {
        const Outcomes o = outcomes(p->output(), from, p->output().size(), letter);
        EXPECT_TRUE(o.faults.empty()) << letter << ": " << o.faults.front();
    }

    // Nobody fell over, and the clients' steady announcements kept the manager content.
    for (auto* p : {&monitor_, &manager_, &db_, &alpha_, &bravo_}) {
        EXPECT_TRUE((*p)->running()) << (*p)->output().substr(0, 2000);
    }
    if (peer_test::timing_checked()) {
        EXPECT_EQ(manager_->output().find("is silent"), std::string::npos) << manager_->output();
        EXPECT_EQ(manager_->output().find("is down"), std::string::npos) << manager_->output();
    }
    EXPECT_EQ(manager_->output().find("ERROR"), std::string::npos) << manager_->output();
    EXPECT_EQ(monitor_->stop(), 0);
    EXPECT_EQ(manager_->stop(), 0);
}

}  // namespace
