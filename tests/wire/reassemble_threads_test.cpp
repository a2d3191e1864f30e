// Two receive threads meeting in one slot (a hostile sender on both ports): the slot stays
// whole, nothing races (run under the thread sanitizer) and whatever is delivered is a
// message that was sent.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eli_datagrams.h"
#include "log_capture.h"
#include "reassemble.h"

using namespace eli_test;

namespace {

TEST(ReassembleThreads, TwoThreadsOnOneSlot) {
    constexpr unsigned char CH = 3;
    const Bytes big = message(131007, 1);
    const Bytes small = message(28, 2);
    const std::vector<Bytes> sequence = {begin(CH, big), middle(CH, big, 1), end(CH, big, 2),
                                         begin_end(CH, small)};
    constexpr int ROUNDS = 400;

    log_capture::clear();
    std::atomic<int> wrong{0};
    std::atomic<int> delivered{0};
    auto receiver = [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            for (const Bytes& d : sequence) {
                const Result r = feed(d);
                if (r.message == nullptr) {
                    continue;
                }
                delivered.fetch_add(1);
                const Bytes m = r.bytes();
                if (m != big && m != small) {
                    wrong.fetch_add(1);
                }
            }
        }
    };
    std::thread a(receiver);
    std::thread b(receiver);
    a.join();
    b.join();

    EXPECT_EQ(wrong.load(), 0);
    // Every BEGIN-END is whole whatever the other thread does: at least those arrive.
    EXPECT_GE(delivered.load(), 2 * ROUNDS);
    EXPECT_LE(delivered.load(), 4 * ROUNDS);
    for (const std::string& line : log_capture::lines()) {
        ASSERT_EQ(line.rfind("reassemble ERROR - ", 0), 0u) << line;
    }
    reassemble_reset();
}

}  // namespace
