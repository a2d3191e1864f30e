// APOS timers and the event path: one-shot expiry, restart, disarming, id reuse, the table
// limit, invalid ids, the signal thread, and expiries of deleted timers whose id was reused.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apos_test_support.h"
#include "apos_threads.h"
#include "apos_timers.h"

using apos_test::realtime_ms;
using apos_test::stdout_of;

namespace {

struct Expiry {
    std::uint32_t id;
    std::uint32_t generation;
    double atMs;  // CLOCK_REALTIME when it came out of Wait_For_Timer_Event
};

// Takes every event on a thread of its own, as the timer-event handler does, so that the
// test can wait with a bound instead of blocking for ever.
class Events {
  public:
    Events() {
        std::thread([this] {
            for (;;) {
                Event_Type event = Event_Thread_Destroyed;
                std::uint32_t id = 0, generation = 0;
                WFE_Status_Type st = Wait_For_Event_Failed;
                Wait_For_Timer_Event(&event, &id, &generation, &st);
                const double at = realtime_ms();
                std::lock_guard<std::mutex> lock(mutex_);
                if (st != Wait_For_Event_OK || event != Event_Timer) {
                    ++bad_;
                } else {
                    got_.push_back({id, generation, at});
                    if (onExpiry_) {
                        onExpiry_(got_.back());
                    }
                }
                cv_.notify_all();
            }
        }).detach();
    }

    //! \brief Waits up to `ms` until `n` events have come; returns all so far.
    std::vector<Expiry> wait_for(std::size_t n, int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
        return got_;
    }

    std::vector<Expiry> so_far() { return wait_for(0, 0); }

    int bad() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bad_;
    }

    // Runs under the events' lock for each expiry (the stress test's table lookup).
    std::function<void(const Expiry&)> onExpiry_;
    std::mutex mutex_;

  private:
    std::condition_variable cv_;
    std::vector<Expiry> got_;
    int bad_ = 0;
};

class Timers : public testing::Test {
  protected:
    void SetUp() override {
        setup_signal_handler();
        events_ = new Events();  // lives to the end of the process, like its thread
    }

    int create(std::uint32_t s, std::uint32_t ns) {
        int id = -7;
        Create_Timer_Status_Type st = Invalid_Create_Timer_Param;
        Create_Timer(Time_Type{s, ns}, &id, &st);
        EXPECT_EQ(st, Create_Timer_OK);
        return id;
    }
    static void start(int id) {
        Start_Timer_Status_Type st = Start_Timer_Failed;
        Start_Timer(id, &st);
        EXPECT_EQ(st, Start_Timer_OK);
    }
    static void stop(int id) {
        Stop_Timer_Status_Type st = Stop_Timer_Failed;
        Stop_Timer(id, &st);
        EXPECT_EQ(st, Stop_Timer_OK);
    }
    static void remove(int id) {
        Delete_Timer_Status_Type st = Delete_Timer_Invalid_Timer;
        Delete_Timer(id, &st);
        EXPECT_EQ(st, Delete_Timer_OK);
    }

    Events* events_ = nullptr;
};

constexpr std::uint32_t kMs = 1000000;

}  // namespace

TEST_F(Timers, SignalIsBlockedAndTheSignalThreadIsThreadZeroAtPriority240) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGRTMIN));

    int next = -1;
    Thread_Attr_Type attr{Sched_FIFO, 50, 65536};
    Create_Thread_Status_Type st;
    Create_Thread(
        &attr, [](void*) -> void* { return nullptr; }, nullptr, &next, &st);
    EXPECT_EQ(next, 1);

    // Exactly one task of the process runs SCHED_FIFO at 93 (APOS 240).
    int at93 = 0;
    DIR* dir = opendir("/proc/self/task");
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        sched_param p{};
        if (tid > 0 && sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &p) == 0 &&
            p.sched_priority == 93) {
            ++at93;
        }
    }
    closedir(dir);
    EXPECT_EQ(at93, 1);
}

TEST_F(Timers, FiresOnceAfterItsTimeAndAgainOnlyWhenStartedAgain) {
    const int id = create(0, 10 * kMs);
    EXPECT_EQ(id, 0);
    const double started = realtime_ms();
    start(id);
    auto got = events_->wait_for(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0u);
    EXPECT_EQ(got[0].generation, Get_Timer_Generation(id));
    EXPECT_GE(got[0].atMs - started, 10.0);
    if (apos_test::timing_checked()) {
        EXPECT_LT(got[0].atMs - started, 1000.0);
    }
    EXPECT_EQ(events_->wait_for(2, 150).size(), 1u);  // one-shot

    start(id);
    EXPECT_EQ(events_->wait_for(2, 5000).size(), 2u);
    EXPECT_EQ(events_->bad(), 0);
}

