// The incoming path of the real program on its real ports, against a test dbServer and
// platform manager on the loopback: a status naming this PD that sets it down and back up,
// empty datagrams on the dbServer channel, a flood of one malformed kind, forged and hostile
// Pluck answers, a BEGIN on every reassembly slot, a slow dbServer whose late answers all
// keep their lines, a stopped and resumed process, and long answers while another channel is
// flooded with BEGINs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
#include "stall_probe.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using pluck_test::Bytes;
using pluck_test::Endpoint;
using pluck_test::PluckRequest;
using Clock = steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_MEMORY = true;  // shadow memory and quarantine: no RSS figure
#else
constexpr bool SANITIZED_MEMORY = false;
#endif

const std::string FAILED_LINE = "Pluck request failed with errc = 5";
const std::string SUMMARY = "INFO - suppressed ";

int count_of(const std::string& text, const std::string& what, std::size_t from = 0) {
    int n = 0;
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The lines of `text` from byte `from` on.
std::vector<std::string> lines_of(const std::string& text, std::size_t from = 0) {
    std::vector<std::string> out;
    std::istringstream in(text.substr(std::min(from, text.size())));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// How many lines of one kind were written, and how many the summaries say were suppressed;
// the wall-clock stamps of all of them.  `kind` is a text that every line of the kind holds.
struct KindCount {
    long lines = 0;
    long summaries = 0;
    long suppressed = 0;
    double firstStamp = 0;
    double lastStamp = 0;
    long accounted() const { return lines + suppressed; }
};
KindCount count_kind(const std::vector<std::string>& lines, const std::string& kind) {
    KindCount c;
    bool stamped = false;
    for (const std::string& line : lines) {
        if (line.find(kind) == std::string::npos) {
            continue;
        }
        const auto at = line.find(SUMMARY);
        if (at != std::string::npos) {
            ++c.summaries;
            c.suppressed += std::stol(line.substr(at + SUMMARY.size()));
        } else {
            ++c.lines;
        }
        long long s = 0, ns = 0;
        const auto slash = line.find('/');
        if (slash != std::string::npos &&
            std::sscanf(line.c_str() + slash + 1, "%lld %lld", &s, &ns) == 2) {
            const double stamp = static_cast<double>(s) + static_cast<double>(ns) * 1e-9;
            c.firstStamp = stamped ? std::min(c.firstStamp, stamp) : stamp;
            c.lastStamp = stamped ? std::max(c.lastStamp, stamp) : stamp;
            stamped = true;
        }
    }
    return c;
}

using test_support::sanitizer_report;

// The datagram of a whole message that fits one fragment, as the peer `pdID` sends it.
Bytes begin_end(const Bytes& message, ECOA__uint32 pdID, unsigned short counter = 0) {
    Bytes d(TRANSPORT_HEADER_SIZE + message.size());
    d[0] = 0x31;
    d[1] = static_cast<unsigned char>(pdID);
    d[2] = static_cast<unsigned char>(counter >> 8);
    d[3] = static_cast<unsigned char>(counter);
    std::copy(message.begin(), message.end(), d.begin() + TRANSPORT_HEADER_SIZE);
    return d;
}

// Resident memory of process `pid` in bytes, from /proc.
long resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6)) * 1024;
        }
    }
    return -1;
}

// Datagrams the kernel dropped for the sockets of `pid` bound to `port` (buffer full).
long socket_drops(pid_t pid, int port) {
    const std::set<int> ports = pluck_test::udp_ports_of(pid);
    if (ports.count(port) == 0) {
        return 0;
    }
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    long drops = 0;
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream in(line);
        std::string sl, local;
        in >> sl >> local;
        if (local.size() >= 5 && local.substr(local.size() - 5) == hexPort) {
            std::string last;
            for (std::string field; in >> field;) {
                last = field;
            }
            drops += std::stol(last);
        }
    }
    return drops;
}

// Plays dbServer on its own thread: takes the PD's datagrams, answers each request with what
// `reply` sends (through the helpers below), and records when requests and the PD's own
// statuses arrived.
class DbServer {
  public:
    using Reply = std::function<void(DbServer&, const PluckRequest&, long n)>;

