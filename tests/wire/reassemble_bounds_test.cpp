// The bounds on unfinished messages, on a clock of the test's own: an unfinished message that
// waited longer than the age limit is freed when its slot or any BEGIN comes next, and the
// buffers of unfinished messages never hold more than the budget, a BEGIN beyond it dropped
// with its own line; genuine messages from two senders at once still arrive; and a receive
// channel flooded with BEGINs leaves the other channels their own room.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eli_datagrams.h"
#include "log_capture.h"
#include "reassemble.h"

using namespace eli_test;
using namespace std::chrono_literals;

namespace {

const std::string OVER_BUDGET =
    "reassemble ERROR - BEGIN dropped: unfinished messages would hold more than 4194304 bytes\n";
const std::string END_BEFORE = "reassemble ERROR - END received before BEGIN\n";

std::string stale_line(unsigned plid, unsigned channel, long long ms) {
    return "reassemble ERROR - unfinished message of platform " + std::to_string(plid) +
           " channel " + std::to_string(channel) + " freed after " + std::to_string(ms) +
           " ms without its END\n";
}

std::chrono::steady_clock::time_point g_now = std::chrono::steady_clock::time_point(100s);
std::chrono::steady_clock::time_point test_now() {
    return g_now;
}

// The largest message a BEGIN may announce: 5 fragments.
constexpr unsigned int LARGEST = 5 * PAYLOAD_SIZE;
constexpr unsigned int FIT = static_cast<unsigned int>(REASSEMBLY_BUDGET / LARGEST);  // 12

class Bounds : public ::testing::Test {
  protected:
    void SetUp() override {
        reassemble_set_clock(&test_now);
        reassemble_reset();
        log_capture::clear();
    }
    void TearDown() override {
        reassemble_reset();
        reassemble_set_clock(nullptr);
    }
    static void at(std::chrono::milliseconds t) {
        g_now = std::chrono::steady_clock::time_point(100s) + t;
    }
};

// A BEGIN announcing `size` bytes for slot (plid, channel); its content is not read further.
Bytes hostile_begin(unsigned char plid, unsigned char channel, unsigned int size = LARGEST) {
    return begin(channel, header_only(size - ELI_HEADER_SIZE, PAYLOAD_SIZE), plid);
}

TEST_F(Bounds, UnfinishedMessageIsFreedWhenItsSlotComesAfterTheAgeLimit) {
    const Bytes m = message(131007, 3);
    struct Case {
        const char* name;
        std::chrono::milliseconds endAt;
        bool delivered;
        std::vector<std::string> lines;
    } cases[] = {
        {"in time", 999ms, true, {}},
        {"at the limit", 1000ms, true, {}},
        {"past the limit", 1001ms, false, {stale_line(1, 3, 1001), END_BEFORE}},
        {"long after", 3600s, false, {stale_line(1, 3, 3600000), END_BEFORE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture::clear();
        at(0ms);
        EXPECT_EQ(feed(begin(3, m)).message, nullptr);
        EXPECT_EQ(feed(middle(3, m, 1)).message, nullptr);
        at(c.endAt);
        const Result r = feed(end(3, m, 2));
        EXPECT_EQ(r.message != nullptr, c.delivered);
        if (c.delivered) {
            EXPECT_EQ(r.bytes(), m);
        }
        EXPECT_EQ(log_capture::lines(), c.lines);
        EXPECT_EQ(reassemble_held_bytes(), 0u);
    }
}

// A MIDDLE of a stale message frees it too, and is then a MIDDLE before BEGIN.
TEST_F(Bounds, StaleMessageIsFreedByItsMiddle) {
    const Bytes m = message(131007, 3);
    at(0ms);
    feed(begin(3, m));
    at(2500ms);
    EXPECT_EQ(feed(middle(3, m, 1)).message, nullptr);
    EXPECT_EQ(log_capture::lines(),
              (std::vector<std::string>{stale_line(1, 3, 2500),
                                        "reassemble ERROR - MIDDLE received before BEGIN\n"}));
}

// Any BEGIN, of any slot, frees every stale message first, so that it finds the room.
TEST_F(Bounds, AnyBeginFreesEveryStaleMessage) {
    at(0ms);
    feed(hostile_begin(1, 7));
    feed(hostile_begin(2, 8));
    at(600ms);
    feed(hostile_begin(3, 9));
    at(1200ms);
    const Bytes status = message(28, 1);
    EXPECT_EQ(feed(begin_end(4, status)).bytes(), status);
    EXPECT_EQ(log_capture::lines(),
              (std::vector<std::string>{stale_line(1, 7, 1200), stale_line(2, 8, 1200)}));
    EXPECT_EQ(reassemble_held_bytes(), std::uint64_t{LARGEST}) << "the younger one stays";
    // An END of another slot frees nothing but its own.
    at(5000ms);
    log_capture::clear();
    feed(end(5, status, 0));
    EXPECT_EQ(log_capture::lines(), std::vector<std::string>{END_BEFORE});
    EXPECT_EQ(reassemble_held_bytes(), std::uint64_t{LARGEST});
}

TEST_F(Bounds, BeginBeyondTheBudgetIsDroppedWithItsLine) {
    at(0ms);
    for (unsigned int i = 0; i < FIT; ++i) {
        feed(hostile_begin(1, static_cast<unsigned char>(10 + i)));
    }
    EXPECT_TRUE(log_capture::lines().empty());
    EXPECT_EQ(reassemble_held_bytes(), std::uint64_t{FIT} * LARGEST);

    // No room for another of the largest, but for a smaller one that fits.
    feed(hostile_begin(1, 100));
    EXPECT_EQ(log_capture::lines(), std::vector<std::string>{OVER_BUDGET});
    const unsigned int left = static_cast<unsigned int>(REASSEMBLY_BUDGET - FIT * LARGEST);
    feed(hostile_begin(1, 101, left));
    EXPECT_EQ(reassemble_held_bytes(), REASSEMBLY_BUDGET) << "exactly full";
    log_capture::clear();
    const Bytes m2 = message(65560, 2);
    feed(begin(102, m2));
    EXPECT_EQ(log_capture::lines(), std::vector<std::string>{OVER_BUDGET});
    EXPECT_EQ(feed(end(102, m2, 1)).message, nullptr) << "the dropped BEGIN left its slot empty";

    // A second BEGIN on a slot gives back that slot's bytes before it asks for its own.
    log_capture::clear();
    feed(hostile_begin(1, 10));
    EXPECT_EQ(log_capture::lines(),
              std::vector<std::string>{"reassemble ERROR - received a 2nd message from same "
                                       "sender without completing 1st!\n"});
    EXPECT_EQ(reassemble_held_bytes(), REASSEMBLY_BUDGET);
}

// One BEGIN on every slot: held bytes stay within the budget; each BEGIN either takes a slot
// (and is freed for its age later) or is refused with its line.
TEST_F(Bounds, BeginOnEverySlotStaysWithinTheBudgetAndEveryOneIsAccountedFor) {
    at(0ms);
    std::uint64_t most = 0;
    for (unsigned int plid = 0; plid < 16; ++plid) {
        for (unsigned int ch = 0; ch < 256; ++ch) {
            at(std::chrono::milliseconds(plid * 100));  // 1.6 s in all: some age on the way
            feed(hostile_begin(static_cast<unsigned char>(plid), static_cast<unsigned char>(ch)));
            most = std::max(most, reassemble_held_bytes());
        }
    }
    EXPECT_LE(most, REASSEMBLY_BUDGET);
    at(10s);
    feed(begin_end(0, message(20)));  // frees what is left
    EXPECT_EQ(reassemble_held_bytes(), 0u);
    std::size_t refused = 0;
    std::size_t freed = 0;
    for (const std::string& line : log_capture::lines()) {
        refused += line == OVER_BUDGET;
        freed += line.find("freed after") != std::string::npos;
    }
    EXPECT_EQ(refused + freed, 16u * 256u);
    EXPECT_GE(freed, 2u * FIT) << "slots freed for their age serve later BEGINs";
}

// The deployment's two peers, each with a five-fragment message, interleaved, while hostile
// BEGINs that came before have filled the budget and gone stale.
TEST_F(Bounds, FiveFragmentMessagesFromBothPeersAtOnceArriveAfterAStaleFlood) {
    at(0ms);
    for (unsigned int ch = 0; ch < 200; ++ch) {
        feed(hostile_begin(5, static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(reassemble_held_bytes(), std::uint64_t{FIT} * LARGEST);
    at(1500ms);
    log_capture::clear();
    const Bytes a = message(LARGEST, 1);
    const Bytes b = message(4 * PAYLOAD_SIZE + 61, 2);
    std::vector<Result> got;
    for (unsigned int k = 0; k < 5; ++k) {
        const Bytes da = k == 0 ? begin(0, a) : k < 4 ? middle(0, a, k) : end(0, a, k);
        const Bytes db = k == 0 ? begin(1, b) : k < 4 ? middle(1, b, k) : end(1, b, k);
        got.push_back(feed(da));
        got.push_back(feed(db));
    }
    for (std::size_t i = 0; i + 2 < got.size(); ++i) {
        EXPECT_EQ(got[i].message, nullptr) << i;
    }
    EXPECT_EQ(got[8].bytes(), a);
    EXPECT_EQ(got[9].bytes(), b);
    std::size_t freed = 0;
    for (const std::string& line : log_capture::lines()) {
        EXPECT_NE(line, OVER_BUDGET);
        freed += line.find("freed after 1500 ms") != std::string::npos;
    }
    EXPECT_EQ(freed, FIT);
    EXPECT_EQ(reassemble_held_bytes(), 0u);
}

// Receive channel 2 flooded with BEGINs of two-fragment messages, on slots of its own, until
// they are refused: the flood takes the shared room (to less than one of its messages) and
// its channel's own, while receive channel 4 keeps reassembling two-fragment answers.
TEST_F(Bounds, FloodOnOneReceiveChannelLeavesAnotherItsOwnRoom) {
    constexpr int FLOODED = 2;
    constexpr int ANSWERS = 4;
    constexpr unsigned int TWO = 65560;
    at(0ms);
    unsigned int taken = 0;
    for (unsigned int ch = 0; ch < 200; ++ch) {
        log_capture::clear();
        feed(hostile_begin(7, static_cast<unsigned char>(ch), TWO), FLOODED);
        taken += log_capture::lines().empty() ? 1 : 0;
    }
    EXPECT_GT(std::uint64_t{taken} * TWO, REASSEMBLY_BUDGET - TWO) << "the shared room is full";
    EXPECT_LE(reassemble_held_bytes(), REASSEMBLY_BUDGET + REASSEMBLY_CHANNEL_ROOM);

    const Bytes answer = message(65560, 9);  // a 65536-character text and more: two fragments
    for (int i = 0; i < 20; ++i) {
        log_capture::clear();
        EXPECT_EQ(feed(begin(3, answer, 1), ANSWERS).message, nullptr);
        EXPECT_EQ(feed(end(3, answer, 1, 1), ANSWERS).bytes(), answer) << i;
        EXPECT_TRUE(log_capture::lines().empty()) << log_capture::lines().front();
        // The flood goes on meanwhile, and is refused.
        feed(hostile_begin(8, static_cast<unsigned char>(i), TWO), FLOODED);
        EXPECT_EQ(log_capture::lines(), std::vector<std::string>{OVER_BUDGET});
    }
    EXPECT_LE(reassemble_held_bytes(), REASSEMBLY_BUDGET + REASSEMBLY_CHANNEL_ROOM);

    // The own room is one largest message: a second one on channel 4 needs the shared room.
    log_capture::clear();
    feed(hostile_begin(9, 1), ANSWERS);
    EXPECT_TRUE(log_capture::lines().empty());
    feed(hostile_begin(9, 2), ANSWERS);
    EXPECT_EQ(log_capture::lines(), std::vector<std::string>{OVER_BUDGET});

    // Past the age limit the flood's slots are freed and its room is back.
    at(1500ms);
    log_capture::clear();
    feed(hostile_begin(7, 0), FLOODED);
    EXPECT_EQ(reassemble_held_bytes(), std::uint64_t{LARGEST});
}

// Every receive channel at once, each flooded: the total stays within the shared room and
// one largest message a channel; a channel beyond the table has the shared room only.
TEST_F(Bounds, EveryReceiveChannelFloodedStaysWithinTheTotal) {
    at(0ms);
    for (unsigned int rc = 0; rc <= REASSEMBLY_CHANNELS; ++rc) {
        for (unsigned int ch = 0; ch < 20; ++ch) {
            // A slot of its own for each: 16 platform ids, then further channel ids.
            feed(hostile_begin(static_cast<unsigned char>(rc % 16),
                               static_cast<unsigned char>(rc / 16 * 20 + ch)),
                 static_cast<int>(rc));
        }
    }
    EXPECT_LE(reassemble_held_bytes(), REASSEMBLY_TOTAL);
    EXPECT_EQ(reassemble_held_bytes(),
              std::uint64_t{FIT} * LARGEST + REASSEMBLY_CHANNELS * std::uint64_t{LARGEST});
}

}  // namespace
