// Each deliverable's logging on the real clock: the same text on standard output and at the
// monitoring port, and one time stamp shared by both lines of a module log call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "apos.h"
#include "deployment.h"
#include "ecoaLog.h"
#include "io_capture.h"
#include "pdBravo_ecoaLog.h"

using io_capture::StdoutCapture;
using io_capture::UdpListener;

namespace {

// The digits at `at` (a leading minus allowed when `sign`), advancing `at`; empty if none.
std::string digits(const std::string& text, std::size_t& at, bool sign) {
    const std::size_t start = at;
    if (sign && at < text.size() && text[at] == '-') {
        ++at;
    }
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return text.substr(start, at - start);
}

// Matches `line` against before + seconds + between + nanoseconds + after, the nanoseconds
// without leading zeros; gives the two numbers as printed.
std::optional<std::pair<std::string, std::string>> stamped(const std::string& line,
                                                           const std::string& before,
                                                           const std::string& between,
                                                           const std::string& after) {
    // compare() clamps to the text there is, so a line shorter than the prefix counts as a
    // mismatch and does not throw.
    if (line.compare(0, before.size(), before) != 0) {
        return std::nullopt;
    }
    std::size_t at = before.size();
    const std::string seconds = digits(line, at, true);
    // The index never passes the end of the line, so this comparison cannot throw even when the
    // digits end the text.
    if (seconds.empty() || line.compare(at, between.size(), between) != 0) {
        return std::nullopt;
    }
    at += between.size();
    const std::string nanoseconds = digits(line, at, false);
    // A single "0" is accepted but "05" is not, which pins the unpadded format. Comparing the
    // whole remainder also rejects any text after the expected ending.
    if (nanoseconds.empty() || (nanoseconds.size() > 1 && nanoseconds[0] == '0') ||
        line.substr(at) != after) {
        return std::nullopt;
    }
    return std::make_pair(seconds, nanoseconds);
}

// Binds the monitoring port before the logging is initialised, so no datagram of a test can be
// sent while nobody is listening.
class LogOnSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        // A call that never returns would hang the run; the default action of the alarm signal
        // ends the process after 60 seconds. TearDown cancels it.
        alarm(60);
        // ASSERT_TRUE leaves SetUp at once, so the binding is not initialised when the port could
        // not be bound.
        ASSERT_TRUE(monitoring_.bound()) << "monitoring port taken, errno " << monitoring_.error();
        posix_apos_binding__Initialise();
    }
    void TearDown() override { alarm(0); }

    static long long wall_seconds() {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    }

    // Built with the fixture object, so each test gets its own listener, bound before SetUp runs.
    UdpListener monitoring_{MONITORING_PORT};
};

TEST_F(LogOnSocket, ContainerLinesAreStampedAndIdenticalOnBothSinks) {
    struct Row {
        bool generic;
        std::string prefix;
    };
    // The two calls differ only in the name inside the prefix; the rest of the line must be the
    // same.
    const Row rows[] = {{false, "$4_pdBravo~"}, {true, "$4_GENERIC~"}};
    for (const Row& row : rows) {
        char text[] = "alive - sent PD status\n";
        // Read before the call, and again after it, so the whole seconds of the stamp must lie
        // between the two readings, ends included.
        const long long before = wall_seconds();
        StdoutCapture out;
        if (row.generic) {
            logGenericContainerLevelMessage(text, static_cast<int>(std::strlen(text)),
                                            LOG_LEVEL_CONTAINER_LEVEL_1);
        } else {
            logContainerLevelMessage(text, static_cast<int>(std::strlen(text)),
                                     LOG_LEVEL_CONTAINER_LEVEL_1);
        }
        const std::string line = out.finish();
        const long long after = wall_seconds();

        // Accepts for example "$4_pdBravo~Level1/1700000000 5:alive - sent PD status" and its
        // newline.
        const auto stamp = stamped(line, row.prefix + "Level1/", " ", ":alive - sent PD status\n");
        ASSERT_TRUE(stamp.has_value()) << line;
        EXPECT_GE(std::stoll(stamp->first), before);
        EXPECT_LE(std::stoll(stamp->first), after);
        EXPECT_EQ(monitoring_.receive(5000), std::optional<std::string>(line))
            << "the datagram is the line, without terminator";
    }
}

TEST_F(LogOnSocket, ModuleLogCallGivesOneLineAndOneDatagramWithTheSameStamp) {
    ECOA__log log{};
    // The length travels in current_size; the five bytes of text are copied without a terminating
    // zero.
    log.current_size = 5;
    std::memcpy(log.data, "hello", 5);
    char node[] = "cpu";
    char pd[] = "pdBravo";
    StdoutCapture out;
    logFormattedModuleMessage(log, LOG_LEVEL_INFO, node, pd);
    const std::string line = out.finish();

    // Accepts for example "1700000000 seconds, 5 nanoseconds:0:INFO:cpu:pdBravo:hello", with
    // nothing before the seconds.
    const auto first = stamped(line, "", " seconds, ", " nanoseconds:0:INFO:cpu:pdBravo:hello\n");
    ASSERT_TRUE(first.has_value()) << line;
    const auto datagram = monitoring_.receive(5000);
    ASSERT_TRUE(datagram.has_value());
    const auto second = stamped(*datagram, "$5_pdBravo~INFO/", " ", ":hello\n");
    ASSERT_TRUE(second.has_value()) << *datagram;
    // The numbers are compared as printed, so two clock readings even one nanosecond apart would
    // fail here.
    EXPECT_EQ(*first, *second) << "one time stamp for both lines";
    EXPECT_FALSE(monitoring_.receive(200).has_value()) << "one datagram only";
}

TEST_F(LogOnSocket, ModuleStateChangeIsSentAndNotPrinted) {
    char instance[] = "Client2/modClientInst";
    StdoutCapture out;
    logModuleStateChange(ECOA_Platform__module_states_type_RUNNING, instance);
    // The capture is finished before the datagram is checked; an empty result shows that nothing
    // was printed.
    EXPECT_EQ(out.finish(), "");
    // Unlike the other messages, this one carries neither a time stamp nor a newline.
    EXPECT_EQ(monitoring_.receive(5000),
              std::optional<std::string>("$3_Client2/modClientInst:RUNNING"));
}

}  // namespace
