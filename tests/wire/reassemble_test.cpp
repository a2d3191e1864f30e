// Reassembly: every transition of a slot, the irregular and hostile datagrams, and round
// trips through fragmentation.  Each case is a sequence of datagrams with what each one
// delivers, and the lines that the whole sequence logs.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eli_datagrams.h"
#include "fragment.h"
#include "heap_exhaustion.h"
#include "log_capture.h"
#include "reassemble.h"

using namespace eli_test;

namespace {

// The lines, as the receive threads must log them.
const std::string SECOND =
    "reassemble ERROR - received a 2nd message from same sender without completing 1st!\n";
// Logged for a BEGIN whose first two content bytes are not the mark. This check comes before the
// full-size check: the 1000-byte BEGIN without a mark logs this line and not BEGIN_SIZE.
const std::string NO_MARK =
    "reassemble ERROR - incorrect message format (no ECOA mark in ELI header)\n";
const std::string BEGIN_SIZE =
    "reassemble ERROR - received a BEGIN message not of full size (65503)\n";
// A MIDDLE on an empty slot is dropped and does not open a message, which the probe after it
// confirms with END_BEFORE.
const std::string MIDDLE_BEFORE = "reassemble ERROR - MIDDLE received before BEGIN\n";
// A short MIDDLE is dropped but the slot keeps what it holds. A full MIDDLE sent afterwards still
// completes m3, while an END sent straight away finds the 65503 bytes of that MIDDLE absent and
// logs TOTAL.
const std::string MIDDLE_SIZE =
    "reassemble ERROR - received a MIDDLE message not of full size (65503)\n";
// Besides its own case, this is the line probe_empty produces, so it stands last in the expected
// lines of each case that ends with a probe.
const std::string END_BEFORE = "reassemble ERROR - END received before BEGIN\n";
// The END decides whether the sum is right, and a wrong sum in either direction empties the slot.
// After the BEGIN of m2 57 bytes remain to come, so an END with 100 is refused just as an END
// after a lost MIDDLE is.
const std::string TOTAL =
    "reassemble ERROR - Total assembled size does not match expected payload size\n";
// The two spaces after the dash are part of the expected text, here and in the next two lines. The
// log is compared whole, so closing them up makes the BEGIN-END cases fail.
const std::string BE_NO_MARK =
    "reassemble ERROR -  incorrect message format (no ECOA mark in ELI header)\n";
// The cases pin the boundary. A header announcing 65503 payload bytes gives this line; one
// announcing 65502 gets past this check and gives BE_MISMATCH, because 65502 + 20 header bytes are
// not the 65503 received.
const std::string BE_PAYLOAD =
    "reassemble ERROR -  received a BEGIN-END message with payload size > 65503\n";
// Compares the bytes received with the announced payload plus the 20-byte ELI header. The status
// message cut from 28 to 27 bytes gives it, and so does a header announcing payload 0 that arrives
// with 19 bytes instead of 20.
const std::string BE_MISMATCH =
    "reassemble ERROR -  message size received is not the same as ELI Header payload size\n";
// Decided before a slot is touched: three bytes that look like an END leave a half-assembled
// message in place, and its real END still delivers it.
const std::string SHORT_DATAGRAM =
    "reassemble ERROR - datagram shorter than the transport header\n";
// The mark takes two bytes, so a content of none or of 0xEC alone cannot be checked. If a message
// was being assembled it is lost all the same, since SECOND is logged and the slot emptied first.
const std::string BEGIN_SHORT =
    "reassemble ERROR - received a BEGIN message too short to hold the ECOA mark\n";
// Sixteen bytes reach to the end of the payload size field, which sits at offset 12 and is four
// bytes long. The mark is tested earlier where it can be read: ten bytes with a wrong mark log
// BE_NO_MARK instead.
const std::string BE_SHORT =
    "reassemble ERROR - received a BEGIN-END message shorter than its ELI header fields (16)\n";
// A payload of 65483 plus the 20-byte header makes 65503, which one fragment holds, so a BEGIN
// announcing that or less is refused. The smallest accepted total is 65504.
const std::string BEGIN_FITS_ONE =
    "reassemble ERROR - received a BEGIN message whose payload size fits in one fragment\n";
// The limit is 5 * 65503 = 327515, and a payload of 327496 makes 327516, one too many. The huge
// sizes guard the addition: in 32 bits 0xFFFFFFEC + 20 wraps to 0 and 0xFFFFFFFF + 20 to 19, which
// would pass for small messages.
const std::string BEGIN_TOO_LARGE =
    "reassemble ERROR - received a BEGIN message larger than 5 fragments (327515)\n";
// After the BEGIN of m2 only 57 of its 65560 bytes are still expected, so a full MIDDLE cannot
// fit. The slot is emptied, unlike after a MIDDLE of the wrong size.
const std::string MIDDLE_OVERRUN =
    "reassemble ERROR - received a MIDDLE message beyond the expected message size\n";

struct Step {
    Bytes datagram;
    // An empty optional demands a null message and size 0, which is not the same as expecting a
    // message of no bytes.
    std::optional<Bytes> delivers;  // nothing when the datagram completes no message
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    // All the lines of the sequence in order, compared for equality, so an extra or a missing line
    // fails the case too.
    std::vector<std::string> lines;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would dump the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr unsigned char CH = 3;
// An END without bytes: completes nothing on an empty slot, so it shows the slot is empty.
Step probe_empty(unsigned char channel = CH) {
    // 0x21 is an END from platform 1. On a slot that still waits for bytes it would log TOTAL and
    // empty the slot instead of logging END_BEFORE, so use it as the last step of a case.
    return {datagram(0x21, channel, Bytes{}), std::nullopt};
}
Step none(Bytes d) {
    return {std::move(d), std::nullopt};
}
Step gives(Bytes d, Bytes m) {
    return {std::move(d), std::move(m)};
}

// Replaces the whole byte, so the caller has to repeat the part in bits 4 and 5 and the platform
// in the low bits. 0xF1 is still a BEGIN-END from platform 1, and 0xC1 still a BEGIN, with the top
// two bits set.
Bytes with_byte0(Bytes d, unsigned char byte0) {
    d[0] = byte0;
    return d;
}
// Leaves the first mark byte, 0xEC, as it is, so a check that looked at that byte alone would let
// the message through.
Bytes without_mark(Bytes m) {
    m[1] = 0x0B;
    return m;
}
// The header keeps announcing the original size, and that disagreement is what the case needs.
Bytes truncated(Bytes m, std::size_t size) {
    m.resize(size);
    return m;
}

std::vector<Case> cases() {
    const Bytes status = message(28, 1);
    // 65560 - 65503 leaves 57 bytes, and the 4-byte transport header makes the END datagram 61.
    const Bytes m2 = message(65560, 2);         // BEGIN + END of 61
    // With equal sizes no size check can tell the two apart, so only the byte comparison shows
    // whether data of one message ended up in the other.
    const Bytes m2b = message(65560, 9);        // a second message of the same size
    // 131007 is 2 * 65503 + 1, so the END carries a single byte of content.
    const Bytes m3 = message(131007, 3);        // BEGIN + MIDDLE + END of 5
    // At exactly 2 * 65503 the last fragment is full and yet an END, so a full size alone does not
    // make a MIDDLE.
    const Bytes m4 = message(131006, 4);        // BEGIN + END, both full
    const Bytes least = message(65504, 5);      // smallest two-fragment message
    const Bytes largestBe = message(65503, 6);  // largest single fragment
    // A BEGIN that announces a message ending exactly after one MIDDLE: an END of 0 bytes.
    const Bytes exact = header_only(2 * PAYLOAD_SIZE - ELI_HEADER_SIZE, 2 * PAYLOAD_SIZE);
    // The content is always a full 65503 bytes, whatever size the header claims. The BEGIN
    // therefore passes the full-size check and the announced size alone decides the outcome.
    auto announcing = [](std::uint32_t payloadSize) {
        return begin(CH, header_only(payloadSize, PAYLOAD_SIZE));
    };

    // A row reads name, steps, logged lines. Where a BEGIN or BEGIN-END meets an unfinished
    // message, SECOND comes first and the old message is gone even if the newcomer is then
    // refused, hence sequences such as SECOND, NO_MARK, END_BEFORE.
    return {
        // Transitions of a slot, in the order of the table of states.
        {"begin_end_delivers", {gives(begin_end(CH, status), status), probe_empty()}, {END_BEFORE}},
        {"smallest_begin_end", {gives(begin_end(CH, message(20)), message(20))}, {}},
        {"largest_begin_end", {gives(begin_end(CH, largestBe), largestBe)}, {}},
        {"begin_then_end",
         {none(begin(CH, m2)), gives(end(CH, m2, 1), m2), probe_empty()},
         {END_BEFORE}},
        {"least_two_fragment", {none(begin(CH, least)), gives(end(CH, least, 1), least)}, {}},
        {"two_full_fragments", {none(begin(CH, m4)), gives(end(CH, m4, 1), m4)}, {}},
        {"begin_middle_end",
         {none(begin(CH, m3)), none(middle(CH, m3, 1)), gives(end(CH, m3, 2), m3)},
         {}},
        {"begin_without_mark",
         {none(begin(CH, without_mark(m2))), probe_empty()},
         {NO_MARK, END_BEFORE}},
        {"begin_not_full",
         {none(datagram(0x01, CH, m2, 0, 1000)), probe_empty()},
         {BEGIN_SIZE, END_BEFORE}},
        {"begin_mark_checked_before_size",
         {none(datagram(0x01, CH, without_mark(m2), 0, 1000))},
         {NO_MARK}},
        {"second_begin_restarts",
         {none(begin(CH, m2)), none(begin(CH, m2b)), gives(end(CH, m2b, 1), m2b)},
         {SECOND}},
        {"second_begin_without_mark",
         {none(begin(CH, m2)), none(begin(CH, without_mark(m2b))), probe_empty()},
         {SECOND, NO_MARK, END_BEFORE}},
        {"middle_before_begin",
         {none(middle(CH, m3, 1)), probe_empty()},
         {MIDDLE_BEFORE, END_BEFORE}},
        {"short_middle_keeps_data",
         {none(begin(CH, m3)), none(datagram(0x11, CH, m3, PAYLOAD_SIZE, 1000)),
          none(middle(CH, m3, 1)), gives(end(CH, m3, 2), m3)},
         {MIDDLE_SIZE}},
        {"short_middle_then_end",
         {none(begin(CH, m3)), none(datagram(0x11, CH, m3, PAYLOAD_SIZE, 1000)),
          none(end(CH, m3, 2)), probe_empty()},
         {MIDDLE_SIZE, TOTAL, END_BEFORE}},
        {"end_before_begin", {none(end(CH, m2, 1))}, {END_BEFORE}},
        {"lost_middle",
         {none(begin(CH, m3)), none(end(CH, m3, 2)), probe_empty()},
         {TOTAL, END_BEFORE}},
        {"end_too_long",
         {none(begin(CH, m2)), none(datagram(0x21, CH, m3, PAYLOAD_SIZE, 100)), probe_empty()},
         {TOTAL, END_BEFORE}},
        {"middle_fills_exactly_empty_end",
         {none(begin(CH, exact)), none(middle(CH, exact, 1)),
          gives(datagram(0x21, CH, Bytes{}), exact)},
         {}},
        {"begin_end_without_mark", {none(begin_end(CH, without_mark(status)))}, {BE_NO_MARK}},
        {"begin_end_payload_65503",
         {none(begin_end(CH, header_only(65503, PAYLOAD_SIZE)))},
         {BE_PAYLOAD}},
        {"begin_end_payload_65502",
         {none(begin_end(CH, header_only(65502, PAYLOAD_SIZE)))},
         {BE_MISMATCH}},
        {"begin_end_size_mismatch", {none(begin_end(CH, truncated(status, 27)))}, {BE_MISMATCH}},
        {"begin_end_while_assembling",
         {none(begin(CH, m2)), gives(begin_end(CH, status), status), probe_empty()},
         {SECOND, END_BEFORE}},
        {"bad_begin_end_while_assembling",
         {none(begin(CH, m2)), none(begin_end(CH, without_mark(status))), probe_empty()},
         {SECOND, BE_NO_MARK, END_BEFORE}},

        // What the transport header selects.
        {"high_bits_ignored_begin_end",
         {gives(with_byte0(begin_end(CH, status), 0xF1), status)},
         {}},
        {"high_bits_ignored_begin",
         {none(with_byte0(begin(CH, m2), 0xC1)), gives(end(CH, m2, 1), m2)},
         {}},
        {"interleaved_channels",
         {none(begin(0, m2)), none(begin(1, m3)), none(middle(1, m3, 1)), gives(end(0, m2, 1), m2),
          gives(end(1, m3, 2), m3)},
         {}},
        {"interleaved_platforms",
         {none(begin(CH, m2, 1)), none(begin(CH, m2b, 2)), gives(end(CH, m2b, 1, 2), m2b),
          gives(end(CH, m2, 1, 1), m2)},
         {}},
        {"begin_end_leaves_other_slots",
         {none(begin(CH, m2)), gives(begin_end(CH + 1, status), status), gives(end(CH, m2, 1), m2)},
         {}},

        // Datagrams that the buffers cannot hold or the checks cannot read.
        {"datagrams_under_four_bytes",
         {none(Bytes{}), none(Bytes{0x31}), none(Bytes{0x21, CH}), none(Bytes{0x21, CH, 0})},
         {SHORT_DATAGRAM, SHORT_DATAGRAM, SHORT_DATAGRAM, SHORT_DATAGRAM}},
        {"short_datagram_leaves_slot",
         {none(begin(CH, m2)), none(Bytes{0x21, CH, 0}), gives(end(CH, m2, 1), m2)},
         {SHORT_DATAGRAM}},
        {"begin_without_content",
         {none(datagram(0x01, CH, Bytes{})), none(datagram(0x01, CH, Bytes{0xEC}))},
         {BEGIN_SHORT, BEGIN_SHORT}},
        {"short_begin_while_assembling",
         {none(begin(CH, m2)), none(datagram(0x01, CH, Bytes{0xEC})), probe_empty()},
         {SECOND, BEGIN_SHORT, END_BEFORE}},
        {"begin_end_without_content",
         {none(datagram(0x31, CH, Bytes{})), none(datagram(0x31, CH, Bytes{0xEC}))},
         {BE_SHORT, BE_SHORT}},
        {"begin_end_header_cut",
         {none(datagram(0x31, CH, status, 0, 2)), none(datagram(0x31, CH, status, 0, 15))},
         {BE_SHORT, BE_SHORT}},
        {"begin_end_cut_without_mark",
         {none(datagram(0x31, CH, without_mark(status), 0, 10))},
         {BE_NO_MARK}},
        {"begin_end_cut_in_header", {none(datagram(0x31, CH, header_only(0, 19)))}, {BE_MISMATCH}},
        {"begin_payload_fits_one",
         {none(announcing(0)), none(announcing(65483)), probe_empty()},
         {BEGIN_FITS_ONE, BEGIN_FITS_ONE, END_BEFORE}},
        {"begin_payload_too_large",
         {none(announcing(327496)), none(announcing(0xFFFFFFEBu)), none(announcing(0xFFFFFFECu)),
          none(announcing(0xFFFFFFFFu)), probe_empty()},
         {BEGIN_TOO_LARGE, BEGIN_TOO_LARGE, BEGIN_TOO_LARGE, BEGIN_TOO_LARGE, END_BEFORE}},
        {"middle_past_expected",
         {none(begin(CH, m2)), none(middle(CH, m3, 1)), probe_empty()},
         {MIDDLE_OVERRUN, END_BEFORE}},
    };
}

class ReassembleTable : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { log_capture::clear(); }
    // Slots outlive a test. A fatal assertion can leave a case in the middle of its steps with a
    // half-filled slot, and the next case on channel CH would then log SECOND.
    void TearDown() override { reassemble_reset(); }
};

TEST_P(ReassembleTable, StepsDeliverAndLog) {
    const Case& c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Result r = feed(c.steps[i].datagram);
        if (c.steps[i].delivers) {
            // Fatal, because the comparisons below need a message to read.
            ASSERT_NE(r.message, nullptr);
            EXPECT_EQ(r.size, c.steps[i].delivers->size());
            EXPECT_EQ(r.bytes(), *c.steps[i].delivers);
        } else {
            EXPECT_EQ(r.message, nullptr);
            EXPECT_EQ(r.size, 0u);
        }
    }
    EXPECT_EQ(log_capture::lines(), c.lines);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Eli, ReassembleTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// What fragmentation makes, reassembly gives back whole, on one channel after another.
TEST(ReassembleRoundTrip, FragmentThenReassemble) {
    log_capture::clear();
    // One below the highest unsigned short. The same counter is passed to every call, so it is
    // shared by all the messages instead of starting afresh for each size.
    unsigned short counter = 0xFFFE;
    // These sizes make 1, 1, 2, 2, 2, 3 and 5 fragments, covering both sides of each fragment
    // boundary up to the largest message.
    for (unsigned int size : {28u, 65503u, 65504u, 65560u, 131006u, 131007u, 327515u}) {
        SCOPED_TRACE(size);
        Bytes m = message(size, size);
        std::vector<fragmentObj_t> out(fragment_count(size));
        const unsigned int n = fragment(1, 3, &counter, m.data(), size, out.data());
        // Fatal, because the loop below reads and frees n entries of out.
        ASSERT_EQ(n, out.size());
        for (unsigned int k = 0; k < n; ++k) {
            const Result r = feed(Bytes(out[k].fragment, out[k].fragment + out[k].sizeOfFragment));
            // The caller owns each fragment. feed was given a copy in a Bytes, so the fragment can
            // go at once, and no fatal check stands in the loop that could skip the release.
            std::free(out[k].fragment);
            if (k + 1 < n) {
                EXPECT_EQ(r.message, nullptr);
            } else {
                EXPECT_EQ(r.bytes(), m);
            }
        }
    }
    EXPECT_TRUE(log_capture::lines().empty());
    reassemble_reset();
}

// A message of no bytes cannot hold an ELI header: its lone fragment is refused.
TEST(ReassembleRoundTrip, EmptyMessageIsRefused) {
    log_capture::clear();
    unsigned short counter = 0;
    fragmentObj_t out[1];
    // A null pointer with size 0 still yields one fragment, made of the transport header alone.
    // The check is fatal since out[0] is read next.
    ASSERT_EQ(fragment(1, 3, &counter, nullptr, 0, out), 1u);
    const Result r = feed(Bytes(out[0].fragment, out[0].fragment + out[0].sizeOfFragment));
    std::free(out[0].fragment);
    EXPECT_EQ(r.message, nullptr);
    EXPECT_EQ(log_capture::lines(), std::vector<std::string>{BE_SHORT});
}

TEST(ReassembleDeathTest, HeapExhaustedEndsWithStatusOne) {
    if (SANITIZED_HEAP) {
        GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space limit";
    }
    // Built before the heap is exhausted, since building it allocates. It is a valid BEGIN, so
    // reassemble gets past its checks to the point where it needs memory.
    const Bytes first = begin(CH, message(65560));
    // The block runs in a child process, so the exhausted heap does not reach the other tests.
    // Should reassemble return, exit(0) ends the child with a status other than the expected 1 and
    // the test fails.
    EXPECT_EXIT(
        {
            exhaust_heap();
            unsigned char* out = nullptr;
            unsigned int size = 0;
            reassemble(const_cast<unsigned char*>(first.data()),
                       static_cast<unsigned int>(first.size()), &out, &size);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
