// APOS threads: priority scaling, the scheduling and stack a created thread really gets, ids
// and the table limit, Get_My_Thread_ID, the own name, Sleep, the failure lines of
// Create_Thread and the operations that only print.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apos_test_support.h"
#include "apos_threads.h"

using apos_test::stdout_of;

namespace {

// What a created thread finds out about itself.
struct Probe {
    const int* sharedId = nullptr;  // the caller's Thread_ID variable
    // Set last by the thread. The other members are plain variables, so the test may read them
    // only after it has seen this flag true.
    std::atomic<bool> done{false};
    // -2 is neither a real id nor the -1 that the tests put into their id variable, so a probe
    // that never ran differs from one that ran before its id was written.
    int idSeenAtStart = -2;
    int myId = -2;
    int policy = -1;
    int priority = -1;
    int inherit = -1;
    std::size_t stackSize = 0;
};

// Runs on the created thread and records what it finds there. The Probe and the variable behind
// sharedId belong to the test and must outlive this function.
void* probe_entry(void* arg) {
    Probe* p = static_cast<Probe*>(arg);
    p->idSeenAtStart = *p->sharedId;
    p->myId = Get_My_Thread_ID();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &p->policy, &param);
    p->priority = param.sched_priority;
    pthread_attr_t attr;
    // pthread_getattr_np fills attr with the running thread's real values and may allocate, hence
    // the destroy. If it fails, stackSize stays 0 and expect_stack_of reports it.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &p->stackSize);
        pthread_attr_destroy(&attr);
    }
    p->done = true;
    return nullptr;
}

// The requested stack, give or take the C library's rounding and the sanitizers' additions;
// far below the megabytes of the default stack.
void expect_stack_of(std::size_t got, std::size_t requested) {
    // The subtraction is unsigned, so requested must be at least 65536 or the lower bound wraps to
    // a huge number. For 200000 the accepted range is 134464 up to, but not including, 2297152.
    EXPECT_GE(got, requested - 65536);
    EXPECT_LT(got, requested + 2 * 1024 * 1024);
}

// Polls once a millisecond and reads the flag again at the end, so false means that the thread did
// not finish within the watchdog's time.
bool wait_done(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag; ++i) {  // watchdog: 5 s
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag;
}

int create(Probe* p, Sched_Policy_Type policy, std::uint8_t priority, std::uint32_t stack,
           int* id) {
    Thread_Attr_Type attr{policy, priority, stack};
    Create_Thread_Status_Type st;
    // Must come before Create_Thread: the new thread may run at once and reads the id through this
    // pointer as its first step.
    p->sharedId = id;
    Create_Thread(&attr, probe_entry, p, id, &st);
    return *id;
}

// There is no return statement, so this relies on Exit_Thread not coming back. It gives tests a
// thread that ends without touching any of their data.
void* exit_at_once(void*) {
    Exit_Thread(7);
}

}  // namespace

struct Scale_Case {
    std::uint8_t apos;
    int posix;
};

// The cast to int matters: a std::uint8_t would be streamed as a character, not as a number.
void PrintTo(const Scale_Case& c, std::ostream* os) {
    *os << "APOS " << int{c.apos} << " -> POSIX " << c.posix;
}

class ScalePriority : public testing::TestWithParam<Scale_Case> {};

TEST_P(ScalePriority, MapsOntoTheFifoRange) {
    EXPECT_EQ(Scale_ThreadPriority(GetParam().apos, SCHED_FIFO), GetParam().posix);
}

// The pairs fit 1 + apos * 98 / 255 in integer division, over the Linux SCHED_FIFO range 1 to 99:
// 49 gives 4802 / 255 = 18, so 19; 50 gives 4900 / 255 = 19, so 20; 240 gives 23520 / 255 = 92, so
// 93. The values 0 and 255 check both ends.
INSTANTIATE_TEST_SUITE_P(Threads, ScalePriority,
                         testing::Values(Scale_Case{0, 1}, Scale_Case{49, 19}, Scale_Case{50, 20},
                                         Scale_Case{240, 93}, Scale_Case{255, 99}),
                         [](const testing::TestParamInfo<Scale_Case>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return "Apos" + std::to_string(p.param.apos);
                         });

