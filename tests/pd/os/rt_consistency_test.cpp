// Real-time fallback is all or nothing: under a real-time limit that refuses some of the PD's
// priorities (here the timer signal thread's 93 but not the others' 20 or the main thread's
// 19), or that refuses a thread created later, every time-critical thread of the PD ends on
// ordinary scheduling, with the one notice.  The limit is played by wrapping pthread_create
// and pthread_setschedparam at link time: a SCHED_FIFO request refused by the case's rule
// fails with EPERM, as the kernel's would; every other request goes through unchanged.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "apos_test_support.h"
#include "apos_threads.h"
#include "apos_timers.h"
#include "deployment.h"
#include "pdBravo_Timing.h"

namespace {

// Which POSIX SCHED_FIFO priorities the played limit refuses.
std::function<bool(int)> refused = [](int) { return false; };

bool refused_request(int policy, int priority) {
    return policy == SCHED_FIFO && refused(priority);
}

}  // namespace

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg);
extern "C" int __real_pthread_setschedparam(pthread_t thread, int policy, const sched_param* param);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
    int inherit = PTHREAD_INHERIT_SCHED;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (attr != nullptr && pthread_attr_getinheritsched(attr, &inherit) == 0 &&
        inherit == PTHREAD_EXPLICIT_SCHED && pthread_attr_getschedpolicy(attr, &policy) == 0 &&
        pthread_attr_getschedparam(attr, &param) == 0 &&
        refused_request(policy, param.sched_priority)) {
        return EPERM;
    }
    return __real_pthread_create(thread, attr, start, arg);
}

extern "C" int __wrap_pthread_setschedparam(pthread_t thread, int policy,
                                            const sched_param* param) {
    if (refused_request(policy, param->sched_priority)) {
        return EPERM;
    }
    return __real_pthread_setschedparam(thread, policy, param);
}

namespace {

constexpr int THREADS = 3;
std::atomic<int> started{0};
std::atomic<pid_t> tids[THREADS];

void* wait_for_ever(void*) {
    const int me = started.fetch_add(1);
    tids[me] = gettid();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Kernel id of the thread waiting in sigwaitinfo (rt_sigtimedwait): the timer signal thread.
pid_t signal_thread() {
    pid_t found = -1;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            const int tid = std::atoi(e->d_name);
            const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
            if (FILE* f = tid > 0 ? std::fopen(path.c_str(), "r") : nullptr) {
                long number = -1;
                if (std::fscanf(f, "%ld", &number) == 1 && number == SYS_rt_sigtimedwait) {
                    found = tid;
                }
                std::fclose(f);
            }
        }
        closedir(dir);
    }
    return found;
}

struct Case {
    const char* name;
    std::function<bool(int)> refuses;
    bool realtime;  // what every thread then runs under: SCHED_FIFO, or ordinary scheduling
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RealTimeConsistency : public testing::TestWithParam<Case> {};

// The PD's order: the signal thread, the main thread raised one step below the PD's
// threads, then those threads.
TEST_P(RealTimeConsistency, EveryTimeCriticalThreadRunsInTheSameClass) {
    sched_param probe{};
    probe.sched_priority = 1;
    if (__real_pthread_setschedparam(pthread_self(), SCHED_FIFO, &probe) != 0) {
        GTEST_SKIP() << "SCHED_FIFO is not permitted to this process: no limit to play";
    }
    sched_param ordinary{};
    __real_pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    refused = GetParam().refuses;

    int raise = -1;
    const std::string out = apos_test::stdout_of([&] {
        setup_signal_handler();
        raise = Raise_Own_Priority(MAIN_THREAD_PRIORITY);
        Thread_Attr_Type attr{Sched_FIFO, PD_THREAD_PRIORITY, 300000};
        for (int i = 0; i < THREADS; ++i) {
            int id = -1;
            Create_Thread_Status_Type status;
            Create_Thread(&attr, wait_for_ever, nullptr, &id, &status);
        }
        for (int i = 0; i < 5000 && started.load() < THREADS; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_EQ(started.load(), THREADS) << out;
    pid_t signalThread = -1;
    for (int i = 0; i < 5000 && (signalThread = signal_thread()) < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(signalThread, 0) << "no thread waits for the timer signal";

    const int expected = GetParam().realtime ? SCHED_FIFO : SCHED_OTHER;
    EXPECT_EQ(sched_getscheduler(signalThread), expected) << "the timer signal thread\n" << out;
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(sched_getscheduler(tids[i]), expected) << "thread " << i << "\n" << out;
    }
    int mine = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &mine, &param);
    EXPECT_EQ(mine, expected) << "the raised main thread";

    const std::string notice = std::string("INFO - ") + PD_NAME + " runs without real-time";
    const bool noticed = out.find(notice) != std::string::npos;
    EXPECT_EQ(noticed, !GetParam().realtime) << out;
    EXPECT_EQ(out.find(notice), out.rfind(notice)) << "one notice only\n" << out;
    if (GetParam().realtime) {
        EXPECT_EQ(raise, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RealTimeConsistency,
    testing::Values(Case{"NoLimit", [](int) { return false; }, true},
                    Case{"LimitBelowTheSignalThread", [](int priority) { return priority > 50; },
                         false},
                    Case{"NothingPermitted", [](int) { return true; }, false},
                    // The signal thread and the main thread got theirs; a later thread is refused.
                    Case{"LaterThreadRefused", [](int priority) { return priority == 20; }, false}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