    DbServer(Endpoint& endpoint, Endpoint& pfEndpoint, pid_t pd, Reply reply)
        : endpoint_(endpoint), pf_(pfEndpoint), pd_(pd), reply_(std::move(reply)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~DbServer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    //! \brief A whole message as dbServer sends it, on its channel.
    void send(const Bytes& message) {
        std::lock_guard<std::mutex> lock(sendMutex_);  // the test's thread sends too
        for (const Bytes& d : pluck_test::dbserver_fragments(message, &counter_)) {
            endpoint_.send_to(PORT_DBSERVER_RX, d);
        }
    }
    //! \brief The same message, cut as dbServer cuts it, sent to the platform manager's port.
    void send_on_pf_port(const Bytes& message) {
        std::lock_guard<std::mutex> lock(sendMutex_);
        for (const Bytes& d : pluck_test::dbserver_fragments(message, &counter_)) {
            pf_.send_to(PORT_PF_MANAGER_RX, d);
        }
    }
    void answer(std::uint32_t seq, const std::string& text) {
        send(pd_test::service_message(PLUCK_OP_UID, seq, pd_test::sql_string(text)));
    }

    std::vector<Clock::time_point> request_times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requestTimes_;
    }
    std::size_t requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requestTimes_.size();
    }
    //! \brief The first request that arrived after `t`, if any.
    std::optional<Clock::time_point> first_request_after(Clock::time_point t) {
        for (const auto& at : request_times()) {
            if (at > t) {
                return at;
            }
        }
        return std::nullopt;
    }

  private:
    bool from_pd(int port) {
        if (pdPort_ < 0 && pluck_test::udp_ports_of(pd_).count(port) != 0) {
            pdPort_ = port;
        }
        return port == pdPort_;
    }

    void loop() {
        pluck_test::run_at_pd_priority();
        long n = 0;
        while (!stop_) {
            auto d = endpoint_.receive(20ms);
            if (!d || !from_pd(d->sourcePort)) {
                continue;
            }
            const auto r = pluck_test::parse_request(d->bytes);
            if (!r) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requestTimes_.push_back(Clock::now());
            }
            reply_(*this, *r, n++);
        }
    }

    Endpoint& endpoint_;
    Endpoint& pf_;
    const pid_t pd_;
    const Reply reply_;
    std::atomic<bool> stop_{false};
    int pdPort_ = -1;
    std::mutex sendMutex_;
    unsigned short counter_ = 0;
    std::mutex mutex_;
    std::vector<Clock::time_point> requestTimes_;
    std::thread thread_;
};

class Incoming : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pluck_test::wait_until_free(PORT_DBSERVER_RX) &&
                    pluck_test::wait_until_free(PORT_PF_MANAGER_RX))
            << "the PD's receive ports stay taken by another process";
        dbEndpoint_ = std::make_unique<Endpoint>(PORT_DBSERVER_TX);
        pfEndpoint_ = std::make_unique<Endpoint>(PORT_PF_MANAGER_TX);
        monitor_ = std::make_unique<Endpoint>(MONITORING_PORT);
    }
    void TearDown() override {
        if (db_) {
            db_->stop();
        }
        if (pd_) {
            pd_->stop();
            const auto report = sanitizer_report(pd_->output());
            EXPECT_FALSE(report) << *report;
        }
    }

    //! \brief Starts the PD and a dbServer that answers each request with `reply`.
    void start(DbServer::Reply reply) {
        pd_ = std::make_unique<pd_test::PdProcess>(PD_PROGRAM);
        watchdog_.watch_child(pd_->pid());
        db_ = std::make_unique<DbServer>(*dbEndpoint_, *pfEndpoint_, pd_->pid(), std::move(reply));
    }
    static DbServer::Reply rows() {
        return [](DbServer& db, const PluckRequest& r, long n) {
            db.answer(r.sequenceNumber, "row " + std::to_string(n));
        };
    }

    // Reads the PD's output (so that it never blocks on a full pipe) until `done` or `limit`.
    bool pump_until(const std::function<bool()>& done, milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= until || !pd_->running()) {
                return false;
            }
            pd_->pump(20ms);
        }
        return true;
    }
    void pump_for(milliseconds d) {
        pump_until([] { return false; }, d);
    }
    bool wait_for_responses(int n, std::size_t from = 0) {
        return pump_until([&] { return count_of(pd_->output(), "Response: ", from) >= n; },
                          slack(10s));
    }
    //! \brief Waits for a PD status `status` that the PD sends to the platform manager.
    bool status_to_pf(ECOA__uint32 status, milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            pd_->pump(0ms);
            auto d = pfEndpoint_->receive(20ms);
            if (d && d->bytes.size() == TRANSPORT_HEADER_SIZE + ELI_PLATFORM_STATUS_MESSAGE_SIZE &&
                d->bytes[1] == OWN_PD_ID &&
                ELI_read_u32(d->bytes.data() + TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE) == status) {
                return true;
            }
        }
        return false;
    }
    static milliseconds slack(milliseconds plain) {
        return pluck_test::timing_checked() ? plain : 6 * plain;
    }

    pluck_test::Watchdog watchdog_{110s, "the incoming path test"};
    std::unique_ptr<Endpoint> dbEndpoint_, pfEndpoint_, monitor_;
    std::unique_ptr<pd_test::PdProcess> pd_;
    std::unique_ptr<DbServer> db_;
};

