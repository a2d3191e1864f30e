// APOS semaphores: ids, counts, timed and unlimited waits, errno mapping, the table limit,
// ids that were never created, and the mutex operations that only print.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "apos_semaphores.h"
#include "apos_test_support.h"

using apos_test::stdout_of;

namespace {

int create(int init, int max = 1) {
    int id = -1;
    Create_Semaphore_Status_Type st = Create_Semaphore_Invalid_Param;
    Create_Semaphore(init, max, Queuing_Discipline_FIFO, &id, &st);
    EXPECT_EQ(st, Create_Semaphore_OK);
    return id;
}

Wait_For_Semaphore_Status_Type wait(int id, Time_Type timeout) {
    Wait_For_Semaphore_Status_Type st = Wait_For_Semaphore_Semaphore_Unavailable;
    Wait_For_Semaphore(id, &timeout, &st);
    return st;
}

Post_Semaphore_Status_Type post(int id) {
    Post_Semaphore_Status_Type st = Post_Semaphore_Invalid_Param;
    Post_Semaphore(id, &st);
    return st;
}

constexpr Time_Type kNoWait{0, 0};

}  // namespace

TEST(Semaphores, IdsRiseFromZeroAndDeleteFreesNothing) {
    EXPECT_EQ(create(1), 0);
    EXPECT_EQ(create(0), 1);

    Delete_Semaphore_Status_Type del = Delete_Semaphore_OK;
    Delete_Semaphore(0, &del);
    EXPECT_EQ(del, Delete_Semaphore_Invalid_Semaphore_ID);
    EXPECT_EQ(create(0), 2);

    // The deleted semaphore still holds its count and can be posted again.
    std::string out = stdout_of([] {
        EXPECT_EQ(wait(0, kNoWait), Wait_For_Semaphore_OK);
        EXPECT_EQ(post(0), Post_Semaphore_OK);
        EXPECT_EQ(wait(0, kNoWait), Wait_For_Semaphore_OK);
    });
    EXPECT_EQ(out, "");
}

TEST(Semaphores, MaxValueIsNotEnforced) {
    const int id = create(1, 1);
    EXPECT_EQ(post(id), Post_Semaphore_OK);
    EXPECT_EQ(post(id), Post_Semaphore_OK);
    std::string out = stdout_of([&] {
        EXPECT_EQ(wait(id, kNoWait), Wait_For_Semaphore_OK);
        EXPECT_EQ(wait(id, kNoWait), Wait_For_Semaphore_OK);
        EXPECT_EQ(wait(id, kNoWait), Wait_For_Semaphore_OK);
    });
    EXPECT_EQ(out, "");
}

TEST(Semaphores, ZeroTimeoutOnEmptySemaphoreExpiresAtOnce) {
    const int id = create(0);
    Wait_For_Semaphore_Status_Type st = Wait_For_Semaphore_OK;
    std::string out = stdout_of([&] { st = wait(id, kNoWait); });
    EXPECT_EQ(out, "ERROR 110 - sem_timedwait\n");
    EXPECT_EQ(st, Wait_For_Semaphore_Timeout_Expired);
}

TEST(Semaphores, ShortTimeoutExpiresNoEarlierThanItsDeadline) {
    const int id = create(0);
    const double t0 = apos_test::realtime_ms();
    Wait_For_Semaphore_Status_Type st = Wait_For_Semaphore_OK;
    std::string out = stdout_of([&] { st = wait(id, Time_Type{0, 30000000}); });
    const double waited = apos_test::realtime_ms() - t0;
    EXPECT_EQ(st, Wait_For_Semaphore_Timeout_Expired);
    EXPECT_EQ(out, "ERROR 110 - sem_timedwait\n");
    EXPECT_GE(waited, 29.0);
    if (apos_test::timing_checked()) {
        EXPECT_LT(waited, 2000.0);
    }
}

// Nanoseconds that carry several whole seconds still give a valid deadline: the wait must
// neither fail with EINVAL nor return before the post.
TEST(Semaphores, NanosecondsCarryingWholeSecondsWaitForThePost) {
    const int id = create(0);
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        posted = true;
        post(id);
    });
    Wait_For_Semaphore_Status_Type st = Wait_For_Semaphore_Invalid_Param;
    std::string out = stdout_of([&] { st = wait(id, Time_Type{0, 3999999999u}); });
    poster.join();
    EXPECT_EQ(st, Wait_For_Semaphore_OK);
    EXPECT_TRUE(posted);
    EXPECT_EQ(out, "");
}

TEST(Semaphores, UnlimitedWaitReturnsWhenAnotherThreadPosts) {
    const int id = create(0);
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        posted = true;
        post(id);
    });
    EXPECT_EQ(wait(id, Infinite_Timeout), Wait_For_Semaphore_OK);
    EXPECT_TRUE(posted);
    poster.join();
}

// A signal handler interrupts the wait; the line names the POSIX call, which tells an
// unlimited wait (only for exactly Infinite_Timeout) from a wait to a deadline.
struct Interrupt_Case {
    const char* name;
    Time_Type timeout;
    const char* line;
};

// The case's name stands for it in test output (in place of its raw bytes).
void PrintTo(const Interrupt_Case& c, std::ostream* os) {
    *os << c.name;
}

class SemaphoreInterrupt : public testing::TestWithParam<Interrupt_Case> {};

