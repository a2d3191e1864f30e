// The program against a test dbServer on the loopback: every Tick's request on the wire
// (numbering, size, header), the module's printed outcome for answers, empty and full-size
// answers, no answer and answers that come after the time-out, the request rate, and the
// lifecycle lines at the monitoring endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ELI_Message.h"
#include "deployment.h"
#include "fragment.h"
#include "pd_process.h"
#include "pluck_peers.h"
#include "sanitizer_report.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using pluck_test::Bytes;
using pluck_test::Endpoint;
using pluck_test::PluckRequest;
using Clock = steady_clock;

namespace {

const std::string FAILED_LINE = "Pluck request failed with errc = 5";
const std::string NO_OUTSTANDING =
    "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST";
const std::string AFTER_TIMEOUT = "INFO - GOT RESPONSE AFTER TIMEOUT - RESPONSE DISCARDED!!!";

std::string statement(long n) {
    return std::string("select * from iTable where ") + QUERY_LETTER + " = " + std::to_string(n) +
           ";";
}

// 65536 characters that differ from request to request and end in a marker, so that a
// result cut short or mixed up with another shows.
std::string full_size_text(long n) {
    std::string text;
    text.reserve(sql__string_MAXSIZE);
    for (std::size_t i = 0; text.size() < sql__string_MAXSIZE; ++i) {
        text += static_cast<char>('a' + (i + static_cast<std::size_t>(n)) % 26);
    }
    const std::string end = "|end of " + std::to_string(n);
    text.replace(text.size() - end.size(), end.size(), end);
    return text;
}

// How the test dbServer treats the request for number n: by n modulo the table's size.
enum class Reply { Answer, Silent, Late };
struct ReplyCase {
    const char* what;
    Reply reply;
    std::string (*text)(long n);
    std::string (*printed)(long n);  // the module's outcome line
};
std::string failed(long) {
    return FAILED_LINE;
}
const ReplyCase REPLY_CASES[] = {
    {"a row", Reply::Answer,
     [](long n) { return "row " + std::to_string(n) + "|" + std::to_string(3 * n); },
     [](long n) { return "Response: row " + std::to_string(n) + "|" + std::to_string(3 * n); }},
    {"an empty result", Reply::Answer, [](long) { return std::string(); },
     [](long) { return std::string("Response: "); }},
    {"no answer", Reply::Silent, nullptr, failed},
    {"an answer after the time-out", Reply::Late,
     [](long n) { return "late answer " + std::to_string(n); }, failed},
    {"a result of all 65536 characters", Reply::Answer, full_size_text,
     [](long n) { return "Response: " + full_size_text(n); }},
    {"conversion characters", Reply::Answer,
     [](long n) { return "100% %s %d %n " + std::to_string(n); },
     [](long n) { return "Response: 100% %s %d %n " + std::to_string(n); }},
    {"a zero character", Reply::Answer,
     [](long n) { return "head " + std::to_string(n) + std::string(1, '\0') + "tail"; },
     [](long n) { return "Response: head " + std::to_string(n); }},
};
constexpr long REPLY_CASE_COUNT = sizeof REPLY_CASES / sizeof REPLY_CASES[0];

const ReplyCase& reply_case(long n) {
    return REPLY_CASES[((n % REPLY_CASE_COUNT) + REPLY_CASE_COUNT) % REPLY_CASE_COUNT];
}

// The number at the end of "select * from iTable where B = n;".
std::optional<long> number_of(const std::string& stmt) {
    const std::string head = statement(0).substr(0, statement(0).size() - 2);
    if (stmt.rfind(head, 0) != 0 || stmt.size() < head.size() + 2 || stmt.back() != ';') {
        return std::nullopt;
    }
    try {
        return std::stol(stmt.substr(head.size(), stmt.size() - head.size() - 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Plays dbServer on its own thread: takes the PD's datagrams on PORT_DBSERVER_TX and, when
// answering, announces dbServer and answers each request by its reply case.  A late answer
// is sent when the next request arrives: the module only asks again after the previous
// request has ended, so that answer surely comes after its time-out.
class DbServerPlayer {
  public:
    struct Seen {
        PluckRequest request;
        Clock::time_point at;
    };

    DbServerPlayer(Endpoint& endpoint, bool answering)
        : endpoint_(endpoint), answering_(answering) {}
    ~DbServerPlayer() { stop(); }

    void start() {
        thread_ = std::thread([this] { loop(); });
    }
    //! Datagrams count only once they are known to come from this process.
    void watch(pid_t pd) { pd_ = pd; }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::optional<Clock::time_point> first_request() const {
        const auto t = firstRequest_.load();
        if (t == 0) {
            return std::nullopt;
        }
        return Clock::time_point(Clock::duration(t));
    }

    // Read after stop().
    std::vector<Seen> requests;
    std::vector<std::uint16_t> counters;     // of every datagram the PD sent here
    std::vector<std::size_t> fullSizeParts;  // datagram sizes of each full-size answer
    int lateSent = 0;
    int pdSendPort = -1;  // the PD's send socket, also the source of its monitoring lines
    bool sawPdUp = false;
    int strangers = 0;  // datagrams of PDs that other test runs started

  private:
    void send(const Bytes& message) {
        for (const Bytes& d : pluck_test::dbserver_fragments(message, &counter_)) {
            endpoint_.send_to(PORT_DBSERVER_RX, d);
        }
    }

    void answer(std::uint32_t seq, const std::string& text) {
        const Bytes m = pd_test::service_message(PLUCK_OP_UID, seq, pd_test::sql_string(text));
        if (text.size() == sql__string_MAXSIZE) {
            unsigned short probe = counter_;
            for (const Bytes& d : pluck_test::dbserver_fragments(m, &probe)) {
                fullSizeParts.push_back(d.size());
            }
        }
        send(m);
    }

    bool from_pd(int port) {
        if (pdSendPort < 0 && pd_.load() > 0 && pluck_test::udp_ports_of(pd_.load()).count(port)) {
            pdSendPort = port;
        }
        return port == pdSendPort;
    }

    void loop() {
        pluck_test::run_at_pd_priority();
        // Datagrams wait here until the PD's pid is known, so that none of its first ones
        // is taken for a stranger's.
        std::deque<std::pair<Endpoint::Datagram, Clock::time_point>> inbox;
        Clock::time_point lastStatus{};
        while (!stop_) {
            if (answering_ && sawPdUp && Clock::now() - lastStatus > 1s) {
                send(pd_test::platform_status(DBSERVER_PD_ID, PD_STATUS_UP, DEPLOYMENT_ID));
                lastStatus = Clock::now();
            }
            if (auto d = endpoint_.receive(20ms)) {
                inbox.emplace_back(std::move(*d), Clock::now());
            }
            while (pd_.load() > 0 && !inbox.empty()) {
                handle(inbox.front().first, inbox.front().second);
                inbox.pop_front();
            }
        }
    }

    void handle(const Endpoint::Datagram& d, Clock::time_point at) {
        const Bytes& b = d.bytes;
        if (!from_pd(d.sourcePort)) {
            ++strangers;
            return;
        }
        if (b.size() < TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE) {
            return;
        }
        counters.push_back(static_cast<std::uint16_t>((b[2] << 8) | b[3]));
        const unsigned char* m = b.data() + TRANSPORT_HEADER_SIZE;
        if (m[3] == ELI_DOMAIN_PLATFORM && ELI_read_u32(m + 8) == PLATFORM_STATUS &&
            b.size() == TRANSPORT_HEADER_SIZE + ELI_PLATFORM_STATUS_MESSAGE_SIZE &&
            ELI_read_u32(m + ELI_HEADER_SIZE) == PD_STATUS_UP) {
            sawPdUp = true;
        }
        auto r = pluck_test::parse_request(b);
        if (!r) {
            return;
        }
        requests.push_back({*r, at});
        if (firstRequest_.load() == 0) {
            firstRequest_ = at.time_since_epoch().count();
        }
        if (!answering_) {
            return;
        }
        if (late_) {
            answer(late_->first, late_->second);
            ++lateSent;
            late_.reset();
        }
        const long n = number_of(r->statement).value_or(0);
        const ReplyCase& c = reply_case(n);
        if (c.reply == Reply::Answer) {
            answer(r->sequenceNumber, c.text(n));
        } else if (c.reply == Reply::Late) {
            late_.emplace(r->sequenceNumber, c.text(n));
        }
    }

    Endpoint& endpoint_;
    const bool answering_;
    std::atomic<pid_t> pd_{-1};
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> firstRequest_{0};
    std::optional<std::pair<std::uint32_t, std::string>> late_;  // sent with the next request
    unsigned short counter_ = 0;
    std::thread thread_;
};

// What the module printed: each request line with the outcome line that follows it.
struct Exchange {
    std::string request;
    std::string outcome;
};
struct ModuleOutput {
    std::vector<Exchange> exchanges;
    std::vector<std::string> problems;  // lines out of order
    int infoLines = 0;                  // the two lines of an answer that came too late
    int monitoringOnlyLines = 0;        // "$3_" lines, which belong to the monitoring only
};

using test_support::sanitizer_report;

ModuleOutput parse_output(const std::string& text) {
    ModuleOutput out;
    std::optional<std::string> pending;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(NO_OUTSTANDING) != std::string::npos ||
            line.find(AFTER_TIMEOUT) != std::string::npos) {
            ++out.infoLines;
        }
        if (line.find("$3_") != std::string::npos) {
            ++out.monitoringOnlyLines;
        }
        if (line.rfind("Request: ", 0) == 0) {
            if (pending) {
                out.problems.push_back("no outcome for \"" + *pending + "\"");
            }
            pending = line;
        } else if (line.rfind("Response: ", 0) == 0 || line.rfind("Pluck request failed", 0) == 0) {
            if (!pending) {
                out.problems.push_back("outcome without a request: \"" + line.substr(0, 80) + "\"");
                continue;
            }
            out.exchanges.push_back({*pending, line});
            pending.reset();
        }
    }
    return out;
}

// Requests among the first `handled` that got an answer in time by the test and still
// printed the time-out.
int missed_answers(const ModuleOutput& out, std::size_t handled) {
    int missed = 0;
    for (std::size_t i = 0; i < std::min(out.exchanges.size(), handled); ++i) {
        const long n = static_cast<long>(i);
        missed += reply_case(n).reply == Reply::Answer && out.exchanges[i].outcome == FAILED_LINE;
    }
    return missed;
}

// The first request that breaks the rules of the wire, or nothing.
std::optional<std::string> bad_request(const std::vector<DbServerPlayer::Seen>& seen) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const PluckRequest& r = seen[i].request;
        const std::string stmt = statement(static_cast<long>(i));
        std::ostringstream why;
        if (r.sequenceNumber != i + 1) {
            why << "sequence number " << r.sequenceNumber << ", expected " << i + 1;
        } else if (r.statement != stmt || r.statementSize != stmt.size()) {
            why << "statement \"" << r.statement << "\" (count " << r.statementSize
                << "), expected \"" << stmt << "\"";
        } else if (r.messageSize != ELI_HEADER_SIZE + 4 + stmt.size() ||
                   r.payloadSize != 4 + stmt.size()) {
            why << "message " << r.messageSize << " bytes, payloadSize " << r.payloadSize;
        } else if (r.ecoaMark != ELI_ECOA_MARK || r.version != ELI_VERSION ||
                   r.logicalPlatform != 1 || r.id != PLUCK_OP_UID) {
            why << "header mark " << r.ecoaMark << " version " << r.version << " logicalPlatform "
                << r.logicalPlatform << " ID " << r.id;
        } else if (r.transport0 != 0x31 || r.transportChannel != OWN_PD_ID) {
            why << "transport header " << int(r.transport0) << "," << int(r.transportChannel);
        } else {
            continue;
        }
        return "request " + std::to_string(i) + ": " + why.str();
    }
    return std::nullopt;
}

class PluckPath : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pluck_test::wait_until_free(PORT_DBSERVER_RX) &&
                    pluck_test::wait_until_free(PORT_PF_MANAGER_RX))
            << "the PD's receive ports stay taken by another process";
        dbServer_ = std::make_unique<Endpoint>(PORT_DBSERVER_TX);
        pfManager_ = std::make_unique<Endpoint>(PORT_PF_MANAGER_TX);
        monitor_ = std::make_unique<Endpoint>(MONITORING_PORT);
    }

    void start(bool answering) {
        player_ = std::make_unique<DbServerPlayer>(*dbServer_, answering);
        player_->start();
        pd_ = std::make_unique<pd_test::PdProcess>(PD_PROGRAM);
        player_->watch(pd_->pid());
        watchdog_.watch_child(pd_->pid());
    }

    // Reads the PD's output (so that it never blocks on a full pipe) until `done` or `limit`.
    bool pump_until(const std::function<bool()>& done, milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= until || !pd_->running()) {
                return false;
            }
            pd_->pump(50ms);
        }
        return true;
    }

    // Waits limits: generous, longer under the sanitizers.
    static milliseconds slack(milliseconds plain) {
        return pluck_test::timing_checked() ? plain : 6 * plain;
    }

    pluck_test::Watchdog watchdog_{150s, "the Pluck path test"};
    std::unique_ptr<Endpoint> dbServer_, pfManager_, monitor_;
    std::unique_ptr<DbServerPlayer> player_;
    std::unique_ptr<pd_test::PdProcess> pd_;
};