// The platform manager sets this PD down and then up again by a status naming it: requests
// stop while it is down and resume within one Tick of the status 1.  A status naming it with
// another value, or on the dbServer channel, is dropped with its line.
TEST_F(Incoming, StatusNamingThisPdSetsItDownAndBackUp) {
    start(rows());
    ASSERT_TRUE(wait_for_responses(3)) << pd_->output().substr(0, 4000);

    unsigned short pfCounter = 0;
    pfEndpoint_->send_to(PORT_PF_MANAGER_RX,
                         begin_end(pd_test::platform_status(OWN_PD_ID, PD_STATUS_DOWN, 0),
                                   PF_MANAGER_PD_ID, pfCounter++));
    ASSERT_TRUE(status_to_pf(PD_STATUS_DOWN, slack(2s))) << "this PD announces its status 0";
    const auto down = Clock::now();
    pump_for(400ms);
    const std::size_t whileDown = pd_->output().size();
    pump_for(300ms);
    const auto quietFrom = down + 150ms;  // a request already on its way may still arrive
    EXPECT_FALSE(db_->first_request_after(quietFrom)) << "no request leaves while this PD is down";
    EXPECT_GE(count_of(pd_->output(), FAILED_LINE, whileDown), 2);

    pfEndpoint_->send_to(PORT_PF_MANAGER_RX,
                         begin_end(pd_test::platform_status(OWN_PD_ID, PD_STATUS_UP, 0),
                                   PF_MANAGER_PD_ID, pfCounter++));
    const auto up = Clock::now();
    ASSERT_TRUE(status_to_pf(PD_STATUS_UP, slack(2s))) << "this PD announces its status 1";
    ASSERT_TRUE(pump_until([&] { return db_->first_request_after(up).has_value(); }, slack(2s)))
        << "requests did not resume\n"
        << pd_->output().substr(whileDown, 3000);
    const auto resumed = *db_->first_request_after(up) - up;
    if (pluck_test::timing_checked()) {
        EXPECT_LE(resumed, std::chrono::milliseconds(TICK_PERIOD_MS) + 100ms)
            << "within one Tick, with room for a busy host";
    }
    const std::size_t afterUp = pd_->output().size();
    EXPECT_TRUE(wait_for_responses(3, afterUp)) << "answers are printed again";

    // What else names this PD changes nothing.
    std::size_t mark = pd_->output().size();
    pfEndpoint_->send_to(PORT_PF_MANAGER_RX, begin_end(pd_test::platform_status(OWN_PD_ID, 94, 0),
                                                       PF_MANAGER_PD_ID, pfCounter++));
    db_->send(pd_test::platform_status(OWN_PD_ID, PD_STATUS_DOWN, 0));
    for (const std::string& line : std::vector<std::string>{
             std::string(
                 "ERROR - ELI_In dropped a status 94 naming this PD: only 0 and 1 are taken\n"),
             "ERROR - ELI_In dropped a status 0 naming this PD: it came on VC " +
                 std::to_string(VC_DBSERVER_RX) + ", not the platform manager's\n"}) {
        EXPECT_TRUE(pd_->wait_for_text(line, mark, slack(2s))) << line;
    }
    mark = pd_->output().size();
    EXPECT_TRUE(wait_for_responses(3, mark)) << "still answering";
    EXPECT_EQ(count_of(pd_->output(), FAILED_LINE, mark), 0);
}

