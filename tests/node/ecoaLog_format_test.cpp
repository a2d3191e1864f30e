// Exact line formats of the logging, on standard output and on the monitoring socket, with a
// settable clock: the prefixes, level texts, time stamps, routing by level and the cuts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deployment.h"
#include "ecoaLog.h"
#include "fake_clock.h"
#include "io_capture.h"
#include "pdBravo_ecoaLog.h"
#include "posix_apos_binding.h"

using io_capture::StdoutCapture;
using io_capture::UdpListener;

namespace {

// The expected lines are built from the deployment's own macros, so the cases hold whatever names
// it gives the protection domain and the node. As strings they join with literals and can be
// copied into the writable buffers that the logging calls take.
const std::string kPd = PD_NAME;
const std::string kNode = NODE_NAME;

// googletest makes a new fixture object for each test, so each has a listener of its own,
// constructed before SetUp runs and therefore before the binding is initialised and before any
// line is logged. A test sets the clock, logs under a StdoutCapture, then compares both sinks.
class LogFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        alarm(60);  // a hang fails the case
        // A failed ASSERT here makes googletest skip the test body, so no case compares datagrams
        // without a bound socket. TearDown still runs and cancels the alarm.
        ASSERT_TRUE(monitoring_.bound()) << "monitoring port taken, errno " << monitoring_.error();
        posix_apos_binding__Initialise();
    }
    // Cancels the pending SIGALRM, so that the 60 seconds of one case do not run on into the next.
    void TearDown() override { alarm(0); }

    //! \brief Datagrams that arrive until the socket stays quiet for 200 ms.
    std::vector<std::string> datagrams() {
        std::vector<std::string> got;
        // The wait starts again after each datagram, so the total time is not bounded by 200 ms. A
        // case that expects nothing sent has to wait out one full quiet period, as that silence is
        // its only evidence.
        while (auto d = monitoring_.receive(200)) {
            got.push_back(*d);
        }
        return got;
    }

    UdpListener monitoring_{MONITORING_PORT};
};

using Datagrams = std::vector<std::string>;

// --- container-level lines -------------------------------------------------------------

struct ContainerCase {
    const char* name;
    bool generic;  // logGenericContainerLevelMessage, else logContainerLevelMessage
    logLevel_t level;
    Time_Type time;
    // Handed to the fake clock together with the time, so that a row can give a readable time and
    // a failing status at once.
    Time_Status_Type clock_status;
    std::string text;
    std::string out;  // expected on standard output
    Datagrams sent;   // expected at the monitoring endpoint
};

// Both container-level functions are expected to print this same text, the generic one included,
// and only on standard output. It comes before the line itself, if that goes there too.
const std::string kUnhandled = "logContainerLevelMessage - unhandled log level\n";