// Without the collector: Wait_For_Event itself, with a watchdog in case nothing comes.
TEST(TimerEvents, WaitForEventGivesEventTimerAndTheId) {
    setup_signal_handler();
    static std::atomic<bool> done{false};  // outlives the detached watchdog
    std::thread([] {
        for (int i = 0; i < 5000 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) {
            std::fprintf(stderr, "no timer event within 5 s\n");
            std::abort();
        }
    }).detach();
    int first = -1, second = -1;
    Create_Timer_Status_Type st;
    Create_Timer(Time_Type{10, 0}, &first, &st);
    Create_Timer(Time_Type{0, 5 * kMs}, &second, &st);
    Start_Timer_Status_Type startSt;
    Start_Timer(second, &startSt);
    Event_Type event = Event_Thread_Destroyed;
    std::uint32_t info = 999;
    WFE_Status_Type wfe = Wait_For_Event_Failed;
    Wait_For_Event(&event, &info, &wfe);
    done = true;
    EXPECT_EQ(wfe, Wait_For_Event_OK);
    EXPECT_EQ(event, Event_Timer);
    EXPECT_EQ(info, 1u);
}

TEST_F(Timers, ZeroTimeNeverFires) {
    const int id = create(0, 0);
    start(id);
    EXPECT_EQ(events_->wait_for(1, 200).size(), 0u);
}

TEST_F(Timers, RestartPushesTheExpiry) {
    const int id = create(0, 200 * kMs);
    const double first = realtime_ms();
    start(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double second = realtime_ms();
    start(id);
    auto got = events_->wait_for(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].atMs - second, 200.0);
    EXPECT_GE(got[0].atMs - first, 300.0);
    EXPECT_EQ(events_->wait_for(2, 300).size(), 1u);
}

TEST_F(Timers, StopDisarmsAndStoppingAStoppedTimerIsOk) {
    const int id = create(0, 30 * kMs);
    stop(id);  // never started
    start(id);
    stop(id);
    EXPECT_EQ(events_->wait_for(1, 200).size(), 0u);
    start(id);  // the setting stayed
    EXPECT_EQ(events_->wait_for(1, 5000).size(), 1u);
}

TEST_F(Timers, ExpiriesComeInTheOrderTheyHappen) {
    const int a = create(0, 60 * kMs);
    const int b = create(0, 20 * kMs);
    const int c = create(0, 40 * kMs);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    start(a);
    start(b);
    start(c);
    auto got = events_->wait_for(3, 5000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 1u);
    EXPECT_EQ(got[1].id, 2u);
    EXPECT_EQ(got[2].id, 0u);
}

TEST_F(Timers, LowestFreeIdIsReusedWithANewGeneration) {
    EXPECT_EQ(create(1, 0), 0);
    EXPECT_EQ(create(1, 0), 1);
    const std::uint32_t before = Get_Timer_Generation(0);
    remove(0);
    EXPECT_EQ(create(1, 0), 0);
    EXPECT_NE(Get_Timer_Generation(0), before);
    EXPECT_EQ(create(1, 0), 2);
    EXPECT_EQ(Get_Timer_Generation(-1), 0u);
    EXPECT_EQ(Get_Timer_Generation(APOS_MAX_TIMERS), 0u);
}

// A row keeps one kernel timer for all its APOS timers: creating and deleting them again
// and again makes no kernel timer more, and a later timer in the row still fires once,
// reported with its own generation, while the expiries of the deleted ones never show.
TEST_F(Timers, RowKeepsOneKernelTimerAcrossCreateAndDelete) {
    auto kernel_timers = [] {
        std::FILE* f = std::fopen("/proc/self/timers", "r");
        if (f == nullptr) {
            return -1;
        }
        int n = 0;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            n += std::strncmp(line, "ID:", 3) == 0 ? 1 : 0;
        }
        std::fclose(f);
        return n;
    };
    for (int round = 0; round < 50; ++round) {
        const int id = create(0, 30 * kMs);
        ASSERT_EQ(id, 0);
        start(id);
        remove(id);
    }
    const int kernelTimers = kernel_timers();
    if (kernelTimers >= 0) {
        EXPECT_EQ(kernelTimers, 1);
    }
    const int id = create(0, 5 * kMs);
    ASSERT_EQ(id, 0);
    start(id);
    const auto got = events_->wait_for(1, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0u);
    EXPECT_EQ(got[0].generation, Get_Timer_Generation(id));
    EXPECT_EQ(events_->wait_for(2, 150).size(), 1u);
}