// An empty datagram every 100 ms on the dbServer channel costs no answer: it gives its line
// and the receive goes on at once.
TEST_F(Incoming, EmptyDatagramsOnTheDbServerChannelCostNoAnswers) {
    start(rows());
    ASSERT_TRUE(wait_for_responses(3)) << pd_->output().substr(0, 4000);

    const std::size_t from = pd_->output().size();
    std::atomic<bool> stop{false};
    std::thread emptyEvery100ms([&] {
        while (!stop) {
            dbEndpoint_->send_to(PORT_DBSERVER_RX, {});
            std::this_thread::sleep_for(100ms);
        }
    });
    pump_for(4s);
    stop = true;
    emptyEvery100ms.join();
    pump_for(200ms);

    const std::string& out = pd_->output();
    const int answered = count_of(out, "Response: row ", from);
    const int failed = count_of(out, FAILED_LINE, from);
    EXPECT_GE(count_of(out, "failed to receive message - errno = ", from), 1)
        << "an empty datagram still gives its line";
    RecordProperty("answered", answered);
    RecordProperty("timed_out", failed);
    ASSERT_GT(answered + failed, 10) << out.substr(from, 3000);
    if (pluck_test::timing_checked()) {
        EXPECT_GE(answered * 100, (answered + failed) * 95)
            << answered << " of " << answered + failed << " requests answered";
    } else {
        EXPECT_GT(answered, 0);
    }
}

// A flood of one malformed kind reaches standard output and the monitoring endpoint at most
// 10 times a second, plus one summary line a second; every datagram read is accounted for.
TEST_F(Incoming, FloodOfOneMalformedKindIsRateLimitedOnBothSinks) {
    start(rows());
    ASSERT_TRUE(wait_for_responses(2)) << pd_->output().substr(0, 4000);
    while (monitor_->receive(0ms)) {
    }

    const std::string kind = "reassemble ERROR - END received before BEGIN";
    const std::size_t from = pd_->output().size();
    const Bytes endBeforeBegin = {0x21, 0x00, 0, 0, 1, 2, 3};
    int sent = 0;
    const auto floodEnd = Clock::now() + 3s;
    while (Clock::now() < floodEnd) {
        for (int i = 0; i < 4; ++i, ++sent) {
            pfEndpoint_->send_to(PORT_PF_MANAGER_RX, endBeforeBegin);
        }
        pd_->pump(0ms);
        std::this_thread::sleep_for(1ms);
    }
    const long dropped = socket_drops(pd_->pid(), PORT_PF_MANAGER_RX);
    // The last second's count comes with the next line of the PD (at the latest its status
    // loop's, every 5 s).
    KindCount out;
    pump_until(
        [&] {
            out = count_kind(lines_of(pd_->output(), from), kind);
            return out.accounted() >= sent - dropped;
        },
        slack(8s));
    std::vector<std::string> datagrams;
    while (auto d = monitor_->receive(100ms)) {
        datagrams.emplace_back(d->bytes.begin(), d->bytes.end());
    }
    const KindCount sentOut = count_kind(datagrams, kind);

    RecordProperty("sent", sent);
    RecordProperty("lines", static_cast<int>(out.lines));
    RecordProperty("summaries", static_cast<int>(out.summaries));
    RecordProperty("datagrams", static_cast<int>(sentOut.lines + sentOut.summaries));
    EXPECT_GT(sent, 1000);
    EXPECT_GE(out.accounted(), sent - dropped) << "every datagram read shows in a line or a count";
    EXPECT_LE(out.accounted(), sent);
    EXPECT_GE(out.lines, 10);
    EXPECT_GE(out.summaries, 2);
    const double span = out.lastStamp - out.firstStamp;
    const long windows = static_cast<long>(span) + 1;
    EXPECT_LE(out.lines, 10 * windows) << "over " << span << " s";
    EXPECT_LE(out.summaries, windows + 1) << "over " << span << " s";
    // The monitoring endpoint gets the same lines (datagrams may be lost on a busy host).
    EXPECT_LE(sentOut.lines, 10 * windows);
    EXPECT_LE(sentOut.summaries, windows + 1);
    EXPECT_GE(sentOut.lines, 1);
    EXPECT_GE(count_of(pd_->output(), "Response: row ", from), 20) << "still answering";
}

