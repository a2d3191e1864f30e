// Fragmentation: sizes and parts of the fragments, byte 0, the channel id, the counter.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "deployment_table.h"
#include "eli_datagrams.h"
#include "fragment.h"
#include "heap_exhaustion.h"

using eli_test::Bytes;

namespace {

// Checks how fragment cuts a message into datagrams, each a 4-byte transport header followed by
// the next stretch of the message. The table of SizeCase entries drives the main test, which
// compares each fragment with its expected Piece and joins the contents back into the message.
// Separate tests cover the rounding of fragment_count, the wrap of increment_counter, a counter
// shared by successive messages, and the exit when memory runs out. The fragments are heap blocks
// that the caller frees, and the counter lives with the caller between calls.
struct Piece {
    unsigned char byte0;
    unsigned int size;  // transport header included
};

struct SizeCase {
    const char* name;
    unsigned int messageSize;
    unsigned char plid;
    unsigned short counterBefore;
    std::vector<Piece> pieces;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class FragmentSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FragmentSizes, PartsSizesCountersAndContent) {
    const SizeCase& c = GetParam();
    const unsigned char channel = static_cast<unsigned char>(deployment::clients[1].OWN_PD_ID);
    Bytes m(c.messageSize);
    for (unsigned int i = 0; i < c.messageSize; ++i) {
        // i * 7 alone repeats every 256 bytes; adding i >> 16 makes bytes 65536 apart differ, so
        // index 0 gives 0 and index 65536 gives 1.
        m[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
    }
    const Bytes original = m;

    // One slot more than expected, set to null, shows a write past the last fragment.
    std::vector<fragmentObj_t> out(c.pieces.size() + 1, fragmentObj_t{nullptr, 0});
    unsigned short counter = c.counterBefore;
    const unsigned int n = fragment(c.plid, channel, &counter, m.data(), c.messageSize, out.data());

    // This must stop the test on a mismatch, because n indexes both out and c.pieces below.
    ASSERT_EQ(n, c.pieces.size());
    EXPECT_EQ(fragment_count(c.messageSize), n);
    EXPECT_EQ(out[n].fragment, nullptr) << "wrote past the fragments it reported";
    EXPECT_EQ(m, original) << "the message must not change";

    Bytes joined;
    unsigned short expectedCounter = c.counterBefore;
    for (unsigned int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        const fragmentObj_t& f = out[k];
        ASSERT_EQ(f.sizeOfFragment, c.pieces[k].size);
        EXPECT_EQ(f.fragment[0], c.pieces[k].byte0);
        EXPECT_EQ(f.fragment[1], channel);
        EXPECT_EQ(f.fragment[2], expectedCounter >> 8);
        EXPECT_EQ(f.fragment[3], expectedCounter & 0xFF);
        // The sum is computed as int, so the cast is what wraps 0xFFFF to 0.
        expectedCounter = static_cast<unsigned short>(expectedCounter + 1);
        joined.insert(joined.end(), f.fragment + 4, f.fragment + f.sizeOfFragment);
        std::free(f.fragment);
    }
    // The counter is left at the next value to use: three fragments from 0xFFFF carry 0xFFFF, 0
    // and 1, and leave 2.
    EXPECT_EQ(counter, expectedCounter);
    EXPECT_EQ(joined, original);
}

constexpr unsigned int FULL = FRAGMENT_SIZE;

// The low four bits of byte 0 hold the platform id; the part above them is 0x00 for BEGIN, 0x10
// for MIDDLE, 0x20 for END and 0x30 for a message in one fragment. A fragment carries up to 65503
// message bytes, so 65560 leaves 57 for the END, 61 with its header. An empty message still gives
// one fragment, the bare header.
INSTANTIATE_TEST_SUITE_P(
    Eli, FragmentSizes,
    ::testing::Values(
        SizeCase{"empty", 0, 1, 0, {{0x31, 4}}}, SizeCase{"status_message", 28, 1, 0, {{0x31, 32}}},
        SizeCase{"one_full_fragment", 65503, 1, 0, {{0x31, FULL}}},
        SizeCase{"one_byte_over", 65504, 1, 0, {{0x01, FULL}, {0x21, 5}}},
        SizeCase{"largest_pluck", 65560, 1, 0, {{0x01, FULL}, {0x21, 61}}},
        SizeCase{"two_full", 131006, 1, 0x1234, {{0x01, FULL}, {0x21, FULL}}},
        SizeCase{"three", 131007, 1, 0, {{0x01, FULL}, {0x11, FULL}, {0x21, 5}}},
        SizeCase{
            "counter_wraps_inside", 131007, 1, 0xFFFF, {{0x01, FULL}, {0x11, FULL}, {0x21, 5}}},
        SizeCase{"five_fragments",
                 327515,
                 1,
                 0xFFFD,
                 {{0x01, FULL}, {0x11, FULL}, {0x11, FULL}, {0x11, FULL}, {0x21, FULL}}},
        SizeCase{"other_platform_id", 65560, 0x0F, 7, {{0x0F, FULL}, {0x2F, 61}}},
        SizeCase{"platform_id_single", 10, 0x05, 0, {{0x35, 14}}}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST(FragmentCount, RoundsUp) {
    const struct {
        unsigned int size;
        unsigned int count;
    } cases[] = {{0, 1},      {1, 1},      {65503, 1},  {65504, 2},          {131006, 2},
                 {131007, 3}, {327515, 5}, {327516, 6}, {0xFFFFFFFFu, 65570}};
    for (const auto& c : cases) {
        EXPECT_EQ(fragment_count(c.size), c.count) << c.size;
    }
}

TEST(IncrementCounter, AddsOneAndWraps) {
    const struct {
        unsigned short before, after;
    } cases[] = {{0, 1}, {1, 2}, {0x00FF, 0x0100}, {0xFFFE, 0xFFFF}, {0xFFFF, 0}};
    // 0x00FF to 0x0100 checks the carry into the high byte, which is sent as a byte of its own.
    for (const auto& c : cases) {
        unsigned short counter = c.before;
        increment_counter(&counter);
        EXPECT_EQ(counter, c.after) << c.before;
    }
}

// The PD status message of each deliverable: 31, its own PD id as channel, counter 0 0.
TEST(Fragment, StatusMessageOfEachDeliverable) {
    for (const deployment::ClientPd& pd : deployment::clients) {
        SCOPED_TRACE(pd.PD_NAME);
        unsigned char status[ELI_PLATFORM_STATUS_MESSAGE_SIZE];
        ELI_build_platform_status(status, pd.OWN_PD_ID, PD_STATUS_UP, pd.DEPLOYMENT_ID);
        unsigned short counter = 0;
        fragmentObj_t out[1];
        ASSERT_EQ(fragment(1, static_cast<unsigned char>(pd.OWN_PD_ID), &counter, status,
                           sizeof status, out),
                  1u);
        ASSERT_EQ(out[0].sizeOfFragment, 32u);
        const Bytes head(out[0].fragment, out[0].fragment + 4);
        EXPECT_EQ(head, (Bytes{0x31, static_cast<unsigned char>(pd.OWN_PD_ID), 0x00, 0x00}));
        // The status message is 28 bytes, so with the 4-byte header it ends at byte 32 of the only
        // fragment.
        EXPECT_EQ(Bytes(out[0].fragment + 4, out[0].fragment + 32), Bytes(status, status + 28));
        EXPECT_EQ(counter, 1);
        std::free(out[0].fragment);
    }
}

// Messages on one channel go on from the counter that the previous message left.
TEST(Fragment, NextMessageContinuesTheCounter) {
    Bytes m = eli_test::message(65560);
    // Declared outside the loop, so the second message starts at 2, where the first one stopped.
    unsigned short counter = 0;
    std::vector<unsigned int> seen;
    for (int message = 0; message < 2; ++message) {
        fragmentObj_t out[2];
        const unsigned int n = fragment(1, 3, &counter, m.data(), 65560, out);
        ASSERT_EQ(n, 2u);
        for (unsigned int k = 0; k < n; ++k) {
            seen.push_back(out[k].fragment[2] << 8 | out[k].fragment[3]);
            std::free(out[k].fragment);
        }
    }
    EXPECT_EQ(seen, (std::vector<unsigned int>{0, 1, 2, 3}));
    EXPECT_EQ(counter, 4);
}

TEST(FragmentDeathTest, HeapExhaustedEndsWithStatusOne) {
    if (SANITIZED_HEAP) {
        GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space limit";
    }
    // Built before the heap is exhausted, since its own 65560 bytes could not be allocated
    // afterwards.
    Bytes m = eli_test::message(65560);
    // The statement runs in a child process, so the memory limit does not reach the other tests.
    // exhaust_heap leaves no free block of 4 KiB or more, so a full fragment cannot be allocated.
    // If fragment returned all the same, exit(0) would fail the expected status 1. The empty
    // pattern accepts any error output.
    EXPECT_EXIT(
        {
            exhaust_heap();
            unsigned short counter = 0;
            fragmentObj_t out[2];
            fragment(1, 3, &counter, m.data(), 65560, out);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