TEST_F(Timers, DeletedRunningTimerDoesNotFire) {
    const int id = create(0, 30 * kMs);
    start(id);
    stop(id);
    remove(id);
    EXPECT_EQ(events_->wait_for(1, 200).size(), 0u);
}

TEST_F(Timers, HundredTimersThenTheFailureLine) {
    for (int i = 0; i < APOS_MAX_TIMERS; ++i) {
        ASSERT_EQ(create(10, 0), i);
    }
    int id = -5;
    Create_Timer_Status_Type st = Create_Timer_OK;
    std::string out = stdout_of([&] { Create_Timer(Time_Type{1, 0}, &id, &st); });
    EXPECT_EQ(out, "failed to add timer -5 to timerList\n");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(st, Create_Timer_Resource_Not_Available);
    // Freeing one row makes room again.
    remove(42);
    EXPECT_EQ(create(1, 0), 42);
}

TEST_F(Timers, OperationsOnIdsWithoutATimerReportAnInvalidTimer) {
    create(1, 0);  // row 0 in use, row 1 free
    for (int id : {-1, 1, 99, 100, 256, 100000}) {
        SCOPED_TRACE(id);
        Start_Timer_Status_Type startSt = Start_Timer_OK;
        Stop_Timer_Status_Type stopSt = Stop_Timer_OK;
        Delete_Timer_Status_Type deleteSt = Delete_Timer_OK;
        std::string out = stdout_of([&] {
            Start_Timer(id, &startSt);
            Stop_Timer(id, &stopSt);
            Delete_Timer(id, &deleteSt);
        });
        EXPECT_EQ(startSt, Start_Timer_Invalid_Timer);
        EXPECT_EQ(stopSt, Stop_Timer_Invalid_Timer);
        EXPECT_EQ(deleteSt, Delete_Timer_Invalid_Timer);
        EXPECT_EQ(out, "");
    }
    remove(0);
    Delete_Timer_Status_Type again = Delete_Timer_OK;
    Delete_Timer(0, &again);
    EXPECT_EQ(again, Delete_Timer_Invalid_Timer);
}

TEST_F(Timers, InvalidNanosecondsFailAtStartWithTheLine) {
    const int id = create(0, 1000000000u);
    Start_Timer_Status_Type st = Start_Timer_OK;
    std::string out = stdout_of([&] { Start_Timer(id, &st); });
    EXPECT_EQ(st, Start_Timer_Failed);
    EXPECT_NE(out.find("Start_Timer 0 (0x"), std::string::npos) << out;
    EXPECT_NE(out.find(") failed - errno = 22\n"), std::string::npos) << out;
}

TEST_F(Timers, AbsoluteLocalTimerOnlyPrints) {
    int id = 31;
    Create_Timer_Status_Type st = static_cast<Create_Timer_Status_Type>(31);
    EXPECT_EQ(stdout_of([&] {
                  Create_Absolute_Local_Timer(Time_Type{1, 0}, &id, &st);
              }),
              "APOS interface not yet implemented\n");
    EXPECT_EQ(id, 31);
    EXPECT_EQ(st, 31);
}