// The levels 1 to 3 reach both sinks with identical text. A level without a text of its own leaves
// nothing between "~" and "/", and the line still goes where its level is routed. The stamp is
// plain "seconds nanoseconds" without padding, so {12, 5} gives "12 5", and the seconds print as a
// signed 32-bit number, so 0x80000000 gives -2147483648.
std::vector<ContainerCase> container_cases() {
    const std::string alive = "$4_" + kPd + "~Level1/1700000000 42000:alive - sent PD status\n";
    return {
        {"PdLevel1",
         false,
         LOG_LEVEL_CONTAINER_LEVEL_1,
         {1700000000, 42000},
         Time_OK,
         "alive - sent PD status\n",
         alive,
         {alive}},
        {"GenericLevel2NanosecondsWithoutZeros",
         true,
         LOG_LEVEL_CONTAINER_LEVEL_2,
         {12, 5},
         Time_OK,
         "queue full\n",
         "$4_GENERIC~Level2/12 5:queue full\n",
         {"$4_GENERIC~Level2/12 5:queue full\n"}},
        {"PdLevel3ZeroStamp",
         false,
         LOG_LEVEL_CONTAINER_LEVEL_3,
         {0, 0},
         Time_OK,
         "x\n",
         "$4_" + kPd + "~Level3/0 0:x\n",
         {"$4_" + kPd + "~Level3/0 0:x\n"}},
        {"SecondsPrintSigned",
         false,
         LOG_LEVEL_CONTAINER_LEVEL_1,
         {0x80000000u, 1},
         Time_OK,
         "t\n",
         "$4_" + kPd + "~Level1/-2147483648 1:t\n",
         {"$4_" + kPd + "~Level1/-2147483648 1:t\n"}},
        {"FailedClockStillStamps",
         true,
         LOG_LEVEL_CONTAINER_LEVEL_1,
         {3, 4},
         Time_Resource_Not_Available,
         "t\n",
         "$4_GENERIC~Level1/3 4:t\n",
         {"$4_GENERIC~Level1/3 4:t\n"}},
        {"UnhandledModuleLevelGoesToStdoutOnly",
         false,
         LOG_LEVEL_INFO,
         {1, 2},
         Time_OK,
         "t\n",
         kUnhandled + "$4_" + kPd + "~/1 2:t\n",
         {}},
        {"UnhandledMonitorLevelGoesToMonitoringOnly",
         true,
         LOG_LEVEL_CONTAINER_MONITOR,
         {1, 2},
         Time_OK,
         "t\n",
         kUnhandled,
         {"$4_GENERIC~/1 2:t\n"}},
    };
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

class ContainerLine : public LogFormat, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerLine, WritesAndSends) {
    const ContainerCase& c = GetParam();
    fake_clock::set(c.time, c.clock_status);
    // The logging takes a pointer to writable characters and the parameter is const, hence the
    // copy.
    std::string text = c.text;
    StdoutCapture out;
    if (c.generic) {
        logGenericContainerLevelMessage(text.data(), static_cast<int>(text.size()), c.level);
    } else {
        logContainerLevelMessage(text.data(), static_cast<int>(text.size()), c.level);
    }
    EXPECT_EQ(out.finish(), c.out);
    // The whole list is compared, so a duplicate or an extra datagram fails the case as surely as
    // a missing one.
    EXPECT_EQ(datagrams(), c.sent);
}

// The row's name becomes part of the test's name, so names must be unique within the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ContainerLine, ::testing::ValuesIn(container_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A line longer than its caller said, or longer than any stack buffer, is still whole.
TEST_F(LogFormat, ContainerLineIsWholeWhateverItsLength) {
    // Nine digits are the most that the nanoseconds can take, which makes the fixed part of the
    // line long as well.
    fake_clock::set({1700000000, 999999999});
    struct Row {
        std::string text;
        int messageLen;
    };
    // The first row passes length 0 for 61 characters, the second the true 5001. Both expect the
    // full text, so the length argument must not cut a container line; its end is the string's
    // terminator.
    const std::vector<Row> rows = {
        {std::string(60, 'u') + "\n", 0},  // understated length: the fixed part has no room
        {std::string(5000, 'l') + "\n", 5001},
    };
    for (const Row& row : rows) {
        const std::string line = "$4_" + kPd + "~Level1/1700000000 999999999:" + row.text;
        std::string text = row.text;
        StdoutCapture out;
        logContainerLevelMessage(text.data(), row.messageLen, LOG_LEVEL_CONTAINER_LEVEL_1);
        EXPECT_EQ(out.finish(), line) << "length " << row.messageLen;
        EXPECT_EQ(datagrams(), Datagrams{line}) << "length " << row.messageLen;
    }
}