TEST_P(SemaphoreInterrupt, InterruptedWaitIsNotResumedAndReportsInvalidTimeout) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

    const int id = create(0);
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        // Repeated, in case a signal lands before the wait has begun; bounded by a watchdog.
        for (int i = 0; i < 500 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!done) {
                pthread_kill(waiter, SIGUSR1);
            }
        }
        if (!done) {
            post(id);  // watchdog: end the wait so the test fails instead of hanging
        }
    });
    Wait_For_Semaphore_Status_Type st = Wait_For_Semaphore_OK;
    std::string out = stdout_of([&] { st = wait(id, GetParam().timeout); });
    done = true;
    interrupter.join();
    EXPECT_EQ(st, Wait_For_Semaphore_Invalid_Timeout);
    EXPECT_EQ(out, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Semaphores, SemaphoreInterrupt,
    testing::Values(
        Interrupt_Case{"Infinite", Infinite_Timeout, "ERROR 4 - sem_wait\n"},
        Interrupt_Case{"OneNanosecondShort", {0x7FFFFFFF, 999999998}, "ERROR 4 - sem_timedwait\n"},
        Interrupt_Case{"OneSecondShort", {0x7FFFFFFE, 999999999}, "ERROR 4 - sem_timedwait\n"},
        Interrupt_Case{"TenSeconds", {10, 0}, "ERROR 4 - sem_timedwait\n"}),
    [](const testing::TestParamInfo<Interrupt_Case>& p) { return std::string(p.param.name); });

TEST(Semaphores, IdsNeverCreatedAreRefusedWithoutTouchingATable) {
    create(1);  // only id 0 exists
    for (int id : {-1, 1, 499, 500, 100000}) {
        SCOPED_TRACE(id);
        std::string out = stdout_of([&] {
            EXPECT_EQ(wait(id, kNoWait), Wait_For_Semaphore_Invalid_Semaphore_ID);
            EXPECT_EQ(wait(id, Infinite_Timeout), Wait_For_Semaphore_Invalid_Semaphore_ID);
            EXPECT_EQ(post(id), Post_Semaphore_Invalid_Semaphore_ID);
        });
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(wait(0, kNoWait), Wait_For_Semaphore_OK);
}

TEST(Semaphores, NullTimeoutIsAnInvalidParameter) {
    const int id = create(1);
    Wait_For_Semaphore_Status_Type st = Wait_For_Semaphore_OK;
    Wait_For_Semaphore(id, nullptr, &st);
    EXPECT_EQ(st, Wait_For_Semaphore_Invalid_Param);
}

TEST(Semaphores, TableOf500RowsThenMaxNumberReached) {
    for (int i = 0; i < APOS_MAX_SEMAPHORES; ++i) {
        ASSERT_EQ(create(0), i);
    }
    int id = 12345;
    Create_Semaphore_Status_Type st = Create_Semaphore_OK;
    std::string out = stdout_of([&] { Create_Semaphore(1, 1, Queuing_Discipline_FIFO, &id, &st); });
    EXPECT_EQ(st, Create_Semaphore_Max_Number_Of_Semaphores_Reached);
    EXPECT_EQ(id, 12345);
    EXPECT_EQ(out, "");
    // The last row is a working semaphore.
    EXPECT_EQ(post(APOS_MAX_SEMAPHORES - 1), Post_Semaphore_OK);
    EXPECT_EQ(wait(APOS_MAX_SEMAPHORES - 1, kNoWait), Wait_For_Semaphore_OK);
}

// Waiters and posters on existing ids run while further semaphores are being created.
TEST(Semaphores, UseOnOtherThreadsWhileCreating) {
    const int id = create(0, 1000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([&, t] {
            while (!stop) {
                post(id);
                EXPECT_EQ(wait(id, Infinite_Timeout), Wait_For_Semaphore_OK);
                post(id + 1 + t);  // may or may not exist yet: either OK or refused
            }
        });
    }
    for (int i = 1; i < 400; ++i) {
        EXPECT_EQ(create(0), i);
    }
    stop = true;
    for (auto& u : users) {
        u.join();
    }
}

TEST(Semaphores, MutexOperationsOnlyPrintTheirLine) {
    int mutexId = 77;
    Create_Mutex_Status_Type createSt = static_cast<Create_Mutex_Status_Type>(99);
    Delete_Mutex_Status_Type deleteSt = static_cast<Delete_Mutex_Status_Type>(99);
    Lock_Mutex_Status_Type lockSt = static_cast<Lock_Mutex_Status_Type>(99);
    Unlock_Mutex_Status_Type unlockSt = static_cast<Unlock_Mutex_Status_Type>(99);
    Time_Type timeout = Infinite_Timeout;
    const std::vector<std::function<void()>> ops = {
        [&] { Create_Mutex(Queuing_Discipline_FIFO, &mutexId, &createSt); },
        [&] { Delete_Mutex(0, &deleteSt); },
        [&] { Lock_Mutex(0, &timeout, &lockSt); },
        [&] { Unlock_Mutex(0, &unlockSt); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stdout_of(ops[i]), "APOS interface not yet implemented\n");
    }
    EXPECT_EQ(mutexId, 77);
    EXPECT_EQ(createSt, 99);
    EXPECT_EQ(deleteSt, 99);
    EXPECT_EQ(lockSt, 99);
    EXPECT_EQ(unlockSt, 99);
}