// Whatever policy is asked for, the thread runs SCHED_FIFO at the scaled priority: the main
// thread here is SCHED_OTHER, so an inherited policy would show.
class CreatedThread : public testing::TestWithParam<Sched_Policy_Type> {};

// Expects id 0, so the thread table must be empty when the test starts.
TEST_P(CreatedThread, RunsFifoAtScaledPriorityWithItsStack) {
    Probe p;
    int id = -1;
    std::string out = stdout_of([&] { create(&p, GetParam(), 50, 2000000, &id); });
    ASSERT_TRUE(wait_done(p.done));
    EXPECT_EQ(out, "");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(p.idSeenAtStart, 0);  // written before the thread ran
    EXPECT_EQ(p.myId, 0);
    EXPECT_EQ(p.policy, SCHED_FIFO);
    EXPECT_EQ(p.priority, 20);
    expect_stack_of(p.stackSize, 2000000);
}

// Serves both failure output and test names, so each text must stay a valid and distinct
// GoogleTest name.
std::string policy_text(Sched_Policy_Type policy) {
    switch (policy) {
        case Sched_FIFO:
            return "Sched_FIFO";
        case Sched_RR:
            return "Sched_RR";
        default:
            return "Sched_Other";
    }
}

void PrintTo(Sched_Policy_Type policy, std::ostream* os) {
    *os << policy_text(policy);
}

INSTANTIATE_TEST_SUITE_P(Threads, CreatedThread, testing::Values(Sched_FIFO, Sched_RR, Sched_Other),
                         [](const testing::TestParamInfo<Sched_Policy_Type>& row) {
                             return policy_text(row.param);
                         });

TEST(Threads, SignalThreadPriorityAndSmallStack) {
    Probe p;
    int id = -1;
    create(&p, Sched_FIFO, 240, 200000, &id);
    ASSERT_TRUE(wait_done(p.done));
    EXPECT_EQ(p.policy, SCHED_FIFO);
    EXPECT_EQ(p.priority, 93);
    expect_stack_of(p.stackSize, 200000);
}

// Every thread ends at once through exit_at_once, yet its id is not handed out again: the table
// limits the threads ever created, not those alive together.
TEST(Threads, IdsRiseAndAreNeverReusedThenTheTableIsFull) {
    Thread_Attr_Type attr{Sched_FIFO, 50, 65536};
    Create_Thread_Status_Type st;
    for (int i = 0; i < APOS_MAX_THREADS; ++i) {
        // Fresh for each round, so a creation that wrote no id shows up as -1 instead of the
        // previous round's number.
        int id = -1;
        Create_Thread(&attr, exit_at_once, nullptr, &id, &st);
        ASSERT_EQ(id, i);  // the earlier threads have already ended
    }
    int id = 4242;
    std::atomic<bool> ran{false};
    std::string out = stdout_of([&] {
        Create_Thread(
            &attr,
            [](void* flag) -> void* {
                // The lambda has to convert to a plain function pointer and so cannot capture; the
                // flag reaches it through the thread argument.
                static_cast<std::atomic<bool>*>(flag)->store(true);
                return nullptr;
            },
            &ran, &id, &st);
    });
    EXPECT_EQ(id, 4242);
    EXPECT_EQ(out, "");
    // That a thread does not run can only be checked by giving it time to appear; without this
    // pause the next check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
}

