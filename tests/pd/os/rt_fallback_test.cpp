// Thread creation without the right to real-time scheduling: the refused SCHED_FIFO thread
// and every later one are created with ordinary scheduling and their stacks, and the PD says
// so once.  With the right, nothing of this shows.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "deployment.h"

namespace {

struct Probe_Run {
    int status = -1;
    std::vector<std::string> lines;
};

Probe_Run run(const std::string& command) {
    Probe_Run r;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buf[1024];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        r.lines.emplace_back(buf);
    }
    r.status = pclose(pipe);
    return r;
}

int count(const Probe_Run& r, const std::string& line) {
    int n = 0;
    for (const auto& l : r.lines) {
        n += l == line ? 1 : 0;
    }
    return n;
}

int count_prefix(const Probe_Run& r, const std::string& prefix) {
    int n = 0;
    for (const auto& l : r.lines) {
        n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

// "thread <id> ran, policy <p>, stack <bytes>" lines, by id.
std::vector<std::pair<int, std::pair<int, unsigned long>>> thread_reports(const Probe_Run& r) {
    std::vector<std::pair<int, std::pair<int, unsigned long>>> out;
    for (const auto& l : r.lines) {
        int id = -1, policy = -1;
        unsigned long stack = 0;
        char end = 0;
        if (std::sscanf(l.c_str(), "thread %d ran, policy %d, stack %lu%c", &id, &policy, &stack,
                        &end) == 4 &&
            end == '\n') {
            out.push_back({id, {policy, stack}});
        }
    }
    return out;
}

std::string dump(const Probe_Run& r) {
    std::ostringstream s;
    for (const auto& l : r.lines) {
        s << l;
    }
    return s.str();
}

const std::string kNotice = std::string("INFO - ") + PD_NAME + " runs without real-time scheduling";

}  // namespace

TEST(RealTimeFallback, WithoutTheRightThreadsRunWithOrdinarySchedulingAndOneNotice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the probe as the unprivileged user nobody";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv is not installed, so no unprivileged run can be arranged";
    }
    const Probe_Run r = run(
        std::string("/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups ") + RT_PROBE);
    const int refused = count(r, "ERROR 1 - pthread_create\n");
    if (refused == 0 && count_prefix(r, "thread ") == 2 && r.status == 0) {
        GTEST_SKIP() << "the unprivileged user may use SCHED_FIFO here (RLIMIT_RTPRIO): nothing to "
                        "fall back from\n"
                     << dump(r);
    }
    ASSERT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 0) << dump(r);
    // Only the first thread asks for SCHED_FIFO: at its refusal the PD falls back, and the
    // second is created with ordinary scheduling straight away.
    EXPECT_EQ(refused, 1) << dump(r);
    EXPECT_EQ(count_prefix(r, kNotice), 1) << dump(r);
    const auto reports = thread_reports(r);
    ASSERT_EQ(reports.size(), 2u) << dump(r);
    for (const auto& [id, got] : reports) {
        EXPECT_TRUE(id == 0 || id == 1);
        EXPECT_EQ(got.first, SCHED_OTHER);
        // The requested size, give or take the C library's rounding and the sanitizers'
        // additions; the default would be megabytes.
        EXPECT_GE(got.second, 300000ul - 65536ul);
        EXPECT_LT(got.second, 300000ul + 2ul * 1024 * 1024);
    }
    // Nothing else: no further failure lines.
    EXPECT_EQ(r.lines.size(), 4u) << dump(r);
}

TEST(RealTimeFallback, WithTheRightNothingChanges) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root (or CAP_SYS_NICE) for real-time scheduling";
    }
    const Probe_Run r = run(RT_PROBE);
    ASSERT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 0) << dump(r);
    const auto reports = thread_reports(r);
    ASSERT_EQ(reports.size(), 2u) << dump(r);
    for (const auto& [id, got] : reports) {
        EXPECT_EQ(got.first, SCHED_FIFO);
    }
    EXPECT_EQ(r.lines.size(), 2u) << dump(r);
}

// A real-time limit that permits the main thread's and most threads' priorities but not the
// timer signal thread's (RLIMIT_RTPRIO 50: POSIX 19 and 20 but not 93): every thread of the
// PD and its main thread then run on ordinary scheduling, none above the others.
TEST(RealTimeFallback, UnderALimitBelowTheSignalThreadEveryThreadRunsOrdinary) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the probe as the unprivileged user nobody";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "setpriv or prlimit is not installed, so no limited run can be arranged";
    }
    if (run("/usr/bin/prlimit --rtprio=50:50 true").status != 0) {
        GTEST_SKIP() << "the real-time limit cannot be raised here (no CAP_SYS_RESOURCE)";
    }
    const Probe_Run r =
        run(std::string("/usr/bin/prlimit --rtprio=50:50 /usr/bin/setpriv --reuid=nobody "
                        "--regid=nogroup --clear-groups ") +
            RT_PROBE + " pd");
    ASSERT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 0) << dump(r);
    EXPECT_EQ(count(r, "ERROR 1 - pthread_create\n"), 1) << "only the signal thread asked\n"
                                                         << dump(r);
    EXPECT_EQ(count_prefix(r, kNotice), 1) << dump(r);
    const auto reports = thread_reports(r);
    ASSERT_EQ(reports.size(), 3u) << dump(r);
    for (const auto& [id, got] : reports) {
        EXPECT_EQ(got.first, SCHED_OTHER) << "thread " << id << "\n" << dump(r);
    }
    EXPECT_EQ(count(r, "main policy " + std::to_string(SCHED_OTHER) + "\n"), 1) << dump(r);
}