// On a receive thread, a flood of one kind of line (a hostile datagram's refusal, say)
// reaches each sink at most 10 times a second; once the second is over, one summary line with
// the count goes to both sinks before the next line.  Other kinds are not held back by it.
TEST_F(LogFormat, FloodOfOneKindIsLimitedOnBothSinksAndSummarised) {
    // This clock only supplies the stamps and stands still for the whole test. The limit runs on
    // another clock, which is why the summaries after the real sleep below still carry "1700000000
    // 5".
    fake_clock::set({1700000000, 5});
    // Eleven lines are one more than a limited thread could write. The thread is joined and its
    // datagrams are drained before the capture begins, so none of them mixes with the flood's.
    std::thread([] {
        char line[] = "unlimited\n";
        for (int i = 0; i < 11; ++i) {
            logContainerLevelMessage(line, 10, LOG_LEVEL_CONTAINER_LEVEL_1);
        }
    }).join();
    EXPECT_EQ(datagrams().size(), 11u) << "lines of other threads are not limited";
    // Applies to the calling thread, so it has to come before the flood and on the same thread.
    logLimitLinesOfThisThread();
    const std::string end = "reassemble ERROR - END received before BEGIN\n";
    StdoutCapture out;
    // Each of the two kinds gets 300 lines, of which 10 pass and 290 are held back. The loop has
    // to finish within one second of the limiter's clock, or a new window would let more through.
    for (int i = 0; i < 300; ++i) {
        std::string text = end;
        logGenericContainerLevelMessage(text.data(), static_cast<int>(text.size()),
                                        LOG_LEVEL_CONTAINER_LEVEL_1);
        // The same kind with changing numbers, from the PD's own code.
        logContainerLevelLine("ERROR - ELI_In dropped Pluck response %d: forged\n", i);
    }
    // A third kind, logged once both others have used up their ten, so it passes only if each kind
    // is counted separately.
    std::string other = "alive - sent PD status\n";
    logContainerLevelMessage(other.data(), static_cast<int>(other.size()),
                             LOG_LEVEL_CONTAINER_LEVEL_1);
    const std::string flooded = out.finish();
    const Datagrams flooding = datagrams();

    const std::string endLine = "$4_GENERIC~Level1/1700000000 5:" + end;
    const std::string aliveLine = "$4_" + kPd + "~Level1/1700000000 5:alive - sent PD status\n";
    std::string expected;
    Datagrams expectedSent;
    for (int i = 0; i < 10; ++i) {
        const std::string pluck = "$4_" + kPd + "~Level1/1700000000 5:ERROR - ELI_In dropped " +
                                  "Pluck response " + std::to_string(i) + ": forged\n";
        expected += endLine + pluck;
        expectedSent.push_back(endLine);
        expectedSent.push_back(pluck);
    }
    // It follows the tenth pair directly, as held-back lines leave no trace until their second is
    // over.
    expected += aliveLine;
    expectedSent.push_back(aliveLine);
    EXPECT_EQ(flooded, expected);
    EXPECT_EQ(flooding, expectedSent);

    // A second later the next line brings both summaries with it, on both sinks.
    usleep(1050000);
    StdoutCapture after;
    // Asks for the summaries that are due without logging another line, so the capture holds
    // nothing else.
    logSuppressedLineSummaries();
    const std::string summaries = after.finish();
    // 300 lines less the 10 admitted leave 290. A summary keeps the prefix of its kind and quotes
    // the last line held back, hence number 299 in the Pluck summary.
    const std::string endSummary =
        "$4_GENERIC~Level1/1700000000 5:INFO - suppressed 290 more line(s) like: " + end;
    const std::string pluckSummary = "$4_" + kPd +
                                     "~Level1/1700000000 5:INFO - suppressed 290 more line(s) "
                                     "like: ERROR - ELI_In dropped Pluck response 299: forged\n";
    EXPECT_EQ(summaries, endSummary + pluckSummary);
    EXPECT_EQ(datagrams(), (Datagrams{endSummary, pluckSummary}));
}

// --- routing by level ---------------------------------------------------------------------

