// Each deliverable's logging on the real clock: the same text on standard output and at the
// monitoring port, and one time stamp shared by both lines of a module log call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "apos.h"
#include "deployment.h"
#include "ecoaLog.h"
#include "io_capture.h"
#include "pdBravo_ecoaLog.h"

using io_capture::StdoutCapture;
using io_capture::UdpListener;

namespace {

// Seconds, then nanoseconds without leading zeros.
const std::string kStamp = "(-?[0-9]+) (0|[1-9][0-9]*)";

// Each test gets its own fixture object, so the listener member is built, and the port bound,
// before SetUp runs and before anything is logged. A datagram sent with no socket bound there
// would be lost.
class LogOnSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        // SIGALRM ends the whole process if a test hangs for 60 seconds; TearDown cancels it with
        // alarm(0), so the limit applies to each test separately.
        alarm(60);
        ASSERT_TRUE(monitoring_.bound()) << "monitoring port taken, errno " << monitoring_.error();
        posix_apos_binding__Initialise();
    }
    void TearDown() override { alarm(0); }

    static long long wall_seconds() {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    }

    UdpListener monitoring_{MONITORING_PORT};
};

TEST_F(LogOnSocket, ContainerLinesAreStampedAndIdenticalOnBothSinks) {
    struct Row {
        bool generic;
        std::string prefix;
    };
    // The prefixes are pasted into a regular expression, so the dollar is escaped to match
    // literally instead of as an end anchor.
    const Row rows[] = {{false, "\\$4_pdBravo~"}, {true, "\\$4_GENERIC~"}};
    for (const Row& row : rows) {
        char text[] = "alive - sent PD status\n";
        // Whole seconds read on both sides of the call bracket the stamp: with before = 100 and
        // after = 101, a stamp of 100 or 101 passes.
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

        // The match holds iterators into the line, which therefore has to be a named string that
        // outlives it. regex_match covers the whole text, so a second printed line would fail too.
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            line, m, std::regex(row.prefix + "Level1/" + kStamp + ":alive - sent PD status\n")))
            << line;
        EXPECT_GE(std::stoll(m[1]), before);
        EXPECT_LE(std::stoll(m[1]), after);
        // Taking the datagram here also leaves the port drained for the next row.
        EXPECT_EQ(monitoring_.receive(5000), std::optional<std::string>(line))
            << "the datagram is the line, without terminator";
    }
}

TEST_F(LogOnSocket, ModuleLogCallGivesOneLineAndOneDatagramWithTheSameStamp) {
    ECOA__log log{};
    // The text is copied without a terminating zero; current_size alone gives its length.
    log.current_size = 5;
    std::memcpy(log.data, "hello", 5);
    char node[] = "cpu";
    char pd[] = "pdBravo";
    StdoutCapture out;
    logFormattedModuleMessage(log, LOG_LEVEL_INFO, node, pd);
    const std::string line = out.finish();

    std::smatch first;
    ASSERT_TRUE(std::regex_match(
        line, first,
        std::regex("(-?[0-9]+) seconds, (0|[1-9][0-9]*) nanoseconds:0:INFO:cpu:pdBravo:hello\n")))
        << line;
    const auto datagram = monitoring_.receive(5000);
    ASSERT_TRUE(datagram.has_value());
    std::smatch second;
    ASSERT_TRUE(
        std::regex_match(*datagram, second, std::regex("\\$5_pdBravo~INFO/" + kStamp + ":hello\n")))
        << *datagram;
    // Groups 1 and 2 are seconds and nanoseconds in both patterns, so comparing them as text is
    // enough.
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ(first[2], second[2]);
    // Passes only after 200 ms of silence, once the expected datagram has been taken.
    EXPECT_FALSE(monitoring_.receive(200).has_value()) << "one datagram only";
}

TEST_F(LogOnSocket, ModuleStateChangeIsSentAndNotPrinted) {
    char instance[] = "Client2/modClientInst";
    StdoutCapture out;
    logModuleStateChange(ECOA_Platform__module_states_type_RUNNING, instance);
    EXPECT_EQ(out.finish(), "");
    // Compared whole: this message carries neither stamp nor newline.
    EXPECT_EQ(monitoring_.receive(5000),
              std::optional<std::string>("$3_Client2/modClientInst:RUNNING"));
}

}  // namespace
