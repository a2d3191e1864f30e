// Reordered and duplicated fragments of 65536-character answers: a relay between pdBravo and
// dbServer turns each answer into one of 65536 characters (the real row, then a filler that
// names the request's sequence number), cuts it into its two fragments and sends them in one
// of several wrong orders.  Each answer is delivered once, exactly as sent, or refused with
// its line and ends in a time-out; never printed corrupted.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ELI_Message.h"
#include "client_lines.h"
#include "deployment_table.h"
#include "fault_deployment.h"
#include "fragment.h"
#include "network_namespace.h"
#include "stall_probe.h"
#include "udp_peer.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using pd_test::Bytes;

namespace {

const auto& TARGET = deployment::clients[1];
constexpr std::size_t ANSWER_CHARACTERS = 65536;
// Where dbServer listens for and answers the target while the relay holds its ports; any
// ports do inside the scenario's own network namespace.
const int DB_LISTEN = TARGET.PORT_DBSERVER_TX + 1000;
const int DB_ANSWERS = TARGET.PORT_DBSERVER_RX + 1000;

enum Piece { B, E };  // BEGIN and END of an answer of two fragments

struct Pattern {
    const char* name;
    std::vector<Piece> order;
    bool delivered;  // whether the answer reaches the module
};

// Taken in turn by sequence number.  A refused answer leaves its BEGIN behind in two of them,
// so the next answer also meets the "2nd message" refusal first.
const std::vector<Pattern> PATTERNS = {
    {"in order", {B, E}, true},
    {"END first", {E, B}, false},
    {"BEGIN twice", {B, B, E}, true},
    {"END twice", {B, E, E}, true},
    {"whole answer twice", {B, E, B, E}, true},
    {"stray END, then in order", {E, B, E}, true},
    {"BEGIN only", {B}, false},
};

// The 65536 characters sent for the answer `row` to request `seq`.
std::string long_answer(const std::string& row, std::uint32_t seq) {
    std::string text = row;
    const std::string token = "~" + std::to_string(seq);
    while (text.size() < ANSWER_CHARACTERS) {
        text += token;
    }
    text.resize(ANSWER_CHARACTERS);
    return text;
}

// The sequence number that a long answer names, from its filler.
std::uint32_t named_sequence(const std::string& text) {
    const auto at = text.rfind('~', text.size() - 12);
    return at == std::string::npos
               ? 0
               : static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + 1, nullptr, 10));
}

class FragmentRelay {
  public:
    FragmentRelay() : fromClient_(TARGET.PORT_DBSERVER_TX), fromDb_(DB_ANSWERS), out_(0) {
        thread_ = std::thread([this] { run(); });
    }
    ~FragmentRelay() {
        stop_ = true;
        thread_.join();
    }

    struct Sent {
        std::string text;
        std::size_t pattern;
    };
    std::map<std::uint32_t, Sent> sent() {
        std::lock_guard<std::mutex> g(lock_);
        return sent_;
    }

  private:
    void run() {
        while (!stop_) {
            if (auto d = fromClient_.receive(5ms)) {
                out_.send_datagram(DB_LISTEN, *d);
            }
            while (auto d = fromDb_.receive(0ms)) {
                answer(*d);
            }
        }
    }

    void answer(const Bytes& d) {
        const bool whole = d.size() >= TRANSPORT_HEADER_SIZE + ELI_HEADER_SIZE + 4 &&
                           (d[0] & FRAGMENT_PART_MASK) == FRAGMENT_BEGIN_END;
        const Bytes m = whole ? pd_test::eli_content(d) : Bytes{};
        if (!whole || m[3] != ELI_DOMAIN_SERVICE_OPERATION) {
            out_.send_datagram(TARGET.PORT_DBSERVER_RX, d);  // statuses pass unchanged
            return;
        }
        const std::uint32_t seq = ELI_read_u32(m.data() + 16);
        const std::uint32_t count = ELI_read_u32(m.data() + ELI_HEADER_SIZE);
        const std::string row(m.begin() + ELI_HEADER_SIZE + 4,
                              m.begin() + ELI_HEADER_SIZE + 4 +
                                  std::min<std::size_t>(count, m.size() - ELI_HEADER_SIZE - 4));
        const std::string text = long_answer(row, seq);
        const std::size_t pattern = seq % PATTERNS.size();
        {
            std::lock_guard<std::mutex> g(lock_);
            sent_[seq] = {text, pattern};
        }

        Bytes message(m.begin(), m.begin() + ELI_HEADER_SIZE);
        ELI_write_u32(message.data() + 12, static_cast<std::uint32_t>(4 + text.size()));
        message.resize(ELI_HEADER_SIZE + 4);
        ELI_write_u32(message.data() + ELI_HEADER_SIZE, static_cast<std::uint32_t>(text.size()));
        message.insert(message.end(), text.begin(), text.end());
        // Two fragments with dbServer's platform and channel ids: BEGIN full, END the rest.
        auto piece = [&](Piece p) {
            const std::size_t first = p == B ? 0 : PAYLOAD_SIZE;
            const std::size_t last = p == B ? PAYLOAD_SIZE : message.size();
            Bytes f(TRANSPORT_HEADER_SIZE + last - first);
            f[0] = static_cast<unsigned char>((d[0] & FRAGMENT_PLATFORM_ID_MASK) |
                                              (p == B ? FRAGMENT_BEGIN : FRAGMENT_END));
            f[1] = d[1];
            f[2] = static_cast<unsigned char>(counter_ >> 8);
            f[3] = static_cast<unsigned char>(counter_ & 0xFF);
            ++counter_;
            std::copy(message.begin() + static_cast<long>(first),
                      message.begin() + static_cast<long>(last), f.begin() + TRANSPORT_HEADER_SIZE);
            return f;
        };
        for (Piece p : PATTERNS[pattern].order) {
            out_.send_datagram(TARGET.PORT_DBSERVER_RX, piece(p));
        }
    }