TEST(Threads, ThreadsFindTheirOwnIds) {
    // Both vectors get their full size here and never grow, because the threads hold pointers to
    // the elements. A Probe could not be moved anyway, as it contains an atomic.
    std::vector<Probe> probes(5);
    std::vector<int> ids(5, -1);
    for (int i = 0; i < 5; ++i) {
        create(&probes[static_cast<std::size_t>(i)], Sched_FIFO, 50, 65536,
               &ids[static_cast<std::size_t>(i)]);
    }
    // Waiting starts only after all five creations, so lookups can happen while several rows are
    // in use.
    for (int i = 0; i < 5; ++i) {
        const Probe& p = probes[static_cast<std::size_t>(i)];
        ASSERT_TRUE(wait_done(p.done));
        EXPECT_EQ(ids[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(p.myId, i);
    }
}

namespace {

// The name that the operating system shows for one of this process's threads.
std::string shown_name(long tid) {
    // The entry exists only while the thread lives, so a thread's name has to be read before it
    // ends. If the file cannot be opened, the result is an empty string.
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct Naming {
    const char* name;
    std::string shown;
    std::atomic<bool> done{false};
};

void* name_self(void* arg) {
    Naming* n = static_cast<Naming*>(arg);
    Set_Own_Thread_Name(n->name);
    // /proc lists threads by kernel thread id, which is neither the pthread_t nor the APOS id.
    n->shown = shown_name(syscall(SYS_gettid));
    n->done = true;
    return nullptr;
}

}  // namespace

TEST(Threads, OwnNameIsWhatTheSystemShowsCutTo15Characters) {
    // On Linux the main thread's kernel id equals the process id, so getpid() selects its entry.
    const std::string mainName = shown_name(getpid());
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"ELI_RX", "ELI_RX"},
        {"modClientIns_MQ", "modClientIns_MQ"},  // 15 characters: the longest kept whole
        {"modClientInst_MQ_and_more", "modClientInst_M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Naming n{c.name, {}};
        Thread_Attr_Type attr{Sched_FIFO, 50, 65536};
        int id = -1;
        Create_Thread_Status_Type st;
        Create_Thread(&attr, name_self, &n, &id, &st);
        ASSERT_TRUE(wait_done(n.done));
        EXPECT_EQ(n.shown, c.shown);
    }
    // Each call named its own thread only, not the process's main thread.
    EXPECT_EQ(shown_name(getpid()), mainName);
}

// The 0 returned here is also the id of the first created thread, so only the printed line tells a
// failed lookup from a real result.
TEST(Threads, MainThreadIsNotInTheTable) {
    int result = -1;
    std::string out = stdout_of([&] { result = Get_My_Thread_ID(); });
    EXPECT_EQ(out, "ERROR - APOS failed to Get_My_Thread_ID\n");
    EXPECT_EQ(result, 0);
}

// Get_My_Thread_ID on one thread while another creates threads (the fatal-error path).
TEST(Threads, LookupWhileCreating) {
    // Takes id 0 so that the looker gets id 1. A failed lookup returns 0, which would pass for the
    // right answer if the looker itself had id 0.
    Probe first;
    int firstId = -1;
    create(&first, Sched_FIFO, 50, 65536, &firstId);
    ASSERT_TRUE(wait_done(first.done));
    // Static: what the looker reads outlives it, even if it ends late.
    static std::atomic<bool> stop{false};
    static std::atomic<bool> finished{false};
    static std::atomic<int> wrong{0};
    Thread_Attr_Type attr{Sched_FIFO, 50, 65536};
    int lookerId = -1;
    Create_Thread_Status_Type st;
    Create_Thread(
        &attr,
        [](void*) -> void* {
            // Bounded, and sleeping now and then: a spinning FIFO thread must not starve
            // the creator on a small machine.
            for (int i = 0; i < 1000000 && !stop; ++i) {
                if (Get_My_Thread_ID() != 1) {
                    ++wrong;
                }
                // Sleeps on every 64th round, starting with round 0. A full run has 15625 such
                // pauses of at least 50 microseconds, so about 0.8 seconds or more.
                if (i % 64 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
            finished = true;
            return nullptr;
        },
        nullptr, &lookerId, &st);
    ASSERT_EQ(lookerId, 1);
    for (int i = 0; i < 50; ++i) {
        int id = -1;
        Create_Thread(&attr, exit_at_once, nullptr, &id, &st);
        // Ids 0 and 1 belong to the first probe and the looker, so these threads get 2 to 51.
        EXPECT_EQ(id, i + 2);
    }
    stop = true;
    // The count of wrong lookups is final only once the looker has left its loop, so this wait
    // comes before the check of it.
    EXPECT_TRUE(wait_done(finished));
    EXPECT_EQ(wrong, 0);
}

TEST(Threads, FailingStepPrintsItsLineAndTheThreadStillRuns) {
    Probe p;
    int id = -1;
    // Below the platform's minimum stack: that step fails, the rest goes on.
    std::string out = stdout_of([&] { create(&p, Sched_FIFO, 50, 1, &id); });
    ASSERT_TRUE(wait_done(p.done));
    // Error 22 is EINVAL on Linux. The whole output is compared, so this also shows that no later
    // step printed a failure.
    EXPECT_EQ(out, "ERROR 22 - pthread_attr_setstacksize\n");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(p.policy, SCHED_FIFO);
}

TEST(Threads, SleepBlocksForItsTimeAndAlwaysReportsOk) {
    Timeout_Type shortSleep{0, 200000};
    // Starts as the failure value, so the check for Sleep_Call_OK proves that the call wrote the
    // status.
    Sleep_Status_Type st = Sleep_Failed;
    const double t0 = apos_test::monotonic_ms();
    Sleep(&shortSleep, &st);
    EXPECT_GE(apos_test::monotonic_ms() - t0, 0.2);
    EXPECT_EQ(st, Sleep_Call_OK);

    // A valid nanosecond part ends at 999999999: the first value is just past that, the second is
    // the largest that 32 bits hold.
    for (std::uint32_t ns : {1000000000u, 4294967295u}) {
        Timeout_Type invalid{5, ns};
        st = Sleep_Failed;
        const double t1 = apos_test::monotonic_ms();
        Sleep(&invalid, &st);
        EXPECT_EQ(st, Sleep_Call_OK);
        EXPECT_LT(apos_test::monotonic_ms() - t1, 4000.0);  // 5 s had it been taken
    }
}

TEST(Threads, PrintingOperationsPrintOneLineAndWriteNothing) {
    const int kUntouched = 99;
    int exitValue = kUntouched;
    std::uint8_t priority = kUntouched;
    Sched_Policy_Type policy = static_cast<Sched_Policy_Type>(kUntouched);
    RAE_Status_Type rae = static_cast<RAE_Status_Type>(kUntouched);
    LE_Status_Type le = static_cast<LE_Status_Type>(kUntouched);
    Destroy_Thread_Status_Type destroy = static_cast<Destroy_Thread_Status_Type>(kUntouched);
    Destroy_Thread_Status_Type adaDestroy = static_cast<Destroy_Thread_Status_Type>(kUntouched);
    Join_Thread_Status_Type join = static_cast<Join_Thread_Status_Type>(kUntouched);
    Get_Scheduling_Parameters_Status_Type getSched =
        static_cast<Get_Scheduling_Parameters_Status_Type>(kUntouched);
    Set_Scheduling_Parameters_Status_Type setSched =
        static_cast<Set_Scheduling_Parameters_Status_Type>(kUntouched);
    Set_Scheduling_Priority_Status_Type setPrio =
        static_cast<Set_Scheduling_Priority_Status_Type>(kUntouched);
    std::uint8_t text[] = "entry";
    // Starts at -1 because this operation does deliver something besides its line: a return value
    // of 0, checked apart from the untouched outputs.
    int adaId = -1;
    const std::vector<std::function<void()>> ops = {
        [] { Suspend_Self(); },
        [&] { Raise_Application_Error(1, text, &rae); },
        [&] { Log_Error(text, &le); },
        [&] { Destroy_Thread(0, &destroy); },
        [&] { Ada_Destroy_Thread(0, &adaDestroy); },
        [] { Yield_Thread(); },
        [&] { Join_Thread(0, &exitValue, &join); },
        [&] { Get_Scheduling_Parameters(0, &policy, &priority, &getSched); },
        [&] { Set_Scheduling_Parameters(0, Sched_FIFO, 1, &setSched); },
        [&] { Set_Scheduling_Priority(0, 1, &setPrio); },
        [&] { adaId = Ada_Get_My_Thread_ID(); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stdout_of(ops[i]), "APOS interface not yet implemented\n");
    }
    EXPECT_EQ(adaId, 0);
    // The casts bring the different enum types to one type, which the braced list needs.
    for (int v : {exitValue, static_cast<int>(priority), static_cast<int>(policy),
                  static_cast<int>(rae), static_cast<int>(le), static_cast<int>(destroy),
                  static_cast<int>(adaDestroy), static_cast<int>(join), static_cast<int>(getSched),
                  static_cast<int>(setSched), static_cast<int>(setPrio)}) {
        EXPECT_EQ(v, kUntouched);
    }
}
