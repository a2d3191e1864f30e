// Creates two APOS threads and reports what each got; run by the tests with and without the
// right to real-time scheduling.  Exit status 0 once the threads ran, 2 if they did not.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "apos_threads.h"

namespace {

std::atomic<int> ran{0};

void* report_self(void*) {
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    std::size_t stack = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    std::printf("thread %d ran, policy %d, stack %zu\n", Get_My_Thread_ID(), policy, stack);
    std::fflush(stdout);
    ran.fetch_add(1);
    return nullptr;
}

}  // namespace

// With the argument "pd", the PD's order instead: a thread at APOS priority 240 (the timer
// signal thread), the main thread raised to 49, then two threads at 50; the main thread then
// reports its own policy ("main policy <p>").
int main(int argc, char** argv) {
    const bool pd = argc > 1 && std::strcmp(argv[1], "pd") == 0;
    Create_Thread_Status_Type st;
    int ids[3] = {-1, -1, -1};
    int threads = 0;
    if (pd) {
        Thread_Attr_Type first{Sched_FIFO, 240, 200000};
        Create_Thread(&first, report_self, nullptr, &ids[threads++], &st);
        Raise_Own_Priority(49);
    }
    Thread_Attr_Type attr{Sched_FIFO, 50, 300000};
    for (int i = 0; i < 2; ++i) {
        Create_Thread(&attr, report_self, nullptr, &ids[threads++], &st);
    }
    for (int i = 0; i < 5000 && ran.load() < threads; ++i) {  // 5 s watchdog
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    if (pd) {
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        std::printf("main policy %d\n", policy);
    }
    return ran.load() == threads ? 0 : 2;
}