// Sequence numbers are easy to guess: answers forged on the platform manager's port are
// dropped with their lines, never printed; an answer's control characters reach the terminal
// escaped.
TEST_F(Incoming, ForgedAnswersAreDroppedAndControlCharactersPrintEscaped) {
    start([](DbServer& db, const PluckRequest& r, long n) {
        const std::uint32_t seq = r.sequenceNumber;
        if (n % 2 == 0) {
            db.send_on_pf_port(pd_test::service_message(
                PLUCK_OP_UID, seq,
                pd_test::sql_string("forged on the pf port " + std::to_string(n))));
            std::this_thread::sleep_for(1ms);  // the forgery comes first
            db.answer(seq, "row " + std::to_string(n));
        } else {
            db.answer(seq, "\x1b[2J\x1b[1;1H\rRequest: injected " + std::to_string(n));
        }
    });
    ASSERT_TRUE(wait_for_responses(20)) << pd_->output().substr(0, 4000);
    db_->stop();
    pump_for(200ms);

    const std::string& out = pd_->output();
    EXPECT_EQ(out.find("Response: forged"), std::string::npos) << "a forgery was printed";
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "an escape character reached the terminal";
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_GE(count_of(out, "Response: row "), 5);
    EXPECT_GE(count_of(out, "Response: \\x1b[2J\\x1b[1;1H\\x0dRequest: injected "), 5);
    EXPECT_GE(count_of(out, "ERROR - ELI_In dropped Pluck response "), 4);
    EXPECT_GE(
        count_of(out, ": it came on VC " + std::to_string(VC_PF_MANAGER_RX) + ", not dbServer's\n"),
        4);
}

// The sender field of an answer is dbServer's to fill: a dbServer that names another logical
// platform in its header, on its own channel, has every answer taken.
TEST_F(Incoming, AnswersOnDbServersChannelAreTakenWhateverSenderTheyName) {
    const std::uint32_t senders[] = {PF_MANAGER_PD_ID, OWN_PD_ID, 77};
    start([=](DbServer& db, const PluckRequest& r, long n) {  // outlives the test body on a failure
        const std::uint32_t sender = senders[n % 3];
        db.send(pd_test::service_message(PLUCK_OP_UID, r.sequenceNumber,
                                         pd_test::sql_string("naming PD " + std::to_string(sender) +
                                                             " row " + std::to_string(n)),
                                         sender));
    });
    ASSERT_TRUE(wait_for_responses(15)) << pd_->output().substr(0, 4000);
    const std::size_t served = pd_->output().size();
    db_->stop();
    pump_for(200ms);

    const std::string& out = pd_->output();
    EXPECT_EQ(count_of(out, "ERROR - ELI_In dropped Pluck response "), 0) << out.substr(0, 4000);
    // While dbServer served, only a request whose answer a busy host brought too late may
    // fail (once it stopped, every Tick's request fails).
    EXPECT_LE(count_of(out.substr(0, served), FAILED_LINE),
              count_of(out, "Response: naming PD ") / 4);
    for (const std::uint32_t sender : senders) {
        EXPECT_GE(count_of(out, "Response: naming PD " + std::to_string(sender) + " row "), 3)
            << "answers naming PD " << sender;
    }
}