    pd_test::UdpPeer fromClient_, fromDb_, out_;
    std::atomic<bool> stop_{false};
    std::uint16_t counter_ = 0;
    std::mutex lock_;
    std::map<std::uint32_t, Sent> sent_;
    std::thread thread_;
};

TEST(ReorderedFragments, LongAnswersDeliveredOnceOrRefusedNeverCorrupted) {
    constexpr auto RUN_TIME = 10s;
    if (auto why = faults::enter_private_network()) {
        GTEST_SKIP() << *why;
    }
    FragmentRelay relay;
    // dbServer's options name the client in lower case ("--listen-bravo").
    std::string client = TARGET.PD_NAME + 2;
    client[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(client[0])));
    faults::FaultDeployment d(TEST_BIN_DIR, {"--listen-" + client, std::to_string(DB_LISTEN),
                                             "--send-" + client, std::to_string(DB_ANSWERS)});
    ASSERT_EQ(d.start_error(), "");
    ASSERT_TRUE(d.wait_serving(15000ms)) << d.client(1).output();
    const std::string rssBefore = d.rss_text();
    const std::size_t from = faults::whole_lines_end(d.client(1).output());
    bool timed = false;  // whether the host kept its time: then most answers beat the time-out
    {
        const test_support::StallProbe probe;
        d.pump_for(RUN_TIME);
        timed = test_support::answer_times_checked(probe);
    }
    const std::size_t to = faults::whole_lines_end(d.client(1).output());
    d.pump_for(200ms);
    const auto sent = relay.sent();

    const auto lines = faults::client_lines(d.client(1).output(), from, to, TARGET.PD_NAME, true);
    std::vector<std::size_t> printed(PATTERNS.size(), 0), sentBy(PATTERNS.size(), 0);
    for (const auto& [seq, s] : sent) {
        ++sentBy[s.pattern];
    }
    std::size_t corrupted = 0;
    for (const auto& text : lines.response_texts) {
        const auto it = sent.find(named_sequence(text));
        if (it == sent.end() || it->second.text != text) {
            ++corrupted;
            ADD_FAILURE() << "answer printed as it was not sent (" << text.size()
                          << " characters): " << text.substr(0, 200) << "...";
            continue;
        }
        ++printed[it->second.pattern];
    }
    std::string byPattern;
    for (std::size_t p = 0; p < PATTERNS.size(); ++p) {
        byPattern += std::string(p ? ", " : "") + PATTERNS[p].name + " " +
                     std::to_string(printed[p]) + "/" + std::to_string(sentBy[p]);
    }
    faults::report_summary(
        "faults: reordered and duplicated fragments of " + std::to_string(ANSWER_CHARACTERS) +
        "-character answers to " + TARGET.PD_NAME + ": sent " + std::to_string(sent.size()) +
        ", requests " + std::to_string(lines.requests) + ", answered " +
        std::to_string(lines.responses) + ", timed out " + std::to_string(lines.timeouts) +
        ", corrupted " + std::to_string(corrupted) + "; printed/sent by order: " + byPattern +
        "; refusal lines: " + lines.refusal_summary() + "; RSS before: " + rssBefore +
        "; after: " + d.rss_text());

    EXPECT_EQ(lines.unpaired, 0u) << "each request ends once: no answer delivered twice";
    EXPECT_EQ(lines.other_failures, 0u);
    EXPECT_TRUE(lines.unexpected.empty()) << lines.unexpected_text();
    for (std::size_t p = 0; p < PATTERNS.size(); ++p) {
        ASSERT_GE(sentBy[p], 3u) << PATTERNS[p].name;
        if (!PATTERNS[p].delivered) {
            EXPECT_EQ(printed[p], 0u) << PATTERNS[p].name << ": refused, never printed";
        } else if (timed) {
            EXPECT_GE(printed[p] * 10, sentBy[p] * 7) << PATTERNS[p].name << ": delivered";
        } else {
            EXPECT_GE(printed[p], 1u) << PATTERNS[p].name;
        }
    }
    // The refusals say what they refused, and nothing else is refused.
    const std::map<std::string, bool> expected = {
        {"reassemble ERROR - END received before BEGIN", true},
        {"reassemble ERROR - received a #nd message from same sender without completing #st!",
         true},
        {"INFO - REQUIRED SERVICE RECEIVED RESPONSE WITH NO OUTSTANDING REQUEST", true},
        {"INFO - GOT RESPONSE AFTER TIMEOUT - RESPONSE DISCARDED!!!", false},
    };
    std::set<std::string> refused;
    for (const auto& [text, count] : lines.refusals) {
        refused.insert(faults::refused_kind(text));
        EXPECT_TRUE(expected.count(faults::refused_kind(text))) << count << " x " << text;
    }
    for (const auto& [text, needed] : expected) {
        if (needed) {
            EXPECT_TRUE(refused.count(text)) << "no line: " << text;
        }
    }
    EXPECT_TRUE(d.ended().empty());
    EXPECT_EQ(d.sanitizer_report(), "");
}

}  // namespace