TEST_F(PluckPath, AnsweringDbServerOverTenSeconds) {
    start(true);
    ASSERT_TRUE(pump_until([&] { return player_->first_request().has_value(); }, slack(5s)))
        << "no request reached dbServer\n"
        << pd_->output();
    const auto first = *player_->first_request();
    pump_until([] { return false; },
               duration_cast<milliseconds>(first + 10s + 300ms - Clock::now()));
    player_->stop();
    // The outcomes of the requests handled and the lines of the last late answers.
    pump_until(
        [&] {
            const ModuleOutput o = parse_output(pd_->output());
            return o.exchanges.size() >= player_->requests.size() &&
                   o.infoLines >= player_->lateSent + missed_answers(o, player_->requests.size());
        },
        slack(1s));
    ASSERT_TRUE(pd_->running()) << pd_->output().substr(0, 4000);
    pd_->stop();

    const auto report = sanitizer_report(pd_->output());
    EXPECT_FALSE(report) << *report;
    const auto& seen = player_->requests;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].request.messageSize, 57u) << "the first request: 20 + 4 + 33 bytes";
    const auto bad = bad_request(seen);
    EXPECT_FALSE(bad) << *bad;
    EXPECT_TRUE(player_->sawPdUp) << "the PD announced itself up to dbServer";
    for (std::size_t i = 0; i < player_->counters.size(); ++i) {
        if (player_->counters[i] != i) {
            ADD_FAILURE() << "datagram " << i << " on the dbServer channel carries counter "
                          << player_->counters[i];
            break;
        }
    }

    // About one request per Tick: 200 at 50 ms, give or take a tenth.
    std::size_t inWindow = 0;
    for (const auto& s : seen) {
        inWindow += s.at - first <= 10s ? 1 : 0;
    }
    const std::size_t ticksIn10s = 10000 / TICK_PERIOD_MS;
    if (pluck_test::timing_checked()) {
        EXPECT_GE(inWindow, ticksIn10s - ticksIn10s / 10);
        EXPECT_LE(inWindow, ticksIn10s + ticksIn10s / 10);
    } else {
        EXPECT_GT(inWindow, 50u);
    }

    const ModuleOutput out = parse_output(pd_->output());
    EXPECT_TRUE(out.problems.empty()) << out.problems.front();
    ASSERT_GE(out.exchanges.size(), 2 * REPLY_CASE_COUNT) << pd_->output().substr(0, 4000);
    // The requests after the player stopped went unanswered: judge those it handled.
    EXPECT_GE(out.exchanges.size(), seen.size()) << "an outcome for every request handled";
    int reported = 0;
    int answered = 0;
    for (std::size_t i = 0; i < std::min(out.exchanges.size(), seen.size()); ++i) {
        const long n = static_cast<long>(i);
        const Exchange& e = out.exchanges[i];
        const ReplyCase& c = reply_case(n);
        const std::string expected = c.printed(n);
        EXPECT_EQ(e.request, "Request: " + statement(n)) << "the n-th Tick asks for n - 1";
        answered += c.reply == Reply::Answer ? 1 : 0;
        // An answer that misses the 10 ms (routine under the sanitizers, rare on a loaded
        // host) must end as a clean time-out; its count is bounded below.
        const bool ok =
            e.outcome == expected || (c.reply == Reply::Answer && e.outcome == FAILED_LINE);
        if (!ok && reported++ < 5) {
            const auto diff =
                std::mismatch(e.outcome.begin(), e.outcome.end(), expected.begin(), expected.end());
            const std::size_t at = static_cast<std::size_t>(diff.first - e.outcome.begin());
            ADD_FAILURE() << "request " << n << " answered with " << c.what << " printed \""
                          << e.outcome.substr(0, 80) << "\" (" << e.outcome.size()
                          << " chars), expected \"" << expected.substr(0, 80) << "\" ("
                          << expected.size() << " chars); they part at " << at << ": \""
                          << e.outcome.substr(at, 80) << "\" vs \"" << expected.substr(at, 80)
                          << "\"";
        }
    }
    EXPECT_EQ(pd_->output().find("Response: late"), std::string::npos)
        << "an answer after the time-out reached the module";
    EXPECT_GT(player_->lateSent, 0);
    const int missed = missed_answers(out, seen.size());
    EXPECT_GE(out.infoLines, player_->lateSent + missed)
        << "one INFO line per answer that came after its time-out";
    if (pluck_test::timing_checked()) {
        EXPECT_LE(missed * 20, answered)
            << missed << " of " << answered << " answers missed the 10 ms time-out";
    }
    ASSERT_FALSE(player_->fullSizeParts.empty());
    for (std::size_t i = 0; i < player_->fullSizeParts.size(); i += 2) {
        EXPECT_EQ(player_->fullSizeParts[i], FRAGMENT_SIZE);
        EXPECT_EQ(player_->fullSizeParts[i + 1], 61u) << "65560 bytes of message: 65503 + 57";
    }

    // The lifecycle of the module instance, at the monitoring endpoint only.
    EXPECT_EQ(out.monitoringOnlyLines, 0) << "a \"$3_\" line on standard output";
    std::vector<std::string> lifecycle;
    while (auto d = monitor_->receive(200ms)) {
        const std::string line(d->bytes.begin(), d->bytes.end());
        if (d->sourcePort == player_->pdSendPort && line.rfind("$3_", 0) == 0) {
            lifecycle.push_back(line);
        }
    }
    const std::string path = MODULE_INSTANCE_PATH;
    EXPECT_EQ(lifecycle,
              (std::vector<std::string>{"$3_" + path + ":READY", "$3_" + path + ":RUNNING"}));
}

TEST_F(PluckPath, SilentDbServerEveryRequestTimesOutAndTheNextAsksForTheNextNumber) {
    constexpr std::size_t wanted = 20;
    start(false);
    ASSERT_TRUE(pump_until([&] { return parse_output(pd_->output()).exchanges.size() >= wanted; },
                           slack(10s)))
        << pd_->output().substr(0, 4000);
    player_->stop();
    pd_->stop();

    const auto report = sanitizer_report(pd_->output());
    EXPECT_FALSE(report) << *report;
    const ModuleOutput out = parse_output(pd_->output());
    EXPECT_TRUE(out.problems.empty()) << out.problems.front();
    for (std::size_t i = 0; i < out.exchanges.size(); ++i) {
        EXPECT_EQ(out.exchanges[i].request, "Request: " + statement(static_cast<long>(i)));
        EXPECT_EQ(out.exchanges[i].outcome, FAILED_LINE) << "request " << i;
    }
    EXPECT_EQ(out.infoLines, 0);
    ASSERT_GE(player_->requests.size(), out.exchanges.size()) << "every request went on the wire";
    const auto bad = bad_request(player_->requests);
    EXPECT_FALSE(bad) << *bad;
}

}  // namespace