TEST_F(LogFormat, EcoaLogRoutesByLevel) {
    struct Row {
        int level;
        bool to_monitoring;
        bool to_stdout;
    };
    // Levels up to 5 go to standard output only, 6 to 8 to both sinks and 9 to monitoring only.
    // Values outside the known range, -1 and 10, fall back to standard output; the field is an int
    // so that the table can hold them.
    const Row rows[] = {{-1, false, true}, {0, false, true}, {5, false, true}, {6, true, true},
                        {7, true, true},   {8, true, true},  {9, true, false}, {10, false, true}};
    for (const Row& row : rows) {
        char line[] = "route\n";
        StdoutCapture out;
        ecoaLog(line, 6, static_cast<logLevel_t>(row.level));
        EXPECT_EQ(out.finish(), row.to_stdout ? "route\n" : "") << "level " << row.level;
        EXPECT_EQ(datagrams(), row.to_monitoring ? Datagrams{"route\n"} : Datagrams{})
            << "level " << row.level;
    }
}

// The datagram carries exactly messageLen bytes; standard output gets the terminated text.
TEST_F(LogFormat, DatagramHasExactlyMessageLenBytes) {
    char line[] = "abcdef";
    StdoutCapture out;
    // Unlike the container-level functions, ecoaLog trusts the length for the datagram: 3 of the 6
    // characters are sent while all 6 are printed. A caller must pass the full length for the
    // sinks to agree.
    ecoaLog(line, 3, LOG_LEVEL_CONTAINER_LEVEL_1);
    EXPECT_EQ(out.finish(), "abcdef");
    EXPECT_EQ(datagrams(), Datagrams{"abc"});
}

// --- module state lines -------------------------------------------------------------------

TEST_F(LogFormat, ModuleStateGoesToMonitoringOnly) {
    // These records have no time stamp and no newline, so no clock is set here. The value 3 has no
    // state text and must produce no datagram at all, rather than one with an empty state.
    const struct {
        ECOA_Platform__module_states_type state;
        Datagrams sent;
    } rows[] = {
        {ECOA_Platform__module_states_type_IDLE,
         {std::string("$3_") + MODULE_INSTANCE_PATH + ":IDLE"}},
        {ECOA_Platform__module_states_type_READY,
         {std::string("$3_") + MODULE_INSTANCE_PATH + ":READY"}},
        {ECOA_Platform__module_states_type_RUNNING,
         {std::string("$3_") + MODULE_INSTANCE_PATH + ":RUNNING"}},
        {3, {}},
    };
    for (const auto& row : rows) {
        std::string name = MODULE_INSTANCE_PATH;
        StdoutCapture out;
        logModuleStateChange(row.state, name.data());
        EXPECT_EQ(out.finish(), "") << "state " << row.state;
        EXPECT_EQ(datagrams(), row.sent) << "state " << row.state;
    }
}

// --- module log lines ---------------------------------------------------------------------

struct ModuleCase {
    const char* name;
    logLevel_t level;
    // The size the record claims, stored as it is in current_size. It may be smaller than the data
    // or far beyond the record's capacity.
    ECOA__uint32 size;
    std::string data;  // the first 256 characters go into the record
    std::string out;
    Datagrams sent;
};

// Standard output spells out the units of the stamp and names the node, while the datagram has the
// short stamp and no node; the two sinks therefore need separate expectations. An unhandled level
// leaves its field empty, giving ":0::".
std::string stdout_line(const std::string& stamp, const std::string& level,
                        const std::string& text) {
    return stamp + ":0:" + level + ":" + kNode + ":" + kPd + ":" + text + "\n";
}