// One hostile BEGIN on every reassembly slot: resident memory stays within the budget for
// unfinished messages and a small margin, every BEGIN shows in a line (refused for the
// budget or freed for its age, its own or counted by a summary), and a genuine five-fragment
// answer still arrives.
TEST_F(Incoming, BeginOnEverySlotStaysWithinTheBudget) {
    std::atomic<bool> fiveFragments{false};
    start([&](DbServer& db, const PluckRequest& r, long n) {
        if (!fiveFragments) {
            db.answer(r.sequenceNumber, "row " + std::to_string(n));
            return;
        }
        // A text the module prints, then padding: 4 full fragments and an END.
        Bytes payload = pd_test::sql_string("five fragments " + std::to_string(n));
        payload.resize(4 * PAYLOAD_SIZE + 1000 - ELI_HEADER_SIZE, 0);
        db.send(pd_test::service_message(PLUCK_OP_UID, r.sequenceNumber, payload));
    });
    ASSERT_TRUE(wait_for_responses(3)) << pd_->output().substr(0, 4000);
    pump_for(300ms);
    const long before = resident_bytes(pd_->pid());
    ASSERT_GT(before, 0);

    // A full BEGIN announcing the largest message, from every (platform id, channel id).
    Bytes begin(FRAGMENT_SIZE, 0x5A);
    begin[4] = 0xEC;
    begin[5] = 0x0A;
    const std::uint32_t payloadSize = 5 * PAYLOAD_SIZE - ELI_HEADER_SIZE;
    for (int i = 0; i < 4; ++i) {
        begin[4 + 12 + i] = static_cast<unsigned char>(payloadSize >> (24 - 8 * i));
    }
    const std::size_t from = pd_->output().size();
    long most = before;
    int sent = 0;
    for (unsigned plid = 0; plid < 16; ++plid) {
        for (unsigned ch = 0; ch < 256; ++ch, ++sent) {
            begin[0] = static_cast<unsigned char>(plid);  // BEGIN
            begin[1] = static_cast<unsigned char>(ch);
            (sent % 2 ? *dbEndpoint_ : *pfEndpoint_)
                .send_to(sent % 2 ? PORT_DBSERVER_RX : PORT_PF_MANAGER_RX, begin);
            if (sent % 4 == 3) {
                pd_->pump(0ms);
                std::this_thread::sleep_for(1ms);  // within the socket buffers
            }
            if (sent % 64 == 0) {
                most = std::max(most, resident_bytes(pd_->pid()));
            }
        }
    }
    pump_for(300ms);
    most = std::max(most, resident_bytes(pd_->pid()));
    const long dropped =
        socket_drops(pd_->pid(), PORT_PF_MANAGER_RX) + socket_drops(pd_->pid(), PORT_DBSERVER_RX);

    // Past the age limit, a genuine answer of five fragments frees the stale ones and arrives.
    pump_for(1200ms);
    const std::size_t beforeFive = pd_->output().size();
    fiveFragments = true;
    EXPECT_TRUE(pump_until(
        [&] { return count_of(pd_->output(), "Response: five fragments ", beforeFive) >= 1; },
        slack(5s)))
        << pd_->output().substr(beforeFive, 3000);
    fiveFragments = false;

    const std::string refused =
        "reassemble ERROR - BEGIN dropped: unfinished messages would "
        "hold more than 4194304 bytes";
    // A BEGIN that was taken is freed later: for its age, or by the next message of its
    // slot (dbServer's answers share one slot with a hostile BEGIN).
    const std::string freed = "without its END";
    const std::string second = "received a 2nd message from same sender without completing 1st!";
    KindCount refusedCount, freedCount, secondCount;
    const auto accounted = [&] {
        return refusedCount.accounted() + freedCount.accounted() + secondCount.accounted();
    };
    pump_until(
        [&] {
            const auto lines = lines_of(pd_->output(), from);
            refusedCount = count_kind(lines, refused);
            freedCount = count_kind(lines, freed);
            secondCount = count_kind(lines, second);
            return accounted() >= sent - dropped;
        },
        slack(8s));
    EXPECT_GE(accounted(), sent - dropped)
        << refusedCount.accounted() << " refused, " << freedCount.accounted() << " freed, "
        << secondCount.accounted() << " replaced, " << dropped << " dropped by the kernel";
    EXPECT_LE(accounted(), sent);
    EXPECT_GT(refusedCount.accounted(), 3000);
    EXPECT_LE(refusedCount.lines,
              10 * (static_cast<long>(refusedCount.lastStamp - refusedCount.firstStamp) + 1));
    RecordProperty("resident_kB_before", static_cast<int>(before / 1024));
    RecordProperty("resident_kB_at_most", static_cast<int>(most / 1024));
    if (!SANITIZED_MEMORY) {
        constexpr long BUDGET = 4 * 1024 * 1024;
        constexpr long MARGIN = 4 * 1024 * 1024;
        EXPECT_LE(most - before, BUDGET + MARGIN)
            << "resident " << before / 1024 << " kB before, " << most / 1024 << " kB at most";
    }
    EXPECT_TRUE(pd_->running());
}

}  // namespace

