// The whole deployment split over two network namespaces: monitor, PF_Manager and dbServer
// in the peers' one, pdAlpha and pdBravo (built for the peers' address) in the clients'
// one, over a link of MTU 1500 that may delay and lose packets.  Over the link both clients
// get their own rows, a stranger's datagram changes nothing, a delayed link still answers
// in time, a lossy one ends every request in an answer or a time-out, and answers of the
// full 65536 characters, IP-fragmented on the way, arrive whole or not at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "client_outcomes.h"
#include "deployment_table.h"
#include "fragment.h"
#include "peer_test_support.h"
#include "split_net.h"
#include "stall_probe.h"
#include "temp_dir.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using e2e_test::Outcomes;
using pd_test::PdProcess;
using split_test::Link;
using test_support::answer_times_checked;
using test_support::StallProbe;

namespace {

const auto& ALPHA = deployment::clients[0];
const auto& BRAVO = deployment::clients[1];
constexpr std::size_t ANSWER_LIMIT = 65536;  // characters of an sql__string

milliseconds bound(milliseconds plain) {
    return peer_test::timing_checked() ? plain : plain * 4;
}

// The long column of pdBravo's row n in the large-answer database: blocks that name their
// row and offset, so that a piece of another answer or a shifted piece shows.
std::string long_text(long n, std::size_t length) {
    std::string text;
    char block[32];
    while (text.size() < length) {
        std::snprintf(block, sizeof block, "%06ld:%08zu;", n, text.size());
        text += block;
    }
    text.resize(length);
    return text;
}

// pdBravo's answer for n from that database: the row "id|A|B|name", cut at the limit.
std::string long_answer(long n) {
    return (std::to_string(100000 + n) + "|" + std::to_string(-1 - n) + "|" + std::to_string(n) +
            "|" + long_text(n, ANSWER_LIMIT + 1000))
        .substr(0, ANSWER_LIMIT);
}

// A database in which pdAlpha's rows (A = n) are short and pdBravo's (B = n) longer than
// an answer may be, for `rows` requests of each.
void write_large_answer_db(const std::string& path, long rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto exec = [&](const char* sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    };
    exec(
        "CREATE TABLE iTable (id INTEGER PRIMARY KEY, A INTEGER, B INTEGER, name TEXT);"
        "CREATE INDEX iA ON iTable (A); CREATE INDEX iB ON iTable (B); BEGIN;");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO iTable VALUES (?, ?, ?, ?)", -1, &insert, nullptr),
        SQLITE_OK);
    for (long n = 0; n < rows; ++n) {
        const std::string shortName = "short-" + std::to_string(n);
        const std::string longName = long_text(n, ANSWER_LIMIT + 1000);
        for (auto [id, a, b, name] : {std::tuple{n + 1, n, -1 - n, &shortName},
                                      std::tuple{100000 + n, -1 - n, n, &longName}}) {
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_int64(insert, 2, a);
            sqlite3_bind_int64(insert, 3, b);
            sqlite3_bind_text(insert, 4, name->c_str(), static_cast<int>(name->size()),
                              SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    exec("COMMIT;");
    sqlite3_close(db);
}

// A counter of the IP layer in a namespace (/proc/net/snmp, line "Ip:"), or -1.
long ip_counter(const split_test::SplitNet& net, const std::string& role, const std::string& name) {
    auto cat = net.start(role, split_test::find_program("cat"), {"/proc/net/snmp"});
    while (cat->running()) {
        cat->pump(50ms);
    }
    cat->pump(50ms);
    const std::string& out = cat->output();
    const auto names = out.find("Ip: ");
    const auto values = out.find("Ip: ", names + 1);
    if (names == std::string::npos || values == std::string::npos) {
        return -1;
    }
    std::vector<std::string> keys, numbers;
    for (auto [at, into] : {std::pair{names, &keys}, std::pair{values, &numbers}}) {
        const std::string line = out.substr(at + 4, out.find('\n', at) - at - 4);
        std::size_t pos = 0;
        while (pos < line.size()) {
            const auto space = line.find(' ', pos);
            into->push_back(line.substr(pos, space - pos));
            pos = space == std::string::npos ? line.size() : space + 1;
        }
    }
    for (std::size_t i = 0; i < keys.size() && i < numbers.size(); ++i) {
        if (keys[i] == name) {
            return std::stol(numbers[i]);
        }
    }
    return -1;
}

class SplitDeployment : public testing::Test {
  protected:
    // Starts the namespaces over `link` and the five programs in them, or skips the test
    // where this host cannot.  `db_args` chooses dbServer's database.
    void start(const Link& link, std::vector<std::string> db_args = {}) {
        if (const auto why = split_test::unavailable(link); !why.empty()) {
            GTEST_SKIP() << "split deployment " << why;
        }
        net_ = std::make_unique<split_test::SplitNet>(link);
        const std::vector<std::string> peer{"--peer-host", split_test::CLIENTS_ADDR};
        monitor_ = start_peer("monitor", peer, "listening on UDP port");
        manager_ = start_peer("PF_Manager", peer, "listening for");
        if (db_args.empty()) {
            db_args = {"--db", dir_.file("split.db"), "--seed-rows", "20000"};
        }
        db_args.insert(db_args.end(), peer.begin(), peer.end());
        db_ = start_peer("dbServer", db_args, "serving");
        alpha_ = net_->start("clients", split_test::CLIENTS_BIN + "/" + ALPHA.PD_NAME);
        bravo_ = net_->start("clients", split_test::CLIENTS_BIN + "/" + BRAVO.PD_NAME);
    }

    //! True when start() has the deployment running.
    bool started() const { return !IsSkipped() && !HasFatalFailure() && bravo_ != nullptr; }

    std::unique_ptr<PdProcess> start_peer(const std::string& name,
                                          const std::vector<std::string>& args,
                                          const std::string& ready) {
        auto p = net_->start("peers", split_test::PEERS_BIN + "/" + name, args);
        EXPECT_TRUE(p->wait_for_text(ready, 0, bound(10000ms))) << name << ": " << p->output();
        return p;
    }

    void TearDown() override {
        // The programs first (by pid), then the namespaces.
        for (auto* p : {&alpha_, &bravo_, &db_, &manager_, &monitor_}) {
            p->reset();
        }
        net_.reset();
    }

    bool pump_until(const std::function<bool()>& done, milliseconds limit) {
        return pd_test::pump_all_until({&monitor_, &manager_, &db_, &alpha_, &bravo_}, done, limit,
                                       5ms);
    }
    void pump_for(milliseconds d) {
        pump_until([] { return false; }, d);
    }

    static std::size_t after_line(const PdProcess& p, const std::string& text, std::size_t from) {
        return pd_test::after_line(p, text, from);
    }

    // Waits until both clients have dbServer up and one answer after that; returns where
    // each client's output goes on from there (npos when that did not happen in time).
    std::pair<std::size_t, std::size_t> wait_serving() {
        auto first_answer = [&](const PdProcess& p) {
            const auto up = after_line(p, "PD 1 is now up", 0);
            return up == std::string::npos ? up : after_line(p, "Response: ", up);
        };
        const bool ok = pump_until(
            [&] {
                return first_answer(*alpha_) != std::string::npos &&
                       first_answer(*bravo_) != std::string::npos;
            },
            bound(15000ms));
        EXPECT_TRUE(ok) << ALPHA.PD_NAME << ":\n"
                        << alpha_->output().substr(0, 3000) << BRAVO.PD_NAME << ":\n"
                        << bravo_->output().substr(0, 3000) << "dbServer:\n"
                        << db_->output();
        return {first_answer(*alpha_), first_answer(*bravo_)};
    }

    // The outcomes of each client from its offset on (from the next request): the letter
    // and numbers are right, nothing but answers and time-outs, every request has its
    // outcome.
    std::pair<Outcomes, Outcomes> check_outcomes(std::size_t from_a, std::size_t from_b) {
        std::vector<Outcomes> all;
        for (auto [p, from, letter] : {std::tuple{alpha_.get(), from_a, ALPHA.QUERY_LETTER},
                                       std::tuple{bravo_.get(), from_b, BRAVO.QUERY_LETTER}}) {
            // From the first request on: an outcome before it belongs to an earlier one.
            const auto request = p->output().find("Request: ", from);
            const auto start = request == std::string::npos
                                   ? p->output().size()
                                   : p->output().rfind('\n', request) + 1;  // npos + 1 is 0
            const Outcomes o = e2e_test::outcomes(p->output(), start, p->output().size(), letter);
            EXPECT_TRUE(o.faults.empty()) << letter << ": " << o.faults.front();
            EXPECT_EQ(o.other_failures, 0u) << letter;
            EXPECT_EQ(o.unanswered, 0u) << letter << ": a request without its outcome";
            EXPECT_GE(o.numbers.size(), o.responses + o.timeouts) << letter;
            EXPECT_LE(o.numbers.size(), o.responses + o.timeouts + 1)
                << letter << ": only the last request may still be under way";
            all.push_back(o);
        }
        return {all[0], all[1]};
    }

    // Nobody fell over and no peer was declared lost.
    void expect_all_well() {
        for (auto* p : {&monitor_, &manager_, &db_, &alpha_, &bravo_}) {
            EXPECT_TRUE((*p)->running()) << (*p)->output().substr(0, 3000);
        }
        for (auto* p : {&alpha_, &bravo_}) {
            EXPECT_EQ((*p)->output().find("PD Timeout"), std::string::npos);
        }
        EXPECT_EQ(manager_->output().find("ERROR"), std::string::npos) << manager_->output();
        EXPECT_EQ(db_->output().find("ERROR"), std::string::npos) << db_->output();
    }

    test_support::TempDir dir_;
    std::unique_ptr<split_test::SplitNet> net_;
    std::unique_ptr<PdProcess> monitor_, manager_, db_, alpha_, bravo_;
};

TEST_F(SplitDeployment, BothClientsGetTheirOwnRowsAndAStrangerChangesNothing) {
    start({"", "", true});
    if (!started()) {
        return;
    }
    const auto [a0, b0] = wait_serving();
    ASSERT_NE(a0, std::string::npos);
    ASSERT_NE(b0, std::string::npos);
    StallProbe probe;
    pump_for(2000ms);
    const auto [a, b] = check_outcomes(a0, b0);
    for (const Outcomes* o : {&a, &b}) {
        EXPECT_GE(o->responses, 10u);
        if (answer_times_checked(probe)) {
            EXPECT_EQ(o->timeouts, 0u) << "request " << o->timed_out.front() << " timed out";
        }
    }

    // From a third host: dbServer and the platform manager "going down", sent to each
    // client's receive ports.  Accepted, they would be followed by a fresh "is now up"
    // once the real peer announces itself again (every second).
    const std::size_t a1 = alpha_->output().size();
    const std::size_t b1 = bravo_->output().size();
    int from_port = 40000;
    for (const auto* c : {&ALPHA, &BRAVO}) {
        for (auto [port, pd] : {std::pair{c->PORT_DBSERVER_RX, deployment::DBSERVER_PD_ID},
                                std::pair{c->PORT_PF_MANAGER_RX, deployment::PF_MANAGER_PD_ID}}) {
            auto status = pd_test::platform_status(pd, 0 /* down */, deployment::DEPLOYMENT_ID);
            fragmentObj_t part{};
            unsigned short counter = 0;
            ASSERT_EQ(
                fragment(static_cast<unsigned char>(pd), static_cast<unsigned char>(c->OWN_PD_ID),
                         &counter, status.data(), static_cast<unsigned int>(status.size()), &part),
                1u);
            const pd_test::Bytes datagram(part.fragment, part.fragment + part.sizeOfFragment);
            std::free(part.fragment);
            ASSERT_TRUE(net_->send_from("stranger", split_test::STRANGER_ADDR, ++from_port,
                                        split_test::CLIENTS_ADDR, port, datagram));
        }
    }
    const std::string dropped =
        "from senders other than the peer host, last from " + split_test::STRANGER_ADDR + ":";
    EXPECT_TRUE(pump_until(
        [&] {
            return alpha_->output().find(dropped, a1) != std::string::npos &&
                   bravo_->output().find(dropped, b1) != std::string::npos;
        },
        bound(3000ms)))
        << alpha_->output().substr(a1, 3000) << bravo_->output().substr(b1, 3000);
    pump_for(2500ms);
    for (auto [p, from] : {std::pair{alpha_.get(), a1}, std::pair{bravo_.get(), b1}}) {
        EXPECT_EQ(p->output().find("is now up", from), std::string::npos)
            << "a stranger's status was taken:\n"
            << p->output().substr(from, 3000);
    }
    const auto [a2, b2] = check_outcomes(a1, b1);
    for (const Outcomes* o : {&a2, &b2}) {
        EXPECT_GE(o->responses, 20u) << "requests go on being answered";
    }
    expect_all_well();
}

TEST_F(SplitDeployment, ADelayedLinkStillAnswersEveryRequestInTime) {
    // 1 ms +- 0.5 ms each way: a round trip of 1 to 3 ms, inside the 10 ms time-out.
    start({"1+0.5", "", false});
    if (!started()) {
        return;
    }
    const auto [a0, b0] = wait_serving();
    ASSERT_NE(a0, std::string::npos);
    ASSERT_NE(b0, std::string::npos);
    StallProbe probe;
    pump_for(3000ms);
    const auto [a, b] = check_outcomes(a0, b0);
    for (const Outcomes* o : {&a, &b}) {
        EXPECT_GE(o->responses, 10u);
        if (answer_times_checked(probe)) {
            // The round trip crosses six processes (tap, switch, wirefilter, switch, tap,
            // dbServer and back): on a host busy elsewhere a stalled wake-up now and then
            // holds an answer past the time-out, and such stalls hit both clients at once.
            // A link that costs the time-out itself fails most requests, not one in ten.
            EXPECT_LE(o->timeouts, o->numbers.size() / 10)
                << o->timeouts << " of " << o->numbers.size()
                << " requests timed out: " << testing::PrintToString(o->timed_out);
            EXPECT_GE(o->responses, 50u) << "20 requests a second";
        }
    }
    expect_all_well();
}

TEST_F(SplitDeployment, ALossyLinkEndsEveryRequestInAnAnswerOrATimeOut) {
    start({"", "10", false});
    if (!started()) {
        return;
    }
    const auto [a0, b0] = wait_serving();
    ASSERT_NE(a0, std::string::npos);
    ASSERT_NE(b0, std::string::npos);
    pump_for(4000ms);
    const auto [a, b] = check_outcomes(a0, b0);
    // About 80 requests each, one in five lost on the way there or back.
    EXPECT_GE(a.responses + b.responses, 40u);
    EXPECT_GE(a.timeouts + b.timeouts, 3u) << "the link loses packets";
    expect_all_well();
}

// The answers of pdBravo fill an sql__string: 65536 characters, two ELI fragments, the
// first a 65507-byte datagram that the link carries as some 45 IP fragments.
class SplitLargeAnswers : public SplitDeployment {
  protected:
    void start_large(const Link& link) {
        if (!split_test::unavailable(link).empty()) {
            start(link);  // skips
            return;
        }
        write_large_answer_db(dir_.file("large.db"), 400);
        if (!HasFatalFailure()) {
            start(link, {"--db", dir_.file("large.db")});
        }
    }

    // pdBravo's answers are exactly the rows asked for; pdAlpha's short ones are right too.
    static void expect_whole(const Outcomes& bravo) {
        std::size_t wrong = 0;
        for (const auto& [n, text] : bravo.answers) {
            if (text != long_answer(n) && ++wrong <= 3) {
                const std::string want = long_answer(n);
                std::size_t at = 0;
                while (at < text.size() && at < want.size() && text[at] == want[at]) {
                    ++at;
                }
                ADD_FAILURE() << "answer for " << n << " (" << text.size()
                              << " characters) departs at " << at << ": " << text.substr(at, 48)
                              << " instead of " << want.substr(at, 48);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
};

TEST_F(SplitLargeAnswers, CrossTheLinkInIpFragmentsIntact) {
    start_large({"", "", false});
    if (!started()) {
        return;
    }
    const long reassembled = ip_counter(*net_, "clients", "ReasmOKs");
    const auto [a0, b0] = wait_serving();
    ASSERT_NE(a0, std::string::npos);
    ASSERT_NE(b0, std::string::npos);
    StallProbe probe;
    pump_for(2500ms);
    const auto [a, b] = check_outcomes(a0, b0);
    expect_whole(b);
    EXPECT_GE(b.responses, 10u);
    if (answer_times_checked(probe)) {
        // As over the delayed link: a stalled host may hold one answer now and then, a
        // link that cannot carry them fails most.
        EXPECT_LE(b.timeouts, b.numbers.size() / 10) << b.timeouts << " of " << b.numbers.size()
                                                     << ": " << testing::PrintToString(b.timed_out);
    }
    // Each large answer came in as IP fragments that the clients' host put together.
    EXPECT_GE(ip_counter(*net_, "clients", "ReasmOKs") - reassembled,
              static_cast<long>(b.responses));
    expect_all_well();
}

TEST_F(SplitLargeAnswers, OnALossyLinkArriveWholeOrTimeOut) {
    // 2 % of the fragments lost each way: some 40 % of the answers arrive complete.
    start_large({"", "2", false});
    if (!started()) {
        return;
    }
    const auto [a0, b0] = wait_serving();
    ASSERT_NE(a0, std::string::npos);
    ASSERT_NE(b0, std::string::npos);
    pump_for(4000ms);
    const auto [a, b] = check_outcomes(a0, b0);
    expect_whole(b);
    EXPECT_GE(b.responses, 3u) << "some answers get through whole";
    EXPECT_GE(b.timeouts, 3u) << "some answers lose a fragment";
    expect_all_well();
}

}  // namespace
