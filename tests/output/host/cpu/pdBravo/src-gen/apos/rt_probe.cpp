// Creates two APOS threads and reports what each got; run by the tests with and without the
// right to real-time scheduling.  Exit status 0 once both threads ran, 2 if they did not.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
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

int main() {
    Thread_Attr_Type attr{Sched_FIFO, 50, 300000};
    Create_Thread_Status_Type st;
    int ids[2] = {-1, -1};
    for (int& id : ids) {
        Create_Thread(&attr, report_self, nullptr, &id, &st);
    }
    for (int i = 0; i < 5000 && ran.load() < 2; ++i) {  // 5 s watchdog
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return ran.load() == 2 ? 0 : 2;
}