namespace {

const std::string LATE_LINE =
    "INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST";

std::vector<std::string> drain(Endpoint& monitor) {
    std::vector<std::string> datagrams;
    while (auto d = monitor.receive(100ms)) {
        datagrams.emplace_back(d->bytes.begin(), d->bytes.end());
    }
    return datagrams;
}

// A dbServer that answers every request 15 ms late, as a slow but well-behaved one does: every
// late answer leaves its line on both sinks, none folded into a summary.  A flood of such
// answers (forged, with sequence numbers never used) is still held to a bounded rate.
TEST_F(Incoming, SlowDbServerKeepsEveryLateAnswerLineAndItsFloodIsBounded) {
    // Shared: the reply runs on the dbServer thread until it is stopped, even past a failure.
    const auto answered = std::make_shared<std::atomic<long>>(0);
    std::atomic<long>& answers = *answered;
    start([answered](DbServer& db, const PluckRequest& r, long) {
        std::this_thread::sleep_for(15ms);
        db.answer(r.sequenceNumber, "late");
        ++*answered;
    });
    const std::size_t from = pd_->output().size();
    ASSERT_TRUE(pump_until([&] { return answers.load() >= 60; }, slack(20s)))
        << answers.load() << " answers\n"
        << pd_->output().substr(0, 4000);
    db_->stop();
    pump_for(500ms);
    const std::vector<std::string> datagrams = drain(*monitor_);

    // An answer that beat a late time-out is printed instead of its line.
    const long printed = count_of(pd_->output(), "Response: late", from);
    const KindCount out = count_kind(lines_of(pd_->output(), from), LATE_LINE);
    const KindCount sent = count_kind(datagrams, LATE_LINE);
    RecordProperty("answers", static_cast<int>(answers.load()));
    RecordProperty("late_lines", static_cast<int>(out.lines));
    EXPECT_GE(out.lines, 30) << "most answers come after the 10 ms time-out";
    EXPECT_EQ(out.lines + printed, answers.load()) << "every late answer has its line";
    EXPECT_EQ(out.summaries, 0);
    EXPECT_EQ(sent.lines, out.lines) << "and its datagram";
    EXPECT_EQ(sent.summaries, 0);

    // The flood: forged late answers as fast as the PD takes them, for 2 s.
    const std::size_t floodFrom = pd_->output().size();
    int forged = 0;
    const auto floodEnd = Clock::now() + 2s;
    while (Clock::now() < floodEnd) {
        for (int i = 0; i < 4; ++i, ++forged) {
            db_->answer(static_cast<std::uint32_t>(0x40000000 + forged), "forged");
        }
        pd_->pump(0ms);
        std::this_thread::sleep_for(1ms);
    }
    const long dropped = socket_drops(pd_->pid(), PORT_DBSERVER_RX);
    KindCount flood;
    pump_until(
        [&] {
            flood = count_kind(lines_of(pd_->output(), floodFrom), LATE_LINE);
            return flood.accounted() >= forged - dropped;
        },
        slack(8s));
    EXPECT_GT(forged, 1000);
    EXPECT_GE(flood.accounted(), forged - dropped);
    EXPECT_GE(flood.summaries, 1);
    const long windows = static_cast<long>(flood.lastStamp - flood.firstStamp) + 1;
    EXPECT_LE(flood.lines, 100 * windows) << "a flood of notices stays bounded";
    EXPECT_EQ(pd_->output().find("Response: forged", floodFrom), std::string::npos);
}

// The whole PD stopped for 3 s (as a paused machine is): afterwards one Tick, one line that
// says how many releases were skipped, no burst of requests and no queue full line, and the
// requests go on in the schedule's phase.
TEST_F(Incoming, StallOfTheProcessRaisesOneTickAndSaysHowManyWereSkipped) {
    start(rows());
    ASSERT_TRUE(wait_for_responses(5)) << pd_->output().substr(0, 4000);
    pump_for(300ms);
    const auto before = db_->request_times();
    ASSERT_GE(before.size(), 5u);

    ASSERT_EQ(kill(pd_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(3s);
    const std::size_t from = pd_->output().size();
    const Clock::time_point resumed = Clock::now();
    const test_support::StallProbe probe;  // whether the host kept time while we look
    ASSERT_EQ(kill(pd_->pid(), SIGCONT), 0);
    pump_for(1500ms);
    ASSERT_TRUE(pd_->running()) << "the PD ended with wait status "
                                << pd_->wait_status().value_or(-1) << "\n"
                                << pd_->output().substr(from, 3000);

    const std::string out = pd_->output().substr(from);
    // One line for the stall.  A host that itself holds the process off for a period or
    // more (a busy virtual machine) makes lines of its own, of tens of milliseconds.
    const std::string lead = "INFO - Ticker late by ";
    const std::string marker = " missed release(s) skipped, one Tick raised\n";
    long stallLines = 0;
    long skipped = -1;
    for (auto at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
        const long lateMs = std::stol(out.substr(at + lead.size()));
        const auto end = out.find(marker, at);
        ASSERT_NE(end, std::string::npos) << out.substr(at, 200);
        if (lateMs >= 1000) {
            ++stallLines;
            skipped = std::stol(out.substr(out.rfind(": ", end) + 2));
        }
    }
    EXPECT_EQ(stallLines, 1) << out.substr(0, 3000);
    const long periodMs = TICK_PERIOD_MS;
    EXPECT_GE(skipped, 2000 / periodMs) << "3 s of releases, one every " << periodMs << " ms";
    EXPECT_LE(skipped, 4000 / periodMs) << "3 s of releases, one every " << periodMs << " ms";
    EXPECT_EQ(count_of(out, "Queue Full for Tick in Client2 modClientInst"), 0);

    std::vector<Clock::time_point> after;
    for (const auto& t : db_->request_times()) {
        if (t > resumed) {
            after.push_back(t);
        }
    }
    long inHalfASecond = 0;
    for (const auto& t : after) {
        inHalfASecond += t < resumed + 500ms ? 1 : 0;
    }
    RecordProperty("requests_in_half_a_second", static_cast<int>(inHalfASecond));
    EXPECT_GE(after.size(), 5u);
    EXPECT_LE(inHalfASecond, 500 / periodMs + 3)
        << "one Tick for the stall, then one every " << periodMs << " ms";
    if (test_support::answer_times_checked(probe) && after.size() >= 3) {
        // The Ticks after the stall's own keep the phase of those before it (within a fifth
        // of the period).
        const long long periodUs = periodMs * 1000;
        const auto phase = [&](Clock::time_point t) {
            const long long us = duration_cast<microseconds>(t - before.front()).count();
            const long long r = us % periodUs;
            return std::min(r, periodUs - r);
        };
        for (std::size_t i = 1; i < after.size(); ++i) {
            EXPECT_LE(phase(after[i]), periodUs / 5) << "request " << i << " after the stall";
        }
    }
}

// 65536-character answers on the dbServer channel while the platform manager's channel is
// flooded with full-size BEGINs on slots of their own, each announcing a two-fragment message
// and sent again before it could age: the flood fills what the channels share, and the
// answers are still put together in the dbServer channel's own room.
TEST_F(Incoming, FloodOfBeginsOnOneChannelLeavesLongAnswersOnTheOther) {
    const std::string padding(65536, 'x');
    // By value: the reply runs on the dbServer thread until TearDown stops it.
    start([padding](DbServer& db, const PluckRequest& r, long n) {
        std::string text = "long " + std::to_string(n) + " ";
        text += padding.substr(0, 65536 - text.size());
        db.answer(r.sequenceNumber, text);
    });
    ASSERT_TRUE(wait_for_responses(2)) << pd_->output().substr(0, 4000);

    Bytes begin(FRAGMENT_SIZE, 0x5A);
    begin[4] = 0xEC;
    begin[5] = 0x0A;
    const std::uint32_t payloadSize = 65560 - ELI_HEADER_SIZE;
    for (int i = 0; i < 4; ++i) {
        begin[4 + 12 + i] = static_cast<unsigned char>(payloadSize >> (24 - 8 * i));
    }
    std::atomic<bool> flooding{true};
    std::atomic<long> begins{0};
    std::thread flood([&] {
        while (flooding) {
            for (unsigned ch = 100; ch < 180 && flooding; ++ch) {
                begin[0] = 9;  // BEGIN of platform 9
                begin[1] = static_cast<unsigned char>(ch);
                pfEndpoint_->send_to(PORT_PF_MANAGER_RX, begin);
                if (++begins % 4 == 0) {
                    std::this_thread::sleep_for(1ms);  // within the socket buffer
                }
            }
            std::this_thread::sleep_for(150ms);
        }
    });
    pump_for(500ms);  // the flood has filled the shared room
    const std::size_t from = pd_->output().size();
    const std::size_t requestsBefore = db_->requests();
    pump_for(3s);
    const long requests = static_cast<long>(db_->requests() - requestsBefore);
    const long answered = count_of(pd_->output(), "Response: long ", from);
    const long refused = count_of(pd_->output(), "BEGIN dropped: unfinished messages", from);
    flooding = false;
    flood.join();

    RecordProperty("requests", static_cast<int>(requests));
    RecordProperty("answered", static_cast<int>(answered));
    RecordProperty("flood_begins", static_cast<int>(begins.load()));
    EXPECT_GE(refused, 1) << "the flood filled the shared room";
    EXPECT_GE(requests, 20);
    EXPECT_GE(answered, pluck_test::timing_checked() ? requests / 2 : 3)
        << answered << " of " << requests << " requests answered";
    EXPECT_TRUE(pd_->running());
}

}  // namespace