// The text ends at whichever comes first: the claimed size, a zero byte or the record's 256
// characters. So "abcdef" with size 3 gives "abc", "ab\0cd" with size 5 gives "ab", and a size of
// 100000 gives 256 characters. An unhandled level still reaches both sinks, after a diagnostic on
// standard output.
std::vector<ModuleCase> module_cases() {
    const std::string stamp = "1700000000 seconds, 7 nanoseconds";
    const std::string full(256, 'f');
    return {
        {"Warning",
         LOG_LEVEL_WARNING,
         8,
         "disk low",
         stdout_line(stamp, "WARNING", "disk low"),
         {"$5_" + kPd + "~WARNING/1700000000 7:disk low\n"}},
        {"Trace",
         LOG_LEVEL_TRACE,
         1,
         "t",
         stdout_line(stamp, "TRACE", "t"),
         {"$5_" + kPd + "~TRACE/1700000000 7:t\n"}},
        {"Fatal",
         LOG_LEVEL_FATAL,
         1,
         "t",
         stdout_line(stamp, "FATAL", "t"),
         {"$5_" + kPd + "~FATAL/1700000000 7:t\n"}},
        {"SizeCutsText",
         LOG_LEVEL_INFO,
         3,
         "abcdef",
         stdout_line(stamp, "INFO", "abc"),
         {"$5_" + kPd + "~INFO/1700000000 7:abc\n"}},
        {"EmptyText",
         LOG_LEVEL_DEBUG,
         0,
         "abc",
         stdout_line(stamp, "DEBUG", ""),
         {"$5_" + kPd + "~DEBUG/1700000000 7:\n"}},
        {"TerminatorEndsText",
         LOG_LEVEL_ERROR,
         5,
         std::string("ab\0cd", 5),
         stdout_line(stamp, "ERROR", "ab"),
         {"$5_" + kPd + "~ERROR/1700000000 7:ab\n"}},
        {"FullRecordIsWhole",
         LOG_LEVEL_INFO,
         256,
         full,
         stdout_line(stamp, "INFO", full),
         {"$5_" + kPd + "~INFO/1700000000 7:" + full + "\n"}},
        {"OversizeIsCutToTheRecord",
         LOG_LEVEL_INFO,
         100000,
         full,
         stdout_line(stamp, "INFO", full),
         {"$5_" + kPd + "~INFO/1700000000 7:" + full + "\n"}},
        {"UnhandledLevel",
         static_cast<logLevel_t>(10),
         1,
         "t",
         "logFormattedModuleMessage - unhandled log level\n" + stdout_line(stamp, "", "t"),
         {"$5_" + kPd + "~/1700000000 7:t\n"}},
    };
}

void PrintTo(const ModuleCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleLine : public LogFormat, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleLine, OneLineOnStdoutOneDatagram) {
    const ModuleCase& c = GetParam();
    fake_clock::set({1700000000, 7});
    ECOA__log log;
    // The fill covers current_size too, so it must come before the size is set. Any read past the
    // intended end then shows up as "z" in the compared text.
    std::memset(&log, 'z', sizeof log);  // no terminator after the text unless the data has one
    log.current_size = c.size;
    // The copy is bounded by the array itself, not by the claimed size, which may be larger.
    std::memcpy(log.data, c.data.data(), std::min<std::size_t>(c.data.size(), sizeof log.data));
    std::string node = kNode;
    std::string pd = kPd;
    StdoutCapture out;
    logFormattedModuleMessage(log, c.level, node.data(), pd.data());
    EXPECT_EQ(out.finish(), c.out);
    EXPECT_EQ(datagrams(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleLine, ::testing::ValuesIn(module_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A module line is dropped from both sinks when the clock fails, whereas a container line is still
// written with the time it got (FailedClockStillStamps). The record here is valid, "hi" with size
// 2, so the clock's status alone accounts for the silence.
TEST_F(LogFormat, ModuleLineStopsSilentlyWhenTheClockFails) {
    fake_clock::set({1, 2}, Time_Resource_Not_Available);
    ECOA__log log{};
    log.current_size = 2;
    std::memcpy(log.data, "hi", 2);
    std::string node = kNode;
    std::string pd = kPd;
    StdoutCapture out;
    logFormattedModuleMessage(log, LOG_LEVEL_INFO, node.data(), pd.data());
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(datagrams(), Datagrams{});
}

}  // namespace