// Timers deleted right at their expiry while the next timer takes the same id: an expiry of
// a deleted timer must never be taken for the newer one.  The table below plays the timer
// event manager: under one lock it records id and generation with each timer and matches
// both when an expiry is looked up.
TEST_F(Timers, ExpiryOfADeletedTimerIsNeverReportedForItsSuccessor) {
    struct Live {
        std::uint32_t generation;
        double startedMs;
        double durationMs;
    };
    std::map<int, Live> live;
    int matched = 0, stale = 0, early = 0;
    std::string earlyReport;
    {
        std::lock_guard<std::mutex> lock(events_->mutex_);
        events_->onExpiry_ = [&](const Expiry& e) {
            auto it = live.find(static_cast<int>(e.id));
            if (it == live.end() || it->second.generation != e.generation) {
                ++stale;
                return;
            }
            ++matched;
            if (e.atMs - it->second.startedMs < it->second.durationMs - 0.5) {
                ++early;
                earlyReport = "timer " + std::to_string(e.id) + " reported after " +
                              std::to_string(e.atMs - it->second.startedMs) + " ms";
            }
        };
    }
    auto arm = [&](std::uint32_t ns) {
        std::lock_guard<std::mutex> lock(events_->mutex_);
        const int id = create(0, ns);
        live[id] = Live{Get_Timer_Generation(id), realtime_ms(), static_cast<double>(ns) / 1e6};
        start(id);
        return id;
    };
    auto disarm = [&](int id) {
        std::lock_guard<std::mutex> lock(events_->mutex_);
        stop(id);
        remove(id);
        live.erase(id);
    };

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> jitterUs(700, 1300);
    const double end = realtime_ms() + 2000.0;  // bounded in time and count
    int rounds = 0;
    for (; rounds < 3000 && realtime_ms() < end; ++rounds) {
        const int shortId = arm(1 * kMs);
        std::this_thread::sleep_for(std::chrono::microseconds(jitterUs(rng)));
        disarm(shortId);  // right about its expiry
        const int longId = arm(40 * kMs);
        EXPECT_EQ(longId, shortId);  // the id is reused at once
        std::this_thread::sleep_for(std::chrono::microseconds(jitterUs(rng) / 4));
        disarm(longId);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the last ones in
    std::lock_guard<std::mutex> lock(events_->mutex_);
    events_->onExpiry_ = nullptr;
    EXPECT_EQ(early, 0) << earlyReport;
    EXPECT_GT(matched + stale, 0) << "no expiry was taken in " << rounds << " rounds";
    std::printf("%d rounds: %d expiries of live timers, %d of deleted ones\n", rounds, matched,
                stale);
}

// Without the event queue no event can come: the wait fails, after a pause that keeps a
// caller retrying at once from spinning.
TEST(TimerEvents, WithoutTheEventQueueTheWaitFails) {
    Event_Type event = Event_Thread_Destroyed;
    std::uint32_t info = 999;
    WFE_Status_Type wfe = Wait_For_Event_OK;
    const double t0 = apos_test::monotonic_ms();
    Wait_For_Event(&event, &info, &wfe);
    EXPECT_EQ(wfe, Wait_For_Event_Failed);
    EXPECT_EQ(event, Event_Thread_Destroyed);
    EXPECT_EQ(info, 999u);
    EXPECT_GE(apos_test::monotonic_ms() - t0, 900.0);
}

namespace {

std::atomic<int> interruptions{0};

void count_interruption(int) {
    interruptions.fetch_add(1);
}

// Kernel id of the thread waiting in sigwaitinfo (rt_sigtimedwait), or -1.
pid_t signal_waiter() {
    pid_t found = -1;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            const int tid = std::atoi(e->d_name);
            if (tid <= 0) {
                continue;
            }
            const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
            if (FILE* f = std::fopen(path.c_str(), "r")) {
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

}  // namespace

// A handled signal that lands on the signal thread interrupts its wait (EINTR): that is no
// failure, so it leaves no line, and the timers go on being served.
TEST(TimerEvents, InterruptedSignalWaitIsRetriedSilently) {
    struct sigaction action {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // sigwaitinfo is never restarted anyway
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    constexpr int KILLS = 5;
    int interrupted = 0;
    bool served = false;
    const std::string out = stdout_of([&] {
        setup_signal_handler();
        for (int i = 0; i < KILLS; ++i) {
            pid_t waiter = -1;
            for (int wait = 0; wait < 2000 && (waiter = signal_waiter()) < 0; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (waiter < 0 || syscall(SYS_tgkill, getpid(), waiter, SIGUSR1) != 0) {
                break;
            }
            for (int wait = 0; wait < 2000 && interruptions.load() <= i; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        interrupted = interruptions.load();

        int id = -1;
        Create_Timer_Status_Type st = Invalid_Create_Timer_Param;
        Create_Timer(Time_Type{0, 5 * kMs}, &id, &st);
        Start_Timer_Status_Type startSt = Start_Timer_Failed;
        Start_Timer(id, &startSt);
        auto* events = new Events();  // lives to the end of the process, like its thread
        served = st == Create_Timer_OK && events->wait_for(1, 5000).size() == 1u;
    });
    EXPECT_EQ(interrupted, KILLS) << out;
    EXPECT_TRUE(served) << "the timer was not served after the interruptions\n" << out;
    EXPECT_EQ(out.find("sigwaitinfo failed"), std::string::npos) << out;
}
